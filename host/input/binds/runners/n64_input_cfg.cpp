/*
 * Holds one process-wide table of N64 bindings by device, input and slot, and converts it to and
 * from lines such as "kb.DPAD_UP.0=key:82". The first get or set loads the defaults and then the
 * file over them; later ones use the table whatever path they pass. A set or reset changes the
 * table and then writes the whole file anew from it, so other lines in the file are not kept. The
 * remaining functions turn a binding into display text, copy a captured gamepad input into the
 * shared pad table and work out the neighbouring ini path.
 */
#include "host/input/binds/runners/n64_input_cfg.h"
#include "config/shared/file_kind.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "config/settings/settings_file_io.h"
#include "host/input/binds/binding_file.h"

namespace {

// The position in this list is the input number, and both default tables use the same order.
const char* const kInputs[kN64Inputs] = {"A",       "B",          "Z",         "START",      "DPAD_UP",  "DPAD_DOWN",
                                         "DPAD_LEFT", "DPAD_RIGHT", "L",         "R",          "C_UP",     "C_DOWN",
                                         "C_LEFT",  "C_RIGHT",    "STICK_UP",  "STICK_DOWN", "STICK_LEFT", "STICK_RIGHT"};
const char* const kDevices[2] = {"kb", "pad"};
// Indexed by the binding kind values, so the order must match the enum: kind 3 is written as
// "axis+".
const char* const kKinds[8] = {"none", "key", "button", "axis+", "axis-", "joybtn", "joyaxis+", "joyaxis-"};

// The default value is the unbound state, kind none with value -1.
struct Binding {
    uint32_t kind = kN64None;
    int32_t value = -1;
};
struct Tables {
    Binding b[2][kN64Inputs][2];
    bool loaded = false;
} g_n64;

// A 0 in this table means the slot has no key; defaults turns it into an unbound binding. Z, for
// example, starts with both 225 and 44, while A has only 27.
constexpr int kKeyDefaults[kN64Inputs][2] = {{27, 0}, {29, 0}, {225, 44}, {40, 88}, {82, 0}, {81, 0},
                                             {80, 0}, {79, 0}, {20, 0},   {8, 0},   {12, 0}, {14, 0},
                                             {13, 0}, {15, 0}, {26, 0},   {22, 0},  {4, 0},  {7, 0}};
// An empty pair of braces is an unbound slot. Z is the one input with two pad bindings, the
// positive side of axes 4 and 5, which n64_binding_label shows as "LT" and "RT".
const Binding kPadDefaults[kN64Inputs][2] = {
    {{kN64Button, 0}, {}},        {{kN64Button, 1}, {}},       {{kN64AxisPos, 4}, {kN64AxisPos, 5}},
    {{kN64Button, 6}, {}},        {{kN64Button, 11}, {}},      {{kN64Button, 12}, {}},
    {{kN64Button, 13}, {}},       {{kN64Button, 14}, {}},      {{kN64Button, 9}, {}},
    {{kN64Button, 10}, {}},       {{kN64AxisNeg, 3}, {}},      {{kN64AxisPos, 3}, {}},
    {{kN64AxisNeg, 2}, {}},       {{kN64AxisPos, 2}, {}},      {{kN64AxisNeg, 1}, {}},
    {{kN64AxisPos, 1}, {}},       {{kN64AxisNeg, 0}, {}},      {{kN64AxisPos, 0}, {}}};

const char* path_of(const char* path) { return path != nullptr && path[0] != 0 ? path : "input.cfg"; }

void defaults(int device) {
    for (int i = 0; i < kN64Inputs; ++i)
        for (int s = 0; s < 2; ++s) {
            if (device == kN64DeviceKeyboard)
                g_n64.b[device][i][s] = kKeyDefaults[i][s] != 0 ? Binding{kN64Key, kKeyDefaults[i][s]} : Binding{};
            else
                g_n64.b[device][i][s] = kPadDefaults[i][s];
        }
}

// Call this before changing the table, because the load resets both devices and would discard an
// earlier change.
void ready(const char* path) {
    if (!g_n64.loaded) n64_input_cfg_load(path);
}

bool in_range(int device, int input, int slot) {
    return device >= 0 && device <= 1 && input >= 0 && input < kN64Inputs && slot >= 0 && slot <= 1;
}

// "none", or a kind name, ':' and a decimal number.
bool parse_field(const std::string& v, Binding* out) {
    if (v == "none") {
        *out = Binding{};
        return true;
    }
    // Needs at least one character after the colon. On failure the output is left untouched and
    // the caller skips the line.
    const size_t colon = v.find(':');
    if (colon == std::string::npos || colon + 1 >= v.size()) return false;
    const std::string name = v.substr(0, colon);
    for (uint32_t k = 1; k < 8; ++k) {
        if (name != kKinds[k]) continue;
        char* end = nullptr;
        const long n = std::strtol(v.c_str() + colon + 1, &end, 10);
        // No digits were read, as in "key:x". Reading stops at the first character that is not
        // part of the number, so "button:6 " still gives 6.
        if (end == v.c_str() + colon + 1) return false;
        *out = Binding{k, static_cast<int32_t>(n)};
        return true;
    }
    return false;
}

}  // namespace

// Any line that does not parse is skipped and leaves the current value of its binding alone. A
// missing file therefore yields the plain defaults.
void n64_input_cfg_load(const char* path) {
    defaults(kN64DeviceKeyboard);
    defaults(kN64DevicePad);
    std::ifstream in;
    open_input_stream(in, path_of(path));
    std::string line;
    while (in && std::getline(in, line)) {
        if (line.size() > 255) line.resize(255);
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string head = line.substr(0, eq);
        // The name lies between the first and last dots: "pad.C_UP.1" splits into "pad", "C_UP"
        // and "1". A head with fewer than two dots is skipped.
        const size_t first = head.find('.'), last = head.rfind('.');
        if (first == std::string::npos || first == last) continue;
        const std::string dev = head.substr(0, first), name = head.substr(first + 1, last - first - 1);
        char* end = nullptr;
        const long slot = std::strtol(head.c_str() + last + 1, &end, 10);
        // Requires a number that is exactly 0 or 1. Only blanks may follow it before the '=', so
        // "kb.A.0 =key:27" is accepted and "kb.A.0x=key:27" is not.
        if (end == head.c_str() + last + 1 || (slot != 0 && slot != 1)) continue;
        while (*end == ' ' || *end == '\t') ++end;
        if (*end != 0) continue;
        int device = -1, input = -1;
        for (int d = 0; d < 2; ++d)
            if (dev == kDevices[d]) device = d;
        for (int i = 0; i < kN64Inputs; ++i)
            if (name == kInputs[i]) input = i;
        Binding b;
        if (device < 0 || input < 0 || !parse_field(line.substr(eq + 1), &b)) continue;
        // The order of lines matters: slot 0 has to come before slot 1, as the writer puts them.
        // With only "kb.Z.0=key:5" in the file, Z loses its second default key, 44, rather than
        // keeping it.
        g_n64.b[device][input][slot] = b;
        // A slot-0 line alone leaves the input without a second binding.
        if (slot == 0) g_n64.b[device][input][1] = Binding{};
    }
    g_n64.loaded = true;
}

// Out-of-range arguments give kind none and value -1, the same as an unbound slot. Either output
// pointer may be null.
void n64_binding_get(const char* path, int device, int input, int slot, uint32_t* kind, int32_t* value) {
    Binding b;
    if (in_range(device, input, slot)) {
        ready(path);
        b = g_n64.b[device][input][slot];
    }
    if (kind) *kind = b.kind;
    if (value) *value = b.value;
}

void n64_binding_set(const char* path, int device, int input, int slot, uint32_t kind, int32_t value) {
    // The upper limit on kind also protects the writer, which uses it as an index into kKinds.
    if (!in_range(device, input, slot) || kind > kN64JoyAxisNeg) return;
    ready(path);
    // Unbinding drops the caller's value, so every unbound slot set here holds -1.
    g_n64.b[device][input][slot] = kind == kN64None ? Binding{} : Binding{kind, value};
    write_n64_input_cfg(path);
}

void n64_bindings_reset(const char* path, int device) {
    if (device < 0 || device > 1) return;
    // Loads the other device's bindings before the file is rewritten from both tables.
    ready(path);
    defaults(device);
    write_n64_input_cfg(path);
}

void write_n64_input_cfg(const char* path) {
    ready(path);
    std::string out =
        "# N64 runner input bindings. This file is managed by the launcher's\n"
        "# per-controller rebinding menu. Format: <dev>.<input>.<idx>=<field>\n"
        "#   dev:   kb (keyboard) | pad (controller, shared by all gamepads)\n"
        "#   field: key:<scancode> | button:<n> | axis+:<n> | axis-:<n> | none\n";
    // Writes every slot, with unbound ones as "none", and slot 0 ahead of slot 1. The loader
    // depends on that order because a slot 0 line clears slot 1.
    for (int d = 0; d < 2; ++d)
        for (int i = 0; i < kN64Inputs; ++i)
            for (int s = 0; s < 2; ++s) {
                const Binding& b = g_n64.b[d][i][s];
                const std::string field =
                    b.kind == kN64None ? "none" : std::string(kKinds[b.kind]) + ":" + std::to_string(b.value);
                out += std::string(kDevices[d]) + "." + kInputs[i] + "." + std::to_string(s) + "=" + field + "\n";
            }
    settings_file_io::replace_file(path_of(path), out);
}

// Always leaves a terminated string when there is room for one, cut to fit out_size. Positive axis
// 3 becomes "R-Stick Down" and negative axis 3 "R-Stick Up"; axes 4 and 5 read the same both ways.
void n64_binding_label(uint32_t kind, int32_t value, char* out, size_t out_size) {
    if (out == nullptr || out_size == 0) return;
    static const char* const kButtons[15] = {"A",  "B",  "X",        "Y",          "Back",       "Guide",      "Start", "L3",
                                             "R3", "LB", "RB",       "D-Pad Up",   "D-Pad Down", "D-Pad Left", "D-Pad Right"};
    static const char* const kPos[6] = {"L-Stick Right", "L-Stick Down", "R-Stick Right", "R-Stick Down", "LT", "RT"};
    static const char* const kNeg[6] = {"L-Stick Left", "L-Stick Up", "R-Stick Left", "R-Stick Up", "LT", "RT"};
    const bool known = value >= 0;
    switch (kind) {
    case kN64Key: {
        // SDL is asked only for values from 0 to 511. Others, and codes SDL has no name for, fall
        // back to the number, as in "Key 600".
        const char* name = known && value < 512 ? SDL_GetScancodeName(static_cast<SDL_Scancode>(value)) : "";
        if (name != nullptr && name[0] != 0)
            std::snprintf(out, out_size, "%s", name);
        else
            std::snprintf(out, out_size, "Key %d", value);
        break;
    }
    case kN64Button: std::snprintf(out, out_size, "%s", known && value < 15 ? kButtons[value] : "Button"); break;
    case kN64AxisPos: std::snprintf(out, out_size, "%s", known && value < 6 ? kPos[value] : "Axis+"); break;
    case kN64AxisNeg: std::snprintf(out, out_size, "%s", known && value < 6 ? kNeg[value] : "Axis-"); break;
    case kN64JoyButton: std::snprintf(out, out_size, "Btn %d", value); break;
    case kN64JoyAxisPos: std::snprintf(out, out_size, "Axis %d+", value); break;
    case kN64JoyAxisNeg: std::snprintf(out, out_size, "Axis %d-", value); break;
    default: std::snprintf(out, out_size, "\u2014"); break;
    }
}

// An axis with a negative direction becomes the negative kind, and any other direction the
// positive one. An unknown input kind unbinds slot 0. Slot 1 keeps its binding.
void n64_mirror_pad_binding(const char* path, int input, int kind, int index, int direction) {
    const uint32_t k = kind == kPadInputButton ? kN64Button
                       : kind == kPadInputAxis ? (direction < 0 ? kN64AxisNeg : kN64AxisPos)
                                               : kN64None;
    n64_binding_set(path, kN64DevicePad, input, 0, k, k == kN64None ? -1 : index);
}

void n64_input_ini_path(const char* bindings_path, char* out, size_t out_size) {
    sibling_path(bindings_path != nullptr && bindings_path[0] != 0 ? bindings_path : "input.cfg", "input.ini", out,
                 out_size);
}
