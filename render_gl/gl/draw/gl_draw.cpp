// The console's drawing environment on the GPU and the primitive
// operations: untextured triangles and lines gather in one batch drawn per
// state change; textured triangles sample the raw VRAM words exactly as the
// console addresses texture pages, CLUTs and the texture window.
#include <algorithm>
#include <cmath>
#include <vector>

#include "gpu/backend/backend.h"
#include "gpu/ports/line_walk.h"
#include "render_gl/gl/draw/gl_internal.h"
#include "render_gl/gl/draw/gl_pgxp.h"
#include "gte/widescreen/widescreen.h"
#include "render_gl/neighbours.h"
#include "render_gl/gl/context/gl_settings.h"
#include "render_gl/hd/hd_textures.h"
#include "render_gl/hd/texture_banks_gl.h"

GlDrawState gds;

namespace {

struct UntexturedVertex {
    float x, y, r, g, b, code;
};
static_assert(sizeof(UntexturedVertex) == 24, "untextured vertex layout");

struct TexturedVertex {
    float pos[2], uv[2], col[4], tpage[2], clut[2], depth, raw, limits[4], semi, q, twin, hd_source[4], hd_mode,
        filter;
};
static_assert(sizeof(TexturedVertex) == 108, "textured vertex layout");

// Per GPU triangle, what the fragment stage needs to walk a triangle by the
// console's rule (seven texels of the record texture): top, middle and bottom
// vertex positions and the flags; their texture coordinates, u and v packed
// a byte per vertex; their 24-bit colours; the planes of u, v, red, green
// and blue (each the triangle's doubled area times the x and y gradients)
// and the doubled area. Flags 0: the plane is interpolated as the GPU does.
struct TriangleRecord {
    int32_t tm[4];
    int32_t b_flags[4];
    int32_t uv[4];
    int32_t colours[4];
    int32_t planes[3][4];
};
static_assert(sizeof(TriangleRecord) == kGlTriangleRecordTexels * 4 * sizeof(int32_t), "record layout");

// What a batch is drawn under, besides its vertices: blend, mask bits, the
// PGXP depth mode (0 none, 1 depth-tested, 2 the depth reset), whether its
// primitives are bloom sources, and its wide class.
struct BatchKey {
    int blend = -1;
    int mask_set = 0;
    int mask_check = 0;
    int depth = 0;
    int bloom = 0;
    int wide_class = 0;
    int filter = 0;        // textured: the filter key
    uint32_t window = 0;   // textured: the texture window word
    bool operator==(const BatchKey&) const = default;
};

// The pending untextured batch.
struct Batch {
    std::vector<UntexturedVertex> v;
    std::vector<TriangleRecord> records;
    BatchKey key;
} batch;

// The pending textured batch: triangles of any page, CLUT and blend mode
// but subtraction, drawn in one call with dual-source blending (each
// fragment gives its own destination factor).
struct TexturedBatch {
    std::vector<TexturedVertex> v;
    std::vector<TriangleRecord> records;
    GLuint hd_texture = 0;  // the replacement its triangles sample, 0 none
    GLuint bank = 0;        // the texture bank sampled in place of VRAM, 0 none
    bool live_clut = false; // with a bank: CLUTs still come from VRAM
    BatchKey key;
} tbatch;

// A textured triangle as the console gives it: integer vertices, texture
// coordinates and 24-bit colours.
struct ConsoleTriangle {
    int x[3], y[3], u[3], v[3];
    uint32_t colour[3];
};

constexpr float kDitherCode = 262144.0f;

int blend_argument() { return gds.blend_on ? gds.semi_mode : -1; }

// A vertex colour as 8-bit components: 15-bit colours of flat primitives
// become 8 x k, the 24-bit colours of shaded ones are taken as they are.
struct Rgb8 {
    uint32_t word;   // 0xBBGGRR
};
Rgb8 from15(uint16_t c) {
    return Rgb8{uint32_t(c & 31) << 3 | uint32_t((c >> 5) & 31) << 11 | uint32_t((c >> 10) & 31) << 19};
}
void vertex_colour(Rgb8 c, float* r, float* g, float* b) {
    *r = static_cast<float>(c.word & 0xFF) / 255.0f;
    *g = static_cast<float>((c.word >> 8) & 0xFF) / 255.0f;
    *b = static_cast<float>((c.word >> 16) & 0xFF) / 255.0f;
}

// Hands the GPU triangles' records to the fragment stage (texture unit 1).
void bind_records(const TriangleRecord* records, int triangles) {
    gl.ActiveTexture(GL_TEXTURE1);
    gl.BindTexture(GL_TEXTURE_2D, glc.triangle_records);
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
    gl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kGlTriangleRecordTexels, triangles, GL_RGBA_INTEGER, GL_INT, records);
    gl.ActiveTexture(GL_TEXTURE0);
}

void unbind_records() {
    gl.ActiveTexture(GL_TEXTURE1);
    gl.BindTexture(GL_TEXTURE_2D, 0);
    gl.ActiveTexture(GL_TEXTURE0);
}

// Set while the full-width case of a flat rectangle draws its VRAM part.
bool wide_suppressed = false;

// PGXP depth passes around a batch's draw (mode 1 depth-tested, 2 the depth
// reset). The colour pass of a depth-tested batch tests against a depth
// biased toward the viewer, so near-coplanar faces of one object do not
// fight; a depth-only pass then stores the unbiased depth.
void depth_begin(GLuint program, int mode) {
    if (mode == 0) return;
    gl.Enable(GL_DEPTH_TEST);
    if (mode == 2) {
        gl.DepthMask(GL_TRUE);
        gl.DepthFunc(GL_ALWAYS);
        gl.Disable(GL_STENCIL_TEST);
        gl.ColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
        return;
    }
    gl.DepthMask(GL_FALSE);
    gl.DepthFunc(GL_LEQUAL);
    gl.Uniform1f(gl.GetUniformLocation(program, "u_zbias"), pgxp_depth_tolerance());
}

template <typename Draw>
void depth_end(GLuint program, int mode, bool textured, const Draw& draw) {
    if (mode == 0) return;
    if (mode == 1) {
        gl.Uniform1f(gl.GetUniformLocation(program, "u_zbias"), 0.0f);
        const bool stencil = gl.IsEnabled(GL_STENCIL_TEST), blend = gl.IsEnabled(GL_BLEND);
        gl.Disable(GL_STENCIL_TEST);
        gl.Disable(GL_BLEND);
        gl.ColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
        gl.DepthMask(GL_TRUE);
        if (textured) gl.Uniform1i(gl.GetUniformLocation(program, "u_semipass"), 0);
        draw();
        gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        if (stencil) gl.Enable(GL_STENCIL_TEST);
        if (blend) gl.Enable(GL_BLEND);
    }
    gl.DepthMask(GL_TRUE);
    gl.Disable(GL_DEPTH_TEST);
    if (mode == 2) gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

// Bloom-source marking: stencil bit 1 set under the fragments of 3D
// primitives and additive texels (u_bcls 1); an opaque primitive first
// clears the mark under itself (u_bcls 2). Colour writes and blending are
// off; the stencil rule in force is restored by the caller's next draw.
template <typename Draw>
void bloom_mark(GLuint program, const BatchKey& key, bool textured, const Draw& draw) {
    if (!gl_bloom_marking()) return;
    const bool blend = gl.IsEnabled(GL_BLEND), stencil = gl.IsEnabled(GL_STENCIL_TEST);
    gl.ColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    gl.Disable(GL_BLEND);
    gl.Enable(GL_STENCIL_TEST);
    gl.StencilMask(2);
    gl.StencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    const GLint bcls = gl.GetUniformLocation(program, "u_bcls");
    if (!textured)
        gl.Uniform1i(gl.GetUniformLocation(program, "u_badd"), key.blend == 1 || key.blend == 3 ? 1 : 0);
    if (key.blend < 0) {
        gl.StencilFunc(GL_ALWAYS, 0, 2);
        gl.Uniform1i(bcls, 2);
        draw();
    }
    gl.StencilFunc(GL_ALWAYS, 2, 2);
    gl.Uniform1i(bcls, 1);
    draw();
    gl.Uniform1i(bcls, 0);
    if (!textured) gl.Uniform1i(gl.GetUniformLocation(program, "u_badd"), 0);
    gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    if (blend) gl.Enable(GL_BLEND);
    if (!stencil) gl.Disable(GL_STENCIL_TEST);
    gl.StencilMask(1);
    gl_apply_stencil_rule_for(key.mask_set, key.mask_check);
}

// Where a batch goes beside the VRAM surface: the wide target to draw into
// at once (fbo 0: none), and whether the high-resolution windows are drawn
// at once too (otherwise the queue draws them, or there are none).
struct RerenderPlan {
    GlWideTarget now;
    bool windows_now = false;
};

// Where a queued draw replays: its wide target, or a high-resolution window.
struct ReplayTarget {
    GlWideTarget wide;
    int window = -1;
};

// The wide re-render of a batch about to be drawn into the VRAM surface:
// skipped, drawn at once, or queued. In high-resolution window mode the
// queue also takes the batch's draws into the windows; whatever is drawn
// into them at once comes after every queued record, so the queue is
// flushed first then (before the caller sets up its own draw).
RerenderPlan wide_rerender(int kind, const BatchKey& key, const void* vertices, size_t vertex_bytes,
                           const TriangleRecord* records, int count, const float* xs, size_t x_stride,
                           GLuint hd_texture = 0, GLuint bank = 0, bool live_clut = false) {
    RerenderPlan plan;
    const bool hires = gl_hires_windows_queued();
    GlQueuedBatch q;
    q.kind = kind;
    q.blend = key.blend;
    q.mask_set = key.mask_set;
    q.mask_check = key.mask_check;
    q.depth = key.depth;
    q.bloom = key.bloom;
    q.interlace = gds.interlace_skip;
    q.area[0] = gds.area_left;
    q.area[1] = gds.area_top;
    q.area[2] = gds.area_right;
    q.area[3] = gds.area_bottom;
    q.hd_texture = hd_texture;
    q.bank = bank;
    q.live_clut = live_clut;
    q.vert_bytes = vertex_bytes;
    q.rec_bytes = size_t(count / 3) * sizeof(TriangleRecord);
    q.count = count;
    // The batch for the windows alone (no wide target).
    auto windows_only = [&] {
        if (!hires) return;
        bool reaches = false;
        for (int i = 0; i < ghires.count; ++i)
            reaches = reaches || (std::max(q.area[0], ghires.windows[i].x0) < std::min(q.area[2] + 1, ghires.windows[i].x1));
        if (!reaches) return;
        if (!gl_wide_queue_append(q, vertices, records)) plan.windows_now = true;
    };
    auto finish = [&] {
        if (plan.windows_now && gl_wide_queue_size() > 0) gl_flush_wide_queue();
        return plan;
    };
    // Without a wide draw the windows still take the batch through the
    // queue, as they take the batches the fast mode keeps out of the
    // surface: one bind of a window serves many batches.
    if (gwide.selected == 0 || wide_suppressed || ws_ablate_mode() == 1) {
        windows_only();
        return finish();
    }
    float lo = 1e30f, hi = -1e30f, ylo = 1e30f, yhi = -1e30f;
    for (int i = 0; i < count; ++i) {
        const float* p = reinterpret_cast<const float*>(reinterpret_cast<const uint8_t*>(xs) + i * x_stride);
        lo = std::min(lo, p[0]);
        hi = std::max(hi, p[0]);
        ylo = std::min(ylo, p[1]);
        yhi = std::max(yhi, p[1]);
    }
    // Untextured batches carry no class of their own: only with stretching
    // off (as the render side last heard it) may they skip the surface.
    const bool fast_eligible = kind == 1 ? key.wide_class == 0 : gl_wide_engine_words().backdrop == 0;
    if (fast_eligible && wide_fits_centre(lo, hi)) {
        windows_only();
        return finish();
    }
    GlWideTarget t = gl_wide_target(key.wide_class);
    if (t.fbo == 0) {
        windows_only();
        return finish();
    }
    if (t.xscale != 1.0f) gwide_stretched_draws++;
    if (!key.mask_check) {
        // The dirty box, stretched as the vertex stage stretches.
        auto stretch = [&](float x) {
            if (t.xscale < 0) {
                const float sc = -t.xscale, h = (float(gwide.width) / 2.0f) / sc;
                if (x < t.xcenter - h) return t.xcenter - h + (x - t.xcenter + h) * sc;
                if (x > t.xcenter + h) return t.xcenter + h + (x - t.xcenter - h) * sc;
                return x;
            }
            return (x - t.xcenter) * t.xscale + t.xcenter;
        };
        const float a = stretch(lo), b = stretch(hi);
        if (GlWideSlot* slot = gl_wide_selected_slot())
            gl_wide_grow_box(*slot, int(std::floor(std::min(a, b))) + t.offset - 2,
                             std::max(int(std::floor(ylo)) - 2, 0), int(std::ceil(std::max(a, b))) + t.offset + 3,
                             std::min(int(std::ceil(yhi)) + 3, 512));
    }
    const bool queue_wide = hires ? ws_ablate_mode() == 0 : gl_wide_queue_enabled() && ws_ablate_mode() == 0;
    if (queue_wide) {
        q.target = t;
        if (gl_wide_queue_append(q, vertices, records)) return finish();
        // The queue could not grow (it was flushed): everything at once.
        plan.now = t;
        plan.windows_now = hires;
        return finish();
    }
    plan.now = t;
    windows_only();
    return finish();
}

// Draws a batch whose program, vertices and state are set up: a replay
// into its one target, or the VRAM surface followed by what the plan draws
// at once.
template <typename Issue>
void replay_or_draw(GLuint prog, const ReplayTarget* only, const RerenderPlan& plan, const Issue& issue) {
    if (only && only->window >= 0) {
        const int area[4] = {gds.area_left, gds.area_top, gds.area_right, gds.area_bottom};
        if (gl_hires_bind_window(prog, only->window, area)) {
            issue();
            gl_hires_unbind_window(prog);
        }
        return;
    }
    GlWideTarget wide;
    if (only) {
        wide = only->wide;
    } else {
        gl_bind_vram_target(true);
        issue();
        wide = plan.now;
    }
    if (wide.fbo) {
        gl_wide_bind_draw(prog, wide);
        if (ws_ablate_mode() != 2) issue();
        gl_wide_unbind_draw(prog, wide);
    }
    if (!only && plan.windows_now)
        gl_hires_each_window(prog, [](void* c) { (*static_cast<const Issue*>(c))(); }, const_cast<Issue*>(&issue));
}

void draw_untextured(const UntexturedVertex* v, const TriangleRecord* records, int count, const BatchKey& key,
                     const ReplayTarget* only = nullptr) {
    if (key.mask_check) gl_mask_stencil_rebuild();
    RerenderPlan plan;
    if (!only)
        plan = wide_rerender(2, key, v, size_t(count) * sizeof(UntexturedVertex), records, count, &v[0].x,
                             sizeof(UntexturedVertex));
    gl_gpu_count_batch();
    bind_records(records, count / 3);
    gl_set_blend_state(key.blend);
    // The batch was gathered under its own mask state, not the current one.
    gl_apply_stencil_rule_for(key.mask_set, key.mask_check);
    const GLuint prog = glc.geo_program;
    gl.UseProgram(prog);
    gl.Uniform1i(gl.GetUniformLocation(prog, "u_interlace"), gds.interlace_skip);
    gl.BindVertexArray(glc.geo_vao);
    gl.BindBuffer(GL_ARRAY_BUFFER, glc.geo_vbo);
    gl.BufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(count * sizeof(UntexturedVertex)), v, GL_STREAM_DRAW);
    auto plain = [&] { gl.DrawArrays(GL_TRIANGLES, 0, count); };
    auto issue = [&] {
        depth_begin(prog, key.depth);
        plain();
        depth_end(prog, key.depth, false, plain);
        if (key.depth != 2) bloom_mark(prog, key, false, plain);
    };
    replay_or_draw(prog, only, plan, issue);
    gl_clear_blend_state();
    unbind_records();
    gl.Disable(GL_STENCIL_TEST);
    gl.Disable(GL_SCISSOR_TEST);
    gl.BindVertexArray(0);
    gl.UseProgram(0);
    gl.BindFramebufferDriver(GL_FRAMEBUFFER, 0);
}

bool dither_eligible_untextured() { return gds.shaded && gds.dither_on && glc.dithering != 0; }

TriangleRecord console_record(const ConsoleTriangle& c);
int grown_outline(const float* x, const float* y, float* gx, float* gy);

void depth_reset();

// The core of every untextured primitive. A triangle that walks (flat or
// shaded, with integer vertices) is drawn by the console's rule.
void draw_primitive(const int* xs, const int* ys, const Rgb8* cs, int count, int blend, bool walk = false) {
    gl_flush_textured();
    gl_vram_sync_textures();
    int minx = xs[0], maxx = xs[0], miny = ys[0], maxy = ys[0];
    for (int i = 1; i < count; ++i) {
        minx = std::min(minx, xs[i]);
        maxx = std::max(maxx, xs[i]);
        miny = std::min(miny, ys[i]);
        maxy = std::max(maxy, ys[i]);
    }
    gl_vram_note_draw(minx, miny, maxx, maxy);
    const float code = (gds.mask_set ? 1.0f : 0.0f) + (dither_eligible_untextured() ? kDitherCode : 0.0f);
    if (count == 2) {
        // A line is the console's step-by-step walk from end to end: each
        // pixel one native pixel square, a row's run of pixels of one colour
        // one quad.
        std::vector<UntexturedVertex> quads;
        const bool shaded = gds.shaded;
        auto quad = [&](int x0, int x1, int y, uint32_t word) {
            float r, g, b;
            vertex_colour(Rgb8{word}, &r, &g, &b);
            const float l = static_cast<float>(x0), rt = static_cast<float>(x1 + 1);
            const float t = static_cast<float>(y), bt = static_cast<float>(y + 1);
            const UntexturedVertex q[6] = {{l, t, r, g, b, code},  {rt, t, r, g, b, code}, {l, bt, r, g, b, code},
                                           {rt, t, r, g, b, code}, {l, bt, r, g, b, code}, {rt, bt, r, g, b, code}};
            quads.insert(quads.end(), q, q + 6);
        };
        const GpuLineColours colours(xs[0], ys[0], cs[0].word, xs[1], ys[1], cs[1].word);
        auto colour_at = [&](int k) { return shaded ? colours.colour(k) : cs[0].word; };
        int run_x0 = 0, run_x1 = 0, run_y = 0;
        uint32_t run_colour = 0;
        gpu_walk_line(xs[0], ys[0], xs[1], ys[1], [&](int k, int x, int y) {
            const uint32_t c = colour_at(k);
            if (k > 0 && y == run_y && c == run_colour && (x == run_x1 + 1 || x == run_x0 - 1)) {
                run_x0 = std::min(run_x0, x);
                run_x1 = std::max(run_x1, x);
                return;
            }
            if (k > 0) quad(run_x0, run_x1, run_y, run_colour);
            run_x0 = run_x1 = x;
            run_y = y;
            run_colour = c;
        });
        quad(run_x0, run_x1, run_y, run_colour);
        BatchKey key;
        key.blend = blend;
        key.mask_set = gds.mask_set;
        key.mask_check = gds.mask_check;
        if (!batch.v.empty() && (!(batch.key == key) || batch.v.size() + quads.size() > 8190)) gl_flush_untextured();
        batch.key = key;
        batch.v.insert(batch.v.end(), quads.begin(), quads.end());
        batch.records.resize(batch.records.size() + quads.size() / 3, TriangleRecord{});
        return;
    }
    BatchKey key;
    key.blend = blend;
    key.mask_set = gds.mask_set;
    key.mask_check = gds.mask_check;
    float fx[3];
    for (int i = 0; i < 3; ++i) fx[i] = gds.precise_xy_on ? gds.precise_x[i] : static_cast<float>(xs[i]);
    key.wide_class = wide_class(fx, 3, false);
    key.depth = pgxp_depth_flag(blend, gds.precise_xy_on, gds.precise_z_on, gds.precise_z, depth_reset);
    key.bloom = gl_bloom_marking() && gds.precise_xy_on && gds.precise_z_on ? 1 : 0;
    if (!batch.v.empty() && (!(batch.key == key) || batch.v.size() > 8187)) gl_flush_untextured();
    batch.key = key;
    if (walk && !gds.precise_xy_on) {
        // Collinear vertices cover no pixel by the console's walk.
        if (int64_t(xs[1] - xs[0]) * (ys[2] - ys[0]) == int64_t(xs[2] - xs[0]) * (ys[1] - ys[0])) return;
        ConsoleTriangle c{};
        float x[3], y[3], gx[6], gy[6];
        for (int i = 0; i < 3; ++i) {
            c.x[i] = xs[i];
            c.y[i] = ys[i];
            c.colour[i] = cs[i].word;
            x[i] = static_cast<float>(xs[i]);
            y[i] = static_cast<float>(ys[i]);
        }
        TriangleRecord rec = console_record(c);
        // A triangle too large for the fragment stage's arithmetic (only
        // widescreen x can make one) takes the GPU's plane below.
        if (rec.b_flags[2] != 0) {
            rec.b_flags[2] |= gds.shaded ? 2 : 0;
            const int corners = grown_outline(x, y, gx, gy);
            float r, g, b;
            vertex_colour(cs[0], &r, &g, &b);
            for (int i = 0; i < corners; ++i) batch.v.push_back(UntexturedVertex{gx[i], gy[i], r, g, b, code});
            batch.records.insert(batch.records.end(), corners / 3, rec);
            return;
        }
    }
    UntexturedVertex tri[3];
    for (int i = 0; i < 3; ++i) {
        float r, g, b;
        vertex_colour(cs[i], &r, &g, &b);
        const float x = fx[i];
        const float y = gds.precise_xy_on ? gds.precise_y[i] : static_cast<float>(ys[i]);
        tri[i] = UntexturedVertex{x, y, r, g, b, code};
    }
    if (gds.precise_xy_on && gds.precise_z_on) {
        const bool cp = pgxp_color_perspective_on();
        float z[3] = {gds.precise_z[0], gds.precise_z[1], gds.precise_z[2]};
        const float width = key.depth == 1 ? pgxp_seam_width(pgxp_seam_mode(), glc.draw_scale) : 0.0f;
        float px[3], py[3], nx[3], ny[3], wts[9];
        for (int i = 0; i < 3; ++i) {
            px[i] = tri[i].x;
            py[i] = tri[i].y;
        }
        if (pgxp_seam_widen(px, py, width, nx, ny, wts)) {
            const UntexturedVertex old[3] = {tri[0], tri[1], tri[2]};
            float inv[3], colours[9];
            for (int i = 0; i < 3; ++i) inv[i] = 1.0f / z[i];
            pgxp_reinterpolate(wts, &old[0].r, sizeof(UntexturedVertex) / sizeof(float), 3, cp ? inv : nullptr,
                               colours);
            float nz[3];
            for (int i = 0; i < 3; ++i) nz[i] = pgxp_widened_depth(wts + 3 * i, z);
            for (int i = 0; i < 3; ++i) {
                tri[i].x = nx[i];
                tri[i].y = ny[i];
                tri[i].r = colours[3 * i];
                tri[i].g = colours[3 * i + 1];
                tri[i].b = colours[3 * i + 2];
                z[i] = nz[i];
            }
            pgxp_count_seam_widened();
        }
        for (int i = 0; i < 3; ++i)
            tri[i].code = pgxp_untextured_code(gds.mask_set, dither_eligible_untextured(), z[i], cp);
    }
    batch.v.insert(batch.v.end(), tri, tri + 3);
    batch.records.push_back(TriangleRecord{});
    PgxpLogVertex lv[3];
    for (int i = 0; i < 3; ++i) lv[i] = {tri[i].x, tri[i].y, gds.precise_z_on ? gds.precise_z[i] : 0.0f};
    pgxp_tri_log('G', key.depth, blend, gds.precise_z_on, lv, gds.area_left, gds.area_top, gds.area_right,
                 gds.area_bottom);
}

// The depth reset: a rectangle over the drawing area, widened by 1024 on both
// sides so the wide surfaces' margins are cleared too, whose depth-clear
// vertices write the far depth everywhere under it.
void depth_reset() {
    gl_flush_untextured();
    gl_flush_textured();
    const float l = float(gds.area_left - 1024), r = float(gds.area_right + 1 + 1024);
    const float t = float(gds.area_top), b = float(gds.area_bottom + 1);
    const UntexturedVertex q[6] = {{l, t, 0, 0, 0, -1.0f}, {r, t, 0, 0, 0, -1.0f}, {l, b, 0, 0, 0, -1.0f},
                                   {r, t, 0, 0, 0, -1.0f}, {l, b, 0, 0, 0, -1.0f}, {r, b, 0, 0, 0, -1.0f}};
    batch.key = BatchKey{};
    batch.key.mask_set = gds.mask_set;
    batch.key.depth = 2;
    batch.v.assign(q, q + 6);
    batch.records.assign(2, TriangleRecord{});
    gl_flush_untextured();
}

// A texture page's columns for its colour depth, for the stale-word test.
int page_width(int depth) { return depth == 0 ? 64 : depth == 1 ? 128 : 256; }

// Draws textured vertices: blend < 0 means the dual-source batch (opaque
// and semi-transparent texels alike), 2 the two passes of subtraction.
void draw_textured(const TexturedVertex* tv, const TriangleRecord* records, int count, const BatchKey& key,
                   GLuint hd_texture, GLuint bank, bool live_clut, const ReplayTarget* only = nullptr) {
    const int mask_set = key.mask_set, mask_check = key.mask_check, blend = key.blend;
    if (mask_check) gl_mask_stencil_rebuild();
    RerenderPlan plan;
    if (!only)
        plan = wide_rerender(1, key, tv, size_t(count) * sizeof(TexturedVertex), records, count, tv[0].pos,
                             sizeof(TexturedVertex), hd_texture, bank, live_clut);
    gl_gpu_count_batch();
    gl.UseProgram(glc.tex_program);
    gl.Uniform1i(gl.GetUniformLocation(glc.tex_program, "u_interlace"), gds.interlace_skip);
    bind_records(records, count / 3);
    gl.ActiveTexture(GL_TEXTURE3);
    gl.BindTexture(GL_TEXTURE_2D, bank != 0 && !live_clut ? bank : glc.clut_words);
    gl.ActiveTexture(GL_TEXTURE2);
    gl.BindTexture(GL_TEXTURE_2D, hd_texture);
    gl.ActiveTexture(GL_TEXTURE0);
    gl.BindTexture(GL_TEXTURE_2D, bank != 0 ? bank : glc.vram_native_r16);
    gl.Uniform1i(gl.GetUniformLocation(glc.tex_program, "u_maskset"), mask_set);
    const GLint pass = gl.GetUniformLocation(glc.tex_program, "u_semipass");
    const GLint semimode = gl.GetUniformLocation(glc.tex_program, "u_semimode");
    gl.BindVertexArray(glc.tex_vao);
    gl.BindBuffer(GL_ARRAY_BUFFER, glc.tex_vbo);
    gl.BufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(count * sizeof(TexturedVertex)), tv, GL_STREAM_DRAW);
    gl_apply_stencil_rule_for(mask_set, mask_check);
    const GLuint prog = glc.tex_program;
    auto plain = [&] { gl.DrawArrays(GL_TRIANGLES, 0, count); };
    auto colour = [&] {
        if (blend != 2) {
            gl.Uniform1i(pass, 0);
            gl.Uniform1i(semimode, 4);
            gl.Enable(GL_BLEND);
            gl.BlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
            gl.BlendFuncSeparate(GL_ONE, GL_SRC1_ALPHA, GL_ONE, GL_ZERO);
            gl.DrawArrays(GL_TRIANGLES, 0, count);
            gl_clear_blend_state();
        } else {
            gl.Uniform1i(semimode, 2);
            gl.Uniform1i(pass, 1);
            gl.DrawArrays(GL_TRIANGLES, 0, count);
            gl.Uniform1i(pass, 2);
            gl_set_blend_state(2);
            gl.DrawArrays(GL_TRIANGLES, 0, count);
            gl_clear_blend_state();
        }
    };
    auto issue = [&] {
        depth_begin(prog, key.depth);
        colour();
        depth_end(prog, key.depth, true, plain);
        bloom_mark(prog, key, true, plain);
    };
    replay_or_draw(prog, only, plan, issue);
    // The stencil took mask_set while alpha took STP or mask_set.
    if (!mask_check && !mask_set) gds.stencil_in_sync = false;
    unbind_records();
    if (hd_texture != 0) {
        gl.ActiveTexture(GL_TEXTURE2);
        gl.BindTexture(GL_TEXTURE_2D, 0);
        gl.ActiveTexture(GL_TEXTURE0);
    }
    gl.BindTexture(GL_TEXTURE_2D, 0);
    gl.Disable(GL_STENCIL_TEST);
    gl.Disable(GL_SCISSOR_TEST);
    gl.BindVertexArray(0);
    gl.UseProgram(0);
    gl.BindFramebufferDriver(GL_FRAMEBUFFER, 0);
}

// The record of a triangle walked by the console's rule: its vertices sorted
// top, middle, bottom (the order among equal rows does not matter).
TriangleRecord console_record(const ConsoleTriangle& c) {
    int o[3] = {0, 1, 2};
    if (c.y[o[1]] < c.y[o[0]]) std::swap(o[0], o[1]);
    if (c.y[o[2]] < c.y[o[1]]) std::swap(o[1], o[2]);
    if (c.y[o[1]] < c.y[o[0]]) std::swap(o[0], o[1]);
    TriangleRecord r{};
    r.tm[0] = c.x[o[0]];
    r.tm[1] = c.y[o[0]];
    r.tm[2] = c.x[o[1]];
    r.tm[3] = c.y[o[1]];
    r.b_flags[0] = c.x[o[2]];
    r.b_flags[1] = c.y[o[2]];
    r.b_flags[2] = 1;
    for (int k = 0; k < 3; ++k) {
        r.uv[0] |= (c.u[o[k]] & 0xFF) << (8 * k);
        r.uv[1] |= (c.v[o[k]] & 0xFF) << (8 * k);
        r.colours[k] = static_cast<int32_t>(c.colour[o[k]] & 0xFFFFFF);
    }
    // The planes of the five attributes (bytes as the record holds them).
    // Colours are exact, doubled with the area: the console rounds each to
    // nearest, so the fragment stage adds half the doubled area, a half
    // unit. Texture coordinates step by the console's gradients, 4096 times
    // the exact ones truncated, from half of 4096.
    const int64_t dx1 = c.x[1] - c.x[0], dy1 = c.y[1] - c.y[0], dx2 = c.x[2] - c.x[0], dy2 = c.y[2] - c.y[0];
    const int64_t det = dx1 * dy2 - dx2 * dy1;
    const int64_t sign = det < 0 ? -2 : 2;
    const int64_t area = det * sign;
    const int64_t span_x = std::max({c.x[0], c.x[1], c.x[2]}) - std::min({c.x[0], c.x[1], c.x[2]});
    const int64_t span_y = std::max({c.y[0], c.y[1], c.y[2]}) - std::min({c.y[0], c.y[1], c.y[2]});
    // The fragment stage works in 32 bits: a plane is evaluated as
    // nx dx + ny dy over the triangle, with its divisor (the area or 4096)
    // times the scale (up to 32).
    bool fits = area > 0 && area < (int64_t(1) << 25);
    for (int k = 0; k < 5; ++k) {
        auto attr = [&](int i) {
            return k == 0 ? c.u[i] & 0xFF : k == 1 ? c.v[i] & 0xFF : int((c.colour[i] >> (8 * (k - 2))) & 0xFF);
        };
        const int64_t da1 = attr(1) - attr(0), da2 = attr(2) - attr(0);
        const int64_t gx = da1 * dy2 - da2 * dy1, gy = da2 * dx1 - da1 * dx2;
        const bool texture = k < 2;
        const int64_t nx = texture ? (det == 0 ? 0 : 4096 * gx / det) : sign * gx;
        const int64_t ny = texture ? (det == 0 ? 0 : 4096 * gy / det) : sign * gy;
        if (std::abs(nx) * span_x + std::abs(ny) * span_y >= (int64_t(1) << 30) ||
            std::abs(nx) + std::abs(ny) >= (int64_t(1) << 24))
            fits = false;
        r.planes[k / 2][(k % 2) * 2] = static_cast<int32_t>(nx);
        r.planes[k / 2][(k % 2) * 2 + 1] = static_cast<int32_t>(ny);
    }
    r.planes[2][2] = static_cast<int32_t>(area);
    if (!fits) r.b_flags[2] = 0;
    return r;
}

// Where the GPU rasterises a triangle that the fragment stage walks by the
// console's rule: the triangle grown by an eighth of a pixel on every side,
// so that every pixel whose corner lies inside or on an edge gets a
// fragment, whatever the GPU's sample position and tie rule. A triangle
// with an angle so sharp that its grown corner would reach far out becomes
// its grown bounding box (two triangles) instead. Returns the corner count
// (3 or 6) written to gx, gy.
int grown_outline(const float* x, const float* y, float* gx, float* gy) {
    constexpr float kGrow = 0.125f;
    const float area = (x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0]);
    const float sign = area > 0 ? 1.0f : -1.0f;
    float nx[3], ny[3];  // outward unit normal of the edge from vertex i to i + 1
    for (int i = 0; i < 3; ++i) {
        const int j = (i + 1) % 3;
        const float dx = x[j] - x[i], dy = y[j] - y[i];
        const float len = std::sqrt(dx * dx + dy * dy);
        nx[i] = sign * dy / len;
        ny[i] = -sign * dx / len;
    }
    bool sharp = false;
    for (int i = 0; i < 3; ++i) {
        const int p = (i + 2) % 3;  // the edge arriving at vertex i
        const float k = 1.0f + nx[p] * nx[i] + ny[p] * ny[i];
        if (k < 1.0f / 512.0f) {
            sharp = true;
            break;
        }
        gx[i] = x[i] + kGrow * (nx[p] + nx[i]) / k;
        gy[i] = y[i] + kGrow * (ny[p] + ny[i]) / k;
    }
    if (!sharp) return 3;
    const float x0 = std::min({x[0], x[1], x[2]}) - kGrow, x1 = std::max({x[0], x[1], x[2]}) + kGrow;
    const float y0 = std::min({y[0], y[1], y[2]}) - kGrow, y1 = std::max({y[0], y[1], y[2]}) + kGrow;
    const float bx[6] = {x0, x1, x0, x1, x0, x1}, by[6] = {y0, y0, y1, y0, y1, y1};
    std::copy(bx, bx + 6, gx);
    std::copy(by, by + 6, gy);
    return 6;
}

void pgxp_textured_vertices(TexturedVertex* tv, int depth_flag, bool dither);

void draw_textured_triangle(const float* x, const float* y, const float* u, const float* v, const float (*col)[3],
                            uint16_t clut_x, uint16_t clut_y, uint16_t texpage, int raw, int blend,
                            const float* limits, bool rect, const ConsoleTriangle* console = nullptr,
                            const int* hd_bounds = nullptr) {
    gl_flush_untextured();
    gl_vram_sync_textures();
    const int depth = (texpage & 0x100) ? 2 : (((texpage >> 7) & 3) == 1 ? 1 : 0);
    const int px = (texpage & 0xF) * 64, py = (texpage & 0x10) ? 256 : 0;
    // The word texture must hold what was drawn into the page and the CLUT.
    const GlRect& st = gsync.stale_words;
    const GLuint bank = gl_bank_texture();
    const bool live_clut = bank != 0 && gl_bank_live_clut();
    if (st.valid && (bank == 0 || live_clut)) {
        const bool page = bank == 0 && px <= st.x1 && px + page_width(depth) - 1 >= st.x0 && py <= st.y1 && py + 255 >= st.y0;
        const int clut_w = depth == 0 ? 16 : 256;
        const bool clut = depth != 2 && clut_x <= st.x1 && clut_x + clut_w - 1 >= st.x0 && clut_y >= st.y0 &&
                          clut_y <= st.y1;
        if (page || clut) {
            gl_flush_textured();
            gl_flush_wide_queue();
            gl_vram_refresh_words();
        }
    }
    if (bank == 0 || live_clut) gl_clut_cache_load(clut_x, clut_y, depth);
    GlHdBinding hd;
    if (gsync.hd_texture_mode && bank == 0) {
        const int clamp_rect[4] = {static_cast<int>(limits[0]), static_cast<int>(limits[1]),
                                   static_cast<int>(limits[2]), static_cast<int>(limits[3])};
        hd = gl_hd_lookup(texpage, clut_x, clut_y, hd_bounds ? hd_bounds : clamp_rect, gds.tw_word, blend >= 0);
    }
    float minx = x[0], maxx = x[0], miny = y[0], maxy = y[0];
    for (int i = 1; i < 3; ++i) {
        minx = std::min(minx, x[i]);
        maxx = std::max(maxx, x[i]);
        miny = std::min(miny, y[i]);
        maxy = std::max(maxy, y[i]);
    }
    gprims.textured++;
    gl_vram_note_draw(static_cast<int>(std::floor(minx)), static_cast<int>(std::floor(miny)),
                      static_cast<int>(std::ceil(maxx)) - 1, static_cast<int>(std::ceil(maxy)) - 1);
    const bool dither = glc.dithering != 0 && gds.dither_on && !raw && !rect;
    // A primitive with precise positions or perspective weights resolves its
    // footprint when texture LOD is on; a rectangle never does.
    const bool precise = !rect && (gds.precise_xy_on || gds.precise_w_on);
    const int filter = bank != 0 ? 0 : glc.texture_filter + (precise && texture_lod_on() ? 16 : 0);
    const float semi = static_cast<float>((blend >= 0 ? blend + 1 : 0) + (dither ? 8 : 0));
    TexturedVertex tv[6];
    TriangleRecord records[2] = {};
    float gx[6], gy[6];
    int count = 3;
    if (console != nullptr) {
        count = grown_outline(x, y, gx, gy);
        records[0] = records[1] = console_record(*console);
    }
    for (int i = 0; i < 3; ++i) {
        TexturedVertex& t = tv[i];
        t = TexturedVertex{};
        t.pos[0] = console != nullptr ? gx[i] : x[i];
        t.pos[1] = console != nullptr ? gy[i] : y[i];
        t.uv[0] = u[i];
        t.uv[1] = v[i];
        t.col[0] = col[i][0];
        t.col[1] = col[i][1];
        t.col[2] = col[i][2];
        t.col[3] = 1.0f;
        t.tpage[0] = static_cast<float>(px);
        t.tpage[1] = static_cast<float>(py);
        t.clut[0] = clut_x;
        t.clut[1] = clut_y;
        t.depth = static_cast<float>(depth);
        t.raw = raw ? 1.0f : 0.0f;
        for (int k = 0; k < 4; ++k) t.limits[k] = limits[k];
        t.semi = semi;
        t.q = 0.0f;
        t.twin = static_cast<float>(gds.tw_word & 0xFFFFF);
        for (int k = 0; k < 4; ++k) t.hd_source[k] = hd.source[k];
        t.hd_mode = static_cast<float>(hd.mode);
        t.filter = static_cast<float>(filter);
    }
    // The bounding box's corners carry the first vertex's values: the
    // fragment stage takes everything it uses from the record.
    for (int i = 3; i < count; ++i) {
        tv[i] = tv[0];
        tv[i].pos[0] = gx[i];
        tv[i].pos[1] = gy[i];
    }
    BatchKey key;
    key.blend = blend != 2 ? -1 : 2;
    key.mask_set = gds.mask_set;
    key.mask_check = gds.mask_check;
    // Sprites are backdrops as often as triangles are.
    key.wide_class = wide_class(x, 3, false);
    key.filter = filter;
    key.window = gds.tw_word & 0xFFFFF;
    if (console == nullptr && !rect) {
        key.depth = pgxp_depth_flag(blend, gds.precise_xy_on, gds.precise_z_on, gds.precise_z, depth_reset);
        key.bloom = gl_bloom_marking() && gds.precise_xy_on && gds.precise_z_on ? 1 : 0;
        pgxp_textured_vertices(tv, key.depth, dither);
    }
    PgxpLogVertex lv[3];
    for (int i = 0; i < 3; ++i) lv[i] = {tv[i].pos[0], tv[i].pos[1], gds.precise_z_on ? gds.precise_z[i] : 0.0f};
    if (!rect) pgxp_tri_log('T', key.depth, blend, gds.precise_z_on, lv, gds.area_left, gds.area_top,
                            gds.area_right, gds.area_bottom);
    // A semi-transparent triangle is drawn in a batch of its own, unless it
    // samples a bank whose blends the mods let share one.
    const bool alone =
        blend >= 0 && !texture_bank_sampling_applies(bank != 0, uint32_t(gds.mask_check), uint32_t(blend));
    if (blend != 2) {
        if (!tbatch.v.empty() &&
            (tbatch.hd_texture != hd.texture || tbatch.bank != bank || tbatch.live_clut != live_clut || alone)) {
            gbatch.reasons[0]++;
            gl_flush_textured();
        } else if (!tbatch.v.empty() && (tbatch.key.mask_set != key.mask_set || tbatch.key.mask_check != key.mask_check)) {
            gbatch.reasons[2]++;
            gl_flush_textured();
        } else if (!tbatch.v.empty() && key.mask_check != 0 && tbatch.key.filter != key.filter) {
            // Filter and window travel in the vertex; they split a batch only
            // where its triangles must reach the surface one at a time.
            gbatch.reasons[3]++;
            gl_flush_textured();
        } else if (!tbatch.v.empty() && tbatch.key.wide_class != key.wide_class) {
            gbatch.reasons[4]++;
            gl_flush_textured();
        } else if (!tbatch.v.empty() && (key.mask_check != 0 || !texture_window_batching_on()) &&
                   tbatch.key.window != key.window) {
            gbatch.reasons[5]++;
            gl_flush_textured();
        } else if (!tbatch.v.empty() && (tbatch.key.depth != key.depth || tbatch.key.bloom != key.bloom)) {
            gbatch.reasons[7]++;
            gl_flush_textured();
        } else if (tbatch.v.size() > 8187) {
            gbatch.reasons[6]++;
            gl_flush_textured();
        }
        tbatch.hd_texture = hd.texture;
        tbatch.bank = bank;
        tbatch.live_clut = live_clut;
        tbatch.key = key;
        tbatch.v.insert(tbatch.v.end(), tv, tv + count);
        tbatch.records.insert(tbatch.records.end(), records, records + count / 3);
        if (alone) gl_flush_textured();
        return;
    }
    // Subtraction cannot share the dual-source equation: the triangle's
    // texels without STP go first, then those with STP under the blend.
    if (!tbatch.v.empty()) gbatch.reasons[1]++;
    gl_flush_textured();
    draw_textured(tv, records, count, key, hd.texture, bank, live_clut);
}

// PGXP on a textured triangle's vertices: perspective weights, the depth
// code and, for a depth-tested triangle at scales of 2 and above, the seam
// widening with its texel coordinates, colours and depths re-interpolated.
void pgxp_textured_vertices(TexturedVertex* tv, int depth_flag, bool dither) {
    if (gds.precise_w_on)
        for (int i = 0; i < 3; ++i) tv[i].q = gds.precise_w[i];
    if (!(gds.precise_xy_on && gds.precise_z_on)) return;
    const bool cp = pgxp_color_perspective_on();
    float z[3] = {gds.precise_z[0], gds.precise_z[1], gds.precise_z[2]};
    const float width = depth_flag == 1 ? pgxp_seam_width(pgxp_seam_mode(), glc.draw_scale) : 0.0f;
    float px[3], py[3], nx[3], ny[3], wts[9];
    for (int i = 0; i < 3; ++i) {
        px[i] = tv[i].pos[0];
        py[i] = tv[i].pos[1];
    }
    if (pgxp_seam_widen(px, py, width, nx, ny, wts)) {
        const TexturedVertex old[3] = {tv[0], tv[1], tv[2]};
        constexpr int stride = sizeof(TexturedVertex) / sizeof(float);
        float inv[3], q[3], uv[6], col[9];
        for (int i = 0; i < 3; ++i) {
            inv[i] = 1.0f / z[i];
            q[i] = old[i].q;
        }
        pgxp_reinterpolate(wts, old[0].uv, stride, 2, gds.precise_w_on ? q : nullptr, uv);
        pgxp_reinterpolate(wts, old[0].col, stride, 3, cp ? inv : nullptr, col);
        for (int i = 0; i < 3; ++i) {
            tv[i].pos[0] = nx[i];
            tv[i].pos[1] = ny[i];
            tv[i].uv[0] = uv[2 * i];
            tv[i].uv[1] = uv[2 * i + 1];
            for (int c = 0; c < 3; ++c) tv[i].col[c] = col[3 * i + c];
            // 1/z is linear in screen space: so is the perspective weight.
            if (gds.precise_w_on) tv[i].q = wts[3 * i] * q[0] + wts[3 * i + 1] * q[1] + wts[3 * i + 2] * q[2];
        }
        float nz[3];
        for (int i = 0; i < 3; ++i) nz[i] = pgxp_widened_depth(wts + 3 * i, z);
        std::copy(nz, nz + 3, z);
        pgxp_count_seam_widened();
    }
    for (int i = 0; i < 3; ++i) tv[i].col[3] = pgxp_textured_code(gds.mask_set, dither, z[i], cp);
}

// A textured triangle with 24-bit vertex colours (the modulation colour
// three times for an unshaded one); precise positions when PGXP gave them.
void textured_triangle(const int* xs, const int* ys, const int* us, const int* vs, const uint32_t* cs,
                       uint16_t clut_x, uint16_t clut_y, uint16_t texpage, int raw) {
    float x[3], y[3], u[3], v[3], col[3][3];
    for (int i = 0; i < 3; ++i) {
        x[i] = gds.precise_xy_on ? gds.precise_x[i] : static_cast<float>(xs[i]);
        y[i] = gds.precise_xy_on ? gds.precise_y[i] : static_cast<float>(ys[i]);
        u[i] = static_cast<float>(us[i]);
        v[i] = static_cast<float>(vs[i]);
        col[i][0] = static_cast<float>(cs[i] & 0xFF) / 255.0f;
        col[i][1] = static_cast<float>((cs[i] >> 8) & 0xFF) / 255.0f;
        col[i][2] = static_cast<float>((cs[i] >> 16) & 0xFF) / 255.0f;
    }
    const float limits[4] = {0, 0, 255, 255};
    int hd_bounds[4] = {0, 0, 255, 255};
    if (gsync.hd_texture_mode) gl_hd_triangle_bounds(xs, ys, us, vs, gds.precise_w_on, hd_bounds);
    // With nearest sampling and integer vertices the console's own walk
    // decides coverage, texture coordinates and colours; it draws nothing
    // for a triangle whose vertices are collinear.
    if (gds.precise_xy_on || gds.precise_w_on || glc.texture_filter != 0) {
        draw_textured_triangle(x, y, u, v, col, clut_x, clut_y, texpage, raw, blend_argument(), limits, false, nullptr,
                               hd_bounds);
        return;
    }
    if (int64_t(xs[1] - xs[0]) * (ys[2] - ys[0]) == int64_t(xs[2] - xs[0]) * (ys[1] - ys[0])) return;
    ConsoleTriangle c;
    for (int i = 0; i < 3; ++i) {
        c.x[i] = xs[i];
        c.y[i] = ys[i];
        c.u[i] = us[i];
        c.v[i] = vs[i];
        c.colour[i] = cs[i];
    }
    // A triangle too large for the fragment stage's arithmetic takes the GPU's plane.
    const bool walks = console_record(c).b_flags[2] != 0;
    draw_textured_triangle(x, y, u, v, col, clut_x, clut_y, texpage, raw, blend_argument(), limits, false,
                           walks ? &c : nullptr, hd_bounds);
}

void clear_precise() {
    gds.precise_xy_on = gds.precise_w_on = gds.precise_z_on = false;
}

}  // namespace

void gl_bind_vram_target(bool scissor_to_area) {
    const int S = glc.vram_scale;
    gl.BindFramebufferDriver(GL_FRAMEBUFFER, glc.vram_hr_fbo);
    gl.Viewport(0, 0, 1024 * S, 512 * S);
    if (scissor_to_area) {
        gl.Enable(GL_SCISSOR_TEST);
        const int l = std::clamp(gds.area_left, 0, 1023), t = std::clamp(gds.area_top, 0, 511);
        const int r = std::clamp(gds.area_right, 0, 1023), b = std::clamp(gds.area_bottom, 0, 511);
        if (r < l || b < t) {
            gl.Scissor(0, 0, 0, 0);
        } else {
            gl.Scissor(l * S, t * S, (r - l + 1) * S, (b - t + 1) * S);
        }
    }
}

void gl_set_blend_state(int blend) {
    if (blend < 0) {
        gl.Disable(GL_BLEND);
        return;
    }
    gl.Enable(GL_BLEND);
    gl.BlendEquationSeparate(blend == 2 ? GL_FUNC_REVERSE_SUBTRACT : GL_FUNC_ADD, GL_FUNC_ADD);
    if (blend == 0) {
        const float c = glc.accurate_blending ? 128.0f / 255.0f : 0.5f;
        gl.BlendColor(c, c, c, c);
        gl.BlendFuncSeparate(GL_CONSTANT_ALPHA, GL_CONSTANT_ALPHA, GL_ONE, GL_ZERO);
    } else if (blend == 3) {
        const float c = glc.accurate_blending ? 64.0f / 255.0f : 0.25f;
        gl.BlendColor(c, c, c, c);
        gl.BlendFuncSeparate(GL_CONSTANT_ALPHA, GL_ONE, GL_ONE, GL_ZERO);
    } else {
        gl.BlendFuncSeparate(GL_ONE, GL_ONE, GL_ONE, GL_ZERO);
    }
}

void gl_clear_blend_state() {
    gl.Disable(GL_BLEND);
    gl.BlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
}

GlBatchStats gbatch;

namespace {

void count_site(int table, int site) {
    for (GlBatchStats::Site& slot : gbatch.sites[table]) {
        if (slot.id == site || slot.id == 0) {
            slot.id = site;
            slot.count++;
            return;
        }
    }
}

}  // namespace

void gl_flush_untextured(int site) {
    if (!batch.v.empty()) count_site(1, site);
    if (batch.v.empty() || !glc.pipeline_ready) {
        batch.v.clear();
        batch.records.clear();
        return;
    }
    std::vector<UntexturedVertex> v;
    std::vector<TriangleRecord> records;
    v.swap(batch.v);
    records.swap(batch.records);
    draw_untextured(v.data(), records.data(), static_cast<int>(v.size()), batch.key);
}

void gl_flush_textured(int site) {
    if (!tbatch.v.empty()) {
        count_site(0, site);
        gbatch.textured_flushes++;
    }
    if (tbatch.v.empty() || !glc.pipeline_ready) {
        tbatch.v.clear();
        tbatch.records.clear();
        return;
    }
    std::vector<TexturedVertex> v;
    std::vector<TriangleRecord> records;
    v.swap(tbatch.v);
    records.swap(tbatch.records);
    draw_textured(v.data(), records.data(), static_cast<int>(v.size()), tbatch.key, tbatch.hd_texture, tbatch.bank,
                  tbatch.live_clut);
}

void gl_draw_projected_triangle(const float x[3], const float y[3], const float u[3], const float v[3],
                                const float col[3][3], const float q[3], bool perspective, uint16_t clut_x,
                                uint16_t clut_y, uint16_t texpage, int raw, int blend, const float limits[4]) {
    gds.precise_xy_on = true;
    gds.precise_w_on = perspective;
    for (int i = 0; i < 3; ++i) {
        gds.precise_x[i] = x[i];
        gds.precise_y[i] = y[i];
        gds.precise_w[i] = q[i];
    }
    draw_textured_triangle(x, y, u, v, col, clut_x, clut_y, texpage, raw, blend, limits, false);
    clear_precise();
}

// Draws a queued batch into its wide target alone (or into one
// high-resolution window), under the drawing area and interlace rule it was
// gathered under.
void gl_replay_queued_batch(const GlQueuedBatch& q, const void* vertices, const void* records, int window) {
    ReplayTarget target;
    if (window >= 0) {
        if (window >= ghires.count) return;
        target.window = window;
    } else {
        bool live = false;
        for (const GlWideSlot& slot : gwide.slots) live = live || (slot.fbo != 0 && slot.fbo == q.target.fbo);
        if (!live) return;  // its surface went since it was queued
        target.wide = q.target;
    }
    const int area[4] = {gds.area_left, gds.area_top, gds.area_right, gds.area_bottom};
    const int interlace = gds.interlace_skip;
    gds.area_left = q.area[0];
    gds.area_top = q.area[1];
    gds.area_right = q.area[2];
    gds.area_bottom = q.area[3];
    gds.interlace_skip = q.interlace;
    BatchKey key;
    key.blend = q.blend;
    key.mask_set = q.mask_set;
    key.mask_check = q.mask_check;
    key.depth = q.depth;
    key.bloom = q.bloom;
    const auto* recs = static_cast<const TriangleRecord*>(records);
    if (q.kind == 1)
        draw_textured(static_cast<const TexturedVertex*>(vertices), recs, q.count, key, q.hd_texture, q.bank,
                      q.live_clut, &target);
    else
        draw_untextured(static_cast<const UntexturedVertex*>(vertices), recs, q.count, key, &target);
    gds.area_left = area[0];
    gds.area_top = area[1];
    gds.area_right = area[2];
    gds.area_bottom = area[3];
    gds.interlace_skip = interlace;
}

// ---- state slots ---------------------------------------------------------

void gl_set_draw_mode(int enabled, int mode) {
    gds.blend_on = enabled;
    gds.semi_mode = mode & 3;
    swr_backend_ops.set_blend(enabled, mode);
}

void gl_set_mask_bits(int set, int check) {
    const bool check_on = check != 0;
    if (check_on != (gds.mask_check != 0)) {
        gl_flush_untextured();
        gl_flush_textured();
    }
    if (check_on && !gds.mask_check && glc.pipeline_ready) {
        gl_vram_sync_textures();
        gl_mask_stencil_rebuild();
    }
    gds.mask_set = set != 0;
    gds.mask_check = check_on;
    swr_backend_ops.set_mask(set, check);
}

void gl_set_texture_window(uint32_t word) {
    gds.tw_word = word;
    gds.tw_mask_x = word & 31;
    gds.tw_mask_y = (word >> 5) & 31;
    gds.tw_off_x = (word >> 10) & 31;
    gds.tw_off_y = (word >> 15) & 31;
    swr_backend_ops.set_texture_window(word);
}

void gl_set_color(int r, int g, int b, int raw) {
    gds.mod_r = r;
    gds.mod_g = g;
    gds.mod_b = b;
    gds.raw_texture = raw;
    swr_backend_ops.set_color(r, g, b, raw);
}

void gl_set_interlace_skip(int parity) {
    const int skip = parity == 0 || parity == 1 ? parity : -1;
    if (skip != gds.interlace_skip) {
        // Primitives already batched were given under the previous rule.
        gl_flush_untextured();
        gl_flush_textured();
        gds.interlace_skip = skip;
    }
    swr_backend_ops.set_interlace_skip(skip);
}

int gl_set_dither(int on) {
    gds.dither_on = on != 0;
    if (swr_backend_ops.set_dither) swr_backend_ops.set_dither(on);
    return gds.dither_on;
}

void gl_set_precise_xy(int enable, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    gds.precise_xy_on = enable != 0;
    if (enable) {
        const int32_t xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
        for (int i = 0; i < 3; ++i) {
            gds.precise_x[i] = static_cast<float>(xs[i]) / 65536.0f;
            gds.precise_y[i] = static_cast<float>(ys[i]) / 65536.0f;
        }
    }
    if (swr_backend_ops.set_precise_xy) swr_backend_ops.set_precise_xy(enable, x0, y0, x1, y1, x2, y2);
}

void gl_set_precise_w(int enable, float w0, float w1, float w2) {
    gds.precise_w_on = enable != 0 && w0 > 0 && w1 > 0 && w2 > 0;
    gds.precise_w[0] = w0;
    gds.precise_w[1] = w1;
    gds.precise_w[2] = w2;
    if (swr_backend_ops.set_precise_w) swr_backend_ops.set_precise_w(enable, w0, w1, w2);
}

void gl_set_precise_z(int enable, float z0, float z1, float z2) {
    gds.precise_z_on = enable != 0 && z0 > 0 && z1 > 0 && z2 > 0;
    gds.precise_z[0] = z0;
    gds.precise_z[1] = z1;
    gds.precise_z[2] = z2;
}

void gl_set_draw_area(int left, int top, int right, int bottom) {
    gl_flush_untextured();
    gl_flush_textured();
    const int before[4] = {gds.area_left, gds.area_top, gds.area_right, gds.area_bottom};
    swr_backend_ops.set_draw_area(left, top, right, bottom);
    // Keep what the software slot clamped to VRAM.
    swr_backend_ops.get_draw_area(&gds.area_left, &gds.area_top, &gds.area_right, &gds.area_bottom);
    if (before[0] != gds.area_left || before[1] != gds.area_top || before[2] != gds.area_right ||
        before[3] != gds.area_bottom)
        pgxp_depth_invalidate(1);
    gwide_stretched_draws = 0;
}

void gl_set_draw_offset(int x, int y) {
    gl_flush_untextured();
    gl_flush_textured();
    gds.offset_x = x;
    gds.offset_y = y;
    swr_backend_ops.set_draw_offset(x, y);
}

// ---- primitives -----------------------------------------------------------

void gl_triangle_flat(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t c) {
    gl_render_target_prepare();
    if (gl_software_shadow()) swr_backend_ops.flat_triangle(x0, y0, x1, y1, x2, y2, c);
    if (glc.pipeline_ready) {
        const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
        const Rgb8 cs[3] = {from15(c), from15(c), from15(c)};
        draw_primitive(xs, ys, cs, 3, blend_argument(), true);
    }
    clear_precise();
}

void gl_triangle_gouraud(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1, int x2, int y2, uint32_t c2) {
    gl_render_target_prepare();
    if (gl_software_shadow()) swr_backend_ops.gouraud_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2);
    if (glc.pipeline_ready) {
        gds.shaded = true;
        const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
        const Rgb8 cs[3] = {{c0}, {c1}, {c2}};
        draw_primitive(xs, ys, cs, 3, blend_argument(), true);
        gds.shaded = false;
    }
    clear_precise();
}

void gl_rect_flat(int x, int y, int w, int h, uint16_t c) {
    gl_render_target_prepare();
    if (gl_software_shadow()) swr_backend_ops.flat_rect(x, y, w, h, c);
    if (!glc.pipeline_ready || w < 1 || h < 1) return;
    const Rgb8 cs[3] = {from15(c), from15(c), from15(c)};
    const int xa[3] = {x, x + w, x}, ya[3] = {y, y, y + h};
    const int xb[3] = {x + w, x, x + w}, yb[3] = {y, y + h, y + h};
    // A rectangle over the whole 4:3 span of the selected wide surface (a
    // full-screen clear) fills the surface from edge to edge, margins too.
    const int inner = gwide.width - 2 * gwide.margin;
    const bool full_width = gwide.selected != 0 && inner > 0 && x <= gwide.origin && x + w - gwide.origin >= inner;
    if (!full_width) {
        draw_primitive(xa, ya, cs, 3, blend_argument());
        draw_primitive(xb, yb, cs, 3, blend_argument());
        return;
    }
    gl_flush_untextured();
    gl_flush_textured();
    wide_suppressed = true;
    draw_primitive(xa, ya, cs, 3, blend_argument());
    draw_primitive(xb, yb, cs, 3, blend_argument());
    gl_flush_untextured();
    wide_suppressed = false;
    if (ws_ablate_mode() == 1) return;
    gl_flush_wide_queue();
    if (gds.mask_check) gl_mask_stencil_rebuild();
    // The whole surface width, at offset 0 on the surface's own grid.
    const float code = gds.mask_set ? 1.0f : 0.0f;
    float r, g, b;
    vertex_colour(from15(c), &r, &g, &b);
    const float W = static_cast<float>(gwide.width), t = static_cast<float>(y), bt = static_cast<float>(y + h);
    const UntexturedVertex q[6] = {{0, t, r, g, b, code}, {W, t, r, g, b, code},  {0, bt, r, g, b, code},
                                   {W, t, r, g, b, code}, {0, bt, r, g, b, code}, {W, bt, r, g, b, code}};
    const TriangleRecord records[2] = {};
    GlWideSlot* slot = gl_wide_selected_slot();
    if (!slot) return;
    const int L = slot->scale;
    gl.BindFramebufferDriver(GL_FRAMEBUFFER, slot->fbo);
    gl.Viewport(0, 0, gwide.width * L, 512 * L);
    gl.Enable(GL_SCISSOR_TEST);
    int top = gds.area_top, bottom = gds.area_bottom;
    if (render_pass_active) {
        top = std::max(top, render_pass_region.y);
        bottom = std::min(bottom, render_pass_region.y + render_pass_region.h - 1);
    }
    const int y0 = std::clamp(top, 0, 511), y1 = std::clamp(bottom, 0, 511);
    gl.Scissor(0, y0 * L, gwide.width * L, y1 >= y0 ? (y1 - y0 + 1) * L : 0);
    bind_records(records, 2);
    gl_set_blend_state(blend_argument());
    gl_apply_stencil_rule();
    gl.UseProgram(glc.geo_program);
    gl.Uniform1i(gl.GetUniformLocation(glc.geo_program, "u_interlace"), gds.interlace_skip);
    gl.Uniform1f(gl.GetUniformLocation(glc.geo_program, "u_xoff"), 0.0f);
    gl.Uniform1f(gl.GetUniformLocation(glc.geo_program, "u_xhalf"), W * 0.5f);
    // Beside a 1x VRAM surface (high-resolution windows) the wide surface is
    // at the draw scale.
    if (L != glc.vram_scale) gl_program_scale_uniforms(glc.geo_program, L);
    gl.BindVertexArray(glc.geo_vao);
    gl.BindBuffer(GL_ARRAY_BUFFER, glc.geo_vbo);
    gl.BufferData(GL_ARRAY_BUFFER, sizeof q, q, GL_STREAM_DRAW);
    gl_gpu_stamp_begin();
    if (ws_ablate_mode() != 2) gl.DrawArrays(GL_TRIANGLES, 0, 6);
    // The clear takes the bloom marks under it as any primitive does.
    BatchKey key;
    key.blend = blend_argument();
    key.mask_set = gds.mask_set;
    key.mask_check = gds.mask_check;
    bloom_mark(glc.geo_program, key, false, [] { gl.DrawArrays(GL_TRIANGLES, 0, 6); });
    gl_gpu_stamp_end();
    gl_gpu_count_wide_draw();
    gl.Uniform1f(gl.GetUniformLocation(glc.geo_program, "u_xhalf"), 512.0f);
    if (L != glc.vram_scale) gl_program_scale_uniforms(glc.geo_program, glc.vram_scale);
    slot->draws++;
    if (!gds.mask_check) gl_wide_grow_box(*slot, 0, y, gwide.width, y + h);
    gl_clear_blend_state();
    unbind_records();
    gl.Disable(GL_STENCIL_TEST);
    gl.Disable(GL_SCISSOR_TEST);
    gl.BindVertexArray(0);
    gl.UseProgram(0);
    gl.BindFramebufferDriver(GL_FRAMEBUFFER, 0);
}

void gl_line_flat(int x0, int y0, int x1, int y1, uint16_t c) {
    gl_render_target_prepare();
    if (gl_software_shadow()) swr_backend_ops.flat_line(x0, y0, x1, y1, c);
    if (!glc.pipeline_ready) return;
    const int xs[2] = {x0, x1}, ys[2] = {y0, y1};
    const Rgb8 cs[2] = {from15(c), from15(c)};
    draw_primitive(xs, ys, cs, 2, blend_argument());
}

void gl_line_gouraud(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1) {
    gl_render_target_prepare();
    if (gl_software_shadow()) swr_backend_ops.gouraud_line(x0, y0, c0, x1, y1, c1);
    if (!glc.pipeline_ready) return;
    gds.shaded = true;
    const int xs[2] = {x0, x1}, ys[2] = {y0, y1};
    const Rgb8 cs[2] = {{c0}, {c1}};
    draw_primitive(xs, ys, cs, 2, blend_argument());
    gds.shaded = false;
}

void gl_triangle_textured(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2,
                          int v2, uint16_t clut_x, uint16_t clut_y, uint16_t texpage) {
    gl_render_target_prepare();
    if (gl_software_shadow())
        swr_backend_ops.textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, clut_x, clut_y, texpage);
    if (glc.pipeline_ready) {
        const uint32_t m = uint32_t(gds.mod_r) | uint32_t(gds.mod_g) << 8 | uint32_t(gds.mod_b) << 16;
        const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2}, us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
        const uint32_t cs[3] = {m, m, m};
        textured_triangle(xs, ys, us, vs, cs, clut_x, clut_y, texpage, gds.raw_texture);
    }
    clear_precise();
}

void gl_triangle_gouraud_textured(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1,
                                  uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, uint16_t clut_x,
                                  uint16_t clut_y, uint16_t texpage, int raw) {
    gl_render_target_prepare();
    if (gl_software_shadow())
        swr_backend_ops.shaded_textured_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, clut_x,
                                                 clut_y, texpage, raw);
    if (glc.pipeline_ready) {
        const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2}, us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
        const uint32_t cs[3] = {c0, c1, c2};
        textured_triangle(xs, ys, us, vs, cs, clut_x, clut_y, texpage, raw);
    }
    clear_precise();
}

void gl_rect_textured_ext(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x,
                          uint16_t clut_y, uint16_t texpage) {
    gl_render_target_prepare();
    if (gl_software_shadow()) swr_backend_ops.textured_rect_ex(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, texpage);
    if (!glc.pipeline_ready || w < 1 || h < 1) return;
    // Sampling bounds per axis; a mirrored axis samples from its far end.
    float lim[4];
    float us[2] = {float(u0), float(u1)}, vs[2] = {float(v0), float(v1)};
    auto bounds = [](int a0, int a1, float* lo, float* hi, float* c) {
        int l, hgh;
        if (a1 > a0) {
            l = a0;
            hgh = a1 - 1;
        } else if (a1 < a0) {
            l = a1 + 1;
            hgh = a0;
            c[0] += 1;
            c[1] += 1;
        } else {
            l = hgh = a0;
        }
        if (((l ^ hgh) & ~0xFF) != 0 || l < 0 || hgh < 0) {
            l = 0;
            hgh = 255;
        } else {
            l &= 255;
            hgh &= 255;
        }
        *lo = static_cast<float>(l);
        *hi = static_cast<float>(hgh);
    };
    bounds(u0, u1, &lim[0], &lim[2], us);
    bounds(v0, v1, &lim[1], &lim[3], vs);
    const float m[3] = {gds.mod_r / 255.0f, gds.mod_g / 255.0f, gds.mod_b / 255.0f};
    const float col[3][3] = {{m[0], m[1], m[2]}, {m[0], m[1], m[2]}, {m[0], m[1], m[2]}};
    const float xa[3] = {float(x), float(x + w), float(x)}, ya[3] = {float(y), float(y), float(y + h)};
    const float ua[3] = {us[0], us[1], us[0]}, va[3] = {vs[0], vs[0], vs[1]};
    draw_textured_triangle(xa, ya, ua, va, col, clut_x, clut_y, texpage, gds.raw_texture, blend_argument(), lim, true);
    const float xb[3] = {float(x + w), float(x), float(x + w)}, yb[3] = {float(y), float(y + h), float(y + h)};
    const float ub[3] = {us[1], us[0], us[1]}, vb[3] = {vs[0], vs[1], vs[1]};
    draw_textured_triangle(xb, yb, ub, vb, col, clut_x, clut_y, texpage, gds.raw_texture, blend_argument(), lim, true);
}

void gl_rect_textured(int x, int y, int w, int h, int u, int v, uint16_t clut_x, uint16_t clut_y, uint16_t texpage) {
    gl_rect_textured_ext(x, y, w, h, u, v, u + w, v + h, clut_x, clut_y, texpage);
}
