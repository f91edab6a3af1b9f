// Drives the serial port the way guest code does: CTRL, DATA and STAT
// register accesses, with guest cycles passed explicitly.
#pragma once

#include <cstdint>
#include <vector>

#include "core/time/irq.h"
#include "input/pad.h"
#include "input/sio.h"

namespace siotest {

constexpr uint32_t kData = 0x1F801040, kStat = 0x1F801044, kCtrl = 0x1F80104A;
constexpr uint16_t kSelectPort1 = 0x1003, kSelectPort2 = 0x3003;

struct Reply {
    uint8_t byte;
    bool ack;
};

inline void reset_port() {
    irq_reset();
    pad_ports_reset();
}

inline void select(uint16_t ctrl = kSelectPort1) { sio_reg_write(kCtrl, ctrl); }
inline void deselect() { sio_reg_write(kCtrl, 0); }

// One byte on the wire: 1088 cycles, then the device's answer; the ACK (if
// any) follows 170 cycles later and is acknowledged as a guest handler would.
inline Reply exchange(uint8_t b) {
    sio_reg_write(kData, b);
    sio_tick(1088);
    const uint8_t rx = static_cast<uint8_t>(sio_reg_read(kData));
    sio_tick(170);
    const bool ack = (sio_stat_reg() & 0x0080) != 0;
    if (ack) {
        irq_ctl.i_stat &= ~(1u << IRQ_SIO);
        sio_reg_write(kCtrl, sio_ctrl_reg() | 0x0010);
        sio_reg_write(kCtrl, sio_ctrl_reg() & ~0x0010);
    }
    return {rx, ack};
}

// A whole transfer: select, the bytes, deselect. Stops sending when the
// device stops acknowledging, as guest code does.
inline std::vector<Reply> transfer(const std::vector<uint8_t>& bytes, uint16_t ctrl = kSelectPort1) {
    select(ctrl);
    std::vector<Reply> out;
    for (uint8_t b : bytes) {
        out.push_back(exchange(b));
        if (!out.back().ack) break;
    }
    deselect();
    return out;
}

inline std::vector<uint8_t> bytes_of(const std::vector<Reply>& r) {
    std::vector<uint8_t> v;
    for (const Reply& x : r) v.push_back(x.byte);
    return v;
}

}  // namespace siotest
