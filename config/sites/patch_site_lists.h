// Patch-site lists: the draw-distance clamps and the mod-immediate sites of
// game.toml, copied at start-up into fixed tables sorted by physical address
// so the runtime can search them by binary search. The mod-immediate table
// also keeps the 64 group selectors that mods set and the switches that
// decide whether the interpreter substitutes immediates.
#pragma once

#include <cstdint>

#include "config/game/game_config.h"

inline constexpr uint32_t kMaxDrawDistanceSites = 256;
inline constexpr uint32_t kMaxModImmediateSites = 4096;
inline constexpr uint32_t kModImmediateGroups = 64;

struct ModImmediateEntry {
    uint32_t address;      // physical
    uint32_t expected;
    uint32_t group;        // 0..63
    uint32_t value_count;  // 1..15
    uint16_t values[15];
};

void draw_distance_sites_load(const DrawDistanceClamp* list, int count);
uint32_t draw_distance_site_count();
const DrawDistanceClamp* draw_distance_site_find(uint32_t pc, uint32_t word);
void draw_distance_set_enabled(int flag);
int draw_distance_enabled();
int draw_distance_active();

uint32_t mod_immediate_sites_load(const ModImmediateSite* list, int count);
uint32_t mod_immediate_site_count();
const ModImmediateEntry* mod_immediate_table();
uint32_t mod_immediate_value(uint32_t group);
void mod_immediate_reset();
void mod_immediate_reset_online(int online);
void mod_immediate_arm();
void mod_immediate_disarm();
int mod_immediate_offline_ok();

// State the selector setter of the core works on.
struct ModImmediateState {
    uint8_t selectors[kModImmediateGroups];
    bool online;
    bool violation;
    bool armed;
};
extern ModImmediateState mod_immediate_state;
// Recomputes the active flag: sites loaded and any selector non-zero.
void mod_immediate_update_active();

// Tested by the interpreter before every instruction.
extern bool mod_immediate_active_flag;
