/*
 * Decides for one SDL event at a time whether the UI sees it, and turns captured ones into
 * bindings. route_launcher_event works in a fixed order: mouse scaling, window close, a running
 * preparation, the mod option's capture, then the capture flags in the model. An option capture
 * leaves a string in option_capture.result for its control to collect, while player bindings are
 * written through setters before binding_capture_advance moves the capture on.
 * capture_pad_state_checks polls the pad as well, for a release or a held direction that no new
 * event reports.
 */
#include "launcher/shell/input_routing.h"

#include <SDL.h>

#include <bit>
#include <cstdlib>
#include <cstring>

#include "launcher/model/binding_model.h"
#include "launcher/model/launcher_jobs.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/players.h"
#include "launcher/model/setting_accessors.h"
#include "host/input/binds/binding_file.h"
#include "launcher/shell/bindings.h"

OptionCaptureState option_capture;
bool gamepad_used = false;
bool footer_focus_requested = false;
LauncherGamepadInfo launcher_gamepads[8];
int launcher_gamepad_count = 0;

namespace {

constexpr int kDpadFirst = SDL_CONTROLLER_BUTTON_DPAD_UP;  // 11: up, down, left, right follow

// With hotkeys_editable set, any active capture outside the psx profile counts as an assist
// capture, even when capture_assist is clear. The callers use this to choose the binding_capture_
// functions over the per-player setters.
bool assist_capture(const LauncherModel* m) {
    return m->capture.capture_active &&
           (m->capture.capture_assist || (m->hotkeys_editable && !launcher_profile_is(m, "psx")));
}

int player_number(const LauncherModel* m) { return m->selected_player + 1; }

// Rewrites the event in place from window pixels to UI units, dropping fractions towards zero: at
// a scale of 1.5, x = 301 becomes 200. The caller makes sure s is above zero.
void scale_mouse(SDL_Event* e, float s) {
    switch (e->type) {
    case SDL_MOUSEMOTION:
        e->motion.x = static_cast<Sint32>(e->motion.x / s);
        e->motion.y = static_cast<Sint32>(e->motion.y / s);
        e->motion.xrel = static_cast<Sint32>(e->motion.xrel / s);
        e->motion.yrel = static_cast<Sint32>(e->motion.yrel / s);
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        e->button.x = static_cast<Sint32>(e->button.x / s);
        e->button.y = static_cast<Sint32>(e->button.y / s);
        break;
    case SDL_MOUSEWHEEL:
#if SDL_VERSION_ATLEAST(2, 26, 0)
        e->wheel.mouseX = static_cast<Sint32>(e->wheel.mouseX / s);
        e->wheel.mouseY = static_cast<Sint32>(e->wheel.mouseY / s);
#endif
        break;
    default:
        break;
    }
}

// The keyboard binding of a capture: the assist table, or the player's
// button on the profile's own setter.
void bind_key(LauncherModel* m, int32_t scancode) {
    if (assist_capture(m)) {
        binding_capture_set_key(m, scancode);
        if (m->capture.capture_assist) keymap_shortcut_set(m, m->capture.capture_index, scancode);
    } else if (launcher_profile_is(m, "psx") || system_is_gameboy(m)) {
        binding_set_keyboard(m, player_number(m), m->capture.capture_index, m->capture.capture_slot, scancode);
    } else {
        // The other consoles' files hold one key a control.
        set_primary_key_binding(m, player_number(m), m->capture.capture_index, scancode);
    }
}

// Runs on Backspace during a capture. A keymap capture just ends, a hotkey is set to zero and
// ends, and a binding is zeroed through the same setters that bind_key and pad_capture_route use
// before the capture advances.
void clear_capture_binding(LauncherModel* m) {
    if (m->capture.keymap_capture_active) {
        m->capture.keymap_capture_active = 0;
        return;
    }
    if (m->capture.hotkey_capture_active) {
        hotkey_set(m, m->capture.hotkey_capture_index, 0, 0);
        hotkey_capture_clear(m);
        return;
    }
    if (!m->capture.capture_active) return;
    if (assist_capture(m) && m->capture.capture_pad) {
        binding_capture_apply(m, 0);
        binding_capture_advance(m);
        return;
    }
    if (assist_capture(m)) {
        binding_capture_set_key(m, 0);
        if (m->capture.capture_assist) keymap_shortcut_set(m, m->capture.capture_index, 0);
    } else if (m->capture.capture_pad) {
        binding_set_gamepad(m, player_number(m), m->capture.capture_index, m->capture.capture_slot, 0, 0, 0);
    } else if (launcher_profile_is(m, "psx") || system_is_gameboy(m)) {
        binding_set_keyboard(m, player_number(m), m->capture.capture_index, m->capture.capture_slot, 0);
    } else {
        set_primary_key_binding(m, player_number(m), m->capture.capture_index, 0);
    }
    binding_capture_advance(m);
}

// True means the event was taken and the UI does not get it. Types not listed, such as mouse
// motion and pad events, return false and carry on through the rest of the routing. A result
// leaves the owner set; Escape resets the whole state.
bool option_capture_route(const SDL_Event* e) {
    switch (e->type) {
    case SDL_KEYDOWN:
        // Without this, a key held since before the capture began would be recorded by its
        // auto-repeat.
        if (e->key.repeat) return true;
        if (e->key.keysym.scancode == SDL_SCANCODE_ESCAPE) {
            option_capture = OptionCaptureState{};
        } else if (e->key.keysym.scancode >= 1 && e->key.keysym.scancode <= 511) {
            option_capture.result = "key:" + std::to_string(static_cast<int>(e->key.keysym.scancode));
        }
        return true;
    case SDL_KEYUP:
    case SDL_MOUSEBUTTONUP:
        return true;
    case SDL_MOUSEBUTTONDOWN:
        if (e->button.button >= 1 && e->button.button <= 5)
            option_capture.result = "mouse:" + std::to_string(static_cast<int>(e->button.button));
        return true;
    case SDL_MOUSEWHEEL: {
        int y = e->wheel.y;
        if (e->wheel.direction == SDL_MOUSEWHEEL_FLIPPED) y = -y;
        if (option_capture.allow_wheel && y != 0) option_capture.result = y > 0 ? "wheel:up" : "wheel:down";
        return true;
    }
    default:
        return false;
    }
}

bool is_pad_event(const SDL_Event* e) {
    return e->type == SDL_CONTROLLERBUTTONDOWN || e->type == SDL_CONTROLLERBUTTONUP ||
           e->type == SDL_CONTROLLERAXISMOTION;
}

uint32_t pad_event_id(const SDL_Event* e) {
    return launcher_gamepad_id(e->type == SDL_CONTROLLERAXISMOTION ? e->caxis.which : e->cbutton.which);
}

// Narrows the event step by step: the right pad, released since the last press, pushed far enough,
// allowed for the row being captured. An event that fails a step is dropped and the capture stays
// open.
void pad_capture_route(const SDL_Event* e, LauncherModel* m) {
    if (!is_pad_event(e)) return;
    const uint32_t id = capture_gamepad_id(m);
    // With no pad known for the player, psx, n64 and gba captures take nothing, while other
    // profiles accept an event from whichever pad sends it.
    if (id == 0) {
        if (launcher_profile_is(m, "psx") || launcher_profile_is(m, "n64") || launcher_profile_is(m, "gba")) return;
    } else if (pad_event_id(e) != id) {
        return;
    }
    // The button that opened the capture may still be down. Nothing is bound until the pad is at
    // rest, and the event that finds it at rest is itself dropped.
    if (m->capture.capture_wait_release) {
        if (gamepad_at_rest(pad_event_id(e))) m->capture.capture_wait_release = 0;
        return;
    }
    if (e->type == SDL_CONTROLLERAXISMOTION) {
        const int v = e->caxis.value;
        if (v > -20000 && v < 20000) return;
        const int axis = e->caxis.axis;
        // The sticks bind only to the pad's stick directions. An assist row
        // is a shortcut, not a pad button: its index says nothing of
        // directions, so the rule does not apply to it.
        const int index = m->capture.capture_index;
        // SDL numbers the stick axes 0 to 3. The triggers, 4 and 5, get past this test for any
        // row.
        if (launcher_profile_is(m, "psx") && !assist_capture(m) && axis <= 3 && (index < 16 || index > 23)) return;
        binding_capture_on_pad_event(m, 1, axis, v > 0 ? 1 : -1);
        return;
    }
    if (e->type != SDL_CONTROLLERBUTTONDOWN) return;
    const int button = e->cbutton.button;
    const bool dpad = button >= kDpadFirst && button < kDpadFirst + 4;
    if (launcher_profile_is(m, "psx") && !assist_capture(m)) {
        // Rows 0 to 3 take just their own d-pad button, so row 2 waits for button 13, left. The
        // other rows refuse the d-pad.
        if (m->capture.capture_index >= 0 && m->capture.capture_index <= 3) {
            if (button != kDpadFirst + m->capture.capture_index) return;
        } else if (dpad) {
            return;
        }
    }
    if (assist_capture(m)) {
        const uint32_t held = gamepad_buttons_down(pad_event_id(e)) | (1u << button);
        if (std::popcount(held) >= 2) {
            // A chord is stored as 1000 plus the mask of held buttons: buttons 0 and 4 give 1 + 16
            // = 17, so 1017.
            binding_capture_apply(m, 1000 + static_cast<int32_t>(held));
        } else if (button != SDL_CONTROLLER_BUTTON_BACK) {  // SDL's name for the select button
            binding_capture_apply(m, binding_capture_pad_code(m, m->capture.capture_index, button));
        } else {
            // The select button alone leaves the capture open, so it can be held as the first half
            // of a chord.
            return;
        }
        binding_capture_advance(m);
        return;
    }
    binding_set_gamepad(m, player_number(m), m->capture.capture_index, m->capture.capture_slot, kPadInputButton, button,
                        0);
    binding_capture_advance(m);
}

}  // namespace

// An assigned instance id wins over the saved device. With two listed pads of the same GUID, as
// two of one model can have, the first in the list is taken.
uint32_t capture_gamepad_id(const LauncherModel* m) {
    const int p = m->selected_player;
    if (p < 0 || p >= kLauncherPlayers) return 0;
    if (m->gamepad_instance_id[p] != 0) return static_cast<uint32_t>(m->gamepad_instance_id[p]);
    if (m->settings.player_source[p] != 2 || m->settings.player_device[p][0] == 0) return 0;
    for (int i = 0; i < launcher_gamepad_count; i++)
        if (std::strcmp(launcher_gamepads[i].guid, m->settings.player_device[p]) == 0) return launcher_gamepads[i].id;
    return 0;
}

bool route_launcher_event(SDL_Event* e, LauncherPlatform* platform, LauncherModel* m, const RoutePreparation& prep) {
    if (platform != nullptr && platform->ui_scale != 1.0f && platform->ui_scale > 0) scale_mouse(e, platform->ui_scale);
    const bool close = e->type == SDL_QUIT ||
                       (e->type == SDL_WINDOWEVENT && e->window.event == SDL_WINDOWEVENT_CLOSE);
    if (close) {
        if (prep.running) {
            if (prep.close_when_done != nullptr) *prep.close_when_done = true;
            return true;
        }
        if (platform != nullptr) platform->close_requested = true;
    }
    if (prep.running) return true;
    if (option_capture.owner != 0 && option_capture_route(e)) return false;

    const bool any_capture =
        m->capture.capture_active || m->capture.hotkey_capture_active || m->capture.keymap_capture_active;
    if (!any_capture) {
        if (e->type == SDL_CONTROLLERBUTTONDOWN || e->type == SDL_JOYBUTTONDOWN) gamepad_used = true;
        if ((e->type == SDL_CONTROLLERBUTTONDOWN &&
             (e->cbutton.button == SDL_CONTROLLER_BUTTON_START || e->cbutton.button == SDL_CONTROLLER_BUTTON_B)) ||
            (e->type == SDL_KEYDOWN && !e->key.repeat && e->key.keysym.scancode == SDL_SCANCODE_BACKSPACE))
            footer_focus_requested = true;
        return true;
    }
    const bool key_down = e->type == SDL_KEYDOWN;
    const SDL_Scancode sc = key_down ? e->key.keysym.scancode : SDL_SCANCODE_UNKNOWN;
    // Tested ahead of the captures below, so Escape can never be bound to a player's control or a
    // hotkey through this function.
    if (key_down && sc == SDL_SCANCODE_ESCAPE) {
        binding_capture_cancel(m);
        hotkey_capture_clear(m);
        return false;
    }
    if (key_down && sc == SDL_SCANCODE_BACKSPACE && !e->key.repeat) {
        clear_capture_binding(m);
        return false;
    }
    if (m->capture.keymap_capture_active) {
        // The key map belongs to a console profile this program does not
        // reach: a key down only ends the capture.
        if (key_down) keymap_capture_clear(m);
        return false;
    }
    if (m->capture.hotkey_capture_active && !m->capture.capture_active) {
        // Scancodes 224 to 231 are the modifier keys. Pressed alone they leave the capture
        // waiting, so Ctrl+F5 is stored when F5 goes down, with Ctrl in the modifier word.
        if (key_down && !(sc >= 224 && sc <= 231)) {
            // Kept in config.ini's [KeyMap], which the game reads when it
            // starts (and again when its menu reloads the bindings).
            hotkey_set(m, m->capture.hotkey_capture_index, e->key.keysym.sym, static_cast<uint16_t>(e->key.keysym.mod));
            hotkey_capture_clear(m);
        }
        return false;
    }
    if (!m->capture.capture_pad) {
        if (key_down) {
            // In a sequence the capture moves to the next control after each key, and auto-repeat
            // would fill several controls with one held key.
            if (e->key.repeat && m->capture.capture_sequence) return false;
            bind_key(m, sc);
            binding_capture_advance(m);
            return false;
        }
        if (e->type == SDL_MOUSEBUTTONDOWN && e->button.button >= 1 && e->button.button <= 5 && m->capture.capture_mouse_ok &&
            launcher_player_count(m) >= 2) {
            // Mouse buttons are numbered above the scancodes, so the left button, 1, is stored as
            // 513.
            binding_set_keyboard(m, player_number(m), m->capture.capture_index, m->capture.capture_slot, 512 + e->button.button);
            binding_capture_advance(m);
            return false;
        }
        if (e->type == SDL_MOUSEBUTTONUP) return false;
        return true;
    }
    if (is_pad_event(e)) {
        pad_capture_route(e, m);
        return false;
    }
    return true;
}

// Works on an assigned pad alone, not on the saved-device match capture_gamepad_id falls back to.
// It ends the release wait even if no event arrives after the last release, and on psx it lets a
// d-pad direction already held bind rows 0 to 3.
void capture_pad_state_checks(LauncherModel* m) {
    if (!m->capture.capture_active || !m->capture.capture_pad) return;
    const int p = m->selected_player;
    if (p < 0 || p >= kLauncherPlayers || m->gamepad_instance_id[p] == 0) return;
    const uint32_t id = static_cast<uint32_t>(m->gamepad_instance_id[p]);
    if (m->capture.capture_wait_release) {
        if (gamepad_at_rest(id)) m->capture.capture_wait_release = 0;
        return;
    }
    if (!launcher_profile_is(m, "psx") || m->capture.capture_index < 0 || m->capture.capture_index > 3) return;
    const int button = kDpadFirst + m->capture.capture_index;
    if ((gamepad_buttons_down(id) >> button) & 1u) {
        binding_set_gamepad(m, player_number(m), m->capture.capture_index, 0, kPadInputButton, button, 0);
        binding_capture_advance(m);
    }
}
