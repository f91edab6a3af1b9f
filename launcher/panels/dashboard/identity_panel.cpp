// The dashboard's identity panel: the player's online name, on hosts that
// offer one (the PlayStation dashboard does not list it).
#include <imgui.h>

#include "launcher/model/host_config.h"
#include "launcher/model/launcher_model.h"
#include "launcher/panels/panel_draw.h"
#include "launcher/panels/panels.h"
#include "launcher/shell/theme.h"

// Shows the name panel only for a host that reports an online identity, while the drawing below
// edits the name directly in the model's settings.
bool identity_panel_visible(const LauncherModel* m) {
    return m != nullptr && m->host != nullptr && m->host->identity_available != 0;
}

void draw_identity_panel(LauncherModel* m, const LauncherTheme* t) {
    if (m == nullptr || t == nullptr) return;
    begin_growing_region("identity");
    draw_section_header("ONLINE");
    ImGui::TextUnformatted("Player name");
    ImGui::SetNextItemWidth(-1);
    // ImGui writes into the settings buffer as the player types, so there is no separate apply
    // step. The size includes the terminating zero, and the hint shows only while the name is
    // empty.
    ImGui::InputTextWithHint("##identity_name", "console default", m->settings.online_name,
                             sizeof m->settings.online_name);
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("The name other players see online (the console nickname). Leave empty for the default.");
    // The host is tested again because drawing does not depend on the visibility check having run.
    const char* note = m->host != nullptr ? m->host->identity_note : nullptr;
    if (note != nullptr && note[0] != 0) {
        ImGui::Dummy(ImVec2(0, 4));
        ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(t->text_dim.r, t->text_dim.g, t->text_dim.b, t->text_dim.a));
        ImGui::TextWrapped("%s", note);
        ImGui::PopStyleColor();
    }
    end_growing_region();
}
