// Least behaviour of the launcher shell's menus for the host session, kept
// apart from the launcher's other stand-ins so that the host's menu code
// links alone.
#include "host/neighbours.h"

// No launcher shell: there is no built-in in-game menu provider and no
// settings tree, so the game menu is never built.
struct UiMenuProvider;
const UiMenuProvider* get_ui_menu_provider() { return nullptr; }
SettingsTree* settings_tree_create(const SettingsTreeDescription*) { return nullptr; }
void settings_tree_destroy(SettingsTree*) {}
void settings_tree_open(SettingsTree*) {}
void settings_tree_close(SettingsTree*) {}
bool settings_tree_is_open(const SettingsTree*) { return false; }
void settings_tree_input(SettingsTree*, int, int, int) {}
void settings_tree_set_toast(SettingsTree*, const char*) {}
void settings_tree_draw_text(SettingsTree*, uint32_t*, int, int, int) {}
