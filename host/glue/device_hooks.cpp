/*
 * Runs the five registration functions in a fixed order, the three for GPU hooks before the two
 * for disc hooks.
 */
#include "host/glue/device_hooks.h"

#include "debug/instruments/host_clock.h"
#include "hdtex/session/vram_notes.h"
#include "modhost/gpu/gpu_link.h"
#include "mods/startup/session_disc.h"
#include "render_gl/gpu_link.h"

void host_register_device_hooks()
{
    render_gl_register_gpu_hooks();
    hdtex_register_gpu_hooks();
    modhost_register_gpu_hooks();
    mods_register_disc_hooks();
    debug_register_disc_hooks();
}
