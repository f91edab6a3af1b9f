// The model's life (init and commit), the console profiles, the views and
// the disc set.
#include "launcher/model/launcher_model.h"
#include "config/shared/file_kind.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "launcher/model/model_text.h"
#include "launcher/model/remembered_picks.h"
#include "launcher/model/setting_accessors.h"

namespace {

// The ids run from 0 to 23, and the profile states the size again as button_count, so the two must
// change together.
const ProfileButton kPsxButtons[] = {
    {"Up", 0},           {"Down", 1},           {"Left", 2},           {"Right", 3},           {"Triangle", 4},
    {"Circle", 5},       {"Cross", 6},          {"Square", 7},         {"L1", 8},              {"L2", 9},
    {"R1", 10},          {"R2", 11},            {"L3", 12},            {"R3", 13},             {"Start", 14},
    {"Select", 15},      {"L-Stick Up", 16},    {"L-Stick Down", 17},  {"L-Stick Left", 18},   {"L-Stick Right", 19},
    {"R-Stick Up", 20},  {"R-Stick Down", 21},  {"R-Stick Left", 22},  {"R-Stick Right", 23},
};
// Has no end mark, unlike the panel lists below, so file_pattern_count must match it.
const char* const kPsxPatterns[] = {"*.cue", "*.bin", "*.iso", "*.car", "*.chd"};
// Its id 1 also serves as the fallback: launcher_model_init gives the first listed type to a
// player whose saved type is not in the list.
const ProfilePadType kPsxPadTypes[] = {{1, "Auto", 24}};

// The panel lists have no count and end with a null pointer, which must stay last.
const char* const kPsxDashboard[] = {"game", "controller", "save", nullptr};
const char* const kPsxSettingsPanels[] = {"video", "audio", "input", "system", "hotkeys", nullptr};
const char* const kControllerPanels[] = {"controller_config", nullptr};
const char* const kSnesDashboard[] = {"game", "controller", nullptr};
const char* const kSnesSettingsPanels[] = {"video", "audio", "hotkeys", nullptr};

// Fields not named here are zero; cells_setting is one, so launcher_model_init leaves
// cells_per_row alone for this profile. disc_based turns on the disc verdict tests and keeps
// launcher_model_commit from remembering the path.
const ConsoleProfile kPsxProfile = {
    .id = "psx",
    .name = "PLAYSTATION",
    .asset_id = "psx",
    .content_noun = "Disc",
    .buttons = kPsxButtons,
    .button_count = 24,
    .max_players = 8,
    .native_ports = 2,
    .pad_types = kPsxPadTypes,
    .pad_type_count = 1,
    .save_kind = 2,
    .memory_card_slots = 2,
    .disc_based = 1,
    .hotkey_mask = 0xEC395u,  // with Pause (2): the game honours it
    .file_patterns = kPsxPatterns,
    .file_pattern_count = 5,
    .filter_label = "PlayStation disc image (.cue .bin .iso .car .chd)",
    .brand_image = "brand_psx.tga",
    .pad_image = "pad.tga",
    .pad_analog_image = "pad_analog.tga",
    .pad_digital_image = "pad_digital.tga",
    .panels_left = kPsxDashboard,
    .panels_right = kPsxSettingsPanels,
    .panels_extra = kControllerPanels,
};

// The numbering belongs to this profile alone: 4 is B here but Triangle in the PlayStation table,
// so an id means nothing without its profile.
const ProfileButton kSnesButtons[] = {
    {"Up", 0}, {"Down", 1}, {"Left", 2}, {"Right", 3}, {"B", 4},       {"A", 5},
    {"Y", 6},  {"X", 7},    {"L", 8},    {"R", 9},     {"Start", 10}, {"Select", 11},
};
const char* const kSnesPatterns[] = {"*.sfc", "*.smc", "*.fig", "*.swc"};

// The profile a host without a recognised console falls back to; this
// program always names the PlayStation.
const ConsoleProfile kSnesProfile = {
    .id = "snes",
    .name = "SUPER NINTENDO",
    .asset_id = "snes",
    .content_noun = "ROM",
    .buttons = kSnesButtons,
    .button_count = 12,
    .max_players = 8,
    .native_ports = 2,
    .save_kind = 1,
    .memory_card_slots = 0,
    .disc_based = 0,
    .hotkey_mask = 0,
    .file_patterns = kSnesPatterns,
    .file_pattern_count = 4,
    .filter_label = "SNES ROM (.sfc .smc .fig .swc)",
    .brand_image = "brand_snes.tga",
    .panels_left = kSnesDashboard,
    .panels_right = kSnesSettingsPanels,
    .panels_extra = kControllerPanels,
};

// Returns a pointer into path, not a copy. Both kinds of slash count, so "a/b\c.cue" gives
// "c.cue", and a path that ends in a slash gives an empty name.
const char* file_name_of(const char* path) {
    const char* name = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\') name = p + 1;
    return name;
}

// Really opens the file, so one that exists but cannot be read counts as absent.
bool opens_for_reading(const char* path) {
    if (!has_text(path)) return false;
    std::FILE* f = fopen_input_file(path);
    if (!f) return false;
    std::fclose(f);
    return true;
}

int clamp_int(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// For settings with a fixed list of choices, where a value in between is as invalid as one
// outside.
bool one_of(int v, std::initializer_list<int> set) {
    for (int x : set)
        if (v == x) return true;
    return false;
}

// Where word, an optional space and the number (not followed by a further
// digit) start at p: the length up to the number, or 0.
size_t numbered_word_at(const char* p, const char* word, const char* number) {
    // With the word "disc" and the number "1", "Disc 1" gives 5 and "disc1" gives 4. "Disc 12"
    // gives 0, because a further digit follows the 1.
    const size_t wl = std::strlen(word), nl = std::strlen(number);
    if (strncasecmp(p, word, wl) != 0) return 0;
    // The form with a space is tried first, then the one without.
    for (size_t sep : {size_t(1), size_t(0)}) {
        const char* n = p + wl + sep;
        if (sep && p[wl] != ' ') continue;
        if (std::strncmp(n, number, nl) == 0 && !std::isdigit(static_cast<unsigned char>(n[nl]))) return wl + sep;
    }
    return 0;
}

// Makes a candidate path from the reference path with the reference disc's
// number replaced by another in its file name: "disc" first, then "cd".
bool renumbered_path(const char* ref, int ref_number, int number, char out[512]) {
    // Only the file name is searched, so numbers in folder names stay: "/Disc 1/Game (Disc 1).cue"
    // renumbered to 2 becomes "/Disc 1/Game (Disc 2).cue".
    const size_t name_at = size_t(file_name_of(ref) - ref);
    char from[16], to[16];
    std::snprintf(from, sizeof from, "%d", ref_number);
    std::snprintf(to, sizeof to, "%d", number);
    // "cd" gets its turn only if "disc" gave no usable path; the two are not mixed in one result.
    for (const char* word : {"disc", "cd"}) {
        std::string result(ref, name_at);
        bool any = false;
        for (const char* p = ref + name_at; *p;) {
            if (const size_t head = numbered_word_at(p, word, from)) {
                // The word and its space are copied from the original, which keeps their upper and
                // lower case; only the digits change. Every match in the name is replaced.
                result.append(p, head);
                result += to;
                p += head + std::strlen(from);
                any = true;
            } else {
                result += *p++;
            }
        }
        // 511 characters and the closing zero fill the caller's buffer. A longer result is
        // dropped, since a shortened path would name another file.
        if (any && result.size() <= 511) {
            copy_text(out, 512, result.c_str());
            return true;
        }
    }
    return false;
}

}  // namespace

const ConsoleProfile* psx_console_profile() { return &kPsxProfile; }

bool launcher_profile_is(const LauncherModel* m, const char* id) {
    return m != nullptr && m->profile != nullptr && id != nullptr && std::strcmp(m->profile->id, id) == 0;
}

const ConsoleProfile* console_profile_for(const LauncherHostConfig* h) {
    // Having no host leads to the same fallback as an unrecognised host with none of the features
    // below.
    if (!h) return &kSnesProfile;
    if (equals_ignore_case(h->system_name, "PLAYSTATION")) return &kPsxProfile;
    if (equals_ignore_case(h->system_name, "SUPER NINTENDO")) return &kSnesProfile;
    // An unknown or missing system name is judged by what the host offers: any one of these five
    // selects the PlayStation profile.
    if (h->pad_types_enabled || h->window_size_available || h->renderer_choice_available || h->bios_required ||
        h->internal_resolution_available)
        return &kPsxProfile;
    return &kSnesProfile;
}

// Builds the model in a fixed order: host facts, a copy of the settings, corrections to those
// settings, the content, and last the toolchain and wizard state that depend on it. The host, its
// hotkey table, disc list and mod provider are kept as pointers, so they must outlive the model.
void launcher_model_init(LauncherModel* m, const LauncherSettings* settings, const LauncherHostConfig* h,
                         const char* content) {
    if (!m) return;
    std::memset(m, 0, sizeof *m);
    m->host = h;
    copy_text(m->title, sizeof m->title, h && h->title ? h->title : "Unknown Game");
    copy_text(m->subtitle, sizeof m->subtitle, h ? h->subtitle : "");
    // A host that names no count gets 2, and the profile then caps it: 12 becomes 8 with either
    // profile here.
    m->player_count = h && h->player_count > 0 ? h->player_count : 2;
    m->profile = console_profile_for(h);
    if (m->profile->max_players > 0) m->player_count = clamp_int(m->player_count, 1, m->profile->max_players);
    copy_text(m->system_name, sizeof m->system_name, h && h->system_name ? h->system_name : m->profile->name);
    copy_text(m->content_noun, sizeof m->content_noun,
              h && h->content_noun ? h->content_noun : m->profile->content_noun);
    m->fast_forward_min = 10;
    m->fast_forward_max = 50;
    m->fast_forward_gate = 1;
    if (h) {
        copy_text(m->companion_name, sizeof m->companion_name, h->companion_name);
        copy_text(m->credits_text, sizeof m->credits_text, h->credits_text);
        copy_text(m->assist_tools_text, sizeof m->assist_tools_text, h->assist_tools_text);
        m->resume_mode = h->resume_mode != 0;
        m->netplay_enabled = h->netplay_enabled != 0 && h->netplay_ops != nullptr;
        m->has_mod_provider = h->mod_provider != nullptr;
        m->mod_provider = static_cast<const VesperLauncherCModProvider*>(h->mod_provider);
        m->assist_tools_available = h->assist_tools_available != 0;
        // The limits are replaced as a pair as soon as one is positive, so a host should fill in
        // both.
        if (h->fast_forward_min > 0 || h->fast_forward_max > 0) {
            m->fast_forward_min = h->fast_forward_min;
            m->fast_forward_max = h->fast_forward_max;
        }
        // A value outside 1 to 1000 falls back to 1 and not to the nearest limit, so 5000 gives 1.
        m->fast_forward_gate = h->fast_forward_gate >= 1 && h->fast_forward_gate <= 1000 ? h->fast_forward_gate : 1;
        m->hotkeys_editable = h->hotkeys_editable != 0;
        m->hotkey_table = h->hotkey_table;
        m->hotkey_count = clamp_int(h->hotkey_count, 0, 16);
        m->generate_offered = h->generate_offered != 0 || h->generate != nullptr || h->tool_action != nullptr;
        m->gyro_available = h->gyro_available != 0;
        m->settings_saved_on_exit = h->settings_saved_on_exit != 0;
        m->bios_required = h->bios_required != 0;
        m->setup_host = h->setup_host != 0;
        m->content_locked = h->content_locked != 0;
        m->has_battery_save = has_text(h->sram_path) || h->sram_path_query;
        if (h->discs && h->disc_count > 0) {
            m->discs = h->discs;
            // Discs beyond the eighth are ignored.
            m->disc_count = h->disc_count < 8 ? h->disc_count : 8;
        }
    }
    // Without settings the zeros from the memset stay, and the corrections below replace those
    // that are out of range; a rewind_buffer of 0, for instance, becomes 50.
    if (settings) m->settings = *settings;

    LauncherSettings& s = m->settings;
    if (m->disc_count <= 0)
        m->current_disc = -1;
    else
        m->current_disc = s.disc_number > 0 ? clamp_int(s.disc_number, 1, m->disc_count) - 1 : 0;
    // An unlisted value goes to the default, not to the nearest choice, so 120 becomes 50.
    if (!one_of(s.rewind_buffer, {50, 100, 150, 200})) s.rewind_buffer = 50;
    if (!one_of(s.rewind_interval, {1, 4, 8, 12, 15})) s.rewind_interval = 15;
    if (!(h && h->rom_patch_available)) {
        s.rom_patch_enabled = 0;
        s.rom_patch_path[0] = '\0';
    } else {
        // An enabled patch without a path is switched off here, as launcher_can_play would
        // otherwise refuse to start.
        s.rom_patch_enabled = s.rom_patch_enabled && s.rom_patch_path[0];
    }
    s.launcher_option_d = s.launcher_option_d != 0;
    std::memset(s.netplay_handoff, 0, sizeof s.netplay_handoff);
    if (!(h && h->adaptive_aspect_available)) s.adaptive_aspect = 0;
    // Only a negative value means off, so zeroed settings start with both cards enabled.
    s.card1_enabled = s.card1_enabled < 0 ? 0 : 1;
    s.card2_enabled = s.card2_enabled < 0 ? 0 : 1;
    if (h && h->frame_interpolation_available && !one_of(s.presentation_target, {0, 90, 120, 144, 165, 240}))
        s.presentation_target = 0;
    // The fourth mode exists only with vrr_available; a saved 4 on a host without it goes back to
    // 1.
    if (h && h->vsync_available && (s.vsync_mode < 1 || s.vsync_mode > (h->vrr_available ? 4 : 3))) s.vsync_mode = 1;
    if (s.fast_forward_x10 <= 0) s.fast_forward_x10 = m->fast_forward_min;
    s.fast_forward_x10 = clamp_int(s.fast_forward_x10, m->fast_forward_min, m->fast_forward_max);
    s.fast_forward_mode = s.fast_forward_mode == 1 ? 1 : 0;
    // The shortcut defaults are the host's; without a host, the opening values.
    std::memcpy(m->default_hotkey_keys, h ? h->default_hotkey_keys : s.hotkey_keys, sizeof m->default_hotkey_keys);
    std::memcpy(m->default_hotkey_pads, h ? h->default_hotkey_pads : s.hotkey_pads, sizeof m->default_hotkey_pads);
    if (h && h->initial_settings) {
        // Copied, so later changes to m->settings leave this starting point as it was.
        m->initial_settings = *h->initial_settings;
        m->has_initial_settings = 1;
    }
    if (h && h->texture_filter_available) s.texture_filter = valid_texture_filter(m, s.texture_filter);
    if (h && h->screen_model_available) s.screen_model = clamp_int(s.screen_model, 0, screen_model_choice_count(m) - 1);
    if (h && h->internal_resolution_available) {
        s.supersampling = clamp_int(s.supersampling == 0 ? 1 : s.supersampling, 1, 4);
        validate_internal_resolution(m);
    }
    if (h && h->window_size_available && !one_of(s.window_width, {960, 1280, 1600, 1920})) s.window_width = 960;
    if (h && h->languages && h->language_count > 0) s.language = clamp_int(s.language, 0, h->language_count - 1);
    resolve_renderer(m);
    if (h && h->coarse_deadzone) {
        // Rounds down to a step of 5 within 0 to 50: 37 becomes 35 and 62 becomes 50. The second
        // stick then takes the first one's value.
        s.stick_deadzone[0] = clamp_int(s.stick_deadzone[0], 0, 50) / 5 * 5;
        s.stick_deadzone[1] = s.stick_deadzone[0];
    }
    if (h && h->mouse_available) {
        // A sensitivity that is not above zero is taken as a mouse never set up, so the whole
        // group gets its defaults. The negated test catches NaN as well.
        if (!(s.mouse_sensitivity > 0)) {
            s.player_source[0] = 1;
            s.keyboard_mouse = 1;
            s.mouse_sensitivity = 0.06f;
            s.mouse_invert_x = 0;
            s.mouse_invert_y = 1;
            s.mouse_buttons[0] = 0;
            s.mouse_buttons[1] = 2;
            s.mouse_buttons[2] = -1;
        } else if (s.mouse_sensitivity < 0.01f || s.mouse_sensitivity > 0.5f) {
            // Here the mouse has been set up, so only the sensitivity is moved to the nearer limit
            // and the user's other choices stay.
            s.mouse_sensitivity = s.mouse_sensitivity < 0.01f ? 0.01f : 0.5f;
        }
    }
    if (h && h->gyro_available)
        s.gyro_sensitivity = !(s.gyro_sensitivity > 0) ? 1.0f
                             : s.gyro_sensitivity < 0.25f ? 0.25f
                             : s.gyro_sensitivity > 4.0f  ? 4.0f
                                                          : s.gyro_sensitivity;
    // Zero means unset and becomes 8; clamping alone would have made it 1.
    if (m->profile->cells_setting) s.cells_per_row = s.cells_per_row == 0 ? 8 : clamp_int(s.cells_per_row, 1, 16);
    // Pad types of all eight players.
    if (h && h->pad_types_enabled) {
        const ConsoleProfile* p = m->profile;
        for (int i = 0; i < kLauncherPlayers; ++i) {
            // If the user may not choose, the host's type overrides all saved ones. Otherwise a
            // saved type must be in the profile's list, if it has one.
            if (!h->pad_type_selectable) {
                s.pad_type[i] = h->default_pad_type;
            } else if (p->pad_types && p->pad_type_count > 0) {
                bool listed = false;
                for (int t = 0; t < p->pad_type_count; ++t) listed = listed || p->pad_types[t].id == s.pad_type[i];
                if (!listed) s.pad_type[i] = p->pad_types[0].id;
            } else {
                if (s.pad_type[i] == 0) s.pad_type[i] = 1;
                // Comes after the default of 1 and overrides it: without a list, a player whose
                // source is 1 gets type 2 whatever was saved.
                if (s.player_source[i] == 1) s.pad_type[i] = 2;
            }
        }
    }

    // The content: the given path when it opens, else the remembered one.
    char remembered[1024];
    const char* path = content ? content : "";
    // Locked content keeps the given path even if it does not open, so no remembered file can take
    // its place.
    if (!m->content_locked && !opens_for_reading(path)) {
        const char* cfg = h && has_text(h->content_cfg_name) ? h->content_cfg_name : "rom.cfg";
        const char* base = file_name_of(cfg);
        // The host's file comes first, then rom.cfg, then disc.cfg; the name tests avoid reading
        // the same file name twice. If none gives a path, the original one goes on to the loader
        // even though it did not open.
        if (read_remembered_path(cfg, remembered) ||
            (!equals_ignore_case(base, "rom.cfg") && read_remembered_path("rom.cfg", remembered)) ||
            (!equals_ignore_case(base, "disc.cfg") && read_remembered_path("disc.cfg", remembered)))
            path = remembered;
    }
    // Must run before the wizard test below, which reads content_loaded and content_verdict.
    content_load_and_identify(m, path);
    read_title_password(m);
    inspect_card_slot(m, 0);
    inspect_card_slot(m, 1);

    m->view = 0;
    m->exit_request = 0;
    // Taken as done at first; it is worked out again below if the wizard opens on a host that
    // offers a toolchain.
    m->toolchain_step_done = 1;
    m->toolchain_download = 1;
    m->job_progress = -1;
    companion_check(m);
    // Binding texts until the binding store fills the real ones.
    static const char* const kDefaultKeys[12] = {"Up", "Down", "Left", "Right", "X", "Z",
                                                 "S",  "A",    "D",    "C",     "Enter", "RShift"};
    const int buttons = m->profile ? clamp_int(m->profile->button_count, 0, kProfileButtonsMax) : 12;
    // Only the first of the four sets shows default keys, and only for the first twelve buttons;
    // the rest start as unbound.
    for (int b = 0; b < buttons; ++b)
        for (int t = 0; t < 4; ++t)
            copy_text(m->binding_texts[t][b], sizeof m->binding_texts[t][b],
                      t == 0 && b < 12 ? kDefaultKeys[b] : "(unbound)");
    // The build tools: asked once, when the host offers them.
    if (m->setup_host && h->toolchain_offered) {
        // h is not null here, since setup_host is only ever set from it.
        m->toolchain_installed = h->toolchain_probe && h->toolchain_probe();
        if (!m->toolchain_installed && h->toolchain_status)
            copy_text(m->job_progress_text, sizeof m->job_progress_text, h->toolchain_status());
        // The update is looked up only for an installed toolchain, and the query also fills in the
        // two version texts.
        if (m->toolchain_installed && h->toolchain_update_query)
            m->toolchain_update_available =
                h->toolchain_update_query(m->toolchain_installed_version, sizeof m->toolchain_installed_version,
                                          m->toolchain_latest_version, sizeof m->toolchain_latest_version) != 0;
    }
    // Only a build host opens the wizard by itself: when it asks for setup, when the content is
    // absent or unreadable, or when the companion is missing.
    if (m->setup_host &&
        ((h && h->setup_required) || !m->content_loaded || m->content_verdict == kContentUnreadable ||
         companion_missing(m)))
        m->setup_wizard_open = 1;
    if (m->setup_wizard_open && m->setup_host && h->toolchain_offered)
        m->toolchain_step_done = m->toolchain_installed && (!m->toolchain_update_available || m->toolchain_keep);
    if (h && has_text(h->opening_notice)) copy_text(m->status_message, sizeof m->status_message, h->opening_notice);
    netplay_model_init(m);
}

// Always hands the settings back, but remembers the content path only for a single piece of
// content that is not a disc, on a host without the build setup. Any test that fails leaves the
// remembered file as it was.
void launcher_model_commit(LauncherModel* m, LauncherSettings* out) {
    if (!m) return;
    if (out) *out = m->settings;
    const LauncherHostConfig* h = m->host;
    if (m->setup_host || m->disc_count > 1 || (m->profile && m->profile->disc_based)) return;
    if (!opens_for_reading(m->content_path)) return;
    // Content that is known to be the wrong one is not remembered, so it does not come back at the
    // next start.
    if (content_requirement_known(m) && !content_verified(m)) return;
    char resolved[4096];
    // The resolved path is absolute, so it holds whatever the next working folder is. Its limit of
    // 1023 fits the 1024-byte buffer that launcher_model_init reads it into.
    if (!::realpath(m->content_path, resolved) || std::strlen(resolved) > 1023) return;
    const char* cfg = h && has_text(h->content_cfg_name) ? h->content_cfg_name : "rom.cfg";
    // A name with a folder is written where it says; a bare name beside the
    // program, never in the working folder.
    char folder[1024];
    if (std::strpbrk(cfg, "/\\"))
        write_cfg_line(nullptr, cfg, resolved);
    else if (executable_folder(folder, sizeof folder))
        write_cfg_line(folder, cfg, resolved);
}

void launcher_set_view(LauncherModel* m, int view) {
    if (!m || view < 0 || view > 9) return;
    // Leaving view 3 resets the flag so that the next visit can connect again; choosing view 3
    // while already there keeps it.
    if (m->view == 3 && view != 3) m->lobby_connect_started = 0;
    m->view = view;
}

const char* view_name(int view) {
    static const char* const kNames[] = {"Dashboard", "Settings", "Controller", "Netplay",
                                         "Mods",      "Assist Tools", "Credits", "Lobby"};
    // Views 8 and 9 are accepted by launcher_set_view but have no name here and give "?".
    return view >= 0 && view < 8 ? kNames[view] : "?";
}

void launcher_select_player(LauncherModel* m, int index) {
    if (!m) return;
    m->selected_player = clamp_int(index, 0, 7);
    m->view = 2;
}

int launcher_disc_count(const LauncherModel* m) { return m ? m->disc_count : 0; }

int launcher_current_disc(const LauncherModel* m) {
    if (!m || m->disc_count <= 0) return -1;
    // Clamped on each read, so the result is a valid index into discs even if the stored one is
    // out of range.
    return clamp_int(m->current_disc, 0, m->disc_count - 1);
}

int launcher_disc_number(const LauncherModel* m, int index) {
    if (!m || index < 0 || index >= m->disc_count) return 0;
    // A number given by the host wins; otherwise the position counts, so index 0 is disc 1. An
    // invalid index gives 0, which is no disc's number.
    return m->discs[index].number > 0 ? m->discs[index].number : index + 1;
}

const char* launcher_disc_label(LauncherModel* m, int index) {
    if (!m || index < 0 || index >= m->disc_count) return "";
    if (has_text(m->discs[index].label)) return m->discs[index].label;
    // Each disc has its own buffer in the model, so the returned text stays valid after the call
    // and labels of different discs do not overwrite each other. This is why the model is not
    // const here.
    std::snprintf(m->disc_label_buffers[index], sizeof m->disc_label_buffers[index], "Disc %d",
                  launcher_disc_number(m, index));
    return m->disc_label_buffers[index];
}

const char* launcher_disc_path(const LauncherModel* m, int index) {
    if (!m || index < 0 || index >= m->disc_count) return "";
    // A path found by launcher_find_other_discs takes precedence over the host's.
    if (m->disc_paths[index][0]) return m->disc_paths[index];
    return m->discs[index].path ? m->discs[index].path : "";
}

const char* launcher_disc_file_name(const LauncherModel* m, int index) {
    if (!m || index < 0 || index >= m->disc_count || !m->discs[index].path) return "";
    // Uses the host's path and not a found one, so it names the file the host listed.
    return file_name_of(m->discs[index].path);
}

bool launcher_disc_present(const LauncherModel* m, int index) {
    // Opens the file at each call and keeps no answer, so a disc added or removed meanwhile is
    // noticed at once.
    return opens_for_reading(launcher_disc_path(m, index));
}

int launcher_discs_present(const LauncherModel* m) {
    int n = 0;
    // Opens every disc of the set, so a call costs as many file accesses as there are discs.
    for (int i = 0; i < launcher_disc_count(m); ++i) n += launcher_disc_present(m, i);
    return n;
}

void launcher_select_disc(LauncherModel* m, int index) {
    // Choosing the current disc again is ignored, which avoids loading and identifying it a second
    // time.
    if (!m || index < 0 || index >= m->disc_count || index == m->current_disc) return;
    m->current_disc = index;
    content_load_and_identify(m, launcher_disc_path(m, index));
}

// Takes the first disc whose file opens as the pattern and looks for the others under the same
// name with their own number. Returns how many were newly found, and 0 for a single disc or when
// no disc is present.
int launcher_find_other_discs(LauncherModel* m) {
    if (!m || m->disc_count < 2) return 0;
    int ref = -1;
    for (int i = 0; i < m->disc_count && ref < 0; ++i)
        if (launcher_disc_present(m, i)) ref = i;
    if (ref < 0) return 0;
    const int ref_number = launcher_disc_number(m, ref);
    char ref_path[512];
    // The path may lie in the model's own disc_paths, which the loop writes to, so it works from a
    // copy.
    copy_text(ref_path, sizeof ref_path, launcher_disc_path(m, ref));
    int found = 0;
    for (int i = 0; i < m->disc_count; ++i) {
        if (i == ref || launcher_disc_present(m, i)) continue;
        const int number = launcher_disc_number(m, i);
        // With the same number the candidate would be the reference file itself, and one file
        // would stand for two discs.
        if (number == ref_number) continue;
        char candidate[512];
        // The name is only a guess, so it counts only if the file really opens.
        if (!renumbered_path(ref_path, ref_number, number, candidate) || !opens_for_reading(candidate)) continue;
        copy_text(m->disc_paths[i], sizeof m->disc_paths[i], candidate);
        ++found;
        // The current disc had no readable file until now, so its content is loaded as soon as it
        // is found.
        if (i == m->current_disc) content_load_and_identify(m, candidate);
    }
    return found;
}
