/*
 * Carries out the lobby screens' actions by calling the netplay library through a table of
 * function pointers and leaving the outcome in NetplayModel. Table entries may be null, so they
 * are tested here or by the calling function before use. Joining and hosting end by recording the
 * room's address and seats, and leaving clears that record. A match start sends the timing
 * settings first; the launch then copies the library's hand-off record into the settings and asks
 * the launcher to exit. File-level variables remember whether the network settings were read and
 * which block list was sent last.
 */
#include "launcher/netplay/lobby_actions.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/model/launcher_jobs.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/remembered_picks.h"
#include "launcher/netplay/moderation.h"
#include "launcher/netplay/network_settings.h"
#include "launcher/netplay/udp_ports.h"
#include "modhost/catalog/catalog_api.h"
#include "launcher/pickers/picker_request.h"

namespace {

// The array size comes from the type, so this works on real arrays only. Text is cut to N - 1
// bytes and null becomes empty. memmove permits a source that lies inside the destination.
template <size_t N>
void set_text(char (&out)[N], const char* text) {
    const size_t n = text != nullptr ? strnlen(text, N - 1) : 0;
    if (n != 0) std::memmove(out, text, n);
    out[n] = 0;
}

// The blocked accounts last handed to the library.
bool blocked_list_sent = false;
// Has a meaning only while blocked_list_sent is true.
std::string blocked_list_text;

// State 2 is the one treated as signed in. A true result also proves that ops is not null, which
// save_player_name relies on in its account branch.
bool signed_in(const LauncherNetplayOps* ops) {
    return ops != nullptr && ops->signin_state != nullptr && ops->signin_state(ops->context) == 2;
}

// The signed-in account's name, or null.
const char* account_name_if_signed_in(const LauncherNetplayOps* ops) {
    if (!signed_in(ops) || ops->account_name == nullptr) return nullptr;
    const char* n = ops->account_name(ops->context);
    return n != nullptr && *n != 0 ? n : nullptr;
}

bool connected(const LauncherNetplayOps* ops) {
    return ops != nullptr && ops->lobby_connected != nullptr && ops->lobby_connected(ops->context) != 0;
}

bool connecting(const LauncherNetplayOps* ops) {
    return ops != nullptr && ops->lobby_connecting != nullptr && ops->lobby_connecting(ops->context) != 0;
}

}  // namespace

// The volatile pointer forces the writes to happen; a plain memset on a buffer that is not read
// again may be dropped by the compiler.
void wipe_secret(char* text, size_t size) {
    if (text == nullptr) return;
    volatile char* p = text;
    for (size_t i = 0; i < size; i++) p[i] = 0;
}

void netplay_model_init(LauncherModel* m) {
    if (m == nullptr) return;
    NetplayModel& np = m->np;
    // -1 stands for no selection, since 0 is a valid row. The defaults are set before the library
    // is consulted, so the model is usable without one.
    np.selected_lobby = -1;
    set_text(np.lobby_port_text, "7777");
    set_text(np.direct_port_text, "7777");
    np.input_delay_frames = 4;
    np.rollback_window = 8;
    np.max_players_choice = 2;
    np.room_input_delay = 4;
    np.room_input_prediction = 8;
    const LauncherNetplayOps* ops = netplay_ops(m);
    if (ops == nullptr) return;
    // A name that is already in the settings wins over the library's default.
    if (m->settings.player_name[0] == 0 && ops->default_player_name != nullptr)
        set_text(m->settings.player_name, ops->default_player_name(ops->context));
    if (ops->input_delay_get != nullptr) np.input_delay_frames = std::clamp(ops->input_delay_get(ops->context), 2, 20);
    if (ops->rollback_get != nullptr) np.rollback_enabled = ops->rollback_get(ops->context) != 0;
    if (ops->rollback_for_players != nullptr) {
        // The answer for two players overrides the general setting read just above; a negative
        // answer leaves that setting alone.
        const int r = ops->rollback_for_players(ops->context, 2);
        if (r >= 0) np.rollback_enabled = r != 0;
    }
    if (ops->lobby_server_get != nullptr) set_text(np.lobby_server, ops->lobby_server_get(ops->context));
}

// The one gate to the library: null when netplay is off or there is no host record. Callers take
// null to mean that netplay is unavailable, and a non-null result also proves that m is valid.
const LauncherNetplayOps* netplay_ops(const LauncherModel* m) {
    if (m == nullptr || !m->netplay_enabled || m->host == nullptr) return nullptr;
    return static_cast<const LauncherNetplayOps*>(m->host->netplay_ops);
}

// Tries the settled hand-off first, then looks for the player's own name in the member list. When
// neither gives an answer the seat is 0.
int launcher_netplay_seat(const LauncherModel* m) {
    const LauncherNetplayOps* ops = netplay_ops(m);
    if (ops == nullptr) return 0;
    if (ops->settle_launch != nullptr) {
        NetplayHandoff settled{};
        // The record counts only if the library reports one, it passes the validity check and its
        // slot is not negative; otherwise the name search below decides.
        if (ops->settle_launch(ops->context, &settled) != 0 && handoff_valid(settled) != 0 && handoff_slot(settled) >= 0)
            return handoff_slot(settled);
    }
    const char* name = m->settings.player_name;
    if (name[0] == 0 && ops->default_player_name != nullptr) name = ops->default_player_name(ops->context);
    if (name == nullptr || name[0] == 0 || ops->member_count == nullptr || ops->member_info == nullptr) return 0;
    const int count = ops->member_count(ops->context);
    for (int i = 0; i < count; ++i) {
        LobbyMember member{};
        if (ops->member_info(ops->context, i, &member) == 0) continue;
        // The array was filled by the library, so it is terminated here before strcmp reads it.
        member.name[sizeof member.name - 1] = 0;
        // The first exact match wins. A member without a slot gets its list position: the third
        // entry with slot -1 gives seat 2.
        if (std::strcmp(member.name, name) == 0) return member.slot >= 0 ? member.slot : i;
    }
    return 0;
}

// Testing netplay_ops first also covers a null model. Without a profile, or for a system that does
// not use discs, no further condition applies.
bool launcher_can_host(const LauncherModel* m) {
    if (netplay_ops(m) == nullptr) return false;
    if (m->profile == nullptr || !m->profile->disc_based) return true;
    // All four must hold: content is loaded, the verdict is 1, the disc is fit for netplay, and it
    // has a title.
    return m->content_loaded && m->disc_verdict == 1 && m->disc_netplay_ok && m->disc_title[0] != 0;
}

int launcher_netplay_seat_count(const LauncherModel* m, bool lan) {
    if (m == nullptr) return 2;
    int seats = m->player_count >= 1 ? m->player_count : 2;
    const LauncherNetplayOps* ops = netplay_ops(m);
    // The library's count replaces the model's own only when it is at least 2. A player_count of 1
    // with no such answer ends up as 2 through the clamp.
    if (ops != nullptr && ops->lobby_seat_count != nullptr) {
        const int n = ops->lobby_seat_count(ops->context, lan ? 1 : 0);
        if (n >= 2) seats = n;
    }
    return std::clamp(seats, 2, 8);
}

// Turns a latency in milliseconds into a delay in frames. With rollback the steps are fixed and
// each limit belongs to the next step: 79 gives 5, 80 gives 7.
int auto_input_delay(int latency, bool rollback) {
    if (rollback) {
        if (latency < 50) return 4;
        if (latency < 80) return 5;
        if (latency < 120) return 7;
        if (latency < 160) return 8;
        if (latency < 200) return 9;
        return 10;
    }
    if (latency <= 0) return 4;
    const int frames = (latency + 32) / 33;  // ceil(L / 33)
    // Three frames of margin are added, up to a ceiling of 20. A latency of 100 gives 4 + 3 = 7,
    // 528 gives 16 + 3 = 19, and 529 reaches 17 and so gives 20.
    return frames > 16 ? 20 : std::min(frames + 3, 20);
}

// Four frames above the delay, which is taken as at least 2, and no more than 16. A delay of 0
// gives 6, 4 gives 8, and from 12 upwards the result stays 16.
int auto_rollback_window(int delay) { return std::min(std::max(delay, 2) + 4, 16); }

// Rebuilds the list from nothing and then finds the earlier choice again by its address, since
// positions may have shifted.
void refresh_network_adapters(LauncherModel* m) {
    NetplayModel& np = m->np;
    np.adapter_count = 0;
    const LauncherNetplayOps* ops = netplay_ops(m);
    // Drops empty and repeated addresses, so the count can be lower than the number of answers. It
    // has no limit of its own: the loop below bounds it, and np.adapters must have room for
    // kLocalAddressesMax entries.
    auto add = [&](const char* address, const char* label) {
        if (address[0] == 0) return;
        for (int i = 0; i < np.adapter_count; i++)
            if (std::strcmp(np.adapters[i].address, address) == 0) return;
        NetworkAdapter& a = np.adapters[np.adapter_count++];
        set_text(a.address, address);
        set_text(a.label, label);
    };
    if (ops != nullptr && ops->network_adapter != nullptr) {
        for (int i = 0; i < kLocalAddressesMax; i++) {
            NetworkAdapter a{};
            // A zero return marks the end of the library's list.
            if (ops->network_adapter(ops->context, i, &a) == 0) break;
            a.address[sizeof a.address - 1] = 0;
            a.label[sizeof a.label - 1] = 0;
            add(a.address, a.label);
        }
    }
    // The single-address query is only a fallback for when the list gave nothing.
    if (np.adapter_count == 0 && ops != nullptr && ops->local_address != nullptr) {
        char address[64] = {};
        if (ops->local_address(ops->context, address, sizeof address) != 0) {
            address[sizeof address - 1] = 0;
            add(address, "Local network");
        }
    }
    if (np.adapter_count == 0) {
        // preferred_ip is left alone here, so the earlier choice can be found again once an
        // adapter is back.
        set_text(np.lan_ip_text, "Unavailable");
        return;
    }
    // The stored preference is looked up first, and the displayed address only when there is none.
    // Without a match the first adapter is taken.
    const char* want = np.preferred_ip[0] != 0 ? np.preferred_ip : np.lan_ip_text;
    int pick = 0;
    for (int i = 0; i < np.adapter_count; i++)
        if (std::strcmp(np.adapters[i].address, want) == 0) pick = i;
    set_text(np.lan_ip_text, np.adapters[pick].address);
    // Writing the pick back makes it the preference for the next refresh, also when it was only
    // the fallback to the first adapter.
    set_text(np.preferred_ip, np.adapters[pick].address);
}

void connect_lobby_server(LauncherModel* m) {
    const LauncherNetplayOps* ops = netplay_ops(m);
    if (ops == nullptr) return;
    // The name goes to the library before the connection is opened, so it is already known when
    // the connect call runs.
    if (m->settings.player_name[0] != 0 && ops->set_player_name != nullptr)
        ops->set_player_name(ops->context, m->settings.player_name);
    // Taken before the connect call, so the status text appears whenever there was no connection
    // on entry. An attempt already under way is not started a second time.
    const bool up = connected(ops);
    if (!up && !connecting(ops) && ops->lobby_connect != nullptr) ops->lobby_connect(ops->context);
    if (ops->refresh_lobbies != nullptr) ops->refresh_lobbies(ops->context);
    m->lobby_connect_started = 1;
    if (!up) set_text(m->np.lobby_status, "Connecting to lobby server\xe2\x80\xa6");
}

void connect_for_mode(LauncherModel* m) {
    const LauncherNetplayOps* ops = netplay_ops(m);
    // Mode 1 is LAN play: it only refreshes the list and opens no server connection.
    if (m->np.netplay_mode == 1) {
        if (ops != nullptr) {
            if (ops->set_network_mode != nullptr) ops->set_network_mode(ops->context, 1);
            if (ops->refresh_lobbies != nullptr) ops->refresh_lobbies(ops->context);
        }
        m->lobby_connect_started = 1;
        m->np.lobby_status[0] = 0;
    } else {
        connect_lobby_server(m);
    }
    // The selection is an index into the list shown before, so it must not carry over to the new
    // one.
    m->np.selected_lobby = -1;
}

namespace {
bool network_settings_loaded = false;
}

// Has to run after netplay_model_init, which would otherwise overwrite the server and port loaded
// here with its defaults.
void network_settings_first_read(LauncherModel* m) {
    if (network_settings_loaded) return;
    // Set before the read, so a missing or unreadable file is not tried again on later calls.
    network_settings_loaded = true;
    NetplayModel& np = m->np;
    NetworkSettingsValues v;
    const LauncherNetplayOps* ops = netplay_ops(m);
    if (read_network_settings(kNetworkSettingsPath, &v)) {
        // Each stored value replaces its default only when it is not empty, so a partly filled
        // file keeps the remaining defaults.
        if (!v.lobby_url.empty()) set_text(np.lobby_server, v.lobby_url.c_str());
        if (!v.preferred_ip.empty()) {
            set_text(np.lan_ip_text, v.preferred_ip.c_str());
            set_text(np.preferred_ip, v.preferred_ip.c_str());
        }
        if (!v.preferred_port.empty()) set_text(np.lobby_port_text, v.preferred_port.c_str());
        if (np.lobby_server[0] != 0 && ops != nullptr && ops->lobby_server_set != nullptr)
            ops->lobby_server_set(ops->context, np.lobby_server);
    }
    if (ops != nullptr) {
        if (ops->first_open_b != nullptr) ops->first_open_b(ops->context, 1);
        if (ops->first_open_a != nullptr) ops->first_open_a(ops->context, 1);
    }
    // Comes last because the adapter choice depends on the preferred address that was just loaded.
    refresh_network_adapters(m);
}

void network_settings_reset_for_test() { network_settings_loaded = false; }

void sync_blocked_accounts(LauncherModel* m) {
    const LauncherNetplayOps* ops = netplay_ops(m);
    if (ops == nullptr || ops->set_blocked_accounts == nullptr) return;
    // Losing the connection resets the flag, so the list is sent again after a reconnect even if
    // it has not changed.
    if (!connected(ops)) {
        blocked_list_sent = false;
        return;
    }
    char text[10496];
    blocked_ids_text(text, sizeof text);
    // Makes repeated calls cheap: the list goes out only after a reconnect or when its text
    // differs from the last one sent.
    if (blocked_list_sent && blocked_list_text == text) return;
    ops->set_blocked_accounts(ops->context, text);
    blocked_list_sent = true;
    blocked_list_text = text;
}

bool in_room(const LauncherModel* m) {
    const LauncherNetplayOps* ops = netplay_ops(m);
    if (ops == nullptr) return false;
    // The library's answer is final when it can give one; lan_direct is consulted only when the
    // entry is absent.
    if (ops->in_lobby != nullptr) return ops->in_lobby(ops->context) != 0;
    return m->np.lan_direct != 0;
}

namespace {

// After a successful join: a LAN entry puts this machine in its room.
void entered(LauncherModel* m, const LobbyInfo& lobby) {
    NetplayModel& np = m->np;
    // The prefix tells a LAN room from an online one, and its four characters are cut from the
    // stored address: "lan:host:7777" becomes "host:7777".
    const bool lan = std::strncmp(lobby.entry, "lan:", 4) == 0;
    np.lan_direct = lan;
    set_text(np.lan_address, lan ? lobby.entry + 4 : "");
    // A maximum of 0 or 1 is not taken as a room size; the general seat count is used in its
    // place.
    np.room_seats = lobby.max_players > 1 ? lobby.max_players : launcher_netplay_seat_count(m, lan);
}

// Joins with the probe's bind address; the join's result as a status text.
int join_with(LauncherModel* m, const LobbyInfo& lobby, char* password, size_t password_size) {
    // Callers must have tested ops and join_lobby already. The password is wiped on both ways out,
    // so another attempt needs it typed again.
    const LauncherNetplayOps* ops = netplay_ops(m);
    char bind[64];
    if (probe_udp_port(bind, sizeof bind) != 0) {
        set_text(m->np.lobby_status, "No free UDP port near 7778. Try again.");
        wipe_secret(password, password_size);
        // A code of this function's own, meaning that the status text is already set; callers
        // return on it without writing another.
        return -100;
    }
    const int r = ops->join_lobby(ops->context, &lobby, password, bind);
    wipe_secret(password, password_size);
    return r;
}

}  // namespace

void join_selected_lobby(LauncherModel* m) {
    const LauncherNetplayOps* ops = netplay_ops(m);
    NetplayModel& np = m->np;
    if (ops == nullptr) return;
    if (np.selected_lobby < 0) {
        set_text(np.lobby_status, "Select a lobby from the server list.");
        return;
    }
    LobbyInfo lobby{};
    if (ops->lobby_info == nullptr || ops->lobby_info(ops->context, np.selected_lobby, &lobby) == 0) {
        set_text(np.lobby_status, "Selected lobby is no longer available.");
        return;
    }
    // A locked lobby is not joined here. The prompt opens with an emptied password, and
    // join_lobby_with_password carries the join through afterwards.
    if (lobby.locked) {
        wipe_secret(np.join_password, sizeof np.join_password);
        np.password_prompt_open = 1;
        return;
    }
    if (ops->join_lobby == nullptr) return;
    // join_with wipes the buffer it is given, so it needs a writable one even though there is no
    // password.
    char none[1] = {0};
    const int r = join_with(m, lobby, none, sizeof none);
    if (r == -100) return;
    // -3 means that nothing answered at a LAN or direct address, and it gets its own hint; other
    // non-zero results share one general text.
    if (r == -3) {
        set_text(np.lobby_status,
                 "No LAN/Direct IP lobby at that address. If the host is online, join from the server list.");
    } else if (r != 0) {
        set_text(np.lobby_status, "Could not join lobby.");
    } else {
        entered(m, lobby);
        np.lobby_status[0] = 0;
    }
}

void join_lobby_with_password(LauncherModel* m) {
    const LauncherNetplayOps* ops = netplay_ops(m);
    NetplayModel& np = m->np;
    if (ops == nullptr || ops->lobby_info == nullptr || ops->join_lobby == nullptr) return;
    LobbyInfo lobby{};
    // The row is fetched again because the list can change while the prompt is open. If it has
    // gone, nothing happens and the prompt stays.
    if (ops->lobby_info(ops->context, np.selected_lobby, &lobby) == 0) return;
    const int r = join_with(m, lobby, np.join_password, sizeof np.join_password);
    if (r == -100) return;
    // On failure the prompt stays open with its password wiped, so the player can type it again.
    // Only success closes it.
    if (r == -3) set_text(np.lobby_status, "No LAN/Direct IP lobby at that address.");
    else if (r == -2) set_text(np.lobby_status, "Incorrect password.");
    else if (r != 0) set_text(np.lobby_status, "Could not join lobby.");
    else {
        entered(m, lobby);
        np.password_prompt_open = 0;
        np.lobby_status[0] = 0;
    }
}

void join_direct(LauncherModel* m) {
    const LauncherNetplayOps* ops = netplay_ops(m);
    NetplayModel& np = m->np;
    if (ops == nullptr || ops->join_lobby == nullptr) return;
    // An empty address or an invalid port ends the action without a message.
    if (np.direct_address[0] == 0 || !port_text_valid(np.direct_port_text)) return;
    LobbyInfo lobby{};
    // Builds the same "lan:host:port" form that entries in the lobby list use, so the library can
    // treat both alike. The other fields of the record stay zero.
    std::snprintf(lobby.entry, sizeof lobby.entry, "lan:%s:%s", np.direct_address, np.direct_port_text);
    const int r = join_with(m, lobby, np.join_password, sizeof np.join_password);
    if (r == -100) return;
    if (r == -3)
        set_text(np.lobby_status, "No response from that IP:port. Check the host is in the LAN waiting room, UDP is "
                                    "forwarded, and the firewall allows the game port.");
    else if (r == -2) set_text(np.lobby_status, "Incorrect password.");
    else if (r != 0) set_text(np.lobby_status, "Could not join (lobby full, already started, or game/version mismatch).");
    else {
        np.lan_direct = 1;
        // Skips the "lan:" prefix, as entered() does. The seat count comes from the general rule,
        // since the zeroed record carries no maximum.
        set_text(np.lan_address, lobby.entry + 4);
        np.room_seats = launcher_netplay_seat_count(m, true);
        np.lobby_status[0] = 0;
        np.join_direct_open = 0;
    }
}

void begin_host_lobby(LauncherModel* m) {
    NetplayModel& np = m->np;
    // Also false without a library, so ops is not null from here on.
    if (!launcher_can_host(m)) {
        set_text(np.lobby_status, m->disc_note[0] != 0 ? m->disc_note : "Mount the supported .cue dump before hosting.");
        return;
    }
    const LauncherNetplayOps* ops = netplay_ops(m);
    const char* account = account_name_if_signed_in(ops);
    const char* name = account != nullptr ? account : m->settings.player_name;
    // Only a player who is not signed in has to supply a name first; the action ends here and has
    // to be started again once the prompt is done.
    if (!signed_in(ops) && m->settings.player_name[0] == 0) {
        np.name_edit[0] = 0;
        np.name_error[0] = 0;
        np.name_prompt_open = 1;
        return;
    }
    // Fixed when the dialog opens; create_hosted_lobby reads this value and not the current mode.
    np.hosting_lan = np.netplay_mode == 1;
    if (!np.hosting_lan) connect_lobby_server(m);
    refresh_network_adapters(m);
    // Fills in a name only where there is none, so one the player typed earlier is kept.
    if (np.lobby_name[0] == 0) std::snprintf(np.lobby_name, sizeof np.lobby_name, "%s's Lobby", name);
    wipe_secret(np.lobby_password, sizeof np.lobby_password);
    np.create_lobby_open = 1;
}

void create_hosted_lobby(LauncherModel* m) {
    NetplayModel& np = m->np;
    const LauncherNetplayOps* ops = netplay_ops(m);
    if (ops == nullptr) return;
    // An empty lobby name skips the check because a standard name takes its place further down.
    if (np.lobby_name[0] != 0 && ops->name_rejected != nullptr && ops->name_rejected(ops->context, np.lobby_name) != 0) {
        set_text(np.lobby_name_error, "That lobby name can't be used. Please rename the lobby.");
        return;
    }
    // Checked again because the disc can change between opening the dialog and confirming it.
    if (!launcher_can_host(m)) {
        set_text(np.host_error, m->disc_note[0] != 0 ? m->disc_note : "Disc TOC not valid for netplay.");
        return;
    }
    if (ops->create_lobby == nullptr) return;
    if (!np.hosting_lan) connect_lobby_server(m);
    char endpoint[96];
    std::snprintf(endpoint, sizeof endpoint, "%s:%s", np.lan_ip_text, np.lobby_port_text);
    const int port = endpoint_port(endpoint);
    if (!np.hosting_lan) {
        // An online lobby may move to another free port, which is written back into the endpoint.
        // A LAN lobby is refused below instead of being moved, so the port the player typed
        // remains valid for guests.
        const int free_port = find_free_udp_port(port, 32);
        if (free_port < 0 || (free_port != port && endpoint_set_port(endpoint, sizeof endpoint, free_port) != 0)) {
            std::snprintf(np.host_error, sizeof np.host_error, "No free UDP port near %s. Try again.", np.lobby_port_text);
            return;
        }
    } else if (!udp_port_free(port)) {
        std::snprintf(np.host_error, sizeof np.host_error,
                      "Port %s is already in use. Choose a different port for this LAN lobby.", np.lobby_port_text);
        return;
    }
    const char* name = np.lobby_name[0] != 0 ? np.lobby_name : "Netplay Lobby";
    // Takes the smallest of the seats available, the player's choice (at least 2) and 8: with 4
    // seats and a choice of 6 the lobby gets 4. The result replaces the choice.
    const int seats = std::min({launcher_netplay_seat_count(m, np.hosting_lan != 0), std::max(np.max_players_choice, 2), 8});
    np.max_players_choice = seats;
    // The timing settings are handed over before the lobby is created, so they are in place when
    // create_lobby runs.
    if (ops->set_rollback != nullptr) ops->set_rollback(ops->context, np.rollback_enabled);
    if (ops->set_rollback_window != nullptr) ops->set_rollback_window(ops->context, np.rollback_window);
    if (ops->set_input_delay != nullptr) ops->set_input_delay(ops->context, np.input_delay_frames);
    const int r =
        ops->create_lobby(ops->context, name, endpoint, np.lobby_password, &m->settings, np.hosting_lan, seats);
    // Wiped whether or not the call succeeded. The earlier returns leave the password in place, so
    // correcting a port or a name does not mean typing it again.
    wipe_secret(np.lobby_password, sizeof np.lobby_password);
    // The port can be taken between the check above and this call, so -4 gets the same two
    // messages as a failed check.
    if (r == -4) {
        if (np.hosting_lan)
            std::snprintf(np.host_error, sizeof np.host_error,
                          "Port %s is already in use. Choose a different port for this LAN lobby.", np.lobby_port_text);
        else
            std::snprintf(np.host_error, sizeof np.host_error, "No free UDP port near %s. Try again.", np.lobby_port_text);
        return;
    }
    if (r != 0) {
        set_text(np.host_error, "Could not create lobby.");
        return;
    }
    // The port is read back from the endpoint because the search for a free one may have changed
    // it. The last colon separates it from the address.
    const char* colon = std::strrchr(endpoint, ':');
    set_text(np.lobby_port_text, colon != nullptr ? colon + 1 : "");
    set_text(np.lan_address, endpoint);
    set_text(np.preferred_ip, np.lan_ip_text);
    // Comes after the port and the preferred address have been updated, so the model already holds
    // the values that really worked.
    write_network_settings(m);
    np.room_seats = seats;
    np.host_error[0] = 0;
    // A lobby meant to be online also counts as direct when there is no server connection at this
    // point.
    np.lan_direct = np.hosting_lan || !connected(ops);
    np.create_lobby_open = 0;
}

// The model is reset first and without conditions, so the room is left on this side even when
// there is no library to tell.
void leave_current_lobby(LauncherModel* m) {
    NetplayModel& np = m->np;
    np.lan_direct = 0;
    np.room_settings_requested = 0;
    np.room_mods_requested = 0;
    np.lobby_settings_open = 0;
    np.lobby_mods_open = 0;
    np.room_seats = 0;
    const LauncherNetplayOps* ops = netplay_ops(m);
    if (ops != nullptr && ops->leave_lobby != nullptr) ops->leave_lobby(ops->context);
    launcher_set_view(m, kViewNetplay);
    m->lobby_connect_started = 0;
}

// Returns true only when the name was taken and the prompt closed. A refused name leaves the
// prompt open with an error; an empty one leaves it open without.
bool save_player_name(LauncherModel* m) {
    NetplayModel& np = m->np;
    const LauncherNetplayOps* ops = netplay_ops(m);
    if (np.name_edit[0] == 0) return false;
    if (ops != nullptr && ops->name_rejected != nullptr && ops->name_rejected(ops->context, np.name_edit) != 0) {
        set_text(np.name_error, "That name can't be used. Please pick another one.");
        return false;
    }
    if (!signed_in(ops)) {
        char old_default[128];
        // The old default has to be built before the player name changes. It shows whether the
        // lobby name was ever edited: going from Fox to Owl turns "Fox's Lobby" into "Owl's
        // Lobby", while a custom name stays.
        std::snprintf(old_default, sizeof old_default, "%s's Lobby", m->settings.player_name);
        const bool default_name = np.lobby_name[0] == 0 || std::strcmp(np.lobby_name, old_default) == 0;
        set_text(m->settings.player_name, np.name_edit);
        if (default_name) {
            const char* account = account_name_if_signed_in(ops);
            std::snprintf(np.lobby_name, sizeof np.lobby_name, "%s's Lobby",
                          account != nullptr ? account : m->settings.player_name);
        }
        if (ops != nullptr && ops->set_player_name != nullptr) ops->set_player_name(ops->context, m->settings.player_name);
    } else {
        // For a signed-in player the account itself is renamed and may refuse;
        // settings.player_name, the name used when signed out, is not touched. ops needs no null
        // test here because signed_in() was true.
        if (ops->set_account_name != nullptr && ops->set_account_name(ops->context, np.name_edit) != 0) {
            set_text(np.name_error, "That name can't be used. Please pick another one.");
            return false;
        }
        if (ops->set_player_name != nullptr) ops->set_player_name(ops->context, np.name_edit);
    }
    np.name_prompt_open = 0;
    np.name_error[0] = 0;
    return true;
}

void save_network_settings(LauncherModel* m) {
    NetplayModel& np = m->np;
    const LauncherNetplayOps* ops = netplay_ops(m);
    // An empty server is not accepted: nothing is stored and the dialog stays open.
    if (np.lobby_server[0] == 0) return;
    // The library gets the server before the connect call below, so a new connection uses the new
    // value.
    if (ops != nullptr && ops->lobby_server_set != nullptr) ops->lobby_server_set(ops->context, np.lobby_server);
    write_network_settings(m);
    if (ops != nullptr) {
        if (m->settings.player_name[0] != 0 && ops->set_player_name != nullptr)
            ops->set_player_name(ops->context, m->settings.player_name);
        const bool up = connected(ops);
        if (!up && !connecting(ops) && ops->lobby_connect != nullptr) ops->lobby_connect(ops->context);
        if (ops->refresh_lobbies != nullptr) ops->refresh_lobbies(ops->context);
        m->lobby_connect_started = 1;
        if (!up) set_text(np.lobby_status, "Connecting to lobby server\xe2\x80\xa6");
    }
    np.network_settings_open = 0;
}

void automatch_join_queue(LauncherModel* m, const char* queue) {
    const LauncherNetplayOps* ops = netplay_ops(m);
    if (ops == nullptr || ops->automatch_join == nullptr) return;
    // Zero is success. On failure the library's own text is preferred, with a general one when it
    // has none.
    if (ops->automatch_join(ops->context, queue) != 0) {
        const char* e = ops->matchmaking_text != nullptr ? ops->matchmaking_text(ops->context) : nullptr;
        set_text(m->np.lobby_status, e != nullptr && *e != 0 ? e : "Could not join the automatch queue.");
    } else {
        m->np.lobby_status[0] = 0;
    }
}

void toggle_automatch(LauncherModel* m) {
    const LauncherNetplayOps* ops = netplay_ops(m);
    if (ops == nullptr) return;
    // State 1 means that the player is waiting in a queue, so the same button leaves it again.
    const bool queued = ops->queue_state != nullptr && ops->queue_state(ops->context) == 1;
    if (queued) {
        if (ops->automatch_leave != nullptr) ops->automatch_leave(ops->context);
        return;
    }
    // Only a choice between several queues opens the dialog. With one queue, or when the library
    // cannot tell, the join starts at once.
    if (ops->automatch_queue_count != nullptr && ops->automatch_queue_count(ops->context) > 1) {
        m->np.automatch_queue_open = 1;
        return;
    }
    automatch_join_queue(m, "");
}

namespace {
// Paired by index with the labels below: the key goes to the library and the label is the readable
// text. A change to one table or to kReportReasons needs the same change in the other.
const char* const kReasonKeys[kReportReasons] = {"harassment", "hate_speech", "threats", "sexual_content",
                                                  "spam",       "cheating_claim", "other"};
const char* const kReasonLabels[kReportReasons] = {"Harassment", "Hate speech", "Threats", "Sexual content",
                                                    "Spam",       "Cheating claim", "Something else"};
}  // namespace

// An index out of range falls back to the first entry, so the result can be used without a null
// test.
const char* report_reason_key(int i) { return kReasonKeys[i >= 0 && i < kReportReasons ? i : 0]; }
const char* report_reason_label(int i) { return kReasonLabels[i >= 0 && i < kReportReasons ? i : 0]; }

bool send_report(LauncherModel* m) {
    NetplayModel& np = m->np;
    const LauncherNetplayOps* ops = netplay_ops(m);
    // A report needs a message to point at; without an id nothing is sent and no error text is
    // set.
    if (ops == nullptr || ops->report_message == nullptr || np.reported_message.message_id[0] == 0) return false;
    if (np.report_reason < 0 || np.report_reason >= kReportReasons) np.report_reason = 0;
    if (ops->report_message(ops->context, &np.reported_message, 1, report_reason_key(np.report_reason),
                            np.report_note) != 0) {
        // The dialog stays open after a failure, so the note is kept for another attempt.
        set_text(np.report_error, "Could not send the report. Are you still connected?");
        return false;
    }
    np.report_open = 0;
    set_text(np.lobby_status, "Report sent to the moderation queue.");
    return true;
}

// Returns either a constant text or buffer, so the result must be used while buffer is still
// alive. target tells where it belongs: 0 for the status line, 1 for the player name, 2 for the
// lobby name.
const char* lobby_error_message(const char* code, const LauncherNetplayOps* ops, int* target, char* buffer,
                                size_t size) {
    *target = 0;
    struct Row {
        const char* code;
        const char* text;
    };
    static const Row kRows[] = {
        {"password_invalid", "That password can't be used. Use a shorter one without control characters."},
        {"need_players", "Need two players before starting."},
        {"missing_endpoints", "Peer connection info missing \xe2\x80\x94 have guests rejoin, then retry Play."},
    };
    // Kept apart from kRows because of the order of lookup: kRows is searched before
    // netplay_start_error_text and this table after it, so an entry here takes effect only if that
    // function has no text for the code.
    static const Row kLater[] = {
        {"host_slot_fixed", "Host stays in seat 1. Rearrange guests among the other seats."},
        {"not_host", "Only the host can start the match."},
        {"not_all_ready", "Lobby server is outdated (ready gate). Retry Play, or redeploy vesper-net-server main."},
        {"connect_timeout_ice", "Online connection timed out. Allow the game through your firewall, then rejoin and retry."},
        {"connect_timeout_lan",
         "LAN connection timed out. Check the address, firewall, and that both players are still in the lobby."},
        {"peer_disconnected", "The other player stopped responding. Rejoin to retry."},
        {"transport_unavailable", "Online transport could not start. This build must include ICE/NAT traversal."},
        {"netplay_start_failed", "Netplay could not start. Check the log and retry."},
        {"disc_mismatch", "Disc dump does not match the host (TOC / tracks). Mount the same supported .cue dump."},
        {"version_mismatch", "Game version does not match the lobby."},
        {"game_mismatch", "This lobby is for a different game."},
        {"peer_needs_mods",
         "Cannot start yet: a player is missing mods this lobby uses. Open Mods to see who, or turn the mod off."},
        {"peer_not_ready", "Cannot start yet: a player has not selected their copy of the game."},
        {"local_not_ready", "Cannot start yet: select your copy of the game first."},
        {"peer_needs_files",
         "Cannot start yet: a player has not selected the files this lobby's mods need (a ROM of another game)."},
        {"need_mods", "This lobby needs mods you do not have. Open Mods to see which, install them, then join again."},
        {"mod_offer_too_large", "Too many mods installed to announce to the lobby. Remove some and try again."},
    };
    if (std::strcmp(code, "name_rejected") == 0) {
        *target = 1;
        return "That name can't be used. Please pick another one.";
    }
    if (std::strcmp(code, "lobby_name_rejected") == 0) {
        *target = 2;
        return "That lobby name can't be used. Please rename the lobby.";
    }
    for (const Row& r : kRows)
        if (std::strcmp(code, r.code) == 0) return r.text;
    // Counts as 0 when the library cannot say; the value only helps netplay_start_error_text
    // choose its wording.
    const int pending = ops != nullptr && ops->guest_link_pending != nullptr ? ops->guest_link_pending(ops->context) : 0;
    if (const char* t = netplay_start_error_text(code, pending)) return t;
    for (const Row& r : kLater)
        if (std::strcmp(code, r.code) == 0) return r.text;
    if (std::strcmp(code, "cooldown") == 0) {
        const char* mm = ops != nullptr && ops->matchmaking_text != nullptr ? ops->matchmaking_text(ops->context) : nullptr;
        std::snprintf(buffer, size, "Matchmaking: %s", mm != nullptr && *mm != 0 ? mm : "Cooldown For Declining");
        return buffer;
    }
    // An unknown code is shown as it is, cut to the buffer's size, so an error without a table
    // entry still reaches the player.
    std::snprintf(buffer, size, "Lobby error: %s", code);
    return buffer;
}

void lobby_error_text(LauncherModel* m, const LauncherNetplayOps* ops) {
    if (m == nullptr || ops == nullptr || ops->error_code == nullptr) return;
    const char* code = ops->error_code(ops->context, ops);
    if (code == nullptr || *code == 0) return;
    // The copy is needed because lobby_error_message may itself call the library before it has
    // finished with the code.
    const std::string copy = code;  // the library's text lives only until the next call
    char buffer[256];
    int target = 0;
    const char* text = lobby_error_message(copy.c_str(), ops, &target, buffer, sizeof buffer);
    NetplayModel& np = m->np;
    if (target == 1) {
        set_text(np.name_error, text);
        // The refused name is also removed from the settings, so the next hosting attempt cannot
        // use it again, and the prompt opens for another.
        m->settings.player_name[0] = 0;
        np.name_edit[0] = 0;
        np.name_prompt_open = 1;
        np.name_prompt_shown = 1;
    } else if (target == 2) {
        set_text(np.lobby_name_error, text);
        np.create_lobby_open = 1;
    } else {
        set_text(np.lobby_status, text);
    }
    // Clearing comes last, when the message has been copied into the model.
    if (ops->clear_error != nullptr) ops->clear_error(ops->context);
}

// Ends in one of four ways: no request, a refusal that uses the request up, a mod failure that
// keeps it pending, or a launch. launch_consumed is what ends a request, so whether it is called
// decides if the next frame tries again.
void launch_netplay_match(LauncherModel* m) {
    const LauncherNetplayOps* ops = netplay_ops(m);
    if (ops == nullptr || ops->launch_record == nullptr) return;
    NetplayHandoff record{};
    // A record whose first byte is zero counts as empty, even when the library reports success.
    if (ops->launch_record(ops->context, &record) == 0 || record.bytes[0] == 0) return;
    const char* noun = m->content_noun[0] != 0 ? m->content_noun : "ROM";
    if (!launcher_can_play(m)) {
        std::fprintf(stderr, "netplay: launch refused: no verified %s selected\n", noun);
        std::snprintf(m->np.lobby_status, sizeof m->np.lobby_status, "Cannot start: select your %s first.", noun);
        // Missing content uses up the request, so the refusal is not repeated and the match has to
        // be started again.
        if (ops->launch_consumed != nullptr) ops->launch_consumed(ops->context);
        return;
    }
    // The lobby's mods must apply here first; while they cannot, the
    // request stays pending and this repeats every frame.
    const VesperLauncherCModProvider* c = m->mod_provider;
    // Zero means that the mods could not be applied. Without a provider or this entry the step is
    // skipped and the launch goes on.
    if (c != nullptr && c->prepare_netplay != nullptr && c->prepare_netplay(c->user, launcher_play_path(m)) == 0) {
        const char* e = c->last_error != nullptr ? c->last_error(c->user) : nullptr;
        std::snprintf(m->np.mod_error, sizeof m->np.mod_error, "%s", e != nullptr && *e != 0 ? e : "The mod operation failed.");
        set_text(m->np.lobby_status, (std::string("Cannot start: ") + m->np.mod_error).c_str());
        return;
    }
    // Stops the build if the two sizes ever differ, since the copy below would then overrun the
    // settings or leave part of them stale.
    static_assert(sizeof record.bytes == sizeof m->settings.netplay_handoff);
    std::memcpy(m->settings.netplay_handoff, record.bytes, sizeof record.bytes);
    // The request is released only after its bytes are in the settings, and the exit flag is
    // raised last, when the hand-off is complete.
    if (ops->launch_consumed != nullptr) ops->launch_consumed(ops->context);
    m->exit_request = 1;
}

void request_content_picker(LauncherModel* m) {
    char title[64];
    std::snprintf(title, sizeof title, "Select %s", m->content_noun[0] != 0 ? m->content_noun : "ROM");
    // Without a profile the picker gets no patterns and no label, and so opens without a file
    // filter.
    const ConsoleProfile* p = m->profile;
    request_rom_picker(m, title, p != nullptr ? p->file_patterns : nullptr, p != nullptr ? p->file_pattern_count : 0,
                       p != nullptr ? p->filter_label : nullptr, false);
}

// Settles the timing from the members' latency and passes it on before start_match, so the match
// begins with values that suit the slowest player.
void host_start_match(LauncherModel* m) {
    const LauncherNetplayOps* ops = netplay_ops(m);
    if (ops == nullptr) return;
    NetplayModel& np = m->np;
    if (ops->set_rollback != nullptr) ops->set_rollback(ops->context, np.rollback_enabled);
    int latency = 0;
    const int n = ops->member_count != nullptr && ops->member_info != nullptr ? ops->member_count(ops->context) : 0;
    for (int i = 0; i < n; i++) {
        LobbyMember mb{};
        // Only the worst latency among the players counts; spectators are left out. If the library
        // cannot list members it stays 0, which gives a delay of 4.
        if (ops->member_info(ops->context, i, &mb) != 0 && !mb.is_spectator) latency = std::max(latency, mb.latency_ms);
    }
    // A delay the player has locked is left as it is and is not sent again here.
    if (!np.input_delay_locked && ops->set_input_delay != nullptr) {
        np.input_delay_frames = auto_input_delay(latency, np.rollback_enabled != 0);
        ops->set_input_delay(ops->context, np.input_delay_frames);
    }
    if (np.rollback_enabled && !np.rollback_window_locked && ops->set_rollback_window != nullptr) {
        // Depends on the delay, so it has to follow it: with rollback and a latency of 90 the
        // delay becomes 7 and the window 11. If the delay is locked, the locked value is the
        // basis.
        np.rollback_window = auto_rollback_window(np.input_delay_frames);
        ops->set_rollback_window(ops->context, np.rollback_window);
    }
    if (ops->set_lockstep != nullptr)
        ops->set_lockstep(ops->context, ops->lockstep_forced == nullptr ? 1 : !ops->lockstep_forced(ops->context));
    // A missing entry is treated like a refused start, so the player gets a message in both cases.
    if (ops->start_match == nullptr || ops->start_match(ops->context, &m->settings) != 0) {
        set_text(np.lobby_status, "Could not start lobby (need at least two players, or server rejected start).");
        return;
    }
    np.lobby_status[0] = 0;
    // The launch may be requested by the time the start call returns, and is then handled at once.
    // Otherwise only the status changes, and launch_netplay_match has to be called later.
    if (ops->launch_requested != nullptr && ops->launch_requested(ops->context) != 0) launch_netplay_match(m);
    else set_text(np.lobby_status, "Starting match\xe2\x80\xa6");
}
