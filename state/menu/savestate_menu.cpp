// The save-state menu and the quick-slot hotkeys: the menu's model (open,
// close, confirm, the selected slot, the notice that replaces the key hints),
// the hotkey dispatch with its refusals, and the 640 x 480 menu picture,
// drawn in software and kept until something it shows changes.
#include "state/menu/savestate_menu.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "host/controls/host_keymap.h"
#include "host/input/mouse.h"
#include "state/menu/canvas.h"
#include "state/slots/requests.h"
#include "state/rewind/rewind.h"
#include "state/slots/slots.h"
#include "state/image/state_internal.h"

bool netplay_active();

namespace {

constexpr int kSlots = 12;
constexpr int kWidth = 640, kHeight = 480;

// Holds the live menu beside what its picture last showed. Operations change open and selected,
// and update_picture_state carries them over to the shown fields, which the drawing uses.
struct Menu {
    bool open = false;
    int selected = 0;
    bool just_opened = false;
    int opening_key = 0;
    int nav_request = 0;
    // What the picture shows.
    bool shown_open = false;
    int shown_selected = 0;
    char notice[96] = "";
    // True while canvas matches what it should show. A changed view, a changed notice or
    // savestate_menu_mark_stale clears it, and a redraw sets it.
    bool fresh = false;
    std::vector<uint32_t> canvas;
} menu;

// This build has no netplay library, so only the game-mode block applies.
const char* current_notice() {
    if (savestate_blocked()) return "SAVE STATES ARE UNAVAILABLE IN THIS GAME MODE";
    return nullptr;
}

// Called after each change to open or selected. The notice is worked out again here too, so a
// change of game mode reaches the picture with the next menu operation.
void update_picture_state() {
    savestate_menu_set_view(menu.open, menu.selected);
    savestate_menu_set_notice(current_notice());
}

}  // namespace

// Shared by the hotkeys and the menu's confirm. Each refusal made here shows a toast and returns
// false; otherwise the result is that of the save or load request. Slots count from 0, but
// messages show them from 1.
bool savestate_hotkey(int slot, bool is_save) {
    if (savestate_blocked()) {
        state_show_toast("Save states are unavailable in this game mode", 1800);
        return false;
    }
    // Must stay ahead of the general netplay refusal, which would otherwise catch the quick slot
    // first and hide this more helpful message.
    if (slot == kQuickSlot && netplay_active()) {
        state_show_toast("Use the Save states menu during netplay", 1800);
        return false;
    }
    if (netplay_active()) {
        state_show_toast("Save states are host-only in netplay", 1500);
        return false;
    }
    if (is_save) return savestate_request_save(slot);
    // Without slot folders the request itself says that save states are not
    // available yet; an empty slot is only worth naming once there are slots.
    if (savestate_configured() && savestate_scope_valid() && !savestate_slot_exists(slot)) {
        char text[64];
        if (slot == kQuickSlot)
            std::snprintf(text, sizeof text, "No quick save exists");
        else
            std::snprintf(text, sizeof text, "Slot %d is empty", slot + 1);
        state_show_toast(text, 1200);
        return false;
    }
    return savestate_request_load(slot);
}

void savestate_menu_toggle(int key) {
    // The mouse is released even when the rewind menu then keeps this one from opening.
    mouse_release();
    if (rewind_menu_open()) return;
    if (menu.open) {
        savestate_menu_close();
        return;
    }
    menu.open = true;
    menu.just_opened = true;
    menu.opening_key = key;
    menu.nav_request = 0;
    update_picture_state();
}

void savestate_menu_close() {
    menu.open = false;
    menu.nav_request = 0;
    update_picture_state();
    state_show_toast("Save states closed", 800);
}

void savestate_menu_confirm(bool save) {
    // A refused request leaves the menu open so that another slot can be tried. Closing is done by
    // hand instead of through savestate_menu_close, whose toast would follow the request's own
    // message.
    if (savestate_hotkey(menu.selected, save) && menu.open) {
        menu.open = false;
        menu.nav_request = 0;
        update_picture_state();
    }
}

void savestate_menu_select(int slot) {
    menu.selected = std::clamp(slot, 0, kSlots - 1);
    update_picture_state();
}

void savestate_menu_step(int delta) {
    // The remainder of a negative number is negative in C++, hence the added kSlots: from slot 0 a
    // step of -1 gives -1, then 11. A step of 1 from slot 11 gives 0.
    menu.selected = ((menu.selected + delta) % kSlots + kSlots) % kSlots;
    update_picture_state();
}

bool savestate_menu_is_open() { return menu.open; }
int savestate_menu_selected() { return menu.selected; }
// Reading clears the flag, so one opening is reported to one caller.
bool savestate_menu_take_just_opened() {
    const bool was = menu.just_opened;
    menu.just_opened = false;
    return was;
}
int savestate_menu_opening_key() { return menu.opening_key; }

void savestate_menu_set_view(bool open, int selected) {
    selected = std::clamp(selected, 0, kSlots - 1);
    // Returning early when nothing changed is what keeps the drawn picture in use; clearing fresh
    // here each time would force a redraw per call.
    if (menu.shown_open == open && menu.shown_selected == selected) return;
    menu.shown_open = open;
    menu.shown_selected = selected;
    menu.fresh = false;
}

void savestate_menu_set_notice(const char* text) {
    const char* t = text ? text : "";
    // Compares just the 95 characters that fit in notice. A longer text is cut when stored, and
    // comparing it whole would make it look new on each call.
    if (std::strncmp(menu.notice, t, sizeof menu.notice - 1) == 0) return;
    std::snprintf(menu.notice, sizeof menu.notice, "%s", t);
    menu.fresh = false;
}

// For changes the view and notice do not reveal: the picture also shows previews, slot dates and
// the menu's key binding, which are read only during a redraw.
void savestate_menu_mark_stale() { menu.fresh = false; }

// Reports the live menu, whereas savestate_menu_shown reports what the picture has been told to
// show. Null outputs are skipped.
void savestate_menu_state(bool* open, int* selected, bool* has_notice) {
    if (open) *open = menu.open;
    if (selected) *selected = menu.selected;
    if (has_notice) *has_notice = menu.notice[0] != 0;
}

bool savestate_menu_shown() { return menu.shown_open; }

// The pixels belong to the menu, and the next redraw overwrites them, so callers must not free
// them or count on them staying the same. Either output pointer may be null.
const uint32_t* savestate_menu_draw(int* stride, int* height) {
    if (!menu.shown_open) {
        if (stride) *stride = 0;
        if (height) *height = 0;
        return nullptr;
    }
    if (stride) *stride = kWidth;
    if (height) *height = kHeight;
    if (menu.fresh) return menu.canvas.data();
    menu.canvas.assign(size_t(kWidth) * kHeight, 0xFF0F1118u);
    Canvas c{menu.canvas.data(), kWidth, kHeight};
    c.fill(0, 0, kWidth, 46, 0xFF171B25u);
    c.text(24, 14, "SAVE STATES", 0xFFFFD24Du, 2);
    char binding[64];
    const char* key = host_keymap_format_binding(kKeySaveStateMenu, binding, sizeof binding);
    char line[128];
    std::snprintf(line, sizeof line, "%s MENU", key && *key ? key : "F7");
    c.text(432, 18, line, 0xFFB8BDC8u);
    const int selected = menu.shown_selected;
    // Chooses three slots with the selected one in the middle, except at the ends. Slot 5 gives
    // first = 4, slot 0 gives 0, and slot 11 gives 9, shown as "10-12 / 12".
    const int first = std::clamp(selected, 1, kSlots - 2) - 1;
    std::snprintf(line, sizeof line, "%02d-%02d / %02d", first + 1, first + 3, kSlots);
    c.text(24, 42, line, 0xFF7F8796u);

    std::vector<uint32_t> thumb(size_t(kThumbWidth) * kThumbHeight);
    for (int i = 0; i < 3; ++i) {
        // Rows start at 58, 172 and 286; the last ends at 394, clear of the footer at 410.
        const int y = 58 + 114 * i, s = first + i;
        const bool sel = s == selected;
        c.fill(28, y, 584, 108, sel ? 0xFF2B2830u : 0xFF191D27u);
        c.outline(28, y, 584, 108, 1, sel ? 0xFFFFD24Du : 0xFF303746u);
        std::snprintf(line, sizeof line, "SLOT %02d", s + 1);
        c.text(46, y + 18, line, sel ? 0xFFFFD24Du : 0xFFE2E5EBu);
        // One buffer serves all three rows, so it is drawn only when the read for this slot
        // succeeded; otherwise a preview from an earlier row could appear here.
        if (savestate_read_thumb(s, thumb.data(), kThumbWidth, kThumbHeight)) {
            c.picture(146, y + 3, 136, 102, thumb.data());
        } else {
            c.fill(146, y + 3, 136, 102, 0xFF242A35u);
            c.outline(146, y + 3, 136, 102, 1, 0xFF3A4352u);
            c.text(197, y + 46, "NEW", 0xFF707887u);
        }
        time_t when = 0;
        if (savestate_slot_mtime(s, &when)) {
            struct tm local {};
            localtime_r(&when, &local);
            std::strftime(line, sizeof line, "%Y-%m-%d %H:%M", &local);
        } else {
            std::snprintf(line, sizeof line, "NEW SLOT");
        }
        c.text(306, y + 42, line, sel ? 0xFFFFFFFFu : 0xFFB2B8C2u);
        if (sel) c.text(524, y + 82, "SELECT", 0xFFFFD24Du);
    }
    c.fill(0, 410, kWidth, 70, 0xFF171B25u);
    const bool notice = menu.notice[0] != 0;
    // A notice means saving and loading are refused, so those two labels go grey while SLOT and
    // BACK keep their colour.
    const uint32_t greyed = notice ? 0xFF707887u : 0xFFE2E5EBu;
    const struct {
        int x;
        uint32_t icon;
        const char* label;
        uint32_t color;
    } buttons[] = {{32, 0xFFD7DCE6u, "SLOT", 0xFFE2E5EBu},
                   {132, 0xFF5FA8FFu, "LOAD", greyed},
                   {230, 0xFFFF7EB6u, "SAVE", greyed},
                   {328, 0xFFFF6B6Bu, "BACK", 0xFFE2E5EBu}};
    for (const auto& b : buttons) {
        c.disc(b.x + 8, 432, 8, b.icon);
        c.text(b.x + 24, 428, b.label, b.color);
    }
    if (notice)
        c.text(32, 454, menu.notice, 0xFFFFD24Du);
    else
        c.text(32, 454, "KEYS: ARROWS SLOT  ENTER/L LOAD  SHIFT+ENTER/S SAVE  ESC BACK", 0xFFB8BDC8u);
    menu.fresh = true;
    return menu.canvas.data();
}
