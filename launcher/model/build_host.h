// The program as the build host of one product: it finds the product's
// project tree (game.toml beside the code generator script), the Python
// interpreter that runs the generator and the build folder where the rebuilt
// product appears, and publishes the build jobs to the launcher through
// LauncherHostConfig. Which product is fixed at link time by one read-only
// CodegenHostConfig.
//
// The pipeline's words live in one process-wide record of fixed-size texts:
// a path that does not fit its buffer fails the step that builds it, as if
// the file were absent. Everything here runs on the main thread before the
// launcher opens; the jobs that read it later run one at a time on the
// launcher's job thread. Nothing is locked.
#pragma once

#include <cstddef>
#include <cstdint>

#include "launcher/model/host_config.h"

// The product this program builds. Every field is a C string; an empty or
// null field takes its default (see build_host.cpp), except build_target and
// exe_basename, without which the record counts as not linked.
struct CodegenHostConfig {
    const char* display_name;          // "Game"
    const char* project_root_env;      // "KESTRELIX_PROJECT_ROOT"
    const char* build_dir_env;         // "KESTRELIX_BUILD_DIR"
    const char* force_setup_env;       // "KESTRELIX_FORCE_SETUP"
    const char* codegen_cli;           // "kestrelix/kestrelix_cli.py", relative to the project root
    const char* root_marker;           // "game.toml"
    const char* config_file;           // "game.toml"
    const char* game_dispatch;         // generated game dispatch source, relative to the project root
    const char* build_dir_name;        // preferred build folder name
    const char* build_target;          // required: the rebuild's build target
    const char* exe_basename;          // required: the product executable's file name
    const char* generate_help;         // help of the generate action with a build folder
    const char* generate_help_manual;  // and without one
};

// The record linked into this program (kestrelix-game).
const CodegenHostConfig* linked_codegen_host_config();
// A record with both build_target and exe_basename.
bool codegen_host_config_linked(const CodegenHostConfig* config);

// The retail BIOS image the build pipeline adopts when it finds one
// (SCPH-1001, 512 KiB): its standard CRC-32.
inline constexpr uint32_t kExpectedBiosCrc32 = 0x37157331u;
inline constexpr size_t kBiosImageBytes = 524288;

inline constexpr int kMaxDiscSet = 8;

struct BuildPipelineState {
    const CodegenHostConfig* config;  // the current record
    bool pipeline_available;
    char project_root[1024];
    char codegen_cli[1100];
    char config_path[1100];  // project root + config_file
    char python[512];
    char build_dir[1100];
    char product_exe_path[1100];
    char display_name[128];
    char build_target[256];
    char exe_basename[256];
    // The player's picks for the next Generate (the jobs fill these).
    char staged_bios[1100];  // empty: OpenBIOS
    bool bios_pick_made;     // a BIOS choice was persisted in this run
    char chosen_disc_set[kMaxDiscSet][1024];
    int chosen_disc_count;
    // The discs array of game.toml's [game] table, and the entries
    // published to the launcher (they point into toml_disc_set).
    char toml_disc_set[kMaxDiscSet][1024];
    int toml_disc_count;
    LauncherDiscEntry disc_entries[kMaxDiscSet];
    char loop_diagnosis[1024];
};
BuildPipelineState& build_pipeline();

// The current record's force-setup variable is set to a value that is
// neither empty nor starts with "0": the first-run setup runs although a
// product may exist.
bool codegen_setup_forced();

// Makes a record current and copies its names; false (nothing changed) when
// it is not linked.
bool use_codegen_host_config(const CodegenHostConfig* config);
// The current record's game dispatch source, relative to the project root.
const char* codegen_game_dispatch();

// Fills the build-pipeline part of the host config. `main()` calls it once,
// before the launcher opens.
void setup_host_configure(LauncherHostConfig* host, const CodegenHostConfig* config);

bool resolve_project_root();
bool is_project_root(const char* dir);
bool find_project_root_upward(const char* start);
bool find_release_project_root(const char* start);
bool find_codegen_cli(const char* dir, char* out, size_t size);
bool select_python();
bool resolve_build_dir();
bool running_executable_path(char* out, size_t size);
bool running_executable_dir(char* out, size_t size);

// True when the game dispatch source or every BIOS backend is missing.
bool generated_sources_missing(const CodegenHostConfig* config);
bool bios_backends_missing();

// Explains a Generate that keeps not producing what the build needs (also
// printed on standard error), or null.
const char* generate_loop_diagnosis();
void clear_generate_marker();
// Names of {root}/generated/*_dispatch.c (12 characters or more), in
// directory order, joined by ", ", cut before the entry that would not fit.
void list_dispatch_sources(char* out, size_t size);

// Reads the discs array of the [game] table into toml_disc_set (relative
// paths made absolute under the project root); the count.
int read_config_disc_set(const char* config_path);
