// Least behaviour of the GTE/widescreen subsystem for the GPU: widescreen is
// off (no wide surfaces, no tagged packets, no wide packet buffer), and the
// display geometry is read straight from the GPU's display registers.
#include <cstdint>

#include "gpu/gpu.h"

WsWidePacketBuffer ws_wide_packet_buffer{0, 0};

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

void ws_configure_backend() {}

uint32_t ws_packet_class() { return 0; }

bool ws_native_wide_present_active() { return false; }

uint32_t ws_packet_flagged() { return 0; }
