/*
 * Turns the warm CD route tables and the [wimble_timing] section into fields of
 * GameRuntimeOptions, raising std::runtime_error for a bad value. The single table and the array
 * both pass through load_warm_cd_route, which appends to options.warm_cd_routes, so a duplicate is
 * caught across the two forms. A route is appended only after its own checks pass, but routes
 * appended before a later one fails stay in the options.
 */
#include "config/game/warm_routes.h"

#include <fmt/format.h>

#include <cstdio>
#include <stdexcept>

#include "config/runtime/runtime_sections.h"

namespace {

constexpr int64_t kMaxLba = 0x7FFFFFFF;
// The messages below spell out 16 and 64 as text, so a changed limit needs its message changed
// too.
constexpr size_t kMaxRoutes = 16;
constexpr size_t kMaxRouteLbas = 64;

}  // namespace

void load_warm_cd_route(GameRuntimeOptions& options, const toml::value& route,
                        const std::string& label)
{
    if (!route.contains("arm_lba") || !route.contains("lbas"))
        throw std::runtime_error(label + " arm_lba and lbas are required");
    WarmCdRoute r;
    const int64_t arm = route.at("arm_lba").as_integer();
    // Checked as 64 bits before narrowing; otherwise 4294967296 would become LBA 0.
    if (arm < 0 || arm > kMaxLba)
        throw std::runtime_error(fmt::format("{} arm_lba out of range: {}", label, arm));
    r.arm_lba = uint32_t(arm);
    const toml::array& lbas = route.at("lbas").as_array();
    if (lbas.empty() || lbas.size() > kMaxRouteLbas)
        throw std::runtime_error(label + " lbas must contain 1..64 entries");
    r.lbas.reserve(lbas.size());
    for (const toml::value& e : lbas) {
        const int64_t lba = e.as_integer();
        if (lba < 0 || lba > kMaxLba)
            throw std::runtime_error(fmt::format("{} LBA out of range: {}", label, lba));
        r.lbas.push_back(uint32_t(lba));
    }
    if (auto v = runtime_sections::get_int(route, "instant_max_per_frame")) {
        if (*v < 1 || *v > 4096)
            throw std::runtime_error(
                fmt::format("{} instant_max_per_frame out of range (1..4096): {}", label, *v));
        r.instant_max_per_frame = uint32_t(*v);
    }
    // The arm LBA and first LBA together identify a route: arm 100 with first LBA 200 and arm 100
    // with first LBA 300 can both be held. front() needs a non-empty list, which the size check
    // above ensures for routes added here.
    for (const WarmCdRoute& held : options.warm_cd_routes)
        if (held.arm_lba == r.arm_lba && held.lbas.front() == r.lbas.front())
            throw std::runtime_error(fmt::format("{} duplicates route arm {} / first LBA {}", label,
                                                 r.arm_lba, r.lbas.front()));
    options.warm_cd_routes.push_back(std::move(r));
}

void read_warm_cd_routes(GameRuntimeOptions& options, const toml::value& sec)
{
    if (sec.contains("warm_cd_route")) {
        std::fputs("kestrelix: warning: [runtime.warm_cd_route] is deprecated; use "
                   "[[runtime.warm_cd_routes]]\n",
                   stderr);
        // This route does not count towards the array's limit of 16, but the array's entries are
        // compared with it for duplicates.
        load_warm_cd_route(options, sec.at("warm_cd_route"), "[runtime.warm_cd_route]");
    }
    if (!sec.contains("warm_cd_routes"))
        return;
    const toml::value& list = sec.at("warm_cd_routes");
    if (!list.is_array() || list.as_array().empty() || list.as_array().size() > kMaxRoutes)
        throw std::runtime_error("[[runtime.warm_cd_routes]] must contain 1..16 routes");
    size_t i = 0;
    for (const toml::value& e : list.as_array()) {
        if (!e.is_table())
            throw std::runtime_error("[[runtime.warm_cd_routes]] entries must be tables");
        load_warm_cd_route(options, e, fmt::format("[[runtime.warm_cd_routes]] entry {}", i));
        ++i;
    }
}

uint32_t read_wimble_timing_offset(const toml::value& table, const std::string& key)
{
    const int64_t v = table.at(key).as_integer();
    if (v < 0 || v > 60)
        throw std::runtime_error(fmt::format("[wimble_timing] {} out of range (0..60): {}", key, v));
    return uint32_t(v);
}

namespace runtime_sections {

void read_wimble_timing_section(GameRuntimeOptions& o, const toml::value& sec)
{
    if (!sec.is_table())
        (void)sec.as_table();  // raises the library's type error
    // Set before any key is read, so an empty section still counts as present.
    o.has_wimble_timing = true;
    if (get_string(sec, "mode", o.wimble_timing_mode))
        ascii_lower(o.wimble_timing_mode);
    if (sec.contains("extra_early"))
        o.wimble_extra_early = read_wimble_timing_offset(sec, "extra_early");
    if (sec.contains("extra_late"))
        o.wimble_extra_late = read_wimble_timing_offset(sec, "extra_late");
}

}  // namespace runtime_sections
