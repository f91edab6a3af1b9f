// PGXP in the OpenGL renderer and the projected oversize triangles: the
// vertex depth code, the seam widening and the homogeneous clipping as
// tables; then, with a context, the cube of the PGXP guest scene drawn from
// its double-precision projection (no background inside its silhouette, the
// nearest face in front), the same cube without PGXP against the software
// renderer, a perspective-correct texture, and an oversize triangle that is
// clipped and drawn.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/test_util.h"
#include "gpu/backend/backend.h"
#include "gpu/gpu_test_util.h"
#include "gpu/ports/gpu.h"
#include "gte/pgxp/pgxp.h"
#include "gpu/record/gpu_probes.h"
#include "gte/widescreen/widescreen.h"
#include "render_gl/gl/context/gl_settings.h"
#include "render_gl/gl/draw/gl_internal.h"
#include "render_gl/gl/draw/gl_pgxp.h"
#include "render_gl/post/bloom_mask.h"
#include "render_gl/post/post_chain.h"
#include "tests/render_gl/display_env.h"

#include "pgxp_cube.h"

using namespace gputest;

namespace {

// ---- the depth code ----

TEST(PgxpCode, UntexturedCodesDecodeToTheirParts) {
    struct Case {
        int mask;
        bool dither, cp;
        float z, sz;
    } cases[] = {
        {0, false, false, 1000.0f, 1000.0f},
        {1, false, false, 1000.0f, 1000.0f},
        {1, true, true, 65535.0f, 65535.0f},
        // Widened depths are not whole: rounded first, the mask bit survives.
        {1, false, false, 1234.6f, 1235.0f},
        {1, true, false, 1234.4f, 1234.0f},
        {1, false, true, 0.3f, 1.0f},
        {0, true, true, 65534.7f, 65535.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.z);
        const PgxpDecoded d = pgxp_decode_untextured(pgxp_untextured_code(c.mask, c.dither, c.z, c.cp));
        EXPECT_EQ(d.mask, c.mask);
        EXPECT_EQ(d.dither, c.dither);
        EXPECT_EQ(d.perspective_colour, c.cp);
        EXPECT_FALSE(d.depth_clear);
        EXPECT_EQ(d.sz, c.sz);
    }
    // Far depths carry the flags in the low bits of a negative float.
    const PgxpDecoded far = pgxp_decode_untextured(pgxp_untextured_code(1, true, 100000.0f, true));
    EXPECT_EQ(far.mask, 1);
    EXPECT_TRUE(far.dither && far.perspective_colour);
    EXPECT_NEAR(far.sz, 100000.0f, 0.1f);
    // No depth: the plain code; the depth clear value.
    EXPECT_EQ(pgxp_untextured_code(1, true, 0.0f, true), 1.0f + 262144.0f);
    EXPECT_TRUE(pgxp_decode_untextured(-1.0f).depth_clear);
    EXPECT_EQ(pgxp_textured_code(0, false, 1500.2f, true), -(1500.0f + 65536.0f));
    EXPECT_GT(pgxp_textured_code(0, false, 70000.0f, false), 1.5f);
}

TEST(PgxpCode, DepthIsNearerForSmallerSz) {
    EXPECT_LT(pgxp_depth_normalised(1000.0f, 0.0f), pgxp_depth_normalised(2000.0f, 0.0f));
    // The biased depth of the colour pass lies in front of the stored one.
    EXPECT_LT(pgxp_depth_normalised(2000.0f, 0.02f), pgxp_depth_normalised(2000.0f, 0.0f));
}

TEST(PgxpSettings, EnvironmentValuesAndSeamWidths) {
    struct Case {
        const char* text;
        float near, tol, seam;
    } cases[] = {
        {nullptr, 1024.0f, 0.02f, 1.0f}, {"", 1024.0f, 0.02f, 1.0f}, {"500", 500.0f, 0.5f, 500.0f},
        {"0.9", 0.9f, 0.5f, 0.9f},       {"-2", -2.0f, 0.0f, 0.0f},  {"abc", 1024.0f, 0.02f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(unset)");
        EXPECT_EQ(pgxp_parse_near(c.text), c.near);
        EXPECT_EQ(pgxp_parse_tolerance(c.text), c.tol);
        EXPECT_EQ(pgxp_parse_seam_px(c.text), c.seam);
    }
    for (int mode : {0, 1, 2}) EXPECT_EQ(pgxp_seam_width(mode, 1), 0.0f) << mode;
    EXPECT_EQ(pgxp_seam_width(2, 4), 0.5f);
    EXPECT_EQ(pgxp_seam_width(0, 4), 0.0f);
    EXPECT_EQ(pgxp_seam_width(1, 4), pgxp_seam_px() / 4.0f);
    set_pgxp_seam(7);
    EXPECT_EQ(pgxp_seam_mode(), 2);
    set_pgxp_seam(-1);
    EXPECT_EQ(pgxp_seam_mode(), 0);
}

// Distance of point p from the line through a and b.
double line_distance(double ax, double ay, double bx, double by, double px, double py) {
    return std::fabs((bx - ax) * (py - ay) - (by - ay) * (px - ax)) / std::hypot(bx - ax, by - ay);
}

TEST(PgxpSeams, WideningMovesEveryEdgeOutByTheWidth) {
    const float triangles[][6] = {{0, 0, 10, 0, 0, 10}, {5.5f, 2.25f, -3.0f, 7.0f, 9.0f, 12.5f},
                                  {0, 0, 0, 10, 10, 0}};
    for (const auto& t : triangles) {
        const float x[3] = {t[0], t[2], t[4]}, y[3] = {t[1], t[3], t[5]};
        float nx[3], ny[3], w[9];
        ASSERT_TRUE(pgxp_seam_widen(x, y, 0.5f, nx, ny, w));
        for (int i = 0; i < 3; ++i) {
            const int j = (i + 1) % 3;
            // The new edge is parallel to the old one, 0.5 away.
            EXPECT_NEAR(line_distance(x[i], y[i], x[j], y[j], nx[i], ny[i]), 0.5, 1e-4);
            EXPECT_NEAR(line_distance(x[i], y[i], x[j], y[j], nx[j], ny[j]), 0.5, 1e-4);
            // The weights give the new position back from the old vertices.
            EXPECT_NEAR(w[3 * i] * x[0] + w[3 * i + 1] * x[1] + w[3 * i + 2] * x[2], nx[i], 1e-4);
            EXPECT_NEAR(w[3 * i] * y[0] + w[3 * i + 1] * y[1] + w[3 * i + 2] * y[2], ny[i], 1e-4);
        }
    }
    const float line_x[3] = {0, 5, 10}, line_y[3] = {0, 5, 10};
    float nx[3], ny[3], w[9];
    EXPECT_FALSE(pgxp_seam_widen(line_x, line_y, 0.5f, nx, ny, w));
    EXPECT_FALSE(pgxp_seam_widen(triangles[0], triangles[0] + 3, 0.0f, nx, ny, w));
}

TEST(PgxpSeams, ReinterpolationAndWidenedDepths) {
    const float w[9] = {1.2f, -0.1f, -0.1f, -0.1f, 1.2f, -0.1f, -0.1f, -0.1f, 1.2f};
    const float constant[9] = {0.5f, 0.25f, 1.0f, 0.5f, 0.25f, 1.0f, 0.5f, 0.25f, 1.0f};
    float out[9];
    const float persp[3] = {1.0f, 0.5f, 0.25f};
    pgxp_reinterpolate(w, constant, 3, 3, persp, out);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(out[i], constant[i], 1e-6) << i;
    // Perspective weights pull the value toward the nearer vertex.
    const float ramp[3] = {0.0f, 1.0f, 2.0f};
    const float half[9] = {0.5f, 0.5f, 0, 0.5f, 0.5f, 0, 0.5f, 0.5f, 0};
    pgxp_reinterpolate(half, ramp, 1, 1, nullptr, out);
    EXPECT_NEAR(out[0], 0.5f, 1e-6);
    pgxp_reinterpolate(half, ramp, 1, 1, persp, out);
    EXPECT_NEAR(out[0], 1.0f / 3.0f, 1e-6);
    const float one[3] = {1, 0, 0}, mid[3] = {0.5f, 0.5f, 0};
    const float z[3] = {1000, 3000, 2000};
    EXPECT_FLOAT_EQ(pgxp_widened_depth(one, z), 1000.0f);
    EXPECT_FLOAT_EQ(pgxp_widened_depth(mid, z), 1500.0f);  // harmonic: 1 / (0.5/1000 + 0.5/3000)
    const float deep[3] = {60000, 65535, 65535}, beyond[3] = {60000, 65535, 100000};
    const float out_of_range[3] = {-0.5f, 1.5f, 0};
    EXPECT_FLOAT_EQ(pgxp_widened_depth(out_of_range, deep), 65535.0f);
    EXPECT_GT(pgxp_widened_depth(out_of_range, beyond), 65535.0f);
}

// ---- the depth flag and its resets ----

int resets_drawn = 0;
void count_reset() { ++resets_drawn; }

TEST(PgxpDepth, FlagAndLazyResets) {
    if (std::getenv("PSX_PGXP_DEPTH_NEAR")) GTEST_SKIP() << "the near limit is set from outside";
    set_pgxp_depth(1);
    uint64_t before[5];
    pgxp_depth_clear_reasons(before);
    resets_drawn = 0;
    const float z[3] = {1100, 1200, 1300}, near_one[3] = {1000, 2000, 2000};
    // Semi-transparent, without precise depths, or nearer than 1024: no depth test.
    EXPECT_EQ(pgxp_depth_flag(0, true, true, z, count_reset), 0);
    EXPECT_EQ(pgxp_depth_flag(-1, true, false, z, count_reset), 0);
    EXPECT_EQ(pgxp_depth_flag(-1, true, true, near_one, count_reset), 0);
    EXPECT_EQ(resets_drawn, 0);
    // The first depth-tested primitive after the switch clears the depth.
    EXPECT_EQ(pgxp_depth_flag(-1, true, true, z, count_reset), 1);
    EXPECT_EQ(pgxp_depth_flag(-1, true, true, z, count_reset), 1);
    EXPECT_EQ(resets_drawn, 1);
    // A fill, then a jump of the average depth by the threshold (4096).
    pgxp_depth_invalidate(2);
    EXPECT_EQ(pgxp_depth_flag(-1, true, true, z, count_reset), 1);
    const float far[3] = {5300, 5300, 5400};
    EXPECT_EQ(pgxp_depth_flag(-1, true, true, far, count_reset), 1);
    EXPECT_EQ(resets_drawn, 3);
    uint64_t after[5];
    pgxp_depth_clear_reasons(after);
    EXPECT_EQ(after[0] - before[0], 1u);
    EXPECT_EQ(after[2] - before[2], 1u);
    EXPECT_EQ(after[3] - before[3], 1u);
    set_pgxp_depth(0);
    EXPECT_EQ(pgxp_depth_flag(-1, true, true, z, count_reset), 0);
}

TEST(PgxpTriangleLog, WrittenOnlyWhileTheMarkerExists) {
    kxtest::TempDir dir;
    const std::string path = (dir / "tri.log").string();
    setenv("PSX_PGXP_TRI_LOG", path.c_str(), 1);
    pgxp_tri_log_rearm();
    const PgxpLogVertex v[3] = {{1, 2, 1100}, {3.5f, 4, 1200}, {5, 6.25f, 0}};
    pgxp_tri_log('G', 1, -1, 1, v, 0, 0, 319, 239);
    EXPECT_FALSE(std::filesystem::exists(path)) << "no marker, no file";
    kxtest::write_text(path + ".on", "");
    pgxp_tri_log('T', 0, 2, 0, v, 0, 8, 319, 231);
    pgxp_tri_log_reset_line();
    std::filesystem::remove(path + ".on");
    pgxp_tri_log('G', 1, -1, 1, v, 0, 0, 319, 239);
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "T 0 2 0 1.000 2.000 1100.0 3.500 4.000 1200.0 5.000 6.250 0.0 area 0 8 319 231\nC\n");
    unsetenv("PSX_PGXP_TRI_LOG");
    pgxp_tri_log_rearm();
}

// ---- projected oversize triangles: clipping ----

OversizeVertex vertex(double x, double y, double w, double u = 0, double v = 0) {
    return OversizeVertex{{x * w, y * w, w, u, v, 1, 1, 1}};
}

TEST(OversizeClip, PolygonsAgainstTheWidenedArea) {
    struct Case {
        const char* name;
        OversizeVertex in[3];
        int count;
    } cases[] = {
        {"inside", {vertex(10, 10, 1), vertex(100, 10, 2), vertex(10, 100, 1.5)}, 3},
        {"behind the eye", {vertex(10, 10, 0.5), vertex(100, 10, 0.25), vertex(10, 100, 0.9)}, 0},
        {"across the left edge", {vertex(-500, 50, 1), vertex(100, 40, 1), vertex(100, 60, 1)}, 4},
        {"across a corner", {vertex(-500, -500, 1), vertex(100, 40, 1), vertex(40, 100, 1)}, 5},
        {"across w = 1", {vertex(10, 10, 0.5), vertex(100, 10, 2), vertex(10, 100, 2)}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OversizeVertex out[8];
        const int n = oversize_clip(c.in, -1, 321, -1, 241, out);
        ASSERT_EQ(n, c.count);
        for (int i = 0; i < n; ++i) {
            const double x = out[i].v[0] / out[i].v[2], y = out[i].v[1] / out[i].v[2];
            EXPECT_GE(out[i].v[2], 1.0 - 1e-9);
            EXPECT_GE(x, -1 - 1e-6);
            EXPECT_LE(x, 321 + 1e-6);
            EXPECT_GE(y, -1 - 1e-6);
            EXPECT_LE(y, 241 + 1e-6);
        }
    }
    // The area widened to the wide surface: 320 columns at offset 40 of a
    // 400-wide surface reach from -41 to 361.
    double rect[4];
    oversize_clip_rect(0, 0, 319, 239, 40, 400, rect);
    EXPECT_EQ(rect[0], -41.0);
    EXPECT_EQ(rect[1], 361.0);
    EXPECT_EQ(rect[2], -1.0);
    EXPECT_EQ(rect[3], 240.0);
    oversize_clip_rect(0, 0, 639, 239, 40, 400, rect);
    EXPECT_EQ(rect[1], 641.0);
}

// ---- with a context ----

// The cube of the PGXP guest scene in frame f, projected in double
// precision as the GTE would without rounding: per corner screen x, y and
// depth.
struct Projected {
    double x, y, z;
};
Projected project(int f, int corner) {
    const short* r = cube_rotation[f];
    const short* c = cube_corner[corner];
    double v[3];
    for (int k = 0; k < 3; ++k) v[k] = (r[3 * k] * c[0] + r[3 * k + 1] * c[1] + r[3 * k + 2] * c[2]) / 4096.0;
    const double z = v[2] + CUBE_TZ;
    return {(CUBE_OFX / 65536.0) + CUBE_H * v[0] / z, (CUBE_OFY / 65536.0) + CUBE_H * v[1] / z, z};
}

uint16_t face_colour(int t) { return uint16_t(c15((0x20 + 0x10 * t) >> 3, 0x80 >> 3, 0)); }

// Draws triangles [first, last) of the cube in the guest's order, with
// precise vertices when `precise`.
void draw_cube(bool precise, int first = 0, int last = 12) {
    for (int t = first; t < last; ++t) {
        int xs[3], ys[3];
        int32_t fx[3], fy[3];
        float fz[3];
        for (int k = 0; k < 3; ++k) {
            const Projected p = project(0, cube_triangle[t][k]);
            xs[k] = int(std::floor(p.x + 0.5));
            ys[k] = int(std::floor(p.y + 0.5));
            fx[k] = int32_t(std::lround(p.x * 65536.0));
            fy[k] = int32_t(std::lround(p.y * 65536.0));
            fz[k] = float(p.z);
        }
        if (precise) {
            gpu_backend_set_precise_xy(1, fx[0], fy[0], fx[1], fy[1], fx[2], fy[2]);
            gpu_backend_set_precise_z(1, fz[0], fz[1], fz[2]);
        }
        gpu_backend_flat_triangle(xs[0], ys[0], xs[1], ys[1], xs[2], ys[2], face_colour(t));
    }
}

class GlPgxp : public ::testing::Test {
protected:
    void open(int scale) {
        ASSERT_TRUE(gltest::open_gl_window(scale)) << "no OpenGL 3.3 context under Xvfb";
        gpu_backend_select(1);
        gpu_reset(1);
        gp0({0xE3000000, 0xE4000000 | (511u << 10) | 1023u, 0xE5000000});
        gpu_backend_set_draw_area(0, 0, 1023, 511);
    }
    void TearDown() override {
        set_pgxp_depth(0);
        set_pgxp_seam(0);
        gpu_backend_wide_configure(0, 0);
        gltest::close_gl_window();
        fresh_gpu();
    }
};

// The oversize check's rescue: a flat triangle whose upper corners the GTE
// saturated at x -1024 and 1023 is drawn only with projection correction in
// native-wide mode on the OpenGL renderer, from a packet read from RAM whose
// three vertex words all have PGXP records (with depth) on their rows, the
// saturated ones beyond the edge they hit, the other one at its own x.
// Each row turns off one condition.
TEST_F(GlPgxp, OversizeRescueNeedsEveryCondition) {
    enum Off { kNothing, kCorrection, kMode, kNative43, kNoExtra, kSoftware, kNoAddress, kNoRecord, kNoDepth,
               kOtherRow, kRowSaturated, kOutOfRange, kShortOfEdge, kOtherX };
    struct Case {
        Off off;
        int expected;  // 1 = rejected
    } cases[] = {
        {kNothing, 0},   {kCorrection, 1},   {kMode, 1},       {kNative43, 1},    {kNoExtra, 1},
        {kSoftware, 1},  {kNoAddress, 1},    {kNoRecord, 1},   {kNoDepth, 1},     {kOtherRow, 1},
        {kRowSaturated, 1}, {kOutOfRange, 1}, {kShortOfEdge, 1}, {kOtherX, 1},
    };
    constexpr uint32_t kPacket = 0x80050000;
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.off));
        if (c.off == kSoftware) {
            fresh_gpu();
        } else {
            open(1);
        }
        ws_reset();
        ws_configure(c.off == kNoExtra ? 4 : 16, c.off == kNoExtra ? 3 : 9, 0, 0,
                     c.off == kMode ? kWsProjection : kWsNativeWide);
        ws_set_force_game_mode(1);
        ws_set_3d_detection(1);
        if (c.off == kNative43) ws_set_mod_callback([] { return 1; });
        ws_set_projection_correction(1);
        pgxp_set_tri_ring(1);  // tracking on, whatever the mode
        ASSERT_TRUE(pgxp_live());
        const int top = c.off == kRowSaturated ? -1024 : 45;
        const int xs[3] = {-1024, 1023, -440}, ys[3] = {top, top, 270};
        const double precise_x[3] = {-1340.5, 1660.25, c.off == kOtherX ? -439.0 : -439.5};
        const uint32_t words[4] = {0x20E0E0E0u, xy(xs[0], ys[0]), xy(xs[1], ys[1]), xy(xs[2], ys[2])};
        for (int i = 0; i < 3; ++i) {
            if (c.off == kNoRecord && i == 2) continue;
            PgxpShadow* r = pgxp_record_for_address(kPacket + 4u * uint32_t(i + 1));
            ASSERT_NE(r, nullptr);
            const bool depth = !(c.off == kNoDepth && i == 0);
            const double y = ys[i] + (c.off == kOtherRow && i == 1 ? 1.0 : 0.25);
            *r = PgxpShadow{int32_t(precise_x[i] * 65536), int32_t(y * 65536), int16_t(depth ? 1024 : 0),
                            uint16_t(depth ? 7 : 3), words[i + 1], pgxp_generation(), {}};
            if (c.off == kOutOfRange && i == 0) r->x = -0x10000000;
            if (c.off == kShortOfEdge && i == 1) r->x = 1022 << 16;
        }
        std::memcpy(gpu_state.gp0_cmd_buf, words, sizeof words);
        gpu_state.gp0_cmd_source_addr = c.off == kNoAddress ? 0xFFFFFFFFu : kPacket;
        if (c.off == kCorrection) ws_set_projection_correction(0);
        EXPECT_EQ(gpu_prim_oversize_check(xs, ys, 0, 2), c.expected);
        // Within the GPU's limits nothing is looked at.
        const int small_xs[3] = {0, 1023, 10}, small_ys[3] = {0, 0, 511};
        EXPECT_EQ(gpu_prim_oversize_check(small_xs, small_ys, 0, 2), 0);
        gpu_state.gp0_cmd_source_addr = 0xFFFFFFFFu;
        ws_set_mod_callback(nullptr);
        ws_set_force_game_mode(0);
        ws_set_3d_detection(0);
        ws_set_projection_correction(0);
        pgxp_set_tri_ring(0);
        ws_reset();
        if (c.off != kSoftware) gltest::close_gl_window();
    }
}

// Inside the cube's silhouette (the hull of its corners, less a pixel) no
// background shows between adjoining triangles; and with the depth test a
// face drawn in a later batch stays behind the nearer face already drawn.
TEST_F(GlPgxp, CubeFromPreciseVerticesHasNoCracksAndDepthOrder) {
    constexpr int kScale = 4;
    open(kScale);
    set_pgxp_depth(1);
    set_pgxp_seam(1);
    draw_cube(true);
    std::vector<uint32_t> px(size_t(320 * kScale) * 240 * kScale);
    int w = 0, h = 0;
    ASSERT_GT(read_display_hires(0, 0, 320, 240, px.data(), int(px.size()), &w, &h), 0);
    ASSERT_EQ(w, 320 * kScale);
    // The silhouette: convex hull of the projected corners (gift wrap).
    std::vector<Projected> c;
    for (int i = 0; i < 8; ++i) c.push_back(project(0, i));
    std::vector<int> hull;
    int start = 0;
    for (int i = 1; i < 8; ++i)
        if (c[i].x < c[start].x) start = i;
    int p = start;
    do {
        hull.push_back(p);
        int q = (p + 1) % 8;
        for (int r = 0; r < 8; ++r) {
            const double cross = (c[q].x - c[p].x) * (c[r].y - c[p].y) - (c[q].y - c[p].y) * (c[r].x - c[p].x);
            if (cross < 0) q = r;
        }
        p = q;
    } while (p != start && hull.size() < 9);
    int inside = 0, background = 0;
    for (int yy = 0; yy < h; ++yy)
        for (int xx = 0; xx < w; ++xx) {
            const double x = (xx + 0.5) / kScale, y = (yy + 0.5) / kScale;
            bool in = true;
            for (size_t i = 0; i < hull.size() && in; ++i) {
                const Projected& a = c[hull[i]];
                const Projected& b = c[hull[(i + 1) % hull.size()]];
                const double cross = ((b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x)) / std::hypot(b.x - a.x, b.y - a.y);
                in = cross >= 1.0;
            }
            if (!in) continue;
            ++inside;
            if ((px[size_t(yy) * w + xx] & 0xFFFFFF) == 0) ++background;
        }
    EXPECT_GT(inside, 1000);
    EXPECT_EQ(background, 0) << "background pixels inside the cube";
    uint64_t tested = 0, resets = 0, widened = 0;
    pgxp_render_stats(&tested, &resets, &widened);
    EXPECT_GE(tested, 12u);
    EXPECT_GE(resets, 1u);
    EXPECT_GE(widened, 12u);
    // The face whose centre is nearest shows at its centre.
    int nearest = -1;
    double best = 1e9, cx = 0, cy = 0;
    for (int t = 0; t < 12; ++t) {
        double x = 0, y = 0, z = 0;
        for (int k = 0; k < 3; ++k) {
            const Projected q = project(0, cube_triangle[t][k]);
            x += q.x / 3;
            y += q.y / 3;
            z += q.z / 3;
        }
        if (z < best) {
            best = z;
            nearest = t;
            cx = x;
            cy = y;
        }
    }
    ASSERT_EQ(nearest / 2, 0) << "the scene's nearest face is its first";
    // A fill resets the depth; the near face, then (another batch) the far one.
    gpu_backend_fill(0, 0, 320, 240, 0);
    draw_cube(true, 0, 2);
    gl_flush_untextured();
    draw_cube(true, 2, 4);
    gl_flush_untextured();
    EXPECT_EQ(gpu_backend_vram_read(int(cx), int(cy)) & 0x7FFF, face_colour(nearest)) << "face " << nearest;
    // Without the depth test the far face covers it.
    set_pgxp_depth(0);
    draw_cube(true, 2, 4);
    EXPECT_NE(gpu_backend_vram_read(int(cx), int(cy)) & 0x7FFF, face_colour(nearest));
}

// Without precise vertices the OpenGL renderer draws the cube as the
// software renderer does, word for word.
TEST_F(GlPgxp, WithoutPgxpTheCubeMatchesTheSoftwareRenderer) {
    fresh_gpu();
    gp0({0xE3000000, 0xE4000000 | (511u << 10) | 1023u, 0xE5000000});
    draw_cube(false);
    std::vector<uint16_t> sw(1024 * 512);
    gpu_backend_vram_transfer_out(0, 0, 1024, 512, sw.data());
    open(1);
    draw_cube(false);
    std::vector<uint16_t> glw(1024 * 512);
    gpu_backend_vram_transfer_out(0, 0, 1024, 512, glw.data());
    int differ = 0;
    for (size_t i = 0; i < sw.size(); ++i) differ += sw[i] != glw[i];
    EXPECT_EQ(differ, 0);
}

// A 15-bit texture whose texel u has red u: a quad whose right side is four
// times as far takes its texels by perspective, not along the screen.
void texture_ramp() {
    std::vector<uint16_t> ramp(64);
    for (int u = 0; u < 64; ++u) ramp[size_t(u)] = uint16_t((u & 31) | 1 << 10);
    gp0(upload_words(512, 0, 64, 1, ramp));
}

TEST_F(GlPgxp, PerspectiveWeightsGiveCorrectTexels) {
    open(1);
    texture_ramp();
    gpu_backend_set_color(128, 128, 128, 1);
    gpu_backend_set_blend(0, 0);
    const uint16_t page = 0x100 | 8;
    gpu_backend_set_precise_w(1, 1.0f, 0.25f, 1.0f);
    gpu_backend_textured_triangle(0, 100, 0, 0, 256, 100, 32, 0, 0, 116, 0, 0, 0, 0, page);
    gpu_backend_set_precise_w(1, 0.25f, 1.0f, 0.25f);
    gpu_backend_textured_triangle(256, 100, 32, 0, 0, 116, 0, 0, 256, 116, 32, 0, 0, 0, page);
    // At the middle column: along the screen u would be 16; by perspective
    // (0.5 x 1 x 0 + 0.5 x 0.25 x 32) / (0.5 + 0.125) = 6.4.
    const int red = gpu_backend_vram_read(128, 108) & 31;
    EXPECT_GE(red, 6);
    EXPECT_LE(red, 7);
}

// A projected triangle far larger than the console can draw is clipped to
// the widened drawing area and drawn, not dropped.
TEST_F(GlPgxp, ProjectedOversizeTriangleIsClippedAndDrawn) {
    open(1);
    texture_ramp();
    gpu_backend_set_color(128, 128, 128, 1);
    gpu_backend_set_draw_area(0, 0, 319, 239);
    gpu_backend_wide_configure(400, 40);
    gpu_backend_wide_params(1, 0, 0, 0);
    ASSERT_EQ(gpu_backend_wide_select(0), 1);
    EXPECT_TRUE(projected_oversize_available());
    // Screen x from -3000 to 4000 at w 1 and 2: u stays at 5 (flat).
    const double v[24] = {-3000, -100, 1, 5, 0, 1, 1, 1,  8000, -200, 2, 5, 0, 1, 1, 1,
                          500, 900, 1, 5, 0, 1, 1, 1};
    // The count is the process's: this triangle adds one to it.
    const uint64_t recoveries_before = wide_triangle_recovery_count();
    projected_oversize(v, 0x100 | 8, 0, 0, 1, -1, 1);
    gl_note_oversize_primitive(1);
    EXPECT_EQ(gpu_backend_vram_read(100, 100) & 0x7FFF, (5 | 1 << 10));
    EXPECT_EQ(gpu_backend_vram_read(300, 50) & 0x7FFF, (5 | 1 << 10));
    EXPECT_EQ(wide_triangle_recovery_count() - recoveries_before, 1u);
    // The surface's margins got the triangle too.
    std::vector<uint32_t> row(400);
    ASSERT_EQ(gpu_backend_render_wide_display(row.data(), 400 * 4, 0, 100, 1), 400);
    EXPECT_NE(row[5] & 0xFFFFFF, 0u);
    EXPECT_NE(row[395] & 0xFFFFFF, 0u);
    // With HD texture mode on it is not offered.
    set_hd_texture_mode(1);
    EXPECT_FALSE(projected_oversize_available());
    set_hd_texture_mode(0);
}

// Bloom-source marking: while a bloom strength is set, the fragments of 3D
// primitives and of additive 2D primitives are marked, an opaque 2D
// primitive clears the mark under it, and the surface's mask shows exactly
// the marks.
TEST_F(GlPgxp, BloomSourcesAreMarkedInTheMask) {
    open(1);
    EXPECT_EQ(post_bloom_apply(), 0);
    set_bloom(1.0f, 0.5f);
    EXPECT_TRUE(gl_bloom_marking());
    EXPECT_TRUE(pgxp_any_feature());
    // A 3D triangle (precise positions and depths) over x 10..60.
    gpu_backend_set_precise_xy(1, 10 << 16, 10 << 16, 60 << 16, 10 << 16, 10 << 16, 60 << 16);
    gpu_backend_set_precise_z(1, 1500, 1500, 1500);
    gpu_backend_flat_triangle(10, 10, 60, 10, 10, 60, c15(31, 0, 0));
    // An opaque 2D rectangle over part of it clears the mark there.
    gpu_backend_flat_rect(10, 10, 8, 8, c15(0, 31, 0));
    // An additive 2D rectangle is a source; an averaging one is not.
    gpu_backend_set_blend(1, 1);
    gpu_backend_flat_rect(100, 10, 20, 20, c15(0, 0, 31));
    gpu_backend_set_blend(1, 0);
    gpu_backend_flat_rect(140, 10, 20, 20, c15(0, 0, 31));
    gpu_backend_set_blend(0, 0);
    gl_flush_untextured();
    const GLuint tex = gl_bloom_source_mask(glc.vram_hr_depth_stencil, 1024, 512, 0, 0, 1024, 512);
    ASSERT_NE(tex, 0u);
    GLuint fbo = 0;
    gl.GenFramebuffers(1, &fbo);
    gl.BindFramebufferDriver(GL_READ_FRAMEBUFFER, fbo);
    gl.FramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
    std::vector<uint8_t> m(1024 * 512);
    gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
    gl.ReadPixels(0, 0, 1024, 512, GL_RED, GL_UNSIGNED_BYTE, m.data());
    gl.PixelStorei(GL_PACK_ALIGNMENT, 4);
    gl.BindFramebufferDriver(GL_READ_FRAMEBUFFER, 0);
    gl.DeleteFramebuffers(1, &fbo);
    auto at = [&](int x, int y) { return m[size_t(y) * 1024 + size_t(x)]; };
    EXPECT_EQ(at(30, 20), 255) << "3D triangle";
    EXPECT_EQ(at(12, 12), 0) << "opaque 2D over it";
    EXPECT_EQ(at(110, 20), 255) << "additive 2D";
    EXPECT_EQ(at(150, 20), 0) << "averaging 2D";
    EXPECT_EQ(at(300, 300), 0) << "nothing drawn";
    set_bloom(0.0f, 0.5f);
    EXPECT_FALSE(gl_bloom_marking());
}

// A scratch texture beyond the GPU's limit is refused with one message.
TEST_F(GlPgxp, ScratchGrowthBeyondTheLimitIsRefusedOnce) {
    open(1);
    const int limit = glc.gpu_max_dim, kept_w = glc.copy_scratch_w, kept_h = glc.copy_scratch_h;
    glc.gpu_max_dim = 2048;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(gl_copy_scratch_ensure(4096, 1024));
    EXPECT_FALSE(gl_copy_scratch_ensure(4096, 1024));
    const std::string text = testing::internal::GetCapturedStdout();
    glc.gpu_max_dim = limit;
    char expected[128];
    std::snprintf(expected, sizeof expected,
                  "kestrelix: GL copy/stencil scratch 4096x1024 refused (GPU limit 2048); kept at %dx%d\n", kept_w,
                  kept_h);
    EXPECT_EQ(text, expected);
    EXPECT_TRUE(gl_copy_scratch_ensure(16, 16));
}

// Before a masked draw a wide surface's stencil is rebuilt only in the box
// that unmasked draws dirtied since, not over the whole surface.
TEST_F(GlPgxp, MaskedDrawRebuildsOnlyTheDirtyBoxOfTheWideSurface) {
    open(2);
    texture_ramp();
    gpu_backend_wide_configure(400, 40);
    gpu_backend_wide_params(1, 0, 0, 0);
    ASSERT_EQ(gpu_backend_wide_select(0), 1);
    gpu_backend_set_mask(0, 0);
    const uint64_t rebuilds = gwide.stencil_rebuilds, pixels = gwide.stencil_pixels;
    gpu_backend_textured_rect(10, 10, 16, 16, 0, 0, 0, 0, 0x100 | 8);
    gpu_backend_set_mask(0, 1);
    EXPECT_EQ(gwide.stencil_rebuilds - rebuilds, 1u);
    const uint64_t rebuilt = gwide.stencil_pixels - pixels;
    EXPECT_GE(rebuilt, uint64_t(16 * 16 * 4));
    EXPECT_LE(rebuilt, uint64_t(24 * 24 * 4));
    // Nothing drawn since: the next masked draw rebuilds nothing more.
    gpu_backend_set_mask(0, 0);
    gpu_backend_set_mask(0, 1);
    EXPECT_EQ(gwide.stencil_rebuilds - rebuilds, 1u);
    gpu_backend_set_mask(0, 0);
}

// The stretch of a batch's wide class.
TEST_F(GlPgxp, WideClassStretch) {
    open(1);
    gpu_backend_wide_configure(426, 53);
    ASSERT_EQ(gpu_backend_wide_select(0), 1);
    float x = 0, c = 0;
    wide_stretch_of(0, &x, &c);
    EXPECT_EQ(x, 1.0f);
    wide_stretch_of(1, &x, &c);
    EXPECT_FLOAT_EQ(x, 426.0f / 320.0f);
    EXPECT_FLOAT_EQ(c, 160.0f);
    wide_stretch_of(2, &x, &c);
    EXPECT_FLOAT_EQ(x, -426.0f / 320.0f);
}

// A 2D rectangle inside the 4:3 span (and its slack) is a backdrop: in the
// wide surface it is stretched about the picture's centre by W / (W - 2M).
TEST_F(GlPgxp, BackdropIsStretchedIntoTheWideSurface) {
    open(1);
    WsStretchSettings& st = ws_stretch_settings();
    const int32_t mode = st.mode;
    st.mode = 0;
    gpu_backend_set_draw_area(0, 0, 319, 239);
    gpu_backend_wide_configure(426, 53);
    ASSERT_EQ(gpu_backend_wide_select(0), 1);
    gpu_backend_flat_rect(0, 10, 100, 10, c15(31, 0, 0));
    std::vector<uint32_t> row(426);
    ASSERT_EQ(gpu_backend_render_wide_display(row.data(), 426 * 4, 0, 15, 1), 426);
    st.mode = mode;
    // x' = (x - 160) x 426 / 320 + 160, moved right by 53: 0 .. 133.
    auto red = [&](int x) { return (row[size_t(x)] & 0xFF0000) == 0xF80000u; };
    EXPECT_TRUE(red(1));
    EXPECT_TRUE(red(131));
    EXPECT_FALSE(red(136));
    EXPECT_GT(gwide_stretched_draws, 0u);
    // In VRAM it keeps its console size.
    EXPECT_EQ(gpu_backend_vram_read(99, 15) & 0x7FFF, c15(31, 0, 0));
    EXPECT_EQ(gpu_backend_vram_read(101, 15) & 0x7FFF, 0);
}

// The wide class of a primitive from the widescreen tag its render record
// carried: with packet classification the packet's class, else backdrop for
// an untagged primitive within the 4:3 span and its slack.
TEST_F(GlPgxp, WideClassFromTheRecordTag) {
    open(1);
    gpu_backend_wide_configure(426, 53);
    ASSERT_EQ(gpu_backend_wide_select(0), 1);
    WsStretchSettings& st = ws_stretch_settings();
    const int32_t mode = st.mode;
    const float inside[3] = {10, 200, 300}, beyond[3] = {-200, 10, 20};
    st.mode = 1;
    for (int cls : {0, 1, 2}) {
        gl_record_wide_tag = 1 + 4 * cls;
        EXPECT_EQ(wide_class(inside, 3, false), cls) << cls;
    }
    gl_record_wide_tag = 1 + 4 * 3;
    EXPECT_EQ(wide_class(inside, 3, false), 0);
    gl_record_wide_tag = 0;
    EXPECT_EQ(wide_class(inside, 3, false), 0);
    st.mode = 0;
    gl_record_wide_tag = 1;
    EXPECT_EQ(wide_class(inside, 3, false), 1);
    EXPECT_EQ(wide_class(beyond, 3, false), 0);
    gl_record_wide_tag = 3;
    EXPECT_EQ(wide_class(inside, 3, false), 0);
    gl_record_wide_tag = -1;
    st.mode = mode;
}

}  // namespace
