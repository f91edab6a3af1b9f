// Threaded mode of the OpenGL backend (gl_threaded.h): the enqueuing table
// packs each operation into a render-ring record, the executor replays it on
// the render thread through the direct table, and the borrow wrapper and the
// VBlank hand-over move the context between the two threads.
//
// Two CPU copies of VRAM: the guest-side one (the GPU core's own, current
// before threading started) and the render-side one, which the render
// thread's operations read and write. Uploads and pokes are written into
// both as they are queued, so the guest-side copy never lacks what the CPU
// put into VRAM; what the GPU drew reaches it by the readback that every
// reading entry point does after its borrow.
#include "render_gl/thread/gl_threaded.h"

#include <SDL.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gpu/backend/backend.h"
#include "gpu/neighbours.h"
#include "gpu/ports/gpu.h"
#include "gpu/swr/swr.h"
#include "hdtex/session/session.h"
#include "render_gl/gl/context/gl_settings.h"
#include "render_gl/gl/draw/gl_internal.h"
#include "render_gl/gl/draw/gl_pgxp.h"
#include "render_gl/dynres/dynres.h"
#include "render_gl/framegen/fg_gl.h"
#include "framegen/control/fg_control.h"
#include "framegen/vr/xr_bridge.h"
#include "render_gl/hd/hd_textures.h"
#include "render_gl/neighbours.h"
#include "render_gl/passes/gl_passes.h"
#include "render_gl/present/temporal_blend.h"
#include "render_gl/thread/gl_present_slots.h"
#include "render_gl/thread/present_thread.h"
#include "render_gl/thread/render_executor.h"
#include "render_gl/thread/render_thread.h"
#include "state/netplay/netplay_library.h"

namespace {

// VRAM is 1024 x 512 pixels of 16 bits, so kVramWords counts pixels. A byte size needs the factor
// 2, which makes each CPU copy 1 MiB.
constexpr size_t kVramWords = 1024 * 512;
// The largest sensible upload, all of VRAM, takes 16 + 2 * 524288 = 1048592 payload bytes, so it
// fits this 32 MiB ring many times over.
constexpr uint64_t kRingBytes = 32ull << 20;
// The backend table's interlace draw rule has no record type of its own in
// the numbered set; it is queued as the first type past it.
constexpr int kRecordInterlaceSkip = 43;
constexpr int kRecordHdTrack = 40;
// The VBlank marker: closes the render thread's timing of a frame.
constexpr int kRecordVblank = 37;
// A dynamic-resolution level change with the guest display rectangle.
constexpr int kRecordDynresStep = 36;
// The GPU core's oversize-primitive note.
constexpr int kRecordOversizeNote = 29;
// A read of the native word framebuffer into the caller's buffer.
constexpr int kRecordFboPeek = 34;
// Temporal blending's suppression flag, in order with the frames around it.
constexpr int kRecordInterpSuppress = 30;
// The widescreen engine's words for the render thread's wide draws.
constexpr int kRecordWideEngineWords = 33;

// Guest-side view of what the render state will be once the queued records have run. The getters
// and the wide-surface calls answer from it instead of waiting for the render thread. Each
// enqueuing function that changes one of these values has to update it in the same way as the
// direct call would.
struct Mirrors {
    int scale = 1;
    int wide_width = 0, wide_margin = 0, wide_active = 0;
    // -1 marks a free entry; any other value is the key of a surface the render side holds or will
    // hold.
    int wide_keys[4] = {-1, -1, -1, -1};
    int area[4] = {0, 0, 1023, 511};
};

// State of the threaded mode. render_side is allocated by gl_threading_setup and freed by it on
// failure or by the teardown; guest_side belongs to the caller and is never freed here. The guest
// thread touches the render-side copy only while the render thread is parked or not running.
struct Threaded {
    bool on = false;
    uint16_t* render_side = nullptr;
    uint16_t* guest_side = nullptr;
    Mirrors m;
    // The widescreen words last sent as record 33 (-1: none yet).
    int32_t words_sent[3] = {-1, -1, -1};
    GlRect guest_stale;  // rows read back on the render thread since the last borrow
} th;

// The three users of the CPU copy have to switch together, or the OpenGL code, the software
// renderer and the HD-texture session would work on different VRAM contents.
void make_buffer_current(uint16_t* buffer) {
    gsync.cpu_vram = buffer;
    swr_set_vram(buffer);
    hdtex_set_vram(buffer);
}

// Rebuilds the mirrors from the real render state. It reads glc, gwide and the direct table
// without a lock, so it may run only before the render thread starts or while the context is
// borrowed.
void take_mirrors() {
    th.m.scale = glc.draw_scale;
    th.m.wide_width = gwide.width;
    th.m.wide_margin = gwide.margin;
    th.m.wide_active = gwide.selected != 0 ? 1 : 0;
    for (int i = 0; i < 4; ++i) th.m.wide_keys[i] = gwide.slots[i].fbo != 0 ? gwide.slots[i].key : -1;
    gl_direct_ops.get_draw_area(&th.m.area[0], &th.m.area[1], &th.m.area[2], &th.m.area[3]);
    // The render thread is parked or not started: its copy of the engine's
    // words starts from the engine's.
    gl_wide_engine_words_store(gl_wide_engine_words_live());
}

// True when the caller is off the render thread and that thread holds the context, so a getter
// must use the mirrors. Unlike gl_should_enqueue it has no side effects: it neither borrows nor
// queues anything.
bool render_side_owns() { return th.on && gl_on_render_thread() == 0 && gl_context_borrowed() == 0; }

// Packs one argument into a 32-bit ring word. Floats keep their bit pattern, since a numeric cast
// would lose the fraction; -1 becomes 0xFFFFFFFF and i32 turns it back into -1.
template <typename T>
uint32_t word(T v) {
    if constexpr (std::is_same_v<T, float>)
        return std::bit_cast<uint32_t>(v);
    else
        return static_cast<uint32_t>(v);
}

template <typename... W>
void queue(int type, W... words) {
    // The argument count sets the payload size: a flat triangle's seven arguments give 28 bytes.
    // Their order is the index order that gl_execute_record reads, so both ends must change
    // together.
    const uint32_t v[] = {word(words)...};
    // Drawing records carry the packet's widescreen tag.
    const int32_t flags = type >= 9 && type <= 17 ? gl_wide_tag_flags() : 0;
    // When no space is reserved the record is not written; callers that need another route for
    // that case reserve by themselves, as q_upload does.
    if (uint8_t* p = render_ring_reserve(type, flags, sizeof v)) {
        std::memcpy(p, v, sizeof v);
        render_ring_commit();
    }
}

// A wrapped rectangle of pixels into a CPU copy, as the software slot does.
void write_pixels(uint16_t* vram, int x, int y, int w, int h, const uint16_t* pixels) {
    // Columns wrap within their row and do not run into the next one: x = 1020 with w = 8 writes
    // columns 1020 to 1023 and then 0 to 3. Rows wrap from 511 to 0.
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) vram[static_cast<size_t>((y + j) & 511) * 1024 + ((x + i) & 1023)] = pixels[j * w + i];
}

// The key placement of the wide-surface mirrors: the first free mirror,
// when a surface of that width fits the GPU's largest texture at the
// larger of the scale and the dynamic-resolution ceiling (as the render
// side decides).
bool place_key(int key) {
    // A key that is already placed succeeds before the size test and takes no second entry.
    for (int k : th.m.wide_keys)
        if (k == key) return true;
    // With scale 2, ceiling 4 and width 640, m is 4 and the surface would need 2560 x 2048 texels.
    // Using the ceiling means that a later resolution step up cannot outgrow the limit.
    const int m = std::max({th.m.scale, int(gl_dynres_ceiling()), 1});
    if (glc.gpu_max_dim > 0 && (th.m.wide_width * m > glc.gpu_max_dim || 512 * m > glc.gpu_max_dim)) return false;
    for (int& k : th.m.wide_keys)
        if (k < 0) {
            k = key;
            return true;
        }
    // All four entries are taken. Nothing is evicted here; entries become free when
    // q_wide_configure changes the width or take_mirrors reads the slots again.
    return false;
}

// ---- the enqueuing table ----

void q_init(uint16_t* vram) {
    // The borrow must come before the pointer changes, because it still copies the render thread's
    // rows into the old guest-side buffer and makes that one current.
    if (th.on && gl_on_render_thread() == 0) {
        gl_borrow_for_caller("init");
        th.guest_side = vram;
    }
    // The reset's answer is kept across init, and the HD mode is switched on only after init has
    // run.
    const bool hd_mode_deferred = gl_hd_upload_reset();
    gl_direct_ops.init(vram);
    if (hd_mode_deferred) set_hd_texture_mode(1);
    // On the render thread the render-side copy is made current again after init, which was handed
    // a different buffer.
    if (th.on && gl_on_render_thread() != 0) make_buffer_current(th.render_side);
}
// Rare state changes have no record type. They borrow the context and call the direct table, and
// the context then stays with the guest thread until the VBlank hand-over returns it; until then
// gl_should_enqueue answers 0 and drawing goes direct, so the order is kept.
void q_set_scale(int s) {
    gl_borrow_for_caller("set_scale");
    gl_direct_ops.set_scale(s);
}
// While the render thread owns the context this is the level last queued, which that thread may
// not have applied yet.
int q_get_scale() { return render_side_owns() ? th.m.scale : gl_direct_ops.get_scale(); }
int q_texture_filter(int mode) {
    gl_borrow_for_caller("texture_filter");
    return gl_direct_ops.texture_filter(mode);
}
int q_get_texture_filter() { return glc.texture_filter; }
// The pattern of the enqueuing functions: gl_should_enqueue is asked once, before anything is
// packed, because it may itself borrow the context or queue a record that has to come first. On 0
// the direct call is right, be it that threading is off, the context is borrowed or this is the
// render thread.
void q_set_blend(int on, int mode) {
    if (gl_should_enqueue()) return queue(1, on, mode);
    gl_direct_ops.set_blend(on, mode);
}
void q_set_mask(int set, int check) {
    if (gl_should_enqueue()) return queue(2, set, check);
    gl_direct_ops.set_mask(set, check);
}
void q_texture_window(uint32_t w) {
    if (gl_should_enqueue()) return queue(3, w);
    gl_direct_ops.set_texture_window(w);
}
void q_set_color(int r, int g, int b, int raw) {
    if (gl_should_enqueue()) return queue(4, r, g, b, raw);
    gl_direct_ops.set_color(r, g, b, raw);
}
void q_precise_xy(int e, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    if (gl_should_enqueue()) return queue(5, e, x0, y0, x1, y1, x2, y2);
    gl_direct_ops.set_precise_xy(e, x0, y0, x1, y1, x2, y2);
}
// The three floats travel as bit patterns and are read back with f32, so the render thread gets
// exactly the values passed here.
void q_precise_w(int e, float w0, float w1, float w2) {
    if (gl_should_enqueue()) return queue(6, e, w0, w1, w2);
    gl_direct_ops.set_precise_w(e, w0, w1, w2);
}
int q_set_dither(int on) {
    if (gl_should_enqueue()) {
        queue(41, on != 0 ? 1 : 0);
        // The answer is given at once as 0 or 1, without waiting for the render thread to apply
        // the setting.
        return on != 0 ? 1 : 0;
    }
    return gl_direct_ops.set_dither(on);
}
// Unlike q_poke and q_upload, this leaves the guest-side copy alone: the filled pixels exist only
// after the render thread has run the record.
void q_fill(int x, int y, int w, int h, uint16_t c) {
    if (gl_should_enqueue()) return queue(7, x, y, w, h, c);
    gl_direct_ops.fill(x, y, w, h, c);
}
void q_copy(int sx, int sy, int dx, int dy, int w, int h) {
    if (gl_should_enqueue()) return queue(8, sx, sy, dx, dy, w, h);
    gl_direct_ops.copy(sx, sy, dx, dy, w, h);
}
// Types 9 to 17 are the range that queue and render_command_execute test for the widescreen tag. A
// new drawing record with a number outside it would lose its tag unless both tests are extended.
void q_tri_flat(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t c) {
    if (gl_should_enqueue()) return queue(9, x0, y0, x1, y1, x2, y2, c);
    gl_direct_ops.flat_triangle(x0, y0, x1, y1, x2, y2, c);
}
// Colours are passed as whole 32-bit words; the executor reads words 2, 5 and 8 unconverted and
// the rest as signed coordinates.
void q_tri_gouraud(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1, int x2, int y2, uint32_t c2) {
    if (gl_should_enqueue()) return queue(10, x0, y0, c0, x1, y1, c1, x2, y2, c2);
    gl_direct_ops.gouraud_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2);
}
void q_tri_textured(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2, int v2,
                    uint16_t cx, uint16_t cy, uint16_t tp) {
    if (gl_should_enqueue()) return queue(11, x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, cx, cy, tp);
    gl_direct_ops.textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, cx, cy, tp);
}
void q_tri_shaded_textured(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1, uint32_t c1,
                           int x2, int y2, int u2, int v2, uint32_t c2, uint16_t cx, uint16_t cy, uint16_t tp,
                           int raw) {
    // Nineteen words, 76 bytes: five per vertex, then the two CLUT arguments, the page argument
    // and raw at index 18.
    if (gl_should_enqueue())
        return queue(12, x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, cx, cy, tp, raw);
    gl_direct_ops.shaded_textured_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, cx, cy, tp,
                                           raw);
}
void q_rect_flat(int x, int y, int w, int h, uint16_t c) {
    if (gl_should_enqueue()) return queue(13, x, y, w, h, c);
    gl_direct_ops.flat_rect(x, y, w, h, c);
}
void q_rect_textured(int x, int y, int w, int h, int u, int v, uint16_t cx, uint16_t cy, uint16_t tp) {
    if (gl_should_enqueue()) return queue(14, x, y, w, h, u, v, cx, cy, tp);
    gl_direct_ops.textured_rect(x, y, w, h, u, v, cx, cy, tp);
}
void q_rect_textured_ext(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t cx, uint16_t cy,
                         uint16_t tp) {
    if (gl_should_enqueue()) return queue(15, x, y, w, h, u0, v0, u1, v1, cx, cy, tp);
    gl_direct_ops.textured_rect_ex(x, y, w, h, u0, v0, u1, v1, cx, cy, tp);
}
void q_line_flat(int x0, int y0, int x1, int y1, uint16_t c) {
    if (gl_should_enqueue()) return queue(16, x0, y0, x1, y1, c);
    gl_direct_ops.flat_line(x0, y0, x1, y1, c);
}
void q_line_gouraud(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1) {
    if (gl_should_enqueue()) return queue(17, x0, y0, c0, x1, y1, c1);
    gl_direct_ops.gouraud_line(x0, y0, c0, x1, y1, c1);
}
// The caller expects its pixels on return, so reading entry points cannot be queued. The borrow
// also brings the rows read back by the render thread into the guest-side copy first.
int q_render_display(uint32_t* out, int stride, int x, int y, int w, int h) {
    gl_borrow_for_caller("render_display");
    return gl_direct_ops.render_display(out, stride, x, y, w, h);
}
int q_render_display_hires(uint32_t* out, int stride, int x, int y, int w, int h) {
    gl_borrow_for_caller("render_display_hires");
    return gl_direct_ops.render_display_hires(out, stride, x, y, w, h);
}
void q_poke(int x, int y, uint16_t pixel) {
    if (gl_should_enqueue()) {
        // Written here as well as by the record, so that the guest thread sees its own poke at
        // once. The masks wrap the position: y = 513 lands in row 1.
        th.guest_side[static_cast<size_t>(y & 511) * 1024 + (x & 1023)] = pixel;
        return queue(18, x, y, pixel);
    }
    gl_direct_ops.poke(x, y, pixel);
}
uint16_t q_vram_read(int x, int y) {
    gl_borrow_for_caller("vram_read");
    return gl_direct_ops.vram_read(x, y);
}
void q_upload(int x, int y, int w, int h, const uint16_t* pixels) {
    if (gl_should_enqueue()) {
        // In 64 bits: w x h of a bad caller cannot wrap the payload size.
        const uint64_t count = w > 0 && h > 0 ? uint64_t(w) * uint64_t(h) : 0;
        // A 64 x 32 upload has 2048 pixels and reserves 16 + 4096 = 4112 bytes. An empty or
        // negative size still queues the four header words, with no pixels behind them.
        if (uint8_t* p = render_ring_reserve(19, 0, 16 + 2 * count)) {
            const uint32_t head[4] = {word(x), word(y), word(w), word(h)};
            std::memcpy(p, head, sizeof head);
            if (count > 0) {
                // The pixels are copied into the ring, so the caller may reuse its array as soon
                // as this returns.
                std::memcpy(p + 16, pixels, 2 * count);
                write_pixels(th.guest_side, x, y, w, h, pixels);
            }
            render_ring_commit();
            return;
        }
        // No room could be reserved for the record: the context is borrowed instead, and the
        // direct upload below then runs with the guest-side copy current.
        gl_borrow_for_caller("oversize_upload");
    }
    gl_direct_ops.upload(x, y, w, h, pixels);
}
void q_vram_transfer_out(int x, int y, int w, int h, uint16_t* out) {
    gl_borrow_for_caller("vram_transfer_out");
    gl_direct_ops.vram_transfer_out(x, y, w, h, out);
}
void q_set_draw_area(int l, int t, int r, int b) {
    if (gl_should_enqueue()) {
        // Kept so that q_get_draw_area can answer without a borrow; the four values are stored as
        // passed.
        th.m.area[0] = l, th.m.area[1] = t, th.m.area[2] = r, th.m.area[3] = b;
        return queue(20, l, t, r, b);
    }
    gl_direct_ops.set_draw_area(l, t, r, b);
}
void q_get_draw_area(int* l, int* t, int* r, int* b) {
    // The mirror is used only while the render thread owns the context. With a borrowed context
    // direct calls change the area without touching the mirror, so the direct getter has the
    // current one.
    if (!render_side_owns()) return gl_direct_ops.get_draw_area(l, t, r, b);
    *l = th.m.area[0], *t = th.m.area[1], *r = th.m.area[2], *b = th.m.area[3];
}
void q_set_draw_offset(int x, int y) {
    if (gl_should_enqueue()) return queue(21, x, y);
    gl_direct_ops.set_draw_offset(x, y);
}
void q_wide_configure(int width, int margin) {
    if (gl_should_enqueue()) {
        // Before the pipeline is ready the mirrors stay as they are, but the record is still
        // queued.
        if (glc.pipeline_ready) {
            // A new width drops all surface keys and the selection, while a change of the margin
            // alone keeps them. From 640 to 0, for instance, the keys go to -1 and both width and
            // margin become 0.
            if (width < 1 || width != th.m.wide_width) {
                th.m.wide_active = 0;
                for (int& k : th.m.wide_keys) k = -1;
            }
            th.m.wide_width = width < 1 ? 0 : width;
            th.m.wide_margin = width < 1 ? 0 : margin;
        }
        return queue(22, width, margin);
    }
    gl_direct_ops.wide_configure(width, margin);
}
void q_wide_params(int e, int shift, int l, int r) {
    if (gl_should_enqueue()) return queue(23, e, shift, l, r);
    gl_direct_ops.wide_params(e, shift, l, r);
}
int q_wide_select(int key) {
    if (gl_should_enqueue()) {
        // Predicts the render side's answer so that the caller gets it at once. With four other
        // keys placed, a fifth gives 0 here, and the record is queued all the same so that the
        // render side makes its own decision.
        if (glc.pipeline_ready) th.m.wide_active = th.m.wide_width >= 1 && place_key(key) ? 1 : 0;
        queue(24, key);
        return th.m.wide_active;
    }
    return gl_direct_ops.wide_select(key);
}
void q_wide_deselect() {
    if (gl_should_enqueue()) {
        th.m.wide_active = 0;
        // The zero is a filler: queue builds an array from its arguments and cannot take an empty
        // list. The executor does not read it.
        return queue(25, 0);
    }
    gl_direct_ops.wide_deselect();
}
void q_wide_clear_rows(int key, int y, int h, uint16_t c) {
    if (gl_should_enqueue()) {
        // Clearing a surface can also be the first use of its key, so it claims an entry here
        // without selecting it. Without this, gl_threading_wide_key_known would deny a surface
        // that the queued clear creates.
        if (th.m.wide_width >= 1 && ws_ablate_mode() != 1) place_key(key);
        return queue(26, key, y, h, c);
    }
    gl_direct_ops.wide_clear_rows(key, y, h, c);
}
void q_wide_clear_margins(int key, int y, int h, uint16_t c, int sides) {
    if (gl_should_enqueue()) {
        // The same claim as for the row clear, but only with a margin above 0, as there is nothing
        // to clear otherwise.
        if (th.m.wide_width >= 1 && th.m.wide_margin > 0 && ws_ablate_mode() != 1) place_key(key);
        return queue(27, key, y, h, c, sides);
    }
    gl_direct_ops.wide_clear_margins(key, y, h, c, sides);
}
int q_render_wide_display(uint32_t* out, int stride, int key, int y, int h) {
    gl_borrow_for_caller("render_wide_display");
    return gl_direct_ops.render_wide_display(out, stride, key, y, h);
}
int q_wide_dump_full(uint32_t* out, int len, int* w, int* h, int key) {
    gl_borrow_for_caller("wide_dump_full");
    return gl_direct_ops.wide_dump_full(out, len, w, h, key);
}
void q_precise_z(int e, float z0, float z1, float z2) {
    if (gl_should_enqueue()) return queue(39, e, z0, z1, z2);
    gl_direct_ops.set_precise_z(e, z0, z1, z2);
}
void q_wide_local_copy(int key, int sx, int sy, int dx, int dy, int w, int h, int r, int g, int b, int raw, int mode) {
    if (gl_should_enqueue()) return queue(42, key, sx, sy, dx, dy, w, h, r, g, b, raw, mode);
    gl_direct_ops.wide_local_copy(key, sx, sy, dx, dy, w, h, r, g, b, raw, mode);
}
// HD-texture tracking goes through the ring, so the tracker sees VRAM
// changes in order with the drawing that composes from it.
void q_hd_track(int kind, int x, int y, int w, int h, int a, int b) {
    if (gl_should_enqueue()) return queue(kRecordHdTrack, kind, x, y, w, h, a, b);
    gl_hd_tracking_event(kind, x, y, w, h, a, b);
}
void q_interlace_skip(int parity) {
    if (gl_should_enqueue()) return queue(kRecordInterlaceSkip, parity);
    gl_direct_ops.set_interlace_skip(parity);
}

// Readers for one payload word, the counterparts of word(). The index counts 32-bit words, not
// bytes, and u16 keeps the low half only.
int32_t i32(const uint32_t* w, int i) { return static_cast<int32_t>(w[i]); }
uint16_t u16(const uint32_t* w, int i) { return static_cast<uint16_t>(w[i]); }
float f32(const uint32_t* w, int i) { return std::bit_cast<float>(w[i]); }

}  // namespace

// The entries are matched to the members of GpuBackendOps by position. Two neighbours with the
// same signature, such as q_render_display and q_render_display_hires, would compile when swapped,
// so a new member needs its entry at the same place.
const GpuBackendOps gl_enqueue_ops = {
    "opengl",
    q_init,
    q_set_scale,
    q_get_scale,
    q_texture_filter,
    q_get_texture_filter,
    q_set_blend,
    q_set_mask,
    q_texture_window,
    q_set_color,
    q_precise_xy,
    q_precise_w,
    q_set_dither,
    q_fill,
    q_copy,
    q_tri_flat,
    q_tri_gouraud,
    q_tri_textured,
    q_tri_shaded_textured,
    q_rect_flat,
    q_rect_textured,
    q_rect_textured_ext,
    q_line_flat,
    q_line_gouraud,
    q_render_display,
    q_render_display_hires,
    q_poke,
    q_vram_read,
    q_upload,
    q_vram_transfer_out,
    q_set_draw_area,
    q_get_draw_area,
    q_set_draw_offset,
    q_wide_configure,
    q_wide_params,
    q_wide_select,
    q_wide_deselect,
    q_wide_clear_rows,
    q_wide_clear_margins,
    q_render_wide_display,
    q_wide_dump_full,
    q_precise_z,
    q_hd_track,
    gl_hd_upload,
    q_wide_local_copy,
    q_interlace_skip,
};

// Answers from the guest-side mirror, so it already reflects a select or deselect that is still
// waiting in the ring.
bool gl_threading_wide_selected() { return th.on && th.m.wide_active != 0; }

bool gl_table_active() {
    const GpuBackendOps* a = gpu_backend_active();
    return a == &gl_direct_ops || a == &gl_enqueue_ops;
}

// The queued form is used only while the render thread owns the context; otherwise the caller can
// read directly.
int fbo_peek_queued(int x, int y, int w, int h, uint16_t* out) {
    if (!render_side_owns()) return fbo_peek(x, y, w, h, out);
    // The rectangle must lie wholly inside VRAM, without wrapping: x = 1000 allows a width of up
    // to 24.
    if (out == nullptr || w <= 0 || h <= 0 || x < 0 || y < 0 || x + w > 1024 || y + h > 512) return 0;
    const uint64_t address = reinterpret_cast<uintptr_t>(out);
    uint8_t* p = render_ring_reserve(kRecordFboPeek, 0, 24);
    if (p == nullptr) return fbo_peek(x, y, w, h, out);
    const uint32_t rect[4] = {word(x), word(y), word(w), word(h)};
    std::memcpy(p, rect, sizeof rect);
    // The payload is 24 bytes: four words of rectangle, then the caller's pointer widened to 64
    // bits at offset 16. The buffer has to stay valid until the drain below is over.
    std::memcpy(p + 16, &address, sizeof address);
    render_ring_commit();
    // The caller reads its buffer next: the render thread has written it
    // once the ring is drained.
    render_ring_drain();
    return 1;
}

// Setup and teardown change th.on before they have the backend reselected, so the selection gets
// the table of the new mode.
const GpuBackendOps* gl_ops_table() { return th.on ? &gl_enqueue_ops : &gl_direct_ops; }

// ---- the executor (render thread) ----

void render_command_execute(void*, const RenderRingRecordHeader* header, const uint8_t* payload, uint64_t) {
    // The VBlank marker ends a frame's timing and is not counted as work of that frame.
    if (header->type != kRecordVblank) executor_note_record();
    // Drawing records carry the widescreen class they were tagged with.
    const bool drawing = (header->type >= 9 && header->type <= 17) || header->type == 28;
    // The low four flag bits hold the tag. It must be set before the record runs and goes back to
    // -1 right after the drawing call, so that no later call inherits it.
    if (drawing) gl_record_wide_tag = header->flags & 0x0F;
    // Frame generation sees each record before it is executed, presents included.
    if (frame_generation_enabled() != 0) framegen_exec_record(header, payload);
    switch (header->type) {
    case kRecordPresent:
    case kRecordPresentWide: {
        // A render thread that fell behind drops a present (never two in a
        // row) to catch up by a frame.
        const bool skip = executor_present_skip();
        // The skip answer is fetched once per present record and handed on. When frame generation
        // reports that it handled the present, the replay below must not run as well.
        if (frame_generation_enabled() != 0 && framegen_exec_present(header, payload, skip)) break;
        if (!skip) framegen_replay_present(header->type, payload, header->payload_bytes);
        break;
    }
    case kRecordVblank: executor_vblank_marker(); break;
    // Only word 0, the level, is applied here. The other five words carry the display's disabled
    // flag and rectangle.
    case kRecordDynresStep: gl_dynres_apply(static_cast<int32_t>(reinterpret_cast<const uint32_t*>(payload)[0])); break;
    case kRecordOversizeNote: gl_note_oversize_primitive(static_cast<int>(reinterpret_cast<const uint32_t*>(payload)[0])); break;
    case kRecordFboPeek: {
        const auto* w = reinterpret_cast<const uint32_t*>(payload);
        uint64_t address = 0;
        std::memcpy(&address, payload + 16, sizeof address);
        fbo_peek(i32(w, 0), i32(w, 1), i32(w, 2), i32(w, 3), reinterpret_cast<uint16_t*>(address));
        break;
    }
    case kRecordInterpSuppress: gl_interp_suppress(static_cast<int>(reinterpret_cast<const uint32_t*>(payload)[0])); break;
    case kRecordWideEngineWords: {
        const auto* w = reinterpret_cast<const uint32_t*>(payload);
        // The three words are in the order in which gl_should_enqueue packed them.
        gl_wide_engine_words_store({i32(w, 0), i32(w, 1), i32(w, 2)});
        break;
    }
    default:
        gl_execute_record(header->type, payload, header->payload_bytes);
        if (drawing) gl_record_wide_tag = -1;
        break;
    }
}

// Unpacks a record and calls the direct table, never the enqueuing one. It does not look at the
// payload length, so each case relies on the enqueuing function having written all the words it
// indexes.
void gl_execute_record(int type, const uint8_t* payload, uint32_t) {
    const auto* w = reinterpret_cast<const uint32_t*>(payload);
    const GpuBackendOps& d = gl_direct_ops;
    switch (type) {
    // The blend mode is cut to 0..3 here, so a mode of 5 would act as 1.
    case 1: d.set_blend(i32(w, 0), i32(w, 1) & 3); break;
    case 2: d.set_mask(i32(w, 0), i32(w, 1)); break;
    case 3: d.set_texture_window(w[0]); break;
    case 4: d.set_color(i32(w, 0), i32(w, 1), i32(w, 2), i32(w, 3)); break;
    case 5: d.set_precise_xy(i32(w, 0), i32(w, 1), i32(w, 2), i32(w, 3), i32(w, 4), i32(w, 5), i32(w, 6)); break;
    case 6: d.set_precise_w(i32(w, 0), f32(w, 1), f32(w, 2), f32(w, 3)); break;
    case 7: d.fill(i32(w, 0), i32(w, 1), i32(w, 2), i32(w, 3), u16(w, 4)); break;
    case 8: d.copy(i32(w, 0), i32(w, 1), i32(w, 2), i32(w, 3), i32(w, 4), i32(w, 5)); break;
    case 9: d.flat_triangle(i32(w, 0), i32(w, 1), i32(w, 2), i32(w, 3), i32(w, 4), i32(w, 5), u16(w, 6)); break;
    case 10:
        d.gouraud_triangle(i32(w, 0), i32(w, 1), w[2], i32(w, 3), i32(w, 4), w[5], i32(w, 6), i32(w, 7), w[8]);
        break;
    case 11:
        d.textured_triangle(i32(w, 0), i32(w, 1), i32(w, 2), i32(w, 3), i32(w, 4), i32(w, 5), i32(w, 6), i32(w, 7),
                            i32(w, 8), i32(w, 9), i32(w, 10), i32(w, 11), u16(w, 12), u16(w, 13), u16(w, 14));
        break;
    case 12:
        d.shaded_textured_triangle(i32(w, 0), i32(w, 1), i32(w, 2), i32(w, 3), w[4], i32(w, 5), i32(w, 6), i32(w, 7),
                                   i32(w, 8), w[9], i32(w, 10), i32(w, 11), i32(w, 12), i32(w, 13), w[14], u16(w, 15),
                                   u16(w, 16), u16(w, 17), i32(w, 18));
        break;
    case 13: d.flat_rect(i32(w, 0), i32(w, 1), i32(w, 2), i32(w, 3), u16(w, 4)); break;
    case 14:
        d.textured_rect(i32(w, 0), i32(w, 1), i32(w, 2), i32(w, 3), i32(w, 4), i32(w, 5), u16(w, 6), u16(w, 7),
                        u16(w, 8));
        break;
    case 15:
        d.textured_rect_ex(i32(w, 0), i32(w, 1), i32(w, 2), i32(w, 3), i32(w, 4), i32(w, 5), i32(w, 6), i32(w, 7),
                           u16(w, 8), u16(w, 9), u16(w, 10));
        break;
    case 16: d.flat_line(i32(w, 0), i32(w, 1), i32(w, 2), i32(w, 3), u16(w, 4)); break;
    case 17: d.gouraud_line(i32(w, 0), i32(w, 1), w[2], i32(w, 3), i32(w, 4), w[5]); break;
    case 18: d.poke(i32(w, 0), i32(w, 1), u16(w, 2)); break;
    case 19:
        // The pixels begin at byte 16, behind the four header words, and are read in place; the
        // record must stay in the ring until the upload returns.
        d.upload(i32(w, 0), i32(w, 1), i32(w, 2), i32(w, 3), reinterpret_cast<const uint16_t*>(payload + 16));
        break;
    case 20: d.set_draw_area(i32(w, 0), i32(w, 1), i32(w, 2), i32(w, 3)); break;
    case 21: d.set_draw_offset(i32(w, 0), i32(w, 1)); break;
    case 22: d.wide_configure(i32(w, 0), i32(w, 1)); break;
    case 23: d.wide_params(i32(w, 0), i32(w, 1), i32(w, 2), i32(w, 3)); break;
    case 24: d.wide_select(i32(w, 0)); break;
    case 25: d.wide_deselect(); break;
    case 26: d.wide_clear_rows(i32(w, 0), i32(w, 1), i32(w, 2), u16(w, 3)); break;
    case 27: d.wide_clear_margins(i32(w, 0), i32(w, 1), i32(w, 2), u16(w, 3), i32(w, 4)); break;
    // The payload starts with 24 doubles, which is 192 bytes or 48 words, so the six integers are
    // at word indexes 48 to 53. The doubles are copied out because the payload pointer is not
    // assumed to be aligned for them.
    case 28: {
        double v[24];
        std::memcpy(v, payload, sizeof v);
        projected_oversize(v, i32(w, 48), i32(w, 49), i32(w, 50), i32(w, 51), i32(w, 52), i32(w, 53));
        break;
    }
    case 39: d.set_precise_z(i32(w, 0), f32(w, 1), f32(w, 2), f32(w, 3)); break;
    case 41: d.set_dither(w[0] != 0 ? 1 : 0); break;
    case kRecordHdTrack: gl_hd_tracking_event(i32(w, 0), i32(w, 1), i32(w, 2), i32(w, 3), i32(w, 4), i32(w, 5), i32(w, 6)); break;
    case 42:
        d.wide_local_copy(i32(w, 0), i32(w, 1), i32(w, 2), i32(w, 3), i32(w, 4), i32(w, 5), i32(w, 6), i32(w, 7),
                          i32(w, 8), i32(w, 9), i32(w, 10), i32(w, 11));
        break;
    case kRecordInterlaceSkip: d.set_interlace_skip(i32(w, 0)); break;
    default: break;  // no writer in this renderer
    }
}

// ---- context, borrowing and the hand-over ----

void gl_context_make_current(void*, int32_t acquire) {
    if (acquire != 0) {
        SDL_GL_MakeCurrent(glc.window, glc.context);
        return;
    }
    // Both are told while the context is still current, since after the detach no GL call is
    // possible on this thread.
    if (gl_on_render_thread() != 0) {
        if (frame_generation_enabled() != 0) framegen_context_release();
        executor_note_context_release();
    }
    // Sends the commands issued so far to the GPU before another thread goes on with the context.
    gl.Flush();
    SDL_GL_MakeCurrent(glc.window, nullptr);
}

// Collects a bounding rectangle with inclusive corners. It has no lock: the render thread only
// grows it, and the guest thread reads and clears it only while that thread is parked or stopped.
void gl_threading_note_readback(int x0, int y0, int x1, int y1) {
    if (th.on && gl_on_render_thread() != 0) th.guest_stale.grow(x0, y0, x1, y1);
}

namespace {

// With the render thread parked or gone: its rows read back from the GPU
// (and with HD textures, everything it holds) go over to the guest side.
void bring_render_rows_over() {
    if (gsync.hd_texture_mode) {
        std::memcpy(th.guest_side, th.render_side, kVramWords * 2);
    } else if (th.guest_stale.valid) {
        const GlRect& r = th.guest_stale;
        // A rectangle from (64, 0) to (127, 31) copies 32 rows of 64 pixels, 128 bytes each. Both
        // ends are inclusive, hence the <= and the + 1.
        for (int y = r.y0; y <= r.y1; ++y)
            std::memcpy(th.guest_side + static_cast<size_t>(y) * 1024 + r.x0,
                        th.render_side + static_cast<size_t>(y) * 1024 + r.x0, size_t(r.x1 - r.x0 + 1) * 2);
    }
    // Cleared after either kind of copy, so that the next borrow does not lay old render-side rows
    // over newer guest-side pixels.
    th.guest_stale.clear();
}

}  // namespace

void gl_borrow_for_caller(const char* label) {
    // Makes the call free to repeat: nothing happens when threading is off, on the render thread
    // itself or when the context is already here.
    if (!th.on || gl_on_render_thread() != 0 || gl_context_borrowed() != 0) return;
    // The order matters: the render thread has to be parked before its rows are read, and the rows
    // have to be in the guest-side copy before that copy becomes the one the direct calls use.
    render_context_borrow(label);
    bring_render_rows_over();
    make_buffer_current(th.guest_side);
}

int32_t gl_threading_active() { return th.on ? 1 : 0; }

// Returns 1 when the level is queued or already set. 0 leaves the change to the caller; where a
// 24-bit display or a full ring is the reason, the context has been borrowed for it.
int32_t gl_threading_queue_dynres(int32_t level) {
    if (!th.on || gl_on_render_thread() != 0 || gl_context_borrowed() != 0) return 0;
    DisplayGeometry g{};
    gpu_display_geometry(&g);
    if (g.is_24bit != 0) {
        gl_borrow_for_caller("depth24");
        return 0;
    }
    // Compared with the level last queued, not the one last applied, so asking twice for the same
    // level queues one record.
    if (level == th.m.scale) return 1;
    const int32_t v[6] = {level, g.disabled != 0 ? 1 : 0, g.display_x, g.display_y, g.width, g.visible_height};
    uint8_t* p = render_ring_reserve(kRecordDynresStep, 0, sizeof v);
    if (p == nullptr) {
        gl_borrow_for_caller("dyn_step");
        return 0;
    }
    std::memcpy(p, v, sizeof v);
    render_ring_commit();
    // The guest side's draw scale follows at once.
    th.m.scale = level;
    return 1;
}

// The conditions for running threaded, tested at setup and again at each VBlank. It only reads
// state. HD texture mode alone does not rule threading out, only together with an active HD
// upload.
int32_t gl_threading_eligible() {
    return glc.pipeline_ready && glc.context != nullptr && !gsync.cpu_auth_dual && !gsync.display_24bit &&
                   !(gsync.hd_texture_mode && gl_hd_upload_active()) &&
                   gpu_display_is_24bit() == 0 && !gl_interp_enabled() && !render_pass_active &&
                   local_pair_presentation_mode() == 0 &&
                   !netplay_active() && xr_surface_active() == 0 && gpu_backend_kind() == 1
               ? 1
               : 0;
}

// More than a query. A 24-bit display borrows the context here and turns the caller to the direct
// path, and changed widescreen words are queued from here, ahead of the operation that asked, so
// that the render thread draws it with the right words.
int32_t gl_should_enqueue() {
    if (!th.on || gl_on_render_thread() != 0 || gl_context_borrowed() != 0) return 0;
    if (gpu_display_is_24bit() != 0) {
        gl_borrow_for_caller("depth24");
        return 0;
    }
    if (th.m.wide_width > 0) {
        const GlWideEngineWords now = gl_wide_engine_words_live();
        const int32_t v[3] = {now.hud_tag_switch, now.backdrop, now.hud_tagging};
        // Sent only when one of the three words differs from the last record; gl_threading_setup
        // resets the stored ones to -1 so that a new session starts with nothing sent.
        if (std::memcmp(v, th.words_sent, sizeof v) != 0) {
            std::memcpy(th.words_sent, v, sizeof v);
            if (uint8_t* p = render_ring_reserve(kRecordWideEngineWords, 0, sizeof v)) {
                std::memcpy(p, v, sizeof v);
                render_ring_commit();
            }
        }
    }
    return 1;
}

int32_t gl_threading_wide_width() { return render_side_owns() ? th.m.wide_width : gwide.width; }

// The hand-over at VBlank. A borrowed context goes back once threading is eligible again, and a
// context on the render thread is borrowed once it is not. While the state stays ineligible the
// context simply stays with the guest thread.
void ineligible() {
    if (!th.on) return;
    if (gl_context_borrowed() != 0 && gl_threading_eligible()) {
        // During the borrow all work went to the guest-side copy, so the render-side one is out of
        // date and is replaced whole.
        std::memcpy(th.render_side, th.guest_side, kVramWords * 2);
        make_buffer_current(th.render_side);
        take_mirrors();
        // Must be the last step: from here on the render thread may run, and the buffers and
        // mirrors may no longer be changed from this side.
        render_context_return();
    } else if (gl_context_borrowed() == 0 && !gl_threading_eligible() && gl_on_render_thread() == 0) {
        gl_borrow_for_caller("ineligible");
    }
    framegen_vblank_tick();
    // Runs after the hand-over above, so a context returned in this VBlank already gets its
    // marker. With a borrowed context there is no frame of the render thread to close.
    if (gl_context_borrowed() == 0 && gl_render_thread_running_flag() != 0) queue(kRecordVblank, 0);
    render_ring_end_frame();
}

// Returns 1 when threading is on afterwards, also if it was before, and 0 with the earlier state
// restored. It has to run on the thread that holds the main context.
int32_t gl_threading_setup(int32_t frames_in_flight) {
    if (th.on) return 1;
    if (glc.context == nullptr || !glc.pipeline_ready || gsync.cpu_vram == nullptr || !gl_threading_eligible())
        return 0;
    auto* render_side = static_cast<uint16_t*>(std::malloc(kVramWords * 2));
    if (render_side == nullptr) return 0;
    // On macOS, context updates then do not make the calling thread wait for the main thread.
    SDL_SetHint("SDL_MAC_OPENGL_ASYNC_DISPATCH", "1");
    // Pending batches and texture updates are finished while this thread still has the context and
    // before VRAM is copied, so both CPU copies start out equal.
    gl_flush_untextured();
    gl_flush_textured();
    gl_vram_sync_textures();
    std::memcpy(render_side, gsync.cpu_vram, kVramWords * 2);
    th.guest_side = gsync.cpu_vram;
    th.render_side = render_side;
    th.guest_stale.clear();
    th.m = Mirrors{};
    for (int32_t& v : th.words_sent) v = -1;
    // Reads the real state, so it has to happen before the render thread can change it.
    take_mirrors();
    make_buffer_current(render_side);
    // Set before the thread starts, because code running there, such as
    // gl_threading_note_readback, tests it.
    th.on = true;
    // The frame count is held to 1..8: 0 becomes 1 and 12 becomes 8.
    const RenderThreadConfig config{kRingBytes, std::clamp(frames_in_flight, 1, 8), render_command_execute,
                                    gl_context_make_current, nullptr, framegen_plan};
    executor_reset();
    framegen_reset_lists();
    // Needs the main context on this thread to create the shared one, so it comes before the
    // render thread takes the context over.
    gl_present_thread_start_if_wanted();
    gl_set_render_thread_running(1);
    if (render_thread_start(&config) == 1) {
        // Only now does the backend switch to the enqueuing table; a failed start leaves it on the
        // direct one.
        gpu_backend_reselect_gl();
        std::printf("kestrelix: GL render thread on (%d frames in flight)\n", config.frames_in_flight);
        return 1;
    }
    gl_set_render_thread_running(0);
    gl_present_thread_shutdown();
    th.on = false;
    // The guest-side copy is made current again before the render-side one is freed, so nothing
    // keeps a pointer to the freed memory.
    make_buffer_current(th.guest_side);
    std::free(th.render_side);
    th.render_side = nullptr;
    return 0;
}

void gl_threading_teardown() {
    if (!th.on) return;
    // Read before the stop, since the decision below depends on who held the context until then.
    const bool borrowed = gl_context_borrowed() != 0;
    render_thread_stop();
    gl_set_render_thread_running(0);
    gl_present_thread_shutdown();
    executor_reset();
    // After a borrow the rows have already come over and the guest-side copy has moved on. Copying
    // again would, in HD texture mode, overwrite it whole with the older render-side contents.
    if (!borrowed) bring_render_rows_over();
    th.on = false;
    make_buffer_current(th.guest_side);
    std::free(th.render_side);
    th.render_side = nullptr;
    // Comes last, with th.on already false, so that the direct table is selected.
    gpu_backend_reselect_gl();
}

// Looks a key up in the guest-side mirror; a key counts as soon as its select or clear is queued.
// Without a configured width no key is known.
bool gl_threading_wide_key_known(int key) {
    if (!th.on || th.m.wide_width <= 0) return false;
    for (int k : th.m.wide_keys)
        if (k == key) return true;
    return false;
}

void gl_threading_vblank(bool wanted, int32_t frames_in_flight) {
    // Only starts threading. A false wanted does not stop a running render thread; that takes
    // gl_threading_teardown.
    if (wanted && !th.on && gl_threading_eligible()) gl_threading_setup(frames_in_flight);
    // Also runs right after a successful start, which queues the new thread's first VBlank marker
    // in the same call. With threading off it does nothing.
    ineligible();
}
