// Host controller selection: which gamepad drives the pad, keeping it across
// unplugging, recognising wheels, and who decides the pad's mode.
#include "host/input/controller.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/hooks/session_flags.h"
#include "host/input/bindings.h"
#include "host/input/host_input.h"
#include "host/input/neighbours.h"
#include "input/pad.h"

HostController host_controller;
bool controller_fixed_mode = false;
int32_t input_anti_deadzone = 0;

namespace {

// What open_controllers last applied to the pad, compared on the next call to avoid resetting an
// unchanged pad. wheel_plus_one is 1 for an ordinary pad and 2 for a wheel, so its initial 0
// matches neither.
struct AppliedConfig {
    bool valid = false;
    int32_t kind = 0;
    int32_t wheel_plus_one = 0;
    int32_t instance_id = -1;
    bool mode_free = false;
} applied;

// -1 means the environment has not been read yet; afterwards it holds 0 or 1.
int dev_input_cached = -1;

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

// Only records the choice; open_controllers must run afterwards to open or close a device and set
// up the pad. Keywords match in any case and with surrounding blanks.
void controller_mode_apply(const char* device, int32_t mode) {
    HostController& c = host_controller;
    c.mode = mode;
    c.device_key[0] = 0;
    const std::string text = input_trim(device != nullptr ? device : "");
    const std::string l = lower(text);
    if (l.empty() || l == "none") {
        c.kind = 0;
    } else if (l == "keyboard") {
        c.kind = 1;
    } else if (l == "auto" || l == "gamepad" || l == "controller") {
        c.kind = 2;
    } else {
        // Any other text is taken as a GUID. It keeps its letter case, and open_controllers
        // compares it exactly.
        c.kind = 2;
        std::snprintf(c.device_key, sizeof c.device_key, "%s", text.c_str());
    }
}

bool controller_is_wheel(const char* name) {
    if (name == nullptr || name[0] == 0) return false;
    const std::string n = lower(name);
    static const char* const kWheels[] = {"wheel", "g29", "g920", "g923", "g27", "g25", "driving force", "t150",
                                          "t300", "t500", "t248", "tx racing", "thrustmaster", "fanatec", "moza"};
    // A substring search on the lowered name, so an entry matches anywhere: "Racing Wheel" is
    // caught by "wheel".
    for (const char* w : kWheels)
        if (n.find(w) != std::string::npos) return true;
    return false;
}

bool input_dev_mode() {
    // Read once per run, so changing the variable after the first call has no effect.
    if (dev_input_cached < 0) {
        const char* v = std::getenv("PSX_DEV_INPUT");
        const std::string t = lower(input_trim(v != nullptr ? v : ""));
        dev_input_cached = t == "1" || t == "on" || t == "yes" || t == "true";
    }
    return dev_input_cached == 1;
}

// No mods are built: no mod controller policy, mode override, controller
// source or pad transform is ever registered.
bool controller_mode_free(int) {
    // Any one of these five conditions pins the mode. The wheel flag is among them, so
    // open_controllers has to settle the device before asking.
    return !controller_fixed_mode && !host_controller.is_wheel && !session_netplay_active() && !session_selfcheck_in_window() &&
           !start_consumer_enabled();
}

// Works on port 0 whatever the player. It returns 2 in free mode and the configured mode
// otherwise, and also sets the port's connection and analog permission, so calling it is more than
// a query.
int controller_mode_for_port(int player, bool connect) {
    const HostController& c = host_controller;
    const bool free_mode = controller_mode_free(player);
    const int mode = free_mode ? 2 : c.mode;
    // This can only connect the port; having no input source does not disconnect it here.
    if (connect || c.kind != 0) pad_set_connected(0, true);
    // Analog is refused in one case: a pinned mode of 2 on a device that is not a wheel.
    pad_set_analog_allowed(0, free_mode || c.is_wheel || c.mode != 2);
    return mode;
}

// Can be called with nothing open. last_instance_id survives on purpose: open_controllers uses it
// to find the same device again.
void host_controller_close() {
    HostController& c = host_controller;
    if (c.ffb_playing && c.haptic.device != nullptr) haptic_layer().stop_all(c.haptic.device);
    c.ffb_last[0] = c.ffb_last[1] = 0;
    c.ffb_playing = 0;
    // The haptic device was opened from the joystick, so it must be closed before the gamepad that
    // owns that joystick.
    haptics_close(&c.haptic);
    c.haptic_tried = 0;
    if (c.gamepad != nullptr) {
        // Stops motors still running from the last rumble; it needs the handle, so it comes before
        // the close.
        if (c.rumble_small != 0 || c.rumble_large != 0) sdl_rumble_gamepad(c.gamepad, 0, 0, 0);
        sdl_close_gamepad(c.gamepad);
        c.gamepad = nullptr;
        c.instance_id = -1;
    }
    c.is_wheel = 0;
    c.rumble_small = c.rumble_large = 0;
    c.rumble_sent = c.rumble_refused_logged = 0;
}

void close_gamepad() { host_controller_close(); }

void open_controllers() {
    HostController& c = host_controller;
    mouse_release();
    const bool netplay = session_netplay_active();
    bool keep = false;
    if (c.gamepad != nullptr) {
        const bool connected = sdl_gamepad_connected(c.gamepad);
        const std::string guid = sdl_gamepad_guid(c.gamepad);
        // An open pad stays only while a gamepad is wanted, it is still connected and its GUID
        // fits. An empty GUID cannot be compared and counts as fitting.
        keep = c.kind == 2 && connected && (c.device_key[0] == 0 || guid.empty() || guid == c.device_key);
        if (!keep) host_controller_close();
    }
    if (!keep && c.kind == 2) {
        // Order of preference: the device used last, then the first with the wanted GUID, then the
        // first gamepad at all.
        SDL_JoystickID chosen = -1, by_key = -1, first = -1;
        bool found = false;
        for (const SDL_JoystickID id : sdl_get_joysticks()) {
            if (!sdl_is_gamepad(id)) continue;
            const std::string guid = sdl_joystick_guid_for_id(id);
            const bool key_match = c.device_key[0] == 0 || guid == c.device_key;
            // SDL GUIDs can be equal for two pads of the same model, so the instance id decides.
            // With ids 3 and 5 alike and 5 used last, 5 is chosen although 3 is listed first.
            if (id == c.last_instance_id && key_match) {
                chosen = id;
                found = true;
                break;
            }
            if (by_key < 0 && c.device_key[0] != 0 && guid == c.device_key) by_key = id;
            if (first < 0) first = id;
        }
        if (!found) {
            chosen = by_key >= 0 ? by_key : first;
            found = chosen >= 0;
        }
        if (found) {
            c.gamepad = sdl_open_gamepad(chosen);
            if (c.gamepad != nullptr) {
                c.instance_id = c.last_instance_id = sdl_gamepad_id(c.gamepad);
                // Even after "auto" the key now names the opened pad, so a later search prefers
                // the same kind of device.
                std::snprintf(c.device_key, sizeof c.device_key, "%s", sdl_gamepad_guid(c.gamepad).c_str());
                const char* name = sdl_gamepad_name(c.gamepad);
                c.is_wheel = controller_is_wheel(name);
                std::printf("kestrelix runtime: opened controller for slot %d (instance %d): %s\n", 1, c.instance_id,
                            name != nullptr && name[0] ? name : "(unnamed)");
                if (c.is_wheel)
                    std::printf("kestrelix runtime: steering wheel detected for slot %d; using JogCon SIO input\n", 1);
                c.rumble_sent = 0;
                c.rumble_refused_logged = 0;
            }
        }
    }
    // The host device may change during netplay or a self-check, but the emulated pad is left as
    // it is, and applied is not updated.
    if (netplay || session_selfcheck_in_window()) return;
    const bool free_mode = controller_mode_free(0);
    // Nothing changed in free mode, so the pad keeps its current type. A pinned mode is applied
    // again on each call.
    if (free_mode && applied.valid && applied.mode_free && applied.kind == c.kind &&
        applied.wheel_plus_one == c.is_wheel + 1 && applied.instance_id == c.instance_id)
        return;
    applied = {true, c.kind, c.is_wheel + 1, c.instance_id, free_mode};
    // Called in free mode too, for its effect on the port; only the returned mode goes unused
    // there.
    const int start = controller_mode_for_port(0, false);
    if (free_mode) {
        pad_port_defaults(0);
        return;
    }
    // A wheel becomes type 2 (JogCon) whatever the configured mode; otherwise mode 1 gives type 1
    // (analog) and other modes give 0 (digital).
    const int type = c.is_wheel ? 2 : start == 1 ? 1 : 0;
    if (type == 1 || type == 2) pad_set_analog_allowed(0, true);
    pad_set_type(0, type, 128, 128, 128, 128);
}

void input_mode_osd() {
    if (!controller_mode_free(0) || !pad_connected(0)) return;
    if (host_input.savestate_menu_open || rewind_menu_open() || host_input.game_menu_open ||
        input_release_guard_active())
        return;
    // Read before the toggle, so the message names the mode being asked for: a digital pad reports
    // "Analog mode requested".
    const bool digital = pad_type(0) == 0;
    if (pad_toggle_analog(0))
        host_osd(digital ? "Analog mode requested" : "Digital mode requested", 1500);
    else
        host_osd("Controller mode is locked by the game", 1500);
}

void input_configure_host_controller(bool fixed_mode, int32_t port_deadzone, int32_t deadzone, bool jogcon_ffb) {
    controller_fixed_mode = fixed_mode;
    // Stored without limits, since 0 or less selects the global deadzone, which is itself held to
    // 0-32767 below.
    host_controller.deadzone = port_deadzone;
    input_global_deadzone = deadzone < 0 ? 0 : deadzone > 32767 ? 32767 : deadzone;
    input_jogcon_ffb_set(jogcon_ffb);
}
