// The geometry warp on hand-made solves: camera and object motion, the
// near-depth floor, neighbours on edges and by triangle, the weld, small
// views and the border gaps.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "framegen/motion/geometry_warp.h"
#include "framegen_scene.h"

namespace {

using fgtest::Point;

struct Warp {
    std::vector<ProjectedPrimitive> prims;
    std::vector<VertexPlacement> place;
    CameraSolveResult r{};
    std::vector<float> x, y;
    WarpBorderGaps gaps{};

    Warp()
    {
        r.ok = 1;
        r.view_count = 1;
        r.views[0].ok = 1;
        r.views[0].rotation[0] = 1;
        const float rect[4] = {-160, -120, 160, 120};
        for (int i = 0; i < 4; ++i) r.views[0].rect[i] = rect[i];
    }
    // Adds a triangle; kinds per vertex; an object vertex's source is given.
    size_t add(const ProjectedPrimitive& p, uint8_t k0, uint8_t k1, uint8_t k2, int8_t view = 0)
    {
        prims.push_back(p);
        for (uint8_t k : {k0, k1, k2})
            place.push_back(VertexPlacement{k, k == place_unchanged ? int8_t(-1) : view, 1, {0, 0, 0}});
        return prims.size() - 1;
    }
    void source(size_t prim, int v, float sx, float sy, float sz)
    {
        VertexPlacement& e = place[3 * prim + v];
        e.source[0] = sx;
        e.source[1] = sy;
        e.source[2] = sz;
    }
    void run(double f)
    {
        x.assign(3 * prims.size(), -1);
        y.assign(3 * prims.size(), -1);
        const ProjectedPrimitiveList l = fgtest::list_of(prims);
        framegen_warp_geometry(&l, &r, place.data(), x.data(), y.data(), &gaps, f);
    }
    float dx(size_t prim, int v) const { return x[3 * prim + v] - prims[prim].sx[v]; }
    float dy(size_t prim, int v) const { return y[3 * prim + v] - prims[prim].sy[v]; }
};

TEST(GeometryWarp, FullFractionOrFailedSolveLeavesPositions)
{
    for (int failed = 0; failed < 2; ++failed) {
        Warp w;
        w.r.views[0].translation[2] = 50;
        w.add(fgtest::triangle({1, 10, 10, 300}, {2, 50, 10, 300}, {3, 10, 60, 300}), place_camera, place_camera,
              place_camera);
        w.r.ok = failed ? 0 : 1;
        w.r.clamped = w.r.guessed = 0;
        w.run(failed ? 0.5 : 1.0);
        for (int v = 0; v < 3; ++v) {
            EXPECT_EQ(w.x[v], w.prims[0].sx[v]);
            EXPECT_EQ(w.y[v], w.prims[0].sy[v]);
        }
        EXPECT_EQ(w.r.clamped, 0u);
        EXPECT_EQ(w.r.guessed, 0u);
    }
}

TEST(GeometryWarp, ZeroFractionCarriesCameraVerticesBackToTheSource)
{
    Warp w;
    const double q[4] = {std::cos(0.1), 0, std::sin(0.1), 0};
    const double t[3] = {20, -10, 40};
    for (int i = 0; i < 4; ++i) w.r.views[0].rotation[i] = q[i];
    for (int i = 0; i < 3; ++i) w.r.views[0].translation[i] = t[i];
    const Point a{1, 30, 20, 400}, b{2, -80, 10, 500}, c{3, 15, -60, 450};
    w.add(fgtest::triangle(a, b, c), place_camera, place_camera, place_camera);
    w.run(0.0);
    // R^T (P - t) with R about y by 0.2 rad, projected with scale 256.
    const double ang = 0.2;
    for (int v = 0; v < 3; ++v) {
        const Point p = v == 0 ? a : v == 1 ? b : c;
        const double px = p.x - t[0], py = p.y - t[1], pz = p.z - t[2];
        const double sx = std::cos(ang) * px - std::sin(ang) * pz;   // R^T of a turn about y
        const double sz = std::sin(ang) * px + std::cos(ang) * pz;
        EXPECT_NEAR(w.x[v], sx * 256 / sz, 1e-3) << v;
        EXPECT_NEAR(w.y[v], py * 256 / sz, 1e-3) << v;
    }
    EXPECT_EQ(w.r.clamped, 0u);
}

TEST(GeometryWarp, NearDepthFloor)
{
    struct Case {
        float z, to;          // depth of the vertex, depth it is carried to
        double projected;     // depth it is projected at
        uint32_t clamped;
    };
    const Case cases[] = {{100, 10, 25, 1}, {40, 12, 16, 1}, {40, 20, 20, 0}};
    for (const Case& c : cases) {
        Warp w;
        // An object vertex halfway from its source: P' = (S + P) / 2.
        const size_t p = w.add(fgtest::triangle({1, 30, 12, c.z}, {2, 0, 0, 0.5f}, {3, 0, 0, 0.5f}), place_object,
                               place_unchanged, place_unchanged);
        w.source(p, 0, 30, 12, 2 * c.to - c.z);
        w.run(0.5);
        EXPECT_EQ(w.r.clamped, c.clamped) << c.z << " " << c.to;
        EXPECT_NEAR(w.x[0], 30 * 256 / c.projected, 1e-3) << c.z << " " << c.to;
        EXPECT_NEAR(w.y[0], 12 * 256 / c.projected, 1e-3);
    }
}

TEST(GeometryWarp, VertexInFrontOfTheScreenHasNoOwnMotion)
{
    Warp w;
    const size_t p = w.add(fgtest::triangle({1, 0.2f, 0.1f, 0.5f}, {2, 0, 0, 0}, {3, 0, 0, 0}), place_object,
                           place_unchanged, place_unchanged);
    w.source(p, 0, 40, 40, 0.5f);
    w.run(0.5);
    EXPECT_EQ(w.dx(p, 0), 0.0f);
    EXPECT_EQ(w.dy(p, 0), 0.0f);
}

TEST(GeometryWarp, NeighbourOnAnEdgeFollowsIt)
{
    struct Case {
        float off;   // distance of the neighbour from the edge's middle
        bool follows;
    };
    for (const Case c : {Case{0.5f, true}, Case{0.8f, false}}) {
        Warp w;
        // Edge A-B along x at screen y 0 (camera y 0); A and B move by
        // different amounts as objects.
        ProjectedPrimitive t = fgtest::triangle({1, -50, 0, 256}, {2, 50, 0, 256}, {3, 0, 60, 256});
        const size_t p = w.add(t, place_object, place_object, place_object);
        w.source(p, 0, -60, 0, 256);    // A moves -5 at f = 0.5 (halfway back to its source)
        w.source(p, 1, 30, 0, 256);     // B moves -10
        w.source(p, 2, 0, 60, 256);
        // A neighbour without identity near the middle of A-B, just across
        // the cell line the edge runs along, in a triangle of its own whose
        // other corners stay.
        ProjectedPrimitive n = fgtest::triangle({0, 0, -c.off, 256}, {0, 0, -90, 256}, {0, 20, -90, 256});
        const size_t q = w.add(n, place_neighbour, place_unchanged, place_unchanged);
        w.run(0.5);
        EXPECT_NEAR(w.dx(p, 0), -5.0f, 1e-3);
        EXPECT_NEAR(w.dx(p, 1), -10.0f, 1e-3);
        EXPECT_NEAR(w.dx(q, 0), c.follows ? -7.5f : 0.0f, 1e-3) << c.off;
    }
}

TEST(GeometryWarp, NeighbourWithoutEdgeTakesItsTrianglesMean)
{
    Warp w;
    ProjectedPrimitive t = fgtest::triangle({1, -50, 0, 256}, {2, 50, 0, 256}, {0, 0, 60, 256});
    const size_t p = w.add(t, place_object, place_object, place_neighbour);
    w.source(p, 0, -60, 0, 256);   // -5
    w.source(p, 1, 40, 0, 256);    // -5 (both move alike: no guess)
    w.run(0.5);
    EXPECT_NEAR(w.dx(p, 2), -5.0f, 1e-3);
    EXPECT_EQ(w.r.guessed, 0u);
    w.source(p, 1, 20, 0, 256);    // -15: the corners disagree, the neighbour's place is a guess
    w.run(0.5);
    EXPECT_NEAR(w.dx(p, 2), -10.0f, 1e-3);
    EXPECT_EQ(w.r.guessed, 1u);
}

TEST(GeometryWarp, WeldJoinsCoincidentVerticesOfOneView)
{
    for (int views = 1; views <= 2; ++views) {
        Warp w;
        w.r.view_count = 2;
        w.r.views[1] = w.r.views[0];
        const Point shared{1, 0, 0, 256};
        const size_t a = w.add(fgtest::triangle(shared, {2, 40, 0, 256}, {3, 0, 40, 256}), place_object,
                               place_object, place_object, 0);
        const size_t b = w.add(fgtest::triangle(shared, {4, -40, 0, 256}, {5, 0, -40, 256}), place_object,
                               place_object, place_object, int8_t(views - 1));
        w.source(a, 0, 10, 0, 256);    // +5 at f = 0.5
        w.source(b, 0, 30, 0, 256);    // +15
        for (int v = 1; v < 3; ++v) {
            w.source(a, v, w.prims[a].pos[v][0], w.prims[a].pos[v][1], 256);
            w.source(b, v, w.prims[b].pos[v][0], w.prims[b].pos[v][1], 256);
        }
        w.run(0.5);
        if (views == 1) {
            EXPECT_NEAR(w.dx(a, 0), 10.0f, 1e-3);
            EXPECT_NEAR(w.dx(b, 0), 10.0f, 1e-3);
        } else {
            EXPECT_NEAR(w.dx(a, 0), 5.0f, 1e-3);
            EXPECT_NEAR(w.dx(b, 0), 15.0f, 1e-3);
        }
    }
}

TEST(GeometryWarp, SmallViewsStayInReprojection)
{
    for (uint32_t mode = 0; mode < 2; ++mode) {
        Warp w;
        w.r.mode = mode;
        w.r.view_count = 2;
        w.r.views[1] = w.r.views[0];
        const float small[4] = {0, 0, 101.2f, 75.9f};   // 10% of 320 x 240
        for (int i = 0; i < 4; ++i) w.r.views[1].rect[i] = small[i];
        w.r.views[0].translation[0] = 10;
        w.r.views[1].translation[0] = 10;
        w.add(fgtest::triangle({1, 10, 10, 256}, {2, 40, 10, 256}, {3, 10, 40, 256}), place_camera, place_camera,
              place_camera, 0);
        w.add(fgtest::triangle({4, 10, 10, 256}, {5, 40, 10, 256}, {6, 10, 40, 256}), place_camera, place_camera,
              place_camera, 1);
        w.run(0.5);
        EXPECT_NEAR(w.dx(0, 0), -5.0f, 1e-3);
        EXPECT_NEAR(w.dx(1, 0), mode ? 0.0f : -5.0f, 1e-3) << mode;
    }
}

TEST(GeometryWarp, BorderGapsMeasureOpenedEdges)
{
    Warp w;
    w.r.views[0].translation[0] = 20;   // P - (1 - f) t: moves left by 10 units at f = 0.5
    // A vertex on the right border at screen x 160 (camera x 160 at depth 256).
    w.add(fgtest::triangle({1, 160, 0, 256}, {2, 100, 20, 256}, {3, -160, 0, 256}), place_camera, place_camera,
          place_camera);
    w.run(0.5);
    EXPECT_NEAR(w.gaps.gap[0][2], 10.0f, 1e-3);   // right
    EXPECT_EQ(w.gaps.gap[0][0], 0.0f);   // the left vertex moved outwards: no gap
    EXPECT_EQ(w.gaps.gap[0][1], 0.0f);
    EXPECT_EQ(w.gaps.gap[1][2], 0.0f);
}

}  // namespace
