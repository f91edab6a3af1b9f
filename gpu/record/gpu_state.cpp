// GPU state record: serialization, validated load, text dump, the
// render-pass checkpoint and the state digest.
#include "gpu/record/gpu_state.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "gpu/backend/backend.h"
#include "gpu/ports/gpu.h"
#include "gpu/ports/gpu_internal.h"
#include "gte/widescreen/packets/ws_hints.h"

namespace {

// Must equal what gpu_state_serialize writes: 144 bytes for kHead, 64 for the command buffer, 68
// for kTail and 12 for the three closing words. gpu_state_deserialize checks and advances by this
// constant, while the other functions measure the size, so a new field has to change both sides.
constexpr uint32_t kRecordSize = 288;
// Digests can be compared only while both constants, and the record layout they are run over, stay
// the same.
constexpr uint64_t kFnvBasis = 0x14650FB0739D0383ull;
constexpr uint64_t kFnvPrime = 0x100000001B3ull;

// One field of the record: its name (text dump), width, and where it lives.
struct Field {
    const char* name;
    int width;  // 2 or 4
    // Takes the structs as arguments, so one table serves both the live state when saving and the
    // scratch copy when loading.
    void* (*addr)(GpuState&, GpuDisplayTrackers&);
    bool signed_value;
};

// The member's own name becomes the label in the text dump, so renaming a member changes that
// text. The width must match the member's size, because that many bytes are copied from and to its
// address.
#define KX_FIELD(f, w) {#f, w, [](GpuState& s, GpuDisplayTrackers&) -> void* { return &s.f; }, false}
#define KX_SFIELD(f) {#f, 4, [](GpuState& s, GpuDisplayTrackers&) -> void* { return &s.f; }, true}

// Fields in record order up to gp0_state; gp0_cmd_buf follows, then kTail.
const Field kHead[] = {
    KX_FIELD(texpage_x, 4),          KX_FIELD(texpage_y, 4),        KX_FIELD(semi_transparency, 4),
    KX_FIELD(texpage_colors, 4),     KX_FIELD(dither_enabled, 4),   KX_FIELD(draw_to_display, 4),
    KX_FIELD(texture_disable, 4),    KX_FIELD(texture_window_value, 4), KX_FIELD(set_mask_bit, 4),
    KX_FIELD(check_mask_bit, 4),     KX_FIELD(interlace_field, 4),  KX_FIELD(reverse_flag, 4),
    KX_FIELD(draw_area_left, 4),     KX_FIELD(draw_area_top, 4),    KX_FIELD(draw_area_right, 4),
    KX_FIELD(draw_area_bottom, 4),   KX_SFIELD(draw_offset_x),      KX_SFIELD(draw_offset_y),
    KX_FIELD(hres1, 4),              KX_FIELD(hres2, 4),            KX_FIELD(vres, 4),
    KX_FIELD(video_mode, 4),         KX_FIELD(display_depth, 4),    KX_FIELD(vertical_interlace, 4),
    KX_FIELD(display_disabled, 4),   KX_FIELD(irq1_flag, 4),        KX_FIELD(dma_direction, 4),
    KX_FIELD(lcf, 4),                KX_FIELD(display_area_x, 4),   KX_FIELD(display_area_y, 4),
    KX_FIELD(h_display_x1, 4),       KX_FIELD(h_display_x2, 4),     KX_FIELD(v_display_y1, 4),
    KX_FIELD(v_display_y2, 4),       KX_FIELD(gpuread_latch, 4),    KX_FIELD(gp0_state, 4),
};
// Order and widths define the byte layout, with no padding between 2-byte and 4-byte fields.
// Moving or resizing an entry makes existing records decode wrongly.
const Field kTail[] = {
    KX_FIELD(gp0_words_collected, 4), KX_FIELD(gp0_words_needed, 4), KX_FIELD(gp0_next_source_addr, 4),
    KX_FIELD(gp0_cmd_source_addr, 4), KX_FIELD(polyline_color, 2),   KX_SFIELD(polyline_prev_x),
    KX_SFIELD(polyline_prev_y),       KX_FIELD(polyline_prev_c, 2),  KX_FIELD(polyline_semi_trans, 4),
    KX_FIELD(polyline_has_prev, 4),   KX_FIELD(vram_write_x, 2),     KX_FIELD(vram_write_y, 2),
    KX_FIELD(vram_write_w, 2),        KX_FIELD(vram_write_h, 2),     KX_FIELD(vram_write_col, 2),
    KX_FIELD(vram_write_row, 2),      KX_FIELD(vram_write_remaining, 4), KX_FIELD(vram_read_active, 4),
    KX_FIELD(vram_read_x, 2),         KX_FIELD(vram_read_y, 2),      KX_FIELD(vram_read_w, 2),
    KX_FIELD(vram_read_h, 2),         KX_FIELD(vram_read_col, 2),    KX_FIELD(vram_read_row, 2),
};
#undef KX_FIELD
#undef KX_SFIELD

// A 2-byte field comes back zero-extended. Signed 4-byte fields travel as their bit pattern, so -1
// becomes 0xFFFFFFFF and store_field turns it back unchanged.
uint32_t load_field(const void* p, int width)
{
    if (width == 2) {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return v;
    }
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

void store_field(void* p, int width, uint32_t v)
{
    if (width == 2) {
        // Only two bytes may be written here, or the member next to a 16-bit field would be
        // overwritten.
        const uint16_t h = uint16_t(v);
        std::memcpy(p, &h, 2);
    } else {
        std::memcpy(p, &v, 4);
    }
}

// Shifts instead of copying memory, so the record is little-endian on any host: 0x1234 at width 2
// gives the bytes 34 12.
void put_le(uint8_t* p, uint32_t v, int width)
{
    for (int i = 0; i < width; ++i) p[i] = uint8_t(v >> (8 * i));
}

uint32_t get_le(const uint8_t* p, int width)
{
    uint32_t v = 0;
    for (int i = 0; i < width; ++i) v |= uint32_t(p[i]) << (8 * i);
    return v;
}

// Writes (or counts) one field; false when it does not fit.
bool emit(GpuStateCursor* c, uint32_t v, int width)
{
    // Without a data pointer the cursor only counts, which is how gpu_state_size measures the
    // record. When writing, a field that does not fit is left out whole, but the fields before it
    // have already been written.
    if (c->data) {
        if (c->end - c->data < width) return false;
        put_le(c->data, v, width);
        c->data += width;
    }
    c->count += uint64_t(width);
    return true;
}

// Every value of a record, read into a scratch copy first.
struct Decoded {
    GpuState state;
    GpuDisplayTrackers trackers;
};

// Reads 288 bytes with no length check and takes values as they come. The caller must check the
// length first and pass the result through record_valid before using it.
bool decode_record(const uint8_t* p, Decoded& out)
{
    // Starting from the live values means that members the record does not carry keep their
    // present content.
    out.state = gpu_state;
    out.trackers = gpu_display_trackers;
    for (const Field& f : kHead) {
        store_field(f.addr(out.state, out.trackers), f.width, get_le(p, f.width));
        p += f.width;
    }
    for (uint32_t& w : out.state.gp0_cmd_buf) {
        w = get_le(p, 4);
        p += 4;
    }
    for (const Field& f : kTail) {
        store_field(f.addr(out.state, out.trackers), f.width, get_le(p, f.width));
        p += f.width;
    }
    out.trackers.depth24_upload_right = int32_t(get_le(p, 4));
    const uint32_t packed = get_le(p + 4, 4);
    out.trackers.depth24_range_countdown = int32_t(packed & 0xFF);
    // Bit 9 tells that the settling flag has its own bit, bit 8. Without it, settling is inferred
    // from the low nine bits being non-zero. So 0x305 gives countdown 5 and settling 1, 0x205
    // gives 5 and 0, and 0x005 gives 5 and 1.
    out.trackers.depth24_range_settling = (packed & 0x200) ? int32_t((packed >> 8) & 1) : int32_t((packed & 0x1FF) != 0);
    // Bits 10-12: the rectangle flips and the texture-disable permission
    // (0 in records written before they existed).
    out.state.rect_flip_x = int32_t((packed >> 10) & 1);
    out.state.rect_flip_y = int32_t((packed >> 11) & 1);
    out.state.texture_disable_allowed = int32_t((packed >> 12) & 1);
    // The shaded polyline's colours come back from their 15-bit form.
    auto widen = [](uint32_t c) { return (c & 0x1F) << 3 | ((c >> 5) & 0x1F) << 11 | ((c >> 10) & 0x1F) << 19; };
    // Each 5-bit channel moves to the top of its byte with the low three bits zero: 0x7FFF becomes
    // 0xF8F8F8. Colour detail below that is lost in a save and load.
    out.state.polyline_color24 = widen(out.state.polyline_color);
    out.state.polyline_prev_c24 = widen(out.state.polyline_prev_c);
    out.trackers.display_range_height = int32_t(get_le(p + 8, 4));
    return true;
}

// The packet assembler and the transfer cursors must describe a state the
// GPU can be in; anything else would index past the command buffer or the
// upload staging area.
bool record_valid(const Decoded& d)
{
    const GpuState& s = d.state;
    if (s.gp0_state < kGp0Idle || s.gp0_state > kGp0ShadedPolyline) return false;
    if (s.gp0_words_needed < 0 || s.gp0_words_needed > 16) return false;
    if (s.gp0_words_collected < 0 || s.gp0_words_collected > s.gp0_words_needed) return false;
    // A packet being collected has at least one word and still lacks one. With 4 words needed, 1
    // to 3 collected pass and 4 is refused.
    if (s.gp0_state == kGp0Collecting &&
        (s.gp0_words_needed < 1 || s.gp0_words_collected < 1 || s.gp0_words_collected >= s.gp0_words_needed))
        return false;
    if (s.polyline_has_prev < 0 || s.polyline_has_prev > 3) return false;
    if (s.vram_write_w > 1024 || s.vram_write_h > 512 || s.vram_read_w > 1024 || s.vram_read_h > 512) return false;
    // The cursor must lie inside the rectangle only while an upload is under way. In other states
    // a zero size or an old cursor is accepted.
    if (s.gp0_state == kGp0Upload &&
        (s.vram_write_w < 1 || s.vram_write_h < 1 || s.vram_write_col >= s.vram_write_w ||
         s.vram_write_row >= s.vram_write_h))
        return false;
    // The read side has its own flag instead of a gp0_state value, and that flag must be exactly 0
    // or 1.
    if (s.vram_read_active != 0 &&
        (s.vram_read_active != 1 || s.vram_read_w < 1 || s.vram_read_h < 1 || s.vram_read_col >= s.vram_read_w ||
         s.vram_read_row >= s.vram_read_h))
        return false;
    return true;
}

// One-slot render-pass checkpoint.
struct Checkpoint {
    uint8_t record[512];
    uint64_t busy_until;
    // Zero means that no checkpoint is held.
    uint32_t size;
    uint32_t status_poll_count;
    GpuDrawOffsetStats offsets;
};
Checkpoint checkpoint{};

}  // namespace

int gpu_state_serialize(GpuStateCursor* c)
{
    GpuState& s = gpu_state;
    GpuDisplayTrackers& d = gpu_display_trackers;
    for (const Field& f : kHead)
        if (!emit(c, load_field(f.addr(s, d), f.width), f.width)) return 0;
    for (uint32_t w : s.gp0_cmd_buf)
        if (!emit(c, w, 4)) return 0;
    for (const Field& f : kTail)
        if (!emit(c, load_field(f.addr(s, d), f.width), f.width)) return 0;
    if (!emit(c, uint32_t(d.depth24_upload_right), 4)) return 0;
    // Bit 9 is always set, so decode_record reads the settling flag from bit 8 of new records. A
    // countdown of 5 that is settling, with only rect_flip_x set, packs to 0x705. The countdown
    // keeps its low eight bits only.
    const uint32_t packed = (uint32_t(d.depth24_range_countdown) & 0xFF) | 0x200 |
                            (d.depth24_range_settling ? 0x100 : 0) | uint32_t(s.rect_flip_x & 1) << 10 |
                            uint32_t(s.rect_flip_y & 1) << 11 | uint32_t(s.texture_disable_allowed & 1) << 12;
    if (!emit(c, packed, 4)) return 0;
    if (!emit(c, uint32_t(d.display_range_height), 4)) return 0;
    return 1;
}

uint32_t gpu_state_size()
{
    // A dry run of the serializer, so the size follows the field tables by itself.
    GpuStateCursor c{nullptr, nullptr, 0};
    gpu_state_serialize(&c);
    return uint32_t(c.count);
}

uint32_t gpu_state_record_size() { return gpu_state_size(); }

void gpu_state_save(uint8_t* buffer) { gpu_state_save_checked(buffer); }

int gpu_state_save_checked(uint8_t* buffer)
{
    if (!buffer) return 0;
    // The end is computed, not passed in: the caller must supply at least gpu_state_size() bytes.
    GpuStateCursor c{buffer, buffer + gpu_state_size(), 0};
    return gpu_state_serialize(&c);
}

int gpu_state_deserialize(GpuStateCursor* c)
{
    // More than one record's worth of bytes is fine here. The cursor moves past this record, so a
    // caller can go on reading what follows it.
    if (!c || !c->data || c->end - c->data < int64_t(kRecordSize)) return 0;
    Decoded d;
    decode_record(c->data, d);
    // Nothing live has changed up to this point. A refused record leaves the GPU state, the
    // trackers and the cursor as they were.
    if (!record_valid(d)) return 0;
    gpu_state = d.state;
    gpu_display_trackers = d.trackers;
    c->data += kRecordSize;
    c->count += kRecordSize;
    return 1;
}

int gpu_state_load(const uint8_t* data, size_t length)
{
    // Stricter than the cursor version: the length must match exactly, so a longer buffer is
    // refused as well.
    if (!data || length != gpu_state_size()) return 0;
    // The cast only fits the shared cursor type, as the load path reads through the pointer and
    // never writes.
    GpuStateCursor c{const_cast<uint8_t*>(data), data + length, 0};
    if (!gpu_state_deserialize(&c)) return 0;
    const GpuState& s = gpu_state;
    video_set_standard(s.video_mode);
    gpu_timing_reset();  // drawing in progress is not part of the record: a loaded GPU is idle
    // The renderer gets the whole drawing environment back, as after a
    // checkpoint: games often send the texture window and mask bits once.
    gpu_backend_set_texture_window(uint32_t(s.texture_window_value));
    gpu_backend_set_draw_area(s.draw_area_left, s.draw_area_top, s.draw_area_right, s.draw_area_bottom);
    gpu_backend_set_draw_offset(s.draw_offset_x, s.draw_offset_y);
    gpu_backend_set_mask(s.set_mask_bit, s.check_mask_bit);
    gpu_backend_set_dither(s.dither_enabled);
    // A record may have been taken in the middle of an upload, so the backend is told whether one
    // is still running.
    gpu_backend_hd_upload(s.gp0_state == kGp0Upload);
    // The CLUT cache is not in the record: it reloads from the loaded VRAM.
    gpu_backend_clear_cache();
    ws_hints_reset();
    ws_configure_backend();
    return 1;
}

// Writes name and hex value pairs for kHead, the command buffer and kTail. The display trackers
// and the flip and permission bits of the packed word are not part of the text. The result is the
// length without the terminator.
int gpu_state_dump_text(char* buffer, size_t size)
{
    if (!buffer || size == 0) return 0;
    buffer[0] = '\0';
    size_t used = 0;
    bool stopped = false;
    auto append = [&](const char* fmt, const char* name, unsigned long long v) {
        // Once room runs out, stopped stays set, so a shorter field later on can't slip in after a
        // gap.
        if (stopped || size - used < 2) {
            stopped = true;
            return;
        }
        const int n = std::snprintf(buffer + used, size - used, fmt, name, v);
        if (n < 0) {
            buffer[0] = '\0';
            used = 0;
            stopped = true;
            return;
        }
        // snprintf returns the length it wanted, not what it wrote. With size 64, used 60 and a
        // result of 10, used becomes 63, the place of the terminator, and the next append stops.
        used = std::min(size - 1, used + size_t(n));
    };
    GpuState& s = gpu_state;
    GpuDisplayTrackers& d = gpu_display_trackers;
    for (const Field& f : kHead) append(" %s %llx", f.name, load_field(f.addr(s, d), f.width));
    for (int i = 0; i < 16; ++i) {
        if (stopped || size - used < 2) {
            stopped = true;
            break;
        }
        const int n = std::snprintf(buffer + used, size - used, " gp0_cmd_buf%d %08x", i, unsigned(s.gp0_cmd_buf[i]));
        if (n < 0) {
            buffer[0] = '\0';
            return 0;
        }
        used = std::min(size - 1, used + size_t(n));
    }
    for (const Field& f : kTail) append(" %s %llx", f.name, load_field(f.addr(s, d), f.width));
    // The newline ends only a dump that was not cut short, so its absence shows truncation.
    if (!stopped && size - used >= 2) {
        buffer[used++] = '\n';
        buffer[used] = '\0';
    }
    return int(used);
}

int gpu_checkpoint_save()
{
    const uint32_t n = gpu_state_size();
    if (n > sizeof checkpoint.record) return 0;
    GpuStateCursor c{checkpoint.record, checkpoint.record + n, 0};
    if (!gpu_state_serialize(&c)) return 0;
    checkpoint.size = n;
    // These three values are not in the record and must be kept beside it, or a restore would
    // leave them at what the pass made of them.
    checkpoint.status_poll_count = gpu_counters.status_poll_count;
    checkpoint.offsets = gpu_draw_offset_stats;
    checkpoint.busy_until = gpu_busy_until_cycle();
    return 1;
}

void gpu_checkpoint_restore()
{
    if (checkpoint.size == 0) return;
    GpuStateCursor c{checkpoint.record, checkpoint.record + checkpoint.size, 0};
    gpu_state_deserialize(&c);
    gpu_counters.status_poll_count = checkpoint.status_poll_count;
    gpu_draw_offset_stats = checkpoint.offsets;
    // Unlike gpu_state_load, which resets the timing to idle, a restore brings back the saved busy
    // time.
    gpu_timing_restore(checkpoint.busy_until);
    const GpuState& s = gpu_state;
    // Deserializing changes gpu_state only, so the drawing environment has to be handed to the
    // backend again. The cache is cleared after it.
    gpu_backend_set_texture_window(uint32_t(s.texture_window_value));
    gpu_backend_set_draw_area(s.draw_area_left, s.draw_area_top, s.draw_area_right, s.draw_area_bottom);
    gpu_backend_set_draw_offset(s.draw_offset_x, s.draw_offset_y);
    gpu_backend_set_mask(s.set_mask_bit, s.check_mask_bit);
    gpu_backend_set_dither(s.dither_enabled);
    gpu_backend_clear_cache();
    ws_configure_backend();
    // A checkpoint is good for one restore. A second call returns at the top until
    // gpu_checkpoint_save succeeds again.
    checkpoint.size = 0;
}

// Hashes the serialized bytes, so only what the record holds counts, plus the status poll count.
// Busy time and draw offset statistics do not affect it. A result of 0 is also what a failure
// returns.
uint64_t gpu_state_digest()
{
    uint8_t buf[512];
    const uint32_t n = gpu_state_size();
    if (n > sizeof buf) return 0;
    GpuStateCursor c{buf, buf + n, 0};
    if (!gpu_state_serialize(&c)) return 0;
    uint64_t h = kFnvBasis;
    for (uint32_t i = 0; i < n; ++i) h = (h ^ buf[i]) * kFnvPrime;
    // The poll count goes in as one 64-bit step, not byte by byte like the record.
    return (h ^ uint64_t(gpu_counters.status_poll_count)) * kFnvPrime;
}
