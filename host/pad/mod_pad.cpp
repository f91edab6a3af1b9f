// The mod controller source, the mod pad transform and the per-poll pad
// pipeline. Bad data never reaches the console: an invalid state or frame
// is replaced by the neutral one and reported every 600th time.
#include "host/pad/mod_pad.h"

#include <cstdio>

namespace {

// Buttons are active low, so 0xFFFF means none pressed; 128 centres each axis.
constexpr ModControllerState kNeutralState = {28, 0xFFFF, 128, 128, 128, 128, 1};

// The mod's source and its result for the current frame. While latched_valid is set, polls repeat
// the latched state instead of calling the mod again. pending_neutral marks one neutral state
// still owed after a source was removed.
struct SourceHook {
    ModControllerSourceFn callback = nullptr;
    bool mode_handling = false;
    bool pending_neutral = false;
    ModControllerState latched = kNeutralState;
    int latched_neutral = 0;
    bool latched_valid = false;
    uint32_t invalid = 0;
} source;

// The description counts only while registered is set. neutral_once is the transform's counterpart
// of pending_neutral: one neutral frame owed after removal.
struct TransformHook {
    bool registered = false;
    ModPadTransformDesc desc{};
    bool neutral_once = false;
    uint32_t invalid = 0;
} transform;

bool state_valid(const ModControllerState& s) {
    return s.struct_size == 28 && s.buttons <= 0xFFFF && s.lx <= 255 && s.ly <= 255 && s.rx <= 255 && s.ry <= 255 &&
           s.analog <= 1;
}

// The type is checked against 3 before it is used as a shift count. With allowed_types 10 (types 1
// and 3), type 2 gives 10 >> 2 = 2, whose low bit is 0, so the frame is refused.
bool frame_valid(const ModPadFrame& f) {
    return f.struct_size == 40 && f.buttons <= 0xFFFF && f.type <= 3 && (transform.desc.allowed_types >> f.type & 1) &&
           f.lx <= 255 && f.ly <= 255 && f.rx <= 255 && f.ry <= 255 && f.extra1 <= 255 && f.extra2 <= 255 &&
           f.extra3 <= 255;
}

ModPadFrame neutral_frame(uint32_t type) { return {40, 0xFFFF, type, 128, 128, 128, 128, 0, 0, 0}; }

void source_removed() {
    source.latched_valid = false;
    source.invalid = 0;
    source.mode_handling = false;
    // Must be tested before the callback is cleared: only a source that was really installed
    // leaves a neutral state behind, and a second removal does not cancel one still owed.
    if (source.callback) source.pending_neutral = true;
    source.callback = nullptr;
}

}  // namespace

int mod_controller_source_set(int player, ModControllerSourceFn callback) {
    if (player != 0) return 0;
    if (!callback) {
        source_removed();
        return 1;
    }
    // Dropping the latch lets the new callback answer even if its predecessor was already polled
    // this frame.
    source.latched_valid = false;
    source.invalid = 0;
    source.callback = callback;
    source.pending_neutral = false;
    source.mode_handling = true;
    return 1;
}

int mod_controller_source_set_mode_handling(int player, int value) {
    if (player != 0 || value < 0 || value > 1 || !source.callback) return 0;
    source.mode_handling = value == 1;
    return 1;
}

void mod_controller_source_reset() { source_removed(); }
// Has to run between frames, or mod_controller_source_poll keeps returning the first state it
// latched.
void mod_controller_source_new_frame() { source.latched_valid = false; }
bool mod_controller_source_active(int player) { return player == 0 && source.callback; }
bool mod_controller_source_mode_handling(int player) {
    return player == 0 && source.callback && source.mode_handling;
}

// Answers from the latch, then an owed neutral, then the callback, and latches whatever it
// delivers. After a removal the next poll returns neutral with *neutral = 1, later polls repeat
// that until mod_controller_source_new_frame, and then the result is 0 and the host pad takes
// over.
int mod_controller_source_poll(int player, ModControllerState* state, int* neutral) {
    if (neutral) *neutral = 0;
    if (!state || player != 0) return 0;
    if (!source.callback && !source.latched_valid && !source.pending_neutral) return 0;
    if (source.latched_valid) {
        *state = source.latched;
        if (neutral) *neutral = source.latched_neutral;
        return 1;
    }
    *state = kNeutralState;
    int is_neutral = 0;
    if (source.pending_neutral) {
        source.pending_neutral = false;
        is_neutral = 1;
    } else if (!source.callback(state)) {
        *state = kNeutralState;
    } else if (!state_valid(*state)) {
        // The old count decides, so the 1st, 601st and 1201st invalid states are logged, while the
        // message prints the count including this one.
        const uint32_t before = source.invalid++;
        if (before % 600 == 0)
            std::fprintf(stderr,
                         "kestrelix: mod controller source (player %u) returned an invalid state (struct_size %u, "
                         "expected %u; buttons 0x%x lx %u ly %u rx %u ry %u analog %u); delivering neutral (%u so "
                         "far)\n",
                         unsigned(player), state->struct_size, 28u, state->buttons, state->lx, state->ly, state->rx,
                         state->ry, state->analog, source.invalid);
        *state = kNeutralState;
    } else if (state->analog == 0) {
        // A digital state has no stick positions, so whatever the mod left in the axes is replaced
        // by the centre.
        state->lx = state->ly = state->rx = state->ry = 128;
    }
    source.latched = *state;
    source.latched_neutral = is_neutral;
    source.latched_valid = true;
    if (neutral) *neutral = is_neutral;
    return 1;
}

int mod_pad_transform_set(int player, const ModPadTransformDesc* desc) {
    if (player != 0) return 0;
    if (!desc) {
        // Removing when nothing is registered leaves an owed neutral frame as it was.
        if (transform.registered) transform.neutral_once = true;
        transform.registered = false;
        transform.desc = {};
        return 1;
    }
    // A rejected description leaves an earlier registration in force. The initial type must be
    // among the allowed ones: allowed_types 6 with initial_type 3 gives 6 >> 3 = 0 and is refused.
    const bool ok = desc->struct_size == 24 && desc->callback && desc->allowed_types >= 1 &&
                    desc->allowed_types <= 15 && desc->initial_type <= 3 &&
                    (desc->allowed_types >> desc->initial_type & 1);
    if (!ok) {
        std::fprintf(stderr,
                     "kestrelix: mod pad transform (player %u) rejected: struct_size %u (expected %u), callback %s, "
                     "allowed_types 0x%x, initial_type %u\n",
                     unsigned(player), desc->struct_size, 24u, desc->callback ? "set" : "NULL", desc->allowed_types,
                     desc->initial_type);
        return 0;
    }
    transform.desc = *desc;
    transform.registered = true;
    transform.neutral_once = false;
    transform.invalid = 0;
    return 1;
}

void mod_pad_transform_reset() {
    // Goes through the normal removal, so a registered transform still hands out its one neutral
    // frame after a reset.
    mod_pad_transform_set(0, nullptr);
    transform.invalid = 0;
}

int mod_pad_transform_type(int player) {
    return player == 0 && transform.registered ? int(transform.desc.initial_type) : -1;
}

// Returns 0 only when there is nothing to apply, and the caller then keeps its report. A callback
// that declines or returns bad data still yields 1, with the seed or a neutral frame as the
// result.
int mod_pad_transform_apply(int player, const ModPadInput* input, const ModPadFrame* seed, ModPadFrame* result) {
    if (player != 0 || !input || !result) return 0;
    if (!transform.registered) {
        if (!transform.neutral_once) return 0;
        transform.neutral_once = false;
        *result = neutral_frame(input->type);
        return 1;
    }
    ModPadFrame frame = seed ? *seed
                             : ModPadFrame{40, input->buttons, input->type, input->lx, input->ly, input->rx, input->ry,
                                           0, 0, 0};
    // The callback may have written to the frame before declining, so the untouched copy is what
    // gets returned.
    const ModPadFrame before = frame;
    if (!transform.desc.callback(input, &frame)) {
        *result = before;
        return 1;
    }
    if (frame_valid(frame)) {
        *result = frame;
        return 1;
    }
    const uint32_t count = transform.invalid++;
    if (count % 600 == 0)
        std::fprintf(stderr,
                     "kestrelix: mod pad transform (player %u) returned an invalid frame (struct_size %u, type %u, "
                     "buttons 0x%x); delivering neutral (%u so far)\n",
                     unsigned(player), frame.struct_size, frame.type, frame.buttons, transform.invalid);
    *result = neutral_frame(input->type);
    return 1;
}

uint32_t pad_trigger_scale(int32_t v) {
    if (v <= 0) return 0;
    if (v >= 32767) return 255;
    // Adding 16383, about half the divisor, rounds to nearest: 64 gives 32703 / 32767 = 0, 65
    // gives 32958 / 32767 = 1, and 16384 gives 128.
    return uint32_t((int64_t(v) * 255 + 16383) / 32767);
}

// Asks the source first and the host if it has nothing, runs the transform over the report, then
// settles mouse delivery for player 0. False means neither source nor host produced a report.
bool pad_pipeline_poll(const PadPipelineOps& ops, int player, PadReport* report) {
    const int suppressed = ops.suppressed ? ops.suppressed(ops.user, player, report) : 0;
    bool from_source = false;
    ModControllerState state{};
    int neutral = 0;
    if (ops.poll_source && ops.poll_source(ops.user, player, &state, &neutral)) {
        // An owed neutral ends the poll here: neither the host pad nor the transform is consulted.
        if (neutral) {
            ops.source_neutral(ops.user, player, report);
            if (player == 0) ops.no_delivery(ops.user);
            return true;
        }
        PadReport scratch{};
        // The host is polled into a scratch report, of which only the buttons are used. 0xFFFE
        // from the source and 0xBFFF from the host combine to 0xBFFE, keeping both presses.
        const bool host = ops.poll_host(ops.user, player, &scratch, suppressed) != 0;
        // A button pressed (low) on either side counts as pressed.
        state.buttons = host ? (state.buttons & scratch.buttons) : state.buttons;
        ops.merge_source(ops.user, player, &state, suppressed, report);
        from_source = true;
    } else if (!ops.poll_host(ops.user, player, report, suppressed)) {
        if (player == 0) ops.no_delivery(ops.user);
        return false;
    }
    if (ops.transform) {
        ModPadInput input{44, uint32_t(player), report->buttons, report->axes[0], report->axes[1], report->axes[2],
                          report->axes[3], report->type, 0, 0, 0};
        const ModPadFrame seed{40, report->buttons, report->type, report->axes[0], report->axes[1], report->axes[2],
                               report->axes[3], 0, 0, 0};
        // A digital report from the host gets raw buttons and axes in the input only. The seed
        // keeps the report's values, so a frame the mod leaves alone reproduces the report.
        if (!from_source && !suppressed && report->type == 0 && ops.raw_analog) {
            uint16_t buttons = 0;
            uint8_t axes[4] = {};
            if (ops.raw_analog(ops.user, player, &buttons, axes)) {
                input.buttons = buttons;
                input.lx = axes[0], input.ly = axes[1], input.rx = axes[2], input.ry = axes[3];
            }
        }
        if (ops.query_extras) ops.query_extras(ops.user, player, &input.flags, &input.left_trigger, &input.right_trigger);
        // Set after query_extras, because the host's version assigns the flags outright and would
        // erase this bit.
        if (from_source) input.flags |= 8;
        if (suppressed) input.left_trigger = input.right_trigger = 0;
        ModPadFrame out{};
        if (ops.transform(ops.user, player, &input, &seed, &out)) {
            // The transform still runs while input is suppressed, but only its choice of type
            // survives.
            if (suppressed) {
                out.buttons = 0xFFFF;
                out.lx = out.ly = out.rx = out.ry = 128;
                out.extra1 = out.extra2 = out.extra3 = 0;
            }
            report->buttons = uint16_t(out.buttons);
            report->type = uint8_t(out.type);
            if (out.type == 0) {
                report->axes[0] = report->axes[1] = report->axes[2] = report->axes[3] = 128;
            } else if (out.type == 3) {
                // Type 3 has its own byte order: lx, extra3, extra1, extra2. The frame's ly, rx
                // and ry are not used.
                report->axes[0] = uint8_t(out.lx), report->axes[1] = uint8_t(out.extra3);
                report->axes[2] = uint8_t(out.extra1), report->axes[3] = uint8_t(out.extra2);
            } else {
                report->axes[0] = uint8_t(out.lx), report->axes[1] = uint8_t(out.ly);
                report->axes[2] = uint8_t(out.rx), report->axes[3] = uint8_t(out.ry);
            }
        }
    }
    if (player != 0) return true;
    // The type is read after the transform, so a mod switching to type 3 also stops mouse
    // delivery. Otherwise deliver gets pointers to the last two axes and can change them in the
    // finished report.
    if (suppressed || report->type == 3)
        ops.no_delivery(ops.user);
    else
        ops.deliver(ops.user, report->host_sampled, report->type, report->buttons, &report->axes[2], &report->axes[3]);
    return true;
}
