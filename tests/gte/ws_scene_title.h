// The widescreen guest scene as a title: its executable beside a game.toml
// that names the scene's cull site and asks for the full 2D extension, read
// as the host reads a title's configuration.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/test_util.h"
#include "config/game/game_config.h"

inline GameConfig ws_scene_title_config(const std::vector<uint8_t>& exe, uint32_t cull_site) {
    kxtest::TempDir dir;
    std::filesystem::create_directories(dir / "game");
    std::filesystem::create_directories(dir / "bin");
    kxtest::write_text(dir / "bin" / "GAME.EXE", std::string(exe.begin(), exe.end()));
    char site[16];
    std::snprintf(site, sizeof site, "0x%08X", cull_site);
    kxtest::write_text(dir / "game" / "game.toml",
                       "[game]\nname = \"WS\"\nexe = \"bin/GAME.EXE\"\n"
                       "load_address = \"0x80010000\"\nentry_pc = \"0x80010000\"\ntext_size = \"0x1000\"\n"
                       "stack_base = \"0x801FFFF0\"\n[recompiler]\nseeds = \"seeds.txt\"\n"
                       "[widescreen]\nfull_2d = true\nauto_ui_squash = true\n"
                       "[widescreen.cull]\nscreen_x_sites = [\"" +
                           std::string(site) + "\"]\n");
    return load_game_config((dir / "game" / "game.toml").string());
}
