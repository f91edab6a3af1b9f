// Quaternion helpers shared by the solver, the warp and the view transforms.
#pragma once

// Rotation matrix of a unit quaternion w, x, y, z, row-major.
void framegen_quat_matrix(const double q[4], double out[9]);
// The rotation about q's axis by `fraction` of q's angle, row-major; the
// identity for a negligible turn.
void framegen_partial_rotation(const double q[4], double fraction, double out[9]);
