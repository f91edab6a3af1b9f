/*
 * Writes captured keys and pad inputs into the model, then moves the capture on. The key setters
 * only store their value; the pad path stores and then calls binding_capture_advance itself.
 */
#include "launcher/shell/bindings.h"

#include <SDL.h>

#include <cstdio>
#include <cstring>

#include "launcher/model/launcher_jobs.h"
#include "launcher/model/binding_model.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/players.h"
#include "launcher/model/setting_accessors.h"
#include "launcher/shell/bindings.h"
#include "launcher/model/players.h"

// A code of zero or below clears the binding.
void set_primary_key_binding(LauncherModel* m, int player, int index, int32_t code) {
    binding_set_key(m, player, index, code > 0 ? static_cast<uint32_t>(code) : 0);
}

void set_hotkey_key(LauncherModel* m, int index, int32_t key, int32_t mods) {
    if (m == nullptr || index < 0 || index >= 20) return;
    char* label = m->hotkey_labels[index];
    const size_t size = sizeof m->hotkey_labels[index];
    if (key == 0) {
        std::snprintf(label, size, "(unbound)");
        return;
    }
    // Builds the text in a fixed order, so Ctrl and Shift with F5 read "Ctrl+Shift+F5" whichever
    // was pressed first.
    std::snprintf(label, size, "%s%s%s%s", (mods & KMOD_CTRL) ? "Ctrl+" : "", (mods & KMOD_ALT) ? "Alt+" : "",
                  (mods & KMOD_SHIFT) ? "Shift+" : "", SDL_GetKeyName(static_cast<SDL_Keycode>(key)));
}

void keymap_shortcut_set(LauncherModel* m, int index, int32_t scancode) {
    // The index must fit both the game's shortcut count and the settings array.
    if (!launcher_profile_is(m, "psx") || index < 0 || index >= m->hotkey_count || index >= kLauncherHotkeys) return;
    m->settings.hotkey_keys[index] = scancode > 0 ? scancode : 0;
}

void binding_capture_advance(LauncherModel* m) {
    if (m == nullptr) return;
    if (m->capture.capture_sequence) binding_capture_poll_pad(m);
    else binding_capture_cancel(m);
}

void binding_capture_on_pad_event(LauncherModel* m, int kind, int number, int direction) {
    if (m == nullptr || !m->capture.capture_active) return;
    if (m->capture.capture_assist) {
        // Axis 2 pushed positive gives 100 + 4 + 1 = 105, and button 0 gives 1, which keeps 0 free
        // for unbound.
        binding_capture_apply(m, kind == 1 ? 100 + number * 2 + (direction > 0 ? 1 : 0) : number + 1);
    } else {
        // The binding model's kinds: 1 button, 2 axis.
        binding_set_gamepad(m, m->selected_player + 1, m->capture.capture_index, m->capture.capture_slot, kind + 1,
                            number, kind == 1 ? direction : 0);
    }
    binding_capture_advance(m);
}
