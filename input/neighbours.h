// What controllers and memory cards use of other subsystems.
#pragma once

#include <cstdint>

// ---- Guest machine core (core/) ----
extern uint32_t current_guest_function;   // core: the guest function being run
extern uint32_t last_store_pc;            // core: PC of the last guest store

// ---- Debug server (debug/) ----
void dbg_server_poll();                   // debug: serve a pending request
// debug: a completed memory-card sector read, for the card read log
void card_read_log_record(uint32_t slot, uint8_t command, uint16_t sector, uint8_t checksum, uint8_t data_index,
                          const uint8_t* data);
// debug: the byte the card just delivered, for the data-write watch
void card_write_watch_arm(uint8_t data, uint16_t state, uint8_t index, uint8_t slot);

// ---- Host session (host/) ----
#include <string>
std::string executable_dir(const char* argv0);   // host: folder of the running program

// ---- Save states, rewind and netplay (state/), continued ----
bool start_consumer_enabled();            // state: the PSX_START_CONSUMER diagnostic
bool rewind_menu_open();                  // state: the REWIND menu is open
void rewind_menu_input(bool left, bool right, bool confirm, bool cancel, void* arg);   // state: drives it
bool rewind_title_blocked();              // state: the title blocks rewind
void selfcheck_set_pad_sample(int index, uint16_t buttons, const uint8_t axes[4], uint8_t type);   // state
