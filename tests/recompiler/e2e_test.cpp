// End to end on the real core: the open BIOS with a guest program in its
// slot, translated whole, runs from reset under the core's run loop, bus and
// clock; the program's console output is read back from the tty capture and
// compared with the same C program built natively.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/guest_run.h"
#include "common/test_util.h"
#include "core/mem/bus.h"
#include "core/time/clock.h"
#include "core/cpu/cpu_state.h"
#include "core/cpu/interp/interpreter.h"
#include "core/time/irq.h"
#include "core/run/run_loop.h"
#include "modules/bios_backend.h"
#include "modules/translated_code.h"

extern const BiosBackend testbios_backend;
// This program's backend list: the test build's BIOS.
const BiosBackend* const compiled_bios_backends[8] = {&testbios_backend};
const uint32_t compiled_bios_backend_count = 1;

namespace {

TEST(KX_E2E_SUITE, RunsFromResetOnTheCore) {
    const std::vector<uint8_t> rom = kxtest::read_file(KX_BOOT_ROM);
    ASSERT_EQ(rom.size(), 0x80000u);
#ifdef KX_EXPECTED_FILE
    const std::string expected = kxtest::read_text(KX_EXPECTED_FILE);
#else
    const kxtest::RunResult native = kxtest::run_command({KX_NATIVE_EXE});
    ASSERT_EQ(native.status, 0);
    const std::string expected = native.out;
#endif
    kxtest::power_on_with_rom(rom);
    ASSERT_EQ(bios_backend_find_image(0x80000, testbios_backend.descriptor->crc32), &testbios_backend);
    const uint64_t entered_before = static_dispatch_hits;
    const uint64_t known_before = dispatch_known_hits;
    const uint64_t interpreted_before = interp_insns_run;
    EXPECT_EQ(kxtest::run_guest_from_reset(&testbios_backend), expected);
    EXPECT_GT(sched_current_cycle(), 0u);
    // The BIOS and the program ran as translated code: bodies were entered
    // through the table and by the program's calls, and the interpreter ran
    // no instruction.
    EXPECT_GT(static_dispatch_hits - entered_before, 0u);
    EXPECT_GT(dispatch_known_hits - known_before, 0u);
    EXPECT_EQ(interp_insns_run - interpreted_before, 0u);
}

}  // namespace
