// Renderer backend selection and the thin wrappers around the active table.
// The wrappers add the checks for empty optional slots, a small shadow of the
// drawing state, and the notes to the HD-texture tracker.
#include "gpu/backend/backend.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "gpu/gpu_hooks.h"
#include "gpu/neighbours.h"
#include "gpu/swr/swr.h"

namespace {

// Starts at the software table so the wrappers have a table to call before gpu_backend_select()
// has run. Later assignments only store a table that was found, so this is never null.
const GpuBackendOps* active_ops = &swr_backend_ops;
// 0 software, 1 OpenGL, 2 Vulkan. It names the renderer in use, not the one requested: a failed
// request leaves 0 here.
int active_kind = 0;

// The OpenGL renderer's table, when the renderer is there and can draw.
const GpuBackendOps* gl_ops() { return gpu_renderer_hooks ? gpu_renderer_hooks->ops_table() : nullptr; }

// Drawing state the wrappers need for the texture notes.
struct BackendShadow {
    // The last raw word set. The wrappers never decode it, they only hand it on with each palette
    // note.
    uint32_t texture_window;
    int semi_transparent;
    // Holds for one triangle only: every triangle wrapper clears it after drawing, so it must be
    // set again before the next one.
    bool precise_w_active;
};
BackendShadow shadow{};

// Note of a drawn rectangle (inclusive corners), clipped to the drawing area.
void note_drawn(int x_min, int y_min, int x_max, int y_max)
{
    // Both trackers off is the quick way out, before the renderer is asked for its drawing area.
    if (!gpu_hdtex_tracking() && !ws_vram_tracking_on) return;
    int left, top, right, bottom;
    active_ops->get_draw_area(&left, &top, &right, &bottom);
    // All corners are inclusive, the drawing area's too: x -5..20 against an area of 0..15 becomes
    // 0..15, which is 16 pixels wide.
    x_min = std::max(x_min, left);
    x_max = std::min(x_max, right);
    y_min = std::max(y_min, top);
    y_max = std::min(y_max, bottom);
    if (x_max < x_min || y_max < y_min) return;
    const int w = x_max - x_min + 1, h = y_max - y_min + 1;
    // The two trackers are switched independently, so this note comes before the HD-texture test
    // and not behind it.
    if (ws_vram_tracking_on) ws_note_vram_write(x_min, y_min, w, h);
    if (!gpu_hdtex_tracking()) return;
    // A renderer with its own hd_track slot gets the note; otherwise it goes to the texture hooks.
    // The hooks pointer is not tested here, so tracking may only be on while hooks are registered.
    if (active_ops->hd_track)
        active_ops->hd_track(0, x_min, y_min, w, h, 0, 0);
    else
        gpu_texture_hooks->note_write(x_min, y_min, w, h);
}

// Note of a fill or poke: the rectangle as given, no clipping.
void note_unclipped(int x, int y, int w, int h)
{
    // Fills and pokes do not obey the drawing area, so clipping here would lose writes that land
    // outside it.
    if (ws_vram_tracking_on) ws_note_vram_write(x, y, w, h);
    if (!gpu_hdtex_tracking()) return;
    if (active_ops->hd_track)
        active_ops->hd_track(0, x, y, w, h, 0, 0);
    else
        gpu_texture_hooks->note_write(x, y, w, h);
}

void note_triangle(int x0, int y0, int x1, int y1, int x2, int y2)
{
    // Notes the bounding box, so pixels beside the slanted edges count as written as well.
    note_drawn(std::min({x0, x1, x2}), std::min({y0, y1, y2}), std::max({x0, x1, x2}), std::max({y0, y1, y2}));
}

// A range wider than a texture page row covers the whole page.
void wrap_range(int& lo, int& hi)
{
    // The ends differ in a bit above the low eight, so the range crosses a multiple of 256:
    // 250..260 becomes 0..255 although it is short, while 260..270 stays on one side and becomes
    // 4..14.
    if ((lo ^ hi) >= 256) {
        lo = 0;
        hi = 255;
    } else {
        lo &= 0xFF;
        hi &= 0xFF;
    }
}

// Edge rule for one texture axis: the texel just beyond the triangle's far
// edge along the axis in which the coordinate grows is never sampled.
int64_t axis_gradient(const int* xs, const int* ys, const int* a)
{
    // Twice the triangle's signed area; its sign depends on the vertex order. Zero means the
    // vertices lie on one line and there is no gradient. The products are taken in 64 bits so that
    // they cannot overflow an int.
    const int64_t d = int64_t(ys[2] - ys[0]) * (xs[1] - xs[0]) - int64_t(xs[2] - xs[0]) * (ys[1] - ys[0]);
    if (d == 0) return 0;
    // gx and gy are the change of the coordinate per pixel in x and y, each still multiplied by d.
    // Only zero and sign matter to the caller, so the division is left out.
    const int64_t gx = int64_t(a[0]) * (ys[1] - ys[2]) + int64_t(a[1]) * (ys[2] - ys[0]) + int64_t(a[2]) * (ys[0] - ys[1]);
    const int64_t gy = int64_t(a[0]) * (xs[2] - xs[1]) + int64_t(a[1]) * (xs[0] - xs[2]) + int64_t(a[2]) * (xs[1] - xs[0]);
    int64_t g;
    // A coordinate that changes along both screen axes (a rotated or skewed texture) yields 0, and
    // the caller then trims nothing.
    if (gx == 0)
        g = gy;
    else if (gy != 0)
        g = 0;
    else
        g = gx;
    // Undoes the sign that d put into the gradient. For (0,0), (16,0), (0,16) with u 0, 16, 0: d
    // is 256, gx 256 and gy 0, so the result is positive and u grows to the right.
    return d < 0 ? -g : g;
}

void texture_note_triangle(const int* xs, const int* ys, const int* us, const int* vs, int clut_x, int clut_y,
                           int texpage)
{
    // Palette use is noted here only while dumping, and not when the OpenGL table is active.
    if (active_kind == 1 || !gpu_hdtex_dumping()) return;
    int u_min = std::min({us[0], us[1], us[2]}), u_max = std::max({us[0], us[1], us[2]});
    int v_min = std::min({vs[0], vs[1], vs[2]}), v_max = std::max({vs[0], vs[1], vs[2]});
    // The gradient assumes a coordinate that changes linearly over the screen. With a w per vertex
    // that does not hold, so the full range is kept.
    if (!shadow.precise_w_active) {
        const int64_t gu = axis_gradient(xs, ys, us), gv = axis_gradient(xs, ys, vs);
        // Growing u of 0..16 becomes 0..15; falling u loses its low end and becomes 1..16. The
        // test for u_max > u_min keeps a single-texel range from turning inside out.
        if (u_max > u_min && gu > 0) u_max--;
        else if (u_max > u_min && gu < 0) u_min++;
        if (v_max > v_min && gv > 0) v_max--;
        else if (v_max > v_min && gv < 0) v_min++;
    }
    // Has to follow the trimming: 240..256 trimmed to 240..255 stays a narrow range, but wrapped
    // first it would cross 256 and claim the whole page.
    wrap_range(u_min, u_max);
    wrap_range(v_min, v_max);
    gpu_texture_hooks->note_palette(texpage, clut_x, clut_y, HdtexUvBox{u_min, v_min, u_max, v_max},
                                    shadow.texture_window, shadow.semi_transparent);
}

// Turns a start texel and an exclusive end into an inclusive range, in either direction: 10 to 26
// gives 10..25, and the mirrored 25 to 9 gives 10..25 too. Equal ends give that one texel.
void rect_axis(int a0, int a1, int& lo, int& hi)
{
    if (a1 > a0) {
        lo = a0;
        hi = a1 - 1;
    } else if (a1 < a0) {
        lo = a1 + 1;
        hi = a0;
    } else {
        lo = hi = a0;
    }
    wrap_range(lo, hi);
}

void texture_note_rect(int u0, int v0, int u1, int v1, int clut_x, int clut_y, int texpage)
{
    // The same conditions as for triangles. No gradient is needed, since rect_axis() already drops
    // the exclusive end.
    if (active_kind == 1 || !gpu_hdtex_dumping()) return;
    int u_min, u_max, v_min, v_max;
    rect_axis(u0, u1, u_min, u_max);
    rect_axis(v0, v1, v_min, v_max);
    gpu_texture_hooks->note_palette(texpage, clut_x, clut_y, HdtexUvBox{u_min, v_min, u_max, v_max},
                                    shadow.texture_window, shadow.semi_transparent);
}

}  // namespace

// ---- selection ----

const GpuBackendOps* vulkan_ops_table() { return nullptr; }

// Only swaps the table and the kind. The new renderer's init is not called here, so
// gpu_backend_init() remains the caller's step.
void gpu_backend_select(int kind)
{
    if (kind == 1 || kind == 2) {
        const GpuBackendOps* ops = kind == 1 ? gl_ops() : vulkan_ops_table();
        const char* label = kind == 1 ? "opengl" : "vulkan";
        if (ops) {
            active_ops = ops;
            active_kind = kind;
            std::printf("kestrelix: renderer = %s (%s)\n", label, ops->name);
            std::fflush(stdout);
            return;
        }
        // Falls through to the software assignment below, which also serves kind 0 and any unknown
        // kind. Kind 2 always ends here, as its table function returns null.
        std::printf("kestrelix: renderer = %s requested but unavailable \xE2\x80\x94 falling back to software\n", label);
        std::fflush(stdout);
    }
    active_ops = &swr_backend_ops;
    active_kind = 0;
}

int gpu_backend_kind() { return active_kind; }

// Fetches the OpenGL table again in case the hooks now supply another one. It does nothing under
// another renderer, and keeps the old table when none is offered.
void gpu_backend_reselect_gl()
{
    if (active_kind != 1) return;
    if (const GpuBackendOps* ops = gl_ops()) active_ops = ops;
}

const GpuBackendOps* gpu_backend_active() { return active_ops; }

// ---- wrappers ----

void gpu_backend_init(uint16_t* vram)
{
    // The texture hooks and the renderer are given the same VRAM pointer, the hooks first.
    if (gpu_texture_hooks) gpu_texture_hooks->attach_vram(vram);
    active_ops->init(vram);
    // Forgets the texture window, blend flag and precise w of the time before, so they have to be
    // set again after an init.
    shadow = BackendShadow{};
}

namespace {
// Read by the OpenGL renderer's render thread too.
std::atomic<uint32_t> cache_clears{0};
}  // namespace

void gpu_backend_clear_cache()
{
    // Done whichever renderer is active; the counter below serves a renderer that compares it with
    // the count it last saw.
    swr_clut_cache_invalidate();
    // Relaxed order is enough for a bare count: no other data is published through it.
    cache_clears.fetch_add(1, std::memory_order_relaxed);
}

uint32_t gpu_backend_cache_clears() { return cache_clears.load(std::memory_order_relaxed); }

// Slots not marked optional in the table are called without a test, here and below, so every
// renderer has to fill them.
void gpu_backend_set_scale(int factor) { active_ops->set_scale(factor); }
int gpu_backend_get_scale() { return active_ops->get_scale(); }
int gpu_backend_texture_filter(int on) { return active_ops->texture_filter(on); }
int gpu_backend_get_texture_filter() { return active_ops->get_texture_filter(); }

void gpu_backend_set_blend(int semi_transparent, int mode)
{
    // Kept because a palette note records whether the primitive was semi-transparent; the blend
    // mode itself is not kept.
    shadow.semi_transparent = semi_transparent;
    active_ops->set_blend(semi_transparent, mode);
}

void gpu_backend_set_mask(int set, int check) { active_ops->set_mask(set, check); }

void gpu_backend_set_texture_window(uint32_t word)
{
    shadow.texture_window = word;
    active_ops->set_texture_window(word);
}

void gpu_backend_set_color(int r, int g, int b, int raw) { active_ops->set_color(r, g, b, raw); }

void gpu_backend_set_precise_xy(int enable, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    if (active_ops->set_precise_xy) active_ops->set_precise_xy(enable, x0, y0, x1, y1, x2, y2);
}

void gpu_backend_set_precise_w(int enable, float w0, float w1, float w2)
{
    // A single w of zero or less makes the whole triangle count as not precise. The renderer still
    // receives the values unchanged.
    shadow.precise_w_active = enable && w0 > 0.0f && w1 > 0.0f && w2 > 0.0f;
    if (active_ops->set_precise_w) active_ops->set_precise_w(enable, w0, w1, w2);
}

bool gpu_backend_precise_w_active() { return shadow.precise_w_active; }

// A renderer without this slot answers 0.
int gpu_backend_set_dither(int on) { return active_ops->set_dither ? active_ops->set_dither(on) : 0; }
void gpu_backend_set_interlace_skip(int parity)
{
    if (active_ops->set_interlace_skip) active_ops->set_interlace_skip(parity);
}

void gpu_backend_fill(int x, int y, int w, int h, uint16_t colour)
{
    active_ops->fill(x, y, w, h, colour);
    note_unclipped(x, y, w, h);
}

void gpu_backend_copy(int sx, int sy, int dx, int dy, int w, int h)
{
    // Only the destination changes, so only that rectangle is noted.
    if (ws_vram_tracking_on) ws_note_vram_write(dx, dy, w, h);
    if (!gpu_hdtex_tracking()) {
        active_ops->copy(sx, sy, dx, dy, w, h);
        return;
    }
    if (active_ops->hd_track) {
        // Kind 3 before the copy and kind 4 after it bracket the operation, so this order must
        // stay. The destination comes first here and the source last, the reverse of the copy's
        // own arguments.
        active_ops->hd_track(3, dx, dy, w, h, sx, sy);
        active_ops->copy(sx, sy, dx, dy, w, h);
        active_ops->hd_track(4, 0, 0, 0, 0, 0, 0);
    } else {
        // The same bracket for the hooks, but with the source first.
        gpu_texture_hooks->note_copy(sx, sy, dx, dy, w, h);
        active_ops->copy(sx, sy, dx, dy, w, h);
        gpu_texture_hooks->note_copy_end();
    }
}

void gpu_backend_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour)
{
    active_ops->flat_triangle(x0, y0, x1, y1, x2, y2, colour);
    note_triangle(x0, y0, x1, y1, x2, y2);
    // Cleared even though a flat triangle has no texture, so a w set for it cannot leak into the
    // next textured one.
    shadow.precise_w_active = false;
}

void gpu_backend_gouraud_triangle(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1, int x2, int y2,
                                  uint32_t c2)
{
    active_ops->gouraud_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2);
    note_triangle(x0, y0, x1, y1, x2, y2);
    shadow.precise_w_active = false;
}

void gpu_backend_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2,
                                   int u2, int v2, uint16_t clut_x, uint16_t clut_y, uint16_t texpage)
{
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2}, us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
    // Must come before the flag is cleared below, because the trimming depends on
    // precise_w_active.
    texture_note_triangle(xs, ys, us, vs, clut_x, clut_y, texpage);
    active_ops->textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, clut_x, clut_y, texpage);
    note_triangle(x0, y0, x1, y1, x2, y2);
    shadow.precise_w_active = false;
}

void gpu_backend_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1,
                                          int v1, uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2,
                                          uint16_t clut_x, uint16_t clut_y, uint16_t texpage, int raw)
{
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2}, us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
    // Same order as in the plain textured triangle: palette note, draw, write note, then the flag
    // is cleared.
    texture_note_triangle(xs, ys, us, vs, clut_x, clut_y, texpage);
    active_ops->shaded_textured_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, clut_x, clut_y,
                                         texpage, raw);
    note_triangle(x0, y0, x1, y1, x2, y2);
    shadow.precise_w_active = false;
}

void gpu_backend_flat_rect(int x, int y, int w, int h, uint16_t colour)
{
    active_ops->flat_rect(x, y, w, h, colour);
    // note_drawn() takes inclusive corners, hence the -1: x 10 and w 16 cover 10..25. An empty
    // rectangle is not noted.
    if (w > 0 && h > 0) note_drawn(x, y, x + w - 1, y + h - 1);
}

void gpu_backend_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t clut_x, uint16_t clut_y,
                               uint16_t texpage)
{
    // u + w is the exclusive end: u 240 with w 16 passes 256 and is noted as 240..255.
    texture_note_rect(u, v, u + w, v + h, clut_x, clut_y, texpage);
    active_ops->textured_rect(x, y, w, h, u, v, clut_x, clut_y, texpage);
    if (w > 0 && h > 0) note_drawn(x, y, x + w - 1, y + h - 1);
}

void gpu_backend_textured_rect_ex(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x,
                                  uint16_t clut_y, uint16_t texpage)
{
    // Here the caller gives the end coordinates, so u1 below u0 means a mirrored rectangle, which
    // rect_axis() handles.
    texture_note_rect(u0, v0, u1, v1, clut_x, clut_y, texpage);
    active_ops->textured_rect_ex(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, texpage);
    if (w > 0 && h > 0) note_drawn(x, y, x + w - 1, y + h - 1);
}

void gpu_backend_flat_line(int x0, int y0, int x1, int y1, uint16_t colour)
{
    active_ops->flat_line(x0, y0, x1, y1, colour);
    // The end points may come in any order, so they are sorted into a box first.
    note_drawn(std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1));
}

void gpu_backend_gouraud_line(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1)
{
    active_ops->gouraud_line(x0, y0, c0, x1, y1, c1);
    note_drawn(std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1));
}

int gpu_backend_render_display(uint32_t* out, int stride, int x, int y, int w, int h)
{
    return active_ops->render_display(out, stride, x, y, w, h);
}

int gpu_backend_render_display_hires(uint32_t* out, int stride, int x, int y, int w, int h)
{
    return active_ops->render_display_hires(out, stride, x, y, w, h);
}

void gpu_backend_upload_begin(int x, int y, int w, int h)
{
    // Raised before the tracking test, so the renderer learns of the upload even with tracking
    // off. The flag stays up until gpu_backend_upload() or gpu_backend_hd_upload(0) lowers it.
    if (active_ops->hd_upload) active_ops->hd_upload(1);
    if (!gpu_hdtex_tracking()) return;
    if (active_ops->hd_track)
        active_ops->hd_track(2, x, y, w, h, 0, 0);
    else
        gpu_texture_hooks->note_fill(x, y, w, h);
}

void gpu_backend_upload_plain(int x, int y, int w, int h, const uint16_t* pixels)
{
    // The pixels are written first and noted afterwards. The hd_upload flag is left alone, so this
    // can be called between a begin and the closing upload.
    active_ops->upload(x, y, w, h, pixels);
    if (ws_vram_tracking_on) ws_note_vram_write(x, y, w, h);
    if (!gpu_hdtex_tracking()) return;
    if (active_ops->hd_track)
        active_ops->hd_track(1, x, y, w, h, 0, 0);
    else
        gpu_texture_hooks->note_upload(x, y, w, h, pixels);
}

void gpu_backend_upload(int x, int y, int w, int h, const uint16_t* pixels)
{
    gpu_backend_upload_plain(x, y, w, h, pixels);
    // Lowers the flag that gpu_backend_upload_begin() raised; this is the only difference from the
    // plain upload.
    if (active_ops->hd_upload) active_ops->hd_upload(0);
}

void gpu_backend_hd_upload(int flag)
{
    // Any nonzero flag reaches the renderer as 1.
    if (active_ops->hd_upload) active_ops->hd_upload(flag != 0);
}

void gpu_backend_poke(int x, int y, uint16_t pixel)
{
    active_ops->poke(x, y, pixel);
    // A poke is noted as a rectangle of one pixel, whatever the drawing area is.
    note_unclipped(x, y, 1, 1);
}

uint16_t gpu_backend_vram_read(int x, int y) { return active_ops->vram_read(x, y); }

void gpu_backend_vram_transfer_out(int x, int y, int w, int h, uint16_t* out)
{
    active_ops->vram_transfer_out(x, y, w, h, out);
}

void gpu_backend_set_draw_area(int left, int top, int right, int bottom)
{
    active_ops->set_draw_area(left, top, right, bottom);
}

void gpu_backend_get_draw_area(int* left, int* top, int* right, int* bottom)
{
    active_ops->get_draw_area(left, top, right, bottom);
}

void gpu_backend_set_draw_offset(int x, int y) { active_ops->set_draw_offset(x, y); }

// Tests the display slot alone. The other wide slots are optional one by one, so each wrapper
// below tests its own.
bool gpu_backend_has_wide_display() { return active_ops->render_wide_display != nullptr; }

void gpu_backend_wide_configure(int width, int margin)
{
    if (active_ops->wide_configure) active_ops->wide_configure(width, margin);
}

void gpu_backend_wide_deselect()
{
    if (active_ops->wide_deselect) active_ops->wide_deselect();
}

void gpu_backend_wide_params(int enable, int shift, int clip_left, int clip_right)
{
    if (active_ops->wide_params) active_ops->wide_params(enable, shift, clip_left, clip_right);
}

// Without the slot the answer is 0, as in the wide display and dump wrappers below.
int gpu_backend_wide_select(int key) { return active_ops->wide_select ? active_ops->wide_select(key) : 0; }

void gpu_backend_wide_clear_rows(int key, int y, int h, uint32_t colour)
{
    // Only the low 16 bits of the colour are passed on: 0x12345678 becomes 0x5678.
    if (active_ops->wide_clear_rows) active_ops->wide_clear_rows(key, y, h, uint16_t(colour));
}

void gpu_backend_wide_clear_margins(int key, int y, int h, uint32_t colour, int sides)
{
    if (active_ops->wide_clear_margins) active_ops->wide_clear_margins(key, y, h, uint16_t(colour), sides);
}

int gpu_backend_render_wide_display(uint32_t* out, int stride, int key, int y, int h)
{
    return active_ops->render_wide_display ? active_ops->render_wide_display(out, stride, key, y, h) : 0;
}

int gpu_backend_wide_dump_full(uint32_t* out, int len, int* width, int* height, int key)
{
    return active_ops->wide_dump_full ? active_ops->wide_dump_full(out, len, width, height, key) : 0;
}

void gpu_backend_set_precise_z(int enable, float z0, float z1, float z2)
{
    if (active_ops->set_precise_z) active_ops->set_precise_z(enable, z0, z1, z2);
}

void gpu_backend_wide_local_copy(int src_key, int src_x, int src_y, int dst_x, int dst_y, int w, int h, int r,
                                 int g, int b, int raw, int mode)
{
    // Without the slot the copy is silently dropped, and the caller gets no sign of it. Neither
    // tracker is notified from here.
    if (active_ops->wide_local_copy)
        active_ops->wide_local_copy(src_key, src_x, src_y, dst_x, dst_y, w, h, r, g, b, raw, mode);
}
