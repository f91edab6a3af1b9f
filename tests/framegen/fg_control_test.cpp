// Frame-generation control: holds, the budget fraction, the breaker trips,
// the GPU-time pair and the statistics text; and the frame command lists:
// which records are kept, how view samples attach to polygons, flips and
// repeats, and why two lists cannot be compared.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "framegen/control/fg_control.h"
#include "framegen/record/frame_lists.h"

namespace {

// Stands in for the check that GL work goes through the ring. With no such function set, the
// budget fraction is always 1, as BudgetFraction shows.
int32_t ring_on() { return 1; }

// The tests share the global control state. SetUp switches generation on and clears the hold, and
// TearDown switches it off again. Trip counters, rates and measured times are not reset here, so
// tests compare counters with their starting values or put the times back themselves.
class FgControl : public ::testing::Test {
protected:
    void SetUp() override {
        fgc.enabled = 1;
        fgc.reprojection = 0;
        fgc.hold_until_ns.store(0);
        fgc.hold_reason.store(nullptr);
        framegen_ring_test = ring_on;
    }
    void TearDown() override {
        fgc.enabled = 0;
        fgc.reprojection = 0;
        fgc.hold_until_ns.store(0);
        framegen_ring_test = nullptr;
    }
    // Gives the seconds left of a running hold. The clock moves on between the hold and the check,
    // so the tests allow 0.02 s. With no hold running the result means nothing; those cases
    // compare hold_until_ns with 0.
    static double held_for() { return double(fgc.hold_until_ns.load() - framegen_now_ns()) * 1e-9; }
};

TEST_F(FgControl, HoldsAndTheirLimits) {
    // A request for 0 seconds still holds for 0.1: there is a shortest hold.
    framegen_hold(0, 0.0);
    EXPECT_NEAR(held_for(), 0.1, 0.02);
    EXPECT_STREQ(fgc.hold_reason.load(), "dynres stepped down");
    // A later, shorter hold never shortens a running one.
    framegen_hold(0, 0.5);
    // The end time stays at the longer 0.5 s, but the reason changes to that of the latest call.
    // The two are therefore not tied together.
    framegen_hold(1, 0.1);
    EXPECT_NEAR(held_for(), 0.5, 0.02);
    EXPECT_STREQ(fgc.hold_reason.load(), "dynres over budget");

    // The end must be cleared first, or the 0.5 s hold would outlast the next one and hide its
    // length.
    fgc.hold_until_ns.store(0);
    fgc.reprojection = 1;
    framegen_hold(0, 0.25);
    // Reprojection mode cuts the hold: 0.25 s was asked for and 0.05 s is given.
    EXPECT_NEAR(held_for(), 0.05, 0.02);
    // Over budget is ignored in reprojection mode.
    fgc.hold_until_ns.store(0);
    framegen_hold(1, 0.1);
    EXPECT_EQ(fgc.hold_until_ns.load(), 0u);
    // Nothing while frame generation is off.
    fgc.enabled = 0;
    framegen_hold(0, 1.0);
    EXPECT_EQ(fgc.hold_until_ns.load(), 0u);
}

TEST_F(FgControl, BudgetFraction) {
    fgc.flip_vblanks.store(2);
    // At 120 Hz a real frame that lasts 2 of 60 vblanks spans 4 refreshes, so 3 of them are
    // generated.
    framegen_set_rates(120.0, 60.0);
    fgc.swap_seconds.store(0.001);
    struct Case {
        double gen;
        double want;
    } cases[] = {{0.002, (0.85 * (2.0 / 60) - 0.003 * 3) / (2.0 / 60)}, {0.010, 0.35}, {0.0, 1.0}};
    for (const Case& c : cases) {
        fgc.gen_seconds.store(c.gen);
        EXPECT_NEAR(framegen_budget_fraction(), c.want, 1e-9) << c.gen;
    }
    // The last row left the time at 0, which gives 1 by itself. A real cost is needed for the next
    // two checks to prove anything.
    fgc.gen_seconds.store(0.002);
    fgc.flip_vblanks.store(1);
    EXPECT_EQ(framegen_budget_fraction(), 1.0);
    fgc.flip_vblanks.store(2);
    framegen_ring_test = nullptr;  // GL work not through the ring
    EXPECT_EQ(framegen_budget_fraction(), 1.0);
    // TearDown does not clear the measured times, so they are cleared here for the tests that
    // follow.
    fgc.gen_seconds.store(0);
    fgc.swap_seconds.store(0);
}

TEST_F(FgControl, RatesKeepTheLastUsableGuestRate) {
    framegen_set_rates(144.0, 50.0);
    // A guest rate of 0 is ignored while the display rate of the same call is taken.
    framegen_set_rates(120.0, 0.0);
    EXPECT_EQ(fgc.display_hz.load(), 120.0);
    EXPECT_EQ(framegen_guest_rate(), 50.0);
    // Written past framegen_set_rates() to reach the reader's own check: a stored rate too low to
    // be real is replaced by 59.94.
    fgc.guest_hz.store(1.0);
    EXPECT_EQ(framegen_guest_rate(), 59.94);
    framegen_set_rates(60.0, 59.94);
}

TEST_F(FgControl, TripsCountByReasonAndLowerTheCeiling) {
    // The counters live as long as the process, so the test measures increases and not absolute
    // values.
    const uint32_t late = fgc.trips_late, backed = fgc.trips_backed_up;
    const uint32_t trips = framegen_breaker()->trips;
    fgc.running_count = 5;
    framegen_trip("guest late");
    fgc.running_count = 0;
    framegen_trip("queue backed up");
    EXPECT_EQ(fgc.trips_late, late + 1);
    EXPECT_EQ(fgc.trips_backed_up, backed + 1);
    EXPECT_EQ(framegen_breaker()->trips, trips + 2);
    EXPECT_STREQ(framegen_breaker()->last_reason, "queue backed up");
    EXPECT_EQ(fg_breaker_closed(framegen_breaker(), framegen_now_s()), 0);
    // The trip with 5 frames running lowers the ceiling to 4, one below. The second trip, with
    // none running, leaves it there.
    EXPECT_EQ(framegen_ceiling()->current, 4);
}

TEST_F(FgControl, GpuTimePairReadsWhole) {
    uint64_t g0 = 0, m0 = 0, t0 = 0;
    framegen_gpu_snapshot(&g0, &m0, &t0);
    framegen_gpu_publish(1500000);
    framegen_gpu_publish(2500000);
    uint64_t m = 0, t = 0;
    // The return value is the running total: 1.5 and 2.5 million on top of the first reading. The
    // second output counts the publications, hence + 2. An output that is not wanted may be null.
    EXPECT_EQ(framegen_gpu_snapshot(nullptr, &m, &t), t0 + 4000000);
    EXPECT_EQ(m, m0 + 2);
    // The sequence number is odd while a write is under way, so it must be even again once
    // publishing is done.
    EXPECT_EQ(fgc.gpu_seq.load() & 1u, 0u);
}

TEST_F(FgControl, StatisticsTextWithNothingMeasured) {
    char text[4096];
    const int n = framegen_stats_json(text, sizeof text);
    ASSERT_GT(n, 0);
    // The return value is the full length of the text, so a value below the buffer size means that
    // nothing was cut off.
    ASSERT_LT(n, 4096);
    const std::string t = text;
    // rfind with position 0 can only match at the start, which makes this a test for a prefix.
    EXPECT_EQ(t.rfind("\"enabled\":1,\"active\":", 0), 0u) << t;
    EXPECT_NE(t.find("\"rp_ms\":[0.000,0.000,0.000],"), std::string::npos) << t;
    EXPECT_NE(t.find("\"last_hold\":\"\""), std::string::npos) << t;
    EXPECT_NE(t.find("\"reject_why\":\"\",\"noplan_why\":\"\""), std::string::npos) << t;
    EXPECT_NE(t.find("\"np\":[0,0,0,0],\"end_ahead\":0,\"end_bp\":0,\"end_phase\":0"), std::string::npos) << t;
    EXPECT_EQ(t.back(), '0');  // the last member, no closing brace
    // Members in their order, each once.
    const char* order[] = {"enabled",       "active",       "forced",       "generated",       "real",
                           "flips",         "dups",         "flushed",      "not_planned",     "last_n",
                           "slots",         "flip_vblanks", "refresh_hz",   "real_ms",         "gen_ms",
                           "gen_cpu_ms",    "gen_gpu_ms",   "swap_ms",      "match_ms",        "prims",
                           "views",         "pairs",        "inliers",      "src_triangles",   "breaker_s",
                           "trips",         "last_trip",    "held_s",       "last_hold",       "swaps",
                           "gen_samples",   "gen_cold",     "gen_probes",   "ignored_late",    "ignored_bp",
                           "real_cpu_ms",   "real_gpu_ms",  "ceiling",      "trips_late",      "trips_backed_up",
                           "trips_behind",  "place_camera", "place_object", "place_neighbour", "place_unchanged",
                           "skip_unplaced", "rp_older",     "pz_scale",     "cam_angle_deg",   "cam_shift",
                           "clamped",       "guessed",      "verdict_ok",   "rejected",        "reject_why",
                           "noplan_why",    "rp_ms",        "rp_zn",        "reprojected",     "reproject_fallback",
                           "reproject",     "np",           "end_ahead",    "end_bp",          "end_phase"};
    size_t at = 0;
    for (const char* key : order) {
        // The search starts after the previous match, which is what enforces the order. Quotes and
        // colon belong to the pattern, so "reproject" cannot match inside "reprojected" or
        // "reproject_fallback".
        const size_t found = t.find(std::string("\"") + key + "\":", at);
        ASSERT_NE(found, std::string::npos) << key;
        at = found + 1;
    }
    // A small buffer gets a terminated, truncated text.
    char small[16];
    // A cut text still returns the full length, more than the 15 characters that fit beside the
    // terminator. Callers can detect truncation that way.
    EXPECT_GT(framegen_stats_json(small, sizeof small), 15);
    EXPECT_EQ(std::strlen(small), 15u);
}

// ---- frame command lists ----

uint32_t fg_state0[kFgStateWords] = {0, 0, 0, 0, 0, 0, 0, 0, 128, 128, 128, 0, 0, 0, 319, 239, 0, 0};

void fg_put(int type, std::vector<uint32_t> words) {
    // The recorder takes its size in bytes, hence the factor 4. The words live only until this
    // call returns.
    fg_record_append(type, 0, reinterpret_cast<const uint8_t*>(words.data()), uint32_t(words.size() * 4));
}

// A view sample naming vertices 7, 8, 9 at the given screen positions.
void fg_sample(const int32_t xy[6]) {
    // The 21 words are three ids, three screen x, y pairs, three camera-space points and three
    // scales. Vertex v gets the point (10 * v, 5, 1000) and the scale 500, so a test can tell from
    // a value which vertex it came from.
    uint32_t w[21] = {7, 8, 9};
    for (int i = 0; i < 6; ++i) w[3 + i] = uint32_t(xy[i]);
    for (int v = 0; v < 3; ++v) {
        w[9 + 3 * v] = uint32_t(10 * v);
        w[10 + 3 * v] = 5;
        w[11 + 3 * v] = 1000;
        w[18 + v] = 500;
    }
    fg_record_view_sample(reinterpret_cast<const uint8_t*>(w), sizeof w);
}

// Only the position varies, so two of these rectangles can differ as a flip between buffers but
// never in size.
FgPresentRect fg_rect(int x, int y) { return FgPresentRect{x, y, 320, 240, 0, 0, 0, 4, 3, 1}; }

class FgLists : public ::testing::Test {
protected:
    // Starts each test from empty lists and the same drawing state, so record indices count from
    // 0.
    void SetUp() override { framegen_record_reset(fg_state0); }
};

TEST_F(FgLists, ViewSamplesAttachWithinOneAndAHalfPixels) {
    const int32_t at[6] = {10, 10, 50, 12, 30, 40};
    fg_sample(at);
    fg_put(9, {11, 10, 51, 13, 31, 41, 0x1234});  // within 1 pixel: attached
    const int32_t far[6] = {10, 10, 50, 12, 30, 40};
    fg_sample(far);
    // One corner is at x 32 and the sample at 30, beyond the limit of 1.5. The polygon gets no
    // ids, yet it uses up the sample, so the exact match on the next line finds none left.
    fg_put(9, {10, 10, 50, 12, 32, 40, 0x1234});  // 2 pixels off on one vertex
    fg_put(9, {10, 10, 50, 12, 30, 40, 0x1234});  // the sample was used up
    fg_put(8, {0, 0, 0, 0, 4, 4});                // VRAM copies are not kept
    int32_t fv = 0;
    ASSERT_EQ(fg_record_present(fg_rect(0, 0), 1, fg_state0, &fv), kFgFlip);
    EXPECT_EQ(fv, 1);
    // Presenting closes the list being recorded and makes it the newer one.
    const FrameCommandList& l = fgr.lists[fgr.newer];
    ASSERT_EQ(l.count(), 3u);
    ASSERT_EQ(l.prims.size(), 3u);
    EXPECT_EQ(l.prims[0].vertex_id[0], 7u);
    EXPECT_EQ(l.prims[0].vertex_id[2], 9u);
    EXPECT_EQ(l.prims[0].pos[1][0], 10.0f);
    EXPECT_EQ(l.prims[0].pos[2][2], 1000.0f);
    EXPECT_EQ(l.prims[0].scale[1], 500.0f);
    // The screen position comes from the polygon (51), not from the sample (50). The sample
    // supplies only ids, camera-space points and scales.
    EXPECT_EQ(l.prims[0].sx[1], 51.0f);
    EXPECT_EQ(l.prims[1].vertex_id[0], 0u);
    EXPECT_EQ(l.prims[2].vertex_id[0], 0u);
    EXPECT_EQ(l.prim_of_record[1], 1);
    // The same drawing area gives the same view id; the state hash follows the colour.
    EXPECT_EQ(l.prims[0].view_id, l.prims[1].view_id);
    EXPECT_EQ(l.prims[0].state_hash, l.prims[2].state_hash);
}

TEST_F(FgLists, PolygonsOutsideTheDisplayAreDropped) {
    // This record becomes the drawing area, as rect[1] shows below. The polygon at y 300 to 340
    // lies inside it but outside the 240 lines presented from y 0, and it is dropped. What counts
    // is the presented rectangle.
    fg_put(20, {0, 256, 319, 495});
    fg_put(9, {10, 300, 50, 300, 30, 340, 1});  // in the other buffer
    fg_put(9, {10, 10, 50, 10, 30, 40, 1});
    int32_t fv = 0;
    fg_record_present(fg_rect(0, 0), 1, fg_state0, &fv);
    const FrameCommandList& l = fgr.lists[fgr.newer];
    ASSERT_EQ(l.prims.size(), 1u);
    // A dropped polygon keeps its record and is marked -1, so record indices do not shift. The
    // next polygon then takes primitive 0.
    EXPECT_EQ(l.prim_of_record[1], -1);
    EXPECT_EQ(l.prim_of_record[2], 0);
    EXPECT_EQ(l.prims[0].rect[1], 256.0f);
}

TEST_F(FgLists, FlipsRepeatsAndPairing) {
    int32_t fv = 0;
    // The first present counts as a flip and closes one list. A comparison needs two, so the older
    // one is still reported as invalid.
    EXPECT_EQ(fg_record_present(fg_rect(0, 0), 1, fg_state0, &fv), kFgFlip);
    char why[96];
    EXPECT_STREQ(fg_record_pair_problem(why, sizeof why), "older list invalid");
    // Three repeats, then a flip: four presents since the last flip.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(fg_record_present(fg_rect(0, 0), 1, fg_state0, &fv), kFgDup);
    EXPECT_EQ(fg_record_present(fg_rect(0, 256), 2, fg_state0, &fv), kFgFlip);
    EXPECT_EQ(fv, 4);
    EXPECT_STREQ(fg_record_pair_problem(why, sizeof why), "");
    // Seven presents cap at four.
    for (int i = 0; i < 6; ++i) fg_record_present(fg_rect(0, 256), 2, fg_state0, &fv);
    FgPresentRect small = fg_rect(0, 0);
    small.width = 256;
    fg_record_present(small, 3, fg_state0, &fv);
    EXPECT_EQ(fv, 4);
    // The text names the older list first and then the newer, each as width x height @ x, y.
    EXPECT_STREQ(fg_record_pair_problem(why, sizeof why), "display size changed 320x240@0,256 -> 256x240@0,0");
    FgPresentRect noscale = fg_rect(0, 256);
    noscale.width = 256;
    // A list presented with scale 0 still takes part in the comparison, and the problem named
    // below is the size, not the scale.
    noscale.scale = 0;
    fg_record_present(noscale, 4, fg_state0, &fv);
    fg_record_present(fg_rect(0, 0), 5, fg_state0, &fv);
    EXPECT_STREQ(fg_record_pair_problem(why, sizeof why), "display size changed 256x240@0,256 -> 320x240@0,0");
    // The four lists are reused: the one recorded is never the newer or older.
    EXPECT_NE(fgr.current, fgr.newer);
    EXPECT_NE(fgr.current, fgr.older);
}

TEST_F(FgLists, AListThatNeverClosesStaysBounded) {
    // A guest that draws without ever flipping: past the limit the list is
    // given up, and closes invalid at the next flip.
    std::vector<uint32_t> big(1u << 18, 0);  // 1 MiB payloads
    // Each record adds 1 MiB of payload. The limit divided by that, plus two, is sure to pass the
    // limit whatever its value.
    for (size_t n = 0; n < kFgMaxListBytes / (big.size() * 4) + 2; ++n) fg_put(13, big);
    EXPECT_TRUE(fgr.lists[fgr.current].overflow);
    EXPECT_LE(fgr.lists[fgr.current].bytes.size(), kFgMaxListBytes);
    int32_t fv = 0;
    fg_record_present(fg_rect(0, 0), 1, fg_state0, &fv);
    EXPECT_EQ(fgr.lists[fgr.newer].valid, 0);
    char why[96];
    EXPECT_STREQ(fg_record_pair_problem(why, sizeof why), "newer list invalid");
    // The next list records again.
    fg_put(9, {10, 10, 50, 10, 30, 40, 1});
    // Overflow belongs to a single list: the one that follows starts clean and takes records
    // again.
    EXPECT_EQ(fgr.lists[fgr.current].count(), 1u);
}

TEST_F(FgLists, KeptRecordTypes) {
    const int kept[] = {1,  2,  3,  4,  5,  6,  7,  9,  10, 11, 12, 13, 14, 15,
                        16, 17, 20, 21, 23, 24, 25, 26, 27, 28, 33, 39, 41};
    int n = 0;
    for (int t = 0; t <= 45; ++t) n += fg_record_kept(t) ? 1 : 0;
    // The count over types 0 to 45 equals the length of the table, and the loop below finds each
    // listed type kept. Together these prove that no other type in that range is kept.
    EXPECT_EQ(n, int(sizeof kept / sizeof kept[0]));
    for (int t : kept) EXPECT_TRUE(fg_record_kept(t)) << t;
}

}  // namespace
