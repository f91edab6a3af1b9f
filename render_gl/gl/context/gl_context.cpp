/*
 * Brings the OpenGL renderer up, keeps its VRAM surfaces at the chosen internal scale and takes
 * everything down again. Creation follows a fixed order, since each step uses the one before:
 * context, entry points, present programs, driver limits, scale, drawing programs, surfaces,
 * uniforms. The state lives in the global glc, where a name of 0 means there is nothing to delete,
 * so the release code also copes with a half-built pipeline. A live scale change reads VRAM back
 * to the CPU copy, replaces the surfaces and uploads that copy again.
 */
#include "render_gl/gl/context/gl_context.h"

#include "framegen/vr/xr_bridge.h"
#include "render_gl/passes/gl_passes.h"
#include "render_gl/post/post_chain.h"
#include "render_gl/thread/gl_present_slots.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "gpu/backend/backend.h"
#include "render_gl/gl/draw/gl_internal.h"
#include "render_gl/framegen/fg_gl.h"
#include "render_gl/gl/draw/gl_pgxp.h"
#include "render_gl/gl/surfaces/gl_xr_present.h"
#include "render_gl/neighbours.h"
#include "render_gl/gl/context/gl_shaders.h"
#include "render_gl/dynres/dynres.h"
#include "render_gl/hd/hd_movie.h"
#include "render_gl/hd/hd_textures.h"
#include "render_gl/hd/texture_banks_gl.h"
#include "render_gl/present/temporal_blend.h"

GlContextState glc;

namespace {

// Returns "?" instead of null, so the result can go straight into printf and strstr even when the
// query fails.
const char* gl_text(GLenum name) {
    const GLubyte* s = gl.GetString ? gl.GetString(name) : nullptr;
    return s ? reinterpret_cast<const char*>(s) : "?";
}

// Storage is allocated without contents and has one level only, so the minification filter must be
// one without mipmaps or the texture would be incomplete; integer formats need nearest filtering
// as well. Allocation errors are not tested here: a caller that cares drains the error flags
// before and reads them after.
GLuint make_texture(GLenum internal, int w, int h, GLenum format, GLenum type) {
    GLuint t = 0;
    gl.GenTextures(1, &t);
    gl.BindTexture(GL_TEXTURE_2D, t);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    gl.TexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internal), w, h, 0, format, type, nullptr);
    gl.BindTexture(GL_TEXTURE_2D, 0);
    return t;
}

// The name is zeroed after the delete, so a second call does nothing. The helpers below follow the
// same rule.
void delete_texture(GLuint& t) {
    if (t) gl.DeleteTextures(1, &t);
    t = 0;
}
void delete_fbo(GLuint& f) {
    if (f) gl.DeleteFramebuffers(1, &f);
    f = 0;
}
void delete_rbo(GLuint& r) {
    if (r) gl.DeleteRenderbuffers(1, &r);
    r = 0;
}
void delete_program(GLuint& p) {
    // DeleteProgram is an optional entry point and may be null.
    if (p && gl.DeleteProgram) gl.DeleteProgram(p);
    p = 0;
}

// The driver can hold several error flags and hands out one per call. Emptying them first lets a
// later GetError speak for the step just made.
void drain_errors() {
    while (gl.GetError() != GL_NO_ERROR) {
    }
}

// PSX_GL_VRAM_BUDGET_MB: decimal MiB; anything but digits to the end keeps
// the 2 GiB default.
uint64_t read_budget() {
    const uint64_t fallback = 1ull << 31;
    const char* v = std::getenv("PSX_GL_VRAM_BUDGET_MB");
    if (v == nullptr || *v == 0) return fallback;
    uint64_t value = 0;
    const char* p = v;
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + static_cast<uint64_t>(*p - '0');
        // Stops before the value can overflow. The digit just used is stepped over, so a number
        // that ends here is accepted, while more digits leave *p non-zero and select the default:
        // 16777217 is taken as it is, 167772170 gives 2 GiB.
        if (value > 16777216u) {
            ++p;
            break;
        }
    }
    if (*p != 0) return fallback;
    // MiB to bytes. A setting of 0 yields 0, which the scale choice reads as no budget limit.
    return value << 20;
}

// Picks the largest scale from the request downwards that fits both the texture limit and the
// memory budget. With a request of 16, a limit of 8192 and 2 GiB, the full surface stops at 8
// because 1024 * 8 = 8192. A window level needs only 512 columns per step, so 16 fits there (512 *
// 16 = 8192, 320 MiB): unless forbidden, VRAM then stays at 1x and drawing goes to 16x.
void choose_scale() {
    const int R = glc.requested_scale;
    const int D = glc.gpu_max_dim;
    const uint64_t B = glc.vram_budget_bytes;
    int s0 = R < 1 ? 1 : (R > 32 ? 32 : R);
    // Bits that explain a reduced scale: 1 for the texture limit, 2 for the memory budget, 4 for
    // the ceiling of 32.
    uint32_t reasons = R > 32 ? 4u : 0u;
    int S = 1;
    if (R < 2) {
        S = s0;
    } else {
        for (int s = s0; s >= 2; --s) {
            const bool dim_ok = D <= 0 || 1024 * s <= D;
            // 4 MiB per squared scale step is 1024 * 512 pixels at 8 bytes, as much as the RGBA8
            // colour and the 24/8 depth-stencil surface take. Scale 8 counts as 256 MiB. The cast
            // widens the product to 64 bits.
            const bool budget_ok = B == 0 || static_cast<uint64_t>(s) * s * (4ull << 20) <= B;
            if (dim_ok && budget_ok) {
                S = s;
                break;
            }
            // Reasons add up over the scales turned down, so both bits can be set at the end.
            if (!dim_ok) reasons |= 1;
            if (!budget_ok) reasons |= 2;
        }
    }
    glc.vram_scale = S;
    glc.draw_scale = S;
    glc.scale_clamp_reasons = reasons;
    gl_hires_release();
    ghires.mode = false;
    // Where the full surface stops below the request, the displayed columns
    // alone may still fit at a higher scale: VRAM stays at 1x and windows
    // at that scale hold what is shown. PSX_GL_HIRES_WINDOW "0..." forbids
    // it, "1..." chooses it whenever a window level exists.
    const char* hw = std::getenv("PSX_GL_HIRES_WINDOW");
    const bool forbidden = hw != nullptr && hw[0] == '0', forced = hw != nullptr && hw[0] == '1';
    int t = 0;
    // The first level that fits ends the loop; t stays 0 when none does, and then even a forced
    // window is not used.
    for (int level = s0; level >= 2 && t == 0; --level)
        if ((D <= 0 || 512 * level <= D) && (B == 0 || static_cast<uint64_t>(level) * level * 1310720ull <= B))
            t = level;
    if (!forbidden && t != 0 && (forced || S < t)) {
        std::printf("kestrelix: GL internal scale %dx: the full-VRAM surface stops at %dx here (GPU max texture %d, "
                    "budget %llu MiB); keeping VRAM at 1x and the displayed area at %dx (high-resolution window)\n",
                    R, S, D, static_cast<unsigned long long>(B >> 20), t);
        ghires.mode = true;
        // In window mode the two scales part: draw_scale belongs to the windows and vram_scale to
        // the full surface. Elsewhere in this file they are set together.
        glc.draw_scale = t;
        glc.vram_scale = 1;
        glc.scale_clamp_reasons = R > t ? 1u : 0u;
        return;
    }
    if (S != R) {
        std::printf("kestrelix: GL internal scale %dx clamped to %dx (%s%s%s; GPU max texture %d, budget %llu MiB)\n", R,
                    S, (reasons & 1) ? "texture limit " : "", (reasons & 2) ? "memory budget " : "",
                    (reasons & 4) ? "ceiling " : "", D, static_cast<unsigned long long>(B >> 20));
    }
}

// Makes the program current and leaves it so. A name the program lacks yields location -1, which
// OpenGL ignores, so one list of uniforms can be sent to several programs.
void set_uniform_i(GLuint program, const char* name, int v) {
    gl.UseProgram(program);
    gl.Uniform1i(gl.GetUniformLocation(program, name), v);
}
void set_uniform_f(GLuint program, const char* name, float v) {
    gl.UseProgram(program);
    gl.Uniform1f(gl.GetUniformLocation(program, name), v);
}

// Sets up the vertex layouts. The strides and offsets must agree with the vertices written into
// the buffers and with the attribute numbers in the shaders.
void make_vertex_formats() {
    // Untextured: position (2) and colour with its packed code (4).
    gl.GenVertexArrays(1, &glc.geo_vao);
    gl.GenBuffers(1, &glc.geo_vbo);
    gl.BindVertexArray(glc.geo_vao);
    gl.BindBuffer(GL_ARRAY_BUFFER, glc.geo_vbo);
    // The pointer call records the buffer bound at that moment in the vertex array, so the buffer
    // is bound first. The stride is 6 floats of 4 bytes, and the colour starts after the 2
    // position floats, at byte 8.
    gl.VertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 24, reinterpret_cast<void*>(0));
    gl.EnableVertexAttribArray(0);
    gl.VertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, 24, reinterpret_cast<void*>(8));
    gl.EnableVertexAttribArray(1);
    // Textured: 27 floats.
    gl.GenVertexArrays(1, &glc.tex_vao);
    gl.GenBuffers(1, &glc.tex_vbo);
    gl.BindVertexArray(glc.tex_vao);
    gl.BindBuffer(GL_ARRAY_BUFFER, glc.tex_vbo);
    // Component counts and byte offsets. The counts add up to 27 floats, which gives the stride of
    // 108; the last attribute starts at 104 and fills the final 4 bytes. A changed vertex needs
    // the table and the stride changed together.
    static const struct {
        int comps, offset;
    } attrs[14] = {{2, 0},  {2, 8},  {4, 16}, {2, 32}, {2, 40}, {1, 48}, {1, 52},
                   {4, 56}, {1, 72}, {1, 76}, {1, 80}, {4, 84}, {1, 100}, {1, 104}};
    for (int i = 0; i < 14; ++i) {
        gl.VertexAttribPointer(static_cast<GLuint>(i), attrs[i].comps, GL_FLOAT, GL_FALSE, 108,
                               reinterpret_cast<void*>(static_cast<intptr_t>(attrs[i].offset)));
        gl.EnableVertexAttribArray(static_cast<GLuint>(i));
    }
    // Copy rectangles: position only.
    gl.GenVertexArrays(1, &glc.copy_vao);
    gl.GenBuffers(1, &glc.copy_vbo);
    gl.BindVertexArray(glc.copy_vao);
    gl.BindBuffer(GL_ARRAY_BUFFER, glc.copy_vbo);
    gl.VertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 8, reinterpret_cast<void*>(0));
    gl.EnableVertexAttribArray(0);
    gl.GenVertexArrays(1, &glc.empty_vao);
    gl.BindVertexArray(0);
    gl.BindBuffer(GL_ARRAY_BUFFER, 0);
}

// The uniforms that follow the surface scale, a cleared surface, and the
// whole CPU copy of VRAM queued for upload.
void start_surfaces_at_scale() {
    // Half a surface pixel, in VRAM units, less 1/64: 0.484375 at scale 1 and 0.109375 at scale 4.
    // It depends on the scale and so has to be sent again after each change of surfaces.
    const float shift = 0.5f / static_cast<float>(glc.vram_scale) - 1.0f / 64.0f;
    for (GLuint p : {glc.geo_program, glc.tex_program}) {
        set_uniform_f(p, "u_shift", shift);
        set_uniform_i(p, "u_scale", glc.vram_scale);
    }
    set_uniform_f(glc.copy_program, "u_shift", shift);
    set_uniform_f(glc.copy_wide_program, "u_shift", shift);
    gl.UseProgram(0);
    gl.BindFramebufferDriver(GL_FRAMEBUFFER, glc.vram_hr_fbo);
    gl.Disable(GL_SCISSOR_TEST);
    gl.ClearColor(0, 0, 0, 0);
    gl.ClearStencil(0);
    gl.StencilMask(255);
    gl.Clear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    gl.BindFramebufferDriver(GL_FRAMEBUFFER, 0);
    gl_reset_change_tracking();
}

// Common exit for a failed start. The surfaces go while the context still exists, since their
// deletes need it; clearing glc.context afterwards makes later release calls return early. The
// result is false so that callers can return it directly.
bool fail_pipeline() {
    std::printf("kestrelix: GL pipeline init failed — falling back to software renderer\n");
    gl_surfaces_release();
    if (glc.context) SDL_GL_DeleteContext(static_cast<SDL_GLContext>(glc.context));
    glc.context = nullptr;
    glc.pipeline_ready = false;
    std::free(glc.staging);
    glc.staging = nullptr;
    return false;
}

}  // namespace

// Widens the rectangle to cover another one. Corners are inclusive, so equal corners mean one
// pixel, and an end before its start means empty and is ignored. The first real rectangle is taken
// as it is, because the old corners mean nothing while valid is false.
void GlRect::grow(int ax0, int ay0, int ax1, int ay1) {
    if (ax1 < ax0 || ay1 < ay0) return;
    if (!valid) {
        x0 = ax0;
        y0 = ay0;
        x1 = ax1;
        y1 = ay1;
        valid = true;
        return;
    }
    if (ax0 < x0) x0 = ax0;
    if (ay0 < y0) y0 = ay0;
    if (ax1 > x1) x1 = ax1;
    if (ay1 > y1) y1 = ay1;
}

// Compiles and links one program and returns 0 on failure, after printing the driver's log. On
// both failure paths the objects made so far are deleted.
uint32_t gl_build_program(const char* vs, const char* fs, bool dual_source) {
    auto compile = [](GLenum kind, const char* src) -> GLuint {
        GLuint sh = gl.CreateShader(kind);
        gl.ShaderSource(sh, 1, &src, nullptr);
        gl.CompileShader(sh);
        GLint ok = 0;
        gl.GetShaderiv(sh, GL_COMPILE_STATUS, &ok);
        if (!ok) {
            // One byte more than the 1024 offered to the driver, and zeroed, so the text is
            // terminated even if nothing is written.
            char log[1025] = {};
            GLsizei n = 0;
            gl.GetShaderInfoLog(sh, 1024, &n, log);
            std::printf("kestrelix: GL shader compile failed: %s\n", log);
            gl.DeleteShader(sh);
            return 0;
        }
        return sh;
    };
    const GLuint v = compile(GL_VERTEX_SHADER, vs);
    const GLuint f = compile(GL_FRAGMENT_SHADER, fs);
    // One of the two may have compiled, and it would leak if it were not deleted here.
    if (v == 0 || f == 0) {
        if (v) gl.DeleteShader(v);
        if (f) gl.DeleteShader(f);
        return 0;
    }
    GLuint p = gl.CreateProgram();
    gl.AttachShader(p, v);
    gl.AttachShader(p, f);
    if (dual_source) {
        // Both outputs go to colour buffer 0, with index 1 as the second source for blending. Such
        // bindings take effect at the link, so they must come before it.
        gl.BindFragDataLocationIndexed(p, 0, 0, "frag");
        gl.BindFragDataLocationIndexed(p, 0, 1, "blend_factor");
    }
    gl.LinkProgram(p);
    // Attached shaders are only marked for deletion and go away with the program, so this is
    // correct for both link results.
    gl.DeleteShader(v);
    gl.DeleteShader(f);
    GLint ok = 0;
    gl.GetProgramiv(p, GL_LINK_STATUS, &ok);
    if (!ok) {
        char log[1025] = {};
        GLsizei n = 0;
        gl.GetProgramInfoLog(p, 1024, &n, log);
        std::printf("kestrelix: GL program link failed: %s\n", log);
        if (gl.DeleteProgram) gl.DeleteProgram(p);
        return 0;
    }
    return p;
}

// Creates a framebuffer around existing attachments; a depth_stencil of 0 leaves that attachment
// out. The new name is stored even when the check fails, so the caller still has to delete it.
bool gl_fbo_check(uint32_t* framebuffer, uint32_t colour, uint32_t depth_stencil) {
    GLuint f = 0;
    gl.GenFramebuffers(1, &f);
    gl.BindFramebufferDriver(GL_FRAMEBUFFER, f);
    gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour, 0);
    if (depth_stencil != 0)
        gl.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depth_stencil);
    const GLenum status = gl.CheckFramebufferStatus(GL_FRAMEBUFFER);
    glc.last_fbo_status = status;
    gl.BindFramebufferDriver(GL_FRAMEBUFFER, 0);
    *framebuffer = f;
    if (status == GL_FRAMEBUFFER_COMPLETE) return true;
    std::printf("kestrelix: GL FBO incomplete (0x%X)\n", status);
    return false;
}

GLuint gl_texture_create(GLenum internal, int w, int h, GLenum format, GLenum type) {
    return make_texture(internal, w, h, format, type);
}

// Makes sure a scratch texture is at least the wanted size. It never shrinks, and each side grows
// on its own: a 2048 by 512 texture asked for 1024 by 1024 becomes 2048 by 1024. Growing discards
// the old pixels. On false the recorded size is still the old one, and the caller must manage with
// that.
bool gl_scratch_texture_ensure(GLuint texture, int* width, int* height, int want_w, int want_h, const char* label,
                               bool* warned) {
    const int old_w = *width, old_h = *height;
    if (want_w <= old_w && want_h <= old_h) return true;
    const int nw = std::max(old_w, want_w), nh = std::max(old_h, want_h);
    const int limit = glc.gpu_max_dim;
    bool grown = false;
    if (texture != 0 && nw > 0 && nh > 0 && (limit <= 0 || (nw <= limit && nh <= limit))) {
        // The storage is specified again under the same name, so whatever
        // framebuffer holds the texture keeps it; a driver that refuses the
        // size gets the old one back, and the caller its fall-back.
        drain_errors();
        gl.ActiveTexture(GL_TEXTURE0);
        gl.BindTexture(GL_TEXTURE_2D, texture);
        gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, nw, nh, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        // The flags were emptied just before, so this answers for the new allocation alone.
        grown = gl.GetError() == GL_NO_ERROR;
        if (!grown && old_w > 0 && old_h > 0)
            gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, old_w, old_h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        gl.BindTexture(GL_TEXTURE_2D, 0);
        drain_errors();
    }
    if (grown) {
        *width = nw;
        *height = nh;
        return true;
    }
    // Once per texture: a scene that keeps asking would flood the log.
    if (!*warned)
        std::printf("kestrelix: GL %s %dx%d refused (GPU limit %d); kept at %dx%d\n", label, want_w, want_h, limit,
                    old_w, old_h);
    *warned = true;
    return false;
}

bool gl_copy_scratch_ensure(int w, int h) {
    return gl_scratch_texture_ensure(glc.copy_scratch, &glc.copy_scratch_w, &glc.copy_scratch_h, w, h,
                                     "copy/stencil scratch", &glc.copy_scratch_warned);
}

// Makes the VRAM surfaces, stepping down one scale at a time until the driver accepts a size. True
// can therefore mean a lower glc.vram_scale than was asked for, and callers that need the exact
// scale compare it afterwards. False means that even scale 1 or one of the fixed-size surfaces
// failed.
bool gl_surfaces_create() {
    glc.vram_native_rgba = make_texture(GL_RGBA8, 1024, 512, GL_RGBA, GL_UNSIGNED_BYTE);
    glc.vram_native_r16 = make_texture(GL_R16UI, 1024, 512, GL_RED_INTEGER, GL_UNSIGNED_SHORT);
    const uint32_t zero = 0;
    gl.BindTexture(GL_TEXTURE_2D, glc.vram_native_rgba);
    gl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &zero);
    gl.BindTexture(GL_TEXTURE_2D, glc.vram_native_r16);
    gl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RED_INTEGER, GL_UNSIGNED_SHORT, &zero);
    gl.BindTexture(GL_TEXTURE_2D, 0);
    gl.Finish();
    // There is no end condition: the loop is left by the break on success or by the return once
    // scale 1 has failed.
    for (int b = glc.vram_scale;; --b) {
        drain_errors();
        glc.vram_hr_color = make_texture(GL_RGBA8, 1024 * b, 512 * b, GL_RGBA, GL_UNSIGNED_BYTE);
        // Scratch size by scale: 1024 by 512 at 1, 2048 by 1024 at 2, 2048 by 1536 at 3, and 2048
        // by 2048 from 4 up. Larger copies make it grow through gl_copy_scratch_ensure.
        const int sw = b < 3 ? 1024 * b : 2048, sh = b < 3 ? 512 * b : (512 * b < 2048 ? 512 * b : 2048);
        glc.copy_scratch = make_texture(GL_RGBA8, sw, sh, GL_RGBA, GL_UNSIGNED_BYTE);
        glc.copy_scratch_w = sw;
        glc.copy_scratch_h = sh;
        gl.GenRenderbuffers(1, &glc.vram_hr_depth_stencil);
        gl.BindRenderbuffer(GL_RENDERBUFFER, glc.vram_hr_depth_stencil);
        gl.RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, 1024 * b, 512 * b);
        gl.BindRenderbuffer(GL_RENDERBUFFER, 0);
        // An allocation can fail with an error flag or only show up as an incomplete framebuffer,
        // so both are tested.
        bool ok = gl.GetError() == GL_NO_ERROR && gl_fbo_check(&glc.vram_hr_fbo, glc.vram_hr_color, glc.vram_hr_depth_stencil) &&
                  gl_fbo_check(&glc.copy_scratch_fbo, glc.copy_scratch, 0) && gl.GetError() == GL_NO_ERROR;
        if (ok) break;
        // Everything made in this round goes before the smaller try, both to free the memory and
        // because the names are about to be overwritten.
        delete_fbo(glc.vram_hr_fbo);
        delete_fbo(glc.copy_scratch_fbo);
        delete_texture(glc.vram_hr_color);
        delete_texture(glc.copy_scratch);
        delete_rbo(glc.vram_hr_depth_stencil);
        if (b < 2) return false;
        std::printf("kestrelix: GL hr surface %dx%d (%dx) failed to allocate; retrying at %dx\n", 1024 * b, 512 * b, b,
                    b - 1);
        // Window mode starts at vram_scale 1 and has already returned on failure, so its separate
        // draw_scale is not overwritten here.
        glc.vram_scale = glc.draw_scale = b - 1;
        glc.surface_retries++;
    }
    glc.copy_scratch_warned = false;
    if (ghires.mode) {
        // Grown on demand to the copies between the windows.
        glc.hires_copy_scratch = make_texture(GL_RGBA8, 64, 64, GL_RGBA, GL_UNSIGNED_BYTE);
        glc.hires_copy_scratch_w = glc.hires_copy_scratch_h = 64;
        glc.hires_copy_scratch_warned = false;
        if (!gl_fbo_check(&glc.hires_copy_scratch_fbo, glc.hires_copy_scratch, 0)) return false;
    }
    glc.clut_words = make_texture(GL_R16UI, 1024, 512, GL_RED_INTEGER, GL_UNSIGNED_SHORT);
    // The new texture has no contents yet, so all 1024 by 512 words are marked as diverged and the
    // old tags are dropped.
    gsync.clut_diverged.grow(0, 0, 1023, 511);
    gsync.clut_tag.clear();
    return gl_fbo_check(&glc.vram_r16_fbo, glc.vram_native_r16, 0) &&
           gl_fbo_check(&glc.clut_words_fbo, glc.clut_words, 0);
}

// Deletes what depends on the surface scale and zeroes the names, so it can be called twice or on
// half-made surfaces. The scale fields stay as they are, and the programs and vertex formats
// survive for the next gl_surfaces_create.
void gl_surfaces_release() {
    if (glc.context == nullptr) return;
    gl_hires_release();
    // Wide surfaces are made at the draw scale: they go with the VRAM
    // surface and are made again, cleared, at the next selection.
    gl_wide_release_all();
    gl_render_pass_release();
    delete_fbo(glc.vram_hr_fbo);
    delete_fbo(glc.vram_r16_fbo);
    delete_fbo(glc.clut_words_fbo);
    delete_fbo(glc.copy_scratch_fbo);
    delete_fbo(glc.hires_copy_scratch_fbo);
    delete_texture(glc.hires_copy_scratch);
    glc.hires_copy_scratch_w = glc.hires_copy_scratch_h = 0;
    delete_texture(glc.vram_native_rgba);
    delete_texture(glc.vram_native_r16);
    delete_texture(glc.clut_words);
    delete_texture(glc.vram_hr_color);
    delete_texture(glc.copy_scratch);
    delete_rbo(glc.vram_hr_depth_stencil);
    glc.copy_scratch_w = glc.copy_scratch_h = 0;
}

// Returns true only with a complete pipeline. If the context cannot be made or made current,
// glc.context is not set; failures after that go through fail_pipeline, which deletes the context
// again.
bool gl_create_context(SDL_Window* window) {
    glc.window = window;
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
    SDL_GLContext ctx = SDL_GL_CreateContext(window);
    if (ctx == nullptr) {
        std::printf("kestrelix: GL context creation failed (%s)\n", SDL_GetError());
        return false;
    }
    if (SDL_GL_MakeCurrent(window, ctx) != 0) {
        std::printf("kestrelix: MakeCurrent failed (%s)\n", SDL_GetError());
        SDL_GL_DeleteContext(ctx);
        return false;
    }
    glc.context = ctx;
    // A negative interval asks for adaptive sync, which drivers may refuse; plain sync replaces
    // it, and the stored value follows.
    if (SDL_GL_SetSwapInterval(glc.swap_interval) != 0 && glc.swap_interval < 0) {
        SDL_GL_SetSwapInterval(1);
        glc.swap_interval = 1;
    }
    // The result is tested only further down, so that version and renderer are logged even for a
    // driver that lacks something. The few functions used until then are checked by themselves.
    const bool complete = gl_load_entry_points();
    if (gl.GetString == nullptr || gl.Disable == nullptr) return fail_pipeline();
    gl.Disable(GL_DEPTH_TEST);
    gl.Disable(GL_CULL_FACE);
    std::printf("kestrelix: OpenGL context created (%s; %s)\n", gl_text(GL_VERSION), gl_text(GL_RENDERER));
    glc.vendor_nvidia = std::strstr(gl_text(GL_VENDOR), "NVIDIA") != nullptr;
    if (!complete) return fail_pipeline();

    // Present side.
    glc.present_source = make_texture(GL_RGBA8, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE);
    glc.present_program = gl_build_program(kGlPresentVs, kGlPresentFs, false);
    glc.present_blend_program = gl_build_program(kGlPresentVs, kGlPresentBlendFs, false);
    if (glc.present_program == 0 || glc.present_blend_program == 0) return fail_pipeline();
    gl.GenVertexArrays(1, &glc.present_vao);
    for (GLuint& t : glc.display_textures) t = make_texture(GL_RGBA8, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE);

    // Limits.
    GLint tex = 0, rb = 0, vp[2] = {0, 0};
    gl.GetIntegerv(GL_MAX_TEXTURE_SIZE, &tex);
    gl.GetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &rb);
    gl.GetIntegerv(GL_MAX_VIEWPORT_DIMS, vp);
    drain_errors();
    // The smallest positive limit counts, since a surface must fit as texture, renderbuffer and
    // viewport. Values of 16384, 16384, 32768 and 32768 give 16384. If the driver reports none,
    // dim stays 0, which means unlimited.
    int dim = 0;
    for (int v : {static_cast<int>(tex), static_cast<int>(rb), static_cast<int>(vp[0]), static_cast<int>(vp[1])})
        if (v > 0 && (dim == 0 || v < dim)) dim = v;
    // The variable can lower the limit but not raise it above the driver's; zero, negative or
    // non-numeric text has no effect.
    if (const char* m = std::getenv("PSX_GL_MAX_DIM")) {
        const int v = std::atoi(m);
        if (v > 0 && (dim == 0 || v < dim)) dim = v;
    }
    glc.gpu_max_dim = dim;
    glc.vram_budget_bytes = read_budget();
    // Reads the limit and the budget set just above, and has to come before the surfaces, which
    // are made at its result.
    choose_scale();

    // Drawing programs.
    glc.geo_program = gl_build_program(kGlGeoVs, kGlGeoFs, false);
    // The only program here that feeds two colours to the blend stage.
    glc.tex_program = gl_build_program(kGlTexVs, kGlTexFs, true);
    glc.copy_program = gl_build_program(kGlCopyVs, kGlCopyFs, false);
    glc.copy_wide_program = gl_build_program(kGlCopyWideVs, kGlCopyFs, false);
    glc.pack_program = gl_build_program(kGlFullscreenVs, kGlPackFs, false);
    glc.stencil_mark_program = gl_build_program(kGlFullscreenVs, kGlStencilMarkFs, false);
    if (!glc.geo_program || !glc.tex_program || !glc.copy_program || !glc.copy_wide_program || !glc.pack_program ||
        !glc.stencil_mark_program)
        return fail_pipeline();

    // Four bytes for each of the 1024 * 512 VRAM pixels, 2 MiB in all. It comes from malloc and
    // must be released with free, as fail_pipeline and gl_shutdown do.
    glc.staging = static_cast<uint8_t*>(std::malloc(1024 * 512 * 4));
    if (glc.staging == nullptr || !gl_surfaces_create()) return fail_pipeline();
    glc.triangle_records = make_texture(GL_RGBA32I, kGlTriangleRecordTexels, kGlTriangleRecordRows, GL_RGBA_INTEGER, GL_INT);

    // First uniform values.
    for (GLuint p : {glc.geo_program, glc.tex_program}) {
        set_uniform_i(p, "u_accurate", glc.accurate_blending ? 1 : 0);
        set_uniform_i(p, "u_dither", glc.dithering);
        set_uniform_f(p, "u_xscale", 1.0f);
        set_uniform_f(p, "u_xcenter", 0.0f);
        set_uniform_f(p, "u_xoff", 0.0f);
        set_uniform_f(p, "u_xhalf", 512.0f);
        set_uniform_f(p, "u_zbias", 0.0f);
        set_uniform_i(p, "u_bcls", 0);
        set_uniform_i(p, "u_tri", 1);
    }
    set_uniform_i(glc.tex_program, "u_aniso", glc.anisotropic);
    // Samplers hold texture unit numbers, so the draw code has to bind VRAM to unit 0, the HD
    // texture to 2 and the palette to 3.
    set_uniform_i(glc.tex_program, "u_vram", 0);
    set_uniform_i(glc.tex_program, "u_palette", 3);
    set_uniform_i(glc.tex_program, "u_hd_texture", 2);
    make_vertex_formats();
    // Runs after the surfaces were made, because their creation may have lowered vram_scale and
    // the uniforms must match the final value.
    start_surfaces_at_scale();
    // Dynamic resolution moves below the scale the surfaces start at.
    gl_dynres_set_ceiling(ghires.mode ? 0 : glc.vram_scale);
    // Set once programs, surfaces and formats all exist; gl_live_scale_capable relies on it.
    glc.pipeline_ready = true;
    gl_passes_install();
    gl_gpu_timing_arm();
    std::printf("kestrelix: GL GPU pipeline ready (internal scale %dx%s, mask-bit stencil, texture window, GPU "
                "copy/upload)\n",
                glc.draw_scale, ghires.mode ? " windowed" : "");
    std::printf("kestrelix: GL textured batching = %s\n", "off");
    return true;
}

bool gl_context_exists() { return glc.context != nullptr; }

// Window mode is excluded because VRAM is held at 1x there and a live change would replace that
// full surface.
int32_t gl_live_scale_capable() { return glc.context != nullptr && glc.pipeline_ready && !ghires.mode ? 1 : 0; }

// Rebuilds the VRAM surfaces at scale n and carries the picture across through the CPU copy. If
// nothing can be allocated at n or below, it tries the old scale, and if that fails too, the
// renderer shuts down and the software backend is selected. False can thus also mean working
// surfaces at another scale.
bool gl_surfaces_rescale(int32_t n) {
    if (n == glc.vram_scale) return true;
    // The CPU copy takes the whole picture; the new surfaces start from it.
    gl_flush_untextured();
    // Both queues are emptied before the read-back, or polygons still waiting would be missing
    // from the copy.
    gl_flush_textured();
    gl_readback_vram();
    const int old = glc.vram_scale;
    gl_surfaces_release();
    glc.vram_scale = glc.draw_scale = n;
    if (!gl_surfaces_create()) {
        glc.vram_scale = glc.draw_scale = old;
        if (!gl_surfaces_create()) {
            std::printf("kestrelix: GL surfaces lost in a live scale change — falling back to software renderer\n");
            gl_shutdown();
            gpu_backend_select(0);
            return false;
        }
    }
    // The fresh surface is cleared and the upload of the CPU copy queued; the sync that follows
    // needs that order.
    start_surfaces_at_scale();
    gl_vram_sync_textures();
    return glc.vram_scale == n;
}

// Returns the scale now in force, or 0 when the change was impossible or did not land on the
// wanted scale. A request above the limits is lowered and not refused: 16 with a texture limit of
// 8192 becomes 8.
int32_t set_internal_scale_live(int32_t scale) {
    gl_borrow_for_caller("set_internal_scale_live");
    if (!gl_live_scale_capable()) return 0;
    int n = std::clamp(scale, 1, 32);
    // The same two limits as in choose_scale, with 0 meaning no limit. The loop stops at 1, which
    // is accepted untested.
    if (scale >= 2)
        while (n > 1 && ((glc.gpu_max_dim > 0 && n * 1024 > glc.gpu_max_dim) ||
                         (glc.vram_budget_bytes != 0 && uint64_t(n) * n * (4ull << 20) > glc.vram_budget_bytes)))
            --n;
    glc.requested_scale = n;
    // The new scale is dynamic resolution's ceiling from now on.
    const int32_t old_ceiling = gl_dynres_ceiling_raw();
    gl_dynres_set_ceiling(n);
    if (!gl_surfaces_rescale(n)) {
        // Without this, dynamic resolution would keep a ceiling that the surfaces did not reach.
        gl_dynres_set_ceiling(old_ceiling);
        return 0;
    }
    gl_dynres_settle_at(n);
    return n;
}

// Without a context the value is only stored, and gl_create_context applies it later. The
// generation counter changes on each call, even for the same interval.
void set_swap_interval(int32_t interval) {
    gl_borrow_for_caller("set_swap_interval");
    glc.swap_interval = interval;
    glc.swap_interval_generation++;
    // With the present thread on, its context's swaps are the ones shown.
    present_thread_swap_interval(interval);
    if (glc.context == nullptr) return;
    if (SDL_GL_SetSwapInterval(interval) != 0 && interval < 0) {
        SDL_GL_SetSwapInterval(1);
        glc.swap_interval = 1;
    }
}

int32_t get_swap_interval() {
    // A value apart from the intervals themselves, where -1 already stands for adaptive sync.
    if (glc.context == nullptr) return -2;
    return SDL_GL_GetSwapInterval();
}

// Takes the renderer down from the outside in: threads first, then objects, then the context. It
// also runs without a context, in which case the GL deletes are skipped and only the plain state
// is reset.
void gl_shutdown() {
    gl_dynres_reset();
    // The geometry path stops generating bloom sources for this renderer.
    pgxp_set_bloom_generation(0);
    // The render thread goes first: the context comes back to this thread.
    gl_threading_teardown();
    gl_hd_movie_shutdown();
    if (glc.context != nullptr) {
        // Done first, while the surfaces still exist, so that the CPU copy keeps the current
        // picture.
        gl_readback_vram();
        gl_passes_release();
        gl_xr_present_release();
        xr_shutdown();
        gl_gpu_timing_release();
        // This returns at once when glc.context is null, as gl_surfaces_release does, so both have
        // to run before the context is cleared.
        framegen_gl_release();
        temporal_release();
        delete_program(glc.present_program);
        delete_program(glc.present_blend_program);
        delete_program(glc.geo_program);
        delete_program(glc.tex_program);
        delete_program(glc.copy_program);
        delete_program(glc.copy_wide_program);
        delete_program(glc.pack_program);
        delete_program(glc.stencil_mark_program);
        delete_program(glc.wide_local_copy_program);
        delete_texture(glc.present_source);
        delete_texture(glc.overlay_texture);
        delete_texture(glc.held_texture);
        glc.held_kind = glc.held_w = glc.held_h = 0;
        delete_texture(glc.bezel);
        delete_texture(glc.pair_copy);
        // Matches the 1 by 1 texture that gl_create_context makes, so the next start does not take
        // the old size for real.
        glc.present_source_w = glc.present_source_h = 1;
        glc.pair_copy_w = glc.pair_copy_h = 0;
        delete_fbo(glc.ring_fbo);
        delete_texture(glc.ring_texture);
        glc.ring_width = 0;
        delete_texture(glc.triangle_records);
        for (GLuint& t : glc.display_textures) delete_texture(t);
        // The loop walks the addresses of the fields, so the names themselves are zeroed and a
        // later shutdown deletes nothing twice.
        for (GLuint* a : {&glc.present_vao, &glc.empty_vao, &glc.geo_vao, &glc.tex_vao, &glc.copy_vao})
            if (*a) {
                gl.DeleteVertexArrays(1, a);
                *a = 0;
            }
        for (GLuint* b : {&glc.geo_vbo, &glc.tex_vbo, &glc.copy_vbo})
            if (*b) {
                gl.DeleteBuffers(1, b);
                *b = 0;
            }
        post_chain_release();
        gl_surfaces_release();
        gl_hd_forget_textures();
        gl_bank_forget_textures();
        SDL_GL_DeleteContext(static_cast<SDL_GLContext>(glc.context));
        glc.context = nullptr;
    }
    // Outside the context test because it is ordinary memory; free accepts null, so a repeated
    // call does no harm.
    std::free(glc.staging);
    glc.staging = nullptr;
    glc.pipeline_ready = false;
    // Selections and records that refer to the deleted surfaces must not carry over into the next
    // context, so both go back to their defaults.
    gwide = GlWideState{};
    gbook = GlPresentBook{};
    // A 24-bit display seen by this pipeline is none of the next one's: left
    // set, it would keep the render thread from ever starting again.
    gsync.display_24bit = false;
    gsync.region_24bit.clear();
}
