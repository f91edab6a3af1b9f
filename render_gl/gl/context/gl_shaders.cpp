/*
 * Holds the renderer's GLSL 3.30 programs as string constants in three groups: presenting a
 * picture to the window, drawing primitives, and copying or packing surfaces. Shared GLSL sits in
 * macros that are joined to the literals around them, so a change to one reaches each program that
 * includes it. The drawing programs take shape and attributes from the vertex stage, but a
 * triangle flagged in the u_tri texture has its coverage worked out again per pixel in the
 * fragment stage. Colour travels in RGB and the mask bit in alpha, which kGlPackFs turns back into
 * 16-bit words.
 */
#include "render_gl/gl/context/gl_shaders.h"

// Full-screen triangle; the texture coordinate spans u_uv_rect, whose first
// v is shown at the top of the viewport.
const char* const kGlPresentVs = R"(#version 330
uniform vec4 u_uv_rect;
out vec2 v_uv;
void main() {
    int i = gl_VertexID;
    vec2 p = vec2(float((i << 1) & 2), float(i & 2));
    v_uv = vec2(mix(u_uv_rect.x, u_uv_rect.z, p.x), mix(u_uv_rect.y, u_uv_rect.w, 1.0 - p.y));
    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
)";

// finish() runs last in both present programs. The sine makes each line brightest in its middle
// and darkest at its edges; v is a texture coordinate, so u_scanline_lines counts lines over the
// whole texture height, not over the part shown. The gate fades the effect in between scale 1 and
// 2, since a line one pixel high has no room for a dark edge: at scale 1.5 and strength 0.5 an
// edge keeps 1 - 0.5 * 0.5 = 0.75 of its colour. Gamma 0 or 1 changes nothing; the max() matters
// because bicubic weights can give negative colours, for which pow is undefined.
#define KX_PRESENT_COMMON                                                                        \
    "uniform int u_scanline;\n"                                                                  \
    "uniform float u_scanline_strength;\n"                                                       \
    "uniform float u_scanline_lines;\n"                                                          \
    "uniform float u_scanline_scale;\n"                                                          \
    "uniform float u_gamma;\n"                                                                   \
    "vec3 finish(vec3 c, float v) {\n"                                                           \
    "    if (u_scanline != 0) {\n"                                                               \
    "        float gate = clamp(u_scanline_scale - 1.0, 0.0, 1.0);\n"                            \
    "        if (gate > 0.0) {\n"                                                                \
    "            float beam = sin(3.14159265 * fract(v * u_scanline_lines));\n"                  \
    "            c *= 1.0 - u_scanline_strength * gate * (1.0 - beam);\n"                        \
    "        }\n"                                                                                \
    "    }\n"                                                                                    \
    "    if (u_gamma > 0.0 && u_gamma != 1.0) c = pow(max(c, vec3(0.0)), vec3(1.0 / u_gamma));\n" \
    "    return c;\n"                                                                            \
    "}\n"

// u_sharp picks the sampler. Mode 1 holds each texel flat and blends over one output pixel at its
// border: at scale 4 the band is 0.375, so offsets up to 0.375 from the centre read the centre.
// Mode 2 folds a 4x4 cubic into nine fetches by merging the middle two weights. Mode 3 averages
// taps up to two texels apart: at scale 0.25 a pixel spans 4 texels and takes 2 taps per axis. All
// three count on linear filtering of u_tex. u_chroma then replaces colour difference with a 3x3
// tent mean (weights sum to 16) and keeps the sampled brightness.
const char* const kGlPresentFs = "#version 330\n"
                                 "in vec2 v_uv;\n"
                                 "out vec4 frag;\n"
                                 "uniform sampler2D u_tex;\n"
                                 "uniform vec4 u_uv_rect;\n"
                                 "uniform vec2 u_tex_size;\n"
                                 "uniform vec2 u_sharp_scale;\n"
                                 "uniform int u_sharp;\n"
                                 "uniform int u_chroma;\n" KX_PRESENT_COMMON R"(
vec2 clamp_rect(vec2 uv) {
    vec2 lo = min(u_uv_rect.xy, u_uv_rect.zw);
    vec2 hi = max(u_uv_rect.xy, u_uv_rect.zw);
    return clamp(uv, lo, hi);
}
vec3 bicubic(vec2 uv) {
    vec2 sp = uv * u_tex_size;
    vec2 t1 = floor(sp - 0.5) + 0.5;
    vec2 f = sp - t1;
    vec2 w0 = f * (-0.5 + f * (1.0 - 0.5 * f));
    vec2 w1 = 1.0 + f * f * (-2.5 + 1.5 * f);
    vec2 w2 = f * (0.5 + f * (2.0 - 1.5 * f));
    vec2 w3 = f * f * (-0.5 + 0.5 * f);
    vec2 w12 = w1 + w2;
    vec2 p0 = (t1 - 1.0) / u_tex_size;
    vec2 p12 = (t1 + w2 / w12) / u_tex_size;
    vec2 p3 = (t1 + 2.0) / u_tex_size;
    vec3 c = vec3(0.0);
    c += texture(u_tex, vec2(p0.x, p0.y)).rgb * w0.x * w0.y;
    c += texture(u_tex, vec2(p12.x, p0.y)).rgb * w12.x * w0.y;
    c += texture(u_tex, vec2(p3.x, p0.y)).rgb * w3.x * w0.y;
    c += texture(u_tex, vec2(p0.x, p12.y)).rgb * w0.x * w12.y;
    c += texture(u_tex, vec2(p12.x, p12.y)).rgb * w12.x * w12.y;
    c += texture(u_tex, vec2(p3.x, p12.y)).rgb * w3.x * w12.y;
    c += texture(u_tex, vec2(p0.x, p3.y)).rgb * w0.x * w3.y;
    c += texture(u_tex, vec2(p12.x, p3.y)).rgb * w12.x * w3.y;
    c += texture(u_tex, vec2(p3.x, p3.y)).rgb * w3.x * w3.y;
    return c;
}
vec3 area(vec2 uv) {
    vec2 fp = 1.0 / max(u_sharp_scale, vec2(1e-6));
    ivec2 n = ivec2(clamp(ceil(fp * 0.5), vec2(1.0), vec2(8.0)));
    vec2 step = fp / vec2(n);
    vec2 base = uv * u_tex_size - 0.5 * fp + 0.5 * step;
    vec3 sum = vec3(0.0);
    for (int j = 0; j < n.y; ++j)
        for (int i = 0; i < n.x; ++i)
            sum += texture(u_tex, clamp_rect((base + vec2(i, j) * step) / u_tex_size)).rgb;
    return sum / float(n.x * n.y);
}
void main() {
    vec2 uv = v_uv;
    vec3 c;
    if (u_sharp == 1) {
        vec2 scale = max(u_sharp_scale, vec2(1.0));
        vec2 texel = uv * u_tex_size;
        vec2 tf = floor(texel);
        vec2 cd = texel - tf - 0.5;
        vec2 band = 0.5 - 0.5 / scale;
        vec2 f = (cd - clamp(cd, -band, band)) * scale + 0.5;
        c = texture(u_tex, clamp_rect((tf + f) / u_tex_size)).rgb;
    } else if (u_sharp == 2) {
        c = bicubic(uv);
    } else if (u_sharp == 3) {
        c = area(uv);
    } else {
        c = texture(u_tex, uv).rgb;
    }
    if (u_chroma != 0) {
        vec2 ts = vec2(textureSize(u_tex, 0));
        float cb = 0.0, cr = 0.0;
        for (int j = -1; j <= 1; ++j)
            for (int i = -1; i <= 1; ++i) {
                float w = float((2 - abs(i)) * (2 - abs(j)));
                vec3 s = texture(u_tex, (floor(uv * ts) + 0.5 + vec2(i, j)) / ts).rgb;
                cb += w * dot(s, vec3(-0.168736, -0.331264, 0.5));
                cr += w * dot(s, vec3(0.5, -0.418688, -0.081312));
            }
        cb /= 16.0;
        cr /= 16.0;
        float y = dot(c, vec3(0.299, 0.587, 0.114));
        c = clamp(vec3(y + 1.402 * cr, y - 0.344136 * cb - 0.714136 * cr, y + 1.772 * cb), 0.0, 1.0);
    }
    frag = vec4(finish(c, uv.y), 1.0);
}
)";

// Mixes two pictures, u_alpha being the share of the current one. Mode 1 decides per pixel: where
// the largest channel change is at most 0.08 it blends normally, and from 0.20 up it shows one
// picture whole, the current one once u_alpha reaches 0.5, so large changes do not appear as a
// double image. In between it eases: with u_alpha 0.4 and a change of 0.14, safe is 0.5 and the
// weight is halfway from 0 to 0.4, which is 0.2. Both textures are read at the same v_uv, so they
// need the same layout. finish() follows the mix, so scanlines and gamma apply once.
const char* const kGlPresentBlendFs = "#version 330\n"
                                      "in vec2 v_uv;\n"
                                      "out vec4 frag;\n"
                                      "uniform sampler2D u_prev;\n"
                                      "uniform sampler2D u_curr;\n"
                                      "uniform float u_alpha;\n"
                                      "uniform int u_blend_mode;\n"
                                      "uniform vec4 u_uv_rect;\n" KX_PRESENT_COMMON R"(
void main() {
    vec3 p = texture(u_prev, v_uv).rgb;
    vec3 q = texture(u_curr, v_uv).rgb;
    float a = u_alpha;
    if (u_blend_mode == 1) {
        vec3 d = abs(q - p);
        float change = max(d.r, max(d.g, d.b));
        float safe = 1.0 - smoothstep(0.08, 0.20, change);
        a = mix(step(0.5, u_alpha), u_alpha, safe);
    }
    frag = vec4(finish(mix(p, q, a), v_uv.y), 1.0);
}
)";

// Shared by the drawing programs: the colour basis of the VRAM surface and
// the console's 4x4 dither matrix.
#define KX_DRAW_COMMON                                                                    \
    "uniform int u_accurate;\n"                                                           \
    "uniform int u_dither;\n"                                                             \
    "vec3 basis(vec3 k) { return u_accurate != 0 ? k * 8.0 / 255.0 : k / 31.0; }\n"        \
    "const int kDither[16] = int[16](-4, 0, -3, 1, 2, -2, 3, -1, -3, 1, -4, 0, 3, -1, 2, -2);\n" \
    "vec3 to_five(ivec3 v8, bool eligible, vec2 native) {\n"                              \
    "    if (u_dither != 0 && eligible) {\n"                                              \
    "        ivec2 cell = u_dither == 1 ? (ivec2(floor(native)) & 3) : (ivec2(gl_FragCoord.xy) & 3);\n" \
    "        int off = kDither[cell.y * 4 + cell.x];\n"                                   \
    "        return vec3(clamp((v8 + off) >> 3, 0, 31));\n"                              \
    "    }\n"                                                                             \
    "    return vec3(clamp(v8, 0, 255) >> 3);\n"                                          \
    "}\n"

// The console's scanline walk of a triangle, from its record (one row of
// u_tri per GPU triangle): top, middle and bottom vertices in VRAM pixels,
// scaled here to the surface's grid. It takes VRAM column x to surface
// column (x + u_xoff) times the scale: u_xoff is 0 on the VRAM surface and
// the wide surface's offset there (no stretch).
#define KX_WALK_COMMON                                                                                  \
    "uniform isampler2D u_tri;\n"                                                                       \
    "uniform int u_scale;\n"                                                                            \
    "uniform float u_xoff;\n"                                                                           \
    "uniform int u_interlace;\n"                                                                        \
    "// The interlace draw rule: primitives leave the VRAM rows of parity u_interlace (0 or 1).\n"     \
    "bool interlace_skipped() { return u_interlace >= 0 && ((int(gl_FragCoord.y) / u_scale) & 1) == u_interlace; }\n" \
    "struct Walk { ivec2 q, r; };\n"                                                                    \
    "int floor_div(int a, int b) { return a >= 0 ? a / b : -((b - 1 - a) / b); }\n"                     \
    "// The edge from a to b crosses row y at a.x + (b.x - a.x)(y - a.y) / (b.y - a.y); the span\n"   \
    "// starts at the first column at or right of that crossing.\n"                                    \
    "int edge_x(ivec2 a, ivec2 b, int y) {\n"                                                          \
    "    int dy = b.y - a.y;\n"                                                                         \
    "    if (dy <= 0) return a.x;\n"                                                                    \
    "    int n = (b.x - a.x) * (y - a.y);\n"                                                            \
    "    return a.x + (n >= 0 ? (n + dy - 1) / dy : -((-n) / dy));\n"                                  \
    "}\n"                                                                                               \
    "// Rows from the top vertex's to the bottom one's, columns from the left edge's crossing up\n"    \
    "// to the right edge's; the pixel's offset from the top vertex in native pixels, as a whole\n"    \
    "// part q and a remainder r in surface pixels.\n"                                                  \
    "bool walk_pixel(ivec4 r1, out Walk w) {\n"                                                        \
    "    ivec4 r0 = texelFetch(u_tri, ivec2(0, gl_PrimitiveID), 0);\n"                                 \
    "    ivec2 T = r0.xy * u_scale, M = r0.zw * u_scale, B = r1.xy * u_scale;\n"                       \
    "    ivec2 p = ivec2(gl_FragCoord.xy) - ivec2(int(u_xoff) * u_scale, 0);\n"                        \
    "    if (p.y < T.y || p.y >= B.y) return false;\n"                                                  \
    "    int xl = edge_x(T, B, p.y);\n"                                                                 \
    "    int xs = p.y < M.y ? edge_x(T, M, p.y) : edge_x(M, B, p.y);\n"                                 \
    "    if (p.x < min(xl, xs) || p.x >= max(xl, xs)) return false;\n"                                  \
    "    ivec2 d = p - T;\n"                                                                            \
    "    w.q = ivec2(floor_div(d.x, u_scale), floor_div(d.y, u_scale));\n"                              \
    "    w.r = d - w.q * u_scale;\n"                                                                    \
    "    return true;\n"                                                                                \
    "}\n"                                                                                               \
    "// An attribute's plane at the pixel: its value at the top vertex plus the floor of\n"            \
    "// (nx dx + ny dy + den / 2) / den for the pixel's offset (dx, dy), worked in 32 bits: the\n"     \
    "// whole native pixels first, then the remainder with the sub-pixel part. Colours are exact:\n"  \
    "// den is the doubled area (plane_area); texture coordinates step by the console's 12-bit\n"     \
    "// gradients, den 4096. Either way half of den is the half unit the console steps from.\n"       \
    "int plane_area() { return texelFetch(u_tri, ivec2(6, gl_PrimitiveID), 0).z; }\n"                 \
    "int plane_value(int top, ivec2 n, Walk w, int den) {\n"                                           \
    "    int whole = n.x * w.q.x + n.y * w.q.y + den / 2;\n"                                            \
    "    int q = floor_div(whole, den);\n"                                                              \
    "    int part = u_scale * (whole - q * den) + n.x * w.r.x + n.y * w.r.y;\n"                         \
    "    return top + q + floor_div(part, u_scale * den);\n"                                            \
    "}\n"                                                                                               \
    "// Plane k of the record: 0 u, 1 v, 2 red, 3 green, 4 blue.\n"                                     \
    "ivec2 plane_of(int k) {\n"                                                                         \
    "    ivec4 t = texelFetch(u_tri, ivec2(4 + k / 2, gl_PrimitiveID), 0);\n"                           \
    "    return (k & 1) == 0 ? t.xy : t.zw;\n"                                                          \
    "}\n"

// Maps VRAM pixels to clip space, 2 * u_xhalf columns by 512 rows. The sign of u_xscale selects
// the mapping: zero or above scales x about u_xcenter, while a negative value leaves the middle
// alone and stretches just the sides. With u_xhalf 240, u_xscale -1.5 and centre 160, columns 0 to
// 320 stay put and 340 becomes 320 + 20 * 1.5 = 350. depth_of gives 0 at a depth of 256, 0.5 at
// 768, and nears 1 far away; a positive u_zbias pulls the primitive nearer. The max() keeps the
// divisor at 257 or more.
#define KX_POSITION_COMMON                                                                \
    "uniform float u_xoff;\n"                                                             \
    "uniform float u_xhalf;\n"                                                            \
    "uniform float u_xscale;\n"                                                           \
    "uniform float u_xcenter;\n"                                                          \
    "uniform float u_shift;\n"                                                            \
    "uniform float u_zbias;\n"                                                            \
    "float map_x(float x) {\n"                                                            \
    "    if (u_xscale < 0.0) {\n"                                                         \
    "        float s = -u_xscale;\n"                                                      \
    "        float h = u_xhalf / s;\n"                                                    \
    "        float l = u_xcenter - h, r = u_xcenter + h;\n"                               \
    "        if (x < l) return l + (x - l) * s;\n"                                        \
    "        if (x > r) return r + (x - r) * s;\n"                                        \
    "        return x;\n"                                                                 \
    "    }\n"                                                                             \
    "    return (x - u_xcenter) * u_xscale + u_xcenter;\n"                                \
    "}\n"                                                                                 \
    "vec4 clip_of(vec2 p, float zn) {\n"                                                  \
    "    return vec4((map_x(p.x) + u_shift + u_xoff) / u_xhalf - 1.0, (p.y + u_shift) / 256.0 - 1.0, zn * 2.0 - 1.0, 1.0);\n" \
    "}\n"                                                                                 \
    "float depth_of(float sz) {\n"                                                        \
    "    float d = sz * (1.0 - u_zbias) - (u_zbias > 0.0 ? 48.0 : 0.0);\n"                \
    "    return 1.0 - 512.0 / (max(d, 1.0) + 256.0);\n"                                   \
    "}\n"

// Untextured vertex: position in VRAM pixels, colour 0..1 and the packed
// code (mask bit, dither flag, PGXP depth and perspective-colour bit).
const char* const kGlGeoVs = "#version 330\n"
                             "layout(location = 0) in vec2 a_pos;\n"
                             "layout(location = 1) in vec4 a_col;\n"
                             "out vec3 v_col;\n"
                             "noperspective out vec2 v_native;\n"
                             "flat out float v_mask;\n"
                             "flat out int v_dither;\n"
                             "out float v_bloom;\n" KX_POSITION_COMMON R"(
void main() {
    float a = a_col.a;
    float m = 0.0, sz = 0.0, zn = 0.0;
    bool dither = false, cp = false, clear = false;
    if (a < -1.5) {
        uint bits = floatBitsToUint(-a);
        m = float(bits & 1u);
        cp = (bits & 2u) != 0u;
        dither = (bits & 4u) != 0u;
        sz = uintBitsToFloat(bits & 0xFFFFFFF8u) - 2.0;
    } else if (a < 0.0) {
        clear = true;
        zn = 1.0;
    } else {
        float code2 = floor(a / 2.0);
        m = a - 2.0 * code2;
        if (code2 >= 131072.0) { dither = true; code2 -= 131072.0; }
        if (code2 >= 65536.0) { cp = true; code2 -= 65536.0; }
        sz = code2;
    }
    if (sz > 0.5) zn = depth_of(sz);
    vec4 pos = clip_of(a_pos, zn);
    if (cp && sz > 0.5) pos *= sz / 1024.0;
    gl_Position = pos;
    v_col = a_col.rgb;
    v_native = a_pos;
    v_mask = m;
    v_dither = dither ? 1 : 0;
    v_bloom = (sz > 0.5 && !clear) ? 1.0 : 0.0;
}
)";

// gl_PrimitiveID restarts at 0 for each draw call, so row 0 of u_tri must describe the draw's
// first triangle. The flags are fetched for each primitive, so one that wants ordinary GPU
// coverage still needs a row with bit 0 clear. Bit 1 adds walked colour; -1 marks colour not
// walked, which cannot clash because walked values are clamped to 0..255. Coverage is tested
// before the u_bcls branches, so those passes touch the same shape as the colour pass. Dithering
// happens before the drop to five bits: 101 gives 12 undithered, but with offset 3 it gives 104 >>
// 3 = 13.
const char* const kGlGeoFs = "#version 330\n"
                             "in vec3 v_col;\n"
                             "noperspective in vec2 v_native;\n"
                             "flat in float v_mask;\n"
                             "flat in int v_dither;\n"
                             "in float v_bloom;\n"
                             "uniform int u_bcls;\n"
                             "uniform int u_badd;\n"
                             "out vec4 frag;\n" KX_DRAW_COMMON KX_WALK_COMMON R"(
void main() {
    if (interlace_skipped()) discard;
    // Triangles drawn by the console's own rule: coverage from the integer
    // vertices and, for a shaded one, the colour walked in whole 8-bit steps
    // down the edges and across the span.
    ivec3 walked = ivec3(-1);
    ivec4 r1 = texelFetch(u_tri, ivec2(1, gl_PrimitiveID), 0);
    if ((r1.z & 1) != 0) {
        Walk w;
        if (!walk_pixel(r1, w)) discard;
        if ((r1.z & 2) != 0) {
            int top = texelFetch(u_tri, ivec2(3, gl_PrimitiveID), 0).x;
            for (int k = 0; k < 3; ++k) walked[k] = clamp(plane_value((top >> (8 * k)) & 255, plane_of(2 + k), w, plane_area()), 0, 255);
        }
    }
    if (u_bcls == 1) {
        if (v_bloom < 0.999 && u_badd == 0) discard;
        frag = vec4(0.0);
        return;
    }
    if (u_bcls == 2) {
        frag = vec4(0.0);
        return;
    }
    // 8-bit colour as the console's rasteriser holds it, then to 5 bits.
    ivec3 v8 = walked.x >= 0 ? walked : ivec3(floor(v_col * 255.0 + 0.5));
    frag = vec4(basis(to_five(v8, v_dither != 0, v_native)), v_mask);
}
)";

// Integer attributes arrive as floats and are rounded, then passed flat, so one vertex decides
// them for the whole triangle. The sign and size of a_col.a encode depth: -66536 means depth 1000
// with perspective colour (the extra 65536), while a value above 1.5 is depth plus 2 with flags in
// its three lowest float bits. Anything from 0 to 1.5 means no depth. Multiplying the position by
// w leaves it in place after the divide but makes the smooth outputs perspective-correct. With a_q
// set, v_persp selects v_uv_persp; with just the colour flag, w is depth / 1024 and texture
// coordinates stay linear.
const char* const kGlTexVs = "#version 330\n"
                             "layout(location = 0) in vec2 a_pos;\n"
                             "layout(location = 1) in vec2 a_uv;\n"
                             "layout(location = 2) in vec4 a_col;\n"
                             "layout(location = 3) in vec2 a_tpage;\n"
                             "layout(location = 4) in vec2 a_clut;\n"
                             "layout(location = 5) in float a_depth;\n"
                             "layout(location = 6) in float a_raw;\n"
                             "layout(location = 7) in vec4 a_limits;\n"
                             "layout(location = 8) in float a_semi;\n"
                             "layout(location = 9) in float a_q;\n"
                             "layout(location = 10) in float a_twin;\n"
                             "layout(location = 11) in vec4 a_hd_source;\n"
                             "layout(location = 12) in float a_hd_mode;\n"
                             "layout(location = 13) in float a_filter;\n"
                             "noperspective out vec2 v_uv;\n"
                             "out vec2 v_uv_persp;\n"
                             "out vec3 v_col;\n"
                             "noperspective out vec2 v_native;\n"
                             "flat out ivec2 v_tpage;\n"
                             "flat out ivec2 v_clut;\n"
                             "flat out int v_depth;\n"
                             "flat out int v_raw;\n"
                             "flat out ivec4 v_limits;\n"
                             "flat out int v_semi;\n"
                             "flat out int v_twin;\n"
                             "flat out int v_filter;\n"
                             "flat out int v_persp;\n"
                             "flat out vec4 v_hd_source;\n"
                             "flat out int v_hd_mode;\n"
                             "out float v_bloom;\n" KX_POSITION_COMMON R"(
void main() {
    v_tpage = ivec2(floor(a_tpage + 0.5));
    v_clut = ivec2(floor(a_clut + 0.5));
    v_depth = int(a_depth + 0.5);
    v_raw = int(a_raw + 0.5);
    v_limits = ivec4(floor(a_limits + 0.5));
    v_semi = int(a_semi + 0.5);
    v_twin = int(a_twin + 0.5);
    v_filter = int(a_filter + 0.5);
    v_hd_source = a_hd_source;
    v_hd_mode = int(a_hd_mode + 0.5);
    float a = a_col.a;
    float sz = 0.0;
    bool cp = false;
    if (a < 0.0) {
        float pz = -a;
        cp = pz >= 65536.0;
        sz = pz - (cp ? 65536.0 : 0.0);
    } else if (a > 1.5) {
        uint bits = floatBitsToUint(a);
        cp = (bits & 2u) != 0u;
        sz = uintBitsToFloat(bits & 0xFFFFFFF8u) - 2.0;
    }
    float zn = sz > 0.5 ? depth_of(sz) : 0.0;
    float w = a_q > 0.0 ? 1.0 / a_q : 1.0;
    if (a_q <= 0.0 && cp && sz > 0.5) w = sz / 1024.0;
    gl_Position = clip_of(a_pos, zn) * w;
    v_uv = a_uv;
    v_uv_persp = a_uv;
    v_persp = a_q > 0.0 ? 1 : 0;
    v_col = a_col.rgb;
    v_native = a_pos;
    v_bloom = sz > 0.5 ? 1.0 : 0.0;
}
)";

// Order matters here: coverage, then texel and filter, then the pass tests, modulation and
// blending. Word 0 is transparent; bit 15 (STP) decides whether a texel blends, and since bilinear
// filtering can change it, the u_semipass tests come afterwards. Low bits of v_filter choose the
// filter, and 16 adds the footprint mean. Modulation by 128 is neutral: 200 * 128 >> 7 is 200,
// while 255 gives 398, capped at 255. With u_semimode 4, blend_factor's alpha carries the
// destination's weight per pixel, 0 for opaque texels, so one draw can mix opaque, half, additive
// and quarter blending: semi 4 gives 1 and a quarter of the colour.
const char* const kGlTexFs = "#version 330\n"
                             "noperspective in vec2 v_uv;\n"
                             "in vec2 v_uv_persp;\n"
                             "in vec3 v_col;\n"
                             "noperspective in vec2 v_native;\n"
                             "flat in ivec2 v_tpage;\n"
                             "flat in ivec2 v_clut;\n"
                             "flat in int v_depth;\n"
                             "flat in int v_raw;\n"
                             "flat in ivec4 v_limits;\n"
                             "flat in int v_semi;\n"
                             "flat in int v_twin;\n"
                             "flat in int v_filter;\n"
                             "flat in int v_persp;\n"
                             "flat in vec4 v_hd_source;\n"
                             "flat in int v_hd_mode;\n"
                             "in float v_bloom;\n"
                             "uniform usampler2D u_vram;\n"
                             "uniform sampler2D u_hd_texture;\n"
                             "uniform usampler2D u_palette;\n"
                             "uniform int u_semipass;\n"
                             "uniform int u_semimode;\n"
                             "uniform int u_maskset;\n"
                             "uniform int u_aniso;\n"
                             "uniform int u_bcls;\n"
                             "uniform float u_shift;\n"
                             "layout(location = 0, index = 0) out vec4 frag;\n"
                             "layout(location = 0, index = 1) out vec4 blend_factor;\n" KX_DRAW_COMMON KX_WALK_COMMON R"(
uint word_at(usampler2D s, int x, int y) {
    return texelFetch(s, ivec2(x & 1023, y & 511), 0).r;
}
// The console's texel addressing: wrap to the page, texture window or
// sampling bounds; fetch_texel then reads 4-bit, 8-bit or 15-bit texels
// through the CLUT.
ivec2 fold_texel(int u, int v) {
    u &= 255;
    v &= 255;
    int mx = v_twin & 31, my = (v_twin >> 5) & 31, ox = (v_twin >> 10) & 31, oy = (v_twin >> 15) & 31;
    if (mx != 0 || my != 0) {
        u = (u & ~(mx * 8)) | ((ox & mx) * 8);
        v = (v & ~(my * 8)) | ((oy & my) * 8);
    } else {
        u = clamp(u, v_limits.x, v_limits.z);
        v = clamp(v, v_limits.y, v_limits.w);
    }
    return ivec2(u, v);
}
uint fetch_texel(int u_in, int v_in) {
    ivec2 q = fold_texel(u_in, v_in);
    int u = q.x, v = q.y;
    if (v_depth == 0) {
        uint w = word_at(u_vram, v_tpage.x + u / 4, v_tpage.y + v);
        uint index = (w >> uint((u & 3) * 4)) & 15u;
        return word_at(u_palette, v_clut.x + int(index), v_clut.y);
    }
    if (v_depth == 1) {
        uint w = word_at(u_vram, v_tpage.x + u / 2, v_tpage.y + v);
        uint index = (w >> uint((u & 1) * 8)) & 255u;
        return word_at(u_palette, v_clut.x + int(index), v_clut.y);
    }
    return word_at(u_vram, v_tpage.x + u, v_tpage.y + v);
}
ivec3 five(uint t) { return ivec3(int(t & 31u), int((t >> 5) & 31u), int((t >> 10) & 31u)); }
// A texel whose coordinate stays inside the sampling bounds when there is no
// texture window, so a footprint left of u = 0 never wraps to u = 255.
uint stable_texel(vec2 p) {
    ivec2 q = ivec2(p);
    if ((v_twin & 0x3FF) == 0) q = clamp(q, v_limits.xy, v_limits.zw);
    return fetch_texel(q.x, q.y);
}
// Bilinear over the 2x2 texels around p, counting only non-zero texels
// whose STP bit equals the nearest texel's; the weight comes back in w.
vec3 stable_bilinear(vec2 p, bool stp, out float w) {
    vec2 b = floor(p - 0.5);
    vec2 f = p - 0.5 - b;
    vec3 sum = vec3(0.0);
    w = 0.0;
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i) {
            uint t = stable_texel(b + vec2(i, j));
            if (t == 0u || ((t & 0x8000u) != 0u) != stp) continue;
            float k = (i == 0 ? 1.0 - f.x : f.x) * (j == 0 ? 1.0 - f.y : f.y);
            sum += vec3(five(t)) * 8.0 * k;
            w += k;
        }
    return sum;
}
// The stable filter: a few bilinear sub-samples across the pixel's
// footprint, so minified textures do not shimmer.
vec3 stable_colour(vec2 uv, vec2 dx, vec2 dy, bool stp, vec3 nearest) {
    if (length(dx) > 8.0) dx *= 8.0 / length(dx);
    if (length(dy) > 8.0) dy *= 8.0 / length(dy);
    int nx = int(clamp(ceil(length(dx)), 1.0, 4.0)), ny = int(clamp(ceil(length(dy)), 1.0, 4.0));
    vec3 sum = vec3(0.0);
    float total = 0.0;
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            vec2 p = uv + dx * ((float(i) + 0.5) / float(nx) - 0.5) + dy * ((float(j) + 0.5) / float(ny) - 0.5);
            float w;
            sum += stable_bilinear(p, stp, w);
            total += w;
        }
    return total <= 0.00001 ? nearest : sum / total;
}
// The footprint resolve: a pixel that covers many texels takes the mean of
// boxes of taps spread along the footprint's long axis (up to u_aniso of
// them), counting only non-zero texels whose STP matches the nearest one's.
vec3 footprint_colour(vec2 uv, vec2 dx, vec2 dy, bool stp, vec3 colour) {
    float lx = length(dx), ly = length(dy);
    float major = max(lx, ly), minor = max(min(lx, ly), 1.0);
    if (major <= 1.0) return colour;
    vec2 axis = lx >= ly ? dx : dy;
    int n = int(clamp(ceil(major / minor), 1.0, float(max(u_aniso, 1))));
    float size = max(minor, major / float(n));
    int k = int(clamp(ceil(size), 1.0, 8.0));
    while (k > 1 && n * k * k > 64) --k;
    vec3 sum = vec3(0.0);
    int count = 0;
    for (int i = 0; i < n; ++i) {
        vec2 centre = uv + axis * ((float(i) + 0.5) / float(n) - 0.5);
        for (int b = 0; b < k; ++b)
            for (int a = 0; a < k; ++a) {
                vec2 p = centre + size * (vec2(float(a), float(b)) + 0.5) / float(k) - 0.5 * size;
                uint t = stable_texel(floor(p));
                if (t == 0u || ((t & 0x8000u) != 0u) != stp) continue;
                sum += vec3(five(t)) * 8.0;
                ++count;
            }
    }
    return count == 0 ? colour : sum / float(count);
}
float colour_distance(uint a, uint b) {
    vec3 d = vec3(five(a) - five(b)) / 31.0;
    float dist = 48.0 * abs(dot(d, vec3(0.299, 0.587, 0.114))) + 7.0 * abs(dot(d, vec3(-0.169, -0.331, 0.5))) +
                 6.0 * abs(dot(d, vec3(0.5, -0.419, -0.081)));
    if ((a == 0u) != (b == 0u)) dist += 64.0;
    return dist;
}
// Edge-directed magnification: between the nearest texel and its corner
// neighbours, blend toward the one across an edge that runs through the
// pixel, as pixel-art scalers do; minified texels stay nearest.
vec3 edge_directed(vec2 uv, vec2 dx, vec2 dy, uint e, vec3 nearest) {
    vec2 fp = abs(dx) + abs(dy);
    if (fp.x >= 0.5 || fp.y >= 0.5) return nearest;
    vec2 base = floor(uv);
    vec2 f = uv - base - 0.5;
    vec2 s = vec2(f.x < 0.0 ? -1.0 : 1.0, f.y < 0.0 ? -1.0 : 1.0);
    vec2 l = 0.5 + abs(f);
    uint F = stable_texel(base + vec2(s.x, 0.0)), H = stable_texel(base + vec2(0.0, s.y));
    if (e == F || e == H) return nearest;
    uint I = stable_texel(base + s);
    uint B = stable_texel(base + s * vec2(0.0, -1.0)), C = stable_texel(base + s * vec2(1.0, -1.0));
    uint D = stable_texel(base + s * vec2(-1.0, 0.0)), G = stable_texel(base + s * vec2(-1.0, 1.0));
    uint F4 = stable_texel(base + s * vec2(2.0, 0.0)), I4 = stable_texel(base + s * vec2(2.0, 1.0));
    uint H5 = stable_texel(base + s * vec2(0.0, 2.0)), I5 = stable_texel(base + s * vec2(1.0, 2.0));
    float we = colour_distance(e, C) + colour_distance(e, G) + colour_distance(I, H5) + colour_distance(I, F4) +
               4.0 * colour_distance(H, F);
    float wi = colour_distance(H, D) + colour_distance(H, I5) + colour_distance(F, I4) + colour_distance(F, B) +
               4.0 * colour_distance(e, I);
    if (!(we < wi)) return nearest;
    uint P = colour_distance(e, F) <= colour_distance(e, H) ? F : H;
    if (P == 0u) return nearest;
    float k = clamp((l.x + l.y - 1.5) / max(fp.x + fp.y, 0.001) + 0.5, 0.0, 1.0);
    return mix(nearest, vec3(five(P)) * 8.0, k);
}
// A page coordinate folded as fetch_texel folds texels, keeping the
// position inside the texel, for sampling a replacement image.
vec2 hd_page_coord(vec2 uv) {
    return vec2(fold_texel(int(floor(uv.x)), int(floor(uv.y)))) + (uv - floor(uv));
}
// The replacement's colour (0..255 per channel) and STP at a page
// coordinate; false when the pixel is transparent. Modes: 1 transparency
// and STP from the native texel, 2 alpha below one half is transparent, 3
// the console's alpha (at or below 242 semi-transparent, empty and opaque
// black transparent), 4 alpha 0 transparent and below 1 semi-transparent,
// 5 the red channel indexes the draw's palette.
bool hd_sample(vec2 uv, vec2 hd_uv, out vec3 c8, out bool stp) {
    vec2 st = (hd_page_coord(hd_uv) - v_hd_source.xy) / v_hd_source.zw;
    stp = false;
    if (v_hd_mode == 5) {
        ivec2 size = textureSize(u_hd_texture, 0);
        vec2 p = st * vec2(size);
        vec2 foot = max(abs(dFdx(p)) + abs(dFdy(p)), vec2(1.0));
        ivec2 n = ivec2(clamp(ceil(foot), vec2(1.0), vec2(4.0)));
        vec3 sum = vec3(0.0);
        int hits = 0, stps = 0;
        for (int j = 0; j < n.y; ++j)
            for (int i = 0; i < n.x; ++i) {
                vec2 q = p + foot * ((vec2(i, j) + 0.5) / vec2(n) - 0.5);
                ivec2 at = clamp(ivec2(floor(q)), ivec2(0), size - 1);
                int index = int(texelFetch(u_hd_texture, at, 0).r * 255.0 + 0.5);
                uint w = word_at(u_palette, v_clut.x + index, v_clut.y);
                if (w == 0u) continue;
                sum += vec3(five(w)) * 8.0;
                hits += 1;
                if ((w & 0x8000u) != 0u) stps += 1;
            }
        if (hits * 2 < n.x * n.y) return false;
        c8 = sum / float(hits);
        stp = stps * 2 >= hits;
        return true;
    }
    vec4 h = texture(u_hd_texture, st);
    c8 = h.rgb * 255.0;
    const float half_step = 0.5 / 255.0;
    if (v_hd_mode == 1) {
        if (h.a < half_step) return false;
        uint t = fetch_texel(int(floor(uv.x)), int(floor(uv.y)));
        if (t == 0u) return false;
        stp = (t & 0x8000u) != 0u;
        return true;
    }
    if (v_hd_mode == 2) return h.a >= 128.0 / 255.0 - half_step;
    if (v_hd_mode == 3) {
        bool black = max(h.r, max(h.g, h.b)) < half_step;
        if (black && (h.a < half_step || h.a > 242.0 / 255.0 + half_step)) return false;
        stp = h.a <= 242.0 / 255.0 + half_step;
        return true;
    }
    if (h.a < half_step) return false;
    stp = h.a < 1.0 - half_step;
    return true;
}
void main() {
    if (interlace_skipped()) discard;
    vec2 uv = v_persp != 0 ? v_uv_persp : v_uv;
    // The geometry is drawn u_shift to the right and down of its place;
    // a replacement is sampled where the pixel's centre really falls.
    vec2 hd_uv = uv + u_shift;
    ivec3 walked_col = ivec3(-1);
    // Triangles drawn by the console's own rule: the pixel's coverage and its
    // texture coordinates and colour follow the scanline walk from the
    // integer vertices (scaled to the surface), not the GPU's plane.
    ivec4 r1 = texelFetch(u_tri, ivec2(1, gl_PrimitiveID), 0);
    if ((r1.z & 1) != 0) {
        Walk w;
        if (!walk_pixel(r1, w)) discard;
        ivec4 r2 = texelFetch(u_tri, ivec2(2, gl_PrimitiveID), 0);
        int top = texelFetch(u_tri, ivec2(3, gl_PrimitiveID), 0).x;
        uv = vec2(plane_value(r2.x & 255, plane_of(0), w, 4096) & 255, plane_value(r2.y & 255, plane_of(1), w, 4096) & 255);
        if (v_hd_mode != 0) {
            // A replacement is sampled between texels: the planes taken
            // at the surface pixel's centre, without the walk's rounding
            // (whose value they give at the native pixel's centre).
            vec2 d = vec2(w.q) + (vec2(w.r) + 0.5) / float(u_scale) - 0.5;
            ivec2 nu = plane_of(0), nv = plane_of(1);
            hd_uv = vec2(float(r2.x & 255) + (float(nu.x) * d.x + float(nu.y) * d.y) / 4096.0 + 0.5,
                         float(r2.y & 255) + (float(nv.x) * d.x + float(nv.y) * d.y) / 4096.0 + 0.5);
        }
        for (int k = 0; k < 3; ++k) walked_col[k] = clamp(plane_value((top >> (8 * k)) & 255, plane_of(2 + k), w, plane_area()), 0, 255);
    }
    int mode = v_filter & 15;
    vec2 dx = dFdx(uv), dy = dFdy(uv);
    vec3 c8;
    bool stp;
    if (v_hd_mode != 0) {
        if (!hd_sample(uv, hd_uv, c8, stp)) discard;
    } else {
    uint t;
    if (mode == 2 || mode == 3) {
        t = stable_texel(floor(uv));
    } else {
        t = fetch_texel(int(floor(uv.x)), int(floor(uv.y)));
    }
    if (t == 0u) discard;
    stp = (t & 0x8000u) != 0u;
    // Colour as 5-bit components scaled by 8 (the console's 8-bit texel).
    c8 = vec3(five(t)) * 8.0;
    if (mode == 2) {
        c8 = stable_colour(uv + u_shift, dx, dy, stp, c8);
    } else if (mode == 3) {
        c8 = edge_directed(uv, dx, dy, t, c8);
    } else if (mode != 0) {
        // Bilinear: neighbours toward the sub-texel offset; transparent
        // texels weigh nothing, so cut-out edges keep their colour.
        vec2 suv = uv + u_shift;
        vec2 f = suv - floor(suv) - 0.5;
        ivec2 base = ivec2(floor(uv));
        ivec2 s = ivec2(f.x < 0.0 ? -1 : 1, f.y < 0.0 ? -1 : 1);
        vec2 af = abs(f);
        float w00 = (1.0 - af.x) * (1.0 - af.y), w10 = af.x * (1.0 - af.y), w01 = (1.0 - af.x) * af.y, w11 = af.x * af.y;
        uint t10 = fetch_texel(base.x + s.x, base.y), t01 = fetch_texel(base.x, base.y + s.y);
        uint t11 = fetch_texel(base.x + s.x, base.y + s.y);
        if (t10 == 0u) w10 = 0.0;
        if (t01 == 0u) w01 = 0.0;
        if (t11 == 0u) w11 = 0.0;
        float total = w00 + w10 + w01 + w11;
        vec3 sum = vec3(five(t)) * 8.0 * w00 + vec3(five(t10)) * 8.0 * w10 + vec3(five(t01)) * 8.0 * w01 +
                   vec3(five(t11)) * 8.0 * w11;
        float stps = (stp ? w00 : 0.0) + ((t10 & 0x8000u) != 0u ? w10 : 0.0) +
                     ((t01 & 0x8000u) != 0u ? w01 : 0.0) + ((t11 & 0x8000u) != 0u ? w11 : 0.0);
        c8 = sum / total;
        stp = stps / total >= 0.5;
    }
    if ((v_filter & 16) != 0) c8 = footprint_colour(uv, dx, dy, stp, c8);
    }
    if (u_bcls == 1) {
        int semi = v_semi & 7;
        if (!(v_bloom > 0.999 || (stp && (semi == 2 || semi == 4)))) discard;
        frag = vec4(0.0);
        blend_factor = vec4(0.0);
        return;
    }
    if (u_bcls == 2) {
        if (stp && (v_semi & 7) != 0) discard;
        frag = vec4(0.0);
        blend_factor = vec4(0.0);
        return;
    }
    if (u_semipass == 1 && stp) discard;
    if (u_semipass == 2 && !stp) discard;
    ivec3 v8;
    if (v_raw != 0) {
        v8 = ivec3(floor(c8 + 0.001));
    } else {
        // (texel x colour) >> 7, as the console modulates in 8 bits.
        ivec3 m = walked_col.x >= 0 ? walked_col : ivec3(floor(v_col * 255.0 + 0.5));
        v8 = min((ivec3(floor(c8 + 0.001)) * m) >> 7, ivec3(255));
    }
    // A replacement keeps its 8-bit colour: the surface holds more than
    // the console's five bits, and that detail is what it is for.
    vec3 k = v_hd_mode != 0 ? vec3(v8) / 8.0 : to_five(v8, (v_semi & 8) != 0 && v_raw == 0, v_native);
    vec3 colour = basis(k);
    float dst = 0.0;
    int semi = v_semi & 7;
    if (u_semimode == 4 && semi != 0 && stp) {
        if (semi == 1) {
            dst = 0.5;
            colour *= 0.5;
        } else if (semi == 4) {
            dst = 1.0;
            colour *= 0.25;
        } else {
            dst = 1.0;
        }
    }
    frag = vec4(colour, (stp || u_maskset != 0) ? 1.0 : 0.0);
    blend_factor = vec4(0.0, 0.0, 0.0, dst);
}
)";

// Places copy geometry on a surface that covers the full 1024 by 512 VRAM: x 256 becomes -0.5 and
// x 512 the centre. The render scale does not appear because the viewport supplies it. Row 0 goes
// to the bottom of the framebuffer, not the top, so gl_FragCoord.y divided by the scale is
// directly the VRAM row; interlace_skipped and kGlPackFs count on that same direction, and
// flipping y here would put copies on the wrong rows. u_shift moves both axes by the same amount
// in VRAM pixels, as it does in clip_of, so copies and primitives drawn with an equal shift line
// up.
const char* const kGlCopyVs = R"(#version 330
layout(location = 0) in vec2 a_pos;
uniform float u_shift;
void main() {
    gl_Position = vec4((a_pos.x + u_shift) / 512.0 - 1.0, (a_pos.y + u_shift) / 256.0 - 1.0, 0.0, 1.0);
}
)";

// The same placement for a wide surface, which is 2 * u_xhalf columns across instead of 1024 and
// still 512 rows high. u_xoff moves a VRAM column to its place there before the division: with
// u_xhalf 213 and u_xoff 53, column 160 lands at 213 / 213 - 1 = 0, the middle. This agrees with
// clip_of when map_x leaves x unchanged; there is no counterpart to u_xscale, so a copy is shifted
// but not stretched. u_xhalf has to be set to a non-zero value before drawing, since it is the
// divisor.
const char* const kGlCopyWideVs = R"(#version 330
layout(location = 0) in vec2 a_pos;
uniform float u_shift;
uniform float u_xoff;
uniform float u_xhalf;
void main() {
    gl_Position = vec4((a_pos.x + u_shift + u_xoff) / u_xhalf - 1.0, (a_pos.y + u_shift) / 256.0 - 1.0, 0.0, 1.0);
}
)";

// The texel to read comes from the fragment's own position, so the vertices decide just which
// pixels are covered. u_src_div brings surface pixels to source texels and u_src_off is then added
// in source texels: with divisor 4 and offset 10, the fragment at 22.5 gives 5.625 + 10 and reads
// texel 15. Passes 1 and 2 split the pixels by mask bit without overlap, so each half can be drawn
// under its own blend state; any other value copies both. The split tests the source's alpha,
// before u_maskset forces it to 1. Value-0 texels are copied, not skipped as in textured drawing.
const char* const kGlCopyFs = R"(#version 330
uniform sampler2D u_src;
uniform int u_stp_pass;
uniform int u_maskset;
uniform float u_src_div;
uniform vec2 u_src_off;
out vec4 frag;
void main() {
    vec4 t = texelFetch(u_src, ivec2(floor(gl_FragCoord.xy / u_src_div + u_src_off)), 0);
    if (u_stp_pass == 1 && t.a >= 0.5) discard;
    if (u_stp_pass == 2 && t.a < 0.5) discard;
    frag = vec4(t.rgb, (t.a >= 0.5 || u_maskset != 0) ? 1.0 : 0.0);
}
)";

// Draws one triangle larger than the viewport from gl_VertexID alone: vertices 0, 1 and 2 land at
// (-1, -1), (3, -1) and (-1, 3), and clipping leaves exactly the viewport, with no diagonal seam
// as two triangles would have. The draw must therefore be three vertices, and the viewport or
// scissor sets the region written. No attributes are read, though a core profile still needs a
// vertex array object bound. Nothing is passed on either, so a fragment program used with it has
// to work from gl_FragCoord, as kGlPackFs does: fragment (3, 2) at scale 4 reads surface pixel
// (12, 8).
const char* const kGlFullscreenVs = R"(#version 330
void main() {
    int i = gl_VertexID;
    vec2 p = vec2(float((i << 1) & 2), float(i & 2));
    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
)";

// Back to 15-bit words: each channel rounded to 8 bits and shifted right by
// 3, the mask bit from alpha.
const char* const kGlPackFs = R"(#version 330
uniform sampler2D u_hr;
uniform int u_scale;
layout(location = 0) out uvec4 word;
void main() {
    vec4 c = texelFetch(u_hr, ivec2(gl_FragCoord.xy) * u_scale, 0);
    uvec3 k = uvec3(floor(c.rgb * 255.0 + 0.5)) >> 3u;
    word = uvec4(k.r | (k.g << 5u) | (k.b << 10u) | (c.a >= 0.5 ? 0x8000u : 0u), 0u, 0u, 1u);
}
)";

// Lets through just the pixels whose source mask bit is set. A discarded fragment does not update
// the stencil, so the draw's stencil operation runs only where alpha is at least 0.5. The zero
// colour is a placeholder; with colour writes enabled it would blank those pixels along with their
// mask bit. u_off is where the source's origin sits in the target, in target pixels, and the two
// match one to one: with offset 64, pixel 100 reads texel 36. The draw should start at u_off or
// beyond, because positions left of or below it fall outside the source.
const char* const kGlStencilMarkFs = R"(#version 330
uniform sampler2D u_src;
uniform vec2 u_off;
out vec4 frag;
void main() {
    vec4 t = texelFetch(u_src, ivec2(gl_FragCoord.xy - u_off), 0);
    if (t.a < 0.5) discard;
    frag = vec4(0.0);
}
)";

// The wide local copy: a rectangle of the selected wide surface whose
// texels come from another wide surface (native wide pixels, scale
// u_dst_scale). Value-0 texels leave the destination alone; the texel is
// modulated as the console modulates a textured sprite.
const char* const kGlWideLocalCopyVs = R"(#version 330
uniform vec4 u_rect;
uniform vec2 u_size;
void main() {
    int i = gl_VertexID;
    vec2 p = vec2((i & 1) != 0 ? u_rect.z : u_rect.x, (i >> 1) != 0 ? u_rect.w : u_rect.y);
    gl_Position = vec4(p / u_size * 2.0 - 1.0, 0.0, 1.0);
}
)";

// The two surfaces may differ in scale: position is first taken to native wide pixels, then to the
// source's own scale, found from its height over 512. At destination scale 4 and delta 20,
// fragment 42.5 becomes 30.625, and a source 1024 high (scale 2) is read at 61. Rounding to 8 bits
// and shifting recovers the same five bits from either colour basis. Transparency is tested before
// modulation, so a texel darkened to black is still drawn, as is black with its mask bit set.
// Five-bit 20 times 64 gives 160 * 64 >> 7 = 80, then 10. Kept texels get alpha 1.
const char* const kGlWideLocalCopyFs = R"(#version 330
uniform sampler2D u_src;
uniform float u_dst_scale;
uniform vec2 u_src_delta;
uniform ivec3 u_mod;
uniform int u_raw;
uniform int u_accurate;
out vec4 frag;
void main() {
    vec2 n = gl_FragCoord.xy / u_dst_scale + u_src_delta;
    float s = float(textureSize(u_src, 0).y) / 512.0;
    vec4 t = texelFetch(u_src, ivec2(floor(n * s)), 0);
    ivec3 k = ivec3(floor(t.rgb * 255.0 + 0.5)) >> 3;
    if (t.a < 0.5 && k == ivec3(0)) discard;
    if (u_raw == 0) k = min(((k * 8) * u_mod) >> 7, ivec3(255)) >> 3;
    vec3 c = vec3(k);
    frag = vec4(u_accurate != 0 ? c * 8.0 / 255.0 : c / 31.0, 1.0);
}
)";
