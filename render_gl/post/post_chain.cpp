// The post-processing chain and the effect slots.
//
// Each pass draws a full-screen triangle with its own program into its own
// target (scale x the viewport), or, for the last pass of an effect, into
// the window viewport. Its inputs are the picture (copied once per run),
// the picture scaled down to the pass's size, an earlier pass's output or
// its own output of the previous real frame.
//
// The bloom-source mask and the view-depth image come from the surface the
// present drew from (recorded by the present path before the run): the
// surface's stencil bit 1 and its depth, resampled once per run to the
// viewport. An effect that reads one of them is skipped while neither a
// fresh one nor the last one of the same size can be had.
#include "render_gl/post/post_chain.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "render_gl/gl/context/gl_context.h"
#include "render_gl/gl/context/gl_settings.h"
#include "render_gl/gl/context/gl_shaders.h"
#include "render_gl/gl/draw/gl_internal.h"
#include "render_gl/gl/draw/gl_pgxp.h"
#include "render_gl/neighbours.h"
#include "render_gl/post/bloom_mask.h"
#include "render_gl/post/post_preset.h"
#include "render_gl/thread/gl_present_slots.h"
#include "render_gl/thread/gl_threaded.h"

namespace {

// Runs four effect slots in order over the picture that is already in the window. The setters
// store what is wanted, and post_bloom_apply derives from it whether a mask or depth is needed.
// While one is, the record functions note the surfaces shown; post_chain_run then uses those
// records and drops them, so they must be made before each run. Presets load and programs build on
// first use, and their failures are remembered until release. All of this shares the one static
// `chain`, including the mask and depth images that effects have in common.
struct PassGl {
    GLuint program = 0;
    GLint l_rcp = -1, l_size = -1, l_org = -1, l_uv = -1, l_time = -1, l_proj = -1;
    GLint l_in[kPostMaxInputs] = {-1, -1, -1, -1};
    GLint l_u[kPostMaxUniforms] = {-1, -1, -1, -1, -1, -1, -1, -1};
    GLuint tex = 0, fbo = 0;
    int tw = 0, th = 0;
    GLuint down_tex = 0, down_fbo = 0;
    int dw = 0, dh = 0;
    GLuint hist_tex = 0, hist_fbo = 0;
    int hw = 0, hh = 0;
};

// `failed` means that the preset did not load, `broken` that one of its programs did not build.
// Both last until release_effect, so a bad effect is neither retried nor reported on every frame.
struct Effect {
    PostPreset preset{};
    bool loaded = false, failed = false, broken = false;
    // Set for passes that read their own earlier output; only these get a history texture and the
    // extra copy after drawing.
    bool needs_history[kPostMaxPasses] = {};
    uint64_t start = 0;
    PassGl gl[kPostMaxPasses];
};

// Slot 1 has no built-in name because its preset comes from user_path. Slots 2 and 3 belong to
// aa_mode 1 and 2.
const char* const kSlotNames[4] = {"bloom", "", "fxaa", "fxaa_hq"};

// A surface a present showed: its depth-stencil renderbuffer, its size and
// the shown rectangle in texels, and (second source) the band of the
// viewport's width it covers.
struct PostSourceRec {
    bool valid = false;
    GLuint fbo = 0, depth_stencil = 0;
    int tex_w = 0, tex_h = 0;
    int rect[4] = {};  // x0, y0, x1, y1
    float band0 = 0.0f, band1 = 1.0f;
};

// A viewport-sized image made from the sources (the mask or the view depth).
struct ViewImage {
    GLuint tex = 0, fbo = 0;
    int w = 0, h = 0;
    bool valid = false;
};

// A copy of a surface's depth that the resampling program can read.
struct DepthCopy {
    // `source` is the surface framebuffer that the copy was made for, kept to notice a change; it
    // is not owned here.
    GLuint tex = 0, fbo = 0, source = 0;
    int w = 0, h = 0;
};

// Texel (sx, sy) of u_s for each target pixel: the source rectangle u_src
// {x0, y0, x1, y1} stretched over the band u_dst (start x, width, height),
// VRAM rows running down the window. The depth form turns a depth value
// into view depth (0 where nothing was drawn in 3D).
#define KX_RESAMPLE_HEAD                                                                          \
    "#version 330\nuniform sampler2D u_s; uniform vec4 u_src; uniform vec3 u_dst; out vec4 o;\n" \
    "float fetch() {\n"                                                                         \
    "    ivec2 size = textureSize(u_s, 0);\n"                                                   \
    "    float sx = u_src.x + floor((gl_FragCoord.x - u_dst.x) * (u_src.z - u_src.x) / u_dst.y);\n" \
    "    float sy = u_src.y + floor((u_dst.z - gl_FragCoord.y) * (u_src.w - u_src.y) / u_dst.z);\n" \
    "    return texelFetch(u_s, clamp(ivec2(sx, sy), ivec2(0), size - 1), 0).r;\n"             \
    "}\n"
const char* const kMaskResampleFs = KX_RESAMPLE_HEAD "void main() { o = vec4(fetch()); }\n";
// A stored depth of 0.75 gives 256 / 0.25 - 256 = 768, and 0 gives 0. Values at the far end or
// within 1e-6 of 0.5 count as not drawn in 3D and also give 0.
const char* const kDepthResampleFs = KX_RESAMPLE_HEAD
    "void main() {\n"
    "    float d = fetch();\n"
    "    float sz = (d >= 0.999999 || abs(d - 0.5) < 1e-6) ? 0.0 : 256.0 / max(1.0 - d, 1e-6) - 256.0;\n"
    "    o = vec4(sz);\n"
    "}\n";
#undef KX_RESAMPLE_HEAD

struct Chain {
    Effect effects[4];
    int aa_mode = 0;
    float bloom_strength = 0.0f, bloom_threshold = 0.55f;
    std::string user_path;
    // Once the path has come from the environment, later post_shader calls ignore their argument.
    bool env_owns = false;
    // Describes slot 1 only; post_shader_debug returns it.
    char status[192] = "";
    GLuint picture = 0;
    int pic_w = 0, pic_h = 0;
    PostChainCounters counters{};
    // Derived by post_bloom_apply. While both are false record_source notes nothing, and the run
    // has no fresh mask or depth to build.
    bool depth_needed = false, mask_needed = false;
    PostSourceRec sources[2];
    ViewImage mask, depth;
    DepthCopy depth_copies[2];
    GLuint mask_program = 0, depth_program = 0;
    bool programs_failed = false;
} chain;

void delete_pass_gl(PassGl& g) {
    if (g.program != 0 && gl.DeleteProgram) gl.DeleteProgram(g.program);
    const GLuint textures[3] = {g.tex, g.down_tex, g.hist_tex};
    const GLuint fbos[3] = {g.fbo, g.down_fbo, g.hist_fbo};
    for (GLuint t : textures)
        if (t != 0) gl.DeleteTextures(1, &t);
    for (GLuint f : fbos)
        if (f != 0) gl.DeleteFramebuffers(1, &f);
    g = PassGl{};
}

// Without a context the GL names are dropped without being deleted. Clearing the flags lets the
// next post_effect_load start afresh.
void release_effect(Effect& e, bool with_context) {
    if (with_context)
        for (PassGl& g : e.gl) delete_pass_gl(g);
    else
        for (PassGl& g : e.gl) g = PassGl{};
    post_preset_clear(&e.preset);
    e.loaded = e.failed = e.broken = false;
    std::memset(e.needs_history, 0, sizeof e.needs_history);
    e.start = 0;
}

// Format 1 is half-float colour, -1 an 8-bit single channel, -2 a 32-bit float single channel, and
// other values give 8-bit colour. The new texture stays bound on the active unit.
GLuint make_texture(int format, int w, int h, bool nearest) {
    GLuint t = 0;
    switch (format) {
    case 1: t = gl_texture_create(GL_RGBA16F, w, h, GL_RGBA, GL_FLOAT); break;
    case -1: t = gl_texture_create(GL_R8, w, h, GL_RED, GL_UNSIGNED_BYTE); break;
    case -2: t = gl_texture_create(GL_R32F, w, h, GL_RED, GL_FLOAT); break;
    default: t = gl_texture_create(GL_RGBA8, w, h, GL_RGBA, GL_UNSIGNED_BYTE); break;
    }
    gl.BindTexture(GL_TEXTURE_2D, t);
    const GLint f = nearest ? GL_NEAREST : GL_LINEAR;
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, f);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, f);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    return t;
}

// A texture and framebuffer of w x h, rebuilt when the size changed.
bool ensure_target(GLuint& tex, GLuint& fbo, int& tw, int& th, int w, int h, int format, bool nearest) {
    // Only the size is compared, so a target whose format or filter changes has to be released
    // first. True means that the texture is new and its contents are undefined.
    if (tex != 0 && tw == w && th == h) return false;
    if (tex != 0) gl.DeleteTextures(1, &tex);
    tex = make_texture(format, w, h, nearest);
    // The framebuffer outlives the texture and just gets the new one attached. It stays bound on
    // return, so callers bind their own target afterwards.
    if (fbo == 0) gl.GenFramebuffers(1, &fbo);
    gl.BindFramebufferDriver(GL_FRAMEBUFFER, fbo);
    gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
    tw = w;
    th = h;
    return true;
}

const char* const kHeader =
    "#version 330\nin vec2 v_uv; out vec4 o;\nuniform vec2 u_rcp; uniform vec2 u_size; uniform ivec2 u_org;\n"
    "uniform float u_time; uniform vec4 u_proj;\n";

bool build_pass(int slot, Effect& e, int i) {
    const PostPass& p = e.preset.passes[i];
    PassGl& g = e.gl[i];
    const size_t cap = std::strlen(p.shader) + 64 * static_cast<size_t>(p.input_count) +
                       64 * static_cast<size_t>(p.uniform_count) + 512;
    std::string text;
    text.reserve(cap);
    text += kHeader;
    for (int k = 0; k < p.input_count; ++k) text += std::string("uniform sampler2D ") + p.inputs[k].sampler + ";\n";
    static const char* const kTypes[4] = {"float", "vec2", "vec3", "vec4"};
    for (int k = 0; k < p.uniform_count; ++k) {
        if (cap - text.size() < 96) break;
        const PostUniform& u = p.uniforms[k];
        const std::string decl = std::string(kTypes[std::clamp(u.count, 1, 4) - 1]) + " " + u.name + ";";
        // A uniform is declared only if the shader text does not already do so. For u_strength
        // with count 1 the search is for "float u_strength;", which avoids a second declaration.
        if (std::strstr(p.shader, decl.c_str()) == nullptr) text += "uniform " + decl + "\n";
    }
    text += p.shader;
    g.program = gl_build_program(kGlPresentVs, text.c_str(), false);
    if (g.program == 0) {
        std::printf("kestrelix: post effect '%s' pass '%s' did not compile; effect off\n", e.preset.name, p.name);
        if (slot == 1) std::snprintf(chain.status, sizeof chain.status, "pass '%s' did not compile", p.name);
        e.broken = true;
        return false;
    }
    // Names that the program does not use give location -1, which the glUniform calls silently
    // ignore, so a shader need not use every input.
    g.l_rcp = gl.GetUniformLocation(g.program, "u_rcp");
    g.l_size = gl.GetUniformLocation(g.program, "u_size");
    g.l_org = gl.GetUniformLocation(g.program, "u_org");
    g.l_uv = gl.GetUniformLocation(g.program, "u_uv_rect");
    g.l_time = gl.GetUniformLocation(g.program, "u_time");
    g.l_proj = gl.GetUniformLocation(g.program, "u_proj");
    for (int k = 0; k < p.input_count; ++k) g.l_in[k] = gl.GetUniformLocation(g.program, p.inputs[k].sampler);
    for (int k = 0; k < p.uniform_count; ++k) g.l_u[k] = gl.GetUniformLocation(g.program, p.uniforms[k].name);
    chain.counters.programs_built++;
    return true;
}

void set_uniform(GLint location, int count, const float* v) {
    switch (count) {
    case 1: gl.Uniform1f(location, v[0]); break;
    case 2: gl.Uniform2f(location, v[0], v[1]); break;
    case 3: gl.Uniform3f(location, v[0], v[1], v[2]); break;
    default: gl.Uniform4f(location, v[0], v[1], v[2], v[3]); break;
    }
}

struct RunState {
    bool real;
    int x, y, w, h;
    bool picture_taken;
    float proj[4];
    bool capture;
    // Limit the mask and the depth to one attempt per run, however many effects ask for them.
    bool mask_tried = false, depth_tried = false;
};

void forget_sources() {
    chain.sources[0].valid = false;
    chain.sources[1].valid = false;
}

bool resample_programs() {
    if (chain.mask_program != 0 && chain.depth_program != 0) return true;
    // A failed build is not tried again until post_chain_release clears the flag.
    if (chain.programs_failed) return false;
    if (chain.mask_program == 0) chain.mask_program = gl_build_program(kGlFullscreenVs, kMaskResampleFs, false);
    if (chain.depth_program == 0) chain.depth_program = gl_build_program(kGlFullscreenVs, kDepthResampleFs, false);
    chain.programs_failed = chain.mask_program == 0 || chain.depth_program == 0;
    return !chain.programs_failed;
}

// Draws source r's image (a surface-sized texture) into the bound viewport
// target over the source's band.
void resample(GLuint program, GLuint texture, const PostSourceRec& r, int w, int h) {
    // Turns the band into whole pixel columns: on a 1280 wide viewport, 0.125 to 0.875 becomes
    // columns 160 to 1120. The viewport then confines the full-screen triangle to them.
    const int b0 = static_cast<int>(std::lround(r.band0 * float(w)));
    const int b1 = static_cast<int>(std::lround(r.band1 * float(w)));
    if (b1 <= b0 || texture == 0) return;
    gl.Viewport(b0, 0, b1 - b0, h);
    gl.UseProgram(program);
    gl.ActiveTexture(GL_TEXTURE0);
    gl.BindTexture(GL_TEXTURE_2D, texture);
    gl.Uniform1i(gl.GetUniformLocation(program, "u_s"), 0);
    gl.Uniform4f(gl.GetUniformLocation(program, "u_src"), float(r.rect[0]), float(r.rect[1]), float(r.rect[2]),
                 float(r.rect[3]));
    gl.Uniform3f(gl.GetUniformLocation(program, "u_dst"), float(b0), float(b1 - b0), float(h));
    gl.BindVertexArray(glc.empty_vao);
    gl.DrawArrays(GL_TRIANGLES, 0, 3);
    gl.BindVertexArray(0);
    gl.BindTexture(GL_TEXTURE_2D, 0);
}

// The surface's depth copied where a program can read it (0 when it cannot).
GLuint surface_depth(int i, const PostSourceRec& r) {
    DepthCopy& d = chain.depth_copies[i];
    if (d.tex == 0 || d.source != r.fbo || d.w != r.tex_w || d.h != r.tex_h) {
        if (d.tex != 0) gl.DeleteTextures(1, &d.tex);
        // Keeps the framebuffer name for reuse and zeroes the rest, so that a failure below leaves
        // no key that looks current.
        d = DepthCopy{0, d.fbo, 0, 0, 0};
        // A depth blit requires equal depth formats on both sides, so this one has to match the
        // surfaces' depth-stencil renderbuffers.
        d.tex = gl_texture_create(GL_DEPTH24_STENCIL8, r.tex_w, r.tex_h, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8);
        gl.BindTexture(GL_TEXTURE_2D, d.tex);
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        gl.BindTexture(GL_TEXTURE_2D, 0);
        if (d.fbo == 0) gl.GenFramebuffers(1, &d.fbo);
        gl.BindFramebufferDriver(GL_FRAMEBUFFER, d.fbo);
        gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_TEXTURE_2D, d.tex, 0);
        // There is no colour attachment, and with a colour buffer still selected the framebuffer
        // could count as incomplete.
        gl.DrawBuffer(GL_NONE);
        gl.ReadBuffer(GL_NONE);
        if (gl.CheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
            gl.DeleteTextures(1, &d.tex);
            // A zero texture makes the next call rebuild the copy instead of taking it for a
            // usable one.
            d.tex = 0;
            return 0;
        }
        d.source = r.fbo;
        d.w = r.tex_w;
        d.h = r.tex_h;
    }
    gl.BindFramebufferDriver(GL_READ_FRAMEBUFFER, r.fbo);
    gl.BindFramebufferDriver(GL_DRAW_FRAMEBUFFER, d.fbo);
    // Copied on each call, as the surface's depth changes from frame to frame. A scissor would
    // clip the blit; post_chain_run has switched it off before this point.
    gl.BlitFramebuffer(0, 0, r.tex_w, r.tex_h, 0, 0, r.tex_w, r.tex_h, GL_DEPTH_BUFFER_BIT, GL_NEAREST);
    return d.tex;
}

// The viewport-sized mask (depth = false) or view depth of this run: built
// once per run from the recorded sources when the frame may be captured,
// else the last one while it fits the viewport. False when there is none.
bool view_image_ready(RunState& rs, bool depth) {
    ViewImage& v = depth ? chain.depth : chain.mask;
    bool& tried = depth ? rs.depth_tried : rs.mask_tried;
    // A second effect in the same run gets the first one's answer, without another resample.
    if (tried) return v.valid;
    tried = true;
    if (v.tex == 0 || v.w != rs.w || v.h != rs.h) {
        ensure_target(v.tex, v.fbo, v.w, v.h, rs.w, rs.h, depth ? -2 : -1, true);
        // The new texture has undefined contents, so the old image no longer counts, even if
        // nothing fresh can be built below.
        v.valid = false;
    }
    // With capture not allowed or no source recorded, the last image of this size stays in use.
    // Effects that need one are skipped only if there has been none.
    if (!rs.capture || !chain.sources[0].valid || !resample_programs()) return v.valid;
    GLuint images[2] = {};
    for (int i = 0; i < 2; ++i) {
        const PostSourceRec& r = chain.sources[i];
        if (!r.valid) continue;
        images[i] = depth ? surface_depth(i, r)
                          : gl_bloom_source_mask_of(i, r.depth_stencil, r.tex_w, r.tex_h, r.rect[0], r.rect[1],
                                                    r.rect[2], r.rect[3]);
    }
    // The first source covers the whole width, so without it there is no image, even if the second
    // one worked.
    if (images[0] == 0) return v.valid = false;
    gl.BindFramebufferDriver(GL_FRAMEBUFFER, v.fbo);
    gl.Disable(GL_STENCIL_TEST);
    gl.Disable(GL_DEPTH_TEST);
    // The order matters: the first source fills the viewport, then the second overwrites its own
    // band.
    for (int i = 0; i < 2; ++i)
        if (images[i] != 0)
            resample(depth ? chain.depth_program : chain.mask_program, images[i], chain.sources[i], rs.w, rs.h);
    gl.UseProgram(0);
    return v.valid = true;
}

void run_effect(int slot, Effect& e, RunState& rs) {
    if (e.preset.uses_mask != 0 && !view_image_ready(rs, false)) return;
    if (e.preset.uses_depth != 0 && !view_image_ready(rs, true)) return;
    // Written into the preset on every run, so that a change through set_bloom takes effect
    // without loading it again.
    if (slot == 0) {
        const float strength[1] = {chain.bloom_strength}, threshold[1] = {chain.bloom_threshold};
        post_preset_set_uniform(&e.preset, "u_strength", 1, strength);
        post_preset_set_uniform(&e.preset, "u_thr", 1, threshold);
    }
    // Time counts from the effect's first run. The difference is taken on the integer counter
    // before narrowing to float, which keeps precision when the counter is large.
    if (e.start == 0) e.start = SDL_GetPerformanceCounter();
    const float seconds =
        static_cast<float>(double(SDL_GetPerformanceCounter() - e.start) / double(SDL_GetPerformanceFrequency()));
    const int n = e.preset.pass_count;
    for (int i = 0; i < n; ++i) {
        const PostPass& p = e.preset.passes[i];
        PassGl& g = e.gl[i];
        // Programs are built when their pass is first reached. If one fails, the effect ends
        // before its last pass has drawn, so the window keeps its picture.
        if (g.program == 0 && !build_pass(slot, e, i)) return;
        const bool last = i == n - 1;
        // The scaled size is truncated but at least 1: scale 0.25 on a width of 1283 gives 320.
        // The last pass has to match the viewport, whatever its scale.
        const int tw = last ? rs.w : std::max(1, static_cast<int>(p.scale * float(rs.w)));
        const int th = last ? rs.h : std::max(1, static_cast<int>(p.scale * float(rs.h)));
        // On frames that are not real, a pass marked `generated` keeps its previous output if the
        // size still fits. The last pass is excluded because it has to draw into the window each
        // time.
        if (!rs.real && !last && p.generated != 0 && g.tex != 0 && g.tw == tw && g.th == th) {
            chain.counters.passes_reused++;
            continue;
        }
        if (!last) ensure_target(g.tex, g.fbo, g.tw, g.th, tw, th, p.format, p.filter == 1);
        if (e.needs_history[i] && (g.hist_tex == 0 || g.hw != tw || g.hh != th)) {
            ensure_target(g.hist_tex, g.hist_fbo, g.hw, g.hh, tw, th, p.format, p.filter == 1);
            GLfloat clear[4] = {};
            // New history is cleared to zero, so the first read does not see undefined texels. The
            // clear colour is global GL state, hence the save and restore around it.
            gl.GetFloatv(GL_COLOR_CLEAR_VALUE, clear);
            gl.BindFramebufferDriver(GL_FRAMEBUFFER, g.hist_fbo);
            gl.Viewport(0, 0, tw, th);
            gl.ClearColor(0, 0, 0, 0);
            gl.Clear(GL_COLOR_BUFFER_BIT);
            gl.ClearColor(clear[0], clear[1], clear[2], clear[3]);
        }
        gl.UseProgram(g.program);
        for (int k = 0; k < p.input_count; ++k) {
            const int32_t source = p.inputs[k].source;
            GLuint texture = 0;
            if (source == kPostSource) {
                // The window cannot be sampled as a texture, so its picture is copied into one, at
                // most once per run.
                if (!rs.picture_taken) {
                    if (chain.picture == 0 || chain.pic_w != rs.w || chain.pic_h != rs.h) {
                        if (chain.picture != 0) gl.DeleteTextures(1, &chain.picture);
                        chain.picture = make_texture(0, rs.w, rs.h, false);
                        chain.pic_w = rs.w;
                        chain.pic_h = rs.h;
                    }
                    gl_read_window();
                    gl.ActiveTexture(GL_TEXTURE0 + k);
                    gl.BindTexture(GL_TEXTURE_2D, chain.picture);
                    gl.CopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, rs.x, rs.y, rs.w, rs.h);
                    rs.picture_taken = true;
                }
                texture = chain.picture;
            } else if (source == kPostSourceDown) {
                // The linear blit copies and scales in one step, straight to the size of this
                // pass.
                ensure_target(g.down_tex, g.down_fbo, g.dw, g.dh, tw, th, 0, false);
                gl_read_window();
                gl.BindFramebufferDriver(GL_DRAW_FRAMEBUFFER, g.down_fbo);
                gl.BlitFramebuffer(rs.x, rs.y, rs.x + rs.w, rs.y + rs.h, 0, 0, tw, th, GL_COLOR_BUFFER_BIT,
                                   GL_LINEAR);
                texture = g.down_tex;
            } else if (source == kPostHistory) {
                // A separate texture from the one being drawn, so the pass does not read its own
                // target.
                texture = g.hist_tex;
            } else if (source == kPostMask) {
                texture = chain.mask.tex;
            } else if (source == kPostDepth) {
                texture = chain.depth.tex;
            } else if (source >= 0 && source < n) {
                texture = e.gl[source].tex;
            }
            gl.ActiveTexture(GL_TEXTURE0 + k);
            gl.BindTexture(GL_TEXTURE_2D, texture);
            gl.Uniform1i(g.l_in[k], k);
        }
        if (last) {
            gl_bind_window(GL_FRAMEBUFFER);
            gl.Viewport(rs.x, rs.y, rs.w, rs.h);
        } else {
            gl.BindFramebufferDriver(GL_FRAMEBUFFER, g.fbo);
            gl.Viewport(0, 0, tw, th);
        }
        gl.Uniform2f(g.l_rcp, 1.0f / float(tw), 1.0f / float(th));
        gl.Uniform2f(g.l_size, float(tw), float(th));
        // gl_FragCoord counts from the window's corner in the last pass but from the target's
        // corner in the others, so only the last pass is given the viewport's origin.
        gl.Uniform2i(g.l_org, last ? rs.x : 0, last ? rs.y : 0);
        gl.Uniform4f(g.l_proj, rs.proj[0], rs.proj[1], rs.proj[2], rs.proj[3]);
        gl.Uniform1f(g.l_time, seconds);
        for (int k = 0; k < p.uniform_count; ++k) {
            const PostUniform& u = p.uniforms[k];
            float values[4];
            // An override with the same name wins over the preset's value, but the preset's count
            // still decides how many components are sent.
            if (post_uniform_override_find(u.name, values))
                set_uniform(g.l_u[k], u.count, values);
            else
                set_uniform(g.l_u[k], u.count, u.values);
        }
        if (p.blend == 1) {
            // Screen: 1 - (1 - a)(1 - b) = a + b(1 - a); the window's alpha stays.
            gl.Enable(GL_BLEND);
            gl.BlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
            // With a shader output of 0.5 over a window value of 0.4 this gives 0.5 + 0.4 * 0.5 =
            // 0.7. The zero and one factors for alpha leave the window's own value in place.
            gl.BlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_COLOR, GL_ZERO, GL_ONE);
        }
        gl.Uniform4f(g.l_uv, 0.0f, 1.0f, 1.0f, 0.0f);
        gl.BindVertexArray(glc.present_vao);
        gl.DrawArrays(GL_TRIANGLES, 0, 3);
        gl.Disable(GL_BLEND);
        // Only real frames update the history, so every frame between two real ones reads the same
        // earlier output.
        if (rs.real && e.needs_history[i]) {
            if (last) {
                // The last pass has no target of its own, so its history is read back from the
                // window and includes any blending.
                gl_read_window();
                gl.BindFramebufferDriver(GL_DRAW_FRAMEBUFFER, g.hist_fbo);
                gl.BlitFramebuffer(rs.x, rs.y, rs.x + tw, rs.y + th, 0, 0, tw, th, GL_COLOR_BUFFER_BIT, GL_NEAREST);
            } else {
                gl.BindFramebufferDriver(GL_READ_FRAMEBUFFER, g.fbo);
                gl.BindFramebufferDriver(GL_DRAW_FRAMEBUFFER, g.hist_fbo);
                gl.BlitFramebuffer(0, 0, tw, th, 0, 0, tw, th, GL_COLOR_BUFFER_BIT, GL_NEAREST);
            }
        }
    }
    // Counts down so that unit 0 is the active one at the end.
    for (int k = kPostMaxInputs - 1; k >= 0; --k) {
        gl.ActiveTexture(GL_TEXTURE0 + k);
        gl.BindTexture(GL_TEXTURE_2D, 0);
    }
    gl.BindVertexArray(0);
    gl.UseProgram(0);
    chain.counters.effect_runs++;
    if (slot == 0) chain.counters.bloom_runs++;
    if (slot >= 2) chain.counters.aa_runs++;
}

bool slot_on(int slot) {
    switch (slot) {
    case 0: return chain.bloom_strength > 0.0f;
    case 1: return !chain.user_path.empty();
    case 2: return chain.aa_mode == 1;
    default: return chain.aa_mode == 2;
    }
}

}  // namespace

bool post_chain_wanted() {
    return chain.bloom_strength > 0.0f || !chain.user_path.empty() || chain.aa_mode == 1 || chain.aa_mode == 2;
}

// The outcome is cached in both directions: a loaded preset returns 1 at once, and a failed one
// returns 0 without a second message.
int32_t post_effect_load(int32_t slot) {
    if (slot < 0 || slot > 3) return 0;
    Effect& e = chain.effects[slot];
    if (e.failed) return 0;
    if (e.loaded) return 1;
    char err[256] = {};
    const int32_t ok = slot == 1 ? post_preset_load_file(chain.user_path.c_str(), &e.preset, err, sizeof err)
                                 : post_preset_load_builtin(kSlotNames[slot], &e.preset, err, sizeof err);
    if (ok != 1) {
        std::printf("kestrelix: post effect '%s' not loaded: %s\n", slot == 1 ? chain.user_path.c_str() : "built-in",
                    err);
        if (slot == 1) std::snprintf(chain.status, sizeof chain.status, "not loaded: %s", err);
        e.failed = true;
        return 0;
    }
    e.loaded = true;
    // Finds the passes that read history. run_effect relies on these flags to allocate the history
    // texture before the first draw.
    for (int i = 0; i < e.preset.pass_count; ++i)
        for (int k = 0; k < e.preset.passes[i].input_count; ++k)
            if (e.preset.passes[i].inputs[k].source == kPostHistory) e.needs_history[i] = true;
    if (slot == 1) {
        std::printf("kestrelix: post shader '%s' (%d passes%s)\n", chain.user_path.c_str(), e.preset.pass_count,
                    e.preset.uses_mask != 0 ? ", mask" : "");
        std::snprintf(chain.status, sizeof chain.status, "parsed: %d passes", e.preset.pass_count);
    }
    return 1;
}

void post_chain_run(int32_t capture_allowed, int32_t real_frame, int32_t x, int32_t y, int32_t w, int32_t h) {
    // The early exits drop the recorded sources too; otherwise a later run could use a surface
    // that an older present had shown.
    if (glc.context == nullptr || glc.window == nullptr) {
        forget_sources();
        return;
    }
    int ww = 0, wh = 0;
    SDL_GL_GetDrawableSize(glc.window, &ww, &wh);
    // Clips the rectangle to the window: x = -20 with w = 660 becomes x = 0 with w = 640.
    if (x < 0) w += x, x = 0;
    if (y < 0) h += y, y = 0;
    w = std::min(w, ww - x);
    h = std::min(h, wh - y);
    if (w < 8 || h < 8) {
        forget_sources();
        return;
    }
    // The passes draw with these tests off. Their former state is put back after the last slot, as
    // is the viewport.
    const GLenum caps[4] = {GL_BLEND, GL_DEPTH_TEST, GL_SCISSOR_TEST, GL_STENCIL_TEST};
    GLboolean was[4];
    for (int i = 0; i < 4; ++i) {
        was[i] = gl.IsEnabled(caps[i]);
        gl.Disable(caps[i]);
    }
    GLint viewport[4] = {};
    gl.GetIntegerv(GL_VIEWPORT, viewport);
    // The projection registers (published for any thread to read).
    uint32_t reg_h = 256;
    // 16.16 fixed point, so the division by 65536 below gives a centre of 160 and 120.
    int32_t reg_ofx = 160 * 65536, reg_ofy = 120 * 65536;
    gte_projection_read(&reg_h, &reg_ofx, &reg_ofy);
    const float aspect = float(w) / float(h);
    const float hp = float(reg_h), ofx = float(reg_ofx) / 65536.0f, ofy = float(reg_ofy) / 65536.0f;
    // With reg_h 256 and a centre of 160, 120 the first three values are 0.9375, 0.5 and 0.5. The
    // fallbacks avoid dividing by a zero height and agree with those numbers.
    RunState rs{real_frame != 0, x, y, w, h, false,
                {hp > 0.0f ? 240.0f / hp : 0.9375f, (ofx - 160.0f) / (240.0f * aspect) + 0.5f,
                 ofy > 0.0f ? 1.0f - ofy / 240.0f : 0.5f, aspect},
                capture_allowed != 0};
    for (int slot = 0; slot < 4; ++slot) {
        // Antialiasing slots run on real frames only. The load comes last in the test, so a slot
        // that is off does not load its preset.
        if (!slot_on(slot) || (slot >= 2 && !rs.real) || post_effect_load(slot) != 1) continue;
        Effect& e = chain.effects[slot];
        if (!e.broken) run_effect(slot, e, rs);
    }
    forget_sources();
    for (int i = 0; i < 4; ++i)
        if (was[i]) gl.Enable(caps[i]);
    gl.Viewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    gl_bind_window(GL_FRAMEBUFFER);
    gl.ActiveTexture(GL_TEXTURE0);
}

void set_post_aa(int32_t mode) {
    gl_borrow_for_caller("post_aa");
    // An unknown mode turns antialiasing off.
    chain.aa_mode = mode == 1 || mode == 2 ? mode : 0;
    post_bloom_apply();
}

// Has to follow each change to the bloom strength, the antialiasing mode or the user shader,
// because the flags it sets decide what later presents record.
int32_t post_bloom_apply() {
    const bool user = !chain.user_path.empty();
    pgxp_set_bloom_generation(user || chain.aa_mode == 1 || chain.aa_mode == 2 || chain.bloom_strength > 0.0f ? 1 : 0);
    const Effect& shader = chain.effects[1];
    // Bloom asks for the mask as soon as its strength is above zero, while the user shader and
    // antialiasing count only once their presets are loaded and say so.
    bool mask = (user && shader.loaded && shader.preset.uses_mask != 0) || chain.bloom_strength > 0.0f;
    const int aa_slot = chain.aa_mode == 1 ? 2 : chain.aa_mode == 2 ? 3 : -1;
    if (aa_slot > 0 && chain.effects[aa_slot].loaded && chain.effects[aa_slot].preset.uses_mask != 0) mask = true;
    bool depth = (user && shader.loaded && shader.preset.uses_depth != 0) ||
                 (chain.bloom_strength > 0.0f && chain.effects[0].loaded && chain.effects[0].preset.uses_depth != 0);
    if (aa_slot > 0 && chain.effects[aa_slot].loaded && chain.effects[aa_slot].preset.uses_depth != 0) depth = true;
    chain.depth_needed = depth;
    chain.mask_needed = mask;
    // The draw path marks bloom sources while the mask is wanted; the GPU
    // core pushes precise depths while any PGXP feature is on.
    if (mask != gl_bloom_marking()) gl_bloom_marking_set(mask);
    return mask ? 1 : 0;
}

bool post_depth_needed() { return chain.depth_needed; }

namespace {

// The depth-stencil renderbuffer of a drawing surface's framebuffer: the
// internal-resolution surface, a high-resolution window or a native-wide
// surface; 0 for any other.
GLuint surface_depth_stencil(GLuint fbo) {
    // Without this test, 0 could match an entry that has no framebuffer yet.
    if (fbo == 0) return 0;
    if (fbo == glc.vram_hr_fbo) return glc.vram_hr_depth_stencil;
    for (int i = 0; i < ghires.count && i < 4; ++i)
        if (ghires.windows[i].fbo == fbo) return ghires.windows[i].depth_stencil;
    for (const GlWideSlot& s : gwide.slots)
        if (s.fbo == fbo) return s.depth_stencil;
    return 0;
}

void record_source(PostSourceRec& r, GLuint fbo, GLuint texture, float x, float y, float w, float h, float tex_w,
                   float tex_h) {
    // Cleared first, so that each early return leaves no record from an earlier present behind.
    r.valid = false;
    if (!(chain.mask_needed || chain.depth_needed) || glc.context == nullptr || texture == 0 || tex_w <= 0.0f ||
        tex_h <= 0.0f)
        return;
    const GLuint ds = surface_depth_stencil(fbo);
    if (ds == 0) return;
    GLint bound = 0, tw = 0, th = 0;
    // Querying the size needs the texture bound, so the caller's binding is saved and put back.
    gl.GetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    gl.BindTexture(GL_TEXTURE_2D, texture);
    gl.GetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &tw);
    gl.GetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &th);
    gl.BindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
    if (tw <= 0 || th <= 0) return;
    // Converts from the caller's units to real texels: a 2048 texel texture described as 1024 wide
    // gives fx = 2, so x = 320 becomes 640.
    const float fx = float(tw) / tex_w, fy = float(th) / tex_h;
    r.fbo = fbo;
    r.depth_stencil = ds;
    r.tex_w = tw;
    r.tex_h = th;
    r.rect[0] = static_cast<int>(std::lround(x * fx));
    r.rect[1] = static_cast<int>(std::lround(y * fy));
    r.rect[2] = static_cast<int>(std::lround((x + w) * fx));
    r.rect[3] = static_cast<int>(std::lround((y + h) * fy));
    r.band0 = 0.0f;
    r.band1 = 1.0f;
    r.valid = true;
}

}  // namespace

void post_source_record(uint32_t fbo, uint32_t texture, float src_x, float src_y, float src_w, float src_h,
                        float tex_w, float tex_h) {
    record_source(chain.sources[0], fbo, texture, src_x, src_y, src_w, src_h, tex_w, tex_h);
}

void post_source_record_wide(uint32_t fbo, uint32_t texture, float x, float y, float w, float h, float tex_w,
                             float tex_h, float margin, float wide_w) {
    PostSourceRec& r = chain.sources[1];
    record_source(r, fbo, texture, x, y, w, h, tex_w, tex_h);
    if (!r.valid) return;
    // A width of zero or less cannot yield a band, so the record is withdrawn before the division.
    if (wide_w <= 0.0f) {
        r.valid = false;
        return;
    }
    // With margin 80, w 320 and wide_w 480 the band runs from 1/6 to 5/6 of the viewport's width.
    r.band0 = margin / wide_w;
    r.band1 = (w + margin) / wide_w;
}

int32_t post_aa_mode() { return chain.aa_mode; }

void set_bloom(float strength, float threshold) {
    gl_borrow_for_caller("bloom");
    // A strength outside 0 to 2, or NaN, leaves the former value in place, and a threshold has to
    // be positive and finite. Strength 0 switches bloom off.
    if (strength >= 0.0f && strength <= 2.0f) chain.bloom_strength = strength;
    if (threshold > 0.0f && std::isfinite(threshold)) chain.bloom_threshold = threshold;
    post_bloom_apply();
}

float bloom_strength() { return chain.bloom_strength; }
float bloom_threshold() { return chain.bloom_threshold; }

void post_shader(const char* path) {
    gl_borrow_for_caller("post_shader");
    if (!chain.env_owns) {
        if (const char* env = std::getenv("PSX_POST_SHADER")) {
            chain.user_path = env;
            chain.env_owns = true;
        } else {
            // Releasing first clears the loaded and failed flags, so the new path is really read,
            // and naming the same file again reloads it.
            release_effect(chain.effects[1], glc.context != nullptr);
            chain.user_path = path != nullptr ? path : "";
            chain.status[0] = 0;
        }
    }
    // Loads at once instead of on the next run, because post_bloom_apply can see the preset's need
    // for a mask or depth only after loading.
    if (!chain.user_path.empty()) post_effect_load(1);
    post_bloom_apply();
}

int32_t post_shader_active() {
    gl_borrow_for_caller("post_shader");
    const Effect& e = chain.effects[1];
    // A program that does not compile shows up here only after a run has tried to build it; until
    // then a loaded preset counts as active.
    return e.loaded && !e.failed && !e.broken ? 1 : 0;
}

namespace {

// A JSON string body: control bytes as \u00XX, quote and backslash escaped.
std::string json_escape(const char* s) {
    std::string out;
    for (; *s != 0; ++s) {
        const auto c = static_cast<unsigned char>(*s);
        if (c < 32) {
            char u[8];
            std::snprintf(u, sizeof u, "\\u%04x", c);
            out += u;
        } else {
            if (c == '"' || c == '\\') out += '\\';
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace

int32_t post_shader_debug(char* buffer, size_t size) {
    gl_borrow_for_caller("post_shader_debug");
    if (buffer == nullptr || size == 0) return 0;
    PostOverride overrides[16];
    const int32_t n = post_uniform_overrides_copy(overrides, 16);
    // Builds only the members, without enclosing braces, so the caller has to supply those.
    std::string text = "\"path\":\"" + json_escape(chain.user_path.c_str()) + "\",\"status\":\"" +
                       json_escape(chain.status) + "\",\"uniforms\":{";
    for (int32_t i = 0; i < n; ++i) {
        char values[128];
        std::snprintf(values, sizeof values, "[%.9g,%.9g,%.9g,%.9g]", overrides[i].values[0], overrides[i].values[1],
                      overrides[i].values[2], overrides[i].values[3]);
        text += (i == 0 ? "\"" : ",\"") + json_escape(overrides[i].name) + "\":" + values;
    }
    text += "}";
    // The text is given whole or not at all: if it does not fit with its terminating zero, the
    // buffer becomes an empty string and the result is 0.
    if (text.size() + 1 > size) {
        buffer[0] = 0;
        return 0;
    }
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return static_cast<int32_t>(text.size());
}

void post_chain_counters(PostChainCounters* out) {
    if (out != nullptr) *out = chain.counters;
}

void post_chain_release() {
    gl_bloom_mask_release();
    // Deleting needs a live context; without one the names are only reset. The bloom, antialiasing
    // and path settings stay, so a later run can rebuild everything from them.
    const bool ctx = glc.context != nullptr;
    // The user's path stays; its preset is loaded again on the next use.
    for (Effect& e : chain.effects) release_effect(e, ctx);
    if (ctx && chain.picture != 0) gl.DeleteTextures(1, &chain.picture);
    chain.picture = 0;
    chain.pic_w = chain.pic_h = 0;
    if (ctx) {
        for (ViewImage* v : {&chain.mask, &chain.depth}) {
            if (v->tex != 0) gl.DeleteTextures(1, &v->tex);
            if (v->fbo != 0) gl.DeleteFramebuffers(1, &v->fbo);
        }
        for (DepthCopy& d : chain.depth_copies) {
            if (d.tex != 0) gl.DeleteTextures(1, &d.tex);
            if (d.fbo != 0) gl.DeleteFramebuffers(1, &d.fbo);
        }
        for (GLuint p : {chain.mask_program, chain.depth_program})
            if (p != 0 && gl.DeleteProgram) gl.DeleteProgram(p);
    }
    chain.mask = chain.depth = ViewImage{};
    chain.depth_copies[0] = chain.depth_copies[1] = DepthCopy{};
    chain.mask_program = chain.depth_program = 0;
    // Lets the resampling programs be built again after a release, even if they failed before.
    chain.programs_failed = false;
    forget_sources();
}
