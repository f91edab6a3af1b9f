// The TOML library's parser. The program parses TOML only through
// parse_toml_text and parse_toml_file (toml_text.h), which check the text
// first; a test reads every source for any other call
// (tests/config/shared/toml_door_test.cpp). The parser's instantiation for
// toml::value is the most expensive code of the library to compile: it is
// made once, in toml_text.cpp, and only declared here, so a test that parses
// its own fixtures links that one instead of compiling its own.
#pragma once

#include <istream>
#include <string>

#include <toml.hpp>

extern template toml::value toml::parse<toml::discard_comments, std::unordered_map, std::vector>(
    std::istream& is, const std::string& fname);
