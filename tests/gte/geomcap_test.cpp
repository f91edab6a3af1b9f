// Geometry capture for interpolated frames: the transform capture on guest
// memory, and the GTE capture with its replay inside a render pass.
#include <gtest/gtest.h>

#include <cmath>

#include "core/core_fixture.h"
#include "core/mem/bus.h"
#include "gte/geomcap/geomcap.h"
#include "gte_fixture.h"

namespace {

// Checks the blending between two captured frames, first for values in guest memory and then for
// GTE commands. The memory tests write data at kAddr, record it in two numbered frames, match
// them, apply a blend and read the same address back. The GTE tests run commands under an
// installed hook, finish the capture to pair two frames, and replay while sched_timing_saved is
// set. Both groups also pin the cases where pairing must be refused.
constexpr uint32_t kAddr = 0x80010000u;

int16_t r16(uint32_t a) { return int16_t(bus_read16(a)); }

void write_matrix(uint32_t a, const int16_t m[9], const int32_t t[3])
{
    // Nine halfwords fill bytes 0 to 17 and the translation words start at byte 20, so bytes 18
    // and 19 are left untouched.
    for (int i = 0; i < 9; ++i) bus_write16(a + 2 * i, uint16_t(m[i]));
    for (int i = 0; i < 3; ++i) bus_write32(a + 20 + 4 * i, uint32_t(t[i]));
}

// A turn by angle about z in 4.12 fixed point; mirrored negates the third column.
void turn_z(double angle, int16_t m[9], bool mirrored = false)
{
    // 4096 stands for 1.0, so an angle of 0.5 gives c = 3595 and s = 1964.
    const int16_t c = int16_t(std::lround(std::cos(angle) * 4096)), s = int16_t(std::lround(std::sin(angle) * 4096));
    const int16_t z = mirrored ? -4096 : 4096;
    const int16_t out[9] = {c, int16_t(-s), 0, s, c, 0, 0, 0, z};
    for (int i = 0; i < 9; ++i) m[i] = out[i];
}

class TransformCapture : public CoreTest {
protected:
    GeomcapXf* xf = nullptr;
    void SetUp() override
    {
        CoreTest::SetUp();
        xf = geomcap_xf_create(16);
        ASSERT_NE(xf, nullptr);
    }
    void TearDown() override
    {
        geomcap_xf_destroy(xf);
        CoreTest::TearDown();
    }
    // Records type at kAddr in frame `frame` after the writer set memory.
    template <typename Fn>
    void frame(uint32_t number, uint32_t type, Fn writer, uint32_t tag = 7)
    {
        // The frame must be opened first and memory written before the record call, because the
        // record takes the values found at kAddr at that moment. The next call overwrites the same
        // address.
        geomcap_xf_begin_frame(xf, number);
        writer();
        ASSERT_EQ(geomcap_xf_record(xf, type, kAddr, tag), 1);
    }
};

TEST_F(TransformCapture, CreateAndRecordRefusals)
{
    EXPECT_EQ(geomcap_xf_create(0), nullptr);
    EXPECT_EQ(geomcap_xf_record(xf, 0, kAddr, 1), 0);
    EXPECT_EQ(geomcap_xf_record(xf, 8, kAddr, 1), 0);
    for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(geomcap_xf_record(xf, geomcap_word, kAddr + 4 * i, 1), 1);
    // kAddr already has a record, yet the repeat is refused: a second capture of an address needs
    // a free entry of its own.
    EXPECT_EQ(geomcap_xf_record(xf, geomcap_word, kAddr, 1), 0);   // full
    EXPECT_EQ(geomcap_key3(1, 2, 3), 0x794671B5u);
}

TEST_F(TransformCapture, PlainValuesAndAngles)
{
    // want is the midpoint of prev and cur. Exact halves move away from zero: -2.5 becomes -3 and
    // 0.5 becomes 1. Angles wrap at 4096, so 4000 to 100 is a step of +196, and half of it gives
    // 4098, which wraps to 2.
    struct Case {
        uint32_t type;
        int32_t prev[3], cur[3], want[3];
    };
    const Case cases[] = {
        {geomcap_vec32, {0, -100, 1000001}, {10, 100, 1000002}, {5, 0, 1000002}},   // halves round to nearest
        {geomcap_vec16, {-20, 30, 0}, {20, 31, -5}, {0, 31, -3}},
        {geomcap_angles, {4000, 100, 0}, {100, 4000, 2000}, {2, 4098 & 4095, 1000}},   // the shorter way round
        {geomcap_word, {-7, 0, 0}, {8, 0, 0}, {1, 0, 0}},
    };
    for (const Case& c : cases) {
        const bool wide = c.type == geomcap_vec32 || c.type == geomcap_word;
        const int n = c.type == geomcap_word ? 1 : 3;
        auto put = [&](const int32_t* v) {
            for (int i = 0; i < n; ++i) {
                if (wide)
                    bus_write32(kAddr + 4 * i, uint32_t(v[i]));
                else
                    bus_write16(kAddr + 2 * i, uint16_t(v[i]));
            }
        };
        // Drops the records of the previous case, so frame numbers 10 and 11 can be used again.
        geomcap_xf_reset(xf);
        frame(10, c.type, [&] { put(c.prev); });
        frame(11, c.type, [&] { put(c.cur); });
        GeomcapXfStats st{};
        ASSERT_EQ(geomcap_xf_match(xf, nullptr, &st), 1u) << c.type;
        EXPECT_EQ(st.distance, 1u);
        geomcap_xf_apply(xf, 0.5f);
        for (int i = 0; i < n; ++i) {
            const int32_t got = wide ? int32_t(bus_read32(kAddr + 4 * i)) : r16(kAddr + 2 * i);
            EXPECT_EQ(got, c.want[i]) << "type " << c.type << " element " << i;
        }
    }
}

// Frame 2 records the word as 50 and then as 100. Halfway from 0 must be 50, which shows that the
// second record was used; the first would have given 25.
TEST_F(TransformCapture, LaterCaptureOfTheSameAddressWins)
{
    frame(1, geomcap_word, [] { bus_write32(kAddr, 0); });
    geomcap_xf_begin_frame(xf, 2);
    bus_write32(kAddr, 50);
    ASSERT_EQ(geomcap_xf_record(xf, geomcap_word, kAddr, 7), 1);
    bus_write32(kAddr, 100);
    ASSERT_EQ(geomcap_xf_record(xf, geomcap_word, kAddr, 7), 1);
    GeomcapXfStats st{};
    EXPECT_EQ(geomcap_xf_match(xf, nullptr, &st), 1u);
    EXPECT_EQ(st.current, 1u);
    geomcap_xf_apply(xf, 0.5f);
    EXPECT_EQ(bus_read32(kAddr), 50u);
}

TEST_F(TransformCapture, PairsOnlyNearFramesAndEqualTags)
{
    struct Case {
        uint32_t gap, tag;
        uint32_t pairs;
    };
    // A gap of 8 frames is the last that pairs and 9 is too far. Differing tags never pair, and
    // neither do two captures under the same frame number.
    for (const Case c : {Case{8, 7, 1}, Case{9, 7, 0}, Case{1, 8, 0}, Case{0, 7, 0}}) {
        geomcap_xf_reset(xf);
        frame(100, geomcap_word, [] { bus_write32(kAddr, 0); });
        frame(100 + c.gap, geomcap_word, [] { bus_write32(kAddr, 10); }, c.tag);
        EXPECT_EQ(geomcap_xf_match(xf, nullptr, nullptr), c.pairs) << c.gap << " " << c.tag;
    }
}

TEST_F(TransformCapture, LimitsRejectLargeChanges)
{
    int16_t m0[9], m1[9];
    turn_z(0.0, m0);
    turn_z(0.5, m1);
    const int32_t t0[3] = {0, 0, 0}, t1[3] = {30, 40, 0};   // moved 50 in 2 frames
    struct Case {
        float speed, angle;
        uint32_t pairs;
    };
    // A limit of 0 switches that check off. The move of 50 over 2 frames is a speed of 25, which a
    // limit of 25 still admits and 24 does not. The angle is judged over the whole turn: 0.5 fails
    // against 0.4, although it is only 0.25 per frame.
    const Case cases[] = {{0, 0, 1}, {25, 0.6f, 1}, {24, 0.6f, 0}, {25, 0.4f, 0}};
    for (const Case& c : cases) {
        geomcap_xf_reset(xf);
        frame(1, geomcap_matrix, [&] { write_matrix(kAddr, m0, t0); });
        frame(3, geomcap_matrix, [&] { write_matrix(kAddr, m1, t1); });
        GeomcapLimits lim{c.speed, c.angle};
        GeomcapXfStats st{};
        EXPECT_EQ(geomcap_xf_match(xf, &lim, &st), c.pairs) << c.speed << " " << c.angle;
        EXPECT_EQ(st.rejected, 1u - c.pairs);
    }
}

TEST_F(TransformCapture, MatricesTurnHalfway)
{
    struct Case {
        uint32_t type;
        bool mirrored;
    };
    for (const Case c : {Case{geomcap_matrix, false}, Case{geomcap_matrix, true}, Case{geomcap_rotation, false},
                         Case{geomcap_matrix_trans, false}}) {
        int16_t m0[9], m1[9], want[9];
        turn_z(0.0, m0, c.mirrored);
        turn_z(0.6, m1, c.mirrored);
        // The expected result is a true turn by 0.3, with 3913 in the first element. Averaging the
        // elements would give about 3738, far outside the tolerance of 1. The mirrored case has a
        // negative determinant and must keep its -4096 in the third column.
        turn_z(0.3, want, c.mirrored);
        const int32_t t0[3] = {0, 100, -7}, t1[3] = {10, 201, 7};
        geomcap_xf_reset(xf);
        frame(1, c.type, [&] { write_matrix(kAddr, m0, t0); });
        frame(2, c.type, [&] { write_matrix(kAddr, m1, t1); });
        ASSERT_EQ(geomcap_xf_match(xf, nullptr, nullptr), 1u);
        geomcap_xf_apply(xf, 0.5f);
        for (int i = 0; i < 9; ++i) {
            // Type 2 writes only the translation back.
            const int16_t expect = c.type == geomcap_matrix_trans ? m1[i] : want[i];
            EXPECT_NEAR(r16(kAddr + 2 * i), expect, 1) << c.type << " mirrored " << c.mirrored << " element " << i;
        }
        if (c.type != geomcap_rotation) {
            EXPECT_EQ(int32_t(bus_read32(kAddr + 20)), 5);
            EXPECT_EQ(int32_t(bus_read32(kAddr + 24)), 151);   // 150.5 rounds up
            EXPECT_EQ(int32_t(bus_read32(kAddr + 28)), 0);
        }
    }
}

TEST_F(TransformCapture, IdenticalMatricesStayExact)
{
    // Neither an exact rotation (rounded elements) nor one at all (a scale):
    // both must come back element for element.
    const int16_t rounded[9] = {3547, -2048, 1, 2048, 3547, -1, 0, 1, 4095};
    // Scales x by 2 and y by one half, so passing it through a pure rotation would lose the scale.
    const int16_t scaled[9] = {8192, 0, 0, 0, 2048, 0, 0, 0, 4096};
    const int32_t t[3] = {1, 2, 3};
    for (const int16_t* m : {rounded, scaled}) {
        geomcap_xf_reset(xf);
        frame(1, geomcap_matrix, [&] { write_matrix(kAddr, m, t); });
        frame(2, geomcap_matrix, [&] { write_matrix(kAddr, m, t); });
        ASSERT_EQ(geomcap_xf_match(xf, nullptr, nullptr), 1u);
        geomcap_xf_apply(xf, 0.37f);
        // Compared exactly, with no tolerance of 1 as in the turning test: equal inputs must not
        // pick up rounding at an uneven fraction such as 0.37.
        for (int i = 0; i < 9; ++i) EXPECT_EQ(r16(kAddr + 2 * i), m[i]) << i;
    }
}

// ---- GTE capture ----

class GteCapture : public ::testing::Test {
protected:
    gtetest::Gte g;
    GeomcapNode* node = nullptr;
    void SetUp() override
    {
        node = geomcap_create(64);
        ASSERT_NE(node, nullptr);
        g.identity(GTE_RT11RT12);
        g.c(GTE_OFX, 160 << 16);
        g.c(GTE_OFY, 120 << 16);
        g.c(GTE_H, 200);
        // Register 31 is the MIPS return address. Holding it constant makes commands from both
        // frames appear to come from the same caller.
        g.cpu.gpr[31] = 0x80012344u;
    }
    void TearDown() override
    {
        geomcap_free(node);
        // The flag and the hook are global, so a test that left them set would change how the next
        // one runs.
        sched_timing_saved = false;
        gte_set_hook(nullptr);
    }
    void translation(int32_t z)
    {
        g.c(GTE_TRX, 0);
        g.c(GTE_TRY, 0);
        g.c(GTE_TRZ, uint32_t(z));
    }
    // One RTPS of vertex (x, y, z); returns SXY2.
    uint32_t rtps(int16_t x, int16_t y, int16_t z)
    {
        g.v(0, x, y, z);
        g.run(gtetest::cmd(gtetest::RTPS));
        return g.d(GTE_SXY2);
    }
    // Captures one frame of two commands with the given depth.
    void capture(int32_t z)
    {
        // Installing the hook again starts a new frame and keeps the one before it as the partner
        // for pairing. A failed assertion here leaves only capture(), not the calling test.
        ASSERT_EQ(geomcap_install_hook(node), 1);
        translation(z);
        rtps(100, 50, 0);
        rtps(-40, 20, 0);
    }
};

TEST_F(GteCapture, CreateRefusesBadCapacities)
{
    // Capacity must lie between 1 and 0x40000, both included.
    EXPECT_EQ(geomcap_create(0), nullptr);
    EXPECT_EQ(geomcap_create(0x40001), nullptr);
    GeomcapNode* big = geomcap_create(0x40000);
    EXPECT_NE(big, nullptr);
    geomcap_free(big);
}

TEST_F(GteCapture, ReplayInterpolatesInsideARenderPassOnly)
{
    capture(1000);
    capture(2000);
    // Zero limits accept the depth change of 1000 units, which a small speed limit would class as
    // a jump.
    GeomcapLimits lim{0, 0};
    geomcap_finish(node, 1, &lim);
    GeomcapStats st{};
    geomcap_stats(node, &st);
    EXPECT_EQ(st.records, 2u);
    EXPECT_EQ(st.pairs, 2u);
    EXPECT_EQ(st.unmatched, 0u);
    EXPECT_EQ(gte_get_hook(), nullptr);   // finishing ends the capture

    // Without a render pass nothing replays.
    EXPECT_EQ(geomcap_replay(node, 32768), 0);

    // The projection the halfway translation gives, without any hook.
    translation(1500);
    // 32768 is half of 65536, so depths 1000 and 2000 should blend to 1500. At that depth x = 100
    // lands about 13 pixels from the centre (100 * 200 / 1500), against 10 at depth 2000, so the
    // two results can be told apart.
    const uint32_t halfway = rtps(100, 50, 0);

    sched_timing_saved = true;   // a render pass re-simulates the frame
    ASSERT_EQ(geomcap_replay(node, 32768), 1);
    // The registers hold the current frame's depth, as in a re-simulated frame; the replay must
    // swap in 1500 for the one command.
    translation(2000);
    EXPECT_EQ(rtps(100, 50, 0), halfway);
    EXPECT_EQ(g.c(GTE_TRZ), 2000u);   // the registers are restored after the command
    EXPECT_NE(rtps(-7, -7, 0), halfway);   // no record: left to the GTE unchanged
    geomcap_stats(node, &st);
    // Two commands ran in the pass, but only the one with a matching record counts as a hit.
    EXPECT_EQ(st.replay_hits, 1u);
    EXPECT_EQ(geomcap_install_hook(node), 0);   // no capture inside a pass

    // The first command after the pass ends disarms the replay.
    sched_timing_saved = false;
    // Clearing the flag does not remove the hook by itself. The next command notices that the pass
    // is over, runs with its own depth of 2000 and takes the hook out.
    translation(2000);
    const uint32_t plain = rtps(100, 50, 0);
    EXPECT_EQ(gte_get_hook(), nullptr);
    EXPECT_NE(plain, halfway);
}

TEST_F(GteCapture, NoPairingAcrossTooManyFramesOrAfterOverflow)
{
    capture(1000);
    capture(2000);
    // Both frames hold the same two vertices, so the stated distance of 9 frames is the only
    // reason for refusing them.
    geomcap_finish(node, 9, nullptr);
    GeomcapStats st{};
    geomcap_stats(node, &st);
    EXPECT_EQ(st.pairs, 0u);

    GeomcapNode* small = geomcap_create(1);
    ASSERT_EQ(geomcap_install_hook(small), 1);
    rtps(1, 2, 3);
    ASSERT_EQ(geomcap_install_hook(small), 1);
    rtps(1, 2, 3);
    // The single entry is already taken, so this command is counted as overflow. Vertex (1, 2, 3)
    // exists in both frames, yet an overflowed frame gives no pairs at all.
    rtps(4, 5, 6);
    geomcap_finish(small, 1, nullptr);
    geomcap_stats(small, &st);
    EXPECT_EQ(st.records, 1u);
    EXPECT_EQ(st.overflow, 1u);
    EXPECT_EQ(st.pairs, 0u);
    geomcap_free(small);
}

TEST_F(GteCapture, JumpsAndIdenticalPairs)
{
    capture(1000);
    capture(1000);
    geomcap_finish(node, 1, nullptr);
    GeomcapStats st{};
    geomcap_stats(node, &st);
    EXPECT_EQ(st.identical, 2u);

    // Pairs with the second capture at 1000, since finishing a capture keeps its frame for the
    // next one.
    capture(1300);   // 300 units in one frame
    GeomcapLimits lim{100, 0};
    geomcap_finish(node, 1, &lim);
    geomcap_stats(node, &st);
    EXPECT_EQ(st.pairs, 2u);
    // A jump is still counted as a pair; the limit of 100 only marks it, and the replay then
    // leaves the command alone.
    EXPECT_EQ(st.jumps, 2u);
    sched_timing_saved = true;
    ASSERT_EQ(geomcap_replay(node, 32768), 1);
    translation(1300);
    rtps(100, 50, 0);
    geomcap_stats(node, &st);
    EXPECT_EQ(st.replay_hits, 0u);   // a jump is not interpolated
}

TEST_F(GteCapture, UnhookAllEmptiesEveryNode)
{
    capture(1000);
    EXPECT_EQ(gte_get_hook(), &geomcap_gte_hook);
    // Removes the global hook and also empties the node's stored frames, so the next capture
    // starts with no partner and both of its commands end up unmatched.
    geomcap_unhook_all();
    EXPECT_EQ(gte_get_hook(), nullptr);
    GeomcapStats st{};
    geomcap_stats(node, &st);
    EXPECT_EQ(st.records, 0u);
    capture(2000);   // the previous frame is gone: nothing to pair with
    geomcap_finish(node, 1, nullptr);
    geomcap_stats(node, &st);
    EXPECT_EQ(st.pairs, 0u);
    EXPECT_EQ(st.unmatched, 2u);
}

}  // namespace
