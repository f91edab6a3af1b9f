// The selected-content check before a game starts with mods: the disc is
// fingerprinted, the mods prepare their media, the selection is resolved
// into a plan for exactly this disc, stock overlays are verified, a derived
// disc is built with the trusted xdelta3 decoder, and the plan is committed
// with a sector index of its disc writes and overlays.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "mods/package.h"
#include "mods/plan/plan.h"

using ContentProgress = std::function<bool(float fraction, const std::string& message)>;

bool check_selected_content(const std::string& disc_path, std::string& error, bool local_launch);
bool check_selected_content_with_progress(const std::string& disc_path, std::string& error,
                                          const ContentProgress& progress);
bool prepare_selected_disc_media(const std::string& disc_path, std::string& error, bool hash_first = true);
bool compute_startup_disc_hash(const std::string& disc_path, std::string& fingerprint, std::string* error);
bool report_content_progress(const std::string& message, std::string* error, float fraction);
// The per-user folder where prepared imports go (nothing is created).
std::string content_imports_folder();

// True when every texture pack that the package's `feature` names through a
// resource with a target game id validates (or its replacements are off);
// else false with the pack's status line. Verdicts are kept for the process;
// `force` checks again.
bool validate_texture_pack_resources(const KestrelixV4::ModPackage& package, const std::string& feature,
                                     std::string* error, bool force);
// Overlay verification and the derived disc, then the commit.
bool prepare_derived_disc(KestrelixV4::ModPlan& plan, bool save_selection, bool match_host, std::string* error);
bool run_xdelta3_decoder(const std::string& decoder, const std::string& source, const std::string& patch,
                         const std::string& output, std::string* error = nullptr);
bool derived_disc_output_matches_size(const std::string& path, const KestrelixV4::PlanDerivedDisc& recipe);
// The SHA-256 of `length` stock bytes from `offset` in the raw (2352) or
// user-data (2048) space of the stock disc.
bool hash_stock_range(const std::string& stock_path, KestrelixV4::ModWriteTarget space, uint64_t offset,
                      uint64_t length, std::string& digest, std::string& error);

// The four sector maps of the committed plan, rebuilt from it.
void build_disc_sector_index();
