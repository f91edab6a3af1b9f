/*
 * Keeps the game's entry address and a latch for having reached it, which a new entry clears.
 */
#include "core/game_entry.h"

#include "core/neighbours.h"

int dispatch_game_entry_latch = 0;

namespace {
uint32_t game_entry = 0;
}  // namespace

void dispatch_set_game_entry(uint32_t pc) {
    // Drops the segment bits: 0x80010000 and 0xA0010000 both become 0x00010000.
    game_entry = pc & 0x1FFFFFFFu;
    dispatch_game_entry_latch = 0;
}
uint32_t dispatch_game_entry() { return game_entry; }
int dispatch_game_entry_reached() { return dispatch_game_entry_latch; }
void dispatch_set_game_entry_reached(int flag) { dispatch_game_entry_latch = flag ? 1 : 0; }
uint32_t dispatch_frame_number() { return static_cast<uint32_t>(host_frame_counter()); }
