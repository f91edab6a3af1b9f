// Keyboard keybinds: five player slots, primary and alternate keys per
// control, latches, the mod override, and keybinds.ini.
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "host/input/bindings.h"
#include "config/shared/file_kind.h"
#include "host/input/binds/binding_file.h"
#include "host/input/neighbours.h"

// Turns keyboard keys and mouse buttons into pad input for each player slot. A key, a mouse button
// or an empty binding is one integer code, and the binding tables, override codes, latches and
// keybinds.ini reader and writer share that code space. Pad queries go through
// keybind_control_active, which picks the override or the player's own bindings and asks
// code_active whether a code is down and not latched. keybind_load settles the file's path and
// fills the tables; the setters change memory alone, and keybind_save puts the result on disk.
uint32_t (*keybind_mouse_state)() = [] { return static_cast<uint32_t>(SDL_GetMouseState(nullptr, nullptr)); };

namespace {

const char* const kNames[kPadControls] = {
    "up", "down", "left", "right", "cross", "circle", "square", "triangle", "l1", "r1", "l2", "r2",
    "l3", "r3", "start", "select", "ls_up", "ls_down", "ls_left", "ls_right", "rs_up", "rs_down", "rs_left", "rs_right",
};
const char* const kLabels[kPadControls] = {
    "Up", "Down", "Left", "Right", "Cross (X)", "Circle (O)", "Square", "Triangle", "L1", "R1", "L2", "R2",
    "L3 (stick)", "R3 (stick)", "Start", "Select", "L-Stick Up", "L-Stick Down", "L-Stick Left", "L-Stick Right",
    "R-Stick Up", "R-Stick Down", "R-Stick Left", "R-Stick Right",
};
// Pad bits for rows 0 to 15, in the order of kNames. Rows 16 to 23 are stick directions and have
// no bit.
const uint16_t kBits[16] = {0x0010, 0x0040, 0x0080, 0x0020, 0x4000, 0x2000, 0x8000, 0x1000,
                            0x0400, 0x0800, 0x0100, 0x0200, 0x0002, 0x0004, 0x0008, 0x0001};
// Codes in row order, 0 for unbound. Rows 16 to 19 repeat the d-pad's 82, 81, 80 and 79, so one
// press moves both the d-pad and the left stick.
const int kDefaultLayout[kPadControls] = {82, 81, 80, 79, 27, 22, 29, 4, 20, 26, 8, 21,
                                          23, 28, 40, 229, 82, 81, 80, 79, 0, 0, 0, 0};

// Codes are 0 for unbound, 1 to 511 for SDL scancodes and 513 to 517 for mouse buttons. The first
// index is the slot minus one.
int primary[kKeybindSlots][kPadControls];
int alternate[kKeybindSlots][kPadControls];
// Kept apart from the player's tables, so ending an override brings the bindings back unchanged.
int override_codes[kKeybindSlots][kPadControls];
bool override_active[kKeybindSlots];
// Indexed directly by code, hence 518 entries for codes 0 to 517.
bool latches[kKeybindSlots][518];
std::string placed_path;

// Fills the primaries during static initialisation, so queries see the default layout even before
// keybind_load runs.
[[maybe_unused]] const bool initialised = [] {
    for (auto& slot : primary) std::copy(kDefaultLayout, kDefaultLayout + kPadControls, slot);
    return true;
}();

// Slots count from 1 and rows from 0; code that passes this check still subtracts one from the
// slot before indexing.
bool valid(int slot, int row) { return slot >= 1 && slot <= kKeybindSlots && row >= 0 && row < kPadControls; }

bool key_down(const uint8_t* keys, int code) {
    // Code 513 tests bit 0 of the mouse mask and 517 tests bit 4. No keyboard array is needed, so
    // this works with null keys.
    if (code >= 513 && code <= 517) return (keybind_mouse_state() & (1u << (code - 513))) != 0;
    if (code >= 1 && code <= 511) return keys != nullptr && keys[code] != 0;
    return false;
}

// A latched key does not count; releasing it clears the latch.
bool code_active(const uint8_t* keys, int slot, int code) {
    // The upper bound also keeps the latch index inside its array.
    if (code <= 0 || code > 517) return false;
    const bool down = key_down(keys, code);
    bool& latch = latches[slot - 1][code];
    // The poll that finds the key up clears the latch but still reports inactive; the next press
    // counts. Asking about a code can therefore change state.
    if (latch) {
        if (!down) latch = false;
        return false;
    }
    return down;
}

std::string code_name(int code) {
    if (code == 0) return "None";
    if (code >= 513 && code <= 517) return "Mouse" + std::to_string(code - 512);
    // A code without an SDL name becomes "None", so it reads back from the file as unbound.
    const char* n = code < 512 ? SDL_GetScancodeName(static_cast<SDL_Scancode>(code)) : "";
    return n != nullptr && n[0] != 0 ? n : "None";
}

const char kKeybindsHeader[] =
    "# Kestrelix Keyboard Keybinds (keyboard -> DualShock).\n"
    "# Edit values and restart, or rebind live in the launcher's Controls page.\n"
    "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,\n"
    "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,\n"
    "# Backspace, Escape, Backslash. Use \"None\" to leave an input unbound.\n"
    "# Mouse buttons also bind: Mouse1 (left), Mouse2 (middle), Mouse3 (right),\n"
    "# Mouse4/Mouse5 (side); aliases LMB, MMB, RMB.\n"
    "# Each input accepts an optional SECOND binding after a comma - both\n"
    "# assert the input:  cross = X, Mouse1\n"
    "#\n"
    "# Buttons: up/down/left/right, cross/circle/square/triangle, l1/r1/l2/r2,\n"
    "# l3/r3 (stick clicks), start/select. ls_* / rs_* are the left/right\n"
    "# analog-stick DIRECTIONS driven from the keyboard (analog pad modes).\n"
    "#\n"
    "# Every player slot defaults to the same keyboard map. Rebind per slot\n"
    "# for simultaneous multi-keyboard play (route a port to \"Keyboard\").\n"
    "\n";

// Accepts an empty base (working directory), a folder with or without its final slash, or a
// program path, whose folder is used. The folder test needs the path to exist; otherwise the last
// part is taken for a program name.
void place_path(const char* base) {
    std::string b = base != nullptr ? base : "";
    std::string p;
    struct stat st {};
    if (b.empty()) {
        p = "keybinds.ini";
    } else if (b.back() == '/' || b.back() == '\\') {
        p = b + "keybinds.ini";
    } else if (::stat(b.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        p = b + "/keybinds.ini";
    } else {
        // A bare program name (started through PATH) is placed beside the
        // running program, not in the working directory.
        const size_t cut = b.find_last_of("/\\");
        // For "/opt/game/run" the last slash is at 9, so the first 10 characters are kept and the
        // result is "/opt/game/keybinds.ini".
        p = cut == std::string::npos ? executable_dir(b.c_str()) + "/keybinds.ini"
                                     : b.substr(0, std::min<size_t>(cut + 1, 1023)) + "keybinds.ini";
    }
    placed_path = p.substr(0, 1023);
}

}  // namespace

// An edit that changes the header's length stops the build until this number is changed with it.
static_assert(sizeof kKeybindsHeader - 1 == 934);

// A value is one key name, or two separated by a comma. The comma keys' own
// names ("," and "Keypad ,") hold a comma, and a file written with one bound
// must read back the same: so the whole value is tried as one name first,
// then each comma as the separator with a name (or "None") on both sides;
// when no reading fits, the first comma separates, as for hand-edited text.
void keybind_read_key_pair(const std::string& value, int& first, int& second) {
    // Parsing gives 0 both for "None" and for an unknown name. The result tells them apart: empty
    // text and "none" count as readable, an unknown name does not.
    auto named = [](const std::string& text, int& code) {
        const std::string t = input_trim(text);
        code = keybind_parse_key_name(t.c_str());
        return code != 0 || t.empty() || strcasecmp(t.c_str(), "none") == 0;
    };
    // Cleared first, so a value with a single name also removes an earlier alternate.
    second = 0;
    if (named(value, first)) return;
    // For ",, X" the first comma leaves ", X" on the right, which is no name; the second gives ","
    // and "X" and fits.
    for (size_t c = value.find(','); c != std::string::npos; c = value.find(',', c + 1))
        if (named(value.substr(0, c), first) && named(value.substr(c + 1), second)) return;
    // Both outputs are parsed again here, because the failed tries have already written to them.
    // An unknown half becomes 0 and the other half is kept.
    const size_t comma = value.find(',');
    first = keybind_parse_key_name(input_trim(value.substr(0, comma)).c_str());
    second = comma == std::string::npos ? 0 : keybind_parse_key_name(input_trim(value.substr(comma + 1)).c_str());
}


// The word is active low: 0xFFFF means nothing pressed, and cross alone gives 0xBFFF. Null keys
// report everything released, mouse bindings included.
uint16_t keyboard_pad_buttons(const uint8_t* keys, int slot) {
    if (keys == nullptr || slot < 1 || slot > kKeybindSlots) return 0xFFFF;
    uint16_t b = 0xFFFF;
    for (int r = 0; r < 16; ++r)
        if (keybind_control_active(keys, slot, r)) b &= static_cast<uint16_t>(~kBits[r]);
    return b;
}

bool keybind_control_active(const uint8_t* keys, int slot, int row) {
    if (!valid(slot, row)) return false;
    const int s = slot - 1;
    // An active override replaces primary and alternate alike; a 0 in it leaves that control dead.
    if (override_active[s]) return code_active(keys, slot, override_codes[s][row]);
    // Both codes are polled before they are combined. With a short circuit, a held primary would
    // keep the alternate's latch from clearing when its key goes up.
    const bool p = code_active(keys, slot, primary[s][row]);
    const bool a = code_active(keys, slot, alternate[s][row]);
    return p || a;
}

// Axes 0 and 1 are the left stick's x and y, 2 and 3 the right stick's. An axis without an active
// direction keeps the caller's value, so the array must be filled beforehand.
void keybind_axes(const uint8_t* keys, int slot, uint8_t axes[4]) {
    const struct {
        int row;
        int axis;
        uint8_t value;
    } dirs[] = {{18, 0, 0}, {19, 0, 255}, {16, 1, 0}, {17, 1, 255},
                {22, 2, 0}, {23, 2, 255}, {20, 3, 0}, {21, 3, 255}};
    // The later entry wins when opposites are held: left writes 0, then right writes 255.
    for (const auto& d : dirs)
        if (keybind_control_active(keys, slot, d.row)) axes[d.axis] = d.value;
}

bool keybind_dpad_active(const uint8_t* keys, int slot) {
    bool any = false;
    // The |= does not stop at the first hit, so all four rows are polled and their latches can
    // clear.
    for (int r = 0; r < 4; ++r) any |= keybind_control_active(keys, slot, r);
    return any;
}

// Copies the 512 key states with the keys latched for slot 1 shown as up. It reads the latches
// without clearing them, and null keys give an all-up array.
void keybind_frame_update(const uint8_t* keys, uint8_t out[512]) {
    if (keys == nullptr) {
        std::memset(out, 0, 512);
        return;
    }
    std::memcpy(out, keys, 512);
    for (int c = 1; c < 512; ++c)
        if (latches[0][c]) out[c] = 0;
}

// Returns the code even when it is out of range and nothing was latched. Code 0 is refused, so an
// unknown key sets no latch.
int keybind_latch_set(int slot, int code) {
    if (slot >= 1 && slot <= kKeybindSlots && code >= 1 && code <= 517) latches[slot - 1][code] = true;
    return code;
}
void keybind_latch_clear(int slot, int code) {
    if (slot >= 1 && slot <= kKeybindSlots && code >= 0 && code <= 517) latches[slot - 1][code] = false;
}
bool keybind_latch_get(int slot, int code) {
    return slot >= 1 && slot <= kKeybindSlots && code >= 0 && code <= 517 && latches[slot - 1][code];
}

int keybind_control_count() { return kPadControls; }
const char* keybind_control_name(int row) { return row >= 0 && row < kPadControls ? kNames[row] : "?"; }
const char* keybind_control_label(int row) { return row >= 0 && row < kPadControls ? kLabels[row] : "?"; }
// An invalid slot or row gives 0, the same answer as an unbound control.
int keybind_get_primary(int slot, int row) { return valid(slot, row) ? primary[slot - 1][row] : 0; }
int keybind_get_alternate(int slot, int row) { return valid(slot, row) ? alternate[slot - 1][row] : 0; }

// Keeps a code on one control per slot: it is taken from other rows and from this row's alternate
// before it is stored. With the default layout, giving 82 to cross clears both "up" and "ls_up".
// Code 0 just unbinds this primary.
void keybind_set_primary(int slot, int row, int code) {
    if (!valid(slot, row)) return;
    const int s = slot - 1;
    if (code != 0)
        for (int r = 0; r < kPadControls; ++r) {
            if (r != row && primary[s][r] == code) primary[s][r] = 0;
            if (alternate[s][r] == code) alternate[s][r] = 0;
        }
    primary[s][row] = code;
}

// Mirrors keybind_set_primary. Giving a row's own primary key as its alternate moves the key and
// leaves the primary at 0.
void keybind_set_alternate(int slot, int row, int code) {
    if (!valid(slot, row)) return;
    const int s = slot - 1;
    if (code != 0)
        for (int r = 0; r < kPadControls; ++r) {
            if (primary[s][r] == code) primary[s][r] = 0;
            if (r != row && alternate[s][r] == code) alternate[s][r] = 0;
        }
    alternate[s][row] = code;
}

// Resets one slot in memory; its latches and any override stay, and nothing is written to the
// file.
void default_keybinds(int slot) {
    if (slot < 1 || slot > kKeybindSlots) return;
    std::copy(kDefaultLayout, kDefaultLayout + kPadControls, primary[slot - 1]);
    std::fill(alternate[slot - 1], alternate[slot - 1] + kPadControls, 0);
}

// Copies the codes, so the caller's array need not outlive the call. The override lasts until
// keybind_overrides_clear, which ends it for every slot.
void keybind_override_set(int slot, const int codes[kPadControls]) {
    if (slot < 1 || slot > kKeybindSlots) return;
    std::copy(codes, codes + kPadControls, override_codes[slot - 1]);
    override_active[slot - 1] = true;
}

void keybind_overrides_clear() { std::fill(override_active, override_active + kKeybindSlots, false); }
// Hands out the live table, indexed by slot minus one. Writes through it skip the setters' removal
// of duplicates.
int (*keybind_primary_table())[kPadControls] { return primary; }

// Returns 0 for an unknown name as well as for null. The aliases are compared in lower case, so
// "Mouse X1" gives 516.
int keybind_parse_key_name(const char* name) {
    if (const uint32_t code = key_code_from_name(name); code != 0) return static_cast<int>(code);
    if (name == nullptr) return 0;
    // Spelled-out mouse buttons the game has always read besides the
    // launcher's names.
    std::string n(name, ::strnlen(name, 31));
    for (char& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const struct {
        const char* alias;
        int code;
    } aliases[] = {{"mouse left", 513}, {"mouse middle", 514}, {"mouse right", 515}, {"mouse x1", 516},
                   {"mouse x2", 517}};
    for (const auto& a : aliases)
        if (n == a.alias) return a.code;
    return 0;
}

std::string keybind_path() { return placed_path; }

// Controls the file does not mention keep the value they have in memory; the tables are not reset
// first.
void keybind_load(const char* program_path) {
    // Must come first: the checks, the read and a first write of the file all use the placed path.
    place_path(program_path);
    // The player's file, there but unreadable, is never replaced by defaults:
    // the run uses them without writing them.
    const bool unreadable = binding_file_unreadable(placed_path, "the default bindings are used");
    FILE* f = unreadable ? nullptr : fopen_input_file(placed_path.c_str(), "r");
    if (f == nullptr) {
        // Defaults are written only where there is no file: a FIFO or device
        // in its place is neither read nor written.
        if (!unreadable && errno == ENOENT) keybind_write();
        return;
    }
    int slot = 0;
    char buf[256];
    while (f != nullptr && std::fgets(buf, sizeof buf, f) != nullptr) {
        std::string line = input_trim(buf);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            // "[player3]" becomes "[player3", and the number is read from index 7. An unknown
            // section or a number out of range leaves slot at 0, so its lines are skipped.
            line = line.substr(0, line.find(']'));
            slot = 0;
            if (line.rfind("[player", 0) == 0) {
                const int n = std::atoi(line.c_str() + 7);
                if (n >= 1 && n <= kKeybindSlots) slot = n;
            }
            continue;
        }
        // Splits at the first equals sign, so "cross = =" still gives "=" as the key name.
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = input_trim(line.substr(0, eq));
        for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (slot == 0) continue;
        for (int r = 0; r < kPadControls; ++r) {
            if (key != kNames[r]) continue;
            // Stores directly instead of through the setters, whose duplicate removal would strip
            // the keys shared by d-pad and left stick. A repeated line for a control replaces the
            // earlier one.
            keybind_read_key_pair(input_trim(line.substr(eq + 1)), primary[slot - 1][r], alternate[slot - 1][r]);
        }
    }
    if (f != nullptr) std::fclose(f);
    // A slot whose primaries are all 0 gets the default layout back, even if it has alternates, so
    // a fully unbound slot does not survive a reload.
    for (auto& slot_codes : primary)
        if (std::all_of(slot_codes, slot_codes + kPadControls, [](int c) { return c == 0; }))
            std::copy(kDefaultLayout, kDefaultLayout + kPadControls, slot_codes);
    if (!unreadable) std::printf("[Keybinds] Loaded %s\n", placed_path.c_str());
}

void keybind_write() {
    // Both checks come before the open, because mode "w" empties the file at once.
    if (input_file_refusal(placed_path.c_str()) != nullptr) return;
    if (binding_file_unreadable(placed_path, "the change is not written")) return;
    FILE* f = std::fopen(placed_path.c_str(), "w");
    if (f == nullptr) return;
    std::fputs(kKeybindsHeader, f);
    for (int s = 1; s <= kKeybindSlots; ++s) {
        char section[16];
        std::snprintf(section, sizeof section, "player%d", s);
        std::fprintf(f, "[%s]\n", section);
        for (int r = 0; r < kPadControls; ++r) {
            const int p = primary[s - 1][r], a = alternate[s - 1][r];
            // An alternate without a primary is written as "None, Mouse1", which keeps the second
            // name in second place on reading.
            if (a != 0)
                std::fprintf(f, "%-9s = %s, %s\n", kNames[r], code_name(p).c_str(), code_name(a).c_str());
            else
                std::fprintf(f, "%-9s = %s\n", kNames[r], code_name(p).c_str());
        }
        std::fputc('\n', f);
    }
    std::fclose(f);
    std::printf("[Keybinds] Wrote %s\n", placed_path.c_str());
}

void keybind_save() {
    // Without an earlier keybind_load there is no path yet, so the file goes to the working
    // directory.
    if (placed_path.empty()) placed_path = "keybinds.ini";
    keybind_write();
}
