// Least behaviour of netplay for the host session: this build has no netplay
// library, so netplay is never active and a session cannot start.
#include <cstdio>
#include <cstring>

#include "host/neighbours.h"

void netplay_config_defaults(NetplayConfig* config) {
    std::memset(config, 0, sizeof *config);
    config->slots = 1;
    std::snprintf(config->transport, sizeof config->transport, "%s", "udp");
}
void netplay_config_from_env(NetplayConfig*) {}
int netplay_active_callback(const char*) { return 0; }
void netplay_init() {}
void netplay_shutdown() {}
int netplay_start(const NetplayConfig*) { return -1; }
void report_netplay_start_failure(int) {
    std::fprintf(stderr, "kestrelix: netplay could not start: this build has no netplay library\n");
}
