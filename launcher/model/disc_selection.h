// Which disc image the run uses, as main() asks at start-up: the disc named
// on the command line, the configured one or the one disc.cfg remembers,
// each accepted only when it passes the game's disc acceptance lists and can
// be read (a disc without the expected game ID runs after a warning). The
// player sees every refusal as a warning dialog (on standard error when
// headless).
#pragma once

#include <string>

// The disc to use: `disc_arg` (the --disc value) when given, else the
// configured `current` path, else disc.cfg beside the program; empty when
// none is usable (the player was told how to name one).
std::string select_disc_image(const std::string& current, const char* disc_arg, const std::string& game_id,
                              const char* argv0);
// Whether the disc may run: the acceptance lists, then the game ID check.
bool verify_disc_choice(const std::string& path, const std::string& game_id);
// The game's accepted full-image digests and track layouts (both empty:
// every disc); false with the reason.
bool check_disc_layout(const std::string& disc_path, std::string& error);
