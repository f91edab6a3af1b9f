// The verdict on a BIOS choice: the built-in OpenBIOS, the retail image the
// build was made from, another retail image a BIOS module can be built for
// on this machine, or one the build cannot use. Also the job that prepares
// such a module, the acceptance step before the guest starts and the text
// listing the images this build accepts.
#pragma once

#include <cstddef>
#include <string>

#include "launcher/model/codegen_process.h"
#include "launcher/model/host_config.h"

// Process-wide values main() sets before the checks run.
struct BiosChoiceState {
    bool builtin_mode = false;      // the game runs on the bundled OpenBIOS
    bool rebuild_possible = false;  // a rebuild can change the compiled-in BIOS
    std::string module_dir;         // where BIOS modules are built; "" before set-up
    bool headless = false;              // no window: the player cannot be asked
    std::string game_title = "Kestrelix";  // from the game configuration
    std::string package_dir;               // the game package's folder; "" without one
    // The BIOS the player chose (--bios, settings.toml or bios.cfg) when it
    // could not be used and the bundled OpenBIOS runs in its place: such a
    // run is not the one asked for and does not end with status 0.
    std::string refused_bios;
    // The player's dialogs; null: "title: text" on standard error.
    void (*info_dialog)(const char* title, const char* text) = nullptr;
    void (*warning_dialog)(const char* title, const char* text) = nullptr;
};
BiosChoiceState& bios_choice_state();

// Always fills verdict; 0 only without one.
int check_bios_choice(const char* path, BiosCheckResult* verdict);
// The BIOS preparation job body.
int prepare_bios_backend(const char* path, char* error, size_t error_size, ProgressFn progress, void* user);
// True when a backend for the image is active.
bool check_bios_acceptance(const std::string& path);
std::string bios_accepts_text();
