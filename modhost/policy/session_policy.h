// The session's presentation and pacing choices that mods make through small
// checked setters: native VBlank pacing, temporal blending, frame
// interpolation, FMV skipping, bezel artwork, load acceleration, disc speed
// and the controller policy. The host resets the record at each session start
// before the activations and applies it afterwards. The display aspect has its
// own state (modhost/presentation.h). Main thread only.
#pragma once

#include <cstdint>
#include <string>

struct ModControllerPresentation {
    void* callback = nullptr;
    uint32_t initial_mode = 1;
    bool flag = false;
};

struct ModSessionPolicy {
    bool native_pacing = false;
    double native_frame_ms[2] = {0, 0};   // 1000 / rate, 0 uncapped
    bool temporal_blending = false;
    bool presentation_override = false;
    uint32_t interpolation_blend = 0;
    uint32_t interpolation_source = 0;
    uint32_t auto_skip_fmv = 0;
    std::string bezel_artwork;
    int32_t load_accel_multiplier = -1, load_accel_release_frames = -1;
    int32_t disc_speed_divisor = -1, disc_instant_budget = -1;
    int32_t controller_mode_override = -1;
    ModControllerPresentation controller_presentation;
    // Host-owned values two setters write: vsync and the interpolated rate.
    bool vsync = true;
    uint32_t interpolated_fps = 0;
};

ModSessionPolicy& mod_session_policy();
// Session start: everything unset; vsync, the interpolated rate, temporal
// blending and FMV skipping go back to the values the host saved.
void reset_mod_session_policy(bool vsync, uint32_t interpolated_fps, bool temporal_blending, uint32_t auto_skip_fmv);

extern "C" {
bool mod_select_native_vblank_pacing(uint32_t rate);
bool mod_select_temporal_blending(uint32_t presents_per_second);
bool mod_select_interpolation_blend(uint32_t blend);
bool mod_select_interpolation_source(uint32_t source);
bool mod_select_auto_skip_fmv(uint32_t value);
bool mod_select_bezel_artwork(const char* path);
bool mod_select_load_acceleration(uint32_t multiplier, uint32_t release_frames);
bool mod_select_disc_speed(uint32_t divisor, uint32_t instant_budget);
bool mod_override_controller_mode(int32_t player, uint32_t mode);
bool mod_select_controller_presentation(int32_t player, void* callback, uint32_t initial_mode, int32_t flag);

// 0 off, else 120..8192 for game modules; the host takes it as the title's
// internal-resolution request in lines (title_internal_resolution,
// host/neighbours.h) until the next session start.
bool set_native_vblank_fps(uint32_t fps);
uint32_t native_vblank_fps();
void reset_native_vblank_fps();
}
