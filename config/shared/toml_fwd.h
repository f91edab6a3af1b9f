// The TOML library's value type by name only, for headers that pass values
// by reference or declare functions that return one. The library itself is
// heavy to compile; only the files that build, read or catch TOML values
// include <toml.hpp>. Any file that includes both checks that this alias
// names the library's own toml::value.
#pragma once

#include <unordered_map>
#include <vector>

namespace toml {

struct discard_comments;

template <typename Comment, template <typename...> class Table, template <typename...> class Array>
class basic_value;

using value = basic_value<discard_comments, std::unordered_map, std::vector>;

}  // namespace toml
