/*
 * Draws the small pieces the panels share and hands their file and folder requests to the picker.
 * The drawing routines paint straight into the window's draw list at the cursor, which does not
 * move the layout, so each finishes with a Dummy that reserves the space it painted. Colours come
 * from panel_theme() unless the caller passes a theme. The text and size rules,
 * ellipsize_left_measured and fit_picture, make no UI calls of their own; ellipsize_left and
 * draw_cover_image apply them to the current window.
 */
#include "launcher/panels/panel_draw.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstring>

#include "launcher/shell/panel_registry.h"
#include "launcher/shell/platform.h"
#include "launcher/shell/theme.h"

namespace {

ImU32 u32(const LauncherColor& c) { return ImGui::ColorConvertFloat4ToU32(ImVec4(c.r, c.g, c.b, c.a)); }

// Three bytes in UTF-8, so ellipsize_left needs a buffer of at least four bytes to return it; a
// smaller one yields an empty string.
const char kEllipsis[] = "\xe2\x80\xa6";

}  // namespace

// The fallback is built once, on the first call, and serves as long as current_launcher_theme is
// null. The choice is made anew on every call, so fetch the theme per draw instead of keeping the
// pointer.
const LauncherTheme* panel_theme() {
    static LauncherTheme fallback = [] {
        LauncherTheme t{};
        launcher_theme_for_system(&t, nullptr);
        return t;
    }();
    return current_launcher_theme != nullptr ? current_launcher_theme : &fallback;
}

// Each byte is measured and drawn as a letter of its own, so the text must be ASCII. Null draws
// the bar alone.
void draw_section_header(const char* text) {
    const LauncherTheme* t = panel_theme();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float fs = ImGui::GetFontSize();
    dl->AddRectFilled(ImVec2(p.x, p.y + 0.12f * fs), ImVec2(p.x + 3, p.y + 0.9f * fs), u32(t->accent_alt), 1.5f);
    float x = p.x + 10;
    for (const char* c = text != nullptr ? text : ""; *c != 0; c++) {
        const char letter[2] = {*c, 0};
        dl->AddText(ImVec2(x, p.y), u32(t->accent_alt), letter);
        x += ImGui::CalcTextSize(letter).x + 2.2f;
    }
    ImGui::Dummy(ImVec2(x - p.x, fs));
}

void draw_check_mark(bool flag, const LauncherTheme* theme) {
    const LauncherTheme* t = theme != nullptr ? theme : panel_theme();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float fs = ImGui::GetFontSize();
    // Maps fractions of the font-size square to screen positions, so the mark scales with the
    // font.
    auto at = [&](float x, float y) { return ImVec2(p.x + x * fs, p.y + y * fs); };
    if (flag) {
        dl->AddLine(at(0.16f, 0.50f), at(0.40f, 0.76f), u32(t->ok), 2.0f);
        dl->AddLine(at(0.40f, 0.76f), at(0.84f, 0.24f), u32(t->ok), 2.0f);
    } else {
        dl->AddLine(at(0.22f, 0.26f), at(0.78f, 0.74f), u32(t->warn), 2.0f);
        dl->AddLine(at(0.78f, 0.26f), at(0.22f, 0.74f), u32(t->warn), 2.0f);
    }
    ImGui::Dummy(ImVec2(fs, fs));
}

std::string ellipsize_left_measured(const char* text, float max_width,
                                    const std::function<float(const char*)>& width) {
    const std::string s = text != nullptr ? text : "";
    if (width(s.c_str()) <= max_width) return s;
    // Characters are dropped whole: a cut never lands on a UTF-8
    // continuation byte.
    size_t start = 0;
    size_t characters = 0;
    // Counts characters by skipping continuation bytes. With fewer than two, dropping one would
    // leave no tail, so the result is the bare ellipsis.
    for (unsigned char c : s) characters += (c & 0xC0) != 0x80;
    if (characters >= 2) {
        while (start < s.size()) {
            start++;
            while (start < s.size() && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) start++;
            if (start >= s.size()) break;
            // Tails are tried from longest to shortest, so the first fit is the longest. If every
            // character measures 1 and the limit is 4, "abcdef" fails as "…bcdef" (6) and "…cdef"
            // (5), then returns "…def".
            const std::string candidate = kEllipsis + s.substr(start);
            if (width(candidate.c_str()) <= max_width) return candidate;
        }
    }
    // Returned even when the ellipsis itself is wider than max_width.
    return kEllipsis;
}

const char* ellipsize_left(const char* text, char* out, size_t size, float max_width) {
    if (out == nullptr || size == 0) return out;
    const std::string r =
        ellipsize_left_measured(text, max_width, [](const char* s) { return ImGui::CalcTextSize(s).x; });
    // A buffer too small for the result keeps whole characters of its front.
    size_t n = std::min(r.size(), size - 1);
    while (n > 0 && n < r.size() && (static_cast<unsigned char>(r[n]) & 0xC0) == 0x80) n--;
    // For "…é" (3 + 2 bytes) and size 5, n starts at 4, inside the "é", and steps back to 3,
    // leaving "…" and its terminator.
    std::memcpy(out, r.data(), n);
    out[n] = 0;
    return out;
}

// Height is tried first: 200 x 100 in a 100 x 80 box gives 160 x 80, too wide, so it becomes 100 x
// 50. A zero or negative picture size gives 0 x 0, which also avoids dividing by zero.
void fit_picture(int w, int h, float box_w, float box_h, float* out_w, float* out_h) {
    float dw = 0, dh = 0;
    if (w > 0 && h > 0) {
        dh = box_h;
        dw = box_h * static_cast<float>(w) / static_cast<float>(h);
        if (dw > box_w) {
            dw = box_w;
            dh = box_w * static_cast<float>(h) / static_cast<float>(w);
        }
    }
    *out_w = dw;
    *out_h = dh;
}

void draw_cover_image(const LauncherTexture& texture, float box_height, float box_width) {
    const LauncherTheme* t = panel_theme();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float line_x = ImGui::GetCursorPosX();
    const float avail = ImGui::GetContentRegionAvail().x;
    if (texture.id != 0 && texture.width > 0 && texture.height > 0) {
        float w = 0, h = 0;
        fit_picture(texture.width, texture.height, box_width, box_height, &w, &h);
        // The cursor must move before its screen position is read, or the picture would not be
        // centred. The clamp keeps one wider than the row at the line's start.
        ImGui::SetCursorPosX(line_x + std::max(0.0f, (avail - w) * 0.5f));
        const ImVec2 p = ImGui::GetCursorScreenPos();
        dl->AddImageRounded(reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(texture.id)), p,
                            ImVec2(p.x + w, p.y + h), ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE, 4.0f);
        dl->AddRect(p, ImVec2(p.x + w, p.y + h), u32(t->border), 4.0f, 0, 1.0f);
        ImGui::Dummy(ImVec2(w, h));
        return;
    }
    // The placeholder: a cartridge drawn on a card.
    const float h = box_height;
    const float w = std::min(box_width, 0.72f * h);
    ImGui::SetCursorPosX(line_x + std::max(0.0f, (avail - w) * 0.5f));
    const ImVec2 p = ImGui::GetCursorScreenPos();
    dl->AddRectFilled(p, ImVec2(p.x + w, p.y + h), u32(t->surface_alt), 6.0f);
    dl->AddRect(p, ImVec2(p.x + w, p.y + h), u32(t->border), 6.0f, 0, 1.0f);
    // The cartridge's parts are measured in u, so the drawing keeps its proportions at any card
    // size.
    const float u = 0.52f * w;
    const float lw = u, lh = 1.04f * u;
    const float lx = p.x + (w - lw) * 0.5f, ly = p.y + (h - lh) * 0.5f;
    dl->AddRectFilled(ImVec2(lx, ly), ImVec2(lx + lw, ly + lh), u32(t->accent_dim), 0.1f * u);
    for (float at : {0.20f, 0.44f, 0.68f}) {
        const float tx = lx + at * u;
        dl->AddRectFilled(ImVec2(tx, ly - 0.05f * lh), ImVec2(tx + 0.12f * u, ly + 0.10f * lh), u32(t->accent),
                          0.03f * u);
    }
    dl->AddRectFilled(ImVec2(lx + 0.16f * u, ly + 0.3f * lh), ImVec2(lx + lw - 0.16f * u, ly + lh - 0.16f * lh),
                      u32(t->surface), 0.04f * u);
    ImGui::Dummy(ImVec2(w, h));
}

void request_file_picker(LauncherModel* model, const char* title, std::vector<std::string> patterns,
                         const char* filter_label, PickDone done) {
    PanelPick r;
    if (title != nullptr) r.title = title;
    r.filters = std::move(patterns);
    if (filter_label != nullptr) r.filter_label = filter_label;
    r.on_done = std::move(done);
    dispatch_panel_pick(model, std::move(r));
}

void request_folder_picker(LauncherModel* model, const char* title, PickDone done) {
    PanelPick r;
    if (title != nullptr) r.title = title;
    r.mode = 2;
    r.on_done = std::move(done);
    dispatch_panel_pick(model, std::move(r));
}

void begin_growing_region(const char* id) {
    // This UI library's child regions cannot size themselves to their
    // content; a one-column table can, and keeps its cell's width.
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    // Read before the table opens, while the page's pushed width still applies. Zero lets the
    // table take the full row.
    const float width = window->DC.ItemWidthStack.Size > 0 ? ImGui::CalcItemWidth() : 0.0f;
    ImGui::PushID(id);
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImGui::GetStyle().WindowPadding);
    ImGui::BeginTable("##region", 1, ImGuiTableFlags_BordersOuter | ImGuiTableFlags_PadOuterX, ImVec2(width, 0));
    // Popped before any content is drawn, so tables inside the region keep the normal cell
    // padding.
    ImGui::PopStyleVar();
    ImGui::TableSetupColumn("c", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    ImGui::PushItemWidth(-1);
}

// Undoes the begin call's pushes in reverse order.
void end_growing_region() {
    ImGui::PopItemWidth();
    ImGui::EndTable();
    ImGui::PopID();
}

std::string normalize_path_text(const char* text) {
    std::string s = text != nullptr ? text : "";
    // Working bytewise is fine for UTF-8, where no byte of a multi-byte character equals a
    // backslash.
    for (char& c : s)
        if (c == '\\') c = '/';
    return s;
}
