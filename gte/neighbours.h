// What the GTE calls in other subsystems (and in the parts of its own
// subsystem that come later: precise-vertex tracking in gte/pgxp, the
// widescreen engine in gte/widescreen). Until an owner lands, the least
// behaviour of each function lives in <owner>/least_for_gte.cpp, or for the
// PGXP and widescreen functions in gte/least_enhancements.cpp.
#pragma once

#include <cstdint>

#include "core/cpu/cpu_state.h"
#include "gte/gte.h"

// ---- guest machine core (core/) ----
// Latency in cycles of a GTE command word, from the 64-entry table by its low 6 bits.
uint32_t cpu_gte_op_latency(uint32_t insn);
// Waits until the GTE is free, then sets its next ready cycle from the latency; returns it.
uint64_t cpu_gte_wait_ready(CpuState* cpu, uint32_t latency);
// Address of the guest function being run, kept by the dispatcher.
extern uint32_t current_guest_function;

// ---- recompiled code modules (modules/) ----
// True while a shadow run (native overlay code against the interpreter) is in progress.
bool overlay_in_shadow();

// ---- host session (host/) ----
// Host frame counter, advanced once per host frame.
extern uint32_t host_frame_number;

// ---- GPU (gpu/) ----
// True when precise-vertex data is usable for the current frame.
bool gpu_pgxp_active();

// ---- save states, rewind and netplay (state/) ----
// True while a netplay session runs.
bool netplay_active();

// ---- mod services (modhost/) ----
// Adds amount to the named event counter.
void count_named_event(const char* name, uint64_t amount);

// ---- precise-vertex tracking (gte/pgxp) ----
bool pgxp_native_suspended();           // the native-code flag: no precise data while native overlay code runs
bool pgxp_live();                       // tracking enabled and not suspended
bool pgxp_texture();                    // perspective tracking (homogeneous vertices)
bool pgxp_culling();                    // precise NCLIP may replace the console's sign
bool pgxp_position_fallback();          // the screen-position grid serves lookups
bool pgxp_preserve_projection();        // precise projection from unsaturated sums
bool pgxp_texture_correction();         // the screen-position grid switch
bool pgxp_grid_suspended();             // the grid's own suspension
uint32_t pgxp_grid_generation();        // current screen-grid generation
void pgxp_grid_write(int32_t sx, int32_t sy, int32_t x, int32_t y);  // cell of (SX, SY), when allocated
void pgxp_reset_all();                  // record reset and grid reset
void pgxp_gte_note_write(uint32_t reg, uint32_t value);              // MTC2 of 12..15
void pgxp_gte_after_command(uint32_t opcode);                        // precise registers a command invalidates
void pgxp_precise_mvmva(uint32_t insn, const int32_t vector[3], const GteWorkContext& results);
bool pgxp_vertex_records_enabled();
void gte_record_view_vertex(const GteWorkContext& ctx, uint32_t sxy, uint32_t return_address,
                            const int16_t vertex[3]);
void pgxp_gte_push_sxy(int32_t x, int32_t y, int32_t z, uint32_t word);
void pgxp_gte_mark_preserved(int32_t depth);
void pgxp_gte_set_homogeneous(float x, float y, float w, float half_h);
int pgxp_precise_projection(int64_t sum1, int64_t sum2, int64_t sum3, int shift, int32_t ir1,
                            int32_t ir2, int32_t sz3, uint32_t h, int32_t ofx, int32_t ofy,
                            int64_t scale_num, int64_t scale_den, int32_t* out_x, int32_t* out_y);
bool pgxp_projection_agrees(int32_t x, int32_t y, uint32_t word);
bool pgxp_precise_nclip(uint32_t sxy0, uint32_t sxy1, uint32_t sxy2, int64_t* area);
bool pgxp_sxy_get_matching(int index, uint32_t word, bool check, int32_t* x, int32_t* y);
bool pgxp_sxy_homogeneous(int index, uint32_t word, float out[4]);
void pgxp_count_nclip_disagree();
void pgxp_count_nclip_corrected();
void pgxp_projection_publish(uint32_t h, int32_t ofx, int32_t ofy);  // writer side of the publication record

// ---- widescreen engine (gte/widescreen) ----
void ws_note_gte_vertices(int count);   // before each RTPS (1) and RTPT (3)
int ws_present_native_43();             // 1 when this frame is presented as plain 4:3
bool ws_nclip_widening_active();        // NCLIP widening on and margin > 0
void ws_note_gte_position(int32_t sx, int32_t sy);  // each projected SXY2
