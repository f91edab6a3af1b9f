// Disc access for the drive: appended sectors, the track-layout override,
// the read hook and the profiler report.
#include <gtest/gtest.h>

#include <cstring>

#include "cdrom/disc_fixtures.h"
#include "cdrom/image/access/disc_feed.h"
#include "cdrom/image/reader/disc_image.h"
#include "cdrom/session_double.h"

namespace {

using kxdisc::Bytes;
namespace fs = std::filesystem;

// Drives the disc access calls against a small generated image while the global sector feed and
// the session double change what those calls see. SetUp builds a 1000-sector raw file whose
// sectors identify themselves, opens it, and prepares ten appended sectors that reach the feed
// only through append_run. Feed contents have no effect until plan_armed is set, so the feed tests
// fill it first, check the plain answers, then arm it. The feed and the double outlive a test, so
// both are reset before and after it.
class DiscFeed : public ::testing::Test {
protected:
    void SetUp() override {
        kxdisc::reset_session_double();
        disc_sector_feed() = DiscSectorFeed{};
        // 1000 raw sectors; sector n carries n at byte 24 (its user data).
        Bytes bin(1000 * 2352, 0);
        for (uint32_t n = 0; n < 1000; ++n) {
            // The pattern begins with a zero byte, so the copy needs the explicit length 12; a
            // string copy would stop at once.
            std::memcpy(&bin[n * 2352], "\x00\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x00", 12);
            bin[n * 2352 + 15] = 2;
            bin[n * 2352 + 24] = uint8_t(n);
            // Sector numbers go past 255, so the high byte is stored too: sector 300 carries 0x2C,
            // then 0x01.
            bin[n * 2352 + 25] = uint8_t(n >> 8);
        }
        kxtest::write_file(dir_ / "d.bin", bin);
        image_ = disc_open((dir_ / "d.bin").string().c_str());
        ASSERT_NE(image_, nullptr);
        // Ten appended sectors: stored sector k starts with its subheader,
        // then k in the first user byte.
        appended_.assign(10 * 2336, 0);
        for (int k = 0; k < 10; ++k) {
            appended_[size_t(k) * 2336 + 2] = 0x08;
            appended_[size_t(k) * 2336 + 8] = uint8_t(0xA0 + k);
            // A mark in the last stored byte lets the 2336-byte comparison catch a copy that stops
            // early.
            appended_[size_t(k) * 2336 + 2335] = 0x77;
        }
    }
    void TearDown() override {
        disc_close(image_);
        // The feed holds a bare pointer into appended_, so it is emptied before the fixture's
        // members are destroyed.
        disc_sector_feed() = DiscSectorFeed{};
        kxdisc::reset_session_double();
    }
    void append_run() {
        DiscSectorFeed& f = disc_sector_feed();
        f.base_leadout = 1000;
        // The run starts at base_leadout and covers LBAs 1000 to 1009. Resizing appended_ after
        // this would leave the feed's pointer dangling.
        f.appended_runs.push_back({1000, 10, appended_.data()});
    }
    kxtest::TempDir dir_;
    DiscImage* image_ = nullptr;
    Bytes appended_;
};

TEST_F(DiscFeed, AppendedSectorsExtendTheDisc) {
    append_run();
    // Invisible before the disc plan is armed.
    EXPECT_EQ(disc_leadout_lba(image_), 1000u);
    EXPECT_EQ(disc_track_count(image_), 1);
    uint8_t raw[2352], data[2048], q[12];
    EXPECT_EQ(disc_read_raw_sector(image_, 1000, raw, sizeof raw), 0);
    EXPECT_EQ(disc_feed_appended_start(), 0u);

    kxdisc::session_double().plan_armed = true;
    EXPECT_EQ(disc_leadout_lba(image_), 1010u);
    EXPECT_EQ(disc_track_count(image_), 2);
    EXPECT_EQ(disc_track_index1_lba(image_, 2), 1000);
    EXPECT_EQ(disc_track_first_lba(image_, 2), 1000);
    EXPECT_EQ(disc_track_is_audio(image_, 2), 0);
    ASSERT_EQ(disc_read_raw_sector(image_, 1000, raw, sizeof raw), 1);
    // A stored sector has only 2336 of the 2352 bytes, so the first 16 must be built. LBA 1000
    // plus 150 is 1150 frames, or 15 seconds and 25 frames, hence 00 15 25 in BCD before the mode
    // byte 2.
    EXPECT_EQ(kxtest::hex(raw, 16), "00ffffffffffffffffffff0000152502");
    EXPECT_EQ(std::memcmp(raw + 16, appended_.data(), 2336), 0);
    ASSERT_EQ(disc_read_data_sector(image_, 1003, data, sizeof data), 1);
    // LBA 1003 is stored sector 3, and the extra 8 skips its subheader to reach the user data.
    EXPECT_EQ(std::memcmp(data, &appended_[3 * 2336 + 8], 2048), 0);
    int32_t built = 0;
    ASSERT_EQ(disc_read_subq(image_, 1000, q, sizeof q, &built), 1);
    EXPECT_EQ(built, 1);
    EXPECT_EQ(kxtest::hex(q, 10), "41020100000000152500");
    // The last image sector must still report track 1, which pins the track boundary between 999
    // and 1000.
    ASSERT_EQ(disc_read_subq(image_, 999, q, sizeof q, &built), 1);
    EXPECT_EQ(q[1], 0x01);
    EXPECT_EQ(disc_read_raw_sector(image_, 1010, raw, sizeof raw), 0);
    // Image sectors still come from the image.
    ASSERT_EQ(disc_read_data_sector(image_, 300, data, sizeof data), 1);
    EXPECT_EQ(data[0] | (data[1] << 8), 300);
}

TEST_F(DiscFeed, ShortDestinationsNullImagesAndPlainReads) {
    uint8_t buf[2352];
    int32_t built = 0;
    // Each capacity here is one byte under what the call needs: 2048, 2352 and 12.
    EXPECT_EQ(disc_read_data_sector(image_, 0, buf, 2047), 0);
    EXPECT_EQ(disc_read_raw_sector(image_, 0, buf, 2351), 0);
    EXPECT_EQ(disc_read_subq(image_, 0, buf, 11, &built), 0);
    EXPECT_EQ(disc_read_data_sector(image_, 0, nullptr, 2048), 0);
    EXPECT_EQ(disc_track_count(nullptr), 1);
    EXPECT_EQ(disc_leadout_lba(nullptr), 0u);
    EXPECT_EQ(disc_track_index1_lba(nullptr, 1), 0);
    EXPECT_EQ(disc_read_data_sector(nullptr, 0, buf, 2048), 0);
    EXPECT_EQ(disc_leadout_lba(image_), disc_image_total_sectors(image_));
    EXPECT_EQ(disc_read_data_sector(image_, 1000, buf, sizeof buf), 0);

    // Every delivered sector goes through the read hook and the profiler;
    // failed reads reach only the profiler.
    kxdisc::session_double().starv_values.clear();
    kxdisc::session_double().plan_armed = true;
    kxdisc::session_double().edit_xor_first_byte = 0x40;
    ASSERT_EQ(disc_read_data_sector(image_, 5, buf, 2048), 1);
    EXPECT_EQ(buf[0], 5 ^ 0x40);
    EXPECT_EQ(disc_read_raw_sector(image_, 2000, buf, 2352), 0);
    ASSERT_EQ(kxdisc::session_double().cd_hook_calls.size(), 1u);
    EXPECT_EQ(kxdisc::session_double().cd_hook_calls[0].lba, 5u);
    EXPECT_EQ(kxdisc::session_double().cd_hook_calls[0].raw, 0);
    EXPECT_EQ(kxdisc::session_double().cd_hook_calls[0].length, 2048u);
    EXPECT_EQ(kxdisc::session_double().starv_values, (std::vector<uint32_t>{5, 2000}));
}

TEST_F(DiscFeed, TrackLayoutOverride) {
    Bytes audio(1000 * 2352);
    // Each sector is filled with its own number, cut to eight bits, so any byte of a copied sector
    // tells which one it was.
    for (size_t i = 0; i < audio.size(); ++i) audio[i] = uint8_t(i / 2352);
    DiscSectorFeed& f = disc_sector_feed();
    f.override_tracks.push_back({150, 1000, 0, audio.data()});
    // With no data pointer, a row redirects to the image from source_lba on; the row above serves
    // its sectors from memory. Together they end at 1150 + 1000 = 2150, the leadout expected
    // below.
    f.override_tracks.push_back({1150, 1000, 5000, nullptr});
    EXPECT_EQ(disc_toc_track_count(image_), 1);  // not armed yet
    kxdisc::session_double().plan_armed = true;
    EXPECT_EQ(disc_toc_track_count(image_), 3);
    EXPECT_EQ(disc_toc_track_start(image_, 1), 0);
    EXPECT_EQ(disc_toc_track_start(image_, 2), 150);
    EXPECT_EQ(disc_toc_track_start(image_, 3), 1150);
    EXPECT_EQ(disc_toc_track_first_lba(image_, 3), 1150);
    EXPECT_EQ(disc_toc_track_start(image_, 4), 0);
    EXPECT_EQ(disc_toc_leadout(image_), 2150u);
    EXPECT_EQ(disc_toc_track_is_audio(image_, 1), 0);
    EXPECT_EQ(disc_toc_track_is_audio(image_, 2), 1);
    EXPECT_EQ(disc_toc_track_is_audio(image_, 3), 1);
    EXPECT_EQ(disc_toc_track_is_audio(image_, 4), 0);

    uint8_t raw[2352];
    // LBA 100 lies before the first override row, so the layout read declines it although the
    // plain read succeeds.
    EXPECT_EQ(disc_toc_read_raw_sector(image_, 100, raw, sizeof raw), 0);
    EXPECT_EQ(disc_read_raw_sector(image_, 100, raw, sizeof raw), 1);
    ASSERT_EQ(disc_toc_read_raw_sector(image_, 160, raw, sizeof raw), 1);
    EXPECT_EQ(raw[0], 10);
    uint32_t source = 0;
    // A result of 2 means nothing was copied from memory and the caller must read source instead:
    // 5000 + (1160 - 1150) = 5010.
    EXPECT_EQ(disc_feed_override_read(1160, raw, sizeof raw, &source), 2);
    EXPECT_EQ(source, 5010u);
    // Image LBA 5010 lies past this 1000-sector image, so the remapped read
    // fails; a row mapping inside it reads the image's sector.
    EXPECT_EQ(disc_toc_read_raw_sector(image_, 1160, raw, sizeof raw), 0);
    f.override_tracks[1].source_lba = 0;
    ASSERT_EQ(disc_toc_read_raw_sector(image_, 1160, raw, sizeof raw), 1);
    // With source_lba at 0, LBA 1160 maps to image sector 10, whose number sits at byte 24.
    EXPECT_EQ(raw[24], 10);
}

TEST_F(DiscFeed, CurrentDiscNumberComesFromTheHostProvider) {
    EXPECT_EQ(disc_current_disc_number(), 0);
    kxdisc::session_double().number_provider = [] { return 2; };
    EXPECT_EQ(disc_current_disc_number(), 2);
}

}  // namespace
