// Precise vertices into the renderer: a polygon packet read from guest RAM
// whose vertex words carry PGXP records hands their 16.16 positions (moved
// by the draw offset) to the backend beside the integer ones.
#include <gtest/gtest.h>

#include "gpu/ports/gpu.h"
#include "gpu/swr/swr.h"
#include "gpu/gpu_test_util.h"
#include "gte/pgxp/pgxp.h"

using namespace gputest;

namespace {

void place(uint32_t address, double x, double y, int16_t z, uint32_t word)
{
    PgxpShadow* r = pgxp_record_for_address(address);
    ASSERT_NE(r, nullptr);
    *r = PgxpShadow{int32_t(x * 65536), int32_t(y * 65536), z, uint16_t(z ? 7 : 3), word, pgxp_generation(), {}};
}

void triangle_from(uint32_t address)
{
    gpu_set_next_source_addr(address);
    gp0({0x20FF0000, xy(10, 20), xy(40, 21), xy(12, 50)});
    gpu_set_next_source_addr(0xFFFFFFFF);
}

}  // namespace

TEST(GpuPgxpFeed, PreciseVerticesReachTheBackend)
{
    fresh_gpu();
    gp0({0xE5000000 | (3u << 11) | 5u});  // draw offset (5, 3)
    pgxp_set_tri_ring(1);  // geometry correction: tracking on
    ASSERT_TRUE(pgxp_live());
    place(0x80050004, 10.25, 20.5, 100, xy(10, 20));
    place(0x80050008, 40.125, 21.0, 200, xy(40, 21));
    // The third vertex has no record: its integer position goes along.
    // The renderer clears its active flag after each triangle; the values
    // it was handed stay (a disabled hand-over passes zeros).
    triangle_from(0x80050000);
    EXPECT_EQ(swr.precise_x[0], int32_t(15.25 * 65536));
    EXPECT_EQ(swr.precise_y[0], int32_t(23.5 * 65536));
    EXPECT_EQ(swr.precise_x[1], int32_t(45.125 * 65536));
    EXPECT_EQ(swr.precise_x[2], 17 << 16);
    EXPECT_EQ(swr.precise_y[2], 53 << 16);
    const PgxpTriangleLogEntry* log = nullptr;
    uint32_t capacity = 0;
    const uint64_t n = pgxp_tri_log(&log, &capacity);
    ASSERT_GE(n, 1u);
    const PgxpTriangleLogEntry& e = log[(n - 1) % capacity];
    EXPECT_EQ(e.packet_address, 0x80050000u);
    EXPECT_EQ(e.opcode, 0x20u);
    EXPECT_EQ(e.hits, 2u);
    EXPECT_EQ(e.z[1], 200);
    EXPECT_EQ(e.word_index[0], 1);
    EXPECT_EQ(e.word_index[2], 3);
    EXPECT_TRUE(e.hit[0] && e.hit[1] && !e.hit[2]);
    EXPECT_EQ(e.sx[2], 17);
    EXPECT_EQ(e.sy[2], 53);

    // A packet written by the CPU through the port has no address: nothing.
    gp0({0x20FF0000, xy(10, 20), xy(40, 21), xy(12, 50)});
    EXPECT_EQ(swr.precise_x[0], 0);

    // Tracking off: always the integer positions.
    triangle_from(0x80050000);
    ASSERT_NE(swr.precise_x[1], 0);
    pgxp_set_tri_ring(0);
    EXPECT_FALSE(pgxp_live());
    triangle_from(0x80050000);
    EXPECT_EQ(swr.precise_x[1], 0);
}
