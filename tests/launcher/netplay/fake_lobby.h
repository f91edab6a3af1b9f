// A stand-in for the netplay library's lobby operations, for the netplay
// screens' tests only: a lobby list, a room with members, chat, sign-in
// and matchmaking held in one record, with the calls it received.
#pragma once

#include <string>
#include <vector>

#include "launcher/netplay/netplay_ops.h"

namespace fake_lobby {

struct Lobby {
    LauncherNetplayOps ops{};
    // Server side.
    bool connected = true;
    int signin = 0;  // the signin_state answer
    std::vector<LobbyInfo> lobbies;
    std::vector<OnlinePlayer> online;
    std::vector<ChatLine> chat;
    int chat_send_result = 0;
    // The room.
    bool in_room = false;
    bool host = false;
    int seats = 4;
    std::vector<LobbyMember> members;
    int join_result = 0;
    int create_result = 0;
    int request_seat_result = 0;
    bool may_spectate = false;
    std::vector<NetworkAdapter> adapters;
    std::string error;
    std::vector<ModPlanEntry> plan;
    NetplayHandoff handoff{};
    bool launch = false;
    // A settled match: settle_launch answers settle_result with this record.
    int settle_result = 0;
    NetplayHandoff settled{};
    int settle_calls = 0;
    std::string default_name;  // default_player_name's answer
    // What was asked.
    std::vector<std::string> calls;
    std::string last_password, last_bind, last_entry, blocked, chat_sent;
    int input_delay = -1, rollback_window = -1, delay_sets = 0;

    Lobby();
    void add_member(int slot, const char* name, const char* account, bool self, bool is_host, int latency);
    void add_lobby(const char* entry, const char* name, int players, int max, bool locked);
    void say(const char* sender, const char* account, const char* text, bool own);
    void settle(int valid, int slot);  // the settled record's first two fields
};

}  // namespace fake_lobby
