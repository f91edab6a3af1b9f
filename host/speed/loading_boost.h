// Loading boost: while the game loads from disc (the drive reads, or a load
// burst ended moments ago) with load acceleration chosen for the session,
// the host runs the guest faster, paced at the chosen multiple of the frame
// rate (unpaced below 2x) and showing one frame in 30. It starts on the
// fourth consecutive loading frame and holds for a few frames after the
// loading stops. Every change of the reading, loading and boost states is
// kept in a ring of 512 entries for the debug server.
#pragma once

#include <cstdint>

// The session's load-acceleration choice (a mod selects it at session
// start; off otherwise).
struct LoadAcceleration {
    bool on = false;
    int32_t multiplier = 0;      // 0 uncapped
    int32_t release_frames = 6;  // frames the boost holds after loading stops
};
LoadAcceleration& load_acceleration();
// Session start: back to off, multiplier 0, 6 release frames.
void load_acceleration_reset();

struct LoadingBoostState {
    uint32_t loading_frames = 0;  // consecutive, stops at 0x100000
    int32_t hold = 0;
};
// One frame's decision; `suspended` (netplay, a self-check re-simulation)
// resets the counter and the hold like a session without acceleration.
bool loading_boost_step(LoadingBoostState& state, const LoadAcceleration& acceleration, bool loading,
                        bool suspended);

struct LoadTransition {
    uint32_t frame;
    uint32_t ticks;           // host milliseconds from the program's start (steady)
    uint16_t loading_frames;  // capped at 0xFFFF
    uint8_t reading, loading, boost;
};
// The host frame's step: true while the boost (or the BIOS boot phase)
// counts as active this frame.
bool loading_boost_frame(uint32_t frame);
uint64_t load_transition_count();
// 1 and the entry while `sequence` is still in the ring, else 0.
int read_load_transition(uint64_t sequence, LoadTransition* out);
// Frames that ran boosted (read by the debug server).
uint64_t loading_boost_frames();
void loading_boost_count_frame();
void loading_boost_reset();
