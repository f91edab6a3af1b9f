// game.toml: [netplay] content requirements and local viewport, and the
// title's vsync-query routine of [load_accel.vsync_query].
#include <set>
#include <stdexcept>

#include <fmt/format.h>

#include "config/game/game_config_read.h"

using namespace gcread;

// Fills the [netplay] part of cfg, or returns with the defaults in place when the table is absent.
// Keys are read in dependency order: local_viewport comes first because the aspect, the renderer
// and the state address are each refused without it, and the renderer comes before the width sites
// that depend on it. Values are stored in cfg before they are checked, so after a throw the record
// is partly filled and must be discarded.
void read_netplay_section(const toml::value& root, GameConfig& cfg) {
    if (!root.contains("netplay")) return;
    const toml::value& np = toml::find(root, "netplay");

    cfg.content_negotiation = flag(np, "content_negotiation", false);
    cfg.netplay_require_cue = flag(np, "require_cue", false);
    // The integer is cut to its low 32 bits and then reinterpreted as signed, so a small negative
    // number keeps its value. An absent key leaves 0.
    if (np.contains("required_tracks"))
        cfg.netplay_required_tracks = static_cast<int32_t>(static_cast<uint32_t>(integer(np, "required_tracks")));
    // The separate flag is what tells a required value of 0 from no requirement at all. Negative
    // values survive the two casts: -150 becomes 0xFFFFFF6A and then -150 again.
    if (np.contains("required_leadout_lba")) {
        cfg.required_leadout_lba = static_cast<int32_t>(static_cast<uint32_t>(integer(np, "required_leadout_lba")));
        cfg.has_required_leadout_lba = true;
    }
    // Lowercased, like the list below, so that entries differing only in letter case are stored as
    // the same text.
    cfg.netplay_required_disc_fp = lower(text(np, "required_disc_fp", ""));
    if (np.contains("required_disc_fps"))
        for (const auto& s : toml::find<std::vector<std::string>>(np, "required_disc_fps"))
            cfg.netplay_required_disc_fps.push_back(lower(s));

    cfg.local_viewport = lower(text(np, "local_viewport", ""));
    // An empty string counts as not set, and the checks further down rely on empty() to mean that
    // no local viewport was asked for.
    if (!cfg.local_viewport.empty() && cfg.local_viewport != "vertical_split")
        throw std::runtime_error(
            fmt::format("[netplay] local_viewport must be \"vertical_split\", got '{}'", cfg.local_viewport));

    cfg.local_viewport_aspect = lower(text(np, "local_viewport_aspect", ""));
    const std::string& aspect = cfg.local_viewport_aspect;
    if (!aspect.empty()) {
        if (aspect != "16:9" && aspect != "21:9" && aspect != "fixed" && aspect != "adaptive")
            throw std::runtime_error(fmt::format(
                "[netplay] local_viewport_aspect must be \"16:9\", \"21:9\", \"fixed\", or \"adaptive\", got '{}'",
                aspect));
        if (cfg.local_viewport.empty())
            throw std::runtime_error("[netplay] local_viewport_aspect requires local_viewport");
    }

    if (np.contains("local_viewport_width_sites"))
        cfg.local_viewport_width =
            hex_list(np, "local_viewport_width_sites", "netplay.local_viewport_width_sites");

    // The check runs whenever the key is present, so an empty string is refused here, while an
    // empty local_viewport or local_viewport_aspect is accepted as unset.
    if (np.contains("local_viewport_renderer")) {
        cfg.local_viewport_renderer = lower(toml::find<std::string>(np, "local_viewport_renderer"));
        if (cfg.local_viewport_renderer != "native_wide" && cfg.local_viewport_renderer != "projection")
            throw std::runtime_error(
                fmt::format("[netplay] local_viewport_renderer must be \"native_wide\" or \"projection\", got '{}'",
                            cfg.local_viewport_renderer));
        if (cfg.local_viewport.empty())
            throw std::runtime_error("[netplay] local_viewport_renderer requires local_viewport");
    }

    // An empty list is treated like an absent one. Requiring the projection renderer also brings
    // in local_viewport, since the renderer was already refused without it.
    if (!cfg.local_viewport_width.empty()) {
        if (cfg.local_viewport_renderer != "projection")
            throw std::runtime_error("[netplay] local_viewport_width_sites requires projection renderer");
        if (cfg.local_viewport_width.size() > 16)
            throw std::runtime_error("[netplay] local_viewport_width_sites supports at most 16 sites");
        std::set<uint32_t> seen;
        for (uint32_t v : cfg.local_viewport_width) {
            // Masking drops the segment bits, so 0x80012340 is tested as 0x00012340. The limit of
            // 0x800000 is the 8 MiB window through which the console's 2 MiB of main RAM is
            // mirrored; a scratchpad address such as 0x1F800000 falls outside it.
            if ((v & 3) != 0 || phys_word(v) >= 0x800000u)
                throw std::runtime_error("[netplay] local_viewport_width_sites requires aligned main RAM addresses");
            // Compared without segment bits: 0x80012340 and 0xA0012340 are the same word, so the
            // second one is a duplicate.
            if (!seen.insert(phys_word(v)).second)
                throw std::runtime_error("[netplay] duplicate local_viewport_width_sites address");
        }
    }

    const bool has_addr = np.contains("local_viewport_state_addr");
    const bool has_values = np.contains("local_viewport_state_values");
    // Past this check both keys are present or both are absent, which is why the block below tests
    // has_addr alone.
    if (has_addr != has_values)
        throw std::runtime_error(
            "[netplay] local_viewport_state_addr and local_viewport_state_values must be set together");
    if (has_addr) {
        if (cfg.local_viewport.empty())
            throw std::runtime_error("[netplay] local_viewport_state_addr requires local_viewport");
        cfg.local_viewport_state_addr =
            hex(np, "local_viewport_state_addr", "netplay.local_viewport_state_addr");
        cfg.local_viewport_state_values =
            hex_list(np, "local_viewport_state_values", "netplay.local_viewport_state_values");
        // An address with no values to compare against is refused, so a non-empty value list in
        // cfg goes with an address that was given.
        if (cfg.local_viewport_state_values.empty())
            throw std::runtime_error("[netplay] local_viewport_state_values must not be empty");
    }
}

// Reads the vsync-query routine as an all-or-nothing group of five addresses, followed by the
// optional event-horizon keys. cfg.config_path must already be set, because the error message
// quotes it.
void read_vsync_query_section(const toml::value& root, GameConfig& cfg) {
    if (!root.contains("load_accel")) return;
    const toml::value& la = toml::find(root, "load_accel");
    if (!la.contains("vsync_query")) return;
    const toml::value& vq = toml::find(la, "vsync_query");

    static const char* const keys[] = {"func", "counter_addr", "gpustat_ptr_addr", "timer1_ptr_addr",
                                       "timer1_cache_addr"};
    int present = 0;
    for (const char* k : keys) present += vq.contains(k) ? 1 : 0;
    // With none of the five keys present the table is skipped whole, so event_horizon_* keys
    // standing alone are ignored without an error.
    if (present == 0) return;
    // The 5 is the length of keys; adding a required address means changing both, as well as the
    // message.
    if (present < 5)
        throw std::runtime_error(fmt::format(
            "{}: [load_accel.vsync_query] func, counter_addr, gpustat_ptr_addr, timer1_ptr_addr, and "
            "timer1_cache_addr must be set together",
            cfg.config_path));

    cfg.vsync_query_func = hex(vq, "func", "load_accel.vsync_query.func");
    cfg.vsync_query_counter_addr = hex(vq, "counter_addr", "load_accel.vsync_query.counter_addr");
    cfg.vsync_query_gpustat_ptr_addr = hex(vq, "gpustat_ptr_addr", "load_accel.vsync_query.gpustat_ptr_addr");
    cfg.vsync_query_timer1_ptr_addr = hex(vq, "timer1_ptr_addr", "load_accel.vsync_query.timer1_ptr_addr");
    cfg.vsync_query_timer1_cache_addr = hex(vq, "timer1_cache_addr", "load_accel.vsync_query.timer1_cache_addr");
    if (vq.contains("event_horizon_sites"))
        cfg.event_horizon_sites =
            hex_list(vq, "event_horizon_sites", "load_accel.vsync_query.event_horizon_sites");
    if (vq.contains("event_horizon_extra_sites"))
        cfg.event_horizon_extra_sites =
            hex_list(vq, "event_horizon_extra_sites", "load_accel.vsync_query.event_horizon_extra_sites");
    cfg.event_horizon_any = flag(vq, "event_horizon_any", false);
}
