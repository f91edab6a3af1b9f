/*
 * Reads and edits gamepad layouts, kept as comma-separated lists of twelve button names per
 * player, and profiles kept in one section per pad GUID. Reads load the file afresh through
 * read_value, so nothing is cached between calls; writes go through ini_set_key on the same path.
 * That path, g_path, is the only changing state, so it must be set before the first read or write
 * unless config.ini is meant. Changing one binding reads the whole list, replaces one entry and
 * writes the whole list back.
 */
#include "host/input/binds/runners/snes_config.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "config/settings/settings_file_io.h"
#include "host/input/binds/binding_file.h"

namespace {

// In file order, not launcher order: entry 6 is the SNES a button and defaults to the pad's "B".
const char* const kDefaults[kSnesLayoutNames] = {"DpadUp", "DpadDown", "DpadLeft", "DpadRight", "Back", "Start",
                                                 "B",      "A",        "Y",        "X",         "Lb",   "Rb"};
// Indexed by launcher control, gives the place in the file's list. Control 4 (a) is place 6, and
// control 10 (start) is place 5.
constexpr int kControlPosition[kSnesLayoutNames] = {0, 1, 2, 3, 6, 7, 8, 9, 10, 11, 5, 4};
// Follows SDL's game controller button numbering, so a captured button index picks its name
// directly; reordering would bind the wrong buttons.
const char* const kButtonNames[15] = {"A",  "B",  "X",  "Y",      "Back",     "Guide",    "Start",    "L3",
                                      "R3", "Lb", "Rb", "DpadUp", "DpadDown", "DpadLeft", "DpadRight"};

std::string g_path = "config.ini";

std::string trim(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
    return s.substr(a, b - a);
}

bool same_nocase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

// The trimmed value of key in section, or nothing; comments start with '#'
// (and ';' where `semicolon` says so).
std::optional<std::string> read_value(const std::string& section, const std::string& key, bool semicolon) {
    // A file that cannot be read gives the same result as a missing key.
    const std::optional<std::string> text = settings_file_io::read_whole_file(g_path);
    if (!text) return std::nullopt;
    bool inside = false;
    size_t at = 0;
    while (at <= text->size()) {
        size_t end = text->find('\n', at);
        // The last line may lack a newline; its end is then the end of the text.
        if (end == std::string::npos) end = text->size();
        const std::string line = trim(text->substr(at, end - at));
        at = end + 1;
        if (line.empty() || line[0] == '#' || (semicolon && line[0] == ';')) continue;
        if (line[0] == '[') {
            const size_t close = line.find(']');
            // For "[GamepadMap]" the bracket is at 11, so 10 characters from position 1 are
            // compared. Without a closing bracket the rest of the line is the name.
            inside = same_nocase(line.substr(1, close == std::string::npos ? std::string::npos : close - 1), section);
            continue;
        }
        const size_t eq = line.find('=');
        // The first match wins, so a later duplicate of the key is ignored. Only the first '='
        // splits the line; further ones belong to the value.
        if (inside && eq != std::string::npos && same_nocase(trim(line.substr(0, eq)), key))
            return trim(line.substr(eq + 1));
        if (end == text->size()) break;
    }
    return std::nullopt;
}

// Player 0 gives "Controls" and player 1 gives "ControlsP2": the suffix counts from one and the
// first player has none.
std::string layout_key(int player) { return player == 0 ? "Controls" : "ControlsP" + std::to_string(player + 1); }

std::string joined(const std::string names[kSnesLayoutNames]) {
    std::string out;
    // An unbound control adds an empty entry between its commas, which keeps the later names in
    // their places when the list is read back.
    for (int i = 0; i < kSnesLayoutNames; ++i) out += (i ? ", " : "") + names[i];
    return out.size() > 767 ? out.substr(0, 767) : out;
}

std::string profile_section(const char* guid) { return std::string("Controller.") + guid; }

bool has_guid(const char* guid) { return guid != nullptr && guid[0] != 0; }

}  // namespace

// Replacing the path can invalidate a pointer obtained earlier from snes_config_path, so callers
// should not keep one across this call.
void snes_set_config_path(const char* path) { g_path = path != nullptr && path[0] != 0 ? path : "config.ini"; }
const char* snes_config_path() { return g_path.c_str(); }

int snes_profile_read_key(const char* guid, const char* key, char* out, size_t out_size) {
    // Cleared before any check, so a caller that ignores the result still gets an empty string.
    if (out != nullptr && out_size > 0) out[0] = 0;
    if (!has_guid(guid) || key == nullptr) return 0;
    const std::optional<std::string> v = read_value(profile_section(guid), key, true);
    if (!v || v->empty()) return 0;
    // A value longer than the buffer is cut to fit and still counts as found. With a null buffer
    // the function only tests that the value exists.
    if (out != nullptr && out_size > 0) std::snprintf(out, out_size, "%s", v->c_str());
    return 1;
}

void snes_gamepad_layout_read(int player, std::string names[kSnesLayoutNames]) {
    // Defaults go in first, so a bad player index, a missing key or a list with fewer than twelve
    // names leaves usable entries in the remaining places.
    for (int i = 0; i < kSnesLayoutNames; ++i) names[i] = kDefaults[i];
    if (player < 0 || player >= kSnesPlayers) return;
    std::optional<std::string> v = read_value("GamepadMap", layout_key(player), false);
    if (!v) return;
    // read_value drops only whole comment lines, so a comment after the names is still in the
    // value and would otherwise join the last name.
    if (const size_t hash = v->find('#'); hash != std::string::npos) v->resize(hash);
    size_t at = 0;
    for (int i = 0; i < kSnesLayoutNames && at <= v->size(); ++i) {
        size_t comma = v->find(',', at);
        if (comma == std::string::npos) comma = v->size();
        std::string name = trim(v->substr(at, comma - at));
        // An empty entry replaces the default and means unbound.
        names[i] = name.size() > 47 ? name.substr(0, 47) : name;
        if (comma == v->size()) break;
        at = comma + 1;
    }
}

void snes_gamepad_layout_write(int player, const std::string names[kSnesLayoutNames]) {
    if (player < 0 || player >= kSnesPlayers) return;
    ini_set_key(g_path.c_str(), "GamepadMap", layout_key(player).c_str(), joined(names).c_str());
}

void snes_gamepad_layout_labels(int player, std::string labels[kSnesLayoutNames]) {
    std::string names[kSnesLayoutNames];
    snes_gamepad_layout_read(player, names);
    // Goes through the launcher's order: label 4 comes from names[6], which is "B" by default.
    for (int c = 0; c < kSnesLayoutNames; ++c) labels[c] = snes_button_label(names[kControlPosition[c]]);
}

void snes_gamepad_reset(int player) {
    std::string names[kSnesLayoutNames];
    for (int i = 0; i < kSnesLayoutNames; ++i) names[i] = kDefaults[i];
    snes_gamepad_layout_write(player, names);
}

// All checks come before the read and write, so a refused input leaves the file untouched. The
// same button may end up on several controls, as nothing looks for duplicates.
bool snes_gamepad_set_input(int player, int control, int kind, int index, int direction) {
    if (player < 0 || player >= kSnesPlayers || control < 0 || control >= kSnesLayoutNames) return false;
    std::string name;
    if (kind == kPadInputButton) {
        if (index < 0 || index > 14) return false;
        name = kButtonNames[index];
    } else if (kind == kPadInputAxis) {
        // Only the two trigger axes, 4 and 5 in SDL's numbering, can act as buttons; stick axes
        // and negative directions are refused.
        if (direction < 0 || (index != 4 && index != 5)) return false;
        name = index == 4 ? "L2" : "R2";
    } else if (kind != kPadInputNone) {
        return false;
    }
    std::string names[kSnesLayoutNames];
    snes_gamepad_layout_read(player, names);
    // With kPadInputNone the name is still empty here, so this clears the binding.
    names[kControlPosition[control]] = name;
    snes_gamepad_layout_write(player, names);
    return true;
}

std::string snes_button_label(const std::string& name) {
    if (name.empty()) return "(unbound)";
    static const char* const kLabels[][2] = {
        {"DpadUp", "D-Pad Up"}, {"DpadDown", "D-Pad Down"}, {"DpadLeft", "D-Pad Left"}, {"DpadRight", "D-Pad Right"},
        {"Back", "Back"},       {"Guide", "Guide"},         {"Start", "Start"},         {"L1", "L1"},
        {"Lb", "L1"},           {"R1", "R1"},               {"Rb", "R1"},               {"L2", "L2"},
        {"R2", "R2"},           {"L3", "L3"},               {"R3", "R3"}};
    // Both spellings of a shoulder button, "Lb" and "L1", show as "L1". Names not in the table,
    // such as "A", are returned as they are, up to 31 characters.
    for (const auto& l : kLabels)
        if (same_nocase(name, l[0])) return l[1];
    return name.size() > 31 ? name.substr(0, 31) : name;
}

void snes_profile_save(const char* guid, int player, int deadzone, const char* name) {
    if (!has_guid(guid) || player < 0 || player >= kSnesPlayers) return;
    std::string names[kSnesLayoutNames];
    snes_gamepad_layout_read(player, names);
    const std::string section = profile_section(guid);
    ini_set_key(g_path.c_str(), section.c_str(), "Controls", joined(names).c_str());
    // Held to 0-100: -5 is stored as 0 and 140 as 100.
    ini_set_key(g_path.c_str(), section.c_str(), "Deadzone",
                std::to_string(deadzone < 0 ? 0 : deadzone > 100 ? 100 : deadzone).c_str());
    // No name given keeps the one already stored, while layout and deadzone are always replaced.
    if (name != nullptr && name[0] != 0) ini_set_key(g_path.c_str(), section.c_str(), "Name", name);
}

void snes_profile_rename(const char* guid, const char* name) {
    if (!has_guid(guid) || name == nullptr || name[0] == 0) return;
    const std::string section = profile_section(guid);
    ini_set_key(g_path.c_str(), section.c_str(), "Name", name);
    ini_set_key(g_path.c_str(), section.c_str(), "NameCustom", "1");
}

void snes_profile_forget(const char* guid) {
    if (!has_guid(guid)) return;
    const std::string section = profile_section(guid);
    // Empty values are enough, because snes_profile_read_key reports an empty value as absent.
    for (const char* key : {"Controls", "Name", "Deadzone"}) ini_set_key(g_path.c_str(), section.c_str(), key, "");
    ini_set_key(g_path.c_str(), section.c_str(), "NameCustom", "0");
}

void snes_gamepad_layout_write_text(int player, const char* text) {
    if (player < 0 || player >= kSnesPlayers || text == nullptr) return;
    // The text is neither split nor shortened here; snes_gamepad_layout_read parses it on the next
    // read.
    ini_set_key(g_path.c_str(), "GamepadMap", layout_key(player).c_str(), text);
}
