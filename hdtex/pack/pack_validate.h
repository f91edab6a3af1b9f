// Validation of an installed texture pack for the mod catalog and the
// session-content checks: finds the pack for the running game below the
// selected folder, scans it and decodes every replacement image once.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

// True for the name of the replacement folder ("replacements" in any case).
bool hdtex_is_replacements_name(const std::string& name);

// Letters and digits upper-cased, everything else dropped.
std::string hdtex_normalise_game_id(const std::string& id);

// Appends `folder` to `candidates` when it is a texture pack for `target`.
// Throws with the TOML library's text for a texture-pack.toml it cannot use.
void hdtex_read_pack_toml(const std::string& target, std::vector<std::filesystem::path>* candidates,
                          const std::filesystem::path& folder);

// 1 with the pack's absolute folder in `out` and an "Installed - " line in
// `message`; 0 with the status line that says why there is no usable pack.
int hdtex_status_text(const char* folder, const char* target, char* out, size_t out_size,
                      char* message, size_t message_size);
