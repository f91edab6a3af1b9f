// The render thread's side of frame generation: recording inside the ring
// executor, the per-flip step that decides and starts a plan, and the
// planner that shows the generated frames at display-refresh times and then
// the held real frame.
#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "framegen/control/fg_control.h"
#include "framegen/motion/geometry_warp.h"
#include "hdtex/session/session.h"
#include "render_gl/framegen/fg_gl.h"
#include "render_gl/framegen/fg_internal.h"
#include "render_gl/gl/draw/gl_internal.h"
#include "render_gl/thread/gl_present_slots.h"
#include "render_gl/thread/render_executor.h"

namespace {

// Records of this type go to fg_record_view_sample in framegen_exec_record and never reach the
// fg_record_kept test there.
constexpr int kRecordViewSample = 38;
// Half a second in nanoseconds: how long after a generated frame a late guest or a waiting
// producer still counts against frame generation.
constexpr uint64_t kRecentNs = 500000000ull;

uint64_t submitted_frames() {
    RenderThreadStats s{};
    render_thread_stats(&s);
    return s.frames_submitted;
}

// Adds the two waits into one running total; framegen_exec_present turns it into time per flip by
// subtracting last_wait_ns.
uint64_t producer_wait_ns() {
    RenderThreadStats s{};
    render_thread_stats(&s);
    return s.frame_wait_ns + s.space_wait_ns;
}

// The producer's wait total at the last flip that was not a repeat. Repeats return before it is
// updated, so their waits are charged to the next new picture.
uint64_t last_wait_ns = 0;

// Zero stands for no generated frame shown yet. The now >= last test comes before the subtraction
// because an unsigned difference would otherwise wrap to a huge value.
bool recent(uint64_t now) {
    const uint64_t last = fgl.plan.last_generated_ns.load();
    return last != 0 && now >= last && now - last < kRecentNs;
}

// A negative field means the environment variable has not been read yet, so it is normally parsed
// once. Unset or empty gives 0.02, which is two percent of the largest view's area.
double max_unplaced() {
    if (fgl.max_unplaced < 0) {
        const char* v = std::getenv("PSX_FG_MAX_UNPLACED");
        fgl.max_unplaced = v != nullptr && v[0] != 0 ? std::strtod(v, nullptr) : 0.02;
    }
    return fgl.max_unplaced;
}

// The share of the largest solved view that polygons without identity
// cover once identified geometry has begun (large ones only): what
// reprojection would leave where it was.
double unplaced_share(const FrameCommandList& l) {
    // Largest view area in square pixels; with no view of positive area the share is 0, so
    // generate does not skip the frame for this reason.
    double a = 0;
    for (uint32_t v = 0; v < std::min<uint32_t>(fgc.solve.view_count, kCameraMaxViews); ++v) {
        const float* r = fgc.solve.views[v].rect;
        a = std::max(a, double(r[2] - r[0]) * double(r[3] - r[1]));
    }
    if (a <= 0) return 0;
    double sum = 0;
    bool placed_seen = false;
    for (uint32_t r = 0; r < l.count(); ++r) {
        const int type = l.header(r)->type;
        // Only the polygon records (9 to 12, and 28) count, and only those linked to an entry in
        // prims; a negative index means there is none.
        if (!((type >= 9 && type <= 12) || type == 28) || r >= l.prim_of_record.size() || l.prim_of_record[r] < 0)
            continue;
        const ProjectedPrimitive& p = l.prims[size_t(l.prim_of_record[r])];
        // One nonzero vertex id is enough to make the polygon identified. It adds no area itself
        // but starts the counting, so unidentified polygons drawn before it, such as a backdrop,
        // are left out.
        if (p.vertex_id[0] | p.vertex_id[1] | p.vertex_id[2]) {
            placed_seen = true;
            continue;
        }
        if (!placed_seen || (p.w[0] >= 1 && p.w[1] >= 1 && p.w[2] >= 1)) continue;
        const float bw = std::max({p.sx[0], p.sx[1], p.sx[2]}) - std::min({p.sx[0], p.sx[1], p.sx[2]});
        const float bh = std::max({p.sy[0], p.sy[1], p.sy[2]}) - std::min({p.sy[0], p.sy[1], p.sy[2]});
        // Small or thin polygons are ignored: a 100 x 20 box is skipped, while 30 x 30 counts, and
        // so does 200 x 10 because it is wider than 160.
        if (bw <= 160 && bh <= 120 && (bw < 24 || bh < 24)) continue;
        // Triangle area as half the cross product of two edges. Nothing is clipped to the view and
        // overlaps add up, so the share can pass 1.
        sum += 0.5 * std::fabs(double(p.sx[1] - p.sx[0]) * (p.sy[2] - p.sy[0]) -
                               double(p.sx[2] - p.sx[0]) * (p.sy[1] - p.sy[0]));
    }
    return sum / a;
}

// Rows of the list inside the 512 rows of VRAM: y = -8 with height 240 leaves 232.
int visible_rows(const FrameCommandList& l) { return std::min(l.y + l.height, 512) - std::max(l.y, 0); }

// Passes on how long the swap call took, in seconds. Both the generated frames and the held real
// frame are shown through here.
void swap_window() {
    const uint64_t a = gl_monotonic_ns();
    present_swap();
    framegen_note_swap(double(gl_monotonic_ns() - a) * 1e-9);
}

// Solves the camera between the two lists and checks the warp; false with
// the reason when no plan may use it.
bool solve_pair(const FrameCommandList& older, const FrameCommandList& newer, int n_frames) {
    CameraSolveConfig cfg;
    framegen_solve_config_init(&cfg);
    // Reprojection keeps views whose motion fits a smaller share of pairs:
    // what the camera does not explain is drawn again or left in place.
    cfg.allow_partial = cfg.mode = fgc.reprojection;
    // Replaces the 0.5 set by framegen_solve_config_init, so a view may pass with fewer of its
    // pairs agreeing on one camera motion.
    if (fgc.reprojection != 0) cfg.min_inlier_ratio = 0.3f;
    const ProjectedPrimitiveList a = older.list(), b = newer.list();
    const uint64_t start = gl_monotonic_ns();
    // Cleared before anything can fail, so an early return cannot leave generate using the
    // placement of an earlier pair.
    fgl.have_placement = false;
    fgl.plan.older_is_source = 0;
    int ok = 0;
    const ProjectedPrimitiveList* target = &b;
    try {
        // Either list may become the one that is moved, so there is room for three vertices of
        // each primitive in the larger one, and three more: lists of 100 and 120 primitives give
        // 363 entries.
        fgl.placement.resize(size_t(std::max(a.count, b.count)) * 3 + 3);
    } catch (...) {
        return false;
    }
    if (fgc.reprojection == 0) {
        // Without reprojection the older list is tried first as the one to draw and move; the list
        // to be moved is the second argument.
        ok = framegen_solve_camera(&b, &a, &cfg, &fgc.solve, fgl.placement.data());
        if (ok != 0) {
            uint32_t best = 0, most = 0;
            for (uint32_t v = 0; v < fgc.solve.view_count; ++v)
                if (fgc.solve.views[v].target_vertices > most) most = fgc.solve.views[v].target_vertices, best = v;
            // The older list is kept as source only if the view with the most target vertices was
            // solved and its translation along the third axis is positive. Otherwise the solve
            // below runs the other way round and overwrites both the solve and the placement.
            if (fgc.solve.views[best].ok != 0 && fgc.solve.views[best].translation[2] > 0) {
                fgl.plan.older_is_source = 1;
                target = &a;
            } else {
                ok = 0;
            }
        }
    }
    if (fgl.plan.older_is_source == 0) ok = framegen_solve_camera(&a, &b, &cfg, &fgc.solve, fgl.placement.data());
    fgc.match_ms = double(gl_monotonic_ns() - start) * 1e-6;
    // A frame drawn on a wide surface: views across the display's width
    // reach into its margins.
    const FrameCommandList& drawn = fgl.plan.older_is_source ? older : newer;
    if (ok != 0 && drawn.wide && drawn.wide_width > drawn.width) {
        // The extra width is split evenly: a 320 wide display on a 426 wide surface has a margin
        // of 53, so a view from 0 to 319 becomes -53 to 372. Views that do not span the display
        // keep their rectangle.
        const float margin = float(drawn.wide_width - drawn.width) / 2;
        for (uint32_t v = 0; v < std::min<uint32_t>(fgc.solve.view_count, kCameraMaxViews); ++v) {
            float* r = fgc.solve.views[v].rect;
            if (r[0] <= 0 && r[2] >= float(drawn.width - 1)) r[0] -= margin, r[2] += margin;
        }
    }
    if (ok != 0) {
        fgl.xs.resize(size_t(target->count) * 3);
        fgl.ys.resize(size_t(target->count) * 3);
        // Trial warp at the phase furthest from the source list's own pose in an evenly spaced
        // plan: 0.5 for one frame, 0.25 for three. The positions are scratch, as framegen_replay
        // fills xs and ys again for every frame.
        framegen_warp_geometry(target, &fgc.solve, fgl.placement.data(), fgl.xs.data(), fgl.ys.data(), nullptr,
                               1.0 / (n_frames + 1));
        // A single clamped vertex rejects the whole pair, and solve.ok is cleared as well because
        // generate tests it separately from have_placement.
        if (fgc.solve.clamped != 0) {
            fgc.solve.ok = 0;
            fgc.solve.reason = "camera passes through geometry";
            ok = 0;
        }
    }
    fgl.have_placement = ok != 0;
    if (ok == 0) {
        fgc.rejected++;
        fgc.reject_why = fgc.solve.reason;
    }
    return ok != 0;
}

// One generated frame at phase t; true when it was shown.
bool generate(double t, bool blit = true) {
    FramePlan& p = fgl.plan;
    // Negative indices mean that no pair of lists has been chosen.
    if (p.newer < 0 || p.older < 0) return false;
    const FrameCommandList& newer = fgr.lists[p.newer];
    const FrameCommandList& older = fgr.lists[p.older];
    if (!newer.valid || !older.valid || ghires.mode) return false;
    // A frame shown from a wide surface needs that surface's slot (it is
    // pointed at the wide generated target while the frame is drawn).
    GlWideSlot* slot = nullptr;
    if (newer.wide) {
        // The slot must still belong to this picture: same surface width, and a key equal to the
        // list's x. If the surface changed since the frame was recorded, nothing is generated.
        if (gwide.width <= 0 || gwide.width != newer.wide_width) return false;
        for (GlWideSlot& w : gwide.slots)
            if (w.fbo != 0 && w.key == newer.x) slot = &w;
        if (slot == nullptr) return false;
    }
    // Tested before any renderer state is touched, so this return has nothing to put back.
    if (fgc.reprojection && fgc.solve.ok && unplaced_share(newer) > max_unplaced()) {
        fgc.skip_unplaced++;
        return false;
    }
    if (!framegen_ensure_targets(newer.wide)) return false;
    // Draws still queued belong to the real surfaces. They must be issued before the framebuffer
    // fields are redirected below, or they would land in the generated frame.
    gl_flush_untextured();
    gl_flush_textured();
    gl_flush_wide_queue();
    gl_vram_sync_textures();
    gl_vram_refresh_words();
    const FrameCommandList& src = p.older_is_source ? older : newer;
    const FrameCommandList* other = p.older_is_source ? &newer : &older;
    // Phase counts from the other list (0) to the source's own pose (1), so it is turned round
    // when the older list is drawn: t = 0.25 becomes 0.75.
    const double phase = p.older_is_source ? 1.0 - t : t;
    // The source is drawn in place of the newer frame, so both must cover the same area; this is
    // the last exit before state has to be restored.
    if (src.x != newer.x || src.width != newer.width || visible_rows(src) != visible_rows(newer)) return false;

    uint32_t saved_state[kFgStateWords];
    framegen_capture_draw_state(saved_state);
    // The replay draws through the renderer's ordinary functions, which take their target from
    // these fields. The saved names also let blit_real read the real surface after the fields
    // point at the generated one.
    const GLuint saved_fbo = glc.vram_hr_fbo, saved_colour = glc.vram_hr_color, saved_depth = glc.vram_hr_depth_stencil;
    const GLuint saved_wide = gwide.selected;
    // Taken before the slot is repointed, since blit_real and the border strips still read the
    // real wide surface afterwards.
    const GLuint real_wide = slot != nullptr ? slot->fbo : 0;
    const int s = glc.vram_scale;
    const int y0 = std::max(src.y, 0), rows = visible_rows(src);
    // The real picture under the replay: the main surface's rows, and the
    // wide surface's too for a frame shown from one.
    auto blit_real = [&]() {
        framegen_blit(saved_fbo, fgl.target.fbo, src.x * s, y0 * s, src.x * s, y0 * s, src.width * s, rows * s);
        if (slot != nullptr)
            framegen_blit(real_wide, fgl.wide_target.fbo, 0, y0 * s, 0, y0 * s, gwide.width * s, rows * s);
    };
    // Reprojection needs the newer frame as the source, a solve and the
    // newer picture in a source copy; else the real picture goes under the
    // replay.
    if (fgc.reprojection) framegen_build_programs();
    // framegen_exec_present makes this copy when the plan starts; without one holding the newer
    // list, reprojection is not tried.
    bool in_copy = false;
    for (const FgTarget& c : fgl.copies) in_copy |= c.list == p.newer;
    const bool try_reprojection =
        fgc.reprojection && !p.older_is_source && fgl.have_placement && fgc.solve.ok && in_copy;
    // While reprojection is to be tried the copy is put off, and made further down only if
    // framegen_render fails.
    if (blit && !try_reprojection) blit_real();
    FgTarget saved_slot;
    int saved_box[4] = {};
    if (slot != nullptr) {
        saved_slot = FgTarget{slot->fbo, slot->colour, slot->depth_stencil, slot->scale};
        slot->fbo = fgl.wide_target.fbo;
        slot->colour = fgl.wide_target.colour;
        slot->depth_stencil = fgl.wide_target.depth;
        slot->scale = s;
        // The dirty box (what a stencil rebuild covers, then empties) is the
        // generated frame's while it is drawn; the real surface's comes back.
        saved_box[0] = slot->box_x0, saved_box[1] = slot->box_x1;
        saved_box[2] = slot->box_y0, saved_box[3] = slot->box_y1;
        slot->box_x0 = 0, slot->box_x1 = gwide.width;
        slot->box_y0 = y0, slot->box_y1 = y0 + rows;
    }

    glc.vram_hr_fbo = fgl.target.fbo;
    glc.vram_hr_color = fgl.target.colour;
    glc.vram_hr_depth_stencil = fgl.target.depth;
    // Starts with no wide surface selected; the state restore and the type 24 records in
    // framegen_replay decide which draws go to one.
    gwide.selected = 0;
    gl_generating = true;
    // framegen_replay reads this flag to choose between drawing the whole list and adding only
    // moving objects to a reprojected picture, so it must be settled before the replay.
    fg_reprojected = false;
    if (try_reprojection) {
        gl_flush_untextured();
        gl_flush_textured();
        // A frame shown from a wide surface is reprojected across the whole
        // surface: its display sits at the surface's margin.
        if (slot != nullptr)
            fg_reprojected = framegen_render(newer, &older, fgl.wide_target.fbo, 0, y0, newer.wide_width, rows, t,
                                             newer.wide_origin, s) != 0;
        else
            fg_reprojected =
                framegen_render(newer, &older, fgl.target.fbo, newer.x, y0, newer.width, rows, t, 0, s) != 0;
        if (!fg_reprojected && blit) blit_real();
    }
    // HD-texture dumping leaves a replayed frame alone: it was seen when drawn.
    hdtex_set_replaying(1);
    framegen_replay(other, src, slot != nullptr ? fgl.wide_target.fbo : 0, phase);
    hdtex_set_replaying(0);
    // Borders the moved geometry uncovered: strips of the real picture (of
    // the wide surface for a frame shown from one, where the display sits
    // at the margin).
    const GLuint strip_from = slot != nullptr ? real_wide : saved_fbo;
    const GLuint strip_to = slot != nullptr ? fgl.wide_target.fbo : fgl.target.fbo;
    const int strip_x = slot != nullptr ? src.wide_origin : src.x;
    // Needed only when the geometry itself was warped. framegen_replay has just filled the gaps
    // for this phase.
    if (fgl.have_placement && !fg_reprojected)
        for (uint32_t v = 0; v < std::min<uint32_t>(fgc.solve.view_count, kCameraMaxViews); ++v) {
            const float* r = fgc.solve.views[v].rect;
            const int vx = strip_x + int(r[0]), vy = src.y + int(r[1]);
            // The rectangle's edges are inclusive, hence the added one: 0 to 319 is 320 pixels.
            const int vw = int(r[2] - r[0]) + 1, vh = int(r[3] - r[1]) + 1;
            if (vw <= 0 || vh <= 0) continue;
            const float* g = fgl.gaps.gap[v];
            // Rounded up with one more pixel to cover the seam, and never wider than the view: a
            // gap of 2.3 gives a strip of 4.
            const int left = g[0] > 0 ? std::min(int(std::ceil(g[0])) + 1, vw) : 0;
            const int top = g[1] > 0 ? std::min(int(std::ceil(g[1])) + 1, vh) : 0;
            const int right = g[2] > 0 ? std::min(int(std::ceil(g[2])) + 1, vw) : 0;
            const int bottom = g[3] > 0 ? std::min(int(std::ceil(g[3])) + 1, vh) : 0;
            if (left) framegen_blit(strip_from, strip_to, vx * s, vy * s, vx * s, vy * s, left * s, vh * s);
            if (top) framegen_blit(strip_from, strip_to, vx * s, vy * s, vx * s, vy * s, vw * s, top * s);
            if (right)
                framegen_blit(strip_from, strip_to, (vx + vw - right) * s, vy * s, (vx + vw - right) * s, vy * s,
                              right * s, vh * s);
            if (bottom)
                framegen_blit(strip_from, strip_to, vx * s, (vy + vh - bottom) * s, vx * s, (vy + vh - bottom) * s,
                              vw * s, bottom * s);
        }
    framegen_present_target(src, slot != nullptr ? fgl.wide_target.fbo : 0,
                            slot != nullptr ? fgl.wide_target.colour : fgl.target.colour, newer.smoothing,
                            p.present_type == kRecordPresent ? &p.present_copy : nullptr);
    // Everything redirected above is undone from here on; a field left behind would send the
    // game's next real draws into the generated target.
    gl_generating = false;
    glc.vram_hr_fbo = saved_fbo;
    glc.vram_hr_color = saved_colour;
    glc.vram_hr_depth_stencil = saved_depth;
    if (slot != nullptr) {
        slot->fbo = saved_slot.fbo;
        slot->colour = saved_slot.colour;
        slot->depth_stencil = saved_slot.depth;
        slot->scale = saved_slot.scale;
        slot->box_x0 = saved_box[0], slot->box_x1 = saved_box[1];
        slot->box_y0 = saved_box[2], slot->box_y1 = saved_box[3];
    }
    framegen_restore_draw_state(saved_state, saved_state[18] != 0 ? 1 : 0);
    // Set after the draw state is restored, so that the selection found on entry is the one that
    // remains.
    gwide.selected = saved_wide;
    return true;
}

void end_plan(uint64_t now) { gl_framegen_end_plan(now); }

// GPU timing of generations: four time-elapsed queries used as a ring,
// probed once; results are read without waiting.
bool gen_timer_usable() {
    if (fgl.timer < 0) {
        fgl.timer =
            gl.GenQueries && gl.BeginQuery && gl.EndQuery && gl.GetQueryObjectui64v && gl.GetQueryObjectiv ? 1 : 0;
        if (fgl.timer == 1) gl.GenQueries(4, fgl.queries);
    }
    return fgl.timer == 1;
}

void collect_gen_queries(double budget) {
    // Both counters only grow and the slot is the count modulo 4: with 6 issued and 4 completed,
    // slot 0 is read next. The loop stops at the first unfinished result, which keeps the samples
    // in order.
    while (fgl.timer == 1 && fgl.completed != fgl.issued) {
        const GLuint q = fgl.queries[fgl.completed % 4];
        GLint available = 0;
        gl.GetQueryObjectiv(q, GL_QUERY_RESULT_AVAILABLE, &available);
        if (available == 0) return;
        GLuint64 ns = 0;
        gl.GetQueryObjectui64v(q, GL_QUERY_RESULT, &ns);
        fgl.completed++;
        fgc.gen_gpu_ms = double(ns) * 1e-6;
        framegen_gpu_publish(ns);
        // Feeds the measured seconds to the estimator that framegen_exec_present asks before it
        // plans the next frames.
        fg_cost_sample(framegen_cost(), double(ns) * 1e-9, budget);
        fgc.gen_seconds.store(framegen_cost()->estimate);
    }
}

}  // namespace

void framegen_solve_config_init(CameraSolveConfig* config) {
    *config = CameraSolveConfig{};
    // The whole struct has been reset first, so fields not set here keep their default values.
    // solve_pair starts from these numbers and changes some for reprojection.
    config->iterations = 64;
    config->inlier_tolerance = 1.0f;
    config->min_inlier_ratio = 0.5f;
    config->min_pairs = 24;
    config->max_turn = 0.35f;
    config->max_shift_ratio = 0.5f;
    config->object_radius = 0.25f;
}

void framegen_exec_record(const RenderRingRecordHeader* header, const uint8_t* payload) {
    if (header->type == kRecordViewSample) {
        fg_record_view_sample(payload, header->payload_bytes);
        return;
    }
    if (fg_record_kept(header->type)) fg_record_append(header->type, header->flags, payload, header->payload_bytes);
}

// Ends the plan and shows the held real frame if there is one. Without a held frame it only clears
// the plan, with no swap and no change to the deadline.
void gl_framegen_end_plan(uint64_t now) {
    FramePlan& p = fgl.plan;
    p.active = false;
    fgc.running_count = 0;
    if (!fgl.real_held || fgl.hold.fbo == 0) return;
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(glc.window, &w, &h);
    gl_bind_window(GL_FRAMEBUFFER);
    gl.Disable(GL_SCISSOR_TEST);
    // The window may have been resized since the frame was held. The copy covers at most the held
    // size, so a larger window is first cleared to black: 1280 x 720 held in 1920 x 1080 leaves a
    // black border.
    if (w != fgl.hold.width || h != fgl.hold.height) {
        gl.Viewport(0, 0, w, h);
        gl.ClearColor(0, 0, 0, 1);
        gl.Clear(GL_COLOR_BUFFER_BIT);
    }
    gl.BindFramebufferDriver(GL_READ_FRAMEBUFFER, fgl.hold.fbo);
    gl_bind_window(GL_DRAW_FRAMEBUFFER);
    // Copied pixel for pixel when the window is at least as large, and shrunk to fit when it is
    // smaller.
    gl.BlitFramebuffer(0, 0, fgl.hold.width, fgl.hold.height, 0, 0, std::min(w, fgl.hold.width),
                       std::min(h, fgl.hold.height), GL_COLOR_BUFFER_BIT, GL_NEAREST);
    gl.BindFramebufferDriver(GL_READ_FRAMEBUFFER, 0);
    gl_bind_window(GL_FRAMEBUFFER);
    swap_window();
    // Cleared so that a second call cannot show the same frame again.
    fgl.real_held = false;
    fgc.real.fetch_add(1);
    p.deadline_ns = fg_next_deadline(p.deadline_ns, now, p.step_ns);
}

// True means this flip has been dealt with here, as a held frame or a repeat under a running plan.
// False leaves showing it to the caller.
bool framegen_exec_present(const RenderRingRecordHeader* header, const uint8_t* payload, bool skip) {
    uint32_t args[8] = {}, argc = 0;
    if (!gl_present_record_args(payload, header->payload_bytes, args, &argc)) return false;
    FgPresentRect rect{};
    if (header->type == kRecordPresent && argc >= 7) {
        rect = FgPresentRect{int32_t(args[0]), int32_t(args[1]), int32_t(args[2]), int32_t(args[3]), 0, 0,
                             int32_t(args[4]), int32_t(args[5]), int32_t(args[6]), glc.vram_scale};
    } else if (header->type == kRecordPresentWide && argc >= 6) {
        // The display's width is the surface without its two margins: 426 - 2 * 53 = 320. If that
        // is not positive, 320 is used.
        const int w = gwide.width - 2 * gwide.margin;
        rect = FgPresentRect{int32_t(args[0]), int32_t(args[1]), w > 0 ? w : 320,  int32_t(args[2]), 1,
                             gwide.width,      int32_t(args[3]), int32_t(args[4]), int32_t(args[5]), glc.vram_scale};
    } else {
        return false;
    }
    const uint64_t now = gl_monotonic_ns();
    // Set by framegen_context_release; the old lists are forgotten before this flip is recorded,
    // so it cannot be paired with one from before the release.
    if (fgl.history_reset) {
        fgl.history_reset = false;
        fg_record_forget_history();
    }
    if (const char* h = fgc.hold_reason.exchange(nullptr)) fgc.last_hold = h;
    uint32_t state[kFgStateWords];
    framegen_capture_draw_state(state);
    int32_t fv = 1;
    // Passes the number this flip will have if it is new. The counter itself goes up only after
    // repeats have been sorted out.
    const int kind = fg_record_present(rect, fgc.flips + 1, state, &fv);
    FramePlan& p = fgl.plan;
    if (kind == kFgDup) {
        fgc.dups++;
        // While a plan runs the repeat of the last picture is not shown:
        // the planner shows the generated frames in its place.
        return p.active;
    }
    fgc.flips++;
    fgc.flip_vblanks.store(fv);
    fgc.real_cpu_ms = gl_render_cpu_frame_avg() * 1000.0;
    fgc.real_gpu_ms = gl_render_gpu_frame_avg() * 1000.0;
    collect_gen_queries(fg_tick_step(1, fv / framegen_guest_rate(), fgc.display_hz.load()));
    // A new picture came before the plan finished. The held frame is shown first to keep the
    // order, and generated frames not yet reached are dropped.
    if (p.active) {
        if (p.next <= p.count) fgc.flushed++;
        end_plan(now);
    }
    fgc.noplan_why[0] = 0;

    // Health: a late guest, a producer that waited on the render thread.
    const bool is_recent = recent(now);
    const double g = framegen_guest_rate();
    // The exchange consumes the flag, so one late report is judged once. It trips the breaker only
    // if a generated frame was shown recently, and not when reprojection took under 3 ms of CPU
    // time.
    if (framegen_guest_late.exchange(0) != 0) {
        if (is_recent && !(fgc.reprojection != 0 && fgc.gen_cpu_ms < 3.0))
            framegen_trip("guest late");
        else
            fgc.ignored_late++;
    }
    const uint64_t waits = producer_wait_ns();
    // The min keeps the unsigned difference at zero if the total ever drops below the remembered
    // one.
    const double waited = double(waits - std::min(waits, last_wait_ns)) * 1e-9;
    last_wait_ns = waits;
    // More than a quarter of the frame's own time: with two vblanks at 60 Hz the limit is about
    // 8.3 ms.
    if (waited > fv * 0.25 / g) {
        if (is_recent)
            framegen_trip("queue backed up");
        else
            fgc.ignored_bp++;
    } else if (waited > 0) {
        fgc.ignored_bp++;
    }

    const double t = fv / g, r = fgc.display_hz.load();
    const int32_t slots = fg_refresh_slots(t, r);
    fgc.slots = slots;
    const double now_s = double(now) * 1e-9;
    const double swap = fgc.swap_seconds.load();
    const double real_cost = fv * gl_render_cpu_frame_avg() + swap;
    const double step = fg_tick_step(1, t, r);
    FgCostEstimator* cost = framegen_cost();
    const double estimate = fg_cost_estimate(cost, now_s, step);
    fgc.gen_seconds.store(estimate);
    int32_t n = 0;
    int cause = -1;
    if (fgc.forced != 0) {
        // Forced mode skips the breaker, queue, hold and cost tests. One slot is left for the real
        // frame, so 4 slots give 3 generated frames, and fewer than 3 still give 1.
        n = slots < 3 ? 1 : slots - 1;
    } else if (fg_breaker_closed(framegen_breaker(), now_s) == 0) {
        // The cause numbers index the np counters: 0 breaker, 1 more than one frame queued, 2 a
        // hold still running, 3 no room in the time budget.
        cause = 0;
    } else if (render_ring_frames_queued() > 1) {
        cause = 1;
    } else if (fgc.hold_until_ns.load() > now) {
        cause = 2;
    } else {
        n = fg_frames_to_generate(fg_ceiling_current(framegen_ceiling(), now_s), t, fg_effective_rate(t, r), real_cost,
                                  estimate + swap, 0.85);
        if (n == 0) cause = 3;
    }
    if (skip) n = 0;
    char why[96];
    const char* problem = fg_record_pair_problem(why, sizeof why);
    // A pair that cannot be used stops even forced generation, and the text is kept as the reason.
    if (problem[0] != 0) {
        std::snprintf(fgc.noplan_why, sizeof fgc.noplan_why, "%s", problem);
        n = 0;
    }
    // No solve is run when n is already 0. In forced mode a failed solve keeps the plan, and the
    // frames are then replayed at their recorded positions because have_placement is false.
    if (n > 0 && !solve_pair(fgr.lists[fgr.older], fgr.lists[fgr.newer], n) && fgc.forced == 0) n = 0;
    fgc.last_n = n;
    if (n == 0) {
        fgc.not_planned++;
        if (cause >= 0) fgc.np[cause]++;
        return false;
    }
    // The real frame goes into the hold target, shown after the plan (drawn
    // in full: the window's image is not what it shows).
    gl_present_forget(gbook.settle);
    fgl.hold_requested = true;
    framegen_replay_present(header->type, payload, header->payload_bytes);
    fgl.hold_requested = false;
    if (fgc.reprojection) framegen_copy_source(fgr.newer);

    // The planner presents from this record on later calls, so it keeps its own copy of the
    // payload.
    p.present_copy.assign(payload, payload + header->payload_bytes);
    p.present_type = header->type;
    p.older = fgr.older;
    p.newer = fgr.newer;
    p.count = n;
    p.next = 1;
    p.t0_ns = now;
    p.interval_ns = uint64_t(t * 1e9);
    p.step_ns = uint64_t(fg_tick_step(n, t, r) * 1e9);
    // The previous rhythm is kept if its next deadline lies within one step: with 8 ms steps, 5 ms
    // ahead stays, while 12 ms ahead or a time already past becomes now.
    if (!(p.deadline_ns > now && p.deadline_ns <= now + p.step_ns)) p.deadline_ns = now;
    // Remembers how many frames were submitted; framegen_plan compares it to notice that the guest
    // has delivered another.
    p.frame_id = submitted_frames();
    p.active = true;
    fgc.running_count = n;
    // The first generated frame may be due at once, so the planner runs here. A nonzero result is
    // the time of its next call.
    const uint64_t next = framegen_plan(nullptr, now);
    if (next != 0) render_thread_pull_periodic(next);
    return true;
}

// Takes at most one step per call and returns when it wants to run again, or 0 when the plan is
// over.
uint64_t framegen_plan(void*, uint64_t now) {
    FramePlan& p = fgl.plan;
    if (!p.active) return 0;
    const uint64_t submitted = submitted_frames();
    const int64_t queued = render_ring_frames_queued();
    // New work from the guest comes first: the plan ends with the held real frame instead of
    // making the queue wait. Forced mode carries on.
    if (fgc.forced == 0 && (queued > 0 || submitted != p.frame_id)) {
        const bool new_frame = submitted != p.frame_id;
        // The ceiling is lowered only when frames pile up without a new submission and a generated
        // frame was shown recently.
        if (!new_frame && queued > 1 && recent(now)) {
            fgc.trips_behind++;
            fg_ceiling_lower(framegen_ceiling(), p.count, double(now) * 1e-9);
        }
        p.frame_id = submitted;
        if (p.next <= p.count) {
            if (!new_frame)
                fgc.end_ahead++;
            else
                fgc.end_bp++;
            fgc.flushed++;
        }
        end_plan(now);
        return 0;
    }
    if (now < p.deadline_ns) return p.deadline_ns;
    // Reached one step after the last generated frame, which gives the real frame its own place in
    // the rhythm.
    if (p.next > p.count) {
        end_plan(now);
        return 0;
    }
    // The phase follows the clock and not p.next, so a late call still shows the pose for its
    // moment. At zero or below there is none left to show and the real frame follows.
    const double t = fg_next_phase(now - std::min(now, p.t0_ns), p.step_ns, p.interval_ns);
    if (t <= 0) {
        fgc.flushed++;
        fgc.end_phase++;
        end_plan(now);
        return 0;
    }
    const double budget = double(p.step_ns) * 1e-9;
    // The real frame's timing stops while a frame is generated.
    executor_timing_pause();
    gl_gpu_timing_yield_query();
    collect_gen_queries(budget);
    // With three results pending the fourth query is still free; with four, beginning another
    // would reuse one whose result has not been read.
    const bool timed = gen_timer_usable() && fgl.issued - fgl.completed <= 3;
    if (timed) gl.BeginQuery(GL_TIME_ELAPSED, fgl.queries[fgl.issued % 4]);
    const uint64_t start = gl_monotonic_ns();
    const bool shown = generate(t);
    const double cpu = double(gl_monotonic_ns() - start) * 1e-9;
    fgc.gen_cpu_ms = cpu * 1000.0;
    if (timed) {
        gl.EndQuery(GL_TIME_ELAPSED);
        fgl.query_cpu_ns[fgl.issued % 4] = uint64_t(cpu * 1e9);
        fgl.issued++;
    }
    if (shown) {
        // CPU time stands in for the cost only when no query ran; otherwise the GPU result arrives
        // through collect_gen_queries.
        if (!timed) {
            fg_cost_sample(framegen_cost(), cpu, budget);
            fgc.gen_seconds.store(framegen_cost()->estimate);
        }
        int w = 0, h = 0;
        SDL_GL_GetDrawableSize(glc.window, &w, &h);
        gl_present_shot_generated(w, h);
        swap_window();
        fgc.generated.fetch_add(1);
        p.last_generated_ns.store(now);
    }
    executor_timing_resume();
    // Advances even when generate refused the frame, so a refusal uses up its turn and the plan
    // still comes to an end.
    p.next++;
    p.deadline_ns = fg_next_deadline(p.deadline_ns, now, p.step_ns);
    return p.deadline_ns;
}

int framegen_debug_source_y() {
    const FramePlan& p = fgl.plan;
    const int i = p.older_is_source ? p.older : p.newer;
    return i >= 0 ? fgr.lists[i].y : -1;
}

// Draws one generated frame from the current pair without starting a plan or swapping. With
// use_solve at 0 the camera placement is dropped, so no camera warp or reprojection is applied.
int framegen_debug_render(double t, int use_solve, int blit) {
    if (fgr.newer < 0 || fgr.older < 0) return 0;
    FramePlan& p = fgl.plan;
    p.newer = fgr.newer;
    p.older = fgr.older;
    if (use_solve == 0) {
        fgl.have_placement = false;
        p.older_is_source = 0;
    } else if (!solve_pair(fgr.lists[p.older], fgr.lists[p.newer], 1)) {
        return 0;
    }
    return generate(t, blit != 0) ? 1 : 0;
}

void framegen_context_release() {
    FramePlan& p = fgl.plan;
    if (p.active) {
        if (p.next <= p.count) fgc.flushed++;
        // The held frame has to be shown while the context still exists, because ending the plan
        // makes GL calls.
        gl_framegen_end_plan(gl_monotonic_ns());
    }
    fgl.history_reset = true;
}
