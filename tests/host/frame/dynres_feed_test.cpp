// The dynamic-resolution feed sample by sample: the first call only primes,
// the busy time leaves out the host's waits, and the settle reasons and hold
// flags follow boot, game entry, fast-forward, movies, resizes and a state
// load (or a closing menu).
#include <gtest/gtest.h>

#include <string>

#include "host/frame/dynres_feed.h"

namespace {

constexpr uint64_t kFreq = 1000000;  // microsecond ticks

DynresFeedInputs at(uint64_t now_us) {
    DynresFeedInputs in;
    in.now = now_us;
    in.frequency = kFreq;
    in.period_s = 1.0 / 60;
    in.entry_reached = true;
    return in;
}

std::string reason(const DynresSample& s) { return s.reason != nullptr ? s.reason : ""; }

TEST(DynresFeed, FirstCallPrimesAndBusyLeavesOutWaits) {
    DynresFeed feed;
    DynresFeedInputs in = at(1000);
    EXPECT_FALSE(feed.step(in).valid);
    in = at(1000 + 16000);
    in.host_wait_ticks = 6000;
    in.cost.render_pass_ticks = 2000;
    in.cost.presents = 3;
    in.cost.present_draw_ticks = 3000;  // two of three presents are extra: 2 ms
    const DynresSample s = feed.step(in);
    ASSERT_TRUE(s.valid);
    EXPECT_NEAR(s.dt_s, 0.016, 1e-9);
    EXPECT_NEAR(s.busy_s, 0.016 - 0.006 - 0.002 - 0.002, 1e-9);
    EXPECT_EQ(reason(s), "game entry");
    EXPECT_EQ(s.settle_s, 5.0);
    EXPECT_TRUE(s.game_entry_cap);
    // A later sample has no reason; an idle swap over a long interval with
    // no render pass counts as waiting for the display.
    in = at(1000 + 16000 + 40000);
    in.host_wait_ticks = 6000;
    in.cost = {0, 2000, 3000, 30000, 3, 0};
    const DynresSample later = feed.step(in);
    EXPECT_EQ(reason(later), "");
    EXPECT_NEAR(later.busy_s, 0.040, 1e-9);
}

TEST(DynresFeed, SettleReasons) {
    const struct {
        const char* name;
        void (*set)(DynresFeedInputs&);
        const char* reason;
        double settle;
        bool hold;
    } cases[] = {
        {"before the game entry", [](DynresFeedInputs& in) { in.entry_reached = false; }, "boot", 0, true},
        {"fast-forward", [](DynresFeedInputs& in) { in.fast_forward = true; }, "fast-forward", 1.0, true},
        {"movie", [](DynresFeedInputs& in) { in.fmv_or_no_display = true; }, "FMV or no display", 1.0, true},
        {"overlay compile", [](DynresFeedInputs& in) { in.overlay_compile = true; }, "overlay compile", 1.0, true},
        {"resimulation", [](DynresFeedInputs& in) { in.resimulating = true; }, "resim", 1.0, true},
        {"window resize", [](DynresFeedInputs& in) { in.window_w = 800; }, "window resize", 1.0, false},
        {"state load", [](DynresFeedInputs& in) { in.pending_settle_s = 2.0; }, "savestate load", 2.0, false},
        {"state load during fast-forward",
         [](DynresFeedInputs& in) {
             in.fast_forward = true;
             in.pending_settle_s = 2.0;
         },
         "savestate load", 2.0, true},
    };
    for (const auto& c : cases) {
        DynresFeed feed;
        DynresFeedInputs in = at(1);
        in.has_window = true;
        in.window_w = 640;
        in.window_h = 480;
        feed.step(in);   // primes
        in = at(16001);  // the game entry sample
        in.has_window = true;
        in.window_w = 640;
        in.window_h = 480;
        const DynresSample entry = feed.step(in);
        EXPECT_EQ(reason(entry), "game entry") << c.name << ": the first size is only recorded";
        in = at(32001);
        in.has_window = true;
        in.window_w = 640;
        in.window_h = 480;
        c.set(in);
        const DynresSample s = feed.step(in);
        EXPECT_EQ(reason(s), c.reason) << c.name;
        EXPECT_EQ(s.settle_s, c.settle) << c.name;
        EXPECT_EQ(s.hold, c.hold) << c.name;
    }
}

}  // namespace
