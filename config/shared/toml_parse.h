// The TOML library's parser, for the files that parse TOML themselves. Its
// instantiation for toml::value is the most expensive code of the library to
// compile: it is made once, in toml_text.cpp, and only declared here, so a
// file that calls toml::parse links that one instead of compiling its own.
#pragma once

#include <istream>
#include <string>

#include <toml.hpp>

extern template toml::value toml::parse<toml::discard_comments, std::unordered_map, std::vector>(
    std::istream& is, const std::string& fname);
