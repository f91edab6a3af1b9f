// Checks every TOML text from outside passes before it reaches the TOML
// library: the library recurses once per nesting level (a few kilobytes of
// text can exhaust the stack), takes minutes over a key thousands of dots
// long, and trusts its input to be UTF-8 (it reads past its buffer on a
// truncated sequence inside a literal string).
#pragma once

#include <string>
#include <string_view>

#include "config/shared/toml_fwd.h"

// The deepest nesting of tables (dotted keys and names included), arrays and
// inline tables a TOML text may use; real configuration files stay within a
// handful of levels.
inline constexpr int kMaxTomlNesting = 64;

// Empty when the text is UTF-8 and nests at most kMaxTomlNesting deep
// (brackets and dots inside strings and comments do not count), else a
// sentence naming the problem and its byte offset.
std::string toml_text_problem(std::string_view text);

// The text as a TOML basic string: backslash, double quote and control
// bytes escaped, so that whatever it holds reads back as itself.
std::string toml_basic_string(const std::string& text);

// Parses text as TOML named path. Raises std::runtime_error("<path>: <problem>")
// when toml_text_problem finds one, and the library's toml::syntax_error for
// bad syntax.
toml::value parse_toml_text(const std::string& text, const std::string& path);

// Reads the file at path (a regular file only: read_input_file,
// config/shared/file_kind.h) and parses it as parse_toml_text does. Raises
// std::runtime_error("cannot read <path>: <why>") when it cannot be read.
toml::value parse_toml_file(const std::string& path);
