// GPU probes, correction switches, transfer logs, quad capture and the
// primitive census (cold code: the debug server and diagnostics).
#include "gpu/record/gpu_probes.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gpu/backend/backend.h"
#include "gpu/gpu_hooks.h"
#include "gpu/ports/gpu.h"
#include "gpu/ports/gpu_internal.h"
#include "gpu/swr/swr.h"

namespace {

// Holds two requests that both need precise vertex data, projection_correction and pass_pgxp, plus
// the journal that is open only while pass_pgxp_armed is 1. The request and the armed state are
// kept apart because setting the request does not open the journal.
struct CorrectionSwitches {
    int texture_correction;
    int projection_correction;
    uint64_t projection_vertex_count;
    int pass_pgxp;
    int pass_pgxp_armed;
    PgxpJournal journal;
};
CorrectionSwitches corrections{};

// Texture-correction counters of the PGXP vertex feed: attempts, armed,
// no_correction, no_source, no_depth.
uint64_t texcorr_counters[5] = {};

// While armed, the first 32 offered quads are kept and later ones are dropped. The records stay in
// place after a take and are overwritten by the next capture.
struct QuadCaptureState {
    int armed;
    int count;
    GpuQuadCapture records[32];
};
QuadCaptureState quads{};

// Only the first four data words are stored, but count goes on past 4, so it tells the full number
// of words seen.
struct UploadLogEntry {
    uint16_t x, y, w, h;
    uint32_t words[4];
    uint32_t count;
    uint32_t function, sp, ra, s1, s2, a0, a1, frame;
    uint32_t stack[10];
};
static_assert(sizeof(UploadLogEntry) == 100);

struct ReadbackLogEntry {
    uint16_t x, y, w, h;
    uint32_t function, sp, s1;
    uint32_t words[4];
    uint32_t count;
    uint32_t frame;
};
static_assert(sizeof(ReadbackLogEntry) == 44);

// The two logs fill up differently. Uploads stop at 128 and keep the oldest, while readbacks wrap
// at 256 and keep the newest, so upload_count is a plain fill level and readback_total runs on
// without a cap.
struct TransferLogs {
    UploadLogEntry uploads[128];
    int upload_count;
    int upload_open;  // index being filled, -1 none
    ReadbackLogEntry readbacks[256];
    uint64_t readback_total;
    int readback_open;
};
// The open indices must start at -1, since 0 is a valid slot and a data word arriving before the
// first open would otherwise be written into entry 0.
TransferLogs logs = [] {
    TransferLogs l{};
    l.upload_open = -1;
    l.readback_open = -1;
    return l;
}();

// Must stay a power of two, because rows are placed by masking with kCensusSlots - 1. At 24 bytes
// a row the 2,097,152 slots take 48 MiB, which is why the ring is not allocated up front.
constexpr uint32_t kCensusSlots = 0x200000;
struct Census {
    int on;
    uint64_t rows;
    std::vector<WsCensusRow> ring;  // allocated on first use
};
Census census{};


void pgxp_tracking_decision() { ws_pgxp_reevaluate(); }

}  // namespace

// ---- correction switches ----

void pgxp_set_texture_correction(int on)
{
    corrections.texture_correction = on != 0;
    pgxp_tracking_decision();
}

int pgxp_texture_correction_value() { return corrections.texture_correction; }

void ws_set_projection_correction(int on)
{
    corrections.projection_correction = on != 0;
    // Each call restarts the count, even one that repeats the current setting.
    corrections.projection_vertex_count = 0;
    // Texture tracking is shared with the render pass, so it goes off only when neither side wants
    // it. render_pass_pgxp_set applies the same rule from its side.
    pgxp_set_texture(on || corrections.pass_pgxp);
    pgxp_tracking_decision();
}

int ws_projection_correction(uint64_t* count)
{
    if (count) *count = corrections.projection_vertex_count;
    return corrections.projection_correction;
}

void ws_count_projection_vertex() { corrections.projection_vertex_count++; }

void render_pass_pgxp_set(int on)
{
    // Only the request changes here. A journal that is already open stays open until
    // render_pass_pgxp_disarm, which looks at pass_pgxp_armed alone and so closes it even after
    // the request was withdrawn.
    corrections.pass_pgxp = on != 0;
    pgxp_set_texture(on || corrections.projection_correction);
}

int render_pass_pgxp_arm()
{
    // Nothing to do counts as success, and the armed test keeps a repeated call from beginning the
    // journal a second time. A return of 0 therefore means only that the journal could not begin,
    // and the pass then stays unarmed.
    if (!corrections.pass_pgxp || corrections.pass_pgxp_armed) return 1;
    if (!pgxp_journal_begin(&corrections.journal)) return 0;
    corrections.pass_pgxp_armed = 1;
    return 1;
}

void render_pass_pgxp_disarm()
{
    if (!corrections.pass_pgxp_armed) return;
    pgxp_journal_end(&corrections.journal);
    corrections.pass_pgxp_armed = 0;
}

// The request alone is not enough: the journal must be open and sched_timing_saved set as well.
bool gpu_pgxp_active() { return sched_timing_saved && corrections.pass_pgxp && corrections.pass_pgxp_armed; }

// ---- probes ----

void gpu_display_ranges(int* h_x1, int* h_x2, int* v_y1, int* v_y2, int* hres1, int* hres2)
{
    const GpuState& s = gpu_state;
    if (h_x1) *h_x1 = s.h_display_x1;
    if (h_x2) *h_x2 = s.h_display_x2;
    if (v_y1) *v_y1 = s.v_display_y1;
    if (v_y2) *v_y2 = s.v_display_y2;
    if (hres1) *hres1 = s.hres1;
    if (hres2) *hres2 = s.hres2;
}

int gpu_interlace_field()
{
    const GpuState& s = gpu_state;
    // -1 marks a display that is not interlaced, so it can't be confused with field 0.
    return s.vertical_interlace ? (s.lcf & 1) : -1;
}

void gpu_draw_env(GpuDrawEnv* env)
{
    if (!env) return;
    const GpuState& s = gpu_state;
    *env = GpuDrawEnv{s.draw_area_left, s.draw_area_top,  s.draw_area_right,
                      s.draw_area_bottom, s.draw_offset_x, s.draw_offset_y};
}

void gpu_packet_class_counts(uint64_t* nop, uint64_t* fill, uint64_t* draw, uint64_t* env, uint64_t* copy)
{
    if (nop) *nop = gpu_counters.gp0_nop;
    if (fill) *fill = gpu_counters.gp0_fill;
    if (draw) *draw = gpu_counters.gp0_draw;
    if (env) *env = gpu_counters.gp0_env;
    if (copy) *copy = gpu_counters.gp0_copy;
}

// The mask keeps the index within 0 to 255, so 0x120 reads the counter of 0x20.
uint32_t gpu_opcode_count(int opcode) { return gpu_counters.opcodes[opcode & 0xFF]; }

int gp0_word_count_query(int opcode) { return gp0_command_word_count(opcode); }

void gpu_texcorr_counters(uint64_t* attempts, uint64_t* armed, uint64_t* no_correction, uint64_t* no_source,
                          uint64_t* no_depth)
{
    // The order here must match the order of texcorr_counters, since the loop pairs them by index.
    // Null outputs are skipped.
    uint64_t* outs[5] = {attempts, armed, no_correction, no_source, no_depth};
    for (int i = 0; i < 5; ++i)
        if (outs[i]) *outs[i] = texcorr_counters[i];
}

uint32_t gpu_perspective_triangle_count() { return swr_perspective_triangles(); }

uint16_t gpu_vram_peek(int x, int y)
{
    // Coordinates outside the 1024 by 512 VRAM give 0, which a caller can't tell from a pixel that
    // holds 0.
    if (x < 0 || y < 0 || x >= 1024 || y >= 512) return 0;
    return gpu_backend_vram_read(x, y);
}

void gpu_draw_offset_stats_read(int* min_y, int* max_y, int* count)
{
    if (min_y) *min_y = gpu_draw_offset_stats.published_min;
    if (max_y) *max_y = gpu_draw_offset_stats.published_max;
    if (count) *count = gpu_draw_offset_stats.published_count;
}

bool gpu_retained_banks_available()
{
    // The order of the tests matters: the hooks pointer is checked before it is used, and the
    // renderer is asked only when the backend kind is 1.
    return gpu_backend_kind() == 1 && gpu_renderer_hooks && gpu_renderer_hooks->retained_banks_ready();
}

// ---- quad capture ----

void quad_capture_start()
{
    quads.armed = 1;
    quads.count = 0;
}

int quad_capture_take(const GpuQuadCapture** out)
{
    // Taking ends the capture. The pointer handed out refers to the static records, so the caller
    // must read or copy them before the next quad_capture_start lets new quads overwrite them.
    quads.armed = 0;
    if (out) *out = quads.records;
    return quads.count;
}

void quad_capture_offer(const int* xs, const int* ys, const uint32_t* colours)
{
    if (!quads.armed || quads.count >= 32) return;
    GpuQuadCapture& r = quads.records[quads.count++];
    for (int i = 0; i < 4; ++i) {
        r.x[i] = xs[i];
        r.y[i] = ys[i];
        // Drops the top byte and keeps the 24-bit colour: 0x38112233 is stored as 0x112233.
        r.colour[i] = colours[i] & 0xFFFFFF;
    }
}

// ---- transfer logs ----

void upload_log_open(int x, int y, int w, int h)
{
    if (logs.upload_count >= 128) {
        // Closing the index makes upload_log_word ignore the data of an upload that got no entry.
        // Otherwise its words would be added to the count of the last logged one.
        logs.upload_open = -1;
        return;
    }
    // No guest CPU context is attached to the debug layer here: the register
    // and stack fields stay 0.
    UploadLogEntry& e = logs.uploads[logs.upload_count];
    e = UploadLogEntry{};
    e.x = uint16_t(x);
    e.y = uint16_t(y);
    e.w = uint16_t(w);
    e.h = uint16_t(h);
    e.frame = dispatch_frame_number();
    logs.upload_open = logs.upload_count++;
}

void upload_log_word(uint32_t word)
{
    // There is no end marker for uploads: words go to the entry opened last until the next
    // upload_log_open.
    if (logs.upload_open < 0) return;
    UploadLogEntry& e = logs.uploads[logs.upload_open];
    if (e.count < 4) e.words[e.count] = word;
    e.count++;
}

void readback_log_open(int x, int y, int w, int h)
{
    // Same as the total modulo 256, so readback number 300 goes to slot 44 and replaces number 44.
    const int slot = int(logs.readback_total & 0xFF);
    ReadbackLogEntry& e = logs.readbacks[slot];
    e = ReadbackLogEntry{};
    e.x = uint16_t(x);
    e.y = uint16_t(y);
    e.w = uint16_t(w);
    e.h = uint16_t(h);
    e.frame = dispatch_frame_number();
    logs.readback_total++;
    logs.readback_open = slot;
}

void readback_log_word(uint32_t word, bool last)
{
    if (logs.readback_open < 0) return;
    ReadbackLogEntry& e = logs.readbacks[logs.readback_open];
    if (e.count < 4) e.words[e.count] = word;
    e.count++;
    // The last word is counted before the entry closes. Words that come after it are ignored until
    // the next open.
    if (last) logs.readback_open = -1;
}

int upload_log_count() { return logs.upload_count; }

int upload_log_entry(int i, int* x, int* y, int* w, int* h, uint32_t* word0, uint32_t* word1, uint32_t* count)
{
    if (i < 0 || i >= logs.upload_count) return 0;
    const UploadLogEntry& e = logs.uploads[i];
    if (x) *x = e.x;
    if (y) *y = e.y;
    if (w) *w = e.w;
    if (h) *h = e.h;
    if (word0) *word0 = e.words[0];
    if (word1) *word1 = e.words[1];
    if (count) *count = e.count;
    return 1;
}

int upload_log_context(int i, uint32_t* function, uint32_t* sp, uint32_t* ra, uint32_t* s1, uint32_t* stack)
{
    if (i < 0 || i >= logs.upload_count) return 0;
    const UploadLogEntry& e = logs.uploads[i];
    if (function) *function = e.function;
    if (sp) *sp = e.sp;
    if (ra) *ra = e.ra;
    if (s1) *s1 = e.s1;
    // Copies all ten stack words, so the caller's array must have room for 40 bytes.
    if (stack) std::memcpy(stack, e.stack, sizeof e.stack);
    return 1;
}

int upload_log_registers(int i, uint32_t* s2, uint32_t* a0, uint32_t* a1, uint32_t* frame)
{
    if (i < 0 || i >= logs.upload_count) return 0;
    const UploadLogEntry& e = logs.uploads[i];
    if (s2) *s2 = e.s2;
    if (a0) *a0 = e.a0;
    if (a1) *a1 = e.a1;
    if (frame) *frame = e.frame;
    return 1;
}

uint64_t readback_log_total() { return logs.readback_total; }

int readback_log_count() { return int(logs.readback_total < 256 ? logs.readback_total : 256); }

namespace {
// Turns a log position into a slot, with 0 the oldest readback still held. After 300 readbacks,
// position 0 is slot 300 & 255 = 44, and position 255 is slot 555 & 255 = 43, the newest. Until
// the ring has wrapped, position and slot are the same.
const ReadbackLogEntry* readback_at(int i)
{
    if (i < 0 || i >= readback_log_count()) return nullptr;
    const uint64_t slot = logs.readback_total > 256 ? (logs.readback_total + uint64_t(i)) & 0xFF : uint64_t(i);
    return &logs.readbacks[slot];
}
}  // namespace

int readback_log_entry(int i, int* x, int* y, int* w, int* h, uint32_t* function, uint32_t* sp, uint32_t* s1,
                       uint32_t* word0, uint32_t* word1, uint32_t* count)
{
    const ReadbackLogEntry* e = readback_at(i);
    if (!e) return 0;
    if (x) *x = e->x;
    if (y) *y = e->y;
    if (w) *w = e->w;
    if (h) *h = e->h;
    if (function) *function = e->function;
    if (sp) *sp = e->sp;
    if (s1) *s1 = e->s1;
    if (word0) *word0 = e->words[0];
    if (word1) *word1 = e->words[1];
    if (count) *count = e->count;
    return 1;
}

uint32_t readback_log_frame(int i)
{
    const ReadbackLogEntry* e = readback_at(i);
    // A position out of range also gives 0, so callers should bound i by readback_log_count.
    return e ? e->frame : 0;
}

// ---- primitive census ----

// Switching the census on starts a new one: rows of an earlier census are
// not mixed into the next dump.
void ws_census_enable(int on)
{
    // Only the step from off to on clears, so enabling a running census again keeps its rows. An
    // empty ring is also how ws_capture_csv knows that nothing was recorded.
    if (on != 0 && !census.on) {
        census.ring.clear();
        census.rows = 0;
    }
    census.on = on != 0;
}
int ws_census_enabled() { return census.on; }
uint64_t ws_census_rows() { return census.rows; }

void ws_census_append(const WsCensusRow& row)
{
    if (!census.on) return;
    // The whole ring is allocated by the first row after a start, not by the enable call. From
    // then on the slot index below is always within the vector.
    if (census.ring.empty()) census.ring.assign(kCensusSlots, WsCensusRow{});
    census.ring[census.rows & (kCensusSlots - 1)] = row;
    census.rows++;
}

int ws_capture_csv(uint32_t start_frame, uint32_t end_frame, std::FILE* f)
{
    if (census.ring.empty()) return 0;
    std::fputs("frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged\n", f);
    const uint64_t n = census.rows < kCensusSlots ? census.rows : kCensusSlots;
    int written = 0;
    // Walks from the oldest kept row to the newest. With kCensusSlots + 5 rows recorded, k starts
    // at kCensusSlots and the first slot read is 5. Stopping at 1 keeps the unsigned k from
    // wrapping below zero.
    for (uint64_t k = n; k >= 1; --k) {
        const WsCensusRow& r = census.ring[(census.rows - k) & (kCensusSlots - 1)];
        // Both frame bounds are inclusive.
        if (r.frame < start_frame || r.frame > end_frame) continue;
        std::fprintf(f, "%u,0x%08X,%d,%d,%d,%d,%d,%d,%d,0x%02X,%u\n", unsigned(r.frame), unsigned(r.src_addr),
                     r.cam_x, r.cam_y, r.x, r.y, r.xmin, r.xmax, r.base_x, unsigned(r.opcode), unsigned(r.tagged));
        ++written;
    }
    // The stream's error flag is sticky, so one test at the end covers the header and all rows. An
    // error already set on f before the call gives -1 too.
    return std::ferror(f) ? -1 : written;
}

// ---- GP0 frame ring: not part of this system ----

uint32_t gpu_frame_ring_total() { return 0; }
uint32_t gpu_frame_ring_capacity() { return 0; }
uint32_t gpu_frame_ring_max_words() { return 12; }
// 0 means no entry, and the caller's record is left untouched.
int gpu_frame_ring_entry(uint32_t, void*) { return 0; }
void gpu_ring_stats_empty(uint32_t* oldest_frame, uint32_t* newest_frame)
{
    if (oldest_frame) *oldest_frame = 0;
    if (newest_frame) *newest_frame = 0;
}
void gpu_capture_mark(uint32_t) {}
