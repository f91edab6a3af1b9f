// The setup host's start-up and hand-over steps: the self-check report
// (--setup-selfcheck) for scripts and packaging checks, forwarding to a
// rebuilt product that already exists (the setup shortcut then starts the
// product), and the relaunch into the rebuilt product after Generate &
// rebuild, which hands it the player's BIOS and disc in bios.cfg and
// disc.cfg. Main thread, before the launcher opens or after it closed.
#pragma once

struct CodegenHostConfig;

// main() calls this once, after its start line and before the crash
// handlers and the command line. With "--setup-selfcheck" it prints the
// report and ends the process (status 0, 2 when the generated sources are
// missing, 1 without a codegen configuration or project root); otherwise it
// may replace the process with the product build, or returns.
void setup_selfcheck_or_forward(int argc, char** argv);
// The same for a given product record (null: none linked).
void setup_selfcheck_or_forward_for(const CodegenHostConfig* config, int argc, char** argv);

// Replaces the process with the executable the launcher recorded after its
// rebuild, started with "--launcher"; the disc (empty: none) and the BIOS
// choice go into disc.cfg and bios.cfg beside the product, in the working
// directory and in the project root first. Ends with status 1 when there is
// no such executable or it cannot be started.
[[noreturn]] void relaunch_product(const char* disc_path);
// The same for an executable given here.
[[noreturn]] void relaunch_product_to(const char* target, const char* disc_path);

// One JSON string: in double quotes, with only the double quote and the
// backslash escaped (by a preceding backslash); null prints "".
void print_json_string(const char* text);
