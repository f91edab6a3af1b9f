// Least behaviour of mod services as the core sees them, until mods land: no
// mod has a guest-memory read hook.
bool mod_read_hooks_active() { return false; }
