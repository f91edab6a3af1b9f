/*
 * Connects the launcher's model with the SNES runner: controller bindings and per-device profiles
 * in the first half, the runner's config.ini in the second. The controller functions check the
 * system first and then work mostly by the device GUID kept in player_device; snes_sync_pads
 * matches players to the connected pads and loads the profile of a newly assigned one. Reading and
 * writing the settings both walk the single table kRows, so a row's section, key and offer rule
 * hold both ways. write_snes_config compares two snapshots of the settings and touches only keys
 * that differ.
 */
#include "launcher/model/console_bindings.h"
#include "config/shared/file_kind.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "host/input/binds/binding_file.h"
#include "host/input/binds/runners/snes_config.h"
#include "launcher/model/binding_model.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/model_text.h"
#include "launcher/model/players.h"
#include "launcher/shell/platform.h"

namespace {

// Player numbers count from 1 here and in device_of, while player_index and the model's arrays
// count from 0. Checking this first keeps device_of from indexing outside player_device.
bool snes_player(const LauncherModel* m, int player) {
    return system_is_snes(m) && player >= 1 && player <= kLauncherPlayers;
}

const char* device_of(const LauncherModel* m, int player) { return m->settings.player_device[player - 1]; }

}  // namespace

void snes_gamepad_set(LauncherModel* m, int player_index, int control, int kind, int index, int direction) {
    if (!snes_player(m, player_index + 1) || control < 0 || control >= kSnesLayoutNames) return;
    // A refused input leaves the labels as they were. After an accepted one the label is fetched
    // anew, and it goes into binding_texts as well when this player is the one selected, since
    // that is a separate copy.
    if (!snes_gamepad_set_input(player_index, control, kind, index, direction)) return;
    std::string labels[kSnesLayoutNames];
    snes_gamepad_layout_labels(player_index, labels);
    const std::string& label = labels[control];
    copy_text(m->player_binding_labels[player_index][2][control], sizeof m->player_binding_labels[0][0][0],
              label.c_str());
    if (player_index == m->selected_player)
        copy_text(m->binding_texts[2][control], sizeof m->binding_texts[0][0], label.c_str());
}

int snes_player_has_profile(const LauncherModel* m, int player) {
    if (!snes_player(m, player)) return 0;
    const char* guid = device_of(m, player);
    char value[768];
    return snes_profile_read_key(guid, "Controls", value, sizeof value) ||
           snes_profile_read_key(guid, "Name", value, sizeof value);
}

void snes_profile_apply(LauncherModel* m, int player) {
    if (!snes_player(m, player)) return;
    const char* guid = device_of(m, player);
    if (guid[0] == 0) return;
    char value[768];
    // The keys are independent. A profile without Controls keeps the layout and one without Name
    // keeps the shown name, but a missing Deadzone sets 10 again, so the previous device's value
    // does not carry over. A stored 250 becomes 100, and text that is no number becomes 0.
    if (snes_profile_read_key(guid, "Controls", value, sizeof value)) snes_gamepad_layout_write_text(player - 1, value);
    int deadzone = 10;
    if (snes_profile_read_key(guid, "Deadzone", value, sizeof value))
        deadzone = std::clamp(static_cast<int>(std::strtol(value, nullptr, 10)), 0, 100);
    m->settings.stick_deadzone[player - 1] = deadzone;
    if (snes_profile_read_key(guid, "Name", value, sizeof value))
        copy_text(m->gamepad_names[player - 1], sizeof m->gamepad_names[0], value);
    bindings_refresh_labels(m, player);
}

void snes_profile_save(LauncherModel* m, int player) {
    if (!snes_player(m, player) || device_of(m, player)[0] == 0) return;
    // The GUID as first argument selects the overload that works on the stored profile, so this is
    // not a recursive call; rename and forget below do the same.
    snes_profile_save(device_of(m, player), player - 1, m->settings.stick_deadzone[player - 1],
                      m->gamepad_names[player - 1]);
}

void snes_profile_rename(LauncherModel* m, int player, const char* name) {
    if (!snes_player(m, player) || device_of(m, player)[0] == 0 || name == nullptr || name[0] == 0) return;
    snes_profile_rename(device_of(m, player), name);
    copy_text(m->gamepad_names[player - 1], sizeof m->gamepad_names[0], name);
}

void snes_profile_forget(LauncherModel* m, int player) {
    if (snes_player(m, player) && device_of(m, player)[0] != 0) snes_profile_forget(device_of(m, player));
}

namespace {

// Another gamepad player than p (of `players`) holds the pad instance id.
bool pad_id_taken(const LauncherModel* m, int p, int players, uint32_t id) {
    // player_gamepad holds the instance id plus 1, which leaves 0 for no pad: the pad with id 0 is
    // stored as 1.
    for (int q = 0; q < players; ++q)
        if (q != p && m->settings.player_source[q] == 2 &&
            m->settings.player_gamepad[q] == static_cast<int32_t>(id) + 1)
            return true;
    return false;
}

}  // namespace

// Works in three passes whose order matters: players without a device get a pad, players whose pad
// vanished are moved to another, and names are filled in from the outcome. Only players whose
// source is 2, the gamepad, are changed.
void snes_sync_pads(LauncherModel* m, const LauncherGamepadInfo* pads, int count) {
    if (!system_is_snes(m) || pads == nullptr) return;
    const int players = std::clamp(m->profile->max_players, 0, kLauncherPlayers);
    // Gamepad players without a pad take the first free connected one.
    for (int p = 0; p < players; ++p) {
        if (m->settings.player_source[p] != 2 || m->settings.player_device[p][0] != 0) continue;
        for (int i = 0; i < count; ++i) {
            // Pads without a GUID are passed over because the GUID marks a player as having a
            // device and finds the profile. Ids held by another player are skipped, so two players
            // do not end up with one pad.
            if (pads[i].guid[0] == 0 || pad_id_taken(m, p, players, pads[i].id)) continue;
            model_set_player_source(m, p, 2, static_cast<int32_t>(pads[i].id), pads[i].name, pads[i].guid);
            snes_profile_apply(m, p + 1);
            break;
        }
    }
    // A player whose pad went away follows a connected pad of the same GUID.
    for (int p = 0; p < players; ++p) {
        if (m->settings.player_source[p] != 2 || m->settings.player_device[p][0] == 0) continue;
        bool connected = false;
        for (int i = 0; i < count; ++i)
            connected = connected || m->settings.player_gamepad[p] == static_cast<int32_t>(pads[i].id) + 1;
        if (connected) continue;
        // The old id is cleared before the search, so without a match the player has no pad but
        // keeps the GUID, and a later call can attach the pad when it returns. Take two pads of
        // one GUID with ids 3 and 4: if 3 comes back as 5, its player gets 5, stored as 6, since 4
        // is taken.
        m->settings.player_gamepad[p] = 0;
        for (int i = 0; i < count; ++i) {
            if (std::strcmp(pads[i].guid, m->settings.player_device[p]) != 0 ||
                pad_id_taken(m, p, players, pads[i].id))
                continue;
            m->settings.player_gamepad[p] = static_cast<int32_t>(pads[i].id) + 1;
            m->gamepad_instance_id[p] = static_cast<int32_t>(pads[i].id);
            break;
        }
    }
    // Names: the saved profile's, else a connected pad's of the same GUID.
    for (int p = 0; p < players; ++p) {
        if (m->settings.player_source[p] != 2 || m->settings.player_device[p][0] == 0) continue;
        char name[64];
        if (snes_profile_read_key(m->settings.player_device[p], "Name", name, sizeof name)) {
            copy_text(m->gamepad_names[p], sizeof m->gamepad_names[0], name);
            continue;
        }
        for (int i = 0; i < count; ++i)
            if (std::strcmp(pads[i].guid, m->settings.player_device[p]) == 0) {
                copy_text(m->gamepad_names[p], sizeof m->gamepad_names[0], pads[i].name);
                m->gamepad_instance_id[p] = static_cast<int32_t>(pads[i].id);
                break;
            }
    }
}

// ---------------------------------------------------------------------------
// The SNES runner's settings table.

namespace {

enum class Kind { Number, Flag, Choice, Text };
enum class Offer { Always, Shaders, Aspect, FrameBlend, Vsync, Renderer, Msu1, RunAhead, Rewind };

// lo and hi are inclusive and apply to the kinds other than Text. Those fields are accessed as
// int32_t at offset, so a field given such a row must have that type.
struct Row {
    const char* section;
    const char* key;
    size_t offset;  // into LauncherSettings
    size_t size;    // of a text field
    Kind kind;
    int lo, hi;
    Offer offer;
};

// Gives a row both its offset and its size, so the two cannot name different fields. The
// per-player rows spell them out instead: + 4 is the second int32_t of an array and + 40 the
// second GUID of 40 bytes.
#define KX_FIELD(f) offsetof(LauncherSettings, f), sizeof(LauncherSettings::f)

// Every setting the launcher shares with the runner's config.ini.
const Row kRows[26] = {
    {"Graphics", "WindowScale", KX_FIELD(window_scale), Kind::Number, 1, 8, Offer::Always},
    {"Graphics", "Fullscreen", KX_FIELD(fullscreen_mode), Kind::Number, 0, 2, Offer::Always},
    {"Graphics", "IgnoreAspectRatio", KX_FIELD(widescreen), Kind::Flag, 0, 1, Offer::Always},
    {"Graphics", "LinearFiltering", KX_FIELD(linear_filter), Kind::Flag, 0, 1, Offer::Always},
    {"Graphics", "OutputMethod", KX_FIELD(video_mode), Kind::Choice, 0, 2, Offer::Always},
    {"Graphics", "Shader", KX_FIELD(shader_preset), Kind::Text, 0, 0, Offer::Shaders},
    {"Graphics", "DisplayAspect", KX_FIELD(aspect_ratio), Kind::Choice, 0, 2, Offer::Aspect},
    {"Graphics", "FrameBlend", KX_FIELD(frame_blending), Kind::Flag, 0, 1, Offer::FrameBlend},
    {"Graphics", "VSync", KX_FIELD(vsync_mode), Kind::Choice, 1, 3, Offer::Vsync},
    {"Graphics", "Renderer", KX_FIELD(renderer_name), Kind::Text, 0, 0, Offer::Renderer},
    {"Sound", "EnableAudio", KX_FIELD(audio_enabled), Kind::Flag, 0, 1, Offer::Always},
    {"Sound", "AudioFreq", KX_FIELD(sample_rate), Kind::Number, 8000, 96000, Offer::Always},
    {"Sound", "Volume", KX_FIELD(volume), Kind::Number, 0, 100, Offer::Always},
    {"Sound", "Msu1Enabled", KX_FIELD(msu1_music), Kind::Flag, 0, 1, Offer::Msu1},
    {"Sound", "Msu1Dir", KX_FIELD(msu1_folder), Kind::Text, 0, 0, Offer::Msu1},
    {"General", "SkipLauncher", KX_FIELD(skip_launcher), Kind::Flag, 0, 1, Offer::Always},
    {"General", "RunAhead", KX_FIELD(run_ahead), Kind::Number, 0, 4, Offer::RunAhead},
    {"Rewind", "Enabled", KX_FIELD(rewind_enabled), Kind::Flag, 0, 1, Offer::Rewind},
    {"Rewind", "Depth", KX_FIELD(rewind_buffer), Kind::Number, 1, 600, Offer::Rewind},
    {"Rewind", "Interval", KX_FIELD(rewind_interval), Kind::Number, 1, 60, Offer::Rewind},
    {"Controller", "SourceP1", offsetof(LauncherSettings, player_source), 4, Kind::Number, 0, 2, Offer::Always},
    {"Controller", "SourceP2", offsetof(LauncherSettings, player_source) + 4, 4, Kind::Number, 0, 2, Offer::Always},
    {"GamepadMap", "Deadzone", offsetof(LauncherSettings, stick_deadzone), 4, Kind::Number, 0, 100, Offer::Always},
    {"GamepadMap", "DeadzoneP2", offsetof(LauncherSettings, stick_deadzone) + 4, 4, Kind::Number, 0, 100,
     Offer::Always},
    {"Controller", "GuidP1", offsetof(LauncherSettings, player_device), 40, Kind::Text, 0, 0, Offer::Always},
    {"Controller", "GuidP2", offsetof(LauncherSettings, player_device) + 40, 40, Kind::Text, 0, 0, Offer::Always},
};

#undef KX_FIELD

// A row that is not offered is neither read nor written, so its line in the file keeps its value.
bool offered(const LauncherHostConfig& h, Offer o) {
    switch (o) {
    case Offer::Always: return true;
    case Offer::Shaders: return h.shader_presets_available != 0;
    case Offer::Aspect: return h.aspect_label_count > 0 || h.aspect_flags != 0;
    case Offer::FrameBlend: return h.frame_blend_available != 0;
    case Offer::Vsync: return h.vsync_available != 0;
    case Offer::Renderer: return h.renderer_choice_available != 0;
    case Offer::Msu1: return h.msu1_available != 0;
    case Offer::RunAhead: return h.run_ahead_available != 0;
    case Offer::Rewind: return h.rewind_available != 0;
    }
    return false;
}

bool same_nocase(const std::string& a, const char* b) {
    if (a.size() != std::strlen(b)) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

const char* config_path_of(const LauncherHostConfig* host) {
    return host->bindings_path != nullptr && host->bindings_path[0] != 0 ? host->bindings_path : "config.ini";
}

int32_t* int_field(LauncherSettings* s, const Row& r) {
    return reinterpret_cast<int32_t*>(reinterpret_cast<char*>(s) + r.offset);
}
const int32_t* int_field(const LauncherSettings* s, const Row& r) {
    return reinterpret_cast<const int32_t*>(reinterpret_cast<const char*>(s) + r.offset);
}
char* text_field(LauncherSettings* s, const Row& r) { return reinterpret_cast<char*>(s) + r.offset; }
const char* text_field(const LauncherSettings* s, const Row& r) { return reinterpret_cast<const char*>(s) + r.offset; }

// A whole decimal, or nothing.
bool whole_number(const std::string& v, long* out) {
    // The whole text has to be a number: "12x" is refused at the x, and a value too large for long
    // sets errno, which is why that is cleared first. On failure out is untouched.
    if (v.empty()) return false;
    char* end = nullptr;
    errno = 0;
    const long n = std::strtol(v.c_str(), &end, 10);
    if (errno != 0 || end == nullptr || *end != 0) return false;
    *out = n;
    return true;
}

struct Word {
    const char* text;
    int value;
};
// choice_word uses the value as an index into this list, so each entry must stand at the position
// of its value.
constexpr Word kOutputWords[] = {{"SDL", 0}, {"SDL-Software", 1}, {"OpenGL", 2}};
// The setting counts from 1, so the file's 0 is stored as 2 and its 1 as 1; choice_word turns them
// back the same way.
constexpr Word kVsyncWords[] = {{"adaptive", 3}, {"0", 2}, {"false", 2}, {"1", 1}, {"true", 1}};
constexpr Word kAspectWords[] = {{"4:3", 0}, {"CRT", 0},          {"0", 0}, {"8:7", 1}, {"SquarePixels", 1},
                                 {"1", 1},   {"1:1", 2}, {"SquareFrame", 2}, {"2", 2}};

template <size_t N>
bool word_value(const Word (&words)[N], const std::string& v, int* out) {
    for (const Word& w : words)
        if (same_nocase(v, w.text)) {
            *out = w.value;
            return true;
        }
    return false;
}

// The value of one line for its row; false leaves the setting.
bool parse_row(const Row& r, std::string v, LauncherSettings* s) {
    if (r.kind == Kind::Text) {
        // Text needs room for its final zero, so a 40-byte GUID field takes at most 39 characters,
        // and longer text is refused rather than cut. Text returns before the remark handling
        // below, so a folder name with # or ; in it stays whole.
        if (v.size() >= r.size) return false;
        std::memcpy(text_field(s, r), v.c_str(), v.size() + 1);
        return true;
    }
    if (const size_t cut = v.find_first_of("#;"); cut != std::string::npos) v = binding_trim(v.substr(0, cut));
    int value = 0;
    if (r.kind == Kind::Choice) {
        const std::string key = r.key;
        const bool known = key == "OutputMethod" ? word_value(kOutputWords, v, &value)
                           : key == "VSync"      ? word_value(kVsyncWords, v, &value)
                                                 : word_value(kAspectWords, v, &value);
        if (!known) return false;
    } else if (r.kind == Kind::Flag && same_nocase(v, "true")) {
        value = 1;
    } else if (r.kind == Kind::Flag && same_nocase(v, "false")) {
        value = 0;
    } else {
        long n = 0;
        // Out of range means refused, not limited: WindowScale = 9 leaves the earlier setting,
        // where a clamp would give 8.
        if (!whole_number(v, &n) || n < r.lo || n > r.hi) return false;
        value = static_cast<int>(n);
    }
    *int_field(s, r) = value;
    return true;
}

// The value must already lie within the row's lo..hi, because it indexes the word lists;
// write_snes_config checks that before the call.
std::string choice_word(const Row& r, int value) {
    const std::string key = r.key;
    if (key == "VSync") return value == 3 ? "adaptive" : value == 2 ? "0" : "1";
    if (key == "OutputMethod") return kOutputWords[value].text;
    static const char* const kAspect[3] = {"4:3", "8:7", "1:1"};
    return kAspect[value];
}

}  // namespace

bool is_super_nintendo_profile(const LauncherHostConfig* host) {
    return host != nullptr && host->system_name != nullptr && same_nocase(host->system_name, "SUPER NINTENDO");
}

void read_snes_config(LauncherSettings* settings, const LauncherHostConfig* host) {
    if (settings == nullptr || !is_super_nintendo_profile(host) || host->resume_mode) return;
    std::ifstream in;
    open_input_stream(in, config_path_of(host));
    std::string section, line;
    while (std::getline(in, line)) {
        if (line.size() > 2047) continue;  // an over-long line is skipped whole
        const std::string t = binding_trim(line);
        if (t.empty() || t[0] == '#' || t[0] == ';') continue;
        if (t[0] == '[') {
            // Text after the bracket is ignored, and without a bracket the rest of the line is the
            // name. Lines before the first header have an empty section, which matches no row.
            const size_t close = t.find(']');
            section = binding_trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
            if (section.size() > 63) section.resize(63);
            continue;
        }
        // The first = divides the line, so a value may hold more of them. When a key appears twice
        // the later valid line wins, since it overwrites the setting.
        const size_t eq = t.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = binding_trim(t.substr(0, eq));
        for (const Row& r : kRows) {
            if (!same_nocase(section, r.section) || !same_nocase(key, r.key)) continue;
            if (offered(*host, r.offer)) parse_row(r, binding_trim(t.substr(eq + 1)), settings);
            break;
        }
    }
}

void write_snes_config(const LauncherSettings* now, const LauncherSettings* before, const LauncherHostConfig* host) {
    if (now == nullptr || before == nullptr || !is_super_nintendo_profile(host)) return;
    const char* path = config_path_of(host);
    for (const Row& r : kRows) {
        if (!offered(*host, r.offer)) continue;
        if (r.kind == Kind::Text) {
            const char* a = text_field(before, r);
            const char* b = text_field(now, r);
            // Both fields need a zero within their size, since strcmp would otherwise run past the
            // field. A value with a line break is not written either, because its remainder would
            // become a line of its own in the file.
            if (std::memchr(a, 0, r.size) == nullptr || std::memchr(b, 0, r.size) == nullptr) continue;
            if (std::strcmp(a, b) == 0 || std::strpbrk(b, "\r\n") != nullptr) continue;
            ini_set_key(path, r.section, r.key, b);
            continue;
        }
        const int v = *int_field(now, r);
        if (v == *int_field(before, r) || v < r.lo || v > r.hi) continue;
        const std::string text = r.kind == Kind::Choice ? choice_word(r, v) : std::to_string(v);
        ini_set_key(path, r.section, r.key, text.c_str());
    }
    // The choice of input is stored twice: as a number by the SourceP1 and SourceP2 rows, and here
    // as a flag that is true for source 2. read_snes_config does not read the flag back.
    for (int p = 0; p < 2; ++p) {
        if (now->player_source[p] == before->player_source[p]) continue;
        ini_set_key(path, "GamepadMap", p == 0 ? "EnableGamepad1" : "EnableGamepad2",
                    now->player_source[p] == 2 ? "true" : "false");
    }
}
