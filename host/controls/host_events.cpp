/*
 * Turns SDL events into host actions and measures the game's speed. The pump offers each event to
 * the mouse and menu hooks first, then deals with controllers, window closing and key presses. Key
 * presses run through one ordered chain where the first match wins, and a false result there
 * passes up through the pump to end the frame. The FPS readout counts host frames over intervals
 * of at least a second and reports to the window title, the on-screen display and stderr. Setup
 * must load the key map before hotkeys can match.
 */
#include "host/controls/host_events.h"

#include <SDL.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/time/vblank.h"
#include "host/frame/frame_pacer.h"
#include "host/speed/audio_mode.h"
#include "host/session/disc_switch.h"
#include "host/controls/game_menu.h"
#include "host/frame/frame_present.h"
#include "host/frame/frame_reports.h"
#include "host/frame/host_frame.h"
#include "host/glue/fixed_hooks.h"
#include "host/glue/host_control.h"
#include "host/glue/host_hooks.h"
#include "host/controls/host_keymap.h"
#include "host/controls/menu_bridge.h"
#include "host/controls/menu_loops.h"
#include "host/session/host_state.h"
#include "host/neighbours.h"
#include "host/display/front_end_window.h"
#include "host/display/osd.h"
#include "host/session/paths.h"
#include "host/input/bindings.h"
#include "host/input/host_input.h"
#include "render_gl/present/present.h"
#include "render_gl/present/timing/present_cadence.h"
#include "render_gl/present/timing/present_timing.h"
#include "sound/output/host_audio.h"
#include "state/rewind/rewind.h"
#include "state/menu/savestate_menu.h"

HostFrameControls host_controls;

namespace {

// State of the FPS readout between frames. The base title is meaningful only while title_saved is
// set, and a start_ticks of 0 means that no interval is running.
struct FpsReadout {
    int state = -1;
    std::string base_title;
    bool title_saved = false;
    uint64_t start_ticks = 0;
    uint64_t start_frame = 0;
};
FpsReadout fps;

bool window_is_fullscreen() {
    SDL_Window* w = present_path.window;
    return w != nullptr && (SDL_GetWindowFlags(w) & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_FULLSCREEN_DESKTOP)) != 0;
}

void toggle_fullscreen() {
    // Either the window's own flags or the presenter's mode counts as fullscreen, so the toggle
    // goes back to windowed if just one of them says so. Otherwise the target is the configured
    // mode, at least 1.
    const bool was_fullscreen = window_is_fullscreen() || present_fullscreen_mode() != 0;
    const int target = was_fullscreen ? 0 : (host_controls.fullscreen_mode >= 1 ? host_controls.fullscreen_mode : 1);
    // A nonzero result means the change failed; the swap interval and cadence are then left as
    // they were.
    if (apply_fullscreen_refresh(present_path.window, target) != 0) {
        osd_show_message("Fullscreen change failed", 1500);
        return;
    }
    gl_apply_swap_interval();
    configure_present_cadence();
    osd_show_message(was_fullscreen ? "Windowed" : "Fullscreen", 1500);
}

void disc_reinsert() {
    // Disc number 0 goes with the reinsert source here, while the game menu passes numbers from 1
    // up.
    const bool ok = disc_menu_switch_disc(0, kDiscSourceHotkeyReinsert) == kDiscSwitchOk;
    osd_show_message(ok ? "CD reinsert" : "Disc changes are unavailable in this game mode.", 1500);
}

// KMOD_CTRL covers the left and the right Ctrl key, so either one works.
bool is_ctrl_c(const SDL_Keysym& k) { return k.sym == SDLK_c && (k.mod & KMOD_CTRL) != 0; }

// False when the key ended a netplay session (Escape).
bool handle_key_down(const SDL_KeyboardEvent& k) {
    const int32_t key = k.keysym.sym, scan = k.keysym.scancode, mods = k.keysym.mod;
    auto is = [&](int action) { return host_keymap_match(action, key, scan, mods) != 0; };
    // Worked out before the repeat check because both paths need it: a held Escape ends the
    // session as well as a fresh press.
    const bool netplay_escape = key == SDLK_ESCAPE && netplay_active();
    // Repeats leave here whether or not they matched, otherwise a held toggle key such as
    // Fullscreen would flip back and forth.
    if (k.repeat != 0) {
        // Only the disc reinsert and the volume steps repeat while a key is held.
        if (netplay_escape) {
            end_netplay_session("netplay_escape");
            return false;
        } else if (is_ctrl_c(k.keysym)) {
            disc_reinsert();
        } else if (is(kKeyVolumeUp)) {
            osd_volume_step(+5);
        } else if (is(kKeyVolumeDown)) {
            osd_volume_step(-5);
        }
        return true;
    }
    SDL_Window* w = present_path.window;
    // Running without a window counts as focused.
    const bool focused = w == nullptr || (SDL_GetWindowFlags(w) & SDL_WINDOW_INPUT_FOCUS) != 0;
    // Order matters from here on, since the first matching branch consumes the key. The game menu
    // is opened inside its own condition: when it refuses, for example with a single disc, the key
    // goes on to the later branches.
    if (focused && is(kKeyAnalogMode)) {
        input_mode_osd();
    } else if (is(kKeyOpenLauncher) && ingame_menu_attached()) {
        // F10 and Ctrl+L reach the provider first; a key config.ini binds
        // instead opens its menu here.
        if (!savestate_menu_is_open() && !rewind_menu_open()) ingame_menu_toggle();
    } else if (is(kKeyOpenLauncher) && !savestate_menu_is_open() && !rewind_menu_open() && game_menu_open() != 0) {
        // The game menu's loop runs later in this frame.
    } else if (netplay_escape) {
        end_netplay_session("netplay_escape");
        return false;
    } else if (is(kKeyRewind)) {
        // The mouse is released before the rewind menu is toggled.
        mouse_release();
        rewind_menu_toggle();
    } else if (is(kKeySaveStateMenu)) {
        savestate_menu_toggle(key);
    } else if (is_ctrl_c(k.keysym)) {
        disc_reinsert();
    } else if (is(kKeyQuickSave) || is(kKeyQuickLoad)) {
        // Right after a menu closes the key that closed it may still be
        // down: the quick slots wait out the longer quiet time.
        if (hotkeys_quiet(true)) return true;
        // Both match only when the same key and modifiers are bound to both actions. Neither is
        // carried out then, since a guess could overwrite a save or lose progress. The defaults
        // differ by Shift and do not collide.
        if (is(kKeyQuickSave) && is(kKeyQuickLoad)) {
            osd_show_message("Quick save/load bindings conflict", 2000);
        } else {
            // Save and load share this call: the flag is true for a save, and false when only the
            // load binding matched.
            savestate_hotkey(12, is(kKeyQuickSave));
            host_show_savestate_toast();
        }
    } else if (is(kKeyPause)) {
        pause_hotkey_press();
    } else if (is(kKeyTurboToggle)) {
        fast_forward_toggle();
    } else if (is(kKeyCaptureMark)) {
        osd_show_message("Capture mark needs a debug-tools build", 2000);
    } else if (is(kKeyDisplayPerf)) {
        fps_readout_toggle();
    } else if (is(kKeyScanlines) && !present_path.gl_present_active) {
        // Only the OpenGL present draws them.
        osd_show_message("Scanlines need the OpenGL renderer", 1500);
    } else if (is(kKeyScanlines)) {
        const bool on = !present_scanlines();
        // Only the on/off state changes; the current strength is handed back unchanged.
        host_set_scanlines(on ? 1 : 0, present_scanline_strength());
        char text[32];
        std::snprintf(text, sizeof text, "Scanlines %s", on ? "on" : "off");
        osd_show_message(text, 1200);
    } else if (is(kKeyVolumeUp)) {
        osd_volume_step(+5);
    } else if (is(kKeyVolumeDown)) {
        osd_volume_step(-5);
    } else if (is(kKeyFullscreen)) {
        toggle_fullscreen();
    }
    return true;
}

bool regular_file(const std::string& path) {
    struct stat sb{};
    // stat() follows symbolic links, so a link to a file passes, while a directory or a missing
    // path fails.
    return stat(path.c_str(), &sb) == 0 && S_ISREG(sb.st_mode);
}

}  // namespace

void load_host_keymap_config(const char* argv0) {
    // An empty or null argv0 gives no usable program directory, so the test below skips this path
    // and goes on to the working directory.
    const std::string beside = executable_dir(argv0 != nullptr ? argv0 : "") + "/config.ini";
    if (argv0 != nullptr && argv0[0] != 0 && regular_file(beside)) {
        host_keymap(beside.c_str());
    } else if (regular_file("config.ini")) {
        host_keymap("config.ini");
    } else {
        host_keymap(nullptr);
    }
}

// Must run after the window has been opened: without one it returns before the pad bindings, the
// refresh rate and the cadence are set up. The settings and the key map are stored in both cases.
void host_frame_setup(double speed, int fast_forward_mode, int fullscreen_mode, bool low_latency_input,
                      const char* argv0) {
    // The accessor returns a reference, so this assignment stores the speed.
    fast_forward_speed_setting() = speed;
    host_controls.fast_forward_mode = fast_forward_mode;
    // A value below 1 becomes 1, so the hotkey has a real fullscreen mode to switch to even when
    // the run starts windowed with 0.
    host_controls.fullscreen_mode = fullscreen_mode >= 1 ? fullscreen_mode : 1;
    host_controls.low_latency_input = low_latency_input;
    load_host_keymap_config(argv0);
    osd_attach_presenters();
    // The input code's own messages (F3's pad mode, the mouse capture) go
    // on screen as every other hotkey's do.
    host_input.osd = osd_show_message;
    host_confine_screenshots();
    // Unset or empty leaves the setting alone. Otherwise the text is read as a decimal number: "1"
    // turns it on, while "0" or text without leading digits turns it off.
    if (const char* smooth = std::getenv("PSX_SMOOTH_60FPS"); smooth != nullptr && smooth[0] != 0)
        host_set_smooth_60fps(std::strtol(smooth, nullptr, 10) != 0 ? 1 : 0);
    host_pad_shortcuts_clear();
    if (present_path.window == nullptr) return;
    // The player's pad bindings (input.ini) and keys (keybinds.ini) beside
    // the program, written with the defaults when missing.
    load_input_bindings(argv0);
    // The refresh rate is synchronised before the cadence is configured.
    sync_to_host_refresh(1, 1);
    configure_present_cadence();
}

bool host_events_pump() {
    SDL_Event e;
    // Events still queued when a return below leaves the loop stay in SDL's queue for the next
    // reader.
    while (SDL_PollEvent(&e) != 0) {
        // An event taken by either hook never reaches the switch. The mouse hook is asked first,
        // and the menu hook sees only what it leaves.
        if (mouse_handle_button(e) || menu_hook_handle_event(&e)) continue;
        switch (e.type) {
        case SDL_CONTROLLERDEVICEADDED:
            open_controllers();
            break;
        case SDL_CONTROLLERDEVICEREMOVED:
            // SDL gives an instance id in a removal event, so it can be compared with the pad in
            // use; unplugging another pad changes nothing. After closing, the controllers are
            // opened again so that one still connected can take over.
            if (host_controller.gamepad != nullptr && e.cdevice.which == host_controller.instance_id) {
                close_gamepad();
                open_controllers();
            }
            break;
        case SDL_CONTROLLERBUTTONDOWN: {
            // The pad's own mode button asks for the other pad mode.
            SDL_Window* w = present_path.window;
            const bool focused = w == nullptr || (SDL_GetWindowFlags(w) & SDL_WINDOW_INPUT_FOCUS) != 0;
            // Only the pad in use counts, and only while the window has focus and the controller
            // kind is 2.
            if (e.cbutton.button == SDL_CONTROLLER_BUTTON_MISC1 && host_controller.gamepad != nullptr &&
                e.cbutton.which == host_controller.instance_id && focused && host_controller.kind == 2)
                input_mode_osd();
            break;
        }
        case SDL_QUIT:
            // The run loop returns and start-up's own shutdown path ends the
            // process with status 0; a netplay session ends first.
            if (netplay_active()) {
                end_netplay_session("sdl_window_close");
                return false;
            }
            // The origin is recorded before the exit is requested, so it is in place when the run
            // loop stops.
            exc_set_exit_origin("sdl_window_close");
            cpu_request_exit();
            return false;
        case SDL_WINDOWEVENT:
            // Runs for each window event that gets here, not just for size changes.
            game_window_fit_frame();
            // A close request for the window gets the same treatment as SDL_QUIT, including the
            // netplay case.
            if (e.window.event == SDL_WINDOWEVENT_CLOSE) {
                if (netplay_active()) {
                    end_netplay_session("sdl_window_close");
                    return false;
                }
                exc_set_exit_origin("sdl_window_close");
                cpu_request_exit();
                return false;
            }
            break;
        case SDL_KEYDOWN: {
            // A key that opens the save-state or rewind menu leaves the keys
            // typed after it in the queue for that menu's loop (F7 then S
            // saves, also when both come in one batch).
            const bool menu_before = savestate_menu_is_open() || rewind_menu_open();
            if (!handle_key_down(e.key)) return false;
            if (!menu_before && (savestate_menu_is_open() || rewind_menu_open())) return true;
            break;
        }
        default:
            break;
        }
    }
    return true;
}

// Flips the latch and tells the player. A negative speed stands for no limit and is shown as
// "max"; a speed of 2 reads "Fast forward: 2.0x (locked)".
void fast_forward_toggle() {
    host_controls.fast_forward_latch = host_controls.fast_forward_latch == 0 ? 1 : 0;
    if (host_controls.fast_forward_latch == 0) {
        osd_show_message("Fast forward: off", 900);
        return;
    }
    const double speed = fast_forward_speed();
    char text[40];
    if (speed < 0) {
        std::snprintf(text, sizeof text, "Fast forward: max (locked)");
    } else {
        std::snprintf(text, sizeof text, "Fast forward: %.1fx (locked)", speed);
    }
    osd_show_message(text, 900);
}

int fps_readout_state() {
    // The environment is read once, on the first call. Only the first character counts: unset,
    // empty or starting with 0 means off, and anything else means on.
    if (fps.state < 0) {
        const char* v = std::getenv("PSX_FPS_TELEMETRY");
        fps.state = v != nullptr && v[0] != 0 && v[0] != '0' ? 1 : 0;
    }
    return fps.state;
}

// Clearing the start makes the next fps_readout_frame() open a new interval, so time spent
// switched off is not averaged in.
void fps_readout_reset_interval() {
    fps.start_ticks = 0;
    fps.start_frame = 0;
}

void fps_readout_toggle() {
    // Goes through the function rather than the field so that an undecided -1 is settled first. If
    // the environment turned the readout on, the first press turns it off.
    const int was = fps_readout_state();
    fps.state = was != 0 ? 0 : 1;
    fps_readout_reset_interval();
    const char* message = "FPS readout on";
    if (was != 0) {
        // The window gets its own title back only if one was saved, that is, if an interval had
        // started with a window present.
        if (present_path.window != nullptr && fps.title_saved)
            SDL_SetWindowTitle(present_path.window, fps.base_title.c_str());
        osd_set_status_line(nullptr);
        message = "FPS readout off";
    }
    // Forgetting the title makes the next interval read it afresh from the window.
    fps.base_title.clear();
    fps.title_saved = false;
    osd_show_message(message, 1500);
}

void fps_readout_frame() {
    // A shared state load holds every player's guest: no rate to tell.
    if (fps_readout_state() == 0 || netplay_state_barrier_pending()) return;
    const uint64_t now = pace_counter();
    if (fps.start_ticks == 0) {
        // 0 is reserved for "no interval", so a counter reading of 0 is stored as 1.
        fps.start_ticks = now != 0 ? now : 1;
        fps.start_frame = host_frame_counter();
        // Saved once, before the readout writes to the title; reading it again later would append
        // new figures to old ones.
        if (present_path.window != nullptr && !fps.title_saved) {
            fps.base_title = SDL_GetWindowTitle(present_path.window);
            fps.title_saved = true;
        }
        return;
    }
    const uint64_t freq = pace_frequency();
    // Waits until a full second of counter ticks has passed. A zero frequency, which would divide
    // by zero below, or a counter that went backwards also returns here.
    if (freq == 0 || now < fps.start_ticks || now - fps.start_ticks < freq) return;
    const double seconds = static_cast<double>(now - fps.start_ticks) / static_cast<double>(freq);
    const uint64_t frames = host_frame_counter() - fps.start_frame;
    const double rate = static_cast<double>(frames) / seconds;
    // Speed is the frame rate times the nominal frame period. For example, 120 frames in 2 seconds
    // is 60 fps, and with a 20 ms period that gives 60 * 20 / 1000 = 1.20x.
    const double speed = rate * (video_is_pal() != 0 ? kPalFramePeriodMs : kNtscFramePeriodMs) / 1000.0;
    const PresentPathState& p = present_path;
    // 0 means there is no separate display rate to show, and the shorter texts are used.
    const double display = p.frame_interpolation && p.gl_present_active ? p.host_refresh_hz : 0;
    if (!headless) {
        char text[256];
        if (p.window != nullptr) {
            if (display > 0) {
                std::snprintf(text, sizeof text, "%s  [Game %.0f fps %.2fx | Display %.0f fps]", fps.base_title.c_str(),
                              rate, speed, display);
            } else {
                std::snprintf(text, sizeof text, "%s  [Game %.0f fps %.2fx]", fps.base_title.c_str(), rate, speed);
            }
            PresentCompletionStats presents{};
            present_completion_stats(1000, false, &presents);
            char title[320];
            // The integer division drops the fraction, so 16700 is shown as 16 ms. The title
            // buffer is larger than the text buffer to leave room for this suffix.
            std::snprintf(title, sizeof title, "%s [Present %.1f fps, %u hitch, max %u ms]", text, presents.fps,
                          presents.hitches, presents.max_us / 1000);
            SDL_SetWindowTitle(p.window, title);
        }
        char line[96];
        if (display > 0) {
            std::snprintf(line, sizeof line, "Game %.0f FPS  %.2fx | Display %.0f FPS", rate, speed, display);
        } else {
            std::snprintf(line, sizeof line, "Game %.0f FPS  %.2fx", rate, speed);
        }
        osd_set_status_line(line);
    }
    // With netplay timing off the totals are zero, which selects the short log line below and
    // keeps the averages from dividing by zero.
    const NetplayTimingTotals t = netplay_timing_enabled() ? netplay_timing_totals_take() : NetplayTimingTotals{};
    if (t.samples != 0) {
        uint32_t gap_p95 = 0, gap_max = 0;
        present_gap_stats(&gap_p95, &gap_max);
        // Totals become averages per sample: 240000 microseconds over 60 samples prints as 4.00
        // ms/f.
        const double n = static_cast<double>(t.samples);
        std::fprintf(stderr,
                     "[FPS] game: %.1f fps (%.2fx) | frames: %llu | guest=%.2f ms/f admit=%.2f ms/f replay=%.0f%% "
                     "present_gap_p95=%u ms max=%u ms (n=%llu)\n",
                     rate, speed, static_cast<unsigned long long>(host_frame_counter()),
                     static_cast<double>(t.guest_us) / 1000.0 / n, static_cast<double>(t.admit_us) / 1000.0 / n,
                     static_cast<double>(netplay_replayed_frames()) * 100.0 / n, gap_p95, gap_max,
                     static_cast<unsigned long long>(t.samples));
    } else {
        std::fprintf(stderr, "[FPS] game: %.1f fps (%.2fx) | frames: %llu\n", rate, speed,
                     static_cast<unsigned long long>(host_frame_counter()));
    }
    std::fflush(stderr);
    // The next interval starts from the reading that ended this one, so the time spent on the
    // report counts towards it.
    fps.start_ticks = now != 0 ? now : 1;
    fps.start_frame = host_frame_counter();
}
