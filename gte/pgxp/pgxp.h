// Precise-vertex tracking (PGXP): beside the console's integer screen
// positions, the sub-pixel position of every vertex the GTE produced, carried
// through CPU registers and guest memory to the GPU's draw calls.
//
// The console's observable state never depends on anything here: the store
// only adds precision beside the integer values and is allocated the first
// time tracking is switched on.
#pragma once

#include <cstdint>

#include "core/cpu/cpu_state.h"

// One tracked word: a guest word of memory, a CPU register or a GTE register.
struct PgxpShadow {
    int32_t x;            // precise screen x, 16.16
    int32_t y;            // precise screen y, 16.16
    int16_t z;            // depth (SZ) of the vertex; 0 = none
    uint16_t flags;       // PGXP_* below
    uint32_t value;       // the guest word the record describes
    uint32_t generation;  // store generation when written; 0 never valid
    float homogeneous[4]; // X, Y, W and a fourth value
};
static_assert(sizeof(PgxpShadow) == 36);

enum : uint16_t {
    PGXP_X_VALID = 1u << 0,     // low half of the word
    PGXP_Y_VALID = 1u << 1,     // high half of the word
    PGXP_Z_VALID = 1u << 2,
    PGXP_HOMOGENEOUS = 1u << 3,
    PGXP_X_APPROX = 1u << 4,    // the integer x may differ by up to one pixel
    PGXP_Y_APPROX = 1u << 5,
    PGXP_PRESERVED = 1u << 6,   // saturated projection; homogeneous[2] holds the true depth
};

// A precise number carried beside a register (cpu_mode).
struct PgxpPrecise {
    double value;
    int32_t integer;
    uint32_t generation;
};

// Memory: 0x440000 word records plus 256 scratchpad records.
inline constexpr uint32_t kPgxpMemRecords = 0x440000;

// ---- switches and store (shadow store) ----
int pgxp_set_enabled(int on);
bool pgxp_enabled();
bool pgxp_live();
void pgxp_set_cpu_mode(int on);
bool pgxp_cpu_mode();
void pgxp_set_texture(int on);
bool pgxp_texture();
void pgxp_set_tolerance(float t);
float pgxp_tolerance();
void pgxp_set_position_fallback(int on);
bool pgxp_position_fallback();
void pgxp_set_preserve_projection(int on);
bool pgxp_preserve_projection();
void pgxp_set_culling(int on);
bool pgxp_culling();
void pgxp_reset();
void pgxp_reset_all();
void pgxp_suspend_enter();
void pgxp_suspend_leave();
int pgxp_suspend_depth();
bool pgxp_begin_native();
void pgxp_end_deferred();
bool pgxp_native_suspended();
uint32_t pgxp_generation();
void pgxp_set_generation(uint32_t generation);
PgxpShadow* pgxp_record_for_address(uint32_t address);
// The same, saving the record first while a render-pass journal is open.
PgxpShadow* pgxp_record_for_write(uint32_t address);
// Render passes: everything changed after a begin is undone by its restore
// (nested; the outermost pair acts).
void pgxp_checkpoint_begin();
void pgxp_checkpoint_restore();
bool pgxp_journal_active();
void pgxp_forget_word(uint32_t address);
bool pgxp_force_on(int context);
void pgxp_force_off(int context);
// Bytes the store has allocated (memory records, store ring, screen grid).
uint64_t pgxp_allocated_bytes();

// Render-pass journal of the GPU (opened around a re-run frame).
struct PgxpJournal;
int pgxp_journal_begin(PgxpJournal* journal);
void pgxp_journal_end(PgxpJournal* journal);
bool pgxp_recording();

// ---- screen-position grid ----
void pgxp_set_tri_ring(int on);
bool pgxp_texture_correction();
void pgxp_tri_ring_stats(uint64_t* total, uint64_t* hits, uint64_t* stale, uint64_t* conflicts);
bool pgxp_grid_lookup(uint32_t sxy, int32_t* x, int32_t* y);
bool pgxp_grid_peek(uint32_t sxy, int32_t* x, int32_t* y);
void pgxp_grid_write(int32_t sx, int32_t sy, int32_t x, int32_t y);
void pgxp_grid_suspend_enter();
void pgxp_grid_suspend_leave();
bool pgxp_grid_suspended();
uint32_t pgxp_grid_generation();

// ---- GTE records ----
void pgxp_gte_note_write(uint32_t reg, uint32_t value);
void pgxp_gte_push_sxy(int32_t x, int32_t y, int32_t z, uint32_t word);
void pgxp_gte_mark_preserved(int32_t depth);
void pgxp_gte_set_homogeneous(float x, float y, float w, float fourth);
int pgxp_precise_projection(int64_t sum1, int64_t sum2, int64_t sum3, int shift, int32_t ir1, int32_t ir2,
                            int32_t sz3, uint32_t h, int32_t ofx, int32_t ofy, int64_t scale_num,
                            int64_t scale_den, int32_t* out_x, int32_t* out_y);
bool pgxp_projection_agrees(int32_t x, int32_t y, uint32_t word);
int pgxp_position_ok(int32_t x, int32_t y, int32_t sx, int32_t sy, uint32_t word, uint16_t flags);
bool pgxp_precise_nclip(uint32_t sxy0, uint32_t sxy1, uint32_t sxy2, int64_t* area);
bool pgxp_sxy_get(int index, int32_t* x, int32_t* y);
bool pgxp_sxy_get_matching(int index, uint32_t word, bool check, int32_t* x, int32_t* y);
bool pgxp_sxy_homogeneous(int index, uint32_t word, float out[4]);
void pgxp_gte_after_command(uint32_t opcode);
const PgxpShadow* pgxp_gte_data_record(uint32_t reg);

// ---- lookup for the GPU ----
int pgxp_vertex_for_packet(uint32_t address, uint32_t word, int32_t px, int32_t py, int32_t* x, int32_t* y,
                           int32_t* z);
int pgxp_vertex_available(uint32_t address, uint32_t word, int32_t px, int32_t py);
bool pgxp_lookup_vertex(uint32_t address, uint32_t value, int32_t* x, int32_t* y, int32_t* z);
uint32_t pgxp_lookup_address(uint32_t address, uint32_t value);
bool pgxp_word_homogeneous(uint32_t address, uint32_t value, float out[4]);
// The projective store: whether homogeneous vertices are being kept, and
// the one of a vertex word read from a guest address (projected x, y, w
// and a fourth value: half the projection distance, or 1 for the override
// projection); false when absent.
bool pgxp_projective_enabled();
bool pgxp_projective_record(uint32_t address, uint32_t word, float record[4]);

// View-space vertex records: the view position of each transformed vertex,
// found by its screen position (up to two candidates, at most 4 frames old).
struct PgxpViewRecord {
    uint32_t id;              // never 0
    uint32_t hash;            // FNV-1a of return address and vertex
    uint32_t return_address;  // 29 bits
    int32_t x, y, z;          // view position (the guest's own translation)
    uint32_t h;               // H'
};
struct GteWorkContext;
void pgxp_set_vertex_records(int on);
bool pgxp_vertex_records_enabled();
int pgxp_vertex_records_lookup(uint32_t sxy, PgxpViewRecord out[2]);
void gte_record_view_vertex(const GteWorkContext& ctx, uint32_t sxy, uint32_t return_address,
                            const int16_t vertex[3]);

// ---- CPU tracking ----
void pgxp_cpu_load(CpuState* cpu, uint32_t insn, uint32_t address, uint32_t value);
void pgxp_cpu_store(CpuState* cpu, uint32_t insn, uint32_t address, uint32_t value);
void pgxp_cpu_alu(CpuState* cpu, uint32_t insn, uint32_t result, uint32_t a, uint32_t b);
void pgxp_cpu_muldiv(CpuState* cpu, uint32_t insn, uint32_t hi, uint32_t lo, uint32_t a, uint32_t b);
void pgxp_cpu_cop2(CpuState* cpu, uint32_t insn, uint32_t value, uint32_t address);
void pgxp_store_sxy(uint32_t address, uint32_t reg);
double pgxp_register_precise(uint32_t reg, uint32_t value, bool* valid);
const PgxpShadow* pgxp_cpu_record(uint32_t reg);

// The five tracking routines in the order translated code finds them.
struct PgxpCpuHooks {
    void (*load)(CpuState*, uint32_t, uint32_t, uint32_t);
    void (*store)(CpuState*, uint32_t, uint32_t, uint32_t);
    void (*alu)(CpuState*, uint32_t, uint32_t, uint32_t, uint32_t);
    void (*muldiv)(CpuState*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t);
    void (*cop2)(CpuState*, uint32_t, uint32_t, uint32_t);
};
extern const PgxpCpuHooks pgxp_cpu_hooks;
// What translated code calls at each tracked instruction: the table while
// tracking is live, null otherwise (one test on the hot path).
extern const PgxpCpuHooks* pgxp_tc_hooks;

// ---- settings, publication, diagnostics ----
struct PgxpConfig {
    int32_t geometry_correction;
    int32_t perspective_texturing;
    int32_t cpu_mode;
    float tolerance;
    int32_t position_fallback;
    int32_t tolerance_set;
    int32_t position_fallback_set;
    int32_t preserve_projection;
    int32_t ignore_settings;
    int32_t netplay;
};
struct PgxpSettingsResult {
    int32_t geometry;
    int32_t texture;
    int32_t culling;
    int32_t cpu_mode;
};
struct PgxpSettingsDiagnostics {
    PgxpConfig config;
    int32_t mod_active;
    PgxpSettingsResult result;
};
PgxpSettingsResult pgxp_settings_load(const PgxpConfig& config, PgxpSettingsDiagnostics* diag);
void pgxp_request_activation(int requested, int cpu_mode, int culling);
bool pgxp_activation_peek(int* cpu_mode, int* culling);
bool pgxp_activation_take(int* cpu_mode, int* culling);
void pgxp_mod_options(const char* geometry, const char* perspective);
void pgxp_mod_options_clear();

enum PgxpCounter : int {
    PGXP_C_LOOKUPS, PGXP_C_DATAFLOW_HIT, PGXP_C_FALLBACK_HIT, PGXP_C_NATIVE, PGXP_C_VALUE_MISMATCH,
    PGXP_C_TRUNC_REJECT, PGXP_C_TOLERANCE_REJECT, PGXP_C_DEPTH_ONLY, PGXP_C_W_VALID, PGXP_C_PRODUCED,
    PGXP_C_SWC2_STORES, PGXP_C_PPP_PRODUCED, PGXP_C_PPP_WINDOW_FALLBACK, PGXP_C_TRI_PRECISE, PGXP_C_TRI_MIXED,
    PGXP_C_TRI_NATIVE, PGXP_C_RECT_BYPASS, PGXP_C_RECT_PARTIAL, PGXP_C_NCLIP_PRECISE, PGXP_C_NCLIP_DISAGREE,
    PGXP_C_NCLIP_CORRECTED, PGXP_C_WORD_LOOKUPS, PGXP_C_WORD_HIT, PGXP_C_WORD_UNTRACKED, PGXP_C_WORD_MISMATCH,
    PGXP_C_WORD_PARTIAL, PGXP_C_WORD_NO_Z, PGXP_COUNTER_COUNT
};
void pgxp_counters_copy(uint64_t out[PGXP_COUNTER_COUNT]);
void pgxp_count_triangle(int precise_vertices);

// Triangle log: what the GPU drew with which precise vertices.
struct PgxpTriangleLogEntry {
    uint64_t sequence;        // stamped on append
    uint32_t frame;
    uint32_t packet_address;  // 0xFFFFFFFF: written through the port
    uint8_t opcode;
    uint8_t in_render_pass;   // stamped on append: a render-pass journal was open
    uint8_t word_index[3];    // each vertex word's index in the packet
    uint8_t hit[3];           // the vertex had a precise position
    uint32_t word[3];         // the packet's vertex words
    int16_t sx[3], sy[3];     // integer positions as drawn
    int32_t x[3], y[3];       // 16.16, as handed to the renderer
    uint16_t z[3];            // vertex depth, 0 = none
    uint16_t hits;            // vertices that had a precise position
};
static_assert(sizeof(PgxpTriangleLogEntry) == 80);
inline constexpr uint32_t kPgxpTriangleLogSize = 65536;
void pgxp_tri_log_append(const PgxpTriangleLogEntry& entry);
// The log's storage (entry i at i % capacity) and the number appended so far.
uint64_t pgxp_tri_log(const PgxpTriangleLogEntry** entries, uint32_t* capacity);
void pgxp_count_rect(int bypass);

struct PgxpStoreRingEntry {
    uint64_t sequence;
    uint32_t frame, pc, address, value;
    uint8_t operation, reg, source_current, zero;
    uint16_t source_flags, result_flags;
    int32_t x, y;
};
static_assert(sizeof(PgxpStoreRingEntry) == 40);
uint32_t pgxp_store_ring_entries(const PgxpStoreRingEntry** entries, uint32_t* capacity);
uint64_t pgxp_store_ring_total();

// Failed word lookups of the GPU (reason 1 untracked, 2 mismatch, 3 partial,
// 4 no depth).
struct PgxpMissEntry {
    uint64_t sequence;
    uint32_t address, word, record_value;
    uint8_t flags, live, reason, zero;
};
inline constexpr uint32_t kPgxpMissRingSize = 8192;
// The ring (entry i at i % capacity); returns the number of records held.
uint32_t pgxp_miss_ring_entries(const PgxpMissEntry** entries, uint32_t* capacity);
uint64_t pgxp_miss_ring_total();
void pgxp_set_ring_sources(const uint32_t* pc, const uint32_t* frame);
bool pgxp_shadow_peek(int space, uint32_t key, bool* live, uint32_t* value, uint16_t* flags, int32_t* x,
                      int32_t* y, int16_t* z);

// Projection publication: written by the perspective transform on the guest
// thread, read by the renderer's post-processing on any thread.
uint32_t pgxp_set_bloom_generation(int on);
void pgxp_projection_publish(uint32_t h, int32_t ofx, int32_t ofy);
int gte_projection_read(uint32_t* h, int32_t* ofx, int32_t* ofy);
