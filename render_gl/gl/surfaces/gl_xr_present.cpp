// The present path's VR frame. With a VR native surface on, every present
// that reaches the window is also handed to the headset: the front end
// begins a frame, places a quad of the picture's aspect, and the back end
// calls xr_copy_present once per eye to fill the quad's swapchain image
// from the window, before the on-screen display is drawn over it.
#include "render_gl/gl/surfaces/gl_xr_present.h"

#include "framegen/vr/xr_bridge.h"
#include "framegen/vr/xr_front.h"
#include "render_gl/gl/context/gl_context.h"
#include "render_gl/gl/context/gl_shaders.h"
#include "render_gl/gl/draw/gl_internal.h"
#include "render_gl/neighbours.h"
#include "render_gl/thread/gl_present_slots.h"
#include "render_gl/thread/render_thread.h"

namespace {

// What the last present asked of the VR frame, and the GL objects of the
// copy. All on the thread that holds the context.
struct XrPresentState {
    // Set by gl_xr_present_note and cleared by gl_xr_present_submit before its checks, so one note
    // leads to at most one headset frame.
    bool submit = false;
    int viewport[4] = {};  // the last present's picture in the window, GL origin
    GLuint program = 0;
    // Remembers a failed build, so later presents do not compile again; gl_xr_present_release
    // resets it for the next context.
    bool program_failed = false;
    GLint l_uv_rect = -1, l_tex = -1, l_gamma = -1, l_linear = -1;
    GLuint copy_texture = 0;
    // The size the copy texture was last allocated at. It starts at 0 x 0, which no accepted
    // viewport matches, so the first copy allocates storage.
    int copy_w = 0, copy_h = 0;
};
XrPresentState xrp;

// The full-screen triangle of the present program; the fragment stage
// applies the gamma, then the sRGB transfer function's decoding.
const char* const kXrCopyFs =
    "#version 330\n"
    "uniform sampler2D u_tex;\n"
    "uniform float u_gamma;\n"
    "uniform int u_linear;\n"
    "in vec2 v_uv;\n"
    "out vec4 frag;\n"
    "void main() {\n"
    "    vec4 c = texture(u_tex, v_uv);\n"
    "    if (u_gamma > 0.0 && u_gamma != 1.0) c.rgb = pow(max(c.rgb, vec3(0.0)), vec3(1.0 / u_gamma));\n"
    "    if (u_linear != 0) {\n"
    "        vec3 lo = c.rgb / 12.92, hi = pow((max(c.rgb, vec3(0.0)) + 0.055) / 1.055, vec3(2.4));\n"
    "        c.rgb = mix(lo, hi, vec3(greaterThan(c.rgb, vec3(0.04045))));\n"
    "    }\n"
    "    frag = c;\n"
    "}\n";

bool xrp_program() {
    if (xrp.program != 0) return true;
    if (xrp.program_failed) return false;
    xrp.program = gl_build_program(kGlPresentVs, kXrCopyFs, false);
    if (xrp.program == 0) {
        xrp.program_failed = true;
        return false;
    }
    xrp.l_uv_rect = gl.GetUniformLocation(xrp.program, "u_uv_rect");
    xrp.l_tex = gl.GetUniformLocation(xrp.program, "u_tex");
    xrp.l_gamma = gl.GetUniformLocation(xrp.program, "u_gamma");
    xrp.l_linear = gl.GetUniformLocation(xrp.program, "u_linear");
    return true;
}

// The count is bounded because GetError may keep reporting an error, for example after the context
// is lost, and an open loop would then hang.
void xrp_clear_errors() {
    for (int i = 0; i < 16 && gl.GetError() != GL_NO_ERROR; ++i) {
    }
}

// The GL state the copy program's draw changes.
constexpr GLenum kXrpSwitches[4] = {GL_BLEND, GL_DEPTH_TEST, GL_STENCIL_TEST, GL_CULL_FACE};
// The texture is unit 0's binding, while the two filters belong to the source texture object
// itself.
struct XrpDrawState {
    GLint program, vao, active_texture, texture, min_filter, mag_filter, viewport[4];
    GLboolean colour_mask[4];
    GLboolean enabled[4];
};

}  // namespace

int gl_xr_native_surface_on() { return gl_on_render_thread() == 0 && openxr_native_mode() != 0 ? 1 : 0; }

void gl_xr_present_note(int kind, int vx, int vy, int vw, int vh) {
    // A present of another kind also overwrites the flag, so it cancels a request that was not yet
    // used.
    xrp.submit = kind >= 0 && kind <= 3 && gl_xr_native_surface_on() != 0;
    xrp.viewport[0] = vx;
    xrp.viewport[1] = vy;
    xrp.viewport[2] = vw;
    xrp.viewport[3] = vh;
}

int gl_xr_present_submit(int window_w, int window_h) {
    if (!xrp.submit) return 0;
    xrp.submit = false;
    const int* v = xrp.viewport;
    // Pixels read outside the window are undefined. In a window 640 wide, x 80 with width 480 ends
    // at 560 and passes; x 200 ends at 680 and is refused.
    if (render_pass_active || v[2] <= 0 || v[3] <= 0 || v[0] < 0 || v[1] < 0 || v[0] + v[2] > window_w ||
        v[1] + v[3] > window_h)
        return 0;
    // The first argument is dropped, so the same picture is copied whatever it holds.
    const auto copy = [](int, uint32_t target, int width, int height) { return xr_copy_present(target, width, height); };
    return openxr_native_present(gl_host_frame(), v[2], v[3], copy);
}

int xr_copy_program_draw(uint32_t texture, int width, int height, int flip, int to_linear, float gamma) {
    if (!xrp_program()) return 0;
    XrpDrawState s{};
    gl.GetIntegerv(GL_CURRENT_PROGRAM, &s.program);
    gl.GetIntegerv(GL_VERTEX_ARRAY_BINDING, &s.vao);
    gl.GetIntegerv(GL_ACTIVE_TEXTURE, &s.active_texture);
    gl.GetIntegerv(GL_VIEWPORT, s.viewport);
    gl.GetBooleanv(GL_COLOR_WRITEMASK, s.colour_mask);
    for (int i = 0; i < 4; ++i) s.enabled[i] = gl.IsEnabled(kXrpSwitches[i]);
    // The active unit is saved above, before this switch; the binding query below answers for the
    // unit that is active.
    gl.ActiveTexture(GL_TEXTURE0);
    gl.GetIntegerv(GL_TEXTURE_BINDING_2D, &s.texture);
    gl.BindTexture(GL_TEXTURE_2D, texture);
    gl.GetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &s.min_filter);
    gl.GetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &s.mag_filter);
    // The copy texture has a single level. With GL's default mipmapped minifying filter it would
    // be incomplete and sample as black.
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // The scissor test and sRGB framebuffer writes are not among these switches; xr_copy_present
    // turns both off before it calls here.
    for (GLenum sw : kXrpSwitches) gl.Disable(sw);
    gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    gl.Viewport(0, 0, width, height);
    gl.UseProgram(xrp.program);
    const float f = flip != 0 ? 1.0f : 0.0f;
    // Flip 0 gives (0, 1, 1, 0) and flip 1 gives (0, 0, 1, 1), so just the two vertical ends trade
    // places.
    gl.Uniform4f(xrp.l_uv_rect, 0.0f, 1.0f - f, 1.0f, f);
    gl.Uniform1i(xrp.l_tex, 0);
    // The gamma step comes before the decoding: with gamma 2, a channel of 0.25 becomes 0.5, which
    // to_linear then turns into about 0.214.
    gl.Uniform1f(xrp.l_gamma, gamma);
    gl.Uniform1i(xrp.l_linear, to_linear != 0 ? 1 : 0);
    // A core profile refuses to draw without a bound vertex array, even when no attributes are
    // read.
    gl.BindVertexArray(glc.empty_vao);
    gl.DrawArrays(GL_TRIANGLES, 0, 3);
    // Back as it was.
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, s.min_filter);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, s.mag_filter);
    // The filters had to go back while the source texture was still bound. This binding must be
    // restored before the active unit, or it would land on the wrong unit.
    gl.BindTexture(GL_TEXTURE_2D, static_cast<GLuint>(s.texture));
    gl.ActiveTexture(static_cast<GLenum>(s.active_texture));
    gl.BindVertexArray(static_cast<GLuint>(s.vao));
    gl.UseProgram(static_cast<GLuint>(s.program));
    gl.Viewport(s.viewport[0], s.viewport[1], s.viewport[2], s.viewport[3]);
    gl.ColorMask(s.colour_mask[0], s.colour_mask[1], s.colour_mask[2], s.colour_mask[3]);
    for (int i = 0; i < 4; ++i)
        if (s.enabled[i]) gl.Enable(kXrpSwitches[i]);
    return 1;
}

int xr_copy_present(uint32_t target, int width, int height) {
    const GLboolean scissor = gl.IsEnabled(GL_SCISSOR_TEST), srgb = gl.IsEnabled(GL_FRAMEBUFFER_SRGB);
    GLint read_fbo = 0, draw_fbo = 0, read_buffer = 0;
    gl.GetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_fbo);
    gl.GetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw_fbo);
    gl.GetIntegerv(GL_READ_BUFFER, &read_buffer);
    // The swapchain format in this state chooses between the blit and the shader path below.
    XrBridgeState state{};
    xr_mirror_state_copy(&state);
    GLuint fbo = 0;
    gl.GenFramebuffers(1, &fbo);
    gl.BindFramebufferDriver(GL_DRAW_FRAMEBUFFER, fbo);
    gl.FramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
    // An incomplete framebuffer skips the copy but still runs through the restoring code at the
    // end, and the call returns 0.
    bool ok = gl.CheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    if (ok) {
        // The scissor would clip both the blit and the draw. With sRGB writes off, the window's
        // already encoded values reach an sRGB image unchanged.
        gl.Disable(GL_SCISSOR_TEST);
        gl.Disable(GL_FRAMEBUFFER_SRGB);
        gl_read_window();
        // Errors left by earlier code are dropped, so that the check after the copy reports on
        // this copy alone.
        xrp_clear_errors();
        const int* v = xrp.viewport;
        if (state.swapchain_format == GL_SRGB8_ALPHA8) {
            // The blit takes corners, not sizes: a viewport of x 80 and width 480 is read from 80
            // to 560.
            gl.BlitFramebuffer(v[0], v[1], v[0] + v[2], v[1] + v[3], 0, 0, width, height, GL_COLOR_BUFFER_BIT,
                               GL_LINEAR);
        } else {
            GLint bound = 0;
            gl.GetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
            if (xrp.copy_texture == 0) gl.GenTextures(1, &xrp.copy_texture);
            gl.BindTexture(GL_TEXTURE_2D, xrp.copy_texture);
            // A changed picture size reallocates the texture; otherwise its storage is reused.
            // Clamping keeps linear sampling at an edge from blending in the opposite side.
            if (xrp.copy_w != v[2] || xrp.copy_h != v[3]) {
                gl.CopyTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, v[0], v[1], v[2], v[3], 0);
                gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
                gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
                xrp.copy_w = v[2];
                xrp.copy_h = v[3];
            } else {
                gl.CopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, v[0], v[1], v[2], v[3]);
            }
            gl.BindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
            ok = xr_copy_program_draw(xrp.copy_texture, width, height, 0, 1, 1.0f) != 0;
        }
        gl.Flush();
        ok = ok && gl.GetError() == GL_NO_ERROR;
        xrp_clear_errors();
    }
    // The read buffer belongs to the bound read framebuffer, so that binding must return before
    // ReadBuffer is called.
    gl.BindFramebufferDriver(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read_fbo));
    gl.BindFramebufferDriver(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(draw_fbo));
    gl.ReadBuffer(static_cast<GLenum>(read_buffer));
    if (scissor) gl.Enable(GL_SCISSOR_TEST);
    if (srgb) gl.Enable(GL_FRAMEBUFFER_SRGB);
    // Deleted after the old draw binding is back, since deleting a bound framebuffer resets the
    // binding to 0.
    gl.DeleteFramebuffers(1, &fbo);
    return ok ? 1 : 0;
}

// Without a context the GL names are already gone, so just the state is reset, including any
// pending request.
void gl_xr_present_release() {
    if (glc.context != nullptr) {
        if (xrp.program != 0) gl.DeleteProgram(xrp.program);
        if (xrp.copy_texture != 0) gl.DeleteTextures(1, &xrp.copy_texture);
    }
    xrp = XrPresentState{};
}
