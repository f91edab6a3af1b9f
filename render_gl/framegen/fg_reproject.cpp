// Reprojection of real frames: the depth and identity of every pixel of the
// newer real frame are drawn into a depth/id target from its recorded
// geometry; a grid of one cell per guest pixel is moved with its view's
// camera motion to the generated frame's phase; holes are filled from the
// older frame moved the other way; screen-fixed pixels are copied unmoved.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "framegen/control/fg_control.h"
#include "framegen/motion/view_transform.h"
#include "render_gl/framegen/fg_gl.h"
#include "render_gl/framegen/fg_internal.h"
#include "render_gl/gl/context/gl_context.h"
#include "render_gl/gl/draw/gl_internal.h"

namespace {

// Draws triangles already in target pixels, so w stays 1 and 1/z interpolates linearly across the
// screen, as perspective needs. The id and view are flat because a blend of two ids would name a
// different class. Depth is z / 262144: z = 1000 gives about 0.0038, while 1/z = 1e-6 means z =
// 1000000, which clamps to 0.99999 and lands behind nearer geometry. A zero 1/z marks a texel
// without depth.
const char* const kDepthVs = R"(#version 330
layout(location = 0) in vec4 a;
layout(location = 1) in float av;
uniform vec2 u_size;
out float v_iz;
flat out float v_id;
flat out float v_view;
void main() {
    v_iz = a.z;
    v_id = a.w;
    v_view = av;
    float d = a.z > 0.0 ? clamp((1.0 / a.z) / 262144.0, 0.0, 0.99999) : 0.0;
    gl_Position = vec4(a.x / u_size.x * 2.0 - 1.0, a.y / u_size.y * 2.0 - 1.0, d * 2.0 - 1.0, 1.0);
}
)";
// The target texel holds 1/z in red, the class id in green and the view index in blue. The grid
// and fill shaders read them back in that order. The ids are 0 screen-fixed, 1 with known depth, 2
// left alone, 3 moving sprite and 4 far away.
const char* const kDepthFs = R"(#version 330
in float v_iz;
flat in float v_id;
flat in float v_view;
out vec4 frag;
void main() { frag = vec4(v_iz, v_id, v_view, 1.0); }
)";

// Builds two triangles per guest pixel from gl_VertexID alone, with no vertex buffer. At 320 cells
// per row, vertex 1927 is cell 321, corner 1, so its base is (1, 1) and its grid point (2, 1).
// Each of a cell's six vertices evaluates the same four corners and so reaches the same verdict.
// The cell is rejected when a corner has no movable id, has no depth or belongs to another view.
// It is also rejected when a warped side exceeds 1.5 pixels, since it would smear one surface over
// a gap; that area stays a hole.
const char* const kGridVs = R"(#version 330
uniform sampler2D u_z;
uniform vec2 u_zsize;
uniform float u_zs;
uniform vec2 u_grid;
uniform vec2 u_size;
uniform vec2 u_ox;
uniform vec4 u_view[4];
uniform vec4 u_M[12];
uniform float u_dbias;
out vec2 v_src;
out float v_bad;
vec4 texel(ivec2 g) {
    return texelFetch(u_z, clamp(ivec2(vec2(g) * u_zs), ivec2(0), ivec2(u_zsize) - 1), 0);
}
bool good_id(float id) { return (id > 0.5 && id < 1.5) || (id > 3.5 && id < 4.5); }
vec3 warp(vec2 p, vec4 z) {
    int vi = int(z.b + 0.5);
    vec4 V = u_view[vi];
    float Z = 1.0 / z.r;
    vec2 rel = p - u_ox;
    vec3 P = vec3((rel.x - V.x) * Z / V.z, (rel.y - V.y) * Z / V.z, Z);
    vec3 Pt = vec3(dot(u_M[3 * vi].xyz, P) + u_M[3 * vi].w, dot(u_M[3 * vi + 1].xyz, P) + u_M[3 * vi + 1].w,
                   dot(u_M[3 * vi + 2].xyz, P) + u_M[3 * vi + 2].w);
    Pt.z = max(Pt.z, max(16.0, 0.25 * Z));
    return vec3(vec2(V.z * Pt.x / Pt.z + V.x, V.z * Pt.y / Pt.z + V.y) + u_ox, Pt.z);
}
void main() {
    int i = gl_VertexID;
    int cell = i / 6;
    int c = i - 6 * cell;
    int cw = int(u_grid.x) - 1;
    ivec2 base = ivec2(cell % cw, cell / cw);
    ivec2 off = c == 0 ? ivec2(0, 0) : (c == 1 || c == 3) ? ivec2(1, 0) : (c == 2 || c == 5) ? ivec2(0, 1) : ivec2(1, 1);
    ivec2 g[4] = ivec2[4](base, base + ivec2(1, 0), base + ivec2(0, 1), base + ivec2(1, 1));
    vec4 t[4] = vec4[4](texel(g[0]), texel(g[1]), texel(g[2]), texel(g[3]));
    bool bad = false;
    for (int k = 0; k < 4; ++k)
        if (!good_id(t[k].g) || t[k].r <= 0.0 || abs(t[k].b - t[0].b) > 0.5) bad = true;
    ivec2 gp = base + off;
    vec2 np = vec2(gp);
    float depth = 1.0;
    if (!bad) {
        vec3 w[4];
        for (int k = 0; k < 4; ++k) w[k] = warp(vec2(g[k]), t[k]);
        int me = off.x + 2 * off.y;
        np = w[me].xy;
        depth = clamp(w[me].z * (1.0 + u_dbias) / 262144.0, 0.0, 0.99999);
        float e = max(max(length(w[1].xy - w[0].xy), length(w[2].xy - w[0].xy)),
                      max(length(w[3].xy - w[1].xy), length(w[3].xy - w[2].xy)));
        if (e > 1.5) bad = true;
    }
    v_bad = bad ? 1.0 : 0.0;
    v_src = vec2(gp);
    gl_Position = vec4(np.x / u_size.x * 2.0 - 1.0, np.y / u_size.y * 2.0 - 1.0, depth * 2.0 - 1.0, 1.0);
}
)";
// Uses the unmoved grid position carried by the vertices to fetch the colour, without filtering.
// With scale 3, v_src (10.5, 4.2) reads texel (31, 12). Rejected cells are discarded, so they
// leave colour, depth and stencil untouched and the second grid pass can still fill them. Debug
// value 1 shows source positions repeating every 32 pixels in place of colour.
const char* const kGridFs = R"(#version 330
uniform sampler2D u_src;
uniform vec2 u_srcorg;
uniform float u_S;
uniform int u_dbg;
in vec2 v_src;
in float v_bad;
out vec4 frag;
void main() {
    if (v_bad > 0.0) discard;
    if (u_dbg == 1)
        frag = vec4(fract(v_src / 32.0), 0.5, 1.0);
    else
        frag = texelFetch(u_src, ivec2((u_srcorg + v_src) * u_S), 0);
}
)";

// One triangle with corners (-1, -1), (3, -1) and (-1, 3) covers the whole viewport without a
// diagonal seam or a vertex buffer.
const char* const kFillVs = R"(#version 330
void main() {
    vec2 p = vec2(gl_VertexID == 1 ? 3.0 : -1.0, gl_VertexID == 2 ? 3.0 : -1.0);
    gl_Position = vec4(p, 0.0, 1.0);
}
)";
// Decides per target pixel from the class id. Id 0, which is also the cleared value, copies the
// same position from u_src; id 3 does so from u_prev when u_has_prev is set. Ids 1, 2 and 4 are
// discarded, which keeps the grid result or, in a hole, the frame blitted beforehand. With u_org
// 16 and scale 2, fragment 36.5 is guest position 10.25 and reads depth texel 20. Debug value 2
// paints the classes as colours.
const char* const kFillFs = R"(#version 330
uniform sampler2D u_src;
uniform sampler2D u_z;
uniform sampler2D u_prev;
uniform int u_has_prev;
uniform vec2 u_zsize;
uniform vec2 u_org;
uniform vec2 u_srcorg;
uniform float u_S;
uniform int u_dbg;
out vec4 frag;
void main() {
    vec2 p = (gl_FragCoord.xy - u_org) / u_S;
    vec4 z = texelFetch(u_z, clamp(ivec2(p * 2.0), ivec2(0), ivec2(u_zsize) - 1), 0);
    ivec2 t = ivec2(gl_FragCoord.xy - u_org + u_srcorg * u_S);
    float id = z.g;
    if (u_dbg == 2) {
        frag = vec4(id > 0.5 && id < 1.5 ? 0.0 : 1.0, id > 1.5 && id < 2.5 ? 1.0 : 0.0,
                    id > 2.5 && id < 3.5 ? 1.0 : (id < 0.5 ? 0.5 : 0.0), 1.0);
        return;
    }
    if (id > 2.5 && id < 3.5) {
        frag = u_has_prev == 1 ? texelFetch(u_prev, t, 0) : texelFetch(u_src, t, 0);
        return;
    }
    if (id > 0.5) discard;
    frag = texelFetch(u_src, t, 0);
}
)";

// GL objects and debug switches shared by the passes. A nonzero grid program means the whole set
// is built, so it must return to zero whenever the set is released.
struct Programs {
    GLuint depth = 0, grid = 0, fill = 0;
    GLuint vbo = 0, vao = 0, empty_vao = 0;
    int debug = 0;
    bool noprev = false;
};
Programs pr;

// One depth/id target with its cache.
struct DepthTarget {
    FgTarget t;
    // Identifies the frame, list and size the target was drawn for; 0 means its contents must not
    // be reused.
    uint64_t key = 0;
};
DepthTarget depth_newer, depth_older;

// Scratch buffer shared by both depth builds: each clears it, fills it in draw order and uploads
// it before the other one starts.
std::vector<float> verts;  // x, y, 1/z, id, view per vertex
// One entry per primitive of the newer list, nonzero for a moving sprite. It is refreshed only
// when the newer depth target is redrawn.
std::vector<uint8_t> sprite_mask;
std::vector<uint32_t> sorted_ids;  // id << 8 | kind << 4 | view
std::vector<float> ratios;

GLint loc(GLuint p, const char* name) { return gl.GetUniformLocation(p, name); }

void release_target(DepthTarget& d) {
    fg_delete_target(d.t);
    d.key = 0;
}

// Reuses the target if the size matches, otherwise recreates it and forgets its key, so the caller
// has to draw it again. The colour format is 32-bit float because it stores values as small as
// 1e-6 next to ids. Size is recorded only once the framebuffer proves complete. Framebuffer 0 is
// bound on return whenever a new target was attempted.
bool ensure_depth_target(DepthTarget& d, int w, int h) {
    if (d.t.fbo != 0 && d.t.width == w && d.t.height == h) return true;
    release_target(d);
    fg_cost_skip(framegen_cost(), 3);
    d.t.colour = gl_texture_create(GL_RGBA32F, w, h, GL_RGBA, GL_FLOAT);
    gl.GenRenderbuffers(1, &d.t.depth);
    gl.BindRenderbuffer(GL_RENDERBUFFER, d.t.depth);
    gl.RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
    gl.BindRenderbuffer(GL_RENDERBUFFER, 0);
    gl.GenFramebuffers(1, &d.t.fbo);
    gl.BindFramebufferDriver(GL_FRAMEBUFFER, d.t.fbo);
    gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, d.t.colour, 0);
    gl.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, d.t.depth);
    const GLenum status = gl.CheckFramebufferStatus(GL_FRAMEBUFFER);
    gl.BindFramebufferDriver(GL_FRAMEBUFFER, 0);
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        std::printf("kestrelix: GL FBO incomplete (0x%X)\n", static_cast<unsigned>(status));
        release_target(d);
        return false;
    }
    d.t.width = w;
    d.t.height = h;
    return true;
}

void push_vertex(float x, float y, float iz, float id, float view) {
    try {
        // Starts with room for 65536 vertices of five floats and doubles from there, so a busy
        // frame does not reallocate for each triangle.
        if (verts.capacity() < 327680) verts.reserve(327680);
        if (verts.size() + 5 > verts.capacity()) verts.reserve(verts.capacity() * 2);
        const float v[5] = {x, y, iz, id, view};
        verts.insert(verts.end(), v, v + 5);
    } catch (...) {
    }
}

// A triangle in depth/id-target pixels (twice the display-relative guest
// coordinates, x moved by the wide origin).
void push_triangle(const float* sx, const float* sy, const float* iz, float id, float view, float ox) {
    for (int v = 0; v < 3; ++v) push_vertex(2.0f * (sx[v] + ox), 2.0f * sy[v], iz[v], id, view);
}

// Reads x, y, width and height as four 32-bit integers from the start of the payload, so the
// caller must have checked for at least 16 bytes. The position is made relative to the list's
// origin, and the rectangle becomes two triangles of id 0 with no depth.
void push_rect(const FrameCommandList& l, const uint8_t* p, float ox) {
    int32_t r[4];
    std::memcpy(r, p, 16);
    const float x0 = float(r[0] - l.x), y0 = float(r[1] - l.y), x1 = x0 + float(r[2]), y1 = y0 + float(r[3]);
    const float zero[3] = {0, 0, 0};
    const float ax[3] = {x0, x1, x0}, ay[3] = {y0, y0, y1}, bx[3] = {x1, x1, x0}, by[3] = {y0, y1, y1};
    push_triangle(ax, ay, zero, 0, 0, ox);
    push_triangle(bx, by, zero, 0, 0, ox);
}

bool is_rect(int type) { return type >= 13 && type <= 15; }
bool is_polygon(int type) { return (type >= 9 && type <= 12) || type == 28; }

float bbox_w(const ProjectedPrimitive& p) {
    return std::max({p.sx[0], p.sx[1], p.sx[2]}) - std::min({p.sx[0], p.sx[1], p.sx[2]});
}
float bbox_h(const ProjectedPrimitive& p) {
    return std::max({p.sy[0], p.sy[1], p.sy[2]}) - std::min({p.sy[0], p.sy[1], p.sy[2]});
}
// An id of 0 means the vertex has no recorded identity; one nonzero id is enough to make the
// primitive count as having ids.
bool has_ids(const ProjectedPrimitive& p) { return p.vertex_id[0] | p.vertex_id[1] | p.vertex_id[2]; }

float view_area(const CameraViewSolution& v) { return (v.rect[2] - v.rect[0]) * (v.rect[3] - v.rect[1]); }
float rect_area(const float* r) { return (r[2] - r[0]) * (r[3] - r[1]); }

// The first solved view with this view id whose motion was accepted; -1 none.
int view_by_id(uint32_t view_id) {
    // The limit of four matches the u_view and u_M arrays in the grid shader, which are indexed
    // with the view number stored in the target.
    for (uint32_t v = 0; v < std::min<uint32_t>(fgc.solve.view_count, 4); ++v)
        if (fgc.solve.views[v].view_id == view_id && fgc.solve.views[v].ok) return int(v);
    return -1;
}

// Draws the collected vertices: runs of one class, ids 1 and 4 with the
// depth test and writes, the others always and without writes.
void draw_vertices(DepthTarget& d, int w2, int h2) {
    gl.BindFramebufferDriver(GL_FRAMEBUFFER, d.t.fbo);
    gl.Viewport(0, 0, w2, h2);
    gl.ClearColor(0, 0, 0, 0);
    // Clearing obeys the depth mask, so writes must be on before the clear.
    gl.DepthMask(GL_TRUE);
    gl.ClearDepth(1.0);
    gl.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    const GLsizei count = GLsizei(verts.size() / 5);
    if (count > 0) {
        gl.UseProgram(pr.depth);
        gl.Uniform2f(loc(pr.depth, "u_size"), float(w2), float(h2));
        gl.BindVertexArray(pr.vao);
        gl.BindBuffer(GL_ARRAY_BUFFER, pr.vbo);
        gl.BufferData(GL_ARRAY_BUFFER, GLsizeiptr(verts.size() * sizeof(float)), verts.data(), GL_STREAM_DRAW);
        gl.Enable(GL_DEPTH_TEST);
        GLsizei start = 0;
        while (start < count) {
            const float id = verts[size_t(start) * 5 + 3];
            const bool solid = id == 1.0f || id == 4.0f;
            GLsizei end = start + 3;
            while (end < count) {
                const float n = verts[size_t(end) * 5 + 3];
                if ((n == 1.0f || n == 4.0f) != solid) break;
                end += 3;
            }
            gl.DepthFunc(solid ? GL_LESS : GL_ALWAYS);
            gl.DepthMask(solid ? GL_TRUE : GL_FALSE);
            gl.DrawArrays(GL_TRIANGLES, start, end - start);
            start = end;
        }
        gl.DepthMask(GL_TRUE);
        gl.DepthFunc(GL_LESS);
        gl.Disable(GL_DEPTH_TEST);
        gl.BindVertexArray(0);
        gl.UseProgram(0);
    }
    gl.BindFramebufferDriver(GL_FRAMEBUFFER, 0);
}

// Four floats per view, laid out for direct upload as u_view: centre x, centre y, projection scale
// and a flag for whether any vertex contributed.
struct Centres {
    float view[16];
    bool has[4];
};

// Recovers each view's projection by solving sx = x * s / z + centre for the centre and averaging
// over the camera-placed vertices. With x = 100, z = 500, s = 300 and sx = 220, the offset is 60
// and the centre 160. Vertices with z below 1 or no positive scale are left out, since the
// division would be meaningless. fgl.placement must describe this same list, three entries per
// primitive.
Centres view_centres(const FrameCommandList& src) {
    double cx[4] = {}, cy[4] = {}, ss[4] = {};
    int n[4] = {};
    const ProjectedPrimitiveList list = src.list();
    for (uint32_t i = 0; i < list.count; ++i)
        for (int v = 0; v < 3; ++v) {
            if (size_t(3 * i + v) >= fgl.placement.size()) break;
            const VertexPlacement& pl = fgl.placement[3 * i + v];
            const ProjectedPrimitive& p = list.prims[i];
            const float z = p.pos[v][2], s = p.scale[v];
            if (pl.kind != place_camera || pl.view < 0 || pl.view >= 4 || z < 1 || s <= 0) continue;
            cx[pl.view] += p.sx[v] - p.pos[v][0] * s / z;
            cy[pl.view] += p.sy[v] - p.pos[v][1] * s / z;
            ss[pl.view] += s;
            n[pl.view]++;
        }
    Centres c{};
    for (int k = 0; k < 4; ++k) {
        c.has[k] = n[k] > 0;
        // A view without samples gets scale 1 rather than 0, because the grid shader divides by
        // it.
        const float v[4] = {c.has[k] ? float(cx[k] / n[k]) : 0.0f, c.has[k] ? float(cy[k] / n[k]) : 0.0f,
                            c.has[k] ? float(ss[k] / n[k]) : 1.0f, c.has[k] ? 1.0f : 0.0f};
        std::memcpy(c.view + 4 * k, v, sizeof v);
    }
    return c;
}

// Screen-fixed elements of a list as id 0 (step d of the build).
void push_screen_fixed(const FrameCommandList& l, float ox, float a, bool source) {
    for (uint32_t r = 0; r < l.count(); ++r) {
        const FgRecordHeader* h = l.header(r);
        if (is_rect(h->type) && h->payload_bytes >= 16) {
            int32_t wh[2];
            std::memcpy(wh, l.payload(r) + 8, 8);
            if (wh[0] <= 160 && wh[1] <= 120) push_rect(l, l.payload(r), ox);
            continue;
        }
        if (!is_polygon(h->type) || r >= l.prim_of_record.size() || l.prim_of_record[r] < 0) continue;
        const int32_t pi = l.prim_of_record[r];
        const ProjectedPrimitive& p = l.prims[size_t(pi)];
        const bool small_2d = !has_ids(p) && bbox_w(p) <= 160 && bbox_h(p) <= 120;
        const bool small_area = rect_area(p.rect) > 0 && rect_area(p.rect) < 0.15f * a;
        if (!small_2d && !small_area) continue;
        // Moving sprites of the newer list were already drawn with id 3; marking them 0 here would
        // copy them from the nearer frame instead. The mask is indexed by the newer list's
        // primitives, so it cannot be applied to the other list.
        if (source && !has_ids(p) && size_t(pi) < sprite_mask.size() && sprite_mask[size_t(pi)]) continue;
        const float zero[3] = {0, 0, 0};
        push_triangle(p.sx, p.sy, zero, 0, 0, ox);
    }
}

}  // namespace

// Finds the factor that turns a recorded w into camera depth z, as the median of z / w over
// vertices that have an id and usable values. The median keeps a few odd vertices from shifting
// the result. With fewer than 16 samples it returns 1. Both depth builds use it for polygons
// without ids, where only w is available.
float framegen_depth_scale(const FrameCommandList& list) {
    ratios.clear();
    for (const ProjectedPrimitive& p : list.prims)
        for (int v = 0; v < 3; ++v)
            if (p.vertex_id[v] != 0 && p.pos[v][2] >= 1 && p.w[v] >= 1) ratios.push_back(p.pos[v][2] / p.w[v]);
    if (ratios.size() <= 15) return 1.0f;
    std::sort(ratios.begin(), ratios.end());
    return ratios[ratios.size() / 2];
}

// Tells whether an object moved by itself, beyond the camera's motion. Each vertex is carried to
// phase 0, the older frame, by its view's transform and compared with the source position recorded
// there. A miss of more than 4 percent of (depth + 1) counts as movement: 40 units at z = 999.
// Zero also covers the undecided cases, such as a vertex that is not object-placed or has no
// usable view.
int framegen_prim_moved(const FrameCommandList& list, uint32_t prim) {
    if (prim >= list.prims.size() || fgl.placement.size() < size_t(prim) * 3 + 3) return 0;
    const ProjectedPrimitive& p = list.prims[prim];
    bool moved = false;
    for (int v = 0; v < 3; ++v) {
        const VertexPlacement& pl = fgl.placement[size_t(prim) * 3 + v];
        float m[9], t[3];
        if (pl.kind != place_object || pl.view < 0 || !framegen_view_transform(&fgc.solve, pl.view, m, t, 0.0))
            return 0;
        const float* q = p.pos[v];
        const float b[3] = {m[0] * q[0] + m[1] * q[1] + m[2] * q[2] + t[0],
                            m[3] * q[0] + m[4] * q[1] + m[5] * q[2] + t[1],
                            m[6] * q[0] + m[7] * q[1] + m[8] * q[2] + t[2]};
        const float dx = b[0] - pl.source[0], dy = b[1] - pl.source[1], dz = b[2] - pl.source[2];
        if (std::sqrt(dx * dx + dy * dy + dz * dz) > (std::fabs(q[2]) + 1) * 0.04f) moved = true;
    }
    return moved ? 1 : 0;
}

// The reference points at shared storage, which the next redraw of the newer depth target
// overwrites and a release empties.
const std::vector<uint8_t>& framegen_sprite_mask() { return sprite_mask; }

// Builds once and returns 1 at once on later calls. If a program fails or glUniform4fv is absent,
// everything is released and fgc.reprojection is set to 0.
int framegen_build_programs() {
    if (pr.grid != 0) return 1;
    fg_cost_skip(framegen_cost(), 4);
    pr.grid = gl_build_program(kGridVs, kGridFs, false);
    pr.depth = gl_build_program(kDepthVs, kDepthFs, false);
    pr.fill = gl_build_program(kFillVs, kFillFs, false);
    // The environment is read only here, so a changed value takes effect after the programs have
    // been released and built again.
    const char* dbg = std::getenv("PSX_RP_DEBUG");
    pr.debug = dbg != nullptr ? std::atoi(dbg) : 0;
    const char* np = std::getenv("PSX_RP_NOPREV");
    pr.noprev = np != nullptr && np[0] != 0 && np[0] != '0';
    if (pr.grid == 0 || pr.depth == 0 || pr.fill == 0 || gl.Uniform4fv == nullptr) {
        framegen_release_reprojection();
        fgc.reprojection = 0;
        return 0;
    }
    gl.GenBuffers(1, &pr.vbo);
    gl.GenVertexArrays(1, &pr.vao);
    // The grid and fill draws have no attributes, but a core profile still requires a bound vertex
    // array object.
    gl.GenVertexArrays(1, &pr.empty_vao);
    gl.BindVertexArray(pr.vao);
    gl.BindBuffer(GL_ARRAY_BUFFER, pr.vbo);
    gl.EnableVertexAttribArray(0);
    // The stride of 20 bytes is the five floats from push_vertex: the first four feed location 0
    // and the view, at byte 16, feeds location 1.
    gl.VertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 20, nullptr);
    gl.EnableVertexAttribArray(1);
    gl.VertexAttribPointer(1, 1, GL_FLOAT, GL_FALSE, 20, reinterpret_cast<const void*>(16));
    gl.BindVertexArray(0);
    gl.BindBuffer(GL_ARRAY_BUFFER, 0);
    return 1;
}

// Also serves a build that failed halfway: zero handles are skipped, and resetting pr makes the
// next call to framegen_build_programs start afresh. The owning GL context must be current.
void framegen_release_reprojection() {
    release_target(depth_newer);
    release_target(depth_older);
    verts = {};
    sprite_mask = {};
    sorted_ids = {};
    ratios = {};
    if (pr.vbo != 0) gl.DeleteBuffers(1, &pr.vbo);
    if (pr.vao != 0) gl.DeleteVertexArrays(1, &pr.vao);
    if (pr.empty_vao != 0) gl.DeleteVertexArrays(1, &pr.empty_vao);
    for (GLuint* p : {&pr.depth, &pr.grid, &pr.fill})
        if (*p != 0) gl.DeleteProgram(*p);
    pr = Programs{};
}

// Gives the older frame's polygons depth by borrowing views from the newer one: vertices with the
// same id are taken to belong to the same view. The placements in fgl.placement refer to src, so
// older vertices can only be placed through this lookup. Polygons that fit none of the cases are
// not drawn and leave the texels below as they were. Returns 0 if there is nothing to draw or no
// target; blending, scissor and stencil must be off.
int framegen_build_older_depth(const FrameCommandList& src, const FrameCommandList& older, int w2, int h2, float ox,
                               float a) {
    if (!older.valid || older.prims.empty()) return 0;
    sorted_ids.clear();
    const ProjectedPrimitiveList s = src.list();
    for (uint32_t i = 0; i < s.count; ++i)
        for (int v = 0; v < 3; ++v)
            if (s.prims[i].vertex_id[v] != 0 && size_t(3 * i + v) < fgl.placement.size()) {
                const VertexPlacement& pl = fgl.placement[3 * i + v];
                sorted_ids.push_back(s.prims[i].vertex_id[v]);
                // The view passes through uint8_t so that -1 stays within eight bits and does not
                // spill over the packed value; the int8_t cast at the lookup turns 255 back into
                // -1.
                sorted_ids.push_back(uint32_t(pl.kind) | uint32_t(uint8_t(pl.view)) << 8);
            }
    // Pairs (id, kind | view << 8) sorted by id.
    std::vector<std::pair<uint32_t, uint32_t>> ids;
    for (size_t i = 0; i + 1 < sorted_ids.size(); i += 2) ids.emplace_back(sorted_ids[i], sorted_ids[i + 1]);
    std::sort(ids.begin(), ids.end());
    if (!ensure_depth_target(depth_older, w2, h2)) return 0;
    const float pz = framegen_depth_scale(older);
    verts.clear();
    for (uint32_t r = 0; r < older.count(); ++r) {
        const FgRecordHeader* h = older.header(r);
        if (is_rect(h->type) && h->payload_bytes >= 16) {
            push_rect(older, older.payload(r), ox);
            continue;
        }
        if (!is_polygon(h->type) || r >= older.prim_of_record.size() || older.prim_of_record[r] < 0) continue;
        const ProjectedPrimitive& p = older.prims[size_t(older.prim_of_record[r])];
        int view = -1, found = 0, object = 0;
        bool same = true;
        for (int v = 0; v < 3; ++v) {
            if (p.vertex_id[v] == 0) continue;
            // Zero is the smallest possible second value, so the search lands on the first pair
            // with this id. If an id occurs several times, the smallest packed value decides.
            auto it = std::lower_bound(ids.begin(), ids.end(), std::make_pair(p.vertex_id[v], 0u));
            if (it == ids.end() || it->first != p.vertex_id[v]) continue;
            const int vv = int(int8_t(it->second >> 8));
            if ((it->second & 0xFF) == place_object) object = 1;
            if (found == 0)
                view = vv;
            else if (vv != view)
                same = false;
            found++;
        }
        // All three vertices must be found in one view and lie in front of the camera. A partial
        // match would mix transforms or depths within one triangle.
        if (found == 3 && same && view >= 0 && view < 4 && p.pos[0][2] >= 1 && p.pos[1][2] >= 1 && p.pos[2][2] >= 1) {
            const float iz[3] = {1 / p.pos[0][2], 1 / p.pos[1][2], 1 / p.pos[2][2]};
            push_triangle(p.sx, p.sy, iz, 1, float(view), ox);
        } else if (object && (bbox_w(p) > 96 || bbox_h(p) > 64)) {
            const int mv = view_by_id(p.view_id);
            if (mv >= 0) {
                const float iz[3] = {1e-6f, 1e-6f, 1e-6f};
                push_triangle(p.sx, p.sy, iz, 4, float(mv), ox);
            }
        } else if (!has_ids(p) && p.w[0] >= 1 && p.w[1] >= 1 && p.w[2] >= 1) {
            const int mv = view_by_id(p.view_id);
            if (mv >= 0 && view_area(fgc.solve.views[mv]) >= 0.15f * a) {
                const float iz[3] = {1 / (p.w[0] * pz), 1 / (p.w[1] * pz), 1 / (p.w[2] * pz)};
                push_triangle(p.sx, p.sy, iz, 1, float(mv), ox);
            }
        }
    }
    draw_vertices(depth_older, w2, h2);
    return 1;
}

// Draws the frame at phase t, where 0 is the older frame and 1 the newer one, into the given
// rectangle of target. The steps build on each other: blit the nearer frame, refresh the depth
// targets, warp the nearer frame, fill its holes from the other, then restore the screen-fixed
// pixels. Both src and other must be elements of fgr.lists, since their index comes from pointer
// subtraction. The target needs depth and stencil attachments. Returns 1 when drawn, 0 after a
// fallback or for an empty size.
int framegen_render(const FrameCommandList& src, const FrameCommandList* other, GLuint target, int x, int y, int w,
                    int h, double t, int wide_origin, int scale) {
    if (h < 1 || w < 1 || !framegen_build_programs()) return 0;
    const Centres centres = view_centres(src);
    float a = 0;
    for (uint32_t v = 0; v < std::min<uint32_t>(fgc.solve.view_count, 4); ++v)
        a = std::max(a, view_area(fgc.solve.views[v]));
    GLint viewport[4];
    gl.GetIntegerv(GL_VIEWPORT, viewport);
    const bool scissor = gl.IsEnabled(GL_SCISSOR_TEST), blend = gl.IsEnabled(GL_BLEND),
               stencil = gl.IsEnabled(GL_STENCIL_TEST);
    // These would disturb the work below: scissor limits clears, while blending and stencil would
    // alter the stored ids.
    gl.Disable(GL_SCISSOR_TEST);
    gl.Disable(GL_BLEND);
    gl.Disable(GL_STENCIL_TEST);
    // Restores the state saved so far, so it suits only exits before the grid passes change depth
    // and stencil settings. After the blit, the target already holds the nearer frame unmoved.
    auto fall_back = [&]() {
        gl.BindFramebufferDriver(GL_FRAMEBUFFER, 0);
        gl.Viewport(viewport[0], viewport[1], viewport[2], viewport[3]);
        if (scissor) gl.Enable(GL_SCISSOR_TEST);
        if (blend) gl.Enable(GL_BLEND);
        if (stencil) gl.Enable(GL_STENCIL_TEST);
        fgc.reproject_fallback++;
        return 0;
    };
    const int src_index = int(&src - fgr.lists);
    const FgTarget* src_copy = nullptr;
    const FgTarget* old_copy = nullptr;
    for (const FgTarget& c : fgl.copies) {
        if (c.list == src_index && c.scale == scale && c.width == w * scale && c.height == h * scale)
            src_copy = &c;
        else if (other != nullptr && c.list == int(other - fgr.lists) && c.width == w * scale)
            old_copy = &c;
    }
    if (src_copy == nullptr) return fall_back();
    const bool older_usable = old_copy != nullptr && old_copy->height == h * scale;
    const bool older_nearer = older_usable && t < 0.5;
    const FgTarget& nearer = older_nearer ? *old_copy : *src_copy;
    const float ox = float(wide_origin);
    // This base image is what remains visible for id 2 and for holes that neither grid pass
    // covers.
    framegen_blit(nearer.fbo, target, 0, 0, x * scale, y * scale, w * scale, h * scale);

    const uint64_t start = gl_monotonic_ns();
    const int w2 = 2 * w, h2 = 2 * h;
    // The phase is not part of the key, so several generated frames between the same two real
    // frames share one depth image. Flips 10, list 1 and width 320 give 40960 + 1024 + 320 =
    // 42304. The parts do not overlap while the width is below 1024 and the list index below 4.
    const uint64_t key = fgc.flips * 4096 + uint64_t(w) + uint64_t(src_index) * 1024;
    if (!(depth_newer.t.fbo != 0 && depth_newer.t.width == w2 && depth_newer.t.height == h2 &&
          depth_newer.key == key)) {
        if (!ensure_depth_target(depth_newer, w2, h2)) return fall_back();
        try {
            sprite_mask.resize(src.prims.size());
        } catch (...) {
            return fall_back();
        }
        const ProjectedPrimitiveList sl = src.list();
        if (other != nullptr) {
            const ProjectedPrimitiveList ol = other->list();
            framegen_moving_sprite_mask(&sl, &ol, sprite_mask.data(), 24.0f);
        } else {
            framegen_moving_sprite_mask(&sl, nullptr, sprite_mask.data(), 24.0f);
        }
        const float pz = framegen_depth_scale(src);
        // The scale has to come from the newer list itself; the older build computes its own.
        fgc.pz_scale = pz;
        verts.clear();
        for (uint32_t r = 0; r < src.count(); ++r) {
            const FgRecordHeader* hd = src.header(r);
            if (is_rect(hd->type) && hd->payload_bytes >= 16) {
                push_rect(src, src.payload(r), ox);
                continue;
            }
            if (!is_polygon(hd->type) || r >= src.prim_of_record.size() || src.prim_of_record[r] < 0) continue;
            const uint32_t pi = uint32_t(src.prim_of_record[r]);
            const ProjectedPrimitive& p = src.prims[pi];
            const VertexPlacement* pl = fgl.placement.size() >= size_t(pi) * 3 + 3 ? &fgl.placement[pi * 3] : nullptr;
            // An object that moved by itself cannot be warped with the camera's motion, so its
            // vertices do not count as placed below.
            const bool moved = framegen_prim_moved(src, pi) != 0;
            int view = -1, placed = 0;
            bool same = true;
            for (int v = 0; v < 3 && pl != nullptr; ++v) {
                const bool ok =
                    (pl[v].kind == place_camera || (pl[v].kind == place_object && !moved)) && p.pos[v][2] >= 1;
                if (!ok) continue;
                if (placed == 0)
                    view = pl[v].view;
                else if (pl[v].view != view)
                    same = false;
                placed++;
            }
            int cand = -1;
            bool second = false;
            // Exact depth needs all three vertices placed in one accepted view that also has a
            // known centre. Failing that, a polygon without ids may use its w for depth, provided
            // the view it names was solved.
            if (placed == 3 && same && view >= 0 && view < 4 && fgc.solve.views[view].ok && centres.has[view]) {
                cand = view;
            } else if (!has_ids(p) && p.w[0] >= 1 && p.w[1] >= 1 && p.w[2] >= 1 && fgc.solve.view_count > 0) {
                const int mv = view_by_id(p.view_id);
                if (mv >= 0 && centres.has[mv]) cand = mv, second = true;
            }
            if (cand >= 0 && view_area(fgc.solve.views[cand]) >= 0.15f * a) {
                float iz[3];
                for (int v = 0; v < 3; ++v) iz[v] = second ? 1.0f / (p.w[v] * pz) : 1.0f / p.pos[v][2];
                push_triangle(p.sx, p.sy, iz, 1, float(cand), ox);
                continue;
            }
            // The view the polygon's vertices name (placed first, else any).
            int named = placed > 0 ? view : -1;
            for (int v = 0; v < 3 && named < 0 && pl != nullptr; ++v)
                if (pl[v].view >= 0) named = pl[v].view;
            const bool small_view = named >= 0 && named < 4 && view_area(fgc.solve.views[named]) < 0.15f * a;
            const float zero[3] = {0, 0, 0};
            // What could not be given depth is sorted here. Flat elements and contents of small
            // views become 0, or 3 when they are moving sprites. Large polygons with a usable view
            // become 4: at depth 1000000 and scale 300, a shift of 100 units moves them only 0.03
            // pixels. The rest becomes 2 and keeps the blitted pixels.
            if (!has_ids(p) || small_view) {
                push_triangle(p.sx, p.sy, zero, sprite_mask[pi] ? 3.0f : 0.0f, 0, ox);
            } else if ((bbox_w(p) > 96 || bbox_h(p) > 64) && named >= 0 && named < 4 && fgc.solve.views[named].ok &&
                       centres.has[named]) {
                const float far[3] = {1e-6f, 1e-6f, 1e-6f};
                push_triangle(p.sx, p.sy, far, 4, float(named), ox);
            } else {
                push_triangle(p.sx, p.sy, zero, 2, 0, ox);
            }
        }
        // Drawn after the newer list's polygons so that small overlays win the texels they cover.
        // The other list's overlays are marked too, so those places are also copied unmoved.
        push_screen_fixed(src, ox, a, true);
        if (other != nullptr) push_screen_fixed(*other, ox + float(src.wide_origin - other->wide_origin), a, false);
        draw_vertices(depth_newer, w2, h2);
        depth_newer.key = key;
        // Must be read before the older build, which reuses the same vertex buffer.
        fgc.rp_zn = uint32_t(verts.size() / 5);
        fgc.rp_ms[1] = double(gl_monotonic_ns() - start) * 1e-6;
    }
    // The older frame's depth, for the holes the newer one leaves.
    bool older_depth = false;
    // Near phase 1 the newer frame needs no help. The wide origins must agree because both frames
    // are drawn and warped with the same ox.
    if (other != nullptr && t < 0.999 && older_usable && other->valid && other->wide_origin == src.wide_origin) {
        // Adding 1 keeps the key apart from 0, which a failed build stores so that the next call
        // tries again.
        const uint64_t okey = uint64_t(other - fgr.lists) + key * 8 + 1;
        older_depth = depth_older.key == okey && depth_older.t.width == w2 && depth_older.t.height == h2;
        if (!older_depth) {
            older_depth = framegen_build_older_depth(src, *other, w2, h2, ox, a) != 0;
            depth_older.key = older_depth ? okey : 0;
        }
    }
    const uint64_t passes = gl_monotonic_ns();
    // Twelve floats per view: three rows of rotation with the translation in the fourth column.
    // View 2, row 1 starts at float 28, which is u_M[7] in the shader. A view whose transform is
    // refused keeps zeros; all its points then land on the view's centre and its cells cover no
    // pixels.
    float mn[48] = {}, mo[48] = {};
    for (int k = 0; k < int(std::min<uint32_t>(fgc.solve.view_count, 4)); ++k) {
        float m[9], v[3];
        if (framegen_view_transform(&fgc.solve, k, m, v, t))
            for (int r = 0; r < 3; ++r) {
                float* row = mn + 4 * (3 * k + r);
                row[0] = m[3 * r], row[1] = m[3 * r + 1], row[2] = m[3 * r + 2], row[3] = v[r];
            }
        if (older_depth && framegen_source_transform(&fgc.solve, k, m, v, t))
            for (int r = 0; r < 3; ++r) {
                float* row = mo + 4 * (3 * k + r);
                row[0] = m[3 * r], row[1] = m[3 * r + 1], row[2] = m[3 * r + 2], row[3] = v[r];
            }
    }
    if (older_depth) fgc.rp_older++;

    // Grid passes into the target.
    gl.BindFramebufferDriver(GL_FRAMEBUFFER, target);
    gl.Viewport(x * scale, y * scale, w * scale, h * scale);
    gl.Enable(GL_SCISSOR_TEST);
    // Clearing ignores the viewport, so the scissor box is what protects the rest of the target
    // from the depth and stencil clears.
    gl.Scissor(x * scale, y * scale, w * scale, h * scale);
    gl.DepthMask(GL_TRUE);
    gl.ClearDepth(1.0);
    gl.Clear(GL_DEPTH_BUFFER_BIT);
    gl.Enable(GL_DEPTH_TEST);
    gl.DepthFunc(GL_LESS);
    const GLuint g = pr.grid;
    gl.UseProgram(g);
    gl.Uniform1i(loc(g, "u_z"), 1);
    gl.Uniform1i(loc(g, "u_src"), 0);
    gl.Uniform2f(loc(g, "u_zsize"), float(w2), float(h2));
    // The depth target has two texels per guest pixel, and w cells need w + 1 grid points, hence
    // the sizes passed next.
    gl.Uniform1f(loc(g, "u_zs"), 2.0f);
    gl.Uniform2f(loc(g, "u_grid"), float(w + 1), float(h + 1));
    gl.Uniform2f(loc(g, "u_size"), float(w), float(h));
    gl.Uniform2f(loc(g, "u_ox"), ox, 0.0f);
    gl.Uniform4fv(loc(g, "u_view"), 4, centres.view);
    gl.Uniform2f(loc(g, "u_srcorg"), 0.0f, 0.0f);
    gl.Uniform1f(loc(g, "u_S"), float(scale));
    gl.Uniform1i(loc(g, "u_dbg"), pr.debug);
    gl.Uniform1f(loc(g, "u_dbias"), 0.0f);
    // A stencil clear obeys the stencil mask, so every bit must be writable first.
    gl.StencilMask(255);
    gl.ClearStencil(0);
    gl.Clear(GL_STENCIL_BUFFER_BIT);
    gl.Enable(GL_STENCIL_TEST);
    gl.BindVertexArray(pr.empty_vao);
    // The warped frame closest in phase goes first and owns the pixels it covers. At t = 0.25 the
    // older frame leads and the newer fills its holes; at 0.75 it is the other way round. Without
    // older depth the newer frame leads at any phase.
    const bool older_first = older_nearer && older_depth;
    auto grid_pass = [&](bool older_frame) {
        gl.ActiveTexture(GL_TEXTURE0);
        gl.BindTexture(GL_TEXTURE_2D, older_frame ? old_copy->colour : src_copy->colour);
        gl.ActiveTexture(GL_TEXTURE1);
        gl.BindTexture(GL_TEXTURE_2D, older_frame ? depth_older.t.colour : depth_newer.t.colour);
        gl.Uniform4fv(loc(g, "u_M"), 12, older_frame ? mo : mn);
        // Six vertices per guest pixel: 320 by 240 makes 460800, independent of the output scale.
        gl.DrawArrays(GL_TRIANGLES, 0, GLsizei(w) * h * 6);
    };
    // At phase 0 with older depth available, both passes are skipped: the blit has already put the
    // older frame in place. Otherwise this pass sets stencil 1 wherever it draws.
    if (!(t <= 0.001 && older_depth)) {
        gl.StencilFunc(GL_ALWAYS, 1, 255);
        gl.StencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
        grid_pass(older_first);
    }
    if (t > 0.001 && older_depth) {
        gl.Clear(GL_DEPTH_BUFFER_BIT);
        // Only pixels the first pass left at stencil 0 accept the second frame, so it can fill
        // holes but not overwrite.
        gl.StencilFunc(GL_EQUAL, 0, 255);
        gl.StencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
        grid_pass(!older_first);
    }
    gl.StencilFunc(GL_ALWAYS, 0, 255);
    gl.StencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
    gl.Disable(GL_STENCIL_TEST);

    // Fill pass: screen-fixed pixels from the nearer frame, moving sprites
    // from the older one.
    gl.Disable(GL_DEPTH_TEST);
    gl.DepthFunc(GL_LEQUAL);
    gl.Clear(GL_DEPTH_BUFFER_BIT);
    const GLuint f = pr.fill;
    gl.UseProgram(f);
    gl.ActiveTexture(GL_TEXTURE0);
    gl.BindTexture(GL_TEXTURE_2D, nearer.colour);
    gl.ActiveTexture(GL_TEXTURE1);
    // The ids must come from the same frame that led the grid passes, since they say which pixels
    // were warped.
    gl.BindTexture(GL_TEXTURE_2D, older_first ? depth_older.t.colour : depth_newer.t.colour);
    gl.ActiveTexture(GL_TEXTURE2);
    // Without a usable older copy the newer one is bound, so the sampler still has a texture of
    // the right size.
    gl.BindTexture(GL_TEXTURE_2D, older_usable ? old_copy->colour : src_copy->colour);
    gl.Uniform1i(loc(f, "u_src"), 0);
    gl.Uniform1i(loc(f, "u_z"), 1);
    gl.Uniform1i(loc(f, "u_prev"), 2);
    // When the older frame is the nearer one, u_src already holds its pixels, so id 3 gets the
    // older image without the flag.
    gl.Uniform1i(loc(f, "u_has_prev"), !older_nearer && old_copy != nullptr && !pr.noprev ? 1 : 0);
    gl.Uniform2f(loc(f, "u_zsize"), float(w2), float(h2));
    gl.Uniform2f(loc(f, "u_org"), float(x * scale), float(y * scale));
    gl.Uniform2f(loc(f, "u_srcorg"), 0.0f, 0.0f);
    gl.Uniform1f(loc(f, "u_S"), float(scale));
    gl.Uniform1i(loc(f, "u_dbg"), pr.debug);
    gl.DrawArrays(GL_TRIANGLES, 0, 3);
    gl.DepthFunc(GL_LESS);
    fgc.rp_ms[2] = double(gl_monotonic_ns() - passes) * 1e-6;

    // Ends on unit 0, which leaves it active for code that follows.
    for (GLenum unit : {GL_TEXTURE2, GL_TEXTURE1, GL_TEXTURE0}) {
        gl.ActiveTexture(unit);
        gl.BindTexture(GL_TEXTURE_2D, 0);
    }
    gl.BindVertexArray(0);
    gl.UseProgram(0);
    gl.BindFramebufferDriver(GL_FRAMEBUFFER, 0);
    gl.Viewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    // The passes turned scissoring on, so it has to be switched off if it was off at entry; blend
    // and stencil are off at this point and are only switched back on.
    if (!scissor) gl.Disable(GL_SCISSOR_TEST);
    if (blend) gl.Enable(GL_BLEND);
    if (stencil) gl.Enable(GL_STENCIL_TEST);
    fgc.reprojected++;
    return 1;
}
