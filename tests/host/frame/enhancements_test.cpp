// Host enhancement settings: the resolution words and the supersample factor
// as texts, the internal scale computed from a request on given display
// heights, and the start-up merge with the game's own settings.
#include "modhost/features/builtin_features.h"
#include "modhost/hooks/session_view.h"
#include "modhost/registry/feature_registry.h"
#include <gtest/gtest.h>

#include <string>

#include "host/frame/enhancements.h"

namespace {

// The code packs several kinds of request into one integer: a line count as itself, native as 1,
// match display as -1, auto as -2, and a multiplier n as -(100 + n), so 32X becomes -132. Letter
// case is ignored. Bare 1 is refused while 2 passes, and 8640 is the largest line count taken.
TEST(Enhancements, ResolutionWords) {
    const struct {
        const char* text;
        bool ok;
        int32_t code;
    } cases[] = {
        {"4K", true, 2160},    {"Native", true, 1},   {"DISPLAY", true, -1}, {"auto", true, -2},
        {"1x", true, -101},    {"32X", true, -132},   {"720p", true, 720},   {"8640", true, 8640},
        {"2", true, 2},        {"8641", false, 0},    {"1", false, 0},       {"+720", false, 0},
        {"720 ", false, 0},    {"", false, 0},        {"33x", false, 0},     {"99999999999", false, 0},
    };
    for (const auto& c : cases) {
        int32_t code = 0;
        EXPECT_EQ(parse_internal_resolution(c.text, &code), c.ok) << c.text;
        // The code is compared only after a successful parse; what a refused text leaves in it is
        // not pinned.
        if (c.ok) EXPECT_EQ(code, c.code) << c.text;
    }
    // Labels are checked by position, so inserting or reordering presets ahead of these entries
    // breaks the test.
    EXPECT_STREQ(internal_resolution_presets[0].label, "1x (Native)");
    EXPECT_STREQ(internal_resolution_presets[40].label, "Auto");
}

// Factors are held in thousandths and 0 means refused. The range is 1 to 4, one trailing x of
// either case is allowed, and digits past the third decimal are cut off, not rounded: 1.2345 gives
// 1234.
TEST(Enhancements, SupersampleTexts) {
    const struct {
        const char* text;
        int32_t value;
    } cases[] = {{"4", 4000},     {"4.0x", 4000}, {"4.1", 0},      {"0.5", 0},  {"1.5X", 1500}, {"1.5xy", 0},
                 {"x2", 0},       {"2.25x", 2250}, {"1.2345", 1234}, {"1", 1000}, {"101", 0},     {"", 0}};
    for (const auto& c : cases) EXPECT_EQ(parse_supersample(c.text), c.value) << c.text;
}

// A scale step is 240 lines. 1080 lines are 4.5 steps, giving 5 with renderer 1, but 4 when the
// software renderer matches the display. Supersampling 1.5 raises 1080 to 1620 lines, 6.75 steps,
// hence 7. A multiplier request ignores the factor unless it is forced: 3x stays 3, while forced
// 2x becomes 3. The result stops at 32.
TEST(Enhancements, InternalScale) {
    const struct {
        const char* name;
        int32_t resolution, supersample, renderer, max_lines, cutoff, display, primary;
        bool forced;
        int32_t scale;
    } cases[] = {
        {"1080 lines", 1080, 1000, 1, 0, 0, 0, 0, false, 5},
        {"720 lines", 720, 1000, 1, 0, 0, 0, 0, false, 3},
        {"240 lines", 240, 1000, 1, 0, 0, 0, 0, false, 1},
        {"241 lines", 241, 1000, 1, 0, 0, 0, 0, false, 2},
        {"native", 1, 1000, 1, 0, 0, 0, 0, false, 1},
        {"3x", -103, 1500, 1, 0, 0, 0, 0, false, 3},
        {"match display capped, OpenGL", -1, 1000, 1, 1080, 0, 1080, 2160, false, 5},
        {"match display capped, software", -1, 1000, 0, 1080, 0, 1080, 2160, false, 4},
        {"auto counts as match display", -2, 1000, 1, 0, 0, 720, 720, false, 3},
        {"supersample 1.5 on 1080 lines", 1080, 1500, 1, 0, 0, 0, 0, false, 7},
        {"supersample off at 2000 lines", 1080, 1500, 1, 0, 2000, 0, 2160, false, 5},
        {"forced supersample on 2x", -102, 1500, 1, 0, 0, 0, 0, true, 3},
        {"huge line count capped", 8640, 4000, 1, 0, 0, 0, 0, false, 32},
    };
    for (const auto& c : cases) {
        // A fresh state for each case keeps one row's settings from reaching the next.
        HostVideoState v;
        v.session_resolution = c.resolution;
        v.supersample = c.supersample;
        v.renderer = c.renderer;
        v.match_display_max_lines = c.max_lines;
        v.supersample_disable_at_lines = c.cutoff;
        v.forced_supersample = c.forced;
        // Display heights come in as arguments, so the result does not depend on the machine's
        // monitor.
        EXPECT_EQ(compute_internal_scale(v, 0, c.display, c.primary), c.scale) << c.name;
    }
    // Nothing requested and no forced supersample: the scale in force stays;
    // PSX_INTERNAL_RESOLUTION wins over the session's request.
    HostVideoState v;
    v.internal_scale = 3;
    EXPECT_EQ(compute_internal_scale(v, 0, 0, 0), 3);
    v.session_resolution = 1080;
    // The override holds the native code, so the result drops to 1 where 1080 lines alone would
    // give 5.
    v.resolution_override = 1;
    EXPECT_EQ(compute_internal_scale(v, 0, 0, 0), 1);
}

// The resolution feature admitted with every option at its default: the
// game's configured request, minimum and dynamic switch pass through.
TEST(Enhancements, StartUpMergeKeepsTheGamesSettings) {
    ModSessionView view;
    view.committed = true;
    view.option_value = [](const std::string&, const std::string&, const std::string& option) {
        return option == "resolution" ? std::string("default") : std::string();
    };
    // The view goes in before the activation below, so that the options are there to be read.
    set_mod_session_view(view);
    clear_feature_snapshot();
    run_feature_activation("psx.internal-resolution");
    HostVideoState& v = host_video();
    // host_video() hands out shared state by reference; this copy is what puts it back for later
    // tests.
    const HostVideoState saved = v;
    v.configured_resolution = 1080;
    v.configured_dynamic = true;
    v.configured_minimum = 480;
    v.configured_supersample = 1250;
    v.base_scale = 2;
    testing::internal::CaptureStdout();
    apply_resolution_feature();
    log_host_enhancements();
    // With nothing changed from the defaults, neither the merge nor the log prints a line.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(v.session_resolution, 1080);
    EXPECT_TRUE(v.dynamic);
    EXPECT_EQ(v.dynamic_minimum, 480);
    EXPECT_EQ(v.supersample, 1250);
    // The scale in force is the base scale of 2, not the 5 that a plain 1080-line request computes
    // to.
    EXPECT_EQ(v.internal_scale, 2);
    // The game's own factor of 1250 is carried over without counting as forced.
    EXPECT_FALSE(v.forced_supersample);
    EXPECT_FALSE(host_picture().rewind);
    EXPECT_EQ(host_picture().rewind_buffer, 50);
    EXPECT_FALSE(apply_resolution_feature_live());
    // The checks above are all EXPECTs, so a failing one still reaches this clean-up.
    v = saved;
    set_mod_session_view({});
    clear_feature_snapshot();
}

}  // namespace
