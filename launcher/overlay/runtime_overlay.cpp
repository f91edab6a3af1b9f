/*
 * Draws a settings tree and its notice as ImGui windows, once per frame between ImGui::NewFrame
 * and ImGui::Render. draw_runtime_ui picks theme and layout, then shows sections and rows side by
 * side or, on a narrow window, one at a time. Nothing is kept here between frames: focus,
 * selection, open folder, edit text and toast time live in the tree. Clicks move the tree's cursor
 * first and then go through settings_tree_navigate, the same call that keys and pad buttons use,
 * so all inputs change a setting in the same way.
 */
#include "launcher/overlay/runtime_overlay.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "launcher/shell/settings_tree.h"
#include "launcher/shell/theme.h"

namespace {

// The given alpha multiplies the theme colour's own, so 0.5 on a colour with alpha 0.8 gives 0.4.
ImVec4 color(const LauncherColor& c, float alpha = 1.0f) { return ImVec4(c.r, c.g, c.b, c.a * alpha); }
ImU32 u32(const LauncherColor& c, float alpha = 1.0f) { return ImGui::ColorConvertFloat4ToU32(color(c, alpha)); }

// The theme's metrics, scaled for the touch layout.
struct Metrics {
    float spacing, inset, padding, radius_sm, radius_lg, row_height;
};

Metrics metrics(const LauncherTheme& t, float s) {
    return {t.space_sm * s, t.space_md * s, t.space_lg * s, t.radius_sm * s, t.radius_lg * s, t.row_height * s};
}

// Touch scale relative to a size of 44, from the display's shorter side. 1200 gives 102 / 44,
// about 2.32; 720 would give 61.2, which is raised to 92, about 2.09; from about 1459 upwards it
// stays at 124 / 44, about 2.82.
float touch_scale(float c) { return std::clamp(0.085f * c, 92.0f, 124.0f) / 44.0f; }

// The cursor's row under focus 1.
bool row_selected(const SettingsTree* tree, size_t row) { return tree->focus == 1 && tree->selection == row; }

// The tree's navigation acts on its cursor and takes no row, so a click has to call this before it
// navigates.
void select_row(SettingsTree* tree, size_t row) {
    tree->focus = 1;
    tree->selection = row;
}

}  // namespace

// Panel size for a display of w by h. Touch fills the display apart from the margin: 1920 x 1080
// gives a margin of 2 * 27 = 54 and a panel of 1866 x 1026. Otherwise the size is capped: 1280 x
// 720 gives 780 x 672 with two panes, while a width of 640 leaves 592 and so a single pane.
RuntimeOverlayLayout runtime_overlay_layout(float w, float h, bool touch) {
    RuntimeOverlayLayout l{};
    const float c = std::min(w, h);
    if (touch) {
        l.margin = 2 * std::max(0.025f * c, 20.0f);
        l.width = std::max(w - l.margin, 1.0f);
        l.height = std::max(h - l.margin, 1.0f);
        l.two_panes = l.width >= 900;
    } else {
        l.margin = 48;
        l.width = std::min(w - l.margin, 780.0f);
        l.height = std::min(h - l.margin, 680.0f);
        l.two_panes = l.width >= 640;
    }
    return l;
}

// Counts toast time in 60ths of a second whatever the real frame rate. With 10 frames left and a
// fraction of 0.5, a step of 1/30 s makes 2.5: 8 frames remain and 0.5 is carried over. Without
// the carried fraction a 144 Hz display would round every step down to 0 and the toast would never
// end.
void runtime_toast_tick(SettingsTree* tree, float seconds) {
    if (tree == nullptr || tree->toast_frames == 0) return;
    const float elapsed = tree->toast_fraction + seconds * 60.0f;
    const float whole = std::floor(elapsed);
    // Compared before subtracting because toast_frames is unsigned and would wrap below zero on a
    // long step.
    if (whole >= static_cast<float>(tree->toast_frames)) {
        tree->toast_frames = 0;
        tree->toast_fraction = 0;
        return;
    }
    tree->toast_frames -= static_cast<uint32_t>(whole);
    tree->toast_fraction = elapsed - whole;
}

void draw_runtime_toast(const SettingsTree* tree, const LauncherTheme* theme) {
    if (tree == nullptr || theme == nullptr || !settings_tree_has_notice(tree)) return;
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    const float pad = theme->space_lg;
    ImGui::SetNextWindowPos(ImVec2(display.x / 2, pad), ImGuiCond_Always, ImVec2(0.5f, 0));
    ImGui::SetNextWindowBgAlpha(0.92f * tree->opacity);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, theme->radius_lg);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(24, 16));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, color(theme->surface));
    ImGui::PushStyleColor(ImGuiCol_Border, color(theme->accent_alt, 0.85f));
    ImGui::PushStyleColor(ImGuiCol_Text, color(theme->text));
    if (ImGui::Begin("##vesper-runtime-ui-toast", nullptr,
                     ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                         ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing |
                         ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoNav |
                         ImGuiWindowFlags_AlwaysAutoResize)) {
        const bool title = tree->notice_title[0] != 0, body = tree->notice_body[0] != 0;
        if (title) ImGui::TextColored(color(theme->accent_alt), "%s", tree->notice_title);
        if (title && body) ImGui::Separator();
        if (body) ImGui::TextUnformatted(tree->notice_body);
    }
    // ImGui requires End even when Begin returned false; the pops after it must match the three
    // colours and three style values pushed above.
    ImGui::End();
    ImGui::PopStyleColor(3);
    ImGui::PopStyleVar(3);
}

// Draws the section names; hovering one already selects it, so the rows pane follows the pointer.
// enter is set for the single-pane layout, where a click must also move the focus to the rows to
// bring up the other page.
void draw_section_list(SettingsTree* tree, const LauncherTheme* theme, bool enter) {
    if (tree == nullptr || theme == nullptr) return;
    const bool touch = (tree->config.style_flags & 1) != 0;
    const float s = touch ? touch_scale(std::min(ImGui::GetIO().DisplaySize.x, ImGui::GetIO().DisplaySize.y)) : 1.0f;
    for (size_t i = 0; i < tree->section_count; i++) {
        ImGui::PushID(static_cast<int>(i));
        const bool clicked =
            ImGui::Selectable(tree->sections[i], i == tree->current_section, 0, ImVec2(0, theme->row_height * s));
        if (clicked || ImGui::IsItemHovered()) {
            // Remembered because a mere hover should change the section shown without moving the
            // focus.
            const int32_t focus = tree->focus;
            const size_t selection = tree->selection;
            settings_tree_select_section(tree, i);
            if (clicked && enter) {
                tree->focus = 1;
                tree->selection = 0;
            } else {
                tree->focus = focus;
                if (focus == 1 && i == tree->current_section) tree->selection = selection;
            }
        }
        ImGui::PopID();
    }
}

// Draws all rows of the current view, folders and settings alike. Each setting is one wide
// selectable with label, value and help painted over it, plus stepper buttons or an edit field
// where its kind needs them.
void draw_setting_row(SettingsTree* tree, const LauncherTheme* theme, bool touch) {
    if (tree == nullptr || theme == nullptr) return;
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    const Metrics m = metrics(*theme, touch ? touch_scale(std::min(display.x, display.y)) : 1.0f);
    const size_t rows = settings_tree_row_count(tree);
    for (size_t r = 0; r < rows; r++) {
        const SettingsItem* item = nullptr;
        const char* folder = nullptr;
        size_t folder_len = 0;
        settings_tree_row(tree, r, &item, &folder, &folder_len);
        // Rows reuse the same widget names, such as "##setting", "-" and "+"; the row number in
        // the ID stack keeps them apart. Each way out of the loop body needs its PopID.
        ImGui::PushID(static_cast<int>(r));
        if (item == nullptr) {
            char label[128];
            // The folder name comes with a length, so it is printed with a precision. At most 100
            // characters plus the "  >" mark and the terminator fit in the 128 bytes.
            std::snprintf(label, sizeof label, "%.*s  >", static_cast<int>(std::min<size_t>(folder_len, 100)),
                          folder != nullptr ? folder : "");
            const bool clicked = ImGui::Selectable(label, row_selected(tree, r), 0, ImVec2(0, m.row_height));
            if (clicked) {
                select_row(tree, r);
                settings_tree_enter_folder(tree, r);
                ImGui::PopID();
                return;  // the view changed: its rows are drawn next frame
            }
            if (ImGui::IsItemHovered()) select_row(tree, r);
            ImGui::PopID();
            continue;
        }
        char value[128];
        if (item->kind == kSettingsAction) {
            std::snprintf(value, sizeof value, "OPEN");
        } else if (item->kind == kSettingsText) {
            char text[128];
            settings_tree_get_text(tree, item, text, sizeof text);
            std::snprintf(value, sizeof value, "%s", text[0] != 0 ? text : "(not set)");
        } else {
            int v = 0;
            if (settings_tree_get_value(tree, item, &v) == 0) {
                std::snprintf(value, sizeof value, "Unavailable");
            } else if (item->kind == kSettingsToggle) {
                std::snprintf(value, sizeof value, "%s", v != 0 ? "On" : "Off");
            } else if (item->kind == kSettingsChoice && item->choices != nullptr && item->choice_count > 0) {
                const char* label = nullptr;
                // Finds the label whose value equals v. With choice_values a stored -1 can be the
                // third entry; without them entry k stands for min + k, so with min 0 a value of 1
                // is the second entry. A value that matches no entry shows "Unavailable".
                for (size_t k = 0; k < item->choice_count; k++) {
                    const int32_t kv = item->choice_values != nullptr ? item->choice_values[k]
                                                                      : item->min + static_cast<int32_t>(k);
                    if (kv == v) label = item->choices[k];
                }
                std::snprintf(value, sizeof value, "%s", label != nullptr ? label : "Unavailable");
            } else if (std::strcmp(item->id, "input.gyro_sensitivity") == 0) {
                // Stored in hundredths: 150 is shown as "1.50x".
                std::snprintf(value, sizeof value, "%.2fx", v / 100.0);
            } else {
                std::snprintf(value, sizeof value, "%d", v);
            }
        }
        // Read once per row because a click below can change the answer, and BeginDisabled and
        // EndDisabled must stay paired.
        const bool enabled = settings_tree_item_enabled(tree, item) != 0;
        // Whatever is not a toggle, choice, action or text gets the "-" and "+" steppers.
        const bool integer = item->kind != kSettingsToggle && item->kind != kSettingsChoice &&
                             item->kind != kSettingsAction && item->kind != kSettingsText;
        const bool has_help = item->help != nullptr && *item->help != 0;
        const float height = m.row_height + (has_help ? m.spacing : 0);
        const float stepper_w = touch ? std::max(0.9f * height, 76.0f) : 38.0f;
        const float gap = touch ? 12.0f : 6.0f;
        // Space kept free at the right so that the value does not run under the steppers: without
        // touch 6 + 2 * 38 = 82, plus the spacing.
        const float reserved = integer ? gap + 2 * stepper_w + m.spacing : 0.0f;
        const bool selected = row_selected(tree, r);
        const bool editing = item->kind == kSettingsText && selected && settings_tree_is_editing(tree) != 0;
        if (!enabled) ImGui::BeginDisabled();
        const ImVec2 at = ImGui::GetCursorScreenPos();
        const float width = ImGui::GetContentRegionAvail().x;
        // The selectable covers the whole row and would otherwise take the clicks meant for the
        // steppers or the edit field lying on top of it.
        const bool overlap = integer || item->kind == kSettingsText;
        if (ImGui::Selectable("##setting", selected, overlap ? ImGuiSelectableFlags_AllowItemOverlap : 0,
                              ImVec2(0, height))) {
            select_row(tree, r);
            // A click on a toggle, choice, action or text row counts as Accept. An integer row is
            // only selected, since its value changes through the steppers.
            if (!integer) settings_tree_navigate(tree, kSettingsNavAccept, 1, 0);
        }
        // ImGui does not report a disabled item as hovered or clicked, so the pointer cannot move
        // the cursor to a disabled row.
        if (ImGui::IsItemHovered()) select_row(tree, r);
        ImDrawList* dl = ImGui::GetWindowDrawList();
        // Painted through the draw list, which leaves the layout cursor alone. These colours also
        // bypass the fading of BeginDisabled, so the dimmed label colour is chosen here.
        dl->AddText(ImVec2(at.x + m.inset, at.y + m.spacing), enabled ? u32(theme->text) : u32(theme->text_dim, 0.65f),
                    item->label != nullptr ? item->label : "");
        if (!editing) {
            const float tw = ImGui::CalcTextSize(value).x;
            dl->AddText(ImVec2(at.x + width - m.inset - reserved - tw, at.y + m.spacing),
                        selected && enabled ? u32(theme->accent_alt) : u32(theme->text_dim), value);
        }
        if (has_help)
            dl->AddText(ImVec2(at.x + m.inset, at.y + ImGui::GetFontSize() + m.spacing + 2), u32(theme->text_dim),
                        item->help);
        // The edit field and the steppers are placed by moving the cursor back into the row;
        // restoring this position keeps the next row where it belongs.
        const ImVec2 after = ImGui::GetCursorScreenPos();
        if (editing) {
            const float fw = touch ? std::clamp(0.42f * width, 240.0f, 520.0f) : 200.0f;
            const float fh = touch ? std::max(0.72f * height, ImGui::GetFrameHeight()) : ImGui::GetFrameHeight();
            ImGui::SetCursorScreenPos(ImVec2(at.x + width - m.inset - fw, at.y + (height - fh) / 2));
            ImGui::SetNextItemWidth(fw);
            // Asks for keyboard focus only while no item is active; asking on every frame would
            // keep activating the field again.
            if (!ImGui::IsAnyItemActive()) ImGui::SetKeyboardFocusHere();
            // Enter stores the text in the tree. Escape, or activating another item, ends editing
            // without settings_tree_set_text. The IsItemActivated test keeps the frame in which
            // the field itself becomes active from counting as leaving it.
            if (ImGui::InputText("##edit", tree->edit, sizeof tree->edit,
                                 ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_AutoSelectAll)) {
                settings_tree_set_text(tree, item, tree->edit);
                tree->editing = 0;
            } else if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape)) ||
                       (ImGui::IsAnyItemActive() && !ImGui::IsItemActive() && !ImGui::IsItemActivated())) {
                tree->editing = 0;
            }
            ImGui::SetCursorScreenPos(after);
        }
        if (integer && enabled) {
            const float sh = touch ? std::max(0.72f * height, ImGui::GetFrameHeight()) : ImGui::GetFrameHeight();
            const float y = at.y + (height - sh) / 2;
            const float right = at.x + width - m.inset;
            // Placed from the right edge: without touch and with right at 500, "-" covers 418..456
            // and "+" covers 462..500, with the gap of 6 between them.
            ImGui::SetCursorScreenPos(ImVec2(right - 2 * stepper_w - gap, y));
            if (ImGui::Button("-", ImVec2(stepper_w, sh))) {
                select_row(tree, r);
                settings_tree_navigate(tree, kSettingsNavLeft, 1, 0);
            }
            ImGui::SetCursorScreenPos(ImVec2(right - stepper_w, y));
            if (ImGui::Button("+", ImVec2(stepper_w, sh))) {
                select_row(tree, r);
                settings_tree_navigate(tree, kSettingsNavRight, 1, 0);
            }
            ImGui::SetCursorScreenPos(after);
        }
        if (!enabled) ImGui::EndDisabled();
        ImGui::PopID();
    }
}

// Draws the whole overlay for one frame. A closed menu can still have a notice to show, so that
// case is handled before any panel work. Needs a current ImGui context and a display size above
// zero.
void draw_runtime_ui(SettingsTree* tree) {
    if (tree == nullptr || ImGui::GetCurrentContext() == nullptr) return;
    LauncherTheme theme;
    if (!settings_tree_is_open(tree)) {
        if (settings_tree_has_notice(tree)) {
            launcher_theme_for_system(&theme, tree->config.system_id);
            draw_runtime_toast(tree, &theme);
        }
        return;
    }
    launcher_theme_for_system(&theme, tree->config.system_id);
    const ImGuiIO& io = ImGui::GetIO();
    const float W = io.DisplaySize.x, H = io.DisplaySize.y;
    if (W <= 0 || H <= 0) return;
    const float c = std::min(W, H);
    // dim is a fraction turned into an alpha byte with rounding, so 0.5 gives 128. The background
    // list lies behind all windows, which darkens the game and not the panel.
    ImGui::GetBackgroundDrawList()->AddRectFilled(
        ImVec2(0, 0), ImVec2(W, H), IM_COL32(0, 0, 0, static_cast<int>(tree->dim * 255 + 0.5f)));

    const bool touch = (tree->config.style_flags & 1) != 0;
    const Metrics m = metrics(theme, touch ? touch_scale(c) : 1.0f);
    const RuntimeOverlayLayout layout = runtime_overlay_layout(W, H, touch);
    ImGui::SetNextWindowPos(ImVec2(W / 2, H / 2), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(layout.width, layout.height), ImGuiCond_Always);

    const ImGuiStyle& style = ImGui::GetStyle();
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, m.radius_lg);
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, m.radius_sm);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, m.radius_sm);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(m.padding, m.padding));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(m.spacing, m.spacing));
    // Without touch the current size is pushed again unchanged, so seven style values are pushed
    // either way and the PopStyleVar count at the end holds.
    ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, touch ? std::max(1.5f * m.padding, 30.0f) : style.ScrollbarSize);
    ImGui::PushStyleVar(ImGuiStyleVar_GrabMinSize, touch ? std::max(1.5f * m.padding, 30.0f) : style.GrabMinSize);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, color(theme.bg, 0.98f * tree->opacity));
    ImGui::PushStyleColor(ImGuiCol_ChildBg, color(theme.surface, 0.96f * tree->opacity));
    ImGui::PushStyleColor(ImGuiCol_HeaderHovered, color(theme.surface_alt));
    ImGui::PushStyleColor(ImGuiCol_Button, color(theme.control));
    ImGui::PushStyleColor(ImGuiCol_Header, color(theme.control_hover));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, color(theme.control_hover));
    ImGui::PushStyleColor(ImGuiCol_Border, color(theme.border));
    ImGui::PushStyleColor(ImGuiCol_HeaderActive, color(theme.accent_dim));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, color(theme.accent_dim));
    ImGui::PushStyleColor(ImGuiCol_Text, color(theme.text));
    ImGui::PushStyleColor(ImGuiCol_TextDisabled, color(theme.text_dim));

    ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                             ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                             ImGuiWindowFlags_NoSavedSettings;
    // The tree has its own cursor, so ImGui's keyboard navigation stays off and does not move a
    // second one, except while a text field is being edited.
    if (settings_tree_is_editing(tree) == 0) flags |= ImGuiWindowFlags_NoNav;
    if (ImGui::Begin("##vesper-runtime-ui", nullptr, flags)) {
        if (touch) {
            const float base = ImGui::GetFontSize();
            // Brings the text to 3.6% of the shorter side, within 34..48: at 1080 that is 38.88,
            // so an 18 pixel font with a global scale of 1 is enlarged 2.16 times. The outer clamp
            // never shrinks the font and stops at 4.
            ImGui::SetWindowFontScale(
                std::clamp(std::clamp(0.036f * c, 34.0f, 48.0f) / std::max(base * io.FontGlobalScale, 1.0f), 1.0f, 4.0f));
        }
        const char* title = tree->config.title != nullptr ? tree->config.title : "Settings";
        ImGui::TextColored(color(theme.accent_alt), "%s", title);
        const char* subtitle = tree->config.subtitle;
        if (subtitle != nullptr && *subtitle != 0) {
            ImGui::SameLine();
            const float tw = ImGui::CalcTextSize(subtitle).x;
            // Aligned to the right edge, but never further left than the end of the title, so a
            // long subtitle does not cover it.
            ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - tw));
            ImGui::TextUnformatted(subtitle);
        }
        ImGui::Separator();

        const float avail_w = ImGui::GetContentRegionAvail().x;
        const float resume_text = ImGui::CalcTextSize("Resume").x;
        float resume_w = touch ? std::max(2 * m.padding + resume_text, 320.0f) : 2 * m.padding + resume_text;
        const float resume_h =
            touch ? std::max(ImGui::GetFrameHeight(), 0.82f * m.row_height) : ImGui::GetFrameHeight();
        // The 40% limit wins over the touch minimum: with 600 available the button gets 240 and
        // not 320, which leaves room for the footer text.
        resume_w = std::min(0.4f * avail_w, resume_w);
        const float footer_w = std::max(avail_w - resume_w - m.spacing, 1.0f);
        char footer[160];
        if (touch)
            std::snprintf(footer, sizeof footer, "Tap a section or setting");
        else
            std::snprintf(footer, sizeof footer, "%s  Select    %s  Back    D-pad / Arrows  Navigate",
                          tree->config.confirm_hint != nullptr ? tree->config.confirm_hint : "Select",
                          tree->config.back_hint != nullptr ? tree->config.back_hint : "Back");
        const bool toast_on = tree->toast_frames > 0 && tree->toast[0] != 0;
        // Measured with the same wrap width the footer is drawn with. The body takes what is left,
        // so a wrapped hint or a toast makes the body shorter instead of pushing the footer out of
        // the panel.
        float footer_h = ImGui::CalcTextSize(footer, nullptr, false, footer_w).y;
        if (toast_on) footer_h += ImGui::CalcTextSize(tree->toast, nullptr, false, footer_w).y + m.spacing;
        footer_h = std::max(footer_h, resume_h);
        const float body_h = std::max(ImGui::GetContentRegionAvail().y - m.padding - footer_h - 2, 1.0f);

        char crumb[256];
        settings_tree_breadcrumb(tree, crumb, sizeof crumb);
        if (layout.two_panes) {
            const float sections_w = touch ? std::clamp(0.2f * layout.width, 280.0f, 520.0f) : 190.0f;
            ImGui::BeginChild("##sections", ImVec2(sections_w, body_h), true);
            draw_section_list(tree, &theme, false);
            ImGui::EndChild();
            ImGui::SameLine();
            ImGui::BeginChild("##items", ImVec2(0, body_h), true);
            // An empty path is the top of a section, where there is no folder to leave.
            if (tree->path[0] != 0) {
                if (ImGui::SmallButton("< Back")) settings_tree_leave_folder(tree);
                ImGui::SameLine();
            }
            ImGui::TextColored(color(theme.accent_alt), "%s", crumb);
            ImGui::Separator();
            draw_setting_row(tree, &theme, touch);
            ImGui::EndChild();
        } else {
            ImGui::BeginChild("##content", ImVec2(0, body_h), true);
            // With a single pane the focus decides the page: 1 shows the rows, anything else the
            // section list.
            if (tree->focus == 1) {
                if (ImGui::SmallButton("< Back")) {
                    // A result of 0 means there was no folder to leave, so Back returns to the
                    // section list.
                    if (settings_tree_leave_folder(tree) == 0) tree->focus = 0;
                }
                ImGui::SameLine();
                ImGui::TextColored(color(theme.accent_alt), "%s", crumb);
                ImGui::Separator();
                draw_setting_row(tree, &theme, touch);
            } else {
                draw_section_list(tree, &theme, true);
            }
            ImGui::EndChild();
        }

        ImGui::Separator();
        ImGui::BeginChild("##footer", ImVec2(footer_w, footer_h), false,
                          ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
        // 0 wraps at the right edge of the child window, which is footer_w wide, in line with the
        // height measured above.
        ImGui::PushTextWrapPos(0.0f);
        ImGui::TextUnformatted(footer);
        if (toast_on) ImGui::TextColored(color(theme.accent_alt), "%s", tree->toast);
        ImGui::PopTextWrapPos();
        ImGui::EndChild();
        // Counted down after drawing, so even a toast about to end is seen for this frame. The
        // time runs only while the panel is drawn.
        if (toast_on) runtime_toast_tick(tree, io.DeltaTime);
        ImGui::SameLine();
        // Closing here does not cut the frame short: the window still has to be ended and the
        // styles popped.
        if (ImGui::Button("Resume", ImVec2(resume_w, resume_h))) settings_tree_close(tree);
    }
    ImGui::End();
    // These counts must equal the pushes above, eleven colours and seven style values; adding a
    // push means changing them too.
    ImGui::PopStyleColor(11);
    ImGui::PopStyleVar(7);
    // Asked only now, because a button in this frame may have set or cleared the notice, and drawn
    // after the pops so that the panel's style does not carry over to it.
    if (settings_tree_has_notice(tree)) draw_runtime_toast(tree, &theme);
}
