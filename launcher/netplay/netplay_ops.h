// The table through which the launcher reaches the netplay library, and the
// records that cross it. The library is not part of this program: a build
// without it hands the launcher no table, and every netplay screen stays
// out of reach. The table is a plain C layout: slot 0 is the library's
// context, passed back as the first argument of every operation; every
// other slot is a function pointer that may be null (the caller then
// skips the call and uses its documented fallback). Slot numbers count
// pointer-sized entries and are fixed: a library fills the slots it
// offers and leaves the rest null. Records are zero-filled by the caller
// before an operation fills them; returned texts belong to the library
// and are read only until the next call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

struct LauncherSettings;

// One lobby of the list. entry is a server lobby id, or "lan:" + host +
// ":" + port for a LAN / direct-address lobby; a record holding only such
// an entry text is a valid argument of join_lobby.
struct LobbyInfo {
    char entry[96];
    char name[96];  // empty: "Unnamed lobby"
    int32_t players;
    int32_t latency_ms;  // below 0: unknown
    int32_t link_kind;   // two linked consoles
    int32_t max_players;  // below 2: unknown
    int32_t locked;      // a password is needed
    char country[4];
    int32_t spectators_allowed;
    int32_t spectator_limit;
    int32_t spectator_count;
    int32_t latency_estimate;
    uint8_t reserved[8];
};

struct LobbyMember {
    int32_t slot;  // seats 0..7; spectator rows from spectator_base upward
    char name[64];  // empty: a free row
    char account_id[40];
    int32_t connected;
    int32_t is_host;
    int32_t latency_ms;  // negative: unknown
    int32_t is_self;
    int32_t bios_reported;
    int32_t has_retail_bios;
    int32_t runs_openbios;
    int32_t is_spectator;
    int32_t memcard_capable;
    int32_t has_memcard;
    int32_t memcard_offered;
    char country[4];
    int32_t has_game;
    int32_t missing_mods;
    int32_t missing_files;
    char files[256];  // "package/feature" pairs joined by ";"
};

// The launch record; byte 0 nonzero means present, the rest goes verbatim
// into the settings block for the runtime's netplay start. A settled match
// begins with two 32-bit fields: valid (nonzero once settled) and slot (the
// local seat); handoff_valid and handoff_slot read them.
struct NetplayHandoff {
    uint8_t bytes[248];
};

inline int32_t handoff_field(const NetplayHandoff& h, size_t at) {
    int32_t v;
    std::memcpy(&v, h.bytes + at, sizeof v);
    return v;
}
inline int32_t handoff_valid(const NetplayHandoff& h) { return handoff_field(h, 0); }
inline int32_t handoff_slot(const NetplayHandoff& h) { return handoff_field(h, 4); }

struct NetworkAdapter {
    char address[64];
    char label[64];
};

struct ChatLine {
    char sender[64];
    char message_id[40];
    char sender_account[40];
    char text[256];
    int32_t own;
    int32_t system_notice;
    int32_t sequence;
};

struct ModPlanEntry {
    char package_id[96];
    char version[32];
    char title[64];
    int32_t installed;
    char status[96];
    int32_t builtin;
    uint8_t reserved0[4];
    char host_runs[192];  // one item a line
    char file_inputs[192];  // ids separated by ","
};

struct OnlinePlayer {
    char account_id[40];
    char name[64];
    int32_t is_self;
    int32_t in_lobby;
    int32_t hosting;
    char lobby_name[96];
    char country[4];
};

struct QueueInfo {
    char id[64];
    char label[96];
    char description[256];
    char release[64];
};

struct MatchInfo {
    char opponent[64];
    char handle[64];
    char queue_label[96];
    char country[4];
    int32_t latency_ms;  // below 0: unknown
    int32_t seconds_left;
};

static_assert(sizeof(LobbyInfo) == 240 && offsetof(LobbyInfo, max_players) == 204 && offsetof(LobbyInfo, locked) == 208);
static_assert(sizeof(LobbyMember) == 424 && offsetof(LobbyMember, connected) == 108 &&
              offsetof(LobbyMember, country) == 152 && offsetof(LobbyMember, files) == 168);
static_assert(sizeof(NetplayHandoff) == 248 && sizeof(NetworkAdapter) == 128);
static_assert(sizeof(ChatLine) == 412 && offsetof(ChatLine, text) == 144 && offsetof(ChatLine, sequence) == 408);
static_assert(sizeof(ModPlanEntry) == 684 && offsetof(ModPlanEntry, installed) == 192 &&
              offsetof(ModPlanEntry, status) == 196 && offsetof(ModPlanEntry, builtin) == 292 &&
              offsetof(ModPlanEntry, host_runs) == 300 && offsetof(ModPlanEntry, file_inputs) == 492);

struct LauncherNetplayOps {
    void* context;                                                              // 0
    const char* (*lobby_server_get)(void*);                                     // 1 the server address in use
    void (*lobby_server_set)(void*, const char* address);                      // 2
    void (*lobby_connect)(void*);                                               // 3
    int (*lobby_connected)(void*);                                              // 4
    void (*netplay_poll)(void*);                                                // 5 once a frame of a netplay view
    void (*set_player_name)(void*, const char* name);                          // 6
    const char* (*default_player_name)(void*);                                  // 7
    void (*refresh_lobbies)(void*);                                             // 8
    int (*lobby_count)(void*);                                                  // 9
    int (*lobby_info)(void*, int index, LobbyInfo* out);                       // 10
    int (*local_address)(void*, char* out, int size);                           // 11
    int (*public_address)(void*, char* out, int size, const LauncherNetplayOps* table);  // 12
    // 0 created; -4 the port is in use or no port is free.
    int (*create_lobby)(void*, const char* name, const char* endpoint, const char* password,
                        const LauncherSettings* settings, int lan, int max_players);  // 13
    // 0 joined; -2 wrong password; -3 nothing answered at that address.
    int (*join_lobby)(void*, const LobbyInfo* lobby, const char* password, const char* bind);  // 14
    void (*leave_lobby)(void*);                                                 // 15
    int (*in_lobby)(void*);                                                     // 16 this machine is in a room
    int (*is_host)(void*);                                                      // 17
    int (*member_count)(void*);                                                 // 18
    int (*member_info)(void*, int index, LobbyMember* out);                    // 19
    int (*move_member)(void*, int from, int to);                                // 20 0 done
    void (*kick_member)(void*, int slot);                                       // 21
    void* slot_22;
    void (*set_lockstep)(void*, int on);                                        // 23
    int (*start_match)(void*, const LauncherSettings* settings);               // 24 0 accepted
    int (*launch_requested)(void*);                                             // 25 the launch record is ready
    void* slot_26;                                                              // launch hand-off (entry)
    int (*settle_launch)(void*, NetplayHandoff* out);                           // 27 nonzero: settled
    int (*launch_record)(void*, NetplayHandoff* out);                          // 28
    void (*launch_consumed)(void*);                                             // 29
    void* slot_30;
    int (*network_adapter)(void*, int index, NetworkAdapter* out);             // 31 0 ends the list
    int (*input_delay_get)(void*);                                              // 32
    void (*set_input_delay)(void*, int frames);                                 // 33
    int (*seat_count)(void*);                                                   // 34 below 2 unknown
    const char* (*error_code)(void*, const LauncherNetplayOps* table);         // 35
    void (*clear_error)(void*);                                                 // 36
    int (*input_prediction)(void*);                                             // 37
    void (*set_input_prediction)(void*, int frames);                            // 38
    int (*rollback_get)(void*);                                                 // 39
    void (*set_rollback)(void*, int on);                                        // 40
    int (*multitap_analog)(void*);                                              // 41
    void (*set_rollback_window)(void*, int frames);                             // 42
    void (*set_multitap_analog)(void*, int on);                                 // 43
    void (*cancel_mod_downloads)(void*);                                        // 44
    int (*lobby_connecting)(void*);                                             // 45
    int (*mod_download_progress)(void*);                                        // 46 0..99 while a download-all runs
    int (*mod_transfer_error)(void*, char* out, int size);                     // 47
    int (*linked_consoles)(void*);                                              // 48
    int (*lobby_kind)(void*);                                                   // 49 1 linked consoles
    void (*lobby_mods_changed)(void*);                                          // 50
    int (*mod_plan_count)(void*);                                               // 51
    int (*mod_plan_entry)(void*, int index, ModPlanEntry* out);                // 52
    int (*link_lobby_supported)(void*);                                         // 53
    int (*link_lobby_kind)(void*);                                              // 54
    void (*set_link_lobby_kind)(void*, int kind);                               // 55
    int (*missing_mod_count)(void*);                                            // 56
    int (*download_all_mods)(void*);                                            // 57 0 started
    int (*mod_downloads_supported)(void*);                                      // 58 missing: supported
    int (*lockstep_forced)(void*);                                              // 59
    int (*download_mod)(void*, int index);                                      // 60 0 started, -2 busy
    int (*mod_entry_progress)(void*, int index);                                // 61 0..99, -2 failed
    int (*request_seat)(void*, int slot);                                       // 62 0 granted
    int (*request_swap)(void*, int slot);                                       // 63 0 sent
    int (*pending_swap_request)(void*, char* name64, int* slot);               // 64
    void (*answer_swap)(void*, int accept);                                     // 65
    int (*swap_result)(void*);                                                  // 66 -1 declined, 1 waiting, 2 done
    void (*ack_swap_result)(void*);                                             // 67
    int (*spectators_enabled)(void*);                                           // 68
    int (*spectator_capacity)(void*);                                           // 69
    int (*spectators_allowed)(void*);                                           // 70
    void (*set_spectators_allowed)(void*, int on);                              // 71
    int (*spectator_base)(void*, int zero);                                     // 72 below 1: no spectator rows
    void (*set_memcard_offer)(void*, int has_card, int offer);                  // 73 offer -1: unchanged
    int (*guest_memcards_allowed)(void*);                                       // 74 missing: allowed
    void (*set_guest_memcards_allowed)(void*, int on);                          // 75
    int (*host_may_spectate)(void*);                                            // 76
    int (*connection_type_count)(void*);                                        // 77
    const char* (*connection_type_name)(void*, int index, int* id);             // 78
    int (*connection_type)(void*);                                              // 79
    void (*set_connection_type)(void*, int id);                                 // 80
    int (*match_relay_text)(void*, char* out, int size);                       // 81
    void (*set_local_ready)(void*, int ready);                                  // 82
    int (*guest_link_pending)(void*);                                           // 83
    int (*online_count)(void*);                                                 // 84
    int (*online_info)(void*, int index, OnlinePlayer* out);                   // 85
    int (*chat_send)(void*, const char* text);                                  // 86 0 sent
    int (*chat_count)(void*);                                                   // 87
    int (*chat_message)(void*, int index, ChatLine* out);                      // 88
    int (*name_rejected)(void*, const char* name);                              // 89
    int (*signin_available)(void*);                                             // 90
    int (*signin_start)(void*);                                                 // 91 0 started
    int (*signin_state)(void*);                                                 // 92 0 out, 1 pending, 2 in, 3 failed
    const char* (*account_name)(void*);                                         // 93
    const char* (*account_handle)(void*);                                       // 94
    const char* (*signin_error)(void*);                                         // 95
    void (*sign_out)(void*);                                                    // 96
    int (*set_account_name)(void*, const char* name);                           // 97 nonzero: refused
    int (*report_message)(void*, const ChatLine* lines, int count, const char* reason, const char* note);  // 98
    void (*set_blocked_accounts)(void*, const char* ids);                       // 99
    void (*set_network_mode)(void*, int mode);                                  // 100 1 LAN/Direct IP, 2 online
    int (*automatch_available)(void*);                                          // 101
    int (*automatch_queue_count)(void*);                                        // 102
    int (*queue_info)(void*, int index, QueueInfo* out);                       // 103
    int (*automatch_join)(void*, const char* queue);                            // 104 0 queued
    void (*automatch_leave)(void*);                                             // 105
    int (*queue_state)(void*);                                                  // 106 0 idle, 1 queued, 2 offer, 3 accepted
    int (*queue_seconds)(void*);                                                // 107
    int (*queue_waiting)(void*);                                                // 108
    int (*match_info)(void*, MatchInfo* out);                                  // 109
    void (*match_answer)(void*, int accept);                                    // 110
    const char* (*matchmaking_text)(void*);                                     // 111
    void* slot_112;
    void* slot_113;
    void* slot_114;
    void* slot_115;
    int (*lobby_seat_count)(void*, int lan);                                    // 116
    int (*rollback_for_players)(void*, int players);                            // 117 below 0 unknown
    void* slot_118;                                                             // launch hand-off (entry)
    void* slot_119;
    void (*first_open_a)(void*, int one);                                       // 120
    void* slot_121;
    void* slot_122;
    void* slot_123;
    void (*first_open_b)(void*, int one);                                       // 124
};

#define KX_NETPLAY_SLOT(name, n) static_assert(offsetof(LauncherNetplayOps, name) == (n) * sizeof(void*), #name)
KX_NETPLAY_SLOT(lobby_server_get, 1);
KX_NETPLAY_SLOT(netplay_poll, 5);
KX_NETPLAY_SLOT(lobby_info, 10);
KX_NETPLAY_SLOT(create_lobby, 13);
KX_NETPLAY_SLOT(in_lobby, 16);
KX_NETPLAY_SLOT(member_info, 19);
KX_NETPLAY_SLOT(set_lockstep, 23);
KX_NETPLAY_SLOT(launch_requested, 25);
KX_NETPLAY_SLOT(settle_launch, 27);
KX_NETPLAY_SLOT(input_delay_get, 32);
KX_NETPLAY_SLOT(set_input_delay, 33);
KX_NETPLAY_SLOT(rollback_get, 39);
KX_NETPLAY_SLOT(set_rollback, 40);
KX_NETPLAY_SLOT(set_rollback_window, 42);
KX_NETPLAY_SLOT(lobby_connecting, 45);
KX_NETPLAY_SLOT(link_lobby_supported, 53);
KX_NETPLAY_SLOT(set_link_lobby_kind, 55);
KX_NETPLAY_SLOT(lockstep_forced, 59);
KX_NETPLAY_SLOT(spectators_allowed, 70);
KX_NETPLAY_SLOT(set_spectators_allowed, 71);
KX_NETPLAY_SLOT(online_count, 84);
KX_NETPLAY_SLOT(chat_message, 88);
KX_NETPLAY_SLOT(signin_state, 92);
KX_NETPLAY_SLOT(set_blocked_accounts, 99);
KX_NETPLAY_SLOT(set_network_mode, 100);
KX_NETPLAY_SLOT(matchmaking_text, 111);
KX_NETPLAY_SLOT(lobby_seat_count, 116);
KX_NETPLAY_SLOT(rollback_for_players, 117);
KX_NETPLAY_SLOT(first_open_a, 120);
KX_NETPLAY_SLOT(first_open_b, 124);
#undef KX_NETPLAY_SLOT
