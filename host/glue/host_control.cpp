/*
 * Gives outside callers small operations on the host's switches, screenshots, telemetry rings and
 * input. Setters write straight into state shared with the presenter and the host controls, while
 * screenshot paths are checked first and then wait as a request until the present side takes them.
 * The ring readers copy out entries that are still held, and the inject functions build SDL events
 * and push them, so synthetic input takes the same queue as real input.
 */
#include "host/glue/host_control.h"

#include <SDL.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "host/frame/enhancements.h"
#include "host/input/controller.h"
#include "host/frame/frame_present.h"
#include "host/controls/host_events.h"
#include "host/frame/host_frame.h"
#include "host/session/host_state.h"
#include "host/session/output_files.h"
#include "render_gl/present/present.h"
#include "render_gl/present/timing/present_cadence.h"

namespace {

// One bit per armed shortcut kind: arming 0 and 2 gives 1 | 4 = 5. Bits add up until
// host_pad_shortcuts_clear.
uint32_t pad_shortcut_mask = 0;
std::atomic<uint64_t> display_ring_seq{0};
std::atomic<int> display_ring_wrote{0};

// Returns 1 once the path is handed to the presenter as a request; the image is not written here.
// With refuse_long, 511 characters still pass and 512 do not.
int stage_shot(const char* path, bool refuse_long) {
    if (path == nullptr || path[0] == 0 || headless) return 0;
    if (refuse_long && std::string(path).size() > 511) return 0;
    std::string error;
    if (!host_output_path_ok(path, &error)) {
        std::fprintf(stderr, "kestrelix: present shot '%s' refused: %s\n", path, error.c_str());
        return 0;
    }
    present_request_screenshot(path);
    return 1;
}

uint32_t window_id() { return present_path.window != nullptr ? SDL_GetWindowID(present_path.window) : 0; }

}  // namespace

// The switch takes effect even when the strength is outside 0 to 1; such a strength, NaN included,
// leaves the earlier one in place.
void host_set_scanlines(int on, float strength) {
    present_scanlines() = on != 0;
    if (strength >= 0.0f && strength <= 1.0f) present_scanline_strength() = strength;
}

int host_scanline_state(float* strength) {
    if (strength != nullptr) *strength = present_scanline_strength();
    return present_scanlines() ? 1 : 0;
}

int host_arm_pad_shortcut(int kind) {
    if (kind < 0 || kind > 3) return 0;
    pad_shortcut_mask |= 1u << kind;
    return 1;
}
uint32_t host_pad_shortcut_mask() { return pad_shortcut_mask; }
void host_pad_shortcuts_clear() { pad_shortcut_mask = 0; }

int host_fast_forward_active() { return host_controls.fast_forward_active; }
int host_fast_forward_toggle_mode() { return host_controls.fast_forward_mode; }

int host_set_smooth_60fps(int on) {
    smoothing_enabled = on != 0;
    return smoothing_enabled ? 1 : 0;
}

// Both limits are inclusive, so 64 and 16384 are accepted. A 1 means the resize was requested,
// since SDL reports no result for it.
int request_window_size(int width, int height) {
    if (width < 64 || width > 16384 || height < 64 || height > 16384 || present_path.window == nullptr) return 0;
    SDL_SetWindowSize(present_path.window, width, height);
    return 1;
}

int host_stage_osd_shot(const char* path) { return stage_shot(path, false); }
int host_stage_present_shot(const char* path) { return stage_shot(path, true); }

int host_take_osd_shot(char* buffer, int size) {
    // Checked before the request is taken, so an unusable buffer leaves the pending path for a
    // later call. A path longer than the buffer is cut by snprintf.
    if (buffer == nullptr || size <= 0) return 0;
    std::string path;
    if (!present_take_screenshot_request(&path)) return 0;
    std::snprintf(buffer, static_cast<size_t>(size), "%s", path.c_str());
    return 1;
}

void host_confine_screenshots() { present_set_png_writer(host_output_write_png); }

void host_display_ring_mark(int wrote) {
    // The flag is stored before the sequence moves, so a reader that sees the new number also sees
    // this mark's flag or a later one.
    display_ring_wrote.store(wrote != 0 ? 1 : 0);
    display_ring_seq.fetch_add(1);
}
uint64_t host_display_ring_seq() { return display_ring_seq.load(); }
int host_display_ring_wrote() { return display_ring_wrote.load(); }

size_t format_memory_samples_json(char* buffer, size_t size) {
    const uint64_t total = host_frame_ring_count();
    const uint32_t n = static_cast<uint32_t>(total < 512 ? total : 512);
    size_t length = 0;
    // Each piece goes only into the space that remains; the result counts
    // everything that was formatted.
    auto append = [&](const char* fmt, auto... args) {
        const size_t room = length < size ? size - length : 0;
        // With no room left, snprintf gets a null pointer and size 0, writes nothing and still
        // returns the length it needed.
        const int wrote = std::snprintf(room > 0 ? buffer + length : nullptr, room, fmt, args...);
        if (wrote > 0) length += static_cast<size_t>(wrote);
    };
    // The append lambda captures size by reference, so this also stops it writing. The samples are
    // then skipped, and the result measures the opening and closing pieces.
    if (buffer == nullptr) size = 0;
    append("{\"now\":{\"f\":%u,\"kb\":%u},\"max_kb\":%u,\"stride\":%u,\"count\":%u,\"samples\":[", host_frame_number,
           0u, 0u, 128u, n);
    // size >= 48 is tested first because size - 48 would wrap around for a smaller unsigned value.
    if (total > 0 && size >= 48 && length < size - 48) {
        const FrameRingEntry* ring = host_frame_ring();
        for (uint32_t i = 0; i < n; i++) {
            // A sample needs at most 33 characters and the closing piece 2, so 48 spare bytes let
            // both fit whole.
            if (length >= size - 48) break;
            // Walks from oldest to newest: with 600 entries recorded, n is 512 and the walk starts
            // at slot 88, wraps, and ends at slot 87.
            const FrameRingEntry& e = ring[(total - n + i) % 512];
            append("%s{\"f\":%u,\"kb\":%u}", i == 0 ? "" : ",", e.frame, e.zero);
        }
    }
    append("]}");
    return length;
}

uint64_t present_ring_count() { return present_log_count(); }

int read_present_ring(uint64_t sequence, PresentLogEntry* out) {
    const uint64_t total = present_log_count();
    // The ring holds the last 4096 entries: at a total of 5000, sequences 904 to 4999 can be read,
    // and 903 has been overwritten.
    if (out == nullptr || sequence >= total || total - sequence > 4096) return 0;
    *out = present_log_ring()[sequence % 4096];
    return 1;
}

bool inject_menu_key(const char* name, bool down, uint16_t modifiers) {
    const SDL_Scancode scancode = SDL_GetScancodeFromName(name != nullptr ? name : "");
    if (scancode == SDL_SCANCODE_UNKNOWN) return false;
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.windowID = window_id();
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = scancode;
    e.key.keysym.sym = SDL_GetKeyFromScancode(scancode);
    e.key.keysym.mod = modifiers;
    // SDL_PushEvent returns 1 when queued, 0 when an event filter drops the event and a negative
    // value on failure.
    return SDL_PushEvent(&e) == 1;
}

bool inject_gamepad_button(const char* name, bool down) {
    const SDL_GameControllerButton button = SDL_GameControllerGetButtonFromString(name != nullptr ? name : "");
    if (button == SDL_CONTROLLER_BUTTON_INVALID) return false;
    SDL_Event e{};
    e.type = down ? SDL_CONTROLLERBUTTONDOWN : SDL_CONTROLLERBUTTONUP;
    // Carries the open controller's instance id, as a real button event from that device would.
    e.cbutton.which = host_controller.instance_id;
    e.cbutton.button = static_cast<uint8_t>(button);
    e.cbutton.state = down ? SDL_PRESSED : SDL_RELEASED;
    return SDL_PushEvent(&e) == 1;
}

// Moves the pointer first, then sends either a wheel step or, when wheel is 0, a full left click
// at the same place. A false result can follow events that are already queued.
bool inject_host_mouse(float wheel, float x, float y) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.windowID = window_id();
    e.motion.x = static_cast<int>(x);
    e.motion.y = static_cast<int>(y);
    if (SDL_PushEvent(&e) != 1) return false;
    if (wheel != 0.0f) {
        SDL_Event w{};
        w.type = SDL_MOUSEWHEEL;
        w.wheel.windowID = window_id();
        // The integer field drops fractions, so a wheel of 0.5 gives 0 here and survives in
        // preciseY.
        w.wheel.y = static_cast<int>(wheel);
        w.wheel.preciseY = wheel;
        return SDL_PushEvent(&w) == 1;
    }
    SDL_Event b{};
    b.type = SDL_MOUSEBUTTONDOWN;
    b.button.windowID = window_id();
    b.button.button = SDL_BUTTON_LEFT;
    b.button.state = SDL_PRESSED;
    b.button.clicks = 1;
    b.button.x = static_cast<int>(x);
    b.button.y = static_cast<int>(y);
    if (SDL_PushEvent(&b) != 1) return false;
    b.type = SDL_MOUSEBUTTONUP;
    b.button.state = SDL_RELEASED;
    return SDL_PushEvent(&b) == 1;
}

// The last two outputs may be null; the first two go to the presenter as they are.
void host_live_resolution_state(int32_t* resolution, int32_t* supersample, int* live_capable,
                                int* restart_pending) {
    present_published_resolution(resolution, supersample);
    if (live_capable) *live_capable = present_live_capable() ? 1 : 0;
    if (restart_pending) *restart_pending = host_video().relaunch_needed ? 1 : 0;
}

int host_debug_tools_unavailable(int, char* buffer, size_t size) {
    if (buffer != nullptr && size > 0) std::snprintf(buffer, size, "%s", "unavailable (debug tools not built)");
    return 0;
}
