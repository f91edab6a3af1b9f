// The launcher decision and the launcher disc check of start-up. The
// launcher itself (its window, model and jobs) belongs to its own subsystem.
#pragma once

struct StartupOptions;
struct RunOptions;
struct LauncherRunChoices;

// The process-wide values the launcher's BIOS and disc checks read: the
// BIOS module folder, the headless state, the game's title, the player's
// dialogs and the game's disc identity. Set once the game configuration is
// read, before any BIOS or disc is checked.
void publish_launcher_checks(const RunOptions& run, const char* argv0);

// --launcher-disc-check: prints the result line; 0 when the disc is the
// game's good ISO dump, else 1.
int run_launcher_disc_check(StartupOptions& options, RunOptions& run, const char* argv0);

// Game mode, whether the launcher runs, and its result. -1 to start the
// session, kLauncherRelaunch to relaunch into the rebuilt program (once the
// overlay worker is joined) with the run's disc, else main's exit status.
inline constexpr int kLauncherRelaunch = -2;
int decide_launcher(StartupOptions& options, RunOptions& run, const char* argv0);

// The launcher's result once its window closed: 0 (PLAY) takes the choices
// and the disc into the run and gives -1, the session starts; 3 (relaunch
// after a rebuild) takes the launcher's disc, when it chose one, as the
// run's and gives kLauncherRelaunch; 1 (closed) and 4 (quit) end the run
// with their status; any other result starts the session as if the launcher
// had been skipped.
int take_launcher_result(int result, RunOptions& run, const LauncherRunChoices& choices, const char* disc_buffer);
