// Least behaviour of netplay as the debug server sees it, until the netplay
// library lands: no session to host, so no synced saves or loads.

bool netplay_is_host() { return false; }
bool netplay_host_save_slot(int) { return false; }
bool netplay_host_load_slot(int) { return false; }
