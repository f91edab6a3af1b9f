// Least behaviour of netplay, rewind and save states for the host session:
// this build has no netplay library, so netplay is never active and a session
// cannot start; no save-state slots are configured, so quick save and load
// say so.
#include <cstdio>
#include <cstring>

#include "host/neighbours.h"
#include "host/osd.h"

bool savestate_hotkey(int, bool) {
    std::fprintf(stderr, "savestate: not configured\n");
    osd_show_message("Save states are not available yet", 0);
    return false;
}

void netplay_config_defaults(NetplayConfig* config) {
    std::memset(config, 0, sizeof *config);
    config->slots = 1;
    std::snprintf(config->transport, sizeof config->transport, "%s", "udp");
}
void netplay_config_from_env(NetplayConfig*) {}
int netplay_active_callback(const char*) { return 0; }
void netplay_init() {}
void netplay_shutdown() {}
void rewind_shutdown() {}
int rewind_clear() { return 0; }
int netplay_start(const NetplayConfig*) { return -1; }
void report_netplay_start_failure(int) {
    std::fprintf(stderr, "kestrelix: netplay could not start: this build has no netplay library\n");
}
