// The text image guard of the boot executable: a local EXE, else the boot
// file that the disc's SYSTEM.CNF names, found on an ISO made by genisoimage.
#include <gtest/gtest.h>

#include <string>

#include "common/test_util.h"
#include "host/session/session.h"

namespace {

std::string guard(const std::string& exe, const std::string& disc) {
    testing::internal::CaptureStdout();
    arm_text_image_guard(exe, 0x80010000u, disc);
    return testing::internal::GetCapturedStdout();
}

const std::string kWarning =
    "kestrelix: WARNING: text image guard NOT armed (no local EXE, no disc boot EXE) — native text dispatch will be "
    "conservative\n";

TEST(TextGuard, BootNameFromSystemCnf) {
    struct Case {
        std::string text, name;
    } cases[] = {
        {"BOOT = CDROM:\\Main.Exe;1\r\nTCB = 4\r\n", "Main.Exe"},
        {"boot=cdrom:\\\\dir\\SLUS_000.01;1", "SLUS_000.01"},
        {"BOOT = cdrom:/x/y/GAME.EXE ", "GAME.EXE"},
        {"BOOT = disk:\\MAIN.EXE;1", ""},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(system_cnf_boot_name(c.text.data(), c.text.size()), c.name) << c.text;
    const std::string nul("BOOT = cdrom:AB\0CD", 18);
    EXPECT_EQ(system_cnf_boot_name(nul.data(), nul.size()), "AB");
}

TEST(TextGuard, LocalExeThenDiscBootFile) {
    kxtest::TempDir dir;
    kxtest::write_file(dir / "local.exe", kxtest::random_bytes(2048 + 512, 1));
    EXPECT_EQ(guard((dir / "local.exe").string(), ""),
              "kestrelix: text image guard armed (0x80010000..0x80010200, local EXE)\n");
    // A local EXE of exactly its header is not used; without a disc nothing is armed.
    kxtest::write_file(dir / "header.exe", kxtest::random_bytes(2048, 2));
    EXPECT_EQ(guard((dir / "header.exe").string(), ""), kWarning);

    std::filesystem::create_directories(dir / "iso");
    kxtest::write_text(dir / "iso" / "SYSTEM.CNF", "BOOT = cdrom:\\MAIN.EXE;1\r\nTCB = 4\r\n");
    kxtest::write_file(dir / "iso" / "MAIN.EXE", kxtest::random_bytes(2048 + 4096, 3));
    const std::string iso = (dir / "disc.iso").string();
    const kxtest::RunResult mk =
        kxtest::run_command({"genisoimage", "-quiet", "-o", iso, (dir / "iso").string()}, true);
    ASSERT_EQ(mk.status, 0) << mk.out;
    // The local EXE's name is not on the disc: SYSTEM.CNF names the boot file.
    EXPECT_EQ(guard((dir / "header.exe").string(), iso),
              "kestrelix: text image guard armed (0x80010000..0x80011000, disc MAIN.EXE)\n");
    EXPECT_EQ(guard("", iso), "kestrelix: text image guard armed (0x80010000..0x80011000, disc MAIN.EXE)\n");
    EXPECT_EQ(guard("", (dir / "missing.iso").string()), kWarning);
}

}  // namespace
