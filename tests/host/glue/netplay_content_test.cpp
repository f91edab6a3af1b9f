// The content step of a netplay session and the launcher's netplay hand-off:
// the title profile's variant from the display aspect, the offline plan
// without mods, and a hand-off that is ready only with the library's say.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/glue/netplay_host.h"
#include "host/neighbours.h"
#include "launcher/model/launcher_settings.h"
#include "modhost/presentation.h"
#include "state/netplay/netplay_library.h"
#include "state/plugins/title_profile.h"

TEST(NetplayContent, VariantOfADisplayAspect) {
    const struct {
        int64_t num, den;
        uint32_t variant;
    } cases[] = {
        {21, 9, 2}, {42, 18, 2}, {16, 9, 1}, {32, 18, 1}, {4, 3, 0}, {16, 10, 0}, {0, 9, 0}, {-16, 9, 0}, {16, 0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(netplay_profile_variant_for(c.num, c.den), c.variant) << c.num << ":" << c.den;
}

// Without a title profile and without mods the session plays the offline
// plan (nothing to apply); with a profile the variant follows this
// machine's aspect (no offer without the library), falls back to the
// standard one when the profile refuses it, and the title plan check
// decides.
TEST(NetplayContent, ProfileVariantThenTheTitlePlanCheck) {
    title_profile_clear();
    display_aspect_reset();
    std::string error;
    EXPECT_TRUE(start_session_content("game.cue", error)) << error;
    ASSERT_FALSE(netplay_content_plan_requested());

    const struct {
        uint32_t variants;   // bits: standard, 16:9, 21:9
        uint32_t num, den;
        uint32_t selected;
    } cases[] = {
        {7, 16, 9, 1},
        {7, 21, 9, 2},
        {1, 16, 9, 0},   // 16:9 refused: the standard variant
        {7, 4, 3, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.num);
        title_profile_clear();
        TitleNetplayProfile profile{};
        profile.id = "kx.title";
        profile.name = "Title";
        profile.variants = static_cast<int32_t>(c.variants);
        ASSERT_TRUE(title_profile_register(&profile));
        display_aspect_start(c.num, c.den);
        error.clear();
        EXPECT_FALSE(start_session_content("game.cue", error)) << "no mod catalog: the simulation plugin is unknown";
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(title_profile_variant(), c.selected);
    }
    title_profile_clear();
    display_aspect_reset();
}

namespace {
uint8_t launch[360];
const void* launch_record() { return launch; }
}  // namespace

TEST(NetplayContent, LauncherHandOffIsReadyOnlyWithTheLibrarysRecord) {
    static LauncherSettings settings{};
    std::memset(launch, 0, sizeof launch);
    EXPECT_FALSE(launcher_netplay_handoff_ready(settings)) << "no hand-off";
    const int32_t one = 1;
    std::memcpy(settings.netplay_handoff, &one, 4);
    EXPECT_FALSE(launcher_netplay_handoff_ready(settings)) << "no library: never ready";

    NetplayLibrary lib = netplay_no_library();
    lib.launch_record = launch_record;
    netplay_library_install(&lib);
    std::memcpy(launch, &one, 4);
    EXPECT_FALSE(launcher_netplay_handoff_ready(settings)) << "present, not ready";
    std::memcpy(launch + 352, &one, 4);
    EXPECT_TRUE(launcher_netplay_handoff_ready(settings));
    std::memset(settings.netplay_handoff, 0, 4);
    EXPECT_FALSE(launcher_netplay_handoff_ready(settings)) << "the launcher handed nothing over";
    netplay_library_install(nullptr);
}
