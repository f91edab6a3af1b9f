// Register file: read forms, transfer rules and packing.
#include <gtest/gtest.h>

#include <cstring>

#include "common/test_util.h"
#include "gte/gte.h"
#include "gte/gte_internal.h"
#include "gte_fixture.h"

using namespace gtetest;

// Checks the two helpers directly, without a register file.
TEST(GteRegisters, LeadingCountAndColour)
{
    // The pairs around each boundary show that the sign bit itself is counted: 0x40000000 and
    // 0x80000000 both give 1, and 0xC0000000 gives 2.
    struct { uint32_t word, count; } lz[] = {
        {0, 32}, {0xFFFFFFFF, 32}, {1, 31}, {0x40000000, 1}, {0xFFFFFFFE, 31},
        {0x80000000, 1}, {0x7FFFFFFF, 1}, {0x00010000, 15}, {0xFFFF0000, 16}, {0xC0000000, 2},
    };
    for (auto& t : lz)
        EXPECT_EQ(gte_leading_count(t.word), t.count) << std::hex << t.word;

    // Each input is divided by 0x80 and clamped to 0..31: -5 gives 0, 0x1000 gives 32 and clamps
    // to 31, and 0x80 gives 1.
    EXPECT_EQ(gte_colour15(-5, 0x1000, 0x80), 0u | 31u << 5 | 1u << 10);
    // 0xF80 is the smallest input that gives 31; one less gives 30, and 0x7F still gives 0.
    EXPECT_EQ(gte_colour15(0xF80, 0xF7F, 0x7F), 31u | 30u << 5);
    EXPECT_EQ(gte_colour15(0x7FFF, -0x8000, 0x100), 31u | 2u << 10);
}

TEST(GteRegisters, DerivedReadsAfterCommand)
{
    Gte g;
    // GPF with IR0 = 0x1000 and sf leaves IR1..IR3 as given.
    g.d(GTE_IR0, 0x1000);
    g.ir(-5, 0x1000, 0x80);
    // 0x1000 times IR, shifted right by 12, is IR again. -5 survives only because lm is clear in
    // this command; with lm it would become 0.
    g.run(cmd(GPF));
    EXPECT_EQ(g.ds(GTE_IR1), -5);
    EXPECT_EQ(g.d(GTE_IRGB), 0u | 31u << 5 | 1u << 10);
    EXPECT_EQ(g.d(GTE_ORGB), 0u | 31u << 5 | 1u << 10);
    EXPECT_EQ(g.cpu.gte_data[GTE_IRGB], g.d(GTE_IRGB));  // the stored word holds the read form too
}

TEST(GteRegisters, LzcsLzcr)
{
    Gte g;
    // All zeros and all ones both count 32, since the run is of bits equal to the sign.
    for (uint32_t w : {0u, 0xFFFFFFFFu}) {
        g.d(GTE_LZCS, w);
        EXPECT_EQ(g.d(GTE_LZCR), 32u);
    }
    g.d(GTE_LZCS, 1);
    EXPECT_EQ(g.d(GTE_LZCR), 31u);
    EXPECT_EQ(g.d(GTE_LZCS), 1u);
    // MFC2 31 is computed from LZCS now, whatever the stored word says.
    g.cpu.gte_data[GTE_LZCR] = 0x1234;
    EXPECT_EQ(g.d(GTE_LZCR), 31u);
}

TEST(GteRegisters, IrgbWriteFillsIrAndReadOnlyRegistersRederive)
{
    Gte g;
    // Each 5-bit field is 31, and 31 * 0x80 is 0xF80.
    g.d(GTE_IRGB, 0x7FFF);
    EXPECT_EQ(g.ds(GTE_IR1), 0xF80);
    EXPECT_EQ(g.ds(GTE_IR2), 0xF80);
    EXPECT_EQ(g.ds(GTE_IR3), 0xF80);
    EXPECT_EQ(g.d(GTE_ORGB), 0x7FFFu);

    // 0x8421 has bit 15 set as well; it is dropped, so the register reads back as 0x0421.
    g.d(GTE_IRGB, 0xFFFF8421);  // only 15 bits count: R=1, G=1, B=1
    EXPECT_EQ(g.ds(GTE_IR1), 1 << 7);
    EXPECT_EQ(g.ds(GTE_IR2), 1 << 7);
    EXPECT_EQ(g.ds(GTE_IR3), 1 << 7);
    EXPECT_EQ(g.d(GTE_IRGB), 0x0421u);

    g.ir(0x100, 0x200, 0x300);
    // The write must leave no trace: both the read and the stored word still follow IR1 to IR3,
    // which give 2, 4 and 6, or 0x1882.
    g.d(GTE_ORGB, 0x1234);
    g.d(GTE_LZCS, 0x00F00000);
    // LZCR keeps the count of LZCS, 8 for 0x00F00000, rather than the 7 written here.
    g.d(GTE_LZCR, 7);
    EXPECT_EQ(g.d(GTE_ORGB), gte_colour15(0x100, 0x200, 0x300));
    EXPECT_EQ(g.cpu.gte_data[GTE_ORGB], gte_colour15(0x100, 0x200, 0x300));
    EXPECT_EQ(g.d(GTE_LZCR), 8u);
    EXPECT_EQ(g.cpu.gte_data[GTE_LZCR], 8u);
}

TEST(GteRegisters, ScreenFifo)
{
    Gte g;
    // Three pushes are needed to reach every entry, because each one moves the queue by a single
    // place.
    for (int i = 0; i < 3; ++i)
        g.d(GTE_SXYP, 0x12345678);
    EXPECT_EQ(g.d(GTE_SXY0), 0x12345678u);
    EXPECT_EQ(g.d(GTE_SXY1), 0x12345678u);
    EXPECT_EQ(g.d(GTE_SXY2), 0x12345678u);
    EXPECT_EQ(g.d(GTE_SXYP), 0x12345678u);

    // Distinct values show the direction: the first one pushed ends in SXY0 and the last in SXY2.
    g.d(GTE_SXYP, 1);
    g.d(GTE_SXYP, 2);
    g.d(GTE_SXYP, 3);
    EXPECT_EQ(g.d(GTE_SXY0), 1u);
    EXPECT_EQ(g.d(GTE_SXY1), 2u);
    EXPECT_EQ(g.d(GTE_SXY2), 3u);
    g.d(GTE_SXY2, 9);  // no advance, SXYP follows
    EXPECT_EQ(g.d(GTE_SXY1), 2u);
    EXPECT_EQ(g.d(GTE_SXYP), 9u);
    // A direct write to the oldest entry changes that entry alone.
    g.d(GTE_SXY0, 7);
    EXPECT_EQ(g.d(GTE_SXY0), 7u);
    EXPECT_EQ(g.d(GTE_SXY2), 9u);
}

TEST(GteRegisters, DataWriteWidths)
{
    // read is the expected result for MFC2 and for the stored word alike, so a write has to
    // normalise the word when it is stored.
    struct Case { uint32_t reg, written, read; };
    // The rows cover the three forms: VZ and IR sign-extend the low half (0x8000 becomes
    // 0xFFFF8000), OTZ and SZ zero-extend it (0x8000 stays 0x8000), and the rest keep all 32 bits.
    const Case cases[] = {
        {GTE_VZ0, 0x12348000, 0xFFFF8000}, {GTE_VZ1, 0xFFFF7FFF, 0x00007FFF}, {GTE_VZ2, 0x0001FFFF, 0xFFFFFFFF},
        {GTE_IR0, 0x0000F000, 0xFFFFF000}, {GTE_IR1, 0xABCD1234, 0x00001234}, {GTE_IR3, 0x00008001, 0xFFFF8001},
        {GTE_OTZ, 0xFFFF8000, 0x00008000}, {GTE_SZ0, 0x1234FFFF, 0x0000FFFF}, {GTE_SZ3, 0x80000001, 1},
        {GTE_VXY0, 0x80017FFF, 0x80017FFF}, {GTE_RGBC, 0xDEADBEEF, 0xDEADBEEF}, {GTE_RGB1, 0x01020304, 0x01020304},
        {GTE_RES1, 0xCAFEF00D, 0xCAFEF00D}, {GTE_MAC0, 0x80000000, 0x80000000}, {GTE_MAC3, 0xFFFFFFFE, 0xFFFFFFFE},
    };
    for (const auto& t : cases) {
        Gte g;
        g.d(t.reg, t.written);
        EXPECT_EQ(g.d(t.reg), t.read) << "reg " << t.reg;
        EXPECT_EQ(g.cpu.gte_data[t.reg], t.read) << "stored form of reg " << t.reg;
    }
}

TEST(GteRegisters, ControlWriteWidthsAndFlag)
{
    struct Case { uint32_t reg, written, read; };
    // The FLAG rows show the three rules: bits 0 to 11 are dropped, bit 31 cannot be written
    // (0x80000000 reads 0), and it follows the error bits, so 0x2000 sets it while 0x1000 and
    // 0x400000 do not.
    const Case cases[] = {
        {GTE_H, 0x0000F000, 0xFFFFF000}, {GTE_RT33, 0x12348001, 0xFFFF8001}, {GTE_L33, 0xFFFF1234, 0x1234},
        {GTE_LB3, 0x00018000, 0xFFFF8000}, {GTE_DQA, 0x7FFF, 0x7FFF}, {GTE_ZSF3, 0xFFFF, 0xFFFFFFFF},
        {GTE_ZSF4, 0x12340155, 0x155}, {GTE_TRX, 0x80000000, 0x80000000}, {GTE_DQB, 0x12345678, 0x12345678},
        {GTE_OFX, 0xFFF00000, 0xFFF00000}, {GTE_RT11RT12, 0x80007FFF, 0x80007FFF},
        {GTE_FLAG, 0xFFFFFFFF, 0xFFFFF000}, {GTE_FLAG, 0x00001000, 0x00001000},
        {GTE_FLAG, 0x00400000, 0x00400000}, {GTE_FLAG, 0x00002000, 0x80002000}, {GTE_FLAG, 0x80000000, 0},
    };
    for (const auto& t : cases) {
        // A fresh state for each row keeps one FLAG row from affecting the next.
        Gte g;
        g.c(t.reg, t.written);
        EXPECT_EQ(g.c(t.reg), t.read) << "reg " << t.reg << " written " << std::hex << t.written;
        EXPECT_EQ(g.cpu.gte_ctrl[t.reg], t.read) << "stored form of reg " << t.reg;
    }
}

TEST(GteRegisters, NumbersAbove31)
{
    Gte g;
    for (uint32_t r = 0; r < 32; ++r) {
        g.cpu.gte_data[r] = 0x11111111u * (r & 7);
        g.cpu.gte_ctrl[r] = 0x22222222u;
    }
    // Puts the raw words into their stored form before the snapshot is taken, so the comparison
    // below can only differ because of the out-of-range writes.
    gte_normalize_regs(&g.cpu);
    CpuState before = g.cpu;
    // Numbers from 32 to 255 read as 0 and their writes are dropped. 32 and 33 would reach
    // registers 0 and 1 if the number were masked to five bits.
    for (uint32_t r : {32u, 33u, 63u, 255u}) {
        EXPECT_EQ(g.d(r), 0u);
        EXPECT_EQ(g.c(r), 0u);
        g.d(r, 0xFFFFFFFF);
        g.c(r, 0xFFFFFFFF);
    }
    EXPECT_EQ(0, std::memcmp(before.gte_data, g.cpu.gte_data, sizeof before.gte_data));
    EXPECT_EQ(0, std::memcmp(before.gte_ctrl, g.cpu.gte_ctrl, sizeof before.gte_ctrl));
    // Only the low 8 bits of the number count: 0x100 + 9 is IR1.
    g.d(0x109, 0x55);
    EXPECT_EQ(g.d(0x109), 0x55u);
    EXPECT_EQ(g.d(GTE_IR1), 0x55u);
}

TEST(GteRegisters, NormaliseAndPackRoundTrip)
{
    // Any register file, once normalised, survives unpack + pack unchanged
    // (FLAG apart, which every command starts from 0).
    for (uint32_t seed = 1; seed <= 200; ++seed) {
        // 256 bytes fill the 32 data and 32 control words exactly, 128 bytes for each half.
        auto bytes = kxtest::random_bytes(256, seed);
        CpuState cpu{};
        std::memcpy(cpu.gte_data, bytes.data(), 128);
        std::memcpy(cpu.gte_ctrl, bytes.data() + 128, 128);
        gte_normalize_regs(&cpu);
        CpuState expect = cpu;
        GteWorkContext ctx;
        gte_unpack(&cpu, ctx);
        EXPECT_EQ(ctx.flag, 0u);
        // Unpacking leaves the context's flag at 0, so FLAG is carried over by hand; otherwise the
        // control comparison would fail on that register.
        ctx.flag = cpu.gte_ctrl[GTE_FLAG];
        gte_pack(&cpu, ctx);
        ASSERT_EQ(0, std::memcmp(expect.gte_data, cpu.gte_data, sizeof cpu.gte_data)) << "seed " << seed;
        ASSERT_EQ(0, std::memcmp(expect.gte_ctrl, cpu.gte_ctrl, sizeof cpu.gte_ctrl)) << "seed " << seed;

        // Context access follows MFC2/CFC2 for every register.
        for (uint32_t r = 0; r < 32; ++r) {
            // Runs after the pack, so the context and the packed registers must agree on every
            // read form.
            ASSERT_EQ(gte_ctx_get_data(ctx, r), gte_mfc2(&cpu, r)) << "data " << r;
            ASSERT_EQ(gte_ctx_get_ctrl(ctx, r), gte_cfc2(&cpu, r)) << "ctrl " << r;
        }
    }
}

TEST(GteRegisters, ContextSettersFollowTransfers)
{
    // Only the first 64 words are used: 32 for data registers and 32 for control registers.
    auto bytes = kxtest::random_bytes(64 * 4 + 64 * 4, 77);
    const uint32_t* values = reinterpret_cast<const uint32_t*>(bytes.data());
    for (uint32_t r = 0; r < 32; ++r) {
        if (r == GTE_ORGB || r == GTE_LZCR || r == GTE_IRGB)
            continue;  // read-only or derived in the context
        // Each register starts from a zeroed state, so a setter that touches a neighbour is not
        // hidden by earlier values.
        CpuState cpu{};
        GteWorkContext ctx;
        gte_unpack(&cpu, ctx);
        // The same value goes in through the transfer and through the context setter, and both
        // must read back alike.
        gte_mtc2(&cpu, r, values[r]);
        gte_ctx_set_data(ctx, r, values[r]);
        EXPECT_EQ(gte_ctx_get_data(ctx, r), gte_mfc2(&cpu, r)) << "data " << r;
        // SXYP is checked after every write, since it has to follow SXY2 whether that was written
        // directly or by a push.
        EXPECT_EQ(gte_ctx_get_data(ctx, GTE_SXYP), gte_mfc2(&cpu, GTE_SXYP)) << "data " << r;

        gte_ctc2(&cpu, r, values[32 + r]);
        gte_ctx_set_ctrl(ctx, r, values[32 + r]);
        EXPECT_EQ(gte_ctx_get_ctrl(ctx, r), gte_cfc2(&cpu, r)) << "ctrl " << r;
    }
    GteWorkContext ctx{};
    // 0x7C1F is red 31, green 0 and blue 31, so a swapped or shifted field would show.
    gte_ctx_set_data(ctx, GTE_IRGB, 0x7C1F);
    EXPECT_EQ(ctx.ir[1], 0xF80);
    EXPECT_EQ(ctx.ir[2], 0);
    EXPECT_EQ(ctx.ir[3], 0xF80);
    EXPECT_EQ(gte_ctx_get_data(ctx, GTE_ORGB), 0x7C1Fu);
}

TEST(GteRegisters, StateLoadNormalises)
{
    CpuState cpu{};
    // The words are set directly, past the transfer rules, to stand for a loaded state that is not
    // yet in stored form.
    cpu.gte_data[GTE_IR1] = 0x0000FFFF;
    cpu.gte_data[GTE_SZ2] = 0xFFFF0010;
    cpu.gte_data[GTE_SXY2] = 0x00050006;
    cpu.gte_ctrl[GTE_H] = 0x00008000;
    gte_after_state_load(&cpu);
    EXPECT_EQ(cpu.gte_data[GTE_IR1], 0xFFFFFFFFu);
    EXPECT_EQ(cpu.gte_data[GTE_SZ2], 0x10u);
    // Register 15 was left at 0 above; the load must fill it from SXY2.
    EXPECT_EQ(cpu.gte_data[GTE_SXYP], 0x00050006u);
    EXPECT_EQ(cpu.gte_ctrl[GTE_H], 0xFFFF8000u);
    // IR1 is -1 after sign extension and the other two are 0, so every colour field clamps to 0.
    // LZCS is 0, which makes the count below 32.
    EXPECT_EQ(cpu.gte_data[GTE_IRGB], 0u);
    EXPECT_EQ(cpu.gte_data[GTE_LZCR], 32u);
}
