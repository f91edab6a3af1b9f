// Least behaviour of the netplay queries the GTE makes, until save states
// and netplay are built. Without the netplay library no session ever runs.
bool netplay_active() { return false; }
