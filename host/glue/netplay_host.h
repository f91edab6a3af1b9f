// Hands the netplay frame tick the host session's services.
#pragma once

#include <cstdint>

void netplay_host_attach();

#include <string>

struct LauncherSettings;

// The content of a netplay session: with a trusted title profile, the
// profile's variant for the display aspect (the host's offer's, else this
// machine's), then the title plan check; otherwise the offline plan when
// mods do not take part, else the host's mod plan or the LAN fingerprint.
bool start_session_content(const std::string& disc_path, std::string& error);
// The variant a display aspect selects: 2 for 21:9, 1 for 16:9, else 0.
uint32_t netplay_profile_variant_for(int64_t num, int64_t den);
// True when the launcher handed over a netplay match and the netplay
// library's launch record says the match is ready (never without the
// library).
bool launcher_netplay_handoff_ready(const LauncherSettings& settings);
