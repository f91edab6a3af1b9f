/*
 * Fills a table of netplay functions that answer from one Lobby object in memory, so code that
 * drives a lobby can run without a server. Each function that needs the object finds it through
 * the context pointer. A test sets fields such as results, adapters or the mod plan beforehand,
 * and afterwards reads the calls list, where many of the functions append a short text in call
 * order. Creating or joining a room rebuilds the member list, and sent chat goes through say into
 * the list that is read back. Changes take effect within the call, so polling has nothing to do.
 */
#include "fake_lobby.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace fake_lobby {

namespace {

// The cast holds only for a context that was stored as a Lobby pointer, as the constructor does.
Lobby& L(void* c) { return *static_cast<Lobby*>(c); }

// The size comes from the array type, so it cannot disagree with the buffer, and a bare pointer
// does not compile. Long text is cut and terminated.
template <size_t N>
void put(char (&out)[N], const char* text) {
    std::snprintf(out, N, "%s", text);
}

}  // namespace

Lobby::Lobby() {
    // The functions below are lambdas without captures, since they must convert to plain function
    // pointers; this pointer is their only way to the object. The Lobby therefore has to stay at
    // its address while the table is in use.
    ops.context = this;
    ops.lobby_server_get = [](void*) -> const char* { return "wss://lobby.example"; };
    ops.lobby_server_set = [](void* c, const char* a) { L(c).calls.push_back(std::string("server:") + a); };
    // Only logs the request. Whether the lobby counts as connected is for the test to set.
    ops.lobby_connect = [](void* c) { L(c).calls.push_back("connect"); };
    ops.lobby_connected = [](void* c) { return L(c).connected ? 1 : 0; };
    ops.netplay_poll = [](void*) {};
    ops.set_player_name = [](void* c, const char* n) { L(c).calls.push_back(std::string("name:") + n); };
    ops.refresh_lobbies = [](void* c) { L(c).calls.push_back("refresh"); };
    ops.lobby_count = [](void* c) { return static_cast<int>(L(c).lobbies.size()); };
    // The functions that fetch an entry by index share this form: outside the list they return 0
    // and leave *out untouched.
    ops.lobby_info = [](void* c, int i, LobbyInfo* out) {
        if (i < 0 || i >= static_cast<int>(L(c).lobbies.size())) return 0;
        *out = L(c).lobbies[static_cast<size_t>(i)];
        return 1;
    };
    ops.create_lobby = [](void* c, const char* name, const char* endpoint, const char* password, const LauncherSettings*,
                          int lan, int max) {
        Lobby& l = L(c);
        // The whole request in one text: name Room, endpoint ep, not LAN, 4 players gives
        // "create:Room@ep online 4".
        l.calls.push_back(std::string("create:") + name + "@" + endpoint + (lan ? " lan " : " online ") +
                          std::to_string(max));
        l.last_password = password;
        // The call and the password are already noted, so a failed attempt can be inspected too,
        // while the room state stays as it was.
        if (l.create_result != 0) return l.create_result;
        l.in_room = true;
        l.host = true;
        // Members of an earlier room would otherwise remain and share slots with the new ones.
        l.members.clear();
        // The player is the host in slot 0, with -1 in place of a latency to itself; the guests
        // have 40 and 95.
        l.add_member(0, "Host Player", "acct-host", true, true, -1);
        l.add_member(1, "Guest Two", "acct-guest2", false, false, 40);
        l.add_member(2, "Guest Three", "acct-guest3", false, false, 95);
        return 0;
    };
    ops.join_lobby = [](void* c, const LobbyInfo* lobby, const char* password, const char* bind) {
        Lobby& l = L(c);
        l.calls.push_back("join");
        l.last_password = password;
        l.last_bind = bind;
        l.last_entry = lobby->entry;
        // As with creating, a failure is logged with its arguments but enters no room.
        if (l.join_result != 0) return l.join_result;
        l.in_room = true;
        l.host = false;
        l.members.clear();
        l.add_member(0, "Room Host", "acct-roomhost", false, true, 25);
        // On joining, the player is the guest in slot 1 and someone else hosts, the reverse of a
        // created room.
        l.add_member(1, "Kestrel Fan", "acct-me", true, false, -1);
        return 0;
    };
    // Clears in_room only. The members and the host flag keep their values until the next create
    // or join.
    ops.leave_lobby = [](void* c) {
        L(c).calls.push_back("leave");
        L(c).in_room = false;
    };
    ops.in_lobby = [](void* c) { return L(c).in_room ? 1 : 0; };
    ops.is_host = [](void* c) { return L(c).host ? 1 : 0; };
    ops.member_count = [](void* c) { return static_cast<int>(L(c).members.size()); };
    ops.member_info = [](void* c, int i, LobbyMember* out) {
        if (i < 0 || i >= static_cast<int>(L(c).members.size())) return 0;
        *out = L(c).members[static_cast<size_t>(i)];
        return 1;
    };
    // Changes the slot number and not the place in the list: after a move from 1 to 3, the member
    // at index 1 has slot 3. Index and slot are therefore not interchangeable.
    ops.move_member = [](void* c, int from, int to) {
        Lobby& l = L(c);
        l.calls.push_back("move:" + std::to_string(from) + ">" + std::to_string(to));
        for (LobbyMember& m : l.members)
            if (m.slot == from) m.slot = to;
        return 0;
    };
    // Logged only; the member stays in the list.
    ops.kick_member = [](void* c, int slot) { L(c).calls.push_back("kick:" + std::to_string(slot)); };
    ops.set_lockstep = [](void* c, int on) { L(c).calls.push_back("lockstep:" + std::to_string(on)); };
    // Does not raise the launch flag. A test sets that itself when the launch should appear.
    ops.start_match = [](void* c, const LauncherSettings*) {
        L(c).calls.push_back("start");
        return 0;
    };
    ops.launch_requested = [](void* c) { return L(c).launch ? 1 : 0; };
    ops.launch_record = [](void* c, NetplayHandoff* out) {
        *out = L(c).handoff;
        return 1;
    };
    // The record is copied out whatever the result is, so a failing settle hands over its contents
    // too.
    ops.settle_launch = [](void* c, NetplayHandoff* out) {
        Lobby& l = L(c);
        l.settle_calls++;
        *out = l.settled;
        return l.settle_result;
    };
    ops.default_player_name = [](void* c) -> const char* { return L(c).default_name.c_str(); };
    // Lowers the flag, so launch_requested answers 0 from here on until a test raises it again.
    ops.launch_consumed = [](void* c) {
        L(c).calls.push_back("consumed");
        L(c).launch = false;
    };
    ops.network_adapter = [](void* c, int i, NetworkAdapter* out) {
        if (i < 0 || i >= static_cast<int>(L(c).adapters.size())) return 0;
        *out = L(c).adapters[static_cast<size_t>(i)];
        return 1;
    };
    // Counts the calls besides keeping the value, so setting the same delay twice can be noticed.
    ops.set_input_delay = [](void* c, int f) {
        L(c).input_delay = f;
        L(c).delay_sets++;
    };
    // A negative value means that no delay was chosen, and it reads as 4.
    ops.input_delay_get = [](void* c) { return L(c).input_delay < 0 ? 4 : L(c).input_delay; };
    ops.seat_count = [](void* c) { return L(c).seats; };
    ops.error_code = [](void* c, const LauncherNetplayOps*) -> const char* { return L(c).error.c_str(); };
    ops.clear_error = [](void* c) {
        L(c).calls.push_back("clear_error");
        L(c).error.clear();
    };
    ops.set_rollback_window = [](void* c, int f) { L(c).rollback_window = f; };
    ops.set_rollback = [](void* c, int on) { L(c).calls.push_back("rollback:" + std::to_string(on)); };
    ops.mod_plan_count = [](void* c) { return static_cast<int>(L(c).plan.size()); };
    ops.mod_plan_entry = [](void* c, int i, ModPlanEntry* out) {
        if (i < 0 || i >= static_cast<int>(L(c).plan.size())) return 0;
        *out = L(c).plan[static_cast<size_t>(i)];
        return 1;
    };
    // Counted from the same plan that mod_plan_count reports: three entries with one installed
    // give 2.
    ops.missing_mod_count = [](void* c) {
        return static_cast<int>(std::count_if(L(c).plan.begin(), L(c).plan.end(), [](const ModPlanEntry& e) { return !e.installed; }));
    };
    // The plan entry is not marked as installed, so the missing count stays the same until the
    // test changes the plan.
    ops.download_mod = [](void* c, int i) {
        L(c).calls.push_back("download:" + std::to_string(i));
        return 0;
    };
    // No member changes seat; the configured result is the whole answer.
    ops.request_seat = [](void* c, int slot) {
        L(c).calls.push_back("seat:" + std::to_string(slot));
        return L(c).request_seat_result;
    };
    ops.request_swap = [](void* c, int slot) {
        L(c).calls.push_back("swap:" + std::to_string(slot));
        return 0;
    };
    ops.host_may_spectate = [](void* c) { return L(c).may_spectate ? 1 : 0; };
    ops.chat_send = [](void* c, const char* text) {
        Lobby& l = L(c);
        // Kept before the result is looked at, so the text of a failed send is known although no
        // chat line appears.
        l.chat_sent = text;
        if (l.chat_send_result != 0) return l.chat_send_result;
        // The line is signed by the host's account even if the room was joined as a guest.
        l.say("Host Player", "acct-host", text, true);
        return 0;
    };
    ops.chat_count = [](void* c) { return static_cast<int>(L(c).chat.size()); };
    ops.chat_message = [](void* c, int i, ChatLine* out) {
        if (i < 0 || i >= static_cast<int>(L(c).chat.size())) return 0;
        *out = L(c).chat[static_cast<size_t>(i)];
        return 1;
    };
    ops.online_count = [](void* c) { return static_cast<int>(L(c).online.size()); };
    ops.online_info = [](void* c, int i, OnlinePlayer* out) {
        if (i < 0 || i >= static_cast<int>(L(c).online.size())) return 0;
        *out = L(c).online[static_cast<size_t>(i)];
        return 1;
    };
    ops.signin_available = [](void*) { return 1; };
    // Sign-in completes at once: state 2 is the one for which account_name gives a name.
    ops.signin_start = [](void* c) {
        L(c).calls.push_back("signin");
        L(c).signin = 2;
        return 0;
    };
    ops.signin_state = [](void* c) { return L(c).signin; };
    ops.account_name = [](void* c) -> const char* { return L(c).signin == 2 ? "Kestrel Fan" : ""; };
    ops.set_blocked_accounts = [](void* c, const char* ids) { L(c).blocked = ids; };
    ops.set_network_mode = [](void*, int) {};
    ops.report_message = [](void* c, const ChatLine*, int, const char* reason, const char*) {
        L(c).calls.push_back(std::string("report:") + reason);
        return 0;
    };
}

// Members made here are connected, have the game and share one country; fields not set stay zero.
void Lobby::add_member(int slot, const char* name, const char* account, bool self, bool is_host, int latency) {
    LobbyMember m{};
    m.slot = slot;
    put(m.name, name);
    put(m.account_id, account);
    m.connected = 1;
    m.is_self = self;
    m.is_host = is_host;
    m.latency_ms = latency;
    m.has_game = 1;
    put(m.country, "fr");
    members.push_back(m);
}

// Writes the two numbers as raw 32-bit integers into the first eight bytes of the record, valid
// first and slot after it. For settle(1, 2), bytes 0 to 3 hold 1 and bytes 4 to 7 hold 2; the rest
// is unchanged.
void Lobby::settle(int valid, int slot) {
    const int32_t fields[2] = {valid, slot};
    std::memcpy(settled.bytes, fields, sizeof fields);
}

void Lobby::add_lobby(const char* entry, const char* name, int players, int max, bool locked) {
    LobbyInfo i{};
    put(i.entry, entry);
    put(i.name, name);
    i.players = players;
    i.max_players = max;
    i.locked = locked;
    i.latency_ms = 30;
    put(i.country, "de");
    lobbies.push_back(i);
}

void Lobby::say(const char* sender, const char* account, const char* text, bool own) {
    ChatLine l{};
    put(l.sender, sender);
    put(l.sender_account, account);
    put(l.text, text);
    // The size is taken before the line is added, so the first message is msg-0 with sequence 1.
    // The ids stay distinct as long as the list only grows.
    std::snprintf(l.message_id, sizeof l.message_id, "msg-%zu", chat.size());
    l.own = own;
    l.sequence = static_cast<int>(chat.size()) + 1;
    chat.push_back(l);
}

}  // namespace fake_lobby
