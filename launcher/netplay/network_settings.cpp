/*
 * Turns three network preferences into key=value lines and back. Writing takes them from the model
 * and replaces the whole file; reading fills only the fields whose keys it finds.
 */
#include "launcher/netplay/network_settings.h"
#include "config/shared/file_kind.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "config/settings/settings_file_io.h"
#include "launcher/model/launcher_model.h"

std::string network_settings_text(const std::string& url, const std::string& ip, const std::string& port) {
    return "lobby_url=" + url + "\npreferred_ip=" + ip + "\npreferred_port=" + port + "\n";
}

void write_network_settings(const LauncherModel* m) {
    if (m == nullptr) return;
    ::mkdir("saves", 0755);
    ::mkdir("saves/netplay", 0755);
    const NetplayModel& np = m->np;
    // Without a preferred address the current LAN address text is saved in its place, so a later
    // read returns it as the preferred one.
    settings_file_io::replace_file(
        kNetworkSettingsPath,
        network_settings_text(np.lobby_server, np.preferred_ip[0] != 0 ? np.preferred_ip : np.lan_ip_text,
                              np.lobby_port_text));
}

bool read_network_settings(const char* path, NetworkSettingsValues* out) {
    FILE* f = fopen_input_file(path);
    if (f == nullptr) return false;
    char line[320];
    while (std::fgets(line, sizeof line, f) != nullptr) {
        line[std::strcspn(line, "\n")] = 0;
        line[std::strcspn(line, "\r")] = 0;
        char* eq = std::strchr(line, '=');
        // Skipped lines leave the caller's earlier value in place, so defaults set beforehand
        // survive.
        if (eq == nullptr || eq[1] == 0) continue;
        *eq = 0;
        // Only the first equals sign splits the line; later ones stay in the value.
        const std::string value = eq + 1;
        if (std::strcmp(line, "lobby_url") == 0) out->lobby_url = value.substr(0, 255);
        else if (std::strcmp(line, "preferred_ip") == 0) out->preferred_ip = value.substr(0, 63);
        else if (std::strcmp(line, "preferred_port") == 0) out->preferred_port = value.substr(0, 15);
    }
    std::fclose(f);
    return true;
}
