// The wide re-render's decisions and its deferred queue. A batch drawn into
// the VRAM surface is drawn again into the selected wide surface: moved by
// the surface's offset and, for 2D backdrops (class 1) and the widescreen
// engine's textured quads (class 2), stretched about the picture's centre.
// In the fast mode, batches that lie wholly inside the 4:3 span are skipped
// (the read-outs take the centre from the VRAM surface); the others wait in
// the queue, so one bind of a wide surface serves many batches. With the
// VRAM split into high-resolution windows the queue carries every batch's
// draws into the windows as well.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gte/widescreen/widescreen.h"
#include "render_gl/gl/context/gl_settings.h"
#include "render_gl/gl/draw/gl_internal.h"
#include "render_gl/thread/gl_threaded.h"
#include "render_gl/thread/render_thread.h"

uint64_t gwide_stretched_draws = 0;

namespace {

bool env_not_off(const char* name) {
    const char* v = std::getenv(name);
    return !v || *v != '0';
}

struct WideQueue {
    std::vector<GlQueuedBatch> records;
    std::vector<uint8_t> pool;
    uint64_t appended = 0, flushes = 0, hires_flushes = 0;
    bool flushing = false;
} wq;

// The edge percentage of class-2 batches (below 1: automatic).
int edge_percentage() { return ws_textured_edge_scale(); }

}  // namespace

int32_t gl_record_wide_tag = -1;

namespace {
GlWideEngineWords render_side_words{0, 0, 0};
}

GlWideEngineWords gl_wide_engine_words_live() {
    return {ws_hud_tag_switch() != 0 ? 1 : 0, ws_backdrop_stretch_on != 0 ? 1 : 0, ws_hud_tagging_active() != 0 ? 1 : 0};
}

GlWideEngineWords gl_wide_engine_words() {
    return gl_on_render_thread() != 0 ? render_side_words : gl_wide_engine_words_live();
}

void gl_wide_engine_words_store(const GlWideEngineWords& w) { render_side_words = w; }

// Queue time, on the emulation thread: the wide width is the emulation
// side's copy while the render thread owns the context (the render side's
// own width changes only when it reaches the configure record).
int32_t gl_wide_tag_flags() {
    if (gl_threading_wide_width() <= 0 || !ws_backdrop_stretch_on) return 0;
    if (ws_stretch_settings().mode != 0) return 1 + 4 * int32_t(ws_packet_class() & 3);
    return ws_packet_is_tagged() ? 3 : 1;
}

int wide_class(const float* xs, int count, bool for_draw) {
    const GlWideEngineWords words = gl_wide_engine_words();
    if (gwide.width <= 0 || words.backdrop == 0) return 0;
    if (count == 2 && !for_draw) return 0;
    if (!for_draw && words.hud_tag_switch != 0) return 1;
    // On the render thread the packet's answers come with its record: the
    // engine has moved on to later packets by then.
    const int32_t tag = gl_record_wide_tag;
    if (tag == 0) return 0;
    const bool classified = ws_stretch_settings().mode != 0;
    if (classified) {
        const int cls = tag > 0 ? (tag >> 2) & 3 : int(ws_packet_class() & 3);
        return cls == 3 ? 0 : cls;
    }
    const bool tagged = tag > 0 ? tag == 3 : ws_packet_is_tagged();
    const int W = gwide.width, M = gwide.margin, key = gwide.origin;
    if (2 * M >= W || tagged) return 0;
    float lo = xs[0], hi = xs[0];
    for (int i = 1; i < count; ++i) {
        lo = std::min(lo, xs[i]);
        hi = std::max(hi, xs[i]);
    }
    const int slack = ws_stretch_settings().threshold;
    return lo >= float(key - slack) && hi <= float(key + W - 2 * M + slack) ? 1 : 0;
}

void wide_stretch_of(int cls, float* xscale, float* xcenter) {
    *xscale = 1.0f;
    *xcenter = 0.0f;
    const int W = gwide.width, M = gwide.margin;
    if (cls == 0 || W <= 0 || gl_wide_engine_words().backdrop == 0 || 2 * M >= W) return;
    float x = ws_backdrop_stretch_pct >= 1 ? float(ws_backdrop_stretch_pct) / 100.0f : float(W) / float(W - 2 * M);
    if (cls == 2) x = edge_percentage() >= 1 ? -float(edge_percentage()) / 100.0f : -x;
    *xscale = x;
    *xcenter = float(W - 2 * M) / 2.0f + float(gwide.origin);
}

bool wide_fits_centre(float min_x, float max_x) {
    const int W = gwide.width, M = gwide.margin, key = gwide.origin;
    if (!gl_wide_fast_mode()) return false;
    return min_x >= float(key) && max_x < float(key + W - 2 * M);
}

bool gl_wide_queue_enabled() {
    static const bool on = env_not_off("PSX_GL_WIDE_QUEUE");
    return on;
}

bool gl_wide_queue_append(const GlQueuedBatch& b, const void* vertices, const void* records) {
    try {
        if (wq.records.capacity() == 0) wq.records.reserve(256);
        if (wq.pool.capacity() == 0) wq.pool.reserve(65536 * sizeof(float));
        GlQueuedBatch r = b;
        r.vert_off = wq.pool.size();
        wq.pool.insert(wq.pool.end(), static_cast<const uint8_t*>(vertices),
                       static_cast<const uint8_t*>(vertices) + b.vert_bytes);
        r.rec_off = wq.pool.size();
        wq.pool.insert(wq.pool.end(), static_cast<const uint8_t*>(records),
                       static_cast<const uint8_t*>(records) + b.rec_bytes);
        wq.records.push_back(r);
    } catch (const std::bad_alloc&) {
        gl_flush_wide_queue();
        return false;
    }
    wq.appended++;
    return true;
}

void gl_flush_wide_queue() {
    if (wq.records.empty() || wq.flushing) return;
    wq.flushing = true;
    wq.flushes++;
    std::vector<GlQueuedBatch> records;
    std::vector<uint8_t> pool;
    records.swap(wq.records);
    pool.swap(wq.pool);
    if (glc.pipeline_ready) {
        // The high-resolution windows first, one window at a time (one bind
        // serves its records), then the wide surfaces.
        if (gl_hires_windows_queued()) {
            wq.hires_flushes++;
            for (int w = 0; w < ghires.count; ++w)
                for (const GlQueuedBatch& r : records)
                    gl_replay_queued_batch(r, pool.data() + r.vert_off, pool.data() + r.rec_off, w);
        }
        for (const GlQueuedBatch& r : records)
            if (r.target.fbo) gl_replay_queued_batch(r, pool.data() + r.vert_off, pool.data() + r.rec_off, -1);
        // Mesa's llvmpipe may still be drawing the replayed batches when the
        // next pass samples the VRAM surface they were drawn beside; the
        // word texture then misses the VRAM surface's newest pixels. Waiting
        // here keeps readbacks exact.
        gl.Finish();
    }
    records.clear();
    pool.clear();
    // Keep the arrays for reuse.
    if (wq.records.empty()) {
        wq.records.swap(records);
        wq.pool.swap(pool);
    }
    wq.flushing = false;
}

bool gl_hires_windows_queued() { return ghires.mode && ghires.count > 0; }

size_t gl_wide_queue_size() { return wq.records.size(); }
uint64_t gl_wide_queue_hires_flushes() { return wq.hires_flushes; }
uint64_t gl_wide_queue_records() { return wq.appended; }
