// Temporal blending of presents. The host presents once per guest VBlank;
// with blending on, a surface or wide present copies the displayed area into
// a two-frame history instead of drawing it, and the cadence below shows
// blends of the previous and the current guest frame at the display's
// refresh times until the guest frame's interval is over. Nothing moves
// pixels (no motion vectors): an in-between image is a mix of two frames.
#include "render_gl/present/temporal_blend.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/time/clock.h"
#include "core/time/vblank.h"
#include "framegen/vr/xr_bridge.h"
#include "render_gl/dynres/dynres.h"
#include "render_gl/gl/draw/gl_internal.h"
#include "render_gl/passes/gl_passes.h"
#include "render_gl/post/post_chain.h"
#include "render_gl/present/aspect_code.h"
#include "render_gl/present/images/png_writer.h"
#include "render_gl/present/present.h"
#include "render_gl/present/timing/present_cadence.h"
#include "render_gl/thread/gl_present_slots.h"
#include "render_gl/thread/gl_threaded.h"
#include "render_gl/thread/render_executor.h"
#include "render_gl/thread/render_thread.h"

namespace {

constexpr int kRecordInterpSuppress = 30;

struct Settings {
    bool enabled = false;
    double host_hz = 0, target_rate = 0, guest_rate = 0;
    // Linear is the blend a session starts with (the mods' unset blend is
    // the linear crossfade).
    bool linear = true, adaptive = false;
    bool flip_aware = false;
    bool suppressed = false;
    int vr_seen = 0;
    bool diag = false;
} cfg;

struct History {
    GLuint tex[2] = {0, 0};
    GLuint scratch_fbo = 0;
    int held = 0;
    int cur = 0, prev = 0;
    int cap_w = 0, cap_h = 0;  // the textures' size
    int src_w = 0, src_h = 0;  // the scaled source it was made for
    int kind = -1;
    uint32_t aspect = 0;
    bool smooth = false;
    int key_x = -1, key_y = -1;
    // The picture's place in its screen: x, y, width, height, screen width
    // and height.
    int place[6] = {0, 0, 1, 1, 1, 1};
    CaptureState flips{1, 0};
    // The captured frame's surface for the post-processing chain; its
    // effects read the surface's masks once per captured frame.
    struct {
        GLuint fbo, texture;
        float rect[6];
        bool valid, fresh;
    } post{};
    double offset = 0, factor = 1;
    PresentClock clock{};
    // The in-between sample chosen for the frame just taken (-1: none),
    // published when the cadence shows that frame.
    int pending = -1;
    // A published sample whose images are still to be dumped (-1: none).
    int dump_pending = -1;
    bool flipped = false;
    // Counters.
    uint64_t captures = 0, repeats = 0, blended = 0, published = 0, dropped = 0;
    uint64_t dump_number = 0;
    // Timing: slept waiting for present times, spent in blended presents;
    // the cadence line's last report.
    uint64_t slept_ticks = 0, blend_ticks = 0;
    uint64_t line_at = 0, line_captures = 0, line_blended = 0;
} hist;

// The held frame of kind 2: the display area at capture size.
struct Held {
    GLuint tex = 0;
    int w = 0, h = 0;
    int place[6] = {0, 0, 1, 1, 1, 1};
    uint32_t aspect = 0;
    bool smooth = false;
} held;

bool env_diag() {
    const char* v = std::getenv("PSX_GL_INTERP_DIAG");
    return v != nullptr && v[0] != '0';
}

// The VR surface state; a change starts the history afresh.
bool vr_live() {
    const int vr = xr_surface_active() != 0 ? 1 : 0;
    if (vr != cfg.vr_seen) {
        cfg.vr_seen = vr;
        temporal_history_reset();
    }
    return vr != 0;
}

// In high-resolution window mode a capture never stores more pixels than
// the window shows of the picture.
void capture_size(int w, int h, uint32_t aspect_code, int* out_w, int* out_h) {
    *out_w = w, *out_h = h;
    if (!ghires.mode || glc.window == nullptr) return;
    int ww = 0, wh = 0;
    SDL_GL_GetDrawableSize(glc.window, &ww, &wh);
    if (ww <= 0 || wh <= 0) return;
    int num = 4, den = 3, vx = 0, vy = 0, vw = 0, vh = 0;
    present_aspect_of_code(aspect_code, &num, &den);
    present_aspect_fit(ww, wh, num, den, &vx, &vy, &vw, &vh);
    if (static_cast<int64_t>(vw) * vh < static_cast<int64_t>(w) * h && vw > 0 && vh > 0) *out_w = vw, *out_h = vh;
}

void set_filter(GLuint texture, bool smooth) {
    gl.BindTexture(GL_TEXTURE_2D, texture);
    const GLint f = smooth ? GL_LINEAR : GL_NEAREST;
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, f);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, f);
}

// The scaled source rectangle of `fbo` into `texture` (tw x th): a straight
// copy at equal sizes, else a blit through the scratch framebuffer.
void copy_area(GLuint fbo, int sx, int sy, int sw, int sh, GLuint texture, int tw, int th, bool smooth) {
    gl.Disable(GL_SCISSOR_TEST);
    gl.BindFramebufferDriver(GL_READ_FRAMEBUFFER, fbo);
    if (tw == sw && th == sh) {
        gl.BindTexture(GL_TEXTURE_2D, texture);
        gl.CopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, sx, sy, sw, sh);
        gl.BindTexture(GL_TEXTURE_2D, 0);
    } else {
        if (hist.scratch_fbo == 0) gl.GenFramebuffers(1, &hist.scratch_fbo);
        gl.BindFramebufferDriver(GL_DRAW_FRAMEBUFFER, hist.scratch_fbo);
        gl.FramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
        gl.BlitFramebuffer(sx, sy, sx + sw, sy + sh, 0, 0, tw, th, GL_COLOR_BUFFER_BIT,
                           smooth ? GL_LINEAR : GL_NEAREST);
    }
    gl.BindFramebufferDriver(GL_FRAMEBUFFER, 0);
    gl_bind_window(GL_FRAMEBUFFER);
}

// (Re)creates a texture of w x h.
void ensure_texture(GLuint& texture, int w, int h) {
    if (texture == 0) {
        texture = gl_texture_create(GL_RGBA8, w, h, GL_RGBA, GL_UNSIGNED_BYTE);
        return;
    }
    gl.BindTexture(GL_TEXTURE_2D, texture);
    gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    gl.BindTexture(GL_TEXTURE_2D, 0);
}

// The picture's part of the fitted viewport (GL counts lines from the
// bottom), as the surface present places it.
void picture_viewport(const int place[6], int vx, int vy, int vw, int vh, int* px, int* py, int* pw, int* ph) {
    const int64_t fw = std::max(place[4], 1), fh = std::max(place[5], 1);
    const int x0 = vx + static_cast<int>(vw * place[0] / fw);
    const int x1 = vx + static_cast<int>(vw * (place[0] + place[2]) / fw);
    const int y0 = vy + vh - static_cast<int>(vh * (place[1] + place[3]) / fh);
    const int y1 = vy + vh - static_cast<int>(vh * place[1] / fh);
    *px = x0, *py = y0, *pw = x1 - x0, *ph = y1 - y0;
}

// Waits for a present time. The wait is pacing, not work: the load
// governor's feed leaves it out (on the render thread the executor's frame
// timing pauses over it).
void sleep_until(uint64_t deadline, uint64_t frequency, uint64_t slice) {
    if (pace_counter() >= deadline) return;
    const bool render_thread = gl_on_render_thread() != 0;
    if (render_thread) executor_timing_pause();
    const uint64_t slept = pace_sleep_chunked(deadline, frequency, slice);
    if (render_thread) executor_timing_resume();
    hist.slept_ticks += slept;
    if (!render_thread) present_cost_add(0, slept);
    pass_present_note(static_cast<double>(slept) * 1e9 / static_cast<double>(frequency), 0);
}

double ticks_to_s(uint64_t ticks) {
    const uint64_t f = pace_frequency();
    return f != 0 ? static_cast<double>(ticks) / static_cast<double>(f) : 0;
}

// ---- in-between samples: the plain passes' frame-image slots ----

InbetweenSample sample_of(int index) {
    InbetweenSample s{};
    const FrameImageSlot* f = pass_frame_slot(index);
    if (f == nullptr) return s;
    s.valid = f->valid != 0;
    s.published = f->promoted != 0;
    s.time = f->guest_cycle;
    s.span = f->span;
    s.width = f->width, s.height = f->height;
    s.views = f->count;
    s.source_kind = f->source_path;
    // The pass rectangle's origin: the display start it was drawn for (its
    // images may show only the part of it the present crop names).
    s.start_x = f->rect[0], s.start_y = f->rect[1];
    s.sequence = f->sequence;
    return s;
}

uint64_t vblank_period_cycles() {
    const uint32_t per = video_units_per_cycle();
    return per != 0 ? video_frame_units() / per : 0;
}

// The sample that goes with the new guest frame just taken, or -1. A
// sample takes part for 4 of its spans of guest time; past that it is
// dropped. The shown sample belongs to the frame before: with no match it
// goes.
int inbetween_match(int kind, int w, int h, int key_x, int key_y) {
    InbetweenSample c[kFrameSlots];
    uint32_t mask = 0;
    bool taking_part = false;
    const uint64_t now = sched_current_cycle(), period = vblank_period_cycles();
    for (int i = 0; i < kFrameSlots; ++i) {
        c[i] = sample_of(i);
        if (!c[i].valid || c[i].published) continue;
        if (now < c[i].time || now - c[i].time > 4ull * c[i].span * period) {
            pass_present_drop(i);
            hist.dropped++;
            continue;
        }
        taking_part = true;
        if (c[i].source_kind == kind && c[i].width == w && c[i].height == h &&
            (c[i].other_frame || (c[i].start_x == key_x && c[i].start_y == key_y)))
            mask |= 1u << i;
    }
    const int chosen = sample_choose(mask, c, kFrameSlots);
    if (chosen < 0) {
        if (taking_part) pass_present_unmatched_flip();
        const int shown = pass_present_shown();
        if (const FrameImageSlot* f = pass_frame_slot(shown); f != nullptr && f->valid) {
            pass_present_drop(shown);
            hist.dropped++;
        }
    }
    return chosen;
}

// Writes each image of a published sample as "g<dump>_<image>_a<alpha>.png"
// into the armed folder. The images hold VRAM rows top first, as read.
void inbetween_dump(int index) {
    const FrameImageSlot* f = pass_frame_slot(index);
    if (pass_dump_remaining() <= 0 || f == nullptr || f->width <= 0 || f->height <= 0) return;
    std::vector<uint8_t> rgb;
    try {
        rgb.resize(static_cast<size_t>(f->width) * f->height * 3);
    } catch (const std::bad_alloc&) {
        return;
    }
    if (hist.scratch_fbo == 0) gl.GenFramebuffers(1, &hist.scratch_fbo);
    for (uint32_t v = 0; v < f->count; ++v) {
        gl.BindFramebufferDriver(GL_READ_FRAMEBUFFER, hist.scratch_fbo);
        gl.FramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                                pass_frame_slot_texture(index, v), 0);
        gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
        gl.ReadPixels(0, 0, f->width, f->height, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
        gl.PixelStorei(GL_PACK_ALIGNMENT, 4);
        char path[512];
        std::snprintf(path, sizeof path, "%s/g%03llu_%02u_a%05u.png", pass_dump_dir(),
                      static_cast<unsigned long long>(hist.dump_number), v, f->alphas[v]);
        if (std::FILE* file = std::fopen(path, "wb")) {
            write_png_rgb(file, rgb.data(), f->width, f->height);
            std::fclose(file);
        }
    }
    gl.BindFramebufferDriver(GL_FRAMEBUFFER, 0);
    gl_bind_window(GL_FRAMEBUFFER);
    hist.dump_number++;
    pass_dump_count_down();
}

// The published sample takes the place of the history at the cadence's
// first frame after the flip; the one shown before goes.
void inbetween_publish() {
    if (!hist.flipped) return;
    hist.flipped = false;
    const int old = pass_present_shown();
    if (hist.pending >= 0 && old >= 0 && old != hist.pending) pass_present_drop(old);
    const int shown = pass_present_publish(pass_clock_now(), cfg.guest_rate, cfg.target_rate, hist.pending);
    hist.pending = -1;
    if (shown < 0) return;
    hist.published++;
    // Dumped once the frame's presents are made: reading the images back
    // and writing them out takes long enough on a slow machine to carry the
    // presents past the sample's time.
    hist.dump_pending = shown;
}

void dump_published() {
    if (hist.dump_pending < 0) return;
    inbetween_dump(hist.dump_pending);
    hist.dump_pending = -1;
}

// Two images of the published sample, blended by t.
int present_sample_images(uint32_t lo, uint32_t hi, double t, int, int) {
    return present_blended(lo, hi, cfg.adaptive ? 1 : 0, static_cast<float>(t));
}

}  // namespace

void capture_state_init(CaptureState* state) {
    if (state) *state = CaptureState{1, 0};
}

void capture_state_update(CaptureState* state, bool new_frame, double* offset, double* factor) {
    if (!state) return;
    // The present phase of the call: a frame that ends gives its length in
    // calls (the tracker has always seen a frame before, its estimate
    // starting at one call).
    PresentPhase phase{state->count, state->estimate, 1};
    present_phase_step(&phase, new_frame ? 1 : 0, offset, factor);
    state->estimate = phase.per_frame;
    state->count = phase.count;
}

void temporal_history_reset() {
    hist.held = 0;
    hist.cap_w = hist.cap_h = hist.src_w = hist.src_h = 0;
    hist.cur = hist.prev = 0;
    hist.kind = -1;
    hist.key_x = hist.key_y = -1;
    hist.post.valid = false;
    capture_state_init(&hist.flips);
    present_clock_reset(&hist.clock);
    hist.offset = 0;
    hist.factor = 1;
    hist.slept_ticks = hist.blend_ticks = 0;
    hist.line_at = 0;
    hist.pending = -1;
    hist.dump_pending = -1;
    hist.flipped = false;
    pass_present_reset();
}

void temporal_release() {
    for (GLuint& t : hist.tex)
        if (t != 0) gl.DeleteTextures(1, &t), t = 0;
    if (held.tex != 0) gl.DeleteTextures(1, &held.tex);
    held = Held{};
    if (hist.scratch_fbo != 0) gl.DeleteFramebuffers(1, &hist.scratch_fbo);
    hist.scratch_fbo = 0;
    // What held the blend off belonged to the last picture shown; the next
    // context decides it again at its first present.
    cfg.suppressed = false;
    temporal_history_reset();
}

void set_interpolation(int enable, int mode, double host, double override_rate, double guest) {
    gl_borrow_for_caller("set_interpolation");
    const double rate = std::max(guest, override_rate > 0 ? override_rate : host);
    const bool on = enable != 0 && guest >= 1.0 && guest <= 1000 && rate >= guest && rate <= 1000;
    cfg.diag = env_diag();
    if (on != cfg.enabled || guest != cfg.guest_rate || rate != cfg.target_rate) temporal_history_reset();
    cfg.enabled = on;
    cfg.host_hz = host;
    cfg.target_rate = on ? rate : 0;
    cfg.guest_rate = on ? guest : 0;
    cfg.linear = mode == 1;
    cfg.adaptive = mode == 2;
    if (on) pass_present_install(present_sample_images);
    if (on)
        std::printf("kestrelix: GL temporal frame blending enabled: %.1f presents/s from %.3f guest frames/s on the "
                    "render thread (%s; no motion vectors)\n",
                    rate, guest,
                    mode == 2   ? "change-adaptive blend"
                    : mode == 1 ? "linear blend"
                                : "hold, in-between frames from render passes");
    else
        std::printf("kestrelix: GL temporal frame blending disabled (host %.1f Hz)\n", host);
}

void set_interpolation_blend(int mode) {
    gl_borrow_for_caller("set_interpolation_blend");
    cfg.linear = mode == 1;
    cfg.adaptive = mode == 2;
}

int interpolation_blend_mode() { return cfg.adaptive ? 2 : cfg.linear ? 1 : 0; }

void set_interpolation_source(int source) {
    gl_borrow_for_caller("set_interpolation_source");
    const bool flip = source == 1;
    if (flip != cfg.flip_aware) temporal_history_reset();
    cfg.flip_aware = flip;
    if (flip && cfg.enabled) std::printf("kestrelix: GL temporal blending follows guest frame flips (flip-aware source)\n");
}

void gl_interp_suppress(int on) {
    if (gl_should_enqueue() != 0) {
        if (uint8_t* p = render_ring_reserve(kRecordInterpSuppress, 0, 4)) {
            const uint32_t flag = on != 0 ? 1u : 0u;
            std::memcpy(p, &flag, 4);
            render_ring_commit();
            return;
        }
    }
    gl_borrow_for_caller("gl_interp_suppress");
    if ((on != 0) != cfg.suppressed) temporal_history_reset();
    cfg.suppressed = on != 0;
}

bool gl_interp_eligible() {
    if (glc.context == nullptr || !cfg.enabled) return false;
    return !vr_live() && !cfg.suppressed;
}

bool gl_interp_enabled() { return cfg.enabled; }

int gl_interp_pass_status() {
    if (!gl_interp_eligible() || !cfg.flip_aware || !(cfg.guest_rate > 0)) return 1;
    return hist.held == 0 ? 6 : 0;
}

int sample_choose(uint32_t mask, const InbetweenSample* candidates, int count) {
    if (candidates == nullptr) return -1;
    int best = -1;
    for (int i = 0; i < std::min(count, 32); ++i)
        if ((mask >> i & 1u) != 0 && (best < 0 || candidates[i].sequence > candidates[best].sequence)) best = i;
    return best;
}

int inbetween_present(uint64_t time) {
    const FrameImageSlot* f = pass_frame_slot(pass_present_shown());
    if (f == nullptr || !f->valid || !f->promoted || !(f->duration > 0) || f->source_path != hist.kind ||
        f->width != hist.cap_w || f->height != hist.cap_h)
        return 0;
    const uint64_t freq = pace_frequency();
    if (freq == 0) return 0;
    // The present time on the pass clock.
    const double at = pass_clock_now() +
                      (static_cast<double>(time) - static_cast<double>(pace_counter())) * 1e9 / static_cast<double>(freq);
    if (present_frame_image(at) != 0) return 1;
    if (!f->valid) hist.dropped++;  // past its time: closed
    return 0;
}

void inbetween_diag(uint64_t* published, uint64_t* dropped) {
    if (published) *published = hist.published;
    if (dropped) *dropped = hist.dropped;
}

void interpolation_diag(int* enabled, int* suppressed, int* history, double* host_hz, double* target_rate,
                        uint64_t* swaps) {
    gl_borrow_for_caller("interpolation_diag");
    if (enabled) *enabled = cfg.enabled ? 1 : 0;
    if (suppressed) *suppressed = cfg.suppressed ? 1 : 0;
    if (history) *history = hist.held;
    if (host_hz) *host_hz = cfg.host_hz;
    if (target_rate) *target_rate = cfg.target_rate;
    if (swaps) *swaps = hist.blended;
}

void interpolation_source_diag(int* flip_aware, uint32_t* flip_period, uint64_t* captures, uint64_t* skipped) {
    gl_borrow_for_caller("interpolation_source_diag");
    if (flip_aware) *flip_aware = cfg.flip_aware ? 1 : 0;
    if (flip_period) *flip_period = hist.flips.estimate;
    if (captures) *captures = hist.captures;
    if (skipped) *skipped = hist.repeats;
}

int temporal_capture(uint32_t fbo, int x, int y, int w, int h, bool smooth, uint32_t aspect_code, int source_kind,
                     int key_x, int key_y, bool dirty) {
    return temporal_capture_scaled(fbo, glc.draw_scale, x, y, w, h, smooth, aspect_code, source_kind, key_x, key_y,
                                   dirty);
}

int temporal_capture_scaled(uint32_t fbo, int scale, int x, int y, int w, int h, bool smooth, uint32_t aspect_code,
                            int source_kind, int key_x, int key_y, bool dirty) {
    if (!cfg.enabled) return 0;
    const bool vr = vr_live();
    if (w <= 0 || h <= 0 || fbo == 0 || vr || cfg.suppressed || glc.context == nullptr) return 0;
    const int L = std::max(scale, 1);
    const int sw = w * L, sh = h * L;
    int cw = sw, ch = sh;
    capture_size(sw, sh, aspect_code, &cw, &ch);
    const bool restart = cw != hist.cap_w || ch != hist.cap_h || sw != hist.src_w || sh != hist.src_h ||
                         source_kind != hist.kind || aspect_code != hist.aspect;
    if (cfg.flip_aware) {
        const bool fresh =
            present_state_changed(restart, hist.held == 0, dirty, key_x, key_y, hist.key_x, hist.key_y) != 0;
        hist.key_x = key_x;
        hist.key_y = key_y;
        capture_state_update(&hist.flips, fresh, &hist.offset, &hist.factor);
        // Plain passes draw their images at the size this present captures.
        pass_present_set_capture(cw, ch, source_kind, interpolation_blend_mode());
        if (!fresh) {
            hist.repeats++;
            return 1;
        }
        hist.pending = inbetween_match(source_kind, cw, ch, key_x, key_y);
        hist.flipped = true;
    } else {
        hist.offset = 0;
        hist.factor = 1;
    }
    if (restart) {
        hist.held = 0;
        hist.cap_w = cw, hist.cap_h = ch;
        hist.src_w = sw, hist.src_h = sh;
        hist.cur = hist.prev = 0;
        for (GLuint& t : hist.tex) ensure_texture(t, cw, ch);
    }
    const int target = hist.held == 0 ? 0 : hist.held == 1 ? 1 - hist.cur : hist.prev;
    copy_area(fbo, x * L, y * L, sw, sh, hist.tex[target], cw, ch, smooth);
    hist.held = std::min(hist.held + 1, 2);
    hist.prev = hist.cur;
    hist.cur = target;
    hist.smooth = smooth;
    hist.aspect = aspect_code;
    hist.kind = source_kind;
    hist.captures++;
    hist.post.valid = false;
    const int whole[6] = {0, 0, w, h, w, h};
    std::copy(whole, whole + 6, hist.place);
    return 2;
}

void temporal_picture_place(int x, int y, int width, int height, int frame_w, int frame_h) {
    if (width <= 0 || height <= 0 || frame_w <= 0 || frame_h <= 0) return;
    const int place[6] = {x, y, width, height, frame_w, frame_h};
    std::copy(place, place + 6, hist.place);
}

void temporal_post_source(uint32_t fbo, uint32_t texture, float x, float y, float w, float h, float tex_w,
                          float tex_h) {
    hist.post.fbo = fbo;
    hist.post.texture = texture;
    const float rect[6] = {x, y, w, h, tex_w, tex_h};
    std::copy(rect, rect + 6, hist.post.rect);
    hist.post.valid = fbo != 0 && texture != 0;
    hist.post.fresh = true;
}

void held_frame_store(int result, uint32_t fbo, int scale, int x, int y, int w, int h, uint32_t aspect_code,
                      bool smooth) {
    if (glc.context == nullptr || w <= 0 || h <= 0) return;
    const int L = std::max(scale, 1);
    int cw = w * L, ch = h * L;
    if (result == 2 && hist.held > 0) {
        cw = hist.cap_w, ch = hist.cap_h;
    } else {
        capture_size(w * L, h * L, aspect_code, &cw, &ch);
    }
    if (held.tex == 0 || held.w != cw || held.h != ch) {
        ensure_texture(held.tex, cw, ch);
        held.w = cw, held.h = ch;
    }
    if (result == 2 && hist.held > 0) {
        // The current history texture, copied as it is.
        if (hist.scratch_fbo == 0) gl.GenFramebuffers(1, &hist.scratch_fbo);
        gl.BindFramebufferDriver(GL_READ_FRAMEBUFFER, hist.scratch_fbo);
        gl.FramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, hist.tex[hist.cur], 0);
        gl.BindTexture(GL_TEXTURE_2D, held.tex);
        gl.CopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, cw, ch);
        gl.BindTexture(GL_TEXTURE_2D, 0);
        gl.BindFramebufferDriver(GL_FRAMEBUFFER, 0);
        gl_bind_window(GL_FRAMEBUFFER);
    } else if (fbo != 0) {
        copy_area(fbo, x * L, y * L, w * L, h * L, held.tex, cw, ch, smooth && (cw != w * L || ch != h * L));
    }
    held.aspect = aspect_code;
    held.smooth = smooth;
    const int whole[6] = {0, 0, w, h, w, h};
    std::copy(whole, whole + 6, held.place);
    if (result == 2 && hist.held > 0) std::copy(hist.place, hist.place + 6, held.place);
    glc.held_kind = 2;
}

bool held_frame_draw(int w, int h, int* vx, int* vy, int* vw, int* vh, int* src_w, int* src_h) {
    if (held.tex == 0 || held.w <= 0 || held.h <= 0 || w <= 0 || h <= 0) return false;
    int num = 4, den = 3;
    present_aspect_of_code(held.aspect, &num, &den);
    present_aspect_fit(w, h, num, den, vx, vy, vw, vh);
    gl_present_border(w, h, *vx, *vy, *vw, *vh);
    int px = 0, py = 0, pw = 0, ph = 0;
    picture_viewport(held.place, *vx, *vy, *vw, *vh, &px, &py, &pw, &ph);
    const float fw = static_cast<float>(held.w), fh = static_cast<float>(held.h);
    present_blit(held.tex, 0, 0, fw, fh, held.smooth, fw, fh, px, py, pw, ph, true, true, 1.0f);
    *src_w = held.w, *src_h = held.h;
    return true;
}

int present_blended(uint32_t prev_texture, uint32_t curr_texture, int blend_mode, float alpha) {
    const uint64_t start = pace_counter();
    if (glc.context == nullptr || !cfg.enabled) return 0;
    if (vr_live() || cfg.suppressed || hist.held == 0) return 0;
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(glc.window, &w, &h);
    if (w <= 0 || h <= 0) return 0;
    gl_present_draw_begin();
    int num = 4, den = 3, vx = 0, vy = 0, vw = 0, vh = 0;
    present_aspect_of_code(hist.aspect, &num, &den);
    present_aspect_fit(w, h, num, den, &vx, &vy, &vw, &vh);
    gl_bind_window(GL_FRAMEBUFFER);
    gl.Disable(GL_SCISSOR_TEST);
    gl.Disable(GL_BLEND);
    gl.Viewport(0, 0, w, h);
    int px = 0, py = 0, pw = 0, ph = 0;
    picture_viewport(hist.place, vx, vy, vw, vh, &px, &py, &pw, &ph);
    if (px != 0 || py != 0 || pw != w || ph != h) {
        gl.ClearColor(0, 0, 0, 1);
        gl.Clear(GL_COLOR_BUFFER_BIT);
    }
    gl_present_border(w, h, vx, vy, vw, vh);
    if (pw <= 0 || ph <= 0) return 0;
    gl_bind_window(GL_FRAMEBUFFER);
    gl.Viewport(px, py, pw, ph);
    gl.ActiveTexture(GL_TEXTURE1);
    set_filter(curr_texture, hist.smooth);
    gl.ActiveTexture(GL_TEXTURE0);
    set_filter(prev_texture, hist.smooth);
    const GLuint p = glc.present_blend_program;
    gl.UseProgram(p);
    gl.Uniform1i(gl.GetUniformLocation(p, "u_prev"), 0);
    gl.Uniform1i(gl.GetUniformLocation(p, "u_curr"), 1);
    gl.Uniform1f(gl.GetUniformLocation(p, "u_alpha"), alpha);
    gl.Uniform1i(gl.GetUniformLocation(p, "u_blend_mode"), blend_mode);
    gl.Uniform1f(gl.GetUniformLocation(p, "u_gamma"), present_post_gamma());
    // Texel centres at the picture's edges, as present_blit maps a direct
    // present: blended and direct frames line up to the pixel.
    const float du = 0.5f / static_cast<float>(hist.cap_w), dv = 0.5f / static_cast<float>(hist.cap_h);
    gl.Uniform4f(gl.GetUniformLocation(p, "u_uv_rect"), du, dv, 1.0f - du, 1.0f - dv);
    const bool lines = present_scanlines() && hist.cap_h > 0 && ph > 0;
    gl.Uniform1i(gl.GetUniformLocation(p, "u_scanline"), lines ? 1 : 0);
    if (lines) {
        gl.Uniform1f(gl.GetUniformLocation(p, "u_scanline_strength"), present_scanline_strength());
        gl.Uniform1f(gl.GetUniformLocation(p, "u_scanline_lines"), static_cast<float>(hist.cap_h));
        gl.Uniform1f(gl.GetUniformLocation(p, "u_scanline_scale"), static_cast<float>(ph) / hist.cap_h);
    }
    gl.BindVertexArray(glc.present_vao);
    gl.DrawArrays(GL_TRIANGLES, 0, 3);
    gl.BindVertexArray(0);
    gl.UseProgram(0);
    gl.ActiveTexture(GL_TEXTURE1);
    gl.BindTexture(GL_TEXTURE_2D, 0);
    gl.ActiveTexture(GL_TEXTURE0);
    gl.BindTexture(GL_TEXTURE_2D, 0);
    if (post_chain_wanted()) {
        const float* r = hist.post.rect;
        if (hist.post.valid) post_source_record(hist.post.fbo, hist.post.texture, r[0], r[1], r[2], r[3], r[4], r[5]);
        post_chain_run(hist.post.valid && hist.post.fresh ? 1 : 0, 1, vx, vy, vw, vh);
        hist.post.fresh = false;
    }
    gl_present_tail(4, 0, 0, hist.cap_w, hist.cap_h, vx, vy, vw, vh);
    hist.blended++;
    const uint64_t spent = pace_counter() - start;
    hist.blend_ticks += spent;
    if (const uint64_t f = pace_frequency(); f != 0)
        pass_present_note(0, static_cast<double>(spent) * 1e9 / static_cast<double>(f));
    return 1;
}

void temporal_present_cadence() {
    if (!cfg.enabled || hist.held == 0) return;
    const uint64_t freq = pace_frequency();
    if (freq == 0) return;
    inbetween_publish();
    if (!present_clock_start(&hist.clock, static_cast<double>(pace_counter()), static_cast<double>(freq),
                             cfg.guest_rate, cfg.target_rate, hist.offset, hist.factor)) {
        // No schedule for these rates: the frame is still shown.
        present_blended(hist.tex[hist.prev], hist.tex[hist.cur], cfg.adaptive ? 1 : 0, 1.0f);
        dump_published();
        return;
    }
    const auto slice = static_cast<uint64_t>(static_cast<double>(freq) / cfg.target_rate);
    const bool hold = !cfg.linear && !cfg.adaptive;
    double when = 0, alpha = 0;
    int shown = 0;
    while (present_clock_phase(&hist.clock, static_cast<double>(pace_counter()), &when, &alpha)) {
        sleep_until(static_cast<uint64_t>(when), freq, slice);
        if (hist.held == 0) break;  // the VR surface came up: the history is gone
        // The images a render pass drew for this time come first.
        if (inbetween_present(static_cast<uint64_t>(when)) != 0) {
            shown++;
            continue;
        }
        shown += present_blended(hist.tex[hist.prev], hist.tex[hist.cur], cfg.adaptive ? 1 : 0,
                                 hold ? 1.0f : static_cast<float>(alpha));
    }
    // A guest frame that arrives after its interval has passed has no
    // present time left in it: it is shown at once, whole, rather than
    // never (the schedule catches up or restarts at the next frames).
    if (shown == 0 && hist.held > 0)
        present_blended(hist.tex[hist.prev], hist.tex[hist.cur], cfg.adaptive ? 1 : 0, 1.0f);
    dump_published();
    const auto end = static_cast<uint64_t>(std::llround(hist.clock.interval_end));
    if (end > 0) sleep_until(end, freq, slice);
    if (!cfg.diag) return;
    const uint64_t now = pace_counter();
    if (hist.line_at == 0) {
        hist.line_at = now, hist.line_captures = hist.captures, hist.line_blended = hist.blended;
        return;
    }
    const double seconds = ticks_to_s(now - hist.line_at);
    if (seconds < 5.0) return;
    std::printf("kestrelix: GL temporal-blend cadence: %.2f captures/s, %.2f presents/s (single context)\n",
                static_cast<double>(hist.captures - hist.line_captures) / seconds,
                static_cast<double>(hist.blended - hist.line_blended) / seconds);
    std::fflush(stdout);
    hist.line_at = now, hist.line_captures = hist.captures, hist.line_blended = hist.blended;
}
