// The backdrop stretch settings: the switch and percentage the renderers'
// native-wide stretch of backdrop packets reads, the threshold and mode of
// the stretch, the debug selection of stretch candidates (a packet address
// range and a CLUT), and the counters a stretch stage leaves for the debug
// server.
#include <cstdint>

#include "gte/widescreen/widescreen.h"

int32_t ws_backdrop_stretch_on = 1;
int32_t ws_backdrop_stretch_pct = 0;

namespace {
WsStretchSettings settings;
}  // namespace

WsStretchSettings& ws_stretch_settings() { return settings; }

void ws_stretch_reset()
{
    ws_backdrop_stretch_on = 1;
    ws_backdrop_stretch_pct = 0;
    settings = WsStretchSettings{};
}
