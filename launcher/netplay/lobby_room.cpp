/*
 * Draws a netplay room and carries out what its members do in it: moving between seats, offering
 * memory cards, changing match settings, picking or fetching mods, and starting the match. For a
 * frame, draw_netplay_lobby polls the ops table, reports the local player's state, then has
 * build_lobby_view condense the ops callbacks into a LobbyView that the member tables, notices and
 * dialogs read. The footer is drawn separately: it builds its own snapshot and asks for the
 * settings or mods window through request flags that the next draw_netplay_lobby call consumes.
 * Dialog state that outlives a frame sits in file-level variables, function statics and
 * NetplayModel, so the drawing functions depend on being called again frame after frame. Ops
 * callbacks may be null, and each feature is tested for its callback before use.
 */
#include "launcher/netplay/lobby_room.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/model/launcher_jobs.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/setting_accessors.h"
#include "launcher/netplay/lobby_actions.h"
#include "launcher/netplay/lobby_chat.h"
#include "launcher/netplay/netplay_widgets.h"
#include "launcher/panels/mods/mod_access.h"
#include "launcher/panels/mods/mod_option_rows.h"
#include "launcher/pickers/builtin_browser.h"
#include "launcher/shell/emoji.h"
#include "launcher/shell/theme.h"

namespace {

// Point on the np_now clock, in seconds, until which swap requests are turned down without asking.
// draw_swap_window sets it, and draw_room_notices shows the countdown from it.
double decline_until = 0;
// Set by the Later button of the ROM dialog so that it does not reopen on the next frame. It is
// cleared once a usable copy is loaded, so losing that copy again brings the dialog back.
bool rom_later = false;
// Tells draw_settings_window whether the host's fields already hold the room's values. While it is
// true the host's own edits stay in the model; clearing it forces one fresh read from the ops.
bool settings_loaded = false;
// The needed files as last seen by draw_files_window, joined into one string, so that a change in
// the list can be told from the same list on the next frame.
std::string last_files_key;
// Whether the mod files dialog should be open. A longer list raises it; the Later button or an
// empty list lowers it.
bool files_prompt = false;

// Appends text to a terminated buffer, with the separator in front unless the buffer is still
// empty, and cuts whatever does not fit. The size must be at least 1. With size 8, "abc" in the
// buffer, and ", " and "defgh" to add, the room left is 8 - 1 - 3 = 4 characters, so the result is
// "abc, de". The cut is by bytes, so it can fall inside a name.
void append(char* out, size_t size, const char* sep, const char* text) {
    const size_t n = std::strlen(out);
    if (n >= size - 1) return;
    const std::string piece = std::string(n != 0 ? sep : "") + text;
    const size_t k = std::min(piece.size(), size - 1 - n);
    std::memcpy(out + n, piece.data(), k);
    out[n + k] = 0;
}

bool psx_room(const LauncherModel* m) { return launcher_profile_is(m, "psx"); }

// The member at a slot: a seat or a spectator row; null when free or outside.
const LobbyMember* member_at(const LobbyView& v, int slot, bool* spectator, int* row) {
    // Spectators share one slot numbering with the seats, starting at spectator_base, so this
    // range has to be tested before the slot is read as a seat index. With a base of 8 and 2
    // spectator rows, slot 9 is spectator row 1.
    if (v.spectator_count > 0 && slot >= v.spectator_base && slot < v.spectator_base + v.spectator_count) {
        *spectator = true;
        *row = slot - v.spectator_base;
        // The row and the spectator flag are filled in even when the place is free, because
        // lobby_drop_member still needs them to name an empty target such as S2.
        return v.spectator_taken[*row] ? &v.spectators[*row] : nullptr;
    }
    *spectator = false;
    *row = slot;
    // The range test comes first so that a negative slot, or one past the last seat, never indexes
    // the arrays.
    return slot >= 0 && slot < v.seat_count && v.seat_taken[slot] ? &v.seats[slot] : nullptr;
}

// Lets lobby_drop_member see that a swap would push the host out of their seat, even though
// somebody else is the one being dragged.
bool has_host_slot(const LobbyView& v, int slot) {
    bool spectator = false;
    int row = 0;
    const LobbyMember* mb = member_at(v, slot, &spectator, &row);
    return mb != nullptr && mb->is_host;
}

}  // namespace

// Drops the settings read for an earlier room, so that the settings window reads the values again
// the next time it is drawn, for a host as well.
void lobby_room_entered() { settings_loaded = false; }

// Turns a member's "package/feature;package/feature" list into readable labels for tooltips and
// the files summary. Each pair is looked up in the local mod catalog, which lists the labels of
// the required resources of that feature. The output is always terminated, and is empty for a null
// list or one without a valid pair.
void member_files_text(const LauncherModel* m, const char* files, char* out, int size) {
    out[0] = 0;
    const VesperLauncherCModProvider* catalog = m != nullptr ? m->mod_provider : nullptr;
    std::vector<std::string> seen;
    const std::string all = files != nullptr ? files : "";
    size_t start = 0;
    // The test is <= because start moves to one past the separator. For "a/b;c/d" (7 characters)
    // start goes 0, 4, 8 and the loop ends. An empty list makes one pass whose item has no slash
    // and is skipped.
    while (start <= all.size()) {
        size_t end = all.find(';', start);
        if (end == std::string::npos) end = all.size();
        const std::string item = all.substr(start, end - start);
        start = end + 1;
        const size_t slash = item.find('/');
        if (slash == std::string::npos) continue;
        const std::string package = item.substr(0, slash), feature = item.substr(slash + 1);
        std::vector<std::string> labels;
        if (catalog != nullptr && catalog->resource_count != nullptr && catalog->resource_detail != nullptr) {
            const int n = catalog->resource_count(catalog->user, package.c_str(), feature.c_str());
            for (int i = 0; i < n; i++) {
                VesperLauncherCModResource r{};
                if (catalog->resource_detail(catalog->user, package.c_str(), feature.c_str(), i, &r) != 0 && r.required &&
                    r.label[0] != 0)
                    labels.push_back(r.label);
            }
        }
        // A feature the catalog does not know names the file itself.
        if (labels.empty()) labels.push_back(feature);
        // Two features can need the same file, so a label already written is left out; seen holds
        // across all pairs and not just the current one.
        for (const std::string& label : labels) {
            if (std::find(seen.begin(), seen.end(), label) != seen.end()) continue;
            seen.push_back(label);
            append(out, static_cast<size_t>(size), ", ", label.c_str());
        }
    }
}

// Lists the files the local player still has to select for the mods of this lobby. It joins two
// sources: the plan entries from the ops, which name their inputs by id, and the local catalog,
// which knows the resource behind an id and whether a path is set. If one of the callbacks needed
// for that join is null the list is empty, which also means that nothing holds back the PLAY
// button on this account.
std::vector<NeededModFile> lobby_needed_files(const LauncherModel* m, const LauncherNetplayOps* ops) {
    std::vector<NeededModFile> out;
    const VesperLauncherCModProvider* c = m->mod_provider;
    if (c == nullptr || c->resource_count == nullptr || c->resource_detail == nullptr || c->feature_count == nullptr ||
        c->feature_detail == nullptr || ops->mod_plan_count == nullptr || ops->mod_plan_entry == nullptr)
        return out;
    const int entries = ops->mod_plan_count(ops->context);
    const int features = c->feature_count(c->user);
    for (int i = 0; i < entries; i++) {
        ModPlanEntry e{};
        // An entry that is not installed has no local resources to select yet. It becomes relevant
        // once the mod has been fetched, and this list is rebuilt on every call.
        if (ops->mod_plan_entry(ops->context, i, &e) == 0 || !e.installed) continue;
        e.package_id[sizeof e.package_id - 1] = 0;
        e.title[sizeof e.title - 1] = 0;
        e.file_inputs[sizeof e.file_inputs - 1] = 0;
        const std::string inputs = e.file_inputs;
        size_t start = 0;
        // The inputs are separated by commas, and empty pieces are skipped. For "x,,y" the pieces
        // are "x", an empty one and "y". Since the test is < here, an empty string makes no pass.
        while (start < inputs.size()) {
            size_t end = inputs.find(',', start);
            if (end == std::string::npos) end = inputs.size();
            const std::string input = inputs.substr(start, end - start);
            start = end + 1;
            if (input.empty()) continue;
            // The input of the entry's package: a resource of one of its
            // features carrying that id.
            for (int f = 0; f < features; f++) {
                VesperLauncherCModFeature feature{};
                if (c->feature_detail(c->user, f, &feature) == 0 || std::strcmp(feature.package_id, e.package_id) != 0)
                    continue;
                const int n = c->resource_count(c->user, feature.package_id, feature.id);
                for (int r = 0; r < n; r++) {
                    // The structure is made fresh for each resource because resource_detail writes
                    // straight into it, and a rejected candidate must leave nothing behind for the
                    // next one.
                    NeededModFile need{};
                    if (c->resource_detail(c->user, feature.package_id, feature.id, r, &need.resource) == 0 ||
                        input != need.resource.id || !need.resource.required || need.resource.path[0] != 0)
                        continue;
                    // Files are told apart by label. If two packages ask for a file under the same
                    // label, only the first is listed, and the package and feature kept with it
                    // are the ones the file picker is later opened for.
                    const bool seen = std::any_of(out.begin(), out.end(), [&](const NeededModFile& k) {
                        return std::strcmp(k.resource.label, need.resource.label) == 0;
                    });
                    if (seen) continue;
                    need.package_id = feature.package_id;
                    need.feature_id = feature.id;
                    need.title = e.title;
                    out.push_back(need);
                }
            }
        }
    }
    return out;
}

// Gathers the state of the room from the ops into one plain snapshot, so that the code drawing it
// can index arrays instead of asking callbacks. It also derives the counts and name lists that
// decide whether PLAY is enabled. The only thing it changes in the model is the remembered seat
// count.
void build_lobby_view(LauncherModel* m, const LauncherNetplayOps* ops, LobbyView* v) {
    // All taken flags, counters and name buffers rely on starting at zero, and append needs its
    // buffers terminated. LobbyView therefore has to stay plain data that may be cleared bytewise.
    std::memset(v, 0, sizeof *v);
    // A null callback counts as an answer of 0, which reads as "no", "none" or "not supported" in
    // the lines below.
    auto call = [&](int (*fn)(void*)) { return fn != nullptr ? fn(ops->context) : 0; };
    v->is_host = call(ops->is_host) != 0;
    const int members = call(ops->member_count);
    int seats = call(ops->seat_count);
    // A count below 2 is not taken as real. The last good count for the room is used instead, and
    // if there is none, the launcher's own figure for this kind of lobby. This keeps the table
    // from changing its height when the callback has nothing to report.
    if (seats >= 2) m->np.room_seats = seats;
    else seats = m->np.room_seats >= 1 ? m->np.room_seats : launcher_netplay_seat_count(m, m->np.lan_direct != 0);
    v->seat_count = std::clamp(seats, 2, 8);
    // The spectator table exists only if it has a valid place in the slot numbering. A base below
    // 1 would collide with seat 0, so the count becomes 0, and a negative capacity ends up as 0
    // too. At most 4 rows are used.
    if (call(ops->spectators_enabled)) {
        v->spectator_count = std::min(call(ops->spectator_capacity), 4);
        v->spectator_base = ops->spectator_base != nullptr ? ops->spectator_base(ops->context, 0) : 0;
        if (v->spectator_base < 1) v->spectator_count = 0;
        v->spectator_count = std::max(v->spectator_count, 0);
    }
    for (int i = 0; i < members && ops->member_info != nullptr; i++) {
        LobbyMember mb{};
        if (ops->member_info(ops->context, i, &mb) == 0) continue;
        // The strings were written by a callback, so the last byte of each is forced to zero
        // before they are compared, copied or printed.
        mb.name[sizeof mb.name - 1] = 0;
        mb.account_id[sizeof mb.account_id - 1] = 0;
        mb.files[sizeof mb.files - 1] = 0;
        if (mb.is_spectator) {
            // Spectator slots are global and the array starts at 0. With a base of 8, slot 10 goes
            // to row 2; a slot outside the table is dropped.
            const int row = mb.slot - v->spectator_base;
            if (row >= 0 && row < v->spectator_count) {
                v->spectators[row] = mb;
                v->spectator_taken[row] = mb.name[0] != 0;
            }
        } else if (mb.slot >= 0 && mb.slot < 8) {
            v->seats[mb.slot] = mb;
            // A record without a name still fills its place in the array but does not count as
            // taken, so the seat is drawn as open and left out of the totals.
            v->seat_taken[mb.slot] = mb.name[0] != 0;
        }
    }
    // Counts seats only. Two people of whom one is spectating give 1, and lobby_play_enabled then
    // still waits for another player.
    for (int s = 0; s < std::min(std::max(seats, 2), 8); s++) v->seated += v->seat_taken[s];
    for (int s = 0; s < v->seat_count; s++) {
        const LobbyMember& mb = v->seats[s];
        // The host is left out of both checks below, so a host never holds up the start through
        // their own row. What the host lacks is covered by rom_needed and missing_files_count.
        if (!v->seat_taken[s] || mb.is_host) continue;
        // File counts are looked at only after the member has the game and all mods, since the
        // files belong to mods. The local player is skipped here because their own files are
        // collected by lobby_needed_files further down.
        if (mb.has_game && !mb.is_self && mb.missing_mods == 0 && mb.missing_files > 0) {
            char files[256], item[400];
            member_files_text(m, mb.files, files, sizeof files);
            std::snprintf(item, sizeof item, "%s (%s)", mb.name, files);
            append(v->files_text, sizeof v->files_text, ", ", item);
            v->files_count++;
        }
        // Separate from the files count: a connected guest with the game, no missing mods and 2
        // missing files adds 1 to files_count and nothing to not_ready_count. A guest who is also
        // not connected is counted in both.
        if (!mb.connected || (mb.has_game && mb.missing_mods > 0)) {
            v->not_ready_count++;
            append(v->not_ready_names, sizeof v->not_ready_names, ", ", mb.name);
        }
    }
    // These are the local player's own files, for host and guest alike. The names go to a bounded
    // buffer and may be cut, while the count stays exact.
    for (const NeededModFile& need : lobby_needed_files(m, ops)) {
        v->missing_files_count++;
        append(v->missing_files_names, sizeof v->missing_files_names, ", ", need.resource.label);
    }
    v->rom_needed = !launcher_can_play(m);
    // Decides whether the players are drawn as two consoles of two. It needs at least 4 seats,
    // because the second table starts at seat index 2.
    v->linked = seats >= 4 && (call(ops->lobby_kind) == 1 || call(ops->linked_consoles) != 0);
}

// Reduces the snapshot to what the footer needs. The braces fill LobbyFooterState by position, so
// adding or reordering its fields means changing this list as well.
void lobby_footer_state(LauncherModel* m, const LauncherNetplayOps* ops, LobbyFooterState* out) {
    LobbyView v;
    build_lobby_view(m, ops, &v);
    *out = {v.is_host, v.seated, v.not_ready_count, v.rom_needed, v.files_count, v.missing_files_count};
}

// Gives the first reason that blocks the start, or null if there is none, and the result is true
// exactly when the reason is null. The order matters for the text: a host who is alone and has not
// selected a copy of the game is told to wait for another player, and learns about the copy once
// somebody is seated.
bool lobby_play_enabled(const LobbyFooterState& s, const char** why) {
    *why = nullptr;
    if (s.seated < 2) *why = "Waiting for another player to join";
    else if (s.own_copy_missing) *why = "Select your copy of the game first";
    else if (s.own_files_missing > 0) *why = "Select the files this lobby's mods need first";
    else if (s.not_ready > 0) *why = "Waiting for every player to be ready (their copy of the game, or this lobby's mods)";
    else if (s.selecting_files > 0) *why = "Waiting for every player to select the files this lobby's mods need";
    return *why == nullptr;
}

// Acts on a row dropped onto another, where from and to are global slots. Depending on who drags
// what, this becomes a direct move by the host, a request for a free seat, or a swap request to
// the person sitting there. Failures go to the lobby status line, which draw_netplay_lobby shows
// above the tables.
void lobby_drop_member(LauncherModel* m, const LobbyView& v, int from, int to) {
    if (from == to) return;
    const LauncherNetplayOps* ops = netplay_ops(m);
    if (ops == nullptr) return;
    bool from_spec = false, to_spec = false;
    int from_row = 0, to_row = 0;
    const LobbyMember* source = member_at(v, from, &from_spec, &from_row);
    const LobbyMember* target = member_at(v, to, &to_spec, &to_row);
    // The snapshot may have changed between picking the row up and dropping it, so the dragged
    // seat can be empty by now; there is nobody to move then.
    if (source == nullptr) return;
    // True as soon as one end of the drag is in the spectator table, so a move from S1 to S2
    // counts as well as one between the tables.
    const bool crossing = from_spec || to_spec;
    const bool own = source->is_self != 0;
    const char* label = to_spec ? "S" : "P";
    char* status = m->np.lobby_status;
    const size_t size = sizeof m->np.lobby_status;
    const bool may_spectate = ops->host_may_spectate != nullptr && ops->host_may_spectate(ops->context) != 0;
    // The host moves other people without asking. For their own row this path is taken only if a
    // spectator slot is involved and the host may spectate; a host going from P1 to P3 falls
    // through to the seat or swap request below, like a guest.
    if (v.is_host && ops->move_member != nullptr && (!own || (crossing && may_spectate))) {
        if (ops->move_member(ops->context, from, to) != 0)
            std::snprintf(status, size, "Could not move %s to %s%d.", source->name, label, to_row + 1);
        return;
    }
    // From here on only the local player's own row can be moved. A guest dragging somebody else
    // ends here without a message.
    if (!own) return;
    if (crossing) {
        // Covers both ways the host can land among the spectators: the host drags their own row
        // there, or a spectating guest drops their row on the host's seat, which would send the
        // host the other way. For example, a guest at S1 dropped on P1, where the host sits, is
        // refused if the host may not spectate.
        const bool host_to_spectators = (v.is_host && to_spec) || (!v.is_host && has_host_slot(v, to) && from_spec);
        if (host_to_spectators && !may_spectate) {
            std::snprintf(status, size, "This room cannot run the match with the host in the spectator table.");
            return;
        }
    }
    // A free place is asked for directly. A taken one goes through request_swap below, where the
    // other player has to agree; draw_room_notices shows how that ends.
    if (target == nullptr) {
        if (ops->request_seat == nullptr || ops->request_seat(ops->context, to) != 0)
            std::snprintf(status, size, "Could not move to %s%d (seat refused by the host).", label, to_row + 1);
        return;
    }
    if (ops->request_swap == nullptr) std::snprintf(status, size, "%s%d is taken.", label, to_row + 1);
    else if (ops->request_swap(ops->context, to) != 0)
        std::snprintf(status, size, "Could not ask %s to swap seats.", target->name);
}

namespace {

// Draws three short bars around the centre of the rectangle as a drag handle. It goes through the
// draw list and adds no ImGui item, so the invisible button drawn before it stays the last item
// for the hover and drag calls that follow.
void grip(ImDrawList* dl, ImVec2 min, ImVec2 max, ImU32 colour) {
    const float cx = (min.x + max.x) * 0.5f, cy = (min.y + max.y) * 0.5f;
    for (int d : {-4, 0, 4}) dl->AddLine(ImVec2(cx - 7, cy + d), ImVec2(cx + 7, cy + d), colour, 1.5f);
}

ImU32 col(const LauncherColor& c, float a = 1.0f) { return ImGui::ColorConvertFloat4ToU32(np_color(c, a)); }

// Draws one status cell and its tooltip. The pad moves the text down to the middle of the row.
void status_cell(const LauncherModel* m, const LauncherTheme* t, const LobbyMember& mb, bool spectator, bool taken, float pad) {
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + pad);
    if (!taken) {
        np_text(t->text_dim, "Waiting");
        return;
    }
    // The first match wins. The host is tested before the spectator case, so a host in the
    // spectator table reads "Host". The counts of mods and files are used only when has_game is
    // set, as in build_lobby_view, and mods come before files because the files belong to them.
    if (mb.is_host) np_text(t->ok, "Host");
    else if (spectator) np_text(t->text_dim, "Watching");
    else if (!mb.has_game) np_text(mb.connected ? t->ok : t->warn, mb.connected ? "Connected" : "Not ready");
    else if (mb.missing_mods > 0) np_text(t->warn, "Needs mods");
    else if (mb.missing_files > 0) np_text(t->warn, "Needs files");
    else np_text(mb.connected ? t->ok : t->warn, mb.connected ? "Connected" : "Not ready");
    // Refers to the status text just drawn, so nothing that creates an ImGui item may be put
    // between the two.
    if (!ImGui::IsItemHovered()) return;
    char tip[400];
    // An empty tip means no tooltip. A seated guest who needs mods and has not reported a BIOS
    // matches none of the cases below and gets none.
    tip[0] = 0;
    if (!spectator && !mb.is_host && !mb.connected && (!mb.has_game || (mb.missing_mods == 0 && mb.missing_files == 0)))
        std::snprintf(tip, sizeof tip, "Has not selected their copy of the game yet.");
    else if (!spectator && !mb.is_host && mb.has_game && mb.missing_mods == 0 && mb.missing_files > 0) {
        char files[256];
        member_files_text(m, mb.files, files, sizeof files);
        std::snprintf(tip, sizeof tip, "Has to select: %s", files);
    } else if (spectator)
        std::snprintf(tip, sizeof tip, "Runs the match in sync. Its controllers do not reach the game.");
    else if (mb.bios_reported)
        std::snprintf(tip, sizeof tip, "BIOS: %s%s", mb.runs_openbios ? "OpenBIOS" : "SCPH-1001",
                      mb.has_retail_bios ? "" : " (no SCPH dump)");
    if (tip[0] != 0) ImGui::SetTooltip("%s", tip);
}

// Draws the small card icon in the second player's row, and handles clicks on it. The owner of the
// card uses it to offer or withdraw the card, the host to allow or forbid guest cards; the two
// decisions are stored apart, and the card is in only if both agree.
void memcard_switch(LauncherModel* m, const LauncherTheme* t, const LauncherNetplayOps* ops, const LobbyView& v,
                    const LobbyMember& mb) {
    // Without the callback there is no ban to report, so guest cards count as allowed.
    // draw_room_notices uses the same rule, and the two must agree or the notice would contradict
    // the icon.
    const bool allowed = ops->guest_memcards_allowed == nullptr || ops->guest_memcards_allowed(ops->context) != 0;
    const bool own = mb.is_self != 0;
    const bool card_in = mb.memcard_capable && mb.has_memcard && allowed && mb.memcard_offered;
    // The owner needs a card to offer. The host can click to lift a ban or to turn off a card that
    // is in, but not when the guest has simply not offered one, since the host cannot offer it for
    // them.
    const bool clickable = own ? (mb.memcard_capable && mb.has_memcard) : (v.is_host && (!allowed || card_in));
    ImGui::SameLine(0, 10);
    // The position is taken before the button is submitted, because submitting it moves the
    // cursor. The icon is then painted over the button's area.
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const bool pressed = ImGui::InvisibleButton("##p2_memcard", ImVec2(26, 18));
    const bool hovered = ImGui::IsItemHovered();
    if (hovered && clickable) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 q(p.x + 26, p.y + 18);
    ImU32 outline = col(t->border);
    if (card_in) {
        dl->AddRectFilled(p, q, col(t->accent, hovered ? 0.55f : 0.35f), 18 * 0.18f);
        outline = col(t->accent);
    } else if (mb.memcard_capable && (!allowed || mb.has_memcard)) {
        outline = col(hovered && clickable ? t->text : t->text_dim);
    }
    dl->AddRect(p, q, outline, 18 * 0.18f, 0, 1.5f);
    dl->AddRectFilled(ImVec2(p.x + 5, p.y + 4), ImVec2(p.x + 9, p.y + 8), outline);
    dl->AddRectFilled(ImVec2(p.x + 12, p.y + 4), ImVec2(p.x + 16, p.y + 8), outline);
    if (pressed && clickable) {
        if (own) {
            // The offer is sent along with whether slot 1 really holds an enabled card right now,
            // read from the local settings and not from the member record, which has been through
            // the ops.
            const bool has_card = m->settings.card1_path[0] != 0 && m->settings.card1_enabled;
            if (ops->set_memcard_offer != nullptr) ops->set_memcard_offer(ops->context, has_card, !mb.memcard_offered);
        } else if (ops->set_guest_memcards_allowed != nullptr) {
            // One click reverses the current state. With the card in, 0 is sent and guest cards
            // are turned off; with them forbidden, card_in is false and 1 is sent.
            ops->set_guest_memcards_allowed(ops->context, !card_in);
        }
    }
    if (!hovered) return;
    char tip[400];
    // The tests run in the same order in which the conditions block the card, so the text names
    // the first thing in the way. The host's ban comes before the missing card, because nothing
    // the guest does would help until it is lifted.
    if (card_in)
        std::snprintf(tip, sizeof tip,
                      "P2's memory card is in: %s brings their slot-1 card and it becomes\nslot 2 for everyone this "
                      "match. The host's slot-2 card is not used.%s",
                      mb.name, clickable ? "\nClick to turn it off." : "");
    else if (!allowed && mb.memcard_capable)
        std::snprintf(tip, sizeof tip,
                      "Guest memory cards are turned off by the host \xe2\x80\x94 the match uses the\nhost's slot choices "
                      "only.%s",
                      v.is_host ? "\nClick to allow P2's card." : "");
    else if (!mb.memcard_capable)
        std::snprintf(tip, sizeof tip, "%s's launcher cannot bring a memory card (older build).", mb.name);
    else if (!mb.has_memcard)
        std::snprintf(tip, sizeof tip, own ? "No memory card enabled in your slot 1. Enable one on the\ndashboard to "
                                             "bring it to the match."
                                           : "%s has no slot-1 memory card to bring.",
                      mb.name);
    else if (own)
        std::snprintf(tip, sizeof tip,
                      "Bring your memory card: your slot-1 card becomes slot 2 for\neveryone this match (for example in "
                      "a card-duel game where each player\nduels from their own card). Click to turn it on.");
    else
        std::snprintf(tip, sizeof tip, "%s has a memory card but has not offered it. Only %s can turn\nthat on.", mb.name,
                      mb.name);
    ImGui::SetTooltip("%s", tip);
}

// One table of rows [first, end) of a group: seats (spectator false) or
// spectator rows.
void draw_lobby_members(LauncherModel* m, const LauncherTheme* t, const LauncherNetplayOps* ops, const LobbyView& v,
                        const char* id, const char* title, bool spectator, int first, int end) {
    if (title != nullptr) np_text(t->text_dim, title);
    // EndTable may be called only if BeginTable returned true, which is why this returns at once.
    if (!ImGui::BeginTable(id, 6, ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH | ImGuiTableFlags_SizingStretchProp))
        return;
    ImGui::TableSetupColumn("##move", ImGuiTableColumnFlags_WidthFixed, 32);
    ImGui::TableSetupColumn("Slot", ImGuiTableColumnFlags_WidthFixed, 40);
    ImGui::TableSetupColumn(spectator ? "Spectator" : "Player", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn("Status", ImGuiTableColumnFlags_WidthFixed, 100);
    ImGui::TableSetupColumn("Latency", ImGuiTableColumnFlags_WidthFixed, 72);
    ImGui::TableSetupColumn("Kick", ImGuiTableColumnFlags_WidthFixed, 56);
    ImGui::TableHeadersRow();
    const char* label = spectator ? "S" : "P";
    const int base = spectator ? v.spectator_base : 0;
    // Centres text in the row height of 42. With a text height of 18 the offset is (42 - 18) / 2 =
    // 12.
    const float pad = (42 - ImGui::GetTextLineHeight()) * 0.5f;
    for (int row = first; row < end; row++) {
        // The global slot is what payloads, kicks and moves work with, while the label uses the
        // row. The row is not counted from first, so the second console's table starts at P3.
        const int slot = base + row;
        const LobbyMember& mb = spectator ? v.spectators[row] : v.seats[row];
        const bool taken = spectator ? v.spectator_taken[row] != 0 : v.seat_taken[row] != 0;
        // The slot is unique across seats and spectators, so the repeated widget names below get a
        // different id in every row.
        ImGui::PushID(slot);
        ImGui::TableNextRow(0, 42);
        ImGui::TableSetColumnIndex(0);
        const float y = ImGui::GetCursorPosY();
        const float x = ImGui::GetCursorPosX();
        // An invisible full-width row that serves as the drop target. Overlap has to be allowed,
        // otherwise it would take the mouse from the drag handle, the card icon and the kick
        // button that are drawn on top of it.
        ImGui::Selectable("##member_row_drop", false,
                          ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowItemOverlap, ImVec2(0, 42));
        if (ImGui::BeginDragDropTarget()) {
            // The payload is handed over when the mouse button is released, not while hovering.
            // Both tables use the same type name, which is what makes dragging between seats and
            // spectators work.
            if (const ImGuiPayload* p = ImGui::AcceptDragDropPayload("NETPLAY_MEMBER_SLOT")) {
                int from = 0;
                std::memcpy(&from, p->Data, sizeof from);
                lobby_drop_member(m, v, from, slot);
            }
            ImGui::EndDragDropTarget();
        }
        // Goes back to where the row began, so that the handle lies on top of the selectable
        // instead of below it.
        ImGui::SetCursorPos(ImVec2(x, y));
        // The host can drag anybody if moves are supported, others only themselves.
        // lobby_drop_member checks the rights again on the drop, since this test only decides
        // whether a drag can begin.
        const bool draggable = taken && ((v.is_host && ops->move_member != nullptr) ||
                                         (mb.is_self && (ops->request_seat != nullptr || ops->request_swap != nullptr)));
        ImGui::InvisibleButton("##member_drag_handle", ImVec2(28, 42));
        grip(ImGui::GetWindowDrawList(), ImGui::GetItemRectMin(), ImGui::GetItemRectMax(),
             col(draggable ? t->text_dim : t->border));
        if (draggable) {
            if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
            if (ImGui::BeginDragDropSource(ImGuiDragDropFlags_SourceAllowNullID)) {
                // ImGui copies the payload, so handing it the address of a loop variable is fine.
                // The size must match the int that the drop side reads back.
                ImGui::SetDragDropPayload("NETPLAY_MEMBER_SLOT", &slot, sizeof slot);
                char row_name[16];
                std::snprintf(row_name, sizeof row_name, "%s%d", label, row + 1);
                ImGui::TextUnformatted(row_name);
                ImGui::SameLine(0, 28);
                ImGui::TextUnformatted(mb.name);
                ImGui::SameLine(0, 28);
                np_text(t->ok, mb.is_host ? "Host" : spectator ? "Watching" : "Connected");
                ImGui::EndDragDropSource();
            }
        }
        ImGui::TableSetColumnIndex(1);
        ImGui::SetCursorPosY(ImGui::GetCursorPosY() + pad);
        char slot_text[16];
        std::snprintf(slot_text, sizeof slot_text, "%s%d", label, row + 1);
        ImGui::TextUnformatted(slot_text);
        ImGui::TableSetColumnIndex(2);
        ImGui::SetCursorPosY(ImGui::GetCursorPosY() + pad);
        if (taken) {
            draw_country_flag(t, mb.country);
            // The name is mapped to glyphs for display only. The player menu gets the name as it
            // was received.
            char name[96];
            map_emoji_text(mb.name, name, sizeof name);
            ImGui::TextUnformatted(name);
            if (!mb.is_self) draw_player_menu(m, t, mb.account_id, mb.name, nullptr);
        } else {
            np_text(t->text_dim, spectator ? "Open seat" : "Open slot");
        }
        // Only row 1 of the seats, which is P2, has the card switch, since it is that player's
        // card that can become slot 2.
        if (!spectator && row == 1 && taken && psx_room(m) && ops->set_memcard_offer != nullptr)
            memcard_switch(m, t, ops, v, mb);
        ImGui::TableSetColumnIndex(3);
        status_cell(m, t, mb, spectator, taken, pad);
        ImGui::TableSetColumnIndex(4);
        ImGui::SetCursorPosY(ImGui::GetCursorPosY() + pad);
        // A negative latency means there is no measurement, and the local player has none to
        // themselves; both show a dash.
        if (taken && !mb.is_self && mb.latency_ms >= 0) {
            char lat[16];
            std::snprintf(lat, sizeof lat, "%d ms", mb.latency_ms);
            ImGui::TextUnformatted(lat);
        } else {
            np_text(t->text_dim, "\xe2\x80\x94");
        }
        ImGui::TableSetColumnIndex(5);
        // Centres the 34 by 34 kick button: (42 - 34) / 2 = 4 from the top, and half of the
        // remaining column width from the left.
        ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 4);
        ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (ImGui::GetContentRegionAvail().x - 34) * 0.5f);
        char boot[16];
        map_emoji_text("\xf0\x9f\xa5\xbe", boot, sizeof boot);
        if (taken && v.is_host && !mb.is_host && ops->kick_member != nullptr) {
            // The button has no visible label, and the glyph is painted over it through the draw
            // list. The button so remains the last item, and the tooltip test below refers to it.
            if (ImGui::Button("##kick", ImVec2(34, 34))) ops->kick_member(ops->context, slot);
            const ImVec2 a = ImGui::GetItemRectMin();
            const ImVec2 ts = ImGui::CalcTextSize(boot);
            ImGui::GetWindowDrawList()->AddText(ImVec2(a.x + (34 - ts.x) * 0.5f, a.y + (34 - ts.y) * 0.5f),
                                                col(t->text), boot);
            if (ImGui::IsItemHovered()) ImGui::SetTooltip("Kick player");
        } else {
            const ImVec2 a = ImGui::GetCursorScreenPos();
            // When kicking is not possible, an empty item of the same size takes the button's
            // place. It keeps the column even and can be hovered, so the tooltip can give the
            // reason.
            ImGui::Dummy(ImVec2(34, 34));
            ImDrawList* dl = ImGui::GetWindowDrawList();
            dl->AddRect(a, ImVec2(a.x + 34, a.y + 34), ImGui::GetColorU32(ImGuiCol_Border), ImGui::GetStyle().FrameRounding);
            const ImVec2 ts = ImGui::CalcTextSize(boot);
            dl->AddText(ImVec2(a.x + (34 - ts.x) * 0.5f, a.y + (34 - ts.y) * 0.5f), ImGui::GetColorU32(ImGuiCol_TextDisabled),
                        boot);
            if (ImGui::IsItemHovered()) {
                // The first reason that applies is shown. The last text is left for a host looking
                // at a guest's row while the kick callback is null.
                const char* tip = !v.is_host ? "Only the host can kick"
                                  : !taken   ? (spectator ? "Open seat" : "Open slot")
                                  : mb.is_host ? "Cannot kick the host"
                                               : "Kick unavailable";
                ImGui::SetTooltip("%s", tip);
            }
        }
        ImGui::PopID();
    }
    ImGui::EndTable();
}

// Draws what belongs below the player table: the card notice, the spectator table, the BIOS
// summary, the outcome of a swap request and the hint about dragging.
void draw_room_notices(LauncherModel* m, const LauncherTheme* t, const LauncherNetplayOps* ops, const LobbyView& v) {
    // Uses the same conditions as card_in in memcard_switch, so the line appears exactly when the
    // icon is shown as filled.
    if (psx_room(m) && ops->set_memcard_offer != nullptr && v.seat_taken[1]) {
        const LobbyMember& p2 = v.seats[1];
        const bool allowed = ops->guest_memcards_allowed == nullptr || ops->guest_memcards_allowed(ops->context) != 0;
        if (p2.memcard_capable && p2.has_memcard && p2.memcard_offered && allowed) {
            char line[200];
            std::snprintf(line, sizeof line,
                          "P2 (%s) brings their memory card \xe2\x80\x94 it is slot 2 for everyone this match.", p2.name);
            np_text(t->text_dim, line);
        }
    }
    if (v.spectator_count > 0) {
        ImGui::Spacing();
        draw_lobby_members(m, t, ops, v, "lobby_spectators", "Spectators", true, 0, v.spectator_count);
        for (int i = 0; i < v.spectator_count; i++)
            if (v.spectator_taken[i] && v.spectators[i].is_host)
                np_text(t->text_dim,
                        v.is_host ? "You are hosting from the spectator table: you keep save states and the host "
                                    "controls; your controller is not in the game."
                                  : "The host is spectating and still runs the match.",
                        ImGui::GetContentRegionAvail().x);
    }
    if (psx_room(m)) {
        bool any = false, host_seated = false, host_openbios = false, all_retail = true;
        // Only seated players count for the BIOS; spectators are left out. Somebody who has not
        // reported a BIOS is treated as having no retail one, and a host who has not reported is
        // treated as running OpenBIOS.
        for (int s = 0; s < v.seat_count; s++) {
            if (!v.seat_taken[s]) continue;
            const LobbyMember& mb = v.seats[s];
            any = true;
            if (mb.is_host) {
                host_seated = true;
                host_openbios = !mb.bios_reported || mb.runs_openbios;
            }
            if (!mb.bios_reported || !mb.has_retail_bios) all_retail = false;
        }
        // The result depends on the host's choice, so there is no line while the host sits among
        // the spectators. With a host on the retail BIOS and one guest without a dump, all_retail
        // is false and the warning text is used.
        if (any && host_seated) {
            ImGui::Spacing();
            const char* note = "\nNote: Save states are not cross compatible with SCPH1001 and OpenBIOS sessions";
            std::string text = host_openbios ? "Host has selected OpenBIOS for this session."
                               : all_retail  ? "All users agree on proprietary BIOS SCPH1001.bin for this session."
                                             : "1 or more users lacks proprietary BIOS, using OpenBIOS for this session instead.";
            np_text(host_openbios || all_retail ? t->ok : t->warn, (text + note).c_str(), ImGui::GetContentRegionAvail().x);
        }
    }
    // The result stays until it is acknowledged. A refusal (-1) is shown until the player clicks
    // OK, a 2 is acknowledged at once without any text, and 1 means the other player has yet to
    // answer.
    const int swap = ops->swap_result != nullptr ? ops->swap_result(ops->context) : 0;
    if (swap == -1) {
        np_text(t->warn, "That player kept their seat.");
        ImGui::SameLine();
        if (ImGui::SmallButton("OK##swapres") && ops->ack_swap_result != nullptr) ops->ack_swap_result(ops->context);
    } else if (swap == 2) {
        if (ops->ack_swap_result != nullptr) ops->ack_swap_result(ops->context);
    } else if (swap == 1) {
        np_text(t->text_dim, "Waiting for the other player to accept the seat swap\xe2\x80\xa6");
    }
    const double now = np_now();
    if (now < decline_until) {
        char line[80];
        // Adding 1 after cutting off the fraction keeps the countdown from showing 0 while it is
        // still running: 29.4 s left reads 30, and 0.2 s reads 1.
        std::snprintf(line, sizeof line, "Declining seat requests for another %d s.", static_cast<int>(decline_until - now) + 1);
        ImGui::TextUnformatted(line);
    }
    if (v.is_host && (ops->move_member != nullptr || ops->kick_member != nullptr)) {
        ImGui::Spacing();
        np_text(t->text_dim, v.spectator_count > 0
                                 ? "Drag a row to move a player; drag between the tables to move somebody in or out of play."
                                 : "Drag a row to move a player to another seat.");
    }
}

// Asks the local player about an incoming swap request. The request is copied into statics and
// held there until a button is pressed, and while it is pending the callback is not asked for
// another one.
void draw_swap_window(LauncherModel*, const LauncherTheme* t, const LauncherNetplayOps* ops, const LobbyView& v) {
    static char name[64];
    static int slot = -1;
    static bool pending = false;
    if (ops->pending_swap_request != nullptr && !pending) {
        char n[64] = "";
        int s = -1;
        if (ops->pending_swap_request(ops->context, n, &s) != 0) {
            n[sizeof n - 1] = 0;
            // During the 30 seconds after a refusal, new requests are answered with 0 straight
            // away and no dialog opens, so the player is not interrupted again and the sender
            // still gets an answer.
            if (np_now() < decline_until) {
                if (ops->answer_swap != nullptr) ops->answer_swap(ops->context, 0);
            } else {
                std::memcpy(name, n, sizeof name);
                slot = s;
                pending = true;
            }
        }
    }
    if (!np_begin_dialog("Swap seats?", pending)) return;
    char line[160];
    std::snprintf(line, sizeof line, "%s wants to swap seats with you.", name[0] != 0 ? name : "Another player");
    ImGui::TextUnformatted(line);
    // A negative slot means the sender's place is unknown, and the second sentence is left out.
    // Otherwise the slot is turned into a label: with a spectator base of 8, slot 2 reads P3 and
    // slot 9 reads S2.
    if (slot >= 0) {
        if (v.spectator_base < 1 || slot < v.spectator_base)
            std::snprintf(line, sizeof line, "They are in P%d; you would move there.", slot + 1);
        else
            std::snprintf(line, sizeof line, "They are watching from S%d; you would move there and they would take your seat.",
                          slot - v.spectator_base + 1);
        np_text(t->text_dim, line);
    }
    ImGui::Spacing();
    if (ImGui::Button("Swap", ImVec2(120, 0))) {
        if (ops->answer_swap != nullptr) ops->answer_swap(ops->context, 1);
        pending = false;
    }
    ImGui::SameLine();
    if (ImGui::Button("Keep my seat", ImVec2(140, 0))) {
        if (ops->answer_swap != nullptr) ops->answer_swap(ops->context, 0);
        // Starts the quiet period that the test further up and the countdown in draw_room_notices
        // both read.
        decline_until = np_now() + 30;
        pending = false;
    }
    ImGui::EndPopup();
}

// Prompts for a copy of the game as long as none is usable. Which dialog is wanted is worked out
// anew each frame, so it goes away by itself once the player has picked a valid copy.
void draw_rom_window(LauncherModel* m, const LauncherTheme* t, const LobbyView& v) {
    static bool open = false;
    if (!v.rom_needed) {
        // Clearing rom_later here, and not when the dialog closes, makes the Later button last for
        // as long as the same need does.
        rom_later = false;
        open = false;
    } else if (!rom_later && !builtin_browser.open) {
        // The dialog is not newly raised while the file browser is open, so the two do not compete
        // for the screen.
        open = true;
    }
    if (!np_begin_dialog("Game ROM needed", open)) return;
    const char* title = m->title[0] != 0 ? m->title : "this game";
    const char* kind = m->content_noun[0] != 0 ? m->content_noun : "ROM";
    char line[400];
    std::snprintf(line, sizeof line,
                  "Every player runs the match from their own copy of %s. Select your %s so the match can start.", title,
                  kind);
    np_wrapped(520, line);
    // Something is loaded and the room still needs a copy, so what was picked was not accepted.
    // This tells the player why the dialog is still there.
    if (m->content_loaded && m->content_name[0] != 0) {
        ImGui::Spacing();
        std::snprintf(line, sizeof line, "%s is not a recognized copy of %s.", m->content_name, title);
        np_text(t->warn, line, 520);
    }
    ImGui::Spacing();
    std::snprintf(line, sizeof line, "Select %s\xe2\x80\xa6", kind);
    if (ImGui::Button(line, ImVec2(180, 0))) request_content_picker(m);
    ImGui::SameLine();
    if (ImGui::Button("Later", ImVec2(120, 0))) {
        rom_later = true;
        open = false;
    }
    ImGui::EndPopup();
}

// Prompts for files that the lobby's mods need. It waits while the mods window is open or the game
// itself is still to be selected, so the player deals with one matter at a time.
void draw_files_window(LauncherModel* m, const LauncherTheme* t, const LauncherNetplayOps* ops, const LobbyView& v) {
    if (m->np.lobby_mods_open || v.rom_needed) return;
    const std::vector<NeededModFile> needed = lobby_needed_files(m, ops);
    std::string key;
    for (const NeededModFile& n : needed)
        key += n.package_id + "/" + n.resource.id + "/" + n.resource.label + ";";
    if (key != last_files_key) {
        // The dialog is raised only when the list grows. Selecting one of two files makes the
        // string shorter, which does not bring back a dialog the player has put off with Later.
        // Whatever the change, the new string becomes the next one to compare with.
        if (key.size() > last_files_key.size()) files_prompt = true;
        last_files_key = key;
    }
    if (needed.empty()) files_prompt = false;
    // The dialog is not begun while the file browser is open, unless its popup is open already;
    // picking a file from this dialog is that second case.
    if (builtin_browser.open && !ImGui::IsPopupOpen("Mod files needed")) return;
    if (!np_begin_dialog("Mod files needed", files_prompt)) return;
    np_wrapped(520, v.is_host ? "Mods enabled for this lobby use files from your own copy of other games. Select them "
                                "before you start the match."
                              : "The host enabled mods that use files from your own copy of other games. Select them so "
                                "the match can start.");
    ImGui::Spacing();
    for (const NeededModFile& n : needed) {
        // The id is built from package and resource, so a row keeps its identity when a row above
        // it disappears after a selection.
        ImGui::PushID((n.package_id + "/" + n.resource.id).c_str());
        ImGui::Separator();
        ImGui::TextUnformatted(n.resource.label);
        ImGui::SameLine();
        char line[200];
        std::snprintf(line, sizeof line, "(%s)", n.title.c_str());
        np_text(t->text_dim, line);
        if (n.resource.description[0] != 0) np_text(t->text_dim, n.resource.description, 520);
        np_text(t->warn, n.resource.path[0] != 0 ? n.resource.path : "Not selected", 520);
        // The callback does nothing because no result has to be passed on: the list is built again
        // on the next frame, and a resource whose path is set by then is no longer in it.
        if (ImGui::Button(n.resource.path[0] != 0 ? "Change file" : "Select file"))
            pick_mod_feature_resource(m, n.package_id, n.feature_id, n.resource, [](const char*, bool) {});
        ImGui::PopID();
    }
    ImGui::Separator();
    ImGui::Spacing();
    if (ImGui::Button("Later", ImVec2(120, 0))) files_prompt = false;
    ImGui::EndPopup();
}

// A square button whose click does nothing and whose tooltip carries a long text. The label shows
// only the part before "##", so several question marks can stand in one window with different ids.
// Hovering has to work when disabled, because guests see the match settings greyed out.
void help_button(const char* id, const char* tip) {
    const float h = ImGui::GetFrameHeight();
    ImGui::Button(id, ImVec2(h, h));
    if (np_hover_delayed(ImGuiHoveredFlags_AllowWhenDisabled)) {
        ImGui::BeginTooltip();
        ImGui::PushTextWrapPos(360);
        ImGui::TextUnformatted(tip);
        ImGui::PopTextWrapPos();
        ImGui::EndTooltip();
    }
}

// An integer field of a match setting: a change is clamped, stored and sent.
void match_value(const char* id, int* value, int lo, int hi, void (*send)(void*, int), void* context) {
    // The value is clamped before it is sent, so the ops never get one out of range; typing 45
    // into a field of 2 to 20 stores and sends 20. The end of an edit repeats the clamp and the
    // send, so the value the player leaves behind is the one sent last.
    ImGui::SetNextItemWidth(140);
    if (ImGui::InputInt(id, value, 1)) {
        *value = std::clamp(*value, lo, hi);
        if (send != nullptr) send(context, *value);
    }
    if (ImGui::IsItemDeactivatedAfterEdit()) {
        *value = std::clamp(*value, lo, hi);
        if (send != nullptr) send(context, *value);
    }
}

// Shows the room's address or server and the match settings. Host and guests see the same window;
// for guests the settings are disabled and follow the host's values.
void draw_settings_window(LauncherModel* m, const LauncherTheme* t, const LauncherNetplayOps* ops, const LobbyView& v) {
    NetplayModel& np = m->np;
    if (!np_begin_dialog("Lobby Settings", np.lobby_settings_open, 520)) return;
    np_text(t->accent_alt, "ROOM");
    ImGui::Spacing();
    if (np.lan_direct) {
        std::string address = np.lan_address, port = "7777";
        // The last colon splits off the port: "host:8000" gives "host" and "8000". Without a colon
        // the whole text is the address and the port shown is 7777.
        const size_t colon = address.rfind(':');
        if (!address.empty() && colon != std::string::npos) {
            port = address.substr(colon + 1);
            address = address.substr(0, colon);
        }
        if (!np.public_ip_fetched) {
            // The flag is set before the call, so a failed lookup is not repeated every frame; the
            // text "Unavailable" then stays until the flag is cleared elsewhere.
            np.public_ip_fetched = 1;
            np.public_ip[0] = 0;
            if (ops->public_address == nullptr || ops->public_address(ops->context, np.public_ip, sizeof np.public_ip, ops) == 0 ||
                np.public_ip[0] == 0)
                std::snprintf(np.public_ip, sizeof np.public_ip, "Unavailable");
            np.public_ip[sizeof np.public_ip - 1] = 0;
        }
        const float a = ImGui::GetContentRegionAvail().x;
        const float x = ImGui::GetCursorPosX();
        np_text(t->text_dim, "LAN IP Address");
        // Puts the label above its field. The address field is a - 104 wide and followed by a gap
        // of 8, so the port field starts at a - 96.
        ImGui::SameLine(x + a - 96);
        np_text(t->text_dim, "Port");
        draw_readonly_field("##lobby_ip", address.c_str(), t, a - 104);
        ImGui::SameLine(0, 8);
        draw_readonly_field("##lobby_port", port.c_str(), t, 96);
        ImGui::Spacing();
        ImGui::TextUnformatted("Public IP Address");
        draw_readonly_field("##lobby_public_ip", np.public_ip, t, a - ImGui::GetFrameHeight() - 8);
        ImGui::SameLine(0, 8);
        help_button("?", "Direct IP over the internet needs UDP port forwarding on your router.\n\n1. On your router, "
                         "forward the Port shown above (UDP) from the Public IP Address to this PC's LAN IP Address.\n2. "
                         "Remote friends Join Direct with your Public IP and that Port.\n3. Players on your local network "
                         "can keep using the LAN IP Address.\n\nRouter menus differ (Port Forwarding, Virtual Server, or "
                         "NAT). Leave the lobby open while they connect.");
    } else {
        // The server name comes from the ops if they have one, then from the model, and finally
        // from a general text, so the field is never blank.
        const char* server = ops->lobby_server_get != nullptr ? ops->lobby_server_get(ops->context) : nullptr;
        if (server == nullptr || *server == 0) server = np.lobby_server[0] != 0 ? np.lobby_server : "lobby server";
        np_text(t->text_dim, "Lobby Server");
        draw_readonly_field("##lobby_server", server, t, -1);
        if (ops->match_relay_text != nullptr && ops->match_relay_text(ops->context, np.relay_text, sizeof np.relay_text) != 0 &&
            np.relay_text[0] != 0) {
            np.relay_text[sizeof np.relay_text - 1] = 0;
            ImGui::Spacing();
            ImGui::TextUnformatted("Match Relay");
            np_wrapped(480, np.relay_text);
        }
    }
    ImGui::Dummy(ImVec2(1, 14));
    np_text(t->accent_alt, "MATCH SETTINGS");
    if (!v.is_host) {
        ImGui::SameLine();
        np_text(t->text_dim, " (set by the host)");
    }
    ImGui::Spacing();
    // Guests read the values every frame and so follow changes by the host. The host reads them
    // once after settings_loaded is cleared; reading every frame could overwrite a number that is
    // still being edited.
    if (!v.is_host || !settings_loaded) {
        if (ops->input_delay_get != nullptr) np.room_input_delay = ops->input_delay_get(ops->context);
        np.room_input_delay = std::clamp(np.room_input_delay, 2, 20);
        if (ops->input_prediction != nullptr) np.room_input_prediction = ops->input_prediction(ops->context);
        np.room_input_prediction = std::clamp(np.room_input_prediction, 2, 16);
        if (ops->rollback_get != nullptr) np.room_rollback = ops->rollback_get(ops->context) != 0;
        settings_loaded = true;
    }
    // Everything up to the matching EndDisabled is greyed out for guests. Disabled sections nest,
    // so the pairs inside must stay balanced or the Close button would be affected.
    ImGui::BeginDisabled(!v.is_host);
    if (ops->connection_type_count != nullptr && ops->connection_type_name != nullptr && ops->connection_type != nullptr) {
        const int n = ops->connection_type_count(ops->context);
        const int current = ops->connection_type(ops->context);
        if (n > 0) {
            std::string preview = "Unsupported connection type";
            // The current type is looked up by id and not by position, since the ids need not
            // match the index. If none matches, the preview keeps its "Unsupported" text.
            for (int i = 0; i < n; i++) {
                int id = -1;
                const char* name = ops->connection_type_name(ops->context, i, &id);
                if (name != nullptr && id == current) preview = name;
            }
            if (ImGui::BeginCombo("Connection type", preview.c_str())) {
                for (int i = 0; i < n; i++) {
                    int id = -1;
                    const char* name = ops->connection_type_name(ops->context, i, &id);
                    if (name == nullptr) continue;
                    const std::string copy = name;
                    ImGui::PushID(i);
                    if (ImGui::Selectable(copy.c_str(), id == current) && ops->set_connection_type != nullptr)
                        ops->set_connection_type(ops->context, id);
                    ImGui::PopID();
                }
                ImGui::EndCombo();
            }
        }
    }
    ImGui::TextUnformatted("Manual Input Delay");
    ImGui::SameLine();
    np_text(t->text_dim, "(frames)");
    bool manual = np.manual_input_delay != 0;
    // The checkbox only sets a flag in the model. It is not sent from here; what goes out through
    // the ops is the number, from match_value.
    if (ImGui::Checkbox("##manual_input_delay", &manual)) np.manual_input_delay = manual;
    if (np_hover_delayed())
        ImGui::SetTooltip("Off (default): at match start the host sets input delay from the highest peer latency in the "
                          "lobby.\n\nOn: use the frame value to the right for every player.");
    ImGui::SameLine();
    ImGui::BeginDisabled(!manual);
    match_value("##lobby_input_delay", &np.room_input_delay, 2, 20, ops->set_input_delay, ops->context);
    ImGui::SameLine();
    // The text is split after escapes such as \xa7 because a hex escape takes in all hex digits
    // that follow. Written together with the 59 behind it, it would be read as one number too
    // large for a character.
    help_button("?##input_delay_help",
                "Committed input delay D (send lead / buffer).\n\nWith rollback (Disable Rollback off), auto D from max "
                "peer RTT (\xc2\xa7" "59/\xc2\xa7" "60 WAN-aware):\n  0\xe2\x80\x93" "50 ms \xe2\x86\x92 4, 50\xe2\x80\x93" "80 \xe2\x86\x92 5, "
                "80\xe2\x80\x93" "120 \xe2\x86\x92 7,\n  120\xe2\x80\x93" "160 \xe2\x86\x92 8, 160\xe2\x80\x93" "200 \xe2\x86\x92 9, 200+ "
                "\xe2\x86\x92 10.\nForced TURN floors at 6 (lobby RTT underestimates the relay path).\n\nWith delay-sync "
                "(Disable Rollback on), auto D covers one-way RTT at 60 Hz plus a 3-frame jitter pad:\n  D = ceil(RTT_ms / "
                "33.3) + 3  (min 3, max 20)\n\nToo low stalls when packets arrive late. Too high adds input lag for "
                "everyone.");
    ImGui::EndDisabled();
    ImGui::Spacing();
    ImGui::TextUnformatted("Manual Input Prediction");
    ImGui::SameLine();
    np_text(t->text_dim, "(frames)");
    // Prediction exists only with rollback, so without it the checkbox and the number are both
    // locked. The number is locked a second time by its own checkbox, which is why two EndDisabled
    // calls follow.
    ImGui::BeginDisabled(!np.room_rollback);
    bool manual_p = np.manual_input_prediction != 0;
    if (ImGui::Checkbox("##manual_input_prediction", &manual_p)) np.manual_input_prediction = manual_p;
    if (np_hover_delayed(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("Rollback invent runway P. Off (default): host sets P from peer RTT at match start. On: use the "
                          "frame value to the right.\n\nLocked when Disable Rollback is on (delay-sync).");
    ImGui::SameLine();
    ImGui::BeginDisabled(!manual_p);
    match_value("##lobby_input_prediction", &np.room_input_prediction, 2, 16, ops->set_input_prediction, ops->context);
    ImGui::SameLine();
    help_button("?##input_prediction_help",
                "How far ahead of the remote tip a peer may invent hold-last inputs before stalling (phase_lock).\n\nTip: "
                "prediction should be 4 + delay.\n\nAuto (checkbox off): P = 4 + D (clamped 6..16).\nManual: keep the "
                "same relationship unless you are deliberately tuning.\n\nOutside this window the fast peer freezes "
                "until the buffer refills; sustained freezes raise delay.");
    ImGui::EndDisabled();
    ImGui::EndDisabled();
    ImGui::Spacing();
    if (launcher_multitap_applicable(m)) {
        // The room's value is preferred, and the local setting is shown only if the ops cannot
        // report one. A change is written to both, so the two agree after a click.
        bool analog = ops->multitap_analog != nullptr ? ops->multitap_analog(ops->context) != 0
                                                      : m->settings.multitap_option_b != 0;
        if (ImGui::Checkbox("Multitap analog (hack)", &analog)) {
            m->settings.multitap_option_b = analog;
            if (ops->set_multitap_analog != nullptr) ops->set_multitap_analog(ops->context, analog);
        }
        if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
            ImGui::SetTooltip("Host-enforced DualShock sticks on multitap tap seats for this match "
                              "(match_caps.multitap_analog). Off = faithful digital taps. Peers apply the host setting "
                              "at launch.");
        ImGui::Spacing();
    }
    ImGui::EndDisabled();
    ImGui::Spacing();
    // Comes after the last EndDisabled, so that guests can close the window too.
    if (ImGui::Button("Close", ImVec2(120, 0))) np.lobby_settings_open = 0;
    ImGui::EndPopup();
}

// Two different windows under one title. The host gets the local mod catalog with checkboxes and
// options; guests get the host's plan with the state of each mod and the means to download it.
void draw_mods_window(LauncherModel* m, const LauncherTheme* t, const LauncherNetplayOps* ops, const LobbyView& v) {
    NetplayModel& np = m->np;
    if (m->mod_provider == nullptr && !m->has_mod_provider) return;
    if (builtin_browser.open && !ImGui::IsPopupOpen("Lobby Mods")) return;
    if (!np_begin_dialog("Lobby Mods", np.lobby_mods_open)) return;
    np_text(t->text_dim,
            v.is_host ? "Everyone in this lobby runs the mods you pick here."
                      : "The host picks this lobby's mods. You will run this set when the match starts.",
            520);
    ImGui::Spacing();
    if (v.is_host) {
        ImGui::BeginChild("##lobby_mod_list", ImVec2(520, 300), true);
        const VesperLauncherCModProvider* c = m->mod_provider;
        // The count is 0 if the provider or one of its callbacks is null, and the loop below then
        // never touches c.
        const int n = c != nullptr && c->feature_count != nullptr && c->feature_detail != nullptr ? c->feature_count(c->user) : 0;
        int shown = 0;
        for (int i = 0; i < n; i++) {
            VesperLauncherCModFeature f{};
            if (c->feature_detail(c->user, i, &f) == 0 || !mod_feature_listed(c, f)) continue;
            shown++;
            // Two levels of id, package and feature, keep the checkboxes apart if two packages use
            // the same feature id.
            ImGui::PushID(f.package_id);
            ImGui::PushID(f.id);
            bool on = f.enabled != 0;
            if (ImGui::Checkbox("##en", &on)) {
                // A successful change is announced to the room, and files are asked for only when
                // a feature is turned on. On failure the tick undoes itself, because the local
                // variable is read again from the catalog on the next frame.
                if (c->set_feature_enabled != nullptr && c->set_feature_enabled(c->user, f.package_id, f.id, on ? 1 : 0) != 0) {
                    if (ops->lobby_mods_changed != nullptr) ops->lobby_mods_changed(ops->context);
                    if (on) prompt_missing_mod_resources(m, f.package_id, f.id, 0);
                } else {
                    const char* e = c->last_error != nullptr ? c->last_error(c->user) : nullptr;
                    std::snprintf(np.mod_error, sizeof np.mod_error, "%s", e != nullptr && *e != 0 ? e : kModOperationFailed);
                }
            }
            if (f.has_problem) {
                ImGui::SameLine();
                np_text(t->warn, "!");
                if (ImGui::IsItemHovered() && f.problem[0] != 0) ImGui::SetTooltip("%s", f.problem);
            }
            ImGui::SameLine();
            ImGui::TextUnformatted(f.name);
            const char* package = f.package_name[0] != 0 ? f.package_name : f.package_id;
            if (*package != 0 || f.package_version[0] != 0) {
                ImGui::SameLine();
                char line[200];
                std::snprintf(line, sizeof line, "(%s %s)", package, f.package_version);
                np_text(t->text_dim, line);
            }
            // The feature was read before the checkbox was handled, so the options of a feature
            // that has just been turned on show up one frame later.
            if (f.enabled && f.option_count > 0 && c->feature_option_info != nullptr) {
                ImGui::Indent(24);
                for (int o = 0; o < f.option_count; o++) {
                    VesperLauncherCModOption option{};
                    if (c->feature_option_info(c->user, f.package_id, f.id, o, &option) == 0) continue;
                    ImGui::PushID(o);
                    draw_mod_option_row(m, &f, &option);
                    ImGui::PopID();
                }
                ImGui::Unindent(24);
            }
            ImGui::Separator();
            ImGui::PopID();
            ImGui::PopID();
        }
        if (shown == 0)
            np_text(t->text_dim, mod_provider_count_enabled(c) > 0 ? "No mods enabled \xe2\x80\x94 vanilla match."
                                                                     : "No mod features installed.");
        ImGui::EndChild();
    } else {
        // Without the callback downloads count as supported, and the buttons are then live. If a
        // download cannot be started after all, the failure text below reports it.
        const bool supported = ops->mod_downloads_supported == nullptr || ops->mod_downloads_supported(ops->context) != 0;
        ImGui::BeginChild("##lobby_plan_list", ImVec2(520, 260), true);
        const int n = ops->mod_plan_count != nullptr ? ops->mod_plan_count(ops->context) : 0;
        bool any = false;
        for (int i = 0; i < n && ops->mod_plan_entry != nullptr; i++) {
            ModPlanEntry e{};
            // The index i is the entry's number in the plan and is what the progress and download
            // calls expect. Entries that are skipped must therefore not renumber the ones after
            // them.
            if (ops->mod_plan_entry(ops->context, i, &e) == 0) continue;
            e.package_id[sizeof e.package_id - 1] = 0;
            if (e.installed && !mod_package_allowed(m->mod_provider, e.package_id)) continue;
            e.title[sizeof e.title - 1] = 0;
            e.version[sizeof e.version - 1] = 0;
            e.status[sizeof e.status - 1] = 0;
            e.host_runs[sizeof e.host_runs - 1] = 0;
            if (any) ImGui::Separator();
            any = true;
            ImGui::PushID(i);
            np_text(e.installed ? t->ok : t->warn, e.installed ? "OK" : "--");
            ImGui::SameLine();
            ImGui::TextUnformatted(e.title);
            ImGui::SameLine();
            const int progress = ops->mod_entry_progress != nullptr ? ops->mod_entry_progress(ops->context, i) : -1;
            // A failed download (-2) comes before the status text of the entry, and "not
            // installed" is used only when there is neither.
            const char* status = progress == -2 ? "download failed" : e.status[0] != 0 ? e.status : !e.installed ? "not installed" : "";
            std::string detail = e.version;
            if (*status != 0) detail += std::string("  \xe2\x80\x94 ") + status;
            if (e.builtin) detail += "  [built-in]";
            np_text(t->text_dim, detail.c_str());
            ImGui::SameLine(ImGui::GetContentRegionMax().x - 30);
            char tip[300];
            // Only 0 to 99 counts as running. Other values, such as -1 for none, -2 for failed or
            // 100, bring back the button, so a failed download can be tried again.
            if (progress >= 0 && progress <= 99) {
                ImGui::ProgressBar(progress / 100.0f, ImVec2(30, 0), "");
                if (ImGui::IsItemHovered()) ImGui::SetTooltip("Downloading\xe2\x80\xa6 %d%%", progress);
            } else {
                // Fetching a mod runs the host's code here: only on this click.
                const bool clicked = ImGui::SmallButton("v##get");
                if (!supported) std::snprintf(tip, sizeof tip, "%s %s cannot be downloaded from the host in this build", e.title, e.version);
                else if (e.installed)
                    std::snprintf(tip, sizeof tip,
                                  "Get %s %s from the host again (replaces your copy \xe2\x80\x94 use this if the mod is "
                                  "not working)",
                                  e.title, e.version);
                else std::snprintf(tip, sizeof tip, "Download %s %s from the host", e.title, e.version);
                if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tip);
                if (clicked && supported) {
                    // A null callback gives -1 and ends in the general failure text. A start (0)
                    // clears the old error, and -2 means a download is already running.
                    const int r = ops->download_mod != nullptr ? ops->download_mod(ops->context, i) : -1;
                    if (r == 0) np.mod_error[0] = 0;
                    else if (r == -2)
                        std::snprintf(np.mod_error, sizeof np.mod_error,
                                      "Already downloading \xe2\x80\x94 let it finish, then get %s.", e.title);
                    else std::snprintf(np.mod_error, sizeof np.mod_error, "Could not start the download for %s.", e.title);
                }
            }
            const char* runs = e.host_runs;
            // Prints host_runs line by line. For "a\nbc" the first pass has length 1 and moves on
            // by 2, past the line break; the second has length 2 and stops on the terminator. The
            // precision in the format is needed because a line in the middle does not end in a
            // zero byte.
            while (*runs != 0) {
                const char* nl = std::strchr(runs, '\n');
                const int len = static_cast<int>(nl != nullptr ? nl - runs : std::strlen(runs));
                char line[256];
                std::snprintf(line, sizeof line, "host runs: %.*s", len, runs);
                ImGui::Indent(24);
                np_text(t->text_dim, line, 460);
                ImGui::Unindent(24);
                runs += len + (nl != nullptr ? 1 : 0);
            }
            ImGui::PopID();
        }
        if (!any) ImGui::TextUnformatted("The host has not enabled any mods \xe2\x80\x94 vanilla match.");
        ImGui::EndChild();
        const int missing = ops->missing_mod_count != nullptr ? ops->missing_mod_count(ops->context) : 0;
        char line[400];
        if (missing > 0) {
            ImGui::Spacing();
            std::snprintf(line, sizeof line, "%d mod(s) unavailable. The match cannot start until they are.", missing);
            np_text(t->warn, line, 520);
            if (supported) {
                std::snprintf(line, sizeof line,
                              "Download All fetches the %d missing mod(s) one after another; the arrow beside a row "
                              "fetches just that one. Downloading runs the host's code on your machine \xe2\x80\x94 only "
                              "accept mods from a host you trust.",
                              missing);
                np_text(t->text_dim, line, 520);
                const int progress = ops->mod_download_progress != nullptr ? ops->mod_download_progress(ops->context) : -1;
                // Outside 0 to 99 nothing is running and the button is offered. During a download
                // it gives way to the overall progress and a Cancel button, so a second start
                // cannot be clicked.
                if (progress < 0 || progress > 99) {
                    if (ImGui::Button(missing == 1 ? "Download" : "Download All", ImVec2(200, 0))) {
                        if (ops->download_all_mods != nullptr && ops->download_all_mods(ops->context) == 0)
                            np.mod_error[0] = 0;
                        else
                            std::snprintf(np.mod_error, sizeof np.mod_error,
                                          "The download did not start. Leave and re-join to be offered these mods, or "
                                          "install them yourself.");
                    }
                } else {
                    ImGui::ProgressBar(progress / 100.0f, ImVec2(320, 0));
                    ImGui::SameLine();
                    if (ImGui::Button("Cancel", ImVec2(100, 0)) && ops->cancel_mod_downloads != nullptr)
                        ops->cancel_mod_downloads(ops->context);
                }
            } else {
                np_text(t->text_dim,
                        "This build cannot download mods from the host yet. Install them yourself to play. You can stay "
                        "in the lobby \xe2\x80\x94 the match simply will not start until every player has them.",
                        520);
            }
            char err[256] = "";
            if (ops->mod_transfer_error != nullptr && ops->mod_transfer_error(ops->context, err, sizeof err) != 0) {
                err[sizeof err - 1] = 0;
                std::snprintf(line, sizeof line, "Transfer failed: %s", err);
                np_text(t->warn, line, 520);
            }
        } else {
            np_text(t->ok, "You have every mod this lobby needs.");
        }
    }
    // One error text serves both versions of the window: a failed checkbox on the host's side and
    // a failed download on a guest's.
    if (np.mod_error[0] != 0) np_text(t->warn, np.mod_error, 520);
    ImGui::Spacing();
    if (ImGui::Button("Close", ImVec2(120, 0))) np.lobby_mods_open = 0;
    ImGui::EndPopup();
}

}  // namespace

// Draws the whole room and must run every frame while it is shown, since polling, reporting the
// local state and starting the match all happen here. State is exchanged first, then the room
// check decides whether there is anything left to draw.
void draw_netplay_lobby(LauncherModel* m, const LauncherTheme* t) {
    const LauncherNetplayOps* ops = netplay_ops(m);
    if (ops == nullptr) return;
    NetplayModel& np = m->np;
    draw_display_size_choice(m);
    // Polling comes first, so that the launch request, the room check and the snapshot below work
    // with what has just arrived.
    if (ops->netplay_poll != nullptr) ops->netplay_poll(ops->context);
    lobby_error_text(m, ops);
    if (psx_room(m) && ops->set_memcard_offer != nullptr)
        ops->set_memcard_offer(ops->context, m->settings.card1_enabled && m->settings.card1_path[0] != 0, -1);
    // Uses the same test as rom_needed in the snapshot, so what the room is told and whether the
    // ROM dialog appears cannot disagree.
    if (ops->set_local_ready != nullptr) ops->set_local_ready(ops->context, launcher_can_play(m));
    if (ops->launch_requested != nullptr && ops->launch_requested(ops->context) != 0) launch_netplay_match(m);
    // Checked after the poll and the launch, since the room may have ended by then; no snapshot is
    // built from a room that is gone.
    if (!in_room(m)) {
        np_text(t->text_dim, "Leaving lobby\xe2\x80\xa6");
        return;
    }
    // The footer only raises a request, and it is turned into an open window here. Clearing the
    // flag at once makes one click count once, so the window stays closed after Close.
    if (np.room_settings_requested) {
        np.room_settings_requested = 0;
        np.lobby_settings_open = 1;
        settings_loaded = false;
    }
    if (np.room_mods_requested) {
        np.room_mods_requested = 0;
        np.lobby_mods_open = 1;
    }
    LobbyView v;
    // One snapshot serves the tables, the notices and the dialogs of this frame. An action such as
    // a move or a kick shows only in the snapshot of a later frame.
    build_lobby_view(m, ops, &v);
    const float W = ImGui::GetContentRegionAvail().x;
    // Side by side the widths add up: W - 400 for the seats, a gap of 20 and 380 for the chat. At
    // the limit of 920 the seats get 520. Below it, the chat goes under the seats with a height of
    // 320.
    const bool wide = W >= 920;
    ImGui::BeginChild("lobby_seats", ImVec2(wide ? W - 400 : W, wide ? 0 : 0), false, ImGuiWindowFlags_NoBackground);
    np_text(t->accent_alt, "PLAYERS");
    ImGui::SameLine();
    char seated[48];
    std::snprintf(seated, sizeof seated, "  %d / %d seated", v.seated, v.seat_count);
    np_text(t->text_dim, seated);
    if (np.lobby_status[0] != 0) np_text(t->warn, np.lobby_status, ImGui::GetContentRegionAvail().x);
    ImGui::Spacing();
    // Both calls draw from the same seat array with different row ranges, 0 to 2 and 2 to 4, so
    // dragging a player from one console to the other is an ordinary seat move.
    if (v.linked) {
        np_text(t->accent, "Link lobby");
        ImGui::SameLine(0, 0);
        np_text(t->text_dim, " \xe2\x80\x94 two linked consoles, 2 players each");
        draw_lobby_members(m, t, ops, v, "lobby_players_a", "Console A \xe2\x80\x94 Players 1 & 2", false, 0, 2);
        ImGui::Spacing();
        draw_lobby_members(m, t, ops, v, "lobby_players_b", "Console B \xe2\x80\x94 Players 3 & 4", false, 2,
                           std::min(v.seat_count, 4));
        if (v.seat_count < 3 || !(v.seat_taken[2] || (v.seat_count >= 4 && v.seat_taken[3])))
            np_text(t->text_dim, "Console B is empty \xe2\x80\x94 the match will start as a standard 2-player race.");
    } else {
        draw_lobby_members(m, t, ops, v, "lobby_players", v.spectator_count > 0 ? "Players" : nullptr, false, 0,
                           v.seat_count);
    }
    draw_room_notices(m, t, ops, v);
    ImGui::EndChild();
    if (wide) ImGui::SameLine(0, 20);
    else ImGui::Dummy(ImVec2(1, 12));
    ImGui::BeginChild("lobby_side", ImVec2(wide ? 380 : 0, wide ? 0 : 320), false, ImGuiWindowFlags_NoBackground);
    if (ops->chat_send != nullptr && ops->chat_count != nullptr && ops->chat_message != nullptr) {
        // The ops functions are passed on as a ChatSource, with chat_message taking the place of
        // chat_line. All three have been tested just above, so the panel gets no null function
        // from here.
        const ChatSource src{ops->context, ops->chat_send, ops->chat_count, ops->chat_message};
        const ChatTexts texts{"lobby_chat", "CHAT", "Say hello \xe2\x80\x94 everyone in the room sees this.",
                              "Message the lobby\xe2\x80\xa6", "Chat is not available in this room."};
        // The edit text, the last sequence number and the refocus flag live in the model, because
        // the panel is called anew each frame and has to find them again.
        draw_chat_panel(m, t, src, texts, np.chat_edit, sizeof np.chat_edit, &np.chat_last_sequence, &np.chat_refocus);
    } else {
        np_text(t->accent_alt, "CHAT");
        ImGui::Spacing();
        np_text(t->text_dim, "This build does not have lobby chat.", ImGui::GetContentRegionAvail().x);
    }
    ImGui::EndChild();
    // The dialogs are drawn outside the two child windows. The files dialog comes after the mods
    // window, which may have just been closed in this same frame and so no longer holds it back.
    draw_settings_window(m, t, ops, v);
    draw_swap_window(m, t, ops, v);
    draw_rom_window(m, t, v);
    draw_mods_window(m, t, ops, v);
    draw_files_window(m, t, ops, v);
}

// Draws the button row of the room: leave, settings, mods, and on the right what the local player
// can do next. The host gets PLAY, a guest without the game gets the file picker, and other guests
// get a waiting text.
void draw_lobby_footer(LauncherModel* m, const LauncherTheme* t, float x0, float y, float width) {
    const LauncherNetplayOps* ops = netplay_ops(m);
    if (ops == nullptr) return;
    LobbyFooterState s;
    lobby_footer_state(m, ops, &s);
    ImGui::SetCursorPos(ImVec2(x0, y));
    ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.72f, 0.20f, 0.24f, 1));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(0.84f, 0.28f, 0.32f, 1));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(0.58f, 0.14f, 0.18f, 1));
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1, 1, 1, 1));
    const bool leave = ImGui::Button("Leave Lobby", ImVec2(150, 46));
    // The number must match the four colours pushed above, or the red would carry over to other
    // buttons.
    ImGui::PopStyleColor(4);
    if (leave) {
        leave_current_lobby(m);
        // Returns at once, because the state in s describes the room that has just been left.
        return;
    }
    ImGui::SetCursorPos(ImVec2(x0 + 160, y));
    if (ImGui::Button(s.is_host ? "Settings" : "Room Info", ImVec2(130, 46))) {
        // Makes the settings window read the room's values again when it opens, so the host starts
        // from what is in force and not from an earlier reading.
        settings_loaded = false;
        m->np.room_settings_requested = 1;
    }
    if (np_hover_delayed())
        ImGui::SetTooltip("%s", s.is_host ? "Room address, match settings, and the mod plan"
                                          : "Room address and the settings the host chose");
    if (m->has_mod_provider) {
        ImGui::SetCursorPos(ImVec2(x0 + 300, y));
        if (ImGui::Button(s.is_host ? "Mods" : "View Mods", ImVec2(130, 46))) m->np.room_mods_requested = 1;
        if (np_hover_delayed())
            ImGui::SetTooltip("%s", s.is_host ? "Pick the mods everyone in this lobby will run"
                                              : "See the mods the host has enabled for this lobby");
    }
    // Aligned to the right edge: the action is 210 wide and starts that far before the end of the
    // row.
    ImGui::SetCursorPos(ImVec2(x0 + width - 210, y));
    if (s.is_host) {
        const char* why = nullptr;
        // The reason comes back together with the answer and becomes the tooltip of the disabled
        // button. Hovering a disabled item has to be allowed for that.
        const bool enabled = lobby_play_enabled(s, &why);
        if (draw_action_button("##lobby_play", "PLAY", enabled, true, ImVec2(210, 46))) host_start_match(m);
        if (!enabled && why != nullptr && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
            ImGui::SetTooltip("%s", why);
    } else if (s.own_copy_missing) {
        char label[64];
        std::snprintf(label, sizeof label, "Select %s\xe2\x80\xa6", m->content_noun[0] != 0 ? m->content_noun : "ROM");
        if (draw_action_button("##lobby_select_rom", label, true, false, ImVec2(210, 46))) request_content_picker(m);
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("The match cannot start until you select your copy of the game.");
    } else {
        ImGui::SetCursorPosY(y + (46 - ImGui::GetTextLineHeight()) * 0.5f);
        np_text(t->text_dim, "Waiting for the host to start\xe2\x80\xa6");
    }
}
