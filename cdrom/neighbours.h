// Functions of other subsystems that the disc image code calls. The mod
// session and the debug server's profiler reach it through its hooks
// instead (cdrom/image/access/disc_hooks.h).
#pragma once

// state: the session's disc-plan flag, set once the mounted disc and the mods' plan are in place.
bool mod_session_disc_plan_armed();
