// The checked setters of the session's mod policy.
#include "modhost/policy/session_policy.h"

#include <cstdio>

#include "host/neighbours.h"
#include "modhost/hooks/feature_settings.h"

namespace {

ModSessionPolicy policy;
// Kept outside the policy record, so reset_mod_session_policy leaves it alone and
// reset_native_vblank_fps has to clear it.
uint32_t vblank_fps = 0;

// Rates a display can pace at: 0 for uncapped or display refresh, else 60..1000.
bool rate_ok(uint32_t rate) { return rate == 0 || (rate >= 60 && rate <= 1000); }

}  // namespace

// The reference stays valid across resets, because a reset assigns into this same object.
ModSessionPolicy& mod_session_policy() { return policy; }

void reset_mod_session_policy(bool vsync, uint32_t interpolated_fps, bool temporal_blending, uint32_t auto_skip_fmv) {
    // The whole record goes back to its defaults first; the host's four values must follow, or
    // this assignment would wipe them.
    policy = ModSessionPolicy{};
    policy.vsync = vsync;
    policy.interpolated_fps = interpolated_fps;
    policy.temporal_blending = temporal_blending;
    policy.auto_skip_fmv = auto_skip_fmv;
}

extern "C" {

// Like the other setters here, checks its arguments before storing anything, so a rejected call
// leaves the earlier choice in force; a later accepted call replaces it.
bool mod_select_native_vblank_pacing(uint32_t rate) {
    if (!rate_ok(rate)) {
        std::fprintf(stderr, "kestrelix: mod rejected invalid native VBlank rate %u FPS\n", rate);
        return false;
    }
    policy.native_pacing = true;
    // Zero means uncapped and is kept out of the division: 0 gives 0.0 ms, 120 gives 8.3333 ms.
    const double ms = rate == 0 ? 0.0 : 1000.0 / rate;
    policy.native_frame_ms[0] = policy.native_frame_ms[1] = ms;
    // Vsync is cleared only for uncapped or faster than 60; a rate of exactly 60 leaves it as it
    // was.
    if (rate == 0 || rate > 60) {
        policy.vsync = false;
        check_vsync_feature_declared();
    }
    if (rate == 0)
        std::printf("kestrelix: mod selected uncapped native guest VBlank pacing\n");
    else
        std::printf("kestrelix: mod selected native guest VBlank pacing at %u FPS (%.4f ms/frame)\n", rate, ms);
    return true;
}

bool mod_select_temporal_blending(uint32_t presents_per_second) {
    if (!rate_ok(presents_per_second)) {
        std::fprintf(stderr, "kestrelix: mod rejected invalid interpolated frame rate %u FPS\n", presents_per_second);
        return false;
    }
    policy.presentation_override = true;
    // Unlike native pacing, every accepted rate clears vsync, 60 included. The native pacing
    // fields are not touched, so guest timing stays as it was.
    policy.vsync = false;
    check_vsync_feature_declared();
    policy.temporal_blending = true;
    policy.interpolated_fps = presents_per_second;
    if (presents_per_second == 0)
        std::printf("kestrelix: mod selected display-refresh presentation-only temporal blending; guest timing "
                    "remains stock (no motion vectors)\n");
    else
        std::printf("kestrelix: mod selected presentation-only temporal blending at %u presents/s; guest timing "
                    "remains stock (no motion vectors)\n",
                    presents_per_second);
    return true;
}

bool mod_select_interpolation_blend(uint32_t blend) {
    static const char* const names[] = {"linear crossfade", "motion-adaptive clarity",
                                        "hold (render passes supply in-between frames)"};
    // This limit also guards the index into names below, so a new blend needs both a higher limit
    // and a new entry.
    if (blend > 2) {
        std::fprintf(stderr, "kestrelix: mod rejected invalid frame-interpolation blend %u\n", blend);
        return false;
    }
    policy.interpolation_blend = blend;
    std::printf("kestrelix: frame-interpolation blend = %s\n", names[blend]);
    return true;
}

bool mod_select_interpolation_source(uint32_t source) {
    if (source > 1) {
        std::fprintf(stderr, "kestrelix: mod rejected invalid frame-interpolation source %u\n", source);
        return false;
    }
    policy.interpolation_source = source;
    std::printf("kestrelix: frame-interpolation source = %s\n", source == 0 ? "every guest VBlank" : "guest frame flips");
    return true;
}

bool mod_select_auto_skip_fmv(uint32_t value) {
    if (value > 1) {
        std::fprintf(stderr, "kestrelix: mod rejected invalid auto-skip-FMV value %d\n", static_cast<int>(value));
        return false;
    }
    // Overwrites the value the host passed to reset_mod_session_policy; the next reset puts the
    // host's value back.
    policy.auto_skip_fmv = value;
    std::printf("kestrelix: mod %s automatic FMV skipping\n", value ? "enabled" : "disabled");
    return true;
}

bool mod_select_bezel_artwork(const char* path) {
    // The null test has to come first, since the second test reads through the pointer.
    if (path == nullptr || path[0] == '\0') {
        std::fprintf(stderr, "kestrelix: mod rejected empty bezel artwork path\n");
        return false;
    }
    // The string keeps its own copy, so the caller's buffer need not outlive the call.
    policy.bezel_artwork = path;
    policy.presentation_override = true;
    std::printf("kestrelix: mod selected bezel artwork %s\n", path);
    return true;
}

bool mod_select_load_acceleration(uint32_t multiplier, uint32_t release_frames) {
    // Both limits fit int32_t, so the casts below cannot turn negative and be mistaken for the -1
    // that marks an unset field. Zero is accepted for either argument and differs from unset.
    if (multiplier > 1024 || release_frames > 60) {
        std::fprintf(stderr, "kestrelix: mod rejected load acceleration (multiplier %u, release frames %u)\n",
                     multiplier, release_frames);
        return false;
    }
    policy.load_accel_multiplier = static_cast<int32_t>(multiplier);
    policy.load_accel_release_frames = static_cast<int32_t>(release_frames);
    return true;
}

// Takes one of two forms. A divisor of 1 to 1024 wins and the budget argument is ignored: (4, 50)
// stores 4 and -1. A divisor of 0 needs a budget of 1 to 256: (0, 8) stores 0 and 8, while (0, 0)
// is rejected.
bool mod_select_disc_speed(uint32_t divisor, uint32_t instant_budget) {
    if (divisor >= 1 && divisor <= 1024) {
        policy.disc_speed_divisor = static_cast<int32_t>(divisor);
        // Clears a budget left by an earlier instant choice, so the two forms are never set
        // together.
        policy.disc_instant_budget = -1;
        return true;
    }
    if (divisor == 0 && instant_budget >= 1 && instant_budget <= 256) {
        policy.disc_speed_divisor = 0;
        policy.disc_instant_budget = static_cast<int32_t>(instant_budget);
        return true;
    }
    std::fprintf(stderr, "kestrelix: mod rejected disc speed (divisor %u, instant budget %u)\n", divisor,
                 instant_budget);
    return false;
}

bool mod_override_controller_mode(int32_t player, uint32_t mode) {
    // Only player 0 and modes 1 and 2 are accepted, so the stored mode cannot equal the -1 that
    // means no override.
    if (player != 0 || (mode != 1 && mode != 2)) {
        std::fprintf(stderr, "kestrelix: mod rejected controller-mode override (player %u, mode %u)\n",
                     static_cast<uint32_t>(player), mode);
        return false;
    }
    policy.controller_mode_override = static_cast<int32_t>(mode);
    return true;
}

bool mod_select_controller_presentation(int32_t player, void* callback, uint32_t initial_mode, int32_t flag) {
    if (player != 0 || callback == nullptr || (initial_mode != 1 && initial_mode != 2)) {
        std::fprintf(stderr, "kestrelix: mod rejected controller-presentation policy (player %u, initial mode %u)\n",
                     static_cast<uint32_t>(player), initial_mode);
        return false;
    }
    // Replaces all three fields together. The callback is only stored as an untyped pointer and is
    // not called here, so it must still be valid when it is used.
    policy.controller_presentation = {callback, initial_mode, flag != 0};
    return true;
}

bool set_native_vblank_fps(uint32_t fps) {
    // Refuses without a message, unlike the setters above, and keeps the old value: 0 and 120
    // pass, 119 does not. The upper limit also keeps the cast in title_internal_resolution from
    // going negative.
    if (fps != 0 && (fps < 120 || fps > 8192)) return false;
    vblank_fps = fps;
    return true;
}
uint32_t native_vblank_fps() { return vblank_fps; }
void reset_native_vblank_fps() { vblank_fps = 0; }
}

// A game module's value is a height in lines (0 none): the host takes it as
// the title's own internal-resolution request, which its internal scale,
// dynamic-resolution floor and display timing follow.
int32_t title_internal_resolution() { return static_cast<int32_t>(vblank_fps); }
