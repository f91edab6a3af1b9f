// Precise-vertex tracking: the store's validity rules, the GTE's screen
// records, the CPU tracking of moves through registers and memory, the GPU
// lookup, and the projection publication across threads.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <vector>
#include <cmath>
#include <random>
#include <thread>

#include "gte/pgxp/pgxp.h"
#include "gte_fixture.h"

using namespace gtetest;

namespace {

// MIPS words of the instructions the tracking follows.
constexpr uint32_t i_type(uint32_t op, uint32_t rs, uint32_t rt, int32_t imm)
{
    return op << 26 | rs << 21 | rt << 16 | (uint32_t(imm) & 0xFFFF);
}
constexpr uint32_t r_type(uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sa, uint32_t funct)
{
    return rs << 21 | rt << 16 | rd << 11 | sa << 6 | funct;
}
constexpr uint32_t SW(uint32_t rt, uint32_t rs, int32_t off) { return i_type(0x2B, rs, rt, off); }
constexpr uint32_t LW(uint32_t rt, uint32_t rs, int32_t off) { return i_type(0x23, rs, rt, off); }
constexpr uint32_t SH(uint32_t rt, uint32_t rs, int32_t off) { return i_type(0x29, rs, rt, off); }
constexpr uint32_t LH(uint32_t rt, uint32_t rs, int32_t off) { return i_type(0x21, rs, rt, off); }
constexpr uint32_t OR(uint32_t rd, uint32_t rs, uint32_t rt) { return r_type(rs, rt, rd, 0, 0x25); }
constexpr uint32_t ANDI(uint32_t rt, uint32_t rs, int32_t imm) { return i_type(0x0C, rs, rt, imm); }
constexpr uint32_t SLL(uint32_t rd, uint32_t rt, uint32_t sa) { return r_type(0, rt, rd, sa, 0x00); }
constexpr uint32_t ADDIU(uint32_t rt, uint32_t rs, int32_t imm) { return i_type(0x09, rs, rt, imm); }
constexpr uint32_t ORI(uint32_t rt, uint32_t rs, int32_t imm) { return i_type(0x0D, rs, rt, imm); }
constexpr uint32_t SLT(uint32_t rd, uint32_t rs, uint32_t rt) { return r_type(rs, rt, rd, 0, 0x2A); }
constexpr uint32_t MFC2(uint32_t rt, uint32_t rd) { return 0x48000000u | rt << 16 | rd << 11; }
constexpr uint32_t MTC2(uint32_t rt, uint32_t rd) { return 0x48800000u | rt << 16 | rd << 11; }
constexpr uint32_t SWC2(uint32_t rt, uint32_t rs, int32_t off) { return i_type(0x3A, rs, rt, off); }

// Tracking on with the start-up switches; everything off again afterwards.
class Pgxp : public ::testing::Test {
protected:
    void SetUp() override { defaults(); ASSERT_TRUE(pgxp_set_enabled(1)); }
    void TearDown() override
    {
        pgxp_set_enabled(0);
        defaults();
    }
    static void defaults()
    {
        pgxp_set_tolerance(0.5f);
        pgxp_set_position_fallback(1);
        pgxp_set_preserve_projection(0);
        pgxp_set_cpu_mode(0);
        pgxp_set_texture(0);
        pgxp_set_tri_ring(0);
    }
    // A vertex record at a guest address, as a screen FIFO entry stored there.
    static void place(uint32_t address, int32_t x, int32_t y, int16_t z, uint32_t word)
    {
        PgxpShadow* r = pgxp_record_for_address(address);
        ASSERT_NE(r, nullptr);
        *r = PgxpShadow{x, y, z, uint16_t(z ? 7 : 3), word, pgxp_generation(), {}};
    }
};

// Camera looking down +z with H and the screen centre (160, 120).
void camera(Gte& g, uint32_t h = 200)
{
    g.identity(GTE_RT11RT12);
    g.c(GTE_TRX, 0);
    g.c(GTE_TRY, 0);
    g.c(GTE_TRZ, 0);
    g.c(GTE_H, h);
    g.c(GTE_OFX, 160u << 16);
    g.c(GTE_OFY, 120u << 16);
}

}  // namespace

TEST_F(Pgxp, ResetInvalidatesAndSuspensionDefersIt)
{
    place(0x80010000, 1 << 16, 2 << 16, 0, 0x00020001);
    const PgxpShadow* r = pgxp_record_for_address(0x80010000);
    // A RAM mirror (KSEG1, and the 2 MiB mirror at 0x200000) is the same record.
    EXPECT_EQ(pgxp_record_for_address(0xA0010000), r);
    EXPECT_EQ(pgxp_record_for_address(0x00210000), r);
    EXPECT_EQ(pgxp_record_for_address(0x1F800004), pgxp_record_for_address(0x9F800004));
    EXPECT_EQ(pgxp_record_for_address(0x1F801810), nullptr);
    EXPECT_EQ(r->generation, pgxp_generation());

    pgxp_suspend_enter();
    EXPECT_FALSE(pgxp_live());
    const uint32_t gen = pgxp_generation();
    pgxp_reset();
    EXPECT_EQ(pgxp_generation(), gen);  // noted only
    pgxp_suspend_leave();
    EXPECT_TRUE(pgxp_live());
    EXPECT_NE(r->generation, pgxp_generation());

    EXPECT_TRUE(pgxp_begin_native());
    EXPECT_FALSE(pgxp_begin_native());
    EXPECT_EQ(pgxp_suspend_depth(), 1);
    pgxp_end_deferred();
    EXPECT_EQ(pgxp_suspend_depth(), 0);

    // The 2^32nd reset zeroes every record and starts again at 1.
    place(0x80010000, 1 << 16, 2 << 16, 0, 0x00020001);
    pgxp_set_generation(0xFFFFFFFFu);
    place(0x80010004, 1 << 16, 2 << 16, 0, 0x00020001);
    pgxp_reset();
    EXPECT_EQ(pgxp_generation(), 1u);
    EXPECT_EQ(pgxp_record_for_address(0x80010004)->generation, 0u);
    EXPECT_EQ(r->value, 0u);

    // DMA and host writes forget the word, through any mirror.
    place(0x80010000, 1 << 16, 2 << 16, 0, 0x00020001);
    pgxp_forget_word(0x00210000);
    EXPECT_EQ(r->generation, 0u);
    pgxp_forget_word(0x1F801810);  // no record: nothing
}

TEST_F(Pgxp, TransformRecordsThePreciseScreenPosition)
{
    Gte g;
    camera(g);
    const int16_t v[3][3] = {{100, -37, 700}, {-251, 90, 1333}, {7, 3, 401}};
    for (int i = 0; i < 3; ++i) g.v(i, v[i][0], v[i][1], v[i][2]);
    g.run(cmd(RTPT));
    for (int i = 0; i < 3; ++i) {
        int32_t x, y;
        ASSERT_TRUE(pgxp_sxy_get_matching(i, g.d(GTE_SXY0 + i), true, &x, &y)) << i;
        // The console's own sub-pixel value (H / SZ from its divider).
        const double ex = 160.0 + 200.0 * v[i][0] / v[i][2], ey = 120.0 + 200.0 * v[i][1] / v[i][2];
        EXPECT_NEAR(x / 65536.0, ex, 0.01) << i;
        EXPECT_NEAR(y / 65536.0, ey, 0.01) << i;
        EXPECT_EQ(x >> 16, int16_t(g.d(GTE_SXY0 + i)));
    }
    // MTC2 to SXYP moves the record FIFO once, like the register FIFO, and
    // the newest record carries no position.
    const uint32_t sxy2 = g.d(GTE_SXY2);
    g.d(GTE_SXYP, xy(5, 6));
    int32_t x, y;
    EXPECT_TRUE(pgxp_sxy_get_matching(1, sxy2, true, &x, &y));
    EXPECT_FALSE(pgxp_sxy_get_matching(2, xy(5, 6), true, &x, &y));
}

TEST_F(Pgxp, TrackingLeavesEveryRegisterAsTheConsoleHasIt)
{
    std::mt19937 rng(28);
    auto run = [&](bool on) {
        pgxp_set_enabled(on);
        pgxp_set_cpu_mode(on);
        pgxp_set_preserve_projection(on);
        pgxp_set_texture(on);
        Gte g;
        std::mt19937 r(rng);
        for (uint32_t reg = 0; reg < 32; ++reg) g.c(reg, r());
        for (int n = 0; n < 200; ++n) {
            for (uint32_t reg = 0; reg < 6; ++reg) g.d(reg, r());
            static constexpr uint32_t ops[] = {RTPT, RTPS, NCLIP, MVMVA, AVSZ3, OP, SQR};
            g.run(cmd(ops[r() % 7], r() & 1, r() & 1, r() % 4, r() % 4, r() % 4));
        }
        std::array<uint32_t, 64> regs;
        for (uint32_t reg = 0; reg < 32; ++reg) {
            regs[reg] = g.d(reg);
            regs[32 + reg] = g.c(reg);
        }
        return regs;
    };
    EXPECT_EQ(run(false), run(true));
}

TEST_F(Pgxp, PositionTest)
{
    struct Case {
        double x;
        float tolerance;
        int expect;
    };
    const Case cases[] = {
        {10.25, 0.5f, 0}, {10.75, 0.5f, 2}, {11.25, 0.5f, 1}, {10.75, -1.0f, 0}, {9.5, -1.0f, 1},
    };
    for (const Case& c : cases) {
        pgxp_set_tolerance(c.tolerance);
        const int32_t x = int32_t(std::lround(c.x * 65536));
        EXPECT_EQ(pgxp_position_ok(x, 20 << 16, 10, 20, xy(10, 20), 3), c.expect) << c.x << " " << c.tolerance;
    }
}

TEST_F(Pgxp, PacketLookup)
{
    int32_t x, y, z;
    // A record carrying the word serves it through every mirror.
    place(0x80020000, int32_t(10.25 * 65536), int32_t(20.5 * 65536) - 32768, 300, xy(10, 20));
    EXPECT_EQ(pgxp_vertex_for_packet(0xA0020000, xy(10, 20), 10, 20, &x, &y, &z), 2);
    EXPECT_EQ(x, int32_t(10.25 * 65536));
    EXPECT_EQ(z, 300);
    // Another word at the same place: no precise data, the packet position.
    EXPECT_EQ(pgxp_vertex_for_packet(0x80020000, xy(11, 20), 11, 20, &x, &y, &z), 0);
    EXPECT_EQ(x, 11 << 16);
    EXPECT_EQ(pgxp_vertex_for_packet(0xFFFFFFFF, xy(10, 20), 10, 20, &x, &y, &z), 0);

    // The GPU's 11-bit coordinates: 0x0810 draws at 16, and the precise x
    // moves with it; 2032 (0x07F0) drawn at -16 is an integer mismatch.
    place(0x80020004, 0x0810 << 16, 5 << 16, 0, xy(0x0810, 5));
    EXPECT_EQ(pgxp_vertex_for_packet(0x80020004, xy(0x0810, 5), 16, 5, &x, &y, &z), 2);
    EXPECT_EQ(x, 16 << 16);
    place(0x80020008, 2032 << 16, 5 << 16, 0, xy(2032, 5));
    EXPECT_EQ(pgxp_vertex_for_packet(0x80020008, xy(2032, 5), -16, 5, &x, &y, &z), 0);

    // The screen grid serves a word whose record carries another value.
    pgxp_set_tri_ring(1);
    ASSERT_TRUE(pgxp_texture_correction());
    pgxp_grid_write(17, 16, int32_t(17.5 * 65536), int32_t(16.25 * 65536));
    place(0x8002000C, 0, 0, 0, xy(16, 16));
    EXPECT_EQ(pgxp_vertex_for_packet(0x8002000C, xy(17, 16), 17, 16, &x, &y, &z), 1);
    EXPECT_EQ(y, int32_t(16.25 * 65536));
    // A second, different position in the same cell makes it a conflict.
    pgxp_grid_write(17, 16, int32_t(17.75 * 65536), int32_t(16.25 * 65536));
    EXPECT_EQ(pgxp_vertex_for_packet(0x8002000C, xy(17, 16), 17, 16, &x, &y, &z), 0);
}

TEST_F(Pgxp, VertexFollowsRegistersAndMemory)
{
    pgxp_set_tolerance(-1.0f);  // any fraction of a pixel is accepted
    Gte g;
    camera(g);
    g.v(0, 33, -21, 517);
    g.run(cmd(RTPS));
    const uint32_t word = g.d(GTE_SXY2);
    int32_t px, py;
    ASSERT_TRUE(pgxp_sxy_get(2, &px, &py));
    CpuState* cpu = &g.cpu;
    auto load = [&](uint32_t insn, uint32_t a, uint32_t v) { pgxp_cpu_load(cpu, insn, a, v); };
    auto store = [&](uint32_t insn, uint32_t a, uint32_t v) { pgxp_cpu_store(cpu, insn, a, v); };
    int32_t x, y, z;

    // MFC2 -> OR move -> SW -> LW -> SW to the packet.
    pgxp_cpu_cop2(cpu, MFC2(8, GTE_SXY2), word, 0);
    pgxp_cpu_alu(cpu, OR(9, 8, 0), word, word, 0);
    store(SW(9, 29, 0), 0x801FFF00, word);
    load(LW(10, 29, 0), 0x801FFF00, word);
    store(SW(10, 4, 8), 0x80030008, word);
    ASSERT_EQ(pgxp_vertex_for_packet(0x80030008, word, int16_t(word), int16_t(word >> 16), &x, &y, &z), 2);
    EXPECT_EQ(x, px);
    EXPECT_EQ(y, py);

    // SWC2 straight to memory.
    pgxp_cpu_cop2(cpu, SWC2(GTE_SXY2, 4, 12), word, 0x8003000C);
    EXPECT_EQ(pgxp_vertex_for_packet(0x8003000C, word, int16_t(word), int16_t(word >> 16), &x, &y, &z), 2);

    // The halves apart: LH of each half and SH into a fresh packet word
    // keep both precise coordinates.
    load(LH(11, 4, 8), 0x80030008, uint32_t(int16_t(word)));
    load(LH(12, 4, 10), 0x8003000A, uint32_t(int16_t(word >> 16)));
    store(SH(11, 4, 16), 0x80030010, uint32_t(int16_t(word)));
    store(SH(12, 4, 18), 0x80030012, uint32_t(int16_t(word >> 16)));
    ASSERT_EQ(pgxp_vertex_for_packet(0x80030010, word, int16_t(word), int16_t(word >> 16), &x, &y, &z), 2);
    EXPECT_EQ(x, px);
    EXPECT_EQ(y, py);

    // An instruction the tracking cannot follow (a compare) drops the record.
    pgxp_cpu_alu(cpu, SLT(10, 0, 8), 0, 0, word);
    store(SW(10, 4, 8), 0x80030008, 0);
    EXPECT_EQ(pgxp_vertex_for_packet(0x80030008, word, int16_t(word), int16_t(word >> 16), &x, &y, &z), 0);

    // A register written back into the GTE carries its record along.
    pgxp_cpu_cop2(cpu, MFC2(8, GTE_SXY2), word, 0);
    g.d(GTE_SXYP, word);
    pgxp_cpu_cop2(cpu, MTC2(8, GTE_SXYP), word, 0);
    EXPECT_TRUE(pgxp_sxy_get_matching(2, word, true, &x, &y));
    EXPECT_EQ(x, px);
}

// Games unpack a screen word into halves, offset them and pack them again
// (ANDI, SLL 16, OR, ADDIU): with cpu_mode the precise halves go along.
TEST_F(Pgxp, PackedHalvesInCpuMode)
{
    pgxp_set_cpu_mode(1);
    pgxp_set_tolerance(-1.0f);
    const uint32_t word = xy(100, 50);
    const int32_t px = int32_t(100.375 * 65536), py = int32_t(50.25 * 65536);
    place(0x80060000, px, py, 400, word);
    CpuState* cpu = nullptr;
    pgxp_cpu_load(cpu, LH(8, 4, 0), 0x80060000, 100);
    pgxp_cpu_load(cpu, LH(9, 4, 2), 0x80060002, 50);
    pgxp_cpu_alu(cpu, ADDIU(8, 8, 3), 103, 100, 3);      // x + 3
    pgxp_cpu_alu(cpu, ANDI(10, 8, 0xFFFF), 103, 103, 0xFFFF);
    pgxp_cpu_alu(cpu, SLL(11, 9, 16), 50u << 16, 50, 16);
    const uint32_t packed = xy(103, 50);
    pgxp_cpu_alu(cpu, OR(12, 10, 11), packed, 103, 50u << 16);
    pgxp_cpu_store(cpu, SW(12, 4, 8), 0x80060008, packed);
    int32_t x, y, z;
    ASSERT_EQ(pgxp_vertex_for_packet(0x80060008, packed, 103, 50, &x, &y, &z), 2);
    EXPECT_EQ(x, px + 3 * 65536);
    EXPECT_EQ(y, py);
    bool valid = false;
    EXPECT_DOUBLE_EQ(pgxp_register_precise(8, 103, &valid), 103.375);
    EXPECT_TRUE(valid);
}

// A render pass re-runs a frame; restoring its checkpoint leaves the store
// (records, registers, generation, grid) as before the pass.
TEST_F(Pgxp, RenderPassIsUndone)
{
    pgxp_set_tri_ring(1);
    place(0x80070000, 5 << 16, 6 << 16, 10, xy(5, 6));
    pgxp_grid_write(5, 6, 5 << 16, 6 << 16);
    std::vector<PgxpShadow> before;
    for (uint32_t i = 0; i < 10; ++i) before.push_back(*pgxp_record_for_address(0x80070000 + 4 * i));
    const PgxpShadow r8 = *pgxp_cpu_record(8);
    const uint32_t gen = pgxp_generation(), grid_gen = pgxp_grid_generation();

    pgxp_checkpoint_begin();
    pgxp_checkpoint_begin();  // nested: only the outermost pair acts
    for (uint32_t i = 0; i < 10; ++i) pgxp_cpu_store(nullptr, SW(0, 4, 0), 0x80070000 + 4 * i, i);
    pgxp_cpu_alu(nullptr, ORI(8, 0, 7), 7, 0, 7);
    pgxp_grid_write(5, 6, 9 << 16, 6 << 16);  // a conflict in the pass
    pgxp_checkpoint_restore();
    EXPECT_EQ(pgxp_record_for_address(0x80070004)->value, 1u);  // still inside the outer pass
    pgxp_reset();
    pgxp_checkpoint_restore();

    for (uint32_t i = 0; i < 10; ++i)
        EXPECT_EQ(std::memcmp(pgxp_record_for_address(0x80070000 + 4 * i), &before[i], sizeof(PgxpShadow)), 0) << i;
    EXPECT_EQ(std::memcmp(pgxp_cpu_record(8), &r8, sizeof r8), 0);
    EXPECT_EQ(pgxp_generation(), gen);
    EXPECT_EQ(pgxp_grid_generation(), grid_gen);
    int32_t x, y, z;
    EXPECT_EQ(pgxp_vertex_for_packet(0x80070000, xy(5, 6), 5, 6, &x, &y, &z), 2);
    EXPECT_TRUE(pgxp_grid_peek(xy(5, 6), &x, &y));  // no conflict left
    EXPECT_FALSE(pgxp_journal_active());
}

TEST_F(Pgxp, SwitchingOffStopsEverything)
{
    place(0x80040000, 1 << 16, 1 << 16, 0, xy(1, 1));
    pgxp_set_enabled(0);
    int32_t x, y, z;
    EXPECT_FALSE(pgxp_live());
    EXPECT_EQ(pgxp_vertex_for_packet(0x80040000, xy(1, 1), 1, 1, &x, &y, &z), 0);
    pgxp_cpu_store(nullptr, SW(8, 4, 0), 0x80040000, 0);  // not followed while off
}

TEST(PgxpPublication, ReadersNeverSeeATornRecord)
{
    uint32_t h;
    int32_t ofx, ofy;
    pgxp_set_bloom_generation(0);
    EXPECT_EQ(gte_projection_read(&h, &ofx, &ofy), 0);  // publication off
    // Each switch advances the generation: the word goes from off to on + 2.
    const uint32_t off = pgxp_set_bloom_generation(1);
    EXPECT_EQ(pgxp_set_bloom_generation(0), off + 3);
    pgxp_set_bloom_generation(1);
    // Each published triple satisfies ofx = 3 h, ofy = -h.
    pgxp_projection_publish(1, 3, -1);
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> reads{0}, torn{0};
    std::thread reader([&] {
        while (!stop.load()) {
            uint32_t rh;
            int32_t rx, ry;
            if (gte_projection_read(&rh, &rx, &ry)) {
                ++reads;
                if (rx != int32_t(3 * rh) || ry != -int32_t(rh)) ++torn;
            }
        }
    });
    for (uint32_t i = 2; i < 200000; ++i) pgxp_projection_publish(i, int32_t(3 * i), -int32_t(i));
    stop = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0u);
    ASSERT_EQ(gte_projection_read(&h, &ofx, &ofy), 1);
    EXPECT_EQ(h, 199999u);
    pgxp_set_bloom_generation(0);
}

TEST(PgxpViewRecords, CandidatesPerScreenCell)
{
    pgxp_set_vertex_records(1);
    ASSERT_TRUE(pgxp_vertex_records_enabled());
    Gte g;
    camera(g);
    g.c(GTE_TRZ, 1000);
    PgxpViewRecord out[2];
    // Transform a vertex; its record is found at its screen word.
    g.v(0, 13, 23, 0);
    g.run(cmd(RTPS));
    const uint32_t word = g.d(GTE_SXY2);
    ASSERT_EQ(pgxp_vertex_records_lookup(word, out), 1);
    EXPECT_EQ(out[0].x, 13);
    EXPECT_EQ(out[0].y, 23);
    EXPECT_EQ(out[0].z, 1000);
    EXPECT_EQ(out[0].h, 200u);
    // The same vertex again adds nothing; one 40 units deeper that lands on
    // the same pixel becomes the second candidate; a third, far from both,
    // makes the cell a conflict.
    g.run(cmd(RTPS));
    EXPECT_EQ(pgxp_vertex_records_lookup(word, out), 1);
    g.c(GTE_TRZ, 1040);
    g.v(0, 13, 23, 0);
    g.run(cmd(RTPS));
    ASSERT_EQ(g.d(GTE_SXY2), word);
    EXPECT_EQ(pgxp_vertex_records_lookup(word, out), 2);
    g.c(GTE_TRZ, 1020);
    g.v(0, 13, 23, 0);
    g.run(cmd(RTPS));
    ASSERT_EQ(g.d(GTE_SXY2), word);
    EXPECT_EQ(pgxp_vertex_records_lookup(word, out), 0);
    // Switching off frees the tables.
    pgxp_set_vertex_records(0);
    EXPECT_FALSE(pgxp_vertex_records_enabled());
}
