// The runtime's own "Game menu" for multi-disc sets: pick a disc, insert it
// while the game keeps running, or resume. A settings tree of the launcher
// shell draws it and walks its items; this side owns the items and what they
// do. It is switched off while an in-game menu provider owns the menu.
#pragma once

#include <cstdint>

struct SettingsTree;

void game_menu_register();
bool game_menu_is_open();
int game_menu_open();
void game_menu_close();
// Navigation buttons 0..6 (1 back, 2 up, 3 down, 4 left, 5 right, 6 accept).
void game_menu_input(int button, int repeat);
int game_menu_select_disc(int n);
int game_menu_insert();
int game_menu_selected();
SettingsTree* game_menu_object();
void game_menu_set_enabled(int on);
bool game_menu_enabled();
const char* game_menu_status_text();
// A 640 x 480 ARGB image of the open menu; 0 while it is closed.
int game_menu_image(const uint32_t** pixels, int* width, int* height);
