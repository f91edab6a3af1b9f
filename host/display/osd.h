// The on-screen display: short messages (toasts), a persistent status line
// (the FPS readout), a pair of extra text lines, a vertical volume bar and a
// corner mark of a lasting mode (fast forward, pause),
// rendered into 32-bit ARGB images that the presenters draw over the game
// picture. Other host code only posts content.
#pragma once

#include <cstdint>

struct SDL_Renderer;

void osd_show_message(const char* text, int ms);
void osd_set_status_line(const char* text);
int osd_set_text_pair(const char* first, const char* second);
void osd_show_volume(int level, int ms);
int osd_volume();
void osd_set_volume(int volume);
int osd_volume_step(int delta);
// A short mark in the top-right corner while a mode lasts ("PAUSED", the
// fast-forward speed): null or "" hides it. At most 23 characters.
void osd_set_indicator(const char* text);
const char* osd_indicator();

bool osd_active();
// Counts the changes of what the display shows (a toast, the status line,
// the text pair, the volume bar or the corner mark shown, changed or gone),
// so a picture held still is shown again only when its overlay changed.
uint32_t osd_generation();
// Milliseconds until a shown toast or volume bar runs out, -1 when none
// shows; one that has run out is hidden first (the generation moves).
int osd_ms_until_expiry();
int osd_render_text_image(const uint32_t** pixels, int* width, int* height);
int osd_render_volume_image(const uint32_t** pixels, int* width, int* height);
int osd_render_indicator_image(const uint32_t** pixels, int* width, int* height);
int osd_overlay_image(const uint32_t** pixels, int* width, int* height);
void osd_mark_idle();
// The SDL renderer path: uploads the images into streaming textures and
// draws them at the renderer's logical size.
void osd_menu_frame(SDL_Renderer* renderer);
// Installs the drawer both present paths call before a frame is shown.
void osd_attach_presenters();

// Millisecond clock of expiries (SDL_GetTicks unless a test injects one).
void osd_set_clock(uint32_t (*ticks)());
// Everything hidden, volume back to 100.
void osd_reset();

// 8x8 glyph of a character ('?' for anything outside 32..126).
const uint8_t* osd_glyph(unsigned char c);
