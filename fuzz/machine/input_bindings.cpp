// The binding files a player edits beside the program: "input.ini" (gamepad
// sources per pad control, per-device mapping sections, controller switch
// and dead zone), "keybinds.ini" (keys per player slot) and the host key map
// ([KeyMap] hotkeys). Each reader skips the other files' sections, so the
// same bytes are given to all three. The keybinds the program writes back
// must read back to the same table, so nothing a player bound (in the file or
// live, as the launcher rebinds) is lost.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <SDL.h>

#include "fuzz/fuzz_util.h"
#include "host/controls/host_keymap.h"
#include "host/input/bindings.h"

namespace {

struct Keys {
    int primary[kKeybindSlots][kPadControls];
    int alternate[kKeybindSlots][kPadControls];
};

Keys current_keys() {
    Keys k{};
    for (int s = 1; s <= kKeybindSlots; ++s)
        for (int r = 0; r < kPadControls; ++r) {
            k.primary[s - 1][r] = keybind_get_primary(s, r);
            k.alternate[s - 1][r] = keybind_get_alternate(s, r);
        }
    return k;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string program = kxfuzz::scratch_dir() + "/kestrelix-game";
    kxfuzz::write_input("input.ini", data, size);
    kxfuzz::write_input("keybinds.ini", data, size);
    const std::string keymap = kxfuzz::write_input("keymap.ini", data, size);

    load_input_bindings(program.c_str());  // reads keybinds.ini too
    for (int r = 0; r < kPadControls; ++r)
        for (const BindingSource& s : gamepad_bindings[r].sources)
            if (s.kind < 1 || s.kind > 3 || s.index < 0) std::abort();
    for (const auto& [key, table] : device_bindings)
        if (table.size() != size_t(kPadControls)) std::abort();
    uint8_t keys[512] = {};
    uint8_t held[512];
    for (int s = 1; s <= kKeybindSlots; ++s) {
        keyboard_pad_buttons(keys, s);
        uint8_t axes[4];
        keybind_axes(keys, s, axes);
    }
    keybind_frame_update(keys, held);

    // A key bound live (as the launcher's rebinding does), drawn from the
    // input's first bytes among the keys that have a name to be written by.
    if (size >= 4) {
        const int slot = 1 + int(data[0] % kKeybindSlots), row = data[1] % kPadControls;
        const int code = (data[3] & 2) ? 513 + data[2] % 5 : data[2] | (data[3] & 1) << 8;
        const char* name = code < 512 ? SDL_GetScancodeName(static_cast<SDL_Scancode>(code)) : "";
        if (code >= 513 || (name[0] != 0 && keybind_parse_key_name(name) == code)) {
            if (data[3] & 4) keybind_set_alternate(slot, row, code);
            else keybind_set_primary(slot, row, code);
        }
    }

    // Written back and read again: the same table (but for a slot left
    // with no primary key, which reads back as the default layout).
    const Keys before = current_keys();
    bool all_bound = true;
    for (const auto& slot : before.primary)
        all_bound = all_bound && std::any_of(slot, slot + kPadControls, [](int c) { return c != 0; });
    keybind_write();
    keybind_load(program.c_str());
    const Keys after = current_keys();
    if (all_bound && std::memcmp(&before, &after, sizeof before) != 0) {
        std::fprintf(stderr, "keybinds changed on a write and read back\n");
        std::abort();
    }

    host_keymap(keymap.c_str());
    char text[64];
    for (int a = 0; a < kHostKeyActionCount; ++a) {
        host_keymap_format_binding(a, text, sizeof text);
        host_keymap_held(a, keys, 0);
    }
    return 0;
}
