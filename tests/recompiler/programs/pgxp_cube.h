/* The rotating cube of pgxp_cube.c, shared with the test that checks its
 * vertices against a double-precision model. */
#ifndef PGXP_CUBE_H
#define PGXP_CUBE_H

#define CUBE_FRAMES 4
#define CUBE_FACES 6
#define CUBE_PACKET_WORDS 6 /* list header, command, four vertices */
#define CUBE_TZ 1200
#define CUBE_H 300
#define CUBE_OFX 160
#define CUBE_OFY 120

static const short cube_vertices[8][3] = {
    {-200, -200, -200}, {200, -200, -200}, {-200, 200, -200}, {200, 200, -200},
    {-200, -200, 200},  {200, -200, 200},  {-200, 200, 200},  {200, 200, 200},
};

/* Rotation matrices (4.12, row-major), one per frame. */
static const short cube_rotations[CUBE_FRAMES][9] = {
    {3917, 0, 1198, 617, 3511, -2017, -1027, 2110, 3358},
    {3138, 0, 2633, 1762, 3044, -2100, -1957, 2741, 2332},
    {1860, 0, 3650, 2915, 2465, -1485, -2196, 3271, 1119},
    {286, 0, 4086, 3672, 1796, -257, -1791, 3681, 125},
};

static const unsigned char cube_faces[CUBE_FACES][4] = {
    {0, 1, 2, 3}, {4, 5, 6, 7}, {0, 1, 4, 5}, {2, 3, 6, 7}, {0, 2, 4, 6}, {1, 3, 5, 7},
};

#endif
