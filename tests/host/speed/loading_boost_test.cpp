// Loading boost decisions frame by frame: it starts on the fourth
// consecutive loading frame, holds for the release frames after loading
// stops, and stays off without load acceleration or while suspended; the
// BIOS boot under the HLE shortcuts counts as boosted until the game's entry.
#include <gtest/gtest.h>

#include <string>

#include "core/exc/hle/bios_hook.h"
#include "core/run/game_entry.h"
#include "host/neighbours.h"
#include "host/speed/loading_boost.h"

namespace {

// One character per frame: 'L' loading, '.' not loading, 'S' loading while
// suspended. Returns one character per frame: 'B' boosted, '.' not.
std::string run(const char* frames, const LoadAcceleration& a) {
    LoadingBoostState s;
    std::string out;
    for (const char* f = frames; *f != 0; ++f)
        out += loading_boost_step(s, a, *f != '.', *f == 'S') ? 'B' : '.';
    return out;
}

TEST(LoadingBoost, StartsOnTheFourthLoadingFrameAndHoldsAfter) {
    LoadAcceleration on;
    on.on = true;
    on.multiplier = 4;
    on.release_frames = 6;
    LoadAcceleration two_release = on;
    two_release.release_frames = 2;
    const struct {
        const char* name;
        const char* frames;
        LoadAcceleration acceleration;
        const char* boosted;
    } cases[] = {
        {"three loading frames never boost", "LLL.....", on, "........"},
        {"fourth frame boosts, six hold frames", "LLLL..........", on, "...BBBBBBB...."},
        {"loading again during the hold keeps it", "LLLL..LL...", on, "...BBBBBBBB"},
        {"two release frames", "LLLLL....", two_release, "...BBBB.."},
        {"a break restarts the count", "LLL.LLL.LLLL", on, "...........B"},
        {"suspended frames reset it", "LLLLSLL...", on, "...B......"},
        {"no acceleration, no boost", "LLLLLLLL", LoadAcceleration{}, "........"},
    };
    for (const auto& c : cases) EXPECT_EQ(run(c.frames, c.acceleration), c.boosted) << c.name;
}

TEST(LoadingBoost, TheBiosBootRunsBoostedUntilTheGameEntry) {
    const bool armed_before = hle_bios_hooks_armed;
    const int entered_before = dispatch_game_entry_reached();
    const struct {
        bool hle_armed;
        int entered;
        bool boosted;
    } cases[] = {{true, 0, true}, {true, 1, false}, {false, 0, false}, {false, 1, false}};
    for (const auto& c : cases) {
        loading_boost_reset();
        load_acceleration() = LoadAcceleration{};
        hle_bios_hooks_armed = c.hle_armed;
        dispatch_set_game_entry_reached(c.entered);
        EXPECT_EQ(bios_boot_phase_active(), c.boosted) << c.hle_armed << c.entered;
        EXPECT_EQ(loading_boost_frame(1), c.boosted) << c.hle_armed << c.entered;
    }
    hle_bios_hooks_armed = armed_before;
    dispatch_set_game_entry_reached(entered_before);
    loading_boost_reset();
}

TEST(LoadingBoost, TransitionRingHandsOutOnlyEntriesStillInIt) {
    loading_boost_reset();
    LoadTransition e{};
    EXPECT_EQ(load_transition_count(), 0u);
    EXPECT_EQ(read_load_transition(0, &e), 0);
    EXPECT_EQ(read_load_transition(0, nullptr), 0);
}

}  // namespace
