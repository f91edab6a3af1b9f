#include "host/session/session.h"
#include "host/glue/sdl_audio.h"
#include "host/glue/netplay_host.h"
#include "host/controls/rumble.h"

#include <SDL.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "cdrom/boot/boot_check.h"
#include "cdrom/boot/disc_probe.h"
#include "cdrom/drive/drive.h"
#include "config/shared/checksum.h"
#include "config/options/game_options_store.h"
#include "core/exc/hle/bios_hook.h"
#include "config/settings/settings.h"
#include "config/shared/file_kind.h"
#include "core/mem/bus.h"
#include "core/mem/track/code_track.h"
#include "core/time/horizon.h"
#include "core/time/idle_skip.h"
#include "framegen/passes/render_pass.h"
#include "host/speed/audio_mode.h"
#include "host/startup/command_line.h"
#include "host/session/disc_switch.h"
#include "host/frame/enhancements.h"
#include "host/controls/game_menu.h"
#include "host/controls/menu_bridge.h"
#include "host/controls/menu_loops.h"
#include "host/glue/host_glue.h"
#include "host/speed/movie_skip.h"
#include "host/display/front_end_window.h"
#include "host/display/osd.h"
#include "host/controls/host_events.h"
#include "host/frame/host_frame.h"
#include "host/glue/host_hooks.h"
#include "host/session/host_state.h"
#include "host/session/mod_arming.h"
#include "host/session/paths.h"
#include "host/session/shutdown.h"
#include "render_gl/present/present.h"
#include "host/startup/startup_config.h"
#include "host/display/state_renderer.h"
#include "gpu/backend/backend.h"
#include "modhost/xlate/xlate.h"
#include "gte/pgxp/pgxp.h"
#include "modhost/policy/session_policy.h"
#include "modhost/presentation.h"
#include "host/speed/loading_boost.h"
#include "state/netplay/netplay_session.h"
#include "modules/bios_backend.h"
#include "modules/bios_module.h"
#include "host/input/controller.h"
#include "launcher/model/bios_choice.h"
#include "launcher/model/setup_host.h"
#include "render_gl/gl/context/gl_context.h"
#include "render_gl/gl/context/gl_settings.h"
#include "render_gl/gl/draw/gl_pgxp.h"
#include "sound/output/audio_taps.h"
#include "sound/output/host_audio.h"
#include "sound/spu/spu.h"
#include "state/slots/requests.h"
#include "core/mem/bus.h"
#include "core/mem/regions.h"
#include "core/run/dispatch/overrides.h"
#include "gpu/record/gpu_probes.h"
#include "gte/widescreen/widescreen.h"
#include "host/pad/mod_pad.h"
#include "host/input/mouse.h"
#include "input/memcard.h"
#include "state/netplay/netplay_library.h"
#include "state/plan/session_plan.h"
#include "state/plugins/title_profile.h"
#include "state/rewind/rewind.h"
#include "state/slots/slots.h"

namespace fs = std::filesystem;

// ---- Session start ---------------------------------------------------------

bool session_start(SessionContext& context, bool netplay) {
    static bool started_before = false;
    ++session_load_generation;
    register_disc_keepalive();
    // What a mod may have chosen in an earlier session goes back to its
    // default: the audio buffer target, the controller mode, the rewind and
    // save-state blocks, the memory-card hooks and the mouse.
    audio_buffer_target_enable(0);
    mod_controller_mode = -1;
    context.mod_controller_mode = -1;
    rewind_set_title_blocked(false);
    savestate_set_blocked(false);
    card_set_io_hooks(nullptr, nullptr);
    mouse_input_clear();
    // A controller source or pad transform left installed hands the next
    // poll one neutral frame.
    mod_controller_source_reset();
    mod_pad_transform_reset();
    // A later session also drops a mod's request for the 8 MiB RAM mirror
    // and gives the patch sites their automatic margin back.
    if (started_before) {
        bus_clear_ram_8mb_request();
        ws_set_auto_site_margin(1);
    }
    // The mods' session policy: everything unset; vsync, the interpolated
    // rate, temporal blending, movie skipping and the guest's pacing as they
    // were before the first session's mods chose.
    reset_session_mod_policy(context.vsync_mode, context.auto_skip_fmv);
    load_acceleration_reset();
    display_aspect_session_reset();
    started_before = true;
    ws_set_veto_callback(nullptr);
    ws_set_mod_callback(nullptr);
    ws_set_gameplay_callback(nullptr);
    ws_set_projection_correction(0);
    // Render passes, stereo pairs and the frame trace start from nothing.
    render_pass_reset();
    // The bus's extra regions stay as they are (nothing released here); the
    // call only reports whether they could have been.
    if (!bus_extra_reset(false)) {
        std::fprintf(stderr, "kestrelix: cannot reset enhancement resources at session start\n");
        return false;
    }
    context.audio_target_ms = audio_buffer_target_ms(context.audio_default_ms);
    override_refresh_dispatch();
    if (netplay && card_io_hooked()) {
        std::fprintf(stderr, "kestrelix: selected mod uses extended memory cards, which are unsupported in netplay\n");
        return false;
    }
    return true;
}

std::string system_cnf_boot_name(const char* text, size_t length) {
    std::string lower(text, length);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const size_t at = lower.find("cdrom:");
    if (at == std::string::npos) return {};
    size_t i = at + 6;
    while (i < length && (text[i] == '\\' || text[i] == '/')) i++;
    std::string name;
    for (; i < length && name.size() <= 64; i++) {
        const char c = text[i];
        if (c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ';') break;
        name += c;
    }
    const size_t slash = name.find_last_of("\\/");
    if (slash != std::string::npos) name = name.substr(slash + 1);
    return name;
}

// The text of an executable read from the disc (header included) becomes
// the text image.
static void arm_guard_with(const uint8_t* file, size_t size, uint32_t load_address, const std::string& name) {
    const uint32_t length = static_cast<uint32_t>(size - 2048);
    uint8_t* bytes = new uint8_t[length];
    std::memcpy(bytes, file + 2048, length);
    bus_set_text_image(load_address & 0x1FFFFFFFu, bytes, length);
    std::printf("kestrelix: text image guard armed (0x%08X..0x%08X, disc %s)\n", load_address, load_address + length,
                name.c_str());
}

void arm_text_image_guard(const std::string& local_exe, uint32_t load_address, const std::string& disc_path) {
    if (!local_exe.empty() && input_file_refusal(local_exe.c_str()) == nullptr) {
        std::ifstream f(local_exe, std::ios::binary | std::ios::ate);
        const std::streamoff size = f ? static_cast<std::streamoff>(f.tellg()) : 0;
        if (size > 2048) {
            const uint32_t length = static_cast<uint32_t>(size - 2048);
            uint8_t* bytes = new uint8_t[length];
            f.seekg(2048);
            if (f.read(reinterpret_cast<char*>(bytes), length)) {
                bus_set_text_image(load_address & 0x1FFFFFFFu, bytes, length);
                std::printf("kestrelix: text image guard armed (0x%08X..0x%08X, local EXE)\n", load_address,
                            load_address + length);
                return;
            }
            delete[] bytes;
        }
    }
    if (!disc_path.empty()) {
        if (DiscImage* disc = disc_open(disc_path.c_str())) {
            std::string name = local_exe;
            const size_t slash = name.find_last_of("/\\");
            if (slash != std::string::npos) name = name.substr(slash + 1);
            if (name.empty() || disc_file_size(disc, name) == 0) {
                std::vector<uint8_t> cnf(2047);
                const size_t n = disc_read_file(disc, "SYSTEM.CNF", cnf.data(), cnf.size());
                const std::string boot = system_cnf_boot_name(reinterpret_cast<const char*>(cnf.data()), n);
                name = !boot.empty() && disc_file_size(disc, boot) > 0 ? boot : std::string();
            }
            // The size is the directory record's: no program is larger than
            // its header and main RAM.
            const uint32_t size = name.empty() ? 0 : disc_file_size(disc, name);
            if (size > 2048 && size <= 2048 + 0x200000) {
                std::vector<uint8_t> file(size);
                const size_t got = disc_read_file(disc, name, file.data(), file.size());
                if (got > 2048) {
                    arm_guard_with(file.data(), got, load_address, name);
                    disc_close(disc);
                    return;
                }
            }
            disc_close(disc);
        }
    }
    // The boot executable SYSTEM.CNF names, in whatever folder it lies.
    if (!disc_path.empty()) {
        std::string name;
        const std::vector<uint8_t> file = read_disc_boot_exe(disc_path, &name);
        if (file.size() > 2048) {
            arm_guard_with(file.data(), file.size(), load_address, name);
            return;
        }
    }
    std::printf("kestrelix: WARNING: text image guard NOT armed (no local EXE, no disc boot EXE) — native text "
                "dispatch will be conservative\n");
}

// A game.toml that names no executable (the game is its disc) takes the
// layout it left out from the disc's boot executable.
static void take_layout_from_disc(RunOptions& run, const std::string& disc_path) {
    GameConfig& g = run.game;
    if (!run.game_loaded || !g.exe_path.empty() || g.text_size != 0 || disc_path.empty()) return;
    std::string name;
    const std::vector<uint8_t> exe = read_disc_boot_exe(disc_path, &name);
    if (exe.size() <= 2048 || std::memcmp(exe.data(), "PS-X EXE", 8) != 0) return;
    auto word = [&](size_t offset) {
        uint32_t v;
        std::memcpy(&v, exe.data() + offset, 4);
        return v;
    };
    if (g.load_address == 0) g.load_address = word(0x18);
    if (g.entry_pc == 0) g.entry_pc = word(0x10);
    g.text_size = (word(0x1C) + 4095u) & ~4095u;
    std::printf("kestrelix: game layout from the disc's %s: 0x%08X..0x%08X, entry 0x%08X\n", name.c_str(),
                g.load_address, g.load_address + g.text_size, g.entry_pc);
    apply_overlay_region(run);
}

// The translated game compiled into this program runs only for the
// executable it was translated from: same load address, size and CRC-32 of
// the text. Once active, the executable's text is also the text image that
// catches code the game rewrites, when game.toml did not arm one already.
void activate_translated_game(const std::string& disc_path) {
    const GameModule* g = registered_game_module();
    if (g == nullptr) return;
    std::string name;
    const std::vector<uint8_t> exe = disc_path.empty() ? std::vector<uint8_t>() : read_disc_boot_exe(disc_path, &name);
    uint32_t load = 0, size = 0;
    if (exe.size() > 2048 && std::memcmp(exe.data(), "PS-X EXE", 8) == 0) {
        std::memcpy(&load, exe.data() + 0x18, 4);
        std::memcpy(&size, exe.data() + 0x1C, 4);
    }
    if (size == 0 || size > exe.size() - 2048 ||
        !activate_game_module(load, size, crc32(exe.data() + 2048, size))) {
        bus_set_text_code_ranges(nullptr, 0, 0, 0);
        std::printf("kestrelix: the translated game (%s) is not this disc's boot executable%s%s; its code runs in "
                    "the interpreter\n",
                    g->exe_name, name.empty() ? "" : " ", name.c_str());
        return;
    }
    std::printf("kestrelix: translated game %s active (0x%08X..0x%08X, %u functions and entries)\n", g->exe_name,
                load, load + size, g->count);
    // The game's bodies check their own functions' words alone: the data it
    // writes in its image leaves its calls their plain way.
    bus_set_text_code_ranges(g->code_ranges, g->code_ranges != nullptr ? g->count : 0, load, size);
    if (!bus_text_image_registered()) {
        uint8_t* bytes = new uint8_t[size];
        std::memcpy(bytes, exe.data() + 2048, size);
        bus_set_text_image(load & 0x1FFFFFFFu, bytes, size);
        std::printf("kestrelix: text image guard armed (0x%08X..0x%08X, disc %s)\n", load, load + size,
                    name.c_str());
    }
}

uint32_t save_state_identity(const RunOptions& run, const std::string& disc_path) {
    if (run.game_loaded && run.game.entry_pc != 0) return run.game.entry_pc;
    if (disc_path.empty()) return 0;
    std::string name;
    const std::vector<uint8_t> exe = read_disc_boot_exe(disc_path, &name);
    if (exe.empty()) return 0;
    // Never 0, which stands for "no identity".
    const uint32_t crc = crc32(exe.data(), exe.size());
    return crc != 0 ? crc : 1;
}

std::string game_window_title(const RunOptions& run, const std::string& disc_path) {
    if (!run.window_title.empty()) return run.window_title;
    std::string game;
    if (run.game_loaded) game = run.game.name;
    if (game.empty() && !disc_path.empty()) {
        const DiscInspection d = disc_inspect(disc_path, "", 0, false, false, nullptr);
        game = d.volume_label;
        if (!d.game_id.empty()) game = game.empty() || game == d.game_id ? d.game_id : game + " (" + d.game_id + ")";
    }
    return game.empty() ? "kestrelix" : game + " - kestrelix";
}

// The OpenGL renderer's enhancement settings: the game's values, each
// replaced by its environment variable when that is set, handed to the
// renderer's setters (which keep them until the programs exist).
static void apply_renderer_settings(const GameRuntimeOptions& video) {
    auto env_switch = [](const char* name, bool fallback) {
        const char* v = std::getenv(name);
        return v ? (*v != 0 && *v != '0') : fallback;
    };
    // A base-10 number replaces the fallback; text that is none keeps it.
    auto env_int = [](const char* name, long fallback) {
        const char* v = std::getenv(name);
        if (v == nullptr) return fallback;
        char* end = nullptr;
        const long n = std::strtol(v, &end, 10);
        return end != v ? n : fallback;
    };
    const int32_t seam = static_cast<int32_t>(std::clamp(env_int("PSX_PGXP_SEAM", video.pgxp_seam), -1L, 3L));
    double threshold = video.pgxp_depth_threshold;
    if (const char* v = std::getenv("PSX_PGXP_DEPTH_THRESHOLD")) {
        char* end = nullptr;
        const double t = std::strtod(v, &end);
        if (end != v && std::isfinite(t)) threshold = t;
    }
    set_pgxp_depth(env_switch("PSX_PGXP_DEPTH", video.pgxp_depth_buffer) ? 1 : 0);
    set_pgxp_color_perspective(env_switch("PSX_PGXP_COLOR", video.pgxp_color_correction) ? 1 : 0);
    set_pgxp_seam(seam);
    fmv_chroma(env_switch("PSX_FMV_CHROMA", video.fmv_chroma_smoothing) ? 1 : 0);
    const long lod = env_int("PSX_TEXTURE_LOD", video.texture_lod);
    const long aniso = std::clamp(env_int("PSX_ANISO", video.anisotropic_filtering), -1000L, 1000L);
    texture_lod(lod != 0 ? 1 : 0, static_cast<int>(aniso));
    accurate_blending(env_switch("PSX_ACCURATE_BLENDING", video.accurate_blending) ? 1 : 0);
    set_pgxp_depth_threshold(static_cast<float>(threshold));
    set_texture_window_batching(env_switch("PSX_GL_TEXWIN_BATCH", video.texture_window_batching) ? 1 : 0);
}

void apply_pgxp_settings(const GameRuntimeOptions& video, bool netplay) {
    PgxpConfig config{};
    config.geometry_correction = video.geometry_correction;
    config.perspective_texturing = video.perspective_texturing;
    config.cpu_mode = video.pgxp_cpu_mode;
    config.tolerance = static_cast<float>(video.pgxp_tolerance);
    config.position_fallback = video.pgxp_position_fallback;
    config.tolerance_set = video.has_pgxp_tolerance;
    config.position_fallback_set = video.has_pgxp_position_fallback;
    config.preserve_projection = video.pgxp_preserve_projection;
    config.ignore_settings = video.pgxp_mod_only;
    config.netplay = netplay;
    PgxpSettingsDiagnostics diag{};
    const PgxpSettingsResult r = pgxp_settings_load(config, &diag);
    apply_renderer_settings(video);
    if (!r.geometry && !r.texture) return;
    std::printf("kestrelix: geometry correction %s, perspective texturing %s%s%s%s\n", r.geometry ? "on" : "off",
                r.texture ? "on" : "off", r.culling ? ", precise culling" : "", diag.mod_active ? " (PGXP mod)" : "",
                r.texture && gpu_backend_get_scale() < 2 ? " (needs an internal resolution of 2x or more to be visible)"
                                                         : "");
}

void arm_widescreen(RunOptions& run, const std::string& disc) {
    const GameConfig& g = run.game;
    display_aspect_reset();
    // A player's own disc without a game.toml has no widescreen sites for the
    // renderer's native-wide mode (which would only pillarbox its 4:3
    // picture): it gets the GTE squash and the stretched present, so its 3D
    // scenes widen. The built-in demo keeps native-wide.
    const bool native_wide = run.game_loaded ? g.native_wide : disc.empty();
    display_aspect_configure(native_wide, g.sprite_anchor_addr, g.hud_sprt_squash ? 1 : 0,
                             run.has_fov_scale ? run.fov_scale : 1.0);
    // The title's netplay own view: which half each player sees, when the
    // native-wide renderer widens it and the title's state allows it.
    const bool split = g.local_viewport == "vertical_split";
    const bool projection = g.local_viewport_renderer == "projection";
    display_aspect_set_netplay_view(g.local_viewport, g.local_viewport_aspect, projection);
    ws_set_local_view_gate(split && !projection ? 1 : 0);
    netplay_set_own_view(split, ws_tag_source_check);
    int32_t w = run.aspect_w, h = run.aspect_h;
    if (int64_t(w) * 3 == int64_t(h) * 4 && run.game_loaded) {
        w = g.runtime.aspect_ratio_w;
        h = g.runtime.aspect_ratio_h;
    }
    if (w <= 0 || h <= 0 || int64_t(w) * 3 <= int64_t(h) * 4) return;
    display_aspect_start(static_cast<uint32_t>(w), static_cast<uint32_t>(h));
    uint32_t num = 4, den = 3;
    display_aspect_selected(&num, &den);
    if (num * 3 == den * 4) return;
    run.aspect_w = static_cast<int32_t>(num);
    run.aspect_h = static_cast<int32_t>(den);
    std::printf("kestrelix: widescreen %u:%u (%s%s%s; engages at game entry)\n", num, den,
                widescreen_enabled() ? "native-wide, present 1:1" : "GTE X-squash + stretched present",
                g.sprite_tag_funcs.empty() ? "" : " + sprite tags", g.hud_sprt_squash ? " + HUD squash" : "");
}

namespace {

// ---- Machine bring-up ------------------------------------------------------

// What one session keeps beside the options.
struct Session {
    StartupOptions& o;
    RunOptions& run;
    NetplayConfig& net;
    const char* argv0;
    std::string disc;        // the disc path of the session (empty: none)
    std::string bios;        // the BIOS image in use
    CpuState cpu;
};

void print_bios_build_progress(void*, const char* text, float progress) {
    if (progress >= 0.0f)
        std::printf("kestrelix: BIOS module: %s (%d%%)\n", text, static_cast<int>(progress * 100.0f + 0.5f));
    std::fflush(stdout);
}

// A BIOS image the program carries no translation for gets one built from
// it (once; the module is cached beside the executable). When that is not
// possible the acceptance below decides as before.
void ensure_bios_module(Session& s) {
    std::error_code ec;
    const uintmax_t on_disk = fs::file_size(s.bios, ec);
    if (ec || on_disk < 1 || on_disk > 0x800000) return;
    uint32_t crc = 0;
    uint64_t size = 0;
    if (!crc32_file(s.bios.c_str(), &crc, &size) || bios_backend_find_image(uint32_t(size), crc)) return;
    char msg[512] = "";
    bios_module_set_progress_callback(print_bios_build_progress, nullptr);
    const BiosBackend* b = ensure_bios_backend(s.bios.c_str(), executable_dir(s.argv0).c_str(), 1, msg, sizeof msg);
    bios_module_set_progress_callback(nullptr, nullptr);
    if (b == nullptr) std::fprintf(stderr, "kestrelix: no BIOS module for %s: %s\n", s.bios.c_str(), msg);
}

int load_bios(Session& s) {
    register_demo_bios();
    if (host_verbose) {
        std::printf("kestrelix runtime: loading BIOS from %s\n", s.bios.c_str());
        std::fflush(stdout);
    }
    sched_reset();
    reset_boot_counters();
    netplay_init();
    if (const char* refusal = input_file_refusal(s.bios.c_str())) {
        std::fprintf(stderr, "kestrelix: BIOS %s %s\n", s.bios.c_str(), refusal);
        return 1;
    }
    ensure_bios_module(s);
    if (!check_bios_acceptance(s.bios)) {
        std::fprintf(stderr, "kestrelix: BIOS activate failed for %s%s\n", s.bios.c_str(), "");
        std::fprintf(stderr,
                     "kestrelix: to play, leave out --bios (and the [bios] path of settings.toml): the built-in "
                     "open BIOS boots discs itself\n");
        return 1;
    }
    bios_load_file(s.bios.c_str());
    return -1;
}

void choose_renderer(Session& s) {
    int kind = 0;
    const char* note = "";
    if (s.o.headless_opengl) {
        kind = 1;
        note = " (hidden context)";
    } else {
        if (s.run.renderer == 2) {
            std::printf("kestrelix: Vulkan renderer is not available in this build (PSX_ENABLE_VULKAN=OFF); using "
                        "OpenGL instead.\n");
            s.run.renderer = 1;
        }
        // An OpenGL drawn by the CPU compiles each shader variant the first
        // time a draw needs it: the first seconds of a game crawl behind a
        // black picture, and every frame costs more than the software
        // renderer's. Unless the command line names a renderer, the software
        // renderer draws, and SDL presents without OpenGL too.
        std::string gl_name;
        if (s.run.renderer == 1 && !headless && s.o.renderer < 0 && opengl_drawn_by_cpu(&gl_name)) {
            std::printf("kestrelix: OpenGL here is drawn by the CPU (%s); the software renderer draws the picture "
                        "(--renderer opengl keeps OpenGL)\n",
                        gl_name.c_str());
            SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
            s.run.renderer = 0;
        }
        if (s.run.renderer == 1 && !headless) kind = 1;
        if (headless && s.run.renderer != 0) note = " (headless)";
    }
    gpu_backend_select(kind);
    host_attach_state_renderer(kind == 1);
    if (host_verbose)
        std::printf("kestrelix: renderer backend requested: %s%s\n", kind == 1 ? "opengl" : "software", note);
    gpu_init();
}

// The drive's settings once a disc is mounted: the disc list, the warm CD
// routes, the licence string of the disc's region and the disc speed.
void configure_drive(Session& s) {
    const GameConfig& game = s.run.game;
    if (!s.disc.empty() && game.discs.size() >= 2) {
        std::vector<std::string> resolved;
        for (const std::string& d : game.discs) resolved.push_back(host_resolve_disc_path(d));
        std::vector<const char*> paths;
        int current = 0;
        for (size_t i = 0; i < resolved.size(); ++i) {
            paths.push_back(resolved[i].c_str());
            if (resolved[i] == host_resolve_disc_path(s.disc)) current = int(i) + 1;
        }
        cdrom_set_disc_list(paths.data(), int(paths.size()), current);
        // A disc changed from any menu is remembered in settings.toml.
        static MenuDiscContext disc_context;
        disc_context = MenuDiscContext{&s.run.current_disc, &s.run.disc_path, &s.disc, host_settings_path};
        disc_change_set_callback(menu_insert_disc, &disc_context);
    }
    game_menu_register();
    for (const WarmCdRoute& r : game.runtime.warm_cd_routes) {
        std::vector<int32_t> lbas(r.lbas.begin(), r.lbas.end());
        if (cdrom_warm_route_add(int32_t(r.arm_lba), lbas.data(), int32_t(lbas.size()), int32_t(r.instant_max_per_frame)))
            std::printf("kestrelix: warm CD route armed at LBA %d (%zu entries, %d sectors/frame)\n", int(r.arm_lba),
                        lbas.size(), int(r.instant_max_per_frame));
    }
    if (!s.disc.empty()) {
        const DiscInspection disc = disc_inspect(s.disc, "", 0, false, false, nullptr);
        cdrom_set_region_string(region_licence_string(disc.region));
        if (!disc.region.empty())
            std::printf("kestrelix: disc region %s (serial %s)\n", disc.region.c_str(), disc.game_id.c_str());
    }
    const std::string& speed = game.runtime.disc_speed;
    int divisor = speed == "instant" ? 0 : speed == "4x" ? 4 : speed == "2x" ? 2 : 1;
    // A mod's disc speed wins over the title's.
    const ModSessionPolicy& mod = mod_session_policy();
    if (mod.disc_speed_divisor >= 0) divisor = mod.disc_speed_divisor;
    cdrom_set_speed_divisor(divisor);
    if (game.runtime.has_instant_max_per_frame && game.runtime.instant_max_per_frame >= 1)
        cdrom_set_instant_budget(int(game.runtime.instant_max_per_frame));
    if (mod.disc_speed_divisor == 0 && mod.disc_instant_budget >= 1) cdrom_set_instant_budget(mod.disc_instant_budget);
    if (divisor != 1)
        std::printf("kestrelix: disc speed divisor=%d (applied post-BIOS, instant budget %d/frame)\n", divisor,
                    cdrom_instant_budget());
}

int bring_up_machine(Session& s) {
    const int status = load_bios(s);
    if (status >= 0) return status;
    choose_renderer(s);
    apply_pgxp_settings(s.run.game.runtime, s.net.enabled != 0);
    host_enhancements_startup(s.run.game.runtime, s.run.renderer);
    const GameRuntimeOptions& rt = s.run.game.runtime;
    // Whether movies are skipped is the session's (the title's, or a mod's).
    MovieSkipSettings& skip = movie_skip_settings();
    skip.total_table = static_cast<uint32_t>(rt.fmv_skip_total_table);
    skip.movie_id = static_cast<uint32_t>(rt.fmv_skip_movie_id);
    skip.end_total = static_cast<uint16_t>(rt.fmv_skip_end_total != 0 ? rt.fmv_skip_end_total : 3);
    skip.no_xa = rt.fmv_skip_no_xa;
    skip.no_xa_hold = rt.fmv_skip_no_xa_hold;
    const int colour_model = s.run.game.runtime.crt_filter;
    gpu_set_screen_filter(colour_model);
    if (colour_model != 0)
        std::printf("kestrelix: screen-colour model %s\n",
                    colour_model == 1 ? "crt" : colour_model == 2 ? "composite" : "trinitron");
    dma_reset();
    mdec_self_test();
    timers_reset();
    exc_reset();
    pad_ports_reset();
    sched_read_conservative_env();
    controller_mode_apply(s.run.controller_type.c_str(), s.run.pad_mode);
    input_configure_host_controller(s.run.lock_mode, s.run.port1_deadzone, s.run.deadzone >= 0 ? s.run.deadzone : 3277,
                                    s.run.jogcon_ffb);
    rumble_settings.ffb_invert = s.run.game.runtime.experimental_jogcon_force_feedback_invert;
    if (s.net.enabled) {
        pad_port_reset_idle();
    } else {
        const int mode = controller_mode_for_port(0, input_dev_mode());
        if (controller_mode_free(0))
            pad_port_defaults(0);
        else
            pad_set_analog_state(0, mode == 1, 128, 128, 128, 128);
    }
    spu_init();
    audio_mode_set_turbo_sink_enabled(s.run.game.runtime.turbo_audio_sink);

    // The drive holds the disc the mod plan derived from the chosen one, if any.
    const std::string derived = session_derived_disc_path();
    const std::string& mounted_disc = derived.empty() ? s.disc : derived;
    cdrom_reset(mounted_disc.empty() ? nullptr : mounted_disc.c_str());
    if (!s.disc.empty() && !cdrom_disc_present()) {
        std::string text =
            "The disc image was found and verified, but the CD-ROM drive could not mount it, so the game would "
            "boot with an empty drive.\n\nSelected:\n" +
            s.disc;
        const std::string mounted = host_resolve_disc_path(s.disc);
        if (!mounted.empty()) text += "\nMounted as:\n" + mounted;
        text += "\n\nIf this is a .cue, check that every FILE line it names exists next to it; selecting the .bin "
                "directly also works.";
        host_warning_dialog("Disc Could Not Be Mounted", text.c_str());
        return 1;
    }
    configure_drive(s);
    take_layout_from_disc(s.run, s.disc);
    bus_set_text_region(s.run.text_image_lo, s.run.overlay_region_floor);
    if (s.run.game_loaded) arm_text_image_guard(s.run.game.exe_path, s.run.game.load_address, s.disc);
    arm_session_disc();
    activate_translated_game(s.disc);

    const CardSlotSelection cards[2] = {{s.run.card1_path.c_str(), s.run.card1_enabled},
                                        {s.run.card2_path.c_str(), s.run.card2_enabled}};
    card_load_slots(s.run.state_dir.c_str(), cards);
    std::atexit(card_flush_all);
    std::atexit(save_game_options_file);
    set_backend_label("psx-runtime");
    if (s.run.game_loaded && s.run.game.entry_pc != 0) dispatch_set_game_entry(s.run.game.entry_pc);
    std::fflush(stdout);
    return -1;
}

// ---- Front end and entry into the guest ------------------------------------

int open_front_end(Session& s) {
    if (s.o.headless_opengl || headless) {
        // No audio device without a window: the pump still renders and drains the SPU.
        audio_stats_reset();
        audio_install_pump();
    }
    if (s.o.headless_opengl) {
        if (SDL_Init(0) != 0 || !video_init_on_display()) {
            std::fprintf(stderr, "kestrelix: hidden OpenGL SDL init failed: %s\n", SDL_GetError());
            return 1;
        }
        SDL_Window* w = SDL_CreateWindow("kestrelix hidden OpenGL validation", SDL_WINDOWPOS_UNDEFINED,
                                         SDL_WINDOWPOS_UNDEFINED, 640, 480, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        if (w == nullptr) {
            std::fprintf(stderr, "kestrelix: hidden OpenGL window failed: %s\n", SDL_GetError());
            SDL_Quit();
            return 1;
        }
        if (!gl_create_context(w)) {
            std::fprintf(stderr, "kestrelix: hidden OpenGL validation unavailable; refusing fallback\n");
            SDL_DestroyWindow(w);
            SDL_Quit();
            return 1;
        }
        std::printf("kestrelix: hidden OpenGL headless enabled (backend=opengl hidden=1 audio=0 controllers=0)\n");
        return -1;
    }
    if (headless) {
        if (host_verbose) std::printf("kestrelix: headless frontend enabled\n");
        return -1;
    }
    if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr &&
        std::getenv("SDL_VIDEODRIVER") == nullptr) {
        std::fprintf(stderr, "kestrelix: no display to open the game window on; run with --headless\n");
        return 1;
    }
    // Sound before the window, on SDL's audio device; without a sound device
    // the run goes on silent.
    audio_stats_reset();
    sdl_audio_register();
    if (!audio_host_start(s.run.audio_latency)) audio_install_pump();
    WindowRequest request;
    request.title = game_window_title(s.run, s.disc);
    request.renderer = s.run.renderer == 0 ? 0 : 1;
    // The player's "Window size" over the title's; the window still fits
    // the display.
    request.window_width = s.run.window_width_chosen ? s.run.window_width
                           : s.run.game.runtime.window_width != 0
                               ? static_cast<int32_t>(s.run.game.runtime.window_width)
                               : 0;
    request.fullscreen = s.run.fullscreen;
    request.aspect_w = s.run.aspect_w;
    request.aspect_h = s.run.aspect_h;
    request.vsync = s.run.vsync;
    request.mod_vsync_off = session_mod_vsync_off();
    // With video up the display can be measured: a resolution that follows
    // the display's lines gets its scale now.
    if (video_init_on_display()) host_update_internal_scale(display_lines_for_window(nullptr));
    request.internal_scale = host_video().internal_scale;
    request.antialiasing = s.run.game.runtime.antialiasing;
    request.frame_interpolation = s.run.frame_interpolation;
    request.frame_interpolation_fps = s.run.frame_interpolation_fps;
    apply_thread_environment(s.run.game.runtime);
    request.render_thread = s.run.game.runtime.render_thread;
    request.present_thread = s.run.game.runtime.present_thread;
    // Smooth motion is made on the render thread: without it, it is off,
    // the player is told, and settings.toml stops saying it is on.
    const bool smooth_without_thread = s.run.game.runtime.frame_generation && !s.run.game.runtime.render_thread;
    if (smooth_without_thread) {
        s.run.game.runtime.frame_generation = false;
        std::printf("kestrelix: Smooth motion (frame generation) needs the render thread; off\n");
        if (!host_settings_path.empty() && load_user_settings(host_settings_path).frame_generation)
            update_user_settings(host_settings_path, [](UserSettings& u) {
                u.has_frame_generation = true;
                u.frame_generation = false;
            });
    }
    host_framegen_config(s.run.game.runtime.frame_generation, s.run.game.runtime.frame_generation_method);
    request.settings_path = host_settings_path;
    const int status = open_game_window(request);
    if (status >= 0) return status;
    if (smooth_without_thread) osd_show_message("Smooth motion needs Render thread: off", 5000);
    // The window armed the host's own settings; a mod's choices go over them.
    apply_session_window_mods(executable_dir(s.argv0));
    // Gamepads join once the window exists; the keyboard reads through it.
    if ((SDL_WasInit(SDL_INIT_GAMECONTROLLER) & SDL_INIT_GAMECONTROLLER) == 0)
        SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER);
    open_controllers();
    return -1;
}

}  // namespace

namespace {

// A switch variable is on unless empty or starting with "0".
bool env_switch(const char* name, bool* out) {
    const char* v = std::getenv(name);
    if (v == nullptr) return false;
    *out = v[0] != 0 && v[0] != '0';
    return true;
}

// A base-10 count; below 1 (or not a number) gives the fallback.
int32_t env_count(const char* name, int32_t configured, int32_t fallback) {
    const char* v = std::getenv(name);
    if (v == nullptr) return configured;
    const long n = std::strtol(v, nullptr, 10);
    return n < 1 ? fallback : static_cast<int32_t>(std::min(n, 1024L));
}

}  // namespace

void apply_thread_environment(GameRuntimeOptions& rt) {
    env_switch("PSX_RENDER_THREAD", &rt.render_thread);
    env_switch("PSX_PRESENT_THREAD", &rt.present_thread);
    env_switch("PSX_FRAME_GEN", &rt.frame_generation);
    if (const char* v = std::getenv("PSX_FRAME_GEN_METHOD")) {
        if (std::strcmp(v, "redraw") == 0)
            rt.frame_generation_method = 0;
        else if (std::strcmp(v, "reprojection") == 0)
            rt.frame_generation_method = 1;
        else
            std::fprintf(stderr, "kestrelix: PSX_FRAME_GEN_METHOD=%s ignored (redraw|reprojection)\n", v);
    }
    PresentConfig& pc = present_config();
    pc.present_thread_slots = env_count("PSX_PRESENT_THREAD_SLOTS", pc.present_thread_slots, 3);
    pc.render_thread_frames = env_count("PSX_RENDER_THREAD_FRAMES", pc.render_thread_frames, 2);
}

bool check_netplay_texture_banks(bool netplay) {
    if (!netplay || !title_profile_has_loading_plan() || gpu_retained_banks_available()) return true;
    std::fprintf(stderr, "kestrelix: this title's netplay profile requires OpenGL retained texture banks; the "
                         "backend is unavailable\n");
    return false;
}

namespace {

// Netplay's start: the disc and bind checks, then the library's start. -1
// when the session started; the run's status otherwise.
int netplay_start_session(Session& s) {
    // Peers must run the same disc: the library compares the verified TOC
    // fingerprints, and a disc without one is refused here. Without the
    // library there is no peer: the start below fails with its own line.
    std::string toc;
    if (!netplay_library_present()) {
    } else if (!s.disc.empty()) {
        const DiscMountOptions options = disc_mount_options_for(s.disc);
        const DiscInspection disc = disc_inspect(s.disc, "", 0, false, false, &options);
        if (!disc.netplay_ok || disc.toc_fingerprint.empty()) {
            std::fprintf(stderr, "kestrelix: netplay refused — disc mount not valid for online (%s)\n",
                         !disc.netplay_message.empty() ? disc.netplay_message.c_str()
                                                       : "TOC fingerprint missing or policy failed");
            return 1;
        }
        toc = disc.toc_fingerprint;
    } else {
        std::fprintf(stderr, "kestrelix: netplay refused — no verified disc TOC fingerprint (mount the supported .cue "
                             "dump)\n");
        return 1;
    }
    netplay_set_disc_fingerprint(toc.c_str());
    if (s.net.bind[0] == 0) {
        std::fprintf(stderr, "kestrelix: netplay refused — empty bind (bind='%s' peer='%s' session=%u)\n", s.net.bind,
                     s.net.peer, s.net.session_id);
        return 1;
    }
    const int r = netplay_start(&s.net);
    if (r != 0) {
        report_netplay_start_failure(r, &s.net);
        // A session from the lobby ends with the start error as its text.
        if (netplay_return_to_lobby()) end_netplay_session("netplay_start_failed");
        return 1;
    }
    present_path.netplay_session = true;
    const char* transport = netplay_transport_name();
    if (transport == nullptr) transport = "none";
    std::printf("kestrelix: netplay transport=%s slot=%d input_player=%d delay=%d force_turn=%d bind=%s peer=%s "
                "session=%u\n",
                transport, s.net.slot, s.net.input_player, s.net.delay, s.net.force_turn, s.net.bind,
                std::strcmp(transport, "ice") == 0 ? "(ice)" : s.net.peer, s.net.session_id);
    return -1;
}

// The BIOS boot policy: the HLE kernel-call tier and the shell skip, each
// only where the active backend knows its anchor.
void choose_boot_policy() {
    const BiosBackend* backend = active_bios_backend();
    const BiosModuleDescriptor* d = backend != nullptr ? backend->descriptor : nullptr;
    const char* image = d != nullptr && d->image_id != nullptr ? d->image_id : "none";
    const bool hle = env_switch_on("PSX_BIOS_HLE");
    const bool keep_intro = env_switch_on("PSX_BIOS_HLE_KEEP_INTRO");
    const HleBootPolicy p = hle_boot_policy(hle, keep_intro, false, d != nullptr && d->deliver_event_ret != 0,
                                            d != nullptr && d->shell_entry_phys != 0, backend != nullptr);
    if (p.tier_unavailable)
        std::printf("kestrelix: bios_hle kernel-call tier unavailable on %s (no DeliverEvent anchor); kernel calls "
                    "stay LLE\n", image);
    if (p.skip_unavailable)
        std::printf("kestrelix: BIOS boot-skip unavailable on %s (no shell entry anchor); playing the real intro\n",
                    image);
    hle_bios_hooks_configure(p.tier_wanted ? 1 : 0, p.skip_wanted ? 1 : 0);
    if (host_verbose)
        std::printf("kestrelix: bios_backend=%s  bios_boot=%s  image=%s\n", hle_bios_backend_name(),
                    hle_boot_skip_enabled() ? "HLE (shell skipped)" : "LLE (real intro)", image);
}

void fill_cpu_record(Session& s) {
    std::memset(&s.cpu, 0, sizeof s.cpu);
    s.cpu.last_load_reg = kNoLoadReg;
    s.cpu.pending_load_reg = kNoLoadReg;
    icache_reset();
    s.cpu.read32 = bus_read32;
    s.cpu.write32 = bus_write32;
    s.cpu.read16 = bus_read16;
    s.cpu.write16 = bus_write16;
    s.cpu.read8 = bus_read8;
    s.cpu.write8 = bus_write8;
    choose_boot_policy();
    interp_read_precise_env();
    if (s.run.game_loaded) {
        const GameRuntimeOptions& rt = s.run.game.runtime;
        idle_skip_set_enabled(rt.idle_skip ? 1 : 0);
        idle_skip_set_store_counters(rt.idle_skip_store_counters);
        idle_skip_set_sites(rt.idle_skip_store_counter_sites.data(),
                            static_cast<int>(rt.idle_skip_store_counter_sites.size()));
        const GameConfig& g = s.run.game;
        horizon_set_sites(g.event_horizon_sites.data(), static_cast<int>(g.event_horizon_sites.size()),
                          g.event_horizon_extra_sites.data(), static_cast<int>(g.event_horizon_extra_sites.size()));
    }
    idle_skip_set_callback(bus_host_write32);
    idle_skip_set_pointers(&bus_store_track, &bus_last_store_addr, &bus_last_store_value);
    s.cpu.pc = kResetPc;
    s.cpu.cop0[COP0_SR] = kResetSr;
    // The netplay library binds to the machine's state and gets the CPU
    // record before the first guest instruction.
    netplay_bind_runtime();
    irq_set_sr_pointer(&s.cpu.cop0[COP0_SR]);
    irq_set_cause_pointer(&s.cpu.cop0[COP0_CAUSE]);
    dbg_attach_cpu(&s.cpu);
    netplay_runtime_ready(&s.cpu);
    if (host_verbose) {
        std::printf("kestrelix runtime: executing from PC=0x%08X\n", s.cpu.pc);
        std::printf("kestrelix: thread scheduler = %s (PSX_HLE_SCHEDULER)\n",
                    s.run.game.runtime.hle_scheduler ? "HLE (deterministic TCB)" : "LLE (host fibers)");
        std::fflush(stdout);
    }
}

int finish_run(Session& s) {
    // A session from the launcher's lobby that ended goes back there: the
    // session is torn down and the process returns with status 0.
    if (cpu_exit_requested() && netplay_return_to_lobby()) {
        end_session();
        restore_mods_after_netplay();
        netplay_after_session();
        SDL_Quit();
        return 0;
    }
    // How the guest itself ended: stopped by an exception nothing resolved,
    // the run ends where it stopped (the BIOS put its registers back); the
    // code it exited with is the process's status.
    const BiosExitRecord guest_end = bios_exit_record();
    if (guest_end.faulted) s.cpu.pc = guest_end.fault_pc;
    char trace_path[1100];
    if (std::FILE* f = report_file_path("psx_cps_exit_trace.json", trace_path, sizeof trace_path)
                           ? std::fopen(trace_path, "wb")
                           : nullptr) {
        write_exit_trace(f, s.cpu.pc, s.cpu.gpr[31], s.cpu.gpr[29], func_trace_seq(), func_trace_entry,
                         s.cpu.read32);
        std::fclose(f);
    }
    if (env_switch_on("PSX_EXIT_HALT"))
        fatal_halt("top-level dispatch returned PC=0 (abnormal boot exit — inspect live)");
    const RunLoopSliceStats st = run_loop_slice_stats();
    // A jump to where no code could run, survived (PSX_FAIL_FAST_UNKNOWN_DISPATCH=0),
    // stopped the game: the run did not complete.
    const uint64_t unknown = dbg_unknown_dispatch_total();
    if (unknown != 0)
        std::printf("kestrelix runtime: execution stopped after %llu jump(s) to where no code could run, "
                    "PC=0x%08X; see psx_last_run_report.json\n",
                    static_cast<unsigned long long>(unknown), s.cpu.pc);
    else if (host_verbose)
        std::printf("kestrelix runtime: execution completed, PC=0x%08X\n", s.cpu.pc);
    // The run loop's own counters are for whoever debugs it, not the
    // player's terminal: PSX_SLICE_DIAG=1 prints them.
    if (env_switch_on("PSX_SLICE_DIAG"))
        std::printf("kestrelix runtime: [slice diag] slice_fired=%llu slice_irq_taken=%llu dirty_insns=%llu "
                    "exit_pc=0x%08X reason=%u iter=%u dispatchable=%u dirty=%u in_text=%u want=%u\n",
                    static_cast<unsigned long long>(st.slice_fired),
                    static_cast<unsigned long long>(st.slice_irq_taken), static_cast<unsigned long long>(st.dirty_insns),
                    st.exit_pc, st.reason, st.iter, st.dispatchable, st.dirty, st.in_text, st.want);
    std::fflush(stdout);
    if (exc_exit_origin() == nullptr) exc_set_exit_origin("guest_run_ended");
    // After a netplay session the player's own mods come back.
    if (s.net.enabled != 0) {
        restore_mods_after_netplay();
        netplay_after_session();
    }
    ingame_menu_detach();
    shutdown_host();
    close_game_window();
    SDL_Quit();
    if (host_return_to_launcher()) {
        // The menu's "Return to launcher": the program starts again with the
        // launcher open, on the same disc.
        std::fprintf(stderr, "kestrelix: returning to the launcher\n");
        std::vector<char*> again = launcher_first_arguments(host_argv);
        self_reexec(again.data());
        std::fprintf(stderr, "kestrelix: relaunch failed (%s)\n", std::strerror(errno));
        return 0;
    }
    // A run that survived jumps to where no code could run did not run the
    // game as written, and one that ran the bundled OpenBIOS in place of the
    // BIOS the player chose is not the run asked for: either fails even if
    // the guest then exited cleanly.
    const int status = bios_exit_status();
    const std::string& refused = bios_choice_state().refused_bios;
    if (!refused.empty())
        std::fprintf(stderr, "kestrelix: this run used the bundled OpenBIOS, not the BIOS asked for (%s)\n",
                     refused.c_str());
    return status == 0 && (unknown != 0 || !refused.empty()) ? 1 : status;
}

}  // namespace

int run_session(StartupOptions& o, RunOptions& run, NetplayConfig& net, const char* argv0) {
    static constexpr const char* kDiscRefusedTitle = "The game cannot start";
    Session s{o, run, net, argv0, {}, {}, {}};
    // The debug layer reads the CPU record once more when the process ends
    // (the exit hook's last-run report), after this frame is gone: it is
    // handed a copy of the record as the run left it.
    struct CpuRecordHandOff {
        CpuState& cpu;
        ~CpuRecordHandOff() {
            static CpuState last;
            if (dbg_cpu() != &cpu) return;
            last = cpu;
            dbg_attach_cpu(&last);
        }
    } cpu_hand_off{s.cpu};
    const bool netplay = net.enabled != 0;

    // Disc selection.
    s.disc = run.disc_path;
    if (o.disc_path != nullptr || o.game_config_path != nullptr || !s.disc.empty()) {
        s.disc = select_disc_image(run.disc_path, o.disc_path, run.game.id, argv0);
        // A track file given for its cue sheet, or a flat image standing in
        // for a cue sheet that does not resolve: the player learns which
        // file is mounted and whether CD audio is lost.
        if (o.disc_path != nullptr && *o.disc_path != 0) {
            const DiscMountPlan plan = disc_mount(o.disc_path);
            if (!plan.notice.empty() && plan.mount_path == s.disc)
                std::printf("kestrelix: %s\n", plan.notice.c_str());
        }
        // A disc the player named that cannot be used ends the run as a
        // game configuration without a disc does: the run never goes on
        // without the disc it was asked for.
        if ((o.game_config_path != nullptr || (o.disc_path != nullptr && *o.disc_path != 0)) && s.disc.empty()) {
            std::fprintf(stderr, "kestrelix: no disc image selected; exiting.\n");
            return 1;
        }
    }

    // Content of the session.
    std::string error;
    if (!netplay && !check_selected_content(s.disc, error, 1)) {
        host_start_refusal(kDiscRefusedTitle, ("cannot launch with selected mods: " + error).c_str());
        return 1;
    }
    if (netplay && !start_session_content(s.disc, error)) {
        std::fprintf(stderr, netplay_content_plan_requested() ? "kestrelix: cannot apply netplay mods: %s\n"
                                                              : "kestrelix: cannot clear mods for netplay: %s\n",
                     error.c_str());
        return 1;
    }
    // Save states of this content live under its identity.
    std::string identity;
    if (!commit_savestate_content_plan(identity, &error) || !savestate_set_content_scope(identity.c_str())) {
        savestate_set_content_scope("invalid");
        std::fprintf(stderr, "kestrelix: cannot establish save-state scope: %s\n",
                     error.empty() ? "the content identity was refused" : error.c_str());
        return 1;
    }
    SessionContext context{run.audio_latency, run.audio_latency, -1, run.vsync, run.game.runtime.auto_skip_fmv};
    if (!session_start(context, netplay)) {
        SDL_Quit();
        return 1;
    }
    // The title's aspect first: the mods' activations may choose another.
    arm_widescreen(run, s.disc);
    start_session_mods(context, netplay);
    // Translations beside game.toml, in the player's language.
    const std::string game_folder =
        run.game.config_path.empty() ? std::string() : std::filesystem::path(run.game.config_path).parent_path().string();
    if (!xlate_init(game_folder.empty() && !run.game.config_path.empty() ? "." : game_folder.c_str(),
                    run.language.c_str(), &error)) {
        std::fprintf(stderr, "kestrelix: failed to load --game %s: %s\n", run.game.config_path.c_str(), error.c_str());
        return 1;
    }
    run.audio_latency = context.audio_target_ms;
    if (context.mod_controller_mode >= 0) run.pad_mode = context.mod_controller_mode;

    // Late command-line options win over settings.toml and the launcher.
    if (o.debug_port >= 0) run.debug_port = o.debug_port;
    if (o.renderer >= 0) run.renderer = o.renderer;
    if (o.window_title != nullptr) run.window_title = o.window_title;
    if (o.memcard_dir != nullptr) {
        run.state_dir = resolve_memcard_dir(argv0, o.memcard_dir);
        run.card1_path.clear();
        run.card2_path.clear();
    }

    // The demo's translation joins the backends first, so the shipped image
    // beside the program is one the BIOS choice knows.
    register_demo_bios();
    s.bios = run_first_setup_host(executable_dir(argv0).c_str(), o.bios_path.c_str(), o.bios_given);
    if (s.bios.empty()) {
        std::fprintf(stderr, "kestrelix: no BIOS selected; exiting.\n");
        return 1;
    }
    // A disc request of the last session does not carry over.
    disc_auto_switch_reset();
    if (!check_disc_layout(s.disc, error)) {
        host_start_refusal(kDiscRefusedTitle, error.c_str());
        return 1;
    }
    if (!s.disc.empty()) {
        if (!disc_boot_check(s.disc, error)) {
            host_start_refusal(kDiscRefusedTitle, error.c_str());
            return 1;
        }
        // The shipped image's program slot holds the demo, whose translation
        // is keyed by the RAM it runs from: a disc boots through the open
        // BIOS without it, so its program is never taken for the demo.
        if (!o.bios_given) s.bios = host_path_beside_executable(argv0, "bios/openbios.rom");
    }

    int status = bring_up_machine(s);
    if (status >= 0) return status;
    status = open_front_end(s);
    if (status >= 0) return status;
    if (!check_netplay_texture_banks(netplay)) return 1;
    host_frame_setup(run.fast_forward_speed, run.fast_forward_mode, run.fullscreen, run.low_latency_input, argv0);
    for (int k = 0; k < 4; k++) host_controls.pad_hotkeys[k] = run.hotkeys[k];
    host_enhancements_apply();
    set_launcher_ini_paths(argv0);
    setup_ingame_menu(argv0);
    gpu_set_vblank_hook(host_vblank_hook);
    if (netplay) {
        netplay_host_attach();
        status = netplay_start_session(s);
        if (status >= 0) return status;
    }
    fill_cpu_record(s);
    // Save-state slots belong to one title and one BIOS: a title names its
    // entry point; a disc booted without one is known by its boot executable.
    const uint32_t state_identity = save_state_identity(run, s.disc);
    if (state_identity != 0) {
        savestate_disc_suffix(run.discs.size() >= 2 ? run.current_disc : 0);
        const BiosBackend* bundled = bios_backend_find_bundled();
        const bool open_bios = active_bios_backend() != nullptr && active_bios_backend() == bundled;
        const uint32_t open_bios_id = bundled != nullptr ? bundled->descriptor->image_wordsum : 0;
        savestate_bios_isolate_migrate(run.state_dir.c_str(), bios_loaded_wordsum(), state_identity,
                                       open_bios ? "openbios" : "scph1001", open_bios_id);
    }
    // The player's Rewind feature (PSX_REWIND and its friends override it).
    const HostPictureSettings& picture = host_picture();
    rewind_set_enabled(picture.rewind);
    rewind_set_interval(picture.rewind_interval);
    rewind_set_depth(picture.rewind_buffer);
    rewind_init(bios_loaded_wordsum(), state_identity);
    selfcheck_init(&s.cpu, bios_loaded_wordsum(), state_identity);
    savestate_stage_env_load_slot();
    // The debug server listens only when asked for: --debug-port, PSX_DEBUG_SERVER=1
    // or a bundled mod package's debug-server feature.
    apply_session_debug_server(run.debug_port, o.debug_port >= 0);
    // The peers admit each other before the first guest frame; a session
    // from the lobby that ended meanwhile goes back without running.
    if (netplay) netplay_admit();
    if (!(cpu_exit_requested() && netplay_return_to_lobby())) cpu_run_loop(&s.cpu);
    return finish_run(s);
}
