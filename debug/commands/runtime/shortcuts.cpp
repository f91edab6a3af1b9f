// Runtime shortcut switches and their status: warm CD routes, the blessed
// kernel code window, guest function overrides and the game-options probe.
// A switch takes only 0 or 1; anything else leaves it and only reports.
#include <cstdio>
#include <string>

#include "cdrom/drive/drive.h"
#include "config/options/game_options_store.h"
#include "core/mem/track/code_track.h"
#include "core/run/dispatch/overrides.h"
#include "debug/commands/commands.h"
#include "debug/server/server.h"

namespace {

using ull = unsigned long long;

// The switch value of `key` when it is exactly 0 or 1, else -1.
int switch_arg(const char* request, const char* key) {
    // A missing key reads as -1, the same as an invalid value, so callers need only test for 0 or
    // more.
    const long v = dbg_json_int(request, key, -1);
    return v == 0 || v == 1 ? int(v) : -1;
}

}  // namespace

void cmd_warm_cd_route(int id, const char* request) {
    const int enable = switch_arg(request, "enable");
    // Applied before the statistics are read, so the reply describes the state after the switch.
    if (enable >= 0) cdrom_warm_route_enable(enable);
    char stats[512];
    // On failure the text is emptied, which also drops the comma in the reply. The statistics are
    // placed directly among the reply's own members, so they must be bare members without braces
    // around them.
    if (cdrom_warm_route_stats_json(stats, sizeof stats) <= 0) stats[0] = 0;
    dbg_reply("{\"id\":%d,\"ok\":true%s%s}\n", id, stats[0] ? "," : "", stats);
}

// Only reports and takes no switch. clean and mismatch come from bus_kernel_entry_states, the
// other figures from the code window statistics.
void cmd_kernel_bless(int id, const char*) {
    const CodeWindowStats s = bus_code_window_stats();
    uint64_t clean = 0, mismatch = 0;
    bus_kernel_entry_states(4096, &clean, &mismatch);
    dbg_reply("{\"id\":%d,\"ok\":true,\"entries\":%llu,\"clean\":%llu,\"mismatch\":%llu,\"native_hits\":%llu,"
              "\"verifies\":%llu,\"invalidations\":%llu,\"patch_ranges\":%llu,\"patch_skips\":%llu}",
              id, ull(s.entries), ull(clean), ull(mismatch), ull(s.native_hits), ull(s.verifications),
              ull(s.invalidations), ull(s.patch_ranges), ull(s.patch_skips));
}

void cmd_func_override(int id, const char*) {
    const uint32_t count = override_count();
    std::string out;
    char item[320];
    std::snprintf(item, sizeof item, "{\"id\":%d,\"ok\":true,\"count\":%u,\"overrides\":[", id, count);
    out += item;
    for (uint32_t i = 0; i < count; ++i) {
        const char* name = nullptr;
        uint32_t address = 0, guards = 0;
        uint64_t calls = 0, misses = 0;
        int32_t credit = 0;
        // A failed read ends the list early, while count keeps the number taken at the start, so a
        // client should go by the length of the array.
        if (!override_stats(i, &name, &address, &calls, &misses, &guards, &credit)) break;
        // The credit is formatted apart because its JSON type varies: a negative value becomes the
        // string self, and anything else is a plain number.
        char credit_text[16];
        if (credit < 0) std::snprintf(credit_text, sizeof credit_text, "\"self\"");
        else std::snprintf(credit_text, sizeof credit_text, "%d", credit);
        // Names come from mod code: escaped so the reply stays JSON.
        const std::string safe = dbg_json_escape(std::string(name ? name : "").substr(0, 63).c_str());
        const int n = std::snprintf(item, sizeof item,
                                    "%s{\"id\":\"%s\",\"addr\":\"0x%08X\",\"calls\":%llu,\"guard_misses\":%llu,"
                                    "\"guarded\":%u,\"credit\":%s}",
                                    i ? "," : "", safe.c_str(), address, ull(calls), ull(misses), guards, credit_text);
        // The list stops before the reply would reach 16128 characters, and the brackets that
        // close it are still added.
        if (n < 0 || out.size() + size_t(n) >= 16128) break;
        out += item;
    }
    out += "]}";
    dbg_reply_line(out.c_str());
}

void cmd_game_options(int id, const char*) {
    char probe[3072];
    // Without a probe the member becomes null; an empty text would leave go without a value and
    // break the JSON.
    if (game_options_probe_json(probe, sizeof probe) <= 0) std::snprintf(probe, sizeof probe, "null");
    dbg_reply("{\"id\":%d,\"ok\":true,\"go\":%s}", id, probe);
}
