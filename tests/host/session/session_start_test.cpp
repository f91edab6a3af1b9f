// The session start puts back what a mod may have chosen in an earlier
// session, registers the host's keep-alive for the mods' disc reads, and
// refuses a netplay session whose memory cards a mod took over; after the
// activations what the mods chose takes effect.
#include <gtest/gtest.h>

#include <string>

#include "cdrom/neighbours.h"
#include "mods/startup/session_disc.h"
#include "gte/widescreen/widescreen.h"
#include "host/frame/enhancements.h"
#include "host/neighbours.h"
#include "host/session/mod_arming.h"
#include "host/session/session.h"
#include "host/speed/loading_boost.h"
#include "host/speed/movie_skip.h"
#include "input/memcard.h"
#include "modhost/policy/session_policy.h"
#include "modhost/presentation.h"
#include "mods/startup/session.h"
#include "render_gl/present/present.h"
#include "render_gl/present/temporal_blend.h"
#include "sound/output/audio_taps.h"
#include "state/plugins/title_profile.h"
#include "state/rewind/rewind.h"

namespace {

int card_load(int, const uint8_t*, const uint8_t*, int) { return 1; }
int card_save(int, const uint8_t*, uint8_t*, int) { return 0; }

}  // namespace

TEST(SessionStart, ModChoicesAreClearedAndNetplayRefusesCardHooks) {
    SessionContext context{100, 60, 5};
    KestrelixV4::set_disc_read_keepalive_hook(nullptr);
    ASSERT_TRUE(session_start(context, false));
    EXPECT_EQ(context.mod_controller_mode, -1);
    EXPECT_EQ(context.audio_target_ms, audio_buffer_target_ms(60));
    EXPECT_NE(mod_keepalive_callback(), nullptr);

    card_set_io_hooks(card_load, card_save);
    EXPECT_TRUE(session_start(context, false));  // offline: cleared
    EXPECT_EQ(card_io_hooked(), 0);

    // A hook installed after the start is what a netplay start refuses:
    // the check runs after the reset, so only a mod of this session counts.
    card_set_io_hooks(card_load, card_save);
    EXPECT_TRUE(session_start(context, true));
    EXPECT_EQ(card_io_hooked(), 0);
}

// What the mods' activations chose takes effect after them: the controller
// mode into the session, load acceleration with its line; the next session
// start puts every choice back.
TEST(SessionStart, ModChoicesApplyAfterTheActivationsAndResetAtTheNext) {
    SessionContext context{100, 60, 5};
    ASSERT_TRUE(session_start(context, false));
    ASSERT_TRUE(mod_override_controller_mode(0, 2));
    ASSERT_TRUE(mod_select_load_acceleration(4, 10));
    ASSERT_TRUE(mod_select_disc_speed(2, 0));
    ASSERT_TRUE(mod_select_adaptive_display_aspect(21, 9));
    testing::internal::CaptureStdout();
    apply_session_mod_choices(context, false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "kestrelix: mod selected 4x load acceleration (10 release frames)\n");
    EXPECT_EQ(context.mod_controller_mode, 2);
    EXPECT_TRUE(load_acceleration().on);
    EXPECT_EQ(load_acceleration().multiplier, 4);
    EXPECT_EQ(load_acceleration().release_frames, 10);

    ASSERT_TRUE(session_start(context, false));
    const ModSessionPolicy& p = mod_session_policy();
    EXPECT_EQ(p.controller_mode_override, -1);
    EXPECT_EQ(p.load_accel_multiplier, -1);
    EXPECT_EQ(p.disc_speed_divisor, -1);
    EXPECT_FALSE(load_acceleration().on);
    uint32_t bn = 0, bd = 0;
    EXPECT_FALSE(display_aspect_adaptive(&bn, &bd));
    EXPECT_EQ(bn * 9, bd * 16);
    testing::internal::CaptureStdout();
    apply_session_mod_choices(context, false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "nothing chosen: nothing applied";
    EXPECT_EQ(context.mod_controller_mode, -1);

    ASSERT_TRUE(mod_select_load_acceleration(0, 6));
    testing::internal::CaptureStdout();
    apply_session_mod_choices(context, false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "kestrelix: mod selected uncapped load acceleration (6 release frames)\n");
    ASSERT_TRUE(session_start(context, false));
}

// A mod's temporal blending goes over the host's frame-interpolation
// setting for its session, with its rate, blend and source; the next
// session gives the host's setting back.
TEST(SessionStart, ModTemporalBlendingGoesOverTheHostSetting) {
    SessionContext context{100, 60, 5};
    ASSERT_TRUE(session_start(context, false));
    PresentPathState& p = present_path;
    p.host_frame_interpolation = false;
    p.host_frame_interpolation_fps = 0;
    ASSERT_TRUE(mod_select_temporal_blending(120));
    ASSERT_TRUE(mod_select_interpolation_blend(1));
    ASSERT_TRUE(mod_select_interpolation_source(1));
    apply_session_mod_choices(context, false);
    EXPECT_TRUE(p.frame_interpolation);
    EXPECT_EQ(p.frame_interpolation_fps, 120);
    EXPECT_EQ(interpolation_blend_mode(), 2) << "motion-adaptive clarity is the change-adaptive blend";
    int flip = 0;
    interpolation_source_diag(&flip, nullptr, nullptr, nullptr);
    EXPECT_EQ(flip, 1);

    ASSERT_TRUE(session_start(context, false));
    apply_session_mod_choices(context, false);
    EXPECT_FALSE(p.frame_interpolation);
    EXPECT_EQ(p.frame_interpolation_fps, 0);
    EXPECT_EQ(interpolation_blend_mode(), 1) << "the unset blend is the linear crossfade";
    interpolation_source_diag(&flip, nullptr, nullptr, nullptr);
    EXPECT_EQ(flip, 0);
    ASSERT_TRUE(mod_select_interpolation_blend(2));
    apply_session_mod_choices(context, false);
    EXPECT_EQ(interpolation_blend_mode(), 0) << "hold";
    ASSERT_TRUE(session_start(context, false));
    apply_session_mod_choices(context, false);
}

// A mod switching the patch sites' margin off does so for its own session.
TEST(SessionStart, LaterSessionsGiveTheSitesTheirMargin) {
    SessionContext context{100, 60, 5};
    ASSERT_TRUE(session_start(context, false));
    ws_set_auto_site_margin(0);
    ASSERT_TRUE(session_start(context, false));
    EXPECT_TRUE(ws_auto_site_margin());
}

// A mod's own guest pacing takes vsync off for its session, holds the frame
// periods whatever video standard the guest switches to, and the next
// session start puts the player's vsync and the periods back; the
// presentation settings keep reporting the player's vsync meanwhile.
TEST(SessionStart, NativePacingAndVsyncApplyForTheSessionAndComeBack) {
    // The player's vsync is on. The settings keep it from whichever window
    // or session set it last, so the test sets it and gives it back.
    struct PlayerVsync {
        const int32_t was = present_config().vsync_mode;
        PlayerVsync() { present_config().vsync_mode = 1; }
        ~PlayerVsync() { present_config().vsync_mode = was; }
    } player_vsync;
    SessionContext context{100, 60, 5};
    ASSERT_TRUE(session_start(context, false));
    const double guest = present_path.guest_period_ms, pacer = present_path.pacer_period_ms;
    present_path.vsync_mode = 1;

    const struct {
        uint32_t rate;
        double period_ms;
        bool vsync_off;
    } cases[] = {{120, 1000.0 / 120, true}, {60, 1000.0 / 60, false}, {0, 0.0, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        testing::internal::CaptureStdout();
        ASSERT_TRUE(mod_select_native_vblank_pacing(c.rate));
        apply_session_mod_choices(context, false);
        testing::internal::GetCapturedStdout();
        EXPECT_TRUE(native_pacing_selected);
        EXPECT_DOUBLE_EQ(present_path.guest_period_ms, c.period_ms);
        EXPECT_DOUBLE_EQ(present_path.pacer_period_ms, c.period_ms);
        EXPECT_EQ(session_mod_vsync_off(), c.vsync_off);
        EXPECT_EQ(present_path.vsync_mode, c.vsync_off ? 0 : 1);
        PresentSettings published{};
        present_settings_publish(&published);
        EXPECT_EQ(published.vsync, 1) << "the player's vsync, not the session's";
        // The guest switching to PAL leaves a mod's pacing alone.
        pacing_guest_standard(1000 + c.rate, true);
        EXPECT_DOUBLE_EQ(present_path.guest_period_ms, c.period_ms);

        ASSERT_TRUE(session_start(context, false));
        EXPECT_FALSE(native_pacing_selected);
        EXPECT_FALSE(session_mod_vsync_off());
        EXPECT_EQ(present_path.vsync_mode, 1);
        EXPECT_DOUBLE_EQ(present_path.guest_period_ms, guest);
        EXPECT_DOUBLE_EQ(present_path.pacer_period_ms, pacer);
        EXPECT_TRUE(mod_session_policy().vsync);
        EXPECT_FALSE(mod_session_policy().native_pacing);
    }
    // Without a choice nothing moves.
    apply_session_mod_choices(context, false);
    EXPECT_FALSE(native_pacing_selected);
    EXPECT_EQ(present_path.vsync_mode, 1);
}

// Movie skipping is the title's unless a mod of the session chose; the next
// session starts from the title's again.
TEST(SessionStart, ModMovieSkippingLastsOneSession) {
    SessionContext context{100, 60, 5};
    ASSERT_TRUE(session_start(context, false));
    EXPECT_FALSE(movie_skip_settings().enabled);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(mod_select_auto_skip_fmv(1));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "kestrelix: mod enabled automatic FMV skipping\n");
    apply_session_mod_choices(context, false);
    EXPECT_TRUE(movie_skip_settings().enabled);
    ASSERT_TRUE(session_start(context, false));
    EXPECT_FALSE(movie_skip_settings().enabled);
    EXPECT_EQ(mod_session_policy().auto_skip_fmv, 0u);
}

// A netplay session governed by a title profile with display variants shows
// the agreed variant's aspect; without netplay, without display variants or
// with the profile not governing the session the aspect stays.
TEST(SessionStart, TitleProfileVariantFixesTheNetplayAspect) {
    const struct {
        const char* name;
        bool netplay;
        int32_t variants;
        bool active;
        uint32_t variant;
        const char* line;  // nullptr: the aspect stays 4:3
        uint32_t num, den;
    } cases[] = {
        {"21:9", true, 7, true, 2, "kestrelix: mod selected fixed display aspect 21:9\n", 21, 9},
        {"16:9", true, 3, true, 1, "kestrelix: mod selected fixed display aspect 16:9\n", 16, 9},
        {"standard", true, 7, true, 0, "kestrelix: mod selected fixed display aspect 4:3\n", 4, 3},
        {"offline", false, 7, true, 2, nullptr, 4, 3},
        {"no variants", true, 0, true, 0, nullptr, 4, 3},
        {"not governing", true, 7, false, 2, nullptr, 4, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        title_profile_clear();
        TitleNetplayProfile profile{};
        profile.id = "kx.title";
        profile.name = "Title";
        profile.variants = c.variants;
        ASSERT_TRUE(title_profile_register(&profile));
        if (c.variant != 0) {
            ASSERT_TRUE(title_profile_select_variant(c.variant));
        }
        title_profile_set_active(c.active);
        display_aspect_reset();
        SessionContext context{100, 60, 5};
        ASSERT_TRUE(session_start(context, c.netplay));
        testing::internal::CaptureStdout();
        apply_session_mod_choices(context, c.netplay);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line != nullptr ? c.line : "");
        uint32_t num = 0, den = 0;
        display_aspect_selected(&num, &den);
        EXPECT_EQ(num, c.num);
        EXPECT_EQ(den, c.den);
    }
    title_profile_clear();
    display_aspect_reset();
}

// A game module's native VBlank rate is the title's own internal-resolution
// request in lines: 960 lines over the 240 reference lines give 4x; a
// refused value keeps it; the next session start drops it.
TEST(SessionStart, GameModuleResolutionRequestLastsOneSession) {
    SessionContext context{100, 60, 5};
    ASSERT_TRUE(session_start(context, false));
    HostVideoState& video = host_video();
    const HostVideoState before = video;
    video = HostVideoState{};
    EXPECT_TRUE(set_native_vblank_fps(960));
    EXPECT_EQ(title_internal_resolution(), 960);
    host_update_internal_scale(480);
    EXPECT_EQ(video.internal_scale, 4);
    EXPECT_FALSE(set_native_vblank_fps(100));
    EXPECT_EQ(title_internal_resolution(), 960);
    ASSERT_TRUE(session_start(context, false));
    EXPECT_EQ(title_internal_resolution(), 0);
    video = before;
}
