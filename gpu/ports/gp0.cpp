// GP0 port: words from the CPU or DMA assembled into packets, CPU-to-VRAM
// uploads and polylines streamed; GPUSTAT and GPUREAD.
#include <algorithm>
#include <cstdlib>

#include "gpu/backend/backend.h"
#include "gpu/gpu_hooks.h"
#include "gpu/ports/gpu.h"
#include "gpu/ports/gpu_internal.h"
#include "gpu/record/gpu_probes.h"
#include "gpu/ports/packet_tags.h"
#include "gpu/backend/vram_dirty.h"

GpuState gpu_state{};
GpuPortCounters gpu_counters{};
GpuVram gpu_vram_store{};

namespace {

uint16_t dma_packet_index = 0xFFFF;
int pollhack_env = -1;  // -1 not read yet
uint16_t upload_staging[1024 * 512];

constexpr int8_t make_len(int op)
{
    if (op == 0x02) return 3;
    if (op <= 0x1F) return 1;
    if (op <= 0x23) return 4;
    if (op <= 0x27) return 7;
    if (op <= 0x2B) return 5;
    if (op <= 0x2F) return 9;
    if (op <= 0x33) return 6;
    if (op <= 0x37) return 9;
    if (op <= 0x3B) return 8;
    if (op <= 0x3F) return 12;
    if (op <= 0x47) return 3;
    if (op <= 0x4F) return -1;
    if (op <= 0x57) return 4;
    if (op <= 0x5F) return -1;
    if (op <= 0x63) return 3;
    if (op <= 0x67) return 4;
    if (op <= 0x6B) return 2;
    if (op <= 0x6F) return 3;
    if (op <= 0x73) return 2;
    if (op <= 0x77) return 3;
    if (op <= 0x7B) return 2;
    if (op <= 0x7F) return 3;
    if (op <= 0x9F) return 4;
    if (op <= 0xDF) return 3;
    return 1;  // 0xE0-0xFF: the environment group; those past E6 do nothing
}

struct LenTable {
    int8_t len[256];
    constexpr LenTable() : len{}
    {
        for (int i = 0; i < 256; ++i) len[i] = make_len(i);
    }
};
constexpr LenTable kLengths;

inline uint16_t reduce15(uint32_t c)
{
    return uint16_t(((c >> 3) & 0x1F) | (((c >> 11) & 0x1F) << 5) | (((c >> 19) & 0x1F) << 10));
}

void upload_word(uint32_t word)
{
    GpuState& s = gpu_state;
    upload_log_word(word);
    for (int half = 0; half < 2; ++half) {
        const uint16_t pixel = uint16_t(half ? word >> 16 : word);
        const int x = (s.vram_write_x + s.vram_write_col) & 0x3FF;
        const int y = (s.vram_write_y + s.vram_write_row) & 0x1FF;
        if (!(s.check_mask_bit && (gpu_backend_vram_read(x, y) & 0x8000))) {
            gpu_vram_store.pixels[y * kVramWidth + x] = s.set_mask_bit ? uint16_t(pixel | 0x8000) : pixel;
            if (vram_dirty_tracking()) vram_dirty_row(y);
        }
        if (++s.vram_write_col >= s.vram_write_w) {
            s.vram_write_col = 0;
            if (++s.vram_write_row >= s.vram_write_h) {
                gpu_upload_finished();
                return;
            }
        }
    }
    if (--s.vram_write_remaining <= 0) gpu_upload_finished();
}

// GPUSTAT bit 31: 0 during the vertical blank; otherwise the field in
// 480-line interlace, and the parity of the displayed line the beam is on in
// every other mode (it changes with each scanline).
uint32_t line_parity()
{
    const GpuState& s = gpu_state;
    const int32_t line = video_display_line();
    if (line < 0) return 0;
    if (s.vertical_interlace && s.vres) return uint32_t(s.lcf & 1);
    return uint32_t(line & 1);
}

}  // namespace

void gpu_apply_interlace_rule()
{
    const GpuState& s = gpu_state;
    const bool rule = s.vertical_interlace && s.vres && !s.draw_to_display;
    gpu_backend_set_interlace_skip(rule ? int(line_parity()) : -1);
}

namespace {

bool polyline_terminator(uint32_t word) { return (word & 0xF000F000u) == 0x50005000u; }

// Decodes a polyline vertex with the drawing offset applied; true when the
// segment from the previous vertex is short enough to draw.
bool polyline_vertex(uint32_t word, int& x, int& y)
{
    gpu_decode_vertex(word, &x, &y);
    x += gpu_state.draw_offset_x;
    y += gpu_state.draw_offset_y;
    return std::abs(x - gpu_state.polyline_prev_x) <= 1023 && std::abs(y - gpu_state.polyline_prev_y) <= 511;
}

// Drawing time of one polyline segment, from the previous vertex to (x, y).
void polyline_segment_time(int x, int y)
{
    const GpuState& s = gpu_state;
    const int len = std::max(std::abs(x - s.polyline_prev_x), std::abs(y - s.polyline_prev_y)) + 1;
    gpu_timing_draw(GpuPrim::Line, uint64_t(len), 0, false, s.polyline_semi_trans || s.check_mask_bit);
}

void flat_polyline_word(uint32_t word)
{
    GpuState& s = gpu_state;
    if (polyline_terminator(word) && s.polyline_has_prev >= 2) {
        s.gp0_state = kGp0Idle;
        return;
    }
    int x, y;
    const bool near = polyline_vertex(word, x, y);
    if (s.polyline_has_prev == 0) {
        s.polyline_has_prev = 1;
    } else {
        if (near) {
            polyline_segment_time(x, y);
            gpu_apply_interlace_rule();
            // Dithered while dithering is on, as a shaded segment is.
            if (s.dither_enabled)
                gpu_backend_gouraud_line(s.polyline_prev_x, s.polyline_prev_y, s.polyline_color24, x, y,
                                         s.polyline_color24);
            else
                gpu_backend_flat_line(s.polyline_prev_x, s.polyline_prev_y, x, y, s.polyline_color);
        }
        s.polyline_has_prev = 2;
    }
    s.polyline_prev_x = x;
    s.polyline_prev_y = y;
}

void shaded_polyline_word(uint32_t word)
{
    GpuState& s = gpu_state;
    switch (s.polyline_has_prev) {
    case 0: {
        int x, y;
        polyline_vertex(word, x, y);
        s.polyline_prev_x = x;
        s.polyline_prev_y = y;
        s.polyline_prev_c = s.polyline_color;
        s.polyline_prev_c24 = s.polyline_color24;
        s.polyline_has_prev = 1;
        break;
    }
    case 1:
        s.polyline_color = reduce15(word);
        s.polyline_color24 = word & 0xFFFFFF;
        s.polyline_has_prev = 2;
        break;
    case 2: {
        int x, y;
        if (polyline_vertex(word, x, y)) {
            polyline_segment_time(x, y);
            gpu_apply_interlace_rule();
            gpu_backend_gouraud_line(s.polyline_prev_x, s.polyline_prev_y, s.polyline_prev_c24, x, y,
                                     s.polyline_color24);
        }
        s.polyline_prev_x = x;
        s.polyline_prev_y = y;
        s.polyline_prev_c = s.polyline_color;
        s.polyline_prev_c24 = s.polyline_color24;
        s.polyline_has_prev = 3;
        break;
    }
    default:
        if (polyline_terminator(word)) {
            s.gp0_state = kGp0Idle;
        } else {
            s.polyline_color = reduce15(word);
            s.polyline_color24 = word & 0xFFFFFF;
            s.polyline_has_prev = 2;
        }
    }
}

void command_word(uint32_t word)
{
    GpuState& s = gpu_state;
    const int opcode = int(word >> 24);
    const int n = kLengths.len[opcode];
    if (n < 0) {
        s.polyline_semi_trans = (word >> 25) & 1;
        s.polyline_color = s.polyline_prev_c = reduce15(word);
        s.polyline_color24 = s.polyline_prev_c24 = word & 0xFFFFFF;
        s.polyline_has_prev = 0;
        gpu_backend_set_blend(int((word >> 25) & 1), s.semi_transparency);
        s.gp0_state = (word & (1u << 28)) ? kGp0ShadedPolyline : kGp0FlatPolyline;
        gpu_counters.gp0_draw++;
        gpu_counters.opcodes[opcode]++;
        return;
    }
    s.gp0_cmd_buf[0] = word;
    s.gp0_cmd_source_addr = s.gp0_next_source_addr;
    if (n == 1) {
        s.gp0_words_collected = s.gp0_words_needed = 1;
        gpu_execute_packet();
        return;
    }
    s.gp0_state = kGp0Collecting;
    s.gp0_words_collected = 1;
    s.gp0_words_needed = n;
}

}  // namespace

int gp0_command_word_count(int opcode) { return kLengths.len[opcode & 0xFF]; }

std::atomic<uint32_t> dbg_current_phase{0};

namespace {

// A word for any state but collecting a packet's words. Out of line, so
// that the common word (one more of a packet) goes through gpu_gp0_write
// without the register saves the upload and polyline paths need.
[[gnu::noinline]] void other_word(uint32_t word)
{
    switch (gpu_state.gp0_state) {
    case kGp0Idle:
        command_word(word);
        break;
    case kGp0Upload:
        upload_word(word);
        break;
    case kGp0FlatPolyline:
        flat_polyline_word(word);
        break;
    default:
        shaded_polyline_word(word);
        break;
    }
}

}  // namespace

void gpu_gp0_write(uint32_t word, uint32_t, uint32_t)
{
    const uint32_t saved_phase = dbg_current_phase.load(std::memory_order_relaxed);
    dbg_current_phase.store(4, std::memory_order_relaxed);
    gpu_counters.gp0_writes++;
    GpuState& s = gpu_state;
    if (s.gp0_state == kGp0Collecting) {
        s.gp0_cmd_buf[s.gp0_words_collected++] = word;
        if (s.gp0_words_collected >= s.gp0_words_needed) {
            s.gp0_state = kGp0Idle;
            gpu_execute_packet();
        }
    } else {
        other_word(word);
    }
    dbg_current_phase.store(saved_phase, std::memory_order_relaxed);
}

void gpu_upload_finished()
{
    GpuState& s = gpu_state;
    const int x = s.vram_write_x, y = s.vram_write_y, w = s.vram_write_w, h = s.vram_write_h;
    for (int j = 0; j < h; ++j) {
        const uint16_t* row = gpu_vram_store.pixels + ((y + j) & 0x1FF) * kVramWidth;
        for (int i = 0; i < w; ++i) upload_staging[j * w + i] = row[(x + i) & 0x3FF];
    }
    gpu_backend_upload(x, y, w, h, upload_staging);
    gpu_timing_upload_end(uint32_t(w), uint32_t(h));
    GpuDisplayTrackers& d = gpu_display_trackers;
    if (s.display_depth == 1 && w >= 256 && d.depth24_range_countdown <= 0)
        d.depth24_upload_right = std::max(d.depth24_upload_right, std::min(x + w, 1024));
    s.gp0_state = kGp0Idle;
    s.vram_write_remaining = 0;
    if (gpu_mod_hooks) gpu_mod_hooks->vram_upload(x, y, w, h);
}

uint32_t gpu_read_status()
{
    GpuState& s = gpu_state;
    if (++gpu_counters.status_poll_count >= 1000) {
        gpu_counters.status_poll_count = 0;
        if (pollhack_env < 0) {
            const char* v = std::getenv("PSX_POLLHACK_VBLANK");
            pollhack_env = (v && v[0] == '1') ? 1 : 0;
        }
        if (pollhack_env == 1) {
            gpu_counters.pollhack_raise++;
            s.lcf ^= 1;
            irq_raise(0);
            if (gpu_debug_hooks) gpu_debug_hooks->event_record(10, 16, uint32_t(-1));
        }
    }
    uint32_t v = uint32_t(s.texpage_x & 0xF);
    v |= uint32_t(s.texpage_y & 1) << 4;
    v |= uint32_t(s.semi_transparency & 3) << 5;
    v |= uint32_t(s.texpage_colors & 3) << 7;
    v |= uint32_t(s.dither_enabled & 1) << 9;
    v |= uint32_t(s.draw_to_display & 1) << 10;
    v |= uint32_t(s.set_mask_bit & 1) << 11;
    v |= uint32_t(s.check_mask_bit & 1) << 12;
    // Bit 13 is the interlace field, and reads 1 while interlace is off.
    v |= uint32_t(s.vertical_interlace ? s.interlace_field & 1 : 1) << 13;
    v |= uint32_t(s.reverse_flag & 1) << 14;
    v |= uint32_t(s.texture_disable & 1) << 15;
    v |= uint32_t(s.hres2 & 1) << 16;
    v |= uint32_t(s.hres1 & 3) << 17;
    v |= uint32_t(s.vres & 1) << 19;
    v |= uint32_t(s.video_mode & 1) << 20;
    v |= uint32_t(s.display_depth & 1) << 21;
    v |= uint32_t(s.vertical_interlace & 1) << 22;
    v |= uint32_t(s.display_disabled & 1) << 23;
    v |= uint32_t(s.irq1_flag & 1) << 24;
    // Ready for a command word when not drawing and no packet, upload or
    // polyline waits for its remaining words. Ready for a DMA block while
    // the command FIFO can take one: that is whenever no complete command
    // waits in it behind the drawing (a lone fill or primitive being drawn
    // leaves it empty), except while a polyline runs or a quad, its first
    // triangle drawn, waits for its last vertex. Bit 25 is the request the
    // DMA direction selects: none, FIFO not full, bit 28 or bit 27. Words
    // are taken in as they come and work queues behind the drawing, so the
    // 16-word FIFO never reads full, not even while the GPU draws.
    const uint32_t ready = gpu_drawing() ? 0u : 1u;
    const uint32_t wants_command = (ready && s.gp0_state == kGp0Idle) ? 1u : 0u;
    const uint32_t opcode = s.gp0_cmd_buf[0] >> 24;
    const bool quad = s.gp0_state == kGp0Collecting && (opcode & 0xE8) == 0x28;
    const int vertex_words = 1 + ((opcode >> 2) & 1) + ((opcode >> 4) & 1);
    const bool last_vertex_owed = quad && s.gp0_words_collected >= s.gp0_words_needed - vertex_words;
    const bool polyline = s.gp0_state == kGp0FlatPolyline || s.gp0_state == kGp0ShadedPolyline;
    const uint32_t wants_block = (!polyline && !last_vertex_owed && !gpu_command_waiting()) ? 1u : 0u;
    const uint32_t can_send = uint32_t(s.vram_read_active & 1);
    const uint32_t request[4] = {0, 1, wants_block, can_send};
    v |= request[s.dma_direction & 3] << 25;
    v |= wants_command << 26;
    v |= can_send << 27;
    v |= wants_block << 28;
    v |= uint32_t(s.dma_direction & 3) << 29;
    v |= line_parity() << 31;
    return v;
}

uint32_t gpu_read_data()
{
    GpuState& s = gpu_state;
    if (!s.vram_read_active) return s.gpuread_latch;
    uint32_t word = 0;
    for (int half = 0; half < 2; ++half) {
        const int x = (s.vram_read_x + s.vram_read_col) & 0x3FF;
        const int y = (s.vram_read_y + s.vram_read_row) & 0x1FF;
        word |= uint32_t(gpu_backend_vram_read(x, y)) << (16 * half);
        if (++s.vram_read_col >= s.vram_read_w) {
            s.vram_read_col = 0;
            if (++s.vram_read_row >= s.vram_read_h) {
                s.vram_read_active = 0;
                break;
            }
        }
    }
    readback_log_word(word, s.vram_read_active == 0);
    s.gpuread_latch = word;
    return word;
}

void gpu_set_next_source_addr(uint32_t address) { gpu_state.gp0_next_source_addr = address; }

uint64_t gpu_gp0_write_count() { return gpu_counters.gp0_writes; }

void ws_dma_packet_index_reset() { dma_packet_index = 0xFFFF; }
void ws_dma_packet_index_clear() { dma_packet_index = 0xFFFF; }
void ws_dma_packet_index_advance(uint32_t, int skipped)
{
    if (!skipped) dma_packet_index = uint16_t(dma_packet_index + 1);
}
void ws_dma_packet_index_set(uint16_t value) { dma_packet_index = value; }
