// The open BIOS translated into the program: registered as the bundled
// backend, identified by the image it was built from, and bootable.
#include <gtest/gtest.h>

#include <cstring>

#include "common/test_util.h"
#include "config/shared/checksum.h"
#include "modules/bios_backend.h"
#include "tests/modules/runtime_doubles.h"

namespace {

using doubles::st;

TEST(BundledBios, RegisteredAndIdentifiedByItsImage) {
    const std::vector<uint8_t> rom = kxtest::read_file(KX_OPEN_BIOS_ROM);
    ASSERT_EQ(rom.size(), 0x80000u);
    const BiosBackend* b = bios_backend_find_bundled();
    ASSERT_NE(b, nullptr);
    const BiosModuleDescriptor* d = b->descriptor;
    EXPECT_STREQ(d->image_id, "OPENBIOS");
    EXPECT_EQ(d->bundled, 1u);
    EXPECT_EQ(d->size, 0x80000u);
    EXPECT_EQ(d->crc32, crc32(rom.data(), rom.size()));
    uint32_t sum = 0;
    for (size_t i = 0; i < rom.size(); i += 4) {
        uint32_t w;
        std::memcpy(&w, &rom[i], 4);
        sum += w;
    }
    EXPECT_EQ(d->image_wordsum, sum);
    uint8_t digest[32];
    sha256_oneshot(rom.data(), rom.size(), digest);
    EXPECT_EQ(std::string(d->sha256), kxtest::hex(digest, 32));
    EXPECT_EQ(bios_backend_find_image(d->size, d->crc32), b);
    EXPECT_EQ(bios_backend_find_image(d->size, d->crc32 ^ 1), nullptr);
    EXPECT_EQ(bios_backend_find("OPENBIOS"), b);
    EXPECT_EQ(bios_backend_have_retail(), 0);
}

TEST(BundledBios, BootsAndSaysWhenThereIsNoProgram) {
    const std::vector<uint8_t> rom = kxtest::read_file(KX_OPEN_BIOS_ROM);
    CpuState cpu{};
    doubles::reset(&cpu);
    st.rom = &rom;
    st.log_calls = false;
    st.poll_limit = 5'000'000;
    cpu.cop0[COP0_SR] = kResetSr;
    ASSERT_EQ(activate_bios_backend(bios_backend_find_bundled()), 1);
    bios_backend_dispatch(&cpu, kResetPc);
    // The kernel's word goes to the host's log, not to the console; the run
    // ends with status 1.
    EXPECT_EQ(st.notes, "kestrelix open BIOS: no program to start\n");
    EXPECT_EQ(st.tty, "");
    EXPECT_EQ(st.exit_code, 1);
    EXPECT_EQ(cpu.pc, 0u);
}

}  // namespace
