// The save-state menu: twelve numbered slots with a preview and the date of
// each, opened by the SaveStateMenu action. The host's modal loop reads keys
// and pad buttons while it is open and drives these operations; the picture
// is composited over the game.
#pragma once

#include <cstdint>

void savestate_menu_toggle(int key);     // opens, or closes when open; nothing while the rewind menu is open
void savestate_menu_close();
void savestate_menu_confirm(bool save);  // the selected slot; closes on success
void savestate_menu_select(int slot);    // 0..11
void savestate_menu_step(int delta);     // wraps over the twelve slots
bool savestate_menu_is_open();
int savestate_menu_selected();
bool savestate_menu_take_just_opened();  // the opening pad shortcut must be released first
int savestate_menu_opening_key();
void savestate_menu_set_view(bool open, int selected);
void savestate_menu_set_notice(const char* text);
void savestate_menu_mark_stale();
void savestate_menu_state(bool* open, int* selected, bool* has_notice);
bool savestate_menu_shown();
// The 640 x 480 picture (0xAARRGGBB) while the menu shows, else null with 0, 0.
const uint32_t* savestate_menu_draw(int* stride, int* height);
