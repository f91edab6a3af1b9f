#include "host/startup/command_line.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/neighbours.h"
#include "host/session/paths.h"

bool env_switch_on(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && v[0] != 0 && v[0] != '0';
}

namespace {

int32_t read_int(const char* text) { return static_cast<int32_t>(std::strtol(text, nullptr, 10)); }

// A port number must be the whole text, 0..65535.
bool read_port(const char* text, int32_t& out) {
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != 0 || v < 0 || v > 65535) return false;
    out = static_cast<int32_t>(v);
    return true;
}

void copy_field(char* field, size_t size, const char* value) { std::snprintf(field, size, "%s", value); }

}  // namespace

void parse_command_line(int argc, char** argv, StartupOptions& o, NetplayConfig& net) {
    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        const bool has_value = i + 1 < argc;
        if (has_value && std::strcmp(a, "--bios") == 0) {
            o.bios_path = read_path_argument(i, argc, argv, o.kept_paths);
            o.bios_given = o.positional_taken = true;
        } else if (has_value && std::strcmp(a, "--game") == 0) {
            o.game_config_path = read_path_argument(i, argc, argv, o.kept_paths);
        } else if (has_value && std::strcmp(a, "--disc") == 0) {
            o.disc_path = read_path_argument(i, argc, argv, o.kept_paths);
        } else if (has_value && std::strcmp(a, "--debug-port") == 0) {
            const char* v = argv[++i];
            int32_t port = -1;
            if (read_port(v, port)) {
                o.debug_port = port;
                o.debug_port_refused = nullptr;
            } else {
                o.debug_port_refused = v;
            }
        } else if (has_value && std::strcmp(a, "--memcard-dir") == 0) {
            o.memcard_dir = read_path_argument(i, argc, argv, o.kept_paths);
        } else if (has_value && std::strcmp(a, "--renderer") == 0) {
            const char* w = argv[++i];
            if (std::strcmp(w, "software") == 0) o.renderer = 0;
            else if (std::strcmp(w, "opengl") == 0) o.renderer = 1;
            else if (std::strcmp(w, "vulkan") == 0) o.renderer = 2;
        } else if (has_value && std::strcmp(a, "--window-title") == 0) {
            o.window_title = argv[++i];
        } else if (has_value && std::strcmp(a, "--netplay-query") == 0) {
            ++i;
            o.launcher_requested = true;
        } else if (std::strcmp(a, "--launcher-disc-check") == 0) {
            o.launcher_disc_check = true;
        } else if (std::strcmp(a, "--launcher") == 0) {
            ::setenv("VESPER_LAUNCHER_PREGAME", "1", 1);
            o.launcher_requested = true;
        } else if (std::strcmp(a, "--no-launcher") == 0) {
            o.no_launcher = true;
        } else if (std::strcmp(a, "--game-mode") == 0) {
            o.game_mode = 1;
        } else if (std::strcmp(a, "--no-game-mode") == 0) {
            o.game_mode = 0;
        } else if (std::strcmp(a, "--headless-opengl") == 0) {
            o.headless = o.headless_opengl = o.no_launcher = true;
        } else if (std::strcmp(a, "--headless") == 0) {
            o.headless = o.no_launcher = true;
        } else if (std::strcmp(a, "--hidden-window") == 0) {
            o.hidden_window = o.no_launcher = true;
        } else if (std::strcmp(a, "--netplay") == 0) {
            net.enabled = 1;
        } else if (has_value && std::strcmp(a, "--net-slot") == 0) {
            net.enabled = 1;
            net.slot = read_int(argv[++i]);
        } else if (has_value && std::strcmp(a, "--net-input-player") == 0) {
            net.enabled = 1;
            net.input_player = read_int(argv[++i]);
        } else if (has_value && std::strcmp(a, "--net-bind") == 0) {
            net.enabled = 1;
            copy_field(net.bind, sizeof net.bind, argv[++i]);
        } else if (has_value && std::strcmp(a, "--net-peer") == 0) {
            net.enabled = 1;
            copy_field(net.peer, sizeof net.peer, argv[++i]);
        } else if (has_value && std::strcmp(a, "--net-delay") == 0) {
            net.enabled = 1;
            net.delay = read_int(argv[++i]);
        } else if (has_value && std::strcmp(a, "--net-session-id") == 0) {
            net.enabled = 1;
            net.session_id = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        } else if (a[0] == '-') {
            // Unknown options and options missing their value are ignored.
        } else if (!o.positional_taken) {
            o.bios_path = a;
            o.bios_given = o.positional_taken = true;
        } else {
            std::fprintf(stderr, "kestrelix: ignoring unexpected positional argument after BIOS selection: %s\n", a);
        }
    }
    if (env_switch_on("PSX_HEADLESS")) o.headless = o.no_launcher = true;
    if (env_switch_on("PSX_HIDDEN_WINDOW")) o.hidden_window = true;
}

int run_mod_plugin_audit(int argc, char** argv) {
    int at = -1;
    for (int i = 0; i < argc; i++)
        if (std::strcmp(argv[i], "--audit-mod-plugins") == 0) {
            at = i;
            break;
        }
    if (at < 0) return -1;
    std::vector<std::string> folders;
    for (int i = at + 1; i < argc && std::strncmp(argv[i], "--", 2) != 0; i++) folders.emplace_back(argv[i]);
    ModScanResult scan;
    scan_mod_packages(scan, folders);
    std::vector<std::string> registered;
    builtin_feature_ids(registered);
    std::printf("mod plugin audit: %zu manifest(s), %zu declared id(s), %zu registered id(s)\n", scan.manifests,
                scan.declared_ids.size(), registered.size());
    for (const std::string& e : scan.manifest_errors) std::printf("  manifest error: %s\n", e.c_str());
    size_t undeclared = 0;
    for (const std::string& id : scan.declared_ids) {
        bool found = false;
        for (const std::string& r : registered) found = found || r == id;
        if (!found) {
            std::printf("  UNDECLARED (can never run): %s\n", id.c_str());
            undeclared++;
        }
    }
    const bool pass = !folders.empty() && scan.manifest_errors.empty() && undeclared == 0;
    std::printf("mod plugin audit: %s\n", pass ? "PASS" : "FAIL");
    std::fflush(stdout);
    return pass ? 0 : 1;
}
