/*
 * Lays out a settings row as a dim label on the left and a control flush right, and delays the
 * hover tips. The combo and cycle rows first measure their widest text, fit that width to the
 * space left beside the label, draw the label, which also moves the cursor, and then draw the
 * control there. Callers with controls of their own can use the same width and label helpers. The
 * hover delay keeps its state between frames and is shared by the items that use it.
 */
#include "launcher/panels/settings/setting_rows.h"

#include <imgui.h>

#include <algorithm>
#include <cstring>

#include "launcher/shell/redraw_policy.h"
#include "launcher/shell/theme.h"

namespace {

struct RowTip {
    const char* label;
    const char* tip;
};
// Found by exact, case-sensitive comparison with the row's label, so renaming a row elsewhere
// silently drops its tip.
const RowTip kRowTips[] = {
    {"Volume", "Adjust output volume without changing game speed."},
    {"Sample rate", "Choose the host audio output sample rate; game speed is unchanged."},
    {"High-quality SPU", "Enhanced audio processing where supported; audible differences can be subtle."},
    {"VSync", "Synchronize presentation with the display to reduce tearing. This does not increase game simulation "
              "speed."},
    {"Renderer", "Choose the graphics backend. OpenGL is needed for external texture replacements."},
    {"Internal resolution", "Choose the resolution used to draw the game; higher settings require more GPU work."},
    {"Antialiasing", "Smooth polygon edges; higher quality can require more GPU work."},
    {"FMV filtering", "Choose how original video frames are scaled. This does not add video detail."},
    {"Language", "Select the launcher interface language. The game's own language may be selected separately."},
};

double last_hover_frame_time = 0;

}  // namespace

// With a widest label of 120 and padding of 4, 128 is raised to 150; a combo adds a frame height
// for its arrow.
float setting_control_width(float widest_label, bool combo) {
    float w = std::max(150.0f, widest_label + 2 * ImGui::GetStyle().FramePadding.x);
    if (combo) w += ImGui::GetFrameHeight();
    return w;
}

// Wanted 200, available 400, label 230 and gap 10 leave room for 160, so 160 is used. Below 150 it
// stops shrinking, and the control may overrun the row.
float fit_control_width(float wanted, float available, float label_width, float gap) {
    const float room = available - label_width - gap;
    return room < wanted ? std::max(room, 150.0f) : wanted;
}

void draw_setting_row_label(const char* label, const LauncherTheme* t, float control_width) {
    ImGui::AlignTextToFramePadding();
    const float row_start = ImGui::GetCursorPosX();
    // Must be read before the label is drawn, which uses up part of the row.
    const float full = ImGui::GetContentRegionAvail().x;
    ImGui::TextColored(ImVec4(t->text_dim.r, t->text_dim.g, t->text_dim.b, t->text_dim.a), "%s", label);
    if (ImGui::IsItemHovered())
        for (const RowTip& r : kRowTips)
            if (std::strcmp(r.label, label) == 0) ImGui::SetTooltip("%s", r.tip);
    ImGui::SameLine(0, 0);
    const float x = ImGui::GetCursorPosX();
    const float avail = full - (x - row_start);
    // With 400 in the row, a label of 100 and a control of 150, the cursor moves on by 300 - 150 =
    // 150 and the control ends at 400. A gap of space_md is kept even when space runs out.
    ImGui::SetCursorPosX(x + std::max(t->space_md, avail - control_width));
}

int draw_value_choice_combo(const char* label, const LauncherTheme* t, const char* id, const ValueChoice* table,
                            int count, int current) {
    float widest = 0;
    const char* preview = "";
    for (int i = 0; i < count; i++) {
        widest = std::max(widest, ImGui::CalcTextSize(table[i].label).x);
        // A current value missing from the table leaves the preview empty and is returned
        // unchanged.
        if (table[i].value == current) preview = table[i].label;
    }
    const float avail = ImGui::GetContentRegionAvail().x;
    const float w = fit_control_width(setting_control_width(widest, true), avail, ImGui::CalcTextSize(label).x,
                                      t->space_md);
    draw_setting_row_label(label, t, w);
    ImGui::SetNextItemWidth(w);
    int chosen = current;
    if (ImGui::BeginCombo(id, preview)) {
        for (int i = 0; i < count; i++)
            if (ImGui::Selectable(table[i].label, table[i].value == current)) chosen = table[i].value;
        ImGui::EndCombo();
    }
    return chosen;
}

void draw_cycle_row(LauncherModel* m, const LauncherTheme* t, const char* label, const char* scope,
                    ChoiceCycleFn cycle, ChoiceLabelFn caption, float extra) {
    float widest = 0;
    launcher_enumerate_choices(
        m, cycle, caption,
        [](const char* text, void* context) {
            float* w = static_cast<float*>(context);
            *w = std::max(*w, ImGui::CalcTextSize(text).x);
        },
        &widest);
    const float avail = ImGui::GetContentRegionAvail().x;
    const float w = fit_control_width(setting_control_width(widest, false), avail, ImGui::CalcTextSize(label).x,
                                      t->space_md);
    draw_setting_row_label(label, t, w + extra);
    // Captions such as "Off" can occur in several rows, so the scope or label keeps the button IDs
    // distinct.
    ImGui::PushID(scope != nullptr ? scope : label);
    if (ImGui::Button(caption(m), ImVec2(w, 30))) cycle(m);
    ImGui::PopID();
}

bool item_hovered_delayed(bool also_disabled) {
    if (!ImGui::IsItemHovered(also_disabled ? ImGuiHoveredFlags_AllowWhenDisabled : 0)) return false;
    // This UI library has no hover delay of its own: the item under the
    // pointer is told apart by its rectangle.
    static ImVec2 key(-1, -1);
    static double since = 0;
    const ImVec2 at = ImGui::GetItemRectMin();
    // The wait restarts for an item at another position, or after more than 0.1 seconds without a
    // hover check that succeeded.
    if (at.x != key.x || at.y != key.y || ImGui::GetTime() - last_hover_frame_time > 0.1) {
        key = at;
        since = ImGui::GetTime();
    }
    last_hover_frame_time = ImGui::GetTime();
    const double waited = ImGui::GetTime() - since;
    // Frames keep coming while the delay runs, closer than the gap above
    // that starts it again.
    if (waited < 0.5) launcher_wake_within(std::min(0.05, 0.5 - waited));
    return waited >= 0.5;
}
