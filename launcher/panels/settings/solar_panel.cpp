// The solar sensor panel of consoles whose cartridges read sunlight: where
// the light comes from (live, by postal code and country, or a fixed
// level) and the irradiance that reads as a full gauge.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/model/launcher_model.h"
#include "launcher/model/setting_accessors.h"
#include "launcher/panels/panel_draw.h"
#include "launcher/panels/panels.h"
#include "launcher/shell/theme.h"

namespace {

// Draws the solar sensor panel, switching between a live source described by postal code and
// country and a fixed level, with the full-sun irradiance below either. Values are read from the
// model's settings and written back through its setters. The two text rows share text_row, which
// shows a stored value until Edit is pressed and then a field; their editing flags and buffers
// live at file level, so a half-typed entry survives from frame to frame.
ImVec4 v4(const LauncherColor& c) { return ImVec4(c.r, c.g, c.b, c.a); }

// A flag says which form text_row draws for its row. The buffer holds the text being typed, and
// the setting is not touched until Save or Enter.
bool zip_editing = false, country_editing = false;
// Room for 15 and 7 characters plus the terminator; a longer stored value is cut when Edit copies
// it in.
char zip_buffer[16], country_buffer[8];

void row_label(const LauncherTheme* t, const char* label) {
    ImGui::Dummy(ImVec2(1, 4));
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(v4(t->text_dim), "%s", label);
    ImGui::SameLine();
}

// Right-aligns the next item of width w on the row.
void align_right(float w) {
    // With the cursor at 120, 300 left and a width of 78, the item starts at 342. The maximum
    // below keeps it from moving left over what the row already holds.
    const float x = ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x - w;
    ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), x));
}

// One editable text row: the stored value with Edit, or a field with Save
// and Cancel. The ids carry the row's suffix.
void text_row(LauncherModel* m, const LauncherTheme* t, const char* label, const char* stored, const char* unset,
              bool* editing, char* buffer, size_t size, const char* field_id, float min_field, const char* suffix,
              void (*apply)(LauncherModel*, const char*)) {
    row_label(t, label);
    const float sp = t->space_sm;
    // The suffix is part of the id: an empty one for the postal code and "##cc" for the country
    // keep their buttons distinct when both rows are open. "Cancel" leaves room for a suffix of
    // nine characters.
    char save[16], cancel[16], edit[16];
    std::snprintf(save, sizeof save, "Save%s", suffix);
    std::snprintf(cancel, sizeof cancel, "Cancel%s", suffix);
    std::snprintf(edit, sizeof edit, "Edit%s", suffix);
    if (*editing) {
        // 156 is the two 78 wide buttons, with a gap before each.
        ImGui::SetNextItemWidth(std::max(min_field, ImGui::GetContentRegionAvail().x - 156 - 2 * sp));
        const bool enter = ImGui::InputText(field_id, buffer, size, ImGuiInputTextFlags_EnterReturnsTrue);
        ImGui::SameLine(0, sp);
        // The button comes first in the test because it also draws; with enter in front, the
        // button would be missing on the frame Enter is pressed.
        if (ImGui::Button(save, ImVec2(78, 28)) || enter) {
            apply(m, buffer);
            *editing = false;
        }
        ImGui::SameLine(0, sp);
        if (ImGui::Button(cancel, ImVec2(78, 28))) *editing = false;
        return;
    }
    // The unset text is display only: the dim "us" of the country row is not written to the
    // settings.
    if (stored[0] != 0) ImGui::TextUnformatted(stored);
    else ImGui::TextColored(v4(t->text_dim), "%s", unset);
    ImGui::SameLine();
    align_right(78);
    if (ImGui::Button(edit, ImVec2(78, 28))) {
        // Starts the field from the stored value, which also discards what an earlier cancelled
        // edit left behind.
        std::snprintf(buffer, size, "%s", stored);
        *editing = true;
    }
}

}  // namespace

// Covers a null model and a null host; draw_solar_panel reads the model unchecked, so ask this
// first.
bool solar_panel_visible(const LauncherModel* m) { return m != nullptr && m->host != nullptr && m->host->solar_available; }

void draw_solar_panel(LauncherModel* m, const LauncherTheme* t) {
    begin_growing_region("solar");
    draw_section_header("SOLAR SENSOR");
    const LauncherSettings& s = m->settings;
    // Read once, before the buttons. A click on Live or Fixed therefore changes the rows below
    // from the next frame on.
    const bool fixed = s.solar_fixed != 0;
    row_label(t, "Light source");
    align_right(96 * 2 + t->space_sm);
    if (ImGui::Button(fixed ? "Live" : "Live \xe2\x9c\x93", ImVec2(96, 28))) set_solar_fixed(m, 0);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Read the current sunlight where you are.");
    ImGui::SameLine(0, t->space_sm);
    if (ImGui::Button(fixed ? "Fixed \xe2\x9c\x93" : "Fixed", ImVec2(96, 28))) set_solar_fixed(m, 1);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Hold a chosen level. Makes no network request.");
    if (fixed) {
        row_label(t, "Level");
        align_right(200);
        int level = s.solar_level;
        ImGui::SetNextItemWidth(200);
        if (ImGui::SliderInt("##solarlevel", &level, 0, 8, "%d / 8")) set_solar_level(m, level);
    } else {
        text_row(m, t, "Postal code", s.solar_zip, "(not set \xe2\x80\x94 sensor stays dark)", &zip_editing, zip_buffer,
                 sizeof zip_buffer, "##solarzip", 80, "", set_solar_zip);
        text_row(m, t, "Country", s.solar_country, "us", &country_editing, country_buffer, sizeof country_buffer,
                 "##solarcc", 60, "##cc", set_solar_country);
    }
    row_label(t, "Full sun");
    align_right(200);
    // Zero or less means nothing is set and shows as 900; that figure is stored only if the slider
    // is moved.
    int full = s.solar_full_sun > 0 ? s.solar_full_sun : 900;
    ImGui::SetNextItemWidth(200);
    if (ImGui::SliderInt("##solarfullsun", &full, 300, 1200, "%d W/m\xc2\xb2")) set_solar_full_sun(m, full);
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("Irradiance that reads as a full gauge. Lower it in winter or at high latitude.");
    end_growing_region();
}
