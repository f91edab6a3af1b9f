// The session: from the end of the launcher decision to the return of the
// guest run loop. Start (disc, content, late options, BIOS choice), machine
// bring-up (BIOS, renderer, devices), the front end (headless here), the CPU
// record and the entry into the guest, and the exit paths after it.
#pragma once

#include <cstdint>
#include <string>

#include "core/cpu/cpu_state.h"
#include "host/neighbours.h"

struct StartupOptions;
struct RunOptions;
struct GameRuntimeOptions;

struct SessionContext {
    int32_t audio_target_ms;    // in: the configured latency; out: the session's buffer target
    int32_t audio_default_ms;
    int32_t mod_controller_mode;
    // In: the player's vsync and the title's automatic movie skipping, which
    // the first session remembers as what every later one starts from.
    int32_t vsync_mode = 1;
    bool auto_skip_fmv = false;
};

// Per-session defaults of every subsystem the host drives; false when the
// session cannot start.
bool session_start(SessionContext& context, bool netplay);

// The guard of the boot executable's text: the local EXE (after its 2048-byte
// header), else the boot file named by the disc's SYSTEM.CNF.
void arm_text_image_guard(const std::string& local_exe, uint32_t load_address, const std::string& disc_path);

// The boot file name of a SYSTEM.CNF text: after "cdrom:" (any case) and any
// slashes, up to the first NUL, TAB, LF, CR, space or ";", at most 64
// characters, the part after the last slash. Empty when there is none.
std::string system_cnf_boot_name(const char* text, size_t length);

// The identity word that names the session's save-state slots and is checked
// when one is loaded: the title's entry point when its game.toml names one,
// else the CRC-32 of the disc's boot executable (file header included), so
// two discs never share slots; 0 when there is neither (no save states).
uint32_t save_state_identity(const RunOptions& run, const std::string& disc_path);

// The game window's title: the one asked for (--window-title, game.toml's
// [runtime] window_title), else the game's name and the product's, the name
// from game.toml or, for a disc, its volume label and serial; the product's
// alone when there is no game.
std::string game_window_title(const RunOptions& run, const std::string& disc_path);

// The precise-vertex (PGXP) switches of the game's [video] section, after the
// environment and a mod's request, applied at start-up; prints what is on.
// All off unless something asks for them.
void apply_pgxp_settings(const GameRuntimeOptions& video, bool netplay);
// The session's display aspect: the run's own (4:3 unless something after
// the settings chose another), else the title's game.toml [video]
// aspect_ratio. A wide aspect arms widescreen (native-wide unless the title
// turns it off; a player's own disc without a game.toml, `disc`, is widened by
// projection instead), which engages at the game's entry point.
// Prints the line that says so; the window then opens at that aspect.
void arm_widescreen(RunOptions& run, const std::string& disc);

// The render-thread, present-thread and frame-generation variables
// (PSX_RENDER_THREAD, PSX_PRESENT_THREAD, PSX_PRESENT_THREAD_SLOTS,
// PSX_FRAME_GEN, PSX_FRAME_GEN_METHOD, PSX_RENDER_THREAD_FRAMES) over the
// configured values, before the window opens.
void apply_thread_environment(GameRuntimeOptions& runtime);

// Registers the translated open BIOS with the demo (when the build has it).
void register_demo_bios();

// A title whose trusted netplay profile carries a loading plan draws from
// texture banks every peer holds as host images: its netplay session needs
// the OpenGL renderer that retains them. With netplay on for such a title
// and the banks unavailable, prints why and returns false (the run ends with
// status 1); true otherwise.
bool check_netplay_texture_banks(bool netplay);

// Runs the session to its end. Returns main's exit status.
int run_session(StartupOptions& options, RunOptions& run, NetplayConfig& net, const char* argv0);
