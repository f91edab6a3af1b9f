// The mod session of this process: the one package manager, the committed
// and pending plans, the texts resolution is asked with, the disc sector
// index, and the switches and callbacks the host registers. Start-up
// brings it into a known state before the launcher opens.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "mods/package.h"
#include "mods/plan/plan.h"

namespace KestrelixV4 {

using DiscSectorIndex = std::map<uint32_t, std::vector<uint64_t>>;

struct SessionPlan {
    ModPackageManager manager;
    bool mods_on = false;
    ModPlan plan;          // committed: what the session runs with
    ModPlan pending_plan;  // follows the player's later edits
    ModPlan last_prepared_plan;  // the last plan a content check prepared
    bool committed = false;
    std::string last_error;
    std::string game_id, image_fingerprint, disc_fingerprint, disc_image_path;
    std::string effective_disc_path;  // the derived disc, empty for the stock disc
    uint32_t plan_address = 0;
    DiscSectorIndex raw_writes, user_writes, raw_overlays, user_overlays;
    // Netplay: the committed plan holds only features that change this
    // player's own view; the mod disc layer may serve sectors; the content
    // fingerprint the session must reproduce; the player's own mod state,
    // kept while netplay replaces it.
    bool own_view_mode = false;
    bool disc_feed_live = false;
    std::string expected_content_fingerprint;
    std::optional<ModPackageManager> saved_offline_state;
};

// Constructs the session state once per process.
SessionPlan& init_mod_session_state();
void session_plan_move(ModPlan& destination, ModPlan& source);

bool apply_startup_mod_selection(const std::string& mods_root, const std::string& game_id, uint32_t plan_address,
                                 const std::string& game_image_path, std::string* error);

// Host switches and callbacks kept with the session.
using DiscKeepaliveHook = void (*)();
using CurrentDiscPathFn = const char* (*)();
using CurrentDiscIndexFn = int (*)();
void set_session_content_error(const std::string& text);
const std::string& session_content_error_text();
void set_disc_read_keepalive_hook(DiscKeepaliveHook hook);
DiscKeepaliveHook disc_read_keepalive_hook();
void set_catalog_profile_filter(int on);
bool catalog_profile_filter();
void set_netplay_mods_switch(int value);
int netplay_mods_switch_value();
void set_disc_list_callbacks(CurrentDiscPathFn path, CurrentDiscIndexFn index);
CurrentDiscPathFn current_disc_path_callback();
CurrentDiscIndexFn current_disc_index_callback();
void set_mod_frame_callback(void (*callback)(void*), void* owner);

// The game a texture-pack resource is checked for: its `texture_game_id`,
// or for "*" the session's game (the disc being played), else "*".
std::string texture_pack_target(const std::string& texture_game_id);

// The folder name a game id gives texture packs: letters, digits, "-" and
// "_" kept, every other byte "_"; "game" when empty.
std::string texture_pack_folder_name(const std::string& game_id);

// The SHA-256 of a disc image's data (the first FILE of a cue sheet, the
// raw sectors of a CHD, else the file itself); an empty path gives an empty
// fingerprint.
bool fingerprint_disc_image(const std::string& path, std::string& fingerprint, std::string* error = nullptr);
// The source file of a disc: the first FILE of a cue sheet, else the path.
std::string read_disc_cue(const std::string& stock_path, std::string* error = nullptr);

}  // namespace KestrelixV4
