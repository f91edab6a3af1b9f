// The dashboard's game panel: the cover gallery of the chosen disc (or
// the title card of a cartridge), the verdict, the file row, Browse, the
// BIOS notice, the status line and the MSU-1 offer.
#include <imgui.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "launcher/model/launcher_model.h"
#include "launcher/model/rom_patch.h"
#include "launcher/model/setting_accessors.h"
#include "launcher/panels/panel_draw.h"
#include "launcher/panels/panels.h"
#include "launcher/pickers/builtin_browser.h"
#include "launcher/pickers/native_dialogs.h"
#include "launcher/shell/frame_loop.h"
#include "launcher/shell/main_screen.h"
#include "launcher/shell/platform.h"
#include "launcher/shell/theme.h"

namespace {

ImVec4 v4(const LauncherColor& c) { return ImVec4(c.r, c.g, c.b, c.a); }

// State of one disc's cover pictures, kept from frame to frame. files lists every candidate found,
// while textures holds only those that loaded and fitted the pixel budget, so a position in one
// does not match the other. index points into textures.
struct CoverGallery {
    std::vector<LauncherTexture> textures;
    std::vector<std::string> files;
    // The serial the pictures were loaded for. draw_game_panel compares it with the model's serial
    // in each frame it has room for a disc's picture, and rebuilds on a difference.
    std::string key;
    unsigned index = 0;
    bool large_open = false;
};
// The one gallery, and the owner of its textures: they live until cover_gallery_reset releases
// them.
CoverGallery gallery;

// The serial becomes a folder name below the artwork root, so it may hold no separator and may not
// start with a dot. "AB_12-3.4" passes; "../x" fails on its first character, and "a/b" on the
// slash.
bool serial_usable(const std::string& s) {
    if (s.empty() || s.size() > 64 || s[0] == '.') return false;
    // The characters are read as unsigned because isalnum is undefined for negative values.
    for (unsigned char c : s)
        if (!std::isalnum(c) && c != '.' && c != '-' && c != '_') return false;
    return true;
}

// Replaces the gallery with the pictures of the current serial. The reset comes first because it
// releases the old textures and also wipes the key set right after it. The key is stored even when
// no picture turns up, so an empty folder is not searched again in the next frame.
void gallery_rebuild(const LauncherModel* m) {
    cover_gallery_reset();
    gallery.key = m->disc_serial;
    const char* dir = m->host != nullptr ? m->host->artwork_dir : nullptr;
    const std::string root =
        dir != nullptr && *dir != 0 ? std::string(dir) : artwork_root_for(launcher_asset_path(""));
    gallery.files = list_cover_images(root, gallery.key);
    uint64_t total = 0;
    for (const std::string& f : gallery.files) {
        LauncherTexture tex = load_texture_file(f.c_str());
        if (tex.id == 0) continue;
        // A refused picture leaves the total unchanged and is released at once, because the
        // gallery never takes it over. The loop goes on, so a smaller picture later in the order
        // can still fit.
        if (!cover_budget_admit(&total, tex.width, tex.height)) {
            texture_release(&tex);
            continue;
        }
        gallery.textures.push_back(tex);
    }
}

const char* noun_of(const LauncherModel* m) { return m->content_noun[0] != 0 ? m->content_noun : "ROM"; }

// The height the text takes once wrapped to the width. ImGui treats a wrap width of zero or less
// as no wrapping, hence the lower bound of 1.
float wrapped_height(const char* text, float width) {
    return ImGui::CalcTextSize(text, nullptr, false, std::max(1.0f, width)).y;
}

// Draws the picture, then moves the cursor back to lay a click area over it and arrows beside it,
// and at last returns to the place below the picture for the counter. An arrow changes the index
// after the texture was chosen, so the new picture appears in the next frame.
void draw_picture(const LauncherTexture& tex, float cover_h, int count) {
    const float avail = ImGui::GetContentRegionAvail().x;
    // Arrows appear only with two or more pictures, and the margin keeps the image clear of them.
    // With a frame height of 20 and 300 available, each margin is 24 and the picture gets 252.
    const float margin = count > 1 ? ImGui::GetFrameHeight() + 4 : 0;
    const float box_w = std::max(1.0f, avail - 2 * margin);
    float w = 0, h = 0;
    fit_picture(tex.width, tex.height, box_w, cover_h, &w, &h);
    const float x0 = ImGui::GetCursorPosX();
    const float y0 = ImGui::GetCursorPosY();
    ImGui::SetCursorPos(ImVec2(x0 + margin, y0));
    draw_cover_image(tex, cover_h, box_w);
    // Kept because the button and arrows below move the cursor; without it the counter and the
    // rest of the panel would be drawn over the picture.
    const ImVec2 after = ImGui::GetCursorPos();
    ImGui::SetCursorPos(ImVec2(x0 + (avail - w) * 0.5f, y0));
    // ImGui asserts on an invisible button with a zero side, so each side is at least 1.
    if (ImGui::InvisibleButton("##enlarge_cover", ImVec2(std::max(1.0f, w), std::max(1.0f, h)))) {
        gallery.large_open = true;
        ImGui::OpenPopup("Cover gallery");
    }
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Click to enlarge");
    if (count > 1) {
        const float ay = y0 + (h - ImGui::GetFrameHeight()) * 0.5f;
        ImGui::SetCursorPos(ImVec2(x0, ay));
        // Adding count before subtracting keeps the unsigned index from wrapping below zero: at
        // index 0 of 3, (0 + 3 - 1) % 3 gives 2, the last picture.
        if (ImGui::ArrowButton("##cover_previous", ImGuiDir_Left)) gallery.index = (gallery.index + count - 1) % count;
        ImGui::SetCursorPos(ImVec2(x0 + avail - ImGui::GetFrameHeight(), ay));
        if (ImGui::ArrowButton("##cover_next", ImGuiDir_Right)) gallery.index = (gallery.index + 1) % count;
    }
    ImGui::SetCursorPos(after);
    if (count > 1) {
        char counter[32];
        std::snprintf(counter, sizeof counter, "%u / %u", gallery.index + 1, static_cast<unsigned>(count));
        ImGui::SetCursorPosX(x0 + (avail - ImGui::CalcTextSize(counter).x) * 0.5f);
        ImGui::TextDisabled("%s", counter);
    }
}

// Draws the enlarged picture while its popup is open. The popup name is hashed with the current ID
// stack, so this must run at the same ID level as the OpenPopup calls in draw_picture and
// draw_game_panel.
void draw_large_view(const LauncherTexture& tex) {
    const ImGuiIO& io = ImGui::GetIO();
    // The size is applied only when the window appears, so the player can resize it afterwards.
    ImGui::SetNextWindowSize(ImVec2(io.DisplaySize.x * 0.8f, io.DisplaySize.y * 0.85f), ImGuiCond_Appearing);
    // The title bar's close button clears large_open through this pointer. When the call returns
    // false, EndPopup must not be called.
    if (!ImGui::BeginPopupModal("Cover gallery", &gallery.large_open, ImGuiWindowFlags_NoSavedSettings)) return;
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    // Two rows of widget height are held back from the picture, which leaves room for the Close
    // button.
    const float box_h = std::max(1.0f, avail.y - 2 * ImGui::GetFrameHeightWithSpacing());
    float w = 0, h = 0;
    fit_picture(tex.width, tex.height, avail.x, box_h, &w, &h);
    const float y0 = ImGui::GetCursorPosY();
    draw_cover_image(tex, box_h, avail.x);
    const ImVec2 after = ImGui::GetCursorPos();
    ImGui::SetCursorPos(ImVec2(ImGui::GetCursorPosX() + (avail.x - w) * 0.5f, y0));
    ImGui::InvisibleButton("##large_cover", ImVec2(std::max(1.0f, w), std::max(1.0f, h)));
    ImGui::SetCursorPos(after);
    if (ImGui::Button("Close")) {
        // Closing the popup is not enough: draw_game_panel opens it again for as long as
        // large_open is set.
        gallery.large_open = false;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// The content picker's patterns and label as the picker calls take them.
struct ContentFilter {
    // Member order matters here. label is declared before texts, so it is already constructed when
    // content_picker_patterns writes to it while texts is being initialised.
    explicit ContentFilter(const LauncherModel* m) : texts(content_picker_patterns(m, &label)) {
        for (const std::string& t : texts) patterns.push_back(t.c_str());
    }
    int count() const { return static_cast<int>(patterns.size()); }
    const char* label_text() const { return label.empty() ? nullptr : label.c_str(); }
    std::string label;
    std::vector<std::string> texts;
    // Pointers into the strings of texts. They hold only while this object lives and texts is
    // unchanged, and a copy of the object would still point into the source's strings.
    std::vector<const char*> patterns;
};

// Asks for a new file through the common picker request. With two or more discs and one selected,
// the title carries its number, for example "Select Disc 2" for the noun "Disc"; a number below 1
// falls back to the plain title.
void browse_for_content(LauncherModel* m) {
    const char* noun = noun_of(m);
    const int count = m->disc_count;
    const int current = m->current_disc;
    char title[96];
    const int number = count >= 2 && current >= 0 ? launcher_disc_number(m, current) : 0;
    if (number >= 1) std::snprintf(title, sizeof title, "Select %s %d", noun, number);
    else std::snprintf(title, sizeof title, "Select %s", noun);
    const ContentFilter filter(m);
    request_rom_picker(m, title, filter.patterns.data(), filter.count(), filter.label_text(), false);
}

// The note above the "(built-in)" Browse row, or null when the row is not
// shown: the player forced the built-in browser (Browse already leads to it)
// or a desktop dialog program is there and has not failed.
const char* builtin_row_note(const LauncherModel* m) {
    if (m->content_locked || builtin_picker_forced()) return nullptr;
    // Failure is tested before availability: a dialog program can be present and still have
    // failed, and then the row is needed.
    if (native_picker_failed) return "The desktop file picker could not run.";
    if (native_picker_available()) return nullptr;
    return "No desktop file picker (zenity/kdialog) found.";
}

// Goes straight to the built-in browser instead of through request_rom_picker. The callback keeps
// the bare model pointer, so the model must outlive the browser, and a null path loads nothing.
void browse_builtin(LauncherModel* m, const char* noun) {
    char title[96];
    std::snprintf(title, sizeof title, "Select %s", noun);
    const ContentFilter filter(m);
    PickerRequest r = build_picker_request(m, title, filter.patterns.data(), filter.count(), filter.label_text(), false);
    r.on_done = [m](const char* path) {
        if (path != nullptr) content_load_and_identify(m, path);
    };
    launch_builtin_browser(m, std::move(r));
    picker_request_reset(&r);
}

}  // namespace

// Normalises the base and drops a trailing separator before adding the folder: "data/./ui/"
// becomes "data/ui/artwork". An empty base gives a relative path.
std::string artwork_root_for(const std::string& base) {
    std::filesystem::path p = std::filesystem::path(base).lexically_normal();
    if (!p.empty() && p.filename().empty()) p = p.parent_path();
    return (p / "artwork").string();
}

// Orders covers by words in the file name alone, in any letter case; folder names do not count.
// The first match wins, so "Disc_Front.png" ranks 0, not 2, and names with none of the words come
// last.
int artwork_rank(const std::string& path) {
    std::string name = std::filesystem::path(path).filename().string();
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name.find("front") != std::string::npos) return 0;
    if (name.find("back") != std::string::npos) return 1;
    if (name.find("disc") != std::string::npos) return 2;
    return 3;
}

bool artwork_before(const std::string& a, const std::string& b) {
    const int ra = artwork_rank(a), rb = artwork_rank(b);
    // Equal ranks fall through to the path, so the order does not depend on how the file system
    // lists the folder. "b_front.png" comes before "a_back.png".
    if (ra != rb) return ra < rb;
    return a < b;  // std::string compares bytes as unsigned characters
}

// Returns the sorted pictures directly inside the serial's folder, without entering subfolders. An
// unusable serial, a missing folder or an exception gives an empty list, so the caller has no
// error to handle.
std::vector<std::string> list_cover_images(const std::string& root, const std::string& serial) {
    std::vector<std::string> out;
    if (!serial_usable(serial)) return out;
    try {
        namespace fs = std::filesystem;
        const fs::path folder = fs::absolute(fs::path(root) / serial).lexically_normal();
        std::error_code ec;
        // With the error code given, a missing folder does not throw; it sets ec and the loop is
        // never entered. An error while stepping ends the loop but keeps the files found so far.
        fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            // A separate code for each file, so one unreadable entry is skipped without ending the
            // search through ec.
            std::error_code e2;
            if (it->is_directory(e2) || !it->is_regular_file(e2)) continue;
            std::string ext = it->path().extension().string();
            for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (ext != ".png" && ext != ".jpg" && ext != ".jpeg" && ext != ".tga") continue;
            const uintmax_t size = it->file_size(e2);
            // The limit is 32 * 1024 * 1024 bytes, and a file of exactly that size is still
            // accepted. The test comes before any decoding.
            if (e2 || size > 33554432) continue;
            out.push_back(it->path().string());
        }
        std::sort(out.begin(), out.end(), artwork_before);
    } catch (const std::exception&) {
        // Drops a partial list, which may not have been sorted yet.
        out.clear();
    }
    return out;
}

// Adds a picture to the running pixel total if it still fits; a total that lands exactly on the
// budget is accepted. A refusal leaves the total as it was.
bool cover_budget_admit(uint64_t* total, int width, int height) {
    if (width <= 0 || height <= 0) return false;
    // Both sides are widened before multiplying: 50000 by 50000 is 2500000000 pixels, too many for
    // a 32-bit int. The test above keeps negative sizes from turning into huge unsigned values.
    const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    if (*total + pixels > kCoverPixelBudget) return false;
    *total += pixels;
    return true;
}

void cover_gallery_reset() {
    // Textures are released before the vector is cleared, since clearing only forgets their ids.
    for (LauncherTexture& t : gallery.textures) texture_release(&t);
    gallery.textures.clear();
    gallery.files.clear();
    gallery.key.clear();
    gallery.index = 0;
    gallery.large_open = false;
}

void draw_game_panel(LauncherModel* m, const LauncherTheme* t) {
    const ConsoleProfile* p = m->profile;
    const bool disc = p != nullptr && p->disc_based == 1;
    const ImVec2 size = game_column_alone ? ImVec2(0, ImGui::GetContentRegionAvail().y) : ImVec2(0, 0);
    // This UI library's child regions cannot grow with their content: the
    // growing form is a bordered group.
    const bool child = game_column_alone;
    if (child) {
        if (!ImGui::BeginChild("game", size, true)) {
            // ImGui wants EndChild even when BeginChild returns false.
            ImGui::EndChild();
            return;
        }
    } else {
        begin_growing_region("game");
    }
    const float panel_w = ImGui::GetContentRegionAvail().x;
    const char* noun = noun_of(m);

    // Room for the picture.
    float reserve = disc ? 372 : 198;
    if (m->disc_count > 1) reserve += 62;
    if (m->has_battery_save) reserve += 96;
    if (m->host != nullptr && (m->host->password_text_path != nullptr || m->host->password_save_path != nullptr))
        reserve += 96;
    if (companion_missing(m)) reserve += 110;
    if (m->msu1_offer == 1) reserve += 198;
    if (builtin_row_note(m) != nullptr) reserve += 84;
    if (m->status_message[0] != 0)
        reserve += wrapped_height(m->status_message, panel_w) + ImGui::GetStyle().ItemSpacing.y;
    if (!disc && m->content_message[0] != 0) reserve += wrapped_height(m->content_message, panel_w) + 40;
    float cover_h = dashboard_body_height - 2 * ImGui::GetStyle().WindowPadding.y - reserve;
    if (cover_h > 368) cover_h = 368;

    // Below 96 the picture and the gap after it are left out altogether, and the enlarged view
    // with them.
    if (cover_h >= 96) {
        if (disc) {
            if (gallery.key != m->disc_serial) gallery_rebuild(m);
            const int count = static_cast<int>(gallery.textures.size());
            // A rebuild can leave fewer pictures than the index expects. The bound of at least 1
            // lets index 0 stand for an empty gallery.
            if (gallery.index >= static_cast<unsigned>(std::max(count, 1))) gallery.index = 0;
            // Without covers the general box art stands in and is drawn with a count of 0, so it
            // has no arrows or counter. The message below appears only when that texture is
            // missing too.
            const LauncherTexture& shown = count > 0 ? gallery.textures[gallery.index] : launcher_textures.box_art;
            if (shown.id == 0) {
                draw_cover_image(shown, cover_h, panel_w);
                ImGui::PushTextWrapPos(0.0f);
                ImGui::TextDisabled("No readable cover images in this folder.");
                ImGui::PopTextWrapPos();
            } else {
                draw_picture(shown, cover_h, count);
                // Keeps the popup and the flag in step: while large_open is set, a popup that is
                // no longer open is opened again.
                if (gallery.large_open && !ImGui::IsPopupOpen("Cover gallery")) ImGui::OpenPopup("Cover gallery");
                draw_large_view(shown);
            }
        } else {
            draw_cover_image(launcher_textures.box_art, cover_h, panel_w);
        }
        ImGui::Dummy(ImVec2(1, 10));
    }

    // Verdict.
    if (disc) {
        draw_disc_selection(m, t, panel_w);
    } else {
        char verdict[64];
        content_verdict_text(m, verdict, sizeof verdict);
        const bool verified = m->content_loaded && m->content_verdict == 1;
        // Width of the mark, the gap and the text, used to centre the line. In a panel of 300 with
        // a font size of 16 and a text of 118, the line is 140 wide and starts 80 in; a line too
        // wide starts at the left edge.
        const float line_w = ImGui::GetFontSize() + 6 + ImGui::CalcTextSize(verdict).x;
        ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (panel_w - line_w) * 0.5f));
        draw_check_mark(verified, t);
        ImGui::SameLine(0, 6);
        ImGui::TextColored(v4(verified ? t->ok : t->warn), "%s", verdict);
        if (m->content_message[0] != 0) {
            ImGui::PushTextWrapPos(0.0f);
            ImGui::TextColored(v4(t->text_dim), "%s", m->content_message);
            ImGui::PopTextWrapPos();
            if (ImGui::SmallButton("Copy details")) {
                char details[2048];
                content_details_text(m, details, sizeof details);
                ImGui::SetClipboardText(details);
            }
            if (ImGui::IsItemHovered()) ImGui::SetTooltip("Copy this file's checksums and the required ROM");
        }
    }

    // File table.
    ImGui::Dummy(ImVec2(1, 10));
    if (ImGui::BeginTable("meta", 2, ImGuiTableFlags_SizingStretchProp)) {
        ImGui::TableSetupColumn("k", ImGuiTableColumnFlags_WidthFixed, 76);
        ImGui::TableSetupColumn("v", ImGuiTableColumnFlags_WidthStretch);
        auto row = [&](const char* k, const char* v) {
            ImGui::TableNextRow();
            ImGui::TableSetColumnIndex(0);
            ImGui::TextColored(v4(t->text_dim), "%s", k);
            ImGui::TableSetColumnIndex(1);
            ImGui::TextUnformatted(v);
        };
        if (!disc && m->subtitle[0] != 0) row("Region", m->subtitle);
        row("File", m->content_name);
        ImGui::EndTable();
    }

    // Browse.
    ImGui::Dummy(ImVec2(1, 12));
    if (m->content_locked) {
        ImGui::PushTextWrapPos(0.0f);
        ImGui::TextDisabled("This disc was chosen before the game started. To change it, quit and start again.");
        ImGui::PopTextWrapPos();
    } else {
        char label[96];
        const int number = m->disc_count >= 2 && m->current_disc >= 0 ? launcher_disc_number(m, m->current_disc) : 0;
        if (number >= 1) std::snprintf(label, sizeof label, "%s %s %d", "Browse For", noun, number);
        else std::snprintf(label, sizeof label, "%s %s", "Browse For", noun);
        // Limits the label to 47 characters. A shorter label already ends earlier and is
        // unaffected.
        label[47] = 0;
        if (ImGui::Button(label, ImVec2(-1, 34))) browse_for_content(m);
    }
    // The built-in browser, offered when no desktop dialog can serve.
    if (const char* note = builtin_row_note(m)) {
        ImGui::PushTextWrapPos(0.0f);
        ImGui::TextColored(v4(t->text_dim), "%s", note);
        ImGui::PopTextWrapPos();
        char label[80];
        std::snprintf(label, sizeof label, "%s %s (built-in)", "Browse For", noun);
        label[63] = 0;
        if (ImGui::Button(label, ImVec2(-1, 28))) browse_builtin(m, noun);
    }

    // Companion notice.
    if (companion_missing(m)) {
        ImGui::Dummy(ImVec2(1, 10));
        ImGui::PushTextWrapPos(0.0f);
        ImGui::TextColored(v4(t->warn), "%s %s", m->companion_name, "required");
        if (m->bios_message[0] != 0) ImGui::TextColored(v4(t->text_dim), "%s", m->bios_message);
        ImGui::TextColored(v4(t->text_dim), "Select it in Settings > System.");
        ImGui::PopTextWrapPos();
    }
    // Status line.
    if (m->status_message[0] != 0) {
        ImGui::PushTextWrapPos(0.0f);
        ImGui::TextColored(v4(t->warn), "%s", m->status_message);
        ImGui::PopTextWrapPos();
    }
    // MSU-1 offer (cartridge consoles).
    if (m->msu1_offer == 1) {
        ImGui::Dummy(ImVec2(1, 10));
        ImGui::PushStyleColor(ImGuiCol_ChildBg, v4(t->surface_alt));
        ImGui::PushStyleColor(ImGuiCol_Border, v4(t->warn));
        // The block has a fixed height of 170, so a long offer text from the host can push the
        // buttons out of view.
        ImGui::BeginChild("msu1_patch_block", ImVec2(0, 170), true, ImGuiWindowFlags_NoScrollbar);
        ImGui::TextColored(v4(t->warn), "MSU-1 patch available");
        const char* offer = m->host != nullptr ? m->host->msu1_offer_text : nullptr;
        ImGui::PushTextWrapPos(0.0f);
        ImGui::TextColored(v4(t->text_dim), "%s",
                           offer != nullptr && *offer != 0
                               ? offer
                               : "An MSU-1 patch exists for this game. Patch a copy beside your ROM (the original is "
                                 "never modified)?");
        ImGui::PopTextWrapPos();
        ImGui::Dummy(ImVec2(1, 8));
        if (ImGui::Button("Patch ROM", ImVec2(-1, 32))) write_patched_rom(m);
        ImGui::Dummy(ImVec2(1, t->space_xs));
        if (ImGui::Button("Skip (Play Unpatched)", ImVec2(-1, 32))) msu1_offer_skip(m);
        ImGui::EndChild();
        // Takes off both colours pushed before the block; the count must follow the number of
        // pushes.
        ImGui::PopStyleColor(2);
    }

    if (child) ImGui::EndChild();
    else end_growing_region();
}
