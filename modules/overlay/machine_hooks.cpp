/*
 * Fills the machine's hook table by position, so the functions must stay in the order of the
 * table's fields; calling it again just stores the same pointers.
 */
#include "modules/overlay/machine_hooks.h"

#include "core/hooks/native_overlay.h"
#include "modules/overlay/overlay.h"

void overlay_register_machine_hooks() {
    native_overlay_hooks = {
        call_native_with_shadow,       call_native_logged,        overlay_native_started,
        overlay_native_exec_enabled,   overlay_has_entry_bit,     overlay_last_crc,
        overlay_bump_write_epoch,      overlay_note_guest_write,  overlay_on_run_loop_reentry,
        overlay_shadow_request_abort,  overlay_in_shadow,         capture_preserve_before_overwrite,
        capture_note_overlay_load,
    };
}
