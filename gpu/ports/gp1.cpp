// GP1 control port: display and control registers, the GPU info answers and
// the small trackers other parts read (display start history, 24-bit movie
// geometry).
#include "gpu/backend/backend.h"
#include "gpu/ports/gpu.h"
#include "gpu/ports/gpu_internal.h"

GpuDisplayTrackers gpu_display_trackers{};

namespace {

void note_display_start(uint32_t x)
{
    GpuDisplayTrackers& d = gpu_display_trackers;
    for (int i = 0; i < d.display_start_count; ++i)
        if (d.display_start_history[i] == x) return;
    if (d.display_start_count == 4) {
        for (int i = 0; i < 3; ++i) d.display_start_history[i] = d.display_start_history[i + 1];
        d.display_start_history[3] = x;
    } else {
        d.display_start_history[d.display_start_count++] = x;
    }
}

}  // namespace

void gpu_gp1_write(uint32_t word)
{
    GpuState& s = gpu_state;
    GpuDisplayTrackers& d = gpu_display_trackers;
    const uint32_t command = (word >> 24) & 0x3F;
    switch (command) {
    case 0x00:
        gpu_reset(0);
        break;
    case 0x01:
        // Command buffer reset: a half-collected packet, a polyline and an
        // open transfer in either direction all end here.
        if (s.gp0_state == kGp0Upload) gpu_backend_hd_upload(0);
        s.gp0_state = kGp0Idle;
        s.gp0_words_collected = 0;
        s.gp0_words_needed = 0;
        s.vram_write_remaining = 0;
        s.vram_read_active = 0;
        break;
    case 0x02:
        s.irq1_flag = 0;
        break;
    case 0x03:
        // Native-wide margin clearing belongs to the widescreen engine; with
        // widescreen off there are no wide surfaces to clear.
        s.display_disabled = word & 1;
        break;
    case 0x04:
        s.dma_direction = word & 3;
        break;
    case 0x05:
        s.display_area_x = word & 0x3FF;
        s.display_area_y = (word >> 10) & 0x1FF;
        note_display_start(uint32_t(s.display_area_x));
        gpu_timeline_note(2, uint32_t(s.display_area_x), uint32_t(s.display_area_y));
        break;
    case 0x06:
        s.h_display_x1 = word & 0xFFF;
        s.h_display_x2 = (word >> 12) & 0xFFF;
        break;
    case 0x07: {
        const int y1 = word & 0x3FF, y2 = (word >> 10) & 0x3FF;
        const int height = y2 >= y1 ? y2 - y1 : 0;
        if (s.display_depth == 1 && d.display_range_height != 0 && height != d.display_range_height) {
            d.depth24_upload_right = 0;
            d.depth24_range_countdown = 3;
        }
        s.v_display_y1 = y1;
        s.v_display_y2 = y2;
        if (y2 > y1) d.display_range_height = height;
        break;
    }
    case 0x08: {
        s.hres1 = word & 3;
        s.vres = (word >> 2) & 1;
        s.video_mode = (word >> 3) & 1;
        video_set_standard(s.video_mode);
        const int depth = (word >> 4) & 1;
        if (depth != s.display_depth) d.depth24_upload_right = 0;
        s.display_depth = depth;
        s.vertical_interlace = (word >> 5) & 1;
        // The field runs on with every frame whether or not interlace is on.
        s.interlace_field = s.vertical_interlace ? (~s.lcf) & 1 : 0;
        s.hres2 = (word >> 6) & 1;
        s.reverse_flag = (word >> 7) & 1;
        break;
    }
    case 0x09:
        // The version-2 GPU lets E1 bit 11 disable textures once this allows
        // it. The switch gates later E1 writes only: the texture disable bit
        // already latched (GPUSTAT bit 15) stays as it is.
        s.texture_disable_allowed = word & 1;
        break;
    default:
        if (command >= 0x10 && command <= 0x1F) {
            switch (word & 0xF) {
            case 2:
                s.gpuread_latch = uint32_t(s.texture_window_value);
                break;
            case 3:
                s.gpuread_latch = uint32_t(s.draw_area_top) << 10 | uint32_t(s.draw_area_left);
                break;
            case 4:
                s.gpuread_latch = uint32_t(s.draw_area_bottom) << 10 | uint32_t(s.draw_area_right);
                break;
            case 5:
                s.gpuread_latch = ((uint32_t(s.draw_offset_y) << 11) & 0x3FF800) | (uint32_t(s.draw_offset_x) & 0x7FF);
                break;
            case 7:
                s.gpuread_latch = 2;
                break;
            case 8:
                s.gpuread_latch = 0;
                break;
            default:
                break;
            }
            break;
        }
        // 0x0A-0x0F and 0x20-0x3F do nothing on the version-2 GPU this
        // system presents (0x20 was the first GPU's texture disable): they
        // are accepted and ignored, as the console does.
        break;
    }
}
