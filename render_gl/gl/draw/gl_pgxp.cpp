// PGXP in the OpenGL renderer: switches, the vertex depth code, the depth
// flag with its lazy resets, seam widening and the triangle log. The GPU
// draws these primitives at higher resolution than the console ever did, so
// neighbouring triangles whose precise edges meet leave hairline gaps at
// scales of 2 and above; widening each slightly closes them.
#include "render_gl/gl/draw/gl_pgxp.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gte/widescreen/widescreen.h"
#include "render_gl/gl/draw/gl_internal.h"
#include "render_gl/neighbours.h"
#include "render_gl/thread/gl_threaded.h"
#include "render_gl/thread/render_thread.h"

namespace {

// State behind the PGXP switches plus the bookkeeping of the lazy depth reset. The setters below
// write the switches. pgxp_depth_invalidate and pgxp_depth_flag drive the reset fields.
struct PgxpState {
    bool depth_on = false;
    bool perspective_colour = false;
    // 0 off, 1 a width in output pixels (pgxp_seam_px), 2 a fixed half native pixel; see
    // pgxp_seam_width.
    int seam_mode = 0;
    // Rise in average depth from one tested primitive to the next that forces a reset; 0 or less
    // turns that test off.
    float threshold = 4096.0f;
    bool bloom_marking = false;
    // Lazy reset: the depth buffer is trusted only between resets.
    bool reset_done = false;
    // Index into reasons for the next reset: set by pgxp_depth_invalidate, or to 3 by the
    // threshold test.
    int reason = 0;
    // Set once a primitive has been depth-tested, so the first one is not compared with the
    // initial last_average of 0.
    bool armed = false;
    float last_average = 0.0f;
    uint64_t depth_tested = 0, resets = 0, reasons[5] = {}, seam_widened = 0;
} pg;

// Null, empty, unparsable and non-finite text all give the fallback with *ok false. Text after a
// leading number is ignored, so "12abc" gives 12.
float parse_float(const char* text, float fallback, bool* ok) {
    *ok = false;
    if (!text || !*text) return fallback;
    char* end = nullptr;
    const float v = std::strtof(text, &end);
    if (end == text || !std::isfinite(v)) return fallback;
    *ok = true;
    return v;
}

uint32_t bits_of(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

float float_of(uint32_t b) {
    float f;
    std::memcpy(&f, &b, 4);
    return f;
}

// The far form: the bits of (z + 2) with the low three bits holding the flags.
uint32_t far_bits(float z, int mask, bool cp, bool dither) {
    // Overwriting three mantissa bits costs little precision: just above 65536 a float's step is
    // 1/128, so the depth loses less than 1/16. Masking with 0x7FFFFFF8 also clears the sign,
    // which the callers then set to mark the form.
    return (bits_of(z + 2.0f) & 0x7FFFFFF8u) | uint32_t(mask & 1) | (cp ? 2u : 0u) | (dither ? 4u : 0u);
}

// Widened depths are not whole numbers, but the mask bit is decoded from the
// code's parity: the depth is rounded (and kept at least 1) first.
float encodable_depth(float z) { return std::clamp(std::nearbyint(z), 1.0f, 65535.0f); }

}  // namespace

// ---- switches ----

int set_pgxp_depth(int on) {
    gl_borrow_for_caller("set_pgxp_depth");
    pg.depth_on = on != 0;
    // Depths written before the switch changed must not be compared with new ones, so the next
    // tested primitive resets the buffer first. Clearing precise_z_on likewise drops any precise
    // depths already set.
    pgxp_depth_invalidate(0);
    gds.precise_z_on = false;
    // Reports whether any PGXP feature remains on, not just this one: switching depth off while a
    // seam mode is set still returns 1.
    return pgxp_any_feature() ? 1 : 0;
}

void set_pgxp_color_perspective(int on) {
    gl_borrow_for_caller("set_pgxp_color_perspective");
    pg.perspective_colour = on != 0;
}

void set_pgxp_seam(int mode) {
    gl_borrow_for_caller("set_pgxp_seam");
    pg.seam_mode = std::clamp(mode, 0, 2);
}

void set_pgxp_depth_threshold(float threshold) {
    gl_borrow_for_caller("set_pgxp_depth_threshold");
    pg.threshold = threshold;
}

// Copies the reset counts per reason. Nothing is zeroed, so the counts keep running.
void pgxp_depth_clear_reasons(uint64_t out[5]) {
    gl_borrow_for_caller("pgxp_depth_clear_reasons");
    std::copy(pg.reasons, pg.reasons + 5, out);
}

// Running totals; each pointer may be null when the caller does not want that figure.
void pgxp_render_stats(uint64_t* depth_tested, uint64_t* resets, uint64_t* seam_widened) {
    gl_borrow_for_caller("pgxp_render_stats");
    if (depth_tested) *depth_tested = pg.depth_tested;
    if (resets) *resets = pg.resets;
    if (seam_widened) *seam_widened = pg.seam_widened;
}

bool pgxp_depth_on() { return pg.depth_on; }
bool pgxp_color_perspective_on() { return pg.perspective_colour; }
int pgxp_seam_mode() { return pg.seam_mode; }
bool pgxp_any_feature() { return pg.depth_on || pg.perspective_colour || pg.seam_mode != 0 || pg.bloom_marking; }
void gl_bloom_marking_set(bool on) { pg.bloom_marking = on; }
bool gl_bloom_marking() { return pg.bloom_marking; }

// ---- depth code ----

float pgxp_untextured_code(int mask, bool dither, float z, bool perspective_colour) {
    const float base = float(mask & 1) + (dither ? 262144.0f : 0.0f);
    // Written as a negated test so that a NaN depth also counts as no depth. The perspective flag
    // is dropped in that case.
    if (!(z > 0.0f)) return base;
    // Depths that do not fit in 16 bits go negative, a range the near form never uses. With z
    // 70000, mask 1 and perspective colour, the code is -(70002 + 3/128).
    if (z > 65535.0f) return -float_of(far_bits(z, mask, perspective_colour, dither));
    return base + 2.0f * (encodable_depth(z) + (perspective_colour ? 65536.0f : 0.0f));
}

// The signs are the reverse of the untextured code: near depths are negative, far ones positive,
// and 1.0 means no depth. Only the far form carries mask and dither. With z 1000 and perspective
// colour the result is -66536.
float pgxp_textured_code(int mask, bool dither, float z, bool perspective_colour) {
    if (!(z > 0.0f)) return 1.0f;
    if (z > 65535.0f) return float_of(far_bits(z, mask, perspective_colour, dither));
    return -(encodable_depth(z) + (perspective_colour ? 65536.0f : 0.0f));
}

PgxpDecoded pgxp_decode_untextured(float a) {
    PgxpDecoded d{0, false, false, false, 0.0f};
    // Far codes lie below -65535, so the band from -1.5 up to 0 is free to signal a depth clear.
    if (a < -1.5f) {
        const uint32_t b = bits_of(-a);
        d.mask = int(b & 1);
        d.perspective_colour = (b & 2) != 0;
        d.dither = (b & 4) != 0;
        // The flag bits are stripped before the 2 that far_bits added is taken off again.
        d.sz = float_of(b & 0xFFFFFFF8u) - 2.0f;
    } else if (a < 0.0f) {
        d.depth_clear = true;
    } else {
        // Undoes the packing from the lowest field up. For 395217: floor(a / 2) is 197608, leaving
        // mask 1; taking off 131072 gives dither and 66536; taking off 65536 gives perspective
        // colour and depth 1000.
        float code2 = std::floor(a / 2.0f);
        d.mask = int(a - 2.0f * code2);
        if (code2 >= 131072.0f) {
            d.dither = true;
            code2 -= 131072.0f;
        }
        if (code2 >= 65536.0f) {
            d.perspective_colour = true;
            code2 -= 65536.0f;
        }
        d.sz = code2;
    }
    return d;
}

// Maps depth to a value that rises with distance: 256 gives 0, 768 gives 0.5, and very large
// depths approach 1. Clamping d to at least 1 keeps the divisor at 257 or more, so the result
// stays above -1. A positive zbias pulls the primitive nearer, by a share of its depth and a
// constant 48.
float pgxp_depth_normalised(float sz, float zbias) {
    const float d = sz * (1.0f - zbias) - (zbias > 0.0f ? 48.0f : 0.0f);
    return 1.0f - 512.0f / (std::max(d, 1.0f) + 256.0f);
}

// ---- environment ----

float pgxp_parse_near(const char* text) {
    bool ok;
    return parse_float(text, 1024.0f, &ok);
}

float pgxp_parse_tolerance(const char* text) {
    bool ok;
    return std::clamp(parse_float(text, 0.02f, &ok), 0.0f, 0.5f);
}

// Unset or empty text means 1 pixel, but text that is present and unreadable gives 0, which turns
// mode 1 widening off. Negative widths also become 0.
float pgxp_parse_seam_px(const char* text) {
    bool ok;
    const float v = parse_float(text, 1.0f, &ok);
    if (text && *text && !ok) return 0.0f;
    return v < 0.0f ? 0.0f : v;
}

float pgxp_depth_near() {
    // The environment is read on the first call only; later changes to the variable have no
    // effect. The two functions below work the same way.
    static const float v = pgxp_parse_near(std::getenv("PSX_PGXP_DEPTH_NEAR"));
    return v;
}

float pgxp_depth_tolerance() {
    static const float v = pgxp_parse_tolerance(std::getenv("PSX_PGXP_DEPTH_TOL"));
    return v;
}

float pgxp_seam_px() {
    static const float v = pgxp_parse_seam_px(std::getenv("PSX_PGXP_SEAM_PX"));
    return v;
}

// Width in native pixels. Mode 1 divides by the scale so the widening keeps its size on the
// output: 1 pixel at scale 4 is 0.25 native. Below scale 2 nothing is widened.
float pgxp_seam_width(int mode, int scale) {
    if (scale < 2 || mode == 0) return 0.0f;
    if (mode == 2) return 0.5f;
    return pgxp_seam_px() / float(scale);
}

// ---- seam widening ----

bool pgxp_seam_widen(const float x[3], const float y[3], float width, float out_x[3], float out_y[3],
                     float weights[9]) {
    if (!(width > 0.0f)) return false;
    // Twice the signed area. Its sign gives the winding, which decides which side of an edge is
    // outward; a value near zero means a degenerate triangle with no usable weights.
    const double area = double(x[1] - x[0]) * (y[2] - y[0]) - double(x[2] - x[0]) * (y[1] - y[0]);
    if (std::fabs(area) < 1e-4) return false;
    double nx[3], ny[3];  // outward unit normal of the edge from vertex i to i + 1
    const double sign = area > 0 ? 1.0 : -1.0;
    for (int i = 0; i < 3; ++i) {
        const int j = (i + 1) % 3;
        const double dx = double(x[j]) - x[i], dy = double(y[j]) - y[i];
        const double len = std::sqrt(dx * dx + dy * dy);
        if (len < 1e-5) return false;
        nx[i] = sign * dy / len;
        ny[i] = -sign * dx / len;
    }
    double px[3], py[3];
    for (int i = 0; i < 3; ++i) {
        const int p = (i + 2) % 3;  // the edge arriving at vertex i
        // The corner moves along n_p + n_i by w / (1 + n_p . n_i): both edges
        // then lie w further out.
        const double k = 1.0 + nx[p] * nx[i] + ny[p] * ny[i];
        // At a needle-sharp corner the two normals nearly cancel and the corner would shoot off
        // towards infinity.
        if (k < 1e-6) return false;
        px[i] = x[i] + width * (nx[p] + nx[i]) / k;
        py[i] = y[i] + width * (ny[p] + ny[i]) / k;
    }
    for (int i = 0; i < 3; ++i) {
        // Barycentric weights of the new vertex in the unwidened triangle.
        const double a0 = (double(x[1]) - px[i]) * (double(y[2]) - py[i]) - (double(x[2]) - px[i]) * (double(y[1]) - py[i]);
        const double a1 = (double(x[2]) - px[i]) * (double(y[0]) - py[i]) - (double(x[0]) - px[i]) * (double(y[2]) - py[i]);
        // The new corners lie outside the old triangle, so some weights are negative, yet the
        // three sum to 1. The corner at (-0.5, -0.5) above gets 1.25, -0.125 and -0.125.
        weights[3 * i + 0] = float(a0 / area);
        weights[3 * i + 1] = float(a1 / area);
        weights[3 * i + 2] = float(1.0 - a0 / area - a1 / area);
        out_x[i] = float(px[i]);
        out_y[i] = float(py[i]);
    }
    return true;
}

// Extends vertex attributes to the widened corners using the weights from pgxp_seam_widen. Input
// vertices are stride floats apart, while the output is packed at components floats per vertex.
// out must not overlap attr, since every output vertex reads all three inputs.
void pgxp_reinterpolate(const float weights[9], const float* attr, int stride, int components,
                        const float* perspective, float* out) {
    for (int i = 0; i < 3; ++i) {
        const float* w = weights + 3 * i;
        double k[3] = {w[0], w[1], w[2]};
        if (perspective) {
            // Perspective-correct: each vertex weighted by its 1/z as well;
            // a vanishing total falls back to the screen-space weights.
            double total = 0.0;
            for (int j = 0; j < 3; ++j) total += double(w[j]) * perspective[j];
            // Negative weights can bring the total to zero or below, where dividing would blow up
            // or flip the result.
            if (total > 1e-12)
                for (int j = 0; j < 3; ++j) k[j] = double(w[j]) * perspective[j] / total;
        }
        for (int c = 0; c < components; ++c) {
            double s = 0.0;
            for (int j = 0; j < 3; ++j) s += k[j] * attr[j * stride + c];
            out[i * components + c] = float(s);
        }
    }
}

// Interpolates 1/z, which is linear across the screen, and inverts it. Weights 1.25, -0.125,
// -0.125 with depths 1000, 2000, 2000 give 1 / 0.001125, about 889. Vertices without a positive
// depth are left out.
float pgxp_widened_depth(const float weights[3], const float z[3]) {
    double inv = 0.0;
    bool far = false;
    for (int j = 0; j < 3; ++j) {
        if (z[j] > 0.0f) inv += double(weights[j]) / z[j];
        far = far || z[j] > 65535.0f;
    }
    double d = z[0];
    if (inv > 1e-9) d = 1.0 / inv;
    // Extrapolation may overshoot. Unless a source vertex was itself beyond 65535, the result is
    // held there so a near triangle does not switch to the far code.
    return float(std::clamp(d, 1.0, far ? 2147483648.0 : 65535.0));
}

// ---- depth flag and resets ----

void pgxp_depth_invalidate(int reason) {
    pg.reset_done = false;
    pg.reason = std::clamp(reason, 0, 4);
}

void pgxp_count_seam_widened() { pg.seam_widened++; }

// Returns 1 when the primitive is to be depth-tested, which needs an opaque primitive (blend below
// 0) with precise positions and depths. A due reset runs through the callback before returning, so
// it comes ahead of the primitive's own draw.
int pgxp_depth_flag(int blend, bool precise_xy, bool precise_z, const float z[3], void (*reset)()) {
    if (blend >= 0 || !pg.depth_on || !precise_xy || !precise_z) return 0;
    float nearest = INFINITY;
    for (int i = 0; i < 3; ++i)
        if (!std::isnan(z[i])) nearest = std::min(nearest, z[i]);
    // One vertex closer than the near limit excludes the whole primitive.
    if (!(pgxp_depth_near() <= nearest)) return 0;
    const float average = (z[0] + z[1] + z[2]) / 3.0f;
    bool due = false;
    // Only a jump away from the viewer counts: after an average of 2000, one of 6200 exceeds the
    // default threshold of 4096 and resets, while a drop of the same size does not.
    if (pg.armed && pg.threshold > 0.0f && average - pg.last_average >= pg.threshold) {
        pg.reason = 3;
        due = true;
    } else if (!pg.reset_done) {
        due = true;
    }
    pg.last_average = average;
    if (due) {
        pg.reset_done = true;
        if (reset) reset();
        pg.resets++;
        pg.reasons[pg.reason]++;
        pgxp_tri_log_reset_line();
    }
    pg.armed = true;
    pg.depth_tested++;
    return 1;
}

// ---- triangle log ----

namespace {

// The path is taken from the environment once and kept until pgxp_tri_log_rearm.
struct TriLog {
    bool read = false;
    std::string path;
    FILE* file = nullptr;
} tri_log;

// The open log while "<path>.on" exists; closes it when the marker goes.
FILE* tri_log_file() {
    if (!tri_log.read) {
        tri_log.read = true;
        const char* p = std::getenv("PSX_PGXP_TRI_LOG");
        tri_log.path = p ? p : "";
    }
    if (tri_log.path.empty()) return nullptr;
    // The marker is checked on every call, so logging can be switched while the program runs.
    // Append mode lets a reopened log continue where it stopped.
    struct stat st{};
    if (::stat((tri_log.path + ".on").c_str(), &st) != 0) {
        if (tri_log.file) {
            std::fclose(tri_log.file);
            tri_log.file = nullptr;
        }
        return nullptr;
    }
    if (!tri_log.file) tri_log.file = std::fopen(tri_log.path.c_str(), "a");
    return tri_log.file;
}

}  // namespace

void pgxp_tri_log(char kind, int depth_flag, int blend, int z_present, const PgxpLogVertex v[3], int area_x1,
                  int area_y1, int area_x2, int area_y2) {
    FILE* f = tri_log_file();
    if (!f) return;
    std::fprintf(f, "%c %d %d %d", kind, depth_flag, blend, z_present);
    for (int i = 0; i < 3; ++i) std::fprintf(f, " %.3f %.3f %.1f", v[i].x, v[i].y, v[i].z);
    std::fprintf(f, " area %d %d %d %d\n", area_x1, area_y1, area_x2, area_y2);
}

// Marks a depth reset in the log. pgxp_depth_flag writes it while working out the flag, so it
// precedes the line of the triangle that caused it.
void pgxp_tri_log_reset_line() {
    if (FILE* f = tri_log_file()) std::fputs("C\n", f);
}

void pgxp_tri_log_rearm() {
    if (tri_log.file) std::fclose(tri_log.file);
    tri_log = TriLog{};
}

// ---- projected oversize: clipping ----

int oversize_clip(const OversizeVertex in[3], double left, double right, double top, double bottom,
                  OversizeVertex out[8]) {
    OversizeVertex a[8], b[8];
    int n = 3;
    std::copy(in, in + 3, a);
    // Signed distance of a vertex from plane k (inside when >= 0).
    auto distance = [&](const OversizeVertex& p, int k) {
        const double x = p.v[0], y = p.v[1], w = p.v[2];
        switch (k) {
        // The w plane comes first, so the side planes see only vertices in front of the viewer and
        // the caller can divide by w.
        case 0: return w - 1.0;
        case 1: return x - left * w;
        case 2: return right * w - x;
        case 3: return y - top * w;
        default: return bottom * w - y;
        }
    };
    for (int k = 0; k < 5; ++k) {
        int m = 0;
        for (int i = 0; i < n; ++i) {
            const OversizeVertex& prev = a[(i + n - 1) % n];
            const OversizeVertex& cur = a[i];
            const double dp = distance(prev, k), dc = distance(cur, k);
            if ((dp >= 0) != (dc >= 0) && m < 8) {
                // The two distances lie on opposite sides, so the divisor is never zero. With dp
                // -2 and dc 6, t is 0.25.
                const double t = dp / (dp - dc);
                OversizeVertex& o = b[m++];
                for (int c = 0; c < 8; ++c) o.v[c] = prev.v[c] + (cur.v[c] - prev.v[c]) * t;
            }
            if (dc >= 0 && m < 8) b[m++] = cur;
        }
        n = m;
        if (n == 0) return 0;
        std::copy(b, b + n, a);
    }
    std::copy(a, a + n, out);
    return n;
}

void oversize_clip_rect(int area_x1, int area_y1, int area_x2, int area_y2, int offset, int wide_width,
                        double out[4]) {
    // Covers both the drawing area and the wide surface's span, which in VRAM columns starts at
    // -offset. Area columns 0 to 319 with offset 53 and width 426 give -54 to 374. The extra pixel
    // keeps the cut edges out of sight.
    out[0] = double(std::min(area_x1, -offset)) - 1.0;
    out[1] = double(std::max(area_x2 + 1, wide_width - offset)) + 1.0;
    out[2] = double(area_y1) - 1.0;
    out[3] = double(area_y2) + 1.0;
}

// ---- projected oversize: the entry points ----

namespace {

uint64_t rescued_triangles = 0;

// Clips and draws one projected triangle on the context-owning thread.
void draw_projected(const double* vertices, int texpage, int clut_x, int clut_y, int raw, int blend,
                    int perspective) {
    if (!glc.pipeline_ready) return;
    OversizeVertex in[3], out[8];
    for (int i = 0; i < 3; ++i) std::copy(vertices + 8 * i, vertices + 8 * i + 8, in[i].v);
    double rect[4];
    oversize_clip_rect(gds.area_left, gds.area_top, gds.area_right, gds.area_bottom,
                       gwide.shift + gwide.margin - gwide.origin, gwide.width, rect);
    const int n = oversize_clip(in, rect[0], rect[1], rect[2], rect[3], out);
    if (n < 3) return;
    float limits[4];
    for (int axis = 0; axis < 2; ++axis) {
        // The texture limits come from the unclipped triangle, so all pieces share them. Their
        // order is u low, v low, u high, v high.
        double lo = in[0].v[3 + axis], hi = lo;
        for (int i = 1; i < 3; ++i) {
            lo = std::min(lo, in[i].v[3 + axis]);
            hi = std::max(hi, in[i].v[3 + axis]);
        }
        limits[axis] = float(std::trunc(lo));
        limits[axis + 2] = float(std::trunc(hi));
    }
    // The clipped polygon is convex, so a fan from its first vertex covers it: five vertices give
    // three triangles.
    for (int k = 1; k + 1 < n; ++k) {
        const OversizeVertex* tri[3] = {&out[0], &out[k], &out[k + 1]};
        float x[3], y[3], u[3], v[3], q[3], col[3][3];
        for (int i = 0; i < 3; ++i) {
            const double* p = tri[i]->v;
            x[i] = float(p[0] / p[2]);
            y[i] = float(p[1] / p[2]);
            q[i] = float(1.0 / p[2]);
            u[i] = float(p[3]);
            v[i] = float(p[4]);
            for (int c = 0; c < 3; ++c) col[i][c] = float(p[5 + c]);
        }
        gl_draw_projected_triangle(x, y, u, v, col, q, perspective != 0, uint16_t(clut_x), uint16_t(clut_y),
                                   uint16_t(texpage), raw, blend, limits);
    }
}

}  // namespace

bool projected_oversize_available() {
    if (!gl_table_active()) return false;
    if (render_pass_active) return true;
    // With threading active, gwide belongs to the render thread, so any other thread asks the
    // threading layer for the selection instead.
    const bool selected = gl_threading_active() && !gl_on_render_thread() ? gl_threading_wide_selected()
                                                                           : gwide.selected != 0;
    if (!selected) return false;
    // In these modes the CPU copy stays the reference, and this path draws only on the GPU. A
    // render pass has already returned true above.
    return !(gsync.hd_texture_mode || gsync.cpu_auth_dual || gsync.display_24bit);
}

bool gl_projective_ready() { return projected_oversize_available(); }

void projected_oversize(const double vertices[24], int texpage, int clut_x, int clut_y, int raw, int blend,
                        int perspective) {
    if (gl_should_enqueue()) {
        // The record holds 24 doubles (192 bytes) and six 32-bit words (24 bytes). The vertices
        // are copied, so the caller's array need not outlive the call. If the ring refuses the
        // record, the triangle is drawn from this thread after borrowing.
        if (uint8_t* p = render_ring_reserve(28, gl_wide_tag_flags(), 216)) {
            std::memcpy(p, vertices, 192);
            const int32_t tail[6] = {texpage & 0xFFFF, clut_x & 0xFFFF, clut_y & 0xFFFF, raw, blend, perspective};
            std::memcpy(p + 192, tail, sizeof tail);
            render_ring_commit();
            return;
        }
        gl_borrow_for_caller("projected_oversize");
    }
    draw_projected(vertices, texpage, clut_x, clut_y, raw, blend, perspective);
}

void gl_note_oversize_primitive(int rescued) {
    // A primitive within the GPU's limits counts nothing.
    if (!rescued) return;
    if (gl_should_enqueue()) {
        if (uint8_t* p = render_ring_reserve(29, 0, 4)) {
            const int32_t w = rescued;
            std::memcpy(p, &w, 4);
            render_ring_commit();
            return;
        }
        gl_borrow_for_caller("gl_note_oversize_primitive");
    }
    // Counts one per call whatever the nonzero value, and only while a wide surface is selected.
    if (rescued && gl_table_active() && gwide.selected != 0) rescued_triangles++;
}

uint64_t wide_triangle_recovery_count() {
    gl_borrow_for_caller("wide_triangle_recovery_count");
    return rescued_triangles;
}

// Any feature will do, not just the depth buffer: the near depth codes carry the perspective flag
// only along with a positive depth.
bool gl_precise_z_available() { return gl_table_active() && pgxp_any_feature(); }

int gl_depth_buffer_active() { return pg.depth_on && gl_table_active() ? 1 : 0; }
