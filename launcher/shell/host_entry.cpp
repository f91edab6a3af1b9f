// The launcher as main() runs it: the settings it edits come from
// settings.toml and go back there, launcher-window.ini sits beside that file.
#include <cstring>
#include <string>

#include "config/settings/settings.h"
#include "host/neighbours.h"
#include "host/session/host_state.h"
#include "launcher/model/host_config.h"
#include "launcher/shell/entry.h"
#include "launcher/model/launcher_jobs.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/players.h"
#include "launcher/model/setting_accessors.h"
#include "launcher/shell/bindings.h"
#include "launcher/shell/platform.h"

int run_window(const char* window_title, const char*, const char* current_disc, char* disc_buffer,
               size_t disc_buffer_size) {
    const LauncherHostConfig& host = launcher_host_config();
    LauncherSettings settings{};
    // The host shortcuts start at the host's defaults.
    std::memcpy(settings.hotkey_keys, host.default_hotkey_keys, sizeof settings.hotkey_keys);
    std::memcpy(settings.hotkey_pads, host.default_hotkey_pads, sizeof settings.hotkey_pads);
    const std::string& path = host_settings_path;
    if (!path.empty()) {
        const UserSettings saved = load_user_settings(path);
        settings.skip_launcher = saved.has_skip_launcher && saved.skip_launcher ? 1 : 0;
    }
    // main() brought SDL up before the launcher and shuts it down itself.
    launcher_set_host_sdl(true);
    const int result = run_launcher_window(window_title, &settings, &host,
                                           path.empty() ? nullptr : path.c_str(), current_disc, disc_buffer,
                                           disc_buffer_size);
    if (result == 0)
        launcher_netplay_block.assign(settings.netplay_handoff, settings.netplay_handoff + sizeof settings.netplay_handoff);
    if ((result == 0 || result == 1) && !path.empty()) {
        const bool skip = settings.skip_launcher != 0;
        update_user_settings(path, [skip](UserSettings& s) {
            s.has_skip_launcher = true;
            s.skip_launcher = skip;
        });
    }
    return result;
}
