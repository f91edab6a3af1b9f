// A buttons word per frame in which every press the port counted is seen for
// at least one frame, and two presses of one button are split by a release.
#include <cstring>

#include "host/input/host_input.h"
#include "input/pad.h"

namespace {
// Turns press counters into one buttons word per frame, where a set bit means pressed. The poll
// function checks that live input may be used, fetches the counters and runs the step, which keeps
// the last word and a backlog of unshown presses per button. A lost sequence is restarted from the
// caller's word.
void reset(PadPressSampler* s) {
    std::memset(s, 0, sizeof *s);
    s->struct_size = sizeof *s;
}
}  // namespace

bool pad_press_sampler_step(PadPressSampler* s, const PadPressCounters* c, uint64_t f, uint32_t w, uint32_t* out) {
    // Asking again within one frame repeats the stored word and consumes no presses; a skipped
    // frame or a new generation restarts.
    if (s->valid && s->generation == c->press_generation && (f == s->frame || f == s->frame + 1)) {
        if (f == s->frame) {
            *out = s->word;
            return true;
        }
        bool overflow = false;
        for (int j = 0; j < 16; ++j) {
            const uint32_t d = c->press_counts[j] - s->seen[j];
            // A backlog above four presses would lag too far behind, so the sampler restarts.
            if (d > 4 || d + s->pending[j] > 4) overflow = true;
        }
        if (!overflow) {
            uint32_t word = 0;
            for (int j = 0; j < 16; ++j) {
                const uint32_t bit = 1u << j;
                const uint32_t e = s->pending[j] + (c->press_counts[j] - s->seen[j]);
                s->seen[j] = c->press_counts[j];
                const bool held = (c->pressed_mask & bit) != 0;
                // Two presses in one frame on a released button show as down with one pending,
                // then up, then down again.
                if (s->word & bit) {
                    if (held && e == 0) {
                        word |= bit;
                        s->pending[j] = 0;
                    } else {
                        s->pending[j] = e;
                    }
                } else if (e > 0) {
                    word |= bit;
                    s->pending[j] = e - 1;
                } else {
                    if (held) word |= bit;
                    s->pending[j] = 0;
                }
            }
            s->word = word;
            s->frame = f;
            *out = word;
            return true;
        }
    }
    // Nothing is written to out on this path; the next frame continues from this state.
    reset(s);
    s->generation = c->press_generation;
    s->frame = f;
    s->word = w & 0xFFFF;
    s->valid = 1;
    std::memcpy(s->seen, c->press_counts, sizeof s->seen);
    return false;
}

bool pad_press_sampler_poll(bool suppress, PadPressSampler* s, uint32_t buttons, uint32_t* out) {
    if (s == nullptr) return false;
    PadPressCounters c{};
    if (s->struct_size != sizeof *s || out == nullptr || pad_input_override() || suppress ||
        !host_input.sampler_enabled || !input_gates_clear(-1) || mouse_policy_present() ||
        !pad_press_counters(0, &c)) {
        // State is cleared only when its size matches, since reset writes the whole struct.
        if (s->struct_size == sizeof *s) reset(s);
        return false;
    }
    return pad_press_sampler_step(s, &c, host_input.frame_number, buttons, out);
}
