// The present step of the host frame: shows the guest display through the
// OpenGL present, or reads it back into a pixel buffer and draws it with the
// SDL renderer; a blank frame while the display is off.
#pragma once

#include <cstdint>

void frame_present();
// Presents of the SDL path that took a quarter second or more, and whether
// the renderer's vsync was turned off for them.
uint32_t present_slow_count();
bool present_vsync_disabled();
// Redraws the last image (modal loops that hold the main thread).
void present_hold();
// The netplay catch-up present while rollback re-simulates: the last frame
// again (OpenGL: the kept window copy; SDL: the kept texture and rectangles
// with the overlays). False when there is nothing to show.
bool present_catchup_frame();

struct PresentLogEntry {
    uint32_t ws_frame;
    uint16_t width;
    uint16_t height;
    uint16_t value;
    uint16_t ws_count;
    uint8_t kind;      // 0 display off, 1 native 4:3, 2 widescreen, 3 normal
    uint8_t reserved;
    uint8_t ws_flag_a;
    uint8_t ws_flag_b;
    int32_t frames_since_tag;
    uint16_t ws_count_b;
    uint16_t ws_count_c;
    uint8_t ws_flag_c;
};
PresentLogEntry* present_log_record(uint8_t kind, uint16_t width, uint16_t height, uint16_t value);
const PresentLogEntry* present_log_ring();  // 4096 entries
uint64_t present_log_count();

void fmv_start_detect(bool depth24);

// After a state load, what the host frame kept from the picture before it
// goes: the movie-start detector (seeded with the display's depth now) and
// the held frame, which is presented once more.
void host_movie_state_reset();
// The full reset after a slot or rewind load: the above, the 60 FPS
// smoothing history, and a 2 s settle of dynamic resolution ("savestate
// load").
void host_state_load_reset();
// Leaving a modal menu loop: the presentation latches (a blank frame already
// shown, a frame to show again) and the rectangles kept for present_hold are
// forgotten; the next frame decides afresh what to show.
void present_latches_reset();
