// The guest toolchain builds R3000 code into a PS-X EXE the BIOS can load.
#include <gtest/gtest.h>

#include <cstring>

#include "common/test_util.h"

namespace {

uint32_t le32(const std::vector<uint8_t>& b, size_t off)
{
    return uint32_t(b[off]) | uint32_t(b[off + 1]) << 8 | uint32_t(b[off + 2]) << 16 |
           uint32_t(b[off + 3]) << 24;
}

}  // namespace

TEST(GuestToolchain, HelloExeHeader)
{
    auto exe = kxtest::read_file(KX_HELLO_EXE);
    ASSERT_GT(exe.size(), 2048u);
    EXPECT_EQ(std::memcmp(exe.data(), "PS-X EXE", 8), 0);
    const uint32_t pc = le32(exe, 0x10), load = le32(exe, 0x18), size = le32(exe, 0x1C);
    EXPECT_EQ(load, 0x80010000u);
    EXPECT_EQ(size % 2048, 0u);
    EXPECT_EQ(exe.size(), 2048u + size);
    EXPECT_GE(pc, load);
    EXPECT_LT(pc, load + size);
    EXPECT_EQ(le32(exe, 0x30), 0x801FFFF0u);
    // BSS, when present, starts at or after the end of the text.
    if (le32(exe, 0x2C)) {
        EXPECT_GE(le32(exe, 0x28), load + size);
    }

    // The entry point is the ELF's, and the ELF is R3000 code.
    auto r = kxtest::run_command({"mipsel-linux-gnu-readelf", "-h", KX_HELLO_ELF});
    ASSERT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("MIPS R3000"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("mips1"), std::string::npos) << r.out;
    char entry[32];
    std::snprintf(entry, sizeof entry, "0x%x", pc);
    EXPECT_NE(r.out.find(std::string("Entry point address:               ") + entry),
              std::string::npos)
        << r.out;
}

TEST(GuestToolchain, HelloHasOnlyMipsIInstructions)
{
    // Nothing newer than MIPS I may reach the guest: the console's CPU would
    // raise reserved-instruction exceptions on it.
    auto r = kxtest::run_command({"mipsel-linux-gnu-objdump", "-d", "-M", "no-aliases", KX_HELLO_ELF});
    ASSERT_EQ(r.status, 0);
    for (const char* bad : {"\tmul\t", "\tmovn\t", "\tmovz\t", "\tsync", "\tll\t", "\tsc\t"})
        EXPECT_EQ(r.out.find(bad), std::string::npos) << bad;
}
