// The benchmarks' boot of a BIOS image holding a guest program, on the real
// core: the machine reset as at power-on, the image in the BIOS area, and a
// run from the reset vector to the program's end.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "core/cpu/cpu_state.h"
#include "core/cpu/poll_skip.h"
#include "core/dma/dma.h"
#include "core/exc/exceptions.h"
#include "core/mem/bus.h"
#include "core/run/run_loop.h"
#include "core/time/clock.h"
#include "core/time/irq.h"
#include "core/time/timers.h"
#include "core/time/vblank.h"
#include "modules/bios_backend.h"

namespace benchboot {

constexpr double kCpuHz = 33868800.0;

// The bytes of the BIOS image at `path`.
inline std::vector<uint8_t> read_rom(const char* path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// RAM, clock, devices and exception state as at power-on, `rom` in the BIOS
// area. RAM may be seeded after this, before run_from_reset.
inline void reset_with_rom(const std::vector<uint8_t>& rom) {
    bus_clear_ram_8mb_request();
    bus_apply_ram_size();
    bus_reset_memory();
    std::memcpy(bus_bios_base(), rom.data(), rom.size());
    bios_tty_reset();
    guest_clock = GuestClock{};
    guest_clock.ratio = kRatioOne;
    guest_clock.configured_divisor = 1;
    guest_clock.effective_divisor = 1;
    sched_reset();
    timers_reset();
    dma_reset();
    irq_reset();
    vblank_reset();
    video_set_standard(false);
    exc_reset();
    poll_skip_forget();
}

// Runs from the reset vector with `backend` until the program ends; the
// emulated seconds since the reset.
inline double run_from_reset(const BiosBackend* backend) {
    static CpuState cpu;
    cpu = CpuState{};
    cpu.pending_load_reg = kNoLoadReg;
    bus_install_callbacks(&cpu);
    cpu.pc = kResetPc;
    cpu.cop0[COP0_SR] = kResetSr;
    irq_set_sr_pointer(&cpu.cop0[COP0_SR]);
    irq_set_cause_pointer(&cpu.cop0[COP0_CAUSE]);
    activate_bios_backend(backend);
    cpu_run_loop(&cpu);
    return static_cast<double>(sched_current_cycle()) / kCpuHz;
}

}  // namespace benchboot
