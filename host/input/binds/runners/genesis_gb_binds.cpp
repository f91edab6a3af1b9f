/*
 * Keeps key and pad bindings for Genesis players and two keys per Game Boy control, each set in
 * its own process-wide table backed by a settings file. The first access through a getter or
 * setter fills a table with defaults and lays the file's lines over them; later accesses use the
 * table without reading again, whatever path they pass. Setters load first, change the table, then
 * have the writer put the values back into the file. The writers replace or add just their own
 * lines and carry the rest of the file through, since it holds other settings too.
 */
#include "host/input/binds/runners/genesis_gb_binds.h"
#include "config/shared/file_kind.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "host/input/binds/binding_file.h"

namespace {

// ---- shared line tools ----

size_t skip_blanks(const std::string& s, size_t at = 0) {
    while (at < s.size() && (s[at] == ' ' || s[at] == '\t')) ++at;
    return at;
}

// The line starts (after blanks) with the name, then blanks and '='; case counts.
bool names_key(const std::string& line, const std::string& name) {
    // An indented line still matches, and the blanks between name and '=' are skipped separately.
    // So "  key.A = 29" matches "key.A", while "key.AB = 1" does not, because 'B' stands where '='
    // is needed.
    const size_t at = skip_blanks(line);
    if (line.compare(at, name.size(), name) != 0) return false;
    const size_t eq = skip_blanks(line, at + name.size());
    return eq < line.size() && line[eq] == '=';
}

// ---- Genesis ----

const char* const kGenesisNames[kGenesisControls] = {"Up", "Down", "Left", "Right", "A", "B",
                                                     "C",  "Start", "X",  "Y",     "Z", "Mode"};
// Columns follow kGenesisNames, so the first player's A is column 4, code 29. There are rows for
// two players only; genesis_defaults gives the others 0.
constexpr uint32_t kGenesisKeys[2][kGenesisControls] = {{82, 81, 80, 79, 29, 27, 6, 40, 4, 22, 7, 42},
                                                        {12, 14, 13, 15, 17, 16, 54, 229, 24, 18, 19, 56}};
// Same column order as kGenesisNames: Start is column 7 and gets button 6. One row serves every
// player.
constexpr int kGenesisPadButtons[kGenesisControls] = {11, 12, 13, 14, 1, 0, 2, 6, 3, 9, 10, 4};

// The kind decides which fields count: 1 uses the index as a button, 2 uses index and sign as an
// axis direction. A value-initialized binding has kind 0, meaning unbound.
struct PadBinding {
    int kind = 0, index = 0, sign = 0;
};
struct Genesis {
    uint32_t keys[kGenesisPlayers][kGenesisControls];
    PadBinding pads[kGenesisPlayers][kGenesisControls];
    bool loaded = false;
} g_genesis;

const char* genesis_path(const char* path) { return path != nullptr && path[0] != 0 ? path : "settings.ini"; }

// Does not check p, so callers must pass a valid player. It changes the table only; saving is a
// separate step.
void genesis_defaults(int p) {
    for (int c = 0; c < kGenesisControls; ++c) {
        g_genesis.keys[p][c] = p < 2 ? kGenesisKeys[p][c] : 0;
        g_genesis.pads[p][c] = PadBinding{1, kGenesisPadButtons[c], 0};
    }
}

// Must run before the table is changed. Loading starts by writing defaults over every player, so a
// change made before the first load would be lost.
void genesis_ready(const char* path) {
    if (!g_genesis.loaded) read_genesis_settings(path);
}

bool genesis_in_range(int player, int control) {
    return player >= 0 && player < kGenesisPlayers && control >= 0 && control < kGenesisControls;
}

// The match is exact, including case: "Up" gives 0, but "up" gives -1.
int genesis_control(const std::string& name) {
    for (int c = 0; c < kGenesisControls; ++c)
        if (name == kGenesisNames[c]) return c;
    return -1;
}

// Builds the text read_genesis_settings parses: kind 2, index 3, sign -1 becomes "axis:3:-", and
// kind 1, index 6 becomes "button:6". Kinds other than 1 and 2 come out as "none".
std::string pad_field(const PadBinding& b) {
    char text[32];
    if (b.kind == 2)
        std::snprintf(text, sizeof text, "axis:%d:%c", b.index, b.sign < 0 ? '-' : '+');
    else if (b.kind == 1)
        std::snprintf(text, sizeof text, "button:%d", b.index);
    else
        return "none";
    return text;
}

// ---- Game Boy ----

const char* const kGbNames[kGbControls] = {"up", "down", "left", "right", "a", "b", "start", "select"};
// Each pair is a control's slot 0 and slot 1 key. Start has 0 in slot 1, so it begins with one
// key. gb_resolve_duplicates also compares against this table to tell a changed position from an
// untouched one.
constexpr uint32_t kGbDefaults[kGbControls][2] = {{82, 26}, {81, 22}, {80, 4}, {79, 7},
                                                  {29, 13}, {27, 14}, {40, 0}, {42, 229}};
struct GameBoy {
    uint32_t keys[kGbControls][2];
    bool loaded = false;
} g_gb;

const char* gb_path(const char* path) { return path != nullptr && path[0] != 0 ? path : "runtime_prefs.ini"; }

void gb_ready(const char* path) {
    if (!g_gb.loaded) read_gb_prefs(path);
}

// Gives the name used in the file, such as "keyboard.left.1" for control 2, slot 1. Reader and
// writer both build it here, so the two cannot drift apart.
std::string gb_name(int control, int slot) { return "keyboard." + std::string(kGbNames[control]) + "." + std::to_string(slot); }

// Each key holds one position: the one kept prefers a position where the key
// is not that position's default, then slot 0, then the lower control.
void gb_resolve_duplicates() {
    for (int c = 0; c < kGbControls; ++c)
        for (int s = 0; s < 2; ++s) {
            const uint32_t key = g_gb.keys[c][s];
            // Zero means no key, and any number of positions may hold it.
            if (key == 0) continue;
            int keep_c = -1, keep_s = -1;
            // Lower wins: 0 and 2 for changed keys in slots 0 and 1, 4 and 6 for default ones. If
            // the file sets keyboard.b.1 to 82, that position ranks 2 and up's default 82 in slot
            // 0 ranks 4, so b keeps the key and up's slot becomes 0. Equal ranks always mean the
            // same slot, which leaves the control number to decide.
            auto rank = [&](int cc, int ss) { return (g_gb.keys[cc][ss] != kGbDefaults[cc][ss] ? 0 : 4) + ss * 2; };
            for (int cc = 0; cc < kGbControls; ++cc)
                for (int ss = 0; ss < 2; ++ss) {
                    if (g_gb.keys[cc][ss] != key) continue;
                    if (keep_c < 0 || rank(cc, ss) < rank(keep_c, keep_s) ||
                        (rank(cc, ss) == rank(keep_c, keep_s) && cc < keep_c)) {
                        keep_c = cc;
                        keep_s = ss;
                    }
                }
            for (int cc = 0; cc < kGbControls; ++cc)
                for (int ss = 0; ss < 2; ++ss)
                    if (g_gb.keys[cc][ss] == key && (cc != keep_c || ss != keep_s)) g_gb.keys[cc][ss] = 0;
        }
}

}  // namespace

// ---- Genesis ----

const char* genesis_control_name(int control) {
    return control >= 0 && control < kGenesisControls ? kGenesisNames[control] : "";
}

// Starts from defaults so that a missing file, section or line leaves usable values. Calling it
// directly reads again even when the table is already loaded, and replaces what the table held.
void read_genesis_settings(const char* path) {
    for (int p = 0; p < kGenesisPlayers; ++p) genesis_defaults(p);
    int player = -1;
    read_ini_lines(
        genesis_path(path), 511,
        [&](const std::string& name) {
            // Reset at each section start, so lines under a section that is not a player's are
            // ignored. "input.p3" selects player 2, as the file counts from 1.
            player = -1;
            for (int p = 0; p < kGenesisPlayers; ++p)
                if (name == "input.p" + std::to_string(p + 1)) player = p;
        },
        [&](const std::string& name, const std::string& value) {
            if (player < 0) return;
            if (name.rfind("key.", 0) == 0) {
                const int c = genesis_control(name.substr(4));
                // Text that does not start with a number yields 0, the same value an unbound key
                // has.
                if (c >= 0) g_genesis.keys[player][c] = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
            } else if (name.rfind("pad.", 0) == 0) {
                const int c = genesis_control(name.substr(4));
                if (c < 0) return;
                PadBinding& b = g_genesis.pads[player][c];
                // Cleared before the value is examined, so "none" or an unknown form unbinds the
                // control instead of leaving its default.
                b = PadBinding{};
                if (value.rfind("button:", 0) == 0) {
                    b = PadBinding{1, std::atoi(value.c_str() + 7), 0};
                } else if (value.rfind("axis:", 0) == 0) {
                    // The sign follows the last colon: "axis:3:-" gives index 3 and sign -1.
                    // Anything other than '-' there counts as positive.
                    const size_t last = value.rfind(':');
                    b = PadBinding{2, std::atoi(value.c_str() + 5), value[last + 1] == '-' ? -1 : 1};
                }
            }
        });
    g_genesis.loaded = true;
}

uint32_t genesis_key_get(const char* path, int player, int control) {
    if (!genesis_in_range(player, control)) return 0;
    genesis_ready(path);
    return g_genesis.keys[player][control];
}

// An out-of-range player or control reports kind, index and sign all 0. Each output pointer may be
// null when the caller does not need that value.
void genesis_pad_get(const char* path, int player, int control, int* kind, int* index, int* sign) {
    PadBinding b;
    if (genesis_in_range(player, control)) {
        genesis_ready(path);
        b = g_genesis.pads[player][control];
    }
    if (kind) *kind = b.kind;
    if (index) *index = b.index;
    if (sign) *sign = b.sign;
}

void genesis_key_set(const char* path, int player, int control, uint32_t code) {
    if (!genesis_in_range(player, control)) return;
    genesis_ready(path);
    g_genesis.keys[player][control] = code;
    write_genesis_player(path, player);
}

void genesis_pad_set(const char* path, int player, int control, int kind, int index, int direction) {
    if (!genesis_in_range(player, control)) return;
    genesis_ready(path);
    // Reduces the direction to -1 or +1 for an axis, with 0 counting as +1, and stores 0 for the
    // other kinds.
    g_genesis.pads[player][control] = PadBinding{kind, index, kind == 2 ? (direction < 0 ? -1 : 1) : 0};
    write_genesis_player(path, player);
}

// Loads first although this player's values are about to be replaced: the other players need their
// values from the file, and a load triggered later by the writer would undo the reset.
void genesis_reset_player(const char* path, int player) {
    if (player < 0 || player >= kGenesisPlayers) return;
    genesis_ready(path);
    genesis_defaults(player);
    write_genesis_player(path, player);
}

// Rewrites one player's section and leaves the other lines in place. Each of the player's keys and
// pad bindings is written, unbound ones too, because a name absent from the file would get its
// default back on the next load.
void write_genesis_player(const char* path, int player) {
    if (player < 0 || player >= kGenesisPlayers) return;
    genesis_ready(path);
    const std::string file = genesis_path(path);
    std::vector<std::string> lines = read_file_lines(file);
    std::vector<std::pair<std::string, std::string>> ours;  // name, whole line
    for (int c = 0; c < kGenesisControls; ++c)
        ours.emplace_back(std::string("key.") + kGenesisNames[c],
                          std::string("key.") + kGenesisNames[c] + " = " + std::to_string(g_genesis.keys[player][c]));
    for (int c = 0; c < kGenesisControls; ++c)
        ours.emplace_back(std::string("pad.") + kGenesisNames[c],
                          std::string("pad.") + kGenesisNames[c] + " = " + pad_field(g_genesis.pads[player][c]));
    // The closing bracket is part of the comparison, so "[input.p1]" cannot match a longer section
    // number.
    const std::string header = "[input.p" + std::to_string(player + 1) + "]";
    size_t head = lines.size();
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].compare(skip_blanks(lines[i]), header.size(), header) == 0) {
            head = i;
            break;
        }
    // head still equals the line count when no header was found. The section then goes at the end,
    // set off by a blank line unless the file is empty or already ends in one.
    if (head == lines.size()) {
        if (!lines.empty() && !lines.back().empty()) lines.emplace_back();
        lines.push_back(header);
        for (const auto& o : ours) lines.push_back(o.second);
    } else {
        for (const auto& o : ours) {
            // Found again for each name, because an insertion in the previous round moves the
            // section's end. The section runs up to the next line whose first non-blank character
            // is '[', or to the end of the file.
            size_t end = head + 1;
            while (end < lines.size() && !(skip_blanks(lines[end]) < lines[end].size() && lines[end][skip_blanks(lines[end])] == '['))
                ++end;
            size_t found = end;
            for (size_t i = head + 1; i < end && found == end; ++i)
                if (names_key(lines[i], o.first)) found = i;
            if (found != end) {
                lines[found] = o.second;
                continue;
            }
            // A new line goes after the section's last non-blank line, keeping the gap before the
            // next section. With the header at 4, text at 5 and 6 and a blank at 7, it is inserted
            // at 7. In an empty section it lands directly under the header.
            size_t after = head + 1;
            for (size_t i = head + 1; i < end; ++i)
                if (skip_blanks(lines[i]) < lines[i].size()) after = i + 1;
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(after), o.second);
        }
    }
    write_file_lines(file, lines);
}

// ---- Game Boy ----

void read_gb_prefs(const char* path) {
    // A null path opens no file and leaves these defaults as the result. An empty path is
    // different: it reads the default file name.
    for (int c = 0; c < kGbControls; ++c)
        for (int s = 0; s < 2; ++s) g_gb.keys[c][s] = kGbDefaults[c][s];
    std::ifstream in;
    if (path != nullptr) open_input_stream(in, gb_path(path));
    std::string raw;
    while (in && std::getline(in, raw)) {
        if (raw.size() > 255) raw.resize(255);
        std::string line = raw.substr(skip_blanks(raw));
        // Everything from the first '#' or ';' is dropped, even after a value, so
        // "keyboard.a.0=key:29 # jump" reads as key 29.
        const size_t comment = line.find_first_of("#;");
        if (comment != std::string::npos) line.resize(comment);
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string name = binding_trim(line.substr(0, eq));
        const std::string value = binding_trim(line.substr(eq + 1));
        for (int c = 0; c < kGbControls; ++c)
            for (int s = 0; s < 2; ++s) {
                if (name != gb_name(c, s)) continue;
                // A value in neither form leaves the position's default in place.
                if (value.rfind("key:", 0) == 0)
                    g_gb.keys[c][s] = static_cast<uint32_t>(std::strtoul(value.c_str() + 4, nullptr, 10));
                else if (value == "none")
                    g_gb.keys[c][s] = 0;
            }
    }
    // Runs after the whole file is read, since a key set on one line may still be another
    // position's default.
    gb_resolve_duplicates();
    g_gb.loaded = true;
}

uint32_t gb_key_get(const char* path, int control, int slot) {
    if (control < 0 || control >= kGbControls || slot < 0 || slot > 1) return 0;
    gb_ready(path);
    return g_gb.keys[control][slot];
}

uint32_t gb_key_get_primary(const char* path, int control) { return gb_key_get(path, control, 0); }

void gb_key_set(const char* path, int control, int slot, uint32_t code) {
    // Code 0 is accepted and unbinds the position.
    if (control < 0 || control >= kGbControls || slot < 0 || slot > 1 || code >= 512) return;
    gb_ready(path);
    if (code != 0)
        for (auto& keys : g_gb.keys)
            for (uint32_t& k : keys)
                if (k == code) k = 0;
    // Stored after the sweep above, which would otherwise wipe it when the position is given a
    // key. With a null path the change stays in memory.
    g_gb.keys[control][slot] = code;
    if (path != nullptr) write_gb_prefs(path);
}

void gb_key_set_primary(const char* path, int control, uint32_t code) { gb_key_set(path, control, 0, code); }

void gb_keys_reset(const char* path) {
    for (int c = 0; c < kGbControls; ++c)
        for (int s = 0; s < 2; ++s) g_gb.keys[c][s] = kGbDefaults[c][s];
    // Marks the table loaded without reading the file. Otherwise the writer's load would put the
    // file's old keys over the defaults just set.
    g_gb.loaded = true;
    write_gb_prefs(path);
}

void write_gb_prefs(const char* path) {
    gb_ready(path);
    const std::string file = gb_path(path);
    std::vector<std::string> lines = read_file_lines(file);
    for (int c = 0; c < kGbControls; ++c)
        for (int s = 0; s < 2; ++s) {
            const std::string name = gb_name(c, s);
            // An unbound position is written as "none" rather than left out, because the reader
            // would give a missing one its default key.
            const std::string line =
                g_gb.keys[c][s] != 0 ? name + "=key:" + std::to_string(g_gb.keys[c][s]) : name + "=none";
            // The first line with this name is replaced where it stands, so the order of the file
            // is kept. A name found nowhere is added at the end.
            bool replaced = false;
            for (std::string& l : lines)
                if (names_key(l, name)) {
                    l = line;
                    replaced = true;
                    break;
                }
            if (!replaced) lines.push_back(line);
        }
    write_file_lines(file, lines);
}
