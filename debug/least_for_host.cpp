// Least behaviour of the debug layer for the host session where its own code
// has no counterpart yet: the BIOS boot phase is never reported as running.
bool bios_boot_phase_active() { return false; }
