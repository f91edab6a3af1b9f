// Switches of the idle-loop skip, of the hand-coded vertical-blank polling
// routine and of the data-shard capture, with their counters. A switch takes only 0 or 1; anything else
// leaves it and the command only reports.
#include "cdrom/shards/data_shards.h"
#include "core/time/horizon.h"
#include "core/time/idle_skip.h"
#include "debug/commands/traces/memory/frame_access.h"
#include "debug/server/server.h"

namespace {

int switch_arg(const char* request, const char* key) {
    const long v = dbg_json_int(request, key, -1);
    return v == 0 || v == 1 ? static_cast<int>(v) : -1;
}

}  // namespace

void cmd_idle_skip(int id, const char* request) {
    const int enable = switch_arg(request, "enable");
    if (enable >= 0) idle_skip_set_enabled(enable);
    const IdleSkipStats& s = idle_skip_stats();
    dbg_reply("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"skips\":%llu,\"cycles_skipped\":%llu,\"last_pc\":\"0x%08X\","
              "\"last_quantum\":%u}",
              id, idle_skip_setting, static_cast<unsigned long long>(s.skips),
              static_cast<unsigned long long>(s.cycles_skipped), s.last_pc, s.last_quantum);
}

void cmd_vsync_query_hle(int id, const char* request) {
    if (const int v = switch_arg(request, "enable"); v >= 0) horizon_set_enabled(v);
    if (const int v = switch_arg(request, "horizon"); v >= 0) horizon_set_skip_enabled(v);
    if (const int v = switch_arg(request, "extra"); v >= 0) horizon_set_extra_enabled(v);
    char stats[512];
    if (horizon_status_json(stats, sizeof stats) <= 0) stats[0] = 0;
    dbg_reply("{\"id\":%d,\"ok\":true%s%s}", id, stats[0] ? "," : "", stats);
}

void cmd_data_shards(int id, const char* request) {
    if (const int v = switch_arg(request, "enable"); v >= 0) datashard_set_enabled(v);
    char stats[1024];
    datashard_stats_json(stats, sizeof stats);
    dbg_reply("{\"id\":%d,\"ok\":true,%s}", id, stats);
}
