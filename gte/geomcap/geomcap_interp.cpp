// Interpolation of guest transforms: rotations through unit quaternions when
// both matrices are rotations (a mirrored pair keeps its reflection in the
// third column), element by element when they are close but not rotations.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "gte/geomcap/geomcap_internal.h"

namespace geomcap {

namespace {

// Only the sign is used, to tell a mirrored matrix from a proper rotation. The elements become
// doubles first, since a product of three 4.12 values near 4096 reaches 2^36 and would overflow
// int32.
double det3(const int32_t m[9])
{
    const double a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5], g = m[6], h = m[7], i = m[8];
    return a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
}

// Unit quaternion w, x, y, z of a proper rotation given in 4.12 fixed point.
void to_quat(const int32_t mi[9], bool mirrored, double q[4])
{
    double m[9];
    for (int i = 0; i < 9; ++i) m[i] = mi[i] / 4096.0;
    // Negating the third column turns a reflection into a proper rotation, which a quaternion can
    // hold; from_quat negates it again on the way out.
    if (mirrored)
        for (int r = 0; r < 3; ++r) m[3 * r + 2] = -m[3 * r + 2];
    const double tr = m[0] + m[4] + m[8];
    // The branches choose a divisor s that stays well away from zero. A half turn about z has
    // trace -1, so the first formula would divide by 0; the last branch gets s = 4 and the
    // quaternion 0, 0, 0, 1.
    if (tr > 0) {
        const double s = std::sqrt(tr + 1.0) * 2;
        q[0] = s / 4;
        q[1] = (m[7] - m[5]) / s;
        q[2] = (m[2] - m[6]) / s;
        q[3] = (m[3] - m[1]) / s;
    } else if (m[0] > m[4] && m[0] > m[8]) {
        const double s = std::sqrt(1.0 + m[0] - m[4] - m[8]) * 2;
        q[0] = (m[7] - m[5]) / s;
        q[1] = s / 4;
        q[2] = (m[1] + m[3]) / s;
        q[3] = (m[2] + m[6]) / s;
    } else if (m[4] > m[8]) {
        const double s = std::sqrt(1.0 + m[4] - m[0] - m[8]) * 2;
        q[0] = (m[2] - m[6]) / s;
        q[1] = (m[1] + m[3]) / s;
        q[2] = s / 4;
        q[3] = (m[5] + m[7]) / s;
    } else {
        const double s = std::sqrt(1.0 + m[8] - m[0] - m[4]) * 2;
        q[0] = (m[3] - m[1]) / s;
        q[1] = (m[2] + m[6]) / s;
        q[2] = (m[5] + m[7]) / s;
        q[3] = s / 4;
    }
    // Matrices up to 4% off unit length are accepted, so the result has to be normalised.
    const double len = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    for (int i = 0; i < 4; ++i) q[i] /= len;
}

// Expects a unit quaternion. The clamp keeps each element within the s16 range of a guest matrix.
void from_quat(const double q[4], bool mirrored, int32_t out[9])
{
    const double w = q[0], x = q[1], y = q[2], z = q[3];
    double m[9] = {
        1 - 2 * (y * y + z * z), 2 * (x * y - w * z),     2 * (x * z + w * y),
        2 * (x * y + w * z),     1 - 2 * (x * x + z * z), 2 * (y * z - w * x),
        2 * (x * z - w * y),     2 * (y * z + w * x),     1 - 2 * (x * x + y * y),
    };
    if (mirrored)
        for (int r = 0; r < 3; ++r) m[3 * r + 2] = -m[3 * r + 2];
    for (int i = 0; i < 9; ++i) out[i] = int32_t(std::clamp(std::lround(m[i] * 4096.0), -32768L, 32767L));
}

// Both rotations of one handedness: their quaternions, on the shorter arc.
bool quat_pair(const int32_t a[9], const int32_t b[9], double qa[4], double qb[4], bool* mirrored)
{
    if (!orthonormal(a) || !orthonormal(b)) return false;
    const bool ma = det3(a) < 0, mb = det3(b) < 0;
    if (ma != mb) return false;
    to_quat(a, ma, qa);
    to_quat(b, mb, qb);
    // q and -q are the same rotation; flipping qb when the dot product is negative keeps the
    // interpolation from going the long way round.
    double dot = qa[0] * qb[0] + qa[1] * qb[1] + qa[2] * qb[2] + qa[3] * qb[3];
    if (dot < 0)
        for (int i = 0; i < 4; ++i) qb[i] = -qb[i];
    *mirrored = ma;
    return true;
}

// The dot product is the cosine of half the rotation angle, hence the factor 2: a quarter turn
// gives 0.7071, acos pi / 4, result pi / 2. The cap at 1 keeps rounding from making acos return
// NaN.
double arc(const double qa[4], const double qb[4])
{
    const double dot = qa[0] * qb[0] + qa[1] * qb[1] + qa[2] * qb[2] + qa[3] * qb[3];
    return 2.0 * std::acos(std::min(std::fabs(dot), 1.0));
}

// 4096 is 1.0 in 4.12; the 64-bit difference cannot overflow.
bool elements_close(const int32_t a[9], const int32_t b[9])
{
    for (int i = 0; i < 9; ++i)
        if (std::abs(int64_t(a[i]) - b[i]) > 4096) return false;
    return true;
}

}  // namespace

bool orthonormal(const int32_t m[9])
{
    // A row of length 4200 is 104 off and passes, one of 4300 is 204 off and fails.
    constexpr double kLen = 4096.0, kLenTol = 163.84, kDotTol = 671088.64;
    for (int i = 0; i < 3; ++i) {
        const double row = std::sqrt(double(m[3 * i]) * m[3 * i] + double(m[3 * i + 1]) * m[3 * i + 1] +
                                     double(m[3 * i + 2]) * m[3 * i + 2]);
        const double col = std::sqrt(double(m[i]) * m[i] + double(m[3 + i]) * m[3 + i] + double(m[6 + i]) * m[6 + i]);
        if (std::fabs(row - kLen) > kLenTol || std::fabs(col - kLen) > kLenTol) return false;
    }
    static const int kPairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
    for (const auto& p : kPairs) {
        const int a = p[0], b = p[1];
        const double rows = double(m[3 * a]) * m[3 * b] + double(m[3 * a + 1]) * m[3 * b + 1] +
                            double(m[3 * a + 2]) * m[3 * b + 2];
        const double cols = double(m[a]) * m[b] + double(m[3 + a]) * m[3 + b] + double(m[6 + a]) * m[6 + b];
        if (std::fabs(rows) > kDotTol || std::fabs(cols) > kDotTol) return false;
    }
    return true;
}

bool rotation_within(const int32_t a[9], const int32_t b[9], double limit)
{
    double qa[4], qb[4];
    bool mirrored;
    if (quat_pair(a, b, qa, qb, &mirrored)) return arc(qa, qb) <= limit;
    // Here limit plays no part; only the fixed element distance decides.
    return elements_close(a, b);
}

bool lerp_matrix(const int32_t prev[9], const int32_t cur[9], double t, double limit, int32_t out[9])
{
    if (std::equal(prev, prev + 9, cur)) {   // nothing to interpolate: keep the exact values
        std::copy(cur, cur + 9, out);
        return true;
    }
    double qa[4], qb[4];
    bool mirrored;
    if (quat_pair(prev, cur, qa, qb, &mirrored)) {
        // Even on refusal out holds the current matrix, so the caller has a complete result. The
        // negated test also refuses a NaN limit.
        if (!(arc(qa, qb) <= limit)) {
            std::copy(cur, cur + 9, out);
            return false;
        }
        const double dot = std::min(qa[0] * qb[0] + qa[1] * qb[1] + qa[2] * qb[2] + qa[3] * qb[3], 1.0);
        const double theta = std::acos(dot);
        double w0 = 1 - t, w1 = t;
        // Spherical weights keep the turning speed even over t; for a quarter turn at t = 0.5 both
        // are 0.3827 / 0.7071 = 0.5412. For nearly equal rotations sin(theta) approaches 0, so the
        // linear weights stay.
        if (theta >= 1e-6) {
            w0 = std::sin((1 - t) * theta) / std::sin(theta);
            w1 = std::sin(t * theta) / std::sin(theta);
        }
        double q[4];
        for (int i = 0; i < 4; ++i) q[i] = w0 * qa[i] + w1 * qb[i];
        const double len = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
        if (!(len > 0)) {
            std::copy(cur, cur + 9, out);
            return false;
        }
        for (double& c : q) c /= len;
        from_quat(q, mirrored, out);
        return true;
    }
    // Reached when either matrix is not a rotation or their handedness differs.
    if (elements_close(prev, cur)) {
        for (int i = 0; i < 9; ++i) out[i] = lerp_value(prev[i], cur[i], t);
        return true;
    }
    std::copy(cur, cur + 9, out);
    return false;
}

int32_t lerp_value(int32_t a, int32_t b, double t)
{
    // The difference is taken in double, since b - a could overflow int32.
    const double v = std::round(a + (double(b) - a) * t);
    return int32_t(std::clamp(v, -2147483648.0, 2147483647.0));
}

int32_t angle_distance(int32_t a, int32_t b)
{
    // Wraps the difference into -2048..2047 before taking its size: from 4000 to 100 it is 196,
    // not 3900.
    return std::abs(((b - a + 2048) & 4095) - 2048);
}

int32_t lerp_angle(int32_t a, int32_t b, double t)
{
    // Same wrap with the sign kept: from 4000 to 100 at t = 0.5 gives 4000 + 98 = 4098, masked to
    // 2. An exact half turn wraps to -2048 and so runs downwards.
    const int32_t d = ((b - a + 2048) & 4095) - 2048;
    return int32_t(a + std::lround(d * t)) & 4095;
}

}  // namespace geomcap
