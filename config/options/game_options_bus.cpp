// The game-options store's entry points that read guest memory through the
// bus (kept apart so the store itself works on any memory view).
#include "config/options/game_options_store.h"
#include "config/neighbours_game_config.h"

void save_game_options_file() { save_game_options_file_from(bus_read8); }

int game_options_probe_json(char* buf, size_t size) { return game_options_probe_json_from(buf, size, bus_read8); }
