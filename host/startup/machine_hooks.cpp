#include "host/startup/machine_hooks.h"

#include "debug/diag.h"
#include "modhost/hooks/machine_hooks.h"
#include "state/netplay/session_flags.h"

void register_machine_hooks() {
    state_register_session_flags();
    modhost_register_machine_hooks();
    // The debug layer's view of the serial port: the card logs fill from the
    // first card access on, whether or not the server is ever opened.
    dbg_sio_hooks_install();
}
