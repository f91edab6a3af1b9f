// 2D background layers in native-wide mode. A scrolling 2D game keeps only
// the tile columns of a 4:3 view in a ring of tile data per layer; in
// native-wide mode the extra columns on both sides must exist too. This
// holds each layer's view of the widened screen (how the extra width is
// shared out near the ends of a bounded layer), the entry points title code
// calls where the game counts ring columns, wraps them, places its first and
// last column and caps its packets, and the refresh that writes the missing
// ring columns itself from the game's block map and tile data.
//
// Layer record fields used: scroll x (s16, +10), scroll y (s16, +14), left
// and right bounds in 256-pixel blocks (+77, +78), flags (+82: bit 7 set =
// the layer has bounds; otherwise a value below the layer count names a
// parent layer whose scroll adds on). The block map and tile data are found
// through the scratchpad words at 0x1F800004 and 0x1F800008.
#include <algorithm>
#include <cstdint>

#include "core/mem/bus.h"
#include "gpu/backend/backend.h"
#include "gpu/ports/gpu.h"
#include "gpu/neighbours.h"
#include "gte/widescreen/widescreen.h"

namespace {

constexpr int kLayers = 8;

struct Layer {
    uint32_t address = 0, finish_address = 0, frame = 0;
    WsView view{};
};

struct Bg2d {
    uint32_t layer_base = 0, ring_base = 0, map_size_addr = 0, layer_stride_addr = 0;
    uint32_t ring_cols = 64, layer_count = 0, layer_struct_stride = 84, packet_cap = 1000;
    Layer layers[kLayers];
    uint32_t bounds_mask = 0;
    int current = -1;
    uint32_t generations = 0;
    bool refresh_on = true, parent_offsets = false;
    int32_t refresh_columns = 0;
    int32_t refilled = 0;
    bool seen_frame_valid = false;
    uint32_t seen_frame = 0;
    bool clear_reveal = false;
    bool cleared_frame_valid = false;
    uint32_t cleared_frame = 0;
};
Bg2d bg;

uint32_t record_of(uint32_t k) { return bg.layer_base + k * bg.layer_struct_stride; }
int32_t s16(uint32_t address) { return int16_t(bus_read16(address)); }

bool packet_stream_set() { return ws_wide_packet_buffer.size != 0; }

// The width the layer views are figured on: the local view's half or the
// display width (320 when 0).
int32_t effective_width()
{
    WsLocalView lv;
    int32_t w = ws_local_view_query(&lv) ? lv.half_width : ws_display_width();
    return w == 0 ? 320 : w;
}

int32_t extra_per_side() { return ws_native_wide_present_active() ? ws_nw_extra_per_side() : 0; }

// The view of layer `index` whose record is at `record`.
WsView layer_view(int index, uint32_t record)
{
    WsView v = ws_view_current();
    if (index < 0 || index >= kLayers || !ws_view_anchor() || !(bg.bounds_mask & (1u << index))) return v;
    if (!(bus_read8(record + 82) & 0x80)) return v;
    const int64_t s = s16(record + 10);
    const int64_t lo = int64_t(bus_read8(record + 77)) * 256, hi = (int64_t(bus_read8(record + 78)) + 1) * 256;
    const int64_t w = effective_width(), e = extra_per_side(), W = w + 2 * e;
    if (W <= hi - lo && s >= lo && s + w <= hi) {
        const int64_t left = std::max(W + s - hi, std::min(e + v.shift, s - lo));
        v.left = int32_t(left);
        v.right = int32_t(2 * e - left);
        v.shift = int32_t(left - e);
    } else if (hi - lo < W && packet_stream_set() && lo < hi) {
        const int64_t pad = W - (hi - lo);
        v.padding[0] = int32_t(pad / 2);
        v.padding[1] = int32_t(pad - pad / 2);
        v.left = int32_t(std::max<int64_t>(s - lo, 0));
        v.right = int32_t(std::max<int64_t>(hi - (s + w), 0));
        v.shift = int32_t((s - lo) - e + v.padding[0]);
    }
    return v;
}

// Extra ring columns left and right of the layer being set up.
void extra_columns(int32_t* left, int32_t* right)
{
    *left = *right = 0;
    if (packet_stream_set() || !ws_native_wide_present_active() || effective_width() > 384) return;
    const WsView v = bg.current >= 0 ? layer_view(bg.current, bg.layers[bg.current].address) : ws_view_current();
    *left = std::max(0, (v.left + 15) / 16);
    *right = std::max(0, (v.right + 15) / 16);
}

// Scroll of layer k, with its parent's added when parent offsets are on.
void layer_scroll(uint32_t k, int32_t* sx, int32_t* sy)
{
    const uint32_t rec = record_of(k);
    *sx = s16(rec + 10);
    *sy = s16(rec + 14);
    const uint8_t flag = bus_read8(rec + 82);
    if (bg.parent_offsets && !(flag & 0x80) && flag < bg.layer_count) {
        *sx += s16(record_of(flag) + 10);
        *sy += s16(record_of(flag) + 14);
    }
}

uint32_t ring_cell(uint32_t k, int32_t row, int32_t column)
{
    const int32_t cols = int32_t(bg.ring_cols);
    return bg.ring_base + 64 * k * bg.ring_cols +
           2 * uint32_t(((row % 32 + 32) % 32) * cols + ((column % cols) + cols) % cols);
}

// Fills (write) or checks (compare) the ring column of layer k for map x X:
// 0 nothing to do, 1 done, 2 the column lies outside the layer's bounds.
int fill_column(uint32_t k, int32_t X, int32_t y0, int32_t sx, bool write, int* checked, int* mismatches)
{
    if (X < 0) return 0;
    const uint32_t rec = record_of(k);
    int32_t t = X / 256;
    const int32_t o = bus_read8(rec + 77), u = bus_read8(rec + 78);
    if (X < 256 * o) return 2;
    if (t > u) {
        if (256 * (u + 1) <= sx) return 2;
        t -= u - o + 1;  // the map repeats within its bounds
    }
    const uint32_t A = bus_read8(bg.map_size_addr), B = bus_read32(0x1F800004u), C = bus_read32(0x1F800008u);
    if (A == 0 || B == 0 || C == 0) return 0;
    const int32_t Y = std::max(y0, 0);
    int32_t E = Y / 256, i = (Y / 16) % 16, r = Y / 16;
    const int32_t j = (X % (16 * int32_t(bg.ring_cols))) / 16;
    const uint32_t layer_stride = bus_read16(bg.layer_stride_addr);
    auto block = [&] { return bus_read8(B + uint32_t(t) + k * layer_stride + uint32_t(E) * A); };
    uint32_t H = block();
    const int rows = y0 < 0 ? 17 : 18;
    for (int n = 0; n < rows; ++n) {
        const uint16_t tile = bus_read16(C + 512 * H + 32 * uint32_t(i) + 2 * uint32_t(j % 16));
        const uint32_t cell = ring_cell(k, r, j);
        if (write) {
            bus_host_write16(cell, tile);
        } else {
            ++*checked;
            if (bus_read16(cell) != tile) ++*mismatches;
        }
        ++r;
        if (++i == 16) {
            i = 0;
            ++E;
            H = block();
        }
    }
    return 1;
}

void refresh()
{
    if (!bg.refresh_on || packet_stream_set() || !ws_native_wide_present_active()) return;
    WsLocalView lv;
    const int32_t w = ws_local_view_query(&lv) ? lv.half_width : ws_display_width();
    if (w > 384 || ws_nw_extra_per_side() <= 0) return;
    bg.refilled = 0;
    for (uint32_t k = 0; k < bg.layer_count && k < kLayers; ++k) {
        int32_t sx = 0, sy = 0;
        layer_scroll(k, &sx, &sy);
        const WsView v = layer_view(int(k), record_of(k));
        const int32_t first = -((v.left + 15) / 16), end = (v.right + 15) / 16 + bg.refresh_columns;
        for (int32_t c = first; c < end; ++c) {
            const int32_t X = sx + 16 * c;
            if (X < 0) {
                const int rows = sy >= 16 ? 18 : 17;
                const int32_t row0 = std::max(sy - 16, 0) / 16;
                for (int n = 0; n < rows; ++n) bus_host_write16(ring_cell(k, row0 + n, c + sx / 16), 0);
            } else if (fill_column(k, X, sy - 16, sx, true, nullptr, nullptr) != 0) {
                ++bg.refilled;
            }
        }
    }
}

// The column entry points' once-a-frame work: the view, then the refresh.
void frame_refresh()
{
    const uint32_t f = ws_frame();
    if (bg.seen_frame_valid && bg.seen_frame == f) return;
    bg.seen_frame_valid = true;
    bg.seen_frame = f;
    ws_view_update();
    refresh();
}

}  // namespace

void ws_bg2d_configure(uint32_t layer_base, uint32_t ring_base, uint32_t map_size_addr, uint32_t layer_stride_addr,
                       uint32_t ring_cols, uint32_t layer_count, uint32_t layer_struct_stride, uint32_t packet_cap)
{
    bg.layer_base = layer_base;
    bg.ring_base = ring_base;
    bg.map_size_addr = map_size_addr;
    bg.layer_stride_addr = layer_stride_addr;
    bg.ring_cols = ring_cols != 0 ? ring_cols : 64;
    bg.layer_count = layer_count;
    bg.layer_struct_stride = layer_struct_stride;
    bg.packet_cap = packet_cap;
}

void ws_bg2d_reset() { bg = Bg2d{}; }

void ws_set_nw_margin_clear(int on) { bg.clear_reveal = on != 0; }
int ws_nw_margin_clear() { return bg.clear_reveal ? 1 : 0; }

void ws_clear_margins_per_frame()
{
    if (!bg.clear_reveal || ws_mode() != kWsNativeWide || packet_stream_set()) return;
    const uint32_t f = ws_frame();
    if (bg.cleared_frame_valid && bg.cleared_frame == f) return;
    bg.cleared_frame_valid = true;
    bg.cleared_frame = f;
    const GpuDisplayTrackers& t = gpu_display_trackers;
    for (int i = 0; i < std::clamp(int(t.display_start_count), 0, 4); ++i)
        gpu_backend_wide_clear_margins(int(t.display_start_history[i]), 0, 512, 0, 3);
}

int32_t ws_bg2d_begin_layer(int32_t index, uint32_t address, uint32_t bounds_mask)
{
    if (packet_stream_set()) {
        ws_view_update();
        if (index == 0) ++bg.generations;
    }
    if (!ws_view_anchor()) return 1;
    if (index < 0 || index >= kLayers) return 0;
    bg.bounds_mask = bounds_mask;
    bg.current = index;
    bg.layers[index].address = address & 0x1FFFFFFFu;
    bg.layers[index].frame = ws_frame();
    return index * 32;
}

void ws_bg2d_finish_layer(int32_t index, uint32_t address)
{
    if (index >= 0 && index < kLayers) {
        bg.layers[index].finish_address = address & 0x1FFFFFFFu;
        bg.layers[index].view = layer_view(index, address);
    }
    bg.current = -1;
}

int32_t ws_bg2d_layer_view(int32_t index, WsView* out)
{
    if (out) *out = index >= 0 && index < kLayers ? bg.layers[index].view : WsView{};
    const int32_t w = effective_width();
    return ws_native_wide_present_active() && w <= 384 ? w : 0;
}

int32_t ws_bg2d_columns(int32_t n)
{
    bg.refresh_columns = n;
    frame_refresh();
    int32_t l = 0, r = 0;
    extra_columns(&l, &r);
    return n + l + r;
}

int32_t ws_bg2d_wrap(int32_t n, int32_t mask)
{
    frame_refresh();
    int32_t l = 0, r = 0;
    extra_columns(&l, &r);
    return (n - l) & mask;
}

int32_t ws_bg2d_wrap64(int32_t n) { return ws_bg2d_wrap(n, 63); }

int32_t ws_bg2d_left_x(int32_t x)
{
    int32_t l = 0, r = 0;
    extra_columns(&l, &r);
    return x - 16 * l;
}

int32_t ws_bg2d_right_x(int32_t x)
{
    int32_t l = 0, r = 0;
    extra_columns(&l, &r);
    return x + 16 * r;
}

int32_t ws_bg2d_below_cap(int32_t n, int32_t limit)
{
    int32_t l = 0, r = 0;
    extra_columns(&l, &r);
    return l + r > 0 ? n < int32_t(bg.packet_cap) : n < limit;
}

int32_t ws_bg2d_below_cap1000(int32_t n) { return ws_bg2d_below_cap(n, 1000); }

int32_t ws_bg2d_identity(int32_t x) { return x; }

void ws_set_bg2d_parent_offsets(int on) { bg.parent_offsets = on != 0; }
void ws_refill_fix_set(int on) { bg.refresh_on = on != 0; }
int ws_refill_fix_get() { return bg.refresh_on ? 1 : 0; }
int32_t ws_refill_last_cols() { return bg.refilled; }
uint32_t ws_bg2d_generations() { return bg.generations; }

int32_t ws_refill_validate(int32_t* mismatches)
{
    int checked = 0, bad = 0;
    for (uint32_t k = 0; k < bg.layer_count && k < kLayers; ++k) {
        int32_t sx = 0, sy = 0;
        layer_scroll(k, &sx, &sy);
        for (int32_t c = 0; c < bg.refresh_columns; ++c)
            fill_column(k, sx + 16 * c, sy - 16, sx, false, &checked, &bad);
    }
    if (mismatches) *mismatches = bad;
    return checked;
}
