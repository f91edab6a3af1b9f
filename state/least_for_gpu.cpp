// Least behaviour of save states, rewind and netplay for the GPU: no
// netplay library, so no session ever runs.
bool netplay_active() { return false; }
