// Recorded triangles come from the guest's own geometry: the solver, the
// warp and the sprite morph must take any numbers (huge, infinite, not a
// number, repeated ids) without reading or writing outside their buffers,
// and keep their counts consistent.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "framegen/motion/geometry_warp.h"
#include "framegen/motion/view_transform.h"
#include "framegen_scene.h"

namespace {

// Each draw depends only on the seed and the draws before it, with uint32_t wrap-around as the
// modulus, so a failing round comes back on every run. Adding or removing a draw changes all the
// numbers after it.
struct Lcg {
    uint32_t s;
    uint32_t next() { return s = s * 1664525u + 1013904223u; }
    float value()
    {
        static const float specials[] = {std::numeric_limits<float>::quiet_NaN(), INFINITY, -INFINITY, 1e30f,
                                         -1e30f, 0.0f, -0.0f, 1e-30f};
        const uint32_t r = next();
        // One draw in 16 gives a special value, picked by bits 4 to 6. The ordinary values below
        // run from -2048 to 2047.9375 in steps of 1/16.
        if ((r & 15) == 0) return specials[(r >> 4) & 7];
        return (float((r >> 8) & 0xFFFF) - 32768.0f) / 16.0f;
    }
};

// With near_grid the screen positions are whole numbers, x from -200 to 199 and y from -150 to
// 149; depths and camera positions stay wild either way.
std::vector<ProjectedPrimitive> random_list(Lcg& g, uint32_t count, bool near_grid)
{
    std::vector<ProjectedPrimitive> out(count);
    for (ProjectedPrimitive& p : out) {
        p.view_id = g.next() % 6;   // up to six views: sometimes too many
        p.state_hash = g.next() % 4;
        for (float& r : p.rect) r = g.value();
        for (int v = 0; v < 3; ++v) {
            // Only 40 ids for up to 180 vertices, so ids repeat within a list and between the two
            // lists.
            p.vertex_id[v] = g.next() % 40;
            p.sx[v] = near_grid ? float(g.next() % 400) - 200 : g.value();
            p.sy[v] = near_grid ? float(g.next() % 300) - 150 : g.value();
            for (float& c : p.pos[v]) c = g.value();
            p.scale[v] = g.value();
        }
    }
    return out;
}

TEST(FramegenGarbage, SolveWarpAndMorphTakeAnyNumbers)
{
    Lcg g{12345};
    for (int round = 0; round < 300; ++round) {
        const bool near_grid = round % 2 == 0;
        const auto a = random_list(g, g.next() % 60, near_grid);
        // The older list may be empty, but this one has at least one triangle, so the buffers
        // sized from it below are not empty.
        const auto b = random_list(g, 1 + g.next() % 60, near_grid);
        const ProjectedPrimitiveList la = fgtest::list_of(a), lb = fgtest::list_of(b);
        CameraSolveConfig cfg = round % 3 ? fgtest::redraw_config() : fgtest::reprojection_config();
        cfg.min_pairs = 3 + g.next() % 4;
        cfg.min_inlier_ratio = 0.1f;
        std::vector<VertexPlacement> place(3 * b.size());
        CameraSolveResult r{};
        const int ok = framegen_solve_camera(&la, &lb, &cfg, &r, place.data());
        EXPECT_EQ(ok, int(r.ok));
        EXPECT_LE(r.view_count, kCameraMaxViews);
        if (ok) {
            // Each vertex of lb must be counted in exactly one class, three per triangle.
            EXPECT_EQ(r.placed_camera + r.placed_object + r.placed_neighbour + r.placed_unchanged, 3 * b.size());
        }
        for (const VertexPlacement& e : place) {
            EXPECT_LE(e.kind, place_neighbour);
            // Compared as int because view is signed and can be -1.
            EXPECT_LT(e.view, int(kCameraMaxViews));
        }
        if (!ok && r.view_count) {   // still warp a forged success, as a careless caller might
            r.ok = 1;
            r.mode = round & 1;
        }
        std::vector<float> x(3 * b.size()), y(3 * b.size());
        WarpBorderGaps gaps;
        // The fraction is one of 0, 0.25, 0.5, 0.75 and 1, so both ends are covered.
        framegen_warp_geometry(&lb, &r, place.data(), x.data(), y.data(), &gaps, (g.next() % 5) / 4.0);
        std::vector<uint8_t> mask(b.size());
        framegen_morph_sprites(&lb, &la, x.data(), y.data(), 0.5, 24);
        framegen_moving_sprite_mask(&lb, &la, mask.data(), 24);
        for (uint8_t m : mask) EXPECT_LE(m, 1);
    }
}

}  // namespace
