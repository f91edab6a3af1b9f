/*
 * Edits and reads text binding files and turns key codes and gamepad inputs into names and back.
 * An edit reads the whole file into lines, changes or adds one of them, and hands the full list to
 * the settings writer that replaces the file. Reading for lookup goes through a line parser that
 * passes sections and entries to the caller's callbacks. Before an edit the file is probed,
 * because the line reader returns an empty list for a failed read, and writing that back would
 * lose the player's text.
 */
#include "host/input/binds/binding_file.h"
#include "config/shared/file_kind.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <SDL.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "config/settings/settings_file_io.h"

namespace {

// Reads at most `limit` characters, so a longer name is compared by its first part only.
std::string lowered(const char* text, size_t limit) {
    std::string s(text, ::strnlen(text, limit));
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

size_t skip_blanks(const std::string& line, size_t at = 0) {
    while (at < line.size() && is_blank(line[at])) ++at;
    return at;
}

// `at` must not exceed a.size(), or the unsigned subtraction wraps around; callers pass a result
// of skip_blanks, which stops at the size.
bool same_text_nocase(const std::string& a, size_t at, const char* b, size_t n) {
    if (a.size() - at < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(a[at + i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// The key at `at`, over its whole length, then blanks and '=': a key never
// matches a longer one it is a prefix of.
bool key_line_at(const std::string& line, size_t at, const char* key) {
    const size_t n = std::strlen(key);
    if (!same_text_nocase(line, at, key, n)) return false;
    const size_t eq = skip_blanks(line, at + n);
    return eq < line.size() && line[eq] == '=';
}

// Text after ']' is ignored and a missing ']' takes the rest of the line. Blanks inside the
// brackets count, so "[ pad ]" does not match "pad".
bool section_header_is(const std::string& line, const char* name) {
    const size_t at = skip_blanks(line);
    if (at >= line.size() || line[at] != '[') return false;
    size_t end = line.find(']', at + 1);
    if (end == std::string::npos) end = line.size();
    const size_t n = std::strlen(name);
    return end - (at + 1) == n && same_text_nocase(line, at + 1, name, n);
}

bool starts_section(const std::string& line) {
    const size_t at = skip_blanks(line);
    return at < line.size() && line[at] == '[';
}

struct KeyAlias {
    const char* alias;
    uint32_t code;
    bool nes;  // also in the NES keybinds and controller files
};
constexpr KeyAlias kKeyAliases[] = {
    {"enter", 40, true},     {"return", 40, true},    {"tab", 43, true},        {"space", 44, true},
    {"lshift", 225, true},   {"rshift", 229, true},   {"lctrl", 224, true},     {"rctrl", 228, true},
    {"lalt", 226, false},    {"ralt", 230, false},    {"backslash", 49, true},  {"esc", 41, true},
    {"escape", 41, true},    {"backspace", 42, true}, {"none", 0, true},        {"mouse1", 513, false},
    {"mouse2", 514, false},  {"mouse3", 515, false},  {"mouse4", 516, false},   {"mouse5", 517, false},
    {"lmb", 513, false},     {"mmb", 514, false},     {"rmb", 515, false},
};

// SDL's own names win over the aliases. A 0 can mean an empty name, an unknown one or the alias
// "none", so callers cannot tell a typo from a deliberate unbinding.
uint32_t key_from_name(const char* name, bool nes) {
    if (name == nullptr || name[0] == 0) return 0;
    const SDL_Scancode sc = SDL_GetScancodeFromName(name);
    if (sc != SDL_SCANCODE_UNKNOWN) return static_cast<uint32_t>(sc);
    const std::string n = lowered(name, 31);
    for (const KeyAlias& a : kKeyAliases)
        if ((nes ? a.nes : true) && n == a.alias) return a.code;
    return 0;
}

std::string cut(std::string text, size_t limit) {
    if (text.size() > limit) text.resize(limit);
    return text;
}

}  // namespace

// The length is zeroed first so that each early return reports 0. The extra byte holds the
// terminator and is not counted in the length. The buffer comes from malloc because the caller
// releases it with free().
char* read_whole_file(const char* path, size_t* length) {
    if (length) *length = 0;
    if (path == nullptr) return nullptr;
    const std::optional<std::string> text = settings_file_io::read_whole_file(path);
    if (!text) return nullptr;
    char* buffer = static_cast<char*>(std::malloc(text->size() + 1));
    if (buffer == nullptr) return nullptr;
    std::memcpy(buffer, text->data(), text->size());
    buffer[text->size()] = 0;
    if (length) *length = text->size();
    return buffer;
}

bool binding_file_unreadable(const std::string& path, const char* outcome) {
    struct stat st{};
    // lstat does not follow links, so a link whose target is gone still counts as present and then
    // fails to open. A path with nothing there returns false, which lets callers create the file.
    if (path.empty() || ::lstat(path.c_str(), &st) != 0) return false;
    // O_NONBLOCK keeps the probe from hanging if the path is a FIFO with no writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
        ::close(fd);
        return false;
    }
    std::fprintf(stderr, "kestrelix: cannot read %s (%s); the file is kept as it is and %s\n", path.c_str(),
                 std::strerror(errno), outcome);
    return true;
}

// Looks for a live entry of the key first, then a commented-out one, and otherwise adds a line.
// Only the first section with a matching header is searched, and a missing section is appended at
// the end of the file.
void ini_set_key(const char* path, const char* section, const char* key, const char* value) {
    if (path == nullptr || section == nullptr || key == nullptr) return;
    if (binding_file_unreadable(path, "the change is not written")) return;
    std::vector<std::string> lines = read_file_lines(path);
    const std::string new_line = cut(std::string(key) + " = " + (value ? value : ""), 767);
    const std::string header = cut("[" + std::string(section) + "]", 95);

    // lines.size() stands for "no such section" until a header is found.
    size_t head = lines.size();
    for (size_t i = 0; i < lines.size(); ++i)
        if (section_header_is(lines[i], section)) {
            head = i;
            break;
        }
    if (head == lines.size()) {
        // Puts one empty line between the old text and the new section, unless the file is empty
        // or already ends with one.
        if (!lines.empty() && !lines.back().empty()) lines.emplace_back();
        lines.push_back(header);
        lines.push_back(new_line);
    } else {
        size_t end = head + 1;
        while (end < lines.size() && !starts_section(lines[end])) ++end;
        // `end`, one past the section's last line, means "not found"; both searches stop as soon
        // as `found` differs from it, so the first match wins.
        size_t found = end;
        for (size_t i = head + 1; i < end && found == end; ++i) {
            const size_t at = skip_blanks(lines[i]);
            if (at < lines[i].size() && lines[i][at] == '#') continue;
            if (key_line_at(lines[i], at, key)) found = i;
        }
        // A commented-out entry of the key comes back to life in place.
        for (size_t i = head + 1; i < end && found == end; ++i) {
            size_t at = skip_blanks(lines[i]);
            if (at >= lines[i].size() || lines[i][at] != '#') continue;
            at = skip_blanks(lines[i], at + 1);
            if (key_line_at(lines[i], at, key)) found = i;
        }
        if (found != end) {
            lines[found] = new_line;
        } else {
            // Inserts after the section's last non-blank line, so the blank lines before the next
            // header stay there. With "[a]", "x = 1", "", "[b]", `after` is 2 and the new entry
            // lands directly under "x = 1".
            size_t after = head + 1;
            for (size_t i = head + 1; i < end; ++i)
                if (skip_blanks(lines[i]) < lines[i].size()) after = i + 1;
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(after), new_line);
        }
    }
    write_file_lines(path, lines);
}

// The folder is kept with its slash: "bin/game" and "input.ini" give "bin/input.ini". A null name
// leaves just the folder.
void sibling_path(const char* reference, const char* name, char* out, size_t out_size) {
    if (out == nullptr || out_size == 0) return;
    std::string result = name ? name : "";
    if (reference != nullptr) {
        const char* slash = std::strrchr(reference, '/');
        if (slash != nullptr) result = std::string(reference, slash + 1) + result;
    }
    std::snprintf(out, out_size, "%s", result.c_str());
}

// Code 513 gives "Mouse1" (513 - 512). Code 512 is neither a scancode nor a mouse button here and
// reads as unbound, as does a scancode SDL has no name for.
std::string key_code_label(uint32_t code) {
    if (code == 0) return "(unbound)";
    if (code >= kKeyCodeMouseFirst && code <= kKeyCodeMouseLast) return "Mouse" + std::to_string(code - 512);
    const char* name = code < 512 ? SDL_GetScancodeName(static_cast<SDL_Scancode>(code)) : "";
    return name != nullptr && name[0] != 0 ? cut(name, 31) : "(unbound)";
}

uint32_t key_code_from_name(const char* name) { return key_from_name(name, false); }
uint32_t nes_key_from_name(const char* name) { return key_from_name(name, true); }

// A direction of 0 counts as positive. An unnamed axis still gets the label "axis+" or "axis-",
// while an unnamed button reads as unbound.
std::string pad_input_label(int kind, int index, int direction) {
    if (kind == kPadInputAxis) {
        const char* name = SDL_GameControllerGetStringForAxis(static_cast<SDL_GameControllerAxis>(index));
        return cut(std::string(name != nullptr && name[0] != 0 ? name : "axis") + (direction < 0 ? "-" : "+"), 31);
    }
    if (kind == kPadInputButton) {
        const char* name = SDL_GameControllerGetStringForButton(static_cast<SDL_GameControllerButton>(index));
        return name != nullptr && name[0] != 0 ? cut(name, 31) : "(unbound)";
    }
    return "(unbound)";
}

// The KMOD masks cover the left and right key of each modifier, so either side gives the same
// prefix. Without a named key the modifiers are dropped too and the text is "None".
std::string hotkey_text(int32_t keycode, uint16_t modifiers) {
    const char* name = keycode != 0 ? SDL_GetKeyName(static_cast<SDL_Keycode>(keycode)) : "";
    if (name == nullptr || name[0] == 0) return "None";
    std::string text;
    if (modifiers & KMOD_CTRL) text += "Ctrl+";
    if (modifiers & KMOD_ALT) text += "Alt+";
    if (modifiers & KMOD_SHIFT) text += "Shift+";
    return cut(text + name, 63);
}

std::string binding_trim(const std::string& text) {
    size_t a = 0, b = text.size();
    while (a < b && std::isspace(static_cast<unsigned char>(text[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(text[b - 1]))) --b;
    return text.substr(a, b - a);
}

std::vector<std::string> read_file_lines(const std::string& path) {
    std::vector<std::string> lines;
    const std::optional<std::string> text = settings_file_io::read_whole_file(path);
    if (!text) return lines;
    // Each pass takes the text up to the next '\n'. "a\r\nb\n" gives "a" and "b" with no empty
    // line at the end, since `at` then equals the size. A last line without '\n' is kept,
    // including a trailing '\r'.
    size_t at = 0;
    while (at < text->size()) {
        size_t end = text->find('\n', at);
        const bool last = end == std::string::npos;
        if (last) end = text->size();
        std::string line = text->substr(at, end - at);
        if (!last && !line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        at = end + 1;
    }
    return lines;
}

// Each line gets its '\n', the last one too, so a file that lacked a final line end gains one.
bool write_file_lines(const std::string& path, const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines) out += line + "\n";
    return settings_file_io::replace_file(path, out);
}

bool read_ini_lines(const std::string& path, size_t max_line, const std::function<void(const std::string&)>& on_section,
                    const std::function<void(const std::string&, const std::string&)>& on_entry) {
    std::ifstream in;
    if (!open_input_stream(in, path)) return false;
    std::string raw;
    while (std::getline(in, raw)) {
        // The cut comes before the trim, so leading blanks use up part of max_line.
        if (raw.size() > max_line) raw.resize(max_line);
        const std::string line = binding_trim(raw);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            const size_t close = line.find(']');
            // The name starts at index 1, so its length is close - 1: in "[player1]" the ']' is at
            // 8 and 7 characters are taken. Blanks inside the brackets are passed on untrimmed.
            on_section(line.substr(1, close == std::string::npos ? std::string::npos : close - 1));
            continue;
        }
        // A line without '=' is skipped silently. Splitting at the first one leaves later ones in
        // the value: "k = a=b" gives "k" and "a=b".
        const size_t eq = line.find('=');
        if (eq != std::string::npos) on_entry(binding_trim(line.substr(0, eq)), binding_trim(line.substr(eq + 1)));
    }
    return true;
}
