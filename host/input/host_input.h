// The per-frame pad pipeline's building blocks: pad reports, stick conversion, the
// host poll, the release guard, gamepad hotkeys, PSX_HOLD_PADS, the input
// gates, the buttons-only path and the press-preserving sampler.
#pragma once

#include <cstdint>

#include "host/input/controller.h"

struct PadReport {
    uint16_t buttons;
    uint8_t axes[4];
    uint8_t type;           // 0 digital, 1 analog, 2 JogCon, 3 NeGcon
    uint8_t host_sampled;
};
static_assert(sizeof(PadReport) == 8);

// What the host session tells the input code about itself each frame.
struct HostInputContext {
    bool headless = false;
    bool timing_save_load = false;
    bool savestate_menu_open = false;
    bool game_menu_open = false;
    bool menu_capture = false;      // the in-game menu captures input
    uint32_t reserved_buttons = 0;  // gamepad buttons held as part of a hotkey
    uint32_t direct_shortcut_mask = 0;
    bool rewind_enabled = false;
    uint64_t frame_number = 0;
    bool sampler_enabled = false;   // start-up enabled the press sampler
    void (*osd)(const char* text, int ms) = nullptr;
    const uint8_t* (*keyboard)() = nullptr;   // SDL keyboard state (512 entries)
};
extern HostInputContext host_input;
void host_osd(const char* text, int ms);
const uint8_t* input_keyboard_state();

void stick_to_axes(int x, int y, int32_t deadzone, int32_t anti_deadzone, uint8_t* out_x, uint8_t* out_y);
void input_gamepad_axes(const HostController& c, int player, uint8_t axes[4]);
void input_sdl_pad_axes(uint8_t axes[4]);
bool input_build_pad_report(int player, uint8_t axes[4]);
bool input_poll_player(int player, PadReport* report, bool suppress, bool raw_axes);
uint32_t input_trigger_values(int player, uint8_t* left, uint8_t* right);
bool input_release_guard_active();
void input_release_guard_arm();
bool gamepad_hotkey_held(int action, uint32_t code);
// The rewind strip's look at player 1's keyboard (`keys`, 512 entries; null:
// as held now), pad and stick.
void rewind_menu_poll(const uint8_t* keys, void* arg);
void apply_hold_pads();
void input_hold_pad(int port, uint16_t buttons);
bool input_gates_clear(int debug_input);

// Mod controller policy: no mods are built, so no policy is ever registered
// and the start mode always stands.
struct ControllerActivity {
    uint8_t host_source, keyboard, dev_input;
};
int input_apply_mod_policy(int player_index, int player, int start_mode, ControllerActivity activity,
                           const HostController& c, uint16_t buttons, const uint8_t axes[4]);
void input_apply_buttons_word(uint16_t word);

// A mod controller source's state for one frame (28 bytes).
struct ModControllerSourceState {
    uint32_t struct_size;
    uint32_t buttons;
    uint32_t axes[4];
    uint32_t analog;
};
static_assert(sizeof(ModControllerSourceState) == 28);
void input_merge_mod_source(int player, const ModControllerSourceState* state, bool suppress, PadReport* report);
int input_mode_only_report(int player, PadReport* report);
bool input_raw_sample(int player, uint16_t* buttons, uint8_t axes[4]);

// The callbacks the host's pad pipeline runs for player index 0, in its
// slot order. Slots 3 (mod controller source poll) and 9 (mod pad
// transform) are the host's own and left empty here.
struct PadSourceCallbacks {
    void* user;
    bool (*release_guard)();
    bool (*host_poll)(int player, PadReport* report, bool suppress, bool raw_axes);
    void* mod_source_poll;
    int (*mode_only)(int player, PadReport* report);
    void (*merge)(int player, const ModControllerSourceState* state, bool suppress, PadReport* report);
    void (*mouse_release)();
    void (*mouse_pad_update)(bool host_sampled, bool analog, uint16_t buttons, uint8_t* right_x, uint8_t* right_y);
    uint32_t (*triggers)(int player, uint8_t* left, uint8_t* right);
    void* mod_pad_transform;
    bool (*raw_sample)(int player, uint16_t* buttons, uint8_t axes[4]);
};
void input_pad_source_callbacks(PadSourceCallbacks* out);

// Press-preserving sampler (152-byte caller-owned state).
struct PadPressSampler {
    uint32_t struct_size;
    uint32_t generation;
    uint32_t word;
    uint32_t valid;
    uint64_t frame;
    uint32_t seen[16];
    uint32_t pending[16];
};
static_assert(sizeof(PadPressSampler) == 152);
bool pad_press_sampler_poll(bool suppress, PadPressSampler* state, uint32_t buttons, uint32_t* out);
bool pad_press_sampler_step(PadPressSampler* state, const struct PadPressCounters* counters, uint64_t frame,
                            uint32_t buttons, uint32_t* out);

#include "host/input/mouse.h"
