// Until the launcher's file pickers (desktop dialog and built-in browser)
// are in, a request is answered by a path typed into a small form: the
// request's title, a path field, Open and Cancel. Embedded requests draw
// in the setup wizard's page, the others in their own modal.
#include <imgui.h>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "launcher/panels/panel_draw.h"
#include "launcher/shell/theme.h"

namespace {

// The one request waiting for an answer; empty means no form is drawn. The text buffer, error line
// and focus flag below belong to it.
std::optional<PanelPick> parked;
char typed[1024];
std::string problem;
bool focus_field = false;

// Moves the callback out and empties the slot before calling, so a callback that asks for another
// path can park its request without meeting the old one. A null path means cancelled. References
// into the parked request are dead after this call.
void finish(const char* path) {
    PickDone done = std::move(parked->on_done);
    parked.reset();
    problem.clear();
    if (done) done(path);
}

void draw_form() {
    const LauncherTheme* t = panel_theme();
    const PanelPick& r = *parked;
    ImGui::TextColored(ImVec4(t->accent.r, t->accent.g, t->accent.b, t->accent.a), "%s",
                       r.title.empty() ? (r.folder ? "Select folder" : "Select file") : r.title.c_str());
    if (!r.filter_label.empty()) ImGui::TextDisabled("%s", r.filter_label.c_str());
    ImGui::SetNextItemWidth(-1);
    if (focus_field) ImGui::SetKeyboardFocusHere();
    focus_field = false;
    const bool enter =
        ImGui::InputText("##pick_path", typed, sizeof typed, ImGuiInputTextFlags_EnterReturnsTrue);
    if (!problem.empty()) ImGui::TextColored(ImVec4(t->warn.r, t->warn.g, t->warn.b, t->warn.a), "%s", problem.c_str());
    if (ImGui::Button(r.save ? "Save##pick" : "Open##pick", ImVec2(100, 32)) || enter) {
        std::error_code ec;
        const std::filesystem::path p(typed);
        // Save takes a name that may not exist yet, as long as it is not a directory and its
        // parent is one; a bare "out.bin" has no parent, so "." is tested instead. The error_code
        // overloads return false where the others would throw.
        const bool fits = r.folder ? std::filesystem::is_directory(p, ec)
                          : r.save ? !std::filesystem::is_directory(p, ec) && p.has_filename() &&
                                         std::filesystem::is_directory(p.has_parent_path() ? p.parent_path() : ".", ec)
                                   : std::filesystem::is_regular_file(p, ec);
        if (typed[0] != 0 && fits) {
            // Copied because the callback may dispatch a new request, which rewrites the typed
            // buffer while the path is still in use.
            const std::string chosen = typed;
            finish(chosen.c_str());
            return;
        }
        problem = std::string(r.folder ? "No such folder: " : "No such file: ") + typed;
    }
    ImGui::SameLine();
    if (ImGui::Button("Cancel##pick", ImVec2(100, 32))) finish(nullptr);
}

}  // namespace

void dispatch_panel_pick(LauncherModel*, PanelPick&& request) {
    // A request still waiting is answered with null before its slot is reused.
    if (parked) finish(nullptr);
    std::snprintf(typed, sizeof typed, "%s", request.start_path.c_str());
    parked = std::move(request);
    problem.clear();
    focus_field = true;
}

bool panel_pick_embedded_open() { return parked && parked->embedded; }

bool draw_panel_pick_embedded() {
    if (!parked || !parked->embedded) return false;
    draw_form();
    return true;
}

void draw_panel_pick_modal() {
    if (!parked || parked->embedded) return;
    if (!ImGui::IsPopupOpen("Choose a file")) ImGui::OpenPopup("Choose a file");
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Always,
                            ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(560, 0));
    if (!ImGui::BeginPopupModal("Choose a file", nullptr, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings))
        return;
    draw_form();
    // The form may have finished the request in this frame. If its callback parked another one,
    // the popup stays open for it.
    if (!parked) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}
