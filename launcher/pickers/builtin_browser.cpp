/*
 * Lets the user pick a file to open, a path to save to or a folder, using ImGui widgets and
 * std::filesystem. One global state object holds the folder, selection, message and callback, so a
 * single browser exists at a time. Launching resets that object, fills it from the request and
 * chooses a starting folder; until then the draw functions return at once. While open, drawing
 * re-reads the folder, applies clicks and typing to the state, and asks the action function
 * whether the answer is acceptable. An accepted path or a cancel ends in the finish function,
 * which clears the state and then calls the callback.
 */
#include "launcher/pickers/builtin_browser.h"

#include <imgui.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>

#include "launcher/model/launcher_model.h"
#include "launcher/shell/theme.h"

namespace fs = std::filesystem;

BuiltinBrowserState builtin_browser;

namespace {

template <size_t N>
void copy_text(char (&dst)[N], const std::string& src) {
    // Longer text is cut to N-1 characters and the result is terminated, so the fixed buffers stay
    // valid strings for ImGui to edit.
    std::snprintf(dst, N, "%s", src.c_str());
}

std::string lower(std::string s) {
    // The cast to unsigned char is required because tolower is undefined for negative values other
    // than EOF, which bytes of UTF-8 names can be where char is signed.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool is_dir(const std::string& p) {
    // The error_code overload reports a failed lookup as false instead of throwing, so an
    // unreadable path is treated like a missing one.
    std::error_code ec;
    return !p.empty() && fs::is_directory(p, ec);
}

bool is_file(const std::string& p) {
    std::error_code ec;
    return !p.empty() && fs::is_regular_file(p, ec);
}

std::string working_dir() {
    std::error_code ec;
    const fs::path p = fs::current_path(ec);
    return ec ? std::string() : p.string();
}

// Rebuilds the object in its own storage, returning all fields to their defaults at once. The
// address does not change, so references to the global taken before the reset refer to the new
// object.
void reset_state() {
    builtin_browser.~BuiltinBrowserState();
    new (&builtin_browser) BuiltinBrowserState();
}

ImVec4 color(const LauncherColor& c) { return ImVec4(c.r, c.g, c.b, c.a); }

void set_folder(const std::string& folder) {
    copy_text(builtin_browser.folder, folder);
    builtin_browser.selection[0] = 0;
    builtin_browser.message[0] = 0;
}

}  // namespace

// Compares only the file name, ignoring ASCII case. A star counts as a wildcard only at the start
// of a pattern, and the rest must be the end of the name: "*.PNG" becomes the tail ".png", which
// accepts "Photo.Png". A pattern without a leading star must equal the whole name. An empty filter
// list accepts everything.
bool builtin_filter_matches(const std::string& path) {
    if (builtin_browser.filters.empty()) return true;
    const std::string name = lower(fs::path(path).filename().string());
    for (const std::string& raw : builtin_browser.filters) {
        const std::string p = lower(raw);
        if (p.empty() || p == "*" || p == "*.*") return true;
        if (p[0] == '*') {
            const std::string tail = p.substr(1);
            if (name.size() >= tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0)
                return true;
        } else if (name == p) {
            return true;
        }
    }
    return false;
}

void launch_builtin_browser(const LauncherModel* model, PickerRequest request) {
    reset_state();  // a browser already open drops its callback uncalled
    BuiltinBrowserState& b = builtin_browser;
    b.open = true;
    b.mode = request.mode;
    b.embedded = request.embedded;
    b.filters = std::move(request.filters);
    b.filter_label = std::move(request.filter_label);
    b.on_done = std::move(request.on_done);
    // Mode 2 picks a folder, mode 1 a save target, and other values an existing file.
    const char* fallback = b.mode == 2 ? "Select folder" : b.mode == 1 ? "Save file" : "Select file";
    copy_text(b.title, request.title.empty() ? std::string(fallback) : request.title);

    std::string candidate;
    const std::string start = request.start_path;
    const char* content = model != nullptr ? model->content_path : "";
    const char* appimage = std::getenv("VESPER_APPIMAGE_PATH");
    const char* home = std::getenv("HOME");
    std::error_code ec;
    // The first usable starting point wins: requested path, current content file, folder holding
    // the AppImage, HOME, then the working directory. A requested path that does not exist is
    // passed over.
    if (!start.empty() && (is_file(start) || is_dir(start))) {
        candidate = start;
    } else if (content != nullptr && *content != 0 && is_file(content)) {
        candidate = content;
    } else if (appimage != nullptr && *appimage != 0 && is_dir(fs::path(appimage).parent_path().string())) {
        candidate = fs::path(appimage).parent_path().string();
    } else if (home != nullptr) {
        candidate = home;
    } else {
        candidate = working_dir();
    }
    // A file is split into folder and selection: "/data/a.bin" opens "/data" with the full path
    // preselected, except in folder mode, which keeps only the folder. A bare name such as "a.bin"
    // has no parent, so the working directory stands in.
    if (is_file(candidate)) {
        if (b.mode != 2) copy_text(b.selection, fs::absolute(candidate, ec).string());
        candidate = fs::path(candidate).parent_path().string();
        if (candidate.empty()) candidate = working_dir();
    }
    // HOME was taken unchecked above, so the candidate is tested here before it becomes the
    // folder.
    copy_text(b.folder, !candidate.empty() && is_dir(candidate) ? candidate : working_dir());
    b.focus_name = true;
}

void builtin_browser_finish(const char* path) {
    std::function<void(const char*)> done = std::move(builtin_browser.on_done);
    // The path is copied before the reset because it may point into the state about to be
    // destroyed. The callback is moved out for the same reason, and runs last so that it can
    // launch another browser without having that one wiped. Null reaches it as null and means
    // cancelled.
    const std::string answer = path != nullptr ? path : "";
    reset_state();
    if (done) done(path != nullptr ? answer.c_str() : nullptr);
}

std::vector<BuiltinBrowserEntry> builtin_browser_list() {
    std::vector<BuiltinBrowserEntry> entries;
    std::error_code ec;
    fs::directory_iterator it(builtin_browser.folder, fs::directory_options::skip_permission_denied, ec);
    if (ec) {
        // An earlier message is kept, since listing runs on every drawn frame and would otherwise
        // replace a more specific one.
        if (builtin_browser.message[0] == 0) copy_text(builtin_browser.message, "Unable to open this folder.");
        return entries;
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code type_ec;
        const fs::file_status st = fs::status(it->path(), type_ec);  // follows symbolic links
        if (type_ec || !fs::exists(st)) continue;
        const bool folder = fs::is_directory(st);
        const std::string path = it->path().string();
        // Folder mode drops files; the other modes keep all folders, so the user can navigate, and
        // only files that pass the filters.
        if (builtin_browser.mode == 2 ? !folder : !folder && !builtin_filter_matches(path)) continue;
        entries.push_back({path, folder});
    }
    // Folders come first, then names by lowercase bytes, so a folder "b" precedes a file "A.txt".
    std::sort(entries.begin(), entries.end(), [](const BuiltinBrowserEntry& a, const BuiltinBrowserEntry& b) {
        if (a.is_folder != b.is_folder) return a.is_folder;
        const std::string x = lower(fs::path(a.path).filename().string());
        const std::string y = lower(fs::path(b.path).filename().string());
        return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end(), [](char l, char r) {
            return static_cast<unsigned char>(l) < static_cast<unsigned char>(r);
        });
    });
    return entries;
}

const char* builtin_browser_action_label() {
    switch (builtin_browser.mode) {
    case 2: return "Use this folder";
    case 1: return builtin_browser.overwrite_armed ? "Overwrite" : "Save here";
    default: return "Use selected file";
    }
}

// Returns the accepted path, or an empty string after setting a message that explains the refusal,
// in which case the browser stays open.
std::string builtin_browser_action() {
    BuiltinBrowserState& b = builtin_browser;
    if (b.mode == 2) {
        if (is_dir(b.folder)) return b.folder;
        copy_text(b.message, "Open an existing folder first.");
        return {};
    }
    if (b.mode == 1) {
        fs::path target(b.selection);
        if (target.empty() || !target.has_filename()) {
            copy_text(b.message, "Type a file name to save as.");
            return {};
        }
        // A relative name is placed under the shown folder: "out.bin" in "/tmp" gives
        // "/tmp/out.bin". An absolute name ignores that folder.
        if (target.is_relative()) target = fs::path(b.folder) / target;
        const fs::path parent = target.has_parent_path() ? target.parent_path() : fs::path(b.folder);
        if (!is_dir(parent.string())) {
            copy_text(b.message, "That folder does not exist.");
            return {};
        }
        std::error_code ec;
        // The link itself is examined, not its target, so a dangling symbolic link also counts as
        // existing and needs confirmation.
        const bool exists = fs::exists(fs::symlink_status(target, ec)) && !ec;
        if (!exists || b.overwrite_armed) return target.string();
        // The first press on an existing target only arms the overwrite, which also changes the
        // button label; a second press returns the path.
        b.overwrite_armed = true;
        copy_text(b.message, "That file already exists. Press Overwrite to replace it.");
        return {};
    }
    const std::string chosen = b.selection;
    // The filter is applied again because the name may have been typed instead of picked from the
    // filtered list.
    if (is_file(chosen) && builtin_filter_matches(chosen)) return chosen;
    if (!b.filter_label.empty())
        std::snprintf(b.message, sizeof b.message, "Select an existing file matching: %s", b.filter_label.c_str());
    else
        copy_text(b.message, "Select an existing file of the right type.");
    return {};
}

void builtin_browser_folder_entered() {
    if (is_dir(builtin_browser.folder)) builtin_browser.message[0] = 0;
    else copy_text(builtin_browser.message, "That folder does not exist or cannot be opened.");
}

void builtin_browser_up() {
    // The parent of "/" is "/" itself, so going up stops at the root; a single relative name has
    // no parent and leaves the folder alone.
    const std::string parent = fs::path(builtin_browser.folder).parent_path().string();
    if (!parent.empty()) set_folder(parent);
}

void builtin_browser_home() {
    if (const char* home = std::getenv("HOME")) set_folder(home);
}

void builtin_browser_activate(const BuiltinBrowserEntry& entry) {
    if (entry.is_folder) {
        set_folder(entry.path);
    } else {
        copy_text(builtin_browser.selection, entry.path);
        builtin_browser.message[0] = 0;
    }
}

void draw_builtin_file_browser(const LauncherTheme* theme, bool in_popup) {
    BuiltinBrowserState& b = builtin_browser;
    if (!b.open || theme == nullptr) return;
    ImGui::TextColored(color(theme->accent), "%s", b.title);
    ImGui::TextColored(color(theme->text_dim), "Built-in browser (no desktop file-picker service required)");
    if (!b.filter_label.empty()) ImGui::TextColored(color(theme->text_dim), "Showing: %s", b.filter_label.c_str());
    ImGui::Dummy(ImVec2(1, 6));

    ImGui::TextUnformatted("Folder");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(500);
    if (ImGui::InputText("##builtin_picker_directory", b.folder, sizeof b.folder,
                         ImGuiInputTextFlags_EnterReturnsTrue))
        builtin_browser_folder_entered();
    if (ImGui::Button("Up", ImVec2(82, 30))) builtin_browser_up();
    ImGui::SameLine();
    if (ImGui::Button("Home", ImVec2(82, 30))) builtin_browser_home();

    // Listed after the folder field and buttons, so a folder change made this frame shows
    // immediately.
    const std::vector<BuiltinBrowserEntry> entries = builtin_browser_list();
    ImGui::BeginChild("##builtin_picker_entries", ImVec2(-1, 300), true);
    const BuiltinBrowserEntry* activated = nullptr;
    for (const BuiltinBrowserEntry& e : entries) {
        const std::string name = fs::path(e.path).filename().string();
        const std::string text = e.is_folder ? "[Folder] " + name : name;
        // ImGui hides what follows "##" but uses it in the widget ID, so the path keeps IDs
        // distinct without being displayed.
        const std::string id = text + "##" + e.path;
        const bool selected = !e.is_folder && e.path == b.selection;
        if (ImGui::Selectable(id.c_str(), selected, ImGuiSelectableFlags_AllowDoubleClick)) activated = &e;
    }
    ImGui::EndChild();
    // Applied after the loop, so the folder and selection stay constant while rows are drawn. The
    // pointer refers into the local list, which outlives this call.
    if (activated != nullptr) builtin_browser_activate(*activated);

    if (b.mode != 2) {
        ImGui::TextUnformatted(b.mode == 1 ? "Save as" : "File");
        ImGui::SameLine();
        ImGui::SetNextItemWidth(-1);
        // Focus is requested once per launch; repeating it each frame would keep pulling the
        // keyboard back to this field.
        if (b.focus_name) {
            ImGui::SetKeyboardFocusHere();
            b.focus_name = false;
        }
        if (ImGui::InputText("##builtin_picker_selected", b.selection, sizeof b.selection))
            b.overwrite_armed = false;
    }
    if (b.message[0] != 0) ImGui::TextColored(color(theme->warn), "%s", b.message);
    ImGui::Dummy(ImVec2(1, 6));

    if (ImGui::Button(builtin_browser_action_label(), ImVec2(180, 34))) {
        const std::string chosen = builtin_browser_action();
        if (!chosen.empty()) {
            // The popup is closed while it is still the current one, before the callback runs.
            if (in_popup) ImGui::CloseCurrentPopup();
            builtin_browser_finish(chosen.c_str());
            // The state has been reset and may already belong to a new launch, so the Cancel
            // button must not be drawn for it.
            return;
        }
    }
    ImGui::SameLine();
    if (ImGui::Button("Cancel", ImVec2(110, 34))) {
        if (in_popup) ImGui::CloseCurrentPopup();
        builtin_browser_finish(nullptr);
    }
}

void draw_builtin_picker_modal(const LauncherTheme* theme) {
    if (!builtin_browser.open || builtin_browser.embedded) return;
    // Requested on each frame while the state is open, so the popup follows that flag.
    ImGui::OpenPopup("##builtin_picker_modal");
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    // The 0.5 pivot puts the window's centre, not its corner, on the middle of the viewport.
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Always,
                            ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(720, 0));
    if (ImGui::BeginPopupModal("##builtin_picker_modal", nullptr,
                               ImGuiWindowFlags_NoMove | ImGuiWindowFlags_AlwaysAutoResize)) {
        draw_builtin_file_browser(theme, true);
        // ImGui requires EndPopup only when BeginPopupModal returned true, even if the browser
        // finished during this frame.
        ImGui::EndPopup();
    }
}
