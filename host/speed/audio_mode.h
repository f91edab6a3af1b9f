// Host audio mode: once per host frame, decides how the audio output behaves
// for the frame just emulated (normal, turbo, or muted around a skipped
// movie), with the fades around a mute and the catch-up rule that drains a
// too-full output buffer after underruns.
#pragma once

#include <cstdint>

void audio_mode_frame(bool turbo_input, bool fast_forward_forced, bool boost_active, bool movie_skip_acting);

// game.toml `turbo_audio_sink`; the debug server may switch it.
void audio_mode_set_turbo_sink_enabled(int on);
int audio_mode_turbo_sink_enabled();
int audio_mode_turbo_sink_active();
// Leaving a menu or pause loop forgets a pending fade-in.
void audio_mode_clear_fade_in();
// The frame pacer's view used by the catch-up rule: the deadline and now in
// performance-counter ticks, the period in ms. A run without a pacer (period
// 0) never arms catch-up.
void audio_mode_set_pacer(uint64_t deadline_ticks, double period_ms);
bool audio_mode_catch_up_armed();
void audio_mode_reset();

// The player's master volume, 0..100 (the on-screen display's setting).
int host_master_volume();
void host_set_master_volume(int volume);
