#!/usr/bin/env python3
"""Encode the MDEC test movie: a few 320 x 240 pictures as the MDEC's
run-length codes, for the guest movie player and its tests.

  mkmdecmovie.py <out.h> <out.rgb>

Each picture is a smooth colour ramp with a bright 96 x 96 box whose place
changes from frame to frame (edges on macroblock bounds, values well inside
the colour range). The encoding is the one the MDEC decodes:
  - the picture as Y, Cb, Cr (Y = 0.299 R + 0.587 G + 0.114 B, Cb and Cr the
    blue and red differences over 1.772 and 1.402), Y less 128;
  - 16 x 16 macroblocks, in columns of 15 from the left, each as six 8 x 8
    blocks Cr, Cb (2 x 2 averages over the macroblock), Y1 (top left), Y2
    (top right), Y3, Y4;
  - a block is its forward DCT (1/4 C(u) C(v) sum f cos cos, C(0) = 1/sqrt 2),
    quantised by 2 with a quantisation table of 2s and scale 8, in zig-zag
    order: a first halfword scale << 10 | DC, then run << 10 | level for each
    non-zero coefficient (run = zeros skipped), and FE00h after the last one
    unless that is coefficient 63;
  - the stream padded with FE00h to a whole number of 32-word DMA blocks
    (the decode command word, which the player writes itself, not counted).

<out.h> holds the transform table, the quantisation table and each frame's
words (decode command first, for 24-bit output; the player may change its
depth bits); <out.rgb> the source pictures, 320 x 240 x 3
bytes (R, G, B) each, one after the other. Standard library only.
"""
import math
import sys

W, H = 320, 240
FRAMES = 3
SCALE = 8          # quantiser scale in each block's first halfword
QUANT = 2          # every quantisation table entry
STEP = QUANT * SCALE // 8  # the value of one level: the DC is level x QUANT too

ZIGZAG = [
    0, 1, 8, 16, 9, 2, 3, 10, 17, 24, 32, 25, 18, 11, 4, 5,
    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6, 7, 14, 21, 28,
    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
]


def picture(k):
    """Frame k as rows of (r, g, b)."""
    bx, by = 32 + 96 * k, 64
    rows = []
    for y in range(H):
        row = []
        for x in range(W):
            if bx <= x < bx + 96 and by <= y < by + 96:
                row.append((216, 212, 200))
            else:
                row.append((40 + x * 160 // (W - 1), 40 + y * 160 // (H - 1), 60 + 50 * k))
        rows.append(row)
    return rows


COS = [[math.cos((2 * x + 1) * u * math.pi / 16) for x in range(8)] for u in range(8)]
C = [math.sqrt(0.5)] + [1.0] * 7


def fdct(block):
    """8 x 8 samples (row-major) to coefficients [v * 8 + u]."""
    # Rows, then columns.
    rows = [[sum(block[y * 8 + x] * COS[u][x] for x in range(8)) for u in range(8)] for y in range(8)]
    return [0.25 * C[u] * C[v] * sum(rows[y][u] * COS[v][y] for y in range(8)) for v in range(8) for u in range(8)]


def clamp_level(v):
    return max(-512, min(511, v))


def encode_block(block):
    coeff = fdct(block)
    dc = clamp_level(round(coeff[0] / QUANT))
    codes = [(SCALE << 10) | (dc & 0x3FF)]
    run = 0
    last = 0
    for k in range(1, 64):
        level = clamp_level(round(coeff[ZIGZAG[k]] / STEP))
        if level == 0:
            run += 1
            continue
        codes.append((run << 10) | (level & 0x3FF))
        run = 0
        last = k
    if last != 63:
        codes.append(0xFE00)
    return codes


def encode_frame(rows):
    yy = [[0.0] * W for _ in range(H)]
    cb = [[0.0] * W for _ in range(H)]
    cr = [[0.0] * W for _ in range(H)]
    for y in range(H):
        for x in range(W):
            r, g, b = rows[y][x]
            lum = 0.299 * r + 0.587 * g + 0.114 * b
            yy[y][x] = lum - 128
            cb[y][x] = (b - lum) / 1.772
            cr[y][x] = (r - lum) / 1.402
    codes = []
    for mx in range(W // 16):
        for my in range(H // 16):
            x0, y0 = mx * 16, my * 16

            def chroma(plane):
                return [sum(plane[y0 + 2 * j + dy][x0 + 2 * i + dx] for dy in (0, 1) for dx in (0, 1)) / 4
                        for j in range(8) for i in range(8)]

            def luma(ox, oy):
                return [yy[y0 + oy + j][x0 + ox + i] for j in range(8) for i in range(8)]

            for block in (chroma(cr), chroma(cb), luma(0, 0), luma(8, 0), luma(0, 8), luma(8, 8)):
                codes += encode_block(block)
    # The data, a whole number of 32-word blocks.
    while (len(codes) // 2) % 32 or len(codes) % 2:
        codes.append(0xFE00)
    words = [codes[i] | codes[i + 1] << 16 for i in range(0, len(codes), 2)]
    return [0x30000000 | len(words)] + words  # decode, 24-bit, unsigned


def c_words(name, words, const="const "):
    lines = ["static %su32 %s[%d] = {" % (const, name, len(words))]
    for i in range(0, len(words), 8):
        lines.append("    " + ", ".join("0x%08Xu" % w for w in words[i:i + 8]) + ",")
    lines.append("};")
    return "\n".join(lines)


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: mkmdecmovie.py <out.h> <out.rgb>")
    idct = []
    for f in range(8):
        for p in range(8):
            idct.append(round(32768 * C[f] * COS[f][p]) & 0xFFFF)
    idct_words = [idct[i] | idct[i + 1] << 16 for i in range(0, 64, 2)]
    quant_words = [QUANT * 0x01010101] * 32
    parts = ["/* Generated by guest/tools/mkmdecmovie.py: the MDEC test movie. */",
             "#define MOVIE_FRAMES %d" % FRAMES,
             "#define MOVIE_WIDTH %d" % W,
             "#define MOVIE_HEIGHT %d" % H,
             c_words("movie_idct", idct_words),
             c_words("movie_quant", quant_words)]
    rgb = bytearray()
    for k in range(FRAMES):
        rows = picture(k)
        for row in rows:
            for px in row:
                rgb += bytes(px)
        parts.append(c_words("movie_frame%d" % k, encode_frame(rows), ""))
    parts.append("static u32 *const movie_frames[MOVIE_FRAMES] = {%s};" %
                 ", ".join("movie_frame%d" % k for k in range(FRAMES)))
    parts.append("static const u32 movie_frame_words[MOVIE_FRAMES] = {%s};" %
                 ", ".join("sizeof movie_frame%d / 4" % k for k in range(FRAMES)))
    with open(sys.argv[1], "w") as f:
        f.write("\n".join(parts) + "\n")
    with open(sys.argv[2], "wb") as f:
        f.write(rgb)


if __name__ == "__main__":
    main()
