// The display section's shader row: the post-processing presets found under
// the program's assets/shaders folder, any preset file through the picker,
// the folder opened in the desktop's file manager, and Clear. A preset is
// the renderer's own ("pfx 1" text, .pfx): the row offers what the renderer
// loads, not the bodies of its passes.
#include <SDL.h>
#include <imgui.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "launcher/model/launcher_model.h"
#include "launcher/model/setting_accessors.h"
#include "launcher/panels/panel_draw.h"
#include "launcher/panels/panels.h"
#include "launcher/panels/settings/setting_rows.h"
#include "launcher/shell/frame_loop.h"
#include "launcher/shell/theme.h"

namespace fs = std::filesystem;

namespace {

// Offers the shader presets found on disk and stores the one picked. A refresh rebuilds this
// shared catalogue by walking a folder, and draw_shader_row does so while drawing, then compares
// the entries with the stored setting to choose the caption and the selected row. Every refresh
// clears the vector, so references to its entries must not be kept across one. Browse, Clear and a
// chosen entry change the setting through model functions.
std::vector<ShaderPreset> catalogue;

// Resolved on the first call and kept for the rest of the run.
const fs::path& preset_folder() {
    static const fs::path folder = launcher_asset_path("assets/shaders");
    return folder;
}

// One component starting with a dot or underscore hides the file: "_old/crt.pfx" and
// "crt/_pass.pfx" are hidden, "crt_soft.pfx" is not. It takes the path relative to the preset
// folder, so the names of parent folders do not matter.
bool hidden_component(const fs::path& relative) {
    for (const fs::path& part : relative) {
        const std::string s = part.string();
        if (!s.empty() && (s[0] == '.' || s[0] == '_')) return true;
    }
    return false;
}

// Compares the files on disk, not the spelling of the paths. A file that does not exist sets the
// error and counts as different.
bool same_file(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    return fs::equivalent(a, b, ec) && !ec;
}

}  // namespace

// Turns separators into spaces, then raises the first letter of each word: "crt-royale/soft_glow"
// becomes "Crt Royale Soft Glow". Other letters keep their case.
std::string shader_display_name(const std::string& relative_without_extension) {
    std::string name = relative_without_extension;
    for (char& c : name)
        if (c == '_' || c == '-' || c == '/') c = ' ';
    bool after_space = true;
    for (char& c : name) {
        const bool space = std::isspace(static_cast<unsigned char>(c)) != 0;
        if (!space && after_space) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        after_space = space;
    }
    return name;
}

// Refills the catalogue from a folder and its subfolders and returns a reference to it, not a
// copy. A folder that is missing gives an empty list.
const std::vector<ShaderPreset>& refresh_shader_presets_in(const fs::path& folder) {
    catalogue.clear();
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return catalogue;
    fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec), end;
    // Uses the error code form, so a failing step ends the walk without an exception and keeps the
    // presets found so far.
    for (; !ec && it != end; it.increment(ec)) {
        // A separate error code for the entry: a file that cannot be examined is skipped without
        // ending the walk, which watches ec.
        std::error_code e2;
        if (!it->is_regular_file(e2)) continue;
        std::string ext = it->path().extension().string();
        for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (ext != ".pfx") continue;
        const fs::path relative = fs::relative(it->path(), folder, e2);
        if (e2 || relative.empty() || hidden_component(relative)) continue;
        fs::path stem = relative;
        stem.replace_extension();
        catalogue.push_back({shader_display_name(stem.generic_string()), it->path().string()});
    }
    // Directory order is unspecified; sorting by display name gives the list a steady order.
    std::sort(catalogue.begin(), catalogue.end(),
              [](const ShaderPreset& a, const ShaderPreset& b) { return a.name < b.name; });
    return catalogue;
}

const std::vector<ShaderPreset>& refresh_shader_presets() { return refresh_shader_presets_in(preset_folder()); }

// The stored text may be an absolute path, one relative to the working directory, or one relative
// to the launcher's assets, so both readings are tried. Nothing stored matches nothing.
bool shader_preset_matches(const ShaderPreset& entry, const char* stored) {
    if (stored == nullptr || *stored == 0) return false;
    return same_file(entry.path, stored) || same_file(entry.path, launcher_asset_path(stored));
}

void draw_shader_row(LauncherModel* m, const LauncherTheme* t) {
    if (m->host == nullptr || !m->host->shader_presets_available) return;
    const char* stored = m->settings.shader_preset;
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(ImVec4(t->text_dim.r, t->text_dim.g, t->text_dim.b, t->text_dim.a), "Shader");
    ImGui::SameLine(0, t->space_md);
    refresh_shader_presets();
    // "Custom" stays when a preset is stored but no catalogue entry is the same file, as after
    // browsing to one elsewhere.
    std::string preview = stored[0] == 0 ? "None" : "Custom";
    for (const ShaderPreset& p : catalogue)
        if (shader_preset_matches(p, stored)) {
            preview = p.name;
            break;
        }
    const float sp = t->space_sm;
    // Leaves room for the three buttons, 78, 72 and 64 wide, and the gap before each, but does not
    // let the combo fall under 120.
    ImGui::SetNextItemWidth(std::max(120.0f, ImGui::GetContentRegionAvail().x - 78 - 72 - 64 - 3 * sp));
    if (ImGui::BeginCombo("##shader_preset", preview.c_str())) {
        refresh_shader_presets();
        if (ImGui::Selectable("None", stored[0] == 0)) clear_shader_preset(m);
        for (size_t i = 0; i < catalogue.size(); i++) {
            const ShaderPreset& p = catalogue[i];
            // Two files can share a display name, as "a-b.pfx" and "a_b.pfx" both read "A B"; the
            // index keeps their ids apart.
            ImGui::PushID(static_cast<int>(i));
            if (ImGui::Selectable(p.name.c_str(), shader_preset_matches(p, stored))) {
                std::error_code ec;
                const bool snes = std::strcmp(m->system_name, "SUPER NINTENDO") == 0;
                fs::path rel = snes ? fs::relative(p.path, preset_folder(), ec) : fs::relative(p.path, ec);
                // The absolute path is the fallback when no relative one can be formed. For the
                // Super Nintendo, "crt/soft.pfx" in the folder is stored as
                // "assets/shaders/crt/soft.pfx"; other systems store it relative to the working
                // directory.
                std::string chosen = p.path;
                if (!ec && !rel.empty()) chosen = snes ? (fs::path("assets/shaders") / rel).string() : rel.string();
                launcher_set_shader_preset(m, chosen.c_str());
            }
            if (item_hovered_delayed()) ImGui::SetTooltip("%s", p.path.c_str());
            ImGui::PopID();
        }
        // Shown disabled, since it tells the current state and is not something to pick.
        if (stored[0] != 0 && preview == "Custom") {
            ImGui::BeginDisabled();
            ImGui::Selectable("Custom", true);
            ImGui::EndDisabled();
        }
        ImGui::EndCombo();
    }
    if (stored[0] != 0 && item_hovered_delayed()) ImGui::SetTooltip("%s", stored);
    ImGui::SameLine(0, sp);
    if (ImGui::Button("Browse##shader", ImVec2(78, 30)))
        request_file_picker(m, "Select post-processing preset", {"*.pfx"}, "Post-processing preset (.pfx)",
                            [m](const char* path) {
                                if (path != nullptr) launcher_set_shader_preset(m, path);
                            });
    ImGui::SameLine(0, sp);
    if (ImGui::Button("Folder", ImVec2(72, 30))) {
        std::error_code ec;
        // Created first so that there is a folder to open on a fresh install.
        fs::create_directories(preset_folder(), ec);
        const std::string url = "file://" + preset_folder().string();
        SDL_OpenURL(url.c_str());
    }
    if (item_hovered_delayed()) ImGui::SetTooltip("Open assets/shaders to add presets.");
    ImGui::SameLine(0, sp);
    ImGui::BeginDisabled(stored[0] == 0);
    if (ImGui::Button("Clear##shader", ImVec2(64, 30))) clear_shader_preset(m);
    ImGui::EndDisabled();
}
