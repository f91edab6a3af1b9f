// A guest machine for the fuzz targets that read into a running console
// (save-state images, memory-card files, debug requests): set up as the
// tests set it up, with the software renderer, no window, no audio device,
// no disc and no socket.
#pragma once

#include <cstdint>

struct CpuState;

namespace kxfuzz {

// The machine, set up on first use.
CpuState& machine();

// Puts every device back to its start-up state.
void machine_reset();

// The identity words the save-state images of this machine carry.
inline constexpr uint32_t kFuzzBios = 0x1234ABCDu;
inline constexpr uint32_t kFuzzEntry = 0x80010000u;

}  // namespace kxfuzz
