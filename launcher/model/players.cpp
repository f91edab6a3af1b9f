/*
 * Edits the local players' input settings in a LauncherModel and runs the capture state that
 * decides where the next pressed input is stored. Indexes and ranged values are clamped or
 * rejected before they reach m->settings, and a change of source can move the pad type with it.
 * Binding takes two steps: a begin function records the target in m->capture, then
 * binding_capture_set_key or binding_capture_apply writes the code there, depending on
 * capture_pad. Storing a code leaves the capture open, so the caller must advance the sequence or
 * cancel afterwards.
 */
#include "launcher/model/players.h"

#include <cstring>

#include "launcher/model/launcher_model.h"
#include "launcher/model/model_text.h"
#include "launcher/model/setting_accessors.h"

namespace {

// "Map All Bindings" on the PlayStation pad: d-pad, left stick, face
// buttons, right stick, shoulders, Start, Select, stick clicks.
constexpr int kSequenceOrder[24] = {0, 1, 2, 3, 16, 17, 18, 19, 6, 5, 7, 4, 20, 21, 22, 23, 8, 9, 10, 11, 14, 15, 12, 13};

int clamp_int(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }
float clamp_float(float v, float lo, float hi) { return v < lo ? lo : v > hi ? hi : v; }

// Stands in a shared default configuration when the model has no host, so callers can read host
// fields without a null check.
const LauncherHostConfig& host_of(const LauncherModel* m) {
    static const LauncherHostConfig none{};
    return m->host ? *m->host : none;
}

// A profile with its own pad type list is left out because its ids need not match the fixed values
// 1 and 2 that follow_source writes.
bool pad_types_follow_source(const LauncherModel* m) {
    const LauncherHostConfig& h = host_of(m);
    return h.pad_types_enabled && h.pad_type_selectable && !(m->profile && m->profile->pad_types);
}

// The upper limit of 24 equals the length of kSequenceOrder; without a profile a 12-button pad is
// assumed.
int profile_buttons(const LauncherModel* m) {
    if (!m->profile) return 12;
    return clamp_int(m->profile->button_count, 0, 24);
}

// The four fields go together: the label and sequence_on_gamepad look at the strings, so one left
// behind would still show the former pad.
void clear_device(LauncherModel* m, int p) {
    m->gamepad_instance_id[p] = 0;
    m->settings.player_gamepad[p] = 0;
    m->gamepad_names[p][0] = '\0';
    m->settings.player_device[p][0] = '\0';
}

// Keyboard (source 1) takes pad type 2 and gamepad (source 2) takes type 1; source 0 keeps the
// type it had.
void follow_source(LauncherModel* m, int p) {
    if (!pad_types_follow_source(m)) return;
    if (m->settings.player_source[p] == 1) m->settings.pad_type[p] = 2;
    if (m->settings.player_source[p] == 2) m->settings.pad_type[p] = 1;
}

// Out-of-range players are refused here, not clamped, so a cart meant for a missing slot cannot
// land in a neighbour's.
bool accessory_index_ok(const LauncherModel* m, int player) {
    return player >= 0 && player < launcher_local_player_count(m);
}

// Rebuilds the cart record from the stored paths, so it must run after they change. The old record
// is wiped first, which leaves the slot marked invalid if there is no query, no cart or the query
// fails.
void requery_accessory(LauncherModel* m, int p) {
    std::memset(m->accessory_info[p], 0, sizeof m->accessory_info[p]);
    m->accessory_valid[p] = 0;
    const LauncherHostConfig& h = host_of(m);
    const char* cart = m->settings.accessory_cart_path[p];
    if (!h.query_accessory || !cart[0]) return;
    const char* save = m->settings.accessory_save_path[p];
    uint8_t record[kAccessoryRecordBytes] = {};
    // The host fills a local buffer that is copied only on success, so a failed query leaves no
    // half-written record in the model.
    if (h.query_accessory(cart, save[0] ? save : nullptr, record)) {
        std::memcpy(m->accessory_info[p], record, sizeof record);
        m->accessory_valid[p] = 1;
    }
}

// Restarts the capture on a button (keyboard unless the caller sets pad).
void capture_button(LauncherModel* m, int index) {
    // The sequence fields are left alone on purpose: a running sequence calls this for each button
    // and must keep its place.
    BindingCapture& c = m->capture;
    c.capture_active = 1;
    c.capture_index = index;
    c.capture_slot = 0;
    c.capture_mouse_ok = 1;
    c.capture_pad = 0;
    c.capture_assist = 0;
    c.keymap_capture_active = 0;
    c.hotkey_capture_active = 0;
}

// Source 2 alone is not enough: with no device string the sequence is run on the keyboard.
bool sequence_on_gamepad(const LauncherModel* m) {
    const int p = clamp_int(m->selected_player, 0, 7);
    return m->settings.player_source[p] == 2 && m->settings.player_device[p][0];
}

}  // namespace

void model_set_player_source(LauncherModel* m, int player, int source, int32_t instance_id, const char* name,
                             const char* device) {
    if (!m) return;
    const int p = clamp_int(player, 0, 7);
    // Sources are 0 none, 1 keyboard and 2 gamepad; values outside are pulled to the nearest.
    m->settings.player_source[p] = clamp_int(source, 0, 2);
    if (m->settings.player_source[p] == 2) {
        m->gamepad_instance_id[p] = instance_id;
        // Saved one higher than the instance id so that 0 can mean no gamepad: instance 0 is
        // stored as 1.
        m->settings.player_gamepad[p] = instance_id + 1;
        copy_text(m->gamepad_names[p], sizeof m->gamepad_names[p], has_text(name) ? name : "Gamepad");
        copy_text(m->settings.player_device[p], sizeof m->settings.player_device[p], device);
    } else {
        clear_device(m, p);
    }
    // Must come after the source is stored, since follow_source reads it from the settings.
    follow_source(m, p);
}

int cycle_player_source(LauncherModel* m, int player) {
    const int p = clamp_int(player, 0, 7);
    int& s = m->settings.player_source[p];
    // Steps 0, 1, 2 and back to 0. The added 3 brings a negative stored value into range: -5 gives
    // -4 % 3 = -1, then 2. The device fields are not touched here.
    s = ((s + 1) % 3 + 3) % 3;
    follow_source(m, p);
    return p;
}

const char* player_source_label(const LauncherModel* m, int player) {
    const int p = clamp_int(player, 0, 7);
    const int s = m->settings.player_source[p];
    // Only player 0 can own the mouse, so the longer label needs that player, a host with a mouse
    // and the setting turned on.
    if (s == 1) return p == 0 && host_of(m).mouse_available && m->settings.keyboard_mouse ? "Keyboard + Mouse" : "Keyboard";
    if (s == 2) {
        const char* name = m->gamepad_names[p];
        // "Gamepad" is the filler name written by model_set_player_source, so the device string is
        // preferred over it. The pointer returned here may point into the model and changes when
        // the model does.
        if (name[0] && std::strcmp(name, "Gamepad") != 0) return name;
        return m->settings.player_device[p][0] ? m->settings.player_device[p] : "Gamepad";
    }
    return "None";
}

// Either flag value puts player 0 on the keyboard and drops the gamepad; the flag decides only
// whether the mouse joins in.
void set_keyboard_mouse(LauncherModel* m, int flag) {
    if (!host_of(m).mouse_available) return;
    m->settings.player_source[0] = 1;
    clear_device(m, 0);
    if (pad_types_follow_source(m)) m->settings.pad_type[0] = 2;
    m->settings.keyboard_mouse = flag != 0;
}

void set_pad_type(LauncherModel* m, int player, int type) {
    const LauncherHostConfig& h = host_of(m);
    if (!h.pad_types_enabled || !h.pad_type_selectable) return;
    // Players above 0 share entry 1, the same mapping pad_button_count uses when it reads the
    // type.
    const int p = player <= 0 ? 0 : 1;
    if (m->profile && m->profile->pad_types) {
        for (int i = 0; i < m->profile->pad_type_count; ++i)
            if (m->profile->pad_types[i].id == type) {
                m->settings.pad_type[p] = type;
                return;
            }
        // An id that the profile does not list changes nothing.
        return;
    }
    // Without a profile list, a keyboard player can only be given type 2, in line with
    // follow_source.
    if (type != 2 && m->settings.player_source[p] == 1) return;
    m->settings.pad_type[p] = type < 2 ? 1 : 2;
}

// The chosen pad type's own count wins over the profile's; a type that is not in the list falls
// back to the profile count.
int pad_button_count(const LauncherModel* m, int player) {
    if (!m->profile) return 12;
    const int type = m->settings.pad_type[player <= 0 ? 0 : 1];
    for (int i = 0; m->profile->pad_types && i < m->profile->pad_type_count; ++i)
        if (m->profile->pad_types[i].id == type) return clamp_int(m->profile->pad_types[i].button_count, 0, 24);
    return profile_buttons(m);
}

int adjust_player_deadzone(LauncherModel* m, int player, int delta) {
    int& d = m->settings.stick_deadzone[clamp_int(player, 0, 7)];
    // Limits the sum, not the step: 95 with a delta of 10 stops at 100. The stored value is
    // returned for display.
    d = clamp_int(d + delta, 0, 100);
    return d;
}

void set_player_deadzone(LauncherModel* m, int player, int value) {
    m->settings.stick_deadzone[clamp_int(player, 0, 7)] = clamp_int(value, 0, 100);
}

// Returns the value after clamping, which may differ from the one passed in.
float set_mouse_sensitivity(LauncherModel* m, float value) {
    return m->settings.mouse_sensitivity = clamp_float(value, 0.01f, 0.5f);
}

void toggle_mouse_invert_x(LauncherModel* m) { m->settings.mouse_invert_x = m->settings.mouse_invert_x == 0; }
void toggle_mouse_invert_y(LauncherModel* m) { m->settings.mouse_invert_y = m->settings.mouse_invert_y == 0; }

void set_mouse_button(LauncherModel* m, int index, int value) {
    // Any negative value is stored as -1, and indexes outside 0..2 are ignored.
    if (index >= 0 && index < 3) m->settings.mouse_buttons[index] = value < 0 ? -1 : value;
}

void set_gyro_sensitivity(LauncherModel* m, float value) {
    if (host_of(m).gyro_available) m->settings.gyro_sensitivity = clamp_float(value, 0.25f, 4.0f);
}

void accessory_set_cart(LauncherModel* m, int player, const char* path) {
    if (!accessory_index_ok(m, player)) return;
    copy_text(m->settings.accessory_cart_path[player], sizeof m->settings.accessory_cart_path[player], path);
    // A new cart counts as inserted even if the slot was switched off before; an empty path leaves
    // the state as it was.
    if (m->settings.accessory_cart_path[player][0]) m->settings.pak_state[player] = 1;
    requery_accessory(m, player);
}

void accessory_remove_cart(LauncherModel* m, int player) {
    if (!accessory_index_ok(m, player)) return;
    m->settings.accessory_cart_path[player][0] = m->settings.accessory_save_path[player][0] = '\0';
    // The state returns to 0, where the cart path decides; with the path now empty,
    // accessory_inserted reports false.
    m->settings.pak_state[player] = 0;
    std::memset(m->accessory_info[player], 0, sizeof m->accessory_info[player]);
    m->accessory_valid[player] = 0;
}

void accessory_set_save(LauncherModel* m, int player, const char* path) {
    if (!accessory_index_ok(m, player)) return;
    copy_text(m->settings.accessory_save_path[player], sizeof m->settings.accessory_save_path[player], path);
    // The save path is part of the host's query, so the record has to be fetched again.
    requery_accessory(m, player);
}

bool accessory_inserted(const LauncherModel* m, int player) {
    if (player < 0 || player >= kLauncherAccessories) return false;
    const int s = m->settings.pak_state[player];
    // A positive state means inserted and a negative one removed, even with a cart path set; 0
    // follows the path.
    return s > 0 || (s == 0 && m->settings.accessory_cart_path[player][0]);
}

void player_accessory_set(LauncherModel* m, int player) {
    if (!accessory_index_ok(m, player)) return;
    // Flips the state and keeps the paths, so a cart switched off with -1 comes back on the next
    // call.
    m->settings.pak_state[player] = accessory_inserted(m, player) ? -1 : 1;
}

void binding_capture_begin_key(LauncherModel* m, int index) {
    if (index < 0 || index >= profile_buttons(m)) return;
    capture_button(m, index);
}

void binding_capture_begin_slot(LauncherModel* m, int index, int slot) {
    if (index < 0 || index >= profile_buttons(m)) return;
    capture_button(m, index);
    // Set after capture_button, which resets the slot to 0; any slot other than 1 becomes 0.
    m->capture.capture_slot = slot == 1 ? 1 : 0;
}

void binding_capture_begin_pad(LauncherModel* m, int index) {
    if (index >= 0 && index < profile_buttons(m)) {
        capture_button(m, index);
        m->capture.capture_pad = 1;
    } else if (m->capture.capture_active) {
        m->capture.capture_pad = 1;
    }
}

void binding_capture_begin(LauncherModel* m, int index, int pad) {
    if (index < 0 || index >= clamp_int(host_of(m).hotkey_count, 0, 16)) return;
    BindingCapture& c = m->capture;
    c.capture_active = 1;
    // Sends the code to the host shortcut arrays instead of the player's bindings, so the index
    // here counts shortcuts, not buttons.
    c.capture_assist = 1;
    c.hotkey_capture_active = 0;
    c.capture_pad = pad != 0;
    c.capture_index = index;
    c.capture_slot = 0;
}

void binding_capture_begin_sequence(LauncherModel* m) {
    // kSequenceOrder is laid out for this one pad, so other profiles cannot start a sequence.
    if (!m->profile || std::strcmp(m->profile->id, "psx") != 0) return;
    BindingCapture& c = m->capture;
    c.capture_sequence = 1;
    c.capture_wait_release = 0;
    c.capture_sequence_step = 0;
    const bool pad = sequence_on_gamepad(m);
    if (profile_buttons(m) >= 1) {
        capture_button(m, kSequenceOrder[0]);
        c.capture_pad = pad;
    } else if (pad && c.capture_active) {
        c.capture_pad = 1;
    }
}

// Moves a running sequence to its next button, so it is to be called once per finished step. The
// player's device is looked at again each time, so the input type can change midway.
void binding_capture_poll_pad(LauncherModel* m) {
    BindingCapture& c = m->capture;
    if (!c.capture_sequence) return;
    const int s = c.capture_sequence_step;
    c.capture_sequence_step = s + 1;
    // Step 23 is the last of the 24 entries; stopping here also keeps the s + 1 lookup below
    // inside the array.
    if (s >= 23) {
        c.capture_sequence = c.capture_wait_release = c.capture_sequence_step = 0;
        c.capture_active = c.capture_pad = 0;
        return;
    }
    const int button = kSequenceOrder[s + 1];
    // A button the profile lacks still uses up its step: with 14 buttons, step 4 names button 16
    // and no new capture is opened.
    const bool in_range = button < profile_buttons(m);
    if (sequence_on_gamepad(m)) {
        c.capture_wait_release = 1;
        if (in_range) {
            capture_button(m, button);
            c.capture_pad = 1;
        } else if (c.capture_active) {
            c.capture_pad = 1;
        }
        return;
    }
    c.capture_wait_release = 0;
    if (!in_range) return;
    capture_button(m, button);
}

void binding_capture_set_key(LauncherModel* m, int code) {
    const BindingCapture& c = m->capture;
    // Keys are ignored while a pad input is awaited; binding_capture_apply makes the opposite
    // test, so one capture takes one kind of input.
    if (!c.capture_active || c.capture_pad) return;
    if (c.capture_assist) {
        if (c.capture_index >= 0 && c.capture_index < clamp_int(host_of(m).hotkey_count, 0, 16))
            m->settings.hotkey_keys[c.capture_index] = code;
        return;
    }
    const int p = clamp_int(m->selected_player, 0, 7);
    // The begin functions check the profile's count, but this checks the player's pad type. With
    // 24 profile buttons and a 14-button type, button 20 can be opened yet its code is dropped.
    if (c.capture_index >= 0 && c.capture_index < pad_button_count(m, p))
        m->settings.key_bindings[p][c.capture_index] = code;
}

// Pad counterpart of binding_capture_set_key, with the same targets and limits but writing to the
// pad arrays.
void binding_capture_apply(LauncherModel* m, int code) {
    const BindingCapture& c = m->capture;
    if (!c.capture_active || !c.capture_pad) return;
    if (c.capture_assist) {
        if (c.capture_index >= 0 && c.capture_index < clamp_int(host_of(m).hotkey_count, 0, 16))
            m->settings.hotkey_pads[c.capture_index] = code;
        return;
    }
    const int p = clamp_int(m->selected_player, 0, 7);
    if (c.capture_index >= 0 && c.capture_index < pad_button_count(m, p))
        m->settings.pad_bindings[p][c.capture_index] = code;
}

int binding_capture_pad_code(const LauncherModel* m, int shortcut, int button) {
    // 0 serves as "no code", which is why plain button codes start at 1.
    if (button < 0 || button >= 32) return 0;
    const LauncherHostConfig& h = host_of(m);
    // The host numbers its chord shortcut from 1; 0 or a number past hotkey_count means there is
    // none.
    const int chord = h.chord_shortcut >= 1 && h.chord_shortcut <= h.hotkey_count ? h.chord_shortcut - 1 : -1;
    // The chord shortcut stores a bit mask above 1000: button 3 gives 1000 + 8 = 1008, while for
    // another shortcut it gives 4.
    if (chord >= 0 && shortcut == chord) return 1000 + (1 << button);
    return button + 1;
}

// Also ends a running sequence and rewinds it. Hotkey and keymap captures are not touched; they
// have their own clear functions.
void binding_capture_cancel(LauncherModel* m) {
    BindingCapture& c = m->capture;
    c.capture_active = c.capture_pad = c.capture_assist = c.capture_sequence = 0;
    c.capture_wait_release = c.capture_sequence_step = 0;
}

void binding_capture_begin_hotkey(LauncherModel* m, int index) {
    if (index < 0 || index >= 20) return;
    BindingCapture& c = m->capture;
    // Closes the other two captures first so the next input is not claimed twice.
    c.capture_active = c.keymap_capture_active = 0;
    c.hotkey_capture_active = 1;
    c.hotkey_capture_index = index;
}

void hotkey_capture_clear(LauncherModel* m) { m->capture.hotkey_capture_active = 0; }

void keymap_capture_begin(LauncherModel* m, int index) {
    if (index < 0 || index >= 12) return;
    BindingCapture& c = m->capture;
    // As with hotkeys, the button and hotkey captures are closed before this one opens.
    c.capture_active = c.capture_pad = c.hotkey_capture_active = 0;
    c.keymap_capture_active = 1;
    c.keymap_capture_index = index;
}

void keymap_capture_clear(LauncherModel* m) { m->capture.keymap_capture_active = 0; }
