/*
 * Keeps the texts, the volume bar and the corner mark that other host code posts in one shared
 * state, turns them into ARGB images when a presenter asks, and draws those over the game picture.
 * A change of content moves the generation on and drops a "current" flag; the next render call
 * rebuilds that image and hands out a pointer into the shared state. The presenters enter through
 * present_overlay, which goes through streaming textures when given an SDL renderer and through
 * OpenGL otherwise. Content that goes away sets the redraw flag, which keeps osd_active true until
 * the picture has been drawn without it. The lock is recursive because these functions call each
 * other while holding it.
 */
#include "host/display/osd.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "host/speed/audio_mode.h"
#include "host/controls/game_menu.h"
#include "host/controls/menu_bridge.h"
#include "host/glue/host_hooks.h"
#include "render_gl/present/present.h"
#include "state/rewind/rewind.h"
#include "state/menu/savestate_menu.h"

namespace {

constexpr uint32_t kBackground = 0xFF202020u;
// Room for three lines of 64 characters at 16 pixels each with a 4 pixel margin all round: 16 * 64
// + 8 = 1032 wide, 16 * 3 + 8 = 56 high.
constexpr int kTextMaxW = 1032, kTextMaxH = 56;
constexpr int kBarW = 32, kBarH = 240;
// 23 characters is what the indicator field holds beside its terminator; a longer field needs a
// wider image here, or the drawing is cut at the buffer.
constexpr int kIndicatorMaxW = 16 * 23 + 8, kIndicatorH = 24;

uint32_t sdl_ticks() { return SDL_GetTicks(); }

struct OsdState {
    uint32_t (*ticks)() = sdl_ticks;
    char toast[64] = {};
    uint32_t toast_expiry = 0;
    bool toast_visible = false;
    char status[64] = {};
    bool status_visible = false;
    char pair_first[64] = {};
    char pair_second[64] = {};
    bool pair_visible = false;
    int volume = 100;
    int bar_level = 100;
    uint32_t bar_expiry = 0;
    bool bar_visible = false;
    // The three text flags guard one shared image: clearing any of them has the whole text
    // composed again.
    bool toast_image_current = false, status_image_current = false, pair_image_current = false;
    bool bar_image_current = false;
    // Set when something shown goes away. Nothing visible is left to keep osd_active true then, so
    // this flag asks for the frame that wipes the old content off the picture.
    bool redraw = false;
    // Rows are packed at the current text_w, not at kTextMaxW, so a reader must step by the width
    // handed out with the pointer.
    uint32_t text_image[kTextMaxW * kTextMaxH];
    int text_w = 0, text_h = 0;
    uint32_t bar_image[kBarW * kBarH];
    // The corner mark of a lasting mode (fast forward, a pause).
    char indicator[24] = {};
    bool indicator_current = false;
    uint32_t indicator_image[kIndicatorMaxW * kIndicatorH];
    int indicator_w = 0;
    uint32_t generation = 0;
};
OsdState st;
// Content is posted on the host thread and the images may be read by the
// thread that presents; the lock keeps either from seeing half an update.
std::recursive_mutex osd_lock;

struct TextureSlot {
    SDL_Texture* texture = nullptr;
    SDL_Renderer* renderer = nullptr;
    int w = 0, h = 0;
};
// One slot for each kind of image: they differ in size, and sharing a slot would destroy and
// create a texture at each draw.
TextureSlot text_slot, bar_slot, rewind_slot, overlay_slot, indicator_slot;

// The signed difference keeps this right when the millisecond clock wraps. With the expiry at 0x10
// and the clock at 0xFFFFFFF8 the difference is -24, so it has not run out yet; a plain comparison
// would say it had. Durations must stay below 2^31 ms.
bool expired(uint32_t expiry) { return static_cast<int32_t>(st.ticks() - expiry) >= 0; }

// strncpy writes no terminator when the source has 63 characters or more, hence the explicit zero.
// The destination must hold 64 bytes.
void copy63(char* dst, const char* src) {
    std::strncpy(dst, src, 63);
    dst[63] = 0;
}

// Expiry is noticed when something asks, not by a timer. Dropping the image flag has the text
// composed again without the toast, which lets a status line hidden behind it come back.
void hide_expired_toast() {
    if (st.toast_visible && expired(st.toast_expiry)) {
        st.generation++;
        st.toast_visible = false;
        st.toast[0] = 0;
        st.redraw = true;
        st.toast_image_current = false;
    }
}

// An expired bar is hidden; true when it was.
bool hide_expired_bar() {
    if (st.bar_visible && expired(st.bar_expiry)) {
        st.generation++;
        st.bar_visible = false;
        st.redraw = true;
        st.bar_image_current = false;
        return true;
    }
    return false;
}

bool nothing_visible() {
    return !st.toast_visible && !st.status_visible && !st.pair_visible && !st.bar_visible && st.indicator[0] == 0;
}

// One character in the OSD's 2x glyphs, white, at column `col` of text
// line `line` of a w x h image (clipped at its edges).
void draw_glyph(uint32_t* image, int w, int h, unsigned char ch, int col, int line) {
    const uint8_t* glyph = osd_glyph(ch);
    const int x0 = 4 + 16 * col, y0 = 4 + 16 * line;
    for (int r = 0; r < 8; r++)
        for (int c2 = 0; c2 < 8; c2++)
            if (glyph[r] & (1u << c2))
                for (int dy = 0; dy < 2; dy++)
                    for (int dx = 0; dx < 2; dx++) {
                        const int x = x0 + 2 * c2 + dx, y = y0 + 2 * r + dy;
                        if (x < w && y < h) image[y * w + x] = 0xFFFFFFFFu;
                    }
}

// One line of text in the OSD's 2x glyphs on its dark box.
void draw_text_line(uint32_t* image, int w, int h, const char* text) {
    std::fill(image, image + w * h, kBackground);
    for (int col = 0; text[col] != 0; ++col) draw_glyph(image, w, h, static_cast<unsigned char>(text[col]), col, 0);
}

void render_bar() {
    std::fill(st.bar_image, st.bar_image + kBarW * kBarH, kBackground);
    for (int y = 0; y < kBarH; y++)
        for (int x = 0; x < kBarW; x++)
            if (y < 4 || y >= kBarH - 4 || x < 4 || x >= kBarW - 4) st.bar_image[y * kBarW + x] = 0xFFE0E0E0u;
    const int level = st.bar_level;
    // The inside of the frame is 232 rows high (4 to 235), and adding 50 rounds to the nearest
    // row. Level 50 gives 11650 / 100 = 116 rows, filled upwards from row 235 to row 120; level
    // 100 fills all 232.
    const int n = level == 0 ? 0 : (level * 232 + 50) / 100;
    for (int y = 236 - n; y <= 235; y++)
        for (int x = 4; x <= 27; x++) st.bar_image[y * kBarW + x] = 0xFFFFFFFFu;
    st.bar_image_current = true;
}

// Uploads the pixels at each call and draws them at dst, where a width or height of 0 or less
// means the image's own size. The texture is kept between calls as long as the renderer and the
// size stay the same.
void draw_slot(SDL_Renderer* r, TextureSlot& slot, const uint32_t* pixels, int w, int h, const SDL_Rect& dst) {
    if (slot.texture == nullptr || slot.renderer != r || slot.w != w || slot.h != h) {
        // A texture belongs to the renderer that made it, and SDL frees it together with that
        // renderer, so one left from another renderer is just forgotten: its pointer may be dead
        // already.
        if (slot.texture != nullptr && slot.renderer == r) SDL_DestroyTexture(slot.texture);
        slot.texture = SDL_CreateTexture(r, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
        slot.renderer = r;
        slot.w = w;
        slot.h = h;
        // The slot keeps a null texture after a failure, so the next draw tries to create it
        // again.
        if (slot.texture == nullptr) return;
        SDL_SetTextureBlendMode(slot.texture, SDL_BLENDMODE_BLEND);
    }
    void* out = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(slot.texture, nullptr, &out, &pitch) == 0) {
        // Copied row by row because the pitch SDL returns may be larger than w * 4.
        for (int y = 0; y < h; y++)
            std::memcpy(static_cast<uint8_t*>(out) + static_cast<size_t>(y) * pitch, pixels + static_cast<size_t>(y) * w,
                        static_cast<size_t>(w) * 4);
        SDL_UnlockTexture(slot.texture);
    }
    SDL_Rect d = dst;
    if (d.w <= 0) d.w = w;
    if (d.h <= 0) d.h = h;
    SDL_RenderCopy(r, slot.texture, nullptr, &d);
}

// The rewind strip across the bottom of an output v lines high: its drawn
// height, and its top, moved up by the strip's slide-in fade.
struct StripPlace {
    int top, height;
};
StripPlace rewind_strip_place(int v, int h) {
    // Scales the strip as if the output were 480 lines high. For v = 960 and h = 100 it is drawn
    // 200 lines high; at alpha 1 its top is at 760, at alpha 0.5 at 860, with the lower half still
    // below the edge. 64 bits keep the product from overflowing.
    const int64_t vh = static_cast<int64_t>(v) * h;
    const int drawn = vh < 3840 ? h : static_cast<int>(vh / 480);
    const int top = v - static_cast<int>(std::lround(rewind_menu_alpha() * static_cast<float>(drawn)));
    return {top, drawn};
}

// Both present paths call this just before a frame is shown (and before a
// screenshot of it is read back).
void present_overlay(SDL_Renderer* renderer, int width, int height) {
    // The SDL path takes its size from the renderer itself, so width and height are not used here.
    if (renderer != nullptr) {
        osd_menu_frame(renderer);
        return;
    }
    // The in-game menu provider draws with the window's GL context current,
    // under the on-screen messages. A present record collected for the
    // render thread carries images only: the menu is drawn there when the
    // record is shown.
    if (!present_overlay_capturing()) present_draw_menu(width, height);
    std::lock_guard<std::recursive_mutex> lock(osd_lock);
    // The menu above is drawn before this test and before the lock is taken, so it appears even
    // when there is no message to show.
    if (!osd_active()) return;
    if (width < 1) width = 640;
    if (height < 1) height = 480;
    // Whole-number scale, so that glyph pixels stay square: an output 1080 lines high gives s = 2
    // and a margin m of 16. osd_menu_frame repeats this layout for SDL, so a change here belongs
    // there too.
    const int s = std::clamp(height / 480, 1, 8);
    const int m = 8 * s;
    const uint32_t* px = nullptr;
    int w = 0, h = 0;
    if (osd_render_text_image(&px, &w, &h)) gl_present_draw_argb(px, w, h, m, m, s * w, s * h);
    if (osd_render_volume_image(&px, &w, &h)) {
        // 5 * m is 40 * s: the bar's 32 * s and a margin of 8 * s. At 1920x1080 the bar starts at
        // x = 1840, ends at 1904 and has its top at (1080 - 480) / 2 = 300. An output too small
        // for this puts it at the margin instead.
        const int x = 5 * m < width ? width - 5 * m : m;
        const int y = kBarH * s < height ? (height - kBarH * s) / 2 : m;
        gl_present_draw_argb(px, w, h, x, y, kBarW * s, kBarH * s);
    }
    if (osd_render_indicator_image(&px, &w, &h)) {
        const int x = s * w + m < width ? width - s * w - m : m;
        gl_present_draw_argb(px, w, h, x, m, s * w, s * h);
    }
    int sw = 0, sh = 0;
    if (const uint32_t* strip = rewind_menu_draw(&sw, &sh); strip != nullptr && sh > 0) {
        const StripPlace at = rewind_strip_place(height, sh);
        gl_present_draw_argb(strip, sw, sh, 0, at.top, width, at.height);
    }
    // Drawn last and stretched over the full output, so a menu picture lies above the messages and
    // the strip.
    if (osd_overlay_image(&px, &w, &h)) gl_present_draw_argb(px, w, h, 0, 0, width, height);
    osd_mark_idle();
}

}  // namespace

void osd_set_clock(uint32_t (*ticks)()) {
    std::lock_guard<std::recursive_mutex> lock(osd_lock);
    // Expiries already stored are not converted: from here on they are compared with the new
    // clock.
    st.ticks = ticks != nullptr ? ticks : sdl_ticks;
}

void osd_reset() {
    std::lock_guard<std::recursive_mutex> lock(osd_lock);
    uint32_t (*ticks)() = st.ticks;
    st.toast[0] = st.status[0] = st.pair_first[0] = st.pair_second[0] = 0;
    st.toast_visible = st.status_visible = st.pair_visible = st.bar_visible = false;
    st.indicator[0] = 0;
    st.indicator_current = false;
    st.volume = st.bar_level = 100;
    // The host's mixer is told as well; resetting the fields alone would leave the sound at the
    // old volume.
    host_set_master_volume(100);
    st.toast_image_current = st.status_image_current = st.pair_image_current = st.bar_image_current = false;
    st.redraw = false;
    st.ticks = ticks;
    // The generation goes on counting instead of returning to 0, so a caller that remembers an
    // earlier value sees that the display changed.
    st.generation++;
}

void osd_show_message(const char* text, int ms) {
    // An empty text is ignored and does not hide a toast that is showing. A new text replaces the
    // old one and starts its time again; there is no queue.
    if (text == nullptr || text[0] == 0) return;
    std::lock_guard<std::recursive_mutex> lock(osd_lock);
    copy63(st.toast, text);
    st.generation++;
    // A duration of 0 or less becomes 2000 ms. The unsigned sum may wrap, which expired() allows
    // for.
    st.toast_expiry = st.ticks() + static_cast<uint32_t>(ms > 0 ? ms : 2000);
    st.toast_visible = true;
    st.redraw = false;
    st.toast_image_current = false;
}

void osd_set_status_line(const char* text) {
    std::lock_guard<std::recursive_mutex> lock(osd_lock);
    if (text == nullptr || text[0] == 0) {
        if (st.status_visible) {
            st.redraw = true;
            st.generation++;
        }
        st.status_visible = false;
        st.status[0] = 0;
        st.status_image_current = false;
        return;
    }
    // Posting the same text again leaves the generation alone, so a readout that repeats itself
    // does not have a held picture presented again. The comparison stops at 63 characters because
    // that is all that was stored: without the limit a longer text would differ from its own copy
    // each time.
    if (!st.status_visible || std::strncmp(st.status, text, 63) != 0) st.generation++;
    copy63(st.status, text);
    st.status_visible = true;
    st.redraw = false;
    st.status_image_current = false;
}

// Returns 1 when the pair changed and something of it shows, and 0 both for an unchanged pair and
// for one that was just hidden. Null counts as an empty text.
int osd_set_text_pair(const char* first, const char* second) {
    std::lock_guard<std::recursive_mutex> lock(osd_lock);
    char a[64], b[64];
    // Cut to 63 characters before comparing, so that an overlong text matches what was stored for
    // it last time.
    copy63(a, first != nullptr ? first : "");
    copy63(b, second != nullptr ? second : "");
    if (std::strcmp(a, st.pair_first) == 0 && std::strcmp(b, st.pair_second) == 0) return 0;
    std::memcpy(st.pair_first, a, sizeof a);
    std::memcpy(st.pair_second, b, sizeof b);
    st.generation++;
    const bool visible = a[0] != 0 || b[0] != 0;
    if (!visible && st.pair_visible) st.redraw = true;
    st.pair_visible = visible;
    st.pair_image_current = false;
    return visible ? 1 : 0;
}

// Shows the bar without touching the volume itself: bar_level is kept apart from volume, and
// osd_volume_step is what joins the two.
void osd_show_volume(int level, int ms) {
    std::lock_guard<std::recursive_mutex> lock(osd_lock);
    st.bar_level = std::clamp(level, 0, 100);
    st.generation++;
    st.bar_expiry = st.ticks() + static_cast<uint32_t>(ms > 0 ? ms : 2000);
    st.bar_visible = true;
    st.redraw = false;
    st.bar_image_current = false;
}

int osd_volume() { return st.volume; }
void osd_set_volume(int volume) {
    st.volume = std::clamp(volume, 0, 100);
    host_set_master_volume(st.volume);
}

int osd_volume_step(int delta) {
    std::lock_guard<std::recursive_mutex> lock(osd_lock);
    // A step past either end is clamped, and the bar shows the clamped value: 95 + 10 gives 100.
    // The bar appears even when the volume did not move.
    osd_set_volume(st.volume + delta);
    osd_show_volume(st.volume, 2000);
    return st.volume;
}

// Composes toast, status line and text pair into one image. The pointer handed out leads into the
// shared buffer, which the next composition overwrites, so a presenter keeps the lock until it has
// drawn. Each of the three outputs may be null.
int osd_render_text_image(const uint32_t** pixels, int* width, int* height) {
    std::lock_guard<std::recursive_mutex> lock(osd_lock);
    hide_expired_toast();
    if (!st.toast_visible && !st.status_visible && !st.pair_visible) {
        if (pixels) *pixels = nullptr;
        if (width) *width = 0;
        if (height) *height = 0;
        return 0;
    }
    if (!(st.toast_image_current && st.status_image_current && st.pair_image_current)) {
        // A toast takes the place of the status line while it shows, and the pair follows below
        // either of them. Breaks go between parts that are not empty, so a missing part leaves no
        // blank line.
        const std::string a = st.toast_visible ? st.toast : (st.status_visible ? st.status : "");
        const std::string b = st.pair_first, c = st.pair_second;
        std::string text = a;
        if (!a.empty() && !b.empty()) text += "\n";
        text += b;
        if (!c.empty() && (!a.empty() || !b.empty())) text += "\n";
        text += c;
        if (text.size() > 194) text.resize(194);
        // Lines up to the third break, at most 64 characters counted each.
        int lines = 1, longest = 0, current = 0;
        for (char ch : text) {
            if (ch == '\n') {
                if (lines == 3) break;
                lines++;
                current = 0;
                continue;
            }
            if (current < 64) current++;
            longest = std::max(longest, current);
        }
        // A toast "Saved" alone gives 16 * 5 + 8 = 88 by 24; with the pair "AB" and "CDE" below
        // it, the image is 88 by 56.
        int w = 16 * longest + 8, h = 16 * std::min(lines, 3) + 8;
        if (text.empty()) w = 8, h = 24;
        w = std::min(w, kTextMaxW);
        h = std::min(h, kTextMaxH);
        st.text_w = w;
        st.text_h = h;
        std::fill(st.text_image, st.text_image + w * h, kBackground);
        int line = 0, col = 0;
        for (char ch : text) {
            if (ch == '\n') {
                // Breaks inside a posted text use up lines as well: a toast "a\nb" with the pair
                // "c" and "d" shows a, b and c, and d is dropped. The measuring loop above stops
                // at the same break, so size and drawing agree.
                if (++line >= 3) break;
                col = 0;
                continue;
            }
            if (col >= 64) continue;
            draw_glyph(st.text_image, w, h, static_cast<unsigned char>(ch), col, line);
            col++;
        }
        st.toast_image_current = st.status_image_current = st.pair_image_current = true;
    }
    if (pixels) *pixels = st.text_image;
    if (width) *width = st.text_w;
    if (height) *height = st.text_h;
    return 1;
}

int osd_render_volume_image(const uint32_t** pixels, int* width, int* height) {
    std::lock_guard<std::recursive_mutex> lock(osd_lock);
    hide_expired_bar();
    if (!st.bar_visible) {
        if (pixels) *pixels = nullptr;
        if (width) *width = 0;
        if (height) *height = 0;
        return 0;
    }
    if (!st.bar_image_current) render_bar();
    if (pixels) *pixels = st.bar_image;
    if (width) *width = kBarW;
    if (height) *height = kBarH;
    return 1;
}

void osd_set_indicator(const char* text) {
    std::lock_guard<std::recursive_mutex> lock(osd_lock);
    char next[sizeof st.indicator];
    // snprintf cuts the text to the field and terminates it, which keeps the later image within
    // kIndicatorMaxW.
    std::snprintf(next, sizeof next, "%s", text != nullptr ? text : "");
    if (std::strcmp(next, st.indicator) == 0) return;
    // Hiding needs a frame to wipe the mark; a mark that shows keeps osd_active true by itself.
    if (next[0] == 0) st.redraw = true;
    st.generation++;
    std::memcpy(st.indicator, next, sizeof next);
    st.indicator_current = false;
}

const char* osd_indicator() { return st.indicator; }

int osd_render_indicator_image(const uint32_t** pixels, int* width, int* height) {
    std::lock_guard<std::recursive_mutex> lock(osd_lock);
    if (st.indicator[0] == 0) {
        if (pixels) *pixels = nullptr;
        if (width) *width = 0;
        if (height) *height = 0;
        return 0;
    }
    if (!st.indicator_current) {
        // "PAUSED" gives 16 * 6 + 8 = 104. The rows are packed at this width, so it has to be set
        // before the text is drawn.
        st.indicator_w = 16 * static_cast<int>(std::strlen(st.indicator)) + 8;
        draw_text_line(st.indicator_image, st.indicator_w, kIndicatorH, st.indicator);
        st.indicator_current = true;
    }
    if (pixels) *pixels = st.indicator_image;
    if (width) *width = st.indicator_w;
    if (height) *height = kIndicatorH;
    return 1;
}

// The full-screen menu picture: the game menu while it is open, else the
// save-state menu while it shows.
int osd_overlay_image(const uint32_t** pixels, int* width, int* height) {
    const uint32_t* px = nullptr;
    int w = 0, h = 0;
    // Static so that the pixels outlive the call; the next call may write over them.
    static std::vector<uint32_t> menu_image;
    constexpr int kMenuW = 640, kMenuH = 480;
    menu_image.resize(size_t(kMenuW) * kMenuH);
    // The in-game menu's text picture comes first and hides the other two. The save-state menu is
    // asked last, when neither of the others gave a picture.
    if (ingame_menu_text_image(menu_image.data(), kMenuW, kMenuH, kMenuW * 4) != 0) {
        px = menu_image.data();
        w = kMenuW;
        h = kMenuH;
    } else if (game_menu_image(&px, &w, &h) == 0) {
        px = savestate_menu_draw(&w, &h);
        if (px == nullptr) w = h = 0;
    }
    if (pixels) *pixels = px;
    if (width) *width = w;
    if (height) *height = h;
    return px != nullptr ? 1 : 0;
}

// Tells whether a frame needs the overlay drawn: something shows, a menu is open, or something has
// just gone and must be wiped off.
bool osd_active() {
    std::lock_guard<std::recursive_mutex> lock(osd_lock);
    if (rewind_menu_fade(nullptr) || savestate_menu_shown()) return true;
    // The in-game menu is drawn over the picture too: a frame with it open
    // is drawn again, so that its cursor and values follow the keys.
    if (ingame_menu_open()) return true;
    if (st.toast_visible) {
        if (!expired(st.toast_expiry)) return true;
        // An expired toast sets redraw here, so the answer is still true unless something shown
        // later clears it.
        hide_expired_toast();
    }
    if (st.status_visible || st.pair_visible || st.indicator[0] != 0) return true;
    if (st.bar_visible) {
        hide_expired_bar();
        // True even when the bar ran out in this very call: that frame is the one that removes it.
        return true;
    }
    return st.redraw;
}

uint32_t osd_generation() {
    std::lock_guard<std::recursive_mutex> lock(osd_lock);
    // Reading this hides nothing, so a toast that has run out is counted once osd_ms_until_expiry,
    // osd_active or a render call has noticed it. The menus and the rewind strip do not move this
    // number.
    return st.generation;
}

int osd_ms_until_expiry() {
    std::lock_guard<std::recursive_mutex> lock(osd_lock);
    // What has run out is hidden here (and the generation moves), so a
    // caller that waits on this never sees the same expiry again.
    hide_expired_toast();
    hide_expired_bar();
    const uint32_t now = st.ticks();
    int soonest = -1;
    const auto consider = [&](bool shown, uint32_t expiry) {
        if (!shown) return;
        // Clamped to 0 because the clock can pass an expiry between the hiding above and the
        // reading of now. With now at 1000, a toast until 1500 and a bar until 1200, the result is
        // 200.
        const int left = std::max(0, static_cast<int>(static_cast<int32_t>(expiry - now)));
        if (soonest < 0 || left < soonest) soonest = left;
    };
    consider(st.toast_visible, st.toast_expiry);
    consider(st.bar_visible, st.bar_expiry);
    return soonest;
}

void osd_mark_idle() {
    std::lock_guard<std::recursive_mutex> lock(osd_lock);
    // Called after a frame is drawn. The request for a redraw is dropped once nothing is visible;
    // while something still shows, the display is active in any case.
    if (nothing_visible()) st.redraw = false;
}

void osd_menu_frame(SDL_Renderer* renderer) {
    if (renderer == nullptr) return;
    std::lock_guard<std::recursive_mutex> lock(osd_lock);
    int w = 0, h = 0;
    // SDL reports 0x0 when no logical size is set; the output size is used then, and 640x480 if
    // that fails too. Positions must be in logical units when there are any, because SDL scales
    // what is drawn.
    SDL_RenderGetLogicalSize(renderer, &w, &h);
    if (w < 1 || h < 1) SDL_GetRendererOutputSize(renderer, &w, &h);
    const int hh = h >= 1 ? h : 480, ww = w >= 1 ? w : 640;
    const int s = std::clamp(hh / 480, 1, 8);
    const int m = 8 * s;
    const uint32_t* px = nullptr;
    int iw = 0, ih = 0;
    if (osd_render_text_image(&px, &iw, &ih)) draw_slot(renderer, text_slot, px, iw, ih, SDL_Rect{m, m, s * iw, s * ih});
    if (osd_render_volume_image(&px, &iw, &ih)) {
        const int x = 5 * m < ww ? ww - 5 * m : m;
        const int y = kBarH * s < hh ? (hh - kBarH * s) / 2 : m;
        draw_slot(renderer, bar_slot, px, iw, ih, SDL_Rect{x, y, kBarW * s, kBarH * s});
    }
    if (osd_render_indicator_image(&px, &iw, &ih)) {
        const int x = s * iw + m < ww ? ww - s * iw - m : m;
        draw_slot(renderer, indicator_slot, px, iw, ih, SDL_Rect{x, m, s * iw, s * ih});
    }
    if (nothing_visible()) st.redraw = false;
    int sw = 0, sh = 0;
    if (const uint32_t* strip = rewind_menu_draw(&sw, &sh); strip != nullptr && sh > 0) {
        const StripPlace at = rewind_strip_place(hh, sh);
        draw_slot(renderer, rewind_slot, strip, sw, sh, SDL_Rect{0, at.top, ww, at.height});
    }
    if (osd_overlay_image(&px, &iw, &ih)) draw_slot(renderer, overlay_slot, px, iw, ih, SDL_Rect{0, 0, ww, hh});
}

void osd_attach_presenters() {
    present_set_overlay_drawer(present_overlay);
    present_set_menu_drawer(call_menu_draw_hook);
}
