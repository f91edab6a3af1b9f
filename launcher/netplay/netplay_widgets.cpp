/*
 * Draws the small reusable widgets of the netplay screens in ImGui's immediate mode, so each
 * function runs again every frame and reports clicks or hovers through its return value. The
 * custom-painted widgets first submit an invisible button, which reserves the space and handles
 * input, then paint over its rectangle according to the hover and focus state just read. Theme
 * colours pass through one conversion helper for style colours and a packed variant for draw
 * lists. Little is kept between frames: the hover timer holds one item for all callers, and the
 * display choice is written straight into the model's settings.
 */
#include "launcher/netplay/netplay_widgets.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "launcher/model/launcher_model.h"
#include "launcher/shell/emoji.h"
#include "launcher/shell/panel_registry.h"
#include "launcher/shell/redraw_policy.h"
#include "launcher/shell/theme.h"

// The given alpha scales the colour's own instead of replacing it, so a theme colour at 0.8 drawn
// with 0.5 ends up at 0.4.
ImVec4 np_color(const LauncherColor& c, float alpha) { return ImVec4(c.r, c.g, c.b, c.a * alpha); }

namespace {
// Draw lists take packed colours and don't apply ImGui's style alpha to them, so a caller that
// wants dimming must pass that alpha in.
ImU32 u32(const LauncherColor& c, float alpha = 1.0f) { return ImGui::ColorConvertFloat4ToU32(np_color(c, alpha)); }
}  // namespace

void np_text(const LauncherColor& c, const char* text, float wrap) {
    ImGui::PushStyleColor(ImGuiCol_Text, np_color(c));
    // The wrap position is measured from the window's left edge, not from the cursor, hence the
    // added cursor X.
    if (wrap > 0) ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + wrap);
    ImGui::TextUnformatted(text != nullptr ? text : "");
    if (wrap > 0) ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
}

// Keeps the current text colour and, unlike np_text, doesn't replace a null text.
void np_wrapped(float width, const char* text) {
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
    ImGui::TextUnformatted(text);
    ImGui::PopTextWrapPos();
}

bool np_hover_delayed(int flags) {
    // Items are told apart by where they lie on screen.
    static ImVec2 item(-1e9f, -1e9f);
    // One timer serves all callers, since the mouse normally rests on one item at a time. An item
    // that moves, for instance by scrolling, counts as new and starts its wait again.
    static double since = 0;
    const ImVec2 id = ImGui::GetItemRectMin();
    auto same = [](ImVec2 a, ImVec2 b) { return a.x == b.x && a.y == b.y; };
    if (!ImGui::IsItemHovered(flags)) {
        // Only the recorded item may clear the record. Other unhovered items also pass here each
        // frame and would otherwise keep restarting the wait.
        if (same(item, id)) item = ImVec2(-1e9f, -1e9f);
        return false;
    }
    if (!same(item, id)) {
        item = id;
        since = ImGui::GetTime();
    }
    const double waited = ImGui::GetTime() - since;
    // A resting mouse produces no input, so the remaining time is handed on to get a frame when
    // the delay ends: after 0.2 s of hovering, 0.3 s is requested.
    if (waited < 0.5) launcher_wake_within(0.5 - waited);
    return waited >= 0.5;
}

// The title is also the popup's ID. After true the caller must call ImGui::EndPopup; after false
// it must not.
bool np_begin_dialog(const char* title, int32_t flag, float width) {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    if (flag && !ImGui::IsPopupOpen(title)) ImGui::OpenPopup(title);
    if (!ImGui::IsPopupOpen(title)) return false;
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Appearing,
                            ImVec2(0.5f, 0.5f));
    if (width > 0) ImGui::SetNextWindowSize(ImVec2(width, 0));
    if (!ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings))
        return false;
    // CloseCurrentPopup acts on the popup being built, so a cleared flag can only be honoured
    // between begin and end. The popup is therefore begun once more and ended here.
    if (!flag) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return false;
    }
    return true;
}

bool draw_choice_card(const LauncherTheme* t, const char* id, const char* title, const char* text, int accent,
                      float width) {
    ImGui::PushID(id);
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const bool clicked = ImGui::InvisibleButton("##card", ImVec2(width, 150));
    const bool hot = ImGui::IsItemHovered() || ImGui::IsItemFocused();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float a = ImGui::GetStyle().Alpha;  // dimmed inside a disabled block
    const ImVec2 q(p.x + width, p.y + 150);
    dl->AddRectFilled(p, q, u32(hot ? t->surface_alt : t->surface, a), 10);
    dl->AddRect(p, q, u32(!hot ? t->border : accent == 1 ? t->accent : t->focus, a), 10, 0, hot ? 2.0f : 1.0f);
    dl->AddText(ImVec2(p.x + 20, p.y + 18), u32(accent == 1 ? t->accent_alt : t->text, a), title);
    dl->AddText(ImGui::GetFont(), ImGui::GetFontSize(), ImVec2(p.x + 20, p.y + 50), u32(t->text_dim, a), text, nullptr,
                width - 48);
    // The next widget starts 14 pixels below the 150 pixel card. The empty Dummy submits an item
    // there, so the window's content size includes the moved cursor.
    ImGui::SetCursorScreenPos(ImVec2(p.x, p.y + 164));
    ImGui::Dummy(ImVec2(0, 0));
    ImGui::PopID();
    return clicked;
}

bool draw_action_button(const char* id, const char* label, bool enabled, bool play_mark, ImVec2 s) {
    const LauncherTheme* t = current_launcher_theme;
    const ImVec2 p = ImGui::GetCursorScreenPos();
    if (!enabled) ImGui::BeginDisabled();
    const bool pressed = ImGui::InvisibleButton(id, s);
    const bool hovered = enabled && ImGui::IsItemHovered();
    const bool focused = ImGui::IsItemFocused();
    if (!enabled) ImGui::EndDisabled();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float g = hovered ? 0.16f : 0.10f;
    // The glow is six stacked rectangles, painted from the outside in: the first reaches 12 pixels
    // out at alpha g/6, the last 2 pixels at alpha g. Their overlap makes it brighten towards the
    // button.
    for (int k = 1; k <= 6; k++) {
        const float grow = 14.0f - 2.0f * k;
        dl->AddRectFilled(ImVec2(p.x - grow, p.y - grow), ImVec2(p.x + s.x + grow, p.y + s.y + grow),
                          u32(t->accent, k * g / 6.0f), t->radius_sm + grow);
    }
    const ImVec2 q(p.x + s.x, p.y + s.y);
    dl->AddRectFilled(p, q, u32(t->accent_dim), t->radius_sm);
    dl->PushClipRect(p, q, true);
    dl->AddRectFilledMultiColor(p, q, u32(t->accent), u32(t->accent), u32(t->accent_dim), u32(t->accent_dim));
    dl->PopClipRect();
    dl->AddRect(p, q, u32(t->accent, hovered ? 0.9f : 0.5f), t->radius_sm, 0, 1.0f);
    if (focused)
        dl->AddRect(ImVec2(p.x - 2, p.y - 2), ImVec2(q.x + 2, q.y + 2), u32(t->focus), t->radius_sm + 2, 0,
                    t->focus_ring_width > 0 ? t->focus_ring_width : 2.0f);
    const ImVec2 ts = ImGui::CalcTextSize(label);
    // The play mark takes 21 pixels, 11 for the triangle and 10 for the gap, and is centred
    // together with the label. With a width of 200 and a 59 pixel label, the triangle starts at 60
    // and the label at 81.
    const float content = play_mark ? ts.x + 21 : ts.x;
    float x = p.x + (s.x - content) * 0.5f;
    const float y = p.y + (s.y - ts.y) * 0.5f;
    if (play_mark) {
        const float cy = p.y + s.y * 0.5f;
        dl->AddTriangleFilled(ImVec2(x, cy - 6.05f), ImVec2(x, cy + 6.05f), ImVec2(x + 11, cy), u32(t->on_accent));
        x += 21;
    }
    dl->AddText(ImVec2(x, y), u32(t->on_accent), label);
    return pressed && enabled;
}

bool country_letters(const char* code, char* a, char* b) {
    // Testing the first byte before the second keeps an empty code from being read past its
    // terminator.
    if (code == nullptr || code[0] == 0 || code[1] == 0) return false;
    auto up = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    *a = up(code[0]);
    *b = up(code[1]);
    return *a >= 'A' && *a <= 'Z' && *b >= 'A' && *b <= 'Z';
}

void draw_country_flag(const LauncherTheme* t, const char* code) {
    char a = 0, b = 0;
    if (!country_letters(code, &a, &b)) return;
    if (flag_available(a, b)) {
        // The regional-indicator pair, which the emoji registry maps to the
        // flag sheet's glyph.
        const unsigned ra = 0x1F1E6u + static_cast<unsigned>(a - 'A');
        // All 26 indicators share the UTF-8 bytes F0 9F 87, so only the last byte is computed: D
        // gives 0x1F1E9, whose low six bits 0x29 become 0xA9.
        const unsigned rb = 0x1F1E6u + static_cast<unsigned>(b - 'A');
        const char pair[9] = {static_cast<char>(0xF0), static_cast<char>(0x9F), static_cast<char>(0x87),
                              static_cast<char>(0x80 | (ra & 0x3F)), static_cast<char>(0xF0), static_cast<char>(0x9F),
                              static_cast<char>(0x87), static_cast<char>(0x80 | (rb & 0x3F)), 0};
        char shown[32];
        map_emoji_text(pair, shown, sizeof shown);
        ImGui::TextUnformatted(shown);
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%c%c", a, b);
    } else {
        char text[8];
        std::snprintf(text, sizeof text, "[%c%c]", a, b);
        np_text(t->text_dim, text);
    }
    // Reached only when something was drawn, so a rejected code leaves no gap in the line.
    ImGui::SameLine(0, 6);
}

void draw_readonly_field(const char* id, const char* text, const LauncherTheme* t, float width) {
    // InputText wants a writable buffer even when read-only, so the text is copied, cut to 255
    // bytes.
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, "%s", text != nullptr ? text : "");
    const ImVec4 frame = ImGui::GetStyleColorVec4(ImGuiCol_FrameBg);
    const ImVec4 dim(frame.x * 0.65f, frame.y * 0.65f, frame.z * 0.65f, frame.w);
    ImGui::PushStyleColor(ImGuiCol_Text, np_color(t->text_dim));
    ImGui::PushStyleColor(ImGuiCol_FrameBg, dim);
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, dim);
    ImGui::PushStyleColor(ImGuiCol_FrameBgActive, dim);
    ImGui::SetNextItemWidth(width);
    ImGui::InputText(id, buffer, sizeof buffer, ImGuiInputTextFlags_ReadOnly);
    ImGui::PopStyleColor(4);
}

void draw_display_size_choice(LauncherModel* m) {
    const LauncherHostConfig* h = m->host;
    const int count = h != nullptr && h->netplay_display_names != nullptr ? std::min(h->netplay_display_count, 16) : 0;
    if (count <= 1) return;
    int& choice = m->settings.netplay_choice;
    // A stored index can lie outside the current list, so it falls back to the first entry before
    // being used to look up a name.
    if (choice < 0 || choice >= count) choice = 0;
    ImGui::SetNextItemWidth(200);
    if (ImGui::BeginCombo("Your display##netplay_view", h->netplay_display_names[choice])) {
        for (int i = 0; i < count; i++) {
            // The index as ID keeps entries with equal names apart.
            ImGui::PushID(i);
            if (ImGui::Selectable(h->netplay_display_names[i] != nullptr ? h->netplay_display_names[i] : "", i == choice))
                choice = i;
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Only changes your view. Other players can use a different size.");
    ImGui::Spacing();
}

// The clock's starting point is unspecified, so only differences between two readings have a
// meaning.
double np_now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}
