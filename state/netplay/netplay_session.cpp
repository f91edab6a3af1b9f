/*
 * Holds the guest until the netplay library admits the next frame, and ends the session when that
 * takes too long or the peer is gone. netplay_admit performs the first wait and then arms
 * lockstep; netplay_frame_tick is the wait itself, in which the library is polled, the local pad
 * record submitted and host events handled. Window, clock, controller and menu access goes through
 * an installed host table with inert defaults. Flags, timers and cached settings share the one st
 * record, which no lock guards, until netplay_session_reset clears it. The ends detected here pass
 * through end_netplay_session, which either requests a stop for the lobby or exits the process.
 */
#include "state/netplay/netplay_session.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "core/time/idle_skip.h"
#include "input/pad.h"
#include "state/netplay/netplay_config.h"
#include "state/netplay/netplay_library.h"
#include "state/image/state_internal.h"
#include "state/netplay/start_diagnostics.h"
#include "state/plan/session_plan.h"

namespace {

// The cast keeps the low 32 bits, so the value wraps after about 49.7 days. Callers therefore
// compare times by unsigned subtraction, not by order.
uint32_t steady_ms() {
    using namespace std::chrono;
    return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Entries are matched to NetplayHost by position. Both clocks are the same here, but a real host
// may supply two different ones, so times from monotonic_ms and sdl_ms must not be mixed.
const NetplayHost kNoHost = {
    steady_ms,                                     // monotonic_ms
    steady_ms,                                     // sdl_ms
    [] {},                                         // pump_events
    [] { return NetplayHostEvent::none; },         // next_event
    [] {},                                         // reopen_controllers
    [] {},                                         // refresh_gamepads
    [] { return false; },                          // menu_open
    [] { return false; },                          // menu_input
    [] { return false; },                          // stop_requested
    [] {},                                         // request_stop
    [] { return false; },                          // tip_hold
    [] { return false; },                          // catchup_due
    [] { return false; },                          // catchup_present
    [] { return 0u; },                             // catchup_target
    [] { return 1000.0 / 60.0; },                  // frame_period_ms
    [] { return false; },                          // boot_mismatch
    [] { return 0u; },                             // boot_mismatch_since
    [] {},                                         // between_passes
    [](bool) {},                                   // set_waiting
    [](const char*) {},                            // record_exit_origin
    [] {},                                         // reapply_vsync
    [] {},                                         // vsync_off
    [](int status) { std::exit(status); },         // exit_session
    [](uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); },
    [](NetplayPadRecord*, bool*, bool*) { return false; },
    [] { return 1; },                              // override_pad_type
    session_plan_has_netplay_input,
    [](NetplayPadRecord*) {},                      // pad_transform
};

const NetplayHost* host = &kNoHost;

struct SessionState {
    // Chooses how end_netplay_session finishes: a stop request when true, a process exit when
    // false.
    bool return_to_lobby = false;
    bool lockstep = false;
    const char* end_text = nullptr;
    // 0 means the environment has not been read yet; accepted limits start at 2000, so the marker
    // cannot clash with one.
    uint32_t admit_limit = 0;
    bool desync_logged = false;
    // -1 means not read yet, then 0 or 1.
    int timing = -1;
    uint64_t outside_total = 0, outside_count = 0, inside_total = 0, last_exit = 0;
    uint32_t present_intervals[128] = {};
    uint32_t present_count = 0;
    uint32_t last_catchup_present = 0;
    uint32_t last_catchup_log = 0;
    uint32_t last_logged_tick = 0;
    bool own_view_split = false;
    bool (*own_view_check)() = nullptr;
} st;

uint64_t counter_us() {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

// The buttons word is active low: a clear bit is a held button, so 0xFFFF means nothing is
// pressed.
bool pressed(uint16_t buttons, int bit) { return (buttons & (1u << bit)) == 0; }

// The stall text, tick and lead as every wait and timeout line prints them.
struct Stall {
    char text[96];
    uint32_t tick = 0;
    int32_t lead = 0;
    const char* shown() const { return text[0] != 0 ? text : "?"; }
};
// The size is what the library may write and must not exceed the 96 bytes of text; callers that
// need only the lead pass a small one. The first byte is cleared before the call and the last one
// after it, so the text is terminated even if the library writes nothing, and shown() then prints
// "?".
Stall read_stall(size_t size) {
    Stall s;
    s.text[0] = 0;
    netplay_stall_info(s.text, size, &s.tick, &s.lead);
    s.text[sizeof s.text - 1] = 0;
    return s;
}

// The local record of this pass: the override, the menu's, or player 1's
// controller.
NetplayPadRecord capture_local(int32_t pad_override, bool& sampled, bool& keyboard, bool& raw_start) {
    const NetplayHost& h = *host;
    // Stays true only for a record taken from the controller; the caller skips normalising and
    // capture notes for the override and menu records.
    sampled = false;
    keyboard = raw_start = false;
    // A negative override means none, so the value 0, with all buttons held, is still a usable
    // override.
    if (pad_override >= 0) return netplay_override_record(static_cast<uint16_t>(pad_override), h.override_pad_type());
    if (h.menu_open()) {
        if (h.menu_input()) return netplay_override_record(0xFFFF, h.override_pad_type());
        NetplayPadRecord r = kNetplayNeutralPad;
        r.type = 1;
        r.valid = 1;
        return r;
    }
    sampled = true;
    NetplayPadRecord r = kNetplayNeutralPad;
    if (!h.sample_local(&r, &keyboard, &raw_start)) {
        // Starts again from the neutral pad, since a failed sample may have written part of the
        // record.
        r = kNetplayNeutralPad;
        r.type = 1;
        r.valid = 1;
    }
    return r;
}

}  // namespace

void netplay_host_install(const NetplayHost* h) { host = h != nullptr ? h : &kNoHost; }
const NetplayHost& netplay_host() { return *host; }

NetplayPadRecord netplay_override_record(uint16_t buttons, int type) {
    NetplayPadRecord r = kNetplayNeutralPad;
    r.buttons = buttons;
    r.valid = 1;
    // Types other than 1 and 2 become 0, so an unexpected value cannot reach the record.
    r.type = static_cast<uint8_t>(type == 2 ? 2 : type == 1 ? 1 : 0);
    if (type == 1) {
        // An analog pad fed a buttons word sees its d-pad on the left stick.
        r.axes[0] = pressed(buttons, 5) ? 0xFF : pressed(buttons, 7) ? 0x00 : 0x80;
        r.axes[1] = pressed(buttons, 6) ? 0xFF : pressed(buttons, 4) ? 0x00 : 0x80;
    }
    return r;
}

// Brings a sampled record into the form that is exchanged: marked valid, type within 0 to 3, and
// small stick movements removed.
void netplay_pad_record_normalize(NetplayPadRecord* r) {
    if (r == nullptr) return;
    r->valid = 1;
    if (r->type > 3) r->type = 0;
    auto dead = [](uint8_t& a) {
        // The dead zone reaches 23 steps to either side of the centre 128: 105 and 151 become
        // 0x80, while 104 and 152 are kept.
        if (a >= 105 && a <= 151) a = 0x80;
    };
    if (r->type == 0) {
        for (uint8_t& a : r->axes) a = 0x80;
    } else if (r->type == 3) {
        dead(r->axes[0]);
    } else {
        for (uint8_t& a : r->axes) dead(a);
    }
}

// Only port 0 is driven, so a record for another port is dropped. Unlike apply_remote_pad_state,
// this leaves the pad type as it is.
void apply_remote_pad_buttons(int port, const NetplayPadRecord* r) {
    if (port != 0 || r == nullptr) return;
    pad_set_buttons(0, r->buttons);
    // The pad port emulates no mouse: a mouse record drives axis 0 only.
    if (r->type == 3) pad_set_axes(0, r->axes[0], 0x80, 0x80, 0x80);
    else pad_set_axes(0, r->axes[0], r->axes[1], r->axes[2], r->axes[3]);
}

void apply_remote_pad_state(int port, const NetplayPadRecord* r) {
    if (port != 0 || r == nullptr) return;
    apply_remote_pad_buttons(port, r);
    pad_request_type(0, r->type > 3 ? 0 : r->type);
}

void netplay_pad_port_reset() {
    pad_connect_port(1);
    pad_port_defaults(1);
}

bool netplay_timing_enabled() {
    if (st.timing < 0) {
        // Read once and cached until netplay_session_reset; a value that begins with '0' keeps
        // timing off.
        const char* v = std::getenv("PSX_NETPLAY_TIMING");
        st.timing = v != nullptr && v[0] != 0 && v[0] != '0' ? 1 : 0;
    }
    return st.timing == 1;
}

// Hands over the collected gaps and empties the list. The output must have room for 128 entries,
// since no size is passed.
uint32_t netplay_present_gaps_take(uint32_t* out) {
    const uint32_t n = st.present_count;
    for (uint32_t i = 0; i < n; ++i) out[i] = st.present_intervals[i];
    st.present_count = 0;
    return n;
}

NetplayTimingTotals netplay_timing_totals_take() {
    const NetplayTimingTotals t{st.outside_total, st.inside_total, st.outside_count};
    // last_exit is kept, so the next outside interval still starts at the last admitted frame.
    st.outside_total = st.inside_total = st.outside_count = 0;
    return t;
}

uint32_t netplay_admit_stall_limit_ms() {
    if (st.admit_limit == 0) {
        const char* v = std::getenv("PSX_NET_ADMIT_STALL_MS");
        const long long n = v != nullptr ? std::strtoll(v, nullptr, 10) : 0;
        // A value outside 2000 to 600000 is replaced, not clamped: 1500 gives 20000, and so does
        // 700000.
        st.admit_limit = n >= 2000 && n <= 600000 ? static_cast<uint32_t>(n) : 20000;
    }
    return st.admit_limit;
}

// A start time of 0 means not started and never counts as elapsed. The unsigned difference
// survives a clock wrap: from 0xFFFFFF00 to 0x00000100 is 512 ms.
bool netplay_ticks_elapsed(uint32_t since, uint32_t now, uint32_t limit) {
    return since != 0 && now - since >= limit;
}

void netplay_frame_tick(int32_t pad_override) {
    if (!netplay_active()) return;
    const NetplayHost& h = *host;
    h.pump_events();
    const uint32_t entry = h.sdl_ms();
    const bool timing = netplay_timing_enabled();
    const uint64_t entry_us = timing ? counter_us() : 0;
    // Adds the time spent outside this function since the last admitted frame; the first call has
    // no earlier exit and is skipped.
    if (timing && st.last_exit != 0 && st.last_exit <= entry_us) {
        st.outside_total += entry_us - st.last_exit;
        st.outside_count++;
    }
    h.set_waiting(true);
    bool admit_running = false;
    uint32_t admit_start = 0;
    // The lowest value lets the first lead reading count as progress.
    int32_t best_lead = INT32_MIN;
    uint32_t last_wait_line = entry;
    for (bool first = true;; first = false) {
        const uint32_t now = h.sdl_ms();
        // Sampled once, before the poll, so a link that comes up during this pass is pumped from
        // the next one.
        const bool link = netplay_link_up();
        if (link) {
            if (!admit_running) {
                admit_running = true;
                admit_start = now;
            }
            const Stall s = read_stall(8);
            // Only a new best lead restarts the admit clock. With a limit of 20000 ms, a lead that
            // rises at 15 s is given until 35 s, while one that falls and climbs back to its old
            // best gains no time.
            if (s.lead > best_lead) {
                best_lead = s.lead;
                admit_start = now;
            }
        }
        netplay_poll();
        // Sent once per call, after the first poll; later passes only poll.
        if (first) netplay_send_pending();
        const bool barrier = netplay_state_barrier_pending();
        const int pumped = link && !barrier ? netplay_pump() : 0;
        bool ended = false;
        // One branch at most runs per pass, so a session is ended for a single reason; the peer's
        // departure is tested before the timeouts because it explains them.
        if (netplay_peer_disconnected(pumped)) {
            end_netplay_session("netplay_peer_disconnect");
            ended = true;
        } else if (h.boot_mismatch() && netplay_ticks_elapsed(h.boot_mismatch_since(), h.monotonic_ms(), 3000)) {
            std::fprintf(stderr, "kestrelix: netplay boot digest mismatch held %u ms — returning to lobby\n", 3000u);
            end_netplay_session("netplay_boot_mismatch");
            ended = true;
        } else if (netplay_load_failed()) {
            end_netplay_session("netplay_load_failed");
            ended = true;
        } else if (barrier && now - entry >= 90000) {
            // The barrier and link timeouts run 90 seconds from entry into this call, whereas the
            // admit timeout runs from the last progress.
            const Stall s = read_stall(96);
            std::fprintf(stderr, "kestrelix: netplay state barrier timeout sim=%u stall=%s lead=%d — returning to lobby\n",
                         s.tick, s.shown(), s.lead);
            end_netplay_session("netplay_load_stall");
            ended = true;
        } else if (!link && !barrier && now - entry >= 90000) {
            const Stall s = read_stall(64);
            std::fprintf(stderr, "kestrelix: netplay link stall timeout sim=%u stall=%s lead=%d — returning to lobby\n",
                         s.tick, s.shown(), s.lead);
            end_netplay_session("netplay_link_stall");
            ended = true;
        } else if (link && !barrier && admit_running && now - admit_start >= netplay_admit_stall_limit_ms()) {
            const Stall s = read_stall(64);
            std::fprintf(stderr, "kestrelix: netplay admit stall timeout sim=%u stall=%s lead=%d — returning to lobby\n",
                         s.tick, s.shown(), s.lead);
            end_netplay_session("netplay_admit_stall");
            ended = true;
        } else if (now - last_wait_line >= 2000) {
            // Starts out as the entry time, so a wait shorter than 2 seconds prints nothing and a
            // longer one prints about one line every 2 seconds.
            last_wait_line = now;
            const Stall s = read_stall(64);
            const uint32_t since = link && admit_running ? admit_start : entry;
            std::fprintf(stderr, "kestrelix: netplay admit waiting sim=%u stall=%s lead=%d (%llums%s)\n", s.tick,
                         s.shown(), s.lead, static_cast<unsigned long long>(now - since), link ? "" : ", linking");
            if (!link) {
                char status[320];
                status[0] = 0;
                netplay_link_status_text(status, sizeof status);
                status[sizeof status - 1] = 0;
                std::fprintf(stderr, "kestrelix: netplay link not up: %s\n", status);
            }
        }
        // The library has already been shut down at this point, so the pass must not go on to
        // service it or submit input.
        if (ended && h.stop_requested()) break;

        netplay_service();
        uint32_t tick = 0, local_hash = 0, remote_hash = 0;
        if (netplay_input_desync(&tick, &local_hash, &remote_hash)) {
            // Logged once per stall; the mark is cleared when a frame is admitted, so a later
            // desync is reported again.
            if (!st.desync_logged) {
                std::printf("kestrelix: netplay INPUT desync tick=%u local=%08x remote=%08x — stalled\n", tick,
                            local_hash, remote_hash);
                st.desync_logged = true;
            }
            // Skips capture and the frame check, then starts another pass, where the timeouts
            // above are still tested. The sleep keeps the stalled loop from spinning.
            h.sleep_ms(16);
            continue;
        }

        const bool tip_hold = h.tip_hold();
        if (netplay_input_hold() || (tip_hold && !start_bisect_no_tiphold_capture())) {
            bool sampled = false, keyboard = false, raw_start = false;
            NetplayPadRecord r = capture_local(pad_override, sampled, keyboard, raw_start);
            if (sampled) {
                // Normalised before it is noted and submitted, so the dead zone is applied on this
                // side, ahead of the exchange.
                netplay_pad_record_normalize(&r);
                netplay_note_local_capture(0, keyboard, raw_start, r.buttons);
                trace_start_bisect_sample("cap", netplay_sim_tick(), raw_start ? 1 : 0, pressed(r.buttons, 3) ? 1 : 0,
                                          -1, -1, false, tip_hold, netplay_resimulating());
            }
            // Runs after the capture note, which therefore holds the untransformed buttons, and
            // before the submit, so the library receives the transformed record.
            if (h.plan_has_netplay_input() && !netplay_input_blocked() && netplay_input_player() == 0)
                h.pad_transform(&r);
            netplay_submit_local_input(&r);
        } else if (start_bisect_spin() && !h.menu_open()) {
            bool keyboard = false, raw_start = false;
            // This sample feeds the trace alone; the record is dropped and nothing is submitted.
            NetplayPadRecord r = kNetplayNeutralPad;
            if (netplay_local_pad_slot() <= 0) h.sample_local(&r, &keyboard, &raw_start);
            trace_start_bisect_sample("spin", netplay_sim_tick(), raw_start ? 1 : 0, -1, -1, -1, !tip_hold, tip_hold,
                                      netplay_resimulating());
        }

        if (netplay_frame_ready()) {
            st.desync_logged = false;
            if (timing) {
                st.last_exit = counter_us();
                st.inside_total += st.last_exit - entry_us;
            }
            break;
        }

        // The waiting mark is lifted while host events are handled and set again before the next
        // pass.
        h.set_waiting(false);
        if (!h.menu_open()) {
            // Drains the queue in one go. With the menu open the events are left unread here.
            for (NetplayHostEvent e = h.next_event(); e != NetplayHostEvent::none; e = h.next_event()) {
                if (e == NetplayHostEvent::quit) end_netplay_session("sdl_window_close");
                else if (e == NetplayHostEvent::escape) end_netplay_session("netplay_barrier_escape");
                else if (e == NetplayHostEvent::gamepad_changed) h.reopen_controllers();
            }
            if (!start_bisect_no_gc_update()) h.refresh_gamepads();
        }
        if (h.stop_requested()) break;
        // Tested after the stop check, so no catch-up picture is presented for a session that is
        // ending.
        if (h.catchup_due()) netplay_catchup();
        netplay_end_frame(1);
        h.between_passes();
        h.set_waiting(true);
    }
    h.set_waiting(false);
}

void netplay_admit() {
    const NetplayHost& h = *host;
    // From here the guest stops at every block boundary (the library's turn,
    // the VBlank host hook held back by the GPU).
    state_update_safe_point_wish();
    std::fputs("kestrelix: netplay waiting for peer START + tick-0 admit…\n", stderr);
    h.pump_events();
    // Blocks until the first frame is admitted or a stop is requested; -1 means no pad override.
    // It returns at once when no session is active, so the library has to be started before this.
    netplay_frame_tick(-1);
    if (h.stop_requested()) return;
    // Set together with switching vsync off, because end_netplay_session restores vsync only when
    // this flag is set.
    st.lockstep = true;
    h.vsync_off();
    if (idle_skip_enabled()) {
        idle_skip_set_enabled(0);
        std::fputs("kestrelix: netplay — idle_skip forced off\n", stderr);
    }
    std::fprintf(stderr, "kestrelix: netplay lockstep armed (sim_tick=%u, vsync off)\n", netplay_sim_tick());
}

bool netplay_catchup() {
    const NetplayHost& h = *host;
    const double period = h.frame_period_ms() + 0.5;
    // Adding 0.5 rounds to the nearest millisecond, and the result is held between 8 and 33: a 60
    // Hz period of 16.67 gives 17, and one of 40 gives 33.
    const uint32_t interval = period < 8 ? 8 : period > 33 ? 33 : static_cast<uint32_t>(period);
    const uint32_t now = h.sdl_ms();
    if (st.last_catchup_present != 0 && now - st.last_catchup_present < interval) return false;
    // A failed present leaves the timestamp alone, so the next call may try again without waiting
    // out the interval.
    if (!h.catchup_present()) return false;
    if (netplay_timing_enabled() && st.last_catchup_present != 0 && st.present_count < 128)
        st.present_intervals[st.present_count++] = now - st.last_catchup_present;
    // 0 is reserved for "not presented yet", so a clock reading of 0 is stored as 1.
    st.last_catchup_present = now != 0 ? now : 1;
    return true;
}

bool netplay_catchup_log(uint32_t frontier) {
    const uint32_t now = host->sdl_ms();
    // Up to 24 remaining frames stay quiet, and longer catch-ups pass at most once per 150 ms.
    if (frontier <= 24 || (st.last_catchup_log != 0 && now - st.last_catchup_log < 150)) return false;
    st.last_catchup_log = now != 0 ? now : 1;
    const uint32_t tick = netplay_sim_tick();
    if (tick != st.last_logged_tick) {
        st.last_logged_tick = tick;
        std::fprintf(stderr, "kestrelix: rb catchup frontier_rem=%u sim=%u target=%u present=live\n", frontier, tick,
                     host->catchup_target());
    }
    // True means the rate limit let this call through, even when the tick had not moved and no
    // line was printed.
    return true;
}

void netplay_set_own_view(bool vertical_split, bool (*state_check)()) {
    st.own_view_split = vertical_split;
    st.own_view_check = state_check;
}

// Returns 0 or 1 only while a split view applies, and -1 otherwise. The optional state check is
// asked last, so it runs only during an active session for one of the two players.
int netplay_own_view_player() {
    if (!st.own_view_split || !netplay_active()) return -1;
    const int p = netplay_local_player_index();
    if (p != 0 && p != 1) return -1;
    if (st.own_view_check != nullptr && !st.own_view_check()) return -1;
    return p;
}

bool netplay_split_view_rows(uint32_t* pixels, int* width, int rows) {
    const int player = netplay_own_view_player();
    if (player < 0 || pixels == nullptr || width == nullptr || *width <= 1 || rows <= 0) return false;
    const int w = *width;
    const int half = w / 2;
    // An odd width drops the middle column: at 641 each half has 320 pixels and player 1 starts at
    // 321. The rows end up packed, so the new width is also the new row pitch.
    const int first = player == 0 ? 0 : w - half;
    // Rows move down in place: row y's half lands at y * half, never past
    // the part of row y not yet read.
    for (int y = 0; y < rows; y++)
        std::memmove(pixels + static_cast<size_t>(y) * half, pixels + static_cast<size_t>(y) * w + first,
                     static_cast<size_t>(half) * sizeof(uint32_t));
    *width = half;
    return true;
}

bool netplay_display_view_rect(int width, int height, bool depth24, bool second_mode, int* x, int* y, int* w, int* h) {
    // The outputs are left untouched when the picture is refused here.
    if (depth24 || second_mode || width == 0 || height == 0) return false;
    return netplay_view_rect(width, height, x, y, w, h);
}

int netplay_active_callback(const char*) { return netplay_active() ? 1 : 0; }

const char* netplay_end_reason_text(const char* key) {
    static const struct {
        const char* key;
        const char* text;
    } kTexts[] = {
        {"netplay_boot_mismatch",
         "The match ended: the players' consoles started differently (different BIOS image or boot settings)."},
        {"netplay_peer_disconnect", "The match ended: the other player left or stopped responding."},
        {"netplay_load_failed", "The match ended: a player could not load the shared save state."},
        {"netplay_load_stall", "The match ended: loading the shared save state timed out."},
        {"netplay_link_stall", "The match ended: could not connect to the other player in time."},
        {"netplay_admit_stall", "The match ended: the players' games stopped running in step."},
    };
    // Null and unlisted keys, such as the one for closing the window, give null, which means there
    // is no message to show.
    if (key == nullptr) return nullptr;
    for (const auto& t : kTexts)
        if (std::strcmp(t.key, key) == 0) return t.text;
    return nullptr;
}

const char* netplay_end_text() { return st.end_text; }

void end_netplay_session(const char* reason) {
    const NetplayHost& h = *host;
    // A peer that leaves while the boot digests differ is reported as a mismatch, the more useful
    // cause. This comes first because the text and the recorded exit origin both use the final
    // reason.
    if (reason != nullptr && std::strcmp(reason, "netplay_peer_disconnect") == 0 && h.boot_mismatch())
        reason = "netplay_boot_mismatch";
    st.end_text = reason != nullptr && std::strcmp(reason, "netplay_start_failed") == 0 ? netplay_start_error_text()
                                                                                      : netplay_end_reason_text(reason);
    h.record_exit_origin(reason);
    if (st.lockstep) {
        st.lockstep = false;
        h.reapply_vsync();
    }
    // Follows the choice of the end text and the vsync restore; the safe-point wish is updated
    // afterwards, once the session is down.
    netplay_shutdown();
    state_update_safe_point_wish();
    if (st.return_to_lobby) {
        std::fprintf(stderr, "kestrelix: netplay ended (%s) — returning to lobby\n", reason != nullptr ? reason : "?");
        std::fflush(stderr);
        // Only asks for a stop and returns, so callers have to check stop_requested and leave
        // their loops themselves.
        h.request_stop();
        return;
    }
    if (st.end_text != nullptr) std::fprintf(stderr, "kestrelix: %s\n", st.end_text);
    h.exit_session(0);
}

void netplay_set_return_to_lobby(bool flag) { st.return_to_lobby = flag; }
bool netplay_return_to_lobby() { return st.return_to_lobby; }
void netplay_set_lockstep(bool flag) { st.lockstep = flag; }
bool netplay_lockstep() { return st.lockstep; }

void netplay_session_reset() {
    // Also drops the return-to-lobby flag, the own-view settings and the cached environment
    // values, so those must be set or read again for the next session.
    st = SessionState{};
    start_diagnostics_reset();
}
