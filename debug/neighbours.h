// What the debug layer calls in other subsystems beyond their public headers.
// Plain declarations; each owner provides the definition.
#pragma once

#include <cstdint>

#include "core/run/dispatch/call_gate.h"

// ---- host session (host/) ----
uint64_t host_frame_counter();               // the 64-bit count of host frames
uint32_t present_slow_count();               // host: slow presents counted by the present step
bool present_vsync_disabled();               // host: vsync turned off after slow presents

// ---- guest machine core and modules (core/, modules/) ----
extern uint32_t last_store_pc;               // guest PC of the last guest store
extern uint32_t current_func;                // the guest function currently running
extern uint64_t static_dispatch_hits;        // bodies of translated code entered, counted as each starts
extern uint64_t game_dispatch_hits;          // of those, the translated game's
extern uint32_t exec_phase;                  // 1 interpreter, 2 native overlay, 3 translated, 4 other
uint64_t dirty_must_interpret_entries();     // dispatches the interpreter served
// dispatch_depth: core/run/dispatch/call_gate.h.
void exc_set_exit_origin(const char* name);  // names the code path that ends the run
const char* exc_exit_origin();

// ---- GTE and widescreen (gte/) ----
bool ws_nclip_widening_active();             // NCLIP widening on and its margin above 0

// ---- mod services (modhost/) ----
// Checks a write_bulk request and writes its bytes; null on success, else the message.
const char* dbg_write_bulk_apply(const char* request);

// ---- save states, rewind and netplay (state/) ----
bool netplay_active();                       // a netplay session runs
bool netplay_is_host();                      // this machine hosts the session
bool netplay_host_save_slot(int slot);       // the host's synced save of a slot
bool netplay_host_load_slot(int slot);       // the host's synced load of a slot
bool rewind_enabled();                       // rewind is on and its ring allocated
bool rewind_menu_open();                     // the rewind menu is open
bool mod_controller_source_active(int player);  // host: a mod feeds this player's pad
bool rewind_title_blocked();                 // the running title blocks rewind
uint32_t rewind_snap_count();                // snapshots held in the rewind ring
// The save-state menu's open flag, selected slot and notice flag (each may be null).
void savestate_menu_state(bool* open, int* slot, bool* has_notice);
// The menus' current pictures (0xAARRGGBB, rows top to bottom, owned by the
// menu, `stride` pixels a row); null with 0, 0 while the menu is not shown.
const uint32_t* savestate_menu_draw(int* stride, int* height);
const uint32_t* rewind_menu_draw(int* stride, int* height);
