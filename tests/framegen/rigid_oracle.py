#!/usr/bin/env python3
"""Independent oracle for the rigid-motion fit: random rigid motions of
point sets, with the ground truth and the least-squares optimum computed by
Kabsch's method (the orthogonal polar factor of the cross-covariance found
by Newton's iteration), a different method from the solver's. Standard
library only. Positions are rounded to single precision, as the solver
stores them.

usage: rigid_oracle.py OUT_FILE [CASES]

Each case:
  case <points> <outliers> <noise>
  p <sx> <sy> <sz> <tx> <ty> <tz> <outlier 0/1>   (one line per point)
  truth <qw> <qx> <qy> <qz> <tx> <ty> <tz>
  fit_all <...>     optimum over every point
  fit_in <...>      optimum over the points that are not outliers
"""
import math
import random
import struct
import sys


def f32(v):
    return struct.unpack("<f", struct.pack("<f", v))[0]


def quat_to_matrix(q):
    w, x, y, z = q
    return [
        [1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)],
        [2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)],
        [2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)],
    ]


def matrix_to_quat(m):
    tr = m[0][0] + m[1][1] + m[2][2]
    if tr > 0:
        s = math.sqrt(tr + 1.0) * 2
        q = [s / 4, (m[2][1] - m[1][2]) / s, (m[0][2] - m[2][0]) / s, (m[1][0] - m[0][1]) / s]
    elif m[0][0] > m[1][1] and m[0][0] > m[2][2]:
        s = math.sqrt(1.0 + m[0][0] - m[1][1] - m[2][2]) * 2
        q = [(m[2][1] - m[1][2]) / s, s / 4, (m[0][1] + m[1][0]) / s, (m[0][2] + m[2][0]) / s]
    elif m[1][1] > m[2][2]:
        s = math.sqrt(1.0 + m[1][1] - m[0][0] - m[2][2]) * 2
        q = [(m[0][2] - m[2][0]) / s, (m[0][1] + m[1][0]) / s, s / 4, (m[1][2] + m[2][1]) / s]
    else:
        s = math.sqrt(1.0 + m[2][2] - m[0][0] - m[1][1]) * 2
        q = [(m[1][0] - m[0][1]) / s, (m[0][2] + m[2][0]) / s, (m[1][2] + m[2][1]) / s, s / 4]
    n = math.sqrt(sum(c * c for c in q))
    q = [c / n for c in q]
    if q[0] < 0:
        q = [-c for c in q]
    return q


def inverse3(m):
    a, b, c = m[0]
    d, e, f = m[1]
    g, h, i = m[2]
    det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g)
    return [
        [(e * i - f * h) / det, (c * h - b * i) / det, (b * f - c * e) / det],
        [(f * g - d * i) / det, (a * i - c * g) / det, (c * d - a * f) / det],
        [(d * h - e * g) / det, (b * g - a * h) / det, (a * e - b * d) / det],
    ]


def polar_rotation(m):
    """Orthogonal factor of m by Newton's iteration X <- (X + X^-T) / 2."""
    scale = math.sqrt(sum(v * v for row in m for v in row))
    x = [[v / scale for v in row] for row in m]
    for _ in range(100):
        inv = inverse3(x)
        nx = [[(x[r][c] + inv[c][r]) / 2 for c in range(3)] for r in range(3)]
        delta = max(abs(nx[r][c] - x[r][c]) for r in range(3) for c in range(3))
        x = nx
        if delta < 1e-15:
            break
    return x


def kabsch(src, dst):
    n = len(src)
    ca = [sum(p[i] for p in src) / n for i in range(3)]
    cb = [sum(p[i] for p in dst) / n for i in range(3)]
    # H = sum a' b'^T; the rotation carrying a' onto b' is the polar factor of H^T.
    h = [[0.0] * 3 for _ in range(3)]
    for a, b in zip(src, dst):
        for i in range(3):
            for j in range(3):
                h[i][j] += (a[i] - ca[i]) * (b[j] - cb[j])
    ht = [[h[j][i] for j in range(3)] for i in range(3)]
    r = polar_rotation(ht)
    q = matrix_to_quat(r)
    r = quat_to_matrix(q)
    t = [cb[i] - sum(r[i][k] * ca[k] for k in range(3)) for i in range(3)]
    return q + t


def random_quat(rng, max_angle):
    axis = [rng.gauss(0, 1) for _ in range(3)]
    n = math.sqrt(sum(c * c for c in axis))
    axis = [c / n for c in axis]
    angle = rng.uniform(0.01, max_angle)
    s = math.sin(angle / 2)
    return [math.cos(angle / 2), axis[0] * s, axis[1] * s, axis[2] * s]


def main():
    out = sys.argv[1]
    cases = int(sys.argv[2]) if len(sys.argv) > 2 else 40
    rng = random.Random(20261215)
    lines = []
    for c in range(cases):
        count = rng.randint(30, 120)
        outliers = 0 if c % 3 == 0 else rng.randint(1, count // 8)
        noise = 0.0 if c % 2 == 0 else 0.02
        q = random_quat(rng, 0.3)
        r = quat_to_matrix(q)
        t = [rng.uniform(-60, 60), rng.uniform(-60, 60), rng.uniform(-80, 80)]
        src, dst, flags = [], [], []
        for k in range(count):
            z = rng.uniform(400, 1500)
            a = [f32(rng.uniform(-0.5, 0.5) * z), f32(rng.uniform(-0.4, 0.4) * z), f32(z)]
            b = [sum(r[i][j] * a[j] for j in range(3)) + t[i] + rng.uniform(-noise, noise) for i in range(3)]
            outlier = k >= count - outliers
            if outlier:  # an independent object: moved on its own, well off the camera's motion
                b = [b[0] + rng.choice((-1, 1)) * rng.uniform(40, 80), b[1] + rng.uniform(-30, 30), b[2]]
            b = [f32(v) for v in b]
            src.append(a)
            dst.append(b)
            flags.append(1 if outlier else 0)
        lines.append("case %d %d %r" % (count, outliers, noise))
        for a, b, o in zip(src, dst, flags):
            lines.append("p %r %r %r %r %r %r %d" % (a[0], a[1], a[2], b[0], b[1], b[2], o))
        lines.append("truth " + " ".join(repr(v) for v in q + t))
        lines.append("fit_all " + " ".join(repr(v) for v in kabsch(src, dst)))
        inl = [i for i in range(count) if not flags[i]]
        lines.append("fit_in " + " ".join(repr(v) for v in kabsch([src[i] for i in inl], [dst[i] for i in inl])))
    with open(out, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
