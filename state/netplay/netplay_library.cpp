/*
 * Routes the flat netplay calls through one table of function pointers, so the rest of the program
 * links and runs the same with or without a netplay library. The table starts as a built-in one
 * whose answers describe a program with no session: starting fails, nothing is active and output
 * values are zeroed. Installing another table switches the calls over at once, because each
 * wrapper looks the table up anew. Installation also registers the session flag hooks. Apart from
 * the lobby address, which comes from the environment, the wrappers add no state or checks of
 * their own.
 */
#include "state/netplay/netplay_library.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/hooks/session_flags.h"

namespace {

// A zeroed record stands for the launch record and the mod plan offer: the
// present word and every flag read as 0.
alignas(8) const uint8_t kZeroRecord[4096] = {};

// Accepts a null or zero-sized buffer by doing nothing; otherwise the text is cut to fit and
// terminated, so "off" in a 3-byte buffer becomes "of".
void write_text(char* text, size_t size, const char* value) {
    if (text != nullptr && size > 0) std::snprintf(text, size, "%s", value);
}

// These small functions fill the many table slots that share a signature and an answer; slots with
// parameters use lambdas instead.
void nothing() {}
bool no() { return false; }
int zero() { return 0; }
int minus_one() { return -1; }
const void* zero_record() { return kZeroRecord; }

// The entries are matched to NetplayLibrary by position alone, so a new operation must be added at
// the same place in both. Swapping two neighbours of the same type, such as link_up and
// state_barrier_pending, would still compile and quietly give wrong answers. No slot is null,
// which is why the wrappers below can call without testing. Here start returns -1 and frame_ready
// returns true, so a caller that waits for a frame is not held up.
const NetplayLibrary kNoLibrary = {
    nothing,                                   // init
    [](const char*) {},                        // set_disc_fingerprint
    [](const NetplayConfig*) { return -1; },   // start
    [] { return "none"; },                     // transport_name
    nothing,                                   // bind_runtime
    [](CpuState*) {},                          // runtime_ready
    zero,                                      // launcher_handoff
    zero_record,                               // launch_record
    zero_record,                               // mod_plan_offer
    nothing,                                   // shutdown
    minus_one,                                 // lobby_disconnect
    nothing,                                   // lobby_shutdown
    nothing,                                   // after_session
    nothing,                                   // poll
    nothing,                                   // send_pending
    no,                                        // link_up
    no,                                        // state_barrier_pending
    [] { return 1500; },                       // pump
    [](int) { return false; },                 // peer_disconnected
    no,                                        // load_failed
    [](char* text, size_t size, uint32_t* tick, int32_t* lead) {
        write_text(text, size, "off");
        // The outputs are written even without a session, so a caller that passes uninitialised
        // variables still reads defined values; null pointers are allowed.
        if (tick != nullptr) *tick = 0;
        if (lead != nullptr) *lead = 0;
    },
    [](char* text, size_t size) { write_text(text, size, "off"); },
    nothing,                                   // service
    [](uint32_t*, uint32_t*, uint32_t*) { return false; },
    no,                                        // input_hold
    zero,                                      // local_pad_slot
    minus_one,                                 // input_player
    no,                                        // input_blocked
    [](int, bool, bool, uint16_t) {},          // note_local_capture
    [](const NetplayPadRecord*) {},            // submit_local_input
    [] { return true; },                       // frame_ready
    [](int) {},                                // end_frame
    [] { return 0u; },                         // sim_tick
    zero,                                      // frames_due
    nothing,                                   // frames_consumed
    nothing,                                   // host_frame
    [](CpuState*, uint32_t) {},                // on_safe_point
    nothing,                                   // note_frame_flip
    [](int, int, int*, int*, int*, int*) { return false; },
    nothing,                                   // note_state_loaded
    no,                                        // active
    no,                                        // resimulating
    minus_one,                                 // local_player_index
    no,                                        // is_host
    [](int) { return 0; },                     // host_save_slot
    [](int) { return 0; },                     // host_load_slot
    no,                                        // rollback_enabled
    [] { return 0u; },                         // resolved_through
    [](char* text, size_t size, uint32_t* max_players, uint32_t* players) {
        write_text(text, size, "off");
        // Zero for both counts, like the "off" text, tells the caller that no architecture is in
        // use.
        if (max_players != nullptr) *max_players = 0;
        if (players != nullptr) *players = 0;
    },
    no,                                        // cd_trace_enabled
    [](char* text, size_t size) {
        // Gives the reason along with the -1, so the caller has something to show for the failed
        // connection.
        write_text(text, size, "this build has no lobby client");
        return -1;
    },
    [](const char*, char* text, size_t size) {
        write_text(text, size, "this build has no lobby client");
        return -1;
    },
    [] { return "0.1.0"; },                    // library_version
    [](char* text, size_t size, uint32_t* word_a, uint32_t* word_b, int* flag) {
        // "openbios" needs 8 characters and a terminator, hence 9. A smaller buffer fails as a
        // whole instead of returning a shortened identifier, and the other outputs are then left
        // unwritten.
        if (text == nullptr || size < 9) return -1;
        write_text(text, size, "openbios");
        if (word_a != nullptr) *word_a = 0;
        if (word_b != nullptr) *word_b = 0;
        if (flag != nullptr) *flag = 0;
        return 0;
    },
};

// Points at the caller's table rather than a copy, so an installed table has to stay alive until
// another is installed. Nothing synchronises the switch.
const NetplayLibrary* installed = &kNoLibrary;

// Read afresh for each call, so no wrapper can hold on to a table that has been replaced.
const NetplayLibrary& lib() { return *installed; }

}  // namespace

const NetplayLibrary& netplay_no_library() { return kNoLibrary; }
void netplay_library_install(const NetplayLibrary* library) {
    // Null restores the built-in table, which keeps the pointer valid to follow in lib().
    installed = library != nullptr ? library : &kNoLibrary;
    netplay_register_session_flags();
}
void netplay_register_session_flags() {
    // The hooks receive the forwarding functions, not the provider's own pointers. They therefore
    // follow a later install without being registered again, and registering twice does no harm.
    session_flag_hooks.netplay_active = netplay_active;
    session_flag_hooks.netplay_resimulating = netplay_resimulating;
    session_flag_hooks.netplay_cd_trace_enabled = netplay_cd_trace_enabled;
    session_flag_hooks.netplay_sim_tick = netplay_sim_tick;
}
// Compares addresses, not behaviour: a scripted table counts as present even if it gives the same
// answers as the built-in one, while installing the table from netplay_no_library counts as
// absent.
bool netplay_library_present() { return installed != &kNoLibrary; }

void netplay_init() { lib().init(); }
void netplay_set_disc_fingerprint(const char* text) { lib().set_disc_fingerprint(text); }
// The config pointer is passed through as it is; range checking is the job of netplay_config_check
// and has to be done before this call.
int netplay_start(const NetplayConfig* config) { return lib().start(config); }
const char* netplay_transport_name() { return lib().transport_name(); }
void netplay_bind_runtime() { lib().bind_runtime(); }
void netplay_runtime_ready(CpuState* cpu) { lib().runtime_ready(cpu); }
int netplay_launcher_handoff() { return lib().launcher_handoff(); }
// Readers use fixed offsets into this record, so a provider must return one long enough for them;
// the built-in record is 4096 zero bytes.
const void* netplay_launch_record() { return lib().launch_record(); }
const void* netplay_mod_plan_offer() { return lib().mod_plan_offer(); }
void netplay_shutdown() { lib().shutdown(); }
int netplay_lobby_disconnect() { return lib().lobby_disconnect(); }
void netplay_lobby_shutdown() { lib().lobby_shutdown(); }
void netplay_after_session() { lib().after_session(); }

void netplay_poll() { lib().poll(); }
void netplay_send_pending() { lib().send_pending(); }
bool netplay_link_up() { return lib().link_up(); }
bool netplay_state_barrier_pending() { return lib().state_barrier_pending(); }
int netplay_pump() { return lib().pump(); }
// Takes the result of the same pass's netplay_pump, or 0 when the pump was skipped, as
// netplay_frame_tick does while the link is down or a state barrier is pending.
bool netplay_peer_disconnected(int pump_result) { return lib().peer_disconnected(pump_result); }
bool netplay_load_failed() { return lib().load_failed(); }
// The wrapper does not clear the outputs itself; what they hold afterwards depends on the
// installed table.
void netplay_stall_info(char* text, size_t size, uint32_t* tick, int32_t* lead) {
    lib().stall_info(text, size, tick, lead);
}
void netplay_link_status_text(char* text, size_t size) { lib().link_status_text(text, size); }
void netplay_service() { lib().service(); }
bool netplay_input_desync(uint32_t* tick, uint32_t* local_hash, uint32_t* remote_hash) {
    return lib().input_desync(tick, local_hash, remote_hash);
}
bool netplay_input_hold() { return lib().input_hold(); }
int netplay_local_pad_slot() { return lib().local_pad_slot(); }
int netplay_input_player() { return lib().input_player(); }
bool netplay_input_blocked() { return lib().input_blocked(); }
void netplay_note_local_capture(int port, bool keyboard, bool start, uint16_t buttons) {
    lib().note_local_capture(port, keyboard, start, buttons);
}
void netplay_submit_local_input(const NetplayPadRecord* record) { lib().submit_local_input(record); }
bool netplay_frame_ready() { return lib().frame_ready(); }
void netplay_end_frame(int flag) { lib().end_frame(flag); }
uint32_t netplay_sim_tick() { return lib().sim_tick(); }
int netplay_frames_due() { return lib().frames_due(); }
void netplay_frames_consumed() { lib().frames_consumed(); }
void netplay_host_frame() { lib().host_frame(); }
void netplay_on_safe_point(CpuState* cpu, uint32_t hint_pc) { lib().on_safe_point(cpu, hint_pc); }
void netplay_note_frame_flip() { lib().note_frame_flip(); }
bool netplay_view_rect(int width, int height, int* x, int* y, int* w, int* h) {
    return lib().view_rect(width, height, x, y, w, h);
}
void netplay_note_state_loaded() { lib().note_state_loaded(); }

bool netplay_active() { return lib().active(); }
bool netplay_resimulating() { return lib().resimulating(); }
int netplay_local_player_index() { return lib().local_player_index(); }
bool netplay_is_host() { return lib().is_host(); }
// The table answers with an int, and any non-zero value, negative ones included, counts as true
// here. The built-in 0 becomes false.
bool netplay_host_save_slot(int slot) { return lib().host_save_slot(slot) != 0; }
bool netplay_host_load_slot(int slot) { return lib().host_load_slot(slot) != 0; }
bool netplay_rollback_enabled() { return lib().rollback_enabled(); }
uint32_t netplay_resolved_through() { return lib().resolved_through(); }
void netplay_architecture_info(char* text, size_t size, uint32_t* max_players, uint32_t* players) {
    lib().architecture_info(text, size, max_players, players);
}
bool netplay_cd_trace_enabled() { return lib().cd_trace_enabled(); }

const char* netplay_lobby_url() {
    const char* v = std::getenv("PSX_NET_LOBBY_URL");
    // An empty variable counts as unset, so it cannot produce an empty address. The returned
    // pointer belongs to the environment or to a literal and must not be freed.
    return v != nullptr && v[0] != 0 ? v : "ws://lobby.kestrelix.net:8765";
}
int netplay_lobby_connect(char* text, size_t size) { return lib().lobby_connect(text, size); }
int netplay_lobby_connect_to(const char* url, char* text, size_t size) { return lib().lobby_connect_to(url, text, size); }
const char* netplay_library_version() { return lib().library_version(); }
// The result is 0 on success and -1 on failure with the built-in table, so it must not be tested
// as a boolean.
int netplay_bios_id(char* text, size_t size, uint32_t* word_a, uint32_t* word_b, int* flag) {
    return lib().bios_id(text, size, word_a, word_b, flag);
}
