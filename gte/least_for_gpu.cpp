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
    static const int kWidths[4] = {256, 320, 512, 640};
    const int width = s.hres2 ? 368 : kWidths[s.hres1 & 3];
    int height = s.v_display_y2 > s.v_display_y1 ? s.v_display_y2 - s.v_display_y1 : 0;
    if (s.vres && s.vertical_interlace) height *= 2;
    if (height > 512) height = 512;
    *out = DisplayGeometry{s.display_area_x, s.display_area_y, width, height, height, 0, 0, 0,
                           s.display_depth & 1, s.display_disabled & 1};
}

void ws_configure_backend() {}

uint32_t ws_packet_class() { return 0; }

bool ws_native_wide_present_active() { return false; }

uint32_t ws_packet_flagged() { return 0; }

// PGXP is off: no correction, no tracking, no journal.
int pgxp_geometry_correction_value() { return 0; }

void pgxp_set_texture(int) {}

void ws_pgxp_reevaluate() {}

int pgxp_journal_begin(PgxpJournal*) { return 0; }

void pgxp_journal_end(PgxpJournal*) {}

int pgxp_classify_vertex(uint32_t, uint32_t, int, int) { return 0; }
