// What frame generation, render passes and the VR bridge call in other
// subsystems and declare here rather than include.
#pragma once

#include <cstdint>

bool netplay_active();
bool netplay_resimulating();
bool selfcheck_resimulating();
bool rewind_menu_open();
void netplay_note_frame_flip();  // a local view flipped a frame of this player's own
bool exc_in_handler();
int host_fast_forward_active();
uint64_t host_frame_counter();  // host frames: one a guest VBlank
