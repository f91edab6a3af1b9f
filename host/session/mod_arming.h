// Session start for mods: the runtime, the disc plan overlay and the guest
// memory patches are armed from the session's committed mod plan, and the
// in-game menu's feature edits go to the package manager. Around the
// activations the host resets and then applies the session's mod policy:
// vsync, native guest pacing, movie skipping and the bezel.
#pragma once

#include <cstdint>
#include <string>

// Session start, before the activations: the mods' policy starts unset. The
// first session remembers the host's own values (the player's vsync, the
// title's movie skipping, the guest frame periods); every later one puts
// them back (the frame periods only when a mod paced the guest itself) and
// takes down a bezel the earlier session drew.
void reset_session_mod_policy(int32_t player_vsync, bool title_skip_fmv);

// After the host reset its enhancement resources, before the machine comes up.
void arm_session_mods();
// Session start: the host's (empty) per-frame hook is what the mods' long
// disc file reads call every 2 MiB and at their end.
void register_disc_keepalive();
// Once the chosen disc is mounted and the mods' plan applied: the plan's
// sector edits, the sectors the mods appended and their track layout reach
// the drive; with a disc list of two or more, the mods' disc reads follow
// the disc in the drive (its path and 1-based number).
void arm_session_disc();

struct SessionContext;
// The mods' temporal blending, its rate, blend and source over the host's
// frame-interpolation setting; re-arms the renderer when the window's
// OpenGL present runs and the choice changed.
void apply_mod_temporal_blending();
// After the activations: what the mods chose for the session takes effect:
// a netplay title profile's display variant, the display aspect (with the
// netplay own view), the controller mode (into the context), load
// acceleration, vsync, native guest pacing, movie skipping and temporal
// blending. The disc speed is the drive set-up's; the bezel waits for the
// window (apply_session_bezel).
void apply_session_mod_choices(SessionContext& context, bool netplay);
// Session start, after the title's own aspect: the mods are armed, their
// activations run and what they chose takes effect (the two above).
void start_session_mods(SessionContext& context, bool netplay);
// Whether a mod of this session switched vsync off: the window then swaps
// without it while the settings keep the player's choice.
bool session_mod_vsync_off();
// Once the game window and its OpenGL context exist: the bezel a mod chose,
// read from its path (a relative path beside the program in `program_dir`)
// and drawn around the picture. Reports what it loaded or why not.
void apply_session_bezel(const std::string& program_dir);
// Once the game window is open: a mod's vsync off (the window opened with the
// player's choice), its temporal blending over the window's own setting, and
// its bezel (apply_session_bezel).
void apply_session_window_mods(const std::string& program_dir);

// Once at start-up, just before the machine runs: the debug server listens
// when the command line asked for it (`asked`), when PSX_DEBUG_SERVER is "1"
// or when a bundled package's psx.debug-server feature asked (the request
// arm_session_mods collected); PSX_DEBUG_SERVER "0" keeps it off.
void apply_session_debug_server(int port, bool asked);
