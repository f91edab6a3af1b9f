// Guest programs that take interrupts and system calls, booted from reset by
// the open BIOS on the real core: the ROM with the program in its slot is
// translated whole and run under the core's run loop, bus and clock; the
// program's console output must match its expected text.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/test_util.h"
#include "core/mem/bus.h"
#include "core/exc/bios_hook.h"
#include "core/time/clock.h"
#include "core/cpu/cpu_state.h"
#include "core/exc/exceptions.h"
#include "core/exc/hle_sched.h"
#include "core/time/irq.h"
#include "core/run/run_loop.h"
#include "core/time/vblank.h"
#include "modules/bios_backend.h"

extern const BiosBackend testbios_backend;
const BiosBackend* const compiled_bios_backends[8] = {&testbios_backend};
const uint32_t compiled_bios_backend_count = 1;

size_t bios_tty_ring_read(char* out, size_t capacity, uint64_t* total);

namespace {

std::string boot_and_run(uint32_t selector = 0) {
    const std::vector<uint8_t> rom = kxtest::read_file(KX_BOOT_ROM);
    bus_clear_ram_8mb_request();
    bus_apply_ram_size();
    bus_reset_memory();
    std::memcpy(bus_bios_base(), rom.data(), rom.size());
    guest_clock = GuestClock{};
    guest_clock.ratio = kRatioOne;
    guest_clock.configured_divisor = 1;
    guest_clock.effective_divisor = 1;
    sched_reset();
    video_set_standard(false);
    exc_reset();
    bus_host_write32(0x801F0000u, selector);
    static CpuState cpu{};
    cpu = CpuState{};
    cpu.pending_load_reg = kNoLoadReg;
    bus_install_callbacks(&cpu);
    cpu.pc = kResetPc;
    cpu.cop0[COP0_SR] = kResetSr;
    irq_set_sr_pointer(&cpu.cop0[COP0_SR]);
    irq_set_cause_pointer(&cpu.cop0[COP0_CAUSE]);
    EXPECT_EQ(activate_bios_backend(&testbios_backend), 1);
#ifdef KX_KERNEL_CALL_TIER
    hle_bios_hooks_configure(1, 0);
    EXPECT_TRUE(hle_tier_enabled());
    hle_call_ring_reset();
#endif
    cpu_run_loop(&cpu);
    irq_set_sr_pointer(nullptr);
    irq_set_cause_pointer(nullptr);
    std::string tty(1 << 16, '\0');
    uint64_t total = 0;
    tty.resize(bios_tty_ring_read(tty.data(), tty.size(), &total));
    return tty;
}

TEST(KX_GUEST_SUITE, OutputMatches) {
#ifdef KX_SCHEDULER_LLE
    setenv("PSX_HLE_SCHEDULER", "0", 1);
    hle_scheduler_reread_env();
#endif
    const std::string expected = kxtest::read_text(KX_EXPECTED_FILE);
    EXPECT_EQ(boot_and_run(), expected);
    EXPECT_EQ(exc_handler_nesting(), 0);
    EXPECT_FALSE(exc_in_handler());
#ifdef KX_EXPECT_THREAD_SWITCHES
    uint64_t switches = 0;
    context_switch_ring(&switches);
    EXPECT_GE(switches, 20u);   // a save and a load for each of the ten switches
#ifdef KX_SCHEDULER_LLE
    // Two guest threads, each on a fiber of its own.
    EXPECT_EQ(fiber_slots()[0].in_use + fiber_slots()[1].in_use, 2u);
    EXPECT_EQ(fiber_slots()[2].in_use, 0u);
#else
    // The run loop took every switch: no fibers.
    EXPECT_EQ(fiber_slots()[0].in_use, 0u);
#endif
#endif
#ifdef KX_KERNEL_CALL_TIER
    // Every event call went to the host: DeliverEvent ran the callback to
    // the backend's anchor; none was left to the BIOS.
    uint64_t calls = 0;
    const HleCallRecord* ring = hle_call_ring(&calls);
    bool delivered = false, left_to_bios = false;
    for (uint64_t i = 0; i < calls && i < kHleCallRing; ++i) {
        if (ring[i].key != 0xB0 || ring[i].function < 7 || ring[i].function > 13) continue;
        if (ring[i].kind == 1 && ring[i].function == 7) delivered = true;
        if (ring[i].kind == 0) left_to_bios = true;
    }
    EXPECT_TRUE(delivered);
    EXPECT_FALSE(left_to_bios);
    hle_bios_hooks_configure(0, 0);
#endif
#ifdef KX_MIN_VBLANK_DELIVERIES
    EXPECT_GE(exc_irq_stats().vblank_deliveries, uint64_t{KX_MIN_VBLANK_DELIVERIES});
    EXPECT_EQ(exc_irq_stats().handler_entries, exc_irq_stats().handler_exits);
#endif
}


}  // namespace
