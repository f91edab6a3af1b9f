// The stereo stage: front and back stages of two eye images each. Eye
// passes write the back stage; publication swaps it to the front, which the
// presenter and the VR bridge show, and may dump the eyes as PNG files. A
// pair can also be read back into memory. Also the shared render-target
// helper of the pass front end.
#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/time/clock.h"
#include "core/time/vblank.h"
#include "render_gl/gl/context/gl_context.h"
#include "render_gl/gl/draw/gl_internal.h"
#include "render_gl/neighbours.h"
#include "render_gl/passes/gl_passes_internal.h"
#include "render_gl/present/images/png_writer.h"
#include "render_gl/present/present.h"
#include "render_gl/thread/gl_present_slots.h"
#include "render_gl/thread/render_thread.h"
#include "render_gl/thread/gl_threaded.h"

namespace {

// Publishing a pair only flips an index, so eye images are never copied between the stages. A pair
// goes through a fixed order: stereo_stage_reset clears the back mask, the eye targets are drawn
// and marked staged, and stereo_publish accepts the stage once both bits are set. Publishing
// leaves the mask as it is, so the stage that becomes the back one still holds its old bits until
// the next reset. All of it lives in one shared state, whose valid flag decides whether the front
// getters hand out anything.
struct StereoStage {
    GlTarget eye[2];
    uint32_t x = 0, y = 0, w = 0, h = 0;
    uint32_t staged_mask = 0;
    uint64_t pair_id = 0, guest_cycle = 0;
    int32_t eye_view[2][3] = {};
};

struct StageState {
    StereoStage stage[2];
    // Index of the shown stage. The other one is front ^ 1, so 0 pairs with 1 and 1 with 0.
    int front = 0;
    // Cleared when a pair must no longer be shown. The textures stay allocated, so this flag and
    // not a texture name tells whether the front stage counts.
    bool published_valid = false;
    uint32_t mode = 0;  // 0 off, 1 stereo pair, 2 local pair, side by side
    char dump_path[400] = {};
    int dumps_remaining = 0;
    StereoCaptureRecord records[100] = {};
    uint32_t record_count = 0;
    uint64_t presents = 0;
    GlTarget readback;
    uint64_t created = 0;
};
StageState st;

StereoStage& back() { return st.stage[st.front ^ 1]; }
StereoStage& front() { return st.stage[st.front]; }

// Writes w * h * 3 bytes without gaps. With a pack alignment of 4, a row of 321 pixels would take
// 964 bytes instead of 963 and the rows would drift from what the PNG writer is given.
void read_eye_rgb(const GlTarget& t, uint8_t* out) {
    gl.BindFramebufferDriver(GL_READ_FRAMEBUFFER, t.fbo);
    gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
    gl.ReadPixels(0, 0, t.w, t.h, GL_RGB, GL_UNSIGNED_BYTE, out);
    gl.PixelStorei(GL_PACK_ALIGNMENT, 4);
    gl.BindFramebufferDriver(GL_READ_FRAMEBUFFER, 0);
}

// Takes both sizes from eye 0, which holds because stereo_publish refuses eyes of unequal size.
// Pair 7 gives p000007_left.png, p000007_right.png and p000007_sbs.png.
void write_dumps(const StereoStage& s) {
    const int w = s.eye[0].w, h = s.eye[0].h;
    std::vector<uint8_t> eyes;
    try {
        eyes.resize(size_t(w) * h * 3 * 2);
    } catch (...) {
        // Leaving here skips the countdown, so the dump stays armed for the next published pair.
        return;
    }
    read_eye_rgb(s.eye[0], eyes.data());
    read_eye_rgb(s.eye[1], eyes.data() + size_t(w) * h * 3);
    char path[512];
    const char* names[2] = {"left", "right"};
    for (int e = 0; e < 2; ++e) {
        std::snprintf(path, sizeof path, "%s/p%06llu_%s.png", st.dump_path, static_cast<unsigned long long>(s.pair_id),
                      names[e]);
        write_png_file(path, eyes.data() + size_t(e) * w * h * 3, w, h, nullptr);
    }
    std::vector<uint8_t> sbs(size_t(w) * 2 * h * 3);
    // A joined row is w * 6 bytes, the left eye in its first half. At w = 640 the left row fills
    // bytes 0 to 1919 and the right row starts at 1920.
    for (int y = 0; y < h; ++y) {
        std::memcpy(sbs.data() + size_t(y) * w * 6, eyes.data() + size_t(y) * w * 3, size_t(w) * 3);
        std::memcpy(sbs.data() + size_t(y) * w * 6 + size_t(w) * 3, eyes.data() + size_t(w) * h * 3 + size_t(y) * w * 3,
                    size_t(w) * 3);
    }
    std::snprintf(path, sizeof path, "%s/p%06llu_sbs.png", st.dump_path, static_cast<unsigned long long>(s.pair_id));
    write_png_file(path, sbs.data(), w * 2, h, nullptr);
    // stereo_dump_arm clears the count and allows at most 100 dumps, so an armed run fits the
    // array.
    if (st.record_count < 100) {
        StereoCaptureRecord& r = st.records[st.record_count++];
        r.pair_id = s.pair_id;
        r.guest_cycle = s.guest_cycle;
        r.width = static_cast<uint32_t>(w);
        r.height = static_cast<uint32_t>(h);
        std::memcpy(r.view_offset, s.eye_view, sizeof r.view_offset);
    }
    --st.dumps_remaining;
}

}  // namespace

bool gl_target_ensure(GlTarget& t, GLenum internal, int w, int h, bool depth_stencil, GLenum* gl_error_before,
                      uint64_t* created) {
    if (t.fbo && t.w == w && t.h == h && t.format == internal && (t.depth_stencil != 0) == depth_stencil) return true;
    // Reading the error also clears it, so an older error is handed to the caller and not mistaken
    // for one of this creation.
    if (gl_error_before) *gl_error_before = gl.GetError();
    gl_target_free(t);
    // GL rejects an integer internal format paired with a normalised transfer format such as
    // GL_RGBA, so GL_R16UI needs its own pair.
    const bool integer = internal == GL_R16UI;
    t.texture = gl_texture_create(internal, w, h, integer ? GL_RED_INTEGER : GL_RGBA,
                                  integer ? GL_UNSIGNED_SHORT : GL_UNSIGNED_BYTE);
    if (depth_stencil) {
        gl.GenRenderbuffers(1, &t.depth_stencil);
        gl.BindRenderbuffer(GL_RENDERBUFFER, t.depth_stencil);
        gl.RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
        gl.BindRenderbuffer(GL_RENDERBUFFER, 0);
    }
    // Counted before the framebuffer check, so a creation that then fails is included.
    if (created) ++*created;
    if (!t.texture || !gl_fbo_check(&t.fbo, t.texture, t.depth_stencil)) {
        gl_target_free(t);
        return false;
    }
    // Size and format are recorded only on success. A failed target stays all zero and the next
    // call tries again.
    t.w = w;
    t.h = h;
    t.format = internal;
    return true;
}

// Without a context the names are only forgotten. The target is zeroed either way, so freeing it
// twice does nothing more.
void gl_target_free(GlTarget& t) {
    if (glc.context) {
        if (t.fbo) gl.DeleteFramebuffers(1, &t.fbo);
        if (t.texture) gl.DeleteTextures(1, &t.texture);
        if (t.depth_stencil) gl.DeleteRenderbuffers(1, &t.depth_stencil);
    }
    t = GlTarget{};
}

// The rectangle is in unscaled pixels: stereo_present_front compares w and h with the displayed
// area, but the texture width with that area times the VRAM scale.
void stereo_stage_note_rect(int x, int y, int w, int h) {
    StereoStage& b = back();
    b.x = static_cast<uint32_t>(x);
    b.y = static_cast<uint32_t>(y);
    b.w = static_cast<uint32_t>(w);
    b.h = static_cast<uint32_t>(h);
}

// The pointer follows the storage, not the role: after a publish it refers to an image of the
// front stage.
GlTarget* stereo_back_eye_target(int eye) { return &back().eye[eye & 1]; }
void stereo_back_mark_staged(int eye) { back().staged_mask |= 1u << (eye & 1); }

void stereo_stage_release() {
    for (StereoStage& s : st.stage)
        for (GlTarget& t : s.eye) gl_target_free(t);
    gl_target_free(st.readback);
    st = StageState{};
}

// Only the back mask is cleared, so the published pair goes on being shown while a new one is
// drawn.
void stereo_stage_reset() {
    gl_borrow_for_caller("stereo_stage_reset");
    back().staged_mask = 0;
}

// Returns 0 and leaves the front stage alone unless both eyes are staged at the same size.
int stereo_publish(uint64_t pair_id, uint64_t guest_cycle, const int32_t eye_view[2][3]) {
    gl_borrow_for_caller("stereo_publish");
    StereoStage& b = back();
    if (b.staged_mask != 3 || b.eye[0].w != b.eye[1].w || b.eye[0].h != b.eye[1].h) return 0;
    b.pair_id = pair_id;
    b.guest_cycle = guest_cycle;
    std::memcpy(b.eye_view, eye_view, sizeof b.eye_view);
    // The pair's identity and views are written before the flip, so the front stage is complete as
    // soon as it is the front. After this line b is front(), which is what the dump reads.
    st.front ^= 1;
    st.published_valid = true;
    if (st.dumps_remaining > 0) write_dumps(front());
    return 1;
}

// Reads the back stage, so it has to run before the pair is published. out needs w * h * 8 bytes,
// the left eye first: at 320 by 240 that is 614400 bytes, with the right eye starting at 307200.
int capture_readback_pair(int w, int h, uint8_t* out) {
    gl_borrow_for_caller("capture_readback_pair");
    StereoStage& b = back();
    if (w < 1 || w > 1024 || h < 1 || h > 512 || !out || b.staged_mask != 3) return 0;
    GLint read_fbo = 0, draw_fbo = 0, texture = 0, pack_buffer = 0, align = 0, row = 0, skip_px = 0, skip_rows = 0;
    gl.GetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_fbo);
    gl.GetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw_fbo);
    gl.GetIntegerv(GL_TEXTURE_BINDING_2D, &texture);
    gl.GetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &pack_buffer);
    gl.GetIntegerv(GL_PACK_ALIGNMENT, &align);
    gl.GetIntegerv(GL_PACK_ROW_LENGTH, &row);
    gl.GetIntegerv(GL_PACK_SKIP_PIXELS, &skip_px);
    gl.GetIntegerv(GL_PACK_SKIP_ROWS, &skip_rows);
    const GLboolean scissor = gl.IsEnabled(GL_SCISSOR_TEST), srgb = gl.IsEnabled(GL_FRAMEBUFFER_SRGB);
    // The scissor would clip the blits and sRGB conversion would alter the colours.
    gl.Disable(GL_SCISSOR_TEST);
    gl.Disable(GL_FRAMEBUFFER_SRGB);
    bool ok = gl_target_ensure(st.readback, GL_RGBA8, w, h * 2, false, nullptr, &st.created);
    if (ok) {
        for (int e = 0; e < 2; ++e) {
            gl.BindFramebufferDriver(GL_READ_FRAMEBUFFER, b.eye[e].fbo);
            gl.BindFramebufferDriver(GL_DRAW_FRAMEBUFFER, st.readback.fbo);
            // Scales each eye from its internal size to w by h and stacks them, so one read
            // fetches both: at h = 240, eye 1 fills rows 240 to 479.
            gl.BlitFramebuffer(0, 0, b.eye[e].w, b.eye[e].h, 0, e * h, w, e * h + h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        }
        gl.BindFramebufferDriver(GL_READ_FRAMEBUFFER, st.readback.fbo);
        // With a pack buffer bound, GL would take out as an offset into that buffer instead of a
        // memory address.
        gl.BindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
        gl.PixelStorei(GL_PACK_ROW_LENGTH, 0);
        gl.PixelStorei(GL_PACK_SKIP_PIXELS, 0);
        gl.PixelStorei(GL_PACK_SKIP_ROWS, 0);
        gl.ReadPixels(0, 0, w, h * 2, GL_RGBA, GL_UNSIGNED_BYTE, out);
    }
    gl.BindFramebufferDriver(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read_fbo));
    gl.BindFramebufferDriver(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(draw_fbo));
    gl.BindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture));
    gl.BindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(pack_buffer));
    gl.PixelStorei(GL_PACK_ALIGNMENT, align);
    gl.PixelStorei(GL_PACK_ROW_LENGTH, row);
    gl.PixelStorei(GL_PACK_SKIP_PIXELS, skip_px);
    gl.PixelStorei(GL_PACK_SKIP_ROWS, skip_rows);
    if (scissor) gl.Enable(GL_SCISSOR_TEST);
    if (srgb) gl.Enable(GL_FRAMEBUFFER_SRGB);
    return ok ? 1 : 0;
}

// Forgets the pairs but keeps the render targets for reuse, unlike stereo_stage_release, which
// frees them.
void stereo_reset() {
    gl_borrow_for_caller("stereo_reset");
    st.published_valid = false;
    st.stage[0].staged_mask = st.stage[1].staged_mask = 0;
    st.mode = 0;
    st.dumps_remaining = 0;
    st.record_count = 0;
    st.presents = 0;
}

// Mode 2 is refused here, since only local_pair_set_presentation may set it.
int stereo_set_presentation(uint32_t mode) {
    gl_borrow_for_caller("stereo_set_presentation");
    if (mode > 1) return 0;
    st.mode = mode;
    return 1;
}

void local_pair_set_presentation(int on) {
    gl_borrow_for_caller("local_pair_set_presentation");
    // Entering or leaving mode 2 drops both stages, so a pair made for one presentation is not
    // shown by the other. Repeating the same setting keeps the pair.
    if ((st.mode == 2) != (on != 0)) {
        st.published_valid = false;
        st.stage[0].staged_mask = st.stage[1].staged_mask = 0;
    }
    st.mode = on ? 2 : 0;
}

int32_t local_pair_presentation_mode() { return st.mode == 2 ? 2 : 0; }

void stereo_diag(StereoStageDiag* out) {
    gl_borrow_for_caller("stereo_diag");
    if (!out) return;
    // The pair and size come from the front stage but the staged mask from the back one. The front
    // values are filled in even when valid is 0.
    const StereoStage& f = front();
    *out = StereoStageDiag{f.pair_id, f.guest_cycle, st.presents, st.published_valid ? 1 : 0,
                           back().staged_mask, st.mode, static_cast<uint32_t>(f.eye[0].w),
                           static_cast<uint32_t>(f.eye[0].h)};
}

void stereo_dump_arm(const char* path, int count) {
    gl_borrow_for_caller("stereo_dump_arm");
    if (path && *path && count > 0) {
        std::snprintf(st.dump_path, sizeof st.dump_path, "%s", path);
        // A count of 250 becomes 100, the size of the record array. Disarming below keeps the
        // records, so they can still be fetched.
        st.dumps_remaining = std::min(count, 100);
        st.record_count = 0;
    } else {
        st.dumps_remaining = 0;
    }
}

uint32_t stereo_capture_records(StereoCaptureRecord* out, uint32_t max) {
    gl_borrow_for_caller("stereo_capture_records");
    const uint32_t n = std::min(max, st.record_count);
    if (out) std::memcpy(out, st.records, sizeof(StereoCaptureRecord) * n);
    return out ? n : 0;
}

// The order test comes first because the unsigned difference would wrap for a pair from the
// future. With 1000 cycles per frame and a pair at 5000, cycle 29000 is still fresh and 29001 is
// not.
int pair_is_fresh(uint64_t pair_cycle, uint64_t now_cycle, uint64_t cycles_per_frame) {
    return now_cycle >= pair_cycle && now_cycle - pair_cycle <= 24 * cycles_per_frame ? 1 : 0;
}

uint64_t stereo_published_pair_id() { return st.published_valid ? front().pair_id : 0; }

// The size is written even when nothing is published, so callers must go by the returned name.
uint32_t stereo_front_eye_fbo(int eye, int* width, int* height) {
    const GlTarget& t = front().eye[eye & 1];
    if (width) *width = t.w;
    if (height) *height = t.h;
    return st.published_valid ? t.fbo : 0;
}

uint32_t stereo_front_eye_texture(int eye) { return st.published_valid ? front().eye[eye & 1].texture : 0; }

bool stereo_present_front(int area_w, int area_h, int* x, int* y, int* width, int* height) {
    // The render thread never runs while a pair is shown (stereo passes are
    // refused while it runs), and must not read the emulation thread's stage.
    if (gl_on_render_thread() != 0 || !st.published_valid || st.mode == 0 || pass_gl_open()) return false;
    const StereoStage& f = front();
    // A frame length of 0 would shrink the freshness window to the pair's own cycle, hence the
    // NTSC fallback.
    const uint64_t per_frame = video_timing.frame_cycles ? video_timing.frame_cycles : kNtscFrameCycles;
    if (!pair_is_fresh(f.guest_cycle, sched_current_cycle(), per_frame)) return false;
    const int S = glc.vram_scale;
    // At scale 2 a 320 by 240 area needs a stage rectangle of 320 by 240 and an eye texture 640
    // wide. A pair left from another display mode or scale fails here.
    if (int(f.w) != area_w || int(f.h) != area_h || f.eye[0].w != area_w * S || !f.eye[0].texture ||
        !f.eye[1].texture)
        return false;
    // Two 4:3 halves, as the local pair is laid out.
    present_side_by_side(f.eye[0].texture, f.eye[1].texture, static_cast<float>(area_w), static_cast<float>(area_h),
                         true, static_cast<float>(S), x, y, width, height);
    ++st.presents;
    return true;
}
