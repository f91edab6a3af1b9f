// The serial side's save-state record: port registers and timers, the
// controller protocol and the card command states (not the card images).
#pragma once

#include <cstddef>
#include <cstdint>

size_t sio_state_size();   // 563
void sio_state_save(uint8_t* dest);
int sio_state_accepts(const uint8_t* data, size_t length);
// 1 when loaded; 0 when refused (the state is then unchanged).
int sio_state_load(const uint8_t* data, size_t length);
void sio_state_section_sizes(uint32_t out[5]);
