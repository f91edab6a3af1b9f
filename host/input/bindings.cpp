// Gamepad binding tables, binding values and input.ini.
#include "host/input/bindings.h"
#include "config/shared/file_kind.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "host/input/controller.h"
#include "host/input/neighbours.h"

// Each row holds a pad bit, a name, the sources and the bit used in digital mode only. The stick
// rows have no bit of their own, but ls_up carries 0x0010, the bit of "up", so the left stick
// works as a d-pad on a digital pad. The right stick rows carry neither. The row order is shared
// with kDefaultValues.
BindingTable gamepad_bindings = {
    {0x0010, "up", {}, 0},          {0x0040, "down", {}, 0},        {0x0080, "left", {}, 0},
    {0x0020, "right", {}, 0},       {0x4000, "cross", {}, 0},       {0x2000, "circle", {}, 0},
    {0x8000, "square", {}, 0},      {0x1000, "triangle", {}, 0},    {0x0400, "l1", {}, 0},
    {0x0800, "r1", {}, 0},          {0x0100, "l2", {}, 0},          {0x0200, "r2", {}, 0},
    {0x0002, "l3", {}, 0},          {0x0004, "r3", {}, 0},          {0x0008, "start", {}, 0},
    {0x0001, "select", {}, 0},      {0, "ls_up", {}, 0x0010},       {0, "ls_down", {}, 0x0040},
    {0, "ls_left", {}, 0x0080},     {0, "ls_right", {}, 0x0020},    {0, "rs_up", {}, 0},
    {0, "rs_down", {}, 0},          {0, "rs_left", {}, 0},          {0, "rs_right", {}, 0},
};
// Keyed by the lower-cased text after "mapping." in a section name. Each table has kPadControls
// rows, which input_binding_lookup relies on when it hands out a bare row pointer.
std::map<std::string, std::vector<GamepadBindingRow>> device_bindings;
// Used for a controller whose own deadzone is not above zero; 3277 is about a tenth of the axis
// range of 32767.
int32_t input_global_deadzone = 3277;

// A macro, so that the literal can be joined at compile time to the default file's text below.
#define KX_INPUT_INI_HEADER                                                                         \
    "; Kestrelix input mapping. PSX buttons are active when any listed source is pressed.\n"           \
    "; Sources use SDL/Xbox names: a,b,x,y,back,start,leftshoulder,rightshoulder,\n"                  \
    "; lefttrigger[/+],righttrigger[/+],leftstick,rightstick (stick clicks -> L3/R3),\n"              \
    "; dpup,dpdown,dpleft,dpright,leftx-/leftx+/lefty-/lefty+.\n"                                    \
    "; Axis capture may append +/\xE2\x88\x92; both forms are accepted. PSX slots are digital.\n"     \
    "; Optional per-device overrides: [mapping.<sdl-guid>].\n"                                       \
    "\n"
const char kInputIniHeader[] = KX_INPUT_INI_HEADER;
// Its [mapping] part repeats kDefaultValues. Change both together: the run that writes this file
// uses kDefaultValues, while the next run reads the file.
const char kDefaultInputIni[] =
    KX_INPUT_INI_HEADER
    "[controller]\n"
    "enabled = true\n"
    "device = 0\n"
    "deadzone = 3277\n"
    "\n"
    "[mapping]\n"
    "up = dpup\n"
    "down = dpdown\n"
    "left = dpleft\n"
    "right = dpright\n"
    "cross = a\n"
    "circle = b\n"
    "square = x\n"
    "triangle = y\n"
    "l1 = leftshoulder\n"
    "r1 = rightshoulder\n"
    "l2 = lefttrigger\n"
    "r2 = righttrigger\n"
    "l3 = leftstick\n"
    "r3 = rightstick\n"
    "start = start\n"
    "select = back\n"
    "ls_up = lefty-\n"
    "ls_down = lefty+\n"
    "ls_left = leftx-\n"
    "ls_right = leftx+\n"
    "rs_up = righty-\n"
    "rs_down = righty+\n"
    "rs_left = rightx-\n"
    "rs_right = rightx+\n";

namespace {

// Matched to gamepad_bindings by position: entry 4, "a", becomes the source of row 4, "cross".
const char* const kDefaultValues[kPadControls] = {
    "dpup", "dpdown", "dpleft", "dpright", "a", "b", "x", "y", "leftshoulder", "rightshoulder",
    "lefttrigger", "righttrigger", "leftstick", "rightstick", "start", "back", "lefty-", "lefty+",
    "leftx-", "leftx+", "righty-", "righty+", "rightx-", "rightx+",
};

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

int row_of(const GamepadBindingRow* table, const char* name) {
    for (int i = 0; i < kPadControls; ++i)
        if (std::strcmp(table[i].name, name) == 0) return i;
    return -1;
}

bool word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Source kinds are 1 for a button, 2 for an axis above the deadzone and 3 for an axis below its
// negative. The index is SDL's button or axis number, so "lsup" as {3, 1} means the left stick's
// vertical axis pushed to negative values.
struct Word {
    const char* text;
    BindingSource source;
};
const Word kButtons[] = {
    {"a", {1, 0}},           {"b", {1, 1}},          {"x", {1, 2}},           {"y", {1, 3}},
    {"back", {1, 4}},        {"view", {1, 4}},       {"select", {1, 4}},      {"guide", {1, 5}},
    {"start", {1, 6}},       {"menu", {1, 6}},       {"leftstick", {1, 7}},   {"rightstick", {1, 8}},
    {"leftshoulder", {1, 9}}, {"lb", {1, 9}},        {"l1", {1, 9}},          {"rightshoulder", {1, 10}},
    {"rb", {1, 10}},         {"r1", {1, 10}},        {"dpup", {1, 11}},       {"dpadup", {1, 11}},
    {"dpdown", {1, 12}},     {"dpaddown", {1, 12}},  {"dpleft", {1, 13}},     {"dpadleft", {1, 13}},
    {"dpright", {1, 14}},    {"dpadright", {1, 14}},
    {"lsright", {2, 0}},     {"lsleft", {3, 0}},     {"lsdown", {2, 1}},      {"lsup", {3, 1}},
    {"rsright", {2, 2}},     {"rsleft", {3, 2}},     {"rsdown", {2, 3}},      {"rsup", {3, 3}},
};

}  // namespace

std::string input_trim(const std::string& text) {
    size_t b = 0, e = text.size();
    while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
    return text.substr(b, e - b);
}

// Turns a comma-separated list into sources: "dpup, LeftY-" gives {1, 11} and {3, 1}. Unknown
// words are dropped without a message, and "none", "disabled" or an empty value adds nothing,
// which leaves a control unbound.
std::vector<BindingSource> parse_binding_sources(const std::string& value) {
    std::vector<BindingSource> out;
    size_t start = 0;
    for (;;) {
        const size_t comma = value.find(',', start);
        std::string tok = lower(input_trim(value.substr(start, comma == std::string::npos ? std::string::npos
                                                                                         : comma - start)));
        // After the last token start lies one past the end, which stops the loop below. A trailing
        // comma gives start equal to the size, hence one more, empty token that is skipped.
        start = comma == std::string::npos ? value.size() + 1 : comma + 1;
        if (!tok.empty() && tok != "none" && tok != "disabled") {
            int dir = 0;
            // The sign counts as a direction only after a word character, so a lone "+" stays as
            // it is.
            if (tok.size() >= 2 && (tok.back() == '+' || tok.back() == '-') && word_char(tok[tok.size() - 2])) {
                dir = tok.back() == '+' ? 1 : -1;
                tok.pop_back();
            }
            const BindingSource* fixed = nullptr;
            for (const Word& w : kButtons)
                if (tok == w.text) fixed = &w.source;
            if (fixed != nullptr) {
                out.push_back(*fixed);
            } else if (tok == "lefttrigger" || tok == "lt" || tok == "l2") {
                // A trigger without a sign means pressed, the positive side: "lt" gives {2, 4}.
                out.push_back({dir < 0 ? 3 : 2, 4});
            } else if (tok == "righttrigger" || tok == "rt" || tok == "r2") {
                out.push_back({dir < 0 ? 3 : 2, 5});
            } else if (tok == "leftx" || tok == "lefty" || tok == "rightx" || tok == "righty") {
                const int axis = tok == "leftx" ? 0 : tok == "lefty" ? 1 : tok == "rightx" ? 2 : 3;
                // A stick axis without a sign names no direction, so it adds no source.
                if (dir != 0) out.push_back({dir > 0 ? 2 : 3, axis});
            } else if (const int b = sdl_gamepad_button_from_string(tok.c_str()); b >= 0) {
                out.push_back({1, b});
            } else if (const int a = sdl_gamepad_axis_from_string(tok.c_str()); a >= 0) {
                // Names that only SDL knows come last, so the words above keep their meaning here.
                // An axis without a sign counts as positive.
                out.push_back({dir < 0 ? 3 : 2, a});
            }
        }
        if (start > value.size()) break;
    }
    return out;
}

// Replaces the row's sources instead of adding to them; an unknown name changes nothing.
void gamepad_binding_set_default(const char* name, const char* value) {
    const int r = row_of(gamepad_bindings, name);
    if (r >= 0) gamepad_bindings[r].sources = parse_binding_sources(value);
}

int32_t effective_deadzone(const HostController& c) {
    return c.deadzone > 0 ? c.deadzone : input_global_deadzone;
}

// The device key is compared exactly, and the stored keys are lower case. A device without its own
// section gets the global table. The pointer goes into live tables, and one into a device table
// dies when load_input_bindings clears the map.
const GamepadBindingRow* input_binding_lookup(const HostController& c) {
    if (c.device_key[0] == 0) return gamepad_bindings;
    const auto it = device_bindings.find(c.device_key);
    return it == device_bindings.end() ? gamepad_bindings : it->second.data();
}

// The comparison is strict: with a deadzone of 3277, a value of 3277 is still at rest and 3278 is
// active.
bool source_active(Gamepad* g, const BindingSource& s, int32_t deadzone) {
    if (g == nullptr) return false;
    if (s.kind == 1) return sdl_gamepad_button(g, s.index);
    const int v = sdl_gamepad_axis(g, s.index);
    if (s.kind == 2) return v > deadzone;
    if (s.kind == 3) return v < -deadzone;
    return false;
}

// The pad word is active low: it starts at 0xFFFF and a pressed control clears its bit, so cross
// alone gives 0xBFFF. Without a gamepad everything reads as released.
uint16_t input_buttons_from_bindings(const GamepadBindingRow* table, Gamepad* g, bool analog, int32_t deadzone,
                                     uint32_t reserved_buttons) {
    if (g == nullptr) return 0xFFFF;
    uint32_t result = 0xFFFF;
    for (int r = 0; r < kPadControls; ++r) {
        for (const BindingSource& s : table[r].sources) {
            // In analog mode the stick axes 0 to 3 press no buttons, even when bound to one.
            // Triggers, axes 4 and 5, still do.
            if (analog && s.kind != 1 && s.index >= 0 && s.index <= 3) continue;
            // A reserved button is hidden from the game: bit 9 set hides the left shoulder. The
            // range test keeps the shift within 32 bits.
            if (s.kind == 1 && s.index >= 0 && s.index < 32 && (reserved_buttons & (1u << s.index))) continue;
            if (!source_active(g, s, deadzone)) continue;
            result &= ~table[r].mask;
            // In digital mode an active ls_up clears 0x0010 and gives 0xFFEF, just as "up" does.
            if (!analog) result &= ~table[r].digital_mask;
            break;
        }
    }
    return static_cast<uint16_t>(result);
}

// Builds a stick position from on/off sources: 128 is the centre, 0 and 255 the ends, with nothing
// in between. When both directions of an axis are active the positive one wins, because it is
// tested last.
void input_axis_from_bindings(const GamepadBindingRow* table, const HostController& c, const char* neg_x,
                              const char* pos_x, const char* neg_y, const char* pos_y, uint8_t* x, uint8_t* y) {
    *x = *y = 128;
    const int32_t dz = effective_deadzone(c);
    auto any = [&](const char* name) {
        const int r = row_of(table, name);
        if (r < 0) return false;
        for (const BindingSource& s : table[r].sources)
            if (source_active(c.gamepad, s, dz)) return true;
        return false;
    };
    if (any(neg_x)) *x = 0;
    if (any(pos_x)) *x = 255;
    if (any(neg_y)) *y = 0;
    if (any(pos_y)) *y = 255;
}

// True only if each of the four rows has exactly one source and it is the expected half of the
// given axis. The default ls_ rows pass with axes 0 and 1; adding a second source such as "dpup"
// to ls_up makes it false.
bool input_axis_pair(const GamepadBindingRow* table, const char* up, const char* down, const char* left,
                     const char* right, int x_axis, int y_axis) {
    auto only = [&](const char* name, int kind, int axis) {
        const int r = row_of(table, name);
        return r >= 0 && table[r].sources.size() == 1 && table[r].sources[0].kind == kind &&
               table[r].sources[0].index == axis;
    };
    return only(up, 3, y_axis) && only(down, 2, y_axis) && only(left, 3, x_axis) && only(right, 2, x_axis);
}

// Fills the defaults first and then lets the file override single rows, so a control the file does
// not name keeps its default. Starting from cleared tables also means that a repeated load keeps
// nothing of the earlier one.
void load_input_bindings(const char* program_path) {
    for (int r = 0; r < kPadControls; ++r) {
        gamepad_bindings[r].sources.clear();
        gamepad_binding_set_default(gamepad_bindings[r].name, kDefaultValues[r]);
    }
    device_bindings.clear();
    bool enabled = true;
    const std::string path = executable_dir(program_path) + "/input.ini";
    std::ifstream in;
    if (!open_input_stream(in, path)) {
        // Defaults are written only where there is no file: a FIFO or device
        // in its place is neither read nor written.
        if (FILE* f = input_file_refusal(path.c_str()) ? nullptr : std::fopen(path.c_str(), "wb")) {
            // The size less one leaves out the literal's closing NUL.
            std::fwrite(kDefaultInputIni, 1, sizeof kDefaultInputIni - 1, f);
            std::fclose(f);
        }
    } else {
        std::string section;
        std::vector<GamepadBindingRow>* device = nullptr;
        std::string line;
        while (std::getline(in, line)) {
            // Cuts at the first mark anywhere in the line, so a value can contain neither
            // character.
            const size_t cut = line.find_first_of("#;");
            if (cut != std::string::npos) line.resize(cut);
            line = input_trim(line);
            if (line.empty()) continue;
            if (line.front() == '[' && line.back() == ']') {
                section = lower(input_trim(line.substr(1, line.size() - 2)));
                // Reset at every section header, so keys of an unrelated section that follows do
                // not land in the previous device's table.
                device = nullptr;
                if (section.rfind("mapping.", 0) == 0 && section.size() > 8) {
                    const std::string key = section.substr(8);
                    auto it = device_bindings.find(key);
                    // A new device table starts as a copy of the global rows as they stand here,
                    // so [mapping] lines further down the file do not reach it. A repeated section
                    // goes on with the table it already has.
                    if (it == device_bindings.end())
                        it = device_bindings
                                 .emplace(key, std::vector<GamepadBindingRow>(gamepad_bindings,
                                                                              gamepad_bindings + kPadControls))
                                 .first;
                    // Stays valid while more devices are added, because std::map does not move its
                    // elements.
                    device = &it->second;
                }
                continue;
            }
            const size_t eq = line.find('=');
            if (eq == std::string::npos) continue;
            const std::string key = lower(input_trim(line.substr(0, eq)));
            const std::string value = input_trim(line.substr(eq + 1));
            if (section == "mapping") {
                const int r = row_of(gamepad_bindings, key.c_str());
                if (r >= 0) gamepad_bindings[r].sources = parse_binding_sources(value);
            } else if (section == "controller") {
                if (key == "enabled") {
                    const std::string v = lower(value);
                    // Any other word leaves the flag as it was.
                    if (v == "1" || v == "on" || v == "yes" || v == "true") enabled = true;
                    if (v == "0" || v == "no" || v == "off" || v == "false") enabled = false;
                } else if (key == "deadzone") {
                    long n = 0;
                    size_t i = 0;
                    const bool neg = !value.empty() && value[0] == '-';
                    if (neg || (!value.empty() && value[0] == '+')) i = 1;
                    // Stops at the first character that is not a digit, and the cap keeps long
                    // numbers from overflowing. The clamp below then turns "99999999" into 32767
                    // and "-5" into 0.
                    for (; i < value.size() && std::isdigit(static_cast<unsigned char>(value[i])); ++i)
                        n = std::min(n * 10 + (value[i] - '0'), 1000000L);
                    if (neg) n = -n;
                    input_global_deadzone = static_cast<int32_t>(std::clamp(n, 0L, 32767L));
                }
            } else if (device != nullptr) {
                // Keys are matched against the same row names as in [mapping]; an unknown key is
                // ignored.
                const int r = row_of(device->data(), key.c_str());
                if (r >= 0) (*device)[r].sources = parse_binding_sources(value);
            }
        }
        // Applied after the whole file is read, so mappings that follow "enabled = false" are
        // cleared too. The rows themselves stay, with no sources, so lookups by name or position
        // still work.
        if (!enabled) {
            for (GamepadBindingRow& row : gamepad_bindings) row.sources.clear();
            for (auto& [key, table] : device_bindings)
                for (GamepadBindingRow& row : table) row.sources.clear();
        }
    }
    // Reached on every path, also when the file was missing or the gamepad is disabled.
    keybind_load(program_path);
}
