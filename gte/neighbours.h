// What the GTE calls in other subsystems (and in the parts of its own
// subsystem: precise-vertex tracking in gte/pgxp/ and the widescreen engine
// in gte/widescreen/). Each owner provides the definition.
#pragma once

#include <cstdint>

#include "core/cpu/cpu_state.h"
#include "gte/gte.h"
#include "gte/pgxp/pgxp.h"

// ---- guest machine core (core/) ----
// Latency in cycles of a GTE command word, from the 64-entry table by its low 6 bits.
uint32_t cpu_gte_op_latency(uint32_t insn);
// Waits until the GTE is free, then sets its next ready cycle from the latency; returns it.
uint64_t cpu_gte_wait_ready(CpuState* cpu, uint32_t latency);
// Address of the guest function being run, kept by the dispatcher.
extern uint32_t current_guest_function;

// RAM mirror mask (2 or 8 MiB).
extern uint32_t ram_mask;

// ---- GPU (gpu/) ----
// True when precise-vertex data is usable for the current frame.
bool gpu_pgxp_active();

// ---- precise-vertex tracking (gte/pgxp/) ----
void pgxp_precise_mvmva(uint32_t insn, const int32_t vector[3], const GteWorkContext& results);
void pgxp_count_nclip_disagree();
void pgxp_count_nclip_corrected();

// ---- widescreen engine (gte/widescreen) ----
void ws_note_gte_vertices(int count);   // before each RTPS (1) and RTPT (3)
int ws_present_native_43();             // 1 when this frame is presented as plain 4:3
bool ws_nclip_widening_active();        // NCLIP widening on and margin > 0
void ws_note_gte_position(int32_t sx, int32_t sy);  // each projected SXY2
