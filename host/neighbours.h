// What the host session calls in other subsystems. Plain declarations; each
// owner provides the definition (its least behaviour lives in
// <owner>/least_for_host.cpp until its own code lands).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct CpuState;

// ---- Save states, rewind and netplay (state/) ----
struct NetplayConfig {
    int32_t enabled;
    int32_t slot;
    int32_t slots;
    int32_t host_spectates;
    int32_t input_player;
    int32_t delay;
    int32_t prediction;
    int32_t force_turn;
    char transport[16];
    int32_t mode;
    int32_t guest_memcard;
    uint32_t session_id;
    char bind[64];
    char peer[64];
    char mod_plan_id[65];
};
void netplay_config_defaults(NetplayConfig* config);  // state: netplay off, everything cleared
void netplay_config_from_env(NetplayConfig* config);  // state: PSX_NET_* overrides
bool netplay_active();                                // state: a netplay session runs
int netplay_active_callback(const char* reason);      // state: netplay_active as 0/1 (pause veto)
void netplay_init();                                  // state: netplay library set-up (no-op without it)
void netplay_shutdown();                              // state: netplay library teardown (no-op without it)
void rewind_shutdown();                               // state: stops the rewind ring

// ---- Mod packages (mods/) and mod services (modhost/) ----
struct ModScanResult {
    size_t manifests = 0;
    std::vector<std::string> declared_ids;
    std::vector<std::string> manifest_errors;
};
void scan_mod_packages(ModScanResult& result, const std::vector<std::string>& folders);  // mods: read manifests
void builtin_feature_ids(std::vector<std::string>& ids);  // modhost: ids of the registered features
bool apply_startup_mod_selection(const std::string& mods_dir, const std::string& game_id, uint32_t game_entry,
                                 const std::string& boot_exe, std::string& error);  // mods: start-up selection

// ---- Launcher (launcher/) ----
void launcher_boot_mark(const char* label);           // launcher: boot timing line when switched on
// launcher model: BIOS image accepted and its backend activated
bool check_bios_acceptance(const std::string& path);
// launcher model: the BIOS image the first-run step settles on ("" when none)
std::string run_first_setup_host(const std::string& bios_path, const char* argv0, bool bios_given);
// launcher model: false with a reason when the disc is not accepted
bool check_disc_layout(const std::string& disc_path, std::string& error);
// launcher model: self-check / forward to a product build; returns when nothing was done
void setup_selfcheck_or_forward(int argc, char** argv);

// ---- Debug server and diagnostics (debug/) ----
void crash_install_handlers();                        // debug: signal handlers, exit hook
void run_report_write(const char* reason);            // debug: rewrites psx_last_run_report.json
[[noreturn]] void fatal_halt(const char* text);       // debug: records, reports, exits 1
void dbg_server_poll();                               // debug: runs a pending request
void dbg_server_stop();                               // debug: stops the server
void set_backend_label(const char* label);            // debug: freeze-dump label
