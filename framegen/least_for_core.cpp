// Least behaviour of render passes as the core sees them, until frame
// generation lands: no pass ever re-simulates, so device reads are allowed
// and the sandboxed store writes RAM and scratchpad and refuses I/O.
#include <cstdint>
#include <cstring>

#include "core/neighbours.h"

bool pass_abort_on_device_read(uint32_t, uint32_t) { return true; }

int32_t render_pass_sandbox_store(const RenderPassSandbox* sb, uint32_t address, uint32_t value,
                                  uint32_t width) {
    if (!sb || address > 0xBFFFFFFFu) return 5;
    uint32_t phys = address & 0x1FFFFFFF;
    if (phys < 0x800000 && sb->ram && sb->ram_size) {
        if (!sb->isolated) {
            uint32_t o = phys & (sb->ram_size - 1);
            for (uint32_t i = 0; i < width && o + i < sb->ram_size; ++i)
                sb->ram[o + i] = static_cast<uint8_t>(value >> (8 * i));
        }
        return -1;
    }
    if ((phys & 0x1FFFFC00) == 0x1F800000 && sb->scratchpad) {
        if (!sb->isolated)
            for (uint32_t i = 0; i < width; ++i)
                sb->scratchpad[(phys + i) & (sb->scratchpad_size - 1)] = static_cast<uint8_t>(value >> (8 * i));
        return -1;
    }
    return 5;
}
