// The session start puts back what a mod may have chosen in an earlier
// session, and refuses a netplay session whose memory cards a mod took over.
#include <gtest/gtest.h>

#include <string>

#include "gte/widescreen/widescreen.h"
#include "host/session/mod_arming.h"
#include "host/session/session.h"
#include "host/speed/loading_boost.h"
#include "input/memcard.h"
#include "modhost/policy/session_policy.h"
#include "modhost/presentation.h"
#include "render_gl/present/present.h"
#include "render_gl/present/temporal_blend.h"
#include "sound/output/audio_taps.h"
#include "state/rewind/rewind.h"

namespace {

int card_load(int, const uint8_t*, const uint8_t*, int) { return 1; }
int card_save(int, const uint8_t*, uint8_t*, int) { return 0; }

}  // namespace

TEST(SessionStart, ModChoicesAreClearedAndNetplayRefusesCardHooks) {
    SessionContext context{100, 60, 5};
    ASSERT_TRUE(session_start(context, false));
    EXPECT_EQ(context.mod_controller_mode, -1);
    EXPECT_EQ(context.audio_target_ms, audio_buffer_target_ms(60));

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
