// Hands the machine the debugger and diagnostics (core/hooks/debug_hooks.h):
// its rings, taps, traces, the server's poll, the run report and the fatal
// halt. The program does it at start-up, and so does a started debug server.
#pragma once

void debug_register_machine_hooks();
