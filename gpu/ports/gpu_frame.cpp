// GPU life cycle and per-frame work: start-up and reset, the VBlank handler
// with its deferred host hook, the vertical split detector, the 24-bit movie
// tracker, and the display read-out to 0xAARRGGBB pixels.
#include <algorithm>
#include <vector>
#include <cstdlib>
#include <cstring>

#include "core/hooks/session_flags.h"
#include "core/mem/bus.h"
#include "gpu/backend/backend.h"
#include "gpu/gpu_hooks.h"
#include "gpu/ports/gpu.h"
#include "gpu/ports/gpu_internal.h"
#include "gpu/backend/vram_dirty.h"
#include "gpu/widescreen/ws_backdrop.h"
#include "gpu/ports/crt_color.h"

namespace {

int default_pal = 0;

// VBlank host hook.
void (*vblank_hook)() = nullptr;
uint8_t hook_pending = 0;
uint8_t hook_running = 0;

// Vertical split detector.
struct SplitDetector {
    uint8_t left_drawn, right_drawn;
    uint16_t width, height;
    uint16_t prev_width, prev_height;
    uint8_t left_age, right_age;
    uint32_t filter_address;
    uint32_t filter_values[16];
    int filter_count;
};
SplitDetector split{0, 0, 0, 0, 0, 0, 255, 255, 0, {}, 0};

// Screen filter and its colour table.
int screen_filter = 0;
bool lut_current = false;
CrtColorLut* lut = nullptr;

void rebuild_lut()
{
    if (lut) {
        crt_lut_free(lut);
        lut = nullptr;
    }
    int mode = screen_filter;
    if (const char* env = std::getenv("PSX_SCREEN")) {
        int parsed;
        if (parse_screen_model(env, &parsed)) mode = parsed;
    }
    if (mode != 0) {
        const CrtColorParams params{mode, -1.0, 0};
        lut = build_crt_color_lut(&params);
        if (lut && crt_lut_is_identity(lut)) {
            crt_lut_free(lut);
            lut = nullptr;
        }
    }
    lut_current = true;
}

inline uint8_t expand5(uint32_t c) { return uint8_t((c << 3) | (c >> 2)); }

}  // namespace

void gpu_init()
{
    gpu_reset(1);
    gpu_state.video_mode = default_pal;
    video_set_standard(gpu_state.video_mode);
}

void gpu_set_video_standard_default(int pal)
{
    default_pal = pal != 0;
    gpu_state.video_mode = default_pal;
    video_set_standard(default_pal);
}

void gpu_reset(int hard)
{
    GpuState& s = gpu_state;
    if (hard) {
        // (Its pages go back to the kernel and read as zero.)
        bus_zero_fill(gpu_vram_store.pixels, sizeof gpu_vram_store.pixels);
        vram_dirty_mark_all();
    }
    gpu_backend_init(gpu_vram_store.pixels);
    gpu_timing_reset();
    ws_backdrop_reset();

    s.gp0_state = kGp0Idle;
    s.gp0_words_collected = 0;
    s.gp0_words_needed = 0;
    std::memset(s.gp0_cmd_buf, 0, sizeof s.gp0_cmd_buf);
    s.gp0_next_source_addr = 0xFFFFFFFF;
    s.gp0_cmd_source_addr = 0xFFFFFFFF;

    s.polyline_color = 0;
    s.polyline_prev_x = s.polyline_prev_y = 0;
    s.polyline_prev_c = 0;
    s.polyline_color24 = s.polyline_prev_c24 = 0;
    s.polyline_semi_trans = 0;
    s.polyline_has_prev = 0;
    s.vram_write_x = s.vram_write_y = s.vram_write_w = s.vram_write_h = s.vram_write_col = s.vram_write_row = 0;
    s.vram_write_remaining = 0;
    s.vram_read_active = 0;
    s.vram_read_x = s.vram_read_y = s.vram_read_w = s.vram_read_h = s.vram_read_col = s.vram_read_row = 0;

    s.texpage_x = s.texpage_y = s.semi_transparency = s.texpage_colors = s.dither_enabled = 0;
    gpu_backend_set_dither(0);
    s.draw_to_display = s.set_mask_bit = s.check_mask_bit = s.interlace_field = s.reverse_flag = 0;
    s.texture_disable = 0;
    s.rect_flip_x = s.rect_flip_y = 0;
    s.texture_disable_allowed = 0;
    s.draw_area_left = s.draw_area_top = s.draw_area_right = s.draw_area_bottom = 0;

    split.left_drawn = split.right_drawn = 0;
    split.width = split.height = 0;
    split.prev_width = split.prev_height = 0;
    split.left_age = split.right_age = 255;

    s.draw_offset_x = s.draw_offset_y = 0;
    s.texture_window_value = 0;
    s.hres2 = s.hres1 = s.vres = s.video_mode = 0;
    video_set_standard(0);
    s.display_depth = s.vertical_interlace = 0;
    s.display_disabled = 1;
    s.irq1_flag = s.dma_direction = s.lcf = 0;
    s.display_area_x = s.display_area_y = 0;
    s.h_display_x1 = 0x200;
    s.h_display_x2 = 0xC00;
    s.v_display_y1 = 0x10;
    s.v_display_y2 = 0x100;
    s.gpuread_latch = 0;
    gpu_counters.status_poll_count = 0;

    GpuDisplayTrackers& d = gpu_display_trackers;
    d.depth24_upload_right = d.depth24_range_countdown = d.depth24_range_settling = d.display_range_height = 0;
    // The columns shown so far belong to the picture before the reset; a
    // game's own GP1(00) keeps them, as its buffers stay where they were.
    if (hard) {
        std::memset(d.display_start_history, 0, sizeof d.display_start_history);
        d.display_start_count = 0;
    }
}

void gpu_vblank()
{
    GpuState& s = gpu_state;
    s.lcf ^= 1;
    gpu_timeline_note(1, uint32_t(s.lcf), 0);
    if (s.vertical_interlace == 1) s.interlace_field = (~s.lcf) & 1;

    GpuDisplayTrackers& d = gpu_display_trackers;
    d.depth24_range_settling = d.depth24_range_countdown > 0;
    if (d.depth24_range_countdown > 0) d.depth24_range_countdown--;

    GpuDrawOffsetStats& st = gpu_draw_offset_stats;
    if (st.frame_count != 0) {
        st.published_min = st.frame_min;
        st.published_max = st.frame_max;
        st.published_count = st.frame_count;
    }
    st.frame_min = 0x7FFFFFFF;
    st.frame_max = int32_t(0x80000001);
    st.frame_count = 0;

    if (split.width != 0 && (split.width != split.prev_width || split.height != split.prev_height)) {
        split.left_age = split.right_age = 255;
        split.prev_width = split.width;
        split.prev_height = split.height;
    }
    split.left_age = split.left_drawn ? 0 : uint8_t(std::min(split.left_age + 1, 255));
    split.right_age = split.right_drawn ? 0 : uint8_t(std::min(split.right_age + 1, 255));
    split.height = split.width = 0;
    split.left_drawn = split.right_drawn = 0;

    gpu_counters.status_poll_count = 0;
    if (gpu_mod_hooks) gpu_mod_hooks->vblank();
    irq_raise(0);

    if (!vblank_hook) return;
    if (!session_netplay_active())
        vblank_hook();
    else if (!hook_pending)
        hook_pending = 1;
}

void gpu_vblank_deferred_run()
{
    if (hook_running || !hook_pending || exc_in_handler()) return;
    if (session_netplay_active() && sio_exchange_pending()) return;
    hook_running = 1;
    if (hook_pending == 1) {
        do {
            void (*hook)() = vblank_hook;
            hook_pending = 0;
            if (!hook) break;
            hook();
        } while (hook_pending);
        // The host frame may have changed devices (a disc swap, a debug
        // command) outside the event runner.
        sched_devices_changed();
    }
    hook_running = 0;
}

void gpu_run_deferred_vblank_hook() { gpu_vblank_deferred_run(); }

void gpu_vblank_deferred_clear()
{
    hook_pending = 0;
    hook_running = 0;
}

void gpu_vblank_defer()
{
    if (!hook_pending) hook_pending = 1;
}

int gpu_vblank_deferred_pending() { return hook_pending; }

void gpu_vblank_deferred_unlock() { hook_running = 0; }

void gpu_set_vblank_hook(void (*hook)()) { vblank_hook = hook; }

uint16_t* gpu_vram() { return gpu_vram_store.pixels; }

int gpu_display_is_24bit() { return gpu_state.display_depth & 1; }

// ---- vertical split detector ----

void gpu_split_note_draw_area()
{
    DisplayGeometry g{};
    gpu_display_geometry(&g);
    const GpuState& s = gpu_state;
    if (g.is_24bit || g.disabled || (g.width & 1) || g.width < 256 || g.visible_height < 128 ||
        g.display_x + g.width > 1024 || g.display_y + g.visible_height > 512 ||
        s.draw_area_right <= s.draw_area_left || s.draw_area_bottom <= s.draw_area_top)
        return;
    const int tol = g.width < 288 ? 8 : g.width / 32;
    const int centre = g.display_x + g.width / 2;
    if (split.width != 0 && (g.width != split.width || g.visible_height != split.height))
        split.left_drawn = split.right_drawn = 0;
    split.width = uint16_t(g.width);
    split.height = uint16_t(g.visible_height);
    const int left = s.draw_area_left, right = s.draw_area_right;
    if (left <= g.display_x + tol && right >= centre - tol - 1 && right <= centre + tol - 1) split.left_drawn = 1;
    if (left >= centre - tol && left <= centre + tol && right >= g.display_x + g.width - tol - 1)
        split.right_drawn = 1;
}

bool gpu_vertical_split_active()
{
    if (split.left_age > 8 || split.right_age > 8) return false;
    if (split.filter_count <= 0) return true;
    const uint32_t v = bus_read32(split.filter_address);
    for (int i = 0; i < split.filter_count; ++i)
        if (split.filter_values[i] == v) return true;
    return false;
}

void gpu_vertical_split_status(int* active, int* left_age, int* right_age)
{
    if (active) *active = gpu_vertical_split_active();
    if (left_age) *left_age = split.left_age;
    if (right_age) *right_age = split.right_age;
}

void gpu_set_split_state_filter(uint32_t address, const uint32_t* values, int count)
{
    split.filter_address = address;
    if (!values || count <= 0) {
        split.filter_count = 0;
        return;
    }
    split.filter_count = std::min(count, 16);
    std::copy_n(values, split.filter_count, split.filter_values);
}

// ---- 24-bit movie tracker ----

int gpu_depth24_visible_width(int x, int width)
{
    const GpuDisplayTrackers& d = gpu_display_trackers;
    if (width == 0 || !(gpu_state.display_depth & 1)) return width;
    if (d.depth24_upload_right == 0) return 0;
    const int span = d.depth24_upload_right - (x & 0x3FF);
    if (span <= 0) return 0;
    return 2 * span >= 3 ? std::min(2 * span / 3, width) : 0;
}

void gpu_depth24_reset_width() { gpu_display_trackers.depth24_upload_right = 0; }
int gpu_depth24_settling() { return gpu_display_trackers.depth24_range_settling; }
void gpu_depth24_clear_settling()
{
    gpu_display_trackers.depth24_range_countdown = 0;
    gpu_display_trackers.depth24_range_settling = 0;
}

// ---- display read-out ----

void gpu_set_screen_filter(int mode)
{
    if (mode < 0 || mode > 3) mode = 0;
    if (mode != screen_filter) {
        screen_filter = mode;
        lut_current = false;
    }
}

void gpu_display_pixel(const uint16_t* vram, const DisplayGeometry* g, int x, int y, uint8_t* r, uint8_t* g8,
                       uint8_t* b)
{
    const int row = (y + g->display_y) & 0x1FF;
    if (g->is_24bit) {
        const int d = 3 * x + 2 * (g->display_x & 0x3FF);
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(vram + size_t(row) * 1024);
        if (d >= 0 && d <= 2045) {
            *r = bytes[d];
            *g8 = bytes[d + 1];
            *b = bytes[d + 2];
        } else {
            *r = *g8 = *b = 0;
        }
        return;
    }
    const uint16_t p = vram[size_t(row) * 1024 + ((x + g->display_x) & 0x3FF)];
    if (!lut_current) rebuild_lut();
    if (lut) {
        crt_lut_lookup(lut, p & 0x7FFF, r, g8, b);
        return;
    }
    *r = expand5(p & 0x1F);
    *g8 = expand5((p >> 5) & 0x1F);
    *b = expand5((p >> 10) & 0x1F);
}

void gpu_display_pixel_rgb(const DisplayGeometry* g, int x, int y, uint8_t* r, uint8_t* g8, uint8_t* b)
{
    gpu_display_pixel(gpu_vram_store.pixels, g, x, y, r, g8, b);
}

uint32_t gpu_display_pixel_argb(const DisplayGeometry* g, int x, int y)
{
    uint8_t r, g8, b;
    gpu_display_pixel_rgb(g, x, y, &r, &g8, &b);
    return 0xFF000000u | uint32_t(r) << 16 | uint32_t(g8) << 8 | b;
}

namespace {

void line_24bit(const uint16_t* vram, const DisplayGeometry* g, int line, uint32_t* out, int count)
{
    int produced = 0;
    const int start = (2 * g->display_x) & 0x7FE;
    if (start != 2046) {
        const int available = (2045 - start) / 3 + 1;
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(vram + size_t((line + g->display_y) & 0x1FF) * 1024);
        produced = std::min(available, count);
        for (int i = 0; i < produced; ++i) {
            const uint8_t* p = bytes + start + 3 * i;
            out[i] = 0xFF000000u | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
        }
    }
    for (int i = std::max(produced, 0); i < count; ++i) out[i] = 0xFF000000u;
}

}  // namespace

void gpu_display_line_24bit(const DisplayGeometry* g, int line, uint32_t* out, int count)
{
    line_24bit(gpu_vram_store.pixels, g, line, out, count);
}

void gpu_display_place(DisplayGeometry* g)
{
    // The screen shows the video clocks 0x260..0xC60 of a line and, in
    // NTSC, the lines 16..256 (PAL 20..308); the picture covers the clocks
    // X1..X2 and the lines Y1..Y2 of the range registers, the rest of the
    // screen is black. A pixel lasts 10, 8, 5, 4 or 7 clocks by the mode and
    // the picture width is rounded as the console does: ((X2 - X1) / clocks
    // + 2) rounded down to a multiple of 4. The picture moves in steps of
    // four pixels too: X1's distance from 0x260 in pixels is rounded the
    // same way, so a start a pixel off the standard one (X1 = 600 in the
    // 320-pixel mode) leaves the picture in place, its first column the
    // display area's first, and one eight pixels early (X1 = 544) shows it
    // from its ninth.
    const GpuState& s = gpu_state;
    static const int kWidths[4] = {256, 320, 512, 640};
    static const int kClocks[4] = {10, 8, 5, 4};
    const int clocks = s.hres2 ? 7 : kClocks[s.hres1 & 3];
    // The screen is as wide as the mode's pixels over the clocks a line
    // shows (2560 clocks: 256, 320, 368, 512 or 640 pixels), whatever the
    // range registers say: a television frames a narrow range with black
    // borders and cuts a wide one at the screen's edges. So `width` is the
    // mode's, and the range's own pixel count, cut to the screen, is
    // visible_width; placing the picture by that width alone would stretch
    // a narrow range over the whole screen.
    g->width = s.hres2 ? 368 : kWidths[s.hres1 & 3];
    const int x1 = s.h_display_x1, x2 = s.h_display_x2;
    const int range_width = x2 > x1 ? (((x2 - x1) / clocks + 2) & ~3) : 0;
    const int shift = ((std::abs(x1 - 0x260) / clocks + 2) & ~3);
    g->left_column = x1 > 0x260 ? std::min(shift, g->width) : 0;
    g->left_padding = x1 < 0x260 ? shift : 0;
    g->visible_width = std::clamp(range_width - g->left_padding, 0, g->width - g->left_column);

    // The screen shows NTSC lines 16..256 and PAL lines 20..308 (288 of
    // the field's 314): the standard PAL range 35..291 sits near the middle,
    // 15 lines from the top and 17 from the bottom, as the standard NTSC
    // range fills its 240 lines.
    const bool pal = s.video_mode & 1;
    const int first = pal ? 20 : 16, lines = pal ? 288 : 240;
    const int scale = (s.vres && s.vertical_interlace) ? 2 : 1;
    const int y1 = s.v_display_y1, y2 = s.v_display_y2;
    g->screen_offset_y = 0;
    if (y2 <= y1) {
        // A range that ends where it starts (or before) counts as a full
        // 240-line picture, on PAL as well: screenshots and the present then
        // show the display area rather than nothing.
        g->frame_height = g->visible_height = 240 * scale;
        g->top_line = g->top_padding = 0;
        return;
    }
    const int range_height = y2 - y1;
    g->frame_height = lines * scale;
    g->top_line = std::clamp(y1 - first, 0, lines) * scale;
    g->top_padding = std::clamp(first - y1, 0, range_height) * scale;
    // Not cut to VRAM's 512 rows: an interlaced PAL range taller than 256
    // lines a field scans out more than 512 lines, the rows wrapping round
    // VRAM as the GPU reads them, and the screen shows them all. The picture
    // files cut at 512 themselves.
    g->visible_height = std::max(0, std::min(range_height * scale - g->top_padding, g->frame_height - g->top_line));

    // How far the range's centre sits from the screen's (lines 16..256
    // NTSC, 20..308 PAL), in picture lines; reported to the debugger, which
    // shows a game that moves its picture up or down.
    const int top = std::max(y1, first), bottom = std::min(std::max(y2, first), first + lines);
    if (bottom > top) g->screen_offset_y = int(int16_t(top + bottom - (pal ? 326 : 272))) / 2 * scale;
}

int gpu_display_rect_convert(const DisplayGeometry* g, uint32_t* out, int width, int right_blank)
{
    return gpu_display_screen_convert(gpu_vram_store.pixels, g, out, width, right_blank);
}

bool gpu_display_picture(const DisplayGeometry* g, int width, DisplayPicture* out)
{
    *out = DisplayPicture{};
    if (!g || width <= 0 || g->frame_height <= 0 || g->top_line >= g->frame_height) return false;
    const int n = std::min(int(g->visible_height), g->frame_height - std::max(int(g->top_line), 0));
    // Columns left_column.. take the picture from its column left_padding on.
    const int left = std::clamp(int(g->left_column), 0, width);
    const int shown = std::min(g->visible_width > 0 ? int(g->visible_width) : width, width - left);
    if (n <= 0 || shown <= 0) return false;
    *out = DisplayPicture{std::max(int(g->left_padding), 0), std::max(int(g->top_padding), 0), left,
                          std::max(int(g->top_line), 0), shown, n};
    return true;
}

int gpu_display_screen_convert(const uint16_t* vram, const DisplayGeometry* g, uint32_t* out, int width,
                               int right_blank)
{
    if (!g || !out || width <= 0 || g->frame_height <= 0) return 0;
    std::fill_n(out, size_t(width) * g->frame_height, 0xFF000000u);
    DisplayPicture pic;
    if (!gpu_display_picture(g, width, &pic)) return 0;
    const int n = pic.height, skip = pic.src_x, shown = pic.width;
    std::vector<uint32_t> line(size_t(skip + shown));
    for (int j = 0; j < n; ++j) {
        uint32_t* row = out + size_t(pic.dst_y + j) * width + pic.dst_x;
        if (g->is_24bit) {
            line_24bit(vram, g, pic.src_y + j, line.data(), skip + shown);
            std::copy_n(line.data() + skip, shown, row);
        } else {
            for (int i = 0; i < shown; ++i) {
                uint8_t r, g8, b;
                gpu_display_pixel(vram, g, skip + i, pic.src_y + j, &r, &g8, &b);
                row[i] = 0xFF000000u | uint32_t(r) << 16 | uint32_t(g8) << 8 | b;
            }
        }
    }
    if (right_blank > 0 && right_blank < width && width >= 8) {
        const int f = g->is_24bit ? gpu_depth24_visible_width(g->display_x, width) : width;
        const int start = (f != 0 && f < width && f < width - right_blank) ? f : width - right_blank;
        for (int j = 0; j < n; ++j)
            std::fill(out + size_t(g->top_line + j) * width + start, out + size_t(g->top_line + j + 1) * width,
                      0xFF000000u);
    }
    return n;
}
