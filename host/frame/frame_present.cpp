#include "host/frame/frame_present.h"

#include <SDL.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "debug/rings/timing_rings.h"
#include "gpu/backend/backend.h"
#include "host/controls/menu_loops.h"
#include "host/frame/frame_pacer.h"
#include "host/frame/frame_reports.h"
#include "host/glue/host_control.h"
#include "gpu/ports/gpu.h"
#include "gpu/mdec/mdec.h"
#include "gpu/neighbours.h"
#include "gpu/ports/packet_tags.h"
#include "gte/widescreen/widescreen.h"
#include "host/display/osd.h"
#include "modhost/presentation.h"
#include "render_gl/gl/context/gl_settings.h"
#include "render_gl/gl/draw/gl_internal.h"
#include "render_gl/present/present.h"
#include "render_gl/present/temporal_blend.h"
#include "render_gl/present/timing/present_cadence.h"
#include "render_gl/present/images/present_image_ring.h"
#include "render_gl/present/timing/present_timing.h"
#include "state/netplay/netplay_session.h"
#include "state/rewind/rewind.h"
#include "state/image/savestate.h"

extern uint32_t host_frame_number;

namespace {

constexpr int kPresentLogSize = 4096;
PresentLogEntry present_log[kPresentLogSize];
uint64_t present_log_index = 0;

bool blank_latch = false;
bool frame_invalidated = false;

struct FmvStart {
    int fade = 0;
    bool armed = true;
    bool last_recent = false;
} fmv;

// What present_hold redraws.
int held_src[4] = {0, 0, 0, 0};
int held_dst[4] = {0, 0, 0, 0};
bool held_valid = false;
// What the OpenGL present drew last, for present_hold to draw again: while a
// menu holds the guest, VRAM does not change.
struct HeldGlFrame {
    bool valid = false;
    DisplayGeometry geometry{};
    int rows = 0, aspect_w = 4, aspect_h = 3;
    bool smooth = false;
} held_gl;
int slow_presents = 0;
bool vsync_dropped = false;

// The OpenGL present of a frame: the native-wide surface the widescreen
// engine draws for this display, when there is one, else the display area.
void gl_present_held(const HeldGlFrame& f) {
    const DisplayGeometry& g = f.geometry;
    if (!g.is_24bit && ws_native_wide_present_active() && !ws_local_view_active() &&
        gpu_backend_has_wide_display() && present_oversize_wide(g.display_x, g.display_y, g.visible_height, f.smooth))
        return;
    gl_present_frame(&g, f.rows, f.aspect_w, f.aspect_h, f.smooth);
}

// Frame blend (PSX_FRAME_BLEND): the previous frame, at most 0x50000 pixels.
std::vector<uint32_t> blend_prev;
int blend_switch = -1;

bool frame_blend_on() {
    if (blend_switch < 0) {
        const char* v = std::getenv("PSX_FRAME_BLEND");
        blend_switch = v != nullptr && v[0] == '1' ? 1 : 0;
    }
    return blend_switch == 1;
}

void frame_blend(uint32_t* pixels, size_t count) {
    if (count > 0x50000) return;
    if (blend_prev.size() != count) {
        blend_prev.assign(pixels, pixels + count);
        return;
    }
    for (size_t i = 0; i < count; ++i) {
        const uint32_t cur = pixels[i];
        pixels[i] = 0xFF000000u | (((cur >> 1) & 0x7F7F7Fu) + ((blend_prev[i] >> 1) & 0x7F7F7Fu));
        blend_prev[i] = cur;
    }
}

void present_blank_sdl() {
    if (present_path.renderer == nullptr && netplay_software_present() != 0) return;
    SDL_SetRenderDrawColor(present_path.renderer, 0, 0, 0, 255);
    SDL_RenderClear(present_path.renderer);
    present_sdl_frame(present_path.renderer);
}

void present_sdl_image(int width, int height, int rows_before_scale, int aspect_w, int aspect_h, bool depth24) {
    PresentPathState& p = present_path;
    if (p.renderer == nullptr && netplay_software_present() != 0) return;
    if (present_sdl_texture(std::max(width, 1), std::max(height, 1)) != 0) return;
    const int lines = p.netplay_mode_selected ? 1 : std::max(p.internal_scale, 1);
    SDL_Rect area{0, 0, width, height};
    SDL_UpdateTexture(p.texture, &area, p.pixels, width * 4);
    if (height < lines * 576 && height < p.texture_h) {
        // One black row under the image, so linear filtering never reads stale texels.
        std::vector<uint32_t> black(static_cast<size_t>(width), 0xFF000000u);
        SDL_Rect row{0, height, width, 1};
        SDL_UpdateTexture(p.texture, &row, black.data(), width * 4);
    }
    if (aspect_w <= 0 || aspect_h <= 0) {
        aspect_w = 4;
        aspect_h = 3;
    }
    const int logical_h = lines * 480;
    const int logical_w = std::max(1, logical_h * aspect_w / aspect_h);
    if (logical_w != p.logical_width) {
        SDL_RenderSetLogicalSize(p.renderer, logical_w, logical_h);
        p.logical_width = logical_w;
    }
    int dst[4] = {0, 0, logical_w, logical_h};
    if (rows_before_scale >= 1 && rows_before_scale <= 239) {
        dst[3] = std::max(rows_before_scale * lines * 480 / 240, 1);
        dst[1] = (logical_h - dst[3]) / 2;
    }
    const int src[4] = {0, 0, width, height};
    SDL_ScaleMode want = (depth24 || !p.smooth_texture) ? SDL_ScaleModeNearest : SDL_ScaleModeLinear;
    SDL_ScaleMode have;
    if (SDL_GetTextureScaleMode(p.texture, &have) != 0 || have != want) SDL_SetTextureScaleMode(p.texture, want);
    SDL_SetRenderDrawColor(p.renderer, 0, 0, 0, 255);
    SDL_RenderClear(p.renderer);
    present_sdl_render_rect(p.renderer, p.texture, src, dst);
    std::memcpy(held_src, src, sizeof held_src);
    std::memcpy(held_dst, dst, sizeof held_dst);
    held_valid = true;
    const uint32_t start = SDL_GetTicks();
    present_sdl_frame(p.renderer);
    if (!vsync_dropped && SDL_GetTicks() - start >= 251 && ++slow_presents >= 3) {
        // A driver whose vsync stalls for a quarter second is worse than tearing.
        if (SDL_RenderSetVSync(p.renderer, 0) == 0) vsync_dropped = true;
    }
}

// With widescreen armed, the picture the GTE squashed fills the selected
// aspect; a plain 4:3 picture (boot, menus, movies, or a native-wide frame
// shown without its margins) keeps its shape.
void widescreen_picture_aspect(int* aspect_w, int* aspect_h) {
    uint32_t selected_w = 4, selected_h = 3;
    display_aspect_selected(&selected_w, &selected_h);
    if (selected_w * 3 == selected_h * 4) return;
    *aspect_w = 4;
    *aspect_h = 3;
    if (ws_mode() == kWsProjection && ws_configured() && !ws_present_native_43()) ws_aspect(aspect_w, aspect_h);
}

// Native-wide: the renderer's wide surface of the display area (the display
// with the extra columns of both margins) into the pixel buffer. True with
// its size when the frame is presented wide.
bool wide_display_picture(const DisplayGeometry& g, int rows, int* out_w, int* out_h) {
    if (g.is_24bit || !ws_native_wide_present_active() || !gpu_backend_has_wide_display()) return false;
    const int wide = ws_local_view_width();
    const int s = std::clamp(gpu_backend_get_scale(), 1, 4);
    if (wide <= g.width || rows <= 0) return false;
    if (!present_pixel_buffer(static_cast<size_t>(s) * s * static_cast<size_t>(wide) * rows)) return false;
    WsLocalView view{};
    const int key = ws_local_view_query(&view) && view.applies ? view.x : g.display_x;
    const int got = gpu_backend_render_wide_display(present_path.pixels, wide * s * 4, key, g.display_y, rows);
    if (got != wide * s * rows * s) return false;
    *out_w = wide * s;
    *out_h = rows * s;
    return true;
}

}  // namespace

PresentLogEntry* present_log_record(uint8_t kind, uint16_t width, uint16_t height, uint16_t value) {
    PresentLogEntry& e = present_log[present_log_index % kPresentLogSize];
    e = PresentLogEntry{};
    e.width = width;
    e.height = height;
    e.value = value;
    e.kind = kind;
    e.frames_since_tag = 0;
    present_log_index++;
    return &e;
}

const PresentLogEntry* present_log_ring() { return present_log; }
uint64_t present_log_count() { return present_log_index; }

void fmv_start_detect(bool depth24) {
    if (!depth24) {
        fmv = FmvStart{};
        return;
    }
    const bool recent = mdec_active_recently(3);
    bool start;
    if (!mdec_active_recently(30)) {
        fmv.armed = true;
        start = recent;
    } else {
        start = recent && fmv.armed;
    }
    if (start && !fmv.last_recent) {
        fmv.fade = 2;
        fmv.armed = false;
    }
    fmv.last_recent = recent;
}

uint32_t present_slow_count() { return uint32_t(slow_presents); }
bool present_vsync_disabled() { return vsync_dropped; }

void host_movie_state_reset() {
    // A load into a playing movie is not the start of one: no fade-in.
    const bool depth24 = gpu_display_is_24bit() != 0;
    fmv = FmvStart{};
    fmv.armed = !depth24;
    fmv.last_recent = depth24;
    frame_invalidated = true;
}

void present_latches_reset() {
    blank_latch = false;
    frame_invalidated = false;
    held_valid = false;
    held_gl.valid = false;
}

void host_state_load_reset() {
    host_movie_state_reset();
    present_smoothing_reset();
    dynres_request_settle(2.0);
}

namespace {
void present_paths();
}  // namespace

// The present's time goes to the perf lines' present accumulator.
void frame_present() {
    TimingScope scope{perf_diagnostics_on ? pace_counter() : 0, &perf_present_ticks};
    present_paths();
    timing_scope_close(scope);
}

namespace {

void present_paths() {
    // A state load makes the next frame show again, even a blank one.
    static uint32_t seen_load_generation = 0;
    if (state_load_generation() != seen_load_generation) {
        seen_load_generation = state_load_generation();
        frame_invalidated = true;
    }
    gl_note_host_frame(host_frame_number);
    if (present_path.gl_present_active && frame_invalidated) gl_vram_sync_textures();
    DisplayGeometry g{};
    gpu_display_geometry(&g);
    fmv_start_detect(g.is_24bit != 0);
    if (g.disabled || g.width <= 0 || g.visible_height <= 0) {
        present_log_record(0, static_cast<uint16_t>(g.width), static_cast<uint16_t>(g.visible_height), 0);
        // A black screen is shown once, and again while the on-screen
        // display has something to show (a toast posted during a game's
        // loading screen) or to take away.
        if (blank_latch && !frame_invalidated && !osd_active()) return;
        blank_latch = true;
        frame_invalidated = false;
        held_gl.valid = false;
        if (present_path.gl_present_active)
            gl_present_blank();
        else
            present_blank_sdl();
        return;
    }
    blank_latch = false;
    frame_invalidated = false;

    int aspect_w = present_path.aspect_w, aspect_h = present_path.aspect_h;
    widescreen_picture_aspect(&aspect_w, &aspect_h);
    int crop_w = 4, crop_h = 3;
    const bool cropped = display_crop_apply(&g, 4, 3, &crop_w, &crop_h) != 0;
    const bool depth24 = g.is_24bit != 0;
    // The whole screen, the picture placed on it by the display ranges as
    // screenshots show it.
    const int rows = g.frame_height > 0 ? g.frame_height : g.visible_height;
    const int width = g.width;
    // Netplay's own view: the library's rectangle of the display for this
    // machine, else this player's half of a vertically split screen.
    int view[4] = {0, 0, 0, 0};
    const bool view_rect = netplay_display_view_rect(width, g.visible_height, depth24, g.disabled != 0, &view[0],
                                                     &view[1], &view[2], &view[3]);
    const int own_half = view_rect ? -1 : netplay_own_view_player();
    if (present_path.gl_present_active && (view_rect || (own_half >= 0 && !depth24))) {
        held_gl.valid = false;
        present_log_record(3, static_cast<uint16_t>(width), static_cast<uint16_t>(rows), static_cast<uint16_t>(width));
        const bool smooth = present_path.smooth_texture;
        if (view_rect) {
            present_oversize(g.display_x + view[0], g.display_y + view[1], view[2], view[3], smooth, 1);
        } else {
            const int half = width / 2;
            present_oversize(g.display_x + (own_half == 0 ? 0 : width - half), g.display_y, half, g.visible_height,
                             smooth, 0);
        }
        return;
    }
    // A 24-bit split half is cut from the CPU copy of the picture.
    const bool split_readback = own_half >= 0;
    if (split_readback && present_path.gl_present_active) sync_cpu();
    if (present_path.gl_present_active && !split_readback) {
        // Temporal blending rests over pictures shown as plain 4:3 (movies
        // and the 4:3 frames of a widescreen game) and while the MDEC
        // decodes a movie; and while the host runs fast, whose frames its
        // cadence would otherwise hold to the guest's rate.
        const bool native_43 = depth24 || ws_present_native_43() != 0;
        gl_interp_suppress(native_43 || mdec_active_recently(2) || host_fast_forward_active() != 0 ? 1 : 0);
        present_log_record(3, static_cast<uint16_t>(width), static_cast<uint16_t>(rows), static_cast<uint16_t>(width));
        held_gl = HeldGlFrame{true, g, rows, aspect_w, aspect_h, present_path.smooth_texture};
        gl_present_held(held_gl);
        return;
    }
    const int scale = std::clamp(std::max(gpu_backend_get_scale(), present_path.internal_scale), 1, 4);
    if (!present_pixel_buffer(static_cast<size_t>(scale) * scale * std::max(rows, g.visible_height) * width)) return;
    present_log_record(3, static_cast<uint16_t>(width), static_cast<uint16_t>(rows), static_cast<uint16_t>(width));

    int read_scale = 1;
    if (!present_path.netplay_mode_selected && !depth24 && present_path.internal_scale >= 2)
        read_scale = present_path.internal_scale;
    uint32_t* px = present_path.pixels;
    int out_w = width, out_h = rows;
    // The native-wide surface is the display area itself, not placed.
    const bool wide = !split_readback && wide_display_picture(g, g.visible_height, &out_w, &out_h);
    if (wide) ws_aspect(&aspect_w, &aspect_h);
    if (wide) {
        px = present_path.pixels;
    } else if (read_scale >= 2) {
        out_w = width * read_scale;
        out_h = rows * read_scale;
        std::fill_n(px, static_cast<size_t>(out_w) * out_h, 0xFF000000u);
        DisplayPicture pic;
        if (gpu_display_picture(&g, width, &pic))
            gpu_backend_render_display_hires(px + (static_cast<size_t>(pic.dst_y) * out_w + pic.dst_x) * read_scale,
                                             out_w * 4, g.display_x + pic.src_x, g.display_y + pic.src_y, pic.width,
                                             pic.height);
    } else if (depth24) {
        gpu_display_rect_convert(&g, px, width, 0);
        if (fmv.fade > 0 && width > 7) {
            fmv.fade--;
            std::fill_n(px, static_cast<size_t>(width) * rows, 0xFF000000u);
        }
    } else {
        present_convert_display(&g, px, width);
    }
    if (split_readback) netplay_split_view_rows(px, &out_w, out_h);
    present_smoothing_60fps(px, out_w, out_h, !present_path.gl_present_active && !depth24);
    if (frame_blend_on() && !depth24 && read_scale == 1 && !smoothing_enabled)
        frame_blend(px, static_cast<size_t>(out_w) * out_h);
    // The picture as shown, kept small in the present image ring.
    if (present_ring_reserve()) present_ring_push_argb(host_frame_number, px, out_w, out_h, out_w);
    if (split_readback && present_path.gl_present_active) {
        present(px, out_w, out_h, present_path.smooth_texture, 0, 0);
        return;
    }
    if (cropped && !split_readback) {
        // The wider of the display aspect and the crop's presented aspect.
        if (static_cast<int64_t>(crop_w) * aspect_h > static_cast<int64_t>(aspect_w) * crop_h) {
            aspect_w = crop_w;
            aspect_h = crop_h;
        }
    }
    present_sdl_image(out_w, out_h, cropped || split_readback ? 0 : wide ? g.visible_height : rows, aspect_w, aspect_h,
                      depth24);
}

}  // namespace

void present_hold() {
    rewind_menu_animate(static_cast<double>(SDL_GetTicks()));
    PresentPathState& p = present_path;
    if (p.gl_present_active) {
        // The held picture is shown as it is, not blended; the next guest
        // frame decides again.
        gl_interp_suppress(1);
        if (held_gl.valid)
            gl_present_held(held_gl);
        else
            gl_present_blank();
        return;
    }
    if (p.renderer == nullptr) return;
    SDL_SetRenderDrawColor(p.renderer, 0, 0, 0, 255);
    SDL_RenderClear(p.renderer);
    if (p.texture != nullptr && held_valid) present_sdl_render_rect(p.renderer, p.texture, held_src, held_dst);
    // The menus are drawn over the held picture, a pending screenshot is
    // taken of it, and it is shown.
    present_sdl_frame(p.renderer);
}

bool present_catchup_frame() {
    PresentPathState& p = present_path;
    if (p.gl_present_active) {
        gl_interp_suppress(1);
        return present_hold_last() != 0;
    }
    if (p.renderer == nullptr || p.texture == nullptr || !held_valid) return false;
    SDL_SetRenderDrawColor(p.renderer, 0, 0, 0, 255);
    SDL_RenderClear(p.renderer);
    present_sdl_render_rect(p.renderer, p.texture, held_src, held_dst);
    present_sdl_frame(p.renderer);
    return true;
}
