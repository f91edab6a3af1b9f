// Least behaviour of the module services the GTE calls, until the native
// overlay pipeline provides them.

// No shadow run (native overlay code against the interpreter) is ever in progress.
bool overlay_in_shadow() { return false; }
