// Command vectors derived by hand from the command formulas and the FLAG
// layout: lighting, colour, interpolation, MVMVA and its quirks, depth
// averages, the executor's hook, latencies and opcodes outside the table.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>

#include "gte_fixture.h"

using namespace gtetest;

namespace {

struct Expect {
    int32_t mac[4];
    int32_t ir[4];
    uint32_t rgb2;
    uint32_t flag;
};

void check(Gte& g, const Expect& e, const char* what)
{
    for (int n = 1; n <= 3; ++n) {
        EXPECT_EQ(g.ds(GTE_MAC0 + n), e.mac[n]) << what << " MAC" << n;
        EXPECT_EQ(g.ds(GTE_IR0 + n), e.ir[n]) << what << " IR" << n;
    }
    EXPECT_EQ(g.d(GTE_RGB2), e.rgb2) << what;
    EXPECT_EQ(g.flag(), e.flag) << what << std::hex << " flag " << g.flag();
}

// Light matrix = identity, light colour matrix = identity, BK = (0x10, 0x20, 0x30).
void lighting_setup(Gte& g)
{
    g.identity(GTE_L11L12);
    g.identity(GTE_LR1LR2);
    g.c(GTE_RBK, 0x10);
    g.c(GTE_GBK, 0x20);
    g.c(GTE_BBK, 0x30);
    g.d(GTE_RGBC, 0x20204080);  // R 0x80, G 0x40, B 0x20, CODE 0x20
    g.v(0, 0x800, 0x400, -0x200);
}

}  // namespace

TEST(GteCommands, Sqr)
{
    Gte g;
    g.ir(0x1000, 0, 0);
    g.run(cmd(SQR));
    EXPECT_EQ(g.ds(GTE_MAC1), 0x1000);
    EXPECT_EQ(g.ds(GTE_IR1), 0x1000);
    EXPECT_EQ(g.flag(), 0u);

    g.ir(0x4000, -3, 0);
    g.run(cmd(SQR));
    EXPECT_EQ(g.ds(GTE_MAC1), 0x10000);
    EXPECT_EQ(g.ds(GTE_IR1), 0x7FFF);
    EXPECT_EQ(g.ds(GTE_MAC2), 0);  // 9 >> 12
    EXPECT_EQ(g.flag(), 0x81000000u);

    g.ir(0x100, -3, 0x7FFF);
    g.run(cmd(SQR, false));
    EXPECT_EQ(g.ds(GTE_MAC1), 0x10000);
    EXPECT_EQ(g.ds(GTE_IR1), 0x7FFF);
    EXPECT_EQ(g.ds(GTE_MAC2), 9);
    EXPECT_EQ(g.ds(GTE_IR2), 9);
    EXPECT_EQ(g.ds(GTE_MAC3), 0x3FFF0001);
    EXPECT_EQ(g.flag(), 0x81400000u);
}

TEST(GteCommands, OuterProduct)
{
    Gte g;
    g.identity(GTE_RT11RT12);
    g.ir(0x100, 0x200, 0x50);
    g.run(cmd(OP, true, true));
    EXPECT_EQ(g.ds(GTE_MAC1), -0x1B0);
    EXPECT_EQ(g.ds(GTE_IR1), 0);
    EXPECT_EQ(g.ds(GTE_MAC2), 0xB0);
    EXPECT_EQ(g.ds(GTE_MAC3), 0x100);
    EXPECT_EQ(g.flag(), 0x81000000u);

    // Only the third component negative: bit 22 alone, no summary bit.
    g.ir(0x300, 0x100, 0x200);
    g.run(cmd(OP, true, true));
    EXPECT_EQ(g.ds(GTE_MAC3), -0x200);
    EXPECT_EQ(g.ds(GTE_IR3), 0);
    EXPECT_EQ(g.flag(), 0x00400000u);

    // Without lm the negative result stays.
    g.ir(0x300, 0x100, 0x200);
    g.run(cmd(OP, true, false));
    EXPECT_EQ(g.ds(GTE_IR3), -0x200);
    EXPECT_EQ(g.flag(), 0u);
}

TEST(GteCommands, AverageZ)
{
    Gte g;
    g.c(GTE_ZSF3, 0xFFFF);  // -1
    g.d(GTE_SZ1, 1);
    g.d(GTE_SZ2, 1);
    g.d(GTE_SZ3, 1);
    g.run(cmd(AVSZ3));
    EXPECT_EQ(g.ds(GTE_MAC0), -3);
    EXPECT_EQ(g.d(GTE_OTZ), 0u);
    EXPECT_EQ(g.flag(), 0x80040000u);

    g.c(GTE_ZSF3, 0x155);
    g.d(GTE_SZ0, 0xFFFF);  // not part of AVSZ3
    g.d(GTE_SZ1, 100);
    g.d(GTE_SZ2, 200);
    g.d(GTE_SZ3, 300);
    g.run(cmd(AVSZ3));
    EXPECT_EQ(g.ds(GTE_MAC0), 341 * 600);
    EXPECT_EQ(g.d(GTE_OTZ), 49u);
    EXPECT_EQ(g.flag(), 0u);

    g.c(GTE_ZSF4, 0x100);
    g.d(GTE_SZ0, 0x1000);
    g.d(GTE_SZ1, 0x2000);
    g.d(GTE_SZ2, 0x3000);
    g.d(GTE_SZ3, 0x4000);
    g.run(cmd(AVSZ4));
    EXPECT_EQ(g.ds(GTE_MAC0), 0xA00000);
    EXPECT_EQ(g.d(GTE_OTZ), 0xA00u);
    EXPECT_EQ(g.flag(), 0u);

    // MAC0 overflow; OTZ comes from the full product and saturates.
    g.c(GTE_ZSF4, 0x7FFF);
    for (uint32_t r = GTE_SZ0; r <= GTE_SZ3; ++r)
        g.d(r, 0xFFFF);
    g.run(cmd(AVSZ4));
    EXPECT_EQ(g.d(GTE_MAC0), 0xFFFA0004u);
    EXPECT_EQ(g.d(GTE_OTZ), 0xFFFFu);
    EXPECT_EQ(g.flag(), 0x80050000u);

    // OTZ saturates from exactly 0x10000 on; 0xFFFF itself is in range.
    struct {
        uint32_t op, zsf, sz[4], otz, flag;
    } const edges[] = {
        {AVSZ3, 0x1000, {0, 0xFFFF, 1, 0}, 0xFFFF, 0x80040000u},
        {AVSZ3, 0x1000, {0, 0xFFFF, 0, 0}, 0xFFFF, 0},
        {AVSZ3, 0x1000, {0, 0xFFFE, 0, 0}, 0xFFFE, 0},
        {AVSZ4, 0x800, {0xFFFF, 0xFFFF, 1, 1}, 0xFFFF, 0x80040000u},
        {AVSZ4, 0x800, {0xFFFF, 0xFFFF, 1, 0}, 0xFFFF, 0},
    };
    for (const auto& e : edges) {
        g.c(e.op == AVSZ3 ? GTE_ZSF3 : GTE_ZSF4, e.zsf);
        for (uint32_t i = 0; i < 4; ++i)
            g.d(GTE_SZ0 + i, e.sz[i]);
        g.run(cmd(e.op));
        EXPECT_EQ(g.d(GTE_OTZ), e.otz) << e.op << " " << e.sz[1] << " " << e.sz[3];
        EXPECT_EQ(g.flag(), e.flag) << e.op << " " << e.sz[1] << " " << e.sz[3];
    }
}

TEST(GteCommands, DepthCueSingle)
{
    Gte g;
    g.d(GTE_RGBC, 0x7F302010);
    g.c(GTE_RFC, 0x800);
    g.c(GTE_GFC, 0x1000);
    g.c(GTE_BFC, 0x2000);
    g.d(GTE_IR0, 0);
    g.run(cmd(DPCS));
    EXPECT_EQ(g.d(GTE_RGB2), 0x7F302010u);  // unchanged colour, CODE included
    EXPECT_EQ(g.flag(), 0u);

    g.d(GTE_IR0, 0x1000);
    g.run(cmd(DPCS));
    check(g, {{0, 0x800, 0x1000, 0x2000}, {0, 0x800, 0x1000, 0x2000}, 0x7FFFFF80u, 0x00180000u}, "DPCS far");
    EXPECT_EQ(g.d(GTE_RGB1), 0x7F302010u);
}

TEST(GteCommands, Interpolate)
{
    Gte g;
    g.d(GTE_RGBC, 0x2C000000);
    g.c(GTE_RFC, 0x1000);
    g.d(GTE_IR0, 0x800);
    g.ir(0x100, 0x200, 0x300);
    g.run(cmd(INTPL));
    check(g, {{0, 0x880, 0x100, 0x180}, {0, 0x880, 0x100, 0x180}, 0x2C181088u, 0u}, "INTPL");
}

TEST(GteCommands, InterpolationFactorIsNotClamped)
{
    // IR0 enters the interpolation as written: outside 0..0x1000 it
    // extrapolates. FC = 0, IR = (0x100, 0x200, 0x300), sf = 1:
    // t = (0 - IR << 12) >> 12 = -IR, MAC = (IR << 12 + IR0 * t) >> 12.
    // Colour (bits 21-19) and IR3 (bit 22) saturation do not count in bit 31.
    struct Case { int32_t ir0; bool lm; int32_t mac1; uint32_t rgb2, flag; };
    const Case cases[] = {
        {-0x1000, false, 0x200, 0x2C604020u, 0u},                 // 2 * IR
        {0x2000, false, -0x100, 0x2C000000u, 0x00380000u},        // -IR, colours clamp to 0
        {0x2000, true, -0x100, 0x2C000000u, 0x81F80000u},         // IR clamps to 0 too
        {0x1800, false, -0x80, 0x2C000000u, 0x00380000u},
    };
    for (const auto& t : cases) {
        Gte g;
        g.d(GTE_RGBC, 0x2C000000);
        g.d(GTE_IR0, static_cast<uint32_t>(t.ir0));
        g.ir(0x100, 0x200, 0x300);
        g.run(cmd(INTPL, true, t.lm));
        EXPECT_EQ(g.ds(GTE_MAC1), t.mac1) << t.ir0;
        EXPECT_EQ(g.ds(GTE_MAC3), 3 * t.mac1) << t.ir0;
        EXPECT_EQ(g.ds(GTE_IR1), t.lm && t.mac1 < 0 ? 0 : t.mac1) << t.ir0;
        EXPECT_EQ(g.d(GTE_RGB2), t.rgb2) << t.ir0;
        EXPECT_EQ(g.flag(), t.flag) << t.ir0 << std::hex << " flag " << g.flag();
    }
}

TEST(GteCommands, NormalColour)
{
    Gte g;
    lighting_setup(g);
    g.run(cmd(NCS));
    check(g, {{0, 0x810, 0x420, -0x1D0}, {0, 0x810, 0x420, -0x1D0}, 0x20004281u, 0x00080000u}, "NCS");

    // lm clamps IR3 in the light step (bit 22) before the background step.
    g.run(cmd(NCS, true, true));
    check(g, {{0, 0x810, 0x420, 0x30}, {0, 0x810, 0x420, 0x30}, 0x20034281u, 0x00400000u}, "NCS lm");
}

TEST(GteCommands, NormalColourColour)
{
    Gte g;
    lighting_setup(g);
    g.run(cmd(NCCS));
    const Expect e{{0, 0x408, 0x108, -0x3A}, {0, 0x408, 0x108, -0x3A}, 0x20001040u, 0x00080000u};
    check(g, e, "NCCS");

    // CC is NCCS without the light step: start from the light step's IR.
    Gte h;
    lighting_setup(h);
    h.ir(0x800, 0x400, -0x200);
    h.run(cmd(CC));
    check(h, e, "CC");
}

TEST(GteCommands, NormalColourDepthCue)
{
    Gte g;
    lighting_setup(g);
    g.d(GTE_IR0, 0x800);
    for (uint32_t r = GTE_RFC; r <= GTE_BFC; ++r)
        g.c(r, 0x1000);
    g.run(cmd(NCDS));
    const Expect e{{0, 0xA04, 0x884, 0x7E3}, {0, 0xA04, 0x884, 0x7E3}, 0x207E88A0u, 0u};
    check(g, e, "NCDS");

    Gte h;  // CDP: background step onwards
    lighting_setup(h);
    h.d(GTE_IR0, 0x800);
    for (uint32_t r = GTE_RFC; r <= GTE_BFC; ++r)
        h.c(r, 0x1000);
    h.ir(0x800, 0x400, -0x200);
    h.run(cmd(CDP));
    check(h, e, "CDP");

    Gte k;  // DCPL: the interpolation alone, from the background step's IR
    lighting_setup(k);
    k.d(GTE_IR0, 0x800);
    for (uint32_t r = GTE_RFC; r <= GTE_BFC; ++r)
        k.c(r, 0x1000);
    k.ir(0x810, 0x420, -0x1D0);
    k.run(cmd(DCPL));
    check(k, e, "DCPL");
}

TEST(GteCommands, TripleLightingMatchesThreeSingles)
{
    // NCT, NCCT and NCDT run the single form for V0, V1, V2 in turn and
    // leave the three colours in the FIFO in that order.
    const int16_t verts[3][3] = {{0x800, 0x400, -0x200}, {-0x100, 0x1000, 0x300}, {0x7FFF, -0x8000, 0x10}};
    const std::pair<uint32_t, uint32_t> pairs[] = {{NCT, NCS}, {NCCT, NCCS}, {NCDT, NCDS}};
    for (auto [triple, single] : pairs) {
        Gte t;
        lighting_setup(t);
        t.d(GTE_IR0, 0x600);
        t.c(GTE_GFC, 0x1234);
        for (int i = 0; i < 3; ++i)
            t.v(i, verts[i][0], verts[i][1], verts[i][2]);
        t.run(cmd(triple));

        Gte s;
        lighting_setup(s);
        s.d(GTE_IR0, 0x600);
        s.c(GTE_GFC, 0x1234);
        uint32_t colours[3];
        uint32_t flags = 0;
        for (int i = 0; i < 3; ++i) {
            s.v(0, verts[i][0], verts[i][1], verts[i][2]);
            s.run(cmd(single));
            colours[i] = s.d(GTE_RGB2);
            flags |= s.flag();
        }
        EXPECT_EQ(t.d(GTE_RGB0), colours[0]) << triple;
        EXPECT_EQ(t.d(GTE_RGB1), colours[1]) << triple;
        EXPECT_EQ(t.d(GTE_RGB2), colours[2]) << triple;
        for (uint32_t r : {GTE_MAC1, GTE_MAC2, GTE_MAC3, GTE_IR1, GTE_IR2, GTE_IR3})
            EXPECT_EQ(t.d(r), s.d(r)) << triple << " reg " << r;
        EXPECT_EQ(t.flag(), flags) << triple;  // FLAG accumulates over the three vertices
    }
}

TEST(GteCommands, GeneralPurposeInterpolation)
{
    Gte g;
    g.d(GTE_RGBC, 0x55000000);
    g.d(GTE_IR0, 0x800);
    g.ir(0x100, -0x200, 0x2000);
    g.run(cmd(GPF));
    check(g, {{0, 0x80, -0x100, 0x1000}, {0, 0x80, -0x100, 0x1000}, 0x55FF0008u, 0x00180000u}, "GPF");

    g.d(GTE_MAC1, 0x10);
    g.d(GTE_MAC2, 0x20);
    g.d(GTE_MAC3, 0x30);
    g.ir(0x100, -0x200, 0x2000);
    g.run(cmd(GPL));
    check(g, {{0, 0x90, -0xE0, 0x1030}, {0, 0x90, -0xE0, 0x1030}, 0x55FF0009u, 0x00180000u}, "GPL");

    // sf = 0: MAC is not shifted back, so the products are large.
    g.d(GTE_MAC1, 0x10);
    g.ir(0x100, 1, 1);
    g.d(GTE_IR0, 0x10);
    g.run(cmd(GPL, false, true));
    EXPECT_EQ(g.ds(GTE_MAC1), 0x1010);
    EXPECT_EQ(g.ds(GTE_IR1), 0x1010);

    // sf = 1: the shifted base plus the product passes 43 bits. The sum is
    // flagged (MAC1 positive, MAC2 negative overflow) and wraps at 44 bits.
    g.d(GTE_MAC1, 0x7FFFFFFF);
    g.d(GTE_MAC2, 0x80000000);
    g.d(GTE_MAC3, 0);
    g.d(GTE_IR0, 0x1000);
    g.ir(0x1000, -0x1000, 0);
    g.run(cmd(GPL));
    EXPECT_EQ(g.ds(GTE_MAC1), -0x7FFFF001);  // (0x7FFFFFFF000 + 0x1000000) wrapped, >> 12
    EXPECT_EQ(g.ds(GTE_MAC2), 0x7FFFF000);   // (-0x80000000000 - 0x1000000) wrapped, >> 12
    // MAC1+, MAC2-, IR1 and IR2 saturated, R and G clamped, summary.
    EXPECT_EQ(g.flag(), 0xC5B00000u);
}

TEST(GteCommands, DepthCueTripleReadsFifoEachStep)
{
    Gte g;
    g.d(GTE_RGBC, 0x99000000);
    g.d(GTE_RGB0, 0x11010203);
    g.d(GTE_RGB1, 0x22040506);
    g.d(GTE_RGB2, 0x33070809);
    g.d(GTE_IR0, 0);
    g.run(cmd(DPCT));
    EXPECT_EQ(g.d(GTE_RGB0), 0x99010203u);
    EXPECT_EQ(g.d(GTE_RGB1), 0x99040506u);
    EXPECT_EQ(g.d(GTE_RGB2), 0x99070809u);
    EXPECT_EQ(g.flag(), 0u);

    // Halfway towards FC = 0x1000 (white) from each colour in turn.
    g.d(GTE_RGB0, 0x00000000);
    g.d(GTE_RGB1, 0x00202020);
    g.d(GTE_RGB2, 0x00404040);
    for (uint32_t r = GTE_RFC; r <= GTE_BFC; ++r)
        g.c(r, 0x1000);
    g.d(GTE_IR0, 0x800);
    g.run(cmd(DPCT));
    EXPECT_EQ(g.d(GTE_RGB0), 0x99808080u);
    EXPECT_EQ(g.d(GTE_RGB1), 0x99909090u);
    EXPECT_EQ(g.d(GTE_RGB2), 0x99A0A0A0u);
}

TEST(GteCommands, MvmvaSelections)
{
    Gte g;
    g.identity(GTE_RT11RT12);
    g.v(0, 1, 2, 3);
    g.v(1, 0x100, -0x200, 0x300);
    g.v(2, 7, 8, 9);
    g.c(GTE_TRX, 10);
    g.c(GTE_TRY, 20);
    g.c(GTE_TRZ, 30);
    g.run(cmd(MVMVA, true, false, 0, 0, 0));
    EXPECT_EQ(g.ds(GTE_MAC1), 11);
    EXPECT_EQ(g.ds(GTE_MAC2), 22);
    EXPECT_EQ(g.ds(GTE_MAC3), 33);
    g.run(cmd(MVMVA, true, false, 0, 2, 3));
    EXPECT_EQ(g.ds(GTE_MAC1), 7);
    EXPECT_EQ(g.ds(GTE_MAC3), 9);
    g.run(cmd(MVMVA, true, true, 0, 1, 3));
    EXPECT_EQ(g.ds(GTE_MAC2), -0x200);
    EXPECT_EQ(g.ds(GTE_IR2), 0);
    EXPECT_EQ(g.flag(), 0x80800000u);

    // Light matrix (halves) times the IR vector plus BK.
    g.identity(GTE_L11L12, 0x800);
    g.c(GTE_RBK, 1);
    g.c(GTE_GBK, 2);
    g.c(GTE_BBK, 3);
    g.ir(0x100, 0x200, -0x300);
    g.run(cmd(MVMVA, true, true, 1, 3, 1));
    EXPECT_EQ(g.ds(GTE_MAC1), 0x81);
    EXPECT_EQ(g.ds(GTE_MAC2), 0x102);
    EXPECT_EQ(g.ds(GTE_MAC3), -0x17D);
    EXPECT_EQ(g.ds(GTE_IR3), 0);
    EXPECT_EQ(g.flag(), 0x00400000u);

    // Light colour matrix.
    g.identity(GTE_LR1LR2, 0x2000);
    g.v(0, 1, 2, 3);
    g.run(cmd(MVMVA, true, false, 2, 0, 3));
    EXPECT_EQ(g.ds(GTE_MAC1), 2);
    EXPECT_EQ(g.ds(GTE_MAC3), 6);
}

TEST(GteCommands, MvmvaReservedMatrix)
{
    Gte g;
    g.d(GTE_RGBC, 0x00000010);
    g.d(GTE_IR0, 0x100);
    const int16_t rt[9] = {0, 0, 0x20, 0, 0x30, 0, 0, 0, 0};
    g.matrix(GTE_RT11RT12, rt);
    g.v(0, 1, 1, 1);
    g.run(cmd(MVMVA, false, false, 3, 0, 3));
    EXPECT_EQ(g.ds(GTE_MAC1), 0x100);  // -(R << 4) + (R << 4) + IR0
    EXPECT_EQ(g.ds(GTE_MAC2), 0x60);   // 3 * RT13
    EXPECT_EQ(g.ds(GTE_MAC3), 0x90);   // 3 * RT22
}

TEST(GteCommands, MvmvaFarColourDropsFirstColumn)
{
    Gte g;
    g.identity(GTE_RT11RT12);
    g.v(0, 0x100, 0x200, 0x300);
    g.c(GTE_RFC, 0x1000);
    g.c(GTE_GFC, 0x2000);
    g.c(GTE_BFC, 0x3000);
    g.run(cmd(MVMVA, true, false, 0, 0, 2));
    EXPECT_EQ(g.ds(GTE_MAC1), 0);
    EXPECT_EQ(g.ds(GTE_MAC2), 0x200);
    EXPECT_EQ(g.ds(GTE_MAC3), 0x300);
    EXPECT_EQ(g.flag(), 0u);

    // A huge FC flags the dropped partial sum (MAC1 overflow, IR1 saturation)
    // while MAC1 holds only the last two products.
    const int16_t rt[9] = {0x7FFF, 0x1000, 0, 0, 0x1000, 0, 0, 0, 0x1000};
    g.matrix(GTE_RT11RT12, rt);
    g.v(0, 0x7FFF, 0x10, 0);
    g.c(GTE_RFC, 0x7FFFFFFF);
    g.c(GTE_GFC, 0);
    g.c(GTE_BFC, 0);
    g.run(cmd(MVMVA, true, false, 0, 0, 2));
    EXPECT_EQ(g.ds(GTE_MAC1), 0x10);
    EXPECT_EQ(g.ds(GTE_IR1), 0x10);
    EXPECT_EQ(g.ds(GTE_MAC2), 0x10);
    EXPECT_EQ(g.ds(GTE_MAC3), 0);
    EXPECT_EQ(g.flag(), 0xC1000000u);
}

TEST(GteCommands, Mvmva44BitOverflowTruncates)
{
    Gte g;
    const int16_t rt[9] = {0x7FFF, 0, 0, 0, 0, 0, 0, 0, 0};
    g.matrix(GTE_RT11RT12, rt);
    g.v(0, -0x8000, 0, 0);
    g.c(GTE_TRX, 0x80000000);
    g.run(cmd(MVMVA, true, false, 0, 0, 0));
    EXPECT_EQ(g.d(GTE_MAC1), 0x7FFC0008u);  // wrapped into 44 bits
    EXPECT_EQ(g.ds(GTE_IR1), 0x7FFF);
    EXPECT_EQ(g.flag(), 0x89000000u);

    g.c(GTE_TRX, 0x7FFFFFFF);
    g.v(0, 0x7FFF, 0, 0);
    g.run(cmd(MVMVA, true, false, 0, 0, 0));
    EXPECT_EQ(g.flag() & 0x7E000000u, GTE_FLAG_MAC1_POS);
}

TEST(GteCommands, ColourFifoOrderAndCode)
{
    Gte g;
    g.d(GTE_RGBC, 0xAB000000);
    g.d(GTE_IR0, 0x1000);
    for (int i = 1; i <= 3; ++i) {
        g.ir(i * 0x100, 0, 0);
        g.run(cmd(GPF));
    }
    EXPECT_EQ(g.d(GTE_RGB0), 0xAB000010u);
    EXPECT_EQ(g.d(GTE_RGB1), 0xAB000020u);
    EXPECT_EQ(g.d(GTE_RGB2), 0xAB000030u);
}

TEST(GteCommands, EveryCommandStartsFromClearFlag)
{
    Gte g;
    g.c(GTE_FLAG, 0xFFFFFFFF);
    g.run(cmd(SQR));
    EXPECT_EQ(g.flag(), 0u);
}

TEST(GteCommands, LatencyIsCharged)
{
    struct { uint32_t op, cycles; } lat[] = {
        {RTPS, 14}, {NCLIP, 7}, {OP, 5}, {DPCS, 7}, {INTPL, 7}, {MVMVA, 7}, {NCDS, 18}, {CDP, 12},
        {NCDT, 43}, {NCCS, 16}, {CC, 10}, {NCS, 13}, {NCT, 29}, {SQR, 4}, {DCPL, 7}, {DPCT, 16},
        {AVSZ3, 4}, {AVSZ4, 5}, {RTPT, 22}, {GPF, 4}, {GPL, 4}, {NCCT, 38},
    };
    for (auto& t : lat) {
        Gte g;
        g.cpu.gte_ready_cycle = 1000;
        g.run(cmd(t.op));
        EXPECT_EQ(g.cpu.gte_ready_cycle, 1000u + t.cycles) << "opcode " << t.op;
        gte_command_unflagged(&g.cpu, cmd(t.op));
        EXPECT_EQ(g.cpu.gte_ready_cycle, 1000u + t.cycles) << "unflagged opcode " << t.op;
    }
}

TEST(GteCommands, OpcodeOutsideTableIsNoOp)
{
    Gte g;
    g.ir(0x100, 0x200, 0x300);
    g.v(0, 1, 2, 3);
    g.d(GTE_SXYP, 0x00050005);
    g.c(GTE_FLAG, 0x00400000);
    g.cpu.gte_ready_cycle = 50;
    CpuState before = g.cpu;

    testing::internal::CaptureStderr();
    g.run(cmd(0x00));
    g.run(cmd(0x00));
    g.run(cmd(0x1A));
    g.run(cmd(0x3B));
    const std::string log = testing::internal::GetCapturedStderr();

    EXPECT_EQ(g.flag(), 0u);
    EXPECT_EQ(0, std::memcmp(before.gte_data, g.cpu.gte_data, sizeof before.gte_data));
    EXPECT_EQ(0, std::memcmp(before.gte_ctrl, g.cpu.gte_ctrl, GTE_FLAG * 4));
    EXPECT_EQ(g.cpu.gte_ready_cycle, 50u + 14 + 14 + 7 + 0);  // latencies from the table
    // Each opcode is reported once.
    EXPECT_EQ(log,
              "kestrelix: GTE opcode 0x00 is not a command; executed as a no-op\n"
              "kestrelix: GTE opcode 0x1A is not a command; executed as a no-op\n"
              "kestrelix: GTE opcode 0x3B is not a command; executed as a no-op\n");
}

namespace {
int hook_calls = 0;
int hook_result = 0;
int test_hook(CpuState* cpu, uint32_t)
{
    ++hook_calls;
    gte_ctc2(cpu, GTE_TRX, 0x40);
    return hook_result;
}
}  // namespace

TEST(GteCommands, HookAroundPerspectiveTransforms)
{
    for (int result : {1, 0}) {
        Gte g;
        g.identity(GTE_RT11RT12);
        g.c(GTE_TRZ, 0x400);
        g.c(GTE_H, 0x400);  // q = 1.0
        hook_calls = 0;
        hook_result = result;
        gte_set_hook(test_hook);
        g.run(cmd(SQR));
        EXPECT_EQ(hook_calls, 0);
        g.run(cmd(RTPS));
        gte_set_hook(nullptr);
        EXPECT_EQ(hook_calls, 1);
        EXPECT_EQ(g.d(GTE_SXY2), xy(0x40, 0));  // the changed translation was used
        EXPECT_EQ(g.c(GTE_TRX), result ? 0u : 0x40u);
    }
}

TEST(GteCommands, InterpolationSaturatesIgnoringLm)
{
    // The far-colour difference saturates to -0x8000..0x7FFF whatever lm says.
    for (bool lm : {false, true}) {
        Gte g;
        g.d(GTE_RGBC, 0x000000FF);
        g.c(GTE_RFC, static_cast<uint32_t>(-0x8000));
        g.d(GTE_IR0, 0x1000);
        g.run(cmd(DPCS, true, lm));
        EXPECT_EQ(g.ds(GTE_MAC1), 0xFF0 - 0x8000) << lm;
        EXPECT_EQ(g.ds(GTE_IR1), lm ? 0 : 0xFF0 - 0x8000) << lm;
        EXPECT_EQ(g.d(GTE_RGB2) & 0xFF, 0u);
        EXPECT_EQ(g.flag(), 0x81200000u) << lm;
    }
}

TEST(GteCommands, InterpolationDifferenceIsCutToTheMacWidth)
{
    // Measured on a console: DPCS, lm = 1, sf = 0. (FC << 12) - (colour << 16)
    // is limited as the 32-bit MAC holds it, so RFC and GFC wrap negative
    // and clamp to -8000h; lm clamps only the final result.
    Gte g;
    g.d(GTE_RGBC, 0x000023C6);
    g.d(GTE_IR0, 0x1000);
    g.c(GTE_RFC, 0x625896E9);
    g.c(GTE_GFC, 0x7FFFFFFF);
    g.c(GTE_BFC, 0x000046F2);
    g.run(0x4A00C410);
    check(g, {{0, int32_t(0xF8C60000), int32_t(0xF8230000), 0x07FFF000}, {0, 0, 0, 0x7FFF}, 0x00FF0000u, 0x81F80000u},
          "DPCS console");
    EXPECT_EQ(g.d(GTE_ORGB), 0x7C00u);

    // Every command with the interpolation step does the same: with the
    // inputs all zero and RFC = 7FFFFFFFh the difference wraps to -1000h
    // (not 7FFFh), and MAC1 = -1000h * IR0.
    for (uint32_t op : {DPCS, DPCT, INTPL, DCPL, CDP, NCDS, NCDT}) {
        SCOPED_TRACE(op);
        Gte k;
        k.d(GTE_IR0, 0x1000);
        k.c(GTE_RFC, 0x7FFFFFFF);
        k.run(cmd(op, false, false));
        check(k, {{0, int32_t(0xFF000000), 0, 0}, {0, -0x8000, 0, 0}, 0u, 0x81200000u}, "zero inputs");
    }
}

TEST(GteCommands, BackgroundStepOverflow)
{
    Gte g;
    g.c(GTE_RBK, 0x7FFFFFFF);
    const int16_t lc[9] = {0x7FFF, 0, 0, 0, 0, 0, 0, 0, 0};
    g.matrix(GTE_LR1LR2, lc);
    g.ir(0x7FFF, 0, 0);
    g.run(cmd(CC));
    EXPECT_TRUE(g.flag() & GTE_FLAG_MAC1_POS);
    EXPECT_TRUE(g.flag() & GTE_FLAG_ERROR);
    EXPECT_FALSE(g.flag() & (GTE_FLAG_MAC2_POS | GTE_FLAG_MAC3_POS | GTE_FLAG_MAC1_NEG));
}
