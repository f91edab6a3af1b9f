/*
 * Checks the setting step by step and keeps any failure in one reason string, so a rejected value
 * ends in a single stderr line and 1.0, while an absent table or key returns early without a
 * message.
 */
#include "gte/fov_settings.h"

#include <toml.hpp>

#include <cmath>
#include <cstdio>
#include <exception>

double video_fov_scale_load(const toml::value& settings)
{
    const char* reason = nullptr;
    double value = 1.0;
    try {
        if (!settings.is_table() || !settings.contains("video"))
            return 1.0;
        const toml::value& video = settings.at("video");
        if (!video.is_table()) {
            reason = "[video] is not a table";
        } else if (!video.contains("fov_scale")) {
            return 1.0;
        } else {
            const toml::value& v = video.at("fov_scale");
            if (v.is_integer())
                value = static_cast<double>(v.as_integer());
            else if (v.is_floating())
                value = v.as_floating();
            else
                reason = "must be a number";
            // The range test is negated so that NaN, which a TOML float can hold, fails it as
            // well; value <= 0 || value > 8 would let NaN through.
            if (!reason && !(value > 0.0 && value <= 8.0))
                reason = "must be > 0 and <= 8";
        }
    } catch (const std::exception&) {
        reason = "settings could not be read";
    }
    if (reason) {
        std::fprintf(stderr, "kestrelix: [video] fov_scale ignored (%s); using 1.0 (faithful)\n", reason);
        return 1.0;
    }
    return value;
}
