/* The cube of pgxp_cube.c, shared with the test that checks the precise
 * vertices against a double-precision model: its corners, its twelve
 * triangles and the rotation (4.12 fixed point) of each of its frames. */
#ifndef PGXP_CUBE_H
#define PGXP_CUBE_H

#define CUBE_FRAMES 3
#define CUBE_H 0x140
#define CUBE_TZ 0x500
#define CUBE_OFX (160 << 16)
#define CUBE_OFY (120 << 16)

static const short cube_corner[8][3] = {
    {-0xA3, -0xA3, -0xA3}, {0xA3, -0xA3, -0xA3}, {-0xA3, 0xA3, -0xA3}, {0xA3, 0xA3, -0xA3},
    {-0xA3, -0xA3, 0xA3},  {0xA3, -0xA3, 0xA3},  {-0xA3, 0xA3, 0xA3},  {0xA3, 0xA3, 0xA3},
};

static const unsigned char cube_triangle[12][3] = {
    {0, 1, 2}, {1, 3, 2}, {4, 6, 5}, {5, 6, 7}, {0, 2, 4}, {2, 6, 4},
    {1, 5, 3}, {3, 5, 7}, {0, 4, 1}, {1, 4, 5}, {2, 3, 6}, {3, 7, 6},
};

/* Rotation about y by 17, 41 and 73 degrees, tilted about x by 23 degrees:
 * rows of the matrix, 4.12. */
static const short cube_rotation[CUBE_FRAMES][9] = {
    {3917, 0, -1198, -468, 3770, -1531, 1102, 1600, 3606},
    {3091, 0, -2687, -1050, 3770, -1208, 2474, 1600, 2846},
    {1198, 0, -3917, -1531, 3770, -468, 3606, 1600, 1102},
};

#endif
