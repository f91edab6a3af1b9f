// The displayed picture as the GPU's display registers describe it: where
// the display area starts in VRAM, its colour depth and whether it is on,
// placed on the screen by the GPU core (columns and lines of the display
// range, as the console's video timing shows them).
#include "gpu/ports/gpu.h"

void gpu_display_geometry(DisplayGeometry* out)
{
    if (!out) return;
    const GpuState& s = gpu_state;
    *out = DisplayGeometry{};
    out->display_x = s.display_area_x;
    out->display_y = s.display_area_y;
    out->is_24bit = s.display_depth & 1;
    out->disabled = s.display_disabled & 1;
    gpu_display_place(out);
}
