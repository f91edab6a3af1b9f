// Interpolation of guest transforms shared by the transform capture and the
// GTE capture: 4.12 fixed-point rotation matrices (nine elements, row-major),
// plain values and 12-bit angles.
#pragma once

#include <cstdint>

namespace geomcap {

inline constexpr double kPi = 3.14159265358979323846;

// Every row and column of length 4096 +/- 4%, and every two rows (columns)
// orthogonal within 0.04 * 4096^2.
bool orthonormal(const int32_t m[9]);
// The rotation between a and b stays within limit (radians): the angle
// between their quaternions when both are orthonormal with the same
// handedness, else every element within 4096.
bool rotation_within(const int32_t a[9], const int32_t b[9], double limit);
// prev towards cur at t into out; false (out = cur) when they are too far
// apart to interpolate.
bool lerp_matrix(const int32_t prev[9], const int32_t cur[9], double t, double limit, int32_t out[9]);
// Linear, rounded to nearest.
int32_t lerp_value(int32_t a, int32_t b, double t);
// Along the shorter way round, masked to 12 bits.
int32_t lerp_angle(int32_t a, int32_t b, double t);
// Shortest distance between two 12-bit angles, in 4096ths of a turn.
int32_t angle_distance(int32_t a, int32_t b);

}  // namespace geomcap
