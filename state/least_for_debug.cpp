// Least behaviour of save states, rewind and netplay as the debug server
// sees them, until the menus, rewind capture and the netplay library land:
// no session to host, rewind off, and neither menu ever open.
#include <cstdint>

bool netplay_is_host() { return false; }
bool netplay_host_save_slot(int) { return false; }
bool netplay_host_load_slot(int) { return false; }
bool rewind_enabled() { return false; }
uint32_t rewind_snap_count() { return 0; }

void savestate_menu_state(bool* open, int* slot, bool* unavailable) {
    if (open) *open = false;
    if (slot) *slot = 0;
    if (unavailable) *unavailable = false;
}

bool savestate_menu_draw(const uint32_t**, int*, int*) { return false; }
bool rewind_menu_draw(const uint32_t**, int*, int*) { return false; }
