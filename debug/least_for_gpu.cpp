// Least behaviour of the widescreen backdrop switches the renderers read,
// until the widescreen debug commands land: stretch on, automatic width.
#include <cstdint>

int32_t ws_backdrop_stretch_on = 1;
int32_t ws_backdrop_stretch_pct = 0;
