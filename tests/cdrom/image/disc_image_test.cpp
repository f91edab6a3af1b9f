// Disc image record: lifecycle, flat files, the volume descriptor, sector
// reads and subchannel Q.
#include <gtest/gtest.h>

#include <cstring>

#include "cdrom/disc_fixtures.h"
#include "cdrom/image/reader/disc_image.h"

namespace {

using kxdisc::Bytes;
namespace fs = std::filesystem;

// Exercises the image record from loading to closing: flat and cue-described files, label and root
// lookup, sector reads by LBA, and the computed subchannel Q. Each test writes its files to a
// temporary directory, loads them, then compares results with the bytes it wrote. Images from
// disc_open are pointers handed back to disc_close, while the other tests load into a record held
// by Loaded. The helper here turns all 12 Q bytes into hex so they can be compared as text.
std::string q_hex(const uint8_t* q) { return kxtest::hex(q, 12); }

using kxdisc::Loaded;

TEST(DiscImage, MissingPathGivesNullAndClosedRecord) {
    EXPECT_EQ(disc_open("/nonexistent/file.bin"), nullptr);
    EXPECT_EQ(disc_open(nullptr), nullptr);
    kxtest::TempDir dir;
    // A directory with a cue sheet's extension must be refused as well, so the name alone cannot
    // decide that a path is loadable.
    fs::create_directories(dir / "folder.cue");
    EXPECT_EQ(disc_open(dir.path().string().c_str()), nullptr);
    EXPECT_EQ(disc_open((dir / "folder.cue").string().c_str()), nullptr);
    disc_close(nullptr);
    Loaded l;
    EXPECT_FALSE(disc_image_load(&l.img, "/nonexistent/file.chd"));
    EXPECT_FALSE(disc_image_is_open(&l.img));
    // After a failed load the queries still answer, with zero or false, so callers may ask without
    // checking for an open image first.
    EXPECT_EQ(disc_image_total_sectors(&l.img), 0u);
    EXPECT_EQ(disc_image_track_count(&l.img), 0);
    EXPECT_EQ(disc_image_track_index1_lba(&l.img, 1), 0);
    uint8_t buf[2352];
    int32_t built = 0;
    EXPECT_FALSE(disc_image_read_data_sector(&l.img, 0, buf));
    EXPECT_FALSE(disc_image_build_subq(&l.img, 0, buf, &built));
}

TEST(DiscImage, CookedIsoWithVolumeDescriptor) {
    kxtest::TempDir dir;
    Bytes iso = kxdisc::make_iso(dir.path());
    kxtest::write_file(dir / "game.ISO", iso);
    DiscImage* img = disc_open((dir / "game.ISO").string().c_str());
    ASSERT_NE(img, nullptr);
    EXPECT_TRUE(disc_image_is_open(img));
    EXPECT_EQ(disc_image_volume_label(img), "MYDISC");  // "MY DISC" padded with spaces
    EXPECT_EQ(disc_image_path(img), (dir / "game.ISO").string());
    // One value packs two: the root directory's LBA in the low 32 bits and its size in bytes in
    // the high 32, here one sector of 2048.
    const uint64_t root = disc_image_root(img);
    EXPECT_NE(uint32_t(root), 0u);
    EXPECT_EQ(uint32_t(root >> 32), 2048u);
    EXPECT_EQ(disc_image_total_sectors(img), iso.size() / 2048);
    ASSERT_EQ(disc_image_track_count(img), 1);
    EXPECT_EQ(img->tracks[0].track, 1);
    EXPECT_EQ(img->tracks[0].type, 0);
    EXPECT_EQ(img->tracks[0].index1_lba, 0);
    EXPECT_EQ(img->tracks[0].first_lba, 0);
    // Track numbers the image does not have give 0, the same value as a real start at LBA 0, so
    // the result alone cannot show that a track exists.
    EXPECT_EQ(disc_image_track_index1_lba(img, 2), 0);
    EXPECT_EQ(disc_image_track_type(img, 7), 0);
    EXPECT_EQ(disc_image_track_first_lba(img, 99), 0);

    uint8_t data[2048], raw[2352];
    // ISO 9660 puts the first volume descriptor in sector 16, which is byte 32768 of a cooked
    // file.
    ASSERT_TRUE(disc_image_read_data_sector(img, 16, data));
    EXPECT_EQ(std::memcmp(data, &iso[16 * 2048], 2048), 0);
    EXPECT_FALSE(disc_image_read_raw_sector(img, 16, raw));  // no raw sectors in a cooked file
    const uint32_t leadout = disc_image_total_sectors(img);
    // The leadout is one past the last sector, so it must fail while the sector before it still
    // has an extent.
    EXPECT_FALSE(disc_image_read_data_sector(img, leadout, data));
    EXPECT_EQ(disc_image_extent_at(img, leadout), nullptr);
    ASSERT_NE(disc_image_extent_at(img, leadout - 1), nullptr);
    disc_close(img);
}

TEST(DiscImage, RawBinReadsUserDataAtByte24) {
    kxtest::TempDir dir;
    Bytes iso = kxdisc::make_iso(dir.path());
    Bytes bin = kxdisc::iso_to_mode2(iso);
    kxtest::write_file(dir / "game.bin", bin);
    Loaded l;
    ASSERT_TRUE(disc_image_load(&l.img, (dir / "game.bin").string()));
    EXPECT_TRUE(l.img.files.at(0).raw);
    EXPECT_EQ(l.img.volume_label, "MYDISC");
    uint8_t data[2048], raw[2352];
    // Covers the first sector, the volume descriptor, one after it and the last, so a wrong stride
    // or end check shows up.
    for (uint32_t lba : {0u, 16u, 20u, uint32_t(iso.size() / 2048 - 1)}) {
        ASSERT_TRUE(disc_image_read_data_sector(&l.img, lba, data)) << lba;
        // User data follows 12 sync, 4 header and 8 subheader bytes, hence 24; the stride stays
        // 2352 for the whole raw sector.
        EXPECT_EQ(std::memcmp(data, &bin[size_t(lba) * 2352 + 24], 2048), 0);
        ASSERT_TRUE(disc_image_read_raw_sector(&l.img, lba, raw));
        EXPECT_EQ(std::memcmp(raw, &bin[size_t(lba) * 2352], 2352), 0);
    }
}

TEST(DiscImage, FlatFilesOfOddSizes) {
    kxtest::TempDir dir;
    // Cooked, not a whole number of sectors: only whole sectors map.
    kxtest::write_file(dir / "odd.img", Bytes(2048 * 3 + 100, 0x11));
    // Ten bytes: cooked, maps nothing, still loads; no descriptor.
    kxtest::write_file(dir / "tiny.bin", Bytes(10, 0));
    Loaded a, b;
    ASSERT_TRUE(disc_image_load(&a.img, (dir / "odd.img").string()));
    // The file has 6244 bytes, which gives three whole sectors and 100 bytes left over. It ends
    // before sector 16, so no label or root can be found.
    EXPECT_EQ(disc_image_total_sectors(&a.img), 3u);
    EXPECT_TRUE(a.img.volume_label.empty());
    EXPECT_EQ(disc_image_root(&a.img), 0u);
    ASSERT_TRUE(disc_image_load(&b.img, (dir / "tiny.bin").string()));
    EXPECT_EQ(disc_image_total_sectors(&b.img), 0u);
    // A track is listed even when no sector maps, so a track count above 0 does not mean there is
    // anything to read.
    EXPECT_EQ(disc_image_track_count(&b.img), 1);
    kxtest::write_file(dir / "empty.bin", {});
    // Zero bytes is refused, unlike the ten-byte file above, which loads.
    EXPECT_EQ(disc_open((dir / "empty.bin").string().c_str()), nullptr);
}

TEST(DiscImage, ReadAfterShortReadAtEndOfTruncatedFile) {
    kxtest::TempDir dir;
    Bytes bin(2352 * 4, 0);
    // Just the first sector gets the sync pattern, and that is enough for the file to be read in
    // raw sectors.
    std::memcpy(bin.data(), "\x00\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x00", 12);
    bin[2352 * 2 + 30] = 0x5A;
    kxtest::write_file(dir / "t.bin", bin);
    Loaded l;
    ASSERT_TRUE(disc_image_load(&l.img, (dir / "t.bin").string()));
    // Must come after the load, which has already counted four sectors. Sector 3 therefore passes
    // the range check but has only 100 bytes left, so the read itself fails.
    fs::resize_file(dir / "t.bin", 2352 * 3 + 100);  // truncated under the open stream
    uint8_t raw[2352];
    EXPECT_FALSE(disc_image_read_raw_sector(&l.img, 3, raw));
    // Reading an earlier sector after the failure proves that the stream's end-of-file state does
    // not spoil later reads.
    ASSERT_TRUE(disc_image_read_raw_sector(&l.img, 2, raw));
    EXPECT_EQ(raw[30], 0x5A);
}

TEST(DiscImage, LoadingSecondImageClosesTheFirst) {
    kxtest::TempDir dir;
    kxtest::write_file(dir / "a.iso", Bytes(2048 * 20, 1));
    kxtest::write_file(dir / "b.iso", Bytes(2048 * 5, 2));
    Loaded l;
    ASSERT_TRUE(disc_image_load(&l.img, (dir / "a.iso").string()));
    ASSERT_TRUE(disc_image_load(&l.img, (dir / "b.iso").string()));
    // A second load replaces the file list instead of adding to it; the sizes of 20 and 5 sectors
    // tell the images apart.
    ASSERT_EQ(l.img.files.size(), 1u);
    EXPECT_EQ(l.img.files[0].path, (dir / "b.iso").string());
    EXPECT_EQ(disc_image_total_sectors(&l.img), 5u);
    // A failed load also drops the image that was open before, so the record cannot be relied on
    // to keep its old disc.
    EXPECT_FALSE(disc_image_load(&l.img, (dir / "missing.iso").string()));
    EXPECT_TRUE(l.img.files.empty());
    EXPECT_FALSE(l.img.open);
}

TEST(DiscImage, SubchannelQ) {
    kxtest::TempDir dir;
    kxtest::write_file(dir / "d.bin", {});
    // Growing an empty file gives zero-filled sectors, which will do because the Q bytes depend on
    // the layout, not on sector contents.
    fs::resize_file(dir / "d.bin", 1000 * 2352);
    kxtest::write_file(dir / "a.bin", {});
    fs::resize_file(dir / "a.bin", 500 * 2352);
    kxtest::write_text(dir / "d.cue",
                       "FILE \"d.bin\" BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\n"
                       "FILE \"a.bin\" BINARY\n TRACK 02 AUDIO\n INDEX 01 00:00:00\n");
    Loaded l;
    ASSERT_TRUE(disc_image_load(&l.img, (dir / "d.cue").string()));
    struct Case {
        uint32_t lba;
        const char* q;
    };
    // Control, track, index, relative MSF, absolute MSF, 0, inverted CRC-16.
    const Case cases[] = {
        {0, "410101000000000200003020"},
        {990, "41010100131500151500" },
        {1075, "01020100010000162500"},
        {1000, "01020100000000152500"},
    };
    for (const Case& c : cases) {
        uint8_t q[12];
        int32_t built = 0;
        ASSERT_TRUE(disc_image_build_subq(&l.img, c.lba, q, &built));
        EXPECT_EQ(built, 1);
        // Comparing only as many digits as the case gives lets most cases omit the CRC; the first
        // lists all 12 bytes.
        EXPECT_EQ(q_hex(q).substr(0, std::strlen(c.q)), c.q) << c.lba;
    }
    // The CRC bytes: recompute over bytes 0-9 with the stated polynomial.
    uint8_t q[12];
    int32_t built = 0;
    ASSERT_TRUE(disc_image_build_subq(&l.img, 1075, q, &built));
    // The register starts at 0 and takes the bytes high bit first; another seed would give a
    // different result.
    uint16_t crc = 0;
    for (int i = 0; i < 10; ++i) {
        crc ^= uint16_t(q[i] << 8);
        for (int k = 0; k < 8; ++k) crc = (crc & 0x8000) ? uint16_t((crc << 1) ^ 0x1021) : uint16_t(crc << 1);
    }
    // Byte 10 is read as the low half. The XOR inverts just 16 bits, whereas ~crc would be
    // promoted to int and never match.
    EXPECT_EQ(q[10] | (q[11] << 8), crc ^ 0xFFFF);
    EXPECT_FALSE(disc_image_build_subq(&l.img, 0, nullptr, &built));
}

}  // namespace
