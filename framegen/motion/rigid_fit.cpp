// Least-squares rigid fit of point pairs: Horn's closed-form absolute
// orientation with unit quaternions, the 4x4 eigenproblem solved by cyclic
// Jacobi rotations. All in double precision.
#include <cmath>

#include "framegen/motion/camera_solve.h"
#include "framegen/motion/motion_math.h"

namespace {

// A <- J^T A J and V <- V J for the plane rotation J of the pair (p, q).
void jacobi_rotate(double a[4][4], double v[4][4], int p, int q)
{
    // The caller must pass a pair whose a[p][q] is not zero, since it is the divisor. t is the
    // smaller root of t*t + 2*theta*t - 1 = 0, so the turn is at most 45 degrees; theta = 0 takes
    // t = 1.
    const double theta = (a[q][q] - a[p][p]) / (2.0 * a[p][q]);
    const double sign = theta < 0 ? -1.0 : 1.0;
    const double t = sign / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
    const double c = 1.0 / std::sqrt(t * t + 1.0);
    const double s = t * c;
    for (int k = 0; k < 4; ++k) {  // columns p and q
        const double kp = a[k][p], kq = a[k][q];
        a[k][p] = c * kp - s * kq;
        a[k][q] = s * kp + c * kq;
    }
    // This pass has to read what the column pass left: only the two together give J^T A J, which
    // keeps a symmetric and zeroes a[p][q].
    for (int k = 0; k < 4; ++k) {  // rows p and q
        const double pk = a[p][k], qk = a[q][k];
        a[p][k] = c * pk - s * qk;
        a[q][k] = s * pk + c * qk;
    }
    for (int k = 0; k < 4; ++k) {
        const double kp = v[k][p], kq = v[k][q];
        v[k][p] = c * kp - s * kq;
        v[k][q] = s * kp + c * kq;
    }
}

// Takes a symmetric matrix and destroys it: the diagonal ends up holding the eigenvalues,
// unsorted, and column k of v the eigenvector for a[k][k].
void jacobi_eigen(double a[4][4], double v[4][4])
{
    static const int kPairs[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) v[i][j] = i == j ? 1.0 : 0.0;
    for (int sweep = 0; sweep < 50; ++sweep) {
        double off = 0;
        for (const auto& pq : kPairs) off += a[pq[0]][pq[1]] * a[pq[0]][pq[1]];
        // The limit is absolute, not scaled to the matrix, so with large entries rounding may keep
        // the sum above it; the 50 sweeps then end the loop.
        if (off < 1e-30) break;
        for (const auto& pq : kPairs)
            if (std::fabs(a[pq[0]][pq[1]]) >= 1e-300) jacobi_rotate(a, v, pq[0], pq[1]);
    }
}

}  // namespace

// q must have unit length, or the result also scales. Example: w = z = sqrt(0.5) gives m[0] = 0,
// m[1] = -1, m[3] = 1, which turns the x axis onto y.
void framegen_quat_matrix(const double q[4], double m[9])
{
    const double w = q[0], x = q[1], y = q[2], z = q[3];
    m[0] = 1 - 2 * (y * y + z * z);
    m[1] = 2 * (x * y - w * z);
    m[2] = 2 * (x * z + w * y);
    m[3] = 2 * (x * y + w * z);
    m[4] = 1 - 2 * (x * x + z * z);
    m[5] = 2 * (y * z - w * x);
    m[6] = 2 * (x * z - w * y);
    m[7] = 2 * (y * z + w * x);
    m[8] = 1 - 2 * (x * x + y * y);
}

// Fits target = R * source + t over the listed points; each index must be valid in both arrays.
// motion is written only on success.
int solve_rigid_motion(const float (*source)[3], const float (*target)[3], const uint32_t* indices, uint32_t count,
                       RigidMotion* motion)
{
    if (!source || !target || !indices || !motion || count < 3) return 0;
    double ca[3] = {0, 0, 0}, cb[3] = {0, 0, 0};
    for (uint32_t n = 0; n < count; ++n)
        for (int i = 0; i < 3; ++i) {
            ca[i] += source[indices[n]][i];
            cb[i] += target[indices[n]][i];
        }
    for (int i = 0; i < 3; ++i) {
        ca[i] /= count;
        cb[i] /= count;
    }
    // Centring both sets removes the translation, so the rotation can be solved alone. The sums
    // stay undivided because scale does not change eigenvectors.
    double s[3][3] = {};
    for (uint32_t n = 0; n < count; ++n) {
        const float* a = source[indices[n]];
        const float* b = target[indices[n]];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) s[i][j] += (a[i] - ca[i]) * (b[j] - cb[j]);
    }
    const double sxx = s[0][0], sxy = s[0][1], sxz = s[0][2];
    const double syx = s[1][0], syy = s[1][1], syz = s[1][2];
    const double szx = s[2][0], szy = s[2][1], szz = s[2][2];
    // The eigenvector of the largest eigenvalue is the quaternion that best turns the centred
    // source onto the centred target.
    double n[4][4] = {
        {sxx + syy + szz, syz - szy, szx - sxz, sxy - syx},
        {syz - szy, sxx - syy - szz, sxy + syx, szx + sxz},
        {szx - sxz, sxy + syx, -sxx + syy - szz, syz + szy},
        {sxy - syx, szx + sxz, syz + szy, -sxx - syy + szz},
    };
    double v[4][4];
    jacobi_eigen(n, v);
    int best = 0;
    // The strict comparison settles ties for the lowest column. Points on the x axis that only
    // shift give the diagonal sxx, sxx, -sxx, -sxx, and column 0 yields the identity.
    for (int k = 1; k < 4; ++k)
        if (n[k][k] > n[best][best]) best = k;
    double q[4] = {v[0][best], v[1][best], v[2][best], v[3][best]};
    const double len = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    if (!(len > 0)) return 0;
    for (double& c : q) c /= len;
    // q and -q are the same rotation; w >= 0 selects the form whose angle is at most 180 degrees.
    if (q[0] < 0)
        for (double& c : q) c = -c;
    double r[9], t[3];
    framegen_quat_matrix(q, r);
    // This choice of t puts the turned source centroid exactly on the target centroid.
    for (int i = 0; i < 3; ++i) t[i] = cb[i] - (r[3 * i] * ca[0] + r[3 * i + 1] * ca[1] + r[3 * i + 2] * ca[2]);
    // A position that is not a number leaves the eigenproblem untouched and
    // would pass as the identity: the fit has degenerated all the same.
    if (!std::isfinite(t[0]) || !std::isfinite(t[1]) || !std::isfinite(t[2])) return 0;
    for (int i = 0; i < 4; ++i) motion->rotation[i] = q[i];
    for (int i = 0; i < 3; ++i) motion->translation[i] = t[i];
    return 1;
}
