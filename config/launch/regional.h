// Regional launch profiles: a release package may carry several backends,
// each translated for one regional pressing of the disc. regional-launch.toml
// (beside the executable or up to three folders above it) lists one profile
// per supported disc; run_regional_cli routes the disc on the command line
// (or the one chosen last, remembered in europe-selection.toml) to its
// backend before anything else starts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct RegionalProfile {
    std::string id;       // the disc's game ID as disc inspection reports it
    std::string sha256;   // 64 hex digits of the image's data file, compared as lower case
    int64_t size = 0;     // bytes of that file
    std::string backend;  // absolute, weakly canonical, inside the package folder
};

// Process-wide catalog state, filled once before start-up prints anything.
struct RegionalCatalogState {
    std::vector<RegionalProfile> profiles;  // empty without a catalog
    std::string package_dir;                // folder holding regional-launch.toml
    std::string executable;                 // the running executable, absolute
    bool disc_selection_locked = false;
    std::string remembered_disc;            // the run's disc when nothing else chooses one
};
const RegionalCatalogState& regional_state();

// -1: start-up goes on; any other value ends the run with that status.
int run_regional_cli(int argc, char** argv);

// Fills the catalog state from the catalog found for the executable, or
// leaves the profile list empty; raises std::runtime_error for a bad catalog.
void load_regional_launch_catalog(const std::string& executable_path);

std::optional<RegionalProfile> find_regional_profile(const std::string& disc_path, bool require_backend);

// Writes europe-selection.toml in the package folder (temporary file, then
// rename); raises "Cannot save regional selection" when it cannot be written.
void save_regional_selection(const RegionalProfile& profile, const std::string& disc_path);

// The absolute path of a backend given relative to the package folder;
// raises when it is not relative or leaves the package.
std::string validate_profile_backend_path(const std::string& relative_path);

// 0: no catalog, or the disc's backend is this executable (choice saved);
// 1: another backend; -1: no profile matches or an error was reported.
int regional_select_profile(const std::string& disc_path);
