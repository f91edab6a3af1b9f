/*
 * Builds a small settings tree for picking another disc and inserting it while the game runs.
 * Registration creates the tree only when there are at least two discs, and opening is refused
 * while the pointer is null. Opening seeds the selection from the mounted disc, the tree's
 * callbacks and game_menu_select_disc() change it, and inserting passes it to the disc switch.
 * Selection, status text and item table are shared file state.
 */
#include "host/controls/game_menu.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "host/session/disc_switch.h"
#include "host/neighbours.h"

namespace {

constexpr int kImageW = 640, kImageH = 480;

SettingsTree* menu = nullptr;
int selected_disc = 0;
bool enabled = true;
char status_text[64] = "";
std::vector<uint32_t> image;

SettingsTreeItem items[] = {
    {"media.disc", "Disc", "Selected disc", "Choose a disc, then select Insert disc and resume.", kSettingsItemValue,
     1, 1, 1},
    {"media.insert", "Disc", "Insert disc and resume", "Change the disc while keeping your game running.",
     kSettingsItemAction, 0, 0, 0},
    {"system.resume", "Game", "Resume", "Return to your game without changing discs.", kSettingsItemAction, 0, 0, 0},
};

bool disc_choice_allowed(int v) {
    // With three discs, 1 to 3 pass while 0 and 4 are refused; a closed menu or a netplay session
    // refuses every number.
    return v > 0 && game_menu_is_open() && v <= disc_count_multi() && !netplay_active();
}

int tree_get_value(void*, const char*, int* out) {
    *out = selected_disc;
    return 1;
}
int tree_set_value(void*, const char*, int v) {
    if (!disc_choice_allowed(v)) return 0;
    selected_disc = v;
    return 1;
}
void tree_action(void*, const char* id) {
    if (std::strcmp(id, "media.insert") == 0) {
        game_menu_insert();
    } else {
        game_menu_close();
    }
}
int tree_enabled(void*, const char* id) {
    // Only ids starting with "media." depend on discs and netplay, so Resume stays usable when
    // disc changes are not.
    if (std::strncmp(id, "media.", 6) != 0) return 1;
    return disc_count_multi() >= 2 && !netplay_active() ? 1 : 0;
}

}  // namespace

void game_menu_register() {
    // Destroying the earlier tree first lets registration run again with a different disc count.
    if (menu != nullptr) settings_tree_destroy(menu);
    menu = nullptr;
    selected_disc = 0;
    enabled = true;
    const int count = disc_count_multi();
    if (count < 2) return;
    // The disc row's upper limit is known only now and must be set before the tree is created.
    items[0].max = count;
    SettingsTreeDescription d{};
    d.title = "Game menu";
    d.identifier = "psx";
    d.confirm_hint = "Enter / Cross";
    d.back_hint = "Esc / Circle";
    d.status_text = status_text;
    d.status_size = sizeof status_text;
    d.items = items;
    d.count = sizeof items / sizeof items[0];
    d.get_value = tree_get_value;
    d.set_value = tree_set_value;
    d.action = tree_action;
    d.enabled = tree_enabled;
    menu = settings_tree_create(&d);
}

bool game_menu_is_open() { return settings_tree_is_open(menu); }

int game_menu_open() {
    if (menu == nullptr || !enabled || netplay_active()) return 0;
    const int current = disc_current_multi();
    // With nothing mounted the selection falls back to 1, the lowest number disc_choice_allowed()
    // accepts.
    if (current <= 0) {
        std::snprintf(status_text, sizeof status_text, "No disc inserted");
        selected_disc = 1;
    } else {
        std::snprintf(status_text, sizeof status_text, "Mounted: Disc %d", current);
        selected_disc = current;
    }
    settings_tree_open(menu);
    settings_tree_set_toast(menu, nullptr);
    return 1;
}

void game_menu_close() { settings_tree_close(menu); }

void game_menu_input(int button, int repeat) {
    if (button < 0 || button > 6) return;
    settings_tree_input(menu, button, 1, repeat);
}

int game_menu_select_disc(int n) {
    if (!disc_choice_allowed(n)) return 0;
    selected_disc = n;
    return 1;
}

int game_menu_insert() {
    if (!game_menu_is_open()) return 0;
    const int r = disc_menu_switch_disc(selected_disc, kDiscSourceMenu);
    if (r == kDiscSwitchOk) {
        settings_tree_close(menu);
        return 1;
    }
    // The mounted disc is asked for again because the status line written at opening may no longer
    // hold after a failed switch. The menu stays open so the player can choose again.
    if (disc_current_multi() <= 0) std::snprintf(status_text, sizeof status_text, "No disc inserted");
    settings_tree_set_toast(menu, r == kDiscSwitchOpenFailed
                                      ? "Could not open that disc. Check its image files and try again."
                                      : "Disc changes are unavailable in this game mode.");
    return 0;
}

int game_menu_selected() { return selected_disc; }
SettingsTree* game_menu_object() { return menu; }

void game_menu_set_enabled(int on) {
    enabled = on != 0;
    // Disabling also closes an open menu; enabling again does not reopen it.
    if (!enabled) game_menu_close();
}
bool game_menu_enabled() { return enabled; }
const char* game_menu_status_text() { return status_text; }

int game_menu_image(const uint32_t** pixels, int* width, int* height) {
    if (!game_menu_is_open()) return 0;
    // The caller gets a pointer into this shared buffer, which the next call repaints, starting
    // from an opaque background.
    image.assign(static_cast<size_t>(kImageW) * kImageH, 0xFF10151Cu);
    settings_tree_draw_text(menu, image.data(), kImageW, kImageH, kImageW * 4);
    *pixels = image.data();
    *width = kImageW;
    *height = kImageH;
    return 1;
}
