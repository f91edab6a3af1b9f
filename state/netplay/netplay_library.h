// The netplay library's flat operations. Transport, lobby client, input
// exchange and the rollback engine belong to that library, which this build
// does not carry: every operation goes to the provider installed here, and
// the built-in provider answers as a build without the library must (no
// session ever runs, a start fails, nothing opens a socket). A linked
// library, or a test's scripted double, installs its own provider.
#pragma once

#include <cstddef>
#include <cstdint>

struct CpuState;
struct NetplayConfig;
struct NetplayPadRecord;

struct NetplayLibrary {
    // session life cycle
    void (*init)();
    void (*set_disc_fingerprint)(const char* text);
    int (*start)(const NetplayConfig* config);
    const char* (*transport_name)();
    void (*bind_runtime)();
    void (*runtime_ready)(CpuState* cpu);
    int (*launcher_handoff)();
    const void* (*launch_record)();
    const void* (*mod_plan_offer)();
    void (*shutdown)();
    int (*lobby_disconnect)();
    void (*lobby_shutdown)();
    void (*after_session)();
    // per-frame drive
    void (*poll)();
    void (*send_pending)();
    bool (*link_up)();
    bool (*state_barrier_pending)();
    int (*pump)();
    bool (*peer_disconnected)(int pump_result);
    bool (*load_failed)();
    void (*stall_info)(char* text, size_t size, uint32_t* tick, int32_t* lead);
    void (*link_status_text)(char* text, size_t size);
    void (*service)();
    bool (*input_desync)(uint32_t* tick, uint32_t* local_hash, uint32_t* remote_hash);
    bool (*input_hold)();
    int (*local_pad_slot)();
    int (*input_player)();
    bool (*input_blocked)();
    void (*note_local_capture)(int port, bool keyboard, bool start, uint16_t buttons);
    void (*submit_local_input)(const NetplayPadRecord* record);
    bool (*frame_ready)();
    void (*end_frame)(int flag);
    uint32_t (*sim_tick)();
    int (*frames_due)();
    void (*frames_consumed)();
    void (*host_frame)();
    void (*on_safe_point)(CpuState* cpu, uint32_t hint_pc);
    void (*note_frame_flip)();
    bool (*view_rect)(int width, int height, int* x, int* y, int* w, int* h);
    void (*note_state_loaded)();
    // queries
    bool (*active)();
    bool (*resimulating)();
    int (*local_player_index)();
    bool (*is_host)();
    int (*host_save_slot)(int slot);
    int (*host_load_slot)(int slot);
    bool (*rollback_enabled)();
    uint32_t (*resolved_through)();
    void (*architecture_info)(char* text, size_t size, uint32_t* max_players, uint32_t* players);
    bool (*cd_trace_enabled)();
    // lobby client
    int (*lobby_connect)(char* text, size_t size);
    int (*lobby_connect_to)(const char* url, char* text, size_t size);
    const char* (*library_version)();
    int (*bios_id)(char* text, size_t size, uint32_t* word_a, uint32_t* word_b, int* flag);
};

// The answers of a build without the library.
const NetplayLibrary& netplay_no_library();
// Installs a provider (null: back to the no-library answers).
void netplay_library_install(const NetplayLibrary* library);
// Hands the machine netplay's flags (core/hooks/session_flags.h); installing
// a library does it too.
void netplay_register_session_flags();
// Whether a real library (not the built-in answers) is installed.
bool netplay_library_present();

void netplay_init();
void netplay_set_disc_fingerprint(const char* text);
int netplay_start(const NetplayConfig* config);
const char* netplay_transport_name();
void netplay_bind_runtime();
void netplay_runtime_ready(CpuState* cpu);
int netplay_launcher_handoff();
const void* netplay_launch_record();
const void* netplay_mod_plan_offer();
void netplay_shutdown();
int netplay_lobby_disconnect();
void netplay_lobby_shutdown();
void netplay_after_session();

void netplay_poll();
void netplay_send_pending();
bool netplay_link_up();
bool netplay_state_barrier_pending();
int netplay_pump();
bool netplay_peer_disconnected(int pump_result);
bool netplay_load_failed();
void netplay_stall_info(char* text, size_t size, uint32_t* tick, int32_t* lead);
void netplay_link_status_text(char* text, size_t size);
void netplay_service();
bool netplay_input_desync(uint32_t* tick, uint32_t* local_hash, uint32_t* remote_hash);
bool netplay_input_hold();
int netplay_local_pad_slot();
int netplay_input_player();
bool netplay_input_blocked();
void netplay_note_local_capture(int port, bool keyboard, bool start, uint16_t buttons);
void netplay_submit_local_input(const NetplayPadRecord* record);
bool netplay_frame_ready();
void netplay_end_frame(int flag);
uint32_t netplay_sim_tick();
int netplay_frames_due();
void netplay_frames_consumed();
void netplay_host_frame();
void netplay_on_safe_point(CpuState* cpu, uint32_t hint_pc);
void netplay_note_frame_flip();
bool netplay_view_rect(int width, int height, int* x, int* y, int* w, int* h);
void netplay_note_state_loaded();

bool netplay_active();
bool netplay_resimulating();
int netplay_local_player_index();
bool netplay_is_host();
bool netplay_host_save_slot(int slot);
bool netplay_host_load_slot(int slot);
bool netplay_rollback_enabled();
uint32_t netplay_resolved_through();
void netplay_architecture_info(char* text, size_t size, uint32_t* max_players, uint32_t* players);
bool netplay_cd_trace_enabled();

// PSX_NET_LOBBY_URL when set and non-empty, else the built-in endpoint.
const char* netplay_lobby_url();
int netplay_lobby_connect(char* text, size_t size);
int netplay_lobby_connect_to(const char* url, char* text, size_t size);
const char* netplay_library_version();
int netplay_bios_id(char* text, size_t size, uint32_t* word_a, uint32_t* word_b, int* flag);
