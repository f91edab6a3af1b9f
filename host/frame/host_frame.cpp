#include "host/frame/host_frame.h"

#include <SDL.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "cdrom/drive/drive.h"
#include "core/run/run_loop.h"
#include "gpu/ports/gpu.h"
#include "host/speed/fast_forward_meter.h"
#include "debug/server/server.h"
#include "debug/rings/timing_rings.h"
#include "host/speed/audio_mode.h"
#include "host/glue/fixed_hooks.h"
#include "host/display/front_end_window.h"
#include "host/frame/frame_pacer.h"
#include "host/frame/frame_present.h"
#include "render_gl/present/images/present_image_ring.h"
#include "render_gl/present/present.h"
#include "render_gl/thread/gl_threaded.h"
#include "render_gl/thread/render_executor.h"
#include "render_gl/framegen/fg_gl.h"
#include "framegen/control/fg_control.h"
#include "render_gl/thread/present_thread.h"
#include "host/frame/frame_reports.h"
#include "host/controls/host_events.h"
#include "host/glue/host_hooks.h"
#include "host/controls/host_keymap.h"
#include "modules/overlay/overlay.h"
#include "host/session/host_state.h"
#include "host/controls/game_menu.h"
#include "host/frame/dynres_feed.h"
#include "render_gl/dynres/dynres.h"
#include "host/frame/enhancements.h"
#include "host/speed/loading_boost.h"
#include "host/controls/menu_loops.h"
#include "host/speed/movie_skip.h"
#include "host/neighbours.h"
#include "host/session/disc_switch.h"
#include "host/display/osd.h"
#include "host/controls/rumble.h"
#include "host/input/host_input.h"
#include "input/neighbours.h"
#include "input/pad.h"
#include "host/pad/mod_pad.h"
#include "modhost/presentation.h"
#include "render_gl/present/present.h"
#include "render_gl/present/timing/present_cadence.h"
#include "state/slots/post_load_probe.h"
#include "state/slots/requests.h"
#include "state/rewind/rewind.h"
#include "state/menu/savestate_menu.h"

namespace {

constexpr uint32_t kFrameRingSize = 512;
FrameRingEntry frame_ring[kFrameRingSize];
uint64_t frame_ring_count = 0;
std::vector<void (*)()> frame_callbacks;
bool port2_route_active = false;
bool turbo_was_held = false;
bool toggle_pad_was_held = false;
bool savestate_pad_was_held = false;
bool rewind_pad_was_held = false;
int fast_forward_skip = 0;
uint32_t boost_presents = 0;
bool fast_forward_toast_shown = false;
bool fast_forward_indicator = false;  // the corner mark is fast forward's

FastForwardMeter fast_forward_meter;

void fast_forward_indicator_off() {
    fast_forward_meter_reset(fast_forward_meter);
    if (!fast_forward_indicator) return;
    osd_set_indicator(nullptr);
    fast_forward_indicator = false;
}

// The keyboard Turbo action, read only while the window has input focus.
bool turbo_key_held() {
    SDL_Window* w = present_path.window;
    if (w != nullptr && (SDL_GetWindowFlags(w) & SDL_WINDOW_INPUT_FOCUS) == 0) return false;
    return host_keymap_held(kKeyTurbo, SDL_GetKeyboardState(nullptr), SDL_GetModState()) != 0;
}

// Fast-forward: the frame is paced at period / speed (unpaced at max) and
// only one frame in `divisor` is presented. True when this one is skipped.
bool fast_forward_frame() {
    const double speed = fast_forward_speed();
    int divisor = 4;
    char text[40];
    if (speed < 0) {
        std::snprintf(text, sizeof text, "Fast forward: max");
    } else {
        divisor = static_cast<int>(std::ceil(speed));
        std::snprintf(text, sizeof text, "Fast forward: %.1fx", speed);
    }
    host_controls.fast_forward_active = 1;
    if (!fast_forward_toast_shown && host_controls.fast_forward_latch == 0) osd_show_message(text, 900);
    fast_forward_toast_shown = true;
    // The corner mark stays while fast forward lasts; it shows the speed
    // reached once measured (the target is only what is asked for).
    const uint64_t now_us = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                                      std::chrono::steady_clock::now().time_since_epoch())
                                                      .count());
    const double reached = fast_forward_meter_frame(fast_forward_meter, now_us, present_path.pacer_period_ms);
    char mark[16];
    if (reached > 0) std::snprintf(mark, sizeof mark, ">> %.1fx", reached);
    else if (speed < 0) std::snprintf(mark, sizeof mark, ">> MAX");
    else std::snprintf(mark, sizeof mark, ">> %.1fx", speed);
    osd_set_indicator(mark);
    fast_forward_indicator = true;
    const double period = present_path.pacer_period_ms;
    if (speed >= 1 && period > 0 && present_path.window != nullptr) {
        const uint64_t start = pace_counter();
        pacer_wait(session_pacer, period / speed);
        if (perf_diagnostics_on && pace_counter() >= start) pacer_wait_ticks_total += pace_counter() - start;
    }
    fast_forward_skip = (fast_forward_skip + 1) % (divisor > 0 ? divisor : 1);
    return fast_forward_skip != 0;
}

// One pacer wait of `period_ms`, counted as pacer time of the frame report,
// the perf diagnostics and dynamic resolution (waiting is not load).
void pace_frame(double period_ms) {
    const uint64_t start = pace_counter();
    pacer_wait(session_pacer, period_ms);
    const uint64_t end = pace_counter();
    if (end < start) return;
    frame_pacer_total_ticks += end - start;
    if (perf_diagnostics_on) pacer_wait_ticks_total += end - start;
    if (host_video().dynamic) dynres_add_host_wait(end - start);
}

// While rollback re-simulates, a frame whose simulation tick is not newer
// than the last one shown is not presented: the last frame is shown again
// (unless the catch-up log took the frame). True when the frame ends here.
uint32_t last_presented_tick = 0;
bool netplay_resim_holds_present() {
    if (!netplay_resimulating()) return false;
    const uint32_t tick = netplay_sim_tick();
    const bool fresh = tick != 0 && tick != 0xFFFFFFFFu && tick > last_presented_tick;
    if (netplay_catchup_required() != 0 || (!fresh && !netplay_catchup_log(netplay_frontier_remaining()))) {
        netplay_catchup();
        return true;
    }
    if (fresh) last_presented_tick = tick;
    return false;
}

void publish_frame_number() {
    host_frame_number = static_cast<uint32_t>(host_frame_counter_value);
    if ((host_frame_number & 0x7Fu) == 0) {
        FrameRingEntry& e = frame_ring[frame_ring_count % kFrameRingSize];
        e.frame = host_frame_number;
        e.zero = 0;
        frame_ring_count++;
    }
}

}  // namespace

const FrameRingEntry* host_frame_ring() { return frame_ring; }
uint64_t host_frame_ring_count() { return frame_ring_count; }

void frame_callback_register(void (*fn)()) {
    if (fn != nullptr) frame_callbacks.push_back(fn);
}

void reset_boot_counters() {
    host_frame_counter_value = 0;
    host_frame_number = 0;
    frame_ring_count = 0;
    // Profile samples and presented pictures are found by frame number: from
    // an earlier run they would answer for this run's frames.
    gcp_drop_samples();
    present_ring_drop_images();
    port2_route_active = false;
    turbo_was_held = false;
    toggle_pad_was_held = false;
    savestate_pad_was_held = false;
    rewind_pad_was_held = false;
    fast_forward_skip = 0;
    fast_forward_toast_shown = false;
    fast_forward_indicator_off();
    host_controls.fast_forward_latch = 0;
    host_controls.fast_forward_active = 0;
    session_pacer.deadline = 0;
    boost_presents = 0;
    last_presented_tick = 0;
    loading_boost_reset();
}

void host_frame_menu_reset() {
    fast_forward_skip = 0;
    boost_presents = 0;
    movie_skip_reset();
    fast_forward_toast_shown = false;
}

void host_show_savestate_toast() {
    // Each save-state result or refusal once, on screen.
    static uint32_t seen = 0;
    if (savestate_toast_generation() == seen) return;
    seen = savestate_toast_generation();
    uint32_t ms = 0;
    const char* text = savestate_toast(&ms);
    osd_show_message(text, static_cast<int>(ms));
}

namespace {

// The display aspect: an adaptive selection follows the window; then the
// engine gets the aspect (held at 4:3 until the game's entry point).
void display_aspect_host_frame() {
    if (display_aspect_adaptive(nullptr, nullptr) && present_path.window != nullptr) {
        int w = 0, h = 0;
        SDL_GetWindowSize(present_path.window, &w, &h);
        uint32_t num = 4, den = 3;
        display_aspect_for_window(w, h, &num, &den);
        display_aspect_follow_window(num, den);
    }
    display_aspect_frame();
}

}  // namespace

HostFrameResult host_frame() {
    HostFrameResult result{false, false, -1};
    cpu_clear_restore_pending();
    frame_timing_begin();
    dbg_server_poll();
    host_frame_counter_value++;
    dbg_frame_history_record();
    dbg_host_span_record(static_cast<uint32_t>(host_frame_counter_value), 0, 0);
    const int route = dbg_input_route_next(1);
    const int route2 = dbg_input_route_next(2);
    result.route_pad_word = route;
    ready_receipt_frame();
    frame_report_frame();
    perf_diag_frame();
    audio_buffer_report_frame();
    fps_readout_frame();
    publish_frame_number();
    display_aspect_host_frame();
    {
        TimingScope scope{perf_diagnostics_on ? pace_counter() : 0, &perf_autocapture_ticks};
        autocapture_tick();
        timing_scope_close(scope);
    }
    {
        TimingScope scope{perf_diagnostics_on ? pace_counter() : 0, &perf_provider_poll_ticks};
        get_compile_provider()->poll();
        timing_scope_close(scope);
    }

    bool turbo_held = false;
    if (!headless) {
        if (!host_events_pump()) {
            result.route_pad_word = -1;
            return result;
        }
        // Turbo: the keyboard's Turbo key, else the gamepad's fast-forward
        // binding. In toggle mode a press flips the latch (unless the toggle
        // binding, which flips it on its own, is held with it).
        turbo_held = turbo_key_held() || gamepad_hotkey_held(2, static_cast<uint32_t>(host_controls.pad_hotkeys[2]));
        const bool toggle_pad = gamepad_hotkey_held(3, static_cast<uint32_t>(host_controls.pad_hotkeys[3]));
        if (host_controls.fast_forward_mode == 1 && turbo_held && !turbo_was_held && !toggle_pad)
            fast_forward_toggle();
        if (toggle_pad && !toggle_pad_was_held) fast_forward_toggle();
        turbo_was_held = turbo_held;
        toggle_pad_was_held = toggle_pad;
    }
    if (headless) {
        if (game_menu_is_open()) game_menu_loop();
    } else {
        menu_results_apply();
        // Hot-plug: a detached gamepad is replaced at once, a missing one
        // looked for twice a second.
        if (host_controller.kind == 2) {
            static uint32_t last_attempt = 0;
            if (host_controller.gamepad != nullptr && !sdl_gamepad_connected(host_controller.gamepad)) {
                std::fprintf(stderr, "kestrelix input: detached controller slot=%d instance=%d; recovering\n", 1,
                             host_controller.instance_id);
                open_controllers();
            } else if (host_controller.gamepad == nullptr && SDL_GetTicks() - last_attempt >= 500) {
                last_attempt = SDL_GetTicks();
                open_controllers();
            }
        }
        // Back + left stick opens the game menu, once per hold.
        Gamepad* g = host_controller.gamepad;
        const bool combo = g != nullptr && sdl_gamepad_button(g, 4) && sdl_gamepad_button(g, 7);
        SDL_Window* w = present_path.window;
        const bool focused = w == nullptr || (SDL_GetWindowFlags(w) & SDL_WINDOW_INPUT_FOCUS) != 0;
        if (combo && !game_menu_combo_latched() && focused && !savestate_menu_is_open() && !rewind_menu_open())
            game_menu_open();
        game_menu_combo_set(combo);
        // The save-state menu and rewind pad bindings act on their presses.
        const bool savestate_pad = gamepad_hotkey_held(1, static_cast<uint32_t>(host_controls.pad_hotkeys[1]));
        const bool rewind_pad = gamepad_hotkey_held(0, static_cast<uint32_t>(host_controls.pad_hotkeys[0]));
        if (savestate_pad && !savestate_pad_was_held && !rewind_menu_open()) savestate_menu_toggle(0);
        if (rewind_pad && !rewind_pad_was_held && !rewind_menu_open()) {
            mouse_release();
            rewind_menu_toggle();
        }
        savestate_pad_was_held = savestate_pad;
        rewind_pad_was_held = rewind_pad;
        rewind_menu_animate(static_cast<double>(SDL_GetTicks()));
        if (game_menu_is_open()) game_menu_loop();
        if (savestate_menu_is_open()) save_state_menu_loop();
        if (rewind_menu_open()) rewind_menu_loop();
    }
    // Anything on the host pause stack holds the guest here.
    if (host_pause_depth() > 0) pause_loop();
    if (cpu_exit_requested()) return result;
    {
        // A mod or feature may ask for another disc of the set.
        int valid = 0;
        const int disc = mod_requested_disc(&valid);
        disc_request_frame(disc, valid);
    }

    result.netplay_ran = netplay_active();
    if (!result.netplay_ran) {
        // A mod's controller source answers at most once per host frame.
        mod_controller_source_new_frame();
        if (headless) {
            // No window and no pads: port 1 gets the scripted word when a
            // route runs, otherwise both ports hold every button released.
            if (route >= 0) {
                pad_set_buttons(0, static_cast<uint16_t>(route));
            } else {
                pad_set_buttons(0, 0xFFFF);
                pad_set_buttons(1, 0xFFFF);
            }
        } else {
            // A window run reads the host controller (gamepad and keyboard)
            // into port 1 unless a route drives it.
            host_pad_poll(route);
        }
        if (route2 >= 0) {
            pad_set_buttons(1, static_cast<uint16_t>(route2));
            port2_route_active = true;
        } else if (port2_route_active) {
            pad_set_buttons(1, 0xFFFF);
            port2_route_active = false;
        }
        apply_hold_pads();
    } else {
        // A session's pads are the netplay library's: the tick submits this
        // machine's record and the library applies every player's.
        netplay_host_frame();
    }
    frame_timing_end();  // the frame's pad input is set up
    if (!headless || std::getenv("PSX_RUMBLE_TRACE") != nullptr) rumble_frame();
    // Loading boost (or the BIOS boot phase); a movie being skipped forces
    // fast-forward and counts as boost too.
    const bool movie_skip = movie_skip_frame();
    const bool boost = loading_boost_frame(static_cast<uint32_t>(host_frame_counter_value)) || movie_skip;
    // Turbo input: the latch, else (hold mode) the Turbo key.
    const bool turbo = host_controls.fast_forward_latch != 0 || (host_controls.fast_forward_mode != 1 && turbo_held);
    host_controls.fast_forward_active = boost ? 1 : 0;
    audio_mode_set_pacer(session_pacer.deadline, present_path.pacer_period_ms);
    audio_mode_frame(turbo, movie_skip, boost, movie_skip);
    for (void (*fn)() : frame_callbacks) fn();
    // A run without a window presents nothing and never waits on the frame
    // pacer: it runs as fast as the guest allows.
    if (headless) {
        gpu_timeline_record(7, static_cast<uint32_t>(host_frame_counter_value), 0);
        result.skipped = true;
        return result;
    }
    sync_to_host_refresh(0, 0);
    const double period = present_path.pacer_period_ms;
    if (turbo) {
        if (fast_forward_frame()) {
            result.skipped = true;
            return result;
        }
    } else {
        fast_forward_skip = 0;
        fast_forward_toast_shown = false;
        fast_forward_indicator_off();
    }
    bool boost_paced = false;
    if (boost) {
        // Boosted frames run at the chosen multiple of the frame rate and
        // only one in 30 is shown (a skipped movie counts as boost).
        loading_boost_count_frame();
        const int32_t multiplier = load_acceleration().multiplier;
        if (multiplier >= 2 && period > 0 && present_path.window != nullptr) {
            pace_frame(period / multiplier);
            boost_paced = true;
        }
        if ((boost_presents++ % 30) != 0) {
            result.skipped = true;
            return result;
        }
    }
    // Only a window has a cadence to keep: a frame driven without one (a
    // harness stepping the host frame) is not held back.
    if (!turbo && !boost_paced && !result.netplay_ran && present_path.window != nullptr && pacer_wait_enabled())
        pace_frame(period);
    frame_timing_mark(1);
    // Late input: the pads are read again after the pacer wait, right before
    // the frame goes out, so the guest's next frame sees the newest input.
    if (host_controls.low_latency_input && !result.netplay_ran && !selfcheck_in_window() &&
        !selfcheck_resimulating()) {
        if (mouse_policy_present()) {
            if (!host_events_pump()) {
                result.route_pad_word = -1;
                return result;
            }
            menu_results_apply();
            if (savestate_menu_is_open()) save_state_menu_loop();
            if (rewind_menu_open()) rewind_menu_loop();
            if (host_pause_depth() > 0) pause_loop();
        } else {
            SDL_PumpEvents();
        }
        host_pad_poll(route);
        if (route2 >= 0) input_hold_pad(1, static_cast<uint16_t>(route2));
        apply_hold_pads();
    }
    host_show_savestate_toast();
    // The first VBlanks after a 24-bit display changes its vertical range
    // show a picture still being laid out: nothing is presented (the frame
    // is not a skip either, so the pacer keeps time).
    if (gpu_depth24_settling() != 0) return result;
    if (netplay_resim_holds_present()) return result;
    gpu_timeline_record(6, static_cast<uint32_t>(host_frame_counter_value), 0);
    frame_present();
    host_work_mark_end();
    return result;
}

namespace {
bool framegen_wanted = false;
int32_t framegen_method = 0;
bool framegen_started = false;
}  // namespace

void host_framegen_config(bool on, int32_t method) {
    framegen_wanted = on;
    framegen_method = method;
    present_config().frame_generation = on ? 1 : 0;
}

// Smooth motion: switched on once, when the render thread runs in OpenGL
// mode (method first); the rates every frame while it is configured.
void host_framegen_step() {
    if (!framegen_wanted) return;
    if (!framegen_started && gl_render_thread_running_flag() != 0 && present_path.gl_present_active) {
        frame_generation_method(framegen_method);
        frame_generation(1);
        framegen_started = true;
    }
    const double guest = present_path.guest_period_ms > 0 ? 1000.0 / present_path.guest_period_ms : 0.0;
    framegen_set_rates(present_path.host_refresh_hz, guest);
}

namespace {
// The hook's netplay tail after a frame that netplay ran.
void netplay_vblank_tail(const HostFrameResult& frame) {
    // The library holds the guest here until every player's input for the
    // next frame is known (the debug route's word stands for this pad).
    if (!cpu_exit_requested()) netplay_frame_tick(frame.route_pad_word);
    netplay_idle_service();
    if (frame.skipped || cpu_exit_requested() || netplay_resimulating() || netplay_rollback_pending() != 0) return;
    // Frames the library wants run back to back go without the pacer (a
    // 24-bit movie keeps its cadence).
    if (gpu_display_is_24bit() == 0 && netplay_frames_due() > 0) {
        netplay_frames_consumed();
        return;
    }
    const uint64_t start = perf_diagnostics_on ? pace_counter() : 0;
    if (pacer_wait_enabled()) pacer_wait(session_pacer, present_path.pacer_period_ms);
    if (start != 0 && pace_counter() >= start) pacer_wait_ticks_total += pace_counter() - start;
    frame_timing_mark(1);
}

}  // namespace

void host_vblank_hook() {
    apply_guest_video_pacing();
    cdrom_boost_tick();  // the drive's post-load delay cap, once per frame
    const HostFrameResult frame = host_frame();
    // The OpenGL render thread starts at the first VBlank that wants it
    // (two frames in flight unless set otherwise), with the present thread
    // (three slots unless set otherwise) when that is wanted too; every
    // VBlank then hands the context over.
    present_thread_configure(present_config().present_thread, present_config().present_thread_slots);
    gl_threading_vblank(present_config().render_thread != 0 && present_path.gl_present_active,
                        present_config().render_thread_frames);
    host_framegen_step();
    post_load_probe();   // prints only for 300 frames after a load, when asked for
    rewind_tick();       // a snapshot falls due every few frames while rewind is on
    if (!frame.netplay_ran) {
        // The rollback self-check counts offline frames after their input and
        // restores its snapshot here when a replay pass is due.
        selfcheck_window(0);
        selfcheck_vblank_restore(run_loop_cpu());
    }
    if (present_path.gl_present_active) gl_dynres_apply_pending();  // back to full scale once turned off
    if (host_video().dynamic && present_path.gl_present_active) dynres_feed_frame();
    // Without netplay the host frame has already paced itself (a headless run
    // is not paced at all).
    if (!frame.netplay_ran) return;
    netplay_vblank_tail(frame);
}
