// The built-in in-game menu, "vesper-ui": the settings tree with the in-game
// schema over the running game, driven by the host session through the
// provider table and changing the game through the host's services table.
#pragma once

#include <cstdint>

struct HostMenuApi;
struct SettingsTree;
struct UiMenuProvider;

const UiMenuProvider* get_ui_menu_provider();

int ui_menu_init(void* user, void* window, void* gl_context, const HostMenuApi* host);
int ui_menu_handle_event(void* user, const void* event);
int ui_menu_is_open(void* user);
void ui_menu_set_open(void* user, int open);
void ui_menu_draw(void* user, int width, int height);
void ui_menu_shutdown(void* user, int reason);

// The open menu drawn by the text-mode renderer into a caller's ARGB image
// (the whole image, its background included): the picture of a game shown
// without OpenGL, where the overlay's ImGui frame cannot be drawn. 1 when
// drawn, 0 while the menu is closed or before init.
int ui_menu_text_image(uint32_t* pixels, int width, int height, int stride_bytes);

// With the menu mutex held: code 0 toggles the menu, another code is a fresh
// navigation press. The _locked form takes the mutex itself.
void ui_menu_toggle(int code);
void ui_menu_toggle_locked(int code);

// For tests: the tree (null before init), the toast text last raised and
// the quick restart waiting for the menu to close.
SettingsTree* ui_menu_tree();
const char* ui_menu_message();
int ui_menu_pending_restart();
