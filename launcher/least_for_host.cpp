// Least behaviour of the launcher model for the host session (the launcher
// window is the shell's, launcher/shell/). BIOS acceptance, the first-run
// BIOS choice and the disc checks are the launcher model's.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "config/shared/checksum.h"
#include "config/neighbours_game_config.h"
#include "host/session/host_state.h"
#include "host/neighbours.h"
#include "host/session/paths.h"
#include "launcher/model/disc_checks.h"
#include "cdrom/content/disc_layout.h"

namespace fs = std::filesystem;

bool check_disc_layout(const std::string& disc_path, std::string& error) {
    return verify_disc_layout(disc_path, required_disc_sha256(), &error, required_disc_fps());
}

// The scan starts at 1 because argv[0] is the program name. The first match prints one JSON line
// and ends the process with status 1, so the caller gets control back only when the flag is
// absent.
void setup_selfcheck_or_forward(int argc, char** argv) {
    for (int i = 1; i < argc; i++)
        if (std::strcmp(argv[i], "--setup-selfcheck") == 0) {
            std::printf("{\"ok\": false, \"error\": \"no setup host configuration in this build\"}\n");
            std::fflush(stdout);
            std::exit(1);
        }
}

// A non-empty disc_arg wins over current and goes through the host's path resolving. Null or empty
// text keeps current unchanged; the last two parameters are ignored.
std::string select_disc_image(const std::string& current, const char* disc_arg, const std::string&, const char*) {
    if (disc_arg != nullptr && *disc_arg != 0) return host_resolve_disc_path(disc_arg);
    return current;
}

int check_launcher_disc(const std::string& disc_path, const std::string& game_id, LauncherDiscVerdict* verdict) {
    std::snprintf(verdict->expected, sizeof verdict->expected, "%s", game_id.c_str());
    DiscCheckConfig config;
    config.game_id = game_id;
    DiscIdentity id{};
    // This is no recursion: the C string and the config pick the overload that fills a
    // DiscIdentity, from which the verdict fields are copied below.
    const int ran = check_launcher_disc(disc_path.c_str(), config, &id);
    std::snprintf(verdict->serial, sizeof verdict->serial, "%s", id.serial);
    verdict->verdict = id.verdict;
    verdict->iso = id.region_known;
    verdict->handoff = id.regional_switch;
    // An empty path reports 1 even when the check returned 0, so 0 is left for a non-empty path
    // whose check returned 0.
    return ran != 0 || disc_path.empty() ? 1 : 0;
}

void relaunch_product(const char*) {}

