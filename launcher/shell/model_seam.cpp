/*
 * Keeps the launcher's state in one caller-owned LauncherModel and gives the screens small
 * operations to change it. launcher_model_init must run first: it zeroes the record, fills in the
 * console profile, limits and settings, then passes the disc to launcher_select_content, whose
 * results launcher_content_ready and launcher_can_play read. A binding capture is armed by one of
 * the begin functions, filled by a key or pad code, and then moved on or ended by
 * binding_capture_advance. Edits collect in m->settings and reach the caller's block through
 * launcher_model_commit.
 */
#include "launcher/shell/model_seam.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/model/host_config.h"

namespace {

// The ids are matched exactly by find_launcher_panel, so a renamed panel must change both here and
// in its registry row. The closing nullptr is the only end marker a reader of the list has.
const char* const kPsxDashboard[] = {"game", "controller", "save", nullptr};
const char* const kPsxSettings[] = {"video", "audio", "hotkeys", nullptr};
const char* const kPsxController[] = {"controller_config", nullptr};

// The host's assist shortcuts: the key-map actions of config.ini that the
// assist table edits, with their default keys (F8, F7, Tab, F9).
const char* const kHostShortcuts[] = {"Rewind", "Save State Menu", "Turbo", "Turbo Toggle", nullptr};
// SDL scancodes, index for index with kHostShortcuts: 65 belongs to Rewind and 66 to Turbo Toggle.
// The names, keys, pads and kHostShortcutCount must grow together, because the loops run to the
// count.
const int32_t kHostShortcutKeys[] = {65, 64, 43, 66};
// Zero means no pad button; captured button codes start at 1.
const int32_t kHostShortcutPads[] = {0, 0, 0, 0};
constexpr int kHostShortcutCount = 4;

// Cuts text that is too long and still ends it with a zero byte; null becomes an empty string.
void copy_text(char* out, size_t size, const char* text) {
    std::snprintf(out, size, "%s", text != nullptr ? text : "");
}

}  // namespace

const ConsoleProfile& psx_console_profile() {
    // The trailing 1 and 2 are disc_based and max_players. Static storage lets the model keep a
    // bare pointer to the profile.
    static const ConsoleProfile profile{"psx",           "PlayStation", kPsxDashboard, kPsxSettings, kPsxController,
                                        "brand_mark.tga", "",           "pad.tga",     1,            2};
    return profile;
}

void launcher_settings_defaults(LauncherSettings* s) {
    std::memset(s, 0, sizeof *s);
    // Speeds are held in tenths, so 20 is 2.0x; launcher_model_init sets the limits 10 and 50 in
    // the same unit.
    s->fast_forward_x10 = 20;
    for (int i = 0; i < kHostShortcutCount; i++) {
        s->hotkey_keys[i] = kHostShortcutKeys[i];
        s->hotkey_pads[i] = kHostShortcutPads[i];
        // The same key goes into both lists, so the hotkey table and the key map start out equal.
        s->keymap_shortcuts[i] = kHostShortcutKeys[i];
    }
    for (int p = 0; p < kLauncherPlayers; p++) s->player_source[p] = 1;
}

void launcher_model_init(LauncherModel* m, const LauncherSettings* settings, const LauncherHostConfig* host,
                         const char* current_disc) {
    std::memset(m, 0, sizeof *m);
    m->profile = &psx_console_profile();
    copy_text(m->system_name, sizeof m->system_name, m->profile->system_name);
    copy_text(m->content_noun, sizeof m->content_noun, "disc image");
    copy_text(m->companion_name, sizeof m->companion_name, "BIOS");
    if (settings != nullptr) m->settings = *settings;
    else launcher_settings_defaults(&m->settings);
    // Takes the built-in defaults even when the caller passed settings, so restore_defaults_apply
    // returns to these and not to the values the run started with.
    launcher_settings_defaults(&m->initial_settings);
    m->has_initial_settings = 1;
    m->settings_saved_on_exit = 1;
    m->bios_usable = 1;
    m->fast_forward_min = 10;
    m->fast_forward_max = 50;
    m->fast_forward_gate = 1;
    m->assist_tools_available = 1;
    m->hotkeys_editable = 1;
    m->hotkey_table = kHostShortcuts;
    m->hotkey_count = kHostShortcutCount;
    m->default_hotkey_keys = kHostShortcutKeys;
    m->default_hotkey_pads = kHostShortcutPads;
    if (host != nullptr) {
        m->setup_host = host->setup_host != 0;
        m->generate_offered = host->generate != nullptr || host->generate_offered != 0;
    }
    m->view = kViewDashboard;
    // Comes last because it fills content fields that the memset above would wipe. If the disc
    // fails, the model simply stays without content and content_message holds the reason.
    if (current_disc != nullptr && *current_disc != 0) launcher_select_content(m, current_disc);
}

bool launcher_select_content(LauncherModel* m, const char* path) {
    // The old content is dropped before any check, so a failed pick cannot leave the previous disc
    // playable.
    m->content_loaded = 0;
    m->disc_verdict = 0;
    m->content_path[0] = m->content_name[0] = m->content_message[0] = 0;
    // launcher_content_ready compares against this exact text, so both places must change
    // together.
    copy_text(m->content_size_text, sizeof m->content_size_text, "--");
    if (path == nullptr || *path == 0) return false;
    copy_text(m->content_path, sizeof m->content_path, path);
    // "/games/a.cue" gives the name "a.cue"; a path without a slash is used whole.
    const char* slash = std::strrchr(path, '/');
    copy_text(m->content_name, sizeof m->content_name, slash != nullptr ? slash + 1 : path);
    struct stat st {};
    FILE* f = std::fopen(path, "rb");
    // Opening proves read permission, and the S_ISREG test turns away directories, which fopen can
    // open for reading on Linux. The file may be open when a later test fails, hence the close
    // inside the branch.
    if (f == nullptr || stat(path, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (f != nullptr) std::fclose(f);
        std::snprintf(m->content_message, sizeof m->content_message, "Cannot read %s", path);
        return false;
    }
    std::fclose(f);
    // 734003200 bytes come out as "700.0 MiB".
    const double mib = static_cast<double>(st.st_size) / (1024.0 * 1024.0);
    std::snprintf(m->content_size_text, sizeof m->content_size_text, "%.1f MiB", mib);
    m->content_loaded = 1;
    // The disc's identity checks belong to the model's disc selection; until
    // they land a readable image counts as accepted.
    m->disc_verdict = 1;
    return true;
}

// Copies the whole settings block out; state kept elsewhere in the model, such as hotkey_mods, is
// not part of it.
void launcher_model_commit(const LauncherModel* m, LauncherSettings* settings) {
    if (settings != nullptr) *settings = m->settings;
}

void launcher_set_view(LauncherModel* m, int32_t view) {
    if (view < 0 || view > 9) return;
    // Moving to any view other than kViewNetplay, kViewLobby included, clears the mark that a
    // lobby connection was started.
    if (view != kViewNetplay) m->lobby_connect_started = 0;
    m->view = view;
}

// For a disc-based profile, verdicts 0 (unknown) and 3 (rejected) block play, while 2 (warned)
// passes. Other profiles skip the verdict.
bool launcher_content_ready(const LauncherModel* m) {
    return m->content_loaded != 0 && std::strcmp(m->content_size_text, "--") != 0 &&
           !(m->profile != nullptr && m->profile->disc_based && (m->disc_verdict == 0 || m->disc_verdict == 3));
}

bool launcher_can_play(const LauncherModel* m) {
    // bios_usable counts only while bios_required is set, and launcher_model_init leaves that at
    // 0.
    return launcher_content_ready(m) && m->job_running == 0 && (m->bios_required == 0 || m->bios_usable != 0);
}

bool launcher_bios_blocks_play(const LauncherModel*) { return false; }

// Tests content_loaded because content_path keeps the path of a disc that failed to open. The
// result points into the model and changes with the next selection.
const char* launcher_play_path(const LauncherModel* m) { return m->content_loaded ? m->content_path : ""; }

int launcher_player_count(const LauncherModel* m) { return m->profile != nullptr ? m->profile->max_players : 1; }

void restore_defaults_apply(LauncherModel* m) {
    if (!m->has_initial_settings) return;
    // The BIOS choice is a pick, not a setting: it stays.
    char bios[sizeof m->settings.bios_path];
    // Set aside because the assignment below replaces the whole block, bios_path included.
    std::memcpy(bios, m->settings.bios_path, sizeof bios);
    m->settings = m->initial_settings;
    std::memcpy(m->settings.bios_path, bios, sizeof bios);
}

// Resets only the first hotkey_count entries, and writes each key to the key map as well so that
// the two lists agree. A missing default table resets its entries to 0.
void reset_host_shortcuts(LauncherModel* m) {
    for (int i = 0; i < m->hotkey_count && i < kLauncherHotkeys; i++) {
        m->settings.hotkey_keys[i] = m->default_hotkey_keys != nullptr ? m->default_hotkey_keys[i] : 0;
        m->settings.hotkey_pads[i] = m->default_hotkey_pads != nullptr ? m->default_hotkey_pads[i] : 0;
        keymap_shortcut_set(m, i, m->settings.hotkey_keys[i]);
    }
}

namespace {
void capture_start(LauncherModel* m, int32_t index, bool pad, bool sequence, bool assist) {
    m->capture_active = 1;
    m->capture_index = index;
    m->capture_slot = 0;
    m->capture_pad = pad;
    m->capture_sequence = sequence;
    m->capture_wait_release = pad;
    // Mouse buttons may be taken only when a player's button is being bound to a key; pad and
    // assist captures refuse them.
    m->capture_mouse_ok = !pad && !assist;
    m->capture_assist = assist;
    // Clearing the other two flags keeps a single kind of capture active at a time.
    m->hotkey_capture_active = 0;
    m->keymap_capture_active = 0;
}
}  // namespace

void binding_capture_begin(LauncherModel* m, int32_t index, bool pad) {
    // Assist rows are bounded by the host's table, four entries here, whereas the key and pad
    // variants below are bounded by the 24 buttons of a player.
    if (index < 0 || index >= m->hotkey_count) return;
    capture_start(m, index, pad, false, true);
}
void binding_capture_begin_key(LauncherModel* m, int32_t index) {
    if (index < 0 || index >= kLauncherButtons) return;
    capture_start(m, index, false, false, false);
}
void binding_capture_begin_pad(LauncherModel* m, int32_t index) {
    if (index < 0 || index >= kLauncherButtons) return;
    capture_start(m, index, true, false, false);
}
// Uses its own flag and index, so the general capture is switched off first.
void binding_capture_begin_hotkey(LauncherModel* m, int32_t index) {
    if (index < 0 || index >= kLauncherHotkeys) return;
    m->capture_active = 0;
    m->hotkey_capture_active = 1;
    m->hotkey_capture_index = index;
}
void binding_capture_cancel(LauncherModel* m) {
    m->capture_active = 0;
    m->capture_sequence = 0;
    m->capture_wait_release = 0;
    m->capture_assist = 0;
}
// In a sequence, index 22 moves on to 23, and 23, the last button, ends the capture. Outside a
// sequence the first code ends it.
void binding_capture_advance(LauncherModel* m) {
    if (m->capture_sequence && m->capture_index + 1 < kLauncherButtons) {
        m->capture_index++;
        return;
    }
    binding_capture_cancel(m);
}
void binding_capture_apply(LauncherModel* m, int32_t code) {
    if (!m->capture_active || !m->capture_assist) return;
    // Must precede the advance, which may move capture_index to the next entry.
    if (m->capture_index >= 0 && m->capture_index < kLauncherHotkeys) m->settings.hotkey_pads[m->capture_index] = code;
    m->capture_code = code;
    binding_capture_advance(m);
}
// Unlike binding_capture_apply this leaves the capture active, so the caller has to advance or
// cancel it.
void binding_capture_set_key(LauncherModel* m, int32_t code) {
    if (!m->capture_active) return;
    if (m->capture_index >= 0 && m->capture_index < kLauncherHotkeys) m->settings.hotkey_keys[m->capture_index] = code;
    m->capture_code = code;
}
// The shift by one keeps 0 free for "no button"; binding_capture_on_pad_event codes assist buttons
// the same way.
int32_t binding_capture_pad_code(int32_t, int32_t button) { return button + 1; }
void hotkey_capture_clear(LauncherModel* m) { m->hotkey_capture_active = 0; }
void keymap_capture_clear(LauncherModel* m) { m->keymap_capture_active = 0; }

// Players count from 1 here, while buttons and slots count from 0. Arguments out of range are
// ignored.
void binding_set_keyboard(LauncherModel* m, int player, int index, int slot, int32_t code) {
    if (player < 1 || player > kLauncherPlayers || index < 0 || index >= kLauncherButtons || slot < 0 || slot > 1)
        return;
    m->settings.key_bindings[player - 1][index][slot] = code;
}
void binding_set_gamepad(LauncherModel* m, int player, int index, int slot, int kind, int number, int direction) {
    if (player < 1 || player > kLauncherPlayers || index < 0 || index >= kLauncherButtons || slot < 0 || slot > 1)
        return;
    // Axis 3 pushed negative is kind 1, number 3, direction -1: 65536 | 6 | 1 = 65543.
    m->settings.pad_bindings[player - 1][index][slot] =
        kind == 0 && number == 0 && direction == 0 ? 0 : (kind << 16) | (number << 1) | (direction < 0 ? 1 : 0);
}
void set_primary_key_binding(LauncherModel* m, int player, int index, int32_t code) {
    binding_set_keyboard(m, player, index, 0, code);
}
void set_hotkey_key(LauncherModel* m, int index, int32_t key, int32_t mods) {
    if (index < 0 || index >= kLauncherHotkeys) return;
    m->settings.hotkey_keys[index] = key;
    m->hotkey_mods[index] = mods;
}
void keymap_shortcut_set(LauncherModel* m, int index, int32_t scancode) {
    if (index < 0 || index >= kLauncherHotkeys) return;
    m->settings.keymap_shortcuts[index] = scancode;
}

void binding_capture_on_pad_event(LauncherModel* m, int kind, int number, int direction) {
    if (!m->capture_active) return;
    const bool assist = m->capture_assist != 0;
    if (kind == 1) {
        // Axis 2 gives 104 when negative and 105 when positive; starting at 100 keeps axes clear
        // of the button codes.
        if (assist) binding_capture_apply(m, 100 + number * 2 + (direction > 0 ? 1 : 0));
        else {
            // selected_player counts from 0 and binding_set_gamepad from 1, hence the + 1.
            binding_set_gamepad(m, m->selected_player + 1, m->capture_index, m->capture_slot, 1, number, direction);
            binding_capture_advance(m);
        }
        return;
    }
    if (assist) binding_capture_apply(m, number + 1);
    else {
        binding_set_gamepad(m, m->selected_player + 1, m->capture_index, m->capture_slot, 0, number, 0);
        binding_capture_advance(m);
    }
}
