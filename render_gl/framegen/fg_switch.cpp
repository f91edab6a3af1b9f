// Frame generation's switches and the emulation thread's sends: the on/off
// and method switches (with the GL resources they release), the view
// sample of each polygon, the guest flip schedule and the oversize note.
#include <atomic>
#include <cstring>

#include "framegen/control/fg_control.h"
#include "gte/pgxp/pgxp.h"
#include "render_gl/framegen/fg_gl.h"
#include "render_gl/framegen/fg_internal.h"
#include "render_gl/gl/draw/gl_internal.h"

namespace {

constexpr int kRecordViewSample = 38;

FgCadence cadence;

void borrow(const char* label) {
    if (gl_on_render_thread() == 0) gl_borrow_for_caller(label);
}

void delete_target(FgTarget& t) {
    if (t.fbo != 0) gl.DeleteFramebuffers(1, &t.fbo);
    if (t.colour != 0) gl.DeleteTextures(1, &t.colour);
    if (t.depth != 0) gl.DeleteRenderbuffers(1, &t.depth);
    t = FgTarget{};
}

// Whether GL work goes through the ring, without the side effects of the
// enqueue test (which borrows the context for a 24-bit display).
int32_t ring_test() {
    return gl_threading_active() != 0 && render_thread_running() != 0 && gl_context_borrowed() == 0 ? 1 : 0;
}

}  // namespace

FgGl fgl;
std::atomic<int32_t> framegen_guest_late{0};

void fg_delete_target(FgTarget& t) { delete_target(t); }

bool framegen_wants_view_samples() { return fgc.enabled != 0; }

void frame_generation(int on) {
    borrow("frame_generation");
    framegen_ring_test = ring_test;
    fgc.enabled = on != 0 ? 1u : 0u;
    fgc.forced = framegen_force_from_env();
    // The GPU core finds each polygon's view-space vertices through these.
    pgxp_set_vertex_records(on != 0 ? 1 : 0);
    if (on == 0) framegen_gl_release();
    framegen_reset_lists();
}

void framegen_gl_release() {
    if (glc.context == nullptr) return;
    delete_target(fgl.target);
    delete_target(fgl.wide_target);
    delete_target(fgl.hold);
    fgl.real_held = false;
    if (fgl.timer == 1 && gl.DeleteQueries) gl.DeleteQueries(4, fgl.queries);
    fgl.timer = -1;
    fgl.issued = fgl.completed = 0;
    framegen_release_resources();
}

void frame_generation_method(int method) {
    borrow("frame_generation_method");
    const int32_t want = method == 1 ? 1 : 0;
    if (want == fgc.reprojection) return;
    fgc.reprojection = want;
    if (want == 0) framegen_release_resources();
    framegen_reset_lists();
}

void framegen_release_resources() {
    if (glc.context == nullptr) return;
    for (FgTarget& c : fgl.copies) {
        delete_target(c);
        c.list = -1;
    }
    framegen_release_reprojection();
}

void framegen_reset_lists() {
    uint32_t state[kFgStateWords];
    framegen_capture_draw_state(state);
    framegen_record_reset(state);
    fgl.plan = FramePlan{};
    // The placements belong to lists that are gone.
    fgl.have_placement = false;
}

void framegen_push_view_sample(const uint32_t ids[3], const int32_t positions[9], const int32_t scales[3],
                               const int32_t sx[3], const int32_t sy[3]) {
    if (fgc.enabled == 0 || gl_should_enqueue() == 0) return;
    uint32_t words[21];
    std::memcpy(words, ids, 12);
    for (int v = 0; v < 3; ++v) {
        words[3 + 2 * v] = static_cast<uint32_t>(sx[v]);
        words[4 + 2 * v] = static_cast<uint32_t>(sy[v]);
    }
    std::memcpy(words + 9, positions, 36);
    std::memcpy(words + 18, scales, 12);
    if (uint8_t* p = render_ring_reserve(kRecordViewSample, 0, sizeof words)) {
        std::memcpy(p, words, sizeof words);
        render_ring_commit();
    }
}

void framegen_vblank_tick() {
    if (fgc.enabled == 0) return;
    const double g = fgc.guest_hz.load();
    if (g <= 1.0) return;
    if (fg_cadence_tick(&cadence, framegen_now_s(), 1.0 / g, 2.0 / g) != 0) framegen_guest_late.store(1);
}

