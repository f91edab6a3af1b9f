/*
 * Draws the mods page afresh each frame from the catalog's callback table and hands the user's
 * changes back to the catalog as they happen. draw_mods_page is the entry: it shows the ROM patch
 * block and the load failures, then either the feature view or the package view, depending on
 * which callbacks the catalog fills in. Selection, search text and status messages live in
 * LauncherModel and so last between frames, while the rows read from the catalog are local copies.
 * File choices arrive later through picker callbacks that write to the same model. Installing and
 * disabling everything are separate functions that the buttons here call.
 */
#include "launcher/panels/mods/mods_page.h"

#include <SDL.h>
#include <imgui.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/model/launcher_jobs.h"
#include "launcher/model/launcher_model.h"
#include "launcher/panels/mods/mod_access.h"
#include "launcher/panels/mods/mod_option_rows.h"
#include "launcher/panels/panel_draw.h"
#include "launcher/pickers/file_uri.h"
#include "launcher/shell/theme.h"

namespace {

constexpr const char* kFeatureOffNote = "Off: the choices below take effect once this feature is switched on.";

ImVec4 v4(const LauncherColor& c) { return ImVec4(c.r, c.g, c.b, c.a); }

const VesperLauncherCModProvider* catalog(const LauncherModel* m) { return m->mod_provider; }

void set_status(LauncherModel* m, const char* text) {
    std::snprintf(m->status_text, sizeof m->status_text, "%s", text);
}

std::string lower(std::string s) {
    // The cast matters for bytes above 127: passing a negative char to tolower is undefined. Bytes
    // of multi-byte characters are handled one at a time.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool contains_lower(const char* search, const std::string& joined) {
    // An empty search matches everything. Otherwise the whole search text must occur as one piece,
    // ignoring case: "hd pack" finds "My HD Pack" but not "pack hd". Since the fields arrive
    // joined by spaces, a match may also span two of them.
    if (search == nullptr || search[0] == 0) return true;
    return lower(joined).find(lower(search)) != std::string::npos;
}

const char* archive_extension(const VesperLauncherCModProvider* p) {
    // The extension carries its leading dot, because request_mod_install puts "*" in front to form
    // a pattern such as "*.orbel".
    return p != nullptr && p->archive_extension != nullptr && p->archive_extension[0] != 0 ? p->archive_extension
                                                                                            : ".orbel";
}

const char* archive_description(const VesperLauncherCModProvider* p) {
    return p != nullptr && p->archive_description != nullptr && p->archive_description[0] != 0
               ? p->archive_description
               : "Kestrelix mod package (.orbel)";
}

bool has_feature_ops(const VesperLauncherCModProvider* p) {
    // The feature view calls these five without checking them again, so one missing callback sends
    // the catalog to the package view instead. The catalog itself must not be null here.
    return p->feature_count != nullptr && p->feature_detail != nullptr && p->feature_option_info != nullptr &&
           p->set_feature_enabled != nullptr && p->set_feature_option != nullptr;
}

void companion_recheck(LauncherModel* m) {
    // Called after mods are switched, so the companion check reflects the new set. It does nothing
    // unless the model requires it and the host offers the callback.
    if (m->bios_required && m->host != nullptr && m->host->check_companion != nullptr) companion_check(m);
}

const char* file_name_of(const char* path) {
    // Returns a pointer into the given path, so it lives only as long as the path does. Both
    // separators count: "a/b\c.png" gives "c.png", and a path that ends in a separator gives an
    // empty string.
    const char* base = path;
    for (const char* c = path; *c != 0; c++)
        if (*c == '/' || *c == '\\') base = c + 1;
    return base;
}

void draw_link(const char* label, const char* url, const LauncherTheme* t) {
    ImGui::TextColored(v4(t->accent), "%s", label);
    // The hover and click tests refer to the last item drawn, so they must follow the text
    // directly.
    if (ImGui::IsItemHovered()) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        ImGui::SetTooltip("%s", url);
    }
    if (ImGui::IsItemClicked()) SDL_OpenURL(url);
}

void draw_mod_authors(const char* authors, const VesperLauncherCModLink* links, int link_count,
                      const LauncherTheme* t) {
    if (authors[0] == 0) return;
    // Horizontal spacing is zero while the line is pieced together from separate text items, so
    // the pieces read as one sentence. The matching pop is at the end; the early return above
    // comes before the push.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, ImGui::GetStyle().ItemSpacing.y));
    ImGui::TextColored(v4(t->text_dim), "by: ");
    std::string rest = authors;
    for (;;) {
        // Each pass looks for the linked label that occurs earliest in the remaining text, draws
        // the plain text before it, then the link, and cuts both off. "Ann, Bob" with links for
        // both names gives the link Ann, the text ", " and the link Bob.
        size_t best = std::string::npos;
        int which = -1;
        for (int i = 0; i < link_count && i < 8; i++) {
            // An empty label would be found at position 0 with length 0, so the remaining text
            // would never shrink and the loop would not end.
            if (links[i].label[0] == 0 || links[i].url[0] == 0) continue;
            const size_t at = rest.find(links[i].label);
            // The strict comparison keeps the earlier link when two labels start at the same
            // position.
            if (at != std::string::npos && at < best) {
                best = at;
                which = i;
            }
        }
        if (which < 0) break;
        if (best > 0) {
            ImGui::SameLine();
            ImGui::TextColored(v4(t->text_dim), "%s", rest.substr(0, best).c_str());
        }
        ImGui::SameLine();
        draw_link(links[which].label, links[which].url, t);
        rest = rest.substr(best + std::strlen(links[which].label));
    }
    if (!rest.empty()) {
        ImGui::SameLine();
        ImGui::TextColored(v4(t->text_dim), "%s", rest.c_str());
    }
    ImGui::PopStyleVar();
}

void draw_source(const char* name, const char* url, const LauncherTheme* t) {
    // Without an address there is no source line, even when a name is given.
    if (url[0] == 0) return;
    ImGui::TextColored(v4(t->text_dim), "Source: ");
    ImGui::SameLine(0, 0);
    draw_link(name[0] != 0 ? name : "Project page", url, t);
}

// Spacing, the group's name (or the fallback) and a separator whenever the
// group of the options drawn changes.
void group_heading(const LauncherTheme* t, const char* name, const char* fallback, std::string* group, bool* first) {
    // The first flag is needed because the remembered group starts out empty: a first option
    // without a group would compare equal and lose its fallback heading. Options are not sorted
    // here, so a group that returns later gets its heading again.
    if (!*first && *group == name) return;
    *group = name;
    *first = false;
    ImGui::Spacing();
    ImGui::TextColored(v4(t->accent_alt), "%s", name[0] != 0 ? name : fallback);
    ImGui::Separator();
}

void draw_status_line(LauncherModel* m, const LauncherTheme* t) {
    if (m->status_text[0] == 0) return;
    ImGui::PushStyleColor(ImGuiCol_Text, v4(t->warn));
    // Status text can come from the catalog, so it is passed as an argument and not as the format;
    // a percent sign in it stays plain text.
    ImGui::TextWrapped("%s", m->status_text);
    ImGui::PopStyleColor();
}

void draw_install_button(LauncherModel* m, bool feature_view) {
    char label[64];
    if (feature_view)
        std::snprintf(label, sizeof label, "Install %s", archive_extension(catalog(m)));
    else
        std::snprintf(label, sizeof label, "%s %s", "Install", archive_extension(catalog(m)));
    if (ImGui::Button(label)) request_mod_install(m);
}

void draw_search(LauncherModel* m, const char* hint) {
    ImGui::SetNextItemWidth(300);
    // ImGui edits the model's buffer in place, so the lists drawn after it in the same frame
    // already filter by the new text. Both views share this buffer.
    ImGui::InputTextWithHint("##mod_search", hint, m->mods_search, sizeof m->mods_search);
}

// ---- Feature view ----

std::vector<ModFeatureEntry> listed_features(LauncherModel* m, int* total, std::vector<int>* listed_indices) {
    // Gives three results: total is the catalog's raw count, listed_indices holds the features
    // that may be shown at all, and the returned entries are those that also match the search. The
    // caller needs all three to keep the selection valid while a search hides rows.
    const VesperLauncherCModProvider* p = catalog(m);
    std::vector<ModFeatureEntry> kept;
    *total = p->feature_count(p->user);
    for (int i = 0; i < *total; i++) {
        ModFeatureEntry e;
        std::memset(&e, 0, sizeof e);
        // The catalog index is stored because filtering and sorting break the link between an
        // entry's position and its number in the catalog; the selection uses the catalog index.
        e.index = i;
        if (p->feature_detail(p->user, i, &e.feature) == 0 || !mod_feature_listed(p, e.feature)) continue;
        listed_indices->push_back(i);
        if (mod_feature_matches(m->mods_search, e.feature)) kept.push_back(e);
    }
    // Features that compare equal keep the catalog's order. The list drawing opens one header per
    // run of equal groups, so the order has to keep a group's features next to each other.
    std::stable_sort(kept.begin(), kept.end(), mod_feature_order);
    return kept;
}

void draw_feature_resources(LauncherModel* m, const LauncherTheme* t, const VesperLauncherCModFeature& f) {
    const VesperLauncherCModProvider* p = catalog(m);
    // Files are shown only when they can be counted, read and selected; a catalog with part of
    // that gets no section.
    if (p->resource_count == nullptr || p->resource_detail == nullptr || p->select_resource == nullptr) return;
    const int n = p->resource_count(p->user, f.package_id, f.id);
    if (n <= 0) return;
    ImGui::Spacing();
    ImGui::Separator();
    ImGui::TextColored(v4(t->accent_alt), "Files");
    for (int i = 0; i < n; i++) {
        VesperLauncherCModResource r;
        std::memset(&r, 0, sizeof r);
        if (p->resource_detail(p->user, f.package_id, f.id, i, &r) == 0) continue;
        // The buttons carry the same labels for different resources, so the resource id keeps
        // their ImGui ids apart. The failed read above continues before this push, which keeps
        // push and pop balanced.
        ImGui::PushID(r.id);
        const bool texture_pack = std::strcmp(r.format, "HD texture pack") == 0;
        ImGui::Text("%s %s", r.label, r.required ? "" : "(optional)");
        if (r.description[0] != 0) ImGui::TextWrapped("%s", r.description);
        const char* state = r.state[0] != 0 ? r.state : "Not selected";
        ImVec4 colour = v4(t->text_dim);
        // Usable files are green for texture packs and accented otherwise. An unusable one warns
        // only if it is required or has a path, and its state is not one of the two "nothing
        // installed" texts. A required file with an empty state thus shows "Not selected" as a
        // warning, while an optional one without a path stays dim.
        if (r.usable) {
            colour = texture_pack ? ImVec4(0.25f, 0.8f, 0.35f, 1.0f) : v4(t->accent);
        } else if ((r.required || r.path[0] != 0) && std::strcmp(state, "Not installed") != 0 &&
                   std::strcmp(state, "No texture pack installed") != 0) {
            colour = v4(t->warn);
        }
        ImGui::TextColored(colour, "%s", state);
        if (r.path[0] != 0) {
            ImGui::TextUnformatted(file_name_of(r.path));
            if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", r.path);
        }
        const bool folder = resource_is_folder(r);
        const bool chosen = r.path[0] != 0;
        const char* pick = texture_pack ? "Select Texture Pack Folder"
                           : folder     ? (chosen ? "Change folder" : "Select folder")
                                        : (chosen ? "Change file" : "Select file");
        if (ImGui::Button(pick)) pick_mod_feature_resource(m, f.package_id, f.id, r, nullptr);
        // Required files can be changed but not cleared.
        if (!r.required && chosen) {
            ImGui::SameLine();
            if (ImGui::Button("Clear selection")) {
                // Clearing is a selection of the empty path.
                if (p->select_resource(p->user, f.package_id, f.id, r.id, "") != 0)
                    std::snprintf(m->status_text, sizeof m->status_text, "%s selection cleared. Changes apply on PLAY.",
                                  r.label);
                else
                    report_mod_failure(m);
            }
        }
        if (folder && chosen) {
            ImGui::SameLine();
            if (ImGui::Button("Open folder")) {
                std::string uri, why;
                // SDL_OpenURL takes a URL, so the folder path is converted first; a failed
                // conversion gives its own reason, and a failed opening reports SDL's error or a
                // fixed text when SDL has none. SDL_OpenURL returns 0 on success.
                if (!folder_to_file_uri(r.path, &uri, &why)) {
                    std::snprintf(m->status_text, sizeof m->status_text, "Could not open folder: %s", why.c_str());
                } else if (SDL_OpenURL(uri.c_str()) == 0) {
                    std::snprintf(m->status_text, sizeof m->status_text, "%s opened.", r.label);
                } else {
                    const char* sdl = SDL_GetError();
                    std::snprintf(m->status_text, sizeof m->status_text, "Could not open folder: %s",
                                  sdl != nullptr && sdl[0] != 0 ? sdl : "The system folder opener failed.");
                }
            }
        }
        ImGui::PopID();
    }
}

void draw_mod_validation(LauncherModel* m, const LauncherTheme* t, const VesperLauncherCModFeature& f) {
    const VesperLauncherCModProvider* p = catalog(m);
    ImGui::Spacing();
    // The feature's own problem text is shown even when the catalog offers no problem list. It is
    // a warning only with has_problem set; otherwise it reads as a dim note.
    if (f.problem[0] != 0) {
        ImGui::PushStyleColor(ImGuiCol_Text, v4(f.has_problem ? t->warn : t->text_dim));
        ImGui::TextWrapped("%s", f.problem);
        ImGui::PopStyleColor();
    }
    if (p->feature_problem_count == nullptr || p->feature_problem_info == nullptr) return;
    const int n = p->feature_problem_count(p->user, f.package_id, f.id);
    if (n <= 0) return;
    ImGui::TextColored(v4(t->accent_alt), "Validation");
    ImGui::Separator();
    for (int i = 0; i < n; i++) {
        VesperLauncherCModNotice notice;
        std::memset(&notice, 0, sizeof notice);
        if (p->feature_problem_info(p->user, f.package_id, f.id, i, &notice) == 0) continue;
        // Kind 2 is drawn as a warning, other kinds as dim notes.
        ImGui::PushStyleColor(ImGuiCol_Text, v4(notice.kind == 2 ? t->warn : t->text_dim));
        ImGui::TextWrapped("%s", notice.message);
        ImGui::PopStyleColor();
        if (notice.other_feature[0] != 0)
            ImGui::TextColored(v4(t->text_dim), "Also involved: %s%s%s", notice.other_package,
                               notice.other_package[0] != 0 ? " / " : "", notice.other_feature);
    }
}

void draw_feature_detail(LauncherModel* m, const LauncherTheme* t, const VesperLauncherCModFeature& f) {
    const VesperLauncherCModProvider* p = catalog(m);
    ImGui::TextColored(v4(t->accent), "%s", f.name);
    // The checkbox appears only when the host has quick mods and the catalog can store the choice.
    if (m->host != nullptr && m->host->quick_mods_available && p->set_quick_mod != nullptr) {
        bool quick = f.quick != 0;
        // The box works on a local copy. After a refused change the next frame shows whatever the
        // catalog then reports, so nothing has to be undone here.
        if (ImGui::Checkbox("Show in Quick Mods", &quick) &&
            p->set_quick_mod(p->user, f.package_id, f.id, quick ? 1 : 0) == 0)
            report_mod_failure(m);
    }
    if (f.channel == 1 || f.channel == 2 || f.group[0] != 0) {
        if (f.channel == 1) ImGui::TextColored(v4(t->warn), "EXPERIMENTAL");
        if (f.channel == 2) ImGui::TextColored(v4(t->accent), "DEVELOPER");
        // The group follows its badge on one line; without a badge it starts the line itself.
        if (f.channel == 1 || f.channel == 2) ImGui::SameLine();
        ImGui::TextColored(v4(t->text_dim), "%s", f.group);
    }
    ImGui::TextColored(v4(t->text_dim), "%s %s%s%s", "From", f.package_name[0] != 0 ? f.package_name : f.package_id,
                       f.package_version[0] != 0 ? " " : "", f.package_version);
    draw_mod_authors(f.author, f.links, f.link_count, t);
    draw_source(f.source_name, f.source_url, t);
    if (f.channel == 1 || f.channel == 2) {
        ImGui::PushStyleColor(ImGuiCol_Text, v4(f.channel == 1 ? t->warn : t->accent));
        ImGui::TextWrapped("%s", f.channel == 1
                                     ? "Works, but has not been validated on this game. Expect rough edges, and turn "
                                       "it off if something looks wrong."
                                     : "A work-in-progress instrument rather than a player feature. Released builds "
                                       "do not include it -- you are seeing it because this is a local build.");
        ImGui::PopStyleColor();
    }
    if (f.description[0] != 0) ImGui::TextWrapped("%s", f.description);
    // A feature that is off shows its choices dimmed under a line that says
    // they are not in effect, so "4x" or a preset file never reads as what
    // the game gets while the feature is off. They stay editable.
    const bool off = f.enabled == 0;
    if (off) {
        ImGui::Separator();
        ImGui::TextColored(v4(t->warn), "%s", kFeatureOffNote);
        // Scales the current alpha instead of replacing it, so dimming adds to what is already in
        // effect: 1.0 becomes 0.45, and 0.5 becomes 0.225.
        ImGui::PushStyleVar(ImGuiStyleVar_Alpha, ImGui::GetStyle().Alpha * 0.45f);
    }
    if (f.option_count > 0) {
        ImGui::Separator();
        std::string group;
        bool first = true;
        for (int i = 0; i < f.option_count; i++) {
            VesperLauncherCModOption o;
            std::memset(&o, 0, sizeof o);
            // An option that cannot be read is skipped before its heading, so it does not leave an
            // empty group behind.
            if (p->feature_option_info(p->user, f.package_id, f.id, i, &o) == 0) continue;
            group_heading(t, o.group, "Configuration", &group, &first);
            draw_mod_option_row(m, &f, &o);
        }
    }
    draw_feature_resources(m, t, f);
    // Uses the same constant as the push, so the style stack stays balanced. The validation comes
    // after it and is drawn at full strength even for a feature that is off.
    if (off) ImGui::PopStyleVar();
    draw_mod_validation(m, t, f);
}

void draw_mod_features(LauncherModel* m, const LauncherTheme* t) {
    const VesperLauncherCModProvider* p = catalog(m);
    draw_install_button(m, true);
    ImGui::SameLine();
    if (ImGui::Button("Disable all")) disable_all_mod_features(m);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Disable every installed mod feature");
    ImGui::SameLine();
    draw_search(m, "Search features, groups, packages...");
    draw_status_line(m, t);

    int total = 0;
    std::vector<int> listed;
    const std::vector<ModFeatureEntry> kept = listed_features(m, &total, &listed);
    // Keeps the index within the catalog after features disappear: 7 with five features becomes 4.
    // With none, the inner minimum is -1 and the outer maximum brings it back to 0.
    m->mods_selected_feature = std::max(0, std::min(m->mods_selected_feature, total - 1));
    // The selection moves only when its feature may not be listed at all. One that is merely
    // hidden by the search stays selected, and its details stay visible beside the filtered list.
    if (!listed.empty() &&
        std::find(listed.begin(), listed.end(), m->mods_selected_feature) == listed.end())
        m->mods_selected_feature = !kept.empty() ? kept.front().index : listed.front();

    ImGui::BeginChild("##mod_feature_list", ImVec2(330, 0), true);
    if (kept.empty()) {
        ImGui::TextColored(v4(t->text_dim), "%s", listed.empty() ? "No mod features installed." : "No matching features.");
    }
    const bool searching = m->mods_search[0] != 0;
    size_t i = 0;
    // Each round handles one group and the inner loop moves i past it. The first entry always
    // equals its own group, so i advances at least once per round.
    while (i < kept.size()) {
        const std::string group = kept[i].feature.group;
        ImGui::PushID(group.empty() ? "##general" : group.c_str());
        // Forces groups open on each frame of a search, so matches are not hidden in a group the
        // user had collapsed.
        if (searching) ImGui::SetNextItemOpen(true);
        const bool open = ImGui::CollapsingHeader(group.empty() ? "General" : group.c_str(), ImGuiTreeNodeFlags_DefaultOpen);
        for (; i < kept.size() && group == kept[i].feature.group; i++) {
            // A collapsed group still has to be stepped through. Leaving the inner loop here would
            // hold i in place and the outer loop would not end.
            if (!open) continue;
            const VesperLauncherCModFeature& f = kept[i].feature;
            // Package and feature id together identify a row, so equal feature ids in two packages
            // do not share a checkbox.
            ImGui::PushID(f.package_id);
            ImGui::PushID(f.id);
            bool on = f.enabled != 0;
            if (ImGui::Checkbox("##enabled", &on)) set_mod_feature_enabled(m, &f, on);
            if (ImGui::IsItemHovered())
                ImGui::SetTooltip("%s %s\n%s%s%s", f.enabled ? "Disable" : "Enable", f.name, f.description,
                                  f.problem[0] != 0 ? "\n" : "", f.problem);
            if (f.has_problem) {
                ImGui::SameLine();
                ImGui::TextColored(v4(t->warn), "!");
                if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", f.problem);
            }
            if (f.channel == 1 || f.channel == 2) {
                ImGui::SameLine();
                ImGui::TextColored(v4(f.channel == 1 ? t->warn : t->accent), "%s", f.channel == 1 ? "EXP" : "DEV");
            }
            ImGui::SameLine();
            char label[300];
            // The label holds two lines, the name above the package with its version, which is why
            // the selectable gets a fixed height. The package id stands in for an empty package
            // name.
            std::snprintf(label, sizeof label, "%s\n%s%s%s", f.name, f.package_name[0] != 0 ? f.package_name : f.package_id,
                          f.package_version[0] != 0 ? "  " : "", f.package_version);
            if (ImGui::Selectable(label, m->mods_selected_feature == kept[i].index, 0, ImVec2(0, 44)))
                m->mods_selected_feature = kept[i].index;
            ImGui::PopID();
            ImGui::PopID();
        }
        ImGui::PopID();
    }
    ImGui::EndChild();
    ImGui::SameLine();
    ImGui::BeginChild("##mod_feature_detail", ImVec2(0, 0), true);
    VesperLauncherCModFeature f;
    std::memset(&f, 0, sizeof f);
    // Read again after the list is drawn, so a checkbox or selection changed there shows up in the
    // details within the same frame.
    if (listed.empty() || p->feature_detail(p->user, m->mods_selected_feature, &f) == 0)
        ImGui::TextUnformatted("Install or select a feature to configure it.");
    else
        draw_feature_detail(m, t, f);
    ImGui::EndChild();
}

// ---- Package view ----

bool package_listed(const VesperLauncherCModProvider* p, const VesperLauncherCModPackage& pkg) {
    return mod_package_allowed(p, pkg.id);
}

void draw_package_options(LauncherModel* m, const LauncherTheme* t, const VesperLauncherCModPackage& pkg) {
    const VesperLauncherCModProvider* p = catalog(m);
    if (p->package_option_info == nullptr || pkg.option_count <= 0) return;
    ImGui::Separator();
    // The shared option row expects a feature, so an empty one is made that carries only the
    // package id.
    VesperLauncherCModFeature package_row;
    std::memset(&package_row, 0, sizeof package_row);
    std::snprintf(package_row.package_id, sizeof package_row.package_id, "%s", pkg.id);
    std::string group;
    bool first = true;
    for (int i = 0; i < pkg.option_count; i++) {
        VesperLauncherCModOption o;
        std::memset(&o, 0, sizeof o);
        if (p->package_option_info(p->user, pkg.id, i, &o) == 0) continue;
        if (m->mods_search[0] != 0) {
            // Reuses the package search by putting the option's label, description and group into
            // a copy's name and description. The id and author stay the package's own, so a search
            // for either keeps all its options visible.
            VesperLauncherCModPackage copy = pkg;
            std::snprintf(copy.name, sizeof copy.name, "%s", o.label);
            const std::string joined = std::string(o.description) + " " + o.group;
            std::snprintf(copy.description, sizeof copy.description, "%s", joined.c_str());
            if (!mod_package_matches(m->mods_search, copy)) continue;
        }
        group_heading(t, o.group, "General", &group, &first);
        // The shared row: without a feature id its value goes to the
        // package option.
        draw_mod_option_row(m, &package_row, &o);
    }
}

void draw_package_detail(LauncherModel* m, const LauncherTheme* t, const VesperLauncherCModPackage& pkg,
                         bool feature_ops) {
    const VesperLauncherCModProvider* p = catalog(m);
    ImGui::TextColored(v4(t->accent), "%s", pkg.name[0] != 0 ? pkg.name : pkg.id);
    ImGui::TextColored(v4(t->text_dim), "%s", pkg.version);
    draw_mod_authors(pkg.author, pkg.links, pkg.link_count, t);
    if (pkg.description[0] != 0) ImGui::TextWrapped("%s", pkg.description);
    draw_source(pkg.source_name, pkg.source_url, t);
    if (pkg.license[0] != 0) ImGui::Text("License: %s", pkg.license);
    // The switch for a whole package exists only where features cannot be handled one by one; it
    // shows as on when any feature of the package is enabled. The companion check follows even
    // after a refused change.
    if (!feature_ops && p->enable_package != nullptr) {
        bool on = pkg.any_feature_enabled != 0;
        if (ImGui::Checkbox("Enabled", &on)) {
            if (p->enable_package(p->user, pkg.id, on ? 1 : 0) == 0) report_mod_failure(m);
            companion_recheck(m);
        }
    }
    // A choice of versions is offered only when more than one is installed and the catalog can
    // list and select them.
    if (p->version_count != nullptr && p->version_info != nullptr && p->select_version != nullptr &&
        p->version_count(p->user, pkg.id) > 1) {
        const int n = p->version_count(p->user, pkg.id);
        ImGui::SetNextItemWidth(170);
        if (ImGui::BeginCombo("##mod_version", pkg.version)) {
            for (int i = 0; i < n; i++) {
                VesperLauncherCModVersion v;
                std::memset(&v, 0, sizeof v);
                if (p->version_info(p->user, pkg.id, i, &v) == 0) continue;
                // The index keeps the ids apart even if two entries carry the same version text.
                ImGui::PushID(i);
                if (ImGui::Selectable(v.version, v.active != 0) && p->select_version(p->user, pkg.id, v.version) == 0)
                    report_mod_failure(m);
                // Puts the focus on the active version when the list opens.
                if (v.active) ImGui::SetItemDefaultFocus();
                ImGui::PopID();
            }
            ImGui::EndCombo();
        }
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("Select an installed version (rollback)");
    }
    if (pkg.removable && p->remove_version != nullptr) {
        // The popup is opened and drawn under the same text, which is both its title and its ImGui
        // id; both calls must be made at the same id level. The modal is submitted on each frame,
        // and its End call belongs only to a Begin that returned true.
        if (ImGui::Button("Remove")) ImGui::OpenPopup("Remove mod package?");
        if (ImGui::BeginPopupModal("Remove mod package?", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
            ImGui::Text("Remove %s %s from this installation?", pkg.name[0] != 0 ? pkg.name : pkg.id, pkg.version);
            if (ImGui::Button("Cancel", ImVec2(110, 0))) ImGui::CloseCurrentPopup();
            ImGui::SameLine();
            if (ImGui::Button("Remove", ImVec2(110, 0))) {
                if (p->remove_version(p->user, pkg.id, pkg.version) != 0) {
                    // Packages after the removed one move down by one index, so the selection
                    // steps back to the neighbour before it: removing package 3 selects 2. Index 0
                    // stays, and the list corrects it later if it is no longer valid.
                    if (m->mods_selected_package > 0) m->mods_selected_package--;
                } else {
                    report_mod_failure(m);
                }
                ImGui::CloseCurrentPopup();
            }
            ImGui::EndPopup();
        }
    }
    // With feature callbacks the options are edited in the feature view, so they are left out
    // here.
    if (!feature_ops) draw_package_options(m, t, pkg);
}

void draw_mod_packages(LauncherModel* m, const LauncherTheme* t, bool feature_ops) {
    const VesperLauncherCModProvider* p = catalog(m);
    if (p->package_count == nullptr || p->package_info == nullptr) return;
    draw_install_button(m, false);
    ImGui::SameLine();
    draw_search(m, "Search mods and options...");
    if (m->status_text[0] != 0) {
        ImGui::SameLine();
        ImGui::TextColored(v4(t->warn), "%s", m->status_text);
    }
    const int n = p->package_count(p->user);
    std::vector<int> listed;
    ImGui::BeginChild("##mod_list", ImVec2(300, 0), true);
    int shown = 0;
    for (int i = 0; i < n; i++) {
        VesperLauncherCModPackage pkg;
        std::memset(&pkg, 0, sizeof pkg);
        if (p->package_info(p->user, i, &pkg) == 0 || !package_listed(p, pkg)) continue;
        // Recorded before the search filter, so the selection check below treats a package hidden
        // by the search as still valid.
        listed.push_back(i);
        if (!mod_package_matches(m->mods_search, pkg)) continue;
        shown++;
        char label[300];
        if (feature_ops)
            std::snprintf(label, sizeof label, "%s\n%s", pkg.name, pkg.version);
        else
            std::snprintf(label, sizeof label, "%s\n%s  %s", pkg.name, pkg.version,
                          pkg.any_feature_enabled ? "[enabled]" : "[disabled]");
        // Two packages with the same name and version would otherwise share one ImGui id.
        ImGui::PushID(i);
        if (ImGui::Selectable(label, m->mods_selected_package == i, 0, ImVec2(0, 52))) m->mods_selected_package = i;
        ImGui::PopID();
    }
    if (shown == 0) ImGui::TextUnformatted("No matching packages.");
    ImGui::EndChild();
    // Checked after the list, so a click made in this frame counts. A selection that is not listed
    // falls back to the first listed package, and its highlight appears on the next frame.
    if (!listed.empty() && std::find(listed.begin(), listed.end(), m->mods_selected_package) == listed.end())
        m->mods_selected_package = listed.front();
    ImGui::SameLine();
    ImGui::BeginChild("##mod_detail", ImVec2(0, 0), true);
    VesperLauncherCModPackage pkg;
    std::memset(&pkg, 0, sizeof pkg);
    if (listed.empty() || p->package_info(p->user, m->mods_selected_package, &pkg) == 0)
        ImGui::TextUnformatted("Install or select a package to configure it.");
    else
        draw_package_detail(m, t, pkg, feature_ops);
    ImGui::EndChild();
}

// ---- ROM patch (cartridge consoles) ----

void draw_rom_patch(LauncherModel* m, const LauncherTheme* t) {
    ImGui::BeginChild("##rom_patch", ImVec2(0, 170), true);
    draw_section_header("ROM PATCH");
    LauncherSettings& s = m->settings;
    bool on = s.rom_patch_enabled != 0;
    if (ImGui::Checkbox("Enable ROM patch", &on)) {
        // Without a path the setting stays as it is and the box shows the stored value again on
        // the next frame, so the patch cannot be switched on from here without a file.
        if (s.rom_patch_path[0] == 0)
            std::snprintf(m->patch_status_text, sizeof m->patch_status_text, "Select a patch file first.");
        else
            s.rom_patch_enabled = on ? 1 : 0;
    }
    // Right-aligns the two buttons by reserving their widths and the gap: 95 + 70 + 8 = 173, so a
    // row 500 wide places Browse at 327.
    ImGui::SameLine(ImGui::GetContentRegionAvail().x - 95 - 70 - 8);
    if (ImGui::Button("Browse...", ImVec2(95, 28))) {
        // The callback captures the model pointer, not the local settings reference, so the model
        // must outlive the picker. A null path leaves the current patch untouched.
        request_file_picker(m, "Select ROM patch", {"*.ips", "*.ips32", "*.bps"}, "ROM patches", [m](const char* path) {
            if (path == nullptr) return;
            std::snprintf(m->settings.rom_patch_path, sizeof m->settings.rom_patch_path, "%s", path);
            // Choosing a file also switches the patch on and clears the earlier request to select
            // one.
            m->settings.rom_patch_enabled = m->settings.rom_patch_path[0] != 0;
            m->patch_status_text[0] = 0;
        });
    }
    ImGui::SameLine(0, 8);
    ImGui::BeginDisabled(s.rom_patch_path[0] == 0);
    if (ImGui::Button("Clear", ImVec2(70, 28))) {
        // Path and switch are cleared together, which keeps an enabled patch from being left
        // without a file.
        s.rom_patch_path[0] = 0;
        s.rom_patch_enabled = 0;
        m->patch_status_text[0] = 0;
    }
    ImGui::EndDisabled();
    char shown[512];
    const char* path = s.rom_patch_path[0] != 0 ? s.rom_patch_path : "No patch selected";
    // The path may be shortened to the width that is left, using the local buffer; the tooltip
    // below gives it in full.
    ImGui::TextColored(v4(t->text_dim), "%s", ellipsize_left(path, shown, sizeof shown, ImGui::GetContentRegionAvail().x));
    if (ImGui::IsItemHovered() && s.rom_patch_path[0] != 0) ImGui::SetTooltip("%s", s.rom_patch_path);
    if (m->patch_status_text[0] != 0) ImGui::TextColored(v4(t->accent_alt), "%s", m->patch_status_text);
    ImGui::EndChild();
}

// Packages whose manifests could not be loaded, when the catalog lists them.
void draw_load_failures(const LauncherModel* m, const LauncherTheme* t) {
    const VesperLauncherCModProvider* p = catalog(m);
    if (p->load_failure_count == nullptr || p->load_failure_info == nullptr) return;
    const int n = p->load_failure_count(p->user);
    // Without failures nothing is drawn, not even the separator at the end.
    if (n <= 0) return;
    char title[96];
    std::snprintf(title, sizeof title, n == 1 ? "%d mod package could not be loaded" : "%d mod packages could not be loaded",
                  n);
    if (ImGui::CollapsingHeader(title, ImGuiTreeNodeFlags_DefaultOpen)) {
        ImGui::TextColored(v4(t->text_dim), "These are not installed. Fix the manifest and restart, or run: orbel validate <path>");
        for (int i = 0; i < n; i++) {
            VesperLauncherCModNotice failure;
            std::memset(&failure, 0, sizeof failure);
            if (p->load_failure_info(p->user, i, &failure) == 0) continue;
            ImGui::TextColored(v4(t->warn), "%s", failure.key);
            if (failure.message[0] != 0) ImGui::TextWrapped("%s", failure.message);
        }
    }
    ImGui::Spacing();
    ImGui::Separator();
    ImGui::Spacing();
}

}  // namespace

bool mod_package_matches(const char* search, const VesperLauncherCModPackage& pkg) {
    return contains_lower(search, std::string(pkg.name) + " " + pkg.id + " " + pkg.author + " " + pkg.description);
}

bool mod_feature_matches(const char* search, const VesperLauncherCModFeature& f) {
    // The channel takes part as the word shown in the details, so a search for "experimental"
    // lists the features of channel 1.
    const char* channel = f.channel == 1 ? "EXPERIMENTAL" : f.channel == 2 ? "DEVELOPER" : "";
    return contains_lower(search, std::string(f.name) + " " + f.id + " " + f.group + " " + f.author + " " +
                                      f.description + " " + f.package_name + " " + f.package_id + " " + f.problem +
                                      " " + channel);
}

void complete_mod_install(LauncherModel* m, const char* path) {
    // A null path ends here without touching the status, so it does not read as a failed
    // installation. A missing catalog or install callback does count as a failure.
    if (m == nullptr || path == nullptr) return;
    const VesperLauncherCModProvider* p = catalog(m);
    if (p != nullptr && p->install != nullptr && p->install(p->user, path) != 0)
        set_status(m, "Package installed. Changes apply when you press PLAY.");
    else
        report_mod_failure(m);
}

void request_mod_install(LauncherModel* m) {
    const VesperLauncherCModProvider* p = catalog(m);
    // The catalog is looked up again when the path arrives, so the callback keeps only the model
    // pointer.
    request_file_picker(m, "Install Mod Package", {std::string("*") + archive_extension(p)}, archive_description(p),
                        [m](const char* path) { complete_mod_install(m, path); });
}

void disable_all_mod_features(LauncherModel* m) {
    const VesperLauncherCModProvider* p = catalog(m);
    if (p == nullptr || p->feature_count == nullptr || p->feature_detail == nullptr ||
        p->set_feature_enabled == nullptr) {
        report_mod_failure(m);
        return;
    }
    // Works as all or nothing. The details of all features are read before the first one is
    // switched, so a read error leaves everything as it was, and the copies still hold the ids
    // needed to switch features back.
    const int n = p->feature_count(p->user);
    // A negative count is raised to 0, since converting it to size_t would ask for an enormous
    // vector.
    std::vector<VesperLauncherCModFeature> features(static_cast<size_t>(std::max(n, 0)));
    for (int i = 0; i < n; i++) {
        std::memset(&features[i], 0, sizeof features[i]);
        if (p->feature_detail(p->user, i, &features[i]) == 0) {
            report_mod_failure(m);
            return;
        }
    }
    std::vector<int> switched;
    for (int i = 0; i < n; i++) {
        const VesperLauncherCModFeature& f = features[i];
        // Features that are already off or locked for the session are left out, so a rollback
        // switches on only what this call switched off.
        if (!f.enabled || mod_feature_session_locked(p, &f)) continue;
        if (p->set_feature_enabled(p->user, f.package_id, f.id, 0) != 0) {
            switched.push_back(i);
            continue;
        }
        // Copied before the rollback, because the calls that switch features back may replace the
        // catalog's last error.
        const char* e = p->last_error != nullptr ? p->last_error(p->user) : nullptr;
        const std::string error = e != nullptr ? e : "";
        // Restores in reverse order: if features 0 and 1 were switched off and 2 refuses, 1 comes
        // back first and then 0. The results of these calls are not checked.
        for (auto it = switched.rbegin(); it != switched.rend(); ++it)
            p->set_feature_enabled(p->user, features[*it].package_id, features[*it].id, 1);
        if (!error.empty())
            set_status(m, error.c_str());
        else
            report_mod_failure(m);
        return;
    }
    companion_recheck(m);
    set_status(m, "All mod features disabled. Changes apply on PLAY.");
}

void draw_mods_page(LauncherModel* m, const LauncherTheme* t) {
    if (m == nullptr || t == nullptr) return;
    const VesperLauncherCModProvider* p = catalog(m);
    const bool rom_patches = m->host != nullptr && m->host->rom_patch_available != 0;
    // The page has content with either a catalog or host support for ROM patches; with only the
    // latter it ends after the patch block.
    if (p == nullptr && !rom_patches) return;
    if (rom_patches) {
        draw_rom_patch(m, t);
        if (p == nullptr) return;
        ImGui::Dummy(ImVec2(1, 8));
    }
    draw_load_failures(m, t);
    // While a job runs, the lists and their buttons are not drawn, so no mod can be switched,
    // installed or removed from this page. The patch block and the load failures stay visible.
    if (m->job_running) return;
    const bool feature_ops = has_feature_ops(p);
    if (feature_ops) {
        int view = m->mods_view;
        ImGui::RadioButton("Features", &view, 0);
        ImGui::SameLine();
        ImGui::RadioButton("Installed packages", &view, 1);
        m->mods_view = view;
    }
    // The stored view counts only when the feature callbacks are complete; otherwise the packages
    // are drawn even if the stored value is 0.
    if (feature_ops && m->mods_view == 0)
        draw_mod_features(m, t);
    else
        draw_mod_packages(m, t, feature_ops);
}
