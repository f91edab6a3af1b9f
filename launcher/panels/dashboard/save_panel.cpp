// The dashboard's save panel of a memory-card console: one cell per card
// slot with the card's picture, its on/off switch, its name, the blocks in
// use as a strip of fifteen squares, and Browse and New.
#include <imgui.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <vector>

#include "launcher/cards/card_manager.h"
#include "launcher/model/host_config.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/setting_accessors.h"
#include "launcher/model/launcher_jobs.h"
#include "launcher/panels/mods/mod_access.h"
#include "launcher/panels/panel_draw.h"
#include "launcher/panels/panels.h"
#include "launcher/shell/frame_loop.h"
#include "launcher/shell/main_screen.h"
#include "launcher/shell/theme.h"

namespace {

ImVec4 v4(const LauncherColor& c) { return ImVec4(c.r, c.g, c.b, c.a); }
ImU32 u32(const LauncherColor& c) { return ImGui::ColorConvertFloat4ToU32(v4(c)); }

// Slot 0 is the first card; any other number means the second.
const char* card_path_of(const LauncherModel* m, int slot) {
    return slot == 0 ? m->settings.card1_path : m->settings.card2_path;
}

// Draws one card. Picture, switch, name and count are placed from the saved top corner, so their
// order in the code does not decide their position; fill stretches the cell to the height
// available.
void draw_memcard_slot(LauncherModel* m, const LauncherTheme* t, int slot, float cell_w, bool fill) {
    // Both slots use the same widget labels, and the slot number keeps their ImGui ids apart.
    ImGui::PushID(slot);
    const bool enabled = (slot == 0 ? m->settings.card1_enabled : m->settings.card2_enabled) != 0;
    const int used = card_blocks_used_count(card_blocks_used(m, slot));
    float pic_h = 108;
    // Aims for a picture about half the cell wide, then limits it by the height left after 110 for
    // the other rows. A cell of 300 asks for about 166; with 250 of height left it gets 140. The
    // result stays between 92 and 200.
    if (fill) pic_h = std::clamp(std::min(0.5f * 1.1081082f * cell_w, ImGui::GetContentRegionAvail().y - 110), 92.0f, 200.0f);
    const LauncherTexture& tex = launcher_textures.memcard;
    const ImVec2 top = ImGui::GetCursorPos();
    float pic_w = 0.902439f * pic_h;
    if (tex.id != 0 && tex.height > 0) {
        pic_w = pic_h * static_cast<float>(tex.width) / static_cast<float>(tex.height);
        ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(tex.id)), ImVec2(pic_w, pic_h));
    } else {
        // An empty item of the same size keeps the layout in place when the texture is missing.
        ImGui::Dummy(ImVec2(pic_w, pic_h));
    }
    const float text_x = top.x + pic_w + 14;
    ImGui::SetCursorPos(ImVec2(text_x, top.y));
    // The checkbox changes only this copy; the setting itself changes through toggle_card_enabled.
    bool on = enabled;
    if (ImGui::Checkbox("Enabled", &on)) toggle_card_enabled(m, slot);
    ImGui::SetCursorPos(ImVec2(text_x, top.y + ImGui::GetFrameHeight() + 10));
    const char* path = card_path_of(m, slot);
    const char* base = path;
    // Leaves base just after the last separator of either kind, or at the start when there is
    // none.
    for (const char* c = path; *c != 0; c++)
        if (*c == '/' || *c == '\\') base = c + 1;
    if (path[0] != 0) ImGui::TextColored(v4(enabled ? t->accent : t->text_dim), "%s", base);
    else ImGui::TextColored(v4(enabled ? t->accent : t->text_dim), "Memory Card %d", slot + 1);
    ImGui::SetCursorPos(ImVec2(text_x, top.y + ImGui::GetFrameHeight() + 10 + ImGui::GetFontSize() + 6));
    ImGui::TextColored(v4(t->text_dim), "%d / 15", used);

    // A switched-off card is only dimmed: its Browse and New buttons still work.
    ImGui::PushStyleVar(ImGuiStyleVar_Alpha, ImGui::GetStyle().Alpha * (enabled ? 1.0f : 0.4f));
    // The block strip.
    ImGui::SetCursorPos(ImVec2(top.x, top.y + pic_h + 14));
    // Fifteen squares have 14 gaps of 4, together 56. A cell of 300 gives squares of about 16.3,
    // and they stop growing at 18. A cell of 56 or less has no room, so the strip is skipped.
    const float b = std::min(18.0f, (cell_w - 56) / 15);
    if (b > 0) {
        ImDrawList* dl = ImGui::GetWindowDrawList();
        const ImVec2 p = ImGui::GetCursorScreenPos();
        const uint16_t mask = card_blocks_used(m, slot);
        // Draw list shapes ignore the style's alpha, so the dimming is multiplied into each colour
        // by hand.
        const float alpha = ImGui::GetStyle().Alpha;
        for (int i = 0; i < 15; i++) {
            const ImVec2 a(p.x + i * (b + 4), p.y);
            const ImVec2 z(a.x + b, a.y + b);
            // Bit i of the mask is square i from the left: a mask of 5 lights the first and the
            // third.
            LauncherColor fillc = (mask >> i) & 1 ? t->accent : t->control;
            fillc.a *= alpha;
            LauncherColor edge = t->border;
            edge.a *= alpha;
            dl->AddRectFilled(a, z, u32(fillc), 3);
            dl->AddRect(a, z, u32(edge), 3, 0, 1);
        }
        // Shapes on the draw list do not move the cursor; this reserves their space.
        ImGui::Dummy(ImVec2(15 * b + 56, b));
    }
    // In a filled cell the gap grows to push the 32 high buttons towards the bottom, but never
    // shrinks below 16.
    ImGui::Dummy(ImVec2(1, fill ? std::max(ImGui::GetContentRegionAvail().y - 32, 16.0f) : 16.0f));
    const float bw = (cell_w - t->space_sm) / 2;
    if (ImGui::Button("Browse", ImVec2(bw, 32)))
        request_file_picker(m, "Select memory card image", {"*.mcd", "*.mcr", "*.mc"}, "PS1 memory card (.mcd .mcr .mc)",
                            [m, slot](const char* chosen) {
                                if (chosen != nullptr) set_card_path(m, slot, chosen);
                            });
    ImGui::SameLine(0, t->space_sm);
    if (ImGui::Button("New", ImVec2(bw, 32))) {
        PanelPick r;
        r.title = "Create new memory card";
        r.filters = {"*.mcd", "*.mcr", "*.mc"};
        r.filter_label = "PS1 memory card (.mcd)";
        r.mode = 1;
        // create_card makes the blank image (refusing an existing file) and
        // only then takes the path.
        r.on_done = [m, slot](const char* chosen) {
            if (chosen != nullptr && *chosen != 0) create_card(m, slot, chosen);
        };
        dispatch_panel_pick(m, std::move(r));
    }
    ImGui::PopStyleVar();
    ImGui::PopID();
}

// Must hold before draw_quick_mods is called, because that uses the provider without a null test.
bool quick_mods_offered(const LauncherModel* m) {
    const VesperLauncherCModProvider* p = m->mod_provider;
    return m->host != nullptr && m->host->quick_mods_available != 0 && p != nullptr;
}

// The features the player put into the Quick Mods list, switched here
// without opening the mods page.
void draw_quick_mods(LauncherModel* m) {
    draw_section_header("Quick Mods");
    const VesperLauncherCModProvider* p = m->mod_provider;
    if (p->feature_count == nullptr || p->feature_detail == nullptr || p->set_feature_enabled == nullptr) return;
    std::vector<ModFeatureEntry> entries;
    const int n = p->feature_count(p->user);
    for (int i = 0; i < n; i++) {
        ModFeatureEntry e;
        std::memset(&e, 0, sizeof e);
        // The provider's own index, not the place in this list, which skipped features and the
        // sort would change.
        e.index = i;
        if (p->feature_detail(p->user, i, &e.feature) == 0 || !e.feature.quick || !mod_provider_ready(p, &e.feature))
            continue;
        entries.push_back(e);
    }
    // Stable, so features the comparison treats as equal stay in the provider's order.
    std::stable_sort(entries.begin(), entries.end(), mod_feature_order);
    ImGui::BeginChild("##quick_mod_list", ImVec2(0, 0), false, ImGuiWindowFlags_NoBackground);
    ImGui::BeginDisabled(!launcher_content_ready(m));
    for (const ModFeatureEntry& e : entries) {
        const VesperLauncherCModFeature& f = e.feature;
        // Package and feature id together identify a row, so two packages may use the same feature
        // id.
        ImGui::PushID(f.package_id);
        ImGui::PushID(f.id);
        bool on = f.enabled != 0;
        bool flip = ImGui::Checkbox("##enabled", &on);
        // Must be read before the name is drawn, because ImGui answers for the last item only. The
        // flag lets the tooltip explain a disabled row.
        const bool box_hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled);
        ImGui::SameLine();
        ImGui::TextWrapped("%s", f.name);
        // A click on the name counts as a click on the box. In a disabled list ImGui reports no
        // such click.
        if (ImGui::IsItemClicked()) flip = true;
        const char* why = f.problem[0] != 0 ? f.problem : m->status_text;
        if ((box_hovered || ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) && why[0] != 0)
            ImGui::SetTooltip("%s", why);
        // Requests the opposite of the state read this frame; the box shows what the provider
        // reports in the next one.
        if (flip) set_mod_feature_enabled(m, &f, f.enabled == 0);
        ImGui::PopID();
        ImGui::PopID();
    }
    ImGui::EndDisabled();
    ImGui::EndChild();
}

}  // namespace

// Only the low 15 bits are blocks, so a mask of 0x8003 counts as 2.
int card_blocks_used_count(uint16_t mask) { return std::popcount(static_cast<unsigned>(mask & 0x7FFFu)); }

// Cells are at most 300 wide. One spacing is added to the width because n columns have only n - 1
// gaps: 700 available with spacing 8 gives 708 / 308, so 2 columns. The inner max keeps the
// clamp's bounds valid when there are no cells.
int memcard_columns(float available, float spacing, int cells, float* cell_width) {
    const float w = std::min(available, 300.0f);
    int columns = static_cast<int>((available + spacing) / (w + spacing));
    columns = std::clamp(columns, 1, std::max(1, cells));
    *cell_width = w;
    return columns;
}

bool save_panel_visible(const LauncherModel* m) {
    if (m == nullptr || m->profile == nullptr) return false;
    return m->profile->save_kind == 2 || (m->profile->save_kind == 1 && m->has_battery_save);
}

void draw_save_panel(LauncherModel* m, const LauncherTheme* t) {
    if (m->profile == nullptr || m->profile->save_kind != 2) return;
    // The manager edits the cards through the host's service; a running
    // game holds the cards.
    const CardService* service = m->host != nullptr ? m->host->card_service : nullptr;
    // A host service with another version number gets no manager button.
    if (service != nullptr && service->version == 1) {
        const bool locked = m->content_locked != 0;
        ImGui::BeginDisabled(locked);
        if (ImGui::Button("Open Memory Card Manager") && !card_manager.open && !locked)
            card_manager_begin(m, service);
        ImGui::EndDisabled();
        // The button is still the last item after EndDisabled, so the tooltip can say why it is
        // off.
        if (locked && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
            ImGui::SetTooltip("Close the game before editing memory cards.");
        ImGui::Spacing();
    }
    const int profile_slots = m->profile->memory_card_slots;
    // Profile values other than 1 and 2 count as 2 before the limit is applied.
    const int slots = card_slot_limit(m, profile_slots == 1 || profile_slots == 2 ? profile_slots : 2);
    const float avail = ImGui::GetContentRegionAvail().x;
    float cell_w = 0;
    const bool quick = quick_mods_offered(m);
    const int cells = slots + (quick ? 1 : 0);
    const int columns = memcard_columns(avail, t->space_sm, cells, &cell_w);
    const bool fill = save_panel_compact && ImGui::GetContentRegionAvail().y > 180;
    for (int s = 0; s < cells; s++) {
        // With 3 cells in 2 columns, cell 1 joins cell 0 on its line and cell 2 starts a new row.
        if (s % columns != 0) ImGui::SameLine(0, t->space_sm);
        else if (s > 0) ImGui::Dummy(ImVec2(1, t->space_sm));
        char outer[16], inner[16];
        std::snprintf(outer, sizeof outer, "mcc%d", s);
        std::snprintf(inner, sizeof inner, "mcp%d", s);
        ImGui::PushID(outer);
        // Quick Mods takes the extra cell after the last card slot.
        if (s == slots) {
            ImGui::BeginChild(inner, ImVec2(cell_w, 250), true, ImGuiWindowFlags_NoBackground);
            draw_quick_mods(m);
            ImGui::EndChild();
        } else if (fill) {
            ImGui::BeginChild(inner, ImVec2(cell_w, ImGui::GetContentRegionAvail().y), true,
                              ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoBackground);
            draw_memcard_slot(m, t, s, ImGui::GetContentRegionAvail().x, true);
            ImGui::EndChild();
        } else {
            // The group makes the growing region a single item, so SameLine can put the next cell
            // beside it.
            ImGui::BeginGroup();
            ImGui::PushItemWidth(cell_w);
            begin_growing_region(inner);
            draw_memcard_slot(m, t, s, ImGui::GetContentRegionAvail().x, false);
            end_growing_region();
            ImGui::PopItemWidth();
            ImGui::EndGroup();
        }
        ImGui::PopID();
    }
}
