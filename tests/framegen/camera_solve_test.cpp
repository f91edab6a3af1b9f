// The camera-motion solver: failure labels, pairing rules, acceptance
// limits, partial solves and the vertex labels.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "framegen/motion/camera_solve.h"
#include "framegen_scene.h"

namespace {

using fgtest::Point;

// The scalar part comes first, the order that fgtest::moved() reads.
const double kIdentityQ[4] = {1, 0, 0, 0};

// Holds one solver problem with its outputs. The inputs survive run(), so a test can edit or swap
// src and dst and solve again; r and place are overwritten, so earlier results must be copied
// first.
struct Solve {
    std::vector<ProjectedPrimitive> src, dst;
    CameraSolveResult r{};
    std::vector<VertexPlacement> place;
    int ret = -1;
    int run(const CameraSolveConfig& cfg)
    {
        const ProjectedPrimitiveList a = fgtest::list_of(src), b = fgtest::list_of(dst);
        // The marker bytes let a test tell entries the solver wrote from entries it left alone.
        // The size follows the longer list, so an empty target still has entries to inspect: 30
        // source triangles and no target give 93.
        place.assign(3 * std::max(src.size(), dst.size()) + 3, VertexPlacement{0xEE, 0x55, 0xEE, {}});
        ret = framegen_solve_camera(&a, &b, &cfg, &r, place.data());
        return ret;
    }
    // A std::string cannot be built from a null pointer, so a missing reason becomes an empty
    // string.
    std::string reason() const { return r.reason ? r.reason : ""; }
};

// A view of n points moved by q, t between the frames.
void add_view(Solve& s, const std::vector<Point>& pts, const double q[4], const double t[3], uint32_t view = 1)
{
    // ring() makes one triangle per point, so n points add n primitives, with the same index in
    // src and dst. A second view is appended after the first: after 40 points in view 1, view 2
    // starts at triangle 40.
    std::vector<Point> moved;
    for (const Point& p : pts) moved.push_back(fgtest::moved(p, q, t));
    for (const auto& p : fgtest::ring(pts, view)) s.src.push_back(p);
    for (const auto& p : fgtest::ring(moved, view)) s.dst.push_back(p);
}

TEST(CameraSolve, EmptyTargetLeavesPlacementUntouched)
{
    Solve s;
    const double t[3] = {5, 0, 0};
    add_view(s, fgtest::grid_points(30), kIdentityQ, t);
    // Only the target is emptied. The primitive count checked below is 0 although the source still
    // has 30 triangles, so it follows the target.
    s.dst.clear();
    EXPECT_EQ(s.run(fgtest::redraw_config()), 0);
    EXPECT_EQ(s.reason(), "no projections");
    EXPECT_EQ(s.r.primitive_count, 0u);
    EXPECT_EQ(s.place[0].kind, 0xEE);
    EXPECT_EQ(s.place[0].view, 0x55);
}

TEST(CameraSolve, UnidentifiedTargetGivesNoProjections)
{
    Solve s;
    const double t[3] = {5, 0, 0};
    add_view(s, fgtest::grid_points(30), kIdentityQ, t);
    // Id 0 means a vertex without identity, which cannot be paired. Unlike with an empty target,
    // the placement is written here: each corner becomes unchanged with view -1.
    for (auto& p : s.dst) p.vertex_id[0] = p.vertex_id[1] = p.vertex_id[2] = 0;
    EXPECT_EQ(s.run(fgtest::redraw_config()), 0);
    EXPECT_EQ(s.reason(), "no projections");
    for (size_t i = 0; i < 3 * s.dst.size(); ++i) {
        EXPECT_EQ(s.place[i].kind, place_unchanged);
        EXPECT_EQ(s.place[i].view, -1);
    }
}

TEST(CameraSolve, FiveDrawingAreasAreTooManyViews)
{
    Solve s;
    const double t[3] = {0, 0, 0};
    // The ids start at 100, 200 and so on, so no two views share a vertex. Nothing moves, which
    // leaves the number of views as the reason to refuse.
    for (uint32_t v = 1; v <= 5; ++v) add_view(s, fgtest::grid_points(3, 100 * v), kIdentityQ, t, v);
    EXPECT_EQ(s.run(fgtest::redraw_config()), 0);
    EXPECT_EQ(s.reason(), "too many views");
}

TEST(CameraSolve, AcceptsAPlainCameraMove)
{
    Solve s;
    // A quaternion holds half the angle, so 0.05 here turns by 0.1.
    const double q[4] = {std::cos(0.05), 0, std::sin(0.05), 0};   // 0.1 rad about y
    const double t[3] = {12, -4, 30};
    add_view(s, fgtest::grid_points(40), q, t);
    ASSERT_EQ(s.run(fgtest::redraw_config()), 1) << s.reason();
    EXPECT_EQ(s.r.ok, 1u);
    EXPECT_EQ(s.r.view_count, 1u);
    EXPECT_EQ(s.r.views[0].target_vertices, 40u);
    EXPECT_EQ(s.r.views[0].pairs, 40u);
    EXPECT_EQ(s.r.views[0].inliers, 40u);
    EXPECT_EQ(s.r.views[0].rect[2], 160.0f);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(s.r.views[0].rotation[i], q[i], 1e-5);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(s.r.views[0].translation[i], t[i], 0.05);
    // Placements are counted per triangle corner, pairs per distinct vertex: 40 vertices give 40
    // pairs but 3 * 40 = 120 placed corners.
    EXPECT_EQ(s.r.placed_camera, 3 * 40u);
    EXPECT_EQ(s.r.placed_object + s.r.placed_neighbour + s.r.placed_unchanged, 0u);
}

TEST(CameraSolve, SameInputsSameAnswer)
{
    Solve s;
    const double q[4] = {std::cos(0.1), std::sin(0.1), 0, 0};
    const double t[3] = {3, 1, 10};
    std::vector<Point> pts = fgtest::grid_points(50);
    add_view(s, pts, q, t);
    // Triangle i has point i as its corner 0, and the same vertex also appears in two other
    // triangles. Shifting this one copy makes the target disagree with itself, so the solver has
    // outliers to sort out in the same way on both runs.
    for (size_t i = 40; i < 50; ++i) s.dst[i].pos[0][0] += 35;   // a few disagree
    s.run(fgtest::redraw_config());
    const CameraSolveResult first = s.r;
    const std::vector<VertexPlacement> first_place = s.place;
    s.run(fgtest::redraw_config());
    // Comparing raw bytes allows no tolerance: a different choice of samples or a different
    // summing order would show up in the last bits.
    EXPECT_EQ(std::memcmp(&first, &s.r, sizeof first), 0);
    EXPECT_EQ(std::memcmp(first_place.data(), s.place.data(), sizeof(VertexPlacement) * first_place.size()), 0);
}

TEST(CameraSolve, FewPairsFailsOnlyAViewWithEnoughPrimitives)
{
    const double t[3] = {4, 0, 8};
    {
        // 23 points in 23 triangles: the small view fails, the solve does not.
        Solve s;
        // The 23 pairs of the second view are one short of the 24 in redraw_config(), while the 40
        // of the first are well above it. Ids from 500 keep the two views apart.
        add_view(s, fgtest::grid_points(40), kIdentityQ, t, 1);
        add_view(s, fgtest::grid_points(23, 500), kIdentityQ, t, 2);
        ASSERT_EQ(s.run(fgtest::redraw_config()), 1) << s.reason();
        EXPECT_EQ(s.r.views[1].pairs, 23u);
        EXPECT_EQ(s.r.views[1].ok, 0u);
        EXPECT_STREQ(s.r.views[1].reason, "few pairs");
        for (size_t p = 40; p < s.dst.size(); ++p) EXPECT_EQ(s.place[3 * p].kind, place_unchanged);
    }
    {
        // The same 23 points drawn in 30 triangles fail the solve.
        Solve s;
        add_view(s, fgtest::grid_points(40), kIdentityQ, t, 1);
        add_view(s, fgtest::grid_points(23, 500), kIdentityQ, t, 2);
        // Repeating triangles 40 to 46 raises the second view from 23 to 30 primitives without
        // adding a distinct vertex, so the pair count stays at 23 and only the primitive count
        // differs from the case above. push_back accepts a reference into its own vector.
        for (int extra = 0; extra < 7; ++extra) {
            s.src.push_back(s.src[40 + extra]);
            s.dst.push_back(s.dst[40 + extra]);
        }
        EXPECT_EQ(s.run(fgtest::redraw_config()), 0);
        EXPECT_EQ(s.reason(), "few pairs");
        EXPECT_EQ(s.r.ok, 0u);
        EXPECT_EQ(s.r.views[0].ok, 1u);   // measured views stay for the statistics
        // In this mode one failed view withdraws the placement of the whole frame, including the
        // corners of view 0, which was solved.
        for (size_t i = 0; i < 3 * s.dst.size(); ++i) EXPECT_EQ(s.place[i].kind, place_unchanged);
    }
}

TEST(CameraSolve, NoIterationsIsNoConsistentCamera)
{
    Solve s;
    const double t[3] = {4, 0, 8};
    add_view(s, fgtest::grid_points(40), kIdentityQ, t);
    CameraSolveConfig cfg = fgtest::redraw_config();
    // There are pairs enough, but no candidate motion is tried. The label must therefore differ
    // from "few pairs".
    cfg.iterations = 0;
    EXPECT_EQ(s.run(cfg), 0);
    EXPECT_EQ(s.reason(), "no consistent camera");
}

TEST(CameraSolve, AmbiguousSourceVertexMakesNoPair)
{
    // A second source copy of vertex 1 at 1.0 and the other at 2.0 (paired)
    // or 1.9 (ambiguous: no pair) from the target vertex.
    struct Case {
        float near, far;
        uint32_t pairs;
    };
    // What decides is the nearest distance against the second nearest: 1.0 / 2.0 = 0.5 still
    // pairs, 1.0 / 1.9 = 0.53 does not. Losing that one vertex leaves 39 of 40 pairs, and the
    // solve still succeeds.
    const Case cases[] = {{1.0f, 2.0f, 40}, {1.0f, 1.9f, 39}};
    for (const Case& c : cases) {
        Solve s;
        const double t[3] = {0, 0, 0};
        std::vector<Point> pts = fgtest::grid_points(40);
        add_view(s, pts, kIdentityQ, t);
        Point n1 = pts[0], n2 = pts[0];
        n1.x += c.near;
        n2.x += c.far;
        // Vertex 1 appears in three source triangles, and each copy has to move. One left in place
        // would lie at distance 0 from the target and be a clear match.
        for (auto& p : s.src)
            for (int v = 0; v < 3; ++v)
                if (p.vertex_id[v] == 1) fgtest::set_vertex(p, v, n1);
        // This triangle carries the second copy: the same id at another position. Its other two
        // corners are ordinary source vertices.
        s.src.push_back(fgtest::triangle(n2, pts[5], pts[6]));
        ASSERT_EQ(s.run(fgtest::redraw_config()), 1) << s.reason();
        EXPECT_EQ(s.r.views[0].pairs, c.pairs) << c.far;
    }
}

TEST(CameraSolve, TurnAndShiftLimits)
{
    struct Case {
        double angle;
        double shift;     // along x, as a share of the (single) target depth
        const char* reason;
    };
    // The turn rows lie on both sides of the 0.35 in redraw_config(). At a median depth of 1000
    // the shift rows are 500, which is exactly the limit and still accepted, and 510, which is
    // refused.
    const Case cases[] = {
        {0.34, 0.0, nullptr},
        {0.36, 0.0, "camera turned too far"},
        {0.0, 0.5, nullptr},   // exactly half the median depth
        {0.0, 0.51, "camera moved too far"},
    };
    for (const Case& c : cases) {
        // Target points on a plane at depth 1000: the median depth is 1000.
        std::vector<Point> target;
        for (uint32_t i = 0; i < 40; ++i)
            target.push_back({i + 1, float(int(i % 8) * 90 - 315), float(int(i / 8) * 80 - 160), 1000.0f});
        // The source is the target carried back by the inverse motion.
        const double half = -c.angle / 2;
        // The negative half angle turns the target back, so the motion from source to target is
        // +angle. For 0.34 the half is -0.17. The shift is subtracted before the turn because the
        // forward motion turns first and shifts afterwards.
        const double qi[4] = {std::cos(half), 0, std::sin(half), 0};
        const double zero[3] = {0, 0, 0};
        std::vector<Point> source;
        for (const Point& p : target) {
            Point back = p;
            back.x -= float(c.shift * 1000.0);
            source.push_back(fgtest::moved(back, qi, zero));
        }
        Solve s;
        s.src = fgtest::ring(source);
        s.dst = fgtest::ring(target);
        const int ok = s.run(fgtest::redraw_config());
        EXPECT_EQ(ok, c.reason ? 0 : 1) << c.angle << " " << c.shift << " " << s.reason();
        if (c.reason) {
            EXPECT_EQ(s.reason(), c.reason);
        }
        // q and -q describe the same rotation, and the solver must return the one whose scalar
        // part is not negative. This is checked for refused cases too, since the measured view
        // stays in the result.
        EXPECT_GE(s.r.views[0].rotation[0], 0.0);
    }
}

TEST(CameraSolve, PartialSolveKeepsAcceptedViews)
{
    const double t[3] = {6, 2, 12};
    // Both configurations get the same input: a first view with a clean camera move and a second
    // that no camera can explain. Only the configuration decides whether the first view survives.
    auto build = [&](Solve& s) {
        add_view(s, fgtest::grid_points(40), kIdentityQ, t, 1);
        add_view(s, fgtest::grid_points(40, 500), kIdentityQ, t, 2);
        // View 2's target is scrambled: no motion explains it.
        for (size_t p = 40; p < s.dst.size(); ++p)
            for (int v = 0; v < 3; ++v) {
                Point q{s.dst[p].vertex_id[v], s.dst[p].pos[v][0], s.dst[p].pos[v][1], s.dst[p].pos[v][2]};
                // The offset depends on the id alone, so the three copies of a vertex move
                // together and the view stays consistent with itself. The product wraps modulo
                // 2^32; x and y move by -200 to 199 and z by 0 to 299.
                const uint32_t h = q.id * 2654435761u;
                q.x += float(h % 400) - 200;
                q.y += float((h >> 9) % 400) - 200;
                q.z += float((h >> 18) % 300);
                fgtest::set_vertex(s.dst[p], v, q);
            }
    };
    {
        Solve s;
        build(s);
        // With this configuration the solve succeeds on view 0 alone. Corners of the refused view
        // stay unchanged with view -1, so they never point at a motion that was not accepted.
        ASSERT_EQ(s.run(fgtest::reprojection_config()), 1) << s.reason();
        EXPECT_EQ(s.r.ok, 1u);
        EXPECT_EQ(s.r.mode, 1u);
        EXPECT_EQ(s.r.views[0].ok, 1u);
        EXPECT_EQ(s.r.views[1].ok, 0u);
        for (size_t p = 0; p < s.dst.size(); ++p)
            for (int v = 0; v < 3; ++v) {
                const VertexPlacement& e = s.place[3 * p + v];
                if (p < 40) {
                    EXPECT_EQ(e.kind, place_camera);
                    EXPECT_EQ(e.view, 0);
                } else {
                    EXPECT_EQ(e.kind, place_unchanged);
                    EXPECT_EQ(e.view, -1);
                }
            }
    }
    {
        Solve s;
        build(s);
        EXPECT_EQ(s.run(fgtest::redraw_config()), 0);
        EXPECT_EQ(s.r.ok, 0u);
        EXPECT_NE(s.r.views[1].reason, nullptr);
        // The solve reports the label of the view that failed it. The test does not fix which
        // label that is, only that the two agree.
        EXPECT_EQ(s.reason(), s.r.views[1].reason);
        for (size_t i = 0; i < 3 * s.dst.size(); ++i) EXPECT_EQ(s.place[i].kind, place_unchanged);
    }
}

TEST(CameraSolve, ObjectsPullUnmatchedNeighboursAndHalfPlacedTrianglesClose)
{
    Solve s;
    const double t[3] = {5, 0, 10};
    std::vector<Point> pts = fgtest::grid_points(40);
    add_view(s, pts, kIdentityQ, t);
    // An object vertex (moved 20 units on its own), a vertex the source
    // lacks, and an existing camera vertex.
    const Point obj_src{1000, 10, 20, 600};
    // The object vertex gets the camera motion and then 20 more in x. It pairs by id but does not
    // fit the camera, which makes it an object that keeps its own recorded source position.
    Point obj_dst = fgtest::moved(obj_src, kIdentityQ, t);
    obj_dst.x += 20;
    const Point fresh{2000, -30, 40, 650};
    const Point cam = fgtest::moved(pts[3], kIdentityQ, t);
    s.src.push_back(fgtest::triangle(obj_src, pts[3], pts[4]));
    // This target triangle mixes the three kinds. The fresh vertex has an id that the source
    // lacks, so it can only be placed through the other corners of its triangle.
    s.dst.push_back(fgtest::triangle(obj_dst, fresh, cam));
    // A triangle with one vertex without identity.
    Point flat{0, 5, 5, 700};
    // Only the target gets this triangle, so dst has 42 triangles and src 41. Two of its corners
    // follow the camera, and the one with id 0 must follow them instead of staying behind and
    // tearing the triangle.
    s.dst.push_back(fgtest::triangle(cam, fgtest::moved(pts[4], kIdentityQ, t), flat));
    ASSERT_EQ(s.run(fgtest::redraw_config()), 1) << s.reason();
    const VertexPlacement* tri = &s.place[3 * 40];
    EXPECT_EQ(tri[0].kind, place_object);
    EXPECT_FLOAT_EQ(tri[0].source[0], obj_src.x);
    EXPECT_EQ(tri[1].kind, place_neighbour);
    // The placement is borrowed from the neighbours, so the vertex must not be marked as matched
    // to a source vertex.
    EXPECT_EQ(tri[1].matched, 0);
    EXPECT_EQ(tri[2].kind, place_camera);
    const VertexPlacement* half = &s.place[3 * 41];
    EXPECT_EQ(half[2].kind, place_neighbour);
    EXPECT_EQ(half[2].view, 0);
    EXPECT_EQ(s.r.placed_object, 1u);
    EXPECT_EQ(s.r.placed_neighbour, 2u);
    // Each target corner is counted under exactly one kind, so the four counts add up to 3 * 42 =
    // 126.
    EXPECT_EQ(s.r.placed_camera + s.r.placed_object + s.r.placed_neighbour + s.r.placed_unchanged,
              3 * uint32_t(s.dst.size()));
}

TEST(CameraSolve, ExchangedFramesGiveTheInverseMotion)
{
    Solve s;
    const double q[4] = {std::cos(0.08), 0, 0, std::sin(0.08)};
    const double t[3] = {10, 5, 20};
    add_view(s, fgtest::grid_points(40), q, t);
    ASSERT_EQ(s.run(fgtest::redraw_config()), 1);
    // Copied by value, because the next run overwrites the result.
    const CameraViewSolution fwd = s.r.views[0];
    std::swap(s.src, s.dst);
    ASSERT_EQ(s.run(fgtest::redraw_config()), 1);
    const CameraViewSolution& back = s.r.views[0];
    EXPECT_NEAR(back.rotation[0], fwd.rotation[0], 1e-6);
    // The inverse of a unit quaternion keeps the scalar part and negates the other three. The
    // inverse translation is not simply -t, as it is also turned back, and is not compared here.
    for (int i = 1; i < 4; ++i) EXPECT_NEAR(back.rotation[i], -fwd.rotation[i], 1e-6);
}

TEST(CameraSolve, RigidFitDegenerates)
{
    const float pts[3][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float bad[3][3] = {{nan, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    const uint32_t idx[3] = {0, 1, 2};
    RigidMotion m{};
    // The count limits how many entries of idx are read, so the same arrays serve for two pairs
    // and for three.
    EXPECT_EQ(solve_rigid_motion(pts, pts, idx, 2, &m), 0);   // fewer than three pairs
    EXPECT_EQ(solve_rigid_motion(pts, bad, idx, 3, &m), 0);   // no usable eigenvector
    // Three points that are not on one line are enough to fix a rotation. Equal point sets give
    // the identity, with a scalar part of +1 and not -1.
    ASSERT_EQ(solve_rigid_motion(pts, pts, idx, 3, &m), 1);
    EXPECT_DOUBLE_EQ(m.rotation[0], 1.0);
}

TEST(TrackedVertices, OrderAndDuplicates)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        TrackedVertex a, b;
        int want;
    };
    // The order is by id, then x, y and z, each deciding only when those before it are equal. As a
    // signed number 0x80000000 would sort below 1; here it must sort above.
    const Case cases[] = {
        {{1, 0, 0, 0, 1}, {1, 0, 0, 0, 9}, 0},            // the scale takes no part
        {{0x80000000u, 0, 0, 0, 1}, {1, 0, 0, 0, 1}, 1},  // ids as unsigned numbers
        {{2, 5, 0, 0, 1}, {2, 6, 0, 0, 1}, -1},
        {{2, 5, 7, 0, 1}, {2, 5, 6, 0, 1}, 1},
        {{2, 5, 6, -1, 1}, {2, 5, 6, 1, 1}, -1},
        {{2, nan, 0, 0, 1}, {2, nan, 0, 0, 1}, 1},        // NaN never equal
    };
    for (const Case& c : cases) EXPECT_EQ(tracked_vertex_compare(&c.a, &c.b), c.want);
    for (const Case& c : cases) EXPECT_NE(tracked_vertex_compare(&c.a, &c.b), 2);

    const Point p{7, 1, 2, 300}, q{3, 4, 5, 300};
    // Vertex p appears three times in view 1 and q twice; the corner with id 0 is left out. After
    // the sort by id, two entries remain: 3 and 7.
    std::vector<ProjectedPrimitive> prims = {fgtest::triangle(p, q, p), fgtest::triangle(q, p, {0, 9, 9, 9})};
    prims[0].scale[0] = 100;   // the first of the equal entries keeps its scale
    prims[0].scale[2] = 200;
    prims.push_back(fgtest::triangle(p, p, p, 2));   // another view
    const ProjectedPrimitiveList list = fgtest::list_of(prims);
    TrackedVertex out[3 * 3 + 1];
    // The view argument leaves out the third triangle. Corner 0 of the first triangle comes before
    // corner 2, so vertex 7 keeps scale 100 and not 200.
    ASSERT_EQ(framegen_collect_view_vertices(&list, 1, out), 2u);
    EXPECT_EQ(out[0].id, 3u);
    EXPECT_EQ(out[1].id, 7u);
    EXPECT_EQ(out[1].scale, 100.0f);
}

}  // namespace
