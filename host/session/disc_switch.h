// Disc changes of the session: the one operation every disc change goes
// through (menu, reinsert hotkey, debug server, automatic switch), its result
// codes and the event log of the last 32 changes.
#pragma once

#include <cstdint>

enum DiscSwitchResult : int {
    kDiscSwitchOk = 0,
    kDiscSwitchNoRoster = 1,
    kDiscSwitchOutOfRange = 2,
    kDiscSwitchNetplay = 3,
    kDiscSwitchOpenFailed = 4,
};
enum DiscSwitchSource : int {
    kDiscSourceMenu = 1,
    kDiscSourceHotkeyReinsert = 2,
    kDiscSourceDebugSelect = 3,
    kDiscSourceDebugReinsert = 4,
    kDiscSourceDebugMenu = 5,
    kDiscSourceAuto = 6,
};

struct DiscSwitchLogEntry {
    uint64_t seq;
    uint64_t cycle;
    int32_t origin;
    int32_t requested;
    int32_t from;
    int32_t to;
    int32_t result;
    int32_t rewind_dropped;
};

// Disc n (1-based) or 0 for a reinsert of the mounted disc.
int disc_menu_switch_disc(int n, int source);
// Acts once per distinct request; -1 when nothing was done.
int disc_auto_switch(int n, int allowed);
void disc_auto_switch_reset();
// Once per host frame: the disc a mod or the launcher side asks for is
// mounted once per request; a refusal shows the player a toast.
int disc_request_frame(int disc, int valid);
using DiscChangeCallback = void (*)(void* user, int disc, const char* path);
void disc_change_set_callback(DiscChangeCallback callback, void* user);
// The 32-entry ring (entry = seq mod 32) and the running count.
uint64_t disc_switch_log(const DiscSwitchLogEntry** ring);
// Empties the log: its count starts again from 0.
void disc_switch_log_reset();
const char* disc_switch_result_name(int code);
const char* disc_switch_source_name(int code);

int disc_count_multi();
int disc_current_multi();
const char* disc_path_multi(int n);
