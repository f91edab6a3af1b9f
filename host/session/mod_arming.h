// Session start for mods: the runtime, the disc plan overlay and the guest
// memory patches are armed from the session's committed mod plan, and the
// in-game menu's feature edits go to the package manager.
#pragma once

// After the host reset its enhancement resources, before the machine comes up.
void arm_session_mods();

struct SessionContext;
// After the activations: what the mods chose for the session takes effect:
// the display aspect (with the netplay own view), the controller mode (into
// the context) and load acceleration. The disc speed is the drive set-up's.
// The mods' temporal blending, its rate, blend and source over the host's
// frame-interpolation setting; re-arms the renderer when the window's
// OpenGL present runs and the choice changed.
void apply_mod_temporal_blending();
void apply_session_mod_choices(SessionContext& context, bool netplay);

// Once at start-up, just before the machine runs: the debug server listens
// when the command line asked for it (`asked`), when PSX_DEBUG_SERVER is "1"
// or when a bundled package's psx.debug-server feature asked (the request
// arm_session_mods collected); PSX_DEBUG_SERVER "0" keeps it off.
void apply_session_debug_server(int port, bool asked);
