// The disc check of the same small disc as an ISO, a cue/bin of raw Mode 2
// sectors and a CHD: the ID and region from SYSTEM.CNF, the volume label,
// the expected-ID search, the CRC, and the netplay requirements.
#include <gtest/gtest.h>

#include "cdrom/boot/disc_probe.h"
#include "common/test_util.h"
#include "config/shared/checksum.h"
#include "tests/cdrom/disc_fixtures.h"

namespace fs = std::filesystem;

namespace {

fs::path make_disc(const fs::path& dir, const char* kind) {
    fs::create_directories(dir / "tree");
    kxtest::write_text(dir / "tree" / "SYSTEM.CNF", "BOOT = cdrom:\\SLES_123.45;1\r\nSTACK = 801FFF00\r\n");
    kxtest::write_file(dir / "tree" / "SLES_123.45", kxtest::random_bytes(5000, 7));
    const fs::path iso = dir / "game.iso";
    auto r = kxtest::run_command({"genisoimage", "-quiet", "-V", "KX TEST", "-o", iso.string(), (dir / "tree").string()},
                                 true);
    EXPECT_EQ(r.status, 0) << r.out;
    if (std::string(kind) == "iso") return iso;
    kxtest::write_file(dir / "game.bin", kxdisc::iso_to_mode2(kxtest::read_file(iso)));
    kxtest::write_text(dir / "game.cue", "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    if (std::string(kind) == "cue") return dir / "game.bin";
    return kxdisc::make_chd(dir / "game.cue", dir / "game.chd");
}

}  // namespace

TEST(DiscInspect, IdRegionLabelAndChecksFromEveryImageKind) {
    for (const char* kind : {"iso", "cue", "chd"}) {
        SCOPED_TRACE(kind);
        kxtest::TempDir dir;
        const fs::path disc = make_disc(dir.path(), kind);
        const DiscInspection d = disc_inspect(disc.string(), "sles-12345", 0, false, true, nullptr);
        EXPECT_TRUE(d.image_opened);
        EXPECT_TRUE(d.iso_found);
        EXPECT_TRUE(d.toc_opened);
        EXPECT_EQ(d.volume_label, "KX TEST");
        EXPECT_EQ(d.game_id, "SLES-12345");
        EXPECT_EQ(d.region, "PAL");
        EXPECT_TRUE(d.expected_id_given);
        EXPECT_TRUE(d.expected_id_found);
        EXPECT_EQ(d.track_count, 1);
        EXPECT_TRUE(d.crc_computed);
        EXPECT_EQ(d.error, "");
        if (std::string(kind) != "chd") {
            const auto bytes = kxtest::read_file(disc);
            EXPECT_EQ(d.image_crc32, crc32(bytes.data(), bytes.size()));
        }
    }
}

TEST(DiscInspect, BadImagesAndNetplayRequirements) {
    kxtest::TempDir dir;
    kxtest::write_file(dir / "noise.bin", kxtest::random_bytes(40000, 3));
    const DiscInspection none = disc_inspect((dir / "missing.iso").string(), "SCUS-00001", 0, false, false, nullptr);
    EXPECT_FALSE(none.image_opened);
    EXPECT_FALSE(none.netplay_ok);
    EXPECT_EQ(none.error, "Could not open the disc image or its CUE-referenced BIN file.");
    const DiscInspection noise = disc_inspect((dir / "noise.bin").string(), "SCUS-00001", 0, false, false, nullptr);
    EXPECT_TRUE(noise.image_opened);
    EXPECT_FALSE(noise.iso_found);
    EXPECT_EQ(noise.region, "NTSC-U");
    EXPECT_EQ(noise.error, "No ISO9660 CD001 header was found at the standard PS1 disc locations.");

    const fs::path iso = make_disc(dir.path(), "iso");
    const struct {
        DiscMountOptions options;
        const char* message;
    } cases[] = {
        {{}, ""},
        {{true, 0, false, 0, ""}, "Netplay requires the full .cue (with all track files), not a bare .bin / incomplete dump."},
        {{false, 2, false, 0, ""}, "Disc has 1 track(s); netplay requires 2 (use the supported multi-track .cue dump)."},
        {{false, 0, true, 1, ""}, nullptr},
        {{false, 0, false, 0, "abc"}, "Disc TOC fingerprint does not match this build's required dump."},
    };
    for (const auto& c : cases) {
        const DiscInspection d = disc_inspect(iso.string(), "", 0, false, false, &c.options);
        const std::string expected =
            c.message ? c.message : "Disc lead-out LBA " + std::to_string(d.leadout_lba) + " != required 1.";
        EXPECT_EQ(d.netplay_message, expected);
        EXPECT_EQ(d.netplay_ok, expected.empty());
    }
}
