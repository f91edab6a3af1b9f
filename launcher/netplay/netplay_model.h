// The launcher model's netplay part: the lobby browser's and the room's
// state, the dialogs' fields and flags. Part of LauncherModel (its `np`
// member), zeroed with it; netplay_model_init gives the start values.
#pragma once

#include <cstdint>

#include "launcher/netplay/netplay_ops.h"

struct LauncherModel;

inline constexpr int kLocalAddressesMax = 8;

struct NetplayModel {
    int32_t netplay_mode;  // 0 none yet, 1 LAN / Direct IP, 2 online
    int32_t lan_direct;    // a LAN / direct room this machine is in (stands in for the in_lobby operation)
    int32_t selected_lobby;  // -1 none
    char lobby_status[160];  // the one status line of the netplay views and the room

    // The player name prompt.
    char name_edit[64];
    int32_t name_prompt_open;
    int32_t name_prompt_shown;
    char name_error[128];

    // Network settings (the file "saves/netplay/network settings").
    char lobby_server[256];
    int32_t network_settings_open;

    // The lobby being hosted.
    char lobby_name[96];
    char lobby_password[64];
    char lobby_name_error[128];
    char host_error[160];
    char lobby_port_text[16];
    char lan_ip_text[64];  // the advertised address
    char preferred_ip[64];
    int32_t adapter_count;
    NetworkAdapter adapters[kLocalAddressesMax];
    char lan_address[96];  // the room's address (host, ":", port) of a LAN room
    int32_t hosting_lan;
    int32_t room_seats;  // the room's seats
    int32_t max_players_choice;
    int32_t rollback_enabled;
    int32_t input_delay_frames;
    int32_t input_delay_locked;
    int32_t rollback_window;
    int32_t rollback_window_locked;

    // Joining.
    char direct_address[64];
    char direct_port_text[16];
    char join_password[64];

    // Dialog flags.
    int32_t create_lobby_open;
    int32_t password_prompt_open;
    int32_t join_direct_open;
    int32_t automatch_queue_open;
    int32_t match_offer_seen;
    int32_t moderation_list_open;
    int32_t report_open;
    ChatLine reported_message;
    int32_t report_reason;  // 0..6
    char report_note[512];
    char report_error[160];

    // Chats: the server's (lobby browser) and the room's.
    char server_chat_edit[256];
    int32_t server_chat_last_sequence;
    int32_t server_chat_refocus;
    char chat_edit[256];
    int32_t chat_last_sequence;
    int32_t chat_refocus;

    // The room.
    int32_t room_settings_requested;
    int32_t room_mods_requested;
    int32_t lobby_settings_open;
    int32_t lobby_mods_open;
    int32_t room_input_delay;       // 2..20
    int32_t manual_input_delay;
    int32_t room_input_prediction;  // 2..16
    int32_t manual_input_prediction;
    int32_t room_rollback;
    char public_ip[64];
    int32_t public_ip_fetched;
    char relay_text[200];
    char mod_error[256];
};

// Start values (selection -1, port 7777, the library's defaults through
// slots 7, 32, 39 and 117 when netplay is offered).
void netplay_model_init(LauncherModel* m);
// The operations table when netplay is offered, else null.
const LauncherNetplayOps* netplay_ops(const LauncherModel* m);
// This machine's seat (0-based) for player 1's card: a settled match's
// slot, else the seat of the first lobby member named like the player (the
// settings' name, or the library's default), else 0.
int launcher_netplay_seat(const LauncherModel* m);
