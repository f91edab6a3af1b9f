// When the launcher draws its next frame. A frame is a whole Dear ImGui
// pass and a swap, a good share of a core on a software OpenGL; a launcher
// nobody touches draws nothing and sleeps in the event wait. It draws at
// the frame rate while something moves (a job, a preparation, a scripted
// run, the netplay screens, a held button), for a few frames and a moment
// after any event (the UI library settles a click or a hover over the
// frames that follow it), and once at each timed wake a widget asks for
// (a hover delay running out, the text cursor's blink, a message that
// expires).
#pragma once

// What the frame loop knows before it waits.
struct RedrawInputs {
    // Something changes without input: drawn at the frame rate.
    bool busy = false;
    // A mouse button, key or pad direction held, or an item active (a drag,
    // a repeating button): the frame rate, as the UI acts on time held.
    bool input_held = false;
    // Frames drawn since the last event, and milliseconds since that event.
    int frames_since_input = 0;
    double ms_since_input = 0;
    // The earliest timed wake the last frame asked for, in milliseconds from
    // now (0 or less: due); none when `has_wake` is false.
    bool has_wake = false;
    double ms_until_wake = 0;
    // Milliseconds since the last frame was drawn.
    double ms_since_draw = 0;
};

struct RedrawDecision {
    bool draw = false;  // draw a frame now (after taking the queued events)
    int wait_ms = 0;    // otherwise wait for an event at most this long, then decide again
};

// The frame period while anything moves.
constexpr int kRedrawFrameMs = 16;
// After an event: at least this many frames and for at least this long.
constexpr int kRedrawSettleFrames = 3;
constexpr int kRedrawSettleMs = 250;
// The longest wait with nothing pending: the loop looks at its flags again
// (a close asked for by a job, say) without drawing.
constexpr int kRedrawIdleWaitMs = 500;

// An event that arrives during the wait is drawn at once whatever this said.
RedrawDecision launcher_redraw_decide(const RedrawInputs& in);

// The text cursor of the active field blinks on the UI library's timer
// (shown for 0.8 s of each 1.2 s, shown while the timer is below zero just
// after typing): milliseconds until it next turns on or off.
double caret_blink_wait_ms(double cursor_anim_seconds);

// Timed wakes asked for while a frame is drawn: a widget whose look changes
// after `seconds` without input (a hover delay, a message that expires)
// asks to be drawn again then. The frame loop takes the earliest at the end
// of each frame (false: none asked for).
void launcher_wake_within(double seconds);
bool launcher_take_wake(double* seconds);
