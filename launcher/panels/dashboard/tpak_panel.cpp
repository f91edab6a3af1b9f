// The Transfer Pak panels of consoles whose pads take one: each player's
// pak with the Game Boy cartridge and battery save in it, and the pak-kind
// choice. The PlayStation profile shows none of them.
#include <imgui.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/model/host_config.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/players.h"
#include "launcher/model/setting_accessors.h"
#include "launcher/panels/panel_draw.h"
#include "launcher/panels/panels.h"
#include "launcher/shell/frame_loop.h"
#include "launcher/shell/theme.h"

namespace {

ImVec4 v4(const LauncherColor& c) { return ImVec4(c.r, c.g, c.b, c.a); }

// The field may fill its whole array without a terminating zero, so the length is bounded by its
// size.
std::string field_text(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

// Cuts after the last separator of either kind. A null path gives an empty name, and a path
// without separators comes back whole.
std::string file_name_of(const char* path) {
    const std::string p = path != nullptr ? path : "";
    const size_t cut = p.find_last_of("/\\");
    return cut == std::string::npos ? p : p.substr(cut + 1);
}

// A missing texture reserves the full box, while a present one takes only its fitted size. Callers
// therefore place what follows with explicit positions.
void picture(const LauncherTexture& tex, float w, float h) {
    if (tex.id == 0 || tex.width <= 0 || tex.height <= 0) {
        ImGui::Dummy(ImVec2(w, h));
        return;
    }
    float dw = 0, dh = 0;
    fit_picture(tex.width, tex.height, w, h, &dw, &dh);
    ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(tex.id)), ImVec2(dw, dh));
}

void dim_text(const LauncherTheme* t, const std::string& text, float width) {
    char shown[512];
    ellipsize_left(text.c_str(), shown, sizeof shown, width);
    ImGui::TextColored(v4(t->text_dim), "%s", shown);
}

}  // namespace

// Copies the record of one player's accessory into strings. An index out of range or a record not
// marked valid gives the default result, so callers need no range check of their own.
AccessoryTexts accessory_texts(const LauncherModel* m, int player) {
    AccessoryTexts out;
    if (m == nullptr || player < 0 || player >= kLauncherAccessories || !m->accessory_valid[player]) return out;
    AccessoryInfo info;
    // The stored bytes are copied into a local record instead of being read through a cast
    // pointer.
    std::memcpy(&info, m->accessory_info[player], sizeof info);
    out.title = field_text(info.title, sizeof info.title);
    out.detail = field_text(info.detail, sizeof info.detail);
    out.id = field_text(info.id, sizeof info.id);
    out.state = info.state;
    return out;
}

// Removing the cartridge may also take the pak out, so the pak is put back if needed. The test
// matters because player_accessory_set is given no wanted state: the combo below uses the same
// call to insert and to remove.
void tpak_remove_cartridge(LauncherModel* m, int p) {
    accessory_remove_cart(m, p);
    // The pak stays inserted, now empty.
    if (!accessory_inserted(m, p)) player_accessory_set(m, p);
}

// True once a local player has a pak inserted, on a host whose player_tab_flag is set.
bool tpak_panel_visible(const LauncherModel* m) {
    if (m == nullptr || m->host == nullptr || !m->host->player_tab_flag) return false;
    for (int p = 0; p < launcher_local_player_count(m); ++p)
        if (accessory_inserted(m, p)) return true;
    return false;
}

void draw_pak_kind_combo(LauncherModel* m, int p, float width) {
    if (m == nullptr) return;
    const bool inserted = accessory_inserted(m, p);
    ImGui::PushID("pak");
    ImGui::SetNextItemWidth(width);
    if (ImGui::BeginCombo("##pakkind", inserted ? "Transfer Pak" : "None")) {
        // Choosing the entry that is already current must do nothing, or the same call would
        // switch the pak the other way.
        if (ImGui::Selectable("None", !inserted) && inserted) player_accessory_set(m, p);
        if (ImGui::Selectable("Transfer Pak", inserted) && !inserted) player_accessory_set(m, p);
        ImGui::EndCombo();
    }
    ImGui::PopID();
}

// Draws the pak picture with a column of controls beside it, placed from the saved top corner. The
// column is the width less 88 for the picture and 12 for the gap: 420 gives 320, and it never
// falls below 80.
void pak_body_transfer(LauncherModel* m, const LauncherTheme* t, int p) {
    if (m == nullptr || t == nullptr || p < 0 || p >= kLauncherAccessories) return;
    const float w = std::min(420.0f, ImGui::GetContentRegionAvail().x);
    const float c = std::max(80.0f, w - 100);
    const ImVec2 top = ImGui::GetCursorPos();
    picture(launcher_textures.tpak_empty, 88, 112);
    const float col = top.x + 88 + 12;
    const char* cart = m->settings.accessory_cart_path[p];
    const bool has_cart = cart[0] != 0;
    const AccessoryTexts rec = accessory_texts(m, p);
    const bool valid = m->accessory_valid[p] != 0;
    // The cartridge's icon and its two lines.
    ImGui::SetCursorPos(ImVec2(col, top.y));
    // States 1 to 4 select their own icon. No cartridge, an invalid record or any other state uses
    // icon 0, which also keeps the array index in range.
    const int icon = has_cart && valid && rec.state >= 1 && rec.state <= 4 ? rec.state : 0;
    picture(launcher_textures.cart[icon], 28, 28);
    ImGui::SetCursorPos(ImVec2(col + 32, top.y + 2));
    // The title in the record comes first; without one, the cartridge's file name stands in.
    const std::string title = !has_cart ? "Empty" : valid && !rec.title.empty() ? rec.title : file_name_of(cart);
    char shown[512];
    ellipsize_left(title.c_str(), shown, sizeof shown, c - 32);
    ImGui::TextColored(v4(has_cart ? t->text : t->text_dim), "%s", shown);
    ImGui::SetCursorPos(ImVec2(col + 32, top.y + 2 + ImGui::GetFontSize() + 4));
    std::string second = "No cartridge";
    if (has_cart) {
        second = "No save data";
        if (valid && !rec.detail.empty()) second = rec.id.empty() ? rec.detail : rec.detail + "  \u00b7  ID " + rec.id;
    }
    dim_text(t, second, c - 32);
    ImGui::SetCursorPos(ImVec2(col, top.y + 48));
    // The callback copies the model pointer and the player number, since this function's locals
    // may be gone when a file is chosen.
    if (ImGui::Button(has_cart ? "Change cartridge..." : "Insert cartridge...", ImVec2(c, 28)))
        request_file_picker(m, "Select Game Boy cartridge", {"*.gb", "*.gbc"}, "Game Boy cartridge (.gb .gbc)",
                            [m, p](const char* path) {
                                if (path != nullptr && path[0] != 0) accessory_set_cart(m, p, path);
                            });
    if (!has_cart) {
        // Moves below the picture, which is 112 high, so that what follows the panel does not
        // overlap it.
        ImGui::SetCursorPos(ImVec2(top.x, top.y + 122));
        return;
    }
    ImGui::SetCursorPos(ImVec2(col, top.y + 80));
    if (ImGui::Button("Remove", ImVec2(c, 26))) tpak_remove_cartridge(m, p);
    ImGui::SetCursorPos(ImVec2(top.x, top.y + 122));
    ImGui::TextColored(v4(t->text_dim), "Battery save");
    const char* save = m->settings.accessory_save_path[p];
    dim_text(t, save[0] != 0 ? file_name_of(save) : "Default (runtime chooses)", w);
    const float half = (w - t->space_sm) / 2;
    if (ImGui::Button("Browse save...", ImVec2(half, 26)))
        request_file_picker(m, "Select battery save", {"*.srm"}, "Game Boy battery save (.srm)",
                            [m, p](const char* path) {
                                if (path != nullptr && path[0] != 0) accessory_set_save(m, p, path);
                            });
    ImGui::SameLine(0, t->space_sm);
    // A null path asks for the default; an empty save path is shown above as the runtime's choice.
    if (ImGui::Button("Use default", ImVec2(half, 26))) accessory_set_save(m, p, nullptr);
}

void draw_tpak_row(LauncherModel* m, const LauncherTheme* t, int p, float width) {
    if (m == nullptr || t == nullptr) return;
    const bool inserted = accessory_inserted(m, p);
    char id[16];
    std::snprintf(id, sizeof id, "pk%d", p);
    ImGui::PushItemWidth(width);
    ImGui::PushID(id);
    begin_growing_region("pak");
    ImGui::PushID(p);
    char heading[64];
    std::snprintf(heading, sizeof heading, "%s %d - %s", "PLAYER", p + 1, inserted ? "Transfer Pak" : "None");
    // Raises ASCII letters only, so player 0 reads "PLAYER 1 - TRANSFER PAK".
    for (char* c = heading; *c != 0; ++c)
        if (*c >= 'a' && *c <= 'z') *c = static_cast<char>(*c - 'a' + 'A');
    draw_section_header(heading);
    if (inserted) pak_body_transfer(m, t, p);
    ImGui::PopID();
    end_growing_region();
    ImGui::PopID();
    ImGui::PopItemWidth();
}

// Collects the players with a pak first, at most four, because the column count depends on how
// many there are.
void draw_tpak_panel(LauncherModel* m, const LauncherTheme* t) {
    if (m == nullptr || t == nullptr) return;
    int players[4], n = 0;
    for (int p = 0; p < launcher_local_player_count(m) && n < 4; ++p)
        if (accessory_inserted(m, p)) players[n++] = p;
    if (n == 0) return;
    const float avail = ImGui::GetContentRegionAvail().x;
    // With 700 available and a spacing of 16, 716 / 316 gives 2 columns, and never more than there
    // are paks. The clamp needs n to be at least 1, which the return above ensures.
    const int columns = std::clamp(static_cast<int>((avail + t->space_md) / (300 + t->space_md)), 1, n);
    // The cells share the full width: (700 - 16) / 2 makes each 342 wide.
    float cell = (avail - (columns - 1) * t->space_md) / columns;
    if (cell < 1) cell = avail;
    for (int i = 0; i < n; ++i) {
        if (i > 0 && i % columns != 0)
            ImGui::SameLine(0, t->space_md);
        else if (i > 0)
            ImGui::Dummy(ImVec2(1, t->space_md));
        ImGui::BeginGroup();
        draw_tpak_row(m, t, players[i], cell);
        ImGui::EndGroup();
    }
}
