// Outside text (game identifiers, disc ids) that becomes part of a file or
// folder name is first reduced to a tag of [A-Za-z0-9._-], so that neither
// a separator nor ".." can lead out of the folder it is joined to.
#pragma once

#include <string>
#include <string_view>

inline constexpr size_t kPathTagMax = 63;

// Every other character becomes "_"; a tag made only of dots becomes
// underscores; cut to 63 characters; "UNKNOWN" for an empty identifier.
std::string path_safe_tag(std::string_view id);
