// A guest program turns a cube through RTPT, moves the screen positions
// through registers and RAM into flat triangle packets and sends them to the
// GPU by DMA; booted from reset by the open BIOS on the real core. With
// precise vertices on, every vertex the GPU receives carries the sub-pixel
// position of the GTE's result (against a double-precision model of the
// projection); with them off nothing precise is handed over.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "common/guest_run.h"
#include "common/test_util.h"
#include "core/exc/exceptions.h"
#include "core/time/clock.h"
#include "core/time/vblank.h"
#include "gpu/backend/backend.h"
#include "gpu/ports/gpu.h"
#include "gpu/record/gpu_probes.h"
#include "gte/pgxp/pgxp.h"
#include "modules/bios_backend.h"

#include "pgxp_cube.h"

extern const BiosBackend testbios_backend;
const BiosBackend* const compiled_bios_backends[8] = {&testbios_backend};
const uint32_t compiled_bios_backend_count = 1;

namespace {

std::string boot_and_run() {
    kxtest::power_on_with_rom(kxtest::read_file(KX_BOOT_ROM));
    gpu_backend_select(0);
    gpu_init();
    return kxtest::run_guest_from_reset(&testbios_backend);
}

// The console ring keeps what earlier runs of the process printed.
bool ends_with(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The projection of one corner in double precision from the transform's
// results (IR1, IR2 and SZ3 with sf = 1): screen x and y.
void model(int frame, int corner, double* x, double* y) {
    const short* r = cube_rotation[frame];
    const short* v = cube_corner[corner];
    const int64_t ir1 = (int64_t(r[0]) * v[0] + int64_t(r[1]) * v[1] + int64_t(r[2]) * v[2]) >> 12;
    const int64_t ir2 = (int64_t(r[3]) * v[0] + int64_t(r[4]) * v[1] + int64_t(r[5]) * v[2]) >> 12;
    const int64_t sz3 = (int64_t(CUBE_TZ) * 4096 + r[6] * v[0] + r[7] * v[1] + r[8] * v[2]) >> 12;
    *x = CUBE_OFX / 65536.0 + double(ir1) * CUBE_H / double(sz3);
    *y = CUBE_OFY / 65536.0 + double(ir2) * CUBE_H / double(sz3);
}

TEST(GuestPgxpCube, GpuReceivesTheGteResultsSubPixel) {
    pgxp_set_tri_ring(1);   // geometry correction: tracking on
    // Any precise position whose integer part agrees with the packet's is
    // taken (the default tolerance of half a pixel turns away the upper half
    // of every pixel).
    pgxp_set_tolerance(-1.0f);
    ASSERT_TRUE(pgxp_live());
    const PgxpTriangleLogEntry* log = nullptr;
    uint32_t capacity = 0;
    const uint64_t before = pgxp_tri_log(&log, &capacity);
    EXPECT_TRUE(ends_with(boot_and_run(), kxtest::read_text(KX_EXPECTED_FILE)));
    const uint64_t drawn = pgxp_tri_log(&log, &capacity) - before;
    ASSERT_EQ(drawn, uint64_t(CUBE_FRAMES * 12));
    int fractional = 0;
    double worst = 0;
    for (uint64_t i = 0; i < drawn; ++i) {
        const PgxpTriangleLogEntry& e = log[(before + i) % capacity];
        const int frame = int(i / 12), t = int(i % 12);
        EXPECT_EQ(e.opcode, 0x20);
        EXPECT_EQ(e.hits, 3) << "frame " << frame << " triangle " << t;
        for (int k = 0; k < 3; ++k) {
            double mx, my;
            model(frame, cube_triangle[t][k], &mx, &my);
            const double px = e.x[k] / 65536.0, py = e.y[k] / 65536.0;
            worst = std::max({worst, std::fabs(px - mx), std::fabs(py - my)});
            fractional += (e.x[k] & 0xFFFF) != 0 || (e.y[k] & 0xFFFF) != 0;
            // The integer positions the packet carries are the console's.
            EXPECT_LE(std::fabs(e.sx[k] - mx), 1.0);
        }
    }
    EXPECT_LT(worst, 1.0 / 256) << "largest distance from the model in pixels";
    EXPECT_GT(fractional, CUBE_FRAMES * 12 * 3 * 9 / 10);
    pgxp_set_tolerance(0.5f);
    pgxp_set_tri_ring(0);
}

TEST(GuestPgxpCube, OffHandsNothingPreciseOver) {
    pgxp_set_tri_ring(0);
    pgxp_set_texture_correction(0);
    ASSERT_FALSE(pgxp_live());
    const uint64_t before = pgxp_tri_log(nullptr, nullptr);
    EXPECT_TRUE(ends_with(boot_and_run(), kxtest::read_text(KX_EXPECTED_FILE)));
    EXPECT_EQ(pgxp_tri_log(nullptr, nullptr), before);
    // Something was drawn: the cube's last frame is in VRAM.
    int lit = 0;
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) lit += gpu_vram_peek(x, y) != 0;
    EXPECT_GT(lit, 1000);
}

}  // namespace
