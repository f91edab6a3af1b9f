/*
 * Two teardown paths and the small helpers that go with start-up and exit. The teardown paths
 * overlap: both stop audio, netplay, rewind and the gamepad and flush the cards. shutdown_host
 * also saves the options file and stops autocompile, the capture writers and the debug server,
 * while end_session closes the game window and puts presentation state back. The helpers report
 * messages, parse numbers from text and the environment, and write the exit trace as JSON.
 */
#include "host/session/shutdown.h"

#include <SDL.h>

#include <cerrno>
#include <cctype>
#include <cmath>
#include <cstdlib>

#include <unistd.h>

#include "config/options/game_options_store.h"
#include "core/run/run_loop.h"
#include "gpu/swr/swr.h"
#include "host/controls/menu_bridge.h"
#include "host/display/front_end_window.h"
#include "host/sdl/message_box.h"
#include "host/session/host_state.h"
#include "host/startup/startup_config.h"
#include "host/neighbours.h"
#include "render_gl/present/present.h"
#include "render_gl/present/timing/present_cadence.h"
#include "sound/output/host_audio.h"

namespace {

// Prints before testing for a visible window, so headless and hidden-window runs still leave the
// text on stderr. Null strings become empty ones.
void dialog(Uint32 kind, const char* title, const char* message) {
    std::fprintf(stderr, "%s: %s\n", title ? title : "", message ? message : "");
    std::fflush(stderr);
    if (headless || hidden_window) return;
    show_bound_message_box(kind, title ? title : "", message ? message : "");
}

}  // namespace

void host_warning_dialog(const char* title, const char* message) { dialog(SDL_MESSAGEBOX_WARNING, title, message); }

// Unlike the other dialogs, this one also skips the box when stderr is a terminal, where the
// printed line is already visible.
void host_start_refusal(const char* title, const char* message) {
    std::fprintf(stderr, "kestrelix: %s\n", message != nullptr ? message : "");
    std::fflush(stderr);
    if (headless || hidden_window || ::isatty(STDERR_FILENO) != 0) return;
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title != nullptr ? title : "", message != nullptr ? message : "",
                             nullptr);
}
void host_info_dialog(const char* title, const char* message) { dialog(SDL_MESSAGEBOX_INFORMATION, title, message); }

// Accepts a finite value above 0 and up to 8, with trailing whitespace allowed: "1.5 " gives 1.5,
// "1.5x" fails. On failure *out is left untouched.
bool parse_strict_double(const char* text, double* out) {
    if (text == nullptr || out == nullptr) return false;
    // strtod sets errno only on error, so a stale ERANGE would reject a good number.
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    if (end == text || errno == ERANGE) return false;
    while (*end != 0 && std::isspace(static_cast<unsigned char>(*end))) end++;
    if (*end != 0) return false;
    if (!std::isfinite(v) || v <= 0.0 || v > 8.0) return false;
    *out = v;
    return true;
}

uint32_t env_uint(const char* name, uint32_t fallback) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == 0) return fallback;
    // Base 0 takes the radix from the prefix: "0x10" is 16, "010" is 8. Text without a number
    // gives 0, not the fallback.
    return static_cast<uint32_t>(std::strtoul(v, nullptr, 0));
}

void write_exit_trace(std::FILE* f, uint32_t pc, uint32_t ra, uint32_t sp, uint64_t seq, TraceEntryReader entry,
                      GuestWordReader read32) {
    std::fprintf(f,
                 "{\n  \"final_pc\": \"0x%08X\",\n  \"final_ra\": \"0x%08X\",\n  \"final_sp\": \"0x%08X\",\n"
                 "  \"fntrace_seq\": %llu,\n  \"tail\": [\n",
                 pc, ra, sp, static_cast<unsigned long long>(seq));
    // Keeps the newest 128 entries, oldest first: seq 200 writes 72 to 199.
    const uint64_t count = seq < 128 ? seq : 128;
    for (uint64_t k = 0; k < count; k++) {
        const uint64_t s = seq - count + k;
        const uint32_t* e = entry ? entry(s) : nullptr;
        static const uint32_t kZero[9] = {};
        if (e == nullptr) e = kZero;
        std::fprintf(f,
                     "    {\"seq\":%llu,\"frame\":%u,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\","
                     "\"a0\":\"0x%08X\",\"a1\":\"0x%08X\"}%s\n",
                     static_cast<unsigned long long>(s), e[0], e[1], e[2], e[8], e[3], e[4],
                     k + 1 < count ? "," : "");
    }
    std::fprintf(f, "  ],\n  \"stack\": [\n");
    // Word-aligns sp and starts 64 bytes below it; the 40 words run through aligned sp + 92.
    const uint32_t base = (sp & ~3u) - 64;
    for (uint32_t k = 0; k < 40; k++) {
        const uint32_t addr = base + 4 * k;
        std::fprintf(f, "    {\"addr\":\"0x%08X\",\"val\":\"0x%08X\"}%s\n", addr, read32 ? read32(addr) : 0u,
                     k + 1 < 40 ? "," : "");
    }
    std::fprintf(f, "  ]\n}\n");
}

void shutdown_host() {
    audio_host_stop();
    mouse_input_clear();
    netplay_shutdown();
    rewind_shutdown();
    card_flush_all();
    // What the exit keeps is kept here too: Return to launcher and a restart
    // for a setting start the program again in place, which never reaches
    // the exit's handlers.
    keep_master_volume();
    save_game_options_file();
    stop_autocompile();
    autocapture_cancel_write();
    autocapture_flush_pending();
    capture_flush_shutdown();
    close_gamepad();
    dbg_server_stop();
}

void end_session() {
    // Must run before the window closes, since setting the swap interval needs a live GL context.
    if (netplay_lockstep()) {
        netplay_set_lockstep(false);
        present_path.lockstep = false;
        gl_apply_swap_interval();
    }
    present_path.netplay_session = false;
    netplay_shutdown();
    rewind_shutdown();
    card_flush_all();
    audio_host_stop();
    close_gamepad();  // its rumble stops with it
    ingame_menu_detach();
    close_game_window();  // the render and present threads, GL, the SDL renderer and texture, the window
    present_path.dual_raster = false;
    swr_set_exact_mode(0);
    netplay_lobby_disconnect();
    netplay_lobby_shutdown();
    cpu_clear_exit_request();
}
