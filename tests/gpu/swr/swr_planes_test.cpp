// The attribute planes' setup checked against their definitions, written
// out with plain integer arithmetic: make_planes' gradients, steps and
// divisors, and make_plane_rows' column tables and row steps, over
// triangles of either winding, degenerate ones, every target scale and
// table widths on and off a group of eight or sixteen columns.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "gpu/swr/swr_triangle_planes.h"

using namespace swr_tri;

namespace {

// Rounds toward minus infinity, where C++ division cuts toward zero; d must be positive. A
// negative n is turned positive and rounded up before the sign goes back: n = -7, d = 4 gives -(10
// / 4) = -2, while -7 / 4 is -1.
int64_t floor_of(int64_t n, int64_t d) { return n >= 0 ? n / d : -((d - 1 - n) / d); }

// a[k][v] is attribute k at corner v. Of the first `count` rows, the first `texture` are texture
// coordinates and the rest colours; `top` is the index of the corner the planes start from.
struct PlaneCase {
    const char* name;
    int xs[3], ys[3];
    int a[5][3];
    int count, texture, top, scale;
};

// Every member of each plane as the console's setup defines it.
void expect_planes(const PlaneCase& c)
{
    // The call takes top before texture, the reverse of the struct's order; both are ints, so a
    // swap would still compile.
    const PlaneSet ps = make_planes(c.xs, c.ys, c.a, c.count, c.top, c.texture, c.scale);
    const int64_t dx1 = c.xs[1] - c.xs[0], dy1 = c.ys[1] - c.ys[0], dx2 = c.xs[2] - c.xs[0], dy2 = c.ys[2] - c.ys[0];
    // Twice the signed area: its sign is the winding, and zero means the corners are collinear.
    const int64_t det = dx1 * dy2 - dx2 * dy1;
    // Collinear corners get 2 rather than 0, which keeps every division below defined.
    const int64_t area = det == 0 ? 2 : 2 * (det < 0 ? -det : det);
    int64_t max_den = 2;
    EXPECT_EQ(ps.x0, c.xs[c.top]) << c.name;
    EXPECT_EQ(ps.y0, c.ys[c.top]) << c.name;
    for (int k = 0; k < c.count; ++k) {
        const Plane& p = ps.p[k];
        const int64_t da1 = c.a[k][1] - c.a[k][0], da2 = c.a[k][2] - c.a[k][0];
        // Cramer's rule: gx / det and gy / det are the change per pixel along x and y. In the
        // first case u has gx = 63 * 40 = 2520 over det = 1600, so 1.575 texels a pixel.
        const int64_t gx = da1 * dy2 - da2 * dy1, gy = da2 * dx1 - da1 * dx2;
        int64_t den, nx, ny;
        if (k < c.texture) {
            den = 4096 * c.scale;
            // Multiplied before dividing, then cut toward zero: 4096 * 2520 / 1600 = 6451.2
            // becomes 6451. A texture gradient is therefore rounded once here, and only step1
            // below is floored.
            nx = det == 0 ? 0 : den * gx / det;
            ny = det == 0 ? 0 : den * gy / det;
        } else {
            den = area;
            // Colour gradients lose nothing: the factor 2 and the sign of det move into the
            // numerator, so nx / den equals gx / det and den stays positive for either winding.
            nx = det == 0 ? 0 : (det < 0 ? -2 : 2) * gx;
            ny = det == 0 ? 0 : (det < 0 ? -2 : 2) * gy;
        }
        max_den = std::max(max_den, den);
        EXPECT_EQ(p.den, den) << c.name << " plane " << k;
        EXPECT_EQ(p.nx, nx) << c.name << " plane " << k;
        EXPECT_EQ(p.ny, ny) << c.name << " plane " << k;
        EXPECT_EQ(p.a0, c.a[k][c.top]) << c.name << " plane " << k;
        EXPECT_EQ(p.half, den / 2) << c.name << " plane " << k;
        // Compared exactly, so an approximate reciprocal would fail.
        EXPECT_EQ(p.inv, 1.0 / double(den)) << c.name << " plane " << k;
        EXPECT_EQ(p.step1, floor_of(nx, den)) << c.name << " plane " << k;
        // Flooring keeps the remainder in 0 .. den - 1 even for falling planes: nx = -1 over 4096
        // is step -1, remainder 4095.
        EXPECT_EQ(p.rem1, nx - floor_of(nx, den) * den) << c.name << " plane " << k;
    }
    EXPECT_EQ(ps.max_den, max_den) << c.name;
}

}  // namespace

TEST(SwrPlanes, SetupFollowsTheGradientsAndDivisors)
{
    // u, v, then three colours; the cases take the first `count`.
    const PlaneCase cases[] = {
        {"textured quad half", {10, 50, 10}, {20, 20, 60}, {{0, 63, 0}, {0, 0, 63}}, 2, 2, 0, 1},
        {"other half, clockwise", {10, 50, 50}, {60, 20, 60}, {{0, 63, 63}, {63, 0, 63}}, 2, 2, 1, 1},
        {"shaded textured, scale 2", {-5, 300, 40}, {7, 90, 230}, {{255, 0, 17}, {3, 250, 128}, {0, 255, 90},
                                                                     {40, 41, 42}, {255, 255, 0}}, 5, 2, 0, 2},
        {"gradients cut toward zero, scale 3", {0, 7, 3}, {0, 2, 11}, {{0, 255, 100}, {255, 0, 31}}, 2, 2, 0, 3},
        {"scale 4, wide", {-4000, 4000, 100}, {-2000, 100, 2040}, {{0, 255, 9}, {255, 0, 200}}, 2, 2, 0, 4},
        {"gouraud", {0, 48, 16}, {0, 8, 40}, {{12, 240, 99}, {0, 255, 128}, {77, 3, 200}}, 3, 0, 0, 1},
        {"gouraud, area a power of two", {0, 32, 0}, {0, 0, 32}, {{0, 255, 128}, {255, 0, 1}, {5, 5, 250}}, 3, 0, 0, 1},
        {"gouraud sliver", {0, 1000, 999}, {0, 1001, 1000}, {{0, 255, 0}, {255, 0, 255}, {1, 2, 3}}, 3, 0, 2, 1},
        {"collinear", {0, 10, 20}, {0, 10, 20}, {{0, 63, 9}, {1, 2, 3}, {4, 5, 6}}, 3, 2, 0, 1},
    };
    for (const PlaneCase& c : cases) expect_planes(c);
}

#ifdef __SSE2__
// Each table entry k is floor(k nx / den) and its remainder, for every
// column a row's sixteen lanes can reach (from an offset below the width);
// the row step is floor_div of ny, and lanes past the planes' count carry
// nothing.
TEST(SwrPlanes, TablesHoldEveryColumnARowCanRead)
{
    // The SSE2 guard is settled at compile time and says nothing of AVX2, so the CPU is asked
    // before any table is built.
    if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no AVX2";
    // Columns run from left up to, but not including, right.
    struct TableCase {
        const char* name;
        int xs[3], ys[3];
        int a[5][3];
        int count, texture, left, right;
    };
    const TableCase cases[] = {
        {"one column", {0, 1, 0}, {0, 0, 1}, {{0, 255, 7}, {255, 0, 1}, {9, 9, 9}}, 3, 0, 4, 5},
        {"seven columns", {0, 48, 16}, {0, 8, 40}, {{12, 240, 99}, {0, 255, 128}, {77, 3, 200}}, 3, 0, -1, 6},
        {"eight", {0, 48, 16}, {0, 8, 40}, {{12, 240, 99}, {0, 255, 128}, {77, 3, 200}}, 3, 0, 0, 8},
        {"nine", {0, 48, 16}, {0, 8, 40}, {{12, 240, 99}, {0, 255, 128}, {77, 3, 200}}, 3, 0, 0, 9},
        {"sixteen, falling planes", {0, 48, 16}, {0, 8, 40}, {{240, 12, 99}, {255, 0, 128}, {3, 77, 200}}, 3, 0, 3, 19},
        {"seventeen", {0, 48, 16}, {0, 8, 40}, {{12, 240, 99}, {0, 255, 128}, {77, 3, 200}}, 3, 0, 0, 17},
        {"shaded textured", {-5, 300, 40}, {7, 90, 230}, {{255, 0, 17}, {3, 250, 128}, {0, 255, 90}, {40, 41, 42},
                                                          {255, 255, 0}}, 5, 2, -6, 303},
        {"large area", {0, 1023, 0}, {0, 0, 511}, {{0, 255, 128}, {255, 0, 1}, {5, 5, 250}}, 3, 0, 0, 1023},
        {"widest", {0, kPlaneTableColumns, 0}, {0, 0, 3}, {{0, 255, 128}, {255, 0, 1}, {5, 5, 250}}, 3, 0, 0,
         kPlaneTableColumns},
    };
    for (const TableCase& c : cases) {
        const PlaneSet ps = make_planes(c.xs, c.ys, c.a, c.count, 0, c.texture, 1);
        // A divisor at or past the limit ends the whole test here, before make_plane_rows is
        // called with it.
        ASSERT_TRUE(ps.max_den < kLanesMaxArea) << c.name;
        PlaneRows pr;
        make_plane_rows(pr, ps, c.count, c.left, c.right);
        const int width = c.right - c.left;
        EXPECT_EQ(pr.x_left, c.left) << c.name;
        EXPECT_EQ(pr.width, width) << c.name;
        // Runs three lanes past kMaxPlanes, so den, last, yq and yr must each hold that many
        // entries.
        for (int k = 0; k < kMaxPlanes + 3; ++k) {
            if (k >= c.count) {
                // A divisor of 1 with last 0 keeps last = den - 1 in unused lanes too.
                EXPECT_EQ(pr.den[k], 1) << c.name << " lane " << k;
                EXPECT_EQ(pr.last[k], 0) << c.name << " lane " << k;
                EXPECT_EQ(pr.yq[k], 0) << c.name << " lane " << k;
                EXPECT_EQ(pr.yr[k], 0) << c.name << " lane " << k;
                continue;
            }
            const Plane& p = ps.p[k];
            EXPECT_EQ(pr.den[k], p.den) << c.name << " plane " << k;
            EXPECT_EQ(pr.last[k], p.den - 1) << c.name << " plane " << k;
            EXPECT_EQ(pr.yq[k], floor_of(p.ny, p.den)) << c.name << " plane " << k;
            EXPECT_EQ(pr.yr[k], p.ny - floor_of(p.ny, p.den) * p.den) << c.name << " plane " << k;
            // Each plane's table starts pr.stride entries after the one before; the stride comes
            // from pr and is not assumed to equal the width.
            const int32_t* tq = pr.tq + size_t(k) * size_t(pr.stride);
            const int32_t* tr = pr.tr + size_t(k) * size_t(pr.stride);
            // Counted per plane so that only its first wrong column is reported.
            int wrong = 0;
            // Sixteen lanes starting at the last offset, width - 1, end at entry width + 14: a
            // width of 9 needs entries 0 to 23.
            for (int i = 0; i < width + 15; ++i) {
                // Worked out afresh from i in 64 bits, not by adding steps, so an error carried
                // from column to column in the tables shows up.
                const int64_t n = int64_t(i) * p.nx, q = floor_of(n, p.den);
                if (tq[i] != int32_t(q) || tr[i] != int32_t(n - q * p.den)) {
                    if (wrong++ == 0)
                        ADD_FAILURE() << c.name << " plane " << k << " column " << i << ": " << tq[i] << ", " << tr[i]
                                      << " for " << q << ", " << n - q * p.den;
                }
            }
        }
    }
}
#endif
