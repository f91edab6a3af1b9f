// The player's netplay network preferences between runs: the lobby server
// address, the preferred local address and the hosting port, in
// "saves/netplay/network settings" (relative to the working folder), one
// key=value line each. No password or account data is ever written here.
#pragma once

#include <string>

struct LauncherModel;

inline constexpr const char* kNetworkSettingsPath = "saves/netplay/network settings";

struct NetworkSettingsValues {
    std::string lobby_url, preferred_ip, preferred_port;
};

// Creates "saves" and "saves/netplay" and replaces the file (through a
// temporary file) with the model's three values. Failures are silent: the
// values stay in memory for this run.
void write_network_settings(const LauncherModel* m);
// The file's text for the three values, in the fixed key order.
std::string network_settings_text(const std::string& lobby_url, const std::string& preferred_ip,
                                  const std::string& preferred_port);
// Reads the file: values cut to their fields (255, 63 and 15 bytes),
// unknown keys, lines without "=" and empty values skipped. False when the
// file cannot be opened.
bool read_network_settings(const char* path, NetworkSettingsValues* out);
