// Replay of a recorded frame command list into the generated-frame target,
// with the polygons' vertices moved to the generated frame's phase.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "framegen/control/fg_control.h"
#include "framegen/motion/geometry_warp.h"
#include "framegen/motion/view_transform.h"
#include "gpu/backend/backend.h"
#include "gpu/ports/gpu.h"
#include "render_gl/framegen/fg_gl.h"
#include "render_gl/framegen/fg_internal.h"
#include "render_gl/gl/draw/gl_internal.h"
#include "render_gl/present/present.h"

namespace {

// Words per vertex in the polygon payloads 9..12.
int stride_of(int type) { return type == 9 ? 2 : type == 10 ? 3 : type == 11 ? 4 : 5; }

// Tells whether a coordinate lies on a whole pixel; fractions make the replay pass precise
// positions as well.
bool whole(float v) { return v == std::floor(v); }

int32_t int_at(const uint8_t* p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Signed 16.16 fixed point, rounded to nearest: 1.5 becomes 98304.
int32_t fixed16(float v) { return static_cast<int32_t>(std::lrint(double(v) * 65536.0)); }

// A fill into the generated target (the bound main surface) only: the
// renderer's fill would also mark VRAM as changed.
void replay_fill(int x, int y, int w, int h, uint16_t c) {
    if (w < 1 || h < 1) return;
    // Queued draws come before the fill in the list, so they must reach the target before it is
    // cleared.
    gl_flush_untextured();
    gl_flush_textured();
    float r, g, b;
    // Accurate blending keeps each 5-bit channel as an 8-bit value with empty low bits, so 31
    // becomes 248/255; otherwise 31 becomes exactly 1.
    if (glc.accurate_blending) {
        r = 8.0f * (c & 31) / 255.0f;
        g = ((c >> 2) & 0xF8) / 255.0f;
        b = ((c >> 7) & 0xF8) / 255.0f;
    } else {
        r = (c & 31) / 31.0f;
        g = ((c >> 5) & 31) / 31.0f;
        b = ((c >> 10) & 31) / 31.0f;
    }
    const int s = glc.vram_scale;
    // The start wraps into the 1024 x 512 VRAM but the size is cut at the edge: x = 1000 with
    // width 64 fills 1000 to 1023.
    const int x0 = std::clamp(x & 1023, 0, 1023), y0 = std::clamp(y & 511, 0, 511);
    const int x1 = std::min(x0 + std::min(w, 1024), 1024), y1 = std::min(y0 + std::min(h, 512), 512);
    gl.BindFramebufferDriver(GL_FRAMEBUFFER, glc.vram_hr_fbo);
    gl.Enable(GL_SCISSOR_TEST);
    gl.Scissor(x0 * s, y0 * s, (x1 - x0) * s, (y1 - y0) * s);
    gl.ClearColor(r, g, b, 0.0f);
    // The stencil mask also applies to clears, so it is opened fully first.
    gl.StencilMask(255);
    gl.ClearStencil(0);
    gl.Clear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    gl.Disable(GL_SCISSOR_TEST);
    gl.BindFramebufferDriver(GL_FRAMEBUFFER, 0);
}

// A polygon after reprojection: its view (the first placement's that has
// one, else 4) must have been met, by a polygon with a camera-placed
// vertex; then only a moved textured polygon of at most 96 x 64 is drawn,
// its vertices between the partner position and the current one.
bool reproject_polygon(const FrameCommandList& l, uint32_t prim, int type, double t, bool marked[5], float* px,
                       float* py) {
    if (fgl.placement.size() < size_t(prim) * 3 + 3) return false;
    const VertexPlacement* pl = &fgl.placement[size_t(prim) * 3];
    // Slot 4 of marked gathers polygons in which no vertex has a view.
    int view = 4;
    for (int v = 0; v < 3; ++v)
        if (pl[v].view >= 0) {
            view = std::min<int>(pl[v].view, 4);
            break;
        }
    // The polygon that marks a view is not drawn itself; drawing can start with the next one in
    // that view.
    if (!marked[view]) {
        for (int v = 0; v < 3; ++v) marked[view] |= pl[v].kind == place_camera;
        return false;
    }
    const ProjectedPrimitive& p = l.prims[prim];
    const float bw = std::max({p.sx[0], p.sx[1], p.sx[2]}) - std::min({p.sx[0], p.sx[1], p.sx[2]});
    const float bh = std::max({p.sy[0], p.sy[1], p.sy[2]}) - std::min({p.sy[0], p.sy[1], p.sy[2]});
    if ((type != 11 && type != 12 && type != 28) || bw > 96 || bh > 64 || !framegen_prim_moved(l, prim)) return false;
    for (int v = 0; v < 3; ++v) {
        const float* pn = p.pos[v];
        const float* po = pl[v].source;
        const double z = po[2] + (pn[2] - po[2]) * t;
        // Both depths are divisors below, so a vertex nearer than 1 rejects the whole polygon.
        if (pn[2] < 1 || z < 1) return false;
        const double s = p.scale[v];
        // Adds to the recorded position the change in projection between the two poses, so at t =
        // 1 nothing moves. With scale 320, depth 100 in both poses, x going from 20 to 10 and t =
        // 0.5, the shift is 320 * (0.15 - 0.10) = 16 pixels.
        px[v] = float(p.sx[v] + s * ((po[0] + (pn[0] - po[0]) * t) / z - pn[0] / pn[2]));
        py[v] = float(p.sy[v] + s * ((po[1] + (pn[1] - po[1]) * t) / z - pn[1] / pn[2]));
    }
    return true;
}

// The drawing area's right and bottom edges are inclusive, while the list's area ends before x +
// width and y + height.
bool area_meets(const FrameCommandList& l) {
    return gds.area_right >= l.x && gds.area_left < l.x + l.width && gds.area_bottom >= l.y &&
           gds.area_top < l.y + l.height;
}

}  // namespace

void framegen_replay(const FrameCommandList* other, const FrameCommandList& source, uint32_t wide_target, double t) {
    const GpuBackendOps& d = gl_direct_ops;
    const ProjectedPrimitiveList prims = source.list();
    const uint32_t n = prims.count;
    bool have_positions = false;
    try {
        fgl.xs.resize(size_t(n) * 3);
        fgl.ys.resize(size_t(n) * 3);
        // Starts from the recorded positions, so whatever the steps below leave alone is drawn
        // where it was. If the allocation fails, polygons are skipped but other records still run.
        for (uint32_t i = 0; i < n; ++i)
            for (int v = 0; v < 3; ++v) {
                fgl.xs[3 * i + v] = prims.prims[i].sx[v];
                fgl.ys[3 * i + v] = prims.prims[i].sy[v];
            }
        have_positions = true;
    } catch (...) {
    }
    // Cleared for each replay because only the warp fills the gaps, and generate reads them
    // afterwards for its border strips.
    std::memset(&fgl.gaps, 0, sizeof fgl.gaps);
    const bool rp = fg_reprojected;
    const std::vector<uint8_t>& mask = framegen_sprite_mask();
    if (rp) {
        if (have_positions && other != nullptr && n > 0 && mask.size() >= n) {
            // After reprojection the camera motion is already in the picture, so positions are
            // only morphed towards the other list. The weight is 1 - t, which is zero at the
            // source's own pose.
            const ProjectedPrimitiveList o = other->list();
            framegen_morph_sprites(&prims, &o, fgl.xs.data(), fgl.ys.data(), 1.0 - t, 24.0f);
        }
    } else if (have_positions && fgl.have_placement && fgl.placement.size() >= size_t(n) * 3 && n > 0) {
        framegen_warp_geometry(&prims, &fgc.solve, fgl.placement.data(), fgl.xs.data(), fgl.ys.data(), &fgl.gaps, t);
        if (other != nullptr) {
            const ProjectedPrimitiveList o = other->list();
            framegen_morph_sprites(&prims, &o, fgl.xs.data(), fgl.ys.data(), 1.0 - t, 24.0f);
        }
    }

    // Into the wide target only when the list started on its own surface.
    framegen_restore_draw_state(
        source.state, wide_target != 0 && source.state[18] != 0 && int32_t(source.state[19]) == source.x ? 1 : 0);
    bool drawn_before = false;
    bool marked[5] = {};
    bool record39_on = false;
    // Room for the largest polygon payload (28: three 64-byte vertices and six words).
    uint32_t buffer[54];
    const float ox = static_cast<float>(source.x), oy = static_cast<float>(source.y);
    for (uint32_t r = 0; r < source.count(); ++r) {
        const FgRecordHeader* h = source.header(r);
        const uint8_t* p = source.payload(r);
        const int type = h->type;
        if (type < 1 || type > 41) continue;
        // The widescreen tag the packet was drawn with.
        gl_record_wide_tag = (type >= 9 && type <= 17) || type == 28 ? h->flags & 0x0F : -1;
        switch (type) {
            case 5:
                // Precise positions come with each moved polygon.
                continue;
            case 24:
                // Draws go into the wide target only for the list's own surface.
                if (wide_target != 0 && h->payload_bytes >= 4 && int_at(p) == source.x)
                    gl_execute_record(type, p, uint32_t(h->payload_bytes));
                else if (gwide.selected != 0)
                    d.wide_deselect();
                continue;
            case 25:
                if (gwide.selected != 0) d.wide_deselect();
                continue;
            case 26:
            case 27:
                if (!rp && wide_target != 0 && h->payload_bytes >= 4 && int_at(p) == source.x)
                    gl_execute_record(type, p, uint32_t(h->payload_bytes));
                continue;
            case 7: {
                // A fill ahead of the first draw would wipe the real picture placed under the
                // replay, and after reprojection any fill would wipe the result.
                if (rp || !drawn_before || h->payload_bytes < 20) continue;
                int32_t f[4];
                std::memcpy(f, p, 16);
                // Fills that only touch the display's edge are skipped too: with the display at x
                // = 320, a fill from 0 with width 320 ends just before it.
                if (f[0] >= source.x + source.width || f[1] >= source.y + source.height || f[0] + f[2] <= source.x ||
                    f[1] + f[3] <= source.y)
                    continue;
                replay_fill(f[0], f[1], f[2], f[3], static_cast<uint16_t>(p[16] | p[17] << 8));
                continue;
            }
            case 13:
            case 14:
            case 15:
            case 16:
            case 17:
                // These draws are not repeated over a reprojected picture. Otherwise they run as
                // recorded if the current drawing area reaches the display.
                if (rp || !area_meets(source)) continue;
                gl_execute_record(type, p, uint32_t(h->payload_bytes));
                drawn_before = true;
                continue;
            default:
                break;
        }
        if ((type < 9 || type > 12) && type != 28) {
            if (type == 39 && h->payload_bytes >= 16) {
                float z[3];
                std::memcpy(z, p + 4, 12);
                // Remembered for the next polygon, which then gets precise positions even if its
                // vertices fall on whole pixels.
                record39_on = (p[0] | p[1] | p[2] | p[3]) != 0 && z[0] > 0 && z[1] > 0 && z[2] > 0;
            }
            gl_execute_record(type, p, uint32_t(h->payload_bytes));
            continue;
        }
        const int32_t prim = r < source.prim_of_record.size() ? source.prim_of_record[r] : -1;
        if (type == 28 && h->payload_bytes < int32_t(sizeof buffer)) continue;
        // Coordinates are changed in this copy. The recorded list stays as it is, since the same
        // plan replays it for its other generated frames.
        const size_t bytes = std::min<size_t>(size_t(h->payload_bytes), sizeof buffer);
        std::memcpy(buffer, p, bytes);
        bool precise = r < source.precise_of_record.size() && source.precise_of_record[r] != 0;
        float px[3], py[3];
        bool skip = false;
        if (prim < 0 || !have_positions || uint32_t(prim) >= n) continue;  // no primitive data: nothing
        // Masked primitives keep the morphed positions from framegen_morph_sprites instead of
        // passing through reproject_polygon.
        const bool sprite = rp && size_t(prim) < mask.size() && mask[size_t(prim)] != 0;
        if (rp && !sprite) {
            // Reprojection moved the picture; only small moving objects of a
            // view already met are drawn again, between their two poses.
            if (!reproject_polygon(source, uint32_t(prim), type, t, marked, px, py)) continue;
            // Positions are relative to the list's display area; adding its origin turns them into
            // VRAM coordinates.
            for (int v = 0; v < 3; ++v) {
                px[v] += ox;
                py[v] += oy;
                if (!whole(px[v]) || !whole(py[v])) precise = true;
            }
        } else {
            for (int v = 0; v < 3; ++v) {
                px[v] = fgl.xs[3 * prim + v] + ox;
                py[v] = fgl.ys[3 * prim + v] + oy;
                // A position that is not finite cannot be converted to an integer, so the whole
                // polygon is dropped.
                if (!std::isfinite(px[v]) || !std::isfinite(py[v])) skip = true;
                if (!whole(px[v]) || !whole(py[v])) precise = true;
            }
        }
        if (skip) {
            d.set_precise_xy(0, 0, 0, 0, 0, 0, 0);
            continue;
        }
        if (type == 28) {
            // Homogeneous positions: the moved screen position times w.
            for (int v = 0; v < 3; ++v) {
                double q[3];
                std::memcpy(q, reinterpret_cast<const uint8_t*>(buffer) + 64 * v, sizeof q);
                // A w that is not positive is replaced by 1 for the multiplication. Example: x =
                // 100.5 with w = 200 is stored as 20100, and dividing by w gives 100.5 again.
                const double w = q[2] > 0 ? q[2] : 1.0;
                q[0] = double(px[v]) * w;
                q[1] = double(py[v]) * w;
                // Copies back 16 bytes, which are x and y; the stored w and the rest of the vertex
                // stay as recorded.
                std::memcpy(reinterpret_cast<uint8_t*>(buffer) + 64 * v, q, 16);
            }
            gl_execute_record(type, reinterpret_cast<const uint8_t*>(buffer), uint32_t(bytes));
        } else {
            const int stride = stride_of(type);
            for (int v = 0; v < 3; ++v) {
                // Coordinates are the first two words of each vertex, so type 11 with its stride
                // of 4 has them at words 0, 4 and 8. Halves round up: 10.5 becomes 11.
                buffer[stride * v] = static_cast<uint32_t>(static_cast<int32_t>(std::floor(px[v] + 0.5f)));
                buffer[stride * v + 1] = static_cast<uint32_t>(static_cast<int32_t>(std::floor(py[v] + 0.5f)));
            }
            // The payload holds whole pixels only, so the exact position travels beside it and has
            // to be set before the record runs.
            if (precise || record39_on)
                d.set_precise_xy(1, fixed16(px[0]), fixed16(py[0]), fixed16(px[1]), fixed16(py[1]), fixed16(px[2]),
                                 fixed16(py[2]));
            gl_execute_record(type, reinterpret_cast<const uint8_t*>(buffer), uint32_t(bytes));
        }
        // Precise values belong to one polygon; left set, they would be applied to the next one
        // too.
        d.set_precise_xy(0, 0, 0, 0, 0, 0, 0);
        d.set_precise_w(0, 0, 0, 0);
        d.set_precise_z(0, 0, 0, 0);
        record39_on = false;
        drawn_before = true;
    }
    gl_record_wide_tag = -1;
    // The queues must be emptied here, while the framebuffer fields still point at the generated
    // target; generate puts the real ones back after the replay.
    gl_flush_untextured();
    gl_flush_textured();
    gl_flush_wide_queue();
}

void framegen_replay_present(int type, const uint8_t* payload, uint32_t payload_bytes) {
    uint32_t a[8] = {}, argc = 0;
    DisplayGeometry g{};
    // If the start fails nothing is shown, and the matching end call is not made.
    if (!gl_present_replay_begin(payload, payload_bytes, a, &argc, &g)) return;
    // The narrow and wide records order their arguments differently, and one with too few draws
    // nothing; the end call below still runs.
    if (type == kRecordPresent && argc >= 7) {
        g.display_x = static_cast<int32_t>(a[0]);
        g.display_y = static_cast<int32_t>(a[1]);
        g.width = static_cast<int32_t>(a[2]);
        g.is_24bit = 0;
        gl_present_frame(&g, static_cast<int>(a[3]), static_cast<int>(a[5]), static_cast<int>(a[6]), a[4] != 0);
    } else if (type == kRecordPresentWide && argc >= 6) {
        gl_present_wide_surface(static_cast<int>(a[0]), static_cast<int>(a[1]), static_cast<int>(a[2]), a[3] != 0,
                                static_cast<int>(a[4]), static_cast<int>(a[5]));
    }
    gl_present_replay_end();
}
