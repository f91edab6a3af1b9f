// The VR eye compositor: called by the OpenXR back end once per eye while
// it ends a frame, with the GL context current. It draws the bridge's
// floating surfaces into the published eye image and copies the eye image
// into the runtime's swapchain texture.
#include <cmath>
#include <cstring>

#include "framegen/vr/xr_bridge.h"
#include "render_gl/gl/context/gl_context.h"
#include "render_gl/gl/context/gl_settings.h"
#include "render_gl/gl/draw/gl_internal.h"
#include "render_gl/gl/surfaces/gl_xr_present.h"
#include "render_gl/passes/gl_passes_internal.h"

namespace {

// Each call first blends up to two textured quads into the front stage's eye framebuffer, where
// they become part of that image, and then fills the swapchain texture through a temporary
// framebuffer. The quad corners are projected on the CPU from the bridge's eye pose and field of
// view, so the vertex shader only flips y. The program, vertex objects and textures are shared by
// both eyes, built on first use and kept until the release call. Drawing runs between save_state
// and restore_state, because the context is shared with the rest of the renderer.
const char* const kVs =
    "#version 330 core\n"
    "layout(location = 0) in vec4 a_pos;\n"
    "layout(location = 1) in vec2 a_uv;\n"
    "out vec2 v_uv;\n"
    "void main() {\n"
    "    gl_Position = vec4(a_pos.x, -a_pos.y, a_pos.z, a_pos.w);\n"
    "    v_uv = a_uv;\n"
    "}\n";
const char* const kFs =
    "#version 330 core\n"
    "uniform sampler2D u_tex;\n"
    "in vec2 v_uv;\n"
    "out vec4 frag;\n"
    "void main() { frag = texture(u_tex, v_uv); }\n";
struct Compositor {
    GLuint program = 0, vao = 0, vbo = 0, textures[2] = {0, 0};
    // Remembers a failed program build, so it is not tried again for each eye of each frame.
    // Releasing the compositor clears it.
    bool failed = false;
};
Compositor comp;

struct Vec3 {
    double x, y, z;
};
Vec3 add(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 sub(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

// Rotates v by the unit quaternion (x, y, z, w).
Vec3 rotate(const double q[4], Vec3 v) {
    // Computes 2(u.v)u + (w*w - u.u)v + 2w(u x v), with u the vector part. A quarter turn about y,
    // (0, 0.707, 0, 0.707), takes (0, 0, 1) to (1, 0, 0). A quaternion that is not of unit length
    // would also scale the result.
    const double x = q[0], y = q[1], z = q[2], w = q[3];
    const Vec3 u{x, y, z};
    const double uv = u.x * v.x + u.y * v.y + u.z * v.z, uu = x * x + y * y + z * z;
    const Vec3 c{u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
    return {2 * uv * u.x + (w * w - uu) * v.x + 2 * w * c.x, 2 * uv * u.y + (w * w - uu) * v.y + 2 * w * c.y,
            2 * uv * u.z + (w * w - uu) * v.z + 2 * w * c.z};
}

// A non-zero program stands for the whole set being built, so the other objects are created only
// after the program succeeds.
bool ensure_objects() {
    if (comp.program) return true;
    if (comp.failed) return false;
    comp.program = gl_build_program(kVs, kFs, false);
    if (!comp.program) {
        comp.failed = true;
        return false;
    }
    gl.GenVertexArrays(1, &comp.vao);
    gl.GenBuffers(1, &comp.vbo);
    gl.BindVertexArray(comp.vao);
    // The attribute pointers record the buffer bound at the time, so this must come before them.
    gl.BindBuffer(GL_ARRAY_BUFFER, comp.vbo);
    // A vertex is six floats, 24 bytes: the clip position at 0 and the texture coordinate at 16.
    // surface_vertices fills its rows in this layout.
    gl.VertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 24, nullptr);
    gl.VertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 24, reinterpret_cast<void*>(16));
    gl.EnableVertexAttribArray(0);
    gl.EnableVertexAttribArray(1);
    gl.BindVertexArray(0);
    for (GLuint& t : comp.textures) {
        gl.GenTextures(1, &t);
        gl.BindTexture(GL_TEXTURE_2D, t);
        // Only level 0 is ever uploaded, and GL's default minifying filter needs mipmaps, so the
        // texture would be incomplete without this.
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        // Clamping keeps the linear filter from mixing in texels of the opposite edge at the
        // border.
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
    gl.BindTexture(GL_TEXTURE_2D, 0);
    return true;
}

// The six corners of a surface in the eye's clip space; false when the
// surface is skipped (a bad field of view, an eye at its centre, a corner
// too close or behind).
bool surface_vertices(const XrSurfaceRecord& s, const XrEyeData& eye, float out[6][6]) {
    // The angles are left, right, up and down, signed, so left is normally negative. Their
    // tangents bound the view at distance 1.
    const double tl = std::tan(eye.fov[0]), tr = std::tan(eye.fov[1]), tu = std::tan(eye.fov[2]),
                 td = std::tan(eye.fov[3]);
    // Written as negated comparisons so that a NaN angle is rejected too; it also rules out a
    // division by zero in the projection below.
    if (!(tl < tr) || !(td < tu)) return false;
    const Vec3 eye_pos{eye.position[0], eye.position[1], eye.position[2]};
    const Vec3 centre{s.position[0], s.position[1], s.position[2]};
    double q[4] = {s.orientation[0], s.orientation[1], s.orientation[2], s.orientation[3]};
    // With this flag the surface's own orientation is ignored and replaced by one that faces the
    // eye.
    if (s.flags & 1) {
        // Turn toward the eye about the vertical axis, then tilt.
        const Vec3 d = sub(eye_pos, centre);
        const double dist = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
        if (dist < 0.02) return false;
        // The surface faces +z, so an eye straight along +x gives a yaw of 90 degrees. A positive
        // turn about x tips +z downwards, which is why the pitch is negated below for an eye above
        // the centre.
        const double yaw = std::atan2(d.x, d.z), pitch = std::atan2(d.y, std::hypot(d.x, d.z));
        const double cy = std::cos(yaw / 2), sy = std::sin(yaw / 2), cp = std::cos(-pitch / 2), sp = std::sin(-pitch / 2);
        // q = qy * qx
        q[0] = cy * sp;
        q[1] = sy * cp;
        q[2] = -sy * sp;
        q[3] = cy * cp;
    }
    // For a unit quaternion the conjugate is the inverse, so this takes world directions into the
    // eye's space.
    const double eye_inv[4] = {-double(eye.orientation[0]), -double(eye.orientation[1]), -double(eye.orientation[2]),
                               double(eye.orientation[3])};
    // Two triangles that share the diagonal from (0, 0) to (1, 1). v = 0, the first pixel row,
    // lies on the lower edge at -height / 2.
    static const float kUv[6][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 1}, {0, 1}};
    for (int i = 0; i < 6; ++i) {
        const double u = kUv[i][0], v = kUv[i][1];
        const Vec3 local{(u - 0.5) * s.width_m, (v - 0.5) * s.height_m, 0};
        // Goes from the surface's plane to the world, then relative to the eye, then into the
        // eye's axes. Translating after the last rotation would give a wrong position.
        const Vec3 p = rotate(eye_inv, sub(add(centre, rotate(q, local)), eye_pos));
        const double d = -p.z;  // the eye looks down -z
        // One corner this near drops the whole surface, as nothing here clips it. It also keeps
        // the divisions by d away from zero.
        if (d < 0.02) return false;
        // Maps the tangent range to -1..1 for an off-centre view. With tl = -1 and tr = 0.8, a
        // point straight ahead lands at 0.2 / 1.8 = 0.11, right of the middle.
        const double x = (2 * p.x / d - (tr + tl)) / (tr - tl), y = (2 * p.y / d - (tu + td)) / (tu - td);
        // Multiplied by d again because d goes out as w: the GPU divides by it, and the texture is
        // then interpolated with correct perspective on a tilted surface.
        out[i][0] = static_cast<float>(x * d);
        out[i][1] = static_cast<float>(y * d);
        out[i][2] = 0;
        out[i][3] = static_cast<float>(d);
        out[i][4] = static_cast<float>(u);
        out[i][5] = static_cast<float>(v);
    }
    return true;
}

struct SavedState {
    GLint program, vao, array_buffer, active_texture, texture, draw_fbo, read_fbo, viewport[4];
    GLboolean colour_mask[4];
    GLint blend_src_rgb, blend_dst_rgb, blend_src_a, blend_dst_a, blend_eq_rgb, blend_eq_a;
    GLint unpack_align, unpack_row, unpack_skip_px, unpack_skip_rows, unpack_buffer;
    GLboolean enabled[6];
};
// SavedState::enabled uses the same order and length, so a switch added here needs a larger array
// and larger loops.
const GLenum kSwitches[6] = {GL_BLEND, GL_DEPTH_TEST, GL_STENCIL_TEST, GL_CULL_FACE, GL_SCISSOR_TEST,
                             GL_FRAMEBUFFER_SRGB};

void save_state(SavedState& s) {
    gl.GetIntegerv(GL_CURRENT_PROGRAM, &s.program);
    gl.GetIntegerv(GL_VERTEX_ARRAY_BINDING, &s.vao);
    gl.GetIntegerv(GL_ARRAY_BUFFER_BINDING, &s.array_buffer);
    gl.GetIntegerv(GL_ACTIVE_TEXTURE, &s.active_texture);
    gl.GetIntegerv(GL_TEXTURE_BINDING_2D, &s.texture);
    gl.GetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &s.draw_fbo);
    gl.GetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &s.read_fbo);
    gl.GetIntegerv(GL_VIEWPORT, s.viewport);
    gl.GetBooleanv(GL_COLOR_WRITEMASK, s.colour_mask);
    gl.GetIntegerv(GL_BLEND_SRC_RGB, &s.blend_src_rgb);
    gl.GetIntegerv(GL_BLEND_DST_RGB, &s.blend_dst_rgb);
    gl.GetIntegerv(GL_BLEND_SRC_ALPHA, &s.blend_src_a);
    gl.GetIntegerv(GL_BLEND_DST_ALPHA, &s.blend_dst_a);
    gl.GetIntegerv(GL_BLEND_EQUATION_RGB, &s.blend_eq_rgb);
    gl.GetIntegerv(GL_BLEND_EQUATION_ALPHA, &s.blend_eq_a);
    gl.GetIntegerv(GL_UNPACK_ALIGNMENT, &s.unpack_align);
    gl.GetIntegerv(GL_UNPACK_ROW_LENGTH, &s.unpack_row);
    gl.GetIntegerv(GL_UNPACK_SKIP_PIXELS, &s.unpack_skip_px);
    gl.GetIntegerv(GL_UNPACK_SKIP_ROWS, &s.unpack_skip_rows);
    gl.GetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &s.unpack_buffer);
    // Each switch is turned off as it is noted, so drawing starts from a known state with no
    // leftover scissor, depth or stencil test to cut the quads.
    for (int i = 0; i < 6; ++i) {
        s.enabled[i] = gl.IsEnabled(kSwitches[i]);
        gl.Disable(kSwitches[i]);
    }
}

void restore_state(const SavedState& s) {
    gl.UseProgram(static_cast<GLuint>(s.program));
    gl.BindVertexArray(static_cast<GLuint>(s.vao));
    gl.BindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(s.array_buffer));
    // The texture binding belongs to the active unit, so the unit has to be selected before the
    // texture is bound.
    gl.ActiveTexture(static_cast<GLenum>(s.active_texture));
    gl.BindTexture(GL_TEXTURE_2D, static_cast<GLuint>(s.texture));
    gl.BindFramebufferDriver(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(s.draw_fbo));
    gl.BindFramebufferDriver(GL_READ_FRAMEBUFFER, static_cast<GLuint>(s.read_fbo));
    gl.Viewport(s.viewport[0], s.viewport[1], s.viewport[2], s.viewport[3]);
    gl.ColorMask(s.colour_mask[0], s.colour_mask[1], s.colour_mask[2], s.colour_mask[3]);
    gl.BlendFuncSeparate(static_cast<GLenum>(s.blend_src_rgb), static_cast<GLenum>(s.blend_dst_rgb),
                         static_cast<GLenum>(s.blend_src_a), static_cast<GLenum>(s.blend_dst_a));
    gl.BlendEquationSeparate(static_cast<GLenum>(s.blend_eq_rgb), static_cast<GLenum>(s.blend_eq_a));
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, s.unpack_align);
    gl.PixelStorei(GL_UNPACK_ROW_LENGTH, s.unpack_row);
    gl.PixelStorei(GL_UNPACK_SKIP_PIXELS, s.unpack_skip_px);
    gl.PixelStorei(GL_UNPACK_SKIP_ROWS, s.unpack_skip_rows);
    gl.BindBuffer(GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(s.unpack_buffer));
    for (int i = 0; i < 6; ++i)
        if (s.enabled[i]) gl.Enable(kSwitches[i]);
}

// Returns false only when the GL objects cannot be built. No surfaces, or no published eye image,
// counts as success with nothing drawn.
bool draw_surfaces(int eye) {
    XrSurfaceRecord surf[2];
    const bool have[2] = {xr_surface_get(0, &surf[0]) != 0, xr_surface_get(1, &surf[1]) != 0};
    // Checked before any state is saved, so a frame without surfaces costs no state queries.
    if (!have[0] && !have[1]) return true;
    SavedState saved{};
    save_state(saved);
    if (!ensure_objects()) {
        restore_state(saved);
        return false;
    }
    int w = 0, h = 0;
    const GLuint fbo = stereo_front_eye_fbo(eye, &w, &h);
    if (fbo) {
        gl.BindFramebufferDriver(GL_DRAW_FRAMEBUFFER, fbo);
        gl.Viewport(0, 0, w, h);
        gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        gl.Enable(GL_BLEND);
        // Alpha uses a source factor of one so that an opaque image stays opaque: source 0.5 over
        // 1 gives 0.5 + 0.5 = 1, where GL_SRC_ALPHA would give 0.75.
        gl.BlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        gl.BlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
        // With an unpack buffer bound, the pixel pointer below would be read as an offset into it.
        // The settings after it describe rows without padding.
        gl.BindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
        gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
        gl.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        gl.PixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
        gl.PixelStorei(GL_UNPACK_SKIP_ROWS, 0);
        gl.UseProgram(comp.program);
        gl.Uniform1i(gl.GetUniformLocation(comp.program, "u_tex"), 0);
        gl.ActiveTexture(GL_TEXTURE0);
        gl.BindVertexArray(comp.vao);
        // The vertex array does not carry the GL_ARRAY_BUFFER binding itself, and BufferData
        // writes to whatever is bound there.
        gl.BindBuffer(GL_ARRAY_BUFFER, comp.vbo);
        XrBridgeState state{};
        xr_mirror_state_copy(&state);
        // With depth testing off, the drawing order decides: surface 1 covers surface 0 where they
        // overlap, whatever their distance.
        for (int i = 0; i < 2; ++i) {
            float verts[6][6];
            if (!have[i] || !surface_vertices(surf[i], state.eye[eye & 1], verts)) continue;
            gl.BindTexture(GL_TEXTURE_2D, comp.textures[i]);
            gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(surf[i].width),
                          static_cast<GLsizei>(surf[i].height), 0, GL_RGBA, GL_UNSIGNED_BYTE, surf[i].pixels);
            gl.BufferData(GL_ARRAY_BUFFER, sizeof verts, verts, GL_STREAM_DRAW);
            gl.DrawArrays(GL_TRIANGLES, 0, 6);
        }
    }
    restore_state(saved);
    return true;
}

}  // namespace

// The result tells whether the swapchain texture could be attached and drawn to. With no published
// eye it is still 1, and the texture is left unwritten.
int gl_xr_compose_eye(int eye, uint32_t swapchain_texture, int width, int height) {
    if (!draw_surfaces(eye)) return 0;
    int w = 0, h = 0;
    const GLuint eye_fbo = stereo_front_eye_fbo(eye, &w, &h);
    GLint read_fbo = 0, draw_fbo = 0;
    gl.GetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_fbo);
    gl.GetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw_fbo);
    const GLboolean scissor = gl.IsEnabled(GL_SCISSOR_TEST), srgb = gl.IsEnabled(GL_FRAMEBUFFER_SRGB);
    GLuint temp = 0;
    gl.GenFramebuffers(1, &temp);
    gl.BindFramebufferDriver(GL_DRAW_FRAMEBUFFER, temp);
    gl.FramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, swapchain_texture, 0);
    const bool complete = gl.CheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    if (complete && eye_fbo) {
        gl.Disable(GL_SCISSOR_TEST);
        gl.Disable(GL_FRAMEBUFFER_SRGB);
        XrBridgeState state{};
        xr_mirror_state_copy(&state);
        const float gamma = post_gamma();
        // A plain copy is enough only for an sRGB swapchain at gamma 1; either difference needs
        // the shader path.
        if (state.swapchain_format != GL_SRGB8_ALPHA8 || gamma != 1.0f) {
            // The gamma as the present applies it, then sRGB to linear light
            // for a swapchain that is not sRGB.
            xr_copy_program_draw(stereo_front_eye_texture(eye), width, height, 0,
                                 state.swapchain_format != GL_SRGB8_ALPHA8 ? 1 : 0, gamma);
        } else {
            // sRGB conversion is off, so the stored values pass over without being encoded a
            // second time. The linear filter covers an eye image of another size than the
            // swapchain.
            gl.BindFramebufferDriver(GL_READ_FRAMEBUFFER, eye_fbo);
            gl.BlitFramebuffer(0, 0, w, h, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_LINEAR);
        }
        // Hands the queued commands to the driver without waiting for them to finish.
        gl.Flush();
    }
    // The earlier bindings return before the temporary framebuffer is deleted, since deleting a
    // bound framebuffer resets its binding to 0.
    gl.BindFramebufferDriver(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read_fbo));
    gl.BindFramebufferDriver(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(draw_fbo));
    if (scissor) gl.Enable(GL_SCISSOR_TEST);
    if (srgb) gl.Enable(GL_FRAMEBUFFER_SRGB);
    gl.DeleteFramebuffers(1, &temp);
    return complete ? 1 : 0;
}

// Without a context the names are only dropped. Resetting the whole record lets the next use build
// everything afresh, even after a failed build.
void gl_xr_compositor_release() {
    if (glc.context) {
        if (comp.program) gl.DeleteProgram(comp.program);
        if (comp.vao) gl.DeleteVertexArrays(1, &comp.vao);
        if (comp.vbo) gl.DeleteBuffers(1, &comp.vbo);
        for (GLuint& t : comp.textures)
            if (t) gl.DeleteTextures(1, &t);
    }
    comp = Compositor{};
}
