#include "host/controls/menu_loops.h"

#include <SDL.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gpu/ports/gpu.h"
#include "host/speed/audio_mode.h"
#include "host/session/disc_switch.h"
#include "host/frame/frame_pacer.h"
#include "host/frame/frame_present.h"
#include "host/controls/game_menu.h"
#include "host/controls/host_events.h"
#include "host/frame/host_frame.h"
#include "host/glue/host_glue.h"
#include "host/glue/host_hooks.h"
#include "host/controls/host_keymap.h"
#include "host/session/host_state.h"
#include "host/controls/menu_bridge.h"
#include "host/pad/host_pad_ops.h"
#include "host/neighbours.h"
#include "state/netplay/start_diagnostics.h"
#include "host/display/osd.h"
#include "host/session/shutdown.h"
#include "host/input/bindings.h"
#include "input/neighbours.h"
#include "render_gl/present/present.h"
#include "sound/output/host_audio.h"
#include "state/slots/requests.h"
#include "state/rewind/rewind.h"
#include "state/menu/savestate_menu.h"

namespace {

// A held game wakes at least once a frame (the debug server, held keys) and
// shows its picture again at least every 100 ms while a menu is up; the
// pause loop with nothing to watch sleeps up to 250 ms between looks.
constexpr uint32_t kHoldWakeMs = 16, kHoldRefreshMs = 100, kPauseWakeMs = 250;

uint32_t quiet_short = 0, quiet_long = 0;
bool combo_latched = false;
bool return_to_launcher = false;
double pending_settle = 0;

// Gamepad buttons the game menu reads, in SDL's numbering.
enum : int { kPadA = 0, kPadB = 1, kPadBack = 4, kPadLeftStick = 7, kPadUp = 11, kPadDown = 12, kPadLeft = 13,
             kPadRight = 14 };

bool pad_button(int button) {
    Gamepad* g = host_controller.gamepad;
    return g != nullptr && sdl_gamepad_button(g, button);
}

void loop_enter(bool pause_audio) {
    mouse_handle_motion(present_path.window, false);
    mouse_release();
    if (pause_audio) audio_stream_set_paused(1);
}

// Every pass of a modal loop ends here: the debug server keeps answering
// (a client can close the menu or lift the pause while nothing else runs the
// host frame), then the loop sleeps until the next event or, at the latest,
// `wait_ms` (by default the next frame). True when an event is waiting.
bool loop_pass_end(uint32_t wait_ms = kHoldWakeMs) {
    dbg_server_poll();
    if (headless) {
        SDL_Delay(1);
        return false;
    }
    return SDL_WaitEventTimeout(nullptr, static_cast<int>(wait_ms)) == 1;
}

// A held game shows its picture again only when it may have changed: on a
// loop's first pass, after an event or a step of the loop's own, when the
// on-screen display changed or a toast on it runs out, while the rewind
// strip slides, and, where `timed` (a menu with notices on a clock, or a
// debug client that may restyle the picture), every 100 ms. A paused game
// then costs next to nothing.
struct HeldPicture {
    uint32_t shown_at = 0;
    uint32_t osd_seen = 0;
    bool due = true;
    bool timed = true;
};

bool strip_sliding() {
    return rewind_menu_alpha() < 0.999f && (rewind_menu_open() || rewind_menu_fade(nullptr));
}

void hold_picture(HeldPicture& picture) {
    const uint32_t now = SDL_GetTicks();
    osd_ms_until_expiry();  // hides what ran out, which moves the generation
    const bool osd_changed = osd_generation() != picture.osd_seen;
    const bool refresh = picture.timed && now - picture.shown_at >= kHoldRefreshMs;
    if (!picture.due && !osd_changed && !strip_sliding() && !refresh) return;
    present_hold();
    picture.shown_at = now;
    picture.osd_seen = osd_generation();
    picture.due = false;
}

// How long the pause loop may sleep: a frame while anything is timed or
// slides, else until the display's next expiry, at most kPauseWakeMs.
uint32_t pause_wait_ms(const HeldPicture& picture) {
    if (picture.timed || strip_sliding()) return kHoldWakeMs;
    const int expiry = osd_ms_until_expiry();
    if (expiry < 0) return kPauseWakeMs;
    return std::clamp<uint32_t>(static_cast<uint32_t>(expiry) + 1, 1, kPauseWakeMs);
}

// The next event of a modal loop's pass, or false once the queue is empty.
// SDL_PollEvent alone stops at the end of SDL's poll cycle: the keys a wait
// (SDL_WaitEventTimeout in loop_pass_end) read from the window system after
// the cycle's marker stay queued behind it, while the keyboard state already
// has them down. A loop that reads that state after its events (the save-state
// menu's pad, the rewind strip) would see a key held whose press it has not
// handled yet: the S that saves would close the menu as Circle. So a pass
// takes everything queued, past the marker; the state it reads after matches
// the events it handled.
bool next_event(SDL_Event& e) {
    return SDL_PollEvent(&e) != 0 || SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0;
}

bool is_window_change(const SDL_Event& e) {
    if (e.type != SDL_WINDOWEVENT) return false;
    switch (e.window.event) {
    case SDL_WINDOWEVENT_SHOWN:
    case SDL_WINDOWEVENT_EXPOSED:
    case SDL_WINDOWEVENT_RESIZED:
    case SDL_WINDOWEVENT_SIZE_CHANGED:
    case SDL_WINDOWEVENT_MAXIMIZED:
    case SDL_WINDOWEVENT_RESTORED:
    case SDL_WINDOWEVENT_DISPLAY_CHANGED: return true;
    default: return false;
    }
}

void loop_leave(bool audio_paused) {
    if (audio_paused) audio_stream_set_paused(0);
    mouse_release();
    const uint32_t now = SDL_GetTicks();
    quiet_short = now + 90;
    quiet_long = now + 700;
}

// The time a menu held the guest is not owed to it: the pacer re-anchors,
// the FPS interval restarts, skip counters and a pending fade-in are
// dropped, and dynamic resolution settles before it judges the load again.
void frame_state_reset() {
    present_latches_reset();
    session_pacer.deadline = 0;
    fps_readout_reset_interval();
    host_frame_menu_reset();
    audio_mode_clear_fade_in();
    gpu_vblank_deferred_clear();
    dynres_request_settle(2.0);
}

// A close request ends the program as a closed window does: the run loop
// returns and start-up's shutdown path exits with status 0.
void quit_from_loop() {
    exc_set_exit_origin("sdl_window_close");
    cpu_request_exit();
}

bool is_quit(const SDL_Event& e) {
    return e.type == SDL_QUIT || (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE);
}

void gamepad_change(const SDL_Event& e) {
    if (e.type == SDL_CONTROLLERDEVICEADDED) {
        open_controllers();
    } else if (e.type == SDL_CONTROLLERDEVICEREMOVED) {
        close_gamepad();
        open_controllers();
    }
}

int key_action(SDL_Keycode key) {
    switch (key) {
    case SDLK_BACKSPACE:
    case SDLK_ESCAPE: return 1;
    case SDLK_RETURN:
    case SDLK_SPACE: return 6;
    case SDLK_RIGHT: return 5;
    case SDLK_LEFT: return 4;
    case SDLK_DOWN: return 3;
    case SDLK_UP: return 2;
    default: return 0;
    }
}

void apply_exit_request(int code) {
    if (code == kMenuActionFrontend) {
        menu_clear_pause_request();
        const char* top = host_pause_top();
        if (top != nullptr && std::strcmp(top, "overlay") == 0) host_pause_pop();
        const UiMenuProvider* p = ingame_menu_provider();
        if (p != nullptr && p->set_open != nullptr) p->set_open(p->user, 0);
        if (netplay_active()) {
            end_netplay_session("menu_to_frontend");
            return;
        }
        std::printf("kestrelix: in-game menu -> frontend loop%s\n", "");
        return_to_launcher = true;
        cpu_request_exit();
        return;
    }
    if (code == kMenuActionRelaunch) {
        std::printf("kestrelix: in-game menu -> relaunch for restart-only settings\n");
        std::fflush(stdout);
        exc_set_exit_origin("menu_relaunch");
        shutdown_host();
        std::fprintf(stderr, "kestrelix: relaunching\n");
        self_reexec(host_argv);
        std::fprintf(stderr, "kestrelix: relaunch failed (%s)\n", std::strerror(errno));
        std::exit(0);
    }
    if (netplay_active()) {
        end_netplay_session("menu_quit");
        return;
    }
    exc_set_exit_origin("menu_quit");
    cpu_request_exit();
}

}  // namespace

bool game_menu_combo_latched() { return combo_latched; }
void game_menu_combo_set(bool held) { combo_latched = held; }
bool hotkeys_quiet(bool long_quiet) {
    const uint32_t deadline = long_quiet ? quiet_long : quiet_short;
    return deadline != 0 && static_cast<int32_t>(SDL_GetTicks() - deadline) < 0;
}
void hotkeys_quiet_reset() { quiet_short = quiet_long = 0; }
bool host_return_to_launcher() { return return_to_launcher; }
void dynres_request_settle(double seconds) { pending_settle = seconds; }
double dynres_take_settle() {
    const double s = pending_settle;
    pending_settle = 0;
    return s;
}

void game_menu_loop() {
    if (!game_menu_is_open()) return;
    loop_enter(true);
    host_input.game_menu_open = true;
    // Buttons already held when the menu opened do not act.
    bool held_b = pad_button(kPadB), held_a = pad_button(kPadA);
    bool held_up = pad_button(kPadUp), held_down = pad_button(kPadDown);
    bool held_left = pad_button(kPadLeft), held_right = pad_button(kPadRight);
    bool held_combo = pad_button(kPadBack) && pad_button(kPadLeftStick);
    HeldPicture picture;
    while (game_menu_is_open() && !cpu_exit_requested()) {
        if (!headless) {
            // The keys after the one that closed the menu are the game's.
            SDL_Event e;
            while (game_menu_is_open() && next_event(e)) {
                if (is_quit(e)) {
                    game_menu_close();
                    quit_from_loop();
                    break;
                }
                gamepad_change(e);
                if (e.type != SDL_KEYDOWN) continue;
                const SDL_Keysym& k = e.key.keysym;
                if (e.key.repeat == 0 && host_keymap_match(kKeyOpenLauncher, k.sym, k.scancode, k.mod) != 0) {
                    game_menu_close();
                    continue;
                }
                if (const int a = key_action(k.sym); a != 0) game_menu_input(a, e.key.repeat != 0 ? 1 : 0);
            }
        }
        const bool combo = pad_button(kPadBack) && pad_button(kPadLeftStick);
        if (combo && !held_combo) game_menu_close();
        held_combo = combo;
        const struct {
            int button;
            bool* held;
            int action;
        } edges[] = {{kPadB, &held_b, 1},       {kPadUp, &held_up, 2},       {kPadDown, &held_down, 3},
                     {kPadLeft, &held_left, 4}, {kPadRight, &held_right, 5}, {kPadA, &held_a, 6}};
        for (const auto& edge : edges) {
            const bool now = pad_button(edge.button);
            if (now && !*edge.held) {
                game_menu_input(edge.action, 0);
                picture.due = true;
            }
            *edge.held = now;
        }
        if (!headless || headless_opengl) hold_picture(picture);
        picture.due = loop_pass_end() || picture.due;
    }
    combo_latched = held_combo;
    host_input.game_menu_open = false;
    loop_leave(true);
    frame_state_reset();
}

namespace {

// Keys of the save-state menu: digits 1..9 pick slots 1..9, 0 slot 10,
// '-' slot 11 and '=' slot 12; -1 for any other key.
int slot_key(SDL_Keycode key) {
    if (key >= SDLK_1 && key <= SDLK_9) return static_cast<int>(key - SDLK_1);
    if (key == SDLK_0) return 9;
    if (key == SDLK_MINUS) return 10;
    if (key == SDLK_EQUALS) return 11;
    return -1;
}

// The result of the last confirm that left the save-state menu open (a
// refusal, an empty slot), shown in the menu's notice line: the menu is
// drawn over the toasts. Moving to another slot clears it.
std::string save_menu_result;

// The menu's picture and its notice line follow the menu's state.
void savestate_menu_refresh() {
    const char* notice = savestate_blocked() ? "SAVE STATES ARE UNAVAILABLE IN THIS GAME MODE"
                         : save_menu_result.empty() ? nullptr
                                                    : save_menu_result.c_str();
    savestate_menu_set_notice(notice);
    savestate_menu_set_view(savestate_menu_is_open(), savestate_menu_selected());
}

void save_menu_moved() {
    save_menu_result.clear();
    savestate_menu_refresh();
}

// The keys still held as a menu closes (the Return that chose a rewind
// point, the S that saved) reach no player's pad until they are released:
// the game never sees the menu's keys as its own buttons.
void latch_held_keys() {
    const uint8_t* keys = input_keyboard_state();
    if (keys == nullptr) return;
    for (int code = 1; code < 512; ++code)
        if (keys[code] != 0)
            for (int slot = 1; slot <= kKeybindSlots; ++slot) keybind_latch_set(slot, code);
}

struct SaveMenuInput {
    int latched_key = 0;       // ignored until released
    int key_direction = 0;     // from arrow-key events since the last pad pass
    int direction = 0;         // the last direction moved in
    uint32_t last_move = 0;    // ms
    bool cross = true, square = true, circle = true, binding = true;
    bool by_binding = false;   // opened by the pad binding: Circle waits for its release
};

// A key the menu acts on here is its own until released: on player 1's
// keyboard pad it may also be a button (S is Circle, the arrows the d-pad),
// and save_menu_pad must not take its press a second time.
void save_menu_key(SaveMenuInput& in, const SDL_KeyboardEvent& k) {
    const SDL_Keysym& s = k.keysym;
    if (k.repeat != 0 || (in.latched_key != 0 && s.sym == in.latched_key)) return;
    const bool used = slot_key(s.sym) >= 0 || host_keymap_match(kKeySaveStateMenu, s.sym, s.scancode, s.mod) != 0 ||
                      key_action(s.sym) != 0 || s.sym == SDLK_l || s.sym == SDLK_s;
    if (used) keybind_latch_set(1, s.scancode);
    if (const int slot = slot_key(s.sym); slot >= 0) {
        savestate_menu_select(slot);
        save_menu_moved();
    } else if (host_keymap_match(kKeySaveStateMenu, s.sym, s.scancode, s.mod) != 0 || s.sym == SDLK_ESCAPE ||
               s.sym == SDLK_BACKSPACE) {
        savestate_menu_close();
    } else if (s.sym == SDLK_LEFT || s.sym == SDLK_UP) {
        in.key_direction = -1;
    } else if (s.sym == SDLK_RIGHT || s.sym == SDLK_DOWN) {
        in.key_direction = +1;
    } else if (s.sym == SDLK_RETURN || s.sym == SDLK_SPACE) {
        save_state_menu_confirm((s.mod & KMOD_SHIFT) != 0);
    } else if (s.sym == SDLK_l) {
        save_state_menu_confirm(false);
    } else if (s.sym == SDLK_s) {
        save_state_menu_confirm(true);
    }
}

// Player 1's pad, keyboard and stick: confirm, save, close on their presses;
// the direction held (or asked for by an arrow-key event), else 0. A key the
// menu's key handling used is latched, so it is no pad button here.
int save_menu_pad(SaveMenuInput& in) {
    const uint8_t* keys = input_keyboard_state();
    const HostController& c = host_controller;
    uint16_t b = 0xFFFF;
    if (c.kind == 2 && c.gamepad != nullptr)
        b = input_buttons_from_bindings(input_binding_lookup(c), c.gamepad, true, effective_deadzone(c), 0);
    else if (c.kind == 1 && keys != nullptr)
        b = keyboard_pad_buttons(keys, 1);
    const int lx = c.gamepad != nullptr ? sdl_gamepad_axis(c.gamepad, 0) : 0;
    auto key = [&](SDL_Scancode sc) { return keys != nullptr && keys[sc] != 0; };
    int direction = 0;
    if (in.key_direction > 0 || key(SDL_SCANCODE_RIGHT) || key(SDL_SCANCODE_DOWN) || !(b & 0x0020) ||
        !(b & 0x0040) || lx > 16000) {
        direction = +1;
    } else if (in.key_direction < 0 || key(SDL_SCANCODE_LEFT) || key(SDL_SCANCODE_UP) || !(b & 0x0080) ||
               !(b & 0x0010) || lx < -16000) {
        direction = -1;
    }
    in.key_direction = 0;
    const bool cross = !(b & 0x4000), square = !(b & 0x8000), circle = !(b & 0x2000);
    const bool binding = gamepad_hotkey_held(1, static_cast<uint32_t>(host_controls.pad_hotkeys[1]));
    if (!binding) in.by_binding = false;
    if (cross && !in.cross) {
        save_state_menu_confirm(false);
    } else if (square && !in.square) {
        save_state_menu_confirm(true);
    } else if ((circle && !in.circle && !in.by_binding) || (binding && !in.binding)) {
        savestate_menu_close();
    }
    in.cross = cross;
    in.square = square;
    in.circle = circle;
    in.binding = binding;
    return direction;
}

}  // namespace

void save_state_menu_confirm(bool save) {
    const uint32_t before = savestate_toast_generation();
    savestate_menu_confirm(save);
    if (!savestate_menu_is_open() || savestate_toast_generation() == before) return;
    save_menu_result = savestate_toast(nullptr);
    for (char& c : save_menu_result) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    savestate_menu_refresh();
}

void save_state_menu_loop() {
    if (!savestate_menu_is_open()) return;
    loop_enter(false);
    host_input.savestate_menu_open = true;  // the input gates keep the guest's pad and mouse out
    SaveMenuInput in;
    in.latched_key = savestate_menu_opening_key();
    // Buttons held as the menu opens act only once released and pressed again.
    in.by_binding = savestate_menu_take_just_opened() && in.latched_key == 0;
    save_menu_result.clear();
    savestate_menu_refresh();
    HeldPicture picture;
    while (savestate_menu_is_open() && !cpu_exit_requested()) {
        // The events first, then the pad: a key's press is handled as a key
        // before the keyboard state that holds it is read as a pad. The keys
        // after the one that closed the menu stay queued for the game.
        SDL_Event e;
        while (!headless && savestate_menu_is_open() && next_event(e)) {
            mouse_handle_button(e);
            if (is_quit(e)) {
                quit_from_loop();
                break;
            }
            gamepad_change(e);
            if (e.type == SDL_KEYUP && in.latched_key != 0 && e.key.keysym.sym == in.latched_key) {
                in.latched_key = 0;
            } else if (e.type == SDL_KEYDOWN) {
                save_menu_key(in, e.key);
            }
        }
        const int direction = savestate_menu_is_open() ? save_menu_pad(in) : 0;
        if (savestate_menu_is_open() && direction != 0) {
            // A held direction steps at most every 160 ms.
            const uint32_t now = SDL_GetTicks();
            if (direction != in.direction || now - in.last_move >= 160) {
                savestate_menu_step(direction);
                save_menu_moved();
                in.last_move = now;
                picture.due = true;
            }
        }
        in.direction = direction;
        host_show_savestate_toast();
        if (!headless || headless_opengl) hold_picture(picture);
        picture.due = loop_pass_end() || picture.due;
    }
    save_menu_result.clear();
    savestate_menu_refresh();
    host_input.savestate_menu_open = false;
    latch_held_keys();
    loop_leave(false);
}

void rewind_menu_loop() {
    if (!rewind_menu_open()) return;
    loop_enter(false);
    HeldPicture picture;
    while (rewind_menu_open() && !cpu_exit_requested()) {
        // The strip reads the keyboard as it is held. A key tapped between two
        // looks (its press and release in one pass's events) is not in that
        // state: the presses of the pass count as held for this look.
        uint8_t keys[SDL_NUM_SCANCODES] = {};
        SDL_Event e;
        while (!headless && rewind_menu_open() && next_event(e)) {
            mouse_handle_button(e);
            if (is_quit(e)) {
                quit_from_loop();
                break;
            }
            gamepad_change(e);
            if (e.type != SDL_KEYDOWN || e.key.repeat != 0) continue;
            const SDL_Keysym& k = e.key.keysym;
            if (host_keymap_match(kKeyRewind, k.sym, k.scancode, k.mod) != 0)
                rewind_menu_toggle();
            else if (k.scancode > SDL_SCANCODE_UNKNOWN && k.scancode < SDL_NUM_SCANCODES)
                keys[k.scancode] = 1;
        }
        if (const uint8_t* held = input_keyboard_state(); held != nullptr)
            for (int code = 0; code < SDL_NUM_SCANCODES; ++code) keys[code] |= held[code];
        const int selected = rewind_menu_selected();
        rewind_menu_poll(keys, nullptr);
        if (rewind_menu_selected() != selected) picture.due = true;
        host_show_savestate_toast();
        if (!headless || headless_opengl) hold_picture(picture);
        picture.due = loop_pass_end() || picture.due;
    }
    // The strip slides out over the next frames.
    latch_held_keys();
    loop_leave(false);
}

namespace {

constexpr const char* kHotkeyPause = "hotkey";

bool held_by_hotkey() {
    const char* top = host_pause_top();
    return top != nullptr && std::strcmp(top, kHotkeyPause) == 0;
}

// The Pause key pressed again inside the loop lets the game go on.
bool pause_key_release(const SDL_Event& e) {
    if (e.type != SDL_KEYDOWN || e.key.repeat != 0 || !held_by_hotkey()) return false;
    const SDL_Keysym& k = e.key.keysym;
    if (host_keymap_match(kKeyPause, k.sym, k.scancode, k.mod) == 0) return false;
    host_pause_pop();
    osd_set_indicator(nullptr);
    return true;
}

}  // namespace

void pause_hotkey_press() {
    if (held_by_hotkey()) return;
    if (host_pause_push(kHotkeyPause) == 0) {
        osd_show_message("Pause is off during netplay", 1500);
        return;
    }
    osd_set_indicator("PAUSED");
}

void pause_loop() {
    if (host_pause_depth() <= 0) return;
    loop_enter(true);
    HeldPicture picture;
    while (host_pause_depth() > 0 && !cpu_exit_requested()) {
        if (!headless) {
            SDL_Event e;
            while (next_event(e)) {
                if (menu_hook_handle_event(&e)) {
                    picture.due = true;
                    continue;
                }
                if (is_quit(e)) {
                    quit_from_loop();
                    break;
                }
                // Pointer motion and keys that do nothing here leave the
                // picture as it is; an uncovered or resized window is drawn.
                if (pause_key_release(e) || is_window_change(e)) picture.due = true;
                gamepad_change(e);
            }
        }
        if (cpu_exit_requested()) break;
        menu_results_apply();
        // An open in-game menu runs its notices on a clock, and a debug
        // client may change how the picture is drawn: those are shown again
        // on the refresh's clock; otherwise only what changed is.
        picture.timed = ingame_menu_open() || dbg_server_polls_wanted();
        if (!headless) hold_picture(picture);
        loop_pass_end(pause_wait_ms(picture));
    }
    loop_leave(true);
    frame_state_reset();
}

void menu_results_apply() {
    if (!ingame_menu_attached()) return;
    PresentSettings now{};
    present_settings_publish(&now);
    menu_status_publish(now, netplay_active());

    if (const int disc = menu_take_disc_request(); disc != 0) {
        const int result = disc_menu_switch_disc(disc, kDiscSourceMenu);
        if (result != kDiscSwitchOk) osd_show_message("Disc unavailable. Check files and choose again.", 5000);
        std::printf("kestrelix: in-game menu disc %d -> %d\n", disc, result);
    }

    // The provider's capture query is whether its menu is open: an open menu
    // takes the keyboard and pad from the guest.
    host_set_menu_input_capture(ingame_menu_open() ? 1 : 0);

    const char* top = host_pause_top();
    const bool overlay_held = top != nullptr && std::strcmp(top, "overlay") == 0;
    const bool want_pause = menu_pause_requested() && ingame_menu_open();
    if (want_pause && !overlay_held) {
        host_pause_push("overlay");
    } else if (!want_pause && overlay_held) {
        host_pause_pop();
    }

    MenuPendingResults pending;
    menu_status_take(&pending);
    if (pending.has_present) present_settings_apply(pending.present);
    for (const MenuFeatureChange& c : pending.features) {
        if (!c.option.empty()) {
            mod_feature_set(c.package.c_str(), c.feature.c_str(), c.option.c_str(), c.value.c_str());
            mod_feature_apply_live(c.package.c_str(), c.feature.c_str());
        } else {
            mod_feature_toggle(c.package.c_str(), c.feature.c_str(), c.value == "true");
        }
    }
    if (!pending.features.empty()) save_mod_feature_state();

    if (menu_take_reload_bindings()) {
        const char* argv0 = host_argc > 0 && host_argv != nullptr ? host_argv[0] : nullptr;
        keybind_load(argv0);
        load_input_bindings(argv0);
        load_host_keymap_config(argv0);
    }

    present_settings_publish(&now);
    menu_status_publish(now, netplay_active());

    if (const int code = menu_take_system_action(); code != 0) apply_exit_request(code);
}

void host_pad_poll(int word) {
    // The self-check's mash value stands in for the player while it mashes.
    uint16_t mash = 0;
    if (word < 0 && selfcheck_mash(&mash)) word = mash;
    if (word >= 0) {
        mouse_release();
        input_apply_buttons_word(static_cast<uint16_t>(word));
        return;
    }
    // The host controller through the pad pipeline: a mod's controller
    // source and pad transform take their part in it.
    PadReport report{};
    if (!pad_pipeline_poll(host_pad_pipeline_ops(), 0, &report)) return;
    pad_set_buttons(0, report.buttons);
    pad_set_axes(0, report.axes[0], report.axes[1], report.axes[2], report.axes[3]);
    // While the port's mode is the player's to choose, the report's mode
    // does not override it.
    if (!controller_mode_free(0)) pad_request_type(0, report.type);
    selfcheck_set_pad_sample(0, report.buttons, report.axes, report.type);
    // The Start diagnostics: the bit the guest's port answers with from this
    // frame on. The raw SDL state is not kept apart here and reads "na".
    const uint32_t sim = start_consumer_next_sim();
    trace_start_consumer(0, sim, report.buttons);
    const int32_t start = (report.buttons & 0x0008) == 0 ? 1 : 0;
    trace_start_bisect_sample("offline", sim, -1, start, start, (pad_buttons(0) & 0x0008) == 0 ? 1 : 0, true, false,
                              false);
}
