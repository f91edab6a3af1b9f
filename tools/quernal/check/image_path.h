// Which file quernal hashes: a raw image as given, the track-1 BINARY file
// of a .cue sheet, never a .chd.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tools/quernal/input/text.h"

namespace quernal {

struct ToolConfig;

// The image path from the command line, or [game] disc taken relative to the
// folder that holds the configuration file.
Result<std::string> tool_choose_image(const std::string& config_path,
                                      const std::optional<std::string>& disc_path,
                                      const ToolConfig& cfg);

// The path of the file to hash for an image path.
Result<std::string> tool_resolve_image(const std::string& image_path);

// The file name a cue sheet designates for track 1, if any.
std::optional<std::string> tool_parse_cue(std::string_view sheet);

}  // namespace quernal
