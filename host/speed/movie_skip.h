// Automatic movie skipping: an MDEC decode while CD audio plays (or, for
// titles whose movies carry no XA sound, any decode) opens a short window in
// which fast-forward is forced and the movie is ended, either by writing the
// title's "movie finished" total into its table or by pressing Start.
#pragma once

#include <cstdint>

struct MovieSkipSettings {
    bool enabled = false;
    uint32_t total_table = 0;  // guest address of the per-movie totals, 0: press Start instead
    uint32_t movie_id = 0;     // guest address of the current movie's number
    uint16_t end_total = 3;
    bool no_xa = false;
    int32_t no_xa_hold = 4;
};
MovieSkipSettings& movie_skip_settings();

struct MovieSkipState {
    uint32_t last_count = 0;
    int32_t window = 0;
};

// One frame's decision from the MDEC decode count and whether CD audio
// plays; true when the window acts on this frame.
bool movie_skip_step(MovieSkipState& state, const MovieSkipSettings& settings, uint32_t decode_count, bool cdda);

// The host frame's step: reads the counters, ends the movie while the window
// acts, and returns whether it acted. Skipped during netplay.
bool movie_skip_frame();
void movie_skip_reset();
