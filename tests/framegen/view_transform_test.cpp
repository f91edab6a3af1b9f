// View transforms for the reprojection shaders, and the sprite morph and
// moving-sprite mask of 2D primitives.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "framegen/motion/geometry_warp.h"
#include "framegen/motion/view_transform.h"
#include "framegen_scene.h"

namespace {

// Checks the two transforms handed to the reprojection shaders, first on hand-worked cases and
// then against the geometry warp, and after that the pairing of sprites between two frames. The
// transform tests share a solve result with a single view whose quaternion is stored scalar first.
// The sprite tests build primitives from three screen corners. Output arrays often start with
// values no result would have, which tells an untouched entry from a written one.
CameraSolveResult one_view(const double q[4], const double t[3])
{
    CameraSolveResult r{};
    r.ok = 1;
    r.view_count = 1;
    for (int i = 0; i < 4; ++i) r.views[0].rotation[i] = q[i];
    for (int i = 0; i < 3; ++i) r.views[0].translation[i] = t[i];
    return r;
}

TEST(ViewTransform, InvalidViewWritesNothing)
{
    const double q[4] = {1, 0, 0, 0}, t[3] = {0, 0, 10};
    const CameraSolveResult r = one_view(q, t);
    for (int32_t view : {-1, 1}) {
        // The lone view has index 0, so -1 and 1 lie just outside on either side. The sevens would
        // show a write made before the index check.
        float m[9] = {7, 7, 7, 7, 7, 7, 7, 7, 7}, v[3] = {7, 7, 7};
        EXPECT_EQ(framegen_view_transform(&r, view, m, v, 0.5), 0);
        EXPECT_EQ(framegen_source_transform(&r, view, m, v, 0.5), 0);
        for (float x : m) EXPECT_EQ(x, 7.0f);
        for (float x : v) EXPECT_EQ(x, 7.0f);
    }
}

TEST(ViewTransform, PureTranslation)
{
    const double q[4] = {1, 0, 0, 0}, t[3] = {0, 0, 10};
    const CameraSolveResult r = one_view(q, t);
    float m[9], v[3];
    ASSERT_EQ(framegen_view_transform(&r, 0, m, v, 0.5), 1);
    for (int i = 0; i < 9; ++i) EXPECT_FLOAT_EQ(m[i], i % 4 == 0 ? 1.0f : 0.0f);
    EXPECT_FLOAT_EQ(v[0], 0);
    EXPECT_FLOAT_EQ(v[1], 0);
    // The target transform takes away the part (1 - f) t of the translation: 0.5 * 10 gives -5.
    // The source transform below adds f t, hence 5.
    EXPECT_FLOAT_EQ(v[2], -5);
    ASSERT_EQ(framegen_source_transform(&r, 0, m, v, 0.5), 1);
    for (int i = 0; i < 9; ++i) EXPECT_FLOAT_EQ(m[i], i % 4 == 0 ? 1.0f : 0.0f);
    EXPECT_FLOAT_EQ(v[2], 5);
}

TEST(ViewTransform, AgreesWithTheWarpAndComposesWithTheSourceTransform)
{
    // The target transform carries P where the warp puts a camera vertex;
    // the source transform applied to R^T (P - t) gives the same point.
    const double half = 0.12;
    // 0.6 and 0.8 make a unit axis, so the quaternion has length 1 and turns by twice the half
    // angle, 0.24 radians.
    const double q[4] = {std::cos(half), 0.6 * std::sin(half), 0.8 * std::sin(half), 0};
    const double t[3] = {14, -6, 25};
    CameraSolveResult r = one_view(q, t);
    const fgtest::Point a{1, 40, -20, 420}, b{2, -70, 30, 380}, c{3, 10, 60, 500};
    const std::vector<ProjectedPrimitive> prims = {fgtest::triangle(a, b, c)};
    const ProjectedPrimitiveList list = fgtest::list_of(prims);
    std::vector<VertexPlacement> place(3, VertexPlacement{place_camera, 0, 1, {}});
    float wx[3], wy[3];
    const double f = 0.3;
    framegen_warp_geometry(&list, &r, place.data(), wx, wy, nullptr, f);
    float m[9], v[3], sm[9], sv[3];
    ASSERT_EQ(framegen_view_transform(&r, 0, m, v, f), 1);
    ASSERT_EQ(framegen_source_transform(&r, 0, sm, sv, f), 1);
    // R^T (P - t) from the f = 0 target transform.
    float m0[9], v0[3];
    ASSERT_EQ(framegen_view_transform(&r, 0, m0, v0, 0.0), 1);
    for (int k = 0; k < 3; ++k) {
        const float* p = prims[0].pos[k];
        float tp[3], sp[3], src[3];
        for (int i = 0; i < 3; ++i) {
            tp[i] = m[3 * i] * p[0] + m[3 * i + 1] * p[1] + m[3 * i + 2] * p[2] + v[i];
            src[i] = m0[3 * i] * p[0] + m0[3 * i + 1] * p[1] + m0[3 * i + 2] * p[2] + v0[i];
        }
        for (int i = 0; i < 3; ++i) sp[i] = sm[3 * i] * src[0] + sm[3 * i + 1] * src[1] + sm[3 * i + 2] * src[2] + sv[i];
        // Dividing by depth at a projection distance of 256 gives screen units with no centre
        // added, as the warp returns them.
        EXPECT_NEAR(tp[0] * 256 / tp[2], wx[k], 2e-3) << k;
        EXPECT_NEAR(tp[1] * 256 / tp[2], wy[k], 2e-3) << k;
        // Screen positions alone would miss an error in scale along the viewing ray, so the points
        // are compared in three dimensions too.
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(sp[i], tp[i], 2e-3) << k;
    }
}

// A 2D primitive (no identities) with its corners at (x, y) + offsets.
ProjectedPrimitive sprite(float x, float y, uint32_t hash, float w = 16, float h = 16)
{
    ProjectedPrimitive p{};
    p.view_id = 1;
    p.state_hash = hash;
    const float xs[3] = {x, x + w, x}, ys[3] = {y, y, y + h};
    for (int v = 0; v < 3; ++v) {
        p.sx[v] = xs[v];
        p.sy[v] = ys[v];
    }
    return p;
}

// Two frames' sprites and the morphed corners, three for each primitive of a: corner v of
// primitive i is at 3 * i + v. run refills the corners with -999, which stays where nothing was
// morphed.
struct Morph {
    std::vector<ProjectedPrimitive> a, b;
    std::vector<float> x, y;
    void run(double f, float jump = 24)
    {
        x.assign(3 * a.size(), -999);
        y.assign(3 * a.size(), -999);
        const ProjectedPrimitiveList la = fgtest::list_of(a), lb = fgtest::list_of(b);
        framegen_morph_sprites(&la, &lb, x.data(), y.data(), f, jump);
    }
};

TEST(SpriteMorph, JumpLimitAndCursor)
{
    Morph m;
    m.a = {sprite(0, 0, 1), sprite(100, 0, 1)};
    m.b = {sprite(24.5f, 0, 1), sprite(124, 0, 1)};
    m.run(0.5);
    // The first jumped 24.5 units: not morphed, but its partner is used up,
    // so the second pairs with the second.
    EXPECT_EQ(m.x[0], -999.0f);
    // A jump of exactly 24 still passes: the left edge goes from 100 to 124, so halfway is 112,
    // and the right edge from 116 to 140 gives 128.
    EXPECT_FLOAT_EQ(m.x[3], 112);
    EXPECT_FLOAT_EQ(m.x[4], 128);
    EXPECT_FLOAT_EQ(m.y[5], 16);
}

TEST(SpriteMorph, OnlyBetweenTheFrames)
{
    for (double f : {0.0, 1.0}) {
        Morph m;
        m.a = {sprite(0, 0, 1)};
        m.b = {sprite(10, 0, 1)};
        m.run(f);
        EXPECT_EQ(m.x[0], -999.0f) << f;
    }
}

TEST(SpriteMorph, EightOtherSpritesHideThePartner)
{
    for (int others : {7, 8}) {
        Morph m;
        m.a = {sprite(0, 0, 1)};
        // With 7 strangers the partner is the eighth sprite without identities and is still found,
        // halfway from 0 to 10 at 5. With 8 it is the ninth, out of the search's reach.
        for (int i = 0; i < others; ++i) m.b.push_back(sprite(0, 0, 100 + i));
        m.b.push_back(fgtest::triangle({5, 1, 1, 100}, {6, 2, 2, 100}, {7, 3, 3, 100}));   // identified: not counted
        m.b.push_back(sprite(10, 0, 1));
        m.run(0.5);
        EXPECT_EQ(m.x[0], others == 7 ? 5.0f : -999.0f) << others;
    }
}

TEST(SpriteMask, SmallMovingSpritesOnly)
{
    // Pairs match by hash. Sprite 1 moves 4 units, sprite 2 none, sprite 3 moves 4 but is 49 wide,
    // and sprite 4 moves 60 against a limit of 24.
    std::vector<ProjectedPrimitive> a = {sprite(0, 0, 1), sprite(50, 0, 2), sprite(100, 0, 3, 49, 10),
                                         sprite(200, 0, 4)};
    std::vector<ProjectedPrimitive> b = {sprite(4, 0, 1), sprite(50, 0, 2), sprite(104, 0, 3, 49, 10),
                                         sprite(260, 0, 4)};
    const ProjectedPrimitiveList la = fgtest::list_of(a), lb = fgtest::list_of(b);
    std::vector<uint8_t> mask(a.size(), 9);
    framegen_moving_sprite_mask(&la, &lb, mask.data(), 24);
    // Moved; identical; too wide; jumped too far.
    EXPECT_EQ(mask, (std::vector<uint8_t>{1, 0, 0, 0}));
    // Without a second frame the mask is still written, which clears the 1 left by the call
    // before.
    framegen_moving_sprite_mask(&la, nullptr, mask.data(), 24);
    EXPECT_EQ(mask, (std::vector<uint8_t>{0, 0, 0, 0}));
}

}  // namespace
