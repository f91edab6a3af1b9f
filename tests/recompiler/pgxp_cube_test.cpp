// A rotating cube on the real core with precise-vertex tracking on: the GTE
// transforms its corners, the translated program moves the screen words
// through registers and RAM into a GPU linked list, and every vertex word
// the GPU read carries the sub-pixel position of a double-precision model
// of the projection. With tracking off the picture in VRAM is the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/guest_run.h"
#include "common/test_util.h"
#include "core/cpu/cpu_state.h"
#include "core/mem/bus.h"
#include "core/run/run_loop.h"
#include "core/time/clock.h"
#include "core/time/irq.h"
#include "gpu/ports/gpu.h"
#include "gte/pgxp/pgxp.h"
#include "modules/bios_backend.h"
#include "modules/translated_code.h"
#include "pgxp_cube.h"

extern const BiosBackend testbios_backend;
const BiosBackend* const compiled_bios_backends[8] = {&testbios_backend};
const uint32_t compiled_bios_backend_count = 1;

namespace {

std::string run_program()
{
    const std::vector<uint8_t> rom = kxtest::read_file(KX_BOOT_ROM);
    EXPECT_EQ(rom.size(), 0x80000u);
    kxtest::power_on_with_rom(rom);
    return kxtest::run_guest_from_reset(&testbios_backend);
}

uint32_t ram_word(uint32_t address)
{
    uint32_t w;
    std::memcpy(&w, guest_ram_ptr + (address & ram_mask), 4);
    return w;
}

// The projection in double precision: screen = OF + H * view / view z, the
// view position taken exactly (no truncation of the 4.12 products).
void model(int f, int v, double* x, double* y)
{
    const short* m = cube_rotations[f];
    const short* p = cube_vertices[v];
    double view[3];
    for (int r = 0; r < 3; ++r)
        view[r] = (m[3 * r] * double(p[0]) + m[3 * r + 1] * double(p[1]) + m[3 * r + 2] * double(p[2])) / 4096.0;
    view[2] += CUBE_TZ;
    *x = CUBE_OFX + CUBE_H * view[0] / view[2];
    *y = CUBE_OFY + CUBE_H * view[1] / view[2];
}

TEST(PgxpCube, GpuVerticesCarryThePreciseProjection)
{
    pgxp_set_tri_ring(1);           // geometry correction: tracking on
    pgxp_set_preserve_projection(1);  // precise projection from the unsaturated sums
    pgxp_set_tolerance(-1.0f);      // every sub-pixel position is usable
    ASSERT_TRUE(pgxp_live());
    uint64_t before[PGXP_COUNTER_COUNT];   // the counters run for the whole process
    pgxp_counters_copy(before);
    const std::string tty = run_program();
    EXPECT_EQ(tty, kxtest::read_text(KX_EXPECTED_FILE));
    const size_t at = tty.find("packets=");
    ASSERT_NE(at, std::string::npos);
    const uint32_t packets = uint32_t(std::strtoul(tty.c_str() + at + 8, nullptr, 16));

    int exact = 0, total = 0;
    for (int f = 0; f < CUBE_FRAMES; ++f) {
        for (int q = 0; q < CUBE_FACES; ++q) {
            for (int j = 0; j < 4; ++j) {
                const uint32_t address = packets + 4u * uint32_t((f * CUBE_FACES + q) * CUBE_PACKET_WORDS + 2 + j);
                const uint32_t word = ram_word(address);
                const int sx = int16_t(word & 0xFFFF), sy = int16_t(word >> 16);
                double mx, my;
                model(f, cube_faces[q][j], &mx, &my);
                int32_t x, y, z;
                ASSERT_EQ(pgxp_vertex_for_packet(address, word, sx, sy, &x, &y, &z), 2) << f << " " << q << " " << j;
                EXPECT_NE(z, 0);
                ++total;
                // Where the console's integer position agrees with the model,
                // the exact projection stands; elsewhere the console's own
                // sub-pixel value, within a pixel of it.
                const bool agrees = std::floor(mx) == sx && std::floor(my) == sy;
                const double limit = agrees ? 1.0 / 4096 : 1.0;
                EXPECT_NEAR(x / 65536.0, mx, limit) << f << " " << q << " " << j;
                EXPECT_NEAR(y / 65536.0, my, limit) << f << " " << q << " " << j;
                exact += agrees;
            }
        }
    }
    EXPECT_GT(exact, total * 3 / 4);
    // The GPU received precise positions for every triangle it drew.
    uint64_t counters[PGXP_COUNTER_COUNT];
    pgxp_counters_copy(counters);
    EXPECT_EQ(counters[PGXP_C_TRI_PRECISE] - before[PGXP_C_TRI_PRECISE], uint64_t(CUBE_FRAMES * CUBE_FACES * 2));
    EXPECT_EQ(counters[PGXP_C_TRI_MIXED] - before[PGXP_C_TRI_MIXED] + counters[PGXP_C_TRI_NATIVE] -
                  before[PGXP_C_TRI_NATIVE],
              0u);

    // The same run with tracking off draws the same VRAM.
    const std::vector<uint16_t> with(gpu_vram(), gpu_vram() + 1024 * 512);
    pgxp_set_tri_ring(0);
    ASSERT_FALSE(pgxp_live());
    EXPECT_EQ(run_program(), tty);
    EXPECT_TRUE(std::equal(with.begin(), with.end(), gpu_vram()));
    EXPECT_NE(std::count(with.begin(), with.end(), 0), 1024 * 512);  // the cube was drawn
}

}  // namespace
