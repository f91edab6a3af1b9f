// The game's entry point and the latch that says it has been reached. Several
// behaviours (BIOS write guards, boot-state saves) only apply after it.
#pragma once

#include <cstdint>

// Non-zero from the moment the game's entry point was dispatched; the bus
// reads it on every RAM store.
extern int dispatch_game_entry_latch;

void dispatch_set_game_entry(uint32_t pc);
uint32_t dispatch_game_entry();
int dispatch_game_entry_reached();
void dispatch_set_game_entry_reached(int flag);
// The low half of the host frame counter, stamped on frame-tagged records.
uint32_t dispatch_frame_number();
