// Donor discs read through the disc readers: a raw Mode 2 image, a cooked
// ISO, and a file looked up inside Mode 2 donor data.
#include <gtest/gtest.h>

#include "mods/plan/plan.h"
#include "tests/cdrom/disc_fixtures.h"

using namespace KestrelixV4;
using kxtest::TempDir;

// A generated ISO is stored both as it is and rewrapped in raw 2352-byte sectors with a cue sheet.
// The reference bytes and digests are computed from that same image, then compared with what
// verify_donor_media returns. The Mode 2 bytes finally serve as input for the path lookups.
TEST(DonorDiscs, Mode2AndCookedImages) {
    TempDir dir;
    const kxdisc::Bytes iso = kxdisc::make_iso(dir.path());
    kxtest::write_file(dir / "game.iso", iso);
    kxtest::write_file(dir / "game.bin", kxdisc::iso_to_mode2(iso));
    kxtest::write_text(dir / "game.cue", "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    const int64_t sectors = int64_t(iso.size() / 2048);

    // The Mode 2 donor bytes: subheader and 2328 bytes of every sector.
    const kxdisc::Bytes raw = kxdisc::iso_to_mode2(iso);
    kxdisc::Bytes mode2;
    // Dropping the first 16 bytes of a sector leaves 2336: sector 1 is copied from offset 2368 up
    // to 4704.
    for (int64_t s = 0; s < sectors; ++s) mode2.insert(mode2.end(), raw.begin() + s * 2352 + 16, raw.begin() + s * 2352 + 2352);
    const std::string mode2_sha = ModPackageManager::sha256_hex(mode2);
    DonorMedia out;
    std::string error;
    ASSERT_TRUE(verify_donor_media((dir / "game.cue").string(), "psx-mode2", sectors * 2336, mode2_sha, out, &error))
        << error;
    EXPECT_EQ(*out, mode2);
    EXPECT_FALSE(verify_donor_media((dir / "game.iso").string(), "psx-mode2", sectors * 2336, mode2_sha, out, &error));
    EXPECT_EQ(error, "donor requires raw Mode-2 sectors (BIN/CUE or raw ISO); cooked ISO loses XA media");
    // The earlier success had filled out, so a refusal must also clear it.
    EXPECT_FALSE(out);

    const std::string iso_sha = ModPackageManager::sha256_hex(iso);
    for (const char* name : {"game.iso", "game.cue"}) {
        ASSERT_TRUE(verify_donor_media((dir / name).string(), "psx-disc", sectors * 2048, iso_sha, out, &error))
            << name << ": " << error;
        EXPECT_EQ(*out, iso);
    }
    // The digest is right and the size is one sector short, so the size check alone has to refuse.
    EXPECT_FALSE(verify_donor_media((dir / "game.iso").string(), "psx-disc", sectors * 2048 - 2048, iso_sha, out, &error));
    EXPECT_EQ(error, "donor data-track size does not match");

    DonorIsoFile file;
    ASSERT_TRUE(find_donor_iso_file(mode2, "data\\file.bin", file));
    EXPECT_EQ(file.size, 5000u);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(read_donor_iso_file(mode2, "/DATA/FILE.BIN", bytes));
    EXPECT_EQ(bytes.size(), 5000u);
    // Case and slash style are tolerated above, but parent steps and directories are not files to
    // look up.
    EXPECT_FALSE(find_donor_iso_file(mode2, "DATA/../SYSTEM.CNF", file));
    EXPECT_FALSE(find_donor_iso_file(mode2, "DATA", file));
}
