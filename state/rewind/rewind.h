// Rewind: a rolling series of in-memory snapshots a few frames apart, each
// with a 128 x 96 preview, and a menu strip to step back to one of them. The
// per-frame step decides when a snapshot is due; capture and load happen at
// the next guest safe point, like save states.
#pragma once

#include <cstdint>

struct CpuState;

void rewind_set_enabled(bool on);
void rewind_set_interval(int frames);
void rewind_set_depth(int count);
bool rewind_config();            // decides on the first call (PSX_REWIND and friends)
void rewind_reread_env();        // tests: decide again on the next call
uint32_t rewind_interval();
uint32_t rewind_fmv_interval();
uint32_t rewind_depth();
void rewind_init(uint32_t bios, uint32_t entry);
void rewind_shutdown();
int rewind_clear();              // drops every snapshot; returns how many previews there were
bool rewind_enabled();
bool rewind_menu_open();
uint32_t rewind_snap_count();
uint32_t rewind_frame();
bool rewind_title_blocked();
bool rewind_set_title_blocked(bool on);
void rewind_tick();                           // once per host frame
void rewind_load(CpuState* cpu, uint32_t hint);   // at guest safe points
void rewind_menu_toggle();
bool rewind_menu_cancel();
bool rewind_menu_commit();
void rewind_menu_step(int delta);
int rewind_menu_selected();
// Menu input, acting on presses; the time drives the key repeat.
void rewind_menu_input_at(bool left, bool right, bool confirm, bool cancel, double now_ms);
void rewind_menu_input(bool left, bool right, bool confirm, bool cancel, void* unused);
void rewind_menu_animate(double now_ms);
bool rewind_menu_fade(float* fade);           // true while the strip is shown
float rewind_menu_alpha();
// The 640 x 176 strip (0xAARRGGBB), null with 0, 0 while it is hidden.
const uint32_t* rewind_menu_draw(int* stride, int* height);
