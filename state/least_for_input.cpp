// Least behaviour of save states, rewind and netplay for the controller
// code, until their own code lands: no netplay, no self-check, no rewind menu.
#include <cstdint>

bool netplay_resimulating() { return false; }
bool selfcheck_in_window() { return false; }
bool selfcheck_resimulating() { return false; }
bool start_consumer_enabled() { return false; }
bool rewind_menu_open() { return false; }
void rewind_menu_input(bool, bool, bool, bool, void*) {}
bool rewind_title_blocked() { return false; }
void selfcheck_set_pad_sample(int, uint16_t, const uint8_t*, uint8_t) {}
