/*
 * Collects entry points of the OpenGL renderer, the texture banks and frame generation in one
 * constant table and registers its address with the GPU.
 */
#include "render_gl/gpu_link.h"

#include "gpu/gpu_hooks.h"
#include "render_gl/framegen/fg_gl.h"
#include "render_gl/gl/draw/gl_pgxp.h"
#include "render_gl/hd/texture_banks_gl.h"

namespace {

int select_bank(uint32_t bank) { return select_texture_bank(bank); }
int select_bank_live_clut(uint32_t bank) { return select_texture_bank_live_clut(bank); }

// Entries match the struct's fields by position, so their order must follow its declaration.
const GpuRendererHooks kOpenGl{
    gl_ops_table,
    gl_precise_z_available,
    gl_retained_banks_ready,
    select_bank,
    select_bank_live_clut,
    gl_note_oversize_primitive,
    gl_projective_ready,
    projected_oversize,
    framegen_wants_view_samples,
    framegen_push_view_sample,
};

}  // namespace

void render_gl_register_gpu_hooks() { gpu_register_renderer_hooks(&kOpenGl); }
