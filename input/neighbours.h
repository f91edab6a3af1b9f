// What controllers and memory cards use of other subsystems.
#pragma once

#include <cstdint>

// ---- Guest machine core (core/) ----
extern uint32_t current_guest_function;   // core: the guest function being run
extern uint32_t last_store_pc;            // core: PC of the last guest store
