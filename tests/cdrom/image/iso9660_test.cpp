// ISO9660 lookups: the short lookup through the image, the full lookup and
// read_disc_sector through the feed and the edit hook.
#include <gtest/gtest.h>

#include <cstring>

#include "cdrom/disc_fixtures.h"
#include "cdrom/image/access/disc_feed.h"
#include "cdrom/image/reader/disc_image.h"
#include "cdrom/image/access/iso9660.h"
#include "cdrom/session_double.h"

namespace {

using kxdisc::Bytes;
namespace fs = std::filesystem;

using kxdisc::Loaded;

// The sector feed and the session double are process-wide, so both go back to their defaults
// before and after each test. Without that, a run appended to the feed or a flag set by one test
// would still be there for the next one.
class Iso : public ::testing::Test {
protected:
    void SetUp() override {
        kxdisc::reset_session_double();
        disc_sector_feed() = DiscSectorFeed{};
    }
    void TearDown() override {
        disc_sector_feed() = DiscSectorFeed{};
        kxdisc::reset_session_double();
    }
    kxtest::TempDir dir_;
};

TEST_F(Iso, ShortAndFullLookupsOnRawAndCookedImages) {
    Bytes iso = kxdisc::make_iso(dir_.path());
    kxtest::write_file(dir_ / "c.iso", iso);
    kxtest::write_file(dir_ / "r.bin", kxdisc::iso_to_mode2(iso));
    // The same tree is loaded twice, as the plain image and as the output of iso_to_mode2, so each
    // expectation below has to hold for both sector layouts.
    for (const char* name : {"c.iso", "r.bin"}) {
        SCOPED_TRACE(name);
        Loaded l;
        ASSERT_TRUE(disc_image_load(&l.img, (dir_ / name).string()));
        DiscImage* img = &l.img;
        DiscDirEntry e;
        // The match ignores case, while the entry returns the name as the disc spells it.
        ASSERT_TRUE(disc_find_entry(img, "system.cnf", &e));
        EXPECT_EQ(e.name, "SYSTEM.CNF");
        EXPECT_FALSE(e.is_dir);
        ASSERT_TRUE(disc_find_entry(img, "DATA\\FILE.BIN", &e));
        EXPECT_EQ(e.size, 5000u);
        ASSERT_TRUE(disc_find_entry(img, "data/movie", &e));
        EXPECT_TRUE(e.is_dir);
        EXPECT_FALSE(disc_find_entry(img, "A/B/C.BIN", &e));
        // INTRO.STR does exist, as the full lookup further down finds it. The refusal here comes
        // from the depth of the path, not from a missing file.
        EXPECT_FALSE(disc_find_entry(img, "DATA/MOVIE/INTRO.STR", &e));  // two levels down
        EXPECT_EQ(disc_file_size(img, "MAIN.EXE"), 60000u);
        // A missing file gives size 0, so callers get no separate error value.
        EXPECT_EQ(disc_file_size(img, "NOPE.EXE"), 0u);

        std::vector<DiscDirEntry> root = disc_list_top_dir(img, "");
        std::vector<std::string> names;
        for (const auto& d : root) names.push_back(d.name);
        EXPECT_EQ(names, (std::vector<std::string>{"DATA", "MAIN.EXE", "SYSTEM.CNF"}));
        EXPECT_EQ(disc_list_top_dir(img, "data").size(), 2u);
        // Naming a file where a directory is expected gives an empty list.
        EXPECT_TRUE(disc_list_top_dir(img, "MAIN.EXE").empty());

        Bytes exe = kxtest::read_file(dir_ / "tree" / "MAIN.EXE");
        Bytes buf(60000);
        EXPECT_EQ(disc_read_file(img, "MAIN.EXE", buf.data(), buf.size()), 60000u);
        EXPECT_EQ(buf, exe);
        // The file holds 5000 bytes, so the count returned here is limited by the caller's 100. A
        // null buffer, next, reads nothing and gives 0.
        EXPECT_EQ(disc_read_file(img, "DATA/FILE.BIN", buf.data(), 100), 100u);
        EXPECT_EQ(disc_read_file(img, "MAIN.EXE", nullptr, 100), 0u);

        uint32_t lba = 0, size = 0;
        bool is_dir = false;
        uint64_t pos = 0;
        // A leading slash and a doubled one are skipped, and this lookup goes deeper than the
        // short one.
        ASSERT_TRUE(iso9660_lookup_path(img, "/DATA//MOVIE/INTRO.STR", &lba, &size, &is_dir, &pos));
        EXPECT_EQ(size, 3000u);
        EXPECT_FALSE(is_dir);
        // The record position names the record itself.
        uint8_t sector[2048];
        // The position counts 2048 user bytes per sector even when the file stores raw sectors.
        // For example, 36960 is sector 18, offset 96, since 18 * 2048 is 36864.
        ASSERT_TRUE(read_disc_sector(img, uint32_t(pos / 2048), sector));
        DiscDirEntry rec;
        ASSERT_TRUE(disc_parse_dir_record(sector + pos % 2048, &rec));
        EXPECT_EQ(rec.name, "INTRO.STR");
        EXPECT_EQ(rec.lba, lba);
        // An empty path names the root directory itself.
        ASSERT_TRUE(iso9660_lookup_path(img, "", &lba, &size, &is_dir));
        EXPECT_TRUE(is_dir);
        EXPECT_EQ(lba, img->root_dir_lba);
        ASSERT_TRUE(iso9660_lookup_path(img, "data\\movie", &lba, &size, &is_dir));
        EXPECT_TRUE(is_dir);
        // A file in the middle of a path ends the lookup, because only a directory can be entered.
        EXPECT_FALSE(iso9660_lookup_path(img, "MAIN.EXE/X", &lba, &size, &is_dir));
        EXPECT_FALSE(iso9660_lookup_path(img, "DATA/NOPE", &lba, &size, &is_dir));
    }
}

// A hand-made cooked image: PVD at 16, a two-sector root at 18 whose first
// sector ends early, and SUB/C.TXT.
Bytes dir_record(const std::string& id, uint32_t lba, uint32_t size, bool dir, int length_override = 0) {
    // The record has 33 fixed bytes plus the name, padded to an even length: a 7-letter name gives
    // 40 with no padding, a 4-letter one gives 37 and is padded to 38.
    Bytes r(33 + id.size() + ((33 + id.size()) % 2), 0);
    r[0] = uint8_t(length_override ? length_override : int(r.size()));
    // Both numbers are stored twice, little-endian and then big-endian. For LBA 18 the byte 0x12
    // lands in r[2] and r[9]; for size 4096 the byte 0x10 lands in r[11] and r[16].
    for (int i = 0; i < 4; ++i) {
        r[2 + size_t(i)] = uint8_t(lba >> (8 * i));
        r[9 - size_t(i)] = uint8_t(lba >> (8 * i));
        r[10 + size_t(i)] = uint8_t(size >> (8 * i));
        r[17 - size_t(i)] = uint8_t(size >> (8 * i));
    }
    r[25] = dir ? 2 : 0;
    r[32] = uint8_t(id.size());
    std::memcpy(&r[33], id.data(), id.size());
    // Cutting the record to the overridden length lets the next one follow directly. At 30 bytes
    // it loses its name length at byte 32 and the name itself.
    if (length_override) r.resize(size_t(length_override));
    return r;
}

// Builds 24 sectors: the root in 18 and 19, SUB in 20, then the data of A.TXT, B.TXT and C.TXT in
// 21 to 23. With short_record set, a 30-byte record comes before B.TXT, so B.TXT and SUB can only
// be reached past it.
Bytes handmade_iso(bool short_record) {
    Bytes img(24 * 2048, 0);
    uint8_t* pvd = &img[16 * 2048];
    pvd[0] = 1;
    std::memcpy(pvd + 1, "CD001", 5);
    Bytes root = dir_record(std::string(1, '\0'), 18, 4096, true);
    // The descriptor holds the root's own record at byte 156; with its one-byte name it takes 34
    // bytes.
    std::memcpy(pvd + 156, root.data(), root.size());
    auto put = [&](size_t at, const Bytes& r) {
        std::memcpy(&img[at], r.data(), r.size());
        return at + r.size();
    };
    size_t at = 18 * 2048;
    // The names byte 0 and byte 1 stand for the directory itself and its parent. The root is its
    // own parent, so both point at sector 18.
    at = put(at, dir_record(std::string(1, '\0'), 18, 4096, true));
    at = put(at, dir_record(std::string(1, '\1'), 18, 4096, true));
    at = put(at, dir_record("A.TXT;1", 21, 10, false));
    // The records so far fill 34 + 34 + 40 = 108 bytes, and the rest of sector 18 stays zero. A
    // reader that took the zero length byte for the end of the directory would miss all that
    // follows here.
    at = 19 * 2048;
    if (short_record) at = put(at, dir_record("X", 21, 10, false, 30));
    at = put(at, dir_record("B.TXT;1", 22, 2048, false));
    at = put(at, dir_record("SUB", 20, 2048, true));
    at = 20 * 2048;
    at = put(at, dir_record("C.TXT;1", 23, 5, false));
    std::memcpy(&img[21 * 2048], "aaaaaaaaaa", 10);
    std::memcpy(&img[23 * 2048], "ccccc", 5);
    return img;
}

TEST_F(Iso, DirectoryContinuesInTheNextSectorAndShortRecordsDiffer) {
    kxtest::write_file(dir_ / "h.iso", handmade_iso(false));
    kxtest::write_file(dir_ / "s.iso", handmade_iso(true));
    Loaded h, s;
    ASSERT_TRUE(disc_image_load(&h.img, (dir_ / "h.iso").string()));
    ASSERT_TRUE(disc_image_load(&s.img, (dir_ / "s.iso").string()));
    uint32_t lba = 0, size = 0;
    bool is_dir = false;
    // The record is stored as B.TXT;1, so the version suffix is left out of the comparison.
    ASSERT_TRUE(iso9660_lookup_path(&h.img, "b.txt", &lba, &size, &is_dir));
    EXPECT_EQ(lba, 22u);
    ASSERT_TRUE(iso9660_lookup_path(&h.img, "SUB/C.TXT", &lba, &size, &is_dir));
    EXPECT_EQ(lba, 23u);
    // The three are A.TXT, B.TXT and SUB; the self and parent records are not listed.
    EXPECT_EQ(disc_list_dir(&h.img, 18, 4096).size(), 3u);

    // A 30-byte record fails the full lookup; the listing skips it.
    EXPECT_FALSE(iso9660_lookup_path(&s.img, "B.TXT", &lba, &size, &is_dir));
    // A.TXT lies in the first sector, so it is found before the scan gets to the short record.
    EXPECT_TRUE(iso9660_lookup_path(&s.img, "A.TXT", &lba, &size, &is_dir));
    std::vector<DiscDirEntry> list = disc_list_dir(&s.img, 18, 4096);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[1].name, "B.TXT");
    DiscDirEntry e;
    // SUB comes after the short record, so the short lookup steps over it as the listing does.
    EXPECT_TRUE(disc_find_entry(&s.img, "SUB/C.TXT", &e));
    EXPECT_TRUE(disc_list_dir(&s.img, 18, 0).empty());
    EXPECT_TRUE(disc_list_dir(&s.img, 0, 2048).empty());
    // The first sectors of this range hold good records, yet the result is empty, not a partial
    // list.
    EXPECT_TRUE(disc_list_dir(&s.img, 18, 0xFFFFFFFFu).empty());  // runs off the disc
}

TEST_F(Iso, ReadDiscSectorAcceptsOnlyForm1UserData) {
    Bytes user = kxtest::random_bytes(2324, 4);
    Bytes bin = kxdisc::mode2_form1_sector(0, user.data());
    Bytes f2 = kxdisc::mode2_form2_sector(1, user.data());
    Bytes m1 = kxdisc::mode1_sector(2, user.data());
    bin.insert(bin.end(), f2.begin(), f2.end());
    bin.insert(bin.end(), m1.begin(), m1.end());
    kxtest::write_file(dir_ / "t1.bin", bin);
    kxtest::write_file(dir_ / "t2.bin", kxdisc::audio_sectors(4, 1));
    // Sectors 0 to 2 come from t1.bin. The pregap of two frames takes 3 and 4 without bytes in
    // either file, so the audio starts at 5.
    kxtest::write_text(dir_ / "d.cue",
                       "FILE \"t1.bin\" BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\n"
                       "FILE \"t2.bin\" BINARY\n TRACK 02 AUDIO\n PREGAP 00:00:02\n INDEX 01 00:00:00\n");
    Loaded l;
    ASSERT_TRUE(disc_image_load(&l.img, (dir_ / "d.cue").string()));
    uint8_t out[2048];
    ASSERT_TRUE(read_disc_sector(&l.img, 0, out));
    EXPECT_EQ(std::memcmp(out, user.data(), 2048), 0);
    EXPECT_FALSE(read_disc_sector(&l.img, 1, out));  // Form 2 (XA audio)
    ASSERT_TRUE(read_disc_sector(&l.img, 2, out));   // Mode 1: data at 16
    EXPECT_EQ(std::memcmp(out, user.data(), 2048), 0);
    EXPECT_FALSE(read_disc_sector(&l.img, 3, out));  // zero pregap: mode byte 0
    EXPECT_FALSE(read_disc_sector(&l.img, 9, out));  // past the lead-out

    // Mode 2 edits go once through the raw sector; Mode 1 twice.
    auto& calls = kxdisc::session_double().edit_calls;
    // The reads above have already been recorded, so the list is emptied before each counted read.
    // The plan is not armed, so double_read_hook adds nothing here and the entries come from
    // direct calls of the edit hook.
    calls.clear();
    ASSERT_TRUE(read_disc_sector(&l.img, 0, out));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].raw, 1);
    calls.clear();
    ASSERT_TRUE(read_disc_sector(&l.img, 2, out));
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].raw, 0);
    EXPECT_EQ(calls[1].length, 2048u);

    kxdisc::session_double().overlay_disabled = true;
    EXPECT_FALSE(read_disc_sector(&l.img, 0, out));
    EXPECT_EQ(std::memcmp(out, user.data(), 2048), 0);  // delivered, yet reported false
}

TEST_F(Iso, AppendedSectorsAreVisibleBeforeThePlanIsArmed) {
    kxtest::write_file(dir_ / "h.iso", handmade_iso(false));
    Loaded l;
    ASSERT_TRUE(disc_image_load(&l.img, (dir_ / "h.iso").string()));
    // A stored sector of 2336 bytes leaves out the 16 bytes of sync and header. The first 8 bytes
    // are the subheader, left zero, which marks Form 1, and the user data starts at byte 8.
    Bytes stored(2336, 0);
    std::memcpy(&stored[8], "appended", 8);
    // The handmade image has sectors 0 to 23, so 24 is both its lead-out and the first appended
    // sector.
    disc_sector_feed().base_leadout = 24;
    disc_sector_feed().appended_runs.push_back({24, 1, stored.data()});
    uint8_t out[2048];
    ASSERT_TRUE(read_disc_sector(&l.img, 24, out));
    EXPECT_EQ(std::memcmp(out, "appended", 8), 0);
    uint8_t raw[2352];
    EXPECT_EQ(disc_read_raw_sector(&l.img, 24, raw, sizeof raw), 0);  // the drive does not see it yet
}

}  // namespace
