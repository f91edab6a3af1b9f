// Start-up hand-over of game.toml's widescreen sections to the engine.
#pragma once

#include "config/game/game_config.h"

void ws_apply_game_config(const GameConfig& config);
