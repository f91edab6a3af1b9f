// Player 1's controller as mods may take it over: a controller source that
// replaces the host's reading of the pad with a state the mod fills, and a
// pad transform that rewrites the finished pad frame. Both are checked
// strictly, fall back to a neutral pad on bad data and log bad data at a
// limited rate. pad_pipeline_poll combines the host pad, the source and
// the transform through a table of callbacks. Only player index 0 can be
// hooked. Main thread only.
#pragma once

#include <cstdint>

#include "host/input/host_input.h"

struct ModControllerState {
    uint32_t struct_size;  // 28
    uint32_t buttons;      // active low, 0..0xFFFF
    uint32_t lx, ly, rx, ry;
    uint32_t analog;       // 0 digital, 1 analog
};
static_assert(sizeof(ModControllerState) == 28);

struct ModPadInput {
    uint32_t struct_size;  // 44
    uint32_t player, buttons, lx, ly, rx, ry, type, flags, left_trigger, right_trigger;
};
static_assert(sizeof(ModPadInput) == 44);

struct ModPadFrame {
    uint32_t struct_size;  // 40
    uint32_t buttons, type, lx, ly, rx, ry, extra1, extra2, extra3;
};
static_assert(sizeof(ModPadFrame) == 40);

// Fills the state (pre-filled neutral); non-zero when it did.
using ModControllerSourceFn = int (*)(ModControllerState* state);
// Rewrites the frame (pre-filled with the seed); non-zero to use it.
using ModPadTransformFn = int (*)(const ModPadInput* input, ModPadFrame* frame);

struct ModPadTransformDesc {
    uint32_t struct_size;    // 24
    uint32_t allowed_types;  // bit n allows pad type n; 1..15
    uint32_t initial_type;   // 0..3, allowed
    uint32_t reserved;
    ModPadTransformFn callback;
};
static_assert(sizeof(ModPadTransformDesc) == 24);

int mod_controller_source_set(int player, ModControllerSourceFn callback);
int mod_controller_source_set_mode_handling(int player, int value);
void mod_controller_source_reset();
void mod_controller_source_new_frame();
bool mod_controller_source_active(int player);
bool mod_controller_source_mode_handling(int player);
int mod_controller_source_poll(int player, ModControllerState* state, int* neutral);

int mod_pad_transform_set(int player, const ModPadTransformDesc* desc);
void mod_pad_transform_reset();
int mod_pad_transform_type(int player);
int mod_pad_transform_apply(int player, const ModPadInput* input, const ModPadFrame* seed, ModPadFrame* result);

struct PadPipelineOps {
    void* user;
    int (*suppressed)(void* user, int player, PadReport* report);
    int (*poll_host)(void* user, int player, PadReport* report, int suppressed);
    int (*poll_source)(void* user, int player, ModControllerState* state, int* neutral);
    void (*source_neutral)(void* user, int player, PadReport* report);
    void (*merge_source)(void* user, int player, const ModControllerState* state, int suppressed, PadReport* report);
    void (*no_delivery)(void* user);
    void (*deliver)(void* user, uint8_t source, uint8_t type, uint16_t buttons, uint8_t* rx, uint8_t* ry);
    void (*query_extras)(void* user, int player, uint32_t* flags, uint32_t* left_trigger, uint32_t* right_trigger);
    int (*transform)(void* user, int player, const ModPadInput* input, const ModPadFrame* seed, ModPadFrame* result);
    int (*raw_analog)(void* user, int player, uint16_t* buttons, uint8_t axes[4]);
};

// One poll of a player's pad; the report's last byte is the source byte
// that the callback producing it set, handed on to delivery.
bool pad_pipeline_poll(const PadPipelineOps& ops, int player, PadReport* report);

// An SDL trigger axis value as 0..255.
uint32_t pad_trigger_scale(int32_t value);
