// Developer diagnostics that follow the Start button through the input path,
// so a run without netplay and a run with it can be compared line by line:
// the bisect samples (SDL, captured record, debounced value, the SIO port's
// answer) and the per-frame consumer line of the Start bit the guest's pad
// port receives. Switches are environment variables read once; output goes
// to standard error.
#pragma once

#include <cstdint>

bool start_bisect_enabled();
bool start_bisect_no_gc_update();
bool start_bisect_no_tiphold_capture();
bool start_bisect_no_catchup();
bool start_bisect_no_replay_produce();
bool start_bisect_spin();
bool start_consumer_enabled();

// sdl, cap, deb, sio: positive pressed, 0 released, negative not available.
void trace_start_bisect_sample(const char* path, uint32_t sim, int32_t sdl, int32_t cap, int32_t deb, int32_t sio,
                               bool latch, bool tip_hold, bool resim);
uint32_t start_consumer_next_sim();
void trace_start_consumer(int port, uint32_t sim, uint16_t buttons);

// Forgets the cached switches and counters (tests).
void start_diagnostics_reset();
