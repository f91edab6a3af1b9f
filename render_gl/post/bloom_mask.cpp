// The bloom-source mask: the surface's own stencil decides, through a
// framebuffer that shares the surface's depth-stencil renderbuffer.
#include "render_gl/post/bloom_mask.h"

#include <algorithm>

#include "render_gl/gl/context/gl_context.h"
#include "render_gl/gl/context/gl_shaders.h"
#include "render_gl/gl/draw/gl_internal.h"

namespace {

// Draws a single-channel image of where a surface's stencil has bit value 2, using one
// constant-colour program for both the clearing and the marking draw. Each source keeps its own
// texture and framebuffer until the renderbuffer or size changes, while the program is shared. The
// calls need a current OpenGL context and leave framebuffer 0 bound.
const char* const kFillFs = R"(#version 330
uniform float u_v;
out vec4 frag;
void main() { frag = vec4(u_v); }
)";

struct MaskTarget {
    GLuint texture = 0, fbo = 0;
    // Borrowed from the surface and kept only to notice a change; free_target does not delete it.
    GLuint depth_stencil = 0;
    int width = 0, height = 0;
};

struct MaskState {
    MaskTarget targets[2];
    GLuint program = 0;
    bool program_failed = false;
} masks;

void free_target(MaskTarget& mask) {
    if (mask.fbo) gl.DeleteFramebuffers(1, &mask.fbo);
    if (mask.texture) gl.DeleteTextures(1, &mask.texture);
    mask.fbo = mask.texture = 0;
    mask.width = mask.height = 0;
    mask.depth_stencil = 0;
}

}  // namespace

uint32_t gl_bloom_source_mask(uint32_t depth_stencil, int width, int height, int x0, int y0, int x1, int y1) {
    return gl_bloom_source_mask_of(0, depth_stencil, width, height, x0, y0, x1, y1);
}

uint32_t gl_bloom_source_mask_of(int source, uint32_t depth_stencil, int width, int height, int x0, int y0, int x1,
                                 int y1) {
    if (!glc.context || depth_stencil == 0 || width <= 0 || height <= 0 || source < 0 || source > 1) return 0;
    if (!masks.program && !masks.program_failed) {
        masks.program = gl_build_program(kGlFullscreenVs, kFillFs, false);
        // Remembers a failed build so that it is not repeated on each call; gl_bloom_mask_release
        // clears it.
        masks.program_failed = masks.program == 0;
    }
    if (!masks.program) return 0;
    MaskTarget& mask = masks.targets[source];
    if (mask.depth_stencil != depth_stencil || mask.width != width || mask.height != height) {
        free_target(mask);
        mask.texture = gl_texture_create(GL_R8, width, height, GL_RED, GL_UNSIGNED_BYTE);
        if (!gl_fbo_check(&mask.fbo, mask.texture, depth_stencil)) {
            free_target(mask);
            return 0;
        }
        mask.depth_stencil = depth_stencil;
        mask.width = width;
        mask.height = height;
    }
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, width);
    y1 = std::min(y1, height);
    // An empty rectangle draws nothing, so the texture keeps whatever it held before.
    if (x1 <= x0 || y1 <= y0) return mask.texture;
    gl.BindFramebufferDriver(GL_FRAMEBUFFER, mask.fbo);
    gl.Viewport(x0, y0, x1 - x0, y1 - y0);
    gl.Disable(GL_SCISSOR_TEST);
    gl.Disable(GL_BLEND);
    gl.Disable(GL_DEPTH_TEST);
    gl.UseProgram(masks.program);
    gl.BindVertexArray(glc.empty_vao);
    const GLint v = gl.GetUniformLocation(masks.program, "u_v");
    // The first draw ignores the stencil and sets the rectangle to 0, wiping the marks of the
    // previous frame before the second draw adds new ones.
    gl.Disable(GL_STENCIL_TEST);
    gl.Uniform1f(v, 0.0f);
    gl.DrawArrays(GL_TRIANGLES, 0, 3);
    gl.Enable(GL_STENCIL_TEST);
    // The stencil belongs to the surface itself, so writes to it are masked off here and the mask
    // is put back to 255 afterwards.
    gl.StencilMask(0);
    // Only the bit of value 2 is compared: a stencil of 3 passes, a stencil of 1 does not.
    gl.StencilFunc(GL_EQUAL, 2, 2);
    gl.StencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
    gl.Uniform1f(v, 1.0f);
    gl.DrawArrays(GL_TRIANGLES, 0, 3);
    gl.Disable(GL_STENCIL_TEST);
    gl.StencilMask(255);
    gl.BindVertexArray(0);
    gl.UseProgram(0);
    gl.BindFramebufferDriver(GL_FRAMEBUFFER, 0);
    return mask.texture;
}

void gl_bloom_mask_release() {
    // Without a context the names can no longer be deleted, so they are only forgotten.
    if (glc.context) {
        for (MaskTarget& t : masks.targets) free_target(t);
        if (masks.program && gl.DeleteProgram) gl.DeleteProgram(masks.program);
    }
    masks = MaskState{};
}
