// Plain passes and their images: the three frame-image slots that hold a
// guest frame and the in-between images drawn at phases after it, the
// planner state (present clock, per-interval accumulators, the cost record),
// and the presents of the due images between guest frames.
//
// Times are in ticks of the pass clock (nanoseconds of the present path's clock).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/time/clock.h"
#include "debug/rings/timing_rings.h"
#include "framegen/passes/render_pass.h"
#include "gte/widescreen/widescreen.h"
#include "render_gl/gl/context/gl_context.h"
#include "render_gl/gl/draw/gl_internal.h"
#include "render_gl/neighbours.h"
#include "render_gl/passes/gl_passes_internal.h"
#include "render_gl/present/timing/present_cadence.h"
#include "render_gl/thread/gl_threaded.h"

namespace {

constexpr double kTicksPerSecond = 1e9;

struct Slot {
    FrameImageSlot info{};
    GlTarget image[kFrameImages];
};

struct Images {
    Slot slot[kFrameSlots];
    int shown = -1;       // the slot the present path shows
    int generation = -1;  // the slot the current plan fills
    uint64_t sequence = 0;
    // What the present path captures and how it blends.
    int capture_w = 0, capture_h = 0, source_path = 0, blend_mode = 0;
    // The present crop: offset from the display start, width, height (a
    // width of 0: none).
    int crop[4] = {0, 0, 0, 0};
    PassImagePresenter presenter = nullptr;
};

struct Planner {
    PresentClock clock{};
    double guest_fps = 0;
    PassCostRecord cost{};
    int cost_w = 0, cost_h = 0;
    double idle = 0, prior = 0, present = 0, reserve = 0;
    uint32_t flips = 0;
    PassPlanDiag plan{};
    PassPresentDiag diag{};
};

Images im;
Planner pl;

// The present path's clock (pace_counter) in nanoseconds, so the images'
// times and the cadence's present times are on one clock; the runner
// reports pass costs (durations) in nanoseconds too.
double now_ticks() {
    const uint64_t f = pace_frequency();
    return f != 0 ? static_cast<double>(pace_counter()) * (kTicksPerSecond / static_cast<double>(f)) : 0;
}

double ms(double ticks) { return ticks * 1000.0 / kTicksPerSecond; }

int scale() { return glc.vram_scale > 0 ? glc.vram_scale : 1; }

// Copies the rectangle of the internal-resolution surface (at scale) into
// an image of a slot.
void copy_from_surface(GlTarget& t, const int rect[4]) {
    const int S = scale();
    gl_flush_untextured();
    gl_flush_textured();
    gl.BindFramebufferDriver(GL_READ_FRAMEBUFFER, glc.vram_hr_fbo);
    gl.BindFramebufferDriver(GL_DRAW_FRAMEBUFFER, t.fbo);
    gl.BlitFramebuffer(rect[0] * S, rect[1] * S, (rect[0] + rect[2]) * S, (rect[1] + rect[3]) * S, 0, 0, t.w, t.h,
                       GL_COLOR_BUFFER_BIT, GL_NEAREST);
    gl.BindFramebufferDriver(GL_FRAMEBUFFER, 0);
}

// Whether the centre of a wide surface must come from the 4:3 surface
// before its rows are read: batches inside the 4:3 span may not have been
// drawn into it. Only without a stretched backdrop or HUD tags (they draw
// into the centre themselves) and without a shift (the centre then lies
// at the margin).
bool wide_centre_from_surface(const GlWideSlot& w) {
    const GlWideEngineWords words = gl_wide_engine_words();
    return words.backdrop == 0 && words.hud_tagging == 0 && gwide.params_on == 0 && 2 * gwide.margin < gwide.width &&
           w.scale == scale();
}

// Copies the rectangle's rows of the wide surface that widens it, across
// the whole wide width, into an image of a slot; false when that surface
// is gone.
bool copy_from_wide(GlTarget& t, const int rect[4]) {
    GlWideSlot* w = gl_wide_slot_for_key(rect[0]);
    if (w == nullptr) return false;
    gl_flush_untextured();
    gl_flush_textured();
    gl_flush_wide_queue();
    const int L = w->scale, W = gwide.width, M = gwide.margin, y = rect[1], h = rect[3];
    gl.Disable(GL_SCISSOR_TEST);
    if (wide_centre_from_surface(*w)) {
        const int core = std::min(rect[2], W - 2 * M);
        gl.BindFramebufferDriver(GL_READ_FRAMEBUFFER, glc.vram_hr_fbo);
        gl.BindFramebufferDriver(GL_DRAW_FRAMEBUFFER, w->fbo);
        gl.BlitFramebuffer(rect[0] * L, y * L, (rect[0] + core) * L, (y + h) * L, M * L, y * L, (M + core) * L,
                           (y + h) * L, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        gl_wide_grow_box(*w, M, y, M + core, y + h);
    }
    gl.BindFramebufferDriver(GL_READ_FRAMEBUFFER, w->fbo);
    gl.BindFramebufferDriver(GL_DRAW_FRAMEBUFFER, t.fbo);
    gl.BlitFramebuffer(0, y * L, W * L, (y + h) * L, 0, 0, t.w, t.h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    gl.BindFramebufferDriver(GL_FRAMEBUFFER, 0);
    return true;
}

// The pass image of a slot's capture: of the wide surface or of the 4:3
// surface. False when there was nothing to copy from.
bool copy_capture(GlTarget& t, const FrameImageSlot& f) {
    if (f.wide) return copy_from_wide(t, f.capture_rect);
    copy_from_surface(t, f.capture_rect);
    return true;
}

// Image 0 again from the surface: the guest frame that is on screen now.
void sample_prepare(Slot& s) {
    if (s.image[0].fbo && glc.vram_hr_fbo) copy_capture(s.image[0], s.info);
}

void forget_images(Slot& s) {
    for (GlTarget& t : s.image) gl_target_free(t);
    s.info.count = 0;
}

// Makes sure the slot has n images of w x h.
bool reserve(Slot& s, uint32_t n, int w, int h, RenderPassGlDiag& d, uint64_t* created) {
    if (n > kFrameImages || n > frame_image_capacity(w, h)) {
        d.reason = "generation_slot_cap";
        return false;
    }
    if (s.info.width != w || s.info.height != h) {
        forget_images(s);
        s.info.width = w;
        s.info.height = h;
    }
    for (uint32_t i = 0; i < n; ++i) {
        if (s.image[i].fbo) continue;
        GLenum before = 0;
        if (!gl_target_ensure(s.image[i], GL_RGBA8, w, h, false, &before, created)) {
            d.reason = "generation_texture";
            d.resource = "generation_texture";
            d.gl_error_before = before;
            d.gl_error = gl.GetError();
            d.fbo_status = glc.last_fbo_status;
            return false;
        }
    }
    return true;
}

// The first slot that is neither shown nor valid; when all others are
// valid, the other one with the lowest sequence number (an empty slot's key
// is 0, below every sequence number).
int pick_generation_slot() {
    uint32_t mask = 0;
    uint64_t keys[kFrameSlots];
    for (int i = 0; i < kFrameSlots; ++i) {
        if (i != im.shown) mask |= 1u << i;
        keys[i] = im.slot[i].info.valid ? im.slot[i].info.sequence : 0;
    }
    return present_slot_pick(mask, keys, kFrameSlots);
}

void record_slot(RenderPassGlDiag& d, int index) {
    d.generation = index;
    if (index < 0) return;
    const FrameImageSlot& f = im.slot[index].info;
    d.valid = f.valid;
    d.promoted = f.promoted;
    std::memcpy(d.generation_rect, f.capture_rect, sizeof d.generation_rect);
}

PassPlanInput plan_input(uint32_t span, uint32_t lead, uint32_t capacity, double cost) {
    PassPlanInput in{};
    in.next_present = pl.clock.next_present;
    in.period = pl.clock.present_period;
    in.next_interval_start = pl.clock.next_interval_start;
    in.ticks_per_frame = pl.guest_fps > 0 ? kTicksPerSecond / pl.guest_fps : 0;
    in.span_frames = span;
    in.lead_frames = lead;
    in.cost = cost;
    in.percentage = pass_budget_percentage();
    const uint32_t slot_cap = frame_image_capacity(im.capture_w, im.capture_h);
    in.count_limit = std::min(capacity, slot_cap - 1);
    return in;
}

}  // namespace

// ---- the slots, for the pass front end ----

void pass_images_choose(RenderPassGlDiag& d, int capture) {
    if (capture) {
        record_slot(d, pick_generation_slot());
    } else {
        record_slot(d, im.generation);
    }
}

GlWideSlot* pass_wide_surface(int x) {
    if (im.source_path != 1 || gwide.width <= 0) return nullptr;
    return gl_wide_slot_for_key(x);
}

int pass_images_begin(int x, int y, int w, int h, const int capture_rect[4], bool wide, int capture, int span_frames,
                      RenderPassGlDiag& d, uint64_t* created) {
    const int S = scale();
    d.capture_w = im.capture_w;
    d.capture_h = im.capture_h;
    d.source_path = im.source_path;
    const int rect[4] = {x, y, w, h};
    if (!capture) {
        // A further image of the slot the plan's first pass opened.
        const int g = im.generation;
        const FrameImageSlot* f = g >= 0 ? &im.slot[g].info : nullptr;
        if (!f || !f->valid || f->promoted || std::memcmp(f->rect, rect, sizeof rect) != 0 ||
            f->wide != (wide ? 1 : 0)) {
            d.reason = "generation_state";
            return 0;
        }
        return 1;
    }
    // The images are of what the present captures: the 4:3 surface (the
    // part of the rectangle the present crop names), or the wide surface's
    // rows across its whole width.
    const int cw = (wide ? gwide.width : capture_rect[2]) * S, ch = capture_rect[3] * S;
    if (cw != im.capture_w || ch != im.capture_h || im.source_path != (wide ? 1 : 0)) {
        d.reason = "capture_size";
        return 0;
    }
    const int g = d.generation;
    if (g < 0) {
        d.reason = "generation_reserve";
        return 0;
    }
    Slot& s = im.slot[g];
    if (!reserve(s, 1, cw, ch, d, created)) return 0;
    FrameImageSlot& f = s.info;
    const int width = f.width, height = f.height;
    f = FrameImageSlot{};
    f.width = width;
    f.height = height;
    f.sequence = ++im.sequence;
    f.guest_cycle = sched_current_cycle();
    std::memcpy(f.rect, rect, sizeof rect);
    std::memcpy(f.capture_rect, capture_rect, sizeof f.capture_rect);
    f.span = static_cast<uint32_t>(std::max(1, span_frames));
    f.flip_shown = pass_flip_shown();
    f.source_path = im.source_path;
    f.wide = wide ? 1 : 0;
    // Image 0 is the guest frame itself, as the guest drew it.
    copy_capture(s.image[0], f);
    f.alphas[0] = 0;
    f.count = 1;
    f.valid = 1;
    im.generation = g;
    record_slot(d, g);
    return 1;
}

void pass_images_end(uint32_t alpha, bool keep, uint64_t* created) {
    const int g = im.generation;
    if (g < 0 || !keep || alpha == 0) return;
    Slot& s = im.slot[g];
    FrameImageSlot& f = s.info;
    if (!f.valid || f.promoted || f.count > 16 || f.count >= frame_image_capacity(f.width, f.height)) return;
    RenderPassGlDiag scratch{};
    if (!reserve(s, f.count + 1, f.width, f.height, scratch, created)) return;
    const uint32_t n = f.count;
    while (gl.GetError() != GL_NO_ERROR) {
    }
    if (!copy_capture(s.image[n], f) || gl.GetError() != GL_NO_ERROR) return;
    // In by alpha: right after the last image whose alpha is not above it,
    // never before the guest frame's image 0.
    uint32_t pos = 1;
    for (uint32_t i = n - 1; i >= 1; --i)
        if (f.alphas[i] <= alpha) {
            pos = i + 1;
            break;
        }
    GlTarget fresh = s.image[n];
    for (uint32_t i = n; i > pos; --i) {
        f.alphas[i] = f.alphas[i - 1];
        s.image[i] = s.image[i - 1];
    }
    f.alphas[pos] = alpha;
    s.image[pos] = fresh;
    f.count = n + 1;
}

void pass_images_release() {
    for (Slot& s : im.slot) {
        forget_images(s);
        s.info = FrameImageSlot{};
    }
    const PassImagePresenter presenter = im.presenter;
    im = Images{};
    im.presenter = presenter;
    pl = Planner{};
}

const FrameImageSlot* pass_frame_slot(int index) {
    return index >= 0 && index < kFrameSlots ? &im.slot[index].info : nullptr;
}

uint32_t pass_frame_slot_texture(int index, uint32_t image) {
    if (index < 0 || index >= kFrameSlots || image >= im.slot[index].info.count) return 0;
    return im.slot[index].image[image].texture;
}

int pass_image_textures(uint64_t* bytes) {
    gl_borrow_for_caller("pass_image_textures");
    int n = 0;
    uint64_t sum = 0;
    for (const Slot& s : im.slot)
        for (const GlTarget& t : s.image)
            if (t.texture) {
                ++n;
                sum += uint64_t(t.w) * uint64_t(t.h) * 4;
            }
    if (bytes) *bytes = sum;
    return n;
}

// ---- the present path's side ----

void pass_present_set_capture(int w, int h, int source_path, int blend_mode) {
    im.capture_w = w;
    im.capture_h = h;
    im.source_path = source_path;
    im.blend_mode = blend_mode;
}

void pass_present_set_crop(int x, int y, int width, int height) {
    const bool set = width > 0 && height > 0;
    const int crop[4] = {set ? x : 0, set ? y : 0, set ? width : 0, set ? height : 0};
    std::memcpy(im.crop, crop, sizeof crop);
}

bool pass_present_crop(int out[4]) {
    if (im.crop[2] <= 0 || im.crop[3] <= 0) return false;
    std::memcpy(out, im.crop, sizeof im.crop);
    return true;
}

void pass_present_install(PassImagePresenter presenter) { im.presenter = presenter; }

PresentClock* pass_present_clock() { return &pl.clock; }

void pass_present_note(double idle_ticks, double present_ticks) {
    if (std::isfinite(idle_ticks) && idle_ticks > 0) pl.idle += idle_ticks;
    if (std::isfinite(present_ticks) && present_ticks > 0) {
        pl.present += present_ticks;
        pl.reserve = pass_timing_average(pl.reserve, present_ticks);
    }
}

void pass_present_unmatched_flip() { ++pl.diag.unmatched_flips; }

int pass_present_publish(double now, double guest_fps, double display_hz, int slot) {
    if (pl.flips < 0xFFFFFFFFu) ++pl.flips;
    pl.guest_fps = guest_fps;
    present_clock_start_full(&pl.clock, now, kTicksPerSecond, guest_fps, display_hz);
    if (slot < 0 || slot >= kFrameSlots || guest_fps <= 0) return -1;
    Slot& s = im.slot[slot];
    FrameImageSlot& f = s.info;
    if (!f.valid || f.promoted) return -1;
    f.promoted = 1;
    f.start = now;
    f.duration = f.span * (kTicksPerSecond / guest_fps);
    im.shown = slot;
    if (im.generation == slot) im.generation = -1;
    ++pl.diag.promotions;
    pl.diag.frame_images = f.count;
    // The frame that just flipped is where the images lead to.
    if (!f.flip_shown) sample_prepare(s);
    return slot;
}

int pass_present_flip(double now, double guest_fps, double display_hz) {
    return pass_present_publish(now, guest_fps, display_hz, im.generation);
}

void pass_present_drop(int slot) {
    if (slot < 0 || slot >= kFrameSlots) return;
    im.slot[slot].info.valid = 0;
    if (im.generation == slot) im.generation = -1;
}

void pass_present_reset() {
    for (Slot& s : im.slot) s.info.valid = s.info.promoted = 0;
    im.shown = im.generation = -1;
    pass_present_set_crop(0, 0, 0, 0);
    present_clock_reset(&pl.clock);
}

double pass_clock_now() { return now_ticks(); }

int pass_present_shown() { return im.shown; }

// ---- planning, cost, presents ----

uint32_t pass_plan(uint32_t span_frames, uint32_t lead_frames, uint32_t* alphas, uint32_t capacity,
                   uint32_t* wanted) {
    gl_borrow_for_caller("pass_plan");
    if (wanted) *wanted = 0;
    const double idle = pl.idle, prior = pl.prior, present = pl.present;
    const uint32_t flips = pl.flips;
    pl.idle = pl.prior = pl.present = 0;
    pl.flips = 0;
    if (capacity == 0 || !alphas || !pass_ready() || flips == 0 || pl.clock.present_period <= 0 ||
        pl.clock.next_interval_start <= 0)
        return 0;
    if (frame_image_capacity(im.capture_w, im.capture_h) <= 1) return 0;
    const bool same_size = pl.cost_w == im.capture_w && pl.cost_h == im.capture_h;
    PassPlanInput in = plan_input(span_frames, lead_frames, capacity, same_size ? pass_cost_average() : 0);
    in.present_ticks = present;
    in.idle_ticks = idle;
    in.prior_pass_ticks = prior;
    in.present_reserve = pl.reserve;
    uint32_t want = 0;
    double budget = 0;
    uint32_t n = pass_plan_compute(in, alphas, capacity, &want, &budget);
    if (want > 0 && same_size && pass_cost_remeasure_due()) {
        ++pl.diag.cost_rewarms;
        in.cost = 0;
        n = pass_plan_compute(in, alphas, capacity, &want, &budget);
    }
    PassPlanDiag& d = pl.plan;
    ++d.plans;
    d.frame = host_frame_counter();
    d.idle_ms = ms(idle);
    d.present_ms = ms(present);
    d.prior_pass_ms = ms(prior);
    d.present_reserve_ms = ms(pl.reserve);
    d.spare_ms = ms(std::max(0.0, present + idle - 2 * pl.reserve));
    d.frame_ms = ms(in.ticks_per_frame);
    d.cost_ms = ms(in.cost);
    d.budget_ms = ms(budget);
    d.wanted = want;
    d.planned = n;
    if (want > 0 && n == 0 && budget <= 0) ++d.zero_credit_refusals;
    if (wanted) *wanted = want;
    return n;
}

void pass_note_cost(double ticks) {
    gl_borrow_for_caller("pass_note_cost");
    if (pl.cost_w != im.capture_w || pl.cost_h != im.capture_h) {
        pl.cost = PassCostRecord{};
        pl.cost_w = im.capture_w;
        pl.cost_h = im.capture_h;
    }
    pass_cost_note(&pl.cost, ticks, pass_textures_created_since_begin());
    if (std::isfinite(ticks) && ticks > 0) pl.prior += ticks;
}

double pass_cost_average() { return pass_cost_average_of(&pl.cost); }
int pass_cost_remeasure_due() { return pass_cost_remeasure_due_of(&pl.cost); }

void pass_plan_diag(PassPlanDiag* out) {
    if (out) *out = pl.plan;
}

void pass_diag(PassPresentDiag* out) {
    gl_borrow_for_caller("pass_diag");
    if (!out) return;
    *out = pl.diag;
    out->cost_us = static_cast<uint64_t>(pass_cost_average() / 1000.0);
    out->frame_images = im.shown >= 0 ? im.slot[im.shown].info.count : 0;
}

int present_frame_image(double now) {
    if (im.shown < 0) return 0;
    Slot& s = im.slot[im.shown];
    FrameImageSlot& f = s.info;
    if (!f.valid || !f.promoted || !(f.duration > 0) || f.source_path != im.source_path ||
        f.width != im.capture_w || f.height != im.capture_h)
        return 0;
    const double phase = (now - f.start) / f.duration;
    uint32_t lo = 0, hi = 0;
    double t = 0;
    if (!frame_image_pick(f.alphas, f.count, im.blend_mode == 2, &lo, &hi, &t, phase)) {
        if (phase > 4) {
            f.valid = 0;
            ++pl.diag.expired;
        }
        return 0;
    }
    if (!im.presenter || !im.presenter(s.image[lo].texture, s.image[hi].texture, t, f.width, f.height)) return 0;
    ++pl.diag.pass_presents;
    if (lo != hi) ++pl.diag.blended_presents;
    if (phase > 65.0 / 64.0) ++pl.diag.late_presents;
    return 1;
}

void present_clock_advance(PresentClock* clock) {
    if (clock && clock->present_period > 0) clock->next_present += clock->present_period;
}

void pass_service_presents() {
    gl_borrow_for_caller("pass_service_presents");
    if (!pass_ready() || pass_gl_open() || pl.guest_fps <= 0) return;
    const double frame = kTicksPerSecond / pl.guest_fps;
    double due = 0;
    while (present_clock_due(&pl.clock, now_ticks(), &due, pl.clock.interval_end + frame)) {
        // The frame-timing record sees the present as paced, then its swap
        // beginning.
        frame_timing_mark(1);
        const int presented = present_frame_image(due);
        frame_timing_mark(2);
        if (!presented) break;
        present_clock_advance(&pl.clock);
        ++pl.diag.early_presents;
    }
}
