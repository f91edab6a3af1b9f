// The host side of a netplay session: the frame tick that holds the guest
// until the library has every player's input for the next frame, the pad
// record that carries one player's input, the re-presentation while rollback
// catches up, the own-view split of the display and the session end.
#pragma once

#include <cstddef>
#include <cstdint>

// One player's input for one frame (8 bytes, exchanged with the library).
struct NetplayPadRecord {
    uint16_t buttons;   // active low, console pad bit order
    uint8_t axes[4];    // centred at 0x80 (mouse: buttons, X motion, Y motion in axes 1..3)
    uint8_t type;       // 0 digital, 1 analog, 2 JogCon, 3 mouse
    uint8_t valid;      // 1 when the record holds a sample
};
static_assert(sizeof(NetplayPadRecord) == 8, "the pad record is exchanged byte for byte");

inline constexpr NetplayPadRecord kNetplayNeutralPad = {0xFFFF, {0x80, 0x80, 0x80, 0x80}, 0, 0};

// What the tick needs of the host session. Every hook has an answer that
// means "nothing there" until the host installs its own.
enum class NetplayHostEvent { none, quit, escape, gamepad_changed, other };
struct NetplayHost {
    uint32_t (*monotonic_ms)();             // the pacer's monotonic milliseconds
    uint32_t (*sdl_ms)();                   // SDL's millisecond clock
    void (*pump_events)();                  // pump SDL events, drop pending quit events
    NetplayHostEvent (*next_event)();       // one SDL event after the menu's filter
    void (*reopen_controllers)();
    void (*refresh_gamepads)();
    bool (*menu_open)();
    bool (*menu_input)();
    bool (*stop_requested)();               // the run loop was asked to stop
    void (*request_stop)();
    bool (*tip_hold)();
    bool (*catchup_due)();
    bool (*catchup_present)();              // re-presents the last frame; false when it could not
    uint32_t (*catchup_target)();
    double (*frame_period_ms)();            // the pacer's frame period
    bool (*boot_mismatch)();
    uint32_t (*boot_mismatch_since)();
    void (*between_passes)();               // the host's per-frame hook
    void (*set_waiting)(bool waiting);      // the emulation thread's wait mark
    void (*record_exit_origin)(const char* origin);
    void (*reapply_vsync)();
    void (*vsync_off)();                    // lockstep runs unsynced
    void (*exit_session)(int status);       // shuts the host down and exits
    void (*sleep_ms)(uint32_t ms);
    // player 1's input: false without an input source
    bool (*sample_local)(NetplayPadRecord* record, bool* keyboard, bool* raw_start);
    int (*override_pad_type)();             // 0 digital, 1 analog, 2 JogCon for a buttons override
    bool (*plan_has_netplay_input)();
    void (*pad_transform)(NetplayPadRecord* record);
};

void netplay_host_install(const NetplayHost* host);   // null: back to the defaults
const NetplayHost& netplay_host();

void netplay_frame_tick(int32_t pad_override);
// Admission after a successful start: waits for the peer and the first
// frame, then arms lockstep (vsync off, idle-loop skipping off).
void netplay_admit();
void netplay_pad_record_normalize(NetplayPadRecord* record);
// The record a buttons word given by the host stands for.
NetplayPadRecord netplay_override_record(uint16_t buttons, int type);
void apply_remote_pad_state(int port, const NetplayPadRecord* record);
void apply_remote_pad_buttons(int port, const NetplayPadRecord* record);
void netplay_pad_port_reset();

bool netplay_catchup();
bool netplay_catchup_log(uint32_t frontier);

// Own view for titles that show each player one half of the screen.
void netplay_set_own_view(bool vertical_split, bool (*state_check)());
int netplay_own_view_player();
bool netplay_split_view_rows(uint32_t* pixels, int* width, int rows);
bool netplay_display_view_rect(int width, int height, bool depth24, bool second_mode, int* x, int* y, int* w, int* h);

bool netplay_timing_enabled();
// Hands out the intervals between presents sampled since the last call (at
// most 128, in ms; the caller's array holds 128) and forgets them.
uint32_t netplay_present_gaps_take(uint32_t* out);
// PSX_NETPLAY_TIMING's totals since the last call, in µs: time between
// ticks (the guest's frame work) and inside them (waiting for admission),
// and how many intervals between ticks were measured; then reset.
struct NetplayTimingTotals {
    uint64_t guest_us, admit_us, samples;
};
NetplayTimingTotals netplay_timing_totals_take();
int netplay_active_callback(const char* reason);
void end_netplay_session(const char* reason);
const char* netplay_end_reason_text(const char* key);
const char* netplay_end_text();
bool netplay_ticks_elapsed(uint32_t since, uint32_t now, uint32_t limit);
uint32_t netplay_admit_stall_limit_ms();

void netplay_set_return_to_lobby(bool flag);
bool netplay_return_to_lobby();
void netplay_set_lockstep(bool flag);
bool netplay_lockstep();
// Forgets the cached switches and the session's counters (tests).
void netplay_session_reset();
