/*
 * Carries out disc changes and reinserts, and records each attempt, refused ones included, in a
 * 32-entry ring. disc_request_frame feeds a standing request to disc_auto_switch, which passes it
 * on to disc_menu_switch_disc at most once until the request changes or is reset. The request
 * state, log and callback are file-wide variables without locking.
 */
#include "host/session/disc_switch.h"

#include "cdrom/drive/drive.h"
#include "core/time/clock.h"
#include "host/display/osd.h"
#include "host/neighbours.h"

namespace {

DiscSwitchLogEntry log_ring[32];
uint64_t log_count = 0;
DiscChangeCallback change_callback = nullptr;
void* change_user = nullptr;
int auto_requested = 0;
bool auto_done = false;

}  // namespace

int disc_count_multi() {
    const int c = cdrom_disc_list_count();
    // A list with a single disc counts as no list, so the three multi functions then give 0 or
    // null.
    return c >= 2 ? c : 0;
}
int disc_current_multi() { return disc_count_multi() != 0 ? cdrom_disc_list_current() : 0; }
const char* disc_path_multi(int n) { return disc_count_multi() != 0 ? cdrom_disc_list_path(n) : nullptr; }

int disc_menu_switch_disc(int n, int source) {
    const int c = cdrom_disc_list_count();
    const int cur = c > 1 ? cdrom_disc_list_current() : 0;
    int from = cur, to = cur, dropped = 0, result;
    if (c <= 1 && n != 0) {
        result = kDiscSwitchNoRoster;
        from = 0;
    } else if (n < 0 || n > (c >= 2 ? c : 0)) {
        result = kDiscSwitchOutOfRange;
    } else if (netplay_active()) {
        result = kDiscSwitchNetplay;
    } else if (n == 0) {
        // A reinsert keeps the mounted disc, so from and to stay equal and the rewind snapshots
        // are kept.
        cdrom_stop_reading();
        result = kDiscSwitchOk;
    } else {
        const bool ok = cdrom_swap_disc(n);
        // Read back rather than assumed to be n, so the log shows the disc the list reports even
        // after a failed swap.
        to = cdrom_disc_list_current();
        // Snapshots of another disc (or of a failed swap) cannot be rewound to.
        if (n != cur || !ok) dropped = rewind_clear();
        // Slot files carry the disc they were taken on: saves from here on
        // go to the new disc's slots, and the menu shows those.
        if (ok && n != cur) {
            savestate_disc_suffix(to);
            savestate_menu_mark_stale();
        }
        if (!ok) {
            result = kDiscSwitchOpenFailed;
        } else {
            if (n != cur && change_callback != nullptr) change_callback(change_user, n, cdrom_disc_list_path(n));
            result = kDiscSwitchOk;
        }
    }
    // The entry numbered 33 lands in slot 33 % 32 = 1 and overwrites entry 1.
    DiscSwitchLogEntry& e = log_ring[log_count % 32];
    e = {log_count, sched_cycle_counter, source, n, from, to, result, dropped};
    log_count++;
    return result;
}

int disc_auto_switch(int n, int allowed) {
    if (n != auto_requested) {
        auto_requested = n;
        auto_done = false;
    }
    if (n <= 0 || allowed == 0 || auto_done) return -1;
    if (disc_count_multi() != 0 && n == cdrom_disc_list_current()) return -1;
    // Set before the attempt, so a failing disc is not retried every frame. A request that is not
    // yet allowed returns earlier and stays open.
    auto_done = true;
    return disc_menu_switch_disc(n, kDiscSourceAuto);
}

int disc_request_frame(int disc, int valid) {
    const int result = disc_auto_switch(disc, valid);
    // Only the refusal codes 1 to 4 are positive; -1 (nothing done) and 0 (success) show no
    // message.
    if (result > 0) osd_show_message("Disc unavailable. Open game menu to choose another.", 5000);
    return result;
}

void disc_auto_switch_reset() {
    auto_requested = 0;
    auto_done = false;
}

// Old entries stay in the ring, so readers must go by the count.
void disc_switch_log_reset() { log_count = 0; }

void disc_change_set_callback(DiscChangeCallback callback, void* user) {
    change_callback = callback;
    if (callback != nullptr) change_user = user;
}

uint64_t disc_switch_log(const DiscSwitchLogEntry** ring) {
    if (ring != nullptr) *ring = log_ring;
    return log_count;
}

const char* disc_switch_result_name(int code) {
    static const char* const kNames[] = {"ok", "no_roster", "out_of_range", "netplay", "open_failed"};
    return code >= 0 && code <= 4 ? kNames[code] : "unknown";
}

const char* disc_switch_source_name(int code) {
    static const char* const kNames[] = {"menu", "hotkey_reinsert", "debug_select", "debug_reinsert", "debug_menu",
                                         "auto"};
    // Source codes start at 1, hence the shift: 6 reads entry 5, "auto".
    return code >= 1 && code <= 6 ? kNames[code - 1] : "unknown";
}
