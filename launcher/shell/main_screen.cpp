/*
 * Draws the whole launcher window afresh each frame from the LauncherModel. draw_launcher lays out
 * a header, a body chosen by the model's current view, a footer and then the dialogs. Clicks
 * mostly set a flag in the model or call launcher_set_view, and the dialogs, drawn last, pick up
 * the flags meant for them. Panels are looked up by id in the lists of the profile, and the four
 * globals tell them which layout they are being drawn in. The functions outside the namespace
 * other than draw_launcher work out sizes, positions and texts without drawing.
 */
#include "launcher/shell/main_screen.h"

#include <SDL.h>
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/cards/card_manager.h"
#include "launcher/model/host_config.h"
#include "launcher/shell/frame_loop.h"
#include "launcher/shell/input_routing.h"
#include "launcher/model/launcher_jobs.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/players.h"
#include "launcher/pickers/builtin_browser.h"
#include "launcher/model/setting_accessors.h"
#include "launcher/netplay/netplay_screens.h"
#include "launcher/panels/mods/mod_access.h"
#include "launcher/panels/mods/mods_page.h"
#include "launcher/panels/panel_draw.h"
#include "launcher/panels/panels.h"
#include "launcher/shell/bindings.h"
#include "launcher/shell/panel_registry.h"
#include "launcher/shell/theme.h"
#include "modhost/catalog/catalog_api.h"

// Height of the region the dashboard is drawn in, taken anew at the start of each dashboard draw.
float dashboard_body_height = 0.0f;
// True while the game panel has a full-height column, which happens in the two-column layout
// without a save panel. It is written before each draw of the game panel.
bool game_column_alone = false;
// Raised just around the save panel's draw in the layout for three or more players and lowered
// right after, so the other panels there do not see it.
bool save_panel_compact = false;
bool settings_two_columns = true;

namespace {

// header_buttons_x does its sum with these same sizes, so changing them moves and resizes the
// buttons together.
constexpr float kNavW = 110, kNavH = 34, kNavGap = 6;

ImVec4 v4(const LauncherColor& c, float alpha = 1.0f) { return ImVec4(c.r, c.g, c.b, c.a * alpha); }
ImU32 u32(const LauncherColor& c, float alpha = 1.0f) { return ImGui::ColorConvertFloat4ToU32(v4(c, alpha)); }

// The lists end with a null pointer. A null list counts as empty, so callers can pass a missing
// profile's list straight in.
bool listed(const char* const* list, const char* id) {
    for (; list != nullptr && *list != nullptr; ++list)
        if (std::strcmp(*list, id) == 0) return true;
    return false;
}

// A panel counts when the profile's list names it, the registry has it and
// it has something to show for this model.
const LauncherPanel* available(const LauncherModel* m, const char* const* list, const char* id) {
    if (!listed(list, id)) return nullptr;
    const LauncherPanel* row = find_launcher_panel(id);
    return launcher_panel_visible(row, m) ? row : nullptr;
}

void section_header(const LauncherTheme* t, const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, v4(t->accent_alt));
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
    ImGui::Separator();
}

// The launcher's large glowing button; disabled it is dimmed, can be
// hovered and never reports a click.
bool primary_button(const char* id, const char* label, bool enabled, bool primary, ImVec2 size) {
    const LauncherTheme* t = current_launcher_theme;
    ImGui::PushID(id);
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    // The invisible button supplies layout, focus and clicks, and the look is painted over it. It
    // has to run even when disabled, hence its place before the enabled test: draw_footer hovers
    // it to show why Play is off. The painting adds no item, so it is still ImGui's last item on
    // return.
    const bool clicked = ImGui::InvisibleButton(id, size) && enabled;
    const bool hovered = ImGui::IsItemHovered();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float alpha = enabled ? 1.0f : 0.45f;
    const LauncherColor& fill = primary ? t->accent : t->control;
    // Three rectangles 6, 4 and 2 pixels larger on each side, largest first. Their faint fills
    // overlap, so the glow is strongest next to the button.
    if (primary && enabled)
        for (int i = 3; i >= 1; i--)
            dl->AddRectFilled(ImVec2(pos.x - 2.0f * i, pos.y - 2.0f * i),
                              ImVec2(pos.x + size.x + 2.0f * i, pos.y + size.y + 2.0f * i), u32(t->accent, 0.06f),
                              t->radius_sm + 2.0f * i);
    dl->AddRectFilled(pos, ImVec2(pos.x + size.x, pos.y + size.y),
                      u32(hovered && enabled ? (primary ? t->accent_dim : t->control_hover) : fill, alpha),
                      t->radius_sm);
    const ImVec2 ts = ImGui::CalcTextSize(label);
    dl->AddText(ImVec2(pos.x + (size.x - ts.x) * 0.5f, pos.y + (size.y - ts.y) * 0.5f),
                u32(primary ? t->on_accent : t->text, alpha), label);
    ImGui::PopID();
    return clicked;
}

void nav_button(const char* label, bool enabled, LauncherModel* m, int view, const char* disabled_tip = nullptr) {
    if (!enabled) ImGui::BeginDisabled();
    if (ImGui::Button(label, ImVec2(kNavW, kNavH))) launcher_set_view(m, view);
    if (!enabled) {
        ImGui::EndDisabled();
        if (disabled_tip != nullptr && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
            ImGui::SetTooltip("%s", disabled_tip);
    }
}

void draw_header(LauncherModel* m, const LauncherTheme* t) {
    const ImGuiStyle& style = ImGui::GetStyle();
    const float top = ImGui::GetCursorPosY();
    const float font = ImGui::GetFontSize();
    const char* version = launcher_version();
    const LauncherTexture& brand = launcher_textures.brand;
    if (brand.id != 0 && brand.width > 0) {
        float bw = 0, bh = 0;
        brand_box(brand.width, brand.height,
                  m->profile != nullptr && m->profile->brand_image != nullptr && *m->profile->brand_image != 0, &bw,
                  &bh);
        // Adds up the text block before it is drawn so the logo can be centred on it. With a font
        // of 16 and a spacing of 4 it is 24.8 + 4 + 16 = 44.8, or 64.8 with a version line. A
        // further line in the text below needs its height added here too.
        float block = 1.55f * font + style.ItemSpacing.y + font;
        if (version[0] != 0) block += font + style.ItemSpacing.y;
        ImGui::SetCursorPosY(top + (block - bh) * 0.5f);
        if (brand.height > 0)
            ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(brand.id)), ImVec2(bw, bh));
        else
            ImGui::Dummy(ImVec2(bw, bh));
        ImGui::SameLine(0, 12);
        ImGui::SetCursorPosY(top);
    }
    ImGui::BeginGroup();
    // The scale stays in force for the window until it is set back, so the reset after the title
    // must remain.
    ImGui::SetWindowFontScale(1.55f);
    ImGui::TextUnformatted(m->title[0] != 0 ? m->title : "(null)");
    ImGui::SetWindowFontScale(1.0f);
    const LauncherTexture& wordmark = launcher_textures.wordmark;
    if (wordmark.id != 0) {
        ImGui::Dummy(ImVec2(1, 2));
        float ww = 240, wh = 20;
        wordmark_box(wordmark.width, wordmark.height, &ww, &wh);
        if (wordmark.height > 0)
            ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(wordmark.id)), ImVec2(ww, wh));
        else
            ImGui::Dummy(ImVec2(ww, wh));
    } else if (m->system_name[0] != 0) {
        ImGui::TextColored(v4(t->text_dim), "%s", m->system_name);
    }
    if (version[0] != 0) {
        ImGui::PushStyleColor(ImGuiCol_Text, v4(t->text_dim));
        ImGui::TextWrapped("Version %s", version);
        ImGui::PopStyleColor();
    }
    ImGui::EndGroup();
    // Read straight after EndGroup, while the group is still ImGui's last item. The rule is later
    // placed at this height, not below the buttons drawn in between.
    const ImVec2 group_end(ImGui::GetItemRectMin().x, ImGui::GetItemRectMax().y);

    const float right = ImGui::GetWindowContentRegionMax().x;
    ImGui::SetCursorPosY(top + 6);
    if (m->view == kViewDashboard) {
        const bool mods = m->has_mod_provider != 0;
        const bool assist = m->assist_tools_available != 0;
        const bool credits = m->credits_text[0] != 0;
        // The three flags add 0 or 1 each to the Settings button, which the dashboard has in any
        // case. The count has to match the buttons drawn below, or the row misses the right edge.
        const int n = 1 + mods + assist + credits;
        ImGui::SetCursorPosX(header_buttons_x(right, n));
        nav_button("Settings", true, m, kViewSettings);
        if (mods) {
            ImGui::SameLine(0, kNavGap);
            nav_button("Mods", launcher_content_ready(m), m, kViewMods, "Please select a valid game disc first.");
        }
        if (assist) {
            ImGui::SameLine(0, kNavGap);
            nav_button("Assist Tools", true, m, kViewAssistTools);
        }
        if (credits) {
            ImGui::SameLine(0, kNavGap);
            nav_button("Credits", true, m, kViewCredits);
        }
    } else if (m->view == kViewLobby) {
        // In a lobby the header tells which mods the match runs with.
        char summary[192];
        lobby_mods_summary(m, summary, sizeof summary);
        const ImVec2 size = ImGui::CalcTextSize(summary);
        ImGui::SetCursorPos(ImVec2(right - size.x, top + 6 + (kNavH - size.y) * 0.5f));
        ImGui::TextColored(v4(t->accent_alt), "%s", summary);
    } else {
        if (m->view == kViewNetplay || m->view == kViewNetplayMode) {
            // Sets aside 170 pixels for the name button, one gap and the Back button: 286 pixels
            // from the right edge in all.
            ImGui::SetCursorPosX(right - kNavW - kNavGap - 170);
            draw_player_name_button(m, t);
            ImGui::SameLine(0, kNavGap);
        }
        ImGui::SetCursorPosX(right - kNavW);
        // Back goes up one level: the netplay and sign-in pages return to the mode page, the
        // others to the dashboard. The lobby is handled above and gets no Back button here.
        if (ImGui::Button("< Back", ImVec2(kNavW, kNavH)))
            launcher_set_view(m, m->view == kViewNetplay || m->view == kViewSignIn ? kViewNetplayMode : kViewDashboard);
    }

    // The header rule with its glow.
    ImGui::SetCursorScreenPos(ImVec2(ImGui::GetWindowPos().x + style.WindowPadding.x, group_end.y));
    ImGui::Dummy(ImVec2(1, 8));
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float w = ImGui::GetContentRegionAvail().x;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float glow_a[3] = {1.0f / 60, 1.0f / 30, 1.0f / 20};
    for (int i = 0; i < 3; i++) {
        const float g = 6.0f - 2.0f * i;
        // The glow spreads 6, 4 and 2 pixels around the left half of the rule, with the fill
        // getting stronger as it gets tighter.
        dl->AddRectFilled(ImVec2(p.x - g, p.y - g), ImVec2(p.x + w * 0.5f + g, p.y + 2 + g), u32(t->accent_alt, glow_a[i]),
                          g);
    }
    dl->AddRectFilledMultiColor(p, ImVec2(p.x + w, p.y + 2), u32(t->accent_alt, 0.9f), u32(t->accent_alt, 0.15f),
                                u32(t->accent_alt, 0.15f), u32(t->accent_alt, 0.9f));
    ImGui::Dummy(ImVec2(1, 2));
    ImGui::Dummy(ImVec2(1, 12));
}

// A panel in its own region. A height of 0 means the region follows its
// content: this UI library's child regions cannot size to their content, so
// such a region is a group of the given width instead.
void child_panel(const char* child, const LauncherPanel* row, LauncherModel* m, const LauncherTheme* t, ImVec2 size) {
    // Both forms leave the region as ImGui's last item, and draw_settings_view reads its rectangle
    // to stack the next panel below.
    if (size.y > 0) {
        ImGui::BeginChild(child, size, false, ImGuiWindowFlags_NoBackground);
        draw_launcher_panel(row, m, t);
        ImGui::EndChild();
        return;
    }
    ImGui::PushID(child);
    ImGui::BeginGroup();
    ImGui::PushItemWidth(size.x > 0 ? size.x : -1.0f);
    draw_launcher_panel(row, m, t);
    ImGui::PopItemWidth();
    ImGui::EndGroup();
    ImGui::PopID();
}

void draw_dashboard(LauncherModel* m, const LauncherTheme* t, float window_width) {
    dashboard_body_height = ImGui::GetWindowHeight();
    const char* const* left = m->profile != nullptr ? m->profile->panels_left : nullptr;
    const LauncherPanel* game = available(m, left, "game");
    const LauncherPanel* ctrl = available(m, left, "controller");
    const LauncherPanel* save = available(m, left, "save");
    const LauncherPanel* tpak = available(m, left, "tpak");
    const LauncherPanel* ident = available(m, left, "identity");
    const float gap = t->space_md;
    // One column: the panels follow each other in a fixed order with the save panel last, whatever
    // the order of the profile's list.
    if (!dashboard_two_columns(window_width)) {
        if (game != nullptr) {
            game_column_alone = false;
            draw_launcher_panel(game, m, t);
        }
        if (ctrl != nullptr) {
            if (game != nullptr) ImGui::Spacing();
            draw_launcher_panel(ctrl, m, t);
        }
        for (const LauncherPanel* row : {tpak, ident, save})
            if (row != nullptr) {
                ImGui::Spacing();
                draw_launcher_panel(row, m, t);
            }
        return;
    }
    if (save != nullptr) {
        game_column_alone = false;
        if (game != nullptr) {
            child_panel("dash_l", game, m, t, ImVec2(400, 0));
            ImGui::SameLine(0, gap);
        }
        if (ctrl == nullptr) return;
        // Up to two players the right column is as tall as its content and the body scrolls. From
        // three on it fills the height left, and the controller panel gets a region of its own
        // that scrolls.
        if (launcher_player_count(m) < 3) {
            ImGui::PushID("dash_r");
            ImGui::BeginGroup();
            draw_launcher_panel(ctrl, m, t);
            for (const LauncherPanel* row : {tpak, ident, save})
                if (row != nullptr) {
                    ImGui::Dummy(ImVec2(1, gap));
                    draw_launcher_panel(row, m, t);
                }
            ImGui::EndGroup();
            ImGui::PopID();
            return;
        }
        const float avail_h = std::max(80.0f, ImGui::GetContentRegionAvail().y);
        ImGui::BeginChild("dash_r", ImVec2(0, avail_h), false,
                          ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar);
        // Keeps 300 pixels and a gap for the rows below but gives the controller panel at least
        // 100: with 700 available and a gap of 16 it gets 384.
        child_panel("dash_ctrl", ctrl, m, t, ImVec2(0, std::max(100.0f, ImGui::GetContentRegionAvail().y - 300 - gap)));
        for (const LauncherPanel* row : {tpak, ident, save})
            if (row != nullptr) {
                ImGui::Dummy(ImVec2(1, gap));
                save_panel_compact = row == save;
                draw_launcher_panel(row, m, t);
                save_panel_compact = false;
            }
        ImGui::EndChild();
        return;
    }
    const float body_h = ImGui::GetContentRegionAvail().y;
    if (game != nullptr) {
        // Without a save panel both columns take the full body height and scroll apart from each
        // other.
        game_column_alone = true;
        child_panel("dash_l", game, m, t, ImVec2(400, body_h));
        ImGui::SameLine(0, gap);
    }
    if (ctrl != nullptr) {
        ImGui::BeginChild("dash_r", ImVec2(0, body_h), false, ImGuiWindowFlags_NoBackground);
        draw_launcher_panel(ctrl, m, t);
        for (const LauncherPanel* row : {tpak, ident})
            if (row != nullptr) {
                ImGui::Dummy(ImVec2(1, gap));
                draw_launcher_panel(row, m, t);
            }
        ImGui::EndChild();
    }
}

void draw_settings_view(LauncherModel* m, const LauncherTheme* t) {
    if (m->settings_saved_on_exit) {
        ImGui::TextDisabled("Changes are saved when you press Play or close the launcher.");
        ImGui::Spacing();
    }
    const float gap = t->space_md;
    const float avail = ImGui::GetContentRegionAvail().x;
    // The text is a measure: two columns are used when a label this wide fits beside its control
    // in each. settings_two_columns passes the outcome to the panels.
    const bool two = settings_columns_fit(avail, gap, ImGui::CalcTextSize("Affine background smoothing").x);
    settings_two_columns = two;
    const float col_w = two ? (avail - gap) / 2 : avail;
    const char* const* right = m->profile != nullptr ? m->profile->panels_right : nullptr;
    const LauncherPanel* video = available(m, right, "video");
    const LauncherPanel* audio = available(m, right, "audio");
    const LauncherPanel* hotkeys = available(m, right, "hotkeys");
    const bool psx = launcher_profile_is(m, "psx");
    // Remembered in the window's cursor coordinates, because panels are positioned by hand from
    // here on.
    const ImVec2 origin = ImGui::GetCursorPos();
    float left_bottom = origin.y;
    // Side by side, a panel without rows of its own to grow with keeps a
    // fixed 240-pixel box.
    if (video != nullptr) {
        child_panel("set_l", video, m, t, ImVec2(col_w, two && !display_controls_available(m) ? 240.0f : 0.0f));
        // Turns the panel's bottom from screen to cursor coordinates. The scroll offset has to go
        // back in, or the next panel would climb as the body scrolls: a bottom at 620 in a window
        // at 100, scrolled by 40, gives 560.
        left_bottom = ImGui::GetItemRectMax().y - ImGui::GetWindowPos().y + ImGui::GetScrollY();
    }
    bool audio_drawn = false;
    float right_x = origin.x, right_bottom = origin.y;
    if (audio != nullptr) {
        if (two) {
            if (video != nullptr) ImGui::SameLine(0, gap);
        } else {
            ImGui::SetCursorPos(ImVec2(origin.x, left_bottom + gap));
        }
        right_x = ImGui::GetCursorPosX();
        // Side by side it keeps the fixed box too, unless the host offers the
        // rows that make it grow: MSU-1 music, languages, output devices.
        const LauncherHostConfig* h = m->host;
        const bool grows = h != nullptr && (h->msu1_available || h->language_count > 0 || h->audio_device_count >= 1);
        child_panel("set_r", audio, m, t, ImVec2(col_w, two && !grows ? 240.0f : 0.0f));
        right_bottom = ImGui::GetItemRectMax().y - ImGui::GetWindowPos().y + ImGui::GetScrollY();
        audio_drawn = true;
    }
    bool followed = false;
    // Draws the rest of the profile's list in its own order. Panels whose column is not 1 are left
    // out, except hotkeys, which on psx is stacked here and on other profiles is drawn at the end,
    // below the columns.
    for (const char* const* id = right; id != nullptr && *id != nullptr; ++id) {
        if (std::strcmp(*id, "video") == 0 || std::strcmp(*id, "audio") == 0) continue;
        const bool is_hotkeys = std::strcmp(*id, "hotkeys") == 0;
        if (is_hotkeys && !psx) continue;
        const LauncherPanel* row = available(m, right, *id);
        if (row == nullptr || (row->column != 1 && !is_hotkeys)) continue;
        // With an audio panel, each further panel is placed by hand below the last one; without
        // one they simply flow down the page.
        if (audio_drawn) {
            ImGui::SetCursorPos(ImVec2(right_x, right_bottom + gap));
            char name[64];
            std::snprintf(name, sizeof name, "set_r_%s", *id);
            child_panel(name, row, m, t, ImVec2(col_w, 0));
            right_bottom = ImGui::GetItemRectMax().y - ImGui::GetWindowPos().y + ImGui::GetScrollY();
            followed = true;
        } else {
            draw_launcher_panel(row, m, t);
        }
    }
    // After stacking by hand the cursor is below the right column only. What follows must clear
    // the taller of the two.
    if (audio_drawn && followed) ImGui::SetCursorPos(ImVec2(origin.x, std::max(left_bottom, right_bottom) + gap));
    if (hotkeys != nullptr && !psx) draw_launcher_panel(hotkeys, m, t);
}

void draw_credits(LauncherModel* m, const LauncherTheme* t) {
    ImGui::BeginChild("credits_page", ImVec2(0, 0), true);  // fills the body: no content-sized regions here
    section_header(t, "CREDITS");
    ImGui::PushStyleColor(ImGuiCol_Text, v4(t->text));
    ImGui::TextWrapped("%s", m->credits_text[0] != 0 ? m->credits_text : "Credits have not been supplied for this title.");
    ImGui::PopStyleColor();
    ImGui::EndChild();
}

void draw_body(LauncherModel* m, const LauncherTheme* t, float window_width) {
    // 92 pixels are left for the footer, whose rule, gap and buttons take 1.5 + 22.25 + 46 =
    // 69.75. The body is never lower than 80 pixels.
    const float h = std::max(80.0f, ImGui::GetContentRegionAvail().y - 92);
    ImGui::BeginChild("body", ImVec2(0, h), false, ImGuiWindowFlags_NoBackground);
    switch (m->view) {
    case kViewDashboard:
        draw_dashboard(m, t, window_width);
        break;
    case kViewSettings:
        draw_settings_view(m, t);
        break;
    case kViewController:
        // A null profile gives a null list, which listed refuses, so the next line may read the
        // profile without a test.
        if (listed(m->profile != nullptr ? m->profile->panels_extra : nullptr, "controller_config"))
            draw_launcher_panel(available(m, m->profile->panels_extra, "controller_config"), m, t);
        break;
    case kViewCredits:
        draw_credits(m, t);
        break;
    case kViewAssistTools:
        draw_assist_tools_page(m, t);
        break;
    case kViewMods:
        draw_mods_page(m, t);
        break;
    case kViewNetplayMode:
    case kViewSignIn:
    case kViewNetplay:
    case kViewLobby:
        draw_netplay_body(m, t);
        break;
    default:
        break;
    }
    ImGui::EndChild();
}

void play_clicked(LauncherModel* m) {
    if (launcher_bios_blocks_play(m)) {
        bios_not_ready_show(m);
        return;
    }
    // No ROM patches apply to discs: nothing to patch before play.
    if (mod_operation_worker != nullptr) {
        // The worker may hold play back. Result 3 puts its error in the status line and shows the
        // Mods page, 1 goes ahead, and any other value leaves the view and the exit request as
        // they are.
        const int r =
            mod_worker_play_check(mod_operation_worker, m->mod_provider, m->resume_mode, launcher_play_path(m));
        if (r == 3) {
            std::snprintf(m->status_text, sizeof m->status_text, "%s", mod_operation_worker->error_text.c_str());
            launcher_set_view(m, kViewMods);
        } else if (r == 1) {
            m->status_text[0] = 0;
            // 1 asks to leave the launcher for the game; the footer's QUIT GAME asks with 2.
            m->exit_request = 1;
        }
        return;
    }
    m->exit_request = 1;
}

void draw_footer(LauncherModel* m, const LauncherTheme* t) {
    const ImVec2 p0 = ImGui::GetCursorScreenPos();
    const float W = ImGui::GetContentRegionAvail().x;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilledMultiColor(p0, ImVec2(p0.x + W, p0.y + 1.5f), u32(t->border, 0.2f), u32(t->accent_alt, 0.7f),
                                u32(t->accent_alt, 0.7f), u32(t->border, 0.2f));
    const float y = p0.y + 1.5f + 22.25f;
    const ImVec2 win = ImGui::GetWindowPos();
    // Draw lists take screen coordinates and SetCursorPos window ones, so positions exist in both
    // forms: p0 and y for the screen, x0 and yl for the window.
    const float x0 = p0.x - win.x, yl = y - win.y;
    // The status line starts right of whatever the left side drew.
    float status_x = x0;
    if (m->view == kViewSettings && m->has_initial_settings) {
        ImGui::SetCursorPos(ImVec2(x0, yl + 6));
        // Nothing is reset yet. The flag opens draw_restore_defaults_dialog, which runs after the
        // footer.
        if (ImGui::Button("Restore Defaults", ImVec2(150, 34))) m->settings_reset_pending = 1;
        status_x = ImGui::GetItemRectMax().x - win.x + 16;
    } else if (m->view == kViewDashboard) {
        const float fh = ImGui::GetFrameHeight();
        ImGui::SetCursorPos(ImVec2(x0, yl + (46 - fh) * 0.5f));
        // The box edits a copy. Ticking it leaves the setting as it was, so the box shows unticked
        // again until the dialog's Skip on Boot sets it.
        bool skip = m->settings.skip_launcher != 0;
        if (ImGui::Checkbox("Skip launcher on boot", &skip)) {
            // Turning the skip on asks first; turning it off does not.
            if (m->settings.skip_launcher) m->settings.skip_launcher = 0;
            else m->skip_launcher_confirm = 1;
        }
        status_x = ImGui::GetItemRectMax().x - win.x + 16;
    }
    // Laid out from the right edge: Play is 210 wide, then come a gap of 12 and the 170 of the
    // second button. With x0 at 0 and W at 1000 they start at 790 and 608.
    const float play_x = x0 + W - 210;
    const float second_x = play_x - 12 - 170;
    if (m->status_text[0] != 0) {
        // Clipped before the footer's buttons so it never runs under them.
        ImGui::SetCursorPos(ImVec2(status_x, yl + 12));
        ImGui::PushClipRect(ImVec2(win.x + status_x, win.y + yl), ImVec2(win.x + second_x - 12, win.y + yl + 46), true);
        ImGui::TextColored(v4(t->warn), "%s", m->status_text);
        ImGui::PopClipRect();
    }
    // A press of Start, the right face button or Backspace moves the focus
    // to the footer's first button.
    const ImGuiIO& io = ImGui::GetIO();
    // The request is ignored while the user types, holds a control or has a popup open. It is
    // cleared below either way, so it cannot take effect later when the popup closes.
    bool focus_footer = footer_focus_requested && !io.WantTextInput && !ImGui::IsAnyItemActive() &&
                        !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId);
    footer_focus_requested = false;
    if (m->resume_mode) {
        ImGui::SetCursorPos(ImVec2(second_x, yl));
        // Focus goes to the next item submitted, so the call comes before the button. Clearing
        // focus_footer then keeps Play from taking it as well.
        if (focus_footer) ImGui::SetKeyboardFocusHere();
        focus_footer = false;
        if (ImGui::Button("QUIT GAME", ImVec2(170, 46))) m->exit_request = 2;
    } else if (m->netplay_enabled &&
               (m->view == kViewDashboard || m->view == kViewSettings || m->view == kViewController)) {
        ImGui::SetCursorPos(ImVec2(second_x, yl));
        if (focus_footer) ImGui::SetKeyboardFocusHere();
        focus_footer = false;
        if (ImGui::Button("NETPLAY", ImVec2(170, 46))) launcher_set_view(m, kViewNetplayMode);
    }
    if (m->view != kViewNetplayMode && m->view != kViewSignIn) {
        ImGui::SetCursorPos(ImVec2(play_x, yl));
        if (focus_footer) ImGui::SetKeyboardFocusHere();
        // Play stays clickable when the BIOS is what blocks it, because play_clicked answers with
        // the BIOS dialog.
        const bool enabled = launcher_can_play(m) || launcher_bios_blocks_play(m);
        if (primary_button("##play", m->resume_mode ? "RESUME" : "PLAY", enabled, true, ImVec2(210, 46)))
            play_clicked(m);
        ImGui::SetItemDefaultFocus();
        if (!enabled && ImGui::IsItemHovered()) {
            char why[512];
            disabled_play_reason(m, why, sizeof why);
            ImGui::BeginTooltip();
            ImGui::PushTextWrapPos(32 * ImGui::GetTextLineHeight());
            ImGui::TextUnformatted(why);
            ImGui::PopTextWrapPos();
            ImGui::EndTooltip();
            // A disabled primary_button reports no click, so the mouse is read directly: clicking
            // the dimmed Play opens the setup wizard when setup_host is set.
            if (ImGui::IsMouseClicked(0) && m->setup_host) m->setup_wizard_open = 1;
        }
    }
}

// A modal opened while its model flag is set and closed in the frame after
// the flag was cleared.
bool begin_dialog(const char* title, int32_t flag, float width = 0) {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    // Opening it anew every frame would restart the popup, so it is opened once.
    if (flag && !ImGui::IsPopupOpen(title)) ImGui::OpenPopup(title);
    // The pivot of 0.5 centres the dialog on the viewport whatever its size. This happens as it
    // appears, not in later frames.
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Appearing,
                            ImVec2(0.5f, 0.5f));
    if (width > 0) ImGui::SetNextWindowSize(ImVec2(width, 0));
    // True obliges the caller to call EndPopup; on false it must not. The title doubles as the
    // popup's id, so two dialogs need different titles.
    if (!ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings))
        return false;
    // The buttons just lead to a cleared flag, and the popup notices on its next draw. It has been
    // begun by now, so it has to be ended here as well.
    if (!flag) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return false;
    }
    return true;
}

void wrapped(float width, const char* text) {
    // The wrap position counts from the window's left edge, not from the cursor, so the cursor's x
    // is added.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
    ImGui::TextUnformatted(text);
    ImGui::PopTextWrapPos();
}

// The BIOS dialogs' action: preparing the chosen BIOS when that is offered,
// else Generate & rebuild.
void bios_action_button(LauncherModel* m, void (*on_click)(LauncherModel*)) {
    if (bios_prepare_offered(m)) {
        if (ImGui::Button(bios_prepare_button_label(m), ImVec2(200, 32))) on_click(m);
        return;
    }
    // Generating needs a loaded disc image as well as the offer itself. The tooltip below reports
    // a missing offer first, then a missing disc.
    const bool can = m->content_loaded && m->content_path[0] != 0 && m->generate_offered;
    ImGui::BeginDisabled(!can);
    if (ImGui::Button("Generate & rebuild\xe2\x80\xa6", ImVec2(200, 32))) on_click(m);
    ImGui::EndDisabled();
    if (!can && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
        if (m->generate_offered)
            ImGui::SetTooltip("%s", m->content_loaded && m->content_path[0] != 0 ? "Generate is unavailable."
                                                                               : "Select a disc image first");
        else
            ImGui::SetTooltip("Generate is unavailable (project/SDK not found).\nStart the game from its source tree "
                              "(src/current) to translate a retail BIOS into it.");
    }
}

void draw_dialogs(LauncherModel* m, const LauncherTheme* t) {
    if (begin_dialog("Switch BIOS?", m->bios_switch_prompt_open)) {
        wrapped(420, bios_prepare_offered(m)
                         ? bios_prepare_help_text(m)
                         : "This retail BIOS is not compiled into the current build yet. Generate & rebuild will emit "
                           "its BIOS C and rebuild the game binary with your current disc and toolchain. OpenBIOS "
                           "switches never need this \xe2\x80\x94 use Use OpenBIOS instead.");
        ImGui::Dummy(ImVec2(1, 8));
        if (m->bios_pending_path[0] != 0) {
            ImGui::TextColored(v4(t->text_dim), "Selected:");
            wrapped(420, m->bios_pending_path);
        } else {
            ImGui::TextColored(v4(t->text_dim), "Selected: OpenBIOS");
        }
        if (m->bios_message[0] != 0) {
            ImGui::Dummy(ImVec2(1, 6));
            ImGui::TextColored(v4(t->warn), "%s", m->bios_message);
        }
        ImGui::Dummy(ImVec2(1, 12));
        bios_action_button(m, bios_switch_confirm);
        ImGui::SameLine();
        if (ImGui::Button("Use OpenBIOS", ImVec2(130, 32))) {
            bios_switch_cancel(m);
            verify_bios(m, "");
        }
        ImGui::SameLine();
        if (ImGui::Button("Cancel", ImVec2(100, 32))) bios_switch_cancel(m);
        ImGui::EndPopup();
    }
    if (begin_dialog("BIOS not ready to Play", m->bios_not_ready_open)) {
        wrapped(440, bios_prepare_offered(m)
                         ? bios_prepare_help_text(m)
                         : "The selected retail BIOS is not compiled into this build. Generate & rebuild with it (same "
                           "disc and toolchain), switch to OpenBIOS to Play without rebuilding, or cancel and keep the "
                           "current selection.");
        ImGui::Dummy(ImVec2(1, 8));
        if (m->settings.bios_path[0] != 0) {
            ImGui::TextColored(v4(t->text_dim), "Current selection:");
            wrapped(440, m->settings.bios_path);
        } else {
            ImGui::TextColored(v4(t->text_dim), "Current selection: OpenBIOS");
        }
        if (m->bios_message[0] != 0) {
            ImGui::Dummy(ImVec2(1, 6));
            ImGui::TextColored(v4(t->warn), "%s", m->bios_message);
        }
        ImGui::Dummy(ImVec2(1, 12));
        bios_action_button(m, bios_not_ready_build);
        ImGui::SameLine();
        if (ImGui::Button("Use OpenBIOS", ImVec2(130, 32))) bios_not_ready_use_openbios(m);
        ImGui::SameLine();
        if (ImGui::Button("Cancel", ImVec2(100, 32))) bios_not_ready_cancel(m);
        ImGui::EndPopup();
    }
    if (begin_dialog("Optimize FMV Playback?", m->fmv_optimize_confirm_open)) {
        wrapped(460, "This will rebuild an instrumented binary, run the intro FMV in PGO training mode (video window "
                     "open \xe2\x80\x94 do not close or interact with it), then rebuild the game with those profiles. "
                     "Existing generated C is reused; the setup wizard is not run.");
        ImGui::Dummy(ImVec2(1, 8));
        ImGui::TextColored(v4(t->warn), "Expect several minutes. Keep this launcher open until training finishes, then "
                                        "the optimized binary relaunches.");
        ImGui::Dummy(ImVec2(1, 6));
        ImGui::TextColored(v4(t->text_dim),
                           "Each peer may run this independently for rollback netplay. Digests must still match.");
        ImGui::Dummy(ImVec2(1, 12));
        if (ImGui::Button("Start training", ImVec2(160, 32))) start_fmv_optimize(m);
        ImGui::SameLine();
        if (ImGui::Button("Cancel", ImVec2(100, 32))) fmv_optimize_cancel(m);
        ImGui::EndPopup();
    }
    if (begin_dialog("Apply FMV Timing Opt?", m->fmv_timing_confirm_open)) {
        wrapped(460, "This regenerates game C from game.toml (including load_charge_batch for VLC leaves), then "
                     "rebuilds. It does not disable load-delay and does not run PGO training.");
        ImGui::TextColored(v4(t->warn),
                           "Expect a few minutes for generate + rebuild. The launcher will relaunch the new binary when done.");
        ImGui::TextColored(v4(t->text_dim),
                           "Both peers need the same load_charge_batch setting for matching rollback digests.");
        if (ImGui::Button("Generate & rebuild", ImVec2(180, 32))) start_fmv_timing_apply(m);
        ImGui::SameLine();
        if (ImGui::Button("Cancel", ImVec2(100, 32))) fmv_timing_cancel(m);
        ImGui::EndPopup();
    }
    // The built-in browser over the launcher (the memory-card manager's
    // window hosts it while that is open).
    if (!card_manager.open) draw_builtin_picker_modal(t);
    if (begin_dialog("Skip the launcher on boot?", m->skip_launcher_confirm)) {
        wrapped(420, "The launcher will no longer appear - the game boots straight in. Run with \"--launcher\" to bring "
                     "it back.");
        ImGui::Spacing();
        if (ImGui::Button("Cancel", ImVec2(120, 32))) m->skip_launcher_confirm = 0;
        ImGui::SameLine();
        if (ImGui::Button("Skip on Boot", ImVec2(140, 32))) {
            // In this code the setting is turned on here alone; the footer's checkbox either
            // raises the confirm flag or turns the setting off.
            m->settings.skip_launcher = 1;
            m->skip_launcher_confirm = 0;
        }
        ImGui::EndPopup();
    }
}

void draw_restore_defaults_dialog(LauncherModel* m) {
    // Opened by the footer's Restore Defaults. The settings change on the second button alone, and
    // either button lowers the flag, which closes the dialog the next time it is drawn.
    if (begin_dialog("Restore default settings?", m->settings_reset_pending)) {
        wrapped(420, "This resets display, audio, controller, and launcher choices. Your selected ROM, SRAM, and save "
                     "states are not changed.");
        ImGui::Spacing();
        if (ImGui::Button("Cancel", ImVec2(120, 32))) m->settings_reset_pending = 0;
        ImGui::SameLine();
        if (ImGui::Button("Restore Defaults", ImVec2(150, 32))) {
            restore_defaults_apply(m);
            m->settings_reset_pending = 0;
        }
        ImGui::EndPopup();
    }
}


}  // namespace

bool dashboard_two_columns(float window_width) { return window_width >= kDashboardTwoColumnWidth; }

// Fits the texture into a box while keeping its proportions. The stock box is 44 by 33; a
// profile's own image gets 32 in height and a width from its shape, up to 130. So 400 by 100 comes
// out at 128 by 32, and 600 by 100 is limited by the width to 130 by about 21.7.
void brand_box(int tw, int th, bool profile_brand, float* out_w, float* out_h) {
    float box_w = 44, box_h = 33;
    if (profile_brand && th > 0) {
        box_h = 32;
        box_w = std::min(130.0f, 32.0f * static_cast<float>(tw) / static_cast<float>(th));
    }
    // Without a usable size the box itself is returned, which also keeps the divisions below from
    // a zero.
    if (tw <= 0 || th <= 0) {
        *out_w = box_w;
        *out_h = box_h;
        return;
    }
    const float s = std::min(box_w / static_cast<float>(tw), box_h / static_cast<float>(th));
    *out_w = static_cast<float>(tw) * s;
    *out_h = static_cast<float>(th) * s;
}

// n buttons have n - 1 gaps between them: four at a right edge of 1200 take 440 + 18 = 458 and
// start at 742.
float header_buttons_x(float right_edge, int n) { return right_edge - (kNavW * n + kNavGap * (n - 1)); }

// The same fit into a fixed box of 240 by 20, so 480 by 80 becomes 120 by 20. An unusable size
// gives the full box.
void wordmark_box(int tw, int th, float* out_w, float* out_h) {
    *out_w = 240;
    *out_h = 20;
    if (tw <= 0 || th <= 0) return;
    const float s = std::min(240.0f / static_cast<float>(tw), 20.0f / static_cast<float>(th));
    *out_w = static_cast<float>(tw) * s;
    *out_h = static_cast<float>(th) * s;
}

// Counts the features that are enabled and pass mod_provider_ready, and names the first in
// provider order. Three of them give its name followed by "+2 more"; none, or a provider lacking
// either callback, gives the vanilla text.
void lobby_mods_summary(const LauncherModel* m, char* out, size_t size) {
    const VesperLauncherCModProvider* p = m->mod_provider;
    if (p == nullptr) {
        std::snprintf(out, size, "LOBBY");
        return;
    }
    int count = 0;
    char first[sizeof(VesperLauncherCModFeature::name)] = "";
    const int features = p->feature_count != nullptr && p->feature_detail != nullptr ? p->feature_count(p->user) : 0;
    for (int i = 0; i < features; ++i) {
        VesperLauncherCModFeature f{};
        if (p->feature_detail(p->user, i, &f) == 0 || f.enabled == 0 || !mod_provider_ready(p, &f)) continue;
        if (count++ == 0) std::snprintf(first, sizeof first, "%s", f.name);
    }
    if (count == 0)
        std::snprintf(out, size, "Mods: vanilla match");
    else if (count == 1)
        std::snprintf(out, size, "Mods: %s", first);
    else
        std::snprintf(out, size, "Mods: %s +%d more", first, count - 1);
}

bool settings_columns_fit(float available_width, float gap, float label_width) {
    // A column needs the label, 150 pixels beside it and three gaps. With a label of 190 and a gap
    // of 16 that is 388, so two columns need a width of at least 2 * 388 + 16 = 792.
    const float min_col = label_width + 150 + 3 * gap;
    return min_col <= (available_width - gap) / 2;
}

// Gives the first reason that applies: the companion, then the BIOS, then the content itself. The
// BIOS text stands last in the code but outranks the content tests, since they are reached only
// when no BIOS is required or the chosen one is usable.
void disabled_play_reason(const LauncherModel* m, char* out, int size) {
    const char* noun = m->content_noun[0] != 0 ? m->content_noun : "ROM";
    if (m->companion_name[0] != 0 && companion_missing(m)) {
        std::snprintf(out, static_cast<size_t>(size), "Select the %s first", m->companion_name);
    } else if (!m->bios_required || m->bios_usable) {
        // A size text of "--" counts as no content, even when the loaded flag is set.
        if (!m->content_loaded || std::strcmp(m->content_size_text, "--") == 0)
            std::snprintf(out, static_cast<size_t>(size), "Select a valid %s first", noun);
        else if (m->profile != nullptr && m->profile->disc_based && (m->disc_verdict == 0 || m->disc_verdict == 3))
            std::snprintf(out, static_cast<size_t>(size), "Select a verified %s first", noun);
        else if (m->job_running)
            std::snprintf(out, static_cast<size_t>(size), "Wait for the current setup job to finish");
        else if (m->content_message[0] != 0) {
            char verdict[64] = "";
            content_verdict_text(m, verdict, sizeof verdict);
            std::snprintf(out, static_cast<size_t>(size), "%s\n%s", verdict, m->content_message);
        }
        else
            std::snprintf(out, static_cast<size_t>(size), "Select a valid %s first", noun);
    } else {
        std::snprintf(out, static_cast<size_t>(size), "Select a valid BIOS first (or Use OpenBIOS when this build allows it).");
    }
}

void draw_launcher(LauncherModel* m, const LauncherTheme* t, float window_width) {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->Pos);
    ImGui::SetNextWindowSize(vp->Size);
    draw_launcher_backdrop(vp->Pos.x, vp->Pos.y, vp->Size.x, vp->Size.y);
    // The window's own background is made clear so the backdrop shows through. Begin reads the
    // colour, so it can be popped straight after.
    ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0, 0, 0, 0));
    ImGui::Begin("##launcher", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBringToFrontOnFocus);
    ImGui::PopStyleColor();
    draw_header(m, t);
    draw_body(m, t, window_width);
    if (m->view != kViewNetplay && m->view != kViewLobby) draw_footer(m, t);
    else draw_netplay_footer(m, t);
    // While the mods are being prepared for play no dialog is drawn, not
    // even one that is open.
    if (mod_operation_worker == nullptr || !mod_operation_worker->running) {
        // Dialogs come after the footer and inside the same window, so a flag raised by a click
        // there can open its dialog in this very frame.
        draw_setup_wizard_modal(m, t);
        draw_dialogs(m, t);
        draw_netplay_dialogs(m, t);
        draw_restore_defaults_dialog(m);
    }
    ImGui::End();
}
