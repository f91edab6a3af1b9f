// The OpenGL render-pass front end: availability of each pass class, the
// open of a pass (surface backups, the write journal armed) and its close
// (journal and backups put back; an eye's image copied to the stereo
// stage), with the diagnostics the runner copies into its result.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "framegen/passes/render_pass.h"
#include "render_gl/gl/context/gl_context.h"
#include "render_gl/gl/draw/gl_internal.h"
#include "render_gl/neighbours.h"
#include "render_gl/passes/gl_passes_internal.h"
#include "render_gl/thread/gl_threaded.h"
#include "render_gl/thread/render_thread.h"

namespace {

// Lets a rectangle of VRAM be drawn over and then put back. Each begin function borrows the
// context and calls common_begin with its class number; that copies the rectangle's scaled image,
// raw words, CPU words and coherence state into bk, then arms the write guard through
// render_pass_region. The plain and stereo end functions take their image first, because
// common_end then undoes the journaled areas and the rectangle. ps describes the single open pass,
// so passes do not nest, and its diag explains the last begin. The pass runner reaches all this
// through kOps.
constexpr uint64_t kFnvBasis = 0x14650fb0739d0383ull;
constexpr uint64_t kFnvPrime = 0x100000001b3ull;

// key names the rectangle, scale and wide surface the copies were made for. valid says that they
// may serve a later begin; it is set only by a close that restored everything, since only then do
// they still equal VRAM.
struct Backups {
    GlTarget hr;   // RGBA8 + depth-stencil at scale
    GlTarget raw;  // R16UI at native size
    // The wide surface's rows of the rectangle, across its width, with
    // their stencil (the mask bits of the wide draws).
    GlTarget wide;
    std::vector<uint16_t> cpu;
    GlSync coherence{};
    int key[6] = {-1, -1, -1, -1, -1, -1};  // x, y, w, h, scale, wide framebuffer
    bool valid = false;
};

// cls is 0 for a plain pass, 1 for stereo, 2 for a local view and 3 for a local pair. The counters
// run on across passes; refusals_at_begin and textures_at_begin are marks from which the growth
// since a begin is worked out.
struct PassState {
    bool open = false;
    int cls = -1;
    int x = 0, y = 0, w = 0, h = 0;
    bool local = false;
    int scale = 1;
    // The wide surface the pass captures (its framebuffer; 0 none) and
    // the key it widens.
    GLuint wide_fbo = 0;
    int wide_key = -1;
    RenderPassGlDiag diag{};
    uint64_t leaks = 0, journaled = 0, backups_reused = 0, textures_created = 0, dirty_marks = 0, local_kept = 0;
    uint64_t refusals_at_begin = 0;
    uint64_t textures_at_begin = 0;
    int verify_ok = 1;
    std::vector<uint8_t> verify_hr, verify_raw;
    uint64_t verify_cpu_hash = 0;
    int forced = -1;  // pass_force_refuse: -1 follows the environment
    char dump_path[400] = {};
    int dump_remaining = 0;
    int flip_shown = 0;
};
PassState ps;
Backups bk;

// The static reads the variable once per process, so later changes have no effect. Unset, empty or
// starting with 0 means no refusal.
bool env_refusal() {
    static const bool on = [] {
        const char* v = std::getenv("PSX_RENDER_PASS_REFUSE");
        const bool refuse = v && v[0] && v[0] != '0';
        if (refuse) std::printf("kestrelix: render passes refused by the backend (PSX_RENDER_PASS_REFUSE, debug)\n");
        return refuse;
    }();
    return on;
}

// A value from pass_force_refuse outranks the environment in both directions.
bool debug_refusal() { return ps.forced >= 0 ? ps.forced != 0 : env_refusal(); }

bool backend_ready() { return glc.context != nullptr && glc.pipeline_ready && gl_table_active(); }

// Folds the 1 MiB of CPU VRAM in 8-byte steps, 131072 rounds. Without CPU VRAM the start value
// comes back, so two such hashes compare equal.
uint64_t cpu_vram_hash() {
    uint64_t h = kFnvBasis;
    if (!gsync.cpu_vram) return h;
    const uint8_t* b = reinterpret_cast<const uint8_t*>(gsync.cpu_vram);
    for (size_t i = 0; i < 1024 * 512 * 2; i += 8) {
        uint64_t w;
        std::memcpy(&w, b + i, 8);
        h = (h ^ w) * kFnvPrime;
    }
    return h;
}

void read_rect(GLuint fbo, int x, int y, int w, int h, GLenum format, GLenum type, size_t bytes_per_pixel,
               std::vector<uint8_t>& out) {
    out.resize(size_t(w) * h * bytes_per_pixel);
    gl.BindFramebufferDriver(GL_READ_FRAMEBUFFER, fbo);
    // The buffer has no room for row padding. At alignment 4 a row of three 16-bit words would
    // take 8 bytes instead of 6 and the read would run past the end.
    gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
    gl.ReadPixels(x, y, w, h, format, type, out.data());
    gl.PixelStorei(GL_PACK_ALIGNMENT, 4);
    gl.BindFramebufferDriver(GL_READ_FRAMEBUFFER, 0);
}

// Takes the place from ps, so the rectangle and scale must be stored there first. The scaled
// surface is addressed in multiples of ps.scale, the raw one in VRAM pixels.
void verify_reads(std::vector<uint8_t>& hr, std::vector<uint8_t>& raw, uint64_t* cpu_hash) {
    const int S = ps.scale;
    read_rect(glc.vram_hr_fbo, ps.x * S, ps.y * S, ps.w * S, ps.h * S, GL_RGBA, GL_UNSIGNED_BYTE, 4, hr);
    read_rect(glc.vram_r16_fbo, ps.x, ps.y, ps.w, ps.h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, 2, raw);
    *cpu_hash = cpu_vram_hash();
}

// Every caller passes equal source and destination sizes, so this is a plain copy. GL accepts
// stencil blits only with GL_NEAREST.
void blit(GLuint from, int fx, int fy, int fw, int fh, GLuint to, int tx, int ty, int tw, int th, GLbitfield mask) {
    gl.BindFramebufferDriver(GL_READ_FRAMEBUFFER, from);
    gl.BindFramebufferDriver(GL_DRAW_FRAMEBUFFER, to);
    gl.BlitFramebuffer(fx, fy, fx + fw, fy + fh, tx, ty, tx + tw, ty + th, mask, GL_NEAREST);
    gl.BindFramebufferDriver(GL_FRAMEBUFFER, 0);
}

// (Re)creates a backup; a failure is the begin's reason, named for it.
bool backup_target(GlTarget& t, const char* name, GLenum format, int w, int h, bool depth_stencil,
                   RenderPassGlDiag& d) {
    GLenum err_before = 0;
    if (gl_target_ensure(t, format, w, h, depth_stencil, &err_before, &ps.textures_created)) return true;
    d.reason = name;
    d.resource = name;
    d.gl_error_before = err_before;
    d.fbo_status = glc.last_fbo_status;
    return false;
}

// The wide surface the open pass captures, while it still exists.
GlWideSlot* open_wide_surface() {
    // The framebuffer is compared as well as the key: a slot remade under the same key is another
    // surface, and the saved rows are not its own.
    if (ps.wide_fbo == 0) return nullptr;
    GlWideSlot* w = gl_wide_slot_for_key(ps.wide_key);
    return w != nullptr && w->fbo == ps.wide_fbo ? w : nullptr;
}

int availability(int cls) {
    switch (cls) {
    case 0: return pass_unavailable();
    case 1: return stereo_unavailable();
    case 2: return local_view_unavailable();
    default: return local_pair_unavailable();
    }
}

// The common open of every pass class.
int common_begin(int cls, int x, int y, int w, int h, int capture, int span_frames, int reuse) {
    // Reset before the first check, so that pass_begin_diag describes this attempt even when it is
    // refused.
    ps.diag = RenderPassGlDiag{};
    RenderPassGlDiag& d = ps.diag;
    d.status = static_cast<uint32_t>(availability(cls));
    d.active = ps.open ? 1 : 0;
    d.open_gen = capture;
    d.hr_scale = glc.vram_scale;
    d.out_scale = glc.draw_scale;
    d.requested_w = w * glc.vram_scale;
    d.requested_h = h * glc.vram_scale;
    if (cls == 0) pass_images_choose(d, capture);
    // Every non-zero status refuses, including the 6 that pass_unavailable can give.
    if (d.status != 0) {
        d.reason = "gl_status";
        return 0;
    }
    if (ps.open) {
        d.reason = "gl_active";
        return 0;
    }
    // Edges may touch the limits: x 960 with w 64 ends at 1024 and is accepted, w 65 is refused.
    if (w < 1 || h < 1 || x < 0 || y < 0 || x + w > 1024 || y + h > 512) {
        d.reason = "rect_range";
        return 0;
    }
    // Queued draws belong to the picture before the pass. They have to land before the copies are
    // taken, or the restore at the close would wipe them out.
    gl_flush_untextured();
    gl_flush_textured();
    gl_flush_wide_queue();
    gl_vram_sync_textures();
    gl_vram_refresh_words();
    const int S = glc.vram_scale;
    ps.scale = S;
    ps.textures_at_begin = ps.textures_created;
    // While the present captures wide frames the pass's draws reach the
    // wide surface of its display too: its image is that surface's rows.
    GlWideSlot* const wide = pass_wide_surface(x);
    d.wide = wide != nullptr ? 1 : 0;
    if (wide != nullptr) d.requested_w = gwide.width * S;
    // A present that captures only part of the display (the present crop):
    // a plain 4:3 pass over the display takes its images of that part, which
    // must lie inside the pass.
    int capture_rect[4] = {x, y, w, h};
    int crop[4];
    if (cls == 0 && wide == nullptr && pass_present_crop(crop)) {
        // The crop is relative to the pass. A pass at 320, 0 of 320 x 240 with crop 0, 8, 320, 224
        // captures from 320, 8 and ends at row 232, inside the 240.
        capture_rect[0] = x + crop[0];
        capture_rect[1] = y + crop[1];
        capture_rect[2] = crop[2];
        capture_rect[3] = crop[3];
        if (capture_rect[0] < x || capture_rect[1] < y || capture_rect[0] + crop[2] > x + w ||
            capture_rect[1] + crop[3] > y + h) {
            d.reason = "present_crop";
            return 0;
        }
        d.requested_w = crop[2] * S;
        d.requested_h = crop[3] * S;
    }
    // A plain pass draws an image for the frame-image slot of its plan: the
    // plan's first pass opens the slot with the guest frame as image 0.
    if (cls == 0 && !pass_images_begin(x, y, w, h, capture_rect, wide != nullptr, capture, span_frames, d,
                                       &ps.textures_created))
        return 0;
    if (cls == 1 || cls == 3) stereo_stage_note_rect(x, y, w, h);
    const int key[6] = {x, y, w, h, S, wide != nullptr ? static_cast<int>(wide->fbo) : 0};
    // Only the key is compared, not the contents, so a caller that sets reuse vouches that the
    // rectangle is unchanged since the last close. The coherence state then also stays the one
    // saved earlier.
    if (reuse && bk.valid && std::memcmp(key, bk.key, sizeof key) == 0) {
        ++ps.backups_reused;
    } else {
        // Dropped before the first copy is replaced: if a later step fails, the half-made set
        // cannot be reused.
        bk.valid = false;
        if (!backup_target(bk.hr, "backup_hr", GL_RGBA8, w * S, h * S, true, d) ||
            !backup_target(bk.raw, "backup_raw", GL_R16UI, w, h, false, d))
            return 0;
        blit(glc.vram_hr_fbo, x * S, y * S, w * S, h * S, bk.hr.fbo, 0, 0, w * S, h * S,
             GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        blit(glc.vram_r16_fbo, x, y, w, h, bk.raw.fbo, 0, 0, w, h, GL_COLOR_BUFFER_BIT);
        if (wide != nullptr) {
            const int L = wide->scale, W = gwide.width;
            if (!backup_target(bk.wide, "backup_wide", GL_RGBA8, W * L, h * L, true, d)) return 0;
            // The scissor test also clips blits, so one left on would cut the saved rows.
            gl.Disable(GL_SCISSOR_TEST);
            blit(wide->fbo, 0, y * L, W * L, h * L, bk.wide.fbo, 0, 0, W * L, h * L,
                 GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        }
        // Running out of memory becomes a refusal with a reason instead of an exception leaving
        // the begin.
        try {
            bk.cpu.resize(size_t(w) * h);
        } catch (...) {
            d.reason = "backup_cpu";
            d.resource = "backup_cpu";
            return 0;
        }
        if (gsync.cpu_vram)
            for (int r = 0; r < h; ++r)
                std::memcpy(bk.cpu.data() + size_t(r) * w, gsync.cpu_vram + size_t(y + r) * 1024 + x, size_t(w) * 2);
        // Copied after the flushes and syncs above, so that it describes the same moment as the
        // saved pixels.
        bk.coherence = gsync;
        std::memcpy(bk.key, key, sizeof key);
    }
    ps.x = x;
    ps.y = y;
    ps.w = w;
    ps.h = h;
    ps.wide_fbo = wide != nullptr ? wide->fbo : 0;
    ps.wide_key = wide != nullptr ? wide->key : -1;
    // Read before the pass draws anything; common_end compares against these after a full restore.
    if (pass_verify_enabled()) verify_reads(ps.verify_hr, ps.verify_raw, &ps.verify_cpu_hash);
    gl_render_pass_release();
    ps.refusals_at_begin = grpass.refusals;
    ps.open = true;
    ps.cls = cls;
    ps.local = cls == 2;
    // Armed last, so that every refusal above returns with no pass active and no region to guard.
    render_pass_region = RenderPassRegion{x, y, w, h, 1};
    render_pass_active = true;
    return 1;
}

// The common close: the journal, then the backups, go back.
void common_end(bool keep) {
    const int S = ps.scale;
    gl_flush_untextured();
    gl_flush_textured();
    // The pass's draws waiting for the wide surface land before its rows
    // go back.
    gl_flush_wide_queue();
    // Writes outside the rectangle that the guard refused are leaks.
    ps.leaks += grpass.refusals - ps.refusals_at_begin;
    ps.journaled += static_cast<uint64_t>(grpass.slots_used);
    // The last saved area goes back first, because overlapping saves may hold pixels the pass had
    // already changed. If slot 0 covers columns 0..63 and slot 1 later 32..95, slot 1 may carry
    // drawn pixels in 32..63; slot 0, written last, puts the old ones back.
    for (int i = grpass.slots_used; i-- > 0;) {
        const GlPassSlot& s = grpass.slots[i];
        blit(s.colour_fbo, 0, 0, s.w * S, s.h * S, glc.vram_hr_fbo, s.x * S, s.y * S, s.w * S, s.h * S,
             GL_COLOR_BUFFER_BIT);
        blit(s.words_fbo, 0, 0, s.w, s.h, glc.vram_r16_fbo, s.x, s.y, s.w, s.h, GL_COLOR_BUFFER_BIT);
    }
    // Noted before the release call, because the stencil step further down still needs to know.
    const bool journal_used = grpass.slots_used > 0;
    rpass_restore_areas(gsync.cpu_vram, 1024);
    gl_render_pass_release();
    // Follows the journal, since a journaled area may reach into the rectangle and carry pass
    // pixels there. With keep, the scaled colour stays as drawn and only its stencil returns; the
    // raw and CPU words go back in both cases.
    blit(bk.hr.fbo, 0, 0, ps.w * S, ps.h * S, glc.vram_hr_fbo, ps.x * S, ps.y * S, ps.w * S, ps.h * S,
         keep ? GL_STENCIL_BUFFER_BIT : (GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT));
    blit(bk.raw.fbo, 0, 0, ps.w, ps.h, glc.vram_r16_fbo, ps.x, ps.y, ps.w, ps.h, GL_COLOR_BUFFER_BIT);
    if (GlWideSlot* wide = open_wide_surface()) {
        const int L = wide->scale, W = gwide.width;
        gl.Disable(GL_SCISSOR_TEST);
        blit(bk.wide.fbo, 0, 0, W * L, ps.h * L, wide->fbo, 0, ps.y * L, W * L, ps.h * L,
             keep ? GL_STENCIL_BUFFER_BIT : (GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT));
        gl_wide_grow_box(*wide, 0, ps.y, W, ps.y + ps.h);
    }
    // Cleared only here, because open_wide_surface above still needs both.
    ps.wide_fbo = 0;
    ps.wide_key = -1;
    if (gsync.cpu_vram)
        for (int r = 0; r < ps.h; ++r)
            std::memcpy(gsync.cpu_vram + size_t(ps.y + r) * 1024 + ps.x, bk.cpu.data() + size_t(r) * ps.w,
                        size_t(ps.w) * 2);
    uint16_t* const cpu = gsync.cpu_vram;
    // The surfaces are back at the state of the open, so the flags describing them return as well.
    // Only the pointer to CPU VRAM keeps its present value.
    gsync = bk.coherence;
    gsync.cpu_vram = cpu;
    // The CLUT words may hold what the pass loaded: load again on next use.
    gsync.clut_tag.clear();
    // The journal blits carry colour without stencil, so after them the mask stencil may disagree
    // with the pixels and is built again.
    if (journal_used) {
        gds.stencil_in_sync = false;
        gl_mask_stencil_rebuild();
    }
    render_pass_active = false;
    ps.open = false;
    // After a full restore the backups equal VRAM and can serve the next begin. After a kept pass
    // the colour differs, so they cannot.
    bk.valid = !keep;
    if (keep) {
        // The corners are inclusive, hence the - 1: x 0 with w 320 marks up to column 319.
        gl_mark_tiles(ps.x, ps.y, ps.x + ps.w - 1, ps.y + ps.h - 1);
        ++ps.dirty_marks;
    } else if (pass_verify_enabled()) {
        std::vector<uint8_t> hr, raw;
        uint64_t h = 0;
        verify_reads(hr, raw, &h);
        // All three views must match byte for byte. The result stands until the next compared
        // close; a kept pass is not compared, as its colour is meant to differ.
        ps.verify_ok = hr == ps.verify_hr && raw == ps.verify_raw && h == ps.verify_cpu_hash ? 1 : 0;
    }
}

// The entries are positional and must follow the member order of PassRendererOps. The reset entry
// also clears flip_shown, which lives in ps and not with the stereo stage.
const PassRendererOps kOps = {
    [](int cls) { return availability(cls); },
    pass_begin,
    stereo_begin,
    local_view_begin,
    local_pair_begin,
    pass_end,
    stereo_end,
    local_view_end,
    pass_begin_diag,
    pass_leaks,
    pass_verify_vram,
    pass_gl_open,
    stereo_stage_reset,
    stereo_publish,
    capture_readback_pair,
    [] {
        stereo_reset();
        ps.flip_shown = 0;
    },
    stereo_published_pair_id,
    [](uint32_t* prims, uint32_t* tex_prims, uint64_t* tex_bytes) {
        *prims = static_cast<uint32_t>(gprims.all);
        *tex_prims = static_cast<uint32_t>(gprims.textured);
        *tex_bytes = 0;
    },
    pass_plan,
    pass_note_cost,
    pass_service_presents,
    gl_borrow_for_caller,
};

}  // namespace

void gl_passes_install() {
    pass_renderer_install(&kOps);
    xr_compositor_install(gl_xr_compose_eye);
}

// An open pass is closed first, while its backups still exist to restore from. The targets are
// freed before bk is reset, since the reset would lose their GL names. The tables go last.
void gl_passes_release() {
    if (ps.open) common_end(false);
    gl_target_free(bk.hr);
    gl_target_free(bk.raw);
    gl_target_free(bk.wide);
    bk = Backups{};
    stereo_stage_release();
    pass_images_release();
    gl_xr_compositor_release();
    pass_renderer_install(nullptr);
    xr_compositor_install(nullptr);
}

// Returns 0 when a pass can open, 1 when the backend or interpolation is not ready for one, 2 when
// a mode or the debug switch refuses, and 6 passed on from gl_interp_pass_status. The order
// decides which code wins when several apply.
int pass_unavailable() {
    gl_borrow_for_caller("pass_unavailable");
    // Plain passes draw in-between images for temporal interpolation that
    // follows guest frame flips.
    const int blending = gl_interp_pass_status();
    if (!backend_ready() || blending == 1) return 1;
    // The CPU-authoritative dual raster draws netplay's shared picture: a
    // plain pass may only join it when the runner's shared switch allows.
    if (debug_refusal() || (gsync.cpu_auth_dual && !pass_allow_shared_get()) || ghires.mode) return 2;
    return blending == 6 ? 6 : 0;
}

// The only class that needs the CPU-authoritative dual mode; stereo refuses in that mode, and a
// local pair does not look at it.
int local_view_unavailable() {
    if (!backend_ready() || !glc.vram_hr_fbo || gsync.display_24bit) return 1;
    if (debug_refusal() || !gsync.cpu_auth_dual || ghires.mode) return 2;
    return 0;
}

// Unlike a local view, a pair is refused while threading is active.
int local_pair_unavailable() {
    if (!backend_ready() || !glc.vram_hr_fbo || gsync.display_24bit) return 1;
    if (gl_threading_active() || debug_refusal() || ghires.mode) return 2;
    return 0;
}

int stereo_unavailable() {
    // The render thread asks without the 24-bit check: the emulation
    // thread's display state is not its to read.
    if (!backend_ready() || !glc.vram_hr_fbo || (gl_on_render_thread() == 0 && gsync.display_24bit)) return 1;
    if (gwide.selected != 0 || debug_refusal() || gsync.cpu_auth_dual || gl_threading_active() || ghires.mode)
        return 2;
    return 0;
}

int pass_ready() { return pass_unavailable() == 0 ? 1 : 0; }

// After the first call forced is 0 or 1 and does not return to -1, so the environment no longer
// decides.
void pass_force_refuse(int on) {
    gl_borrow_for_caller("pass_force_refuse");
    ps.forced = on ? 1 : 0;
}
int pass_force_refuse_get() { return debug_refusal() ? 1 : 0; }

int pass_begin(int x, int y, int w, int h, int capture, int span_frames, int reuse) {
    gl_borrow_for_caller("pass_begin");
    return common_begin(0, x, y, w, h, capture, span_frames, reuse);
}

int local_view_begin(int x, int y, int w, int h) {
    gl_borrow_for_caller("local_view_begin");
    return common_begin(2, x, y, w, h, 0, 0, 0);
}

int local_pair_begin(int x, int y, int w, int h, int reuse) {
    gl_borrow_for_caller("local_pair_begin");
    // The readback has to come before common_begin, which copies gsync.cpu_vram as it stands. It
    // is skipped when the begin would be refused anyway.
    if (!ps.open && local_pair_unavailable() == 0) gl_readback_vram();
    return common_begin(3, x, y, w, h, 0, 0, reuse);
}

int stereo_begin(int x, int y, int w, int h, int reuse) {
    gl_borrow_for_caller("stereo_begin");
    return common_begin(1, x, y, w, h, 0, 0, reuse);
}

// keep concerns only the image handed to pass_images_end; VRAM is restored either way. The image
// is taken first, since common_end puts the old pixels back over it.
int pass_end(uint32_t alpha, int keep) {
    gl_borrow_for_caller("pass_end");
    if (!ps.open) return 0;
    if (ps.cls == 0) pass_images_end(alpha, keep != 0, &ps.textures_created);
    common_end(false);
    return 1;
}

// The one end function that passes keep on to common_end, so a kept local view leaves its colour
// in the scaled surface. A pass of another class is left open and 0 returned.
int local_view_end(int keep) {
    gl_borrow_for_caller("local_view_end");
    if (!ps.open || !ps.local) return 0;
    gl_vram_sync_textures();
    common_end(keep != 0);
    if (keep) ++ps.local_kept;
    return 1;
}

int stereo_end(int eye, int keep) {
    gl_borrow_for_caller("stereo_end");
    if (!ps.open) return 0;
    const int S = ps.scale;
    const uint64_t pixels = uint64_t(S) * ps.w * uint64_t(S) * ps.h;
    // The limit works out at 16777216 pixels. 320 x 240 at scale 8 is 4915200 pixels and fits; at
    // scale 16 it is 19660800, so the eye is not staged and a keep returns 0.
    if ((eye == 0 || eye == 1) && keep && pixels * 16 <= (1ull << 28)) {
        gl_flush_untextured();
        gl_flush_textured();
        // Older errors are cleared so that the check after the blit sees only those of this copy.
        while (gl.GetError() != GL_NO_ERROR) {
        }
        GlTarget* t = stereo_back_eye_target(eye);
        GLenum before = 0;
        const bool made = gl_target_ensure(*t, GL_RGBA8, ps.w * S, ps.h * S, false, &before, &ps.textures_created);
        if (made) blit(glc.vram_hr_fbo, ps.x * S, ps.y * S, ps.w * S, ps.h * S, t->fbo, 0, 0, ps.w * S, ps.h * S,
                       GL_COLOR_BUFFER_BIT);
        const bool ok = made && gl.GetError() == GL_NO_ERROR;
        if (ok) stereo_back_mark_staged(eye);
        common_end(false);
        return ok ? 1 : 0;
    }
    common_end(false);
    // An eye the caller did not want counts as success; one it wanted but that could not be staged
    // counts as failure. VRAM has been restored in both cases.
    return keep ? 0 : 1;
}

void pass_begin_diag(RenderPassGlDiag* out) {
    gl_borrow_for_caller("pass_begin_diag");
    if (out) *out = ps.diag;
}

uint64_t pass_leaks() { return ps.leaks; }
uint64_t pass_journaled() { return ps.journaled; }
uint64_t pass_backups_reused() { return ps.backups_reused; }
int pass_verify_vram() { return ps.verify_ok; }
int pass_gl_open() { return ps.open ? 1 : 0; }

// A null or empty path, or a count below 1, disarms the dump and leaves the stored path as it was.
// A path longer than 399 characters is cut.
void pass_dump_arm(const char* path, int count) {
    gl_borrow_for_caller("pass_dump_arm");
    if (!path || !*path || count <= 0) {
        ps.dump_remaining = 0;
        return;
    }
    std::snprintf(ps.dump_path, sizeof ps.dump_path, "%s", path);
    ps.dump_remaining = count;
}
int pass_dump_remaining() { return ps.dump_remaining; }
const char* pass_dump_dir() { return ps.dump_path; }
void pass_dump_count_down() {
    if (ps.dump_remaining > 0) --ps.dump_remaining;
}

void pass_set_flip_shown(int on) {
    gl_borrow_for_caller("pass_set_flip_shown");
    ps.flip_shown = on ? 1 : 0;
}

int pass_flip_shown() { return ps.flip_shown; }
// Compares with the mark common_begin takes once its early checks pass, so it tells whether the
// backups or images needed new textures since then.
bool pass_textures_created_since_begin() { return ps.textures_created != ps.textures_at_begin; }

// Accepts 0 and 1 only; for any other value it returns 0 and leaves the setting alone.
int pass_set_flip_shown_checked(uint32_t v) {
    if (v > 1) return 0;
    pass_set_flip_shown(static_cast<int>(v));
    return 1;
}
