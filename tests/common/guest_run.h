// Runs a translated guest program from reset on the real core, for the
// suites that boot a test BIOS: the machine powered on with the ROM, then a
// fresh CPU record at the reset vector, the given backend active, the run
// loop until the guest run ends. Header-only: every suite that uses it links
// the core and the modules.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "cdrom/drive/drive.h"
#include "core/cpu/cpu_state.h"
#include "core/mem/bus.h"
#include "core/mem/track/code_track.h"
#include "core/exc/exceptions.h"
#include "core/time/clock.h"
#include "core/run/run_loop.h"
#include "core/time/irq.h"
#include "core/time/vblank.h"
#include "modules/bios_backend.h"

namespace kxtest {

// The machine at power-on with `rom` in the BIOS slot: RAM cleared, the BIOS
// console ring emptied, the guest clock at full speed, the scheduler, the
// video standard (NTSC) and the exception state reset.
inline void power_on_with_rom(const std::vector<uint8_t>& rom) {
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
    video_set_standard(false);
    exc_reset();
}

// Puts the disc at `path` into the drive just after power-on, with the
// shell open until the drive's own closing delay has passed, so that the
// BIOS finds no disc and boots the program in its slot, which then finds
// the disc; a null path leaves the drive empty.
inline void insert_disc_after_power_on(const char* path) {
    cdrom_reset(nullptr);
    const char* const paths[1] = {path};
    cdrom_set_disc_list(path ? paths : nullptr, path ? 1 : 0, 0);
    if (path) EXPECT_TRUE(cdrom_swap_disc(1)) << path;
}

// A program asks for the drive's shell to be opened, as a player opens it,
// by writing a non-zero word at kShellRequest: while requests are answered
// the machine looks at the word every 4096 cycles, clears it and opens the
// shell, which the drive closes by itself two seconds later. A power-on
// ends the answering.
inline constexpr uint32_t kShellRequest = 0x801F0020u;

inline void answer_shell_requests() {
    sched_set_sampler(4096, [](uint64_t, uint32_t, uint32_t) {
        uint8_t* word = bus_ram_base() + (kShellRequest & 0x1FFFFFu);
        uint32_t v = 0;
        std::memcpy(&v, word, 4);
        if (v == 0) return;
        std::memset(word, 0, 4);
        cdrom_stop_reading();
    });
}

// The disc at `path` in the drive from power-on: the BIOS finds it and
// boots it.
inline void disc_at_power_on(const char* path) {
    cdrom_reset(path);
    EXPECT_TRUE(cdrom_disc_present()) << path;
}

// Returns the BIOS console ring (all of it; `total` receives how much was
// ever written).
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
