// Stand-ins for the small routines of the game.toml reader that the runtime
// sections, settings.toml and game_options.toml readers call. Replaced in place
// when that reader lands.
#include <fmt/format.h>

#include <stdexcept>
#include <string>

#include "config/neighbours.h"

// The "0x" prefix is optional: "0x1F" and "1F" both give 31. Text without a leading number and
// values beyond 64 bits are raised again with the field's name.
uint64_t parse_hex_config_field(const std::string& text, const std::string& field)
{
    try {
        return std::stoull(text, nullptr, 16);
    } catch (const std::exception& e) {
        throw std::runtime_error(
            fmt::format("config field '{}': expected hex string, got '{}' ({})", field, text, e.what()));
    }
}

// Changes only A to Z, whatever the locale.
static std::string lower_ascii(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return s;
}

// Letter case is ignored and an unknown word gives the fallback, but "hybrid" is an error.
int32_t parse_pad_mode(const std::string& text, int32_t fallback)
{
    const std::string w = lower_ascii(text);
    if (w == "digital")
        return 2;
    if (w == "analog")
        return 1;
    if (w == "hybrid")
        throw std::runtime_error(
            "[controller] pad mode \"hybrid\" is not selectable. Hybrid is a game-owned mod policy, "
            "not a game.toml value. Use \"analog\" or \"digital\" here.");
    return fallback;
}

// Differs from parse_pad_mode in one word: "hybrid" is accepted here and gives 1, the same as
// "analog".
int32_t parse_pad_mode_lenient(const std::string& text, int32_t fallback)
{
    const std::string w = lower_ascii(text);
    if (w == "digital")
        return 2;
    if (w == "analog" || w == "hybrid")
        return 1;
    return fallback;
}
