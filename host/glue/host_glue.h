// Remaining host services: the game-mode decision, re-execution of the
// program, command-line quoting for display, the direct gamepad shortcut of
// game.toml, the guest RAM reader of the scheduler's memory-watch conditions
// and the inert Vulkan presentation hooks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct GameModeEnvironment {
    const char* psx_game_mode;
    const char* xdg_current_desktop;
    const char* gamescope_wayland_display;
    const char* steam_gamepad_ui;
    int32_t command_line;  // -1 none, 0 --no-game-mode, 1 --game-mode
};

// 0 or 1; reason (when given) receives a constant text naming the rule.
int game_mode_detect(const GameModeEnvironment* env, const char** reason);

// Replaces the process with the program itself (/proc/self/exe, else argv[0])
// and the given argument vector, run directly without a shell. Returns only
// when the exec failed (errno set).
void self_reexec(char** argv);
// The argument vector of a run that opens the launcher first: `argv` with
// "--launcher" added when it is not there yet (a disc it names is then the
// launcher's choice instead of starting at once). Null-terminated; its
// pointers are argv's own and one constant text.
std::vector<char*> launcher_first_arguments(char** argv);

// Quoting for display and logs only (never for running anything): the
// CommandLineToArgvW convention. Returns the full length of the quoted form;
// writes at most size - 1 characters and a NUL when a buffer is given.
size_t quote_shell_argument(const char* argument, char* buffer, size_t size);
// All arguments quoted and joined with single spaces; "" for count < 1; null
// when out of memory. The caller frees it.
char* join_command_line(int count, char** argv);

// Direct gamepad shortcut: one button alone triggers one hotkey action.
enum DirectShortcut : int32_t {
    kShortcutRewind = 0,
    kShortcutSaveStateMenu = 1,
    kShortcutFastForward = 2,
    kShortcutFastForwardToggle = 3,
};
struct DirectShortcutState {
    int32_t kind = -1;
    int32_t button = -1;
    int32_t codes[4] = {1272, 2040, 1528, 0};  // rewind, save-state menu, fast forward, toggle
};
DirectShortcutState& direct_shortcut_state();
void set_direct_shortcut(const char* shortcut, const char* button);

// Guest RAM read, little-endian, size 1..4 bytes at address & (RAM size - 1).
uint32_t guest_ram_read_le(uint32_t address, uint32_t size);

// Vulkan is not part of this program: every presentation hook is inert.
int vulkan_present_init();
int vulkan_present_frame();
int vulkan_present_gpu_frame();
void vulkan_present_shutdown();
void vulkan_present_pixels();
void vulkan_present_blank();
void host_vram_readback_sync();
void host_after_state_restage();
void vulkan_set_swap_interval(int value);
void renderer_aspect_changed(int value);
int vulkan_perf_json(char* buffer, size_t size, int ignored);
// vulkan_ops_table (null: Vulkan unavailable) is the GPU's, beside its backend table.
