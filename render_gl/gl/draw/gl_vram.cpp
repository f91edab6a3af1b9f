// Keeping the CPU copy of VRAM and the GPU surfaces in step, and the VRAM
// transfer operations (fill, copy, upload, poke) on the GPU surface.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "gpu/backend/backend.h"
#include "gpu/ports/gpu.h"
#include "render_gl/gl/draw/gl_internal.h"
#include "render_gl/framegen/fg_gl.h"
#include "render_gl/gl/draw/gl_pgxp.h"
#include "render_gl/gl/draw/gl_upload_stats.h"
#include "render_gl/dynres/dynres.h"
#include "render_gl/present/timing/present_cadence.h"

// Carries VRAM contents between the CPU array, two 1x textures (RGBA and 16-bit words), and the
// scaled surface with its stencil and high-resolution windows. CPU writes are queued as rectangles
// in gsync.pending, and gl_vram_sync_textures sends them to the textures and draws them into the
// surface. In the other direction, GPU drawing grows gsync.stale_words and the dirty box,
// gl_vram_refresh_words packs the surface into words, and gl_readback_vram fetches those. Fills
// and copies first flush batched primitives and then sync pending uploads, so that everything
// lands in the order it was issued. Stencil bit 0 stands for the mask bit held in alpha, and
// gl_mask_stencil_rebuild restores it where the two may differ.
GlSync gsync;
GlPrimCounts gprims;

namespace {

// Noted by the host on the emulation thread, read by the render thread.
std::atomic<uint32_t> coherence_frame{0};

constexpr size_t kLogSize = 65536;
GlCoherenceEntry coherence[kLogSize];
// Counts entries ever logged, not entries held. The slot is the count modulo 65536, so entry 65536
// overwrites slot 0, and the newest entry sits at (count - 1) % 65536 once the count is above 0.
uint64_t coherence_count = 0;

// Two triangles cover the rectangle in native VRAM units, with x1 and y1 as exclusive edges, so
// callers holding inclusive corners add 1. The vertex array stays bound until unbind_all.
void draw_native_quad(float x0, float y0, float x1, float y1) {
    const float v[12] = {x0, y0, x1, y0, x0, y1, x1, y0, x0, y1, x1, y1};
    gl.BindVertexArray(glc.copy_vao);
    gl.BindBuffer(GL_ARRAY_BUFFER, glc.copy_vbo);
    gl.BufferData(GL_ARRAY_BUFFER, sizeof v, v, GL_STREAM_DRAW);
    gl.DrawArrays(GL_TRIANGLES, 0, 6);
}

// The viewport covers all of VRAM at the surface's scale, 4096 by 2048 at scale 4. Binding
// GL_FRAMEBUFFER sets both the read and the draw target, which ends the split binding left by a
// blit.
void bind_vram_fbo() {
    const int S = glc.vram_scale;
    gl.BindFramebufferDriver(GL_FRAMEBUFFER, glc.vram_hr_fbo);
    gl.Viewport(0, 0, 1024 * S, 512 * S);
}

// Corners are inclusive, hence the + 1: columns 10 to 19 at scale 2 give a scissor starting at 20
// and 20 wide. The scissor test stays enabled until unbind_all.
void scissor_native(int x0, int y0, int x1, int y1) {
    const int S = glc.vram_scale;
    gl.Enable(GL_SCISSOR_TEST);
    gl.Scissor(x0 * S, y0 * S, (x1 - x0 + 1) * S, (y1 - y0 + 1) * S);
}

// Both rectangles have inclusive edges, so sharing a single pixel counts as overlap. An invalid
// rectangle overlaps nothing.
bool rect_overlaps(const GlRect& r, int x0, int y0, int x1, int y1) {
    return r.valid && x0 <= r.x1 && x1 >= r.x0 && y0 <= r.y1 && y1 >= r.y0;
}

// Puts back the state that later passes start from. The colour mask matters after
// gl_stencil_from_alpha_rect, which turns colour writes off. The stencil write mask is not reset,
// so a pass that writes stencil has to set its own.
void unbind_all() {
    gl.Disable(GL_SCISSOR_TEST);
    gl.Disable(GL_STENCIL_TEST);
    gl.Disable(GL_BLEND);
    gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    gl.BindVertexArray(0);
    gl.UseProgram(0);
    gl.BindFramebufferDriver(GL_FRAMEBUFFER, 0);
}

// The two passes of a staged copy, with the copy program bound and its
// source set: source pixels without the mask bit under the ordinary rule,
// then those with it carrying it over. The written stencil bit equals the
// written alpha in both.
void copy_passes(GLuint program, int dx, int dy, int w, int h) {
    const GLint pass = gl.GetUniformLocation(program, "u_stp_pass");
    gl.Uniform1i(pass, 1);
    gl_apply_stencil_rule();
    draw_native_quad(static_cast<float>(dx), static_cast<float>(dy), static_cast<float>(dx + w),
                     static_cast<float>(dy + h));
    gl.Uniform1i(pass, 2);
    // These pixels carry the mask bit whatever gds.mask_set says, so the rule set for the first
    // pass is replaced by one that leaves the stencil bit at 1. The write mask of 1 from
    // gl_apply_stencil_rule still applies.
    if (!gds.mask_check) {
        gl.StencilFunc(GL_ALWAYS, 1, 1);
        gl.StencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    } else {
        // The reference must be 0 to let only unmasked destination pixels pass, and GL_REPLACE
        // would write that 0. Inverting the tested bit gives the 1 that is wanted.
        gl.StencilFunc(GL_EQUAL, 0, 1);
        gl.StencilOp(GL_KEEP, GL_KEEP, GL_INVERT);
    }
    draw_native_quad(static_cast<float>(dx), static_cast<float>(dy), static_cast<float>(dx + w),
                     static_cast<float>(dy + h));
}

// One staged copy of a rectangle: through the scratch, so that an
// overlapping destination never reads what it writes.
void copy_band(int sx, int sy, int dx, int dy, int w, int h) {
    const int S = glc.vram_scale;
    gl.BindFramebufferDriver(GL_READ_FRAMEBUFFER, glc.vram_hr_fbo);
    gl.BindFramebufferDriver(GL_DRAW_FRAMEBUFFER, glc.copy_scratch_fbo);
    // The band goes to the scratch's origin in scaled pixels, so the scratch must be at least w *
    // S by h * S. gl_copy makes sure of that before the first band.
    gl.BlitFramebuffer(sx * S, sy * S, (sx + w) * S, (sy + h) * S, 0, 0, w * S, h * S, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    bind_vram_fbo();
    scissor_native(dx, dy, dx + w - 1, dy + h - 1);
    gl.Disable(GL_BLEND);
    gl.UseProgram(glc.copy_program);
    gl.ActiveTexture(GL_TEXTURE0);
    gl.BindTexture(GL_TEXTURE_2D, glc.copy_scratch);
    gl.Uniform1i(gl.GetUniformLocation(glc.copy_program, "u_src"), 0);
    gl.Uniform1i(gl.GetUniformLocation(glc.copy_program, "u_maskset"), gds.mask_set);
    gl.Uniform1f(gl.GetUniformLocation(glc.copy_program, "u_src_div"), 1.0f);
    // The offset cancels the destination's position, because the band sits at the scratch's
    // origin: with dx 100 and S 2, surface column 200 has to read scratch column 0.
    gl.Uniform2f(gl.GetUniformLocation(glc.copy_program, "u_src_off"), static_cast<float>(-dx * S),
                 static_cast<float>(-dy * S));
    copy_passes(glc.copy_program, dx, dy, w, h);
    gl.BindTexture(GL_TEXTURE_2D, 0);
    // A framebuffer blit is clipped by the scissor of its target. The scissor therefore has to be
    // off again before the next band is blitted into the scratch.
    unbind_all();
}

// The copy in the high-resolution windows: a source that one window holds
// is copied at the draw scale into every window the destination reaches;
// any other source (a downward overlapping copy, which the console repeats
// row by row, or one the scratch cannot grow to) comes from the 1x
// surface, scaled up.
void hires_copy(int sx, int sy, int dx, int dy, int w, int h, bool row_by_row) {
    if (ghires.count == 0) return;
    const GlHiresWindow* src = nullptr;
    // Windows span all 512 rows, so only the columns are compared, and x1 is exclusive. The first
    // window holding the whole source width is taken; one that holds just part of it does not
    // qualify.
    for (int i = 0; i < ghires.count && src == nullptr; ++i)
        if (ghires.windows[i].x0 <= sx && ghires.windows[i].x1 >= sx + w) src = &ghires.windows[i];
    const int L = glc.draw_scale;
    if (src == nullptr || row_by_row ||
        !gl_scratch_texture_ensure(glc.hires_copy_scratch, &glc.hires_copy_scratch_w, &glc.hires_copy_scratch_h,
                                   w * L, h * L, "high-resolution copy scratch", &glc.hires_copy_scratch_warned)) {
        // gl_copy has already updated the VRAM surface at this point, so the destination can be
        // refreshed from it. Detail beyond that surface's scale is not carried over on this path.
        gl_hires_refresh(dx, dy, dx + w - 1, dy + h - 1);
        return;
    }
    gl.BindFramebufferDriver(GL_READ_FRAMEBUFFER, src->fbo);
    gl.BindFramebufferDriver(GL_DRAW_FRAMEBUFFER, glc.hires_copy_scratch_fbo);
    // Source columns count from the window's left edge: with a window starting at 320, sx 330 and
    // L 4, the blit starts at column 40.
    gl.BlitFramebuffer((sx - src->x0) * L, sy * L, (sx - src->x0 + w) * L, (sy + h) * L, 0, 0, w * L, h * L,
                       GL_COLOR_BUFFER_BIT, GL_NEAREST);
    const GLuint p = glc.copy_wide_program;
    gl.UseProgram(p);
    gl.ActiveTexture(GL_TEXTURE0);
    gl.BindTexture(GL_TEXTURE_2D, glc.hires_copy_scratch);
    gl.Disable(GL_BLEND);
    gl.Uniform1i(gl.GetUniformLocation(p, "u_src"), 0);
    gl.Uniform1i(gl.GetUniformLocation(p, "u_maskset"), gds.mask_set);
    gl.Uniform1f(gl.GetUniformLocation(p, "u_src_div"), 1.0f);
    // The program's scale uniforms are set to the draw scale for the windows and put back to
    // vram_scale after the loop, since uniforms persist between uses of a program.
    gl_program_scale_uniforms(p, L);
    for (int i = 0; i < ghires.count; ++i) {
        const GlHiresWindow& d = ghires.windows[i];
        // Clips the destination to this window, with c1 exclusive. A copy to columns 300..399 and
        // a window of 320..639 give c0 320 and c1 400; a window the copy misses is skipped.
        const int c0 = std::max(dx, d.x0), c1 = std::min(dx + w, d.x1);
        if (c0 >= c1) continue;
        gl.BindFramebufferDriver(GL_FRAMEBUFFER, d.fbo);
        gl.Viewport(0, 0, (d.x1 - d.x0) * L, 512 * L);
        gl.Enable(GL_SCISSOR_TEST);
        gl.Scissor((c0 - d.x0) * L, dy * L, (c1 - c0) * L, h * L);
        // The offset uses the unclipped dx, so the scissor trims the picture without shifting it.
        // With dx 300, a window starting at 320 and L 1 it is 20, and window column 0 reads
        // scratch column 20.
        gl.Uniform2f(gl.GetUniformLocation(p, "u_src_off"), static_cast<float>(-(dx - d.x0) * L),
                     static_cast<float>(-dy * L));
        gl.Uniform1f(gl.GetUniformLocation(p, "u_xoff"), static_cast<float>(-d.x0));
        gl.Uniform1f(gl.GetUniformLocation(p, "u_xhalf"), static_cast<float>(d.x1 - d.x0) * 0.5f);
        copy_passes(p, dx, dy, w, h);
    }
    gl_program_scale_uniforms(p, glc.vram_scale);
    gl.BindTexture(GL_TEXTURE_2D, 0);
    unbind_all();
}

}  // namespace

// Adds one entry to the ring, with coordinates cut to 16 bits. The kinds logged below are 2 fill,
// 3 copy source, 4 copy destination, 5 draw, 6 word refresh, 7 readback and 9 upload.
void gl_coherence_log(uint8_t kind, int x0, int y0, int x1, int y1) {
    GlCoherenceEntry& e = coherence[coherence_count % kLogSize];
    e = GlCoherenceEntry{coherence_frame.load(std::memory_order_relaxed), kind, 0, static_cast<int16_t>(x0), static_cast<int16_t>(y0),
                         static_cast<int16_t>(x1), static_cast<int16_t>(y1), 0};
    coherence_count++;
}
// Relaxed order is enough because the frame number only labels log entries; no other data is
// published through it.
void gl_note_host_frame(uint32_t frame) { coherence_frame.store(frame, std::memory_order_relaxed); }
uint32_t gl_host_frame() { return coherence_frame.load(std::memory_order_relaxed); }
const GlCoherenceEntry* gl_coherence_ring() { return coherence; }
uint64_t gl_coherence_count() { return coherence_count; }

// Each tile is 16 by 16 pixels, and a row of 64 tiles fits one 64-bit word. The corners are
// inclusive and clamped to VRAM: x 100..130 and y 20..40 set bits 6 to 8 (0x1C0) in rows 1 and 2.
// An empty rectangle marks nothing.
void gl_mark_tiles(int x0, int y0, int x1, int y1) {
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, 1023);
    y1 = std::min(y1, 511);
    if (x1 < x0 || y1 < y0) return;
    uint64_t mask = 0;
    for (int t = x0 / 16; t <= x1 / 16; ++t) mask |= 1ull << t;
    for (int r = y0 / 16; r <= y1 / 16; ++r) gsync.present_tiles[r] |= mask;
    gsync.tile_marks++;
}

// Makes the CPU array the source of truth again: dirty marks are dropped, so drawing that was not
// read back is lost, and the whole of VRAM is queued for upload.
void gl_reset_change_tracking() {
    gsync.stale_words.clear();
    gsync.gpu_dirty = false;
    gsync.gpu_dirty_rect.clear();
    gsync.pending_count = 0;
    gsync.pending[0] = GlRect{0, 0, 1023, 511, true};
    gsync.pending_count = 1;
    // The flag can be set ahead of the sync because the queued whole-VRAM upload rewrites the VRAM
    // surface's stencil bit 0 together with its colour.
    gds.stencil_in_sync = true;
    for (uint64_t& t : gsync.present_tiles) t = ~0ull;
}

// Queues an inclusive rectangle, joining it to a pending one only when the union is itself an
// exact rectangle. A looser union would take in pixels the CPU did not write, and the sync would
// draw old contents over newer GPU drawing there. Only the right and bottom edges are clamped, so
// x0 and y0 must already lie inside VRAM.
void gl_vram_note_upload(int x0, int y0, int x1, int y1) {
    if (x1 < x0 || y1 < y0) return;
    x1 = std::min(x1, 1023);
    y1 = std::min(y1, 511);
    for (int i = 0; i < gsync.pending_count; ++i) {
        GlRect& r = gsync.pending[i];
        if (x0 >= r.x0 && x1 <= r.x1 && y0 >= r.y0 && y1 <= r.y1) return;
        if (x0 <= r.x0 && x1 >= r.x1 && y0 <= r.y0 && y1 >= r.y1) {
            r = GlRect{x0, y0, x1, y1, true};
            return;
        }
        // Same rows, touching or overlapping columns: a pending 0..15 and a new 16..31 become
        // 0..31. The + 1 is what lets neighbours without a shared column join.
        if (y0 == r.y0 && y1 == r.y1 && x0 <= r.x1 + 1 && x1 + 1 >= r.x0) {
            r.x0 = std::min(r.x0, x0);
            r.x1 = std::max(r.x1, x1);
            return;
        }
        if (x0 == r.x0 && x1 == r.x1 && y0 <= r.y1 + 1 && y1 + 1 >= r.y0) {
            r.y0 = std::min(r.y0, y0);
            r.y1 = std::max(r.y1, y1);
            return;
        }
    }
    // The list holds 16 rectangles. With the pipeline ready, the sync resets the count to 0 before
    // uploading, and the new rectangle then takes the first slot.
    if (gsync.pending_count == 16) {
        if (glc.pipeline_ready) {
            gl_vram_sync_textures();
        } else {
            // Before the pipeline is ready there is no GPU drawing for an oversized box to
            // overwrite, so everything pending may collapse into one bounding box.
            GlRect box;
            for (int i = 0; i < 16; ++i) box.grow(gsync.pending[i].x0, gsync.pending[i].y0, gsync.pending[i].x1, gsync.pending[i].y1);
            box.grow(x0, y0, x1, y1);
            gsync.pending[0] = box;
            gsync.pending_count = 1;
            return;
        }
    }
    gsync.pending[gsync.pending_count++] = GlRect{x0, y0, x1, y1, true};
}

void gl_vram_note_upload_wrapped(int x, int y, int w, int h) {
    if (w <= 0 || h <= 0) return;
    x &= 1023;
    y &= 511;
    w = std::min(w, 1024);
    h = std::min(h, 512);
    // The second range of each axis is the part that wraps to 0. With x 1000 and w 100 the ranges
    // are 1000..1023 and 0..75. Without a wrap its end is negative and the test below drops it, so
    // one call queues between one and four pieces.
    const int xs[2][2] = {{x, std::min(x + w, 1024) - 1}, {0, x + w - 1024 - 1}};
    const int ys[2][2] = {{y, std::min(y + h, 512) - 1}, {0, y + h - 512 - 1}};
    for (const auto& yr : ys)
        for (const auto& xr : xs)
            if (xr[1] >= xr[0] && yr[1] >= yr[0]) gl_vram_note_upload(xr[0], yr[0], xr[1], yr[1]);
}

namespace {
std::atomic<uint64_t> upload_counts[5];  // calls, rects, pixels, cpu ticks, texture ticks
// Written by the thread that syncs VRAM, copied without a lock.
VramSyncStats vram_sync_stats{};
}  // namespace

void gl_vram_sync_stats_copy(VramSyncStats* out) {
    if (out != nullptr) *out = vram_sync_stats;
}

void gl_upload_note(uint64_t rects, uint64_t pixels, uint64_t cpu_ticks, uint64_t tex_ticks) {
    const uint64_t add[5] = {1, rects, pixels, cpu_ticks, tex_ticks};
    for (int i = 0; i < 5; ++i) upload_counts[i].fetch_add(add[i], std::memory_order_relaxed);
}

// The counters are loaded one by one, so a copy taken while a batch is being noted can include
// some of its values and not others. The drawing time comes from the presenter's own counters, not
// from gl_upload_note.
void gl_upload_stats(GlUploadStats* out) {
    if (out == nullptr) return;
    uint64_t cost[6];
    present_cost_counters(cost);
    *out = GlUploadStats{upload_counts[0].load(std::memory_order_relaxed),
                         upload_counts[1].load(std::memory_order_relaxed),
                         upload_counts[2].load(std::memory_order_relaxed),
                         upload_counts[3].load(std::memory_order_relaxed),
                         upload_counts[4].load(std::memory_order_relaxed),
                         cost[2]};
}

void gl_vram_sync_textures() {
    gl_borrow_for_caller("gl_vram_sync_textures");
    // Pending rectangles stay queued when the pipeline or the CPU array is not there yet, and go
    // out with a later sync.
    if (gsync.pending_count == 0 || !glc.pipeline_ready || gsync.cpu_vram == nullptr) return;
    // Primitives batched before this upload must see the textures as they were and end up
    // underneath it, so they are drawn before anything changes.
    gl_flush_untextured();
    gl_flush_textured();
    // Queued wide draws sample the word texture as it is now.
    gl_flush_wide_queue();
    GlRect list[16];
    const int n = gsync.pending_count;
    // The list is copied and emptied before the work starts, so a call back into this function
    // during the upload finds nothing pending.
    std::copy(gsync.pending, gsync.pending + n, list);
    gsync.pending_count = 0;
    uint64_t cpu_ticks = 0, tex_ticks = 0, pixels = 0;
    for (int i = 0; i < n; ++i) {
        const GlRect& r = list[i];
        const int w = r.x1 - r.x0 + 1, h = r.y1 - r.y0 + 1;
        gl_mark_tiles(r.x0, r.y0, r.x1, r.y1);
        const uint64_t convert_start = pace_counter();
        // The staging buffer takes four bytes for each pixel of one rectangle at a time. The
        // largest, the whole of VRAM, needs 2,097,152 bytes.
        uint8_t* out = glc.staging;
        for (int y = 0; y < h; ++y) {
            const uint16_t* src = gsync.cpu_vram + static_cast<size_t>(r.y0 + y) * 1024 + r.x0;
            for (int x = 0; x < w; ++x) {
                // Each 5-bit channel moves to the top of its byte with the low three bits left 0,
                // so 31 becomes 248, not 255. Bit 15 becomes alpha: 0x801F gives 248, 0, 0, 255.
                const uint16_t p = src[x];
                *out++ = static_cast<uint8_t>((p & 31) << 3);
                *out++ = static_cast<uint8_t>(((p >> 5) & 31) << 3);
                *out++ = static_cast<uint8_t>(((p >> 10) & 31) << 3);
                *out++ = (p & 0x8000) ? 255 : 0;
            }
        }
        const uint64_t send_start = pace_counter();
        cpu_ticks += send_start - convert_start;
        gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
        gl.BindTexture(GL_TEXTURE_2D, glc.vram_native_rgba);
        gl.TexSubImage2D(GL_TEXTURE_2D, 0, r.x0, r.y0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, glc.staging);
        // The word texture is fed straight from the CPU array, so the row length must be VRAM's
        // 1024 and not the rectangle's width. It goes back to 0 afterwards because the staging
        // upload of the next rectangle is tightly packed.
        gl.PixelStorei(GL_UNPACK_ROW_LENGTH, 1024);
        gl.BindTexture(GL_TEXTURE_2D, glc.vram_native_r16);
        gl.TexSubImage2D(GL_TEXTURE_2D, 0, r.x0, r.y0, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT,
                         gsync.cpu_vram + static_cast<size_t>(r.y0) * 1024 + r.x0);
        // The words used for CLUT lookups are a separate copy and are now out of date here.
        // gl_clut_cache_load decides when they catch up.
        gsync.clut_diverged.grow(r.x0, r.y0, r.x1, r.y1);
        gl.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        gl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
        tex_ticks += pace_counter() - send_start;
        pixels += static_cast<uint64_t>(w) * h;
    }
    gl_upload_note(static_cast<uint64_t>(n), pixels, cpu_ticks, tex_ticks);
    if (const char* diag = std::getenv("PSX_RUNTIME_PERF_DIAG"); diag != nullptr && diag[0] != '0') {
        vram_sync_stats.syncs++;
        vram_sync_stats.spans += static_cast<uint64_t>(n);
        vram_sync_stats.texels += pixels;
        vram_sync_stats.convert_ticks += cpu_ticks;
        vram_sync_stats.upload_ticks += tex_ticks;
    }
    gl.BindTexture(GL_TEXTURE_2D, 0);
    // Into the high-resolution surface: colour, alpha and stencil bit 0 all
    // take the uploaded mask bits.
    bind_vram_fbo();
    gl.Disable(GL_BLEND);
    gl.UseProgram(glc.copy_program);
    gl.ActiveTexture(GL_TEXTURE0);
    gl.BindTexture(GL_TEXTURE_2D, glc.vram_native_rgba);
    gl.Uniform1i(gl.GetUniformLocation(glc.copy_program, "u_src"), 0);
    gl.Uniform1i(gl.GetUniformLocation(glc.copy_program, "u_maskset"), 0);
    // The source is the 1x texture while the target is vram_scale times larger, so coordinates are
    // divided by the scale. copy_band passes 1 because its scratch is already scaled.
    gl.Uniform1f(gl.GetUniformLocation(glc.copy_program, "u_src_div"), static_cast<float>(glc.vram_scale));
    gl.Uniform2f(gl.GetUniformLocation(glc.copy_program, "u_src_off"), 0.0f, 0.0f);
    const GLint pass = gl.GetUniformLocation(glc.copy_program, "u_stp_pass");
    gl.Enable(GL_STENCIL_TEST);
    gl.StencilMask(1);
    gl.StencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    for (int i = 0; i < n; ++i) {
        const GlRect& r = list[i];
        scissor_native(r.x0, r.y0, r.x1, r.y1);
        // Pass 1 draws the pixels without the mask bit and pass 2 those with it, so p - 1 is the
        // stencil value to write. The test always passes, since any mask check was already made
        // against the CPU copy.
        for (int p = 1; p <= 2; ++p) {
            gl.Uniform1i(pass, p);
            gl.StencilFunc(GL_ALWAYS, p - 1, 1);
            draw_native_quad(static_cast<float>(r.x0), static_cast<float>(r.y0), static_cast<float>(r.x1 + 1),
                             static_cast<float>(r.y1 + 1));
        }
        gl_coherence_log(9, r.x0, r.y0, r.x1, r.y1);
    }
    gl.BindTexture(GL_TEXTURE_2D, 0);
    unbind_all();
    // The windows are refreshed last because they take these areas from the surface that was just
    // updated.
    for (int i = 0; i < n; ++i) gl_hires_refresh(list[i].x0, list[i].y0, list[i].x1, list[i].y1);
}

void gl_clut_cache_load(int clut_x, int clut_y, int depth) {
    if (depth == 2 || !glc.pipeline_ready) return;  // 15-bit texels use no CLUT
    const uint32_t clears = gpu_backend_cache_clears();
    // A changed clear count means the cache was flushed since the last load. The tag is dropped so
    // that the next lookup cannot hit.
    if (clears != gsync.clut_clears) {
        gsync.clut_tag.clear();
        gsync.clut_clears = clears;
    }
    // On a hit the cached words stay as they are, even if VRAM under that CLUT has been written
    // meanwhile.
    if (gsync.clut_tag.hit_or_take(clut_x, clut_y, depth)) return;
    // The cache's words differ from VRAM only where VRAM was written since
    // they last took it; a CLUT outside that needs nothing copied. Before a
    // copy the batched triangles are drawn with the words they were given.
    const GlRect& d = gsync.clut_diverged;
    // Depth 0 uses 16 entries and the remaining depth 256. With clut_x 1000 and 256 entries x1 is
    // 1255, past the right edge; the test below then ignores columns and lets a match on the row
    // alone cause the copy.
    const int x0 = clut_x & 1023, x1 = x0 + (depth == 0 ? 16 : 256) - 1, y = clut_y & 511;
    const bool row_hit = d.valid && y >= d.y0 && y <= d.y1;
    if (!row_hit || (x1 < 1024 && (x1 < d.x0 || x0 > d.x1))) return;
    gl_flush_textured();
    gl_flush_wide_queue();
    gl.BindFramebufferDriver(GL_READ_FRAMEBUFFER, glc.vram_r16_fbo);
    gl.BindFramebufferDriver(GL_DRAW_FRAMEBUFFER, glc.clut_words_fbo);
    gl.Disable(GL_SCISSOR_TEST);
    // The whole diverged box is copied, not just this CLUT, so the two word textures agree
    // everywhere and the box can be cleared. The scissor is turned off first because it would clip
    // the blit.
    gl.BlitFramebuffer(d.x0, d.y0, d.x1 + 1, d.y1 + 1, d.x0, d.y0, d.x1 + 1, d.y1 + 1, GL_COLOR_BUFFER_BIT,
                       GL_NEAREST);
    gl.BindFramebufferDriver(GL_FRAMEBUFFER, 0);
    gsync.clut_diverged.clear();
}

void gl_vram_refresh_words() {
    if (!glc.pipeline_ready || !gsync.stale_words.valid) return;
    const GlRect r = gsync.stale_words;
    // The box is taken and cleared first, and the same area is marked as diverged for the CLUT
    // words, since the word texture is about to change there.
    gsync.stale_words.clear();
    gsync.clut_diverged.grow(r.x0, r.y0, r.x1, r.y1);
    gl_coherence_log(6, r.x0, r.y0, r.x1, r.y1);
    // When the CPU copy is authoritative its words are uploaded directly, and the surface does not
    // need to be packed.
    if (gl_cpu_authoritative()) {
        gl.PixelStorei(GL_UNPACK_ROW_LENGTH, 1024);
        gl.BindTexture(GL_TEXTURE_2D, glc.vram_native_r16);
        gl.TexSubImage2D(GL_TEXTURE_2D, 0, r.x0, r.y0, r.x1 - r.x0 + 1, r.y1 - r.y0 + 1, GL_RED_INTEGER,
                         GL_UNSIGNED_SHORT, gsync.cpu_vram + static_cast<size_t>(r.y0) * 1024 + r.x0);
        gl.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        gl.BindTexture(GL_TEXTURE_2D, 0);
        return;
    }
    gl.BindFramebufferDriver(GL_FRAMEBUFFER, glc.vram_r16_fbo);
    gl.Viewport(0, 0, 1024, 512);
    gl.Enable(GL_SCISSOR_TEST);
    gl.Scissor(r.x0, r.y0, r.x1 - r.x0 + 1, r.y1 - r.y0 + 1);
    gl.Disable(GL_BLEND);
    gl.Disable(GL_STENCIL_TEST);
    gl.UseProgram(glc.pack_program);
    gl.ActiveTexture(GL_TEXTURE0);
    gl.BindTexture(GL_TEXTURE_2D, glc.vram_hr_color);
    gl.Uniform1i(gl.GetUniformLocation(glc.pack_program, "u_hr"), 0);
    gl.Uniform1i(gl.GetUniformLocation(glc.pack_program, "u_scale"), glc.vram_scale);
    // The triangle has no vertex attributes, but a vertex array object still has to be bound for
    // the draw. The scissor limits the result to the stale box.
    gl.BindVertexArray(glc.empty_vao);
    gl.DrawArrays(GL_TRIANGLES, 0, 3);
    gl.BindTexture(GL_TEXTURE_2D, 0);
    unbind_all();
}

void gl_readback_vram() {
    if (!glc.pipeline_ready || !gsync.gpu_dirty) return;
    // The CPU array already holds the right pixels in this mode, so clearing the marks is enough.
    if (gl_cpu_authoritative()) {
        gsync.gpu_dirty = false;
        gsync.gpu_dirty_rect.clear();
        return;
    }
    gl_flush_untextured();
    gl_flush_textured();
    // Queued wide draws sample the word texture as it was when they were drawn.
    gl_flush_wide_queue();
    // CPU writes still pending must reach the word texture before it is read, or the transfer
    // below would put older words over them in the CPU array. The refresh after it then packs in
    // what the GPU drew.
    gl_vram_sync_textures();
    gl_vram_refresh_words();
    // A dirty flag without a valid box means the extent is unknown, so all of VRAM is read.
    GlRect r = gsync.gpu_dirty_rect.valid ? gsync.gpu_dirty_rect : GlRect{0, 0, 1023, 511, true};
    gl.BindFramebufferDriver(GL_READ_FRAMEBUFFER, glc.vram_r16_fbo);
    // Rows are stored 1024 words apart, so a narrower rectangle lands in its own columns of the
    // CPU array and leaves the words beside it alone.
    gl.PixelStorei(GL_PACK_ROW_LENGTH, 1024);
    gl.PixelStorei(GL_PACK_ALIGNMENT, 2);
    gl.ReadPixels(r.x0, r.y0, r.x1 - r.x0 + 1, r.y1 - r.y0 + 1, GL_RED_INTEGER, GL_UNSIGNED_SHORT,
                  gsync.cpu_vram + static_cast<size_t>(r.y0) * 1024 + r.x0);
    gl.PixelStorei(GL_PACK_ROW_LENGTH, 0);
    gl.PixelStorei(GL_PACK_ALIGNMENT, 4);
    gl.BindFramebufferDriver(GL_READ_FRAMEBUFFER, 0);
    gsync.gpu_dirty = false;
    gsync.gpu_dirty_rect.clear();
    gl_threading_note_readback(r.x0, r.y0, r.x1, r.y1);
    gl_coherence_log(7, r.x0, r.y0, r.x1, r.y1);
}

void gl_render_target_prepare() {
    // The render thread runs only while the display is not in 24-bit mode
    // (a 24-bit display borrows the context before anything is queued): it
    // neither reads the GPU core's display state nor writes the 24-bit mark,
    // which the emulation side reads while the render thread runs.
    if (!glc.pipeline_ready || gl_on_render_thread() != 0) return;
    const bool now24 = gpu_display_is_24bit() != 0;
    // On entering 24-bit display, GPU drawing is brought into the CPU copy. While the mode lasts,
    // gl_vram_upload only grows region_24bit instead of queueing rectangles.
    if (!gsync.display_24bit && now24) {
        gl_readback_vram();
        gsync.pending_count = 0;
        gsync.region_24bit.clear();
    } else if (gsync.display_24bit && !now24) {
        gsync.display_24bit = false;
        // What the movie left on the surface is cleared; the CPU copy is
        // uploaded again from here on.
        if (gsync.region_24bit.valid) {
            // Uploads made during 24-bit display were never queued, so their bounding box is
            // queued now as one rectangle, and the sync below sends it before drawing resumes.
            const GlRect r = gsync.region_24bit;
            gl_vram_note_upload(r.x0, r.y0, r.x1, r.y1);
            gsync.region_24bit.clear();
        }
        gl_vram_sync_textures();
    }
    gsync.display_24bit = now24;
}

void gl_vram_note_draw(int x0, int y0, int x1, int y1) {
    gl_gpu_count_primitive();
    gprims.all++;
    // A generated frame draws into its own target: VRAM is not changed.
    if (gl_generating) return;
    // The wide surfaces get the box before it is clipped to the drawing area and VRAM, since the
    // clipping below applies to the VRAM surface.
    gl_wide_note_draw(x0, y0, x1, y1);
    x0 = std::max({x0, gds.area_left, 0});
    y0 = std::max({y0, gds.area_top, 0});
    x1 = std::min({x1, gds.area_right, 1023});
    y1 = std::min({y1, gds.area_bottom, 511});
    if (x1 >= x0 && y1 >= y0) {
        // The word texture is out of date wherever the surface was drawn on. The CPU copy is
        // marked behind as well, unless it is the authoritative side.
        gsync.stale_words.grow(x0, y0, x1, y1);
        if (!gl_cpu_authoritative()) {
            gsync.gpu_dirty_rect.grow(x0, y0, x1, y1);
            gsync.gpu_dirty = true;
        }
        gl_mark_tiles(x0, y0, x1, y1);
    }
    // Logged even when clipping leaves nothing; such an entry has a right or bottom edge lying
    // before its left or top one.
    gl_coherence_log(5, x0, y0, x1, y1);
}

void gl_apply_stencil_rule() { gl_apply_stencil_rule_for(gds.mask_set, gds.mask_check); }

// Without mask checking every pixel passes and its stencil bit becomes mask_set. With checking
// only pixels whose bit is 0 are drawn; inverting turns that bit into 1 when mask_set is on, and
// otherwise it stays 0.
void gl_apply_stencil_rule_for(int mask_set, int mask_check) {
    gl.Enable(GL_STENCIL_TEST);
    gl.StencilMask(1);
    if (!mask_check) {
        gl.StencilFunc(GL_ALWAYS, mask_set, 1);
        gl.StencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    } else {
        gl.StencilFunc(GL_EQUAL, 0, 1);
        gl.StencilOp(GL_KEEP, GL_KEEP, mask_set ? GL_INVERT : GL_KEEP);
    }
}

void gl_stencil_from_alpha(GLuint fbo, int W, int H) { gl_stencil_from_alpha_rect(fbo, W, H, 0, 0, W, H); }

// Takes surface pixels with exclusive right and bottom edges, unlike the inclusive native corners
// used elsewhere here. The alpha is read from a copy in the scratch, because sampling a texture
// while it is attached to the target being drawn is undefined.
void gl_stencil_from_alpha_rect(GLuint fbo, int W, int H, int x0, int y0, int x1, int y1) {
    const int piece = 2048;
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, W);
    y1 = std::min(y1, H);
    if (x1 <= x0 || y1 <= y0) return;
    if (!gl_copy_scratch_ensure(std::min(x1 - x0, piece), std::min(y1 - y0, piece))) return;
    for (int py = y0; py < y1; py += piece) {
        for (int px = x0; px < x1; px += piece) {
            const int pw = std::min(piece, x1 - px), ph = std::min(piece, y1 - py);
            gl.BindFramebufferDriver(GL_READ_FRAMEBUFFER, fbo);
            gl.BindFramebufferDriver(GL_DRAW_FRAMEBUFFER, glc.copy_scratch_fbo);
            gl.BlitFramebuffer(px, py, px + pw, py + ph, 0, 0, pw, ph, GL_COLOR_BUFFER_BIT, GL_NEAREST);
            gl.BindFramebufferDriver(GL_FRAMEBUFFER, fbo);
            gl.Viewport(0, 0, W, H);
            gl.Enable(GL_SCISSOR_TEST);
            gl.Scissor(px, py, pw, ph);
            // Only the stencil may change, so colour writes are off. The clear obeys the scissor
            // and the write mask of 1, which confines it to bit 0 of this piece, and the draw then
            // sets the bit to 1 where its program keeps a fragment.
            gl.ColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
            gl.StencilMask(1);
            gl.ClearStencil(0);
            gl.Clear(GL_STENCIL_BUFFER_BIT);
            gl.Enable(GL_STENCIL_TEST);
            gl.StencilFunc(GL_ALWAYS, 1, 1);
            gl.StencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
            gl.UseProgram(glc.stencil_mark_program);
            gl.ActiveTexture(GL_TEXTURE0);
            gl.BindTexture(GL_TEXTURE_2D, glc.copy_scratch);
            gl.Uniform1i(gl.GetUniformLocation(glc.stencil_mark_program, "u_src"), 0);
            gl.Uniform2f(gl.GetUniformLocation(glc.stencil_mark_program, "u_off"), static_cast<float>(px),
                         static_cast<float>(py));
            gl.BindVertexArray(glc.empty_vao);
            gl.DrawArrays(GL_TRIANGLES, 0, 3);
        }
    }
    gl.BindTexture(GL_TEXTURE_2D, 0);
    unbind_all();
}

// A wide surface's stencil bit 0 from its alpha, where draws may have left
// them apart: its dirty box (all of it with PSX_GL_WIDE_STENCIL_FULL "1").
// In the fast mode only the box's parts in the margins count (the centre
// is the VRAM surface's at present). The box is emptied.
void wide_stencil_rebuild(int index, bool margins_only) {
    // Read on the first call only; changing the variable later has no effect.
    static const bool full = [] {
        const char* v = std::getenv("PSX_GL_WIDE_STENCIL_FULL");
        return v && std::strcmp(v, "1") == 0;
    }();
    GlWideSlot& w = gwide.slots[index];
    if (!w.fbo) return;
    const int L = w.scale, W = gwide.width, M = gwide.margin;
    auto rebuild = [&](int x0, int y0, int x1, int y1) {
        if (x1 <= x0 || y1 <= y0) return;
        gl_stencil_from_alpha_rect(w.fbo, W * L, 512 * L, x0 * L, y0 * L, x1 * L, y1 * L);
        gwide.stencil_rebuilds++;
        // Counted in surface pixels and widened to 64 bits before multiplying: a 10 by 10 native
        // box at scale 4 adds 1600.
        gwide.stencil_pixels += uint64_t(x1 - x0) * L * uint64_t(y1 - y0) * L;
    };
    if (full) {
        rebuild(0, 0, W, 512);
    } else if (w.box_x0 < w.box_x1 && w.box_y0 < w.box_y1) {
        // The margins are split only when they do not meet in the middle. With W 448 and M 64, a
        // box over columns 50..400 gives 50..64 and 384..400, right ends exclusive. A side the box
        // does not reach comes out empty and is skipped by the lambda.
        if (margins_only && M > 0 && M < W - M) {
            rebuild(w.box_x0, w.box_y0, std::min(w.box_x1, M), w.box_y1);
            rebuild(std::max(W - M, w.box_x0), w.box_y0, w.box_x1, w.box_y1);
            gwide.stencil_splits++;
        } else {
            rebuild(w.box_x0, w.box_y0, w.box_x1, w.box_y1);
        }
    }
    w.box_x0 = w.box_x1 = w.box_y0 = w.box_y1 = 0;
}

// The VRAM surface, every wide surface and high-resolution window: each one's stencil bit 0 takes
// its mask bits again.
void gl_mask_stencil_rebuild() {
    if (gds.stencil_in_sync || !glc.pipeline_ready) return;
    // The wide surfaces' stencil is rebuilt from their alpha: the draws
    // still queued for them go in first.
    gl_flush_wide_queue();
    const int S = glc.vram_scale;
    gl_stencil_from_alpha(glc.vram_hr_fbo, 1024 * S, 512 * S);
    for (int i = 0; i < 4; ++i)
        if (gwide.slots[i].fbo) wide_stencil_rebuild(i, gl_wide_fast_mode());
    const int L = glc.draw_scale;
    for (int i = 0; i < ghires.count; ++i) {
        const GlHiresWindow& w = ghires.windows[i];
        gl_stencil_from_alpha(w.fbo, (w.x1 - w.x0) * L, 512 * L);
    }
    gds.stencil_in_sync = true;
}

// ---- transfer operations -------------------------------------------------

void gl_fill(int x, int y, int w, int h, uint16_t c) {
    if (gl_render_pass_clip("fill", x, y, w, h)) return;
    // A fill clears the depth-reset-done flag, with reason 2 recorded for the statistics.
    pgxp_depth_invalidate(2);
    gl_render_target_prepare();
    if (gl_software_shadow()) swr_backend_ops.fill(x, y, w, h, c);
    if (!glc.pipeline_ready) return;
    if (w < 1 || h < 1) return;
    gl_flush_untextured();
    gl_flush_textured();
    // An upload queued before the fill has to be drawn first, or a later sync would put it on top
    // of the filled area.
    gl_vram_sync_textures();
    // The windows take the fill after the draws still queued for them.
    if (ghires.count > 0) gl_flush_wide_queue();
    float r, g, b;
    // The accurate mode yields the same levels as the upload conversion, so a full channel is
    // 248/255. The other mode stretches 31 to 1.0.
    if (glc.accurate_blending) {
        r = 8.0f * (c & 31) / 255.0f;
        g = ((c >> 2) & 0xF8) / 255.0f;
        b = ((c >> 7) & 0xF8) / 255.0f;
    } else {
        r = (c & 31) / 31.0f;
        g = ((c >> 5) & 31) / 31.0f;
        b = ((c >> 10) & 31) / 31.0f;
    }
    const int x0 = x & 1023, y0 = y & 511, w2 = std::min(w, 1024), h2 = std::min(h, 512);
    bind_vram_fbo();
    gl.ClearColor(r, g, b, 0.0f);
    gl.ClearStencil(0);
    // All eight stencil bits are cleared, not just the mask bit, so other marks under the filled
    // area go too. Alpha is cleared to 0 and the current mask settings are not consulted.
    gl.StencilMask(255);
    // A fill wraps around VRAM's edges. Here the ends are exclusive: x0 1000 and w2 100 give
    // 1000..1024 and 0..76, and a range that does not wrap has a negative end and is skipped.
    const int xs[2][2] = {{x0, std::min(x0 + w2, 1024)}, {0, x0 + w2 - 1024}};
    const int ys[2][2] = {{y0, std::min(y0 + h2, 512)}, {0, y0 + h2 - 512}};
    for (const auto& yr : ys)
        for (const auto& xr : xs) {
            if (xr[1] <= xr[0] || yr[1] <= yr[0]) continue;
            scissor_native(xr[0], yr[0], xr[1] - 1, yr[1] - 1);
            gl.Clear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
            if (ghires.count > 0) {
                hires_window_clear_rect(xr[0], yr[0], xr[1] - xr[0], yr[1] - yr[0], r, g, b);
                // The VRAM surface is bound again because clearing the windows works on their own
                // framebuffers, and the next piece must go to VRAM.
                bind_vram_fbo();
            }
            gsync.stale_words.grow(xr[0], yr[0], xr[1] - 1, yr[1] - 1);
            if (!gl_cpu_authoritative()) gsync.gpu_dirty_rect.grow(xr[0], yr[0], xr[1] - 1, yr[1] - 1);
        }
    unbind_all();
    if (!gl_cpu_authoritative()) gsync.gpu_dirty = true;
    gl_coherence_log(2, x0, y0, x0 + w2 - 1, y0 + h2 - 1);
    gl_mark_tiles(x0, y0, std::min(x0 + w2 - 1, 1023), std::min(y0 + h2 - 1, 511));
}

void gl_copy(int sx, int sy, int dx, int dy, int w, int h) {
    if (gl_render_pass_clip("copy", dx, dy, w, h)) return;
    gl_render_target_prepare();
    if (gl_software_shadow()) swr_backend_ops.copy(sx, sy, dx, dy, w, h);
    if (!glc.pipeline_ready) return;
    if (w < 1 || h < 1) return;
    gl_flush_untextured();
    gl_flush_textured();
    // The source may include uploads that are still pending, so they must be on the surface before
    // the blit reads it.
    gl_vram_sync_textures();
    // The windows take the copy after the draws still queued for them.
    if (ghires.count > 0) gl_flush_wide_queue();
    sx = std::max(sx, 0);
    sy = std::max(sy, 0);
    dx = std::max(dx, 0);
    dy = std::max(dy, 0);
    // Unlike a fill, a copy does not wrap on the surface: it is cut where the source or the
    // destination meets the edge. With sx 1000, dx 0 and w 64 only 24 columns are copied.
    const int w2 = std::min({w, 1024 - sx, 1024 - dx}), h2 = std::min({h, 512 - sy, 512 - dy});
    if (w2 < 1 || h2 < 1) return;
    const int S = glc.vram_scale;
    if (!gl_copy_scratch_ensure(w2 * S, h2 * S)) return;
    // Mask checking tests stencil bit 0 of the destination, so that bit must match the alpha
    // before the first band is drawn.
    if (gds.mask_check) gl_mask_stencil_rebuild();
    // The console copies row by row through a line buffer: a destination
    // below an overlapping source reads rows it has already written.
    const bool row_by_row = dy > sy && dy < sy + h2 && dx < sx + w2 && sx < dx + w2;
    // One-row bands let each row read the result of the one before: with sy 0, dy 1 and three
    // rows, row 0 ends up in rows 1, 2 and 3. In the other cases a single trip through the scratch
    // gives the right result.
    const int band = row_by_row ? 1 : h2;
    for (int row = 0; row < h2; row += band) {
        copy_band(sx, sy + row, dx, dy + row, w2, band);
    }
    // This follows the VRAM copy because its fallback refreshes the windows from the finished
    // surface.
    hires_copy(sx, sy, dx, dy, w2, h2, row_by_row);
    gsync.stale_words.grow(dx, dy, dx + w2 - 1, dy + h2 - 1);
    if (!gl_cpu_authoritative()) {
        gsync.gpu_dirty_rect.grow(dx, dy, dx + w2 - 1, dy + h2 - 1);
        gsync.gpu_dirty = true;
    }
    gl_coherence_log(3, sx, sy, sx + w2 - 1, sy + h2 - 1);
    gl_coherence_log(4, dx, dy, dx + w2 - 1, dy + h2 - 1);
    gl_mark_tiles(dx, dy, dx + w2 - 1, dy + h2 - 1);
}

void gl_vram_upload(int x, int y, int w, int h, const uint16_t* pixels) {
    if (gl_render_pass_clip("upload", x, y, w, h)) return;
    gl_render_target_prepare();
    // With mask checking the upload tests the mask bits of the CPU copy,
    // which must hold what the GPU drew there.
    if (glc.pipeline_ready && gds.mask_check && gsync.gpu_dirty &&
        rect_overlaps(gsync.gpu_dirty_rect, x & 1023, y & 511, (x & 1023) + w - 1, (y & 511) + h - 1))
        gl_readback_vram();
    // The CPU copy is written first; the GPU side is later filled from it, not from the caller's
    // pixels.
    swr_backend_ops.upload(x, y, w, h, pixels);
    if (!glc.pipeline_ready) return;
    // During 24-bit display the textures are left alone and only the bounding box is kept.
    // gl_render_target_prepare queues that box when the mode ends.
    if (gsync.display_24bit) {
        const int x0 = x & 1023, y0 = y & 511;
        gsync.region_24bit.grow(x0, y0, std::min(x0 + w, 1024) - 1, std::min(y0 + h, 512) - 1);
        gsync.stale_words.grow(x0, y0, std::min(x0 + w, 1024) - 1, std::min(y0 + h, 512) - 1);
    } else {
        gl_vram_note_upload_wrapped(x, y, w, h);
    }
    gl_coherence_log(9, x, y, x + w - 1, y + h - 1);
}

void gl_vram_poke(int x, int y, uint16_t pixel) {
    const int x0 = x & 1023, y0 = y & 511;
    if (gl_render_pass_clip("poke", x0, y0, 1, 1)) return;
    gl_render_target_prepare();
    swr_backend_ops.poke(x, y, pixel);
    // Single pixels go through the same queue as uploads, so pokes along a row join up: (5, 9)
    // followed by (6, 9) leaves one pending rectangle two pixels wide.
    if (glc.pipeline_ready) gl_vram_note_upload(x0, y0, x0, y0);
}
