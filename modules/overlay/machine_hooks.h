// Hands the machine the native overlay layer (core/hooks/native_overlay.h).
// The program does it at start-up; starting native code or the capture of
// overlay loads does it too, so code that starts them without the program's
// start-up sees the same machine.
#pragma once

void overlay_register_machine_hooks();
