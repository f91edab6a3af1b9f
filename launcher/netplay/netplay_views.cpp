// The mode choice, sign-in, lobby browser, netplay footer and the dialogs
// of the browser (player name, network settings, host, join, direct join,
// automatch, match offer, moderation list, report).
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/model/launcher_jobs.h"
#include "launcher/model/launcher_model.h"
#include "launcher/netplay/lobby_actions.h"
#include "launcher/netplay/lobby_chat.h"
#include "launcher/netplay/lobby_room.h"
#include "launcher/netplay/moderation.h"
#include "launcher/netplay/netplay_screens.h"
#include "launcher/netplay/netplay_widgets.h"
#include "launcher/netplay/network_settings.h"
#include "launcher/netplay/udp_ports.h"
#include "launcher/shell/emoji.h"
#include "launcher/shell/theme.h"

namespace {

// Holds the np_now() reading at which online_card_text first saw sign-in state 1; 0 means no check
// is being timed. It lives outside the model, so it carries over from frame to frame and from one
// visit to the next.
double online_check_started = 0;
// Holds the np_now() reading from which draw_sign_in measures the browser wait, with 0 for not
// waiting. The retry button moves it forward and leaving state 1 while the page is drawn clears
// it.
double signin_wait_started = 0;

// Shown on the online card both when the sign-in is settled and when a pending check has run too
// long, so it has to read correctly with and without an account.
const char* kOnlineText =
    "Find players on the lobby server. Sign in with Discord so your name is yours across sessions.";

// Reads the sign-in state from the host table, with 0 standing in when the table or the callback
// is absent. The code here treats 1 as in progress, 2 as signed in and 3 as ended with an error
// text. Because 1, 2 and 3 can come only from a real table, a caller that has seen one of them may
// use ops without another null test.
int signin_state(const LauncherNetplayOps* ops) {
    return ops != nullptr && ops->signin_state != nullptr ? ops->signin_state(ops->context) : 0;
}

// Sign-in counts as offered when the state, start and availability callbacks exist and the last
// one answers non-zero. The tests short-circuit from left to right, so the availability callback
// runs last and not through a null pointer.
bool signin_offered(const LauncherNetplayOps* ops) {
    return ops != nullptr && ops->signin_state != nullptr && ops->signin_start != nullptr &&
           ops->signin_available != nullptr && ops->signin_available(ops->context) != 0;
}

// Calls an optional text callback and turns a missing table, missing callback or null result into
// an empty string. Callers can therefore test the first character directly, as in *err != 0,
// without a null check.
const char* op_text(const LauncherNetplayOps* ops, const char* (*fn)(void*)) {
    const char* s = ops != nullptr && fn != nullptr ? fn(ops->context) : nullptr;
    return s != nullptr ? s : "";
}

// Gives the account name in state 2 and an empty string otherwise, so a non-empty result doubles
// as the test for a signed-in player with a name. A signed-in account without a name also gives an
// empty string.
const char* account_name(const LauncherNetplayOps* ops) {
    return signin_state(ops) == 2 ? op_text(ops, ops->account_name) : "";
}

// Enters the browser in online mode. Clearing lobby_connect_started makes draw_lobby_browser call
// connect_for_mode, and the status text must keep its "Connecting" prefix because the browser
// compares those ten characters to decide when to replace it.
void go_online(LauncherModel* m) {
    m->np.netplay_mode = 2;
    m->lobby_connect_started = 0;
    std::snprintf(m->np.lobby_status, sizeof m->np.lobby_status, "Connecting to lobby server\xe2\x80\xa6");
    launcher_set_view(m, kViewNetplay);
}

// Draws the two cards side by side and a sign-in line below them. The host is polled first, so the
// card text, its disabled state and the line below are read after that poll.
void draw_mode_choice(LauncherModel* m, const LauncherTheme* t) {
    const LauncherNetplayOps* ops = netplay_ops(m);
    draw_display_size_choice(m);
    if (ops != nullptr && ops->netplay_poll != nullptr) ops->netplay_poll(ops->context);
    const float avail = ImGui::GetContentRegionAvail().x;
    // Wide windows get fixed cards of 420. Narrower ones split the space: with 630 available each
    // card is 300, and two cards plus the gap of 24 used below take 624, which still fits.
    const float w = avail > 900 ? 420 : (avail - 30) / 2;
    np_text(t->accent_alt, "NETPLAY");
    ImGui::Spacing();
    np_text(t->text_dim, "How do you want to play? You can change this any time by coming back here.",
            std::min(760.0f, avail));
    ImGui::Dummy(ImVec2(1, 18));
    // The top left corner is kept because drawing the first card moves the cursor; the second card
    // and the status line are both placed relative to it.
    const float top = ImGui::GetCursorPosY();
    const float left = ImGui::GetCursorPosX();
    if (draw_choice_card(t, "lan", "LAN / Direct IP",
                         "Play with someone on your network, or connect straight to an address they give you. No "
                         "account, no lobby server.",
                         0, w)) {
        // Mode 1 is LAN or direct IP. The connect flag is cleared so that the browser connects
        // anew for this mode, and the status is emptied so that a message from an earlier online
        // attempt does not show there.
        m->np.netplay_mode = 1;
        m->lobby_connect_started = 0;
        m->np.lobby_status[0] = 0;
        launcher_set_view(m, kViewNetplay);
    }
    ImGui::SetCursorPos(ImVec2(left + w + 24, top));
    bool disabled = false, checking = false;
    // One call supplies the text and both flags. The disabled flag has to be known before
    // BeginDisabled, and checking is used again for the status line under the cards.
    const char* text = online_card_text(m, &disabled, &checking);
    ImGui::BeginDisabled(disabled);
    if (draw_choice_card(t, "online", "Online Netplay", text, 1, w)) {
        // A player who is already signed in skips the sign-in page. In other states the page
        // opens, and it calls go_online itself once the state becomes 2.
        if (signin_state(ops) == 2) go_online(m);
        else launcher_set_view(m, kViewSignIn);
    }
    ImGui::EndDisabled();
    ImGui::SetCursorPos(ImVec2(left, top + 190));
    // The three branches follow the sign-in state: 2 shows the account name, 1 the pending check,
    // 3 the failure with its reason. In state 0 nothing is drawn here.
    if (signin_offered(ops) && signin_state(ops) == 2) {
        np_text(t->text_dim, "Signed in as");
        ImGui::SameLine(0, 6);
        char name[128];
        map_emoji_text(account_name(ops), name, sizeof name);
        np_text(t->ok, name);
    } else if (checking || (ops != nullptr && signin_offered(ops) && signin_state(ops) == 1)) {
        // The checking flag comes from online_card_text and is set once the check has outlasted
        // its grace period. At that point the card can be clicked again, so the text says that
        // sign-in is still required.
        np_text(t->text_dim, checking ? "Still checking your saved sign-in. Online play requires sign-in."
                                      : "Checking your saved sign-in\xe2\x80\xa6");
    } else if (signin_offered(ops) && signin_state(ops) == 3) {
        const char* err = op_text(ops, ops->signin_error);
        char line[512];
        // The dash is added only when there is an error text, so an empty reason gives a plain
        // "Not signed in".
        std::snprintf(line, sizeof line, "Not signed in%s%s", *err != 0 ? " \xe2\x80\x94 " : "", err);
        np_text(t->warn, line, 760);
    }
}

// Polls, then leaves for the browser as soon as the state is 2; otherwise it draws either the wait
// or the start button. Nothing has to be confirmed on this page after the browser sign-in
// finishes, because each frame tests the state again.
void draw_sign_in(LauncherModel* m, const LauncherTheme* t) {
    const LauncherNetplayOps* ops = netplay_ops(m);
    if (ops != nullptr) {
        if (ops->netplay_poll != nullptr) ops->netplay_poll(ops->context);
        if (signin_state(ops) == 2) {
            go_online(m);
            // Returns before drawing, since the view has just been changed and the rest of the
            // page belongs to a player who is not signed in.
            return;
        }
    }
    np_text(t->accent_alt, "SIGN IN");
    ImGui::Spacing();
    np_text(t->text,
            "Signing in with Discord gives you a name that is yours across sessions and devices, on this server and any "
            "other that uses it.",
            640);
    ImGui::Spacing();
    np_text(t->text_dim,
            "Online play on this server needs an account. LAN and Direct IP do not \xe2\x80\x94 go back and pick "
            "those to play without signing in.",
            640);
    ImGui::Dummy(ImVec2(1, 16));
    const double now = np_now();
    if (signin_state(ops) == 1) {
        // Set on the first frame of the wait and then left alone, so the elapsed time grows.
        // Assigning it each frame would keep the difference at zero and the retry offer would not
        // appear.
        if (signin_wait_started == 0) signin_wait_started = now;
        np_text(t->accent_alt, "Waiting for Discord\xe2\x80\xa6");
        np_text(t->text_dim,
                "Finish signing in on the page that opened in your browser. This screen will move on by itself.", 640);
        // Once the wait passes 10 the page offers a retry. A wait begun at 100 shows it at 110.5
        // but not at 110, because the comparison is strict.
        if (now - signin_wait_started > 10) {
            ImGui::Spacing();
            np_text(t->text_dim, "Still waiting. If the browser never opened, or you closed the page, start again:");
            ImGui::Spacing();
            if (ImGui::Button("Retry Discord Sign In", ImVec2(240, 36))) {
                // Restarting the timer hides the retry button again until another full wait has
                // passed, which keeps repeated clicks from starting several sign-ins at once.
                signin_wait_started = now;
                // No null test of ops is needed here: state 1 can be returned only through an
                // existing table.
                if (ops->signin_start != nullptr) ops->signin_start(ops->context);
            }
        }
    } else {
        // Cleared outside the wait so that the next attempt is timed from its own start and does
        // not show the retry offer at once.
        signin_wait_started = 0;
        // This branch also runs with no table, where signin_state gives 0, so ops is tested before
        // it is used. The button is drawn either way, and a click without a table has no effect.
        if (ImGui::Button("Sign in with Discord", ImVec2(240, 40)) && ops != nullptr && ops->signin_start != nullptr)
            ops->signin_start(ops->context);
        if (signin_state(ops) == 3 && *op_text(ops, ops->signin_error) != 0) {
            ImGui::Spacing();
            np_text(t->warn, op_text(ops, ops->signin_error), 640);
        }
    }
    ImGui::Dummy(ImVec2(1, 20));
    if (ImGui::Button("Back", ImVec2(120, 34))) launcher_set_view(m, kViewNetplayMode);
}

// Opens the name dialog for a player with neither an account name nor a saved one. It runs on each
// browser frame, so name_prompt_shown keeps it from reopening; cancelling the dialog without a
// saved name clears that flag, and the next visit asks again.
void automatic_name_prompt(LauncherModel* m) {
    NetplayModel& np = m->np;
    const LauncherNetplayOps* ops = netplay_ops(m);
    const char* account = account_name(ops);
    if (*account != 0 || m->settings.player_name[0] != 0 || np.name_prompt_open || np.name_prompt_shown)
        return;
    np.name_prompt_shown = 1;
    // The saved name is known to be empty at this point, so this clears whatever an earlier edit
    // left in the buffer.
    std::snprintf(np.name_edit, sizeof np.name_edit, "%s", m->settings.player_name);
    np.name_error[0] = 0;
    np.name_prompt_open = 1;
}

// Draws one row per lobby that the host reports. A row can be clicked to select it, double-clicked
// to join, or joined with its button; both ways of joining store the index first, because
// join_selected_lobby receives nothing but the model.
void draw_lobby_table(LauncherModel* m, const LauncherTheme* t, const LauncherNetplayOps* ops) {
    NetplayModel& np = m->np;
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(14, 3));
    if (!ImGui::BeginTable("netplay_lobby_table", 5,
                           ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH | ImGuiTableFlags_SizingStretchProp)) {
        // The cell padding was pushed before BeginTable, so it must be popped on this path too.
        // EndTable is not called, because ImGui expects it only after BeginTable returned true.
        ImGui::PopStyleVar();
        return;
    }
    ImGui::TableSetupColumn("Lobby", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn("Players", ImGuiTableColumnFlags_WidthFixed, 64);
    ImGui::TableSetupColumn("Spectators", ImGuiTableColumnFlags_WidthFixed, 82);
    ImGui::TableSetupColumn("Latency", ImGuiTableColumnFlags_WidthFixed, 64);
    ImGui::TableSetupColumn("Join", ImGuiTableColumnFlags_WidthFixed, 80);
    ImGui::TableHeadersRow();
    const int count = ops->lobby_count != nullptr ? ops->lobby_count(ops->context) : 0;
    // Centres a text line in a row 32 high: with a line height of 16 the offset is 8. The same 32
    // is given to TableNextRow and to the Selectable, so the three have to change together.
    const float pad = (32 - ImGui::GetTextLineHeight()) * 0.5f;
    // A null colour means the default text colour. The offset is added to the current cursor, so
    // this must run after the column is set and before anything else is drawn in the cell.
    auto centred = [&](const LauncherColor* c, const char* text) {
        ImGui::SetCursorPosY(ImGui::GetCursorPosY() + pad);
        if (c != nullptr) np_text(*c, text);
        else ImGui::TextUnformatted(text);
    };
    if (count < 1) {
        ImGui::TableNextRow(0, 32);
        ImGui::TableSetColumnIndex(0);
        centred(nullptr, "No lobbies yet - host one.");
    }
    // The callback is tested in the loop condition, so a host that reports a count without
    // lobby_info gives an empty table body and not a call through null.
    for (int i = 0; i < count && ops->lobby_info != nullptr; i++) {
        LobbyInfo lobby{};
        // A failed read skips the index without closing the gap, so i remains the host's own
        // index. The selection and join code depend on that number.
        if (ops->lobby_info(ops->context, i, &lobby) == 0) continue;
        // The record is filled in by the host; forcing the last byte to zero bounds the string
        // before it is formatted with %s.
        lobby.name[sizeof lobby.name - 1] = 0;
        // The widgets in each row use the same labels, so the index is pushed to give them
        // distinct ImGui ids. Without it a click on one row's Join could not be told from
        // another's.
        ImGui::PushID(i);
        ImGui::TableNextRow(0, 32);
        ImGui::TableSetColumnIndex(0);
        // Remembered because the Selectable moves the cursor below itself; the texts and the
        // button are then placed back over it.
        const float row_y = ImGui::GetCursorPosY();
        // The Selectable spans the whole row, so AllowItemOverlap is needed for the Join button on
        // top of it to receive the mouse. AllowDoubleClick makes it return true for the second
        // click as well, which the test below relies on.
        if (ImGui::Selectable("##lobby_row", i == np.selected_lobby,
                              ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowItemOverlap |
                                  ImGuiSelectableFlags_AllowDoubleClick,
                              ImVec2(0, 32))) {
            np.selected_lobby = i;
            // A new choice drops the old status text, so a message about another lobby does not
            // remain beside this one.
            np.lobby_status[0] = 0;
            // The selection was stored just above, so the join acts on the row under the mouse. A
            // single click stops at selecting.
            if (ImGui::IsMouseDoubleClicked(0)) join_selected_lobby(m);
        }
        ImGui::SetCursorPosY(row_y);
        ImGui::SetCursorPosY(row_y + pad);
        draw_country_flag(t, lobby.country);
        char name[256], shown[256];
        lobby_row_name(lobby, name, sizeof name);
        map_emoji_text(name, shown, sizeof shown);
        ImGui::TextUnformatted(shown);
        char cell[32];
        ImGui::TableSetColumnIndex(1);
        std::snprintf(cell, sizeof cell, "%d/%d", lobby.players, lobby.max_players);
        centred(nullptr, cell);
        ImGui::TableSetColumnIndex(2);
        // Both conditions are needed: a lobby that allows spectators but has a limit of 0 shows
        // "No" and not "0/0".
        if (lobby.spectators_allowed && lobby.spectator_limit > 0) {
            std::snprintf(cell, sizeof cell, "%d/%d", lobby.spectator_count, lobby.spectator_limit);
            centred(nullptr, cell);
        } else {
            centred(&t->text_dim, "No");
        }
        ImGui::TableSetColumnIndex(3);
        // A negative latency means not known and is shown as a dash; 0 is a valid reading and
        // prints as "0 ms".
        if (lobby.latency_ms < 0) {
            centred(&t->text_dim, "\xe2\x80\x94");
        } else {
            // An estimate gets a tilde and the dim colour, so 45 prints as "~45 ms" when estimated
            // and "45 ms" when measured.
            std::snprintf(cell, sizeof cell, lobby.latency_estimate ? "~%d ms" : "%d ms", lobby.latency_ms);
            centred(lobby.latency_estimate ? &t->text_dim : nullptr, cell);
        }
        ImGui::TableSetColumnIndex(4);
        // The button is 24 high in a row of 32, so 4 above it centres it. The next line does the
        // same sideways: with 80 available and a button of 64 the shift is 8.
        ImGui::SetCursorPosY(row_y + 4);
        ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (ImGui::GetContentRegionAvail().x - 64) * 0.5f);
        ImGui::BeginDisabled(!launcher_can_host(m));
        // The vertical frame padding is derived from the font so that the label fits the fixed
        // height: a font size of 16 gives (24 - 16) / 2 = 4. The horizontal padding keeps the
        // style's value.
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                            ImVec2(ImGui::GetStyle().FramePadding.x, (24 - ImGui::GetFontSize()) * 0.5f));
        if (ImGui::Button("Join", ImVec2(64, 24))) {
            np.selected_lobby = i;
            np.lobby_status[0] = 0;
            join_selected_lobby(m);
        }
        // Pops and ends run in the reverse order of their begins, and no path leaves the row
        // between them, so the ImGui stacks are balanced for the next row.
        ImGui::PopStyleVar();
        ImGui::EndDisabled();
        ImGui::PopID();
    }
    ImGui::EndTable();
    ImGui::PopStyleVar();
}

// The caller must have checked online_count and online_info, since both are called here without a
// test; draw_lobby_browser does so when it computes players.
void draw_players_online(LauncherModel* m, const LauncherTheme* t, const LauncherNetplayOps* ops) {
    np_text(t->accent_alt, "PLAYERS ONLINE");
    ImGui::SameLine();
    const int count = ops->online_count(ops->context);
    char n[16];
    // The heading shows the host's own count, taken before blocked players are left out below, so
    // it can be higher than the number of rows.
    std::snprintf(n, sizeof n, "%d", count);
    np_text(t->text_dim, n);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Players on the lobby server for this game.");
    ImGui::Spacing();
    if (count < 1) {
        np_text(t->text_dim, "Nobody else is online for this game.");
        return;
    }
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(8, 3));
    if (ImGui::BeginTable("netplay_online_table", 2, ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingStretchProp)) {
        ImGui::TableSetupColumn("Player", ImGuiTableColumnFlags_WidthStretch);
        ImGui::TableSetupColumn("Where", ImGuiTableColumnFlags_WidthFixed, 72);
        for (int i = 0; i < count; i++) {
            OnlinePlayer p{};
            if (ops->online_info(ops->context, i, &p) == 0) continue;
            // The three strings are terminated before use, because the account id goes to the
            // block lookup and the names to text functions that read up to a zero byte.
            p.account_id[sizeof p.account_id - 1] = 0;
            p.name[sizeof p.name - 1] = 0;
            p.lobby_name[sizeof p.lobby_name - 1] = 0;
            // Blocked accounts get no row, while ignored ones stay and are tagged further down.
            // The own entry is exempt, so it is listed even if its account id were on the list.
            if (!p.is_self && is_blocked(p.account_id)) continue;
            ImGui::PushID(i);
            ImGui::TableNextRow(0, 26);
            ImGui::TableSetColumnIndex(0);
            draw_country_flag(t, p.country);
            char name[96];
            // The fallback "Player" applies to the drawn name; the menu below still receives the
            // name as the host gave it.
            map_emoji_text(p.name[0] != 0 ? p.name : "Player", name, sizeof name);
            if (p.is_self) {
                np_text(t->accent_alt, name);
                ImGui::SameLine(0, 4);
                np_text(t->text_dim, "(you)");
            } else {
                ImGui::TextUnformatted(name);
                // Offered for other players and not for the own row. The account id is passed
                // along with the name because moderation entries are kept by id.
                draw_player_menu(m, t, p.account_id, p.name, nullptr);
                if (is_ignored_or_blocked(p.account_id)) {
                    ImGui::SameLine(0, 4);
                    np_text(t->text_dim, "(ignored)");
                }
            }
            ImGui::TableSetColumnIndex(1);
            if (p.in_lobby) {
                np_text(p.hosting ? t->ok : t->text, p.hosting ? "Hosting" : "In lobby");
                // The lobby name appears as a tooltip on the "Hosting" or "In lobby" text. The
                // hover test refers to the item drawn last, so it has to stay directly after that
                // text.
                if (p.lobby_name[0] != 0 && ImGui::IsItemHovered()) {
                    char lobby[96];
                    map_emoji_text(p.lobby_name, lobby, sizeof lobby);
                    ImGui::SetTooltip("%s", lobby);
                }
            } else {
                np_text(t->text_dim, "Browsing");
            }
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
}

// Runs the browser's per-frame work before drawing: sign-in gate, first settings read, name
// prompt, connect, poll, error text, match launch, status text. Only then does it lay out the
// lobby table, the player list and the chat. The poll comes before the queries, so what is drawn
// reflects the latest host state.
void draw_lobby_browser(LauncherModel* m, const LauncherTheme* t) {
    const LauncherNetplayOps* ops = netplay_ops(m);
    if (ops == nullptr) return;
    NetplayModel& np = m->np;
    // Online mode requires state 2, so signing out while browsing sends the player back to the
    // sign-in page. LAN mode has no such gate. That page leaves exactly when the state is 2, so
    // the two views do not bounce between each other.
    if (np.netplay_mode == 2 && signin_state(ops) != 2) {
        launcher_set_view(m, kViewSignIn);
        return;
    }
    draw_display_size_choice(m);
    // Comes before connect_for_mode below, so the first connect happens after the stored settings
    // have had their first read.
    network_settings_first_read(m);
    automatic_name_prompt(m);
    // go_online and the LAN card clear this flag to ask for a new connection, which is why they
    // need not connect themselves.
    if (!m->lobby_connect_started) connect_for_mode(m);
    if (ops->netplay_poll != nullptr) ops->netplay_poll(ops->context);
    lobby_error_text(m, ops);
    if (ops->launch_requested != nullptr && ops->launch_requested(ops->context) != 0) launch_netplay_match(m);
    const bool up = ops->lobby_connected != nullptr && ops->lobby_connected(ops->context) != 0;
    // The status text doubles as state: its first ten characters tell whether a connect message is
    // showing. Other messages, such as a join error, do not match and are left alone by the two
    // branches below.
    const bool connecting_status = std::strncmp(np.lobby_status, "Connecting", 10) == 0;
    // Once connected, the message is removed. If the link is down, a connect was started and the
    // host no longer reports connecting, it becomes the failure text. That text does not begin
    // with "Connecting", so neither branch touches it on later frames.
    if (up && connecting_status) np.lobby_status[0] = 0;
    else if (!up && connecting_status && m->lobby_connect_started &&
             (ops->lobby_connecting == nullptr || ops->lobby_connecting(ops->context) == 0))
        std::snprintf(np.lobby_status, sizeof np.lobby_status, "Could not reach lobby server.");

    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const bool online = np.netplay_mode != 1;
    // The player list takes 320 of the width, a panel of 300 and a gap of 20, so it is dropped
    // below 880 to leave room for the table's columns.
    const bool players = online && ops->online_count != nullptr && ops->online_info != nullptr && avail.x >= 880;
    // Chat needs its three callbacks and a live connection. Without them the panel is not drawn
    // and the lists take the full height.
    const bool chat = online && ops->chat_send != nullptr && ops->chat_count != nullptr && ops->chat_message != nullptr && up;
    const float s = std::max(10.0f, 2 * ImGui::GetStyle().ItemSpacing.y);
    // Reserves the chat's 230, the gap s and 2 spare: a height of 700 with s = 16 leaves 452 for
    // the lists. At 430 or less h is 0, which BeginChild takes as all the remaining space.
    const float h = chat && avail.y > 430 ? avail.y - 230 - s - 2 : 0;
    // A width of 0 likewise means the rest of the line. EndChild must be called whatever
    // BeginChild returns, so the result is not tested.
    ImGui::BeginChild("netplay_lobbies", ImVec2(players ? avail.x - 320 : 0, chat ? h : 0), false,
                      ImGuiWindowFlags_NoBackground);
    np_text(t->accent_alt, "LOBBIES");
    if (np.lobby_status[0] != 0) np_text(t->warn, np.lobby_status);
    ImGui::Spacing();
    sync_blocked_accounts(m);
    // Tells the host the mode on each frame: 1 for LAN, and 2 for any other value of netplay_mode,
    // matching how online is computed above.
    if (ops->set_network_mode != nullptr) ops->set_network_mode(ops->context, np.netplay_mode == 1 ? 1 : 2);
    draw_lobby_table(m, t, ops);
    ImGui::EndChild();
    if (players) {
        ImGui::SameLine(0, 20);
        ImGui::BeginChild("netplay_online", ImVec2(300, chat ? h : 0), false, ImGuiWindowFlags_NoBackground);
        draw_players_online(m, t, ops);
        ImGui::EndChild();
    }
    if (chat) {
        // ImGui adds its item spacing both before and after this spacer, so two spacings are taken
        // off s. With a spacing of 8, s is 16 and the spacer is 0; with 3, s is 10 and the spacer
        // is 4.
        ImGui::Dummy(ImVec2(1, std::max(0.0f, s - 2 * ImGui::GetStyle().ItemSpacing.y)));
        ImGui::BeginChild("netplay_server_chat", ImVec2(0, 230), false, ImGuiWindowFlags_NoBackground);
        // Wraps the server chat callbacks and texts in the form draw_chat_panel takes, so the
        // panel itself need not know which chat it shows.
        const ChatSource src{ops->context, ops->chat_send, ops->chat_count, ops->chat_message};
        const ChatTexts texts{"server_chat", "SERVER CHAT",
                              "Everyone online for this game sees this \xe2\x80\x94 no history, only what is said while "
                              "you are here.",
                              "Message everyone playing this game\xe2\x80\xa6", "Server chat is not available right now."};
        // The edit buffer, last sequence and refocus flag live in the model and are passed in, so
        // a half-typed message survives from one frame to the next.
        draw_chat_panel(m, t, src, texts, np.server_chat_edit, sizeof np.server_chat_edit, &np.server_chat_last_sequence,
                        &np.server_chat_refocus);
        ImGui::EndChild();
    }
}

// The footer's geometry, as the main screen's footer lays it out.
struct FooterRow {
    // x0 and y are relative to the window, ready for SetCursorPos, and y is already below the
    // separator line. Right-aligned controls are placed from x0 + width.
    float x0, y, width;
};

// Draws the separator line and returns where the row beneath it starts. Drawing has to happen at
// the cursor's present position, so call it once per frame before placing any footer control.
FooterRow footer_row(const LauncherTheme* t) {
    const ImVec2 p0 = ImGui::GetCursorScreenPos();
    const float w = ImGui::GetContentRegionAvail().x;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImU32 a = ImGui::ColorConvertFloat4ToU32(np_color(t->border, 0.2f));
    const ImU32 b = ImGui::ColorConvertFloat4ToU32(np_color(t->accent_alt, 0.7f));
    // The corner colours run clockwise from the top left, so a, b, b, a shades from the border
    // colour on the left to the accent on the right.
    dl->AddRectFilledMultiColor(p0, ImVec2(p0.x + w, p0.y + 1.5f), a, b, b, a);
    const ImVec2 win = ImGui::GetWindowPos();
    // The draw list works in screen coordinates but SetCursorPos in window coordinates, so the
    // window position is subtracted. The row starts after the line's 1.5 and a gap of 22.25.
    return {p0.x - win.x, p0.y + 1.5f + 22.25f - win.y, w};
}

// Loads the host's current server address into the edit buffer and opens the dialog. The dialog's
// Cancel calls it too, to throw away unsaved typing.
void open_network_settings(LauncherModel* m) {
    const LauncherNetplayOps* ops = netplay_ops(m);
    std::snprintf(m->np.lobby_server, sizeof m->np.lobby_server, "%s", op_text(ops, ops != nullptr ? ops->lobby_server_get : nullptr));
    m->np.network_settings_open = 1;
}

// Needs a host table, which draw_netplay_footer checks first, so ops is used here without a test.
// The controls come in two layouts: a menu button when the row is narrow, separate buttons
// otherwise.
void draw_browser_footer(LauncherModel* m, const LauncherTheme* t) {
    const LauncherNetplayOps* ops = netplay_ops(m);
    const FooterRow r = footer_row(t);
    const bool lan = m->np.netplay_mode == 1;
    const int state = ops->queue_state != nullptr ? ops->queue_state(ops->context) : 0;
    // State 1 is waiting in a queue; 2 and 3 both mean a match offer is open. The same reading is
    // used by the tooltip and by the "Match found" dialog.
    const bool queued = state == 1, offer = state == 2 || state == 3;
    const bool available = ops->automatch_available != nullptr && ops->automatch_available(ops->context) != 0;
    // While an offer is open the automatch control is disabled, since the offer is answered in its
    // own dialog. While queued it stays enabled, because clicking it is how the player leaves the
    // queue.
    const bool enabled = available && !offer;
    char label[80], raw[64];
    if (queued) {
        const int sec = ops->queue_seconds != nullptr ? ops->queue_seconds(ops->context) : 0;
        // Formats the waiting time as minutes and two-digit seconds, so 125 becomes 2:05.
        std::snprintf(raw, sizeof raw, "\xe2\x9a\xa1 %s %d:%02d", "Queued", sec / 60, sec % 60);
    } else {
        std::snprintf(raw, sizeof raw, "\xe2\x9a\xa1 %s", "Automatch");
    }
    // The label begins with an emoji, so it goes through map_emoji_text before a widget draws it,
    // as player and lobby names do.
    map_emoji_text(raw, label, sizeof label);
    const char* tip = automatch_tooltip(m);
    // The left buttons end at 380 + 120 = 500 and the right one starts at width - 190. At 708 that
    // is 518, which leaves a gap of 18; narrower rows switch to the menu so that the buttons do
    // not crowd or overlap.
    if (r.width < 708) {
        ImGui::SetCursorPos(ImVec2(r.x0, r.y));
        // OpenPopup only marks the popup as open; BeginPopup below, with the same id, draws it on
        // this and later frames. The part after ## is not shown and keeps the button's id
        // distinct.
        if (ImGui::Button("Actions##np_footer", ImVec2(160, 46))) ImGui::OpenPopup("##netplay_footer_menu");
        if (ImGui::BeginPopup("##netplay_footer_menu")) {
            ImGui::BeginChild("##np_footer_scroll", ImVec2(220, 168), false, ImGuiWindowFlags_AlwaysVerticalScrollbar);
            if (ImGui::Selectable("Host Lobby")) begin_host_lobby(m);
            if (ImGui::Selectable("Network Settings")) open_network_settings(m);
            // Refresh reuses the function that makes the first connection, so both follow the
            // current netplay mode.
            if (ImGui::Selectable("Refresh")) connect_for_mode(m);
            if (ImGui::IsItemHovered()) ImGui::SetTooltip("Reload server lobbies and rescan LAN/Direct IP");
            if (lan) {
                if (ImGui::Selectable("Join Direct")) m->np.join_direct_open = 1;
            } else {
                if (ImGui::Selectable(label, false, enabled ? 0 : ImGuiSelectableFlags_Disabled)) toggle_automatch(m);
                // ImGui does not report a disabled item as hovered by default. The flag is needed
                // so that the tooltip can explain why automatch is unavailable.
                if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", tip);
            }
            ImGui::EndChild();
            ImGui::EndPopup();
        }
        return;
    }
    ImGui::SetCursorPos(ImVec2(r.x0, r.y));
    if (draw_action_button("##np_host", "Host Lobby", true, false, ImVec2(190, 46))) begin_host_lobby(m);
    ImGui::SetCursorPos(ImVec2(r.x0 + 200, r.y));
    if (ImGui::Button("Network Settings", ImVec2(170, 46))) open_network_settings(m);
    ImGui::SetCursorPos(ImVec2(r.x0 + 380, r.y));
    if (ImGui::Button("Refresh", ImVec2(120, 46))) connect_for_mode(m);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Reload server lobbies and rescan LAN/Direct IP");
    ImGui::SetCursorPos(ImVec2(r.x0 + r.width - 190, r.y));
    if (lan) {
        if (ImGui::Button("Join Direct", ImVec2(190, 46))) m->np.join_direct_open = 1;
    } else {
        if (draw_action_button("##np_automatch", label, enabled, false, ImVec2(190, 46))) toggle_automatch(m);
        if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", tip);
        if (queued) {
            char waiting[32];
            std::snprintf(waiting, sizeof waiting, "%d waiting",
                          ops->queue_waiting != nullptr ? ops->queue_waiting(ops->context) : 0);
            const float tw = ImGui::CalcTextSize(waiting).x;
            // Centres the count under the automatch button, whose middle is 95 in from the right
            // edge: a text 60 wide starts 125 in. The button is 46 high, so 48 leaves a gap of 2.
            ImGui::SetCursorPos(ImVec2(r.x0 + r.width - 95 - tw * 0.5f, r.y + 48));
            np_text(t->text_dim, waiting);
        }
    }
}

// Edits the name under which the player appears, with the account controls above it when sign-in
// is available. It also runs without a host table, which is why ops is tested before the account
// part.
void draw_player_name_dialog(LauncherModel* m, const LauncherTheme* t) {
    NetplayModel& np = m->np;
    if (!np_begin_dialog("Player Name", np.name_prompt_open)) return;
    const LauncherNetplayOps* ops = netplay_ops(m);
    const char* field = "Player name";
    // Wider than signin_offered: the account part also appears when the host can report a state
    // and says sign-in is available but has no start callback.
    if (signin_offered(ops) || (ops != nullptr && ops->signin_state != nullptr && ops->signin_available != nullptr &&
                                ops->signin_available(ops->context) != 0)) {
        const int st = signin_state(ops);
        if (st == 2) {
            np_text(t->text_dim, "Signed in as");
            char name[128];
            map_emoji_text(*account_name(ops) != 0 ? account_name(ops) : "Signed in", name, sizeof name);
            np_text(t->ok, name);
            const char* handle = op_text(ops, ops->account_handle);
            if (*handle != 0) {
                char at[128];
                std::snprintf(at, sizeof at, "@%s", handle);
                np_text(t->text_dim, at);
            }
            if (ImGui::Button("Sign out", ImVec2(120, 0))) {
                if (ops->sign_out != nullptr) ops->sign_out(ops->context);
                // A leftover name error is cleared, since it may refer to the account that was
                // just signed out.
                np.name_error[0] = 0;
            }
            field = "Display name (other players see this)";
        } else if (st == 1) {
            np_text(t->accent_alt, "Waiting for Discord\xe2\x80\xa6");
            np_text(t->text_dim, "Finish signing in on the page that opened in your browser, then come back here.", 360);
        } else {
            np_text(t->text_dim,
                    "Sign in with Discord so your name is yours across sessions. Online play requires sign-in; LAN does "
                    "not.",
                    360);
            if (ImGui::Button("Sign in with Discord", ImVec2(200, 0))) {
                // A non-zero result from signin_start is treated as failure. The host's error text
                // is preferred, with a general sentence if it is empty; otherwise any older error
                // is cleared.
                if (ops->signin_start != nullptr && ops->signin_start(ops->context) != 0) {
                    const char* e = op_text(ops, ops->signin_error);
                    std::snprintf(np.name_error, sizeof np.name_error, "%s",
                                  *e != 0 ? e : "Could not start the sign-in.");
                } else {
                    np.name_error[0] = 0;
                }
            }
            if (st == 3 && *op_text(ops, ops->signin_error) != 0) np_text(t->warn, op_text(ops, ops->signin_error), 360);
        }
        ImGui::Spacing();
        ImGui::Separator();
        ImGui::Spacing();
    }
    np_text(t->text_dim, field);
    ImGui::SetNextItemWidth(320);
    // With EnterReturnsTrue the call returns true when Enter is pressed, not on each change. The
    // buffer itself is still updated while typing, which the Save button's disabled state depends
    // on.
    const bool enter = ImGui::InputText("##player_name", np.name_edit, sizeof np.name_edit,
                                       ImGuiInputTextFlags_EnterReturnsTrue);
    // Typing removes the error from the last attempt. The test refers to the item drawn last, so
    // nothing may be drawn between the field and this line.
    if (ImGui::IsItemEdited()) np.name_error[0] = 0;
    else if (np.name_error[0] != 0) np_text(t->warn, np.name_error, 320);
    ImGui::Spacing();
    if (ImGui::Button("Cancel", ImVec2(120, 0))) {
        const char* account = account_name(ops);
        if (*account != 0) {
            // Cancel puts the buffer back to the name in force: the account name if there is one,
            // otherwise the saved one.
            std::snprintf(np.name_edit, sizeof np.name_edit, "%s", account);
        } else {
            std::snprintf(np.name_edit, sizeof np.name_edit, "%s", m->settings.player_name);
            if (m->settings.player_name[0] == 0) {
                // With no saved name and no account, cancelling leaves netplay for the dashboard.
                // Clearing the flag lets automatic_name_prompt ask again on the next visit, which
                // it would otherwise skip.
                np.name_prompt_shown = 0;
                launcher_set_view(m, kViewDashboard);
            }
        }
        np.name_prompt_open = 0;
        np.name_error[0] = 0;
    }
    ImGui::SameLine();
    ImGui::BeginDisabled(np.name_edit[0] == 0);
    // The Enter result comes from the text field, which is outside the disabled block, so the
    // empty-name rule has to be repeated for it here.
    if (ImGui::Button("Save", ImVec2(120, 0)) || (enter && np.name_edit[0] != 0)) save_player_name(m);
    ImGui::EndDisabled();
    ImGui::EndPopup();
}

void draw_network_settings_dialog(LauncherModel* m, const LauncherTheme* t) {
    NetplayModel& np = m->np;
    if (!np_begin_dialog("Network Settings", np.network_settings_open, 520)) return;
    np_text(t->text_dim, "Lobby server URL");
    ImGui::SetNextItemWidth(440);
    const bool enter = ImGui::InputText("##lobby_server_url", np.lobby_server, sizeof np.lobby_server,
                                       ImGuiInputTextFlags_EnterReturnsTrue);
    ImGui::Spacing();
    if (ImGui::Button("Cancel", ImVec2(120, 0))) {
        // Reloads the stored address to discard the edit. That call also sets the open flag, so
        // the flag must be cleared after it; in the reverse order Cancel would leave the dialog
        // open.
        open_network_settings(m);
        np.network_settings_open = 0;
    }
    ImGui::SameLine();
    ImGui::BeginDisabled(np.lobby_server[0] == 0);
    // As in the name dialog, Enter does not pass through BeginDisabled, so it carries its own test
    // for an empty address.
    if (ImGui::Button("Save", ImVec2(120, 0)) || (enter && np.lobby_server[0] != 0)) save_network_settings(m);
    ImGui::EndDisabled();
    ImGui::EndPopup();
}

// Collects the settings of a new lobby in the model and hands over to create_hosted_lobby. Seat
// limits are worked out again each frame, so a change of lobby type or of LAN hosting shows at
// once in the player choice.
void draw_host_dialog(LauncherModel* m, const LauncherTheme* t) {
    NetplayModel& np = m->np;
    // Clears the error while the dialog is closed, so it opens without the message of an earlier
    // attempt.
    if (!np.create_lobby_open) np.host_error[0] = 0;
    if (!np_begin_dialog("Host Lobby", np.create_lobby_open, 520)) return;
    const LauncherNetplayOps* ops = netplay_ops(m);
    np_text(t->text_dim, "Lobby name");
    ImGui::SetNextItemWidth(430);
    ImGui::InputText("##host_lobby_name", np.lobby_name, sizeof np.lobby_name);
    if (ImGui::IsItemEdited()) np.lobby_name_error[0] = 0;
    else if (np.lobby_name_error[0] != 0) np_text(t->warn, np.lobby_name_error, 430);
    ImGui::Spacing();
    const bool kind_combo =
        ops != nullptr && ops->link_lobby_supported != nullptr && ops->link_lobby_supported(ops->context) != 0;
    // The kind is read back from the host each frame and not kept in the model. Values other than
    // 1 are shown as the standard type.
    const int kind = kind_combo && ops->link_lobby_kind != nullptr ? ops->link_lobby_kind(ops->context) : 0;
    if (kind_combo) {
        static const char* const kinds[2] = {"Standard \xe2\x80\x94 1 console, 2 players",
                                             "Link \xe2\x80\x94 2 consoles, 4 players"};
        np_text(t->text_dim, "Lobby Type");
        ImGui::SetNextItemWidth(220);
        if (ImGui::BeginCombo("##host_lobby_kind", kinds[kind == 1 ? 1 : 0])) {
            for (int k = 0; k < 2; k++)
                if (ImGui::Selectable(kinds[k], k == kind) && ops->set_link_lobby_kind != nullptr)
                    ops->set_link_lobby_kind(ops->context, k);
            ImGui::EndCombo();
        }
        if (kind == 1) {
            ImGui::SameLine();
            np_text(t->text_dim, "P1/P2 on console A, P3/P4 on console B");
        }
        // With a lobby type on offer, the type decides the player count: 4 for link, 2 for
        // standard. The manual choice below is disabled in that case, since this line would
        // overwrite it on the next frame.
        np.max_players_choice = kind == 1 ? 4 : 2;
        ImGui::Spacing();
    }
    const int a = std::min(launcher_netplay_seat_count(m, np.hosting_lan != 0), 8);
    const int online_seats = launcher_netplay_seat_count(m, false);
    // Raises the choice to at least 2, then limits it to the seats available. With 4 seats, a
    // stored 6 becomes 4 and a stored 0 becomes 2. The seat limit is applied last, so it also wins
    // over the link type's 4.
    np.max_players_choice = std::min({a, std::max(np.max_players_choice, 2), 8});
    np_text(t->text_dim, "Max Players");
    // Below three seats there is nothing to choose between, so the combo is disabled and a note
    // says why.
    const bool combo_disabled = kind_combo || a < 3;
    ImGui::BeginDisabled(combo_disabled);
    char preview[8];
    std::snprintf(preview, sizeof preview, "%d", np.max_players_choice);
    ImGui::SetNextItemWidth(140);
    if (ImGui::BeginCombo("##host_max_players", preview)) {
        for (int n = 2; n <= a; n++) {
            char label[8];
            std::snprintf(label, sizeof label, "%d", n);
            if (ImGui::Selectable(label, n == np.max_players_choice)) {
                np.max_players_choice = n;
                if (ops != nullptr && ops->rollback_for_players != nullptr) {
                    const int r = ops->rollback_for_players(ops->context, n);
                    // Picking a player count also sets the rollback choice that the host suggests
                    // for it. A negative answer means no suggestion and leaves the present setting
                    // as it is.
                    if (r >= 0) np.rollback_enabled = r != 0;
                }
            }
        }
        ImGui::EndCombo();
    }
    ImGui::EndDisabled();
    // Explains a lower limit that comes from LAN hosting alone: with 2 LAN seats and 4 online
    // seats, both numbers are shown. When a lobby type sets the count, the shorter note below is
    // used.
    if (np.hosting_lan && a < online_seats && !kind_combo) {
        char line[96];
        std::snprintf(line, sizeof line, "(LAN / Direct IP rooms are %d-player)", a);
        np_text(t->text_dim, line);
        std::snprintf(line, sizeof line, "Host online for up to %d players.", online_seats);
        np_text(t->text_dim, line);
    } else if (combo_disabled) {
        ImGui::SameLine();
        np_text(t->text_dim, kind_combo ? (kind == 1 ? "(set by lobby type)" : "(one console seats 2)")
                                        : "(this game is 2-player)");
    }
    if (ops != nullptr && ops->spectators_allowed != nullptr && ops->set_spectators_allowed != nullptr && !np.hosting_lan) {
        ImGui::Spacing();
        // The host holds this setting. It is read each frame and written back only on a click, so
        // there is no second copy in the model to keep in step.
        bool allow = ops->spectators_allowed(ops->context) != 0;
        if (ImGui::Checkbox("Allow Spectators", &allow)) ops->set_spectators_allowed(ops->context, allow ? 1 : 0);
        ImGui::SameLine();
        np_text(t->text_dim, "up to 4, on top of the players");
    }
    ImGui::Spacing();
    if (ImGui::BeginTable("##host_lan_conn", 2)) {
        ImGui::TableSetupColumn("ip", ImGuiTableColumnFlags_WidthFixed, 300);
        ImGui::TableSetupColumn("port", ImGuiTableColumnFlags_WidthFixed, 120);
        ImGui::TableNextRow();
        ImGui::TableSetColumnIndex(0);
        np_text(t->text_dim, "Advertised IP Address");
        ImGui::TableSetColumnIndex(1);
        np_text(t->text_dim, "Port");
        ImGui::TableNextRow();
        ImGui::TableSetColumnIndex(0);
        ImGui::SetNextItemWidth(-1);
        // With fewer than two adapters there is nothing to pick, so the address is shown
        // read-only; with more, a combo takes its place.
        if (np.adapter_count < 2) {
            ImGui::InputText("##host_ip", np.lan_ip_text, sizeof np.lan_ip_text, ImGuiInputTextFlags_ReadOnly);
        } else {
            // Finds the adapter in use by comparing address texts. If none matches, the index
            // stays 0 and the combo displays the first adapter.
            int current = 0;
            for (int i = 0; i < np.adapter_count; i++)
                if (std::strcmp(np.adapters[i].address, np.lan_ip_text) == 0) current = i;
            // Builds the combo text as the address followed by the adapter label in brackets, or
            // the address alone when the label is empty. The preview and the list items share it,
            // so they read the same.
            auto label = [&](int i, char* out, size_t size) {
                const NetworkAdapter& ad = np.adapters[i];
                if (ad.label[0] != 0) std::snprintf(out, size, "%s (%s)", ad.address, ad.label);
                else std::snprintf(out, size, "%s", ad.address);
            };
            char shown[140];
            label(current, shown, sizeof shown);
            if (ImGui::BeginCombo("##host_ip", shown)) {
                for (int i = 0; i < np.adapter_count; i++) {
                    char item[140];
                    label(i, item, sizeof item);
                    ImGui::PushID(i);
                    if (ImGui::Selectable(item, i == current)) {
                        std::snprintf(np.lan_ip_text, sizeof np.lan_ip_text, "%s", np.adapters[i].address);
                        // The choice is stored twice: as the address advertised now and as the
                        // preferred one. It is written to the settings at once, so it is kept even
                        // if the dialog is then cancelled.
                        std::snprintf(np.preferred_ip, sizeof np.preferred_ip, "%s", np.adapters[i].address);
                        write_network_settings(m);
                    }
                    ImGui::PopID();
                }
                ImGui::EndCombo();
            }
        }
        ImGui::TableSetColumnIndex(1);
        ImGui::SetNextItemWidth(-1);
        ImGui::InputText("##host_port", np.lobby_port_text, sizeof np.lobby_port_text, ImGuiInputTextFlags_CharsDecimal);
        // Saves when the field loses focus after a change, not on each keystroke, so half-typed
        // ports are not written.
        if (ImGui::IsItemDeactivatedAfterEdit()) write_network_settings(m);
        ImGui::EndTable();
    }
    ImGui::Spacing();
    np_text(t->text_dim, "Password (optional)");
    ImGui::SetNextItemWidth(430);
    ImGui::InputText("##host_password", np.lobby_password, sizeof np.lobby_password, ImGuiInputTextFlags_Password);
    ImGui::Spacing();
    if (ImGui::Button("Cancel", ImVec2(120, 0))) {
        np.host_error[0] = 0;
        np.create_lobby_open = 0;
        // The password is wiped on Cancel, so it neither stays in the model nor reappears when the
        // dialog is opened again.
        wipe_secret(np.lobby_password, sizeof np.lobby_password);
    }
    ImGui::SameLine();
    const bool can_host = launcher_can_host(m);
    // Creating needs a valid port, a real address and permission to host. "Unavailable" and
    // "Detecting..." are placeholder texts that can stand in the address field, so code that
    // changes their wording must change this test as well.
    const bool ok = port_text_valid(np.lobby_port_text) && np.lan_ip_text[0] != 0 &&
                    std::strcmp(np.lan_ip_text, "Unavailable") != 0 &&
                    std::strcmp(np.lan_ip_text, "Detecting...") != 0 && can_host;
    ImGui::BeginDisabled(!ok);
    if (ImGui::Button("Create Lobby", ImVec2(150, 0))) create_hosted_lobby(m);
    ImGui::EndDisabled();
    // The button is still the last item after EndDisabled, so the hover test applies to it. The
    // flag is needed because the button is disabled in this case, and the tooltip gives the disc
    // note or a general hint.
    if (!can_host && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("%s", m->disc_note[0] != 0 ? m->disc_note : "Mount the supported .cue dump for netplay.");
    if (np.host_error[0] != 0) np_text(t->warn, np.host_error);
    ImGui::EndPopup();
}

// Holds the password prompt for a listed lobby and the form for joining by address. They have
// separate open flags but share join_password and lobby_status, so Cancel wipes the password in
// both and a failed join shows its message in either.
void draw_join_dialogs(LauncherModel* m, const LauncherTheme* t) {
    NetplayModel& np = m->np;
    if (np_begin_dialog("Join Lobby", np.password_prompt_open)) {
        ImGui::SetNextItemWidth(320);
        ImGui::InputText("Password", np.join_password, sizeof np.join_password, ImGuiInputTextFlags_Password);
        if (np.lobby_status[0] != 0) np_text(t->warn, np.lobby_status);
        ImGui::Spacing();
        if (ImGui::Button("Cancel", ImVec2(120, 0))) {
            np.password_prompt_open = 0;
            wipe_secret(np.join_password, sizeof np.join_password);
        }
        ImGui::SameLine();
        if (ImGui::Button("Join", ImVec2(120, 0))) join_lobby_with_password(m);
        ImGui::EndPopup();
    }
    if (np_begin_dialog("Join Direct", np.join_direct_open, 560)) {
        np_wrapped(520,
                   "Join a LAN/Direct IP lobby by IP (or pick a LAN row from the lobby list after Refresh \xe2\x80\x94 "
                   "hosts announce via UDP broadcast). The host must create with LAN/Direct IP Only checked and keep the "
                   "waiting room open. Use their LAN IP on the same network, or their Public IP with UDP port-forwarded "
                   "to the host PC. Online (Vosk) lobbies: join from the server list instead.");
        ImGui::Spacing();
        ImGui::SetNextItemWidth(280);
        ImGui::InputText("Host IP", np.direct_address, sizeof np.direct_address);
        ImGui::SetNextItemWidth(160);
        ImGui::InputText("Port", np.direct_port_text, sizeof np.direct_port_text, ImGuiInputTextFlags_CharsDecimal);
        ImGui::SetNextItemWidth(280);
        ImGui::InputText("Password (optional)", np.join_password, sizeof np.join_password, ImGuiInputTextFlags_Password);
        ImGui::Spacing();
        if (np.lobby_status[0] != 0) np_text(t->warn, np.lobby_status);
        if (ImGui::Button("Cancel", ImVec2(120, 0))) {
            np.join_direct_open = 0;
            wipe_secret(np.join_password, sizeof np.join_password);
        }
        ImGui::SameLine();
        // The button needs a non-empty address and a port that port_text_valid accepts. The
        // password is not part of the test, because it is optional.
        ImGui::BeginDisabled(np.direct_address[0] == 0 || !port_text_valid(np.direct_port_text));
        if (ImGui::Button("Join Direct", ImVec2(140, 0))) join_direct(m);
        ImGui::EndDisabled();
        ImGui::EndPopup();
    }
}

// Draws the queue picker, which opens by a model flag, and the match offer, which follows the
// host's queue state. The picker comes first, and the state is read after it.
void draw_matchmaking_dialogs(LauncherModel* m, const LauncherTheme* t) {
    NetplayModel& np = m->np;
    const LauncherNetplayOps* ops = netplay_ops(m);
    if (ops == nullptr) return;
    if (np_begin_dialog("Automatch", np.automatch_queue_open)) {
        np_wrapped(460, "Pick a queue. The server owns these settings for the whole match -- both players agreed to them "
                        "by queueing here, so neither side can change them once a pair is found.");
        ImGui::Spacing();
        const int n = ops->automatch_queue_count != nullptr ? ops->automatch_queue_count(ops->context) : 0;
        // The count is checked separately from queue_info, so a host with queues but no info
        // callback shows an empty picker without the "no queues" warning below.
        for (int i = 0; i < n && ops->queue_info != nullptr; i++) {
            QueueInfo q{};
            if (ops->queue_info(ops->context, i, &q) == 0) continue;
            // The strings come from the host and are terminated before use; the id matters most,
            // as it is passed on to automatch_join_queue.
            q.id[sizeof q.id - 1] = 0;
            q.label[sizeof q.label - 1] = 0;
            q.description[sizeof q.description - 1] = 0;
            q.release[sizeof q.release - 1] = 0;
            ImGui::PushID(i);
            // Queues without a label show their id. The index pushed above keeps the buttons
            // distinct even if two queues have the same label.
            if (ImGui::Button(q.label[0] != 0 ? q.label : q.id, ImVec2(280, 34))) {
                automatch_join_queue(m, q.id);
                np.automatch_queue_open = 0;
            }
            if (q.description[0] != 0) np_text(t->text_dim, q.description);
            if (q.release[0] != 0) {
                char r[96];
                std::snprintf(r, sizeof r, "Release %s", q.release);
                np_text(t->text_dim, r);
            }
            ImGui::Spacing();
            ImGui::PopID();
        }
        if (n <= 0) np_text(t->warn, "This server has no automatch queues.");
        if (ImGui::Button("Cancel", ImVec2(120, 0))) np.automatch_queue_open = 0;
        ImGui::EndPopup();
    }
    const int state = ops->queue_state != nullptr ? ops->queue_state(ops->context) : 0;
    const bool offer = state == 2 || state == 3;
    // The flag goes back to 0 when no offer is open, so the next offer starts as unseen.
    if (!offer) np.match_offer_seen = 0;
    else if (!np.match_offer_seen) np.match_offer_seen = 1;
    // The offer state itself is passed as the open condition. No button here has to close the
    // dialog: it goes once the host's state leaves 2 and 3.
    if (!np_begin_dialog("Match found", offer)) return;
    // Zeroed first, so if match_info is missing or fails the strings are empty and the texts below
    // take their general form.
    MatchInfo mi{};
    const bool info = ops->match_info != nullptr && ops->match_info(ops->context, &mi) != 0;
    mi.opponent[sizeof mi.opponent - 1] = 0;
    mi.handle[sizeof mi.handle - 1] = 0;
    mi.queue_label[sizeof mi.queue_label - 1] = 0;
    char line[160];
    if (info) {
        draw_country_flag(t, mi.country);
        char name[96];
        map_emoji_text(mi.opponent[0] != 0 ? mi.opponent : "Opponent", name, sizeof name);
        ImGui::TextUnformatted(name);
        if (mi.handle[0] != 0) {
            std::snprintf(line, sizeof line, "@%s", mi.handle);
            np_text(t->text_dim, line);
        }
        ImGui::Spacing();
        if (mi.queue_label[0] != 0) {
            std::snprintf(line, sizeof line, "Queue: %s", mi.queue_label);
            np_text(t->text_dim, line);
        }
        // A negative latency is reported as unknown, the same convention as in the lobby table.
        if (mi.latency_ms >= 0) std::snprintf(line, sizeof line, "Estimated latency: ~%d ms", mi.latency_ms);
        else std::snprintf(line, sizeof line, "Estimated latency: unknown");
        np_text(t->text_dim, line);
        ImGui::Spacing();
    } else {
        ImGui::TextUnformatted("An opponent is ready.");
        ImGui::Spacing();
    }
    // In state 3 this player has already accepted and waits for the other, so the buttons are
    // replaced by a notice. State 2 still needs an answer.
    if (state == 3) {
        std::snprintf(line, sizeof line, "Waiting for %s to accept...", info && mi.opponent[0] != 0 ? mi.opponent : "the other player");
        np_text(t->accent_alt, line);
        ImGui::Spacing();
        np_text(t->text_dim, "If they decline you go back to the front of the queue, not the back.");
    } else {
        if (info) {
            std::snprintf(line, sizeof line, "Auto-declines in %ds", mi.seconds_left);
            // The countdown turns to the warning colour below 6, so 6 is still plain and 5 is
            // highlighted. It is drawn only with match info, which supplies the number.
            np_text(mi.seconds_left < 6 ? t->warn : t->text, line);
        }
        ImGui::Spacing();
        // Sends 1 for accept and 0 for decline. Neither changes anything here directly; the dialog
        // follows the state the host reports afterwards.
        if (ImGui::Button("Accept", ImVec2(140, 34)) && ops->match_answer != nullptr) ops->match_answer(ops->context, 1);
        ImGui::SameLine();
        if (ImGui::Button("Decline", ImVec2(140, 34)) && ops->match_answer != nullptr) ops->match_answer(ops->context, 0);
        np_text(t->text_dim, "Declining or letting this lapse puts you on a short queue cooldown.");
    }
    ImGui::EndPopup();
}

// Draws the list of ignored and blocked accounts and the form for reporting a chat message. They
// are independent and each has its own open flag.
void draw_moderation_dialogs(LauncherModel* m, const LauncherTheme* t) {
    NetplayModel& np = m->np;
    if (np_begin_dialog("Ignored & Blocked", np.moderation_list_open, 520)) {
        if (moderation_count() < 1) {
            ImGui::TextUnformatted("Nobody is ignored or blocked.");
            np_text(t->text_dim, "Right-click a player's name to add one.");
        } else {
            np_text(t->text_dim, "Names are only labels -- the list follows the account, so renaming does not escape it.",
                    480);
            ImGui::Spacing();
            if (ImGui::BeginTable("##mod_list", 3, ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingStretchProp)) {
                ImGui::TableSetupColumn("Player", ImGuiTableColumnFlags_WidthStretch);
                ImGui::TableSetupColumn("State", ImGuiTableColumnFlags_WidthFixed, 90);
                ImGui::TableSetupColumn("", ImGuiTableColumnFlags_WidthFixed, 90);
                for (int i = 0; i < moderation_count(); i++) {
                    char id[40], label[64], name[96];
                    int state = 0;
                    // Copies the entry into local buffers, so the id is still usable for
                    // moderation_set after the widgets of the row are drawn.
                    moderation_entry(i, id, sizeof id, label, sizeof label, &state);
                    ImGui::PushID(i);
                    ImGui::TableNextRow();
                    ImGui::TableSetColumnIndex(0);
                    map_emoji_text(label[0] != 0 ? label : "(unknown)", name, sizeof name);
                    ImGui::TextUnformatted(name);
                    ImGui::TableSetColumnIndex(1);
                    np_text(state == kModerationBlocked ? t->warn : t->text_dim,
                            state == kModerationBlocked ? "Blocked" : "Ignored");
                    ImGui::TableSetColumnIndex(2);
                    // The click is stored and handled after PopID, so leaving the loop does not
                    // leave an id on ImGui's stack.
                    const bool removed = ImGui::Button("Remove", ImVec2(84, 0));
                    ImGui::PopID();
                    if (removed) {
                        moderation_set(id, nullptr, kModerationNone);
                        break;  // the rows moved: the rest waits for the next frame
                    }
                }
                ImGui::EndTable();
            }
        }
        ImGui::Spacing();
        if (ImGui::Button("Close", ImVec2(120, 0))) np.moderation_list_open = 0;
        ImGui::EndPopup();
    }
    if (np_begin_dialog("Report Message", np.report_open, 520)) {
        np_text(t->text_dim, "Reporting a message from");
        ImGui::SameLine(0, 5);
        char name[96];
        // Terminated before it is mapped for drawing, since the record was copied in from a chat
        // message.
        np.reported_message.sender[sizeof np.reported_message.sender - 1] = 0;
        map_emoji_text(np.reported_message.sender, name, sizeof name);
        ImGui::TextUnformatted(name);
        ImGui::Spacing();
        // Puts a reason outside 0 to 6 back to 0 before it is used to look up the label for the
        // preview.
        if (np.report_reason < 0 || np.report_reason > 6) np.report_reason = 0;
        np_text(t->text_dim, "Reason");
        ImGui::SetNextItemWidth(260);
        if (ImGui::BeginCombo("##report_reason", report_reason_label(np.report_reason))) {
            for (int i = 0; i < kReportReasons; i++)
                if (ImGui::Selectable(report_reason_label(i), i == np.report_reason)) np.report_reason = i;
            ImGui::EndCombo();
        }
        ImGui::Spacing();
        np_text(t->text_dim, "Anything to add (optional)");
        ImGui::SetNextItemWidth(460);
        ImGui::InputTextWithHint("##report_note", "What happened, in a sentence", np.report_note, sizeof np.report_note);
        ImGui::Spacing();
        np_text(t->text_dim,
                "The server already has the message and records its own copy, along with a little of the conversation "
                "around it. Nothing is sent from here except the reason and your note.",
                460);
        if (np.report_error[0] != 0) {
            ImGui::Spacing();
            np_text(t->warn, np.report_error);
        }
        ImGui::Spacing();
        if (ImGui::Button("Cancel", ImVec2(120, 0))) np.report_open = 0;
        ImGui::SameLine();
        const LauncherNetplayOps* ops = netplay_ops(m);
        // A report refers to its message by id, so without an id, or without a host that takes
        // reports, the button stays disabled.
        ImGui::BeginDisabled(ops == nullptr || ops->report_message == nullptr || np.reported_message.message_id[0] == 0);
        if (ImGui::Button("Send Report", ImVec2(150, 0))) send_report(m);
        ImGui::EndDisabled();
        ImGui::EndPopup();
    }
}

}  // namespace

// Picks the card's text in a fixed order: no online support, no sign-in, check pending, ready.
// Only the first case and the early part of a pending check disable the card.
const char* online_card_text(LauncherModel* m, bool* disabled, bool* still_checking) {
    const LauncherNetplayOps* ops = netplay_ops(m);
    *disabled = false;
    *still_checking = false;
    // Without lobby_connect there is no server to reach, so this is tested before anything about
    // sign-in.
    if (ops == nullptr || ops->lobby_connect == nullptr) {
        *disabled = true;
        return "Online play is not available in this build.";
    }
    // The card stays enabled here and the text alone explains the problem; a click leads to the
    // sign-in page unless the state is already 2.
    if (!signin_offered(ops)) return "Online play requires Discord sign-in. Sign-in is currently unavailable.";
    if (signin_state(ops) == 1) {
        const double now = np_now();
        if (online_check_started == 0) online_check_started = now;
        // A pending check blocks the card for at most 5. Started at 100, it is disabled up to 105;
        // after that the card is usable and still_checking is set, so a host that does not answer
        // cannot lock the player out of the page.
        if (now - online_check_started <= 5) {
            *disabled = true;
            return "Checking your saved sign-in\xe2\x80\xa6";
        }
        *still_checking = true;
        return kOnlineText;
    }
    // Reaching this point means the state is no longer 1, so the timer is cleared and a later
    // check gets its full period again.
    online_check_started = 0;
    return kOnlineText;
}

// Explains the automatch control in its present state. It derives availability and offer the same
// way as draw_browser_footer, and the two must agree, or the tooltip would contradict the button.
const char* automatch_tooltip(LauncherModel* m) {
    const LauncherNetplayOps* ops = netplay_ops(m);
    if (ops == nullptr) return "This build has no automatch support yet";
    const int state = ops->queue_state != nullptr ? ops->queue_state(ops->context) : 0;
    const bool available = ops->automatch_available != nullptr && ops->automatch_available(ops->context) != 0;
    const bool offer = state == 2 || state == 3;
    if (available && !offer) {
        if (state == 1)
            return ops->queue_waiting != nullptr && ops->queue_waiting(ops->context) > 0
                       ? "Others are waiting in this queue - click to leave"
                       : "Nobody else is waiting yet - click to leave";
        return "Queue for a match against anyone else waiting";
    }
    // An available control gets this far only while an offer is open, since the other case has
    // returned above.
    if (available) return "Answer the match offer to continue";
    // Tells two causes apart: the callback exists but the server says no, or the host has no
    // automatch callback at all.
    return ops->automatch_available != nullptr ? "This lobby server does not offer automatch"
                                               : "This build has no automatch support yet";
}

// Writes the name and its tags into the caller's buffer, cut to size if too long. A locked link
// lobby called "Den" becomes "Den  [Link] [locked]", and an empty name becomes "Unnamed lobby".
void lobby_row_name(const LobbyInfo& lobby, char* out, int size) {
    const char* name = lobby.name[0] != 0 ? lobby.name : "Unnamed lobby";
    if (!lobby.link_kind) std::snprintf(out, static_cast<size_t>(size), "%s%s", name, lobby.locked ? "  [locked]" : "");
    else std::snprintf(out, static_cast<size_t>(size), "%s%s", name, lobby.locked ? "  [Link] [locked]" : "  [Link]");
}

void draw_player_name_button(LauncherModel* m, const LauncherTheme*) {
    const LauncherNetplayOps* ops = netplay_ops(m);
    const char* account = account_name(ops);
    // The account name takes precedence over the saved one, and the prompt text appears when both
    // are empty.
    const char* label = *account != 0 ? account : m->settings.player_name[0] != 0 ? m->settings.player_name : "Set player name";
    char shown[96];
    map_emoji_text(label, shown, sizeof shown);
    ImGui::PushID("player_name_button");
    if (ImGui::Button(shown, ImVec2(170, 34))) {
        // The buffer is filled from the name and not from the label, so "Set player name" does not
        // end up in the field as if it had been typed.
        std::snprintf(m->np.name_edit, sizeof m->np.name_edit, "%s",
                      *account != 0 ? account : m->settings.player_name);
        m->np.name_error[0] = 0;
        m->np.name_prompt_open = 1;
    }
    ImGui::PopID();
}

// Settles which view applies and then draws it. The switch reads m->view after the follow-up, so
// the room and the browser are chosen from the current room state.
void draw_netplay_body(LauncherModel* m, const LauncherTheme* t) {
    // The follow-up between the browser and the room.
    if (netplay_ops(m) != nullptr) {
        // The room state decides the view, not the button that was clicked, so joining, hosting
        // and an automatch can all lead to the room through this one test.
        if (m->view == kViewNetplay && in_room(m)) {
            // Called on the change into the room only, since the view is no longer kViewNetplay on
            // later frames.
            lobby_room_entered();
            launcher_set_view(m, kViewLobby);
        } else if (m->view == kViewLobby && !in_room(m)) {
            // Clears what belongs to the room just left, so its settings and mods dialogs do not
            // open by themselves in the next one.
            m->np.lan_direct = 0;
            m->np.lobby_settings_open = 0;
            m->np.lobby_mods_open = 0;
            launcher_set_view(m, kViewNetplay);
        }
    }
    switch (m->view) {
    case kViewNetplayMode:
        draw_mode_choice(m, t);
        break;
    case kViewSignIn:
        draw_sign_in(m, t);
        break;
    case kViewNetplay:
        draw_lobby_browser(m, t);
        break;
    case kViewLobby:
        draw_netplay_lobby(m, t);
        break;
    default:
        break;
    }
}

// The null check here covers draw_browser_footer, which uses the table untested. Other views draw
// no footer.
void draw_netplay_footer(LauncherModel* m, const LauncherTheme* t) {
    if (netplay_ops(m) == nullptr) return;
    if (m->view == kViewNetplay) draw_browser_footer(m, t);
    else if (m->view == kViewLobby) {
        // The room's footer uses the same row geometry, so its controls line up with those of the
        // browser.
        const FooterRow r = footer_row(t);
        draw_lobby_footer(m, t, r.x0, r.y, r.width);
    }
}

void draw_netplay_dialogs(LauncherModel* m, const LauncherTheme* t) {
    // Drawn before the table check because a player name can be set without a host table; the
    // dialogs after the check belong to features that need one.
    draw_player_name_dialog(m, t);
    if (netplay_ops(m) == nullptr) return;
    draw_network_settings_dialog(m, t);
    draw_host_dialog(m, t);
    draw_join_dialogs(m, t);
    draw_matchmaking_dialogs(m, t);
    draw_moderation_dialogs(m, t);
}
