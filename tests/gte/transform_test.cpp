// Perspective transform: the console's RTPS/RTPT vectors, the division and
// its table, and the view override, field-of-view and widescreen rules.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "gte/gte_internal.h"
#include "gte_fixture.h"

using namespace gtetest;

namespace {

// Identity rotation, translation (0, 0, tz), H, screen offset in pixels.
void camera(Gte& g, int32_t tz, uint32_t h, int32_t ofx = 0, int32_t ofy = 0)
{
    // Sets the rotation, translation, H and screen offsets, but not DQA, DQB or the vertices.
    // Tests that call it twice keep those from the earlier setup.
    g.identity(GTE_RT11RT12);
    g.c(GTE_TRX, 0);
    g.c(GTE_TRY, 0);
    g.c(GTE_TRZ, static_cast<uint32_t>(tz));
    g.c(GTE_H, h);
    // Offsets have 16 fraction bits: 160 pixels is stored as 0xA00000.
    g.c(GTE_OFX, static_cast<uint32_t>(ofx << 16));
    g.c(GTE_OFY, static_cast<uint32_t>(ofy << 16));
}

// The cast sign-extends the low half, so positions left of the screen's origin come out negative.
int32_t sx2(Gte& g) { return static_cast<int16_t>(g.d(GTE_SXY2)); }
int32_t sy2(Gte& g) { return static_cast<int16_t>(g.d(GTE_SXY2) >> 16); }

}  // namespace

TEST(GteDivision, ReciprocalTable)
{
    // The table has 257 entries, 0 to 256; the loop below reads the last one.
    const uint8_t* t = gte::unr_table();
    // The first entries as published for the console's divider.
    const uint8_t head[16] = {0xFF, 0xFD, 0xFB, 0xF9, 0xF7, 0xF5, 0xF3, 0xF1,
                              0xEF, 0xEE, 0xEC, 0xEA, 0xE8, 0xE6, 0xE4, 0xE3};
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(t[i], head[i]) << i;
    EXPECT_EQ(t[0], 255);
    EXPECT_EQ(t[255], 0);
    EXPECT_EQ(t[256], 0);
    for (int i = 1; i <= 256; ++i)
        ASSERT_LE(t[i], t[i - 1]) << i;  // non-increasing
}

TEST(GteDivision, QuotientIsCloseToExact)
{
    GteWorkContext c{};
    // Hand-derived points: 1.0, 0.5 and the largest quotient below overflow.
    EXPECT_EQ(gte::divide(c, 0x100, 0x1000), 0x1000u);
    // Quotients have 16 fraction bits: 0x200 / 0x400 is 0.5, or 0x8000, and equal inputs give
    // 0x10000.
    EXPECT_EQ(gte::divide(c, 0x200, 0x400), 0x8000u);
    EXPECT_EQ(gte::divide(c, 0x400, 0x400), 0x10000u);
    EXPECT_EQ(c.flag, 0u);
    // Every small depth is tried, since those are shifted furthest when normalised; above 512,
    // steps of 37 keep the run short.
    for (uint32_t sz = 1; sz <= 0xFFFF; sz += (sz < 512 ? 1 : 37)) {
        for (uint32_t h : {1u, 0x155u, 0x200u, 0x3E8u, 0x1000u, 0x7FFFu, 0xFFFFu}) {
            // Quotients of 2.0 or more overflow by rule and have no exact value to compare with.
            // Skipping them also lets the flag check after the loop expect 0.
            if (h >= 2 * sz)
                continue;
            const uint32_t q = gte::divide(c, h, sz);
            const double exact = double(h) * 65536.0 / sz;
            // Two Newton steps from an 8-bit reciprocal: within a part in 2^15.
            ASSERT_LE(std::abs(double(q) - exact), 1.0 + exact / 32768.0) << "h " << h << " sz " << sz;
        }
    }
    EXPECT_EQ(c.flag, 0u);
    // Exactly twice the depth already counts as overflow, and the result is the largest quotient,
    // 0x1FFFF.
    EXPECT_EQ(gte::divide(c, 0x200, 0x100), 0x1FFFFu);
    EXPECT_EQ(c.flag, GTE_FLAG_DIV_OVERFLOW);
    // divide only adds to the flag, so it is cleared to let the next check show that 0 / 0 sets
    // the bit itself.
    c.flag = 0;
    EXPECT_EQ(gte::divide(c, 0, 0), 0x1FFFFu);
    EXPECT_EQ(c.flag, GTE_FLAG_DIV_OVERFLOW);
}

TEST(GteTransform, OriginWithDepthCue)
{
    Gte g;
    camera(g, 0x1000, 0x100);
    g.c(GTE_DQA, 0x100);
    g.c(GTE_DQB, 0);
    // q is 0x100 / 0x1000, or 0x1000 with 16 fraction bits. MAC0 is q * DQA = 0x100000, and IR0 is
    // that shifted right by 12.
    g.run(cmd(RTPS));
    EXPECT_EQ(g.d(GTE_SZ3), 0x1000u);
    EXPECT_EQ(g.d(GTE_SXY2), 0u);
    EXPECT_EQ(g.ds(GTE_MAC3), 0x1000);
    EXPECT_EQ(g.ds(GTE_MAC0), 0x100000);  // q = 0x1000 times DQA
    EXPECT_EQ(g.ds(GTE_IR0), 0x100);
    EXPECT_EQ(g.flag(), 0u);
}

TEST(GteTransform, ProjectsOntoScreen)
{
    Gte g;
    camera(g, 0x400, 0x200, 160, 120);
    g.v(0, 0x100, 0x80, 0);
    // Shifted right by 12 this is 0x1000, the largest IR0 that does not saturate.
    g.c(GTE_DQB, 0x01000000);
    g.run(cmd(RTPS));
    // q is 0.5, so x is 0x100 / 2 + 160 = 288 and y is 0x80 / 2 + 120 = 184.
    EXPECT_EQ(g.d(GTE_SXY2), xy(288, 184));
    EXPECT_EQ(g.ds(GTE_MAC1), 0x100);
    EXPECT_EQ(g.ds(GTE_MAC2), 0x80);
    EXPECT_EQ(g.ds(GTE_IR0), 0x1000);
    EXPECT_EQ(g.flag(), 0u);

    // IR0 saturates above 0x1000 and below 0.
    g.c(GTE_DQB, 0x01001000);
    g.run(cmd(RTPS));
    EXPECT_EQ(g.ds(GTE_IR0), 0x1000);
    EXPECT_EQ(g.flag(), GTE_FLAG_IR0_SAT);
    // This is -0x1000, or -1 after the shift, so IR0 clamps to 0.
    g.c(GTE_DQB, 0xFFFFF000);
    g.run(cmd(RTPS));
    EXPECT_EQ(g.ds(GTE_IR0), 0);
    EXPECT_EQ(g.flag(), GTE_FLAG_IR0_SAT);
}

TEST(GteTransform, SaturationAndOverflow)
{
    Gte g;
    camera(g, 0x400, 0x200);
    g.v(0, 0x7FFF, -0x7FFF, 0);
    g.run(cmd(RTPS));
    EXPECT_EQ(g.d(GTE_SXY2), xy(0x3FF, -0x400));
    // Bits 14 and 13 for SX and SY, with the summary bit 31. At q = 0.5 both coordinates are near
    // 0x3FFF in size, far past the screen range.
    EXPECT_EQ(g.flag(), 0x80006000u);

    // SZ3 = 0: division overflow.
    camera(g, 0, 0x200);
    g.v(0, 0, 0, 0);
    g.run(cmd(RTPS));
    EXPECT_EQ(g.d(GTE_SZ3), 0u);
    // Division overflow is bit 17, and it raises bit 31.
    EXPECT_EQ(g.flag(), 0x80020000u);

    // Behind the eye: SZ3 clamps to 0 (bit 18) and the division overflows.
    camera(g, -0x10, 0x200);
    g.run(cmd(RTPS));
    EXPECT_EQ(g.ds(GTE_IR3), -0x10);
    EXPECT_EQ(g.flag(), 0x80060000u);

    // Too deep: SZ3 clamps to 0xFFFF.
    camera(g, 0x10000, 0x200);
    g.run(cmd(RTPS));
    EXPECT_EQ(g.d(GTE_SZ3), 0xFFFFu);
    EXPECT_EQ(g.ds(GTE_IR3), 0x7FFF);
    // Bits 22 and 18: 0x10000 fits neither IR3 nor SZ3. The division itself does not overflow,
    // since H is far below twice 0xFFFF.
    EXPECT_EQ(g.flag(), 0x80440000u);

    // Screen position beyond 32 bits: the MAC0 overflow bits.
    camera(g, 0x1, 0xFFFF, 0x7FFF);
    g.v(0, 0x7FFF, 0, 0);
    // Replaces the depth set by camera. Twice 0x8000 is just above H = 0xFFFF, so q stays slightly
    // under 2.0 without a division overflow, and x passes 31 bits.
    g.c(GTE_TRZ, 0x8000);
    g.run(cmd(RTPS));
    EXPECT_TRUE(g.flag() & GTE_FLAG_MAC0_POS) << std::hex << g.flag();
}

TEST(GteTransform, Ir3FlagFollowsDepthNotClamp)
{
    // ir3 is the clamped register value and bit22 its saturation flag, listed apart because they
    // follow different numbers: MAC3 and the depth.
    struct Case { int32_t tz; bool sf, lm; int32_t ir3; bool bit22; };
    const Case cases[] = {
        {-5, true, true, 0, false},            // clamps to 0 but the depth fits
        {5, false, false, 0x5000, false},      // MAC3 = 5 << 12
        {0x9000, true, false, 0x7FFF, true},   // depth does not fit in 16 bits
        {0x10, false, false, 0x7FFF, false},   // clamped, yet no flag
        {0x9000, false, true, 0x7FFF, true},
        {-0x9000, true, false, -0x8000, true},
    };
    for (const auto& t : cases) {
        Gte g;
        camera(g, t.tz, 0x100);
        g.run(cmd(RTPS, t.sf, t.lm));
        EXPECT_EQ(g.ds(GTE_IR3), t.ir3) << t.tz << " sf " << t.sf;
        // Only this bit is tested, as other flags may be set too: a depth of -5 also clamps SZ3
        // and overflows the division.
        EXPECT_EQ((g.flag() & GTE_FLAG_IR3_SAT) != 0, t.bit22) << t.tz << " sf " << t.sf;
    }
}

TEST(GteTransform, TripleFillsFifosAndCuesFromLastVertex)
{
    Gte g;
    camera(g, 0, 0x100);
    g.v(0, 0x100, 0, 0x100);
    g.v(1, 0, 0x100, 0x200);
    g.v(2, -0x100, 0, 0x400);
    // Three new depths push this old SZ3 all the way to SZ0.
    g.d(GTE_SZ3, 0x55);
    g.c(GTE_DQA, 0x1000);
    g.run(cmd(RTPT));
    EXPECT_EQ(g.d(GTE_SZ0), 0x55u);
    EXPECT_EQ(g.d(GTE_SZ1), 0x100u);
    EXPECT_EQ(g.d(GTE_SZ2), 0x200u);
    EXPECT_EQ(g.d(GTE_SZ3), 0x400u);
    // With H = 0x100 the three vertices have q = 1.0, 0.5 and 0.25, so the x or y of 0x100 lands
    // at 0x100, 0x80 and -0x40.
    EXPECT_EQ(g.d(GTE_SXY0), xy(0x100, 0));
    EXPECT_EQ(g.d(GTE_SXY1), xy(0, 0x80));
    EXPECT_EQ(g.d(GTE_SXY2), xy(-0x40, 0));
    // q of V2 = 0x4000 (0.25): MAC0 = q * DQA.
    EXPECT_EQ(g.ds(GTE_MAC0), 0x4000 * 0x1000);
    // 0x4000000 shifted right by 12 is 0x4000, which clamps to 0x1000. That sets only bit 12,
    // without the summary bit.
    EXPECT_EQ(g.ds(GTE_IR0), 0x1000);
    EXPECT_EQ(g.ds(GTE_MAC1), -0x100);
    EXPECT_EQ(g.flag(), 0x00001000u);
}

// ---- the enhancements ----

TEST(GteTransform, FieldOfViewScalesH)
{
    // The ratio is set by a call that takes no register state, so it scales H for every later
    // transform until it is set again.
    Gte g;
    camera(g, 0x400, 0x200);
    g.v(0, 0x100, 0x100, 0);
    gte_set_fov_ratio(1000, 2000);  // fov_scale 2.0
    EXPECT_EQ(gte_effective_h(0x200), 0x100u);
    // Half of 1 must not become 0, which would collapse the picture to a point, while an H of 0
    // stays 0.
    EXPECT_EQ(gte_effective_h(1), 1u);
    EXPECT_EQ(gte_effective_h(0), 0u);
    g.run(cmd(RTPS));
    // q is 0x100 / 0x400 = 0.25, so 0x100 lands at 0x40.
    EXPECT_EQ(g.d(GTE_SXY2), xy(0x40, 0x40));  // as if H were 0x100
    EXPECT_EQ(g.c(GTE_H), 0x200u);              // the register is untouched

    gte_set_fov_ratio(3, 1);
    // 0x8000 * 3 is 0x18000, which is capped to the 16 bits of H.
    EXPECT_EQ(gte_effective_h(0x8000), 0xFFFFu);
    gte_set_fov_ratio(0, 5);  // invalid: 1:1
    EXPECT_EQ(gte_effective_h(0x200), 0x200u);
    // A negative term is treated like the zero above, so the ratio goes back to 1:1.
    gte_set_fov_ratio(5, -1);
    EXPECT_EQ(gte_effective_h(0x123), 0x123u);
}

TEST(GteTransform, WidescreenScaleAndFarRules)
{
    Gte g;
    camera(g, 0x400, 0x400);  // q = 1.0
    g.v(0, 100, 10, 0);
    // The picture is narrowed by 4:3 over 16:9, which is 0.75: x goes from 100 to 75 and y is left
    // alone.
    ws_set_aspect(16, 9);
    g.run(cmd(RTPS));
    EXPECT_EQ(sx2(g), 75);
    EXPECT_EQ(sy2(g), 10);

    // Far rule: SZ3 (0x400) at or beyond the threshold keeps the vertex in place.
    ws_set_far_enabled(1);
    // 900 is the threshold in force before this test sets one; 0x400 is 1024, so the vertex counts
    // as far.
    EXPECT_EQ(ws_far_threshold_get(), 900);
    g.run(cmd(RTPS));
    EXPECT_EQ(sx2(g), 100);
    // One above the vertex's depth, so the vertex is near again and gets narrowed.
    ws_far_threshold_set(0x401);
    g.run(cmd(RTPS));
    EXPECT_EQ(sx2(g), 75);

    int32_t smallest, largest;
    uint64_t tests, far;
    // Two transforms ran with the far rule on, both at depth 0x400, and only the first was far.
    // The very first transform came before the rule was enabled and is not counted.
    ws_far_size_stats_take(&smallest, &largest, &tests, &far);
    EXPECT_EQ(smallest, 0x400);
    EXPECT_EQ(largest, 0x400);
    EXPECT_EQ(tests, 2u);
    EXPECT_EQ(far, 1u);
    // Taking the figures also resets them, so a second call finds nothing.
    ws_far_size_stats_take(&smallest, &largest, &tests, &far);
    EXPECT_EQ(smallest, 0);
    EXPECT_EQ(tests, 0u);

    // Far vertices with the dome on are stretched instead.
    ws_far_threshold_set(900);
    // 16:9 over 4:3 is 48:36, and 100 * 48 / 36 is 133 after rounding down.
    ws_dome_set(1, 16, 9);  // 48:36
    g.run(cmd(RTPS));
    EXPECT_EQ(sx2(g), 133);
    ws_dome_set(1, 4, 3);  // 1:1, no stretch
    g.run(cmd(RTPS));
    EXPECT_EQ(sx2(g), 100);

    // An extreme ratio saturates the screen position instead of overflowing.
    ws_set_far_enabled(0);
    // The scale becomes enormous, so x passes 32 bits. It must still end at the right edge with
    // both flags set, not wrap to the left.
    ws_set_aspect(1, 0x7FFFFFFF);
    g.v(0, 0x7FFF, 0, 0);
    g.run(cmd(RTPS));
    EXPECT_EQ(sx2(g), 0x3FF);
    EXPECT_TRUE(g.flag() & GTE_FLAG_SX2_SAT);
    EXPECT_TRUE(g.flag() & GTE_FLAG_MAC0_POS);
    // Puts the ordinary vertex back for the 1:1 check below.
    g.v(0, 100, 10, 0);

    ws_set_aspect(0, 9);  // back to 1:1
    ws_set_far_enabled(0);
    g.run(cmd(RTPS));
    EXPECT_EQ(sx2(g), 100);
}

TEST(GteTransform, ExemptCallerAndFarProbe)
{
    Gte g;
    camera(g, 0x400, 0x400);
    g.v(0, 100, 0, 0);
    ws_set_aspect(16, 9);
    g.cpu.gpr[31] = 0x80012348;  // the caller's key: (ra - 8) masked to 29 bits
    // The first entry has a different segment in its top bits but matches the caller: 0x80012348 -
    // 8 and 0xA0012340 both mask to 0x12340.
    const uint32_t exempt[] = {0xA0012340, 0x1234};
    ws_set_exempt_functions(exempt, 2);
    g.run(cmd(RTPS));
    EXPECT_EQ(sx2(g), 100);
    // This caller's key is 0x12348, which is not in the list, so the vertex is narrowed again.
    g.cpu.gpr[31] = 0x80012350;
    g.run(cmd(RTPS));
    EXPECT_EQ(sx2(g), 75);
    // A count of 0 empties the list, whatever the pointer holds.
    ws_set_exempt_functions(exempt, 0);

    // The threshold of 1000 lies just below the depth of 0x400 (1024), so the next transforms are
    // recorded.
    ws_dome_probe_set(1, 1000);
    g.cpu.gpr[31] = 0x80020008;
    g.run(cmd(RTPS));
    g.run(cmd(RTPS));
    g.cpu.gpr[31] = 0x80030008;
    // RTPT counts once per vertex, which gives this caller 3 from a single command.
    g.run(cmd(RTPT));  // three vertices at SZ3 0x400
    camera(g, 10, 0x400);
    g.run(cmd(RTPS));  // below the threshold: not probed
    uint32_t keys[4], counts[4];
    int32_t largest[4];
    ASSERT_EQ(ws_dome_probe_table(keys, counts, largest, 4), 2);
    // The key is again the return address less 8 with the top bits masked off: 0x80020008 gives
    // 0x20000.
    EXPECT_EQ(keys[0], 0x20000u);
    EXPECT_EQ(counts[0], 2u);
    EXPECT_EQ(largest[0], 0x400);
    EXPECT_EQ(keys[1], 0x30000u);
    EXPECT_EQ(counts[1], 3u);
    // The last argument limits how many rows are written, and the result follows it.
    EXPECT_EQ(ws_dome_probe_table(keys, counts, largest, 1), 1);
}

TEST(GteTransform, ViewOverrideAndEyeOffset)
{
    Gte g;
    camera(g, 0x400, 0x400);

    // Identity rotation with a translation: not armed, but the translation
    // becomes the eye offset and moves every vertex.
    GteViewOverride ov{};
    // size must be filled in: a later step shows that an override with size 0 is not armed.
    ov.size = sizeof ov;
    // 4096 stands for 1.0, so this is the identity matrix.
    ov.rotation[0] = ov.rotation[4] = ov.rotation[8] = 4096;
    ov.translation[0] = 0x40;
    gte_view_override_set(ov);
    int32_t eye[3];
    gte_eye_offset_get(eye);
    EXPECT_EQ(eye[0], 0x40);
    g.run(cmd(RTPS));
    EXPECT_EQ(g.ds(GTE_MAC1), 0x40);
    // q is 1.0 here, so the shift of 0x40 in view space shows as 0x40 pixels.
    EXPECT_EQ(sx2(g), 0x40);

    // The eye offset and the override's translation are one setting: a value set through either
    // call is read back through the other.
    gte_eye_offset_set(1, 2, 3);
    GteViewOverride back{};
    gte_view_override_get(&back);
    EXPECT_EQ(back.translation[0], 1);
    EXPECT_EQ(back.translation[1], 2);
    EXPECT_EQ(back.translation[2], 3);
    EXPECT_EQ(back.size, int32_t(sizeof ov));

    // An armed rotation (90 degrees about z) turns view space.
    GteViewOverride turn{};
    turn.size = sizeof turn;
    // The rows are (0, -1, 0), (1, 0, 0) and (0, 0, 1), so (0x100, 0, 0x400) turns into (0, 0x100,
    // 0x400). The translation is zero, which also clears the eye offset set above.
    turn.rotation[1] = -4096;
    turn.rotation[3] = 4096;
    turn.rotation[8] = 4096;
    gte_view_override_set(turn);
    g.v(0, 0x100, 0, 0);
    g.run(cmd(RTPS));
    EXPECT_EQ(g.ds(GTE_MAC1), 0);
    EXPECT_EQ(g.ds(GTE_MAC2), 0x100);
    EXPECT_EQ(g.ds(GTE_MAC3), 0x400);

    // size 0: not armed.
    turn.size = 0;
    gte_view_override_set(turn);
    g.run(cmd(RTPS));
    EXPECT_EQ(g.ds(GTE_MAC1), 0x100);

    // The override's own projection.
    GteViewOverride proj{};
    proj.size = sizeof proj;
    proj.rotation[0] = proj.rotation[4] = proj.rotation[8] = 4096;
    proj.projection_enabled = 1;
    // Scales have 16 fraction bits: 64 for x and 128 for y. With x / z = 0x100 / 0x400 = 0.25 that
    // gives 16 and 32, and the offset adds 5 to x.
    proj.scale_x = 0x400000;
    proj.scale_y = 0x800000;
    proj.offset_x = 0x50000;
    gte_view_override_set(proj);
    g.v(0, 0x100, 0x100, 0);
    g.run(cmd(RTPS));
    EXPECT_EQ(sx2(g), 16 + 5);
    EXPECT_EQ(sy2(g), 32);
    // H is 0x400, so the scales are multiplied by 0x400 / 0x800. The offset is not scaled, which
    // is why x becomes 8 + 5 and not half of 21.
    proj.reference_h = 0x800;  // made for twice this H: half the size
    gte_view_override_set(proj);
    g.run(cmd(RTPS));
    EXPECT_EQ(sx2(g), 8 + 5);
    EXPECT_EQ(sy2(g), 16);
}

// ---- with every enhancement off the console's results come out ----

namespace {

// The console's RTPS for one vertex, written out plainly from the formulas.
struct RefOut {
    // Index 0 holds MAC0 or IR0 from the depth cue; 1 to 3 hold the vector results.
    int32_t mac[4];
    int32_t ir[4];
    uint32_t sxy2;
    uint32_t sz3;
    uint32_t flag;
};

// Reads its input from an unpacked context and changes nothing there, so it can run before the
// command it is compared with.
RefOut reference_rtps(const GteWorkContext& c, int vi, uint32_t insn)
{
    RefOut o{};
    const int shift = (insn >> 19 & 1) ? 12 : 0;
    const bool lm = insn >> 10 & 1;
    auto t44 = [&](int n, int64_t v) {
        if (v >= (int64_t(1) << 43)) o.flag |= 1u << (31 - n);
        if (v < -(int64_t(1) << 43)) o.flag |= 1u << (28 - n);
        // Moving bit 43 up to bit 63 and back wraps the value to 44 signed bits.
        return (v << 20) >> 20;
    };
    int64_t s[3];
    for (int n = 0; n < 3; ++n) {
        int64_t v = int64_t(c.tr[n]) * 4096;
        v = t44(n + 1, v + int64_t(c.rt[3 * n]) * c.v[vi][0]);
        v = t44(n + 1, v + int64_t(c.rt[3 * n + 1]) * c.v[vi][1]);
        s[n] = t44(n + 1, v + int64_t(c.rt[3 * n + 2]) * c.v[vi][2]);
        o.mac[n + 1] = int32_t(s[n] >> shift);
    }
    for (int n = 1; n <= 3; ++n) {
        int64_t lo = lm ? 0 : -0x8000;
        int64_t v = o.mac[n];
        int64_t cl = v < lo ? lo : v > 0x7FFF ? 0x7FFF : v;
        // IR3 is left out because its flag comes from the depth, tested just after the loop.
        if (n < 3 && cl != v) o.flag |= 1u << (25 - n);
        o.ir[n] = int32_t(cl);
    }
    if ((s[2] >> 12) < -0x8000 || (s[2] >> 12) > 0x7FFF) o.flag |= 1u << 22;
    int64_t z = s[2] >> 12;
    if (z < 0 || z > 0xFFFF) o.flag |= 1u << 18;
    o.sz3 = uint32_t(z < 0 ? 0 : z > 0xFFFF ? 0xFFFF : z);
    uint32_t q;
    // Also true for a depth of 0, which the normalising loop below could not handle.
    if (c.h >= 2 * o.sz3) {
        q = 0x1FFFF;
        o.flag |= 1u << 17;
    } else {
        // Newton-Raphson reciprocal from the table, as the divider does it.
        int lz = 0;
        while (!((o.sz3 << lz) & 0x8000)) ++lz;
        uint64_t n = uint64_t(c.h) << lz, d = uint64_t(o.sz3) << lz;
        // The index runs from 0 to 256 as the rounded top bits of the divisor: 0x8000 gives 0 and
        // 0xFFFF gives 256. The last one yields e = -1, hence the clamp on the next lines.
        int idx = int(((d & 0x7FC0) + 0x40) >> 7);
        int e = (0x40000 / (idx + 0x100) + 1) / 2 - 0x101;
        uint64_t u = uint64_t(e < 0 ? 0 : e) + 0x101;
        d = (0x2000080 - d * u) >> 8;
        d = (0x80 + d * u) >> 8;
        uint64_t r = (n * d + 0x8000) >> 16;
        q = uint32_t(r > 0x1FFFF ? 0x1FFFF : r);
    }
    int64_t x = int64_t(o.ir[1]) * q + c.ofx, y = int64_t(o.ir[2]) * q + c.ofy;
    // x and y share the same two overflow bits, and the depth cue further down uses them as well.
    for (int64_t v : {x, y}) {
        if (v > 0x7FFFFFFFLL) o.flag |= 1u << 16;
        if (v < -0x80000000LL) o.flag |= 1u << 15;
    }
    int64_t sx = x >> 16, sy = y >> 16;
    if (sx < -0x400 || sx > 0x3FF) o.flag |= 1u << 14;
    if (sy < -0x400 || sy > 0x3FF) o.flag |= 1u << 13;
    sx = sx < -0x400 ? -0x400 : sx > 0x3FF ? 0x3FF : sx;
    sy = sy < -0x400 ? -0x400 : sy > 0x3FF ? 0x3FF : sy;
    o.sxy2 = xy(int32_t(sx), int32_t(sy));
    int64_t m0 = int64_t(q) * c.dqa + c.dqb;
    if (m0 > 0x7FFFFFFFLL) o.flag |= 1u << 16;
    if (m0 < -0x80000000LL) o.flag |= 1u << 15;
    o.mac[0] = int32_t(m0);
    int64_t i0 = m0 >> 12;
    if (i0 < 0 || i0 > 0x1000) o.flag |= 1u << 12;
    o.ir[0] = int32_t(i0 < 0 ? 0 : i0 > 0x1000 ? 0x1000 : i0);
    if (o.flag & 0x7F87E000u) o.flag |= 1u << 31;
    return o;
}

// Gives every enhancement a value that changes the picture and then its neutral one, so a setting
// that fails to switch off shows up in the comparison that follows.
void switch_everything_on_then_off()
{
    gte_set_fov_ratio(1000, 1500);
    ws_set_aspect(21, 9);
    ws_set_far_enabled(1);
    ws_dome_set(1, 16, 9);
    ws_dome_probe_set(1, 100);
    GteViewOverride ov{};
    ov.size = sizeof ov;
    ov.rotation[1] = 4096;
    ov.projection_enabled = 1;
    gte_view_override_set(ov);

    gte_set_fov_ratio(1, 1);
    ws_set_aspect(0, 0);
    ws_set_far_enabled(0);
    ws_dome_set(0, 0, 0);
    ws_dome_probe_set(0, 0);
    GteViewOverride off{};
    // An identity matrix with size 0 and no translation: nothing is armed and the eye offset is
    // zero.
    off.rotation[0] = off.rotation[4] = off.rotation[8] = 4096;
    gte_view_override_set(off);
}

}  // namespace

TEST(GteTransform, EnhancementsOffGiveConsoleResults)
{
    std::mt19937 rng(1234);
    auto r16 = [&] { return int16_t(rng()); };
    // Gives a signed value of the asked width: small(13) is -4096 to 4095.
    auto small = [&](int bits) { return int32_t(rng() % (1u << bits)) - (1 << (bits - 1)); };
    switch_everything_on_then_off();
    for (int iter = 0; iter < 3000; ++iter) {
        CpuState cpu{};
        for (uint32_t r = 0; r < 6; ++r)
            gte_mtc2(&cpu, r, rng());
        // The low bits of iter choose between tame and full-range input: bit 0 for the matrix, bit
        // 1 for the X and Y translation, bit 2 for Z. Eight iterations in a row cover every mix.
        for (uint32_t r = 0; r < 5; ++r)
            gte_ctc2(&cpu, r, (iter & 1) ? rng() : uint32_t(uint16_t(small(13))) | uint32_t(uint16_t(small(13))) << 16);
        gte_ctc2(&cpu, GTE_TRX, uint32_t((iter & 2) ? int32_t(rng()) : small(16)));
        gte_ctc2(&cpu, GTE_TRY, uint32_t((iter & 2) ? int32_t(rng()) : small(16)));
        // The tame Z translation is moved up by 0x8000 to lie in 0 to 0xFFFF, so many vertices get
        // a valid depth and a real division.
        gte_ctc2(&cpu, GTE_TRZ, uint32_t((iter & 4) ? int32_t(rng()) : small(16) + 0x8000));
        gte_ctc2(&cpu, GTE_OFX, uint32_t(small(26)));
        gte_ctc2(&cpu, GTE_OFY, uint32_t(small(26)));
        gte_ctc2(&cpu, GTE_H, uint16_t(r16()));
        gte_ctc2(&cpu, GTE_DQA, uint16_t(r16()));
        gte_ctc2(&cpu, GTE_DQB, rng());
        const uint32_t insn = cmd(RTPS, rng() & 1, rng() & 1);

        GteWorkContext before;
        gte_unpack(&cpu, before);
        // The expected result is taken first, from the state before gte_command overwrites the
        // registers.
        const RefOut want = reference_rtps(before, 0, insn);
        gte_command(&cpu, insn);
        ASSERT_EQ(cpu.gte_data[GTE_SXY2], want.sxy2) << iter;
        ASSERT_EQ(cpu.gte_data[GTE_SZ3], want.sz3) << iter;
        ASSERT_EQ(cpu.gte_ctrl[GTE_FLAG], want.flag) << iter << std::hex << " got " << cpu.gte_ctrl[GTE_FLAG];
        for (int n = 0; n < 4; ++n) {
            // Compares the stored words directly, so a command must also leave the registers in
            // their sign-extended form.
            ASSERT_EQ(int32_t(cpu.gte_data[GTE_MAC0 + n]), want.mac[n]) << iter << " MAC" << n;
            ASSERT_EQ(int32_t(cpu.gte_data[GTE_IR0 + n]), want.ir[n]) << iter << " IR" << n;
        }
    }
}
