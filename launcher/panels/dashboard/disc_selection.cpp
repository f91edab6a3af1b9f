// The disc block under the cover: the verdict line, the disc combo of a
// multi-disc set and the checklist of what the identification found.
#include <imgui.h>

#include <algorithm>
#include <cstdio>

#include "launcher/model/launcher_model.h"
#include "launcher/panels/panel_draw.h"
#include "launcher/panels/panels.h"
#include "launcher/shell/frame_loop.h"
#include "launcher/shell/theme.h"

namespace {

ImVec4 v4(const LauncherColor& c) { return ImVec4(c.r, c.g, c.b, c.a); }

// Stands in the checklist for a value that is not known.
const char kDash[] = "\xe2\x80\x94";

// Decides whether the track row and the note about a failed track layout may appear. The host is
// tested before its ops are read.
bool netplay_available(const LauncherModel* m) {
    return m->netplay_enabled && m->host != nullptr && m->host->netplay_ops != nullptr;
}

}  // namespace

// Lays everything out within the given width, starting at the current cursor. Both pointers are
// read without a check, so the caller must pass valid ones.
void draw_disc_selection(LauncherModel* m, const LauncherTheme* t, float width) {
    const bool loaded = m->content_loaded != 0;
    // These defaults serve a loaded disc whose verdict is none of 1, 2 or 3. Verdict 2 also relies
    // on the warning colour set here.
    const char* text = "Disc not recognized";
    ImVec4 colour = v4(t->warn);
    const LauncherTexture* icon = &launcher_textures.verdict_none;
    // Tested before the verdict, so a verdict value still in the model has no effect while nothing
    // is loaded.
    if (!loaded) {
        text = "No disc selected";
        colour = v4(t->text_dim);
    } else if (m->disc_verdict == 1) {
        text = "Disc verified";
        colour = v4(t->ok);
        icon = &launcher_textures.verdict_ok;
    } else if (m->disc_verdict == 2) {
        text = "Disc verified (warnings)";
        icon = &launcher_textures.verdict_warn;
    } else if (m->disc_verdict == 3) {
        text = "Disc verification failed";
        colour = ImVec4(0.945f, 0.322f, 0.322f, 1.0f);
        icon = &launcher_textures.verdict_bad;
    }
    // The verdict line, centred.
    const float ih = 1.35f * ImGui::GetFontSize();
    const bool has_icon = icon->id != 0 && icon->width > 0 && icon->height > 0;
    // Keeps the icon's proportions at line height: with ih = 27, a 64 x 32 icon is 54 wide.
    // Without an icon a square is assumed.
    const float iw = has_icon ? ih * static_cast<float>(icon->width) / static_cast<float>(icon->height) : ih;
    const float line_w = iw + 6 + ImGui::CalcTextSize(text).x;
    const float x0 = ImGui::GetCursorPosX();
    ImGui::SetCursorPosX(x0 + std::max(0.0f, (width - line_w) * 0.5f));
    if (has_icon) {
        ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(icon->id)), ImVec2(iw, ih));
    } else if (loaded) {
        const float y = ImGui::GetCursorPosY();
        // The group turns the shifted mark into one item, so the SameLine below continues from it
        // as it would from an icon.
        ImGui::BeginGroup();
        ImGui::SetCursorPosY(y + (ih - ImGui::GetFontSize()) * 0.5f);
        draw_check_mark(m->disc_verdict == 1, t);
        ImGui::EndGroup();
    } else {
        // Takes the icon's space so that the text stays where the centring calculation put it.
        ImGui::Dummy(ImVec2(iw, ih));
    }
    ImGui::SameLine(0, 6);
    // Lowers the text by half the height difference: a 20 pixel font has ih = 27, so it moves down
    // 3.5 pixels.
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (ih - ImGui::GetFontSize()) * 0.5f);
    ImGui::TextColored(colour, "%s", text);
    ImGui::Dummy(ImVec2(1, 8));

    // The disc combo.
    if (!m->content_locked && m->disc_count > 1) {
        ImGui::TextColored(v4(t->text_dim), "Disc Selection");
        ImGui::Dummy(ImVec2(1, 4));
        ImGui::SetNextItemWidth(width);
        const int current = m->current_disc;
        // A negative index means no current disc; the preview is then empty and no label is looked
        // up.
        const char* preview = current >= 0 ? launcher_disc_label(m, current) : "";
        if (ImGui::BeginCombo("##disc_selection", preview)) {
            for (int i = 0; i < m->disc_count; i++) {
                ImGui::PushID(i);
                const bool selected = i == current;
                // Clicking the disc that is already current does nothing, so it is not selected
                // again.
                if (ImGui::Selectable(launcher_disc_label(m, i), selected) && !selected) launcher_select_disc(m, i);
                if (selected) ImGui::SetItemDefaultFocus();
                ImGui::PopID();
            }
            ImGui::EndCombo();
        }
        ImGui::Dummy(ImVec2(1, 10));
    }

    // The checklist.
    const bool netplay = netplay_available(m);
    if (ImGui::BeginTable("verdict_checklist", 3, ImGuiTableFlags_SizingStretchProp, ImVec2(width, 0))) {
        // Wide enough for "ISO header" plus 18 pixels of spacing, and at least 96, so the value
        // column starts at the same place in each row.
        ImGui::TableSetupColumn("k", ImGuiTableColumnFlags_WidthFixed,
                                std::max(ImGui::CalcTextSize("ISO header").x + 18, 96.0f));
        ImGui::TableSetupColumn("v", ImGuiTableColumnFlags_WidthStretch);
        ImGui::TableSetupColumn("m", ImGuiTableColumnFlags_WidthFixed, 28);
        auto row = [&](const char* label, const char* value, bool mark) {
            ImGui::TableNextRow();
            ImGui::TableSetColumnIndex(0);
            ImGui::TextColored(v4(t->text_dim), "%s", label);
            ImGui::TableSetColumnIndex(1);
            ImGui::TextUnformatted(value);
            ImGui::TableSetColumnIndex(2);
            // Without a loaded disc the rows show dashes and the mark column stays empty, so
            // nothing looks like a failed check.
            if (loaded) draw_check_mark(mark, t);
        };
        row("Serial", m->disc_serial[0] != 0 ? m->disc_serial : kDash, m->disc_serial[0] != 0);
        row("Region", m->disc_region[0] != 0 ? m->disc_region : kDash, m->disc_region[0] != 0);
        row("ISO header", loaded ? (m->disc_region_known ? "OK" : "Mismatch") : kDash, m->disc_region_known != 0);
        if (loaded && netplay) {
            char tracks[16];
            std::snprintf(tracks, sizeof tracks, "%d", m->disc_verdict_detail);
            // A positive count is shown as a number. Otherwise the row appears with a dash only if
            // there is a note, and is left out when there is none.
            if (m->disc_verdict_detail > 0) row("Tracks", tracks, m->disc_netplay_ok != 0);
            else if (m->disc_note[0] != 0) row("Tracks", kDash, m->disc_netplay_ok != 0);
        }
        ImGui::EndTable();
    }
    // Why the track layout failed.
    if (loaded && netplay && m->disc_note[0] != 0 && !m->disc_netplay_ok) {
        ImGui::Dummy(ImVec2(1, 4));
        // The wrap position is in window coordinates, like x0, so the note breaks at the block's
        // right edge: x0 = 16 and width = 240 wrap at 256.
        ImGui::PushTextWrapPos(x0 + width);
        ImGui::TextColored(v4(t->warn), "%s", m->disc_note);
        ImGui::PopTextWrapPos();
    }
}
