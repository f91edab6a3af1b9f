// A powered-on SPU driven by moving the guest clock by hand.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/time/clock.h"
#include "core/time/irq.h"
#include "sound/spu/spu.h"

namespace spu_test {

inline void reg_w(uint32_t off, uint16_t v) { spu_reg_write(0x1F801C00 + off, v); }
inline uint16_t reg_r(uint32_t off) { return static_cast<uint16_t>(spu_reg_read(0x1F801C00 + off)); }

inline void reset() {
    sched_cycle_counter = 0;
    irq_ctl.i_stat = 0;
    spu_init();
    spu_output_clear();
}

// Renders n more output samples.
inline void advance(uint32_t samples) {
    sched_cycle_counter += 768ull * samples;
    spu_render();
}

// Writes bytes into sound RAM through the transfer FIFO.
inline void upload(uint32_t address, const std::vector<uint8_t>& bytes) {
    reg_w(0x1A6, static_cast<uint16_t>(address / 8));
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) reg_w(0x1A8, static_cast<uint16_t>(bytes[i] | bytes[i + 1] << 8));
}

// One 16-byte ADPCM block: header, flags, 14 bytes of nibbles.
inline std::vector<uint8_t> block(uint8_t header, uint8_t flags, uint8_t fill) {
    std::vector<uint8_t> b(16, fill);
    b[0] = header;
    b[1] = flags;
    return b;
}

// One period of a sine in a block (filter 0, shift 1: amplitude 14336):
// 1575 Hz at pitch 0x1000.
inline std::vector<uint8_t> sine_block(uint8_t flags) {
    static const int8_t sine[28] = {0, 2, 3, 4, 5, 6, 7, 7, 7, 6, 5, 4, 3, 2,
                                    0, -2, -3, -4, -5, -6, -7, -7, -7, -6, -5, -4, -3, -2};
    std::vector<uint8_t> b(16, 0);
    b[0] = 0x01;
    b[1] = flags;
    for (int k = 0; k < 28; k++) b[2 + k / 2] |= static_cast<uint8_t>((sine[k] & 0xF) << ((k & 1) ? 4 : 0));
    return b;
}

inline std::vector<int16_t> take_output() {
    std::vector<int16_t> out(2 * spu_output_available());
    spu_output_read(out.data(), static_cast<uint32_t>(out.size() / 2));
    return out;
}

// Voice v's registers.
inline uint32_t voice(int v, uint32_t r) { return 0x10u * v + r; }

}  // namespace spu_test
