// What the host's input code uses of other subsystems.
#pragma once

#include <cstdint>
#include <string>

// ---- Save states, rewind and netplay (state/) ----
bool start_consumer_enabled();            // state: the PSX_START_CONSUMER diagnostic
bool rewind_menu_open();                  // state: the REWIND menu is open
void rewind_menu_input(bool left, bool right, bool confirm, bool cancel, void* arg);   // state: drives it
bool rewind_title_blocked();              // state: the title blocks rewind
void selfcheck_set_pad_sample(int index, uint16_t buttons, const uint8_t axes[4], uint8_t type);   // state

// ---- Host session (host/) ----
std::string executable_dir(const char* argv0);   // host: folder of the running program
