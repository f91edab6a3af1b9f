// The interpreter follows a precise vertex: RTPS, MFC2, a register move, a
// store to the stack, a load back and a store into a GPU packet leave the
// packet word with the GTE's sub-pixel position; an instruction the tracking
// does not follow drops it.
#include "gte/pgxp/pgxp.h"
#include "tests/core/interp_fixture.h"

namespace {

class InterpPgxpTest : public InterpTest {
protected:
    void TearDown() override {
        pgxp_set_enabled(0);
        InterpTest::TearDown();
    }
    void run(const std::vector<uint32_t>& words) {
        uint32_t pc = 0x80100000u;
        for (uint32_t w : words) {
            interp_hook_flags = HOOK_PGXP;
            uint32_t next = 0;
            ASSERT_FALSE(interp_step(&cpu, pc, w, &next));
            pc = next;
        }
        interp_hook_flags = 0;
    }
};

TEST_F(InterpPgxpTest, VertexReachesThePacketWord) {
    ASSERT_TRUE(pgxp_set_enabled(1));
    pgxp_set_tolerance(-1.0f);
    cpu.cop0[COP0_SR] = 0x40000000u;  // CU2
    cpu.gpr[29] = 0x80180000u;
    cpu.gpr[4] = 0x80120000u;
    const auto words = assemble_mips(
        "ori $8,$0,0x1000\nctc2 $8,$0\nctc2 $0,$1\nctc2 $8,$2\nctc2 $0,$3\nctc2 $8,$4\n"
        "ctc2 $0,$5\nctc2 $0,$6\nctc2 $0,$7\nori $8,$0,300\nctc2 $8,$26\nlui $8,160\nctc2 $8,$24\n"
        "lui $8,120\nctc2 $8,$25\n"
        "lui $9,0xffeb\nori $9,$9,33\nmtc2 $9,$0\nori $9,$0,517\nmtc2 $9,$1\nnop\nnop\ncop2 0x80001\nnop\nnop\n"
        "mfc2 $10,$14\nnop\naddu $11,$10,$0\nsw $11,-8($29)\nlw $12,-8($29)\nnop\nsw $12,8($4)\n"
        "sw $12,12($4)\nslt $12,$0,$12\nsw $12,12($4)");
    run(words);
    const uint32_t word = cpu.gpr[10];
    int32_t gx, gy;
    ASSERT_TRUE(pgxp_sxy_get_matching(2, word, true, &gx, &gy));
    // The console's sub-pixel position: 160 + 300 * 33 / 517, 120 - 300 * 21 / 517.
    EXPECT_NEAR(gx / 65536.0, 160 + 300.0 * 33 / 517, 0.01);
    EXPECT_NEAR(gy / 65536.0, 120 - 300.0 * 21 / 517, 0.01);

    int32_t x, y, z;
    ASSERT_EQ(pgxp_vertex_for_packet(0x80120008u, word, int16_t(word), int16_t(word >> 16), &x, &y, &z), 2);
    EXPECT_EQ(x, gx);
    EXPECT_EQ(y, gy);
    EXPECT_EQ(z, 517);
    // The second packet word was overwritten by a compare's result.
    const uint32_t other = *reinterpret_cast<uint32_t*>(bus_ram_base() + 0x12000C);
    EXPECT_EQ(pgxp_vertex_for_packet(0x8012000Cu, other, int16_t(other), int16_t(other >> 16), &x, &y, &z), 0);
}

}  // namespace
