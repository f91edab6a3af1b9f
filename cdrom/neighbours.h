// Functions of other subsystems that the disc image code calls. The mod
// session and the debug server's profiler reach it through its hooks
// instead (cdrom/image/access/disc_hooks.h).
#pragma once

