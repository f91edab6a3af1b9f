// The host's control and telemetry operations for the debug server, the
// present path and title code: switches, the present-shot hand-over (paths
// inside the output folder only, see host/session/output_files.h), the
// display ring marks, read access to the frame-number and present rings, and
// synthetic input pushed into the window's event queue.
#pragma once

#include <cstddef>
#include <cstdint>

struct PresentLogEntry;

void host_set_scanlines(int on, float strength);
int host_scanline_state(float* strength);

// Gamepad shortcut kinds 0..3 (rewind, save-state menu, fast forward,
// fast-forward toggle); cleared at session start.
int host_arm_pad_shortcut(int kind);
uint32_t host_pad_shortcut_mask();
void host_pad_shortcuts_clear();

int host_fast_forward_active();
int host_fast_forward_toggle_mode();
// The 60 FPS smoothing switch (PSX_SMOOTH_60FPS at start-up).
int host_set_smooth_60fps(int on);
int request_window_size(int width, int height);

// Present shots: 0 when refused (no path, a path outside the output folder,
// a headless run).
int host_stage_osd_shot(const char* path);
int host_stage_present_shot(const char* path);
int host_take_osd_shot(char* buffer, int size);
// Installs the output-folder writer for every screenshot the present paths
// write.
void host_confine_screenshots();

void host_display_ring_mark(int wrote);
uint64_t host_display_ring_seq();
int host_display_ring_wrote();

// The frame-number ring as JSON; the result is the full formatted length.
size_t format_memory_samples_json(char* buffer, size_t size);
uint64_t present_ring_count();
int read_present_ring(uint64_t sequence, PresentLogEntry* out);

bool inject_menu_key(const char* name, bool down, uint16_t modifiers);
bool inject_host_mouse(float wheel, float x, float y);
// A button of the open gamepad by its SDL name ("a", "start", ...); false
// for an unknown name or a full queue.
bool inject_gamepad_button(const char* name, bool down);
// The resolution code and supersample in force, whether the scale can change
// while the game runs and whether a refused live change waits for a relaunch.
void host_live_resolution_state(int32_t* resolution, int32_t* supersample, int* live_capable,
                                int* restart_pending);
int host_debug_tools_unavailable(int id, char* buffer, size_t size);
