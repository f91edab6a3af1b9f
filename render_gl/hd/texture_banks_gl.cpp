// Mod texture banks as GL textures.
#include "render_gl/hd/texture_banks_gl.h"

#include "gpu/neighbours.h"
#include "render_gl/gl/draw/gl_internal.h"
#include "render_gl/hd/hd_textures.h"
#include "render_gl/neighbours.h"
#include "render_gl/thread/gl_threaded.h"

namespace {

GLuint bank_textures[0x10000];
GLuint selected = 0;
bool live_clut = false;

// The bank's texture, made from the store's image on first use; 0 when
// there is no image or it cannot be a texture.
GLuint bank_texture_for(uint32_t bank) {
    if (bank_textures[bank] != 0) return bank_textures[bank];
    uint32_t width = 0, height = 0;
    const uint16_t* pixels = get_texture_bank_image(bank, &width, &height);
    // The store keeps banks within VRAM's size; an image that says otherwise
    // never reaches GL.
    if (pixels == nullptr || width == 0 || height == 0 || width > 1024 || height > 512) return 0;
    // The store drops its textures through us when a bank is freed.
    set_texture_bank_forget_hook(forget_texture_bank_range);
    GLuint tex = gl_hd_new_texture(GL_TEXTURE0, GL_NEAREST, GL_NEAREST);
    GLint alignment = 4, row_length = 0;
    gl.GetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    gl.GetIntegerv(GL_UNPACK_ROW_LENGTH, &row_length);
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    gl.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    gl.TexImage2D(GL_TEXTURE_2D, 0, GL_R16UI, static_cast<GLsizei>(width), static_cast<GLsizei>(height), 0,
                  GL_RED_INTEGER, GL_UNSIGNED_SHORT, pixels);
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    gl.PixelStorei(GL_UNPACK_ROW_LENGTH, row_length);
    gl.BindTexture(GL_TEXTURE_2D, 0);
    if (gl.GetError() != GL_NO_ERROR) {
        gl.DeleteTextures(1, &tex);
        bank_textures[bank] = 0;
        return 0;
    }
    bank_textures[bank] = tex;
    return tex;
}

bool renderer_takes_banks() { return glc.pipeline_ready && gl_table_active() && !gsync.hd_texture_mode; }


}  // namespace

extern "C" int select_texture_bank(uint32_t bank) {
    gl_borrow_for_caller("select_texture_bank");
    bank &= 0xFFFF;
    live_clut = false;
    if (bank == 0) {
        selected = 0;
        return 1;
    }
    if (!texture_banks_usable()) return 0;
    const GLuint tex = bank_texture_for(bank);
    if (tex == 0) return 0;
    selected = tex;
    return 1;
}

extern "C" int select_texture_bank_live_clut(uint32_t bank) {
    gl_borrow_for_caller("select_texture_bank_live_clut");
    const int ok = select_texture_bank(bank);
    if (ok != 0 && (bank & 0xFFFF) != 0) live_clut = true;
    return ok;
}

extern "C" void forget_texture_bank_range(uint32_t first, uint32_t count) {
    if (first == 0 || count == 0 || first > 0xFFFF || count > 0x10000u - first) return;
    gl_borrow_for_caller("forget_texture_bank_range");
    const bool context = glc.context != nullptr;
    if (context) {
        gl_flush_untextured();
        gl_flush_textured();
        // The wide queue holds batches that may sample the banks too.
        gl_flush_wide_queue();
    }
    for (uint32_t b = first; b < first + count; ++b) {
        GLuint& tex = bank_textures[b];
        if (tex == 0) continue;
        if (tex == selected) {
            selected = 0;
            live_clut = false;
        }
        if (context) gl.DeleteTextures(1, &tex);
        tex = 0;
    }
}

// A netplay session keeps VRAM on the CPU side (CPU-authoritative dual
// mode); there banks are host images every peer holds only when the
// title's trusted profile governs the session and carries a loading plan.
bool texture_banks_usable() {
    return renderer_takes_banks() &&
           (!gsync.cpu_auth_dual || (title_profile_active() && title_profile_has_loading_plan()));
}

GLuint gl_bank_texture() { return selected; }
// Asked before a netplay session of a title with a loading plan starts, so
// before its profile governs anything: the profile that will govern it
// carries the plan.
bool gl_retained_banks_ready() {
    return renderer_takes_banks() && (!gsync.cpu_auth_dual || title_profile_has_loading_plan());
}
bool gl_bank_live_clut() { return live_clut; }

void gl_bank_forget_textures() {
    for (GLuint& t : bank_textures) t = 0;
    selected = 0;
    live_clut = false;
}

void gl_bank_deselect() {
    selected = 0;
    live_clut = false;
}
