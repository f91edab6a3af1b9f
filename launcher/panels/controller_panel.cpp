/*
 * Draws one player's controller card at a time and the list of input sources offered in its combo.
 * The tab row sets a shown player index kept between frames, and the rest of the card reads and
 * changes the model for that index. When the source combo is open, its items are built anew from
 * the connected pads and, for the PlayStation profile, the saved ones. Picking an item writes
 * straight into the model, so nothing here caches a choice. Sources are coded 0 for none, 1 for
 * the keyboard and 2 for a gamepad.
 */
#include "launcher/panels/controller_panel.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/model/binding_model.h"
#include "launcher/model/console_bindings.h"
#include "launcher/model/host_config.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/players.h"
#include "launcher/panels/panels.h"
#include "launcher/model/setting_accessors.h"
#include "launcher/netplay/netplay_model.h"
#include "launcher/shell/frame_loop.h"
#include "launcher/shell/input_routing.h"
#include "launcher/shell/theme.h"

namespace {

// 0-based and kept across frames. The player count can shrink between frames, so
// draw_controller_panel checks it before use.
int shown_player = 0;

ImVec4 v4(const LauncherColor& c) { return ImVec4(c.r, c.g, c.b, c.a); }

// One pad row of the source combo. The device string is the pad's GUID, which identical pads
// share; the instance id tells connected ones apart and stays 0 for a pad that is not connected.
struct SourceEntry {
    std::string device;
    std::string name;
    int32_t instance_id = 0;
    bool connected = false;
};

// Rejects null, empty and the generic "Gamepad", so that callers can fall back to a saved name or
// to "Controller".
bool proper(const char* name) { return name != nullptr && name[0] != 0 && std::strcmp(name, "Gamepad") != 0; }

// Returns the first match, so of two identical pads the earlier one is found. The pointer refers
// into launcher_gamepads, and null means the device is not connected.
const LauncherGamepadInfo* connected_pad(const std::string& device) {
    for (int i = 0; i < launcher_gamepad_count; ++i)
        if (device == launcher_gamepads[i].guid) return &launcher_gamepads[i];
    return nullptr;
}

// Owned by player q: its source is a gamepad and its stored instance id (or,
// without one or for the PlayStation's device-keyed entries, its device id)
// is the entry's.
bool player_holds(const LauncherModel* m, int q, const SourceEntry& e, bool psx) {
    if (m->settings.player_source[q] != 2) return false;
    // Comparing instance ids keeps two pads with one GUID apart. A player with a stored id of 0
    // falls through to the device comparison, which matches each pad of that GUID.
    if (!psx && e.connected && m->gamepad_instance_id[q] != 0) return m->gamepad_instance_id[q] == e.instance_id;
    return e.device == m->settings.player_device[q];
}

// Builds the list in order of precedence: saved PlayStation pads, then the player's own device,
// then the connected pads. Each stage stops at 32 entries. Outside the PlayStation profile only
// the last stage runs, so its entries are all connected.
std::vector<SourceEntry> source_entries(const LauncherModel* m, int p, bool psx) {
    std::vector<SourceEntry> list;
    auto listed = [&](const std::string& device) {
        for (const SourceEntry& e : list)
            if (e.device == device) return true;
        return false;
    };
    if (psx) {
        // Pads saved in input.ini, live names where the player did not name them.
        for (int n = 0; n < psx_stored_pad_count() && list.size() < 32; ++n) {
            char guid[40], label[64];
            // An entry that cannot be read, or whose GUID is already listed, is skipped without
            // ending the scan.
            if (psx_stored_pad_at(n, guid, sizeof guid, label, sizeof label) == 0 || listed(guid)) continue;
            SourceEntry e{guid, label, 0, false};
            if (const LauncherGamepadInfo* g = connected_pad(guid)) {
                e.connected = true;
                e.instance_id = static_cast<int32_t>(g->id);
                // A name the player gave wins over the live one, and a generic live name does not
                // replace the saved label.
                if (!psx_stored_pad_custom(guid) && proper(g->name)) e.name = g->name;
            }
            list.push_back(e);
        }
        const char* device = m->settings.player_device[p];
        // Keeps the player's current pad in the list even when it is neither saved nor connected,
        // so the combo still has a row to show as selected.
        if (m->settings.player_source[p] == 2 && device[0] != 0 && !listed(device) && list.size() < 32) {
            const LauncherGamepadInfo* g = connected_pad(device);
            list.push_back({device, proper(m->gamepad_names[p]) ? m->gamepad_names[p] : "Controller",
                            g ? static_cast<int32_t>(g->id) : 0, g != nullptr});
        }
    }
    for (int i = 0; i < launcher_gamepad_count && list.size() < 32; ++i) {
        const LauncherGamepadInfo& g = launcher_gamepads[i];
        // PlayStation entries are keyed by device, so identical pads share a single row here.
        if (psx && listed(g.guid)) continue;
        std::string name = proper(g.name) ? g.name : "Controller";
        if (!psx) {
            int same = 0;
            // Counts the earlier pads with the same GUID to number duplicates: the first keeps its
            // plain name, the second has same = 1 and gets " (2)", the third gets " (3)".
            for (int k = 0; k < i; ++k) same += std::strcmp(launcher_gamepads[k].guid, g.guid) == 0 ? 1 : 0;
            if (same > 0) name += " (" + std::to_string(same + 1) + ")";
        }
        list.push_back({g.guid, name, static_cast<int32_t>(g.id), true});
    }
    return list;
}

}  // namespace

void draw_pad_source_items(LauncherModel* m, int p) {
    const bool psx = launcher_profile_is(m, "psx");
    if (ImGui::Selectable("None", m->settings.player_source[p] == 0)) model_set_player_source(m, p, 0, 0, nullptr, nullptr);
    const bool keyboard = m->settings.player_source[p] == 1;
    // With a mouse available the keyboard becomes two rows. Both need source 1, and the
    // keyboard_mouse flag decides which one is highlighted.
    if (p == 0 && m->host != nullptr && m->host->mouse_available) {
        // Player 1 may play with the mouse too.
        if (ImGui::Selectable("Keyboard + Mouse", keyboard && m->settings.keyboard_mouse)) set_keyboard_mouse(m, 1);
        if (ImGui::Selectable("Keyboard", keyboard && !m->settings.keyboard_mouse)) set_keyboard_mouse(m, 0);
    } else if (ImGui::Selectable("Keyboard", keyboard)) {
        model_set_player_source(m, p, 1, 0, nullptr, nullptr);
    }
    if (launcher_profile_is(m, "nes")) {
        // Every connected pad, chosen by its instance id (or its device id
        // when the player has none stored).
        for (int i = 0; i < launcher_gamepad_count; ++i) {
            const LauncherGamepadInfo& g = launcher_gamepads[i];
            const bool chosen = m->settings.player_source[p] == 2 &&
                                (m->gamepad_instance_id[p] != 0 ? m->gamepad_instance_id[p] == static_cast<int32_t>(g.id)
                                                                : std::strcmp(m->settings.player_device[p], g.guid) == 0);
            // Pad names can repeat, so the index keeps the ImGui ids of the rows distinct.
            ImGui::PushID(i);
            if (ImGui::Selectable(g.name, chosen))
                model_set_player_source(m, p, 2, static_cast<int32_t>(g.id), g.name, g.guid);
            ImGui::PopID();
        }
        if (launcher_gamepad_count == 0) ImGui::Selectable("(no gamepad connected)", false, ImGuiSelectableFlags_Disabled);
        // The NES list ends here, so the disabling of pads held by other players below does not
        // apply to it.
        return;
    }
    const std::vector<SourceEntry> list = source_entries(m, p, psx);
    const int players = std::clamp(launcher_player_count(m), 1, kLauncherPlayers);
    for (size_t i = 0; i < list.size(); ++i) {
        const SourceEntry& e = list[i];
        bool taken = false;
        // A pad held by another player is greyed out. Player p is left out of the test so that
        // their own pad stays selectable.
        for (int q = 0; q < players; ++q) taken = taken || (q != p && player_holds(m, q, e, psx));
        const std::string label = e.connected ? e.name : e.name + " (disconnected)";
        ImGui::PushID(static_cast<int>(i));
        if (ImGui::Selectable(label.c_str(), player_holds(m, p, e, psx), taken ? ImGuiSelectableFlags_Disabled : 0)) {
            // Passes e.name rather than the label, so " (disconnected)" never becomes part of the
            // name handed to the model.
            model_set_player_source(m, p, 2, e.instance_id, e.name.c_str(), e.device.c_str());
            // This and the SNES call come after the source is set, since both are given only the
            // player and not the chosen pad.
            if (psx) psx_pad_chosen(m, p);
            if (system_is_snes(m)) snes_profile_apply(m, p + 1);  // the pad's saved layout comes back
        }
        ImGui::PopID();
    }
    if (list.empty()) ImGui::Selectable("(no gamepad connected)", false, ImGuiSelectableFlags_Disabled);
}

void draw_controller_panel(LauncherModel* m, const LauncherTheme* t) {
    if (m == nullptr || t == nullptr) return;
    // The Transfer Pak panel takes this one's place.
    if (m->host != nullptr && m->host->player_tab_flag) return;
    const int players = std::clamp(launcher_player_count(m), 1, kLauncherPlayers);
    // Falls back to the first player when the count has dropped below the remembered tab.
    if (shown_player < 0 || shown_player >= players) shown_player = 0;
    if (players >= 2) {
        // Shares the row between the tabs after taking off the 4 pixel gaps, up to 120 each. Four
        // players in 400 pixels get (400 - 12) / 4 = 97.
        const float w = std::min(120.0f, (ImGui::GetContentRegionAvail().x - 4.0f * (players - 1)) / players);
        for (int i = 0; i < players; ++i) {
            if (i > 0) ImGui::SameLine(0, 4);
            const bool on = i == shown_player;
            ImGui::PushStyleColor(ImGuiCol_Button, v4(on ? t->accent : t->control));
            ImGui::PushStyleColor(ImGuiCol_ButtonHovered, v4(on ? t->accent : t->control_hover));
            ImGui::PushStyleColor(ImGuiCol_ButtonActive, v4(t->accent));
            ImGui::PushStyleColor(ImGuiCol_Text,
                                  v4(on ? t->on_accent : m->settings.player_source[i] != 0 ? t->text : t->text_dim));
            char label[32];
            // ImGui takes the id only from "###" onwards, so the visible text can change without
            // changing the button's identity.
            std::snprintf(label, sizeof label, "PLAYER %d###ptab%d", i + 1, i);
            // The card below reads the index after this loop and switches in the same frame; the
            // tab colours catch up on the next one.
            if (ImGui::Button(label, ImVec2(w, 30))) shown_player = i;
            ImGui::PopStyleColor(4);
        }
        ImGui::Dummy(ImVec2(1, t->space_sm));
    }
    const int p = shown_player;
    // With a pak slot, the pak row goes beside the card when there is room.
    const bool pak_slot = p < launcher_local_player_count(m);
    const float full = ImGui::GetContentRegionAvail().x;
    // The threshold leaves at least 300 pixels for each half: at full = 600 + space_md, card_w is
    // exactly 300.
    const bool beside = pak_slot && full >= 600 + t->space_md;
    const float card_w = beside ? (full - t->space_md) / 2 : full;
    // Gives widgets with fixed labels, such as "Configure" and "##src", separate ids per player.
    // The matching PopID is at the end of the function.
    ImGui::PushID(p);
    // A one-column table holds the card at its width.
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(0, 0));
    const bool card = ImGui::BeginTable("pc", 1, ImGuiTableFlags_NoPadOuterX, ImVec2(card_w, 0));
    ImGui::PopStyleVar();
    // BeginTable can return false, for instance when clipped. The contents are then still
    // submitted, outside a table, and EndTable must be skipped.
    if (card) {
        ImGui::TableSetupColumn("c", ImGuiTableColumnFlags_WidthStretch);
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
    }
    char heading[48];
    controller_card_heading(m, p, heading, sizeof heading);
    ImGui::TextColored(v4(t->accent), "%s", heading);
    // The pad picture, scaled into 120 x 78.
    // The pad picture: the pad type's own where the profile has them.
    const ConsoleProfile* pr = m->profile;
    const bool analog_picture = pr != nullptr && pr->pad_analog_image != nullptr && pr->pad_analog_image[0] != 0;
    const LauncherTexture* chosen = analog_picture ? &launcher_textures.pad_digital : &launcher_textures.pad;
    const bool own_types = pr != nullptr && pr->pad_type_count > 0;
    // Where the profile has an analog picture, pad type 2 shows the digital one and other types
    // the analog one. A keyboard player of a profile without its own types keeps the digital
    // picture, matching the disabled Analog button below.
    if (analog_picture && !(m->settings.player_source[p] == 1 && !own_types))
        chosen = m->settings.pad_type[p] == 2 ? &launcher_textures.pad_digital : &launcher_textures.pad_analog;
    const LauncherTexture& pic = *chosen;
    const float avail = ImGui::GetContentRegionAvail().x;
    if (pic.id != 0 && pic.width > 0 && pic.height > 0) {
        // The smaller ratio keeps the proportions: a 240 x 78 picture gives min(0.5, 1) = 0.5 and
        // is drawn at 120 x 39.
        const float scale = std::min(120.0f / pic.width, 78.0f / pic.height);
        ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (avail - pic.width * scale) / 2));
        ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(pic.id)),
                     ImVec2(pic.width * scale, pic.height * scale));
    } else {
        // Holds the picture's place while no texture is loaded, so the controls below do not jump.
        ImGui::Dummy(ImVec2(120, 78));
    }
    ImGui::Dummy(ImVec2(1, 6));
    // Pad types: the profile's list (the PlayStation's one "Auto"), or
    // Analog and D-Pad; a keyboard player of a profile without a list
    // cannot pick Analog.
    if (m->host != nullptr && m->host->pad_types_enabled && m->host->pad_type_selectable && m->profile != nullptr) {
        static const ProfilePadType kFallback[2] = {{1, "Analog", 0}, {2, "D-Pad", 0}};
        const bool own = m->profile->pad_type_count > 0 && m->profile->pad_types != nullptr;
        const ProfilePadType* types = own ? m->profile->pad_types : kFallback;
        // At most eight types of the profile's list get a button, which also bounds the division
        // of the row width.
        const int n = own ? std::min<int>(8, m->profile->pad_type_count) : 2;
        const bool keyboard = m->settings.player_source[p] == 1;
        const float bw = (ImGui::GetContentRegionAvail().x - 4.0f * (n - 1)) / n;
        for (int i = 0; i < n; ++i) {
            const ProfilePadType& type = types[i];
            if (i > 0) ImGui::SameLine(0, 4);
            const bool off = keyboard && !own && type.id == 1;
            // A stored Analog is not highlighted while its button is off, so a keyboard player may
            // see neither fallback button lit.
            const bool on = !off && m->settings.pad_type[p] == type.id;
            ImGui::PushStyleColor(ImGuiCol_Button, v4(on ? t->accent : t->control));
            ImGui::PushStyleColor(ImGuiCol_ButtonHovered, v4(on ? t->accent : t->control_hover));
            ImGui::PushStyleColor(ImGuiCol_Text, v4(off ? t->text_dim : on ? t->on_accent : t->text));
            ImGui::PushID(i);
            ImGui::BeginDisabled(off);
            if (ImGui::Button(type.label, ImVec2(bw, 28))) set_pad_type(m, p, type.id);
            ImGui::EndDisabled();
            ImGui::PopID();
            ImGui::PopStyleColor(3);
        }
        ImGui::Dummy(ImVec2(1, 6));
    }
    ImGui::SetNextItemWidth(-1);
    if (ImGui::BeginCombo("##src", player_source_label(m, p))) {
        draw_pad_source_items(m, p);
        ImGui::EndCombo();
    }
    ImGui::Dummy(ImVec2(1, 4));
    const float half = (ImGui::GetContentRegionAvail().x - t->space_sm) / 2;
    if (ImGui::Button("Configure", ImVec2(half, 32))) launcher_select_player(m, p);
    ImGui::SameLine(0, t->space_sm);
    // Any source other than 0 counts as assigned, the keyboard included.
    const bool assigned = m->settings.player_source[p] != 0;
    const char* state = assigned ? "connected" : "not assigned";
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float text_w = ImGui::CalcTextSize(state).x;
    // Centres a 10 pixel dot, an 8 pixel gap and the text in the right half. With half = 200 and
    // text 62 wide, the offset is (200 - 80) / 2 = 60.
    const float x = at.x + std::max(0.0f, (half - (10 + 8 + text_w)) / 2);
    const ImVec2 dot(x + 5, at.y + 16);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (assigned)
        dl->AddCircleFilled(dot, 5, ImGui::GetColorU32(v4(t->ok)));
    else
        dl->AddCircle(dot, 5, ImGui::GetColorU32(v4(t->text_dim)), 0, 1.5f);
    dl->AddText(ImVec2(x + 18, at.y + 16 - ImGui::GetTextLineHeight() / 2), ImGui::GetColorU32(v4(assigned ? t->ok : t->text_dim)),
                state);
    // Draw list calls take no layout space, so this reserves the area the dot and text were
    // painted in.
    ImGui::Dummy(ImVec2(half, 32));
    if (pak_slot) {
        ImGui::Dummy(ImVec2(1, 6));
        draw_pak_kind_combo(m, p, ImGui::GetContentRegionAvail().x);
    }
    // The table has to end before the pak row, because SameLine then places that row beside the
    // whole card instead of inside its cell.
    if (card) ImGui::EndTable();
    if (pak_slot && accessory_inserted(m, p)) {
        if (beside) {
            ImGui::SameLine(0, t->space_md);
            draw_tpak_row(m, t, p, full - card_w - t->space_md);
        } else {
            ImGui::Dummy(ImVec2(1, t->space_md));
            draw_tpak_row(m, t, p, full);
        }
    }
    ImGui::PopID();
}

// The seat is 0-based: seat 1 gives "PLAYER 2 / NETPLAY" on player 1's card. Text longer than the
// buffer is cut off by snprintf.
void controller_card_heading(const LauncherModel* m, int p, char* out, size_t size) {
    // Player 1 plays at this machine's netplay seat while netplay is offered.
    if (p == 0 && netplay_ops(m) != nullptr)
        std::snprintf(out, size, "%s %d / %s", "PLAYER", launcher_netplay_seat(m) + 1, "NETPLAY");
    else
        std::snprintf(out, size, "%s %d", "PLAYER", p + 1);
}
