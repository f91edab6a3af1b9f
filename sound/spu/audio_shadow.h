// The audio shadow: an optional second mixer that re-mixes the dry voices in
// floating point with Catmull-Rom interpolation and, while its level envelope
// agrees with the integer ("canon") mix, replaces the chunk with its own.
// CD/XA input always keeps the canon mix.
#pragma once

#include <cstdint>

void spu_set_float_shadow(bool on);
bool spu_shadow_enabled();

struct SpuShadowStatus {
    int32_t enabled, active;
    uint32_t windows, bad_windows, good_streak, required_good, degradations;
    float gain;
    char reason[160];
};
void spu_shadow_status(SpuShadowStatus* out);

// Used by the SPU's mixer.
void spu_shadow_reset();
void spu_shadow_begin_chunk();
void spu_shadow_capture_voice(uint32_t sample, const int16_t* block, int32_t position, uint32_t counter,
                              int32_t level, int32_t volume_left, int32_t volume_right);
void spu_shadow_capture_sample(uint32_t sample, int32_t main_left, int32_t main_right, bool enabled);
void spu_shadow(int16_t* frames, uint32_t count);
