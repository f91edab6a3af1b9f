// Least behaviour of the launcher model for the host session, until the
// model lands (the launcher window is the shell's, launcher/shell/). There is
// no first-run setup host: the BIOS is the chosen file when it
// exists as given or beside the executable. A BIOS is accepted when it is a
// 512 KiB image whose translated backend is part of the program. Discs are
// checked against the game's full-image SHA-256 digests when it lists some.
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

namespace fs = std::filesystem;

bool check_bios_acceptance(const std::string& path) {
    std::ifstream f(path, std::ios::binary | std::ios::ate);
    if (!f) return false;
    const std::streamoff size = f.tellg();
    if (size != 524288) return false;
    std::vector<uint8_t> image(static_cast<size_t>(size));
    f.seekg(0);
    if (!f.read(reinterpret_cast<char*>(image.data()), size)) return false;
    const BiosBackend* backend = bios_backend_find_image(static_cast<uint32_t>(size), crc32(image.data(), image.size()));
    return backend != nullptr && activate_bios_backend(backend) != 0;
}

std::string run_first_setup_host(const std::string& bios_path, const char* argv0, bool bios_given) {
    if (bios_path.empty()) return {};
    if (host_path_exists(bios_path)) return bios_path;
    if (fs::path(bios_path).is_relative()) {
        const std::string beside = host_path_beside_executable(argv0, bios_path);
        if (host_path_exists(beside)) return beside;
    }
    // A BIOS the player named (command line or settings) that is not there
    // is said by name; for the built-in default, where it was looked for.
    if (bios_given)
        std::fprintf(stderr, "kestrelix: BIOS image %s not found\n", bios_path.c_str());
    else
        std::fprintf(stderr, "kestrelix: no BIOS image %s in the working folder or beside the program (%s)\n",
                     bios_path.c_str(), host_path_beside_executable(argv0, bios_path).c_str());
    return {};
}

bool check_disc_layout(const std::string& disc_path, std::string& error) {
    const std::vector<std::string>& digests = required_disc_sha256();
    const std::vector<std::string>& fps = required_disc_fps();
    if (digests.empty() && fps.empty()) return true;
    if (!digests.empty() && !disc_path.empty()) {
        std::ifstream f(disc_mount(disc_path).data_path, std::ios::binary);
        if (f) {
            Sha256Context ctx;
            sha256_init(&ctx);
            std::vector<char> block(1 << 20);
            while (f.read(block.data(), static_cast<std::streamsize>(block.size())) || f.gcount() > 0)
                sha256_update(&ctx, block.data(), static_cast<size_t>(f.gcount()));
            uint8_t digest[32];
            sha256_final(&ctx, digest);
            char hex[65];
            for (int i = 0; i < 32; i++) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
            for (const std::string& d : digests)
                if (d == hex) return true;
        }
    }
    error = disc_path.empty() ? "this game needs its disc, and no disc image was selected"
                              : "disc image " + disc_path + " is not an accepted dump of this game";
    return false;
}

void setup_selfcheck_or_forward(int argc, char** argv) {
    for (int i = 1; i < argc; i++)
        if (std::strcmp(argv[i], "--setup-selfcheck") == 0) {
            std::printf("{\"ok\": false, \"error\": \"no setup host configuration in this build\"}\n");
            std::fflush(stdout);
            std::exit(1);
        }
}

std::string select_disc_image(const std::string& current, const char* disc_arg, const std::string&, const char*) {
    if (disc_arg != nullptr && *disc_arg != 0) return host_resolve_disc_path(disc_arg);
    return current;
}

int check_launcher_disc(const std::string& disc_path, const std::string& game_id, LauncherDiscVerdict* verdict) {
    std::snprintf(verdict->expected, sizeof verdict->expected, "%s", game_id.c_str());
    if (disc_path.empty()) return 1;
    const DiscInspection d = disc_inspect(disc_path, game_id, 0, false, false, nullptr);
    std::snprintf(verdict->serial, sizeof verdict->serial, "%s", d.game_id.c_str());
    verdict->iso = d.iso_found ? 1 : 0;
    verdict->verdict = !game_id.empty() && d.game_id == game_id ? 1 : 0;
    verdict->handoff = 0;
    return 1;
}

void relaunch_product(const char*) {}

