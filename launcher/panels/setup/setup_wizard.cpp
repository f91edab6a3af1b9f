// The first-run setup of a build host: a modal over the main screen that
// walks the player through the BIOS, the game's disc (or every disc of a
// set) and the step that generates the game from it, with the build tools
// page before it when the host offers a portable toolchain, and the BIOS
// picker the settings page shares.
#include <SDL.h>
#include <imgui.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <string>

#include "launcher/model/launcher_jobs.h"
#include "launcher/model/launcher_model.h"
#include "launcher/panels/panel_draw.h"
#include "launcher/panels/panels.h"
#include "launcher/shell/frame_loop.h"
#include "launcher/shell/theme.h"

namespace {

// Runs the first-run setup as a modal. On each frame draw_setup_wizard_modal polls the running job
// and then shows its progress, an embedded file picker, the build tools page or the setup page.
// The setup page stacks numbered steps in a scrolling region, with the buttons beneath it. Pickers
// are queued with a callback that writes the choice into the model, which must therefore outlive
// them, and the page shows the result when next drawn. Pages report a started job upwards so the
// popup can close before the progress view takes over.
ImVec4 v4(const LauncherColor& c) { return ImVec4(c.r, c.g, c.b, c.a); }

// Picks the wording and the pickers' file types; whether a BIOS or a disc is needed comes from the
// model, not from this.
enum class Kind { PlayStation, GameBoyAdvance, SuperNintendo, Other };

// Raises the case of text alone, so word has to be given in capitals. A null text is treated as
// empty.
bool contains_nocase(const char* text, const char* word) {
    std::string a = text != nullptr ? text : "", b = word;
    for (char& c : a) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return a.find(b) != std::string::npos;
}

// Goes by the system's display name, long or short form, and the first match wins. A name that
// fits none becomes Other, which gets the general wording.
Kind console_kind(const LauncherModel* m) {
    const char* n = m->system_name;
    if (contains_nocase(n, "PLAYSTATION") || contains_nocase(n, "PSX") || contains_nocase(n, "PS1"))
        return Kind::PlayStation;
    if (contains_nocase(n, "GAME BOY ADVANCE") || contains_nocase(n, "GBA")) return Kind::GameBoyAdvance;
    if (contains_nocase(n, "SUPER NINTENDO") || contains_nocase(n, "SNES")) return Kind::SuperNintendo;
    return Kind::Other;
}

// Stands in a default config when the model has no host, so the pages can test callbacks and flags
// directly.
const LauncherHostConfig& host_of(const LauncherModel* m) {
    static const LauncherHostConfig none{};
    return m->host != nullptr ? *m->host : none;
}

// Treats null and empty alike, so a host can leave a text out either way.
const char* or_text(const char* text, const char* fallback) { return text != nullptr && *text != 0 ? text : fallback; }

// TextWrapped takes no colour, hence the pushed style. The text goes through "%s", so a percent
// sign in it is printed as it is.
void wrapped(const LauncherColor& c, const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, v4(c));
    ImGui::TextWrapped("%s", text);
    ImGui::PopStyleColor();
}

// A path shown in a row: cut from the front to the row's limit.
void path_text(const LauncherColor& c, const char* path, float limit) {
    char shown[1024];
    // The limit is in pixels and comes from the caller, which knows what else stands on the row.
    ellipsize_left(path, shown, sizeof shown, limit);
    ImGui::TextColored(v4(c), "%s", shown);
}

// Ends with SameLine, so the caller has to draw the value that belongs to the tag next.
void status_tag(const LauncherTheme* t, bool ok) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(v4(ok ? t->ok : t->warn), "%s", ok ? "OK" : "Needed");
    ImGui::SameLine();
}

void tooltip_text(const char* text) {
    ImGui::BeginTooltip();
    // The wrap width follows the font: 32 line heights is 544 pixels at a line height of 17.
    ImGui::PushTextWrapPos(32 * ImGui::GetTextLineHeight());
    ImGui::TextUnformatted(text);
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
}

constexpr const char* kDumpTool = "redumper";
constexpr const char* kDumpToolUrl = "https://github.com/superg/redumper";

// A link: accent_alt text that opens a web address; its tooltip names it.
void web_link(const char* label, const char* url) {
    // Takes the theme from the panel code because its callers pass just a label and an address.
    const LauncherTheme* t = panel_theme();
    ImGui::TextColored(v4(t->accent_alt), "%s", label);
    if (ImGui::IsItemHovered()) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        ImGui::SetTooltip("%s", url);
    }
    // Both this and the hover test refer to the label drawn above, so no other item may be put
    // between them.
    if (ImGui::IsItemClicked()) SDL_OpenURL(url);
}

// Fills in the patterns that fit the model's content. The label comes back through the out
// parameter, and when it is empty the pick keeps the filter label it already had.
void content_filters(const LauncherModel* m, PanelPick* r) {
    std::string label;
    r->filters = content_picker_patterns(m, &label);
    if (!label.empty()) r->filter_label = label;
}

// Opens the picker inside the popup. A null path changes nothing; a chosen one is loaded and
// identified at once, which is what the game step's status is read from.
void request_content(LauncherModel* m, const char* title) {
    PanelPick r;
    r.title = title;
    content_filters(m, &r);
    r.embedded = true;
    r.on_done = [m](const char* path) {
        if (path != nullptr) content_load_and_identify(m, path);
    };
    dispatch_panel_pick(m, std::move(r));
}

// Lets the player choose the file for one disc of a set. The index is captured by value, because
// the callback runs after this function has returned.
void request_disc_slot(LauncherModel* m, int index) {
    PanelPick r;
    char title[96];
    std::snprintf(title, sizeof title, "Select %s (.cue/.bin/.iso/.car/.chd)", launcher_disc_label(m, index));
    r.title = title;
    r.filters = {"*.cue", "*.bin", "*.img", "*.iso", "*.car", "*.chd"};
    r.filter_label = "Disc image (.cue .bin .img .iso .car .chd)";
    r.embedded = true;
    r.on_done = [m, index](const char* path) {
        // The slot is checked when the answer arrives, not when the picker opens, so a disc count
        // that changed in the meantime cannot lead to a write outside disc_paths.
        if (path == nullptr || index < 0 || index >= m->disc_count) return;
        std::snprintf(m->disc_paths[index], sizeof m->disc_paths[index], "%s", path);
        // Other slots just record their path; the current disc is also loaded, as it is the one
        // the content fields describe.
        if (index == m->current_disc) content_load_and_identify(m, path);
    };
    dispatch_panel_pick(m, std::move(r));
}

// The job's status line and the error line under the steps.
void status_lines(const LauncherModel* m, const LauncherTheme* t) {
    // Progress is drawn in the ok colour and the status message in the warning colour. Either can
    // be empty and then takes no room, while the closing gap is drawn regardless.
    if (m->job_progress_text[0] != 0) {
        ImGui::Dummy(ImVec2(1, 8));
        wrapped(t->ok, m->job_progress_text);
    }
    if (m->status_message[0] != 0) {
        ImGui::Dummy(ImVec2(1, 6));
        wrapped(t->warn, m->status_message);
    }
    ImGui::Dummy(ImVec2(1, 14));
}

// Says whether the setup page shows its generate step. A build that is already set up has none,
// and otherwise the host must supply at least one of the two callbacks.
bool generate_possible(const LauncherModel* m) {
    if (setup_ready_build(m)) return false;
    const LauncherHostConfig& h = host_of(m);
    return h.tool_action != nullptr || h.generate != nullptr;
}

// Content counts when it is loaded, has a path and has a size text other than "--". The game
// step's status and the generate button both rely on this.
bool content_sized(const LauncherModel* m) {
    return m->content_loaded && m->content_path[0] != 0 && std::strcmp(m->content_size_text, "--") != 0;
}

// Chooses the title and introduction from two questions: is the build already generated, and does
// the chosen BIOS need preparing. Preparing comes first, so even a ready build gets one of the
// last two texts while its BIOS has to be prepared or built in.
void heading(LauncherModel* m, const LauncherTheme* t, Kind kind) {
    const char* title = m->title[0] != 0 ? m->title : "this game";
    const char* noun = m->content_noun[0] != 0 ? m->content_noun : "ROM";
    char head[160], text[640];
    const bool prepare = bios_needs_prepare(m);
    if (setup_ready_build(m) && !prepare) {
        if (m->bios_required) std::snprintf(head, sizeof head, "Confirm BIOS and %s", noun);
        else std::snprintf(head, sizeof head, "Confirm %s", noun);
        if (m->bios_required && kind == Kind::PlayStation)
            std::snprintf(text, sizeof text,
                          "This build is already generated. Select a PlayStation BIOS (or keep OpenBIOS) and its "
                          "disc (a .cue with its .bin tracks, an .iso or a .chd) so %s can launch. Your previous disc/BIOS picks "
                          "were cleared from settings.",
                          title);
        else if (m->bios_required)
            std::snprintf(text, sizeof text,
                          "This build is already ready. Confirm a BIOS image and a playable %s below \xe2\x80\x94 "
                          "previous picks were cleared from settings.",
                          noun);
        else
            std::snprintf(text, sizeof text,
                          "This build is already ready. Confirm a playable %s below \xe2\x80\x94 the previous pick "
                          "was cleared from settings.",
                          noun);
    } else if (!prepare) {
        std::snprintf(head, sizeof head, "Setup required");
        // All the forms take the title and then the noun, in that order, because one snprintf
        // below fills whichever was chosen. A new form must keep both placeholders.
        const char* generic = "%s needs a playable %s before you can launch. Pick your file below (you must legally "
                              "own this dump).";
        const char* form = generic;
        // Consoles that need no BIOS keep the general form, apart from the Super Nintendo, whose
        // form does not mention one.
        if (kind == Kind::PlayStation && m->bios_required)
            form = "%s needs a %s to launch. You must legally own the dumps.";
        else if (kind == Kind::GameBoyAdvance && m->bios_required)
            form = "%s needs a Game Boy Advance BIOS dump and a playable %s before you can launch. Pick both below "
                   "(you must legally own these dumps).";
        else if (kind == Kind::SuperNintendo)
            form = "%s needs a playable Super Nintendo %s before you can launch. Pick your file below (you must "
                   "legally own this dump).";
        else if (kind == Kind::Other && m->bios_required)
            form = "%s needs a BIOS image and a playable %s before you can launch. Pick both below (you must legally "
                   "own these dumps).";
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        std::snprintf(text, sizeof text, form, title, noun);
#pragma GCC diagnostic pop
    } else if (bios_prepare_offered(m)) {
        std::snprintf(head, sizeof head, "%s", bios_prepare_title_text(m));
        std::snprintf(text, sizeof text, "%s", bios_prepare_help_text(m));
    } else {
        std::snprintf(head, sizeof head, "Rebuild required for this BIOS");
        std::snprintf(text, sizeof text,
                      "%s was built against a different BIOS. Keep your selection below and choose Generate & "
                      "rebuild to compile this one in (you need a disc image for that), or switch back to OpenBIOS "
                      "to play now.",
                      title);
    }
    ImGui::TextColored(v4(t->accent), "%s", head);
    wrapped(t->text_dim, text);
    ImGui::Dummy(ImVec2(1, 10));
}

// Shown by setup_page when the model requires a BIOS, and always as step 1. For the PlayStation
// the step is worded as optional, because OpenBIOS stands in when no path is stored.
void bios_step(LauncherModel* m, const LauncherTheme* t, Kind kind) {
    const bool psx = kind == Kind::PlayStation;
    ImGui::TextUnformatted(kind == Kind::GameBoyAdvance ? "1. GBA BIOS (required)"
                           : psx                        ? "1. PlayStation BIOS (optional)"
                                                        : "1. BIOS");
    wrapped(t->text_dim,
            psx ? "Optional \xe2\x80\x94 OpenBIOS is used unless you browse for a retail dump (exactly 512 KB)."
            : kind == Kind::GameBoyAdvance
                ? "Browse for gba_bios.bin, the 16 KB Game Boy Advance BIOS dump (SHA-1 starting 300c20df). Setup "
                  "packages do not ship a redistributable GBA BIOS."
                : "Browse for a BIOS image required by this console.");
    status_tag(t, m->bios_usable != 0);
    const char* path = m->settings.bios_path;
    // A stored path is cut to 300 pixels; with none, the PlayStation names OpenBIOS and the others
    // say that nothing is selected.
    if (path[0] != 0) path_text(t->text, path, 300);
    else ImGui::TextColored(v4(t->text_dim), "%s", psx ? "OpenBIOS" : "(none selected)");
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(12, 6));
    // The "##setup" part is not displayed but gives the button an id of its own. The true passed
    // below asks for the picker embedded in this popup.
    if (ImGui::Button("Browse BIOS##setup", ImVec2(120, 32)))
        request_bios_picker(m,
                            kind == Kind::GameBoyAdvance ? "Select GBA BIOS (gba_bios.bin)"
                            : psx                        ? "Select PlayStation BIOS (SCPH1001.BIN)"
                                                         : "Select BIOS file",
                            true);
    if (psx) {
        ImGui::SameLine();
        // Without a stored path OpenBIOS is already in use, so the button is off and its tooltip
        // says so.
        ImGui::BeginDisabled(path[0] == 0);
        if (ImGui::Button("Use OpenBIOS##setup", ImVec2(128, 32))) verify_bios(m, "");
        ImGui::EndDisabled();
        if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
            ImGui::SetTooltip("%s", path[0] == 0 ? "OpenBIOS is already selected." : "Switch to bundled OpenBIOS (no rebuild).");
    }
    ImGui::PopStyleVar();
    // A checksum mismatch or an offered action turns the message to the warning colour; other
    // messages stay dim.
    if (m->bios_message[0] != 0)
        wrapped(m->bios_crc_mismatch || m->bios_action_offered ? t->warn : t->text_dim, m->bios_message);
    ImGui::Dummy(ImVec2(1, 12));
}

// The step for a game with fewer than two discs. The number is passed in because it depends on
// whether the BIOS step came before.
void game_step(LauncherModel* m, const LauncherTheme* t, Kind kind, int step) {
    const char* noun = m->content_noun[0] != 0 ? m->content_noun : "ROM";
    ImGui::Text("%d. %s image", step, noun);
    if (kind == Kind::PlayStation) {
        char note[768];
        std::snprintf(note, sizeof note,
                      "NOTE: kestrelix plays a .cue with its .bin tracks, a single-file .iso or .bin, a .chd "
                      "compressed dump, or an official re-release image (.car, e.g. from a digital re-release). A "
                      "disc with CD audio needs all its tracks: its .cue with every .bin, or a .chd; a single .iso "
                      "holds the data track only. To dump your own disc, %s (%s) reads it into a .cue with its .bin "
                      "tracks.",
                      kDumpTool, kDumpToolUrl);
        wrapped(t->text_dim, note);
        char label[64];
        std::snprintf(label, sizeof label, "Open %s", kDumpTool);
        web_link(label, kDumpToolUrl);
    } else {
        wrapped(t->text_dim, kind == Kind::GameBoyAdvance ? "Select your verified Game Boy Advance ROM (.gba)."
                             : kind == Kind::SuperNintendo ? "Select your Super Nintendo ROM (.sfc / .smc)."
                                                           : "Select your game ROM file.");
    }
    const bool disc = m->profile != nullptr && m->profile->disc_based;
    bool ok = content_sized(m);
    // For a disc, being loaded is not enough: the verdict must also be neither 0 nor 3. Profiles
    // that are not disc based skip this test.
    if (ok && disc) ok = m->disc_verdict != 0 && m->disc_verdict != 3;
    status_tag(t, ok);
    if (m->content_path[0] != 0) path_text(t->text, m->content_path, 360);
    else ImGui::TextColored(v4(t->text_dim), "(none selected)");
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(12, 6));
    char button[64], title[96];
    // The noun fills the button's caption, so a model whose noun is "Disc" gets "Browse Disc";
    // "ROM" is used when it has none.
    std::snprintf(button, sizeof button, "Browse %s##setup", noun);
    if (ImGui::Button(button, ImVec2(128, 32))) {
        if (kind == Kind::PlayStation) std::snprintf(title, sizeof title, "Select %s (.cue/.bin/.iso/.car/.chd)", noun);
        else std::snprintf(title, sizeof title, "Select %s", noun);
        request_content(m, title);
    }
    ImGui::PopStyleVar();
    if (disc) draw_disc_selection(m, t, ImGui::GetContentRegionAvail().x);
    if (kind == Kind::PlayStation && m->content_path[0] != 0) {
        // Looks at the extension after the last dot, ignoring case, so "Game (Track 1).BIN" brings
        // up the hint. It is advice only and does not affect the status or Continue.
        const char* dot = std::strrchr(m->content_path, '.');
        if (dot != nullptr && (strcasecmp(dot, ".bin") == 0 || strcasecmp(dot, ".img") == 0)) {
            char warn[256];
            std::snprintf(warn, sizeof warn,
                          "You picked a track image (%s). Prefer the matching .cue in the same folder so multitrack "
                          "discs are handled correctly.",
                          dot);
            wrapped(t->warn, warn);
        }
    }
}

// The step for a set of two or more discs: a line with the count, a box with one row per disc, and
// a button that looks for the missing ones once a first disc is known.
void discs_step(LauncherModel* m, const LauncherTheme* t, int step) {
    const int count = m->disc_count;
    const int located = launcher_discs_present(m);
    ImGui::Text("%d. Disc images (%d)", step, count);
    ImGui::TextColored(v4(located < count ? t->warn : t->ok), "%d of %d located", located, count);
    ImGui::SameLine();
    ImGui::TextColored(v4(t->text_dim), "- all discs are required.");
    ImGui::SameLine();
    ImGui::TextColored(v4(t->text_dim), "(?)");
    if (ImGui::IsItemHovered()) {
        char tip[1024];
        std::snprintf(tip, sizeof tip,
                      "kestrelix plays a .cue with its .bin tracks, a single-file .iso or .bin, a .chd compressed "
                      "dump, or an official re-release image (.car, e.g. from a digital re-release).\n\nA disc with "
                      "CD audio needs all its tracks (the .cue with every .bin, or a .chd); a single .iso holds the "
                      "data track only. Redump-style dumps are the usual source; %s (%s) makes one from the original "
                      "disc.\n\nAlways point Generate at the .cue when one exists.",
                      kDumpTool, kDumpToolUrl);
        tooltip_text(tip);
    }
    // The box has no scrollbar, so its height is worked out to hold all the rows. Four discs at 27
    // each with a padding of 8 make 4 * 27 + 16 = 124.
    const float h = count * ImGui::GetFrameHeightWithSpacing() + 2 * ImGui::GetStyle().WindowPadding.y;
    ImGui::BeginChild("##setup_discs", ImVec2(0, h), true, ImGuiWindowFlags_NoScrollbar);
    for (int i = 0; i < count; i++) {
        ImGui::PushID(i);
        ImGui::AlignTextToFramePadding();
        const float row_x = ImGui::GetCursorPosX();
        ImGui::TextUnformatted(launcher_disc_label(m, i));
        // Starts the paths 72 pixels after the labels so that they line up whatever the label's
        // length.
        ImGui::SameLine(row_x + 72);
        // Leaves 100 on the right: 88 for the Browse button and 12 of space.
        const float limit = ImGui::GetContentRegionAvail().x - 100;
        const char* name = launcher_disc_file_name(m, i);
        // A row has three states: a located file shows its path, a missing one with a known name
        // shows that name dimly as what to look for, and otherwise it reads "(not selected)".
        if (launcher_disc_present(m, i)) {
            path_text(t->text, launcher_disc_path(m, i), limit);
            if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", launcher_disc_path(m, i));
        } else if (name != nullptr && *name != 0) {
            path_text(t->text_dim, name, limit);
            if (ImGui::IsItemHovered()) ImGui::SetTooltip("Look for a file named:\n%s", name);
        } else {
            ImGui::TextColored(v4(t->text_dim), "(not selected)");
        }
        ImGui::SameLine();
        ImGui::SetCursorPosX(ImGui::GetWindowContentRegionMax().x - 88);
        if (ImGui::Button("Browse", ImVec2(88, 0))) request_disc_slot(m, i);
        ImGui::PopID();
    }
    ImGui::EndChild();
    // The search works from a disc already picked, so it needs at least one located, and there is
    // nothing to find once all are.
    const bool can_find = located >= 1 && located < count;
    ImGui::BeginDisabled(!can_find);
    if (ImGui::Button("Find other discs", ImVec2(150, 28))) {
        // The outcome goes into job_progress_text, which status_lines draws further down the page.
        const int found = launcher_find_other_discs(m);
        if (found > 0) std::snprintf(m->job_progress_text, sizeof m->job_progress_text, "Located %d more disc image(s).", found);
        else
            std::snprintf(m->job_progress_text, sizeof m->job_progress_text,
                          "No sibling disc images found next to the one you picked -- browse for them.");
    }
    ImGui::EndDisabled();
    // Explains the disabled button when no disc is located; with the full set located it is
    // disabled too, but shows no tooltip.
    if (located == 0 && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("Pick one disc first, then this looks for the rest.");
}

// Returns true when the click started a job.
bool generate_step(LauncherModel* m, const LauncherTheme* t, Kind kind, bool bios_shown) {
    const LauncherHostConfig& h = host_of(m);
    const bool psx = kind == Kind::PlayStation;
    // Has to follow the numbering in setup_page: the game step is 2 after a BIOS step and 1
    // without, and this one comes next.
    const int step = bios_shown ? 3 : 2;
    ImGui::Dummy(ImVec2(1, 12));
    if (h.generate_title != nullptr && *h.generate_title != 0) ImGui::Text("%d. %s", step, h.generate_title);
    else ImGui::Text("%d. %s", step, psx ? "Generate from disc" : "Convert raw dump (optional)");
    wrapped(t->text_dim,
            or_text(h.tool_help, psx ? "Uses the selected disc image (.cue + track .bin files, or a single-file "
                                       ".bin/.car) with the local SDK, then verifies digests against the game "
                                       "identity. Always point Generate at the .cue when one exists."
                                     : "If your disc image is a raw dump that this game cannot boot directly, "
                                       "convert it here. Output is written next to the game."));
    // The host's own label wins. After that, a host that offers a rebuild and supplies its
    // callback gets "Generate & rebuild", and the console decides between the last two.
    const char* label = or_text(h.tool_label, h.rebuild_offered && h.rebuild != nullptr ? "Generate & rebuild\xe2\x80\xa6"
                                              : psx ? "Prepare disc\xe2\x80\xa6"
                                                    : "Convert raw dump\xe2\x80\xa6");
    // With generate_offered set, the job runs on the content already picked, so the button waits
    // for it. Otherwise the click opens a picker and the job starts from its callback.
    if (m->generate_offered) {
        const bool ready = content_sized(m);
        ImGui::BeginDisabled(!ready);
        if (ImGui::Button(label, ImVec2(240, 32))) start_disc_prepare(m, m->content_path);
        ImGui::EndDisabled();
        if (!ready && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
            ImGui::SetTooltip("Select a verified %s first", m->content_noun[0] != 0 ? m->content_noun : "ROM");
    } else if (ImGui::Button(label, ImVec2(240, 32))) {
        PanelPick r;
        r.embedded = true;
        if (psx) {
            r.title = "Select disc (.cue/.bin/.iso/.car/.chd)";
            r.filters = {"*.cue", "*.bin", "*.iso", "*.car", "*.chd"};
            r.filter_label = "PlayStation disc (.cue/.bin/.iso/.car/.chd)";
        } else {
            r.title = "Select raw disc dump to convert";
            r.filters = {"*.cue", "*.iso", "*.bin", "*.img", "*.car", "*.chd", "*.*"};
            r.filter_label = "Disc dump";
        }
        r.on_done = [m](const char* path) {
            if (path != nullptr) start_disc_prepare(m, path);
        };
        dispatch_panel_pick(m, std::move(r));
    }
    // The modal does not draw this page while a job is running, so a set flag here means one was
    // started during this draw. Opening the picker alone leaves it clear.
    return m->job_running != 0;
}

// Words the reason for the tooltip of a disabled Continue; setup_can_continue makes the decision.
// The first obstacle found is the one named, and null means none of them applied.
const char* continue_blocker(const LauncherModel* m) {
    // Shared by all calls, so the returned text holds until the next call and should be used right
    // away.
    static char text[96];
    if (!m->content_loaded || m->content_path[0] == 0) {
        std::snprintf(text, sizeof text, "Select a %s first", m->content_noun[0] != 0 ? m->content_noun : "ROM");
        return text;
    }
    if (m->job_running) return "Wait for the current job to finish";
    // Tested before bios_usable, so a BIOS that waits to be prepared or built in gets the advice
    // that fits it and not the general line.
    if (m->bios_required && m->bios_action_offered)
        return bios_prepare_offered(m) ? "Prepare this BIOS first, or switch to OpenBIOS"
                                       : "Generate & rebuild with this BIOS first, or switch to OpenBIOS";
    if (m->bios_required && !m->bios_usable) return "BIOS check required";
    // Reached once the content and BIOS tests have passed, so for a disc game what still holds
    // Continue back is put down to the disc.
    if (m->profile != nullptr && m->profile->disc_based && !setup_can_continue(m))
        return "Disc mount / track layout not accepted";
    return nullptr;
}

// Returns true when the popup must end now (the wizard closed or a job
// took over).
bool setup_page(LauncherModel* m, const LauncherTheme* t) {
    const LauncherHostConfig& h = host_of(m);
    const Kind kind = console_kind(m);
    // The steps scroll in a region of their own above the buttons, so a
    // window too short for the whole page (1280 x 800 and smaller) still
    // shows Continue and Quit. The region takes the page's own height, as
    // measured when it was last drawn, up to what the popup's height limit
    // leaves beside the buttons.
    static float page_height = 0;
    const ImGuiStyle& style = ImGui::GetStyle();
    // What the popup's height limit leaves after its title bar, its padding, the 34 high buttons
    // and two gaps. At 800 high with a title bar of 25, padding of 8 and spacing of 4: 736 - 25 -
    // 16 - 34 - 8 = 653. The 0.92 has to match the size constraint in draw_setup_wizard_modal.
    const float limit = ImGui::GetMainViewport()->WorkSize.y * 0.92f - ImGui::GetFrameHeight() -
                        2 * style.WindowPadding.y - 34 - 2 * style.ItemSpacing.y;
    // Nothing has been measured on the first draw, so it takes the full limit; from then on a
    // short page gets just its own height.
    const float region = page_height > 0 ? std::min(page_height, limit) : limit;
    ImGui::BeginChild("##setup_page", ImVec2(0, std::max(region, 120.0f)), false);
    heading(m, t, kind);
    const bool bios_shown = m->bios_required != 0;
    if (bios_shown) bios_step(m, t, kind);
    const int step = bios_shown ? 2 : 1;
    if (m->disc_count < 2) game_step(m, t, kind, step);
    else discs_step(m, t, step);
    // The steps are drawn as the condition is evaluated: generate_step runs only if generating is
    // possible, and its result says whether a job began.
    const bool job = generate_possible(m) && generate_step(m, t, kind, bios_shown);
    if (!job) status_lines(m, t);
    // Has to be read inside the child, after its last item, where the cursor's position is the
    // height of the whole page including what is scrolled out of view.
    page_height = ImGui::GetCursorPosY() + style.WindowPadding.y;
    ImGui::EndChild();
    // Comes after EndChild so that the region is closed before the page is given up.
    if (job) return true;
    if (h.toolchain_offered) {
        if (ImGui::Button("Back", ImVec2(100, 34))) {
            // Sends the modal back to the build tools page on the next frame. Clearing
            // toolchain_keep lets that page offer an update that was skipped, and the old messages
            // are emptied so they do not appear there.
            m->toolchain_step_done = 0;
            m->toolchain_keep = 0;
            m->job_progress_text[0] = 0;
            m->status_message[0] = 0;
        }
        ImGui::SameLine();
    }
    const char* noun = m->content_noun[0] != 0 ? m->content_noun : "ROM";
    // With no generate step on the page, the action that prepares or builds in the BIOS is placed
    // here, in the spot where Continue would be.
    if (bios_needs_prepare(m) && !generate_possible(m)) {
        // The returned reason does double duty: it disables the button and serves as its tooltip.
        // Null means the job can start.
        const char* blocker = launcher_generate_blocker(m);
        ImGui::BeginDisabled(blocker != nullptr);
        if (ImGui::Button(bios_prepare_offered(m) ? or_text(h.bios_prepare_button, "Prepare BIOS") : "Generate & rebuild",
                          ImVec2(220, 34)))
            launcher_generate(m);
        ImGui::EndDisabled();
        if (blocker != nullptr && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
            ImGui::SetTooltip("%s", blocker);
        // launcher_generate may have started a job in this very frame; if so, the popup has to end
        // before more of the page is drawn.
        if (m->job_running) return true;
        ImGui::SameLine();
        if (ImGui::Button("Use OpenBIOS", ImVec2(130, 34))) verify_bios(m, "");
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("Play now with the bundled OpenBIOS (no rebuild).");
        ImGui::SameLine();
    } else if (!h.toolchain_required) {
        char label[96];
        // Uses the same words as the heading of a ready build, so the button confirms what the
        // title asks for.
        if (setup_ready_build(m)) {
            if (m->bios_required) std::snprintf(label, sizeof label, "Confirm BIOS and %s", noun);
            else std::snprintf(label, sizeof label, "Confirm %s", noun);
        } else {
            std::snprintf(label, sizeof label, "Continue to launcher");
        }
        // Kept in a local so that BeginDisabled and the tooltip agree even if the click changes
        // the model in between.
        const bool can = setup_can_continue(m);
        ImGui::BeginDisabled(!can);
        if (ImGui::Button(label, ImVec2(220, 34))) setup_continue(m);
        ImGui::EndDisabled();
        if (!can && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
            const char* why = continue_blocker(m);
            if (why != nullptr) ImGui::SetTooltip("%s", why);
        }
        ImGui::SameLine();
    } else if (setup_can_continue(m) && m->exit_request != 3) {
        // A host that requires the toolchain gets no Continue button: setup moves on by itself as
        // soon as it can, unless exit_request is already 3.
        setup_continue(m);
    }
    // Records the request and lets the frame finish; the popup is not closed here.
    if (ImGui::Button("Quit", ImVec2(100, 34))) m->exit_request = 2;
    return false;
}

}  // namespace

// Shared by the settings page, which passes embedded as false, and the wizard, which passes true
// to have the picker drawn inside its popup. A null or empty title gets a default.
void request_bios_picker(LauncherModel* m, const char* title, bool embedded) {
    PanelPick r;
    r.title = title != nullptr && *title != 0 ? title : "Select BIOS file";
    const LauncherHostConfig* h = m->host;
    // The host's patterns replace the default ones and are not added to them. Null entries in its
    // list are skipped.
    if (h != nullptr && h->bios_patterns != nullptr && h->bios_pattern_count > 0) {
        for (int i = 0; i < h->bios_pattern_count; ++i)
            if (h->bios_patterns[i] != nullptr) r.filters.emplace_back(h->bios_patterns[i]);
        r.filter_label = h->bios_filter_label != nullptr ? h->bios_filter_label : "BIOS image";
    } else {
        r.filters = {"*.bin", "*.rom"};
        r.filter_label = "BIOS image (.bin .rom)";
    }
    // Opens from the BIOS already stored, which helps when another file in the same folder is
    // wanted.
    r.start_path = m->settings.bios_path;
    r.embedded = embedded;
    r.on_done = [m](const char* path) {
        // A null path keeps the present BIOS; a chosen one goes through verify_bios, which the
        // OpenBIOS buttons use as well.
        if (path != nullptr) verify_bios(m, path);
    };
    dispatch_panel_pick(m, std::move(r));
}

// Call once per frame; it returns at once when there is nothing to show. Jobs are handled here
// even when the wizard is closed, so one started from elsewhere gets its progress view too.
void draw_setup_wizard_modal(LauncherModel* m, const LauncherTheme* t) {
    if (!((m->setup_host && m->setup_wizard_open) || m->job_running)) return;
    // Comes before the second look at job_running because polling can end the job; the frame then
    // goes on to the page and not to a progress view for finished work.
    poll_launcher_job(m);
    if (m->job_running) {
        draw_setup_progress(m, t);
        return;
    }
    if (!m->setup_wizard_open) return;
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    // Opened once and not on each frame, since opening it again would reset the popup.
    if (!ImGui::IsPopupOpen("First-run setup")) ImGui::OpenPopup("First-run setup");
    // The pivot of 0.5 places the popup's own centre on the viewport's centre, so it stays centred
    // as its height follows the content.
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Always,
                            ImVec2(0.5f, 0.5f));
    // The picker fills the page while it is open, a little wider.
    ImGui::SetNextWindowSize(ImVec2(panel_pick_embedded_open() ? 720.0f : 640.0f, 0));
    ImGui::SetNextWindowSizeConstraints(ImVec2(520, 0), ImVec2(FLT_MAX, vp->WorkSize.y * 0.92f));
    // EndPopup belongs only to a popup that BeginPopupModal reported as open, hence the plain
    // return.
    if (!ImGui::BeginPopupModal("First-run setup", nullptr, ImGuiWindowFlags_NoMove | ImGuiWindowFlags_AlwaysAutoResize))
        return;
    ImGui::PushTextWrapPos(0.0f);
    bool end_now = false;
    const LauncherHostConfig& h = host_of(m);
    // Tried first because this call also draws: while a pick is open it fills the popup, and the
    // pages are not drawn beneath it.
    if (draw_panel_pick_embedded()) {
        // The picker's form replaces the page until it finishes.
    } else if (h.toolchain_offered && !m->toolchain_step_done) {
        draw_build_tools_page(m, t);
        // The build tools page returns nothing, so the job flag tells whether its button started
        // the install.
        end_now = m->job_running != 0;
    } else {
        end_now = setup_page(m, t);
    }
    ImGui::PopTextWrapPos();
    // Has to happen between begin and end, where the popup is the current one. It also covers a
    // wizard closed by Continue during this draw.
    if (end_now || !m->setup_wizard_open) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    // Draws the progress in the same frame, so that no frame goes by with neither the popup nor
    // the progress view.
    if (end_now && m->job_running) draw_setup_progress(m, t);
}

// The page shown before setup when the host offers a toolchain. It has two ways on, the automatic
// download or a local zip, and changes its wording when an installed toolchain has an update
// waiting. The modal draws it until toolchain_step_done is set.
void draw_build_tools_page(LauncherModel* m, const LauncherTheme* t) {
    constexpr const char* kRepo = "tolvane/tolvane-toolchains";
    constexpr const char* kRepoUrl = "https://github.com/tolvane/tolvane-toolchains";
    constexpr const char* kReleasesUrl = "https://github.com/tolvane/tolvane-toolchains/releases";
    // All three must hold: something is installed, a newer one is known, and the player has not
    // chosen to keep the present one.
    const bool update = m->toolchain_installed && m->toolchain_update_available && !m->toolchain_keep;
    const char* title = m->title[0] != 0 ? m->title : "this game";
    char text[512];
    ImGui::TextColored(v4(t->accent), "%s", update ? "Toolchain update" : "Build tools");
    if (update)
        std::snprintf(text, sizeof text,
                      "%s found a newer portable cmake/clang pack. Update now (recommended), keep your current "
                      "install for this session, or install from an offline zip.",
                      title);
    else
        std::snprintf(text, sizeof text,
                      "%s builds game sources on your machine. Install the portable cmake/clang pack "
                      "(cmake-clang-v1), or provide a matching zip for offline setup.",
                      title);
    wrapped(t->text_dim, text);
    ImGui::Dummy(ImVec2(1, 12));
    ImGui::TextUnformatted("1. Portable toolchain");
    wrapped(t->text_dim,
            "Automatic download pulls the latest cmake-clang-v1 release and caches it for reuse across titles (no "
            "per-game version pin). Uncheck to browse a local zip instead (for offline machines, grab a release "
            "asset from the repo below).");
    // The line appears once either version is known, and a dash takes the place of the one that is
    // not.
    if (update || m->toolchain_installed_version[0] != 0 || m->toolchain_latest_version[0] != 0) {
        ImGui::Dummy(ImVec2(1, 4));
        const char* dash = "\xe2\x80\x94";
        ImGui::TextColored(v4(update ? t->warn : t->ok), "Installed: %s   Latest: %s",
                           or_text(m->toolchain_installed_version, dash), or_text(m->toolchain_latest_version, dash));
    }
    ImGui::Dummy(ImVec2(1, 4));
    ImGui::TextColored(v4(t->text_dim), "Source / manual download:");
    ImGui::SameLine();
    web_link(kRepo, kRepoUrl);
    ImGui::Dummy(ImVec2(1, 6));
    bool download = m->toolchain_download != 0;
    if (ImGui::Checkbox(update ? "Download toolchain update##tc" : "Download latest portable toolchain##tc", &download)) {
        m->toolchain_download = download;
        // A message left over from the zip route no longer applies once downloading is chosen.
        if (download) m->status_message[0] = 0;
    }
    // Reads the model and not the local copy, so ticking or clearing the box shows or hides the
    // zip part in the same frame.
    if (!m->toolchain_download) {
        ImGui::Dummy(ImVec2(1, 8));
        ImGui::TextUnformatted("Toolchain zip");
        wrapped(t->text_dim, "Select a cmake-clang-v1-*.zip from the releases of tolvane/tolvane-toolchains.");
        web_link("Open tolvane-toolchains releases", kReleasesUrl);
        ImGui::Dummy(ImVec2(1, 4));
        status_tag(t, m->toolchain_zip[0] != 0);
        if (m->toolchain_zip[0] != 0) path_text(t->text, m->toolchain_zip, 320);
        else ImGui::TextColored(v4(t->text_dim), "(none selected)");
        ImGui::SameLine();
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(12, 6));
        if (ImGui::Button("Browse zip\xe2\x80\xa6##tc", ImVec2(128, 32))) {
            PanelPick r;
            r.title = "Select cmake-clang-v1 toolchain zip";
            r.filters = {"*.zip"};
            r.filter_label = "Toolchain zip archives";
            r.start_path = m->toolchain_zip;
            r.embedded = true;
            r.on_done = [m](const char* path) {
                if (path == nullptr) return;
                // Copied into the model's fixed buffer, since the path is only handed to the
                // callback; one too long for it is cut. The old message is cleared along with it.
                std::snprintf(m->toolchain_zip, sizeof m->toolchain_zip, "%s", path);
                m->status_message[0] = 0;
            };
            dispatch_panel_pick(m, std::move(r));
        }
        ImGui::PopStyleVar();
    }
    status_lines(m, t);
    // Allows the next step under the conditions the tooltip gives: automatic download on, or a zip
    // selected.
    const bool can = toolchain_step_can_continue(m);
    ImGui::BeginDisabled(!can);
    if (ImGui::Button(update ? "Update##tc_next" : "Next##tc_next", ImVec2(140, 34))) start_toolchain_job(m);
    ImGui::EndDisabled();
    if (!can && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("Enable automatic download or select a toolchain zip");
    // Skipping makes sense only with a working install to fall back on, which an update implies; a
    // first install shows no such button.
    if (update) {
        ImGui::SameLine();
        if (ImGui::Button("Skip for now##tc_skip", ImVec2(140, 34))) toolchain_keep_current(m);
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("Keep the installed toolchain for this session.");
    }
    ImGui::SameLine();
    if (ImGui::Button("Quit", ImVec2(100, 34))) m->exit_request = 2;
}
