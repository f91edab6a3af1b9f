/*
 * Applies the runtime options of the OpenGL backend, keeps the CPU copy of VRAM and the GPU
 * surfaces in agreement when modes change, and reads pictures and counters back. Values live
 * partly in a private struct here and partly in the shared glc, gsync and present state, so the
 * order of steps matters. Calls that touch the context or state shared with the render thread
 * generally start with gl_borrow_for_caller. Code that reads or changes GPU pictures then flushes
 * the queued primitives, untextured before textured, and syncs the uploads before it looks at
 * pixels. Without an active pipeline the setters still keep their values, while the read functions
 * return 0.
 */
#include "render_gl/gl/context/gl_settings.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <vector>

#include "gpu/backend/backend.h"
#include "render_gl/gl/draw/gl_internal.h"
#include "hdtex/session/session.h"
#include "render_gl/hd/hd_movie.h"
#include "render_gl/hd/hd_textures.h"
#include "render_gl/hd/texture_banks_gl.h"
#include "render_gl/present/present.h"
#include "render_gl/present/temporal_blend.h"

namespace {

struct Settings {
    bool lod = false;
    bool fmv_chroma = false;
    bool d24 = false;
    int fmv_filter = 0;
    bool wide_fast = true;
    bool window_batching = false;
    int ws_ablate = 0;
} settings;

// Draw-program uniforms: flushed first so pending primitives keep the old
// value, then set with the current program restored.
void set_draw_uniform(const char* name, int value) {
    // With no pipeline there is no program to update. Callers store the value in glc beforehand,
    // so it is kept either way.
    if (glc.context == nullptr || !glc.pipeline_ready) return;
    gl_flush_untextured();
    gl_flush_textured();
    GLint current = 0;
    gl.GetIntegerv(GL_CURRENT_PROGRAM, &current);
    // Uniform values belong to one program each, so both draw programs are bound in turn. OpenGL
    // ignores a set at location -1, so a program that lacks the name needs no special case.
    for (GLuint p : {glc.geo_program, glc.tex_program}) {
        gl.UseProgram(p);
        gl.Uniform1i(gl.GetUniformLocation(p, name), value);
    }
    gl.UseProgram(static_cast<GLuint>(current));
}

// One word per row of tiles and one bit per 16x16 tile: 64 bits cover 1024 columns. tile_marks
// goes up by one per call, not per tile.
void mark_all_tiles() {
    for (uint64_t& t : gsync.present_tiles) t = ~0ull;
    gsync.tile_marks++;
}

bool backend_active() { return glc.pipeline_ready && gl_table_active(); }

}  // namespace

// Anisotropy is held to 1..16, so 0 becomes 1. Both values are stored before the pipeline test, so
// the getters report them even when no uniform could be set. Only the textured program gets
// u_aniso, hence no use of set_draw_uniform, which writes to both programs.
void texture_lod(int lod_on, int anisotropy) {
    gl_borrow_for_caller("texture_lod");
    const int a = std::clamp(anisotropy, 1, 16);
    settings.lod = lod_on != 0;
    glc.anisotropic = a;
    if (glc.context == nullptr || !glc.pipeline_ready) return;
    gl_flush_untextured();
    gl_flush_textured();
    GLint current = 0;
    gl.GetIntegerv(GL_CURRENT_PROGRAM, &current);
    gl.UseProgram(glc.tex_program);
    gl.Uniform1i(gl.GetUniformLocation(glc.tex_program, "u_aniso"), a);
    gl.UseProgram(static_cast<GLuint>(current));
}
bool texture_lod_on() { return settings.lod; }
int texture_anisotropy() { return glc.anisotropic; }

void accurate_blending(int on) {
    gl_borrow_for_caller("accurate_blending");
    glc.accurate_blending = on != 0;
    set_draw_uniform("u_accurate", glc.accurate_blending ? 1 : 0);
}
bool accurate_blending_on() { return glc.accurate_blending; }

void dithering(int mode) {
    if (mode != 1 && mode != 2) mode = 0;
    // An unchanged mode leaves before the borrow and the flush, so setting it repeatedly does not
    // break up batches. The test comes after unknown modes have become 0, so 7 counts as unchanged
    // when dithering is off.
    if (mode == glc.dithering) return;
    gl_borrow_for_caller("dithering");
    glc.dithering = mode;
    set_draw_uniform("u_dither", mode);
}
int dithering_mode() { return glc.dithering; }

void set_display_aspect(int numerator, int denominator) {
    // Both terms must be positive; otherwise the pair goes back to 4:3 as a whole, so a zero
    // denominator is never stored.
    if (numerator > 0 && denominator > 0) {
        present_path.aspect_w = numerator;
        present_path.aspect_h = denominator;
    } else {
        present_path.aspect_w = 4;
        present_path.aspect_h = 3;
    }
}

void set_scanlines(int on, float strength) {
    const float kept = std::clamp(strength, 0.0f, 1.0f);
    // The clamped strength is compared, so asking for 1.5 while 1.0 is in force changes nothing
    // and skips the borrow.
    if (present_scanlines() == (on != 0) && present_scanline_strength() == kept) return;
    // The render thread's presents read them.
    gl_borrow_for_caller("set_scanlines");
    present_scanlines() = on != 0;
    present_scanline_strength() = kept;
}
bool scanlines_on(float* strength) {
    if (strength) *strength = present_scanline_strength();
    return present_scanlines();
}

void set_post_gamma(float gamma) {
    // This comes before the clamp, so NaN and infinity both give the neutral 1.0; infinity does
    // not end up as 3.0.
    if (!std::isfinite(gamma)) gamma = 1.0f;
    gamma = std::clamp(gamma, 0.5f, 3.0f);
    // Values next to neutral snap to exactly 1.0, so 1.004 is stored as 1.0. That also lets the
    // exact comparison below see a slider resting near the middle as unchanged.
    if (std::fabs(gamma - 1.0f) <= 0.005f) gamma = 1.0f;
    if (gamma == present_post_gamma()) return;
    gl_borrow_for_caller("set_post_gamma");
    present_post_gamma() = gamma;
    // Gamma alters the presented picture without any VRAM write, so nothing else would mark the
    // tiles as changed. All of them are marked and the remembered present is dropped.
    mark_all_tiles();
    gl_present_forget(2);
    glc.held_kind = 0;  // the held picture has the old gamma in it
}
float post_gamma() { return present_post_gamma(); }

void set_fmv_filter(int mode) {
    // An out-of-range mode leaves the current filter in place, unlike set_ws_ablate, which falls
    // back to 0.
    if (mode >= 0 && mode <= 3) settings.fmv_filter = mode;
}
int fmv_filter() { return settings.fmv_filter; }
void fmv_chroma(int on) {
    gl_borrow_for_caller("fmv_chroma");
    settings.fmv_chroma = on != 0;
}
bool fmv_chroma_on() { return settings.fmv_chroma; }
void present_d24(int on) { settings.d24 = on != 0; }
bool present_d24_on() { return settings.d24; }
void set_wide_fast(int on) {
    gl_borrow_for_caller("set_wide_fast");
    settings.wide_fast = on != 0;
}
bool wide_fast_on() { return settings.wide_fast; }
void set_texture_window_batching(int on) {
    gl_borrow_for_caller("set_texture_window_batching");
    settings.window_batching = on != 0;
}
bool texture_window_batching_on() { return settings.window_batching; }
void set_ws_ablate(int mode) {
    gl_borrow_for_caller("set_ws_ablate");
    settings.ws_ablate = mode >= 0 && mode <= 3 ? mode : 0;
}
int ws_ablate_mode() { return settings.ws_ablate; }

// ---- VRAM coherence ----

void set_hd_texture_mode(int on) {
    gl_borrow_for_caller("set_hd_texture_mode");
    const bool want = on != 0;
    // Only switching on can be deferred. The flag stays as it is on this return, so
    // hd_texture_mode does not yet show the requested mode.
    if (want && !gsync.hd_texture_mode && gl_hd_upload_active()) {
        gl_hd_defer_mode_on();  // the transfer in progress finishes first
        return;
    }
    if (want == gsync.hd_texture_mode) return;
    // Changing the mode settles which copy of VRAM holds the picture. Switching on brings the
    // GPU's drawing back to the CPU copy; switching off uploads the CPU copy whole. Queued draws
    // and uploads are finished first so that neither direction works from a half-updated surface.
    if (backend_active()) {
        gl_flush_untextured();
        gl_flush_textured();
        gl_vram_sync_textures();
        if (want) {
            gl_readback_vram();
        } else {
            // The GPU takes the CPU copy whole again.
            gsync.hd_texture_mode = false;
            restage_vram_after_savestate();
        }
    }
    gsync.hd_texture_mode = want;
    if (want) gl_bank_deselect();  // replacements and banks never mix
    // With the backend active, the transfer above has just brought the two copies together, so no
    // GPU-only area is left to read back.
    gsync.gpu_dirty = false;
    gsync.gpu_dirty_rect.clear();
}

void set_cpu_auth_dual(int on) {
    gl_borrow_for_caller("set_cpu_auth_dual");
    // Only the change from off to on needs the readback. It has to come before the dirty state is
    // cleared below, because that state records what the GPU has drawn and the CPU copy lacks.
    if (on != 0 && !gsync.cpu_auth_dual && backend_active()) gl_readback_vram();
    gsync.cpu_auth_dual = on != 0;
    if (gsync.cpu_auth_dual) {
        gsync.gpu_dirty = false;
        gsync.gpu_dirty_rect.clear();
    }
}
bool cpu_auth_dual_on() { return gsync.cpu_auth_dual; }

void sync_cpu() {
    gl_borrow_for_caller("sync_cpu");
    gl_readback_vram();
}

void flush_cpu_uploads() {
    gl_borrow_for_caller("flush_cpu_uploads");
    if (!backend_active()) return;
    gl_flush_untextured();
    gl_flush_textured();
    gl_vram_sync_textures();
}

// Makes the GPU surfaces follow a CPU copy that was replaced as a whole. The HD texture and movie
// code is told first, even when there is no backend to upload to. set_hd_texture_mode also uses
// this when switching off.
int restage_vram_after_savestate() {
    gl_borrow_for_caller("restage_vram_after_savestate");
    hdtex_vram_after_load();
    gl_hd_movie_note_state_load();
    const int modes = (gsync.hd_texture_mode ? 1 : 0) | (gsync.cpu_auth_dual ? 1 : 0);
    if (!backend_active() || gsync.cpu_vram == nullptr) return modes;
    // Uploads noted earlier describe the old contents, and the full rectangle noted below covers
    // them all. The 24-bit regions go too, as they were recorded for the old picture.
    gsync.pending_count = 0;
    gsync.region_24bit.clear();
    gsync.display_24bit = false;
    // Corners are inclusive, so 0,0 to 1023,511 is the whole 1024x512 VRAM.
    gl_vram_note_upload(0, 0, 1023, 511);
    gl_vram_sync_textures();
    // The word texture takes the CPU copy as it is.
    gsync.stale_words.clear();
    gsync.gpu_dirty = false;
    gsync.gpu_dirty_rect.clear();
    gds.stencil_in_sync = true;
    return modes;
}

void invalidate_present() {
    gl_borrow_for_caller("invalidate_present");
    // Four things can keep an old picture alive: clean tiles, the remembered present, the held
    // picture and the temporal history. All four are dropped, so the next present cannot reuse or
    // blend in an earlier frame.
    mark_all_tiles();
    gl_present_forget(8);
    glc.held_kind = 0;
    temporal_history_reset();
}

void present_probe_reset() {
    // The render thread's presents count them.
    gl_borrow_for_caller("present_probe_take");
    gbook.skips = gbook.presents = 0;
    gsync.tile_marks = 0;
}

// Reads and clears in one step, so each call reports what happened since the last one. The
// counters are cleared even when a pointer is null, and settle is reported but not cleared.
void present_probe_take(uint64_t* skipped, uint64_t* presents, uint64_t* marks, int* settle) {
    gl_borrow_for_caller("present_probe_take");
    if (skipped) *skipped = gbook.skips;
    if (presents) *presents = gbook.presents;
    if (marks) *marks = gsync.tile_marks;
    if (settle) *settle = gbook.settle;
    present_probe_reset();
}

// ---- diagnostics ----

uint64_t coh_total() {
    gl_borrow_for_caller("gl_coh_ring");
    return gl_coherence_count();
}

int coh_get(uint64_t index, uint8_t out[16]) {
    const uint64_t total = gl_coherence_count();
    // The ring keeps the last 65536 entries and index is a running number. With a total of 70000,
    // indices 4464 to 69999 can still be read; 4463 has been overwritten by 69999, which shares
    // its slot.
    if (index >= total || total - index > 65536) return 0;
    std::memcpy(out, &gl_coherence_ring()[index % 65536], 16);
    return 1;
}

int fbo_peek(int x, int y, int w, int h, uint16_t* out) {
    gl_borrow_for_caller("fbo_peek");
    if (!backend_active() || glc.context == nullptr || w <= 0 || h <= 0 || x < 0 || y < 0 || x + w > 1024 ||
        y + h > 512 || out == nullptr)
        return 0;
    gl_flush_untextured();
    gl_flush_textured();
    gl_vram_sync_textures();
    // Marking the rectangle stale makes the refresh rebuild these words, so the read below does
    // not return ones left from before the flushed draws.
    gsync.stale_words.grow(x, y, x + w - 1, y + h - 1);
    gl_vram_refresh_words();
    gl_coherence_log(10, x, y, x + w - 1, y + h - 1);
    gl.BindFramebufferDriver(GL_READ_FRAMEBUFFER, glc.vram_r16_fbo);
    // Rows are packed 16-bit words. With w = 3 a row is 6 bytes, and the default alignment of 4
    // would pad it to 8, shifting the following rows and running past the end of out.
    gl.PixelStorei(GL_PACK_ALIGNMENT, 2);
    gl.ReadPixels(x, y, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, out);
    gl.PixelStorei(GL_PACK_ALIGNMENT, 4);
    gl.BindFramebufferDriver(GL_READ_FRAMEBUFFER, 0);
    return 1;
}

// Compares the GPU's words with the CPU copy over all of VRAM. The result is 0 when no comparison
// was possible, otherwise the number of samples plus one, so 1 means the two are identical.
// samples must have room for 8 entries.
int vram_diff(int* count, int box[4], VramDiffSample samples[8]) {
    gl_borrow_for_caller("vram_diff");
    if (!backend_active() || glc.context == nullptr || gsync.cpu_vram == nullptr) return 0;
    std::vector<uint16_t> words;
    try {
        words.resize(1024 * 512);
    } catch (...) {
        return 0;
    }
    gsync.stale_words = GlRect{0, 0, 1023, 511, true};
    gl_coherence_log(11, 0, 0, 1023, 511);
    if (!fbo_peek(0, 0, 1024, 512, words.data())) return 0;
    int n = 0, kept = 0;
    // Starts inverted so the first mismatch sets all four edges. If nothing differs, the caller
    // gets 1024, 512, -1, -1, which is an empty box.
    int b[4] = {1024, 512, -1, -1};
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 1024; ++x) {
            const uint16_t g = words[y * 1024 + x], c = gsync.cpu_vram[y * 1024 + x];
            if (g == c) continue;
            // Samples are spread out instead of taken from the first few neighbours: mismatches 0,
            // 977, 1954 and so on, up to eight.
            if (n % 977 == 0 && kept < 8) samples[kept++] = VramDiffSample{x, y, g, c};
            ++n;
            b[0] = std::min(b[0], x);
            b[1] = std::min(b[1], y);
            b[2] = std::max(b[2], x);
            b[3] = std::max(b[3], y);
        }
    if (count) *count = n;
    if (box) std::memcpy(box, b, sizeof b);
    return kept + 1;
}

void diag(GlSyncDiag* out) {
    gl_borrow_for_caller("diag");
    GlSyncDiag d{};
    d.gpu_dirty = gsync.gpu_dirty ? 1 : 0;
    d.pending_uploads = gsync.pending_count;
    // The union of all pending uploads, so it may cover areas that no single upload touches. With
    // none pending, pending_box stays zero; pending_uploads tells that apart from a box on pixel
    // 0,0.
    GlRect box;
    for (int i = 0; i < gsync.pending_count; ++i)
        box.grow(gsync.pending[i].x0, gsync.pending[i].y0, gsync.pending[i].x1, gsync.pending[i].y1);
    if (box.valid) {
        d.pending_box[0] = box.x0;
        d.pending_box[1] = box.y0;
        d.pending_box[2] = box.x1;
        d.pending_box[3] = box.y1;
    }
    d.stale_words = gsync.stale_words.valid ? 1 : 0;
    if (gsync.stale_words.valid) {
        d.stale_box[0] = gsync.stale_words.x0;
        d.stale_box[1] = gsync.stale_words.y0;
        d.stale_box[2] = gsync.stale_words.x1;
        d.stale_box[3] = gsync.stale_words.y1;
    }
    if (out) *out = d;
}

int present_rect_dirty(int x, int y, int w, int h) {
    gl_borrow_for_caller("present_rect_dirty");
    if (w <= 0 || h <= 0 || !backend_active()) return 0;
    // Inclusive corners clipped to VRAM. x = 20 with w = 20 covers columns 20 to 39, which are
    // tiles 1 and 2.
    const int x0 = std::max(x, 0), y0 = std::max(y, 0), x1 = std::min(x + w - 1, 1023), y1 = std::min(y + h - 1, 511);
    // The x1 >= x0 and y1 >= y0 tests catch rectangles wholly outside VRAM. For x = -8 and w = 4,
    // x1 is -5, and -5 / 16 rounds to 0, so without the test tile 0 would be checked.
    for (int r = y0 / 16; r <= y1 / 16 && y1 >= y0; ++r)
        for (int t = x0 / 16; t <= x1 / 16 && x1 >= x0; ++t)
            if (gsync.present_tiles[r] >> t & 1) return 1;
    return 0;
}

namespace {

// A VRAM rectangle read from the internal-resolution surface at the render
// scale S: rows of stride_bytes, BGRA with alpha 255. Capacity in pixels,
// negative for no limit.
int read_hires(int x, int y, int w, int h, uint32_t* out, int stride_bytes, int64_t capacity, int* out_w,
               int* out_h) {
    if (x < 0 || y < 0 || w <= 0 || h <= 0 || out == nullptr || !backend_active() || glc.context == nullptr ||
        x + w > 1024 || y + h > 512)
        return 0;
    // In hires mode the render scale is the windows': the read comes from
    // the window holding the whole rectangle, or not at all.
    const int S = ghires.mode ? glc.draw_scale : glc.vram_scale;
    // 320x240 at scale 4 is 1280x960, or 1228800 pixels. This is also the return value, so a
    // successful read is always above 0.
    const int64_t pixels = int64_t(w) * S * h * S;
    if (capacity >= 0 && pixels > capacity) return 0;
    // GL_PACK_ROW_LENGTH counts pixels, so the stride must be a whole number of 4-byte pixels and
    // at least one scaled row long.
    if (stride_bytes % 4 != 0 || stride_bytes < w * S * 4) return 0;
    GLuint source = glc.vram_hr_fbo;
    int read_x = x;
    if (ghires.mode) {
        const GlHiresWindow* window = nullptr;
        for (int i = 0; i < ghires.count && window == nullptr; ++i)
            if (ghires.windows[i].x0 <= x && ghires.windows[i].x1 >= x + w) window = &ghires.windows[i];
        if (window == nullptr) return 0;
        // The draws still queued for the window go in first.
        gl_flush_untextured();
        gl_flush_textured();
        gl_flush_wide_queue();
        source = window->fbo;
        // A window's surface starts at its own x0, so the column is made relative to it. Windows
        // span the full height, so y stays as it is.
        read_x = x - window->x0;
    }
    gl_flush_untextured();
    gl_flush_textured();
    gl_vram_sync_textures();
    // The read can come in the middle of other GL work, so the read framebuffer and pack state are
    // saved here and put back afterwards.
    GLint read_fbo = 0, pack_buffer = 0, row_length = 0, alignment = 4;
    gl.GetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_fbo);
    gl.GetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &pack_buffer);
    gl.GetIntegerv(GL_PACK_ROW_LENGTH, &row_length);
    gl.GetIntegerv(GL_PACK_ALIGNMENT, &alignment);
    gl.BindFramebufferDriver(GL_READ_FRAMEBUFFER, source);
    // With a pack buffer bound, ReadPixels would take out as an offset into that buffer instead of
    // a memory address.
    gl.BindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    gl.PixelStorei(GL_PACK_ROW_LENGTH, stride_bytes / 4);
    gl.PixelStorei(GL_PACK_ALIGNMENT, 4);
    gl.ReadPixels(read_x * S, y * S, w * S, h * S, GL_BGRA, GL_UNSIGNED_BYTE, out);
    gl.PixelStorei(GL_PACK_ROW_LENGTH, row_length);
    gl.PixelStorei(GL_PACK_ALIGNMENT, alignment);
    gl.BindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(pack_buffer));
    gl.BindFramebufferDriver(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read_fbo));
    // Alpha in the surface is not picture data, so it is forced to 255. Only the w * S pixels of
    // each row are touched; any padding up to the stride keeps the caller's contents.
    for (int row = 0; row < h * S; ++row) {
        uint32_t* line = out + static_cast<size_t>(row) * (stride_bytes / 4);
        for (int i = 0; i < w * S; ++i) line[i] |= 0xFF000000u;
    }
    if (out_w) *out_w = w * S;
    if (out_h) *out_h = h * S;
    return static_cast<int>(pixels);
}

}  // namespace

int read_display_hires(int x, int y, int w, int h, uint32_t* out, int capacity, int* out_w, int* out_h) {
    gl_borrow_for_caller("read_display_hires");
    // Checked ahead of read_hires because the stride is computed from w in the call itself. Rows
    // are written without gaps.
    if (w <= 0 || w > 1024) return 0;
    return read_hires(x, y, w, h, out, w * (ghires.mode ? glc.draw_scale : glc.vram_scale) * 4, capacity, out_w,
                      out_h);
}

// stride is in bytes. Returns the pixel count, or 0 when nothing was captured; past the argument
// check, that 0 also means the GPU's drawing was read back where a pipeline exists, so the caller
// can use the CPU copy.
int capture_display_hires(uint32_t* out, int stride, int x, int y, int w, int h) {
    gl_borrow_for_caller("capture_display_hires");
    const int S = ghires.mode ? glc.draw_scale : glc.vram_scale;
    if (w <= 0 || h <= 0 || out == nullptr || int64_t(stride) < int64_t(w) * S * 4) return 0;
    gl_render_target_prepare();
    if (stride % 4 == 0 && backend_active() && !gsync.display_24bit) {
        const int n = read_hires(x, y, w, h, out, stride, -1, nullptr, nullptr);
        if (n > 0) return n;
    }
    // The software renderer keeps no supersampled image beside this one:
    // what the GPU drew comes back to the CPU copy and nothing is captured.
    if (glc.context != nullptr && glc.pipeline_ready) gl_readback_vram();
    return 0;
}

bool scale_info(GlScaleInfo* out, int display_x, int display_w) {
    gl_borrow_for_caller("scale_info");
    GlScaleInfo i{};
    i.requested = glc.requested_scale;
    i.effective = backend_active() ? glc.draw_scale : 0;
    i.gpu_max_dim = glc.gpu_max_dim;
    // 32 stands when the GPU limit is unknown or at least 16384, since 512 lines at scale 32 are
    // exactly 16384.
    int largest = 32;
    if (glc.gpu_max_dim > 0 && glc.gpu_max_dim < 16384) {
        largest = 1;
        for (int s = 32; s >= 1; --s) {
            const bool dim = 1024 * s <= glc.gpu_max_dim;
            const bool budget = glc.vram_budget_bytes == 0 || uint64_t(s) * s * (4ull << 20) <= glc.vram_budget_bytes;
            if (dim && budget) {
                largest = s;
                break;
            }
        }
        largest = std::max(largest, glc.gpu_max_dim / 512);
    }
    i.largest = largest;
    i.clamp_reasons = static_cast<int>(glc.scale_clamp_reasons);
    i.retries = glc.surface_retries;
    i.budget_mib = glc.vram_budget_bytes >> 20;
    i.surface_w = glc.vram_hr_color ? 1024 * glc.vram_scale : 0;
    i.surface_h = glc.vram_hr_color ? 512 * glc.vram_scale : 0;
    if (glc.context != nullptr && glc.window != nullptr) SDL_GL_GetDrawableSize(glc.window, &i.window_w, &i.window_h);
    i.vram_scale = glc.vram_scale;
    i.hires_window = ghires.mode ? 1 : 0;
    const int L = glc.draw_scale;
    for (int k = 0; k < ghires.count; ++k) {
        const GlHiresWindow& w = ghires.windows[k];
        // 8 bytes per pixel, rounded down to whole MiB for each window: 512 columns at scale 4
        // give 2048x2048 pixels, or 32 MiB.
        i.window_mib += (uint64_t(w.x1 - w.x0) * L * 512 * L * 8) >> 20;
        // The first window that holds the whole display range wins; a display_w already set in the
        // result stops later ones from replacing it.
        if (display_w > 0 && w.x0 <= display_x && w.x1 >= display_x + display_w && i.display_w == 0) {
            i.display_x0 = w.x0;
            i.display_w = w.x1 - w.x0;
            i.display_tex_w = (w.x1 - w.x0) * L;
            i.display_tex_h = 512 * L;
        }
    }
    i.window_count = ghires.count;
    i.windows_created = ghires.created;
    if (out) *out = i;
    // The structure is filled in either way; the result only tells whether the backend is in use.
    return backend_active();
}

void batch_diag(uint64_t out[9]) {
    if (out == nullptr) return;
    out[0] = gbatch.textured_flushes;
    for (int i = 0; i < 8; ++i) out[1 + i] = gbatch.reasons[i];
}

int batch_sites(int table, int* ids, uint64_t* counts, int capacity) {
    if (table < 0 || table > 1 || ids == nullptr || counts == nullptr) return 0;
    int n = 0;
    for (const GlBatchStats::Site& slot : gbatch.sites[table]) {
        if (n >= capacity) break;
        // An id of 0 marks an empty slot. It is skipped and does not end the search, because used
        // slots may follow it.
        if (slot.id == 0) continue;
        ids[n] = slot.id;
        counts[n] = slot.count;
        ++n;
    }
    return n;
}

void scene_prim_counts(uint64_t* all, uint64_t* textured) {
    if (all) *all = gprims.all;
    if (textured) *textured = gprims.textured;
}

void perf_prim_split(double* out) {
    if (out) *out = gprims.all == 0 ? 0.0 : double(gprims.textured) / double(gprims.all);
}

// Narrows a wide aspect whose picture would be wider than the GPU can hold at the current draw
// scale. Returns 1 only when it has rewritten the ratio; 4:3 and narrower are left alone.
int gl_clamp_wide_aspect(int display_w, int* numerator, int* denominator) {
    if (!backend_active() || glc.gpu_max_dim <= 0 || numerator == nullptr || denominator == nullptr) return 0;
    const int64_t num = *numerator, den = *denominator, w = display_w;
    if (num <= 0 || den <= 0 || w <= 0 || 3 * num <= 4 * den) return 0;
    const int scale = std::max(glc.draw_scale, 1);
    // The widest picture in unscaled columns: a limit of 16384 at scale 32 gives 512.
    const int64_t f = glc.gpu_max_dim < 512 * scale ? 1 : glc.gpu_max_dim / scale;
    // Widens w from 4:3 to the asked ratio by an equal margin on each side, rounded to the nearest
    // column; 4 * den is the half that does the rounding. For 320 at 16:9 the margin is 3876 / 72
    // = 53, so the width is 426.
    const int64_t wide = w + 2 * ((4 * den + w * (3 * num - 4 * den)) / (8 * den));
    if (wide <= f) return 0;
    if (w < f - 1) {
        // Aims one column below the limit because the margin may round up. With w = 320 and f =
        // 512 the ratio is 2044:960, reduced to 511:240; put through the formula above, it gives
        // margins of 96 and a width of exactly 512.
        const int64_t a = 4 * (f - 1), b = 3 * w, g = std::gcd(a, b);
        *numerator = static_cast<int>(a / g);
        *denominator = static_cast<int>(b / g);
    } else {
        *numerator = 4;
        *denominator = 3;
    }
    return 1;
}

uint64_t gl_perf_counter() { return SDL_GetPerformanceCounter(); }
uint64_t gl_perf_frequency() { return SDL_GetPerformanceFrequency(); }
uint64_t perf_now_ns() {
    const uint64_t f = SDL_GetPerformanceFrequency();
    // Multiplied in floating point because ticks times 1e9 would soon overflow 64 bits: at 10 MHz,
    // after about half an hour of ticks. A frequency of 0 is replaced by 1 to avoid dividing by
    // zero.
    return static_cast<uint64_t>(static_cast<long double>(SDL_GetPerformanceCounter()) * 1e9L / (f ? f : 1));
}
