// The rigid fit and the camera solver against an independent oracle:
// rigid_oracle.py draws random rigid motions of point sets (some with noise,
// some with independently moving points) and computes the ground truth and
// the least-squares optimum by Kabsch's method in plain Python.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/test_util.h"
#include "framegen/motion/camera_solve.h"
#include "framegen_scene.h"

namespace {

// One drawn motion and its expected answers. src, dst and outlier run in parallel, one entry per
// point. Each seven-number array holds the four rotation components first and then the
// translation, which is the layout expect_motion indexes.
struct OracleCase {
    std::vector<std::array<float, 3>> src, dst;
    std::vector<int> outlier;
    double noise = 0;
    double truth[7], fit_all[7], fit_in[7];
};

// Appends to cases, letting each "case" line open a new entry that the lines after it fill.
// Returns false when a line lacks its numbers, when a line is blank, or when no case was read,
// which also covers a file that could not be opened.
bool read_cases(const std::string& path, std::vector<OracleCase>& cases)
{
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream s(line);
        std::string tag;
        s >> tag;
        if (tag == "case") {
            int points = 0, outliers = 0;
            cases.emplace_back();
            s >> points >> outliers >> cases.back().noise;
        } else if (tag == "p" && !cases.empty()) {
            // Numbers are parsed as double and then rounded to float, because the solvers take
            // single-precision positions.
            std::array<float, 3> a{}, b{};
            double v[6];
            int o = 0;
            for (double& x : v) s >> x;
            s >> o;
            for (int i = 0; i < 3; ++i) {
                a[i] = float(v[i]);
                b[i] = float(v[3 + i]);
            }
            cases.back().src.push_back(a);
            cases.back().dst.push_back(b);
            cases.back().outlier.push_back(o);
        } else if (!cases.empty() && (tag == "truth" || tag == "fit_all" || tag == "fit_in")) {
            double* out = tag == "truth" ? cases.back().truth : tag == "fit_all" ? cases.back().fit_all
                                                                                  : cases.back().fit_in;
            for (int i = 0; i < 7; ++i) s >> out[i];
        }
        // Reading the last number up to the end of the line sets only the end-of-file state, so a
        // complete line passes here; a short or malformed one does not.
        if (s.fail()) return false;
    }
    return !cases.empty();
}

// Generates and loads the cases anew before each test. A skip or a failed assertion in SetUp keeps
// the test body from running, so the bodies can rely on cases being non-empty.
class RigidOracle : public ::testing::Test {
protected:
    std::vector<OracleCase> cases;
    void SetUp() override
    {
        // Running an empty program tells a missing interpreter, which skips the test, from a
        // failing oracle script, which fails it below.
        if (std::system((std::string("\"") + KX_PYTHON + "\" -c pass >/dev/null 2>&1").c_str()) != 0)
            GTEST_SKIP() << "python3 is not available";
        kxtest::TempDir dir;
        const std::string out = (dir.path() / "oracle.txt").string();
        const std::string cmd = std::string("\"") + KX_PYTHON + "\" \"" + KX_RIGID_ORACLE + "\" \"" + out + "\" 40";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        ASSERT_TRUE(read_cases(out, cases));
    }
};

// Compares component by component, so a rotation with all four signs flipped would fail although
// it describes the same turn. Both sides must therefore use the same sign convention.
void expect_motion(const double* rotation, const double* translation, const double* want, double qtol,
                   double ttol, const char* what, size_t index)
{
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(rotation[i], want[i], qtol) << what << " case " << index << " q" << i;
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(translation[i], want[4 + i], ttol) << what << " case " << index << " t" << i;
}

TEST_F(RigidOracle, FitMatchesKabschOverAllAndOverInliers)
{
    for (size_t c = 0; c < cases.size(); ++c) {
        const OracleCase& k = cases[c];
        // An array of three floats is laid out like float[3], so the vectors can be passed without
        // copying.
        const auto* src = reinterpret_cast<const float(*)[3]>(k.src.data());
        const auto* dst = reinterpret_cast<const float(*)[3]>(k.dst.data());
        // The fit takes a list of point indices, so the same positions serve both fits and only
        // the list changes.
        std::vector<uint32_t> all, in;
        for (uint32_t i = 0; i < k.src.size(); ++i) {
            all.push_back(i);
            if (!k.outlier[i]) in.push_back(i);
        }
        RigidMotion m{};
        ASSERT_EQ(solve_rigid_motion(src, dst, all.data(), uint32_t(all.size()), &m), 1);
        EXPECT_GE(m.rotation[0], 0.0);
        expect_motion(m.rotation, m.translation, k.fit_all, 1e-9, 1e-6, "all", c);
        ASSERT_EQ(solve_rigid_motion(src, dst, in.data(), uint32_t(in.size()), &m), 1);
        expect_motion(m.rotation, m.translation, k.fit_in, 1e-9, 1e-6, "inliers", c);
        // Without noise the fit over the inliers is the drawn motion itself,
        // up to the single-precision rounding of the positions.
        if (k.noise == 0) expect_motion(m.rotation, m.translation, k.truth, 2e-6, 5e-3, "truth", c);
    }
}

TEST_F(RigidOracle, CameraSolveFindsTheMotionAndTheObjects)
{
    uint32_t objects_seen = 0;
    for (size_t c = 0; c < cases.size(); ++c) {
        const OracleCase& k = cases[c];
        std::vector<fgtest::Point> a, b;
        for (uint32_t i = 0; i < k.src.size(); ++i) {
            // Ids are the point index plus one; the checks below subtract one to get back to the
            // oracle's point.
            a.push_back({i + 1, k.src[i][0], k.src[i][1], k.src[i][2]});
            b.push_back({i + 1, k.dst[i][0], k.dst[i][1], k.dst[i][2]});
        }
        const auto sp = fgtest::ring(a), tp = fgtest::ring(b);
        const ProjectedPrimitiveList sl = fgtest::list_of(sp), tl = fgtest::list_of(tp);
        const CameraSolveConfig cfg = fgtest::redraw_config();
        CameraSolveResult r{};
        // One placement per triangle corner of the target list: corner j of primitive p is at 3 *
        // p + j.
        std::vector<VertexPlacement> place(3 * tp.size());
        ASSERT_EQ(framegen_solve_camera(&sl, &tl, &cfg, &r, place.data()), 1) << "case " << c << " " << r.reason;
        const CameraViewSolution& v = r.views[0];
        uint32_t outliers = 0;
        // The flags are 0 or 1, so their sum is the number of outliers.
        for (int o : k.outlier) outliers += o;
        EXPECT_EQ(v.pairs, k.src.size());
        EXPECT_EQ(v.inliers, k.src.size() - outliers) << "case " << c;
        // The solver is not told which points are outliers, so matching the inlier-only fit shows
        // that it left them out by itself.
        expect_motion(v.rotation, v.translation, k.fit_in, 1e-9, 1e-6, "solve", c);
        // Every vertex that moved on its own is labelled an object.
        for (size_t p = 0; p < tp.size(); ++p)
            for (int j = 0; j < 3; ++j) {
                const uint32_t id = tp[p].vertex_id[j];
                const VertexPlacement& e = place[3 * p + j];
                EXPECT_EQ(e.matched, 1);
                // An object is one whose source lies near enough to count as
                // the same thing having moved; farther ones ride the camera.
                const float* s0 = k.src[id - 1].data();
                const float* d0 = k.dst[id - 1].data();
                const float dist = std::sqrt((s0[0] - d0[0]) * (s0[0] - d0[0]) + (s0[1] - d0[1]) * (s0[1] - d0[1]) +
                                             (s0[2] - d0[2]) * (s0[2] - d0[2]));
                // The limit grows with the target's depth: at z = 1000 it is 251 units, so an
                // outlier that moved 200 counts as an object and one that moved 300 is expected to
                // ride the camera.
                const bool object = k.outlier[id - 1] && dist < std::fabs(d0[2]) * 0.25f + 1.0f;
                EXPECT_EQ(e.kind, object ? place_object : place_camera) << "case " << c << " vertex " << id;
                objects_seen += object;
            }
    }
    // Guards against the label check passing without a single object having been expected.
    EXPECT_GT(objects_seen, 0u);
}

}  // namespace
