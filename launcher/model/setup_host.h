// Start-up questions of the setup host: which BIOS image to run (and what
// to tell the player when the build has none), the PlayStation defaults of
// the launcher's host record, the disc conversion tool offered in the
// launcher, and the region label of a disc serial.
#pragma once

#include <cstddef>
#include <string>

#include "launcher/model/host_config.h"

// The BIOS image to load, or "" when none could be chosen here (the player
// was told why). exe_dir: the executable's folder.
std::string run_first_setup_host(const char* exe_dir, const char* given_bios, bool explicit_bios);

// The PlayStation defaults of a zeroed record.
void launcher_host_defaults(LauncherHostConfig* host, const char* title, const char* subtitle, int player_count,
                            bool pad_type_locked, int player_tab_flag, int pad_type, const char* const* languages,
                            int language_count);
// The disc conversion tool (tools/prepare_disc.py near the executable), run
// from an argument list; the prepared .cue (or .bin) in result.
int run_prepare_disc_tool(const char* source, char* result, size_t result_size, char* error, size_t error_size);
// The disc identification the launcher's host record offers: the disc
// checks with the configuration main() published.
int identify_disc_entry(const char* path, DiscIdentity* out);
struct DiscCheckConfig;
DiscCheckConfig& launcher_disc_check_config();

// "(USA)", "(Europe)", "(Japan)" or "".
const char* region_from_serial(const char* serial);
