// Geometric services of the GPU core for the widescreen engine: UI grouping
// of 2D rectangles, view-angle widening and the widened visibility cone.
#pragma once

#include <cstdint>

// One 2D element of a frame: rectangles with the same key belong to one
// element; anchor and group are filled by the grouping.
struct WsUiRect {
    uint32_t key;
    int32_t x, width, y, height;
    int32_t anchor;  // x the group is squeezed about
    int32_t group;   // index of the group's root record
};

// Joins neighbouring rectangles into groups and anchors each group at the
// left edge, the centre or the right edge of the picture by its thirds (or
// at its own centre in place). Always 1; nothing changes for no records.
int ws_group_ui_rects(WsUiRect* records, uint32_t count, int32_t picture_width, int dense, int in_place);
// 0, width / 2 or width by the third of the span [x, x + w).
int32_t ws_thirds_anchor(int32_t x, int32_t w, int32_t width);
// A 12-bit half angle (4096 to the turn) widened by `extra` columns beyond
// a half picture of 160: atan(tan a x (extra + 160) / 160), 1..1023.
int32_t ws_widen_angle(int32_t angle, int32_t extra);
// 1 when the point a lies in the cone about the direction d whose half angle
// has the cosine cos_q10 / 1024, widened sideways by `extra` columns.
int ws_cone_visible(int32_t ax, int32_t ay, int32_t az, int32_t dx, int32_t dy, int32_t dz, int32_t cos_q10,
                    int32_t extra);
