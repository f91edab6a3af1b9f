// Runs a translated guest program from reset on the real core, for the
// suites that boot a test BIOS: a fresh CPU record at the reset vector, the
// given backend active, the run loop until the guest run ends. Returns the
// BIOS console ring (all of it; `total` receives how much was ever written).
// Header-only: every suite that uses it links the core and the modules.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/cpu/cpu_state.h"
#include "core/mem/bus.h"
#include "core/mem/code_track.h"
#include "core/run/run_loop.h"
#include "core/time/irq.h"
#include "modules/bios_backend.h"

namespace kxtest {

inline std::string run_guest_from_reset(const BiosBackend* backend, uint64_t* total = nullptr) {
    static CpuState cpu{};
    cpu = CpuState{};
    cpu.pending_load_reg = kNoLoadReg;
    bus_install_callbacks(&cpu);
    cpu.pc = kResetPc;
    cpu.cop0[COP0_SR] = kResetSr;
    irq_set_sr_pointer(&cpu.cop0[COP0_SR]);
    irq_set_cause_pointer(&cpu.cop0[COP0_CAUSE]);
    EXPECT_EQ(activate_bios_backend(backend), 1);
    cpu_run_loop(&cpu);
    irq_set_sr_pointer(nullptr);
    irq_set_cause_pointer(nullptr);
    std::string tty(1 << 16, '\0');
    uint64_t written = 0;
    tty.resize(bios_tty_ring_read(tty.data(), tty.size(), &written));
    if (total) *total = written;
    return tty;
}

}  // namespace kxtest
