// Packet tag tables, vertex decoding, packet shape tests and the display
// crop and aspect hooks.
#include "gpu/ports/packet_tags.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "gpu/ports/gpu.h"
#include "gpu/ports/gpu_internal.h"

namespace {

constexpr uint64_t kFnvBasis = 0x14650FB0739D0383ull;
constexpr uint64_t kFnvPrime = 0x100000001B3ull;

DisplayCropHook crop_hook = nullptr;
DisplayAspectHook aspect_hook = nullptr;
const uint8_t* record_base = nullptr;

// The unsigned difference survives a wrap of the frame counter, and a frame ahead of now gives a
// huge value and counts as stale. With now at 10, frame 8 is fresh and frame 7 is not.
bool fresh(uint32_t now, uint32_t frame) { return uint32_t(now - frame) <= 2; }

// Records are 32 bytes, and the command's source address must sit 4 bytes into one. With base
// 0x1000, a source of 0x1024 gives offset 32, record 0x1020 and the marker word at 0x103C. The
// output is written only on success.
bool wide_marked_packet(uint32_t& record)
{
    const WsWidePacketBuffer buf = ws_wide_packet_buffer;
    if (buf.size == 0) return false;
    const uint32_t a = gpu_state.gp0_cmd_source_addr & 0x1FFFFFFF;
    if (a < buf.base + 4) return false;
    const uint32_t off = a - buf.base - 4;
    // The size test comes before the subtraction, which would otherwise wrap for a buffer shorter
    // than one record.
    if (off % 32 != 0 || buf.size < 32 || off > buf.size - 32) return false;
    const uint32_t marker = bus_read32(a + 24) & 0x7FFFFFFF;
    if (marker != 0x58364247 && marker != 0x58364248) return false;
    record = a - 4;
    return true;
}

}  // namespace

// Bytes are taken low first by shifting, so host byte order doesn't matter. The word count is
// folded in last, so it affects the result too.
uint64_t ws_packet_hash(const uint32_t* words, uint32_t n)
{
    uint64_t h = kFnvBasis;
    for (uint32_t i = 0; i < n; ++i)
        for (int b = 0; b < 4; ++b) h = (h ^ ((words[i] >> (8 * b)) & 0xFF)) * kFnvPrime;
    return (h ^ n) * kFnvPrime;
}

void ws_tag_insert(WsPacketTagTable* table, uint32_t address, int side, int tag, const WsPacketTagRecord* record,
                   uint32_t frame)
{
    if (!table) return;
    const uint32_t home = (address >> 2) & 0xFFF;
    WsPacketTagEntry* slot = nullptr;
    for (uint32_t i = 0; i < 8 && !slot; ++i) {
        WsPacketTagEntry& e = table->entries[(home + i) & 0xFFF];
        if (!e.used || e.address == address) slot = &e;
    }
    // With no free or matching slot in the eight probed, the last stale one is taken over; if all
    // the others are fresh, the home slot is overwritten.
    if (!slot) {
        slot = &table->entries[home];
        for (uint32_t i = 1; i < 8; ++i) {
            WsPacketTagEntry& e = table->entries[(home + i) & 0xFFF];
            if (!fresh(frame, e.frame)) slot = &e;
        }
    }
    slot->used = 1;
    slot->address = address;
    slot->frame = frame;
    slot->side = int8_t(side < 0 ? -1 : side > 0 ? 1 : 0);
    slot->tag = uint8_t(tag);
    if (record) {
        slot->word_count = record->word_count;
        slot->reserved1 = record->reserved;
        slot->packet_hash = record->packet_hash;
    }
}

// Returns 1 on a match, 0 when the address isn't in the probe window, -1 when its entry is too
// old, and -2 when length or contents differ. The hash is taken over the live command buffer, so
// call it while the packet is still there. Side and tag are written only on 1.
int ws_tag_lookup(const WsPacketTagTable* table, uint32_t address, uint32_t word_count, uint32_t frame, int* side,
                  int* tag)
{
    if (!table) return 0;
    const uint32_t home = (address >> 2) & 0xFFF;
    for (uint32_t i = 0; i < 8; ++i) {
        const WsPacketTagEntry& e = table->entries[(home + i) & 0xFFF];
        if (!e.used || e.address != address) continue;
        if (frame < e.frame || frame - e.frame >= 3) return -1;
        if (e.word_count != word_count) return -2;
        if (ws_packet_hash(gpu_state.gp0_cmd_buf, std::min<uint32_t>(word_count, 16)) != e.packet_hash) return -2;
        if (side) *side = e.side;
        if (tag) *tag = e.tag;
        return 1;
    }
    return 0;
}

// Both coordinates are normally signed 11-bit fields, sign-extended by the shifts. A wide packet
// uses all 16 low bits for x: 0x0500 reads as 1280 there, but as -768 otherwise.
void gpu_decode_vertex_wide(uint32_t word, int* x, int* y)
{
    *y = int32_t(word << 5) >> 21;
    uint32_t record;
    const bool wide_x = (wide_marked_packet(record) && (gpu_state.gp0_cmd_source_addr & 0x1FFFFFFF) != 4) ||
                        (ws_native_wide_present_active() && ws_packet_flagged() != 0);
    *x = wide_x ? int(int16_t(word & 0xFFFF)) : int32_t(word << 21) >> 21;
}

uint32_t ws_wide_buffer_packet()
{
    uint32_t record;
    return wide_marked_packet(record) ? record : 0;
}

// Accepts the corners in any order, each setting its own bit. A quad of zero width or height can't
// set all four and is refused.
bool quad_is_axis_rect(const int* xs, const int* ys)
{
    const int x_min = std::min({xs[0], xs[1], xs[2], xs[3]}), x_max = std::max({xs[0], xs[1], xs[2], xs[3]});
    const int y_min = std::min({ys[0], ys[1], ys[2], ys[3]}), y_max = std::max({ys[0], ys[1], ys[2], ys[3]});
    int corners = 0;
    for (int i = 0; i < 4; ++i) {
        if (xs[i] == x_min && ys[i] == y_min)
            corners |= 1;
        else if (xs[i] == x_max && ys[i] == y_min)
            corners |= 2;
        else if (xs[i] == x_min && ys[i] == y_max)
            corners |= 4;
        else if (xs[i] == x_max && ys[i] == y_max)
            corners |= 8;
        else
            return false;
    }
    return corners == 15;
}

void display_crop_set_hook(DisplayCropHook hook) { crop_hook = hook; }
void display_aspect_set_hook(DisplayAspectHook hook) { aspect_hook = hook; }

// The output aspect is filled in even when 0 is returned; the geometry changes only when 1 is.
int display_crop_apply(DisplayGeometry* g, int aspect_w, int aspect_h, int* out_w, int* out_h)
{
    int aw = 4, ah = 3;
    if (aspect_w > 0 && aspect_h > 0) {
        aw = aspect_w;
        ah = aspect_h;
    }
    if (out_w) *out_w = aw;
    if (out_h) *out_h = ah;
    if (!g || !crop_hook || g->is_24bit || g->disabled || g->width == 0 || g->visible_height == 0) return 0;
    DisplayCrop crop{0, 0, 0, 0};
    if (!crop_hook(g, &crop)) return 0;
    // A crop as tall as the picture is refused as well. Testing top first keeps the subtraction
    // above zero.
    if (crop.height == 0 || crop.height >= g->visible_height || crop.top >= g->visible_height ||
        crop.height > g->visible_height - crop.top)
        return 0;
    if (crop.aspect_w > 0 && crop.aspect_h > 0) {
        if (out_w) *out_w = crop.aspect_w;
        if (out_h) *out_h = crop.aspect_h;
    } else {
        int w, h;
        // Needs the uncropped visible height, so it must run before the geometry is overwritten
        // below.
        aspect_reduce(aw, ah, g->visible_height, crop.height, &w, &h);
        if (out_w) *out_w = w;
        if (out_h) *out_h = h;
    }
    // The cut picture is the whole screen: its rows from the crop's top on,
    // counted from the first one the display range shows.
    g->display_y += g->top_padding + crop.top;
    g->visible_height = crop.height;
    g->frame_height = crop.height;
    g->top_line = 0;
    g->top_padding = 0;
    return 1;
}

// Cutting rows at an unchanged width widens the shape: 4:3 cut from 240 to 180 rows gives 960:540,
// reduced to 16:9.
void aspect_reduce(int aspect_w, int aspect_h, int full_height, int cropped_height, int* out_w, int* out_h)
{
    int rw, rh;
    if (aspect_w > 0 && aspect_h > 0 && cropped_height < full_height) {
        int64_t w = int64_t(full_height) * aspect_w, h = int64_t(cropped_height) * aspect_h;
        const int64_t g = std::gcd(w, h);
        if (g > 0) {
            w /= g;
            h /= g;
        }
        // Halving both sides roughly keeps the ratio; stopping at a height of 1 keeps it from
        // reaching zero.
        while ((w >= 0x8000 || h >= 0x8000) && h >= 2) {
            w >>= 1;
            h >>= 1;
        }
        rw = int(std::max<int64_t>(w, 1));
        rh = int(std::max<int64_t>(h, 1));
    } else {
        rw = aspect_w > 0 ? aspect_w : 4;
        rh = aspect_h > 0 ? aspect_h : 3;
    }
    if (out_w) *out_w = rw;
    if (out_h) *out_h = rh;
}

int display_aspect_override(int width, int height, int* aspect_w, int* aspect_h)
{
    if (width <= 0 || height <= 0 || !aspect_w || !aspect_h || !aspect_hook) return 0;
    int c = *aspect_w, d = *aspect_h;
    if (!aspect_hook(width, height, &c, &d)) return 0;
    // Shapes narrower than 4:3 are refused: 5:4 gives 15 < 16, while 4:3 itself passes. The hook
    // worked on copies, so the caller's values are still untouched here.
    if (c <= 0 || d <= 0 || int64_t(3) * c < int64_t(4) * d) return 0;
    *aspect_w = c;
    *aspect_h = d;
    return 1;
}

int u32_compare(const void* a, const void* b)
{
    // Compared rather than subtracted, since a 32-bit unsigned difference may not fit the int
    // result.
    const uint32_t x = *static_cast<const uint32_t*>(a), y = *static_cast<const uint32_t*>(b);
    return x < y ? -1 : x > y ? 1 : 0;
}

// The comparator below has no context argument, so the base is shared state: set it before
// sorting, and keep the records alive until the sort ends.
void ws_record_index_base(const uint8_t* records) { record_base = records; }

int ws_record_index_compare(const void* a, const void* b)
{
    const uint16_t ia = *static_cast<const uint16_t*>(a), ib = *static_cast<const uint16_t*>(b);
    uint32_t ka = 0, kb = 0;
    if (record_base) {
        std::memcpy(&ka, record_base + size_t(ia) * 24, 4);
        std::memcpy(&kb, record_base + size_t(ib) * 24, 4);
    }
    // Equal keys fall back to the index, which makes the order repeatable even with an unstable
    // sort.
    if (ka != kb) return ka < kb ? -1 : 1;
    return ia < ib ? -1 : ia > ib ? 1 : 0;
}

uint16_t* gpu_vram_pixels() { return gpu_vram_store.pixels; }
uint32_t gpu_vram_bytes() { return 1048576; }
