// The open BIOS, translated with a guest program in its slot, boots from
// reset on the test machine: memory control, vectors and call tables are
// installed, the program is copied and started, and its console output
// reaches the tty capture through the BIOS's character routine. The output
// must equal that of the same C program built for the host.
#include <gtest/gtest.h>

#include "common/test_util.h"
#include "config/shared/checksum.h"
#include "core/time/clock.h"
#include "modules/dispatch.h"
#include "tests/modules/runtime_doubles.h"

// The translated module under test; each program's test binary links its own.
extern const BiosBackend testbios_backend;

namespace {

using doubles::st;

class KX_BOOT_FIXTURE : public ::testing::Test {
protected:
    void SetUp() override {
        rom = kxtest::read_file(KX_BOOT_ROM);
        ASSERT_EQ(rom.size(), 0x80000u);
        doubles::reset(&cpu);
        st.rom = &rom;
        st.log_calls = false;
        st.poll_limit = 20'000'000;
        st.syscall_exception = true;
        cpu.pc = 0xBFC00000u;
        cpu.cop0[COP0_SR] = kResetSr;
    }
    std::vector<uint8_t> rom;
    CpuState cpu{};
};

TEST_F(KX_BOOT_FIXTURE, ProgramRunsFromResetAndPrintsWhatNativeCodePrints) {
#ifdef KX_EXPECTED_FILE
    const std::string expected = kxtest::read_text(KX_EXPECTED_FILE);
#else
    const kxtest::RunResult native = kxtest::run_command({KX_NATIVE_EXE});
    ASSERT_EQ(native.status, 0);
    const std::string expected = native.out;
#endif
    ASSERT_FALSE(expected.empty());
    testbios_backend.dispatch(&cpu, 0xBFC00000u);
    EXPECT_EQ(st.tty, expected);
    EXPECT_EQ(cpu.pc, 0u);  // exit hands control back to the host
    EXPECT_EQ(dispatch_depth, 0);
    EXPECT_EQ(guest_clock.pending_hold, 0);
}

TEST_F(KX_BOOT_FIXTURE, KernelStateAfterBoot) {
    testbios_backend.dispatch(&cpu, 0xBFC00000u);
    // The call vectors hold the jump form the dispatcher emulates.
    for (uint32_t v : {0xA0u, 0xB0u, 0xC0u}) {
        EXPECT_EQ(doubles::ram_word(v) & 0xFFFF0000u, 0x3C080000u) << std::hex << v;
        EXPECT_EQ(doubles::ram_word(v + 4) & 0xFFFF0000u, 0x25080000u);
        EXPECT_EQ(doubles::ram_word(v + 8), 0x01000008u);
        EXPECT_EQ(doubles::ram_word(v + 12), 0u);
    }
    // The exception stub jumps through k0 to the ROM handler.
    EXPECT_EQ(doubles::ram_word(0x80) & 0xFFFF0000u, 0x3C1A0000u);
    EXPECT_EQ(doubles::ram_word(0x88), 0x03400008u);
    // putchar in both tables is a ROM routine; unused slots return 0.
    EXPECT_EQ(doubles::ram_word(0x200 + 4 * 0x3C) >> 20, 0xBFCu);
    EXPECT_EQ(doubles::ram_word(0x500 + 4 * 0x3D), doubles::ram_word(0x200 + 4 * 0x3C));
    EXPECT_EQ(doubles::ram_word(0x100), 0x80001000u);  // thread 0 runs
    EXPECT_EQ(testbios_backend.descriptor->size, 0x80000u);
    EXPECT_EQ(testbios_backend.descriptor->crc32, crc32(rom.data(), rom.size()));
}

}  // namespace
