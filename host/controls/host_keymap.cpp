/*
 * Keeps the table of hotkey bindings and answers whether a key press or a held key triggers an
 * action. Loading clears the table, reads the [KeyMap] section of the given file, then fills in
 * defaults for actions the file left out. The matching functions reduce modifiers to Ctrl, Alt and
 * Shift before comparing them, so left and right keys are equal and lock keys are ignored. Other
 * functions turn bindings into text for display. Until host_keymap() has run the table is empty
 * and nothing matches.
 */
#include "host/controls/host_keymap.h"
#include "config/shared/file_kind.h"

#include <SDL.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

namespace {

// Indexed by action number, so the order must follow the action constants. These are also the
// names accepted in the file, in upper or lower case.
constexpr const char* kActionNames[kHostKeyActionCount] = {
    "Fullscreen", "Turbo",       "VolumeUp",   "VolumeDown",   "DisplayPerf", "Rewind",    "SaveStateMenu",
    "Scanlines",  "TurboToggle", "CaptureMark", "OpenLauncher", "QuickSave",   "QuickLoad", "AnalogMode"};

// Each mask holds SDL's left and right bits together: Ctrl is 0x40 and 0x80, Alt 0x100 and 0x200,
// Shift 1 and 2.
constexpr int32_t kCtrl = 0xC0, kAlt = 0x300, kShift = 0x3;

struct DefaultBinding {
    int action;
    HostKeyBinding binding;
};
// Each entry holds SDL keycode, scancode and modifiers. Keys without a character have the scancode
// plus 0x40000000 as keycode, so 0x4000003F goes with 63. For an action with two entries the first
// is the one shown as its label.
constexpr DefaultBinding kDefaults[] = {
    {kKeyFullscreen, {0x0D, 40, kAlt}},
    {kKeyFullscreen, {0x66, 9, kCtrl}},
    {kKeyTurbo, {0x09, 43, 0}},
    {kKeyVolumeUp, {0x40000057, 87, 0}},
    {kKeyVolumeDown, {0x40000056, 86, 0}},
    {kKeyDisplayPerf, {0x66, 9, 0}},
    {kKeyRewind, {0x40000041, 65, 0}},
    {kKeySaveStateMenu, {0x40000040, 64, 0}},
    {kKeyScanlines, {0x4000003F, 63, 0}},
    {kKeyTurboToggle, {0x40000042, 66, 0}},
    {kKeyCaptureMark, {0x6D, 16, kCtrl}},
    {kKeyOpenLauncher, {0x6C, 15, kCtrl}},
    {kKeyOpenLauncher, {0x40000043, 67, 0}},
    {kKeyQuickSave, {0x4000003E, 62, 0}},
    {kKeyQuickLoad, {0x4000003E, 62, kShift}},
    {kKeyAnalogMode, {0x4000003C, 60, 0}},
};

HostKeyAction keymap[kHostKeyActionCount];

// Widens either side's bit to the full mask and drops all others: left Ctrl with Num Lock, 0x1040,
// becomes 0xC0, the same as right Ctrl.
int32_t normalise(int32_t mods) {
    return ((mods & kCtrl) ? kCtrl : 0) | ((mods & kAlt) ? kAlt : 0) | ((mods & kShift) ? kShift : 0);
}

std::string trim(const std::string& s) {
    const char* ws = " \t\r\n";
    const size_t a = s.find_first_not_of(ws);
    if (a == std::string::npos) return "";
    return s.substr(a, s.find_last_not_of(ws) - a + 1);
}

// Ignores case, and changes the string only when the prefix is there.
bool take_prefix(std::string& s, const char* prefix) {
    const size_t n = std::strlen(prefix);
    if (s.size() < n || strncasecmp(s.c_str(), prefix, n) != 0) return false;
    s.erase(0, n);
    return true;
}

// Replaces the action's bindings with a comma-separated list. Starting from zero means that a
// later line for the same action overrides an earlier one.
void parse_binding_list(HostKeyAction& a, std::string value) {
    a.count = 0;
    a.unbound = 0;
    if (value.size() > 255) value.resize(255);
    size_t pos = 0;
    // Each round moves pos past a comma or past the end, so the loop stops. A trailing comma only
    // yields an empty piece, which is skipped.
    while (pos <= value.size()) {
        size_t comma = value.find(',', pos);
        if (comma == std::string::npos) comma = value.size();
        std::string piece = trim(value.substr(pos, comma - pos));
        pos = comma + 1;
        if (piece.empty() || strcasecmp(piece.c_str(), "(unbound)") == 0 || strcasecmp(piece.c_str(), "None") == 0)
            continue;
        int32_t mask = 0;
        // Repeats until a round finds no prefix, so the order is free: "Alt+Ctrl+F" loses Alt in
        // the first round and Ctrl in the second, leaving "F" with mask 0x3C0. A space before the
        // plus sign stops the prefix from matching.
        for (bool more = true; more;) {
            more = false;
            if (take_prefix(piece, "Shift+")) mask |= kShift, more = true;
            if (take_prefix(piece, "Ctrl+")) mask |= kCtrl, more = true;
            if (take_prefix(piece, "Alt+")) mask |= kAlt, more = true;
        }
        const std::string name = trim(piece);
        if (name.empty()) continue;
        const SDL_Keycode key = SDL_GetKeyFromName(name.c_str());
        // An unknown name costs only its own piece; the rest of the list is still read.
        if (key == 0) {
            std::fprintf(stderr, "host_keymap: unknown key '%s'\n", name.c_str());
            continue;
        }
        // An action holds four bindings at most, and further valid ones are dropped without a
        // message.
        if (a.count < 4)
            a.bindings[a.count++] = {static_cast<int32_t>(key),
                                     static_cast<int32_t>(SDL_GetScancodeFromName(name.c_str())), mask};
    }
    // Marks a list that gave no key, even an empty one, so that host_keymap() does not put the
    // defaults back.
    if (a.count == 0) a.unbound = 1;
}

// The caller keeps in_keymap between lines, so a section header applies until the next one.
void handle_line(const std::string& raw, bool& in_keymap) {
    const size_t start = raw.find_first_not_of(" \t");
    if (start == std::string::npos) return;
    const std::string line = raw.substr(start);
    if (line.empty() || line[0] == '#' || line[0] == ';' || line[0] == '\n' || line[0] == '\r') return;
    if (line[0] == '[') {
        const size_t close = line.find(']');
        const std::string name = line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
        in_keymap = strcasecmp(name.c_str(), "KeyMap") == 0;
        return;
    }
    if (!in_keymap) return;
    // Splits at the first equals sign, so "VolumeUp = =" binds the equals key.
    const size_t eq = line.find('=');
    if (eq == std::string::npos) return;
    const std::string name = trim(line.substr(0, eq));
    for (int i = 0; i < kHostKeyActionCount; i++)
        if (strcasecmp(name.c_str(), kActionNames[i]) == 0) {
            parse_binding_list(keymap[i], trim(line.substr(eq + 1)));
            return;
        }
}

}  // namespace

// Can be called again to load another file, since nothing survives from the earlier map. A null or
// empty path, or a file that does not open, gives the defaults.
void host_keymap(const char* path) {
    std::memset(keymap, 0, sizeof keymap);
    if (path != nullptr && path[0] != 0) {
        if (FILE* f = fopen_input_file(path, "r")) {
            bool in_keymap = false;
            char buf[512];
            // Lines longer than 511 characters are handled in pieces.
            while (std::fgets(buf, sizeof buf, f) != nullptr) handle_line(buf, in_keymap);
            std::fclose(f);
        }
    }
    // Actions the file did not mention take their defaults (two for
    // Fullscreen and OpenLauncher); "(unbound)" or only unknown keys keep none.
    bool wants_default[kHostKeyActionCount];
    // Decided for all actions before any default is added. Testing the count inside the loop below
    // would refuse Fullscreen its second default once the first was in.
    for (int i = 0; i < kHostKeyActionCount; i++) wants_default[i] = keymap[i].count == 0 && keymap[i].unbound == 0;
    for (const DefaultBinding& d : kDefaults)
        if (wants_default[d.action]) keymap[d.action].bindings[keymap[d.action].count++] = d.binding;
}

const HostKeyAction& host_keymap_action(int action) {
    static const HostKeyAction kEmpty{};
    return action >= 0 && action < kHostKeyActionCount ? keymap[action] : kEmpty;
}

int host_keymap_match(int action, int32_t keycode, int32_t scancode, int32_t modifiers) {
    if (action < 0 || action >= kHostKeyActionCount) return 0;
    const HostKeyAction& a = keymap[action];
    for (int i = 0; i < a.count; i++) {
        const HostKeyBinding& b = a.bindings[i];
        // Either the keycode or the physical key may match, but the modifiers must agree exactly,
        // so Shift+F5 does not trigger a plain F5 binding. Scancode 0 means unknown and must not
        // match another unknown one.
        if ((b.keycode == keycode || (scancode > 0 && b.scancode == scancode)) &&
            normalise(b.modifiers) == normalise(modifiers))
            return 1;
    }
    return 0;
}

// Like host_keymap_match(), but for callers that have no scancode, so only the keycode counts.
int host_keymap_match_key(int action, int32_t keycode, int32_t modifiers) {
    if (action < 0 || action >= kHostKeyActionCount) return 0;
    const HostKeyAction& a = keymap[action];
    for (int i = 0; i < a.count; i++)
        if (a.bindings[i].keycode == keycode && normalise(a.bindings[i].modifiers) == normalise(modifiers)) return 1;
    return 0;
}

// Tests a held key by scancode alone. key_state must cover indices up to 511, as SDL's keyboard
// state array does.
int host_keymap_held(int action, const uint8_t* key_state, int32_t modifiers) {
    if (action < 0 || action >= kHostKeyActionCount || key_state == nullptr) return 0;
    const HostKeyAction& a = keymap[action];
    for (int i = 0; i < a.count; i++) {
        const HostKeyBinding& b = a.bindings[i];
        if (b.scancode >= 1 && b.scancode <= 511 && key_state[b.scancode] != 0 &&
            normalise(b.modifiers) == normalise(modifiers))
            return 1;
    }
    return 0;
}

// Writes a label for the first binding only, cut to fit the buffer. A null buffer or zero size
// gives an empty literal, and an unknown action an empty buffer.
const char* host_keymap_format_binding(int action, char* buffer, size_t size) {
    if (buffer == nullptr || size == 0) return "";
    buffer[0] = 0;
    if (action < 0 || action >= kHostKeyActionCount) return buffer;
    const HostKeyAction& a = keymap[action];
    std::string label;
    if (a.count == 0) {
        // Both actions have defaults, so an empty entry not marked unbound means the map has not
        // been loaded; the labels are those defaults.
        if (a.unbound == 0 && action == kKeyRewind) label = "F8";
        if (a.unbound == 0 && action == kKeySaveStateMenu) label = "F7";
    } else {
        const HostKeyBinding& b = a.bindings[0];
        std::string prefix;
        if (b.modifiers & kCtrl) prefix += "Ctrl+";
        if (b.modifiers & kAlt) prefix += "Alt+";
        if (b.modifiers & kShift) prefix += "Shift+";
        const char* sdl_name = SDL_GetKeyName(b.keycode);
        std::string name = sdl_name != nullptr && sdl_name[0] != 0 ? sdl_name : "?";
        // Punctuation becomes words before the filter below, which would turn characters above
        // 'Z', such as '[' or the backslash, into question marks.
        if (name.size() == 1) {
            static const struct {
                const char* chars;
                const char* word;
            } kWords[] = {{"'\"", "APOS"}, {"+", "PLUS"},  {",<", "COMMA"}, {"-_", "MINUS"}, {".>", "DOT"},
                          {"/?", "SLASH"}, {":;", "SEMI"}, {"=", "EQUAL"},  {"[{", "LBRK"},  {"\\|", "BSLH"},
                          {"]}", "RBRK"},  {"`~", "GRAVE"}};
            for (const auto& w : kWords)
                if (std::strchr(w.chars, name[0]) != nullptr) name = w.word;
        }
        // Leaves only codes 32 to 90, with letters in upper case: "Left" becomes "LEFT". A letter
        // outside ASCII gives one question mark per UTF-8 byte.
        for (char& c : name) {
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 90) c = '?';
        }
        label = prefix + name;
    }
    std::snprintf(buffer, size, "%s", label.c_str());
    return buffer;
}

const char* host_keymap_action_name(int action) {
    return action >= 0 && action < kHostKeyActionCount ? kActionNames[action] : "";
}

// Reads the built-in table rather than the loaded map, so the result ignores the player's file.
// Fullscreen gives "Alt+Return, Ctrl+F", and an action without defaults gives an empty string.
std::string host_keymap_default_keys(int action) {
    std::string text;
    for (const DefaultBinding& d : kDefaults) {
        if (d.action != action) continue;
        if (!text.empty()) text += ", ";
        if (d.binding.modifiers & kCtrl) text += "Ctrl+";
        if (d.binding.modifiers & kAlt) text += "Alt+";
        if (d.binding.modifiers & kShift) text += "Shift+";
        text += SDL_GetKeyName(d.binding.keycode);
    }
    return text;
}
