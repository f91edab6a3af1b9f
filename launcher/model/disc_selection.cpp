/*
 * Finds the disc image for a run by trying sources in a fixed order and returning the first usable
 * path. Each candidate is resolved to a path and then passes through verify_disc_choice, which
 * applies the acceptance lists before it inspects the image for its game ID. A refused --disc ends
 * the search, while a refused configured path moves on to the one in disc.cfg. An empty result
 * means that no candidate was usable.
 */
#include "launcher/model/disc_selection.h"

#include <cstdio>
#include <filesystem>
#include <string>

#include "mods/content/disc_layout.h"
#include "host/session/host_state.h"
#include "host/session/paths.h"
#include "host/session/shutdown.h"
#include "launcher/model/bios_choice.h"
#include "launcher/model/bios_files.h"
#include "launcher/model/disc_checks.h"
#include "launcher/model/setup_host.h"

namespace fs = std::filesystem;

namespace {

bool exists(const std::string& path) {
    // The error_code overload reports a file system failure as false instead of throwing.
    std::error_code ec;
    return !path.empty() && fs::exists(path, ec);
}

}  // namespace

bool check_disc_layout(const std::string& disc_path, std::string& error) {
    error.clear();
    return verify_disc_layout(disc_path, required_disc_sha256(), &error, required_disc_fps());
}

bool verify_disc_choice(const std::string& path, const std::string& game_id) {
    std::string error;
    if (!check_disc_layout(path, error)) {
        std::fprintf(stderr, "kestrelix: %s\n", error.c_str());
        return false;
    }
    DiscCheckConfig config = launcher_disc_check_config();
    // Replaces the configured ID, but disc_mount_override_for reads it only while disc_ids is
    // empty.
    config.game_id = game_id;
    const DiscIdCheck id = check_disc_game_id(path, config);
    // Only an unreadable image is refused from here on; a missing volume or ID warns and still
    // returns true.
    if (id.readable) {
        if (!id.iso || !id.id_ok) {
            const std::string text =
                id.message + "\n\nThis may be the wrong game or a corrupt image. The runtime will try to run it anyway.";
            host_warning_dialog("Disc Image Warning", text.c_str());
        }
        return true;
    }
    const std::string text = id.message + "\n\nSelected path:\n" + path;
    host_warning_dialog("Disc Image Not Found", text.c_str());
    return false;
}

std::string select_disc_image(const std::string& current, const char* disc_arg, const std::string& game_id,
                              const char* argv0) {
    // A disc named on the command line is the only one tried.
    if (disc_arg != nullptr && *disc_arg != 0) {
        const std::string path = host_resolve_disc_path(disc_arg);
        return verify_disc_choice(path, game_id) ? path : std::string();
    }
    if (!current.empty()) {
        std::string path = current;
        // A relative path is first looked up through find_config_file; without a hit it stays as
        // configured.
        if (fs::path(path).is_relative())
            if (const std::string found = find_config_file(path.c_str(), argv0); !found.empty()) path = found;
        path = host_resolve_disc_path(path);
        // Testing existence first lets a missing file fall through to disc.cfg without a warning
        // dialog.
        if (exists(path) && verify_disc_choice(path, game_id)) return path;
    }
    const std::string exe_dir = executable_dir(argv0);
    if (const std::string remembered = read_cfg_path(exe_dir, "disc.cfg"); !remembered.empty()) {
        // A relative entry is resolved against the program's directory, not the working directory.
        const std::string path = host_resolve_relative_disc_path(remembered, exe_dir);
        if (exists(path) && verify_disc_choice(path, game_id)) return path;
    }
    const std::string prompt = "Select " + bios_choice_state().game_title +
                               " disc image (.cue / .bin / .img / .iso / .car / .chd)";
    // Both branches only print how to name a disc, and the empty path follows either way.
    if (headless)
        std::fprintf(stderr,
                     "kestrelix: headless \xe2\x80\x94 cannot prompt for '%s'.\n  Supply it on the command line:  %s "
                     "<path>   (or set it in game.toml).\n",
                     prompt.c_str(), "--disc");
    else
        std::fprintf(stderr,
                     "kestrelix: no graphical file picker on this platform \xe2\x80\x94 '%s'\n  must be supplied on the "
                     "command line:  %s <path>\n  Example:  ./<game-exe> --game game.toml --bios "
                     "/path/to/SCPH1001.BIN --disc /path/to/game.cue\n  (or set the path in game.toml). See the "
                     "game's README, \"Building From Source\".\n",
                     prompt.c_str(), "--disc");
    return {};
}
