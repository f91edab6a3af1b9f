#include "host/startup/machine_hooks.h"

#include "debug/diag.h"
#include "debug/instruments/host_clock.h"
#include "debug/machine_hooks.h"
#include "hdtex/session/vram_notes.h"
#include "modhost/gpu/gpu_link.h"
#include "modhost/hooks/machine_hooks.h"
#include "modules/overlay/machine_hooks.h"
#include "mods/startup/session_disc.h"
#include "render_gl/gpu_link.h"
#include "state/netplay/session_flags.h"

void register_machine_hooks() {
    debug_register_machine_hooks();
    state_register_machine_hooks();
    modhost_register_machine_hooks();
    overlay_register_machine_hooks();
    // The GPU's renderer, texture, mod and debug tables (gpu/gpu_hooks.h).
    render_gl_register_gpu_hooks();
    hdtex_register_gpu_hooks();
    modhost_register_gpu_hooks();
    // The disc access's mod session and profiler (cdrom/image/access/disc_hooks.h);
    // the debug server registers its GPU table with its profiler.
    mods_register_disc_hooks();
    debug_register_device_hooks();
    // The debug layer's view of the serial port: the card logs fill from the
    // first card access on, whether or not the server is ever opened.
    dbg_sio_hooks_install();
}
