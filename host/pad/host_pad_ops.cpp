/*
 * Adapts the input code's callbacks, the mod controller source and the mod pad transform to the
 * function-pointer table that pad_pipeline_poll works through. The adapters ignore the user
 * pointer, which is null here, and convert between the pipeline's int flags and the callbacks'
 * bools where needed. The callbacks and the table are static locals built on first use, so the
 * returned reference stays valid between polls.
 */
#include "host/pad/host_pad_ops.h"

#include "host/input/mouse.h"

namespace {

// The input code's callbacks, fetched once; the table below adapts them to
// the pipeline's slots.
const PadSourceCallbacks& input_callbacks() {
    static const PadSourceCallbacks callbacks = [] {
        PadSourceCallbacks c{};
        input_pad_source_callbacks(&c);
        return c;
    }();
    return callbacks;
}

int suppressed(void*, int, PadReport*) { return input_callbacks().release_guard() ? 1 : 0; }

int poll_host(void*, int player, PadReport* report, int suppress) {
    return input_callbacks().host_poll(player, report, suppress != 0, false) ? 1 : 0;
}

int poll_source(void*, int player, ModControllerState* state, int* neutral) {
    return mod_controller_source_poll(player, state, neutral);
}

void source_neutral(void*, int player, PadReport* report) { input_callbacks().mode_only(player, report); }

void merge_source(void*, int player, const ModControllerState* state, int suppress, PadReport* report) {
    // Copied field by field because the input code's struct holds the sticks as one array, in the
    // order lx, ly, rx, ry.
    const ModControllerSourceState s{state->struct_size, state->buttons, {state->lx, state->ly, state->rx, state->ry},
                                     state->analog};
    input_callbacks().merge(player, &s, suppress != 0, report);
}

void no_delivery(void*) { input_callbacks().mouse_release(); }

void deliver(void*, uint8_t source, uint8_t type, uint16_t buttons, uint8_t* rx, uint8_t* ry) {
    input_callbacks().mouse_pad_update(source != 0, type == 1, buttons, rx, ry);
}

void query_extras(void*, int player, uint32_t* flags, uint32_t* left, uint32_t* right) {
    // The callback fills bytes, so they go through locals and are widened to the pipeline's 32-bit
    // fields.
    uint8_t l = 0, r = 0;
    *flags = input_callbacks().triggers(player, &l, &r);
    *left = l;
    *right = r;
}

int transform(void*, int player, const ModPadInput* input, const ModPadFrame* seed, ModPadFrame* result) {
    return mod_pad_transform_apply(player, input, seed, result);
}

int raw_analog(void*, int player, uint16_t* buttons, uint8_t axes[4]) {
    return input_callbacks().raw_sample(player, buttons, axes) ? 1 : 0;
}

}  // namespace

const PadPipelineOps& host_pad_pipeline_ops() {
    // The initialisers are positional: their order must match the members of PadPipelineOps.
    static const PadPipelineOps ops{nullptr,     suppressed, poll_host, poll_source,  source_neutral, merge_source,
                                    no_delivery, deliver,    query_extras, transform, raw_analog};
    return ops;
}
