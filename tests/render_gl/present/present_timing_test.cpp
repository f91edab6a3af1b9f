// Present timing on caller-given times: intervals between successful
// presents, failures that keep the chain, resets, the 4096-interval ring,
// percentiles and hitches, and the window limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>

#include "render_gl/present/timing/present_timing.h"

namespace {

uint64_t t_us = 1000000;

// Empties the ring: a reset is honoured by the next present.
void restart() {
    PresentCompletionStats s{};
    present_completion_stats(0, true, &s);
    t_us += 1000000;
    present_completion_sample(true, t_us);
}

void presents_every(uint32_t us, int n) {
    for (int i = 0; i < n; i++) present_completion_sample(true, t_us += us);
}

PresentCompletionStats stats(double window_ms = 0) {
    PresentCompletionStats s{};
    present_completion_stats(window_ms, false, &s);
    return s;
}

TEST(PresentTiming, IntervalsFailuresAndResets) {
    restart();
    presents_every(16667, 1);
    EXPECT_EQ(stats().swaps, 1u);
    EXPECT_EQ(stats().p50_us, 16667u);
    // A failure in between: the next interval still runs from the last success.
    present_completion_sample(false, t_us + 5000);
    presents_every(16667, 1);
    EXPECT_EQ(stats().swaps, 2u);
    EXPECT_EQ(stats().max_us, 16667u);
    // Reset then one present: valid and empty; the second present gives one interval.
    PresentCompletionStats s{};
    present_completion_stats(0, true, &s);
    presents_every(10000, 1);
    s = stats();
    EXPECT_EQ(s.valid, 1);
    EXPECT_EQ(s.swaps, 0u);
    presents_every(10000, 1);
    EXPECT_EQ(stats().swaps, 1u);
}

TEST(PresentTiming, PercentilesHitchesAndWindow) {
    restart();
    for (uint32_t ms : {16, 16, 16, 40}) presents_every(ms * 1000, 1);
    PresentCompletionStats s = stats();
    EXPECT_EQ(s.p50_us, 16000u);
    EXPECT_EQ(s.hitches, 1u);
    EXPECT_EQ(s.max_us, 40000u);
    EXPECT_EQ(s.mean_us, 22000u);
    EXPECT_NEAR(s.fps, 4 * 1e6 / 88000, 1e-9);

    restart();
    presents_every(16700, 20);
    EXPECT_EQ(stats(100).swaps, 5u);  // a sixth would pass 100 ms
    restart();
    presents_every(16700, 5000);
    EXPECT_EQ(stats().swaps, 4096u);

    char buf[400];
    present_completion_json(100, false, buf, sizeof buf);
    EXPECT_EQ(std::string(buf),
              "\"valid\":true,\"measurement\":\"host_api_completion\",\"swaps\":5,\"span_ms\":83.5,\"fps\":59.88,"
              "\"mean_us\":16700,\"p50_us\":16700,\"p95_us\":16700,\"p99_us\":16700,\"max_us\":16700,\"hitches\":0");
}

TEST(PresentTiming, SwapRecord) {
    present_swap_publish(2, 3, 320, 240, 1280, 960, 1200, 900);
    present_completion_sample(true, t_us += 1000);
    PresentSwapSnapshot snap{};
    present_swap_snapshot(&snap);
    const int32_t got[] = {snap.valid,         snap.called,          snap.kind,           snap.scale,
                           snap.source_width,  snap.source_height,   snap.window_width,   snap.window_height,
                           snap.viewport_width, snap.viewport_height};
    const int32_t want[] = {1, 1, 2, 3, 320, 240, 1280, 960, 1200, 900};
    EXPECT_TRUE(std::equal(std::begin(got), std::end(got), std::begin(want)));
}

}  // namespace
