// Changing the internal resolution and supersampling of a running game
// through the same presentation-settings record the in-game menu uses.
#include <climits>
#include <cstdint>

#include "debug/commands/commands.h"
#include "debug/server/server.h"
#include "host/glue/host_control.h"
#include "render_gl/present/present.h"

namespace {

// 1 native, -1 match display, -2 automatic, 2..8640 lines.
bool valid_resolution(long r) { return r == -2 || r == -1 || (r >= 1 && r <= 8640); }

}  // namespace

void cmd_video_set(int id, const char* request) {
    // An absent or non-numeric argument counts as not given.
    const long resolution = dbg_json_int(request, "internal_resolution", LONG_MIN);
    const long supersample = dbg_json_int(request, "supersample", LONG_MIN);
    const bool has_resolution = resolution != LONG_MIN, has_supersample = supersample != LONG_MIN;
    if (!has_resolution && !has_supersample)
        return dbg_reply_error(id, "video_set needs internal_resolution and/or supersample");
    if (has_resolution && !valid_resolution(resolution))
        return dbg_reply_error(id, "invalid internal_resolution (1 native, -1 match display, -2 auto, 2..8640 lines)");
    if (has_supersample && (supersample < 1000 || supersample > 4000))
        return dbg_reply_error(id, "invalid supersample (1000..4000 thousandths)");
    PresentSettings settings{};
    present_settings_publish(&settings);
    if (has_resolution) settings.internal_resolution = static_cast<int32_t>(resolution);
    if (has_supersample) settings.supersample = static_cast<int32_t>(supersample);
    const uint32_t restart = present_settings_apply(settings);
    int32_t applied_resolution = 0, applied_supersample = 0;
    int live = 0, pending = 0;
    host_live_resolution_state(&applied_resolution, &applied_supersample, &live, &pending);
    dbg_reply("{\"id\":%d,\"ok\":true,\"restart\":%u,\"internal_resolution\":%d,\"supersample\":%d,"
              "\"applied_internal_resolution\":%d,\"applied_supersample\":%d,\"live_capable\":%d,"
              "\"restart_pending\":%d}\n",
              id, restart, settings.internal_resolution, settings.supersample, applied_resolution,
              applied_supersample, live, pending);
}
