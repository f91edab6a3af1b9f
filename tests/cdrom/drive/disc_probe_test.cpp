// The disc check of the same small disc as an ISO, a cue/bin of raw Mode 2
// sectors and a CHD: the ID and region from SYSTEM.CNF (or the licence
// text), with or without an expected ID, the volume label, the expected-ID
// search, the CRC, the netplay requirements, and which file a selected path
// mounts as.
#include <gtest/gtest.h>

#include <cstring>

#include "cdrom/boot/disc_probe.h"
#include "common/test_util.h"
#include "config/shared/checksum.h"
#include "tests/cdrom/disc_fixtures.h"

namespace fs = std::filesystem;

namespace {

// Builds one small disc in dir and returns the path a test should select. The kinds build on each
// other: the ISO comes first, then game.bin and game.cue are made from it, then the CHD from the
// cue. File names are fixed, so a dir holds one disc at a time.
fs::path make_disc(const fs::path& dir, const char* kind) {
    fs::create_directories(dir / "tree");
    // The boot line and the file name written next carry the same serial. SLES_123.45 is what the
    // tests expect back as the ID SLES-12345 with region PAL.
    kxtest::write_text(dir / "tree" / "SYSTEM.CNF", "BOOT = cdrom:\\SLES_123.45;1\r\nSTACK = 801FFF00\r\n");
    kxtest::write_file(dir / "tree" / "SLES_123.45", kxtest::random_bytes(5000, 7));
    const fs::path iso = dir / "game.iso";
    auto r = kxtest::run_command({"genisoimage", "-quiet", "-V", "KX TEST", "-o", iso.string(), (dir / "tree").string()},
                                 true);
    // EXPECT rather than ASSERT, because a fatal assertion needs a function that returns void. If
    // the tool fails, its output is printed and the helper carries on.
    EXPECT_EQ(r.status, 0) << r.out;
    if (std::string(kind) == "iso") return iso;
    kxtest::write_file(dir / "game.bin", kxdisc::iso_to_mode2(kxtest::read_file(iso)));
    kxtest::write_text(dir / "game.cue", "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    // Returns the track file, not the sheet, so this kind also covers finding game.cue from
    // game.bin. A test that wants the sheet itself builds the path, as
    // CueSheetGivesTheRegionOfItsDataTrack does.
    if (std::string(kind) == "cue") return dir / "game.bin";
    return kxdisc::make_chd(dir / "game.cue", dir / "game.chd");
}

}  // namespace

TEST(DiscProbe, IdRegionLabelAndChecksFromEveryImageKind) {
    for (const char* kind : {"iso", "cue", "chd"}) {
        SCOPED_TRACE(kind);
        // A fresh directory per kind keeps the cue sheet or image of one round from lying beside
        // the next round's disc.
        kxtest::TempDir dir;
        const fs::path disc = make_disc(dir.path(), kind);
        // The expected ID is given in lower case with a dash, while the disc spells it
        // SLES_123.45. Finding it therefore requires a comparison that ignores case and
        // punctuation. This is also the one call here that passes true as the fifth argument, and
        // the one whose CRC is checked.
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
        // For an ISO or a bin, the CRC must equal that of the selected file's own bytes. For a CHD
        // the test asks no more than that a CRC was computed.
        if (std::string(kind) != "chd") {
            const auto bytes = kxtest::read_file(disc);
            EXPECT_EQ(d.image_crc32, crc32(bytes.data(), bytes.size()));
        }
        // As a session asks at every start: no expected ID, the ID from
        // SYSTEM.CNF without the scan of the image's first sectors.
        const DiscInspection plain = disc_inspect(disc.string(), "", 0, false, false, nullptr);
        EXPECT_EQ(plain.game_id, "SLES-12345");
        EXPECT_EQ(plain.region, "PAL");
        EXPECT_EQ(plain.volume_label, "KX TEST");
        EXPECT_FALSE(plain.expected_id_given);
        EXPECT_EQ(plain.error, "");
    }
}

TEST(DiscProbe, BadImagesAndNetplayRequirements) {
    kxtest::TempDir dir;
    // 40000 bytes reach past sector 16, where ISO9660 keeps its first volume descriptor, in both
    // layouts: it ends at byte 34816 with 2048-byte sectors and at 39984 with 2352-byte ones. The
    // header is thus missing because the content is noise, not because the file is short.
    kxtest::write_file(dir / "noise.bin", kxtest::random_bytes(40000, 3));
    const DiscInspection none = disc_inspect((dir / "missing.iso").string(), "SCUS-00001", 0, false, false, nullptr);
    EXPECT_FALSE(none.image_opened);
    EXPECT_FALSE(none.netplay_ok);
    EXPECT_EQ(none.error, "Could not open the disc image or its CUE-referenced BIN file.");
    const DiscInspection noise = disc_inspect((dir / "noise.bin").string(), "SCUS-00001", 0, false, false, nullptr);
    EXPECT_TRUE(noise.image_opened);
    EXPECT_FALSE(noise.iso_found);
    // Noise holds no ID to read, so the region here follows from the expected ID SCUS-00001 passed
    // in.
    EXPECT_EQ(noise.region, "NTSC-U");
    EXPECT_EQ(noise.error, "No ISO9660 CD001 header was found at the standard PS1 disc locations.");

    const fs::path iso = make_disc(dir.path(), "iso");
    // Every row is tried on the same one-track ISO. The first asks for nothing and each later row
    // sets one requirement, so each message has a single cause. A required track count of 0 means
    // no requirement, since the disc's count of 1 does not trip it. The null message marks the
    // lead-out row, whose text contains a number known only after the inspection.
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
        // The flag and the message must agree: netplay is allowed exactly when there is nothing to
        // report.
        EXPECT_EQ(d.netplay_ok, expected.empty());
    }
}

// Which file a selected path mounts as: the cue sheet of a dump when the
// player picked one of its track files, a flat image beside a cue sheet
// that does not resolve, and the notice that says so.
TEST(DiscMount, CueSheetsAndTheirTrackFiles) {
    kxtest::TempDir dir;
    const fs::path d = dir.path();
    // One byte per file is enough, because the plans expected below follow from file names and cue
    // text, not from sector contents.
    for (const char* f : {"Game (Track 1).bin", "Game (Track 2).bin", "Lone.img", "Other.bin", "solo.bin", "a1.bin",
                          "a2.bin"})
        kxtest::write_text(d / f, "x");
    // The second FILE name differs in case from the file on disk, yet selecting "Game (Track
    // 2).bin" must still lead to this sheet. Names are therefore matched without regard to case.
    kxtest::write_text(d / "Game.cue",
                       "FILE \"Game (Track 1).bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                       "FILE \"game (track 2).BIN\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n");
    kxtest::write_text(d / "solo.cue", "FILE solo.bin BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    // The data track comes second here, so data_path must be a2.bin. It is chosen by track mode,
    // not by position in the sheet.
    kxtest::write_text(d / "AudioFirst.cue",
                       "FILE a1.bin BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                       "FILE a2.bin BINARY\n  TRACK 02 MODE2/2352\n    INDEX 01 00:00:00\n");
    // Both referenced files are absent, but Lone.img shares the sheet's stem and becomes the
    // fallback. Lost.cue, written next, has no such neighbour, so it stays the mount path and its
    // notice lists the missing names.
    kxtest::write_text(d / "Lone.cue", "FILE \"gone 1.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                                      "FILE \"gone 2.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n");
    kxtest::write_text(d / "Lost.cue", "FILE \"gone 1.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                                      "FILE gone2.bin BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n");
    // Other.bin exists, but the WAVE track keeps the sheet from resolving. Selecting Wave.cue
    // falls back to Other.bin although the stems differ, and selecting Other.bin directly mounts
    // it alone, without a notice.
    kxtest::write_text(d / "Wave.cue", "FILE Other.bin BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                                      "FILE t2.wav WAVE\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n");
    kxtest::write_text(d / "Empty.cue", "REM nothing\n");
    const std::string g = (d / "Game.cue").string();
    // In the rows that do not go through a cue, mount and data are the same path. The
    // found_for_image flag is set when a track file was selected and its sheet took over; the
    // notice about that appears for the two-track Game but not for the single-track solo. Gone.cue
    // and GAME.CHD are deliberately not created: the first gets a notice, the second passes
    // through unchanged.
    const struct {
        const char* given;
        std::string mount, data;
        bool via_cue, found_for_image, fallback;
        std::string notice;
    } cases[] = {
        {"Game.cue", g, (d / "Game (Track 1).bin").string(), true, false, false, ""},
        {"Game (Track 2).bin", g, (d / "Game (Track 1).bin").string(), true, true, false,
         "Mounting \"Game.cue\" instead of \"Game (Track 2).bin\" so the disc's 2 tracks (including CD audio) are "
         "available."},
        {"AudioFirst.cue", (d / "AudioFirst.cue").string(), (d / "a2.bin").string(), true, false, false, ""},
        {"solo.bin", (d / "solo.cue").string(), (d / "solo.bin").string(), true, true, false, ""},
        {"Other.bin", (d / "Other.bin").string(), (d / "Other.bin").string(), false, false, false, ""},
        {"Lone.cue", (d / "Lone.img").string(), (d / "Lone.img").string(), false, false, true,
         "The cue sheet \"Lone.cue\" does not resolve to a usable BINARY payload; falling back to \"Lone.img\". CD "
         "audio tracks described by the cue will not be available."},
        {"Wave.cue", (d / "Other.bin").string(), (d / "Other.bin").string(), false, false, true,
         "The cue sheet \"Wave.cue\" does not resolve to a usable BINARY payload; falling back to \"Other.bin\". CD "
         "audio tracks described by the cue will not be available."},
        {"Lost.cue", (d / "Lost.cue").string(), (d / "Lost.cue").string(), false, false, false,
         "The cue sheet \"Lost.cue\" references files that are not next to it: \"gone 1.bin\", \"gone2.bin\"."},
        {"Empty.cue", (d / "Empty.cue").string(), (d / "Empty.cue").string(), false, false, false,
         "The cue sheet \"Empty.cue\" names no FILE."},
        {"Gone.cue", (d / "Gone.cue").string(), (d / "Gone.cue").string(), false, false, false,
         "The cue sheet \"Gone.cue\" could not be read."},
        {"GAME.CHD", (d / "GAME.CHD").string(), (d / "GAME.CHD").string(), false, false, false, ""},
    };
    // The rows give bare file names, so the working directory must be d before the loop for the
    // absolute paths to match. Being declared after dir, this object is destroyed before it.
    kxtest::ScopedCwd cwd(d);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        const DiscMountPlan p = disc_mount(c.given);  // relative: made absolute
        EXPECT_EQ(p.requested_path, (d / c.given).string());
        EXPECT_EQ(p.mount_path, c.mount);
        EXPECT_EQ(p.data_path, c.data);
        EXPECT_EQ(p.via_cue, c.via_cue);
        EXPECT_EQ(p.cue_found_for_image, c.found_for_image);
        EXPECT_EQ(p.cue_fallback, c.fallback);
        EXPECT_EQ(p.notice, c.notice);
    }
    // An empty selection becomes the working directory with a trailing separator, which is what
    // joining an empty path produces. It relies on cwd still being in scope.
    EXPECT_EQ(disc_mount("").mount_path, (fs::current_path() / "").string());
}

// A cue/bin dump keeps its region: the data file, not the cue text, is the
// one scanned, so a PAL disc given by its cue sheet reports "PAL".
TEST(DiscProbe, CueSheetGivesTheRegionOfItsDataTrack) {
    kxtest::TempDir dir;
    make_disc(dir.path(), "cue");
    const DiscInspection d = disc_inspect((dir / "game.cue").string(), "", 0, false, false, nullptr);
    EXPECT_TRUE(d.via_cue);
    EXPECT_TRUE(d.iso_found);
    EXPECT_EQ(d.game_id, "SLES-12345");
    EXPECT_EQ(d.region, "PAL");
    EXPECT_EQ(d.error, "");
}

// A disc whose boot program carries no serial: the region comes from the
// licence text in sector 4 (system area), as the drive reports the region
// pressed into the disc.
TEST(DiscProbe, RegionFromTheLicenceTextWhenTheProgramHasNoSerial) {
    // The spaces inside "Euro pe" and "Amer  ica" matter: a plain search for the whole word would
    // miss them, yet both must yield their region. Text without a licence gives an empty region.
    const struct {
        const char* licence;
        const char* region;
    } cases[] = {
        {"          Licensed  by          Sony Computer Entertainment Euro pe   ", "PAL"},
        {"          Licensed  by          Sony Computer Entertainment Amer  ica ", "NTSC-U"},
        {"          Licensed  by          Sony Computer Entertainment Inc.", "NTSC-J"},
        {"homebrew", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.region);
        kxtest::TempDir dir;
        const fs::path tree = dir / "tree";
        fs::create_directories(tree);
        // MAIN.EXE holds no serial, so game_id stays empty and the region cannot be derived from
        // an ID.
        kxtest::write_text(tree / "SYSTEM.CNF", "BOOT = cdrom:\\MAIN.EXE;1\r\n");
        kxtest::write_file(tree / "MAIN.EXE", kxtest::random_bytes(3000, 5));
        // The system area is the 16 sectors of 2048 bytes before the volume descriptors. The text
        // goes at byte 8192, the start of sector 4, and the -G option places this file at the
        // front of the image.
        std::vector<uint8_t> system_area(16 * 2048, 0);
        std::memcpy(&system_area[4 * 2048], c.licence, std::strlen(c.licence));
        kxtest::write_file(dir / "system.bin", system_area);
        const fs::path iso = dir / "game.iso";
        auto r = kxtest::run_command(
            {"genisoimage", "-quiet", "-G", (dir / "system.bin").string(), "-o", iso.string(), tree.string()}, true);
        ASSERT_EQ(r.status, 0) << r.out;
        const DiscInspection d = disc_inspect(iso.string(), "", 0, false, false, nullptr);
        EXPECT_EQ(d.game_id, "");
        EXPECT_EQ(d.region, c.region);
    }
}

// The TOC fingerprint names the track layout, whatever file holds it: the
// canonical text of a two-track disc (data, then audio with a pregap), the
// same value from its cue sheet and from its CHD, another value for a disc
// one sector longer.
TEST(DiscProbe, TocFingerprintNamesTheTrackLayout) {
    kxtest::TempDir dir;
    const fs::path root = dir.path();
    // Writes a two-file dump with the given number of data sectors and inspects it through its
    // cue. The stem keeps the dumps apart in the shared directory. The data sectors are blank,
    // without a filesystem, so the checks below stay with the TOC fields.
    auto fingerprint_of = [&](uint32_t data_sectors, const std::string& stem) {
        Bytes data;
        for (uint32_t lba = 0; lba < data_sectors; ++lba) {
            uint8_t user[2048] = {};
            const Bytes sector = kxdisc::mode2_form1_sector(lba, user);
            data.insert(data.end(), sector.begin(), sector.end());
        }
        kxtest::write_file(root / (stem + "1.bin"), data);
        kxtest::write_file(root / (stem + "2.bin"), kxdisc::audio_sectors(300, 5));
        kxtest::write_text(root / (stem + ".cue"), "FILE \"" + stem + "1.bin\" BINARY\n  TRACK 01 MODE2/2352\n"
                                                  "    INDEX 01 00:00:00\nFILE \"" + stem + "2.bin\" BINARY\n"
                                                  "  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:02:00\n");
        return disc_inspect((root / (stem + ".cue")).string(), "", 0, false, false, nullptr);
    };
    const DiscInspection d = fingerprint_of(40, "a");
    ASSERT_TRUE(d.toc_opened) << d.error;
    ASSERT_EQ(d.track_count, 2);
    // With 40 data sectors, the second file begins at sector 40. Its INDEX 01 at 00:02:00 is 2 ×
    // 75 = 150 sectors further on, hence start=190. The pregap field is 40, the sector where INDEX
    // 00 falls, not the gap's length of 150. The hash covers this text byte for byte, including
    // the final newline.
    const std::string text = "kestrelix-toc-v1\ntracks=2\nleadout=" + std::to_string(d.leadout_lba) +
                             "\nt=1,a=0,start=0,pregap=0\nt=2,a=1,start=190,pregap=40\n";
    uint8_t digest[32];
    sha256_oneshot(text.data(), text.size(), digest);
    std::string hex;
    // Lower-case hex, high half of each byte first: 0xA7 becomes "a7".
    for (const uint8_t b : digest) {
        static const char* const digits = "0123456789abcdef";
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    // 40 data sectors plus 300 audio sectors.
    EXPECT_EQ(d.leadout_lba, 340u);
    EXPECT_EQ(d.toc_fingerprint, hex);
    // One more data sector shifts the second track and the lead-out to 341, so the hashed text and
    // its digest change.
    EXPECT_NE(fingerprint_of(41, "b").toc_fingerprint, d.toc_fingerprint);
    // Where chdman is not installed, the CHD comparison is skipped and the test can still pass.
    if (kxdisc::have_tool("chdman")) {
        const fs::path chd = kxdisc::make_chd(root / "a.cue", root / "a.chd");
        EXPECT_EQ(disc_inspect(chd.string(), "", 0, false, false, nullptr).toc_fingerprint, d.toc_fingerprint);
    }
}
