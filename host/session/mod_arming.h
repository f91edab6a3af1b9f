// Session start for mods: the runtime, the disc plan overlay and the guest
// memory patches are armed from the session's committed mod plan, and the
// in-game menu's feature edits go to the package manager.
#pragma once

// After the host reset its enhancement resources, before the machine comes up.
void arm_session_mods();
