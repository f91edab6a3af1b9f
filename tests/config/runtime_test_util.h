// Helpers for the game.toml runtime-section tests: parse a snippet, load it,
// and name the way a load failed.
#pragma once

#include <sstream>
#include <stdexcept>
#include <string>

#include "config/shared/toml_parse.h"

#include "config/runtime/runtime_options.h"

namespace kxtest {

inline toml::value toml_from(const std::string& text)
{
    std::istringstream in(text);
    return toml::parse(in, "game.toml");
}

inline GameRuntimeOptions load_runtime(const std::string& text, const std::string& root = "/proj")
{
    GameRuntimeOptions o;
    load_runtime_video_audio_controller_sections(o, toml_from(text), root);
    return o;
}

// "<ok>" when fn ran through, "<toml type>" / "<toml missing>" for the TOML
// library's own errors, else the text of the std::runtime_error it raised.
template <typename Fn>
std::string failure_of(Fn&& fn)
{
    try {
        fn();
    } catch (const toml::type_error&) {
        return "<toml type>";
    } catch (const std::out_of_range&) {
        return "<toml missing>";
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "<ok>";
}

inline std::string runtime_failure(const std::string& text)
{
    return failure_of([&] { load_runtime(text); });
}

}  // namespace kxtest
