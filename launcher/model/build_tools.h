// Native build tools and the portable toolchain: the quick check of the
// system's CMake, Ninja, Python 3 and C/C++ compilers that gates every
// rebuild, the launcher's callbacks built on it, the search for a portable
// "cmake-clang-v1" toolchain pack and its readiness probe.
//
// Tools are looked up on PATH and tried by starting them with an argument
// vector ("<tool> --version", output discarded); nothing goes through a
// shell.
#pragma once

#include <cstddef>
#include <string>

#include "launcher/model/codegen_process.h"

// The pipeline's words these checks read and fill (one job at a time on the
// launcher's job thread; the build host configuration sets the root).
struct BuildToolsState {
    std::string project_root;   // empty: no project found
    std::string cmake;          // the CMake program the checks settled on
    std::string toolchain_bin;  // portable toolchain's bin folder; empty: not found yet
    std::string note;           // toolchain note: always empty in this system
};
BuildToolsState& build_tools_state();

inline constexpr const char* kDefaultToolchainMinVersion = "1.0.14";
// What the tool check and the build jobs say when it fails.
inline constexpr const char* kNativeToolsMissing =
    "Native build tools are missing. Install CMake, Ninja, Python 3, and C/C++ compilers with your package manager, "
    "then check tools again.";

// True when `name` names an executable file on PATH (or, holding a '/', is
// one itself); `out` receives the name.
bool find_tool_on_path(const char* name, char* out, size_t size);
// True when `program --version` runs and exits with status 0.
bool tool_works(const std::string& program);

bool native_build_tools_present();
int native_tools_status();
int job_check_native_tools(int mode, const char* archive, char* error, size_t error_size, ProgressFn progress,
                           void* user);
int toolchain_update_query(char* text, size_t text_size, char* second, size_t second_size);
const char* toolchain_status();

// Dotted version comparison of the toolchain manifest (a leading "v" or "V"
// before a digit is ignored on both sides): true when version >= minimum.
bool toolchain_version_at_least(const std::string& version, const std::string& minimum);
bool toolchain_dir();
bool toolchain_ready();
