// The modal loops the host frame enters while a menu is shown (game menu,
// save-state menu, rewind menu, the pause stack): the guest stands still, the window stays
// alive and the last image is redrawn. Also the in-game menu provider's
// results, applied once per pass, and the host pad poll of port 1.
#pragma once

#include <cstdint>

void game_menu_loop();
void save_state_menu_loop();
// Load (or save) the selected slot from the open save-state menu: done, the
// menu closes; refused (an empty slot, no save states in this run), the
// menu stays open and its notice line says why.
void save_state_menu_confirm(bool save);
void rewind_menu_loop();
void pause_loop();
// The Pause hotkey outside the loop: holds the game (reason "hotkey") with
// "PAUSED" in the corner until the key is pressed again. Netplay refuses
// it with a toast.
void pause_hotkey_press();
void menu_results_apply();
void host_pad_poll(int route_word);

// Back + left stick held on the gamepad as the game menu loop left them, so
// the host frame does not reopen the menu on the same hold.
bool game_menu_combo_latched();
void game_menu_combo_set(bool held);

// Hotkey quiet times after a menu closes: true while input is ignored
// (`long_quiet` for the quick-save keys, else the hotkey poll's short one).
bool hotkeys_quiet(bool long_quiet);
void hotkeys_quiet_reset();

// Set when the provider asked to return to the launcher.
bool host_return_to_launcher();

// The settle (seconds) the next dynamic-resolution sample takes, set by a
// closing menu or a state load and consumed by the governor feed.
void dynres_request_settle(double seconds);
double dynres_take_settle();
