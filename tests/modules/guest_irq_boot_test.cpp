// Guest programs that take interrupts and system calls, booted from reset by
// the open BIOS on the real core: the ROM with the program in its slot is
// translated whole and run under the core's run loop, bus and clock; the
// program's console output must match its expected text.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/guest_run.h"
#include "common/screen_check.h"
#include "common/test_util.h"
#include "core/mem/bus.h"
#include "core/mem/track/code_track.h"
#include "core/exc/hle/bios_hook.h"
#include "core/time/clock.h"
#include "core/cpu/cpu_state.h"
#include "core/exc/exceptions.h"
#include "core/exc/hle/hle_sched.h"
#include "core/time/irq.h"
#include "core/run/run_loop.h"
#include "core/time/idle_skip.h"
#include "core/time/vblank.h"
#include "modules/bios_backend.h"
#include "gpu/backend/backend.h"
#include "gpu/ports/gpu.h"

extern const BiosBackend testbios_backend;
const BiosBackend* const compiled_bios_backends[8] = {&testbios_backend};
const uint32_t compiled_bios_backend_count = 1;


namespace {

CpuState guest_cpu;   // the record of the last run, as it ended

std::string boot_and_run(uint32_t selector = 0) {
    const std::vector<uint8_t> rom = kxtest::read_file(KX_BOOT_ROM);
    kxtest::power_on_with_rom(rom);
    gpu_backend_select(0);   // the software renderer draws what the programs send
    gpu_init();
    bios_tty_reset();
#ifdef KX_DISC_IMAGE
#ifdef KX_DISC_AT_POWER_ON
    kxtest::disc_at_power_on(KX_DISC_IMAGE);
#else
    kxtest::insert_disc_after_power_on(KX_DISC_IMAGE);
#endif
    kxtest::answer_shell_requests();
#endif
#ifdef KX_TEXT_IMAGE
    // The program's text as translated: the EXE in the ROM's program slot.
    uint32_t text_addr = 0, text_size = 0;
    std::memcpy(&text_addr, &rom[0x40018], 4);
    std::memcpy(&text_size, &rom[0x4001C], 4);
    uint8_t* pristine = new uint8_t[text_size];
    std::memcpy(pristine, &rom[0x40800], text_size);
    bus_set_text_image(text_addr & 0x1FFFFFFFu, pristine, text_size);
    bus_set_text_region(text_addr & 0x1FFFFFFFu, (text_addr & 0x1FFFFFFFu) + text_size);
#endif
    bus_host_write32(0x801F0000u, selector);
    CpuState& cpu = guest_cpu;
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

#ifdef KX_EXPECT_FAULT
// The program prints where it breaks; with nothing in the A0 table's entry
// 40h but the kernel's own, the run ends with code 1, the PC of the BREAK
// handed to the host and the program's registers as they were.
TEST(KX_GUEST_SUITE, UnresolvedExceptionEndsTheRunWhereItStopped) {
    const std::string out = boot_and_run();
    ASSERT_EQ(out.rfind("break at ", 0), 0u) << out;
    EXPECT_EQ(out.size(), 18u) << out;
    const uint32_t at = static_cast<uint32_t>(std::stoul(out.substr(9, 8), nullptr, 16));
    const BiosExitRecord end = bios_exit_record();
    EXPECT_TRUE(end.exited);
    EXPECT_EQ(end.code, 1);
    EXPECT_TRUE(end.faulted);
    EXPECT_EQ(end.fault_pc, at);
    EXPECT_EQ(guest_cpu.gpr[16], 0x5EED0016u);
    EXPECT_EQ(guest_cpu.gpr[17], 0x1234u);
    EXPECT_EQ(guest_cpu.pc, 0u);
    EXPECT_EQ(exc_handler_nesting(), 0);
}
#else
TEST(KX_GUEST_SUITE, OutputMatches) {
#ifdef KX_SCHEDULER_LLE
    setenv("PSX_HLE_SCHEDULER", "0", 1);
    hle_scheduler_reread_env();
#endif
    const std::string expected = kxtest::read_text(KX_EXPECTED_FILE);
    EXPECT_EQ(boot_and_run(), expected);
    EXPECT_EQ(exc_handler_nesting(), 0);
    EXPECT_FALSE(exc_in_handler());
    // The code the program ended with, as the BIOS hands it to the host.
#ifdef KX_EXPECT_EXIT_CODE
    const int exit_code = KX_EXPECT_EXIT_CODE;
#else
    const int exit_code = 0;
#endif
    EXPECT_TRUE(bios_exit_record().exited);
    EXPECT_EQ(bios_exit_record().code, exit_code);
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
#ifdef KX_SCREEN_WIDTH
    kxtest::expect_screen_shows_display_area(KX_SCREEN_WIDTH);
#endif
#ifdef KX_MIN_VBLANK_DELIVERIES
    EXPECT_GE(exc_irq_stats().vblank_deliveries, uint64_t{KX_MIN_VBLANK_DELIVERIES});
    EXPECT_EQ(exc_irq_stats().handler_entries, exc_irq_stats().handler_exits);
#endif
#ifdef KX_TEXT_IMAGE
    // The patched call found its translation stale and ran the new code; the
    // restored function is native again.
    uint32_t answer = 0;
    ASSERT_TRUE(bus_peek32(0x801F0004u, &answer));
    EXPECT_GE(bus_text_diff_total(), 1u);
    EXPECT_TRUE(bus_text_block_native_ok(answer & 0x1FFFFFFFu));
    EXPECT_FALSE(bus_must_interpret(answer));
#endif
}
#endif


#ifdef KX_IDLE_SKIP_COMPARE
// With idle skipping the program waits for its frames without running its
// loop: same output (the interrupts in the same order), same frame count,
// far fewer interrupt polls.
TEST(KX_GUEST_SUITE, IdleSkippingChangesNothingButTheWork) {
    const std::string expected = kxtest::read_text(KX_EXPECTED_FILE);
    struct Run {
        std::string out;
        uint64_t polls, vblanks, skips;
    } runs[2];
    for (int on = 0; on < 2; ++on) {
        idle_skip_set_enabled(on);
        idle_skip_reset(false);
        const uint64_t skips_before = idle_skip_stats().skips;
        runs[on].out = boot_and_run();
        runs[on].polls = exc_irq_stats().polls;
        runs[on].vblanks = exc_irq_stats().vblank_deliveries;
        runs[on].skips = idle_skip_stats().skips - skips_before;
    }
    idle_skip_set_enabled(0);
    EXPECT_EQ(runs[0].out, expected);
    EXPECT_EQ(runs[1].out, expected);
    EXPECT_EQ(runs[0].vblanks, runs[1].vblanks);
    EXPECT_EQ(runs[0].skips, 0u);
    EXPECT_GT(runs[1].skips, 0u);
    EXPECT_LT(runs[1].polls * 20, runs[0].polls) << runs[1].polls << " polls with skipping, " << runs[0].polls
                                                 << " without";
}
#endif

#ifdef KX_FAULT_TESTS
// The run stops with the fault's report in psx_crash.txt.
TEST(KX_GUEST_SUITE, FaultsStopTheRunWithTheirReport) {
    const struct {
        uint32_t selector;
        const char* pattern;
    } cases[] = {
        {1, "ADEL: addr=0x80100001 PC=0x800[0-9A-F]{5} ra=0x800[0-9A-F]{5} v0=0x[0-9A-F]{8} a0=0x[0-9A-F]{8} "
            "t9=0x[0-9A-F]{8} \\(hit #1\\)"},
        {2, "BREAK @ PC=0x800[0-9A-F]{5}, code=0x[0-9A-F]{5}"},
        {3, "OVERFLOW @ PC=0x800[0-9A-F]{5}"},
    };
    // psx_crash.txt lands in the working directory: keep it to this test.
    kxtest::TempDir dir;
    kxtest::ScopedCwd cwd(dir.path());
    for (const auto& c : cases) {
        std::remove("psx_crash.txt");
        EXPECT_EXIT(boot_and_run(c.selector), ::testing::ExitedWithCode(1), c.pattern) << c.selector;
        const std::string crash = kxtest::read_text("psx_crash.txt");
        EXPECT_TRUE(::testing::internal::RE::PartialMatch(crash, ::testing::internal::RE(c.pattern))) << crash;
    }
}
#endif

}  // namespace
