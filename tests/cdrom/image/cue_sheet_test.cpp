// Cue sheets: grammar, raw-or-cooked decision and the LBA layout of track
// files, pregaps and postgaps.
#include <gtest/gtest.h>

#include <cstring>

#include "cdrom/disc_fixtures.h"
#include "cdrom/image/reader/cue_sheet.h"
#include "cdrom/image/reader/disc_image.h"
#include "cdrom/session_double.h"

namespace {

using kxdisc::Bytes;
namespace fs = std::filesystem;

// Expected values for one loaded track, all positions being disc LBAs. type is 0 for the MODE2
// data tracks and 1 for the AUDIO tracks. index1 is where INDEX 01 lands, and first is where the
// track begins, pregap included. In pregap_on_audio track 2 has first 300 and index1 450, because
// its 150-sector pregap belongs to it. A postgap belongs to the track before, so in
// postgap_before_next_file track 2 has 450 for both.
struct TrackRow {
    int32_t track, type, index1, first;
};
// One run of consecutive disc sectors backed by one source. file indexes the track files in sheet
// order, and -1 marks a declared gap that no file stores. offset counts sectors into that file,
// not bytes.
struct ExtentRow {
    uint32_t first, count;
    int32_t file;
    uint32_t offset;
};
struct FileSpec {
    const char* name;
    uint32_t sectors;  // raw sectors of 2352 bytes (sparse zero file)
};

// One sheet with the layout it must produce. The rows are built by position, so reordering fields
// here silently changes the meaning of the case table. In the table the extents follow one another
// without holes and their counts add up to total, for example 600 + 75 + 400 = 1075.
struct LayoutCase {
    // Also used as the suffix of the generated test name, so it must be unique and hold only
    // letters, digits and underscores.
    const char* label;
    const char* cue;
    // The first entry must be the file of the first track, because the test compares the image
    // path with it.
    std::vector<FileSpec> files;
    std::vector<TrackRow> tracks;
    std::vector<ExtentRow> extents;
    uint32_t total;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// LayoutCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.label; }

class CueLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(CueLayout, TracksAndExtents) {
    const LayoutCase& c = GetParam();
    kxtest::TempDir dir;
    for (const FileSpec& f : c.files) {
        // resize_file works only on a file that exists, so an empty one is created first.
        kxtest::write_file(dir / f.name, {});
        // Growing the file fills it with zeros, so no sector carries a sync pattern and the raw
        // sector size must come from the mode word in the sheet.
        fs::resize_file(dir / f.name, uint64_t(f.sectors) * 2352);
    }
    kxtest::write_text(dir / "disc.cue", c.cue);
    DiscImage img;
    disc_image_init(&img);
    ASSERT_TRUE(disc_image_load(&img, (dir / "disc.cue").string()));
    // The count check aborts the test on a mismatch, which keeps the indexing below within both
    // vectors.
    ASSERT_EQ(img.tracks.size(), c.tracks.size());
    for (size_t i = 0; i < c.tracks.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(img.tracks[i].track, c.tracks[i].track);
        EXPECT_EQ(img.tracks[i].type, c.tracks[i].type);
        EXPECT_EQ(img.tracks[i].index1_lba, c.tracks[i].index1);
        EXPECT_EQ(img.tracks[i].first_lba, c.tracks[i].first);
    }
    ASSERT_EQ(img.extents.size(), c.extents.size());
    for (size_t i = 0; i < c.extents.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(img.extents[i].first_lba, c.extents[i].first);
        EXPECT_EQ(img.extents[i].count, c.extents[i].count);
        EXPECT_EQ(img.extents[i].file_index, c.extents[i].file);
        EXPECT_EQ(img.extents[i].file_offset, c.extents[i].offset);
    }
    EXPECT_EQ(img.total_sectors, c.total);
    EXPECT_EQ(disc_image_total_sectors(&img), c.total);
    // The image reports the path of the first track file, not that of the cue sheet.
    EXPECT_EQ(img.path, (dir / c.files[0].name).string());
    disc_image_destroy(&img);
}

// Times are minutes:seconds:frames at 75 frames a second, so 02:02:00 is 122 * 75 = 9150. In
// postgap_inside_one_file track 2 sits at file sector 600 and the 75-sector postgap moves it to
// LBA 675. In stored_pregap_of_track_1 the file's first 150 sectors fall before LBA 0, so file
// sector 450 becomes LBA 300. In no_track_rows 40 * 2352 = 94080 bytes make 45 whole sectors of
// 2048. In index01_past_end_of_file index1 stays at 750 while first is held to the file's end at
// 100. A repeated INDEX 01 keeps the first position.
INSTANTIATE_TEST_SUITE_P(
    Cases, CueLayout,
    ::testing::Values(
        LayoutCase{"one_file_index00",
                   "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                   "  TRACK 02 AUDIO\n    INDEX 00 02:00:00\n    INDEX 01 02:02:00\n",
                   {{"disc.bin", 10000}},
                   {{1, 0, 0, 0}, {2, 1, 9150, 9000}},
                   {{0, 9000, 0, 0}, {9000, 1000, 0, 9000}},
                   10000},
        LayoutCase{"pregap_on_audio",
                   "FILE \"t1.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                   "FILE \"t2.bin\" BINARY\n  TRACK 02 AUDIO\n    PREGAP 00:02:00\n    INDEX 01 00:00:00\n",
                   {{"t1.bin", 300}, {"t2.bin", 100}},
                   {{1, 0, 0, 0}, {2, 1, 450, 300}},
                   {{0, 300, 0, 0}, {300, 150, -1, 0}, {450, 100, 1, 0}},
                   550},
        LayoutCase{"postgap_before_next_file",
                   "FILE \"t1.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n    POSTGAP 00:02:00\n"
                   "FILE \"t2.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n",
                   {{"t1.bin", 300}, {"t2.bin", 100}},
                   {{1, 0, 0, 0}, {2, 1, 450, 450}},
                   {{0, 300, 0, 0}, {300, 150, -1, 0}, {450, 100, 1, 0}},
                   550},
        LayoutCase{"postgap_inside_one_file",
                   "FILE \"d.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n    POSTGAP 00:01:00\n"
                   "  TRACK 02 AUDIO\n    INDEX 01 00:08:00\n",
                   {{"d.bin", 1000}},
                   {{1, 0, 0, 0}, {2, 1, 675, 675}},
                   {{0, 600, 0, 0}, {600, 75, -1, 0}, {675, 400, 0, 600}},
                   1075},
        LayoutCase{"one_file_per_track",
                   "FILE \"a.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n"
                   "FILE \"b.bin\" BINARY\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n"
                   "FILE \"c.bin\" BINARY\nTRACK 03 AUDIO\nINDEX 00 00:00:00\nINDEX 01 00:01:00\n",
                   {{"a.bin", 200}, {"b.bin", 100}, {"c.bin", 120}},
                   {{1, 0, 0, 0}, {2, 1, 200, 200}, {3, 1, 375, 300}},
                   {{0, 200, 0, 0}, {200, 100, 1, 0}, {300, 120, 2, 0}},
                   420},
        LayoutCase{"lower_case_keywords",
                   "rem a comment with no meaning\r\nfile \"a.bin\" binary\r\n  track 01 mode2/2352\r\n"
                   "    flags dcp\r\n    index 01 00:00:00\r\n    index 01 00:00:10\r\n",
                   {{"a.bin", 50}},
                   {{1, 0, 0, 0}},
                   {{0, 50, 0, 0}},
                   50},
        LayoutCase{"no_track_rows",
                   "FILE \"a.bin\" BINARY\n",
                   {{"a.bin", 40}},  // no mode word and no sync: read as 2048-byte sectors
                   {{1, 0, 0, 0}},
                   {{0, 45, 0, 0}},
                   45},
        // Track 1's pregap is the lead-in before LBA 0: LBA 0 is its INDEX 01
        // whether the sheet declares the pregap or the file stores it.
        LayoutCase{"pregap_on_track_1",
                   "FILE \"t1.bin\" BINARY\n  TRACK 01 MODE2/2352\n    PREGAP 00:02:00\n    INDEX 01 00:00:00\n"
                   "FILE \"t2.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:02:00\n",
                   {{"t1.bin", 300}, {"t2.bin", 200}},
                   {{1, 0, 0, 0}, {2, 1, 450, 300}},
                   {{0, 300, 0, 0}, {300, 200, 1, 0}},
                   500},
        LayoutCase{"stored_pregap_of_track_1",
                   "FILE \"d.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 00 00:00:00\n    INDEX 01 00:02:00\n"
                   "  TRACK 02 AUDIO\n    INDEX 01 00:06:00\n",
                   {{"d.bin", 600}},
                   {{1, 0, 0, 0}, {2, 1, 300, 300}},
                   {{0, 300, 0, 150}, {300, 150, 0, 450}},
                   450},
        LayoutCase{"index01_past_end_of_file",
                   "FILE \"a.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                   "  TRACK 02 AUDIO\n    INDEX 01 00:10:00\n",
                   {{"a.bin", 100}},
                   {{1, 0, 0, 0}, {2, 1, 100 + 650, 100}},
                   {{0, 100, 0, 0}},
                   100}),
    [](const ::testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.label); });

// Exercises the parser alone, without building a layout, so the one-byte track file is enough and
// sector sizes that a load may refuse can still be checked.
TEST(CueSheet, ParsesModeWordsIndexesAndQuotedNames) {
    kxtest::TempDir dir;
    kxtest::write_text(dir / "My Track.bin", "x");
    kxtest::write_text(dir / "disc.cue",
                       "CATALOG 0000000000000\n"
                       "FILE \"My Track.bin\" BINARY\n"
                       "  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n"
                       "  TRACK 02 MODE2/2336\n    INDEX 01 00:01:00\n"
                       "  TRACK 03 MODE1/1234\n    INDEX 01 00:02:00\n"
                       "  TRACK 04 MODE2\n    PREGAP 00:00:05\n    INDEX 00 00:02:70\n    INDEX 01 00:03:00\n"
                       "  TRACK 05 AUDIO\n    INDEX 01 01:00:00\n    POSTGAP 00:00:07\n"
                       "FILE unquoted.bin WAVE\n"
                       "FILE \"unterminated.bin BINARY\n");
    CueSheet sheet = cue_parse((dir / "disc.cue").string());
    ASSERT_TRUE(sheet.ok);
    // The sheet has three FILE lines, but the one whose quote never closes adds no entry, and it
    // doesn't clear ok either.
    ASSERT_EQ(sheet.cue_files.size(), 2u);
    EXPECT_EQ(sheet.cue_files[0].name, "My Track.bin");
    EXPECT_TRUE(sheet.cue_files[0].binary);
    EXPECT_TRUE(sheet.cue_files[0].exists);
    EXPECT_EQ(sheet.cue_files[1].name, "unquoted.bin");
    // WAVE makes the entry non-binary, and a file absent from disk is recorded as such rather than
    // failing the parse.
    EXPECT_FALSE(sheet.cue_files[1].binary);
    EXPECT_FALSE(sheet.cue_files[1].exists);
    ASSERT_EQ(sheet.cue_tracks.size(), 5u);
    // Zero means the mode word gave no usable size: MODE1/1234 names an unknown one and plain
    // MODE2 names none. AUDIO implies 2352.
    const uint32_t sizes[] = {2048, 2336, 0, 0, 2352};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(sheet.cue_tracks[size_t(i)].sector_size, sizes[i]) << i;
    EXPECT_TRUE(sheet.cue_tracks[4].audio);
    EXPECT_EQ(sheet.cue_tracks[3].pregap, 5u);
    EXPECT_TRUE(sheet.cue_tracks[3].has_index0);
    // Parsed indexes are positions within the track file: 00:02:70 is 2 * 75 + 70 = 220. The
    // PREGAP of 5 is kept in its own field and isn't added here.
    EXPECT_EQ(sheet.cue_tracks[3].index0, 220u);
    EXPECT_EQ(sheet.cue_tracks[3].index1, 225u);
    EXPECT_EQ(sheet.cue_tracks[4].index1, 4500u);
    EXPECT_EQ(sheet.cue_tracks[4].postgap, 7u);
    // A track belongs to the FILE line above it, so the later FILE lines leave this at 0.
    EXPECT_EQ(sheet.cue_tracks[4].file, 0);
}

TEST(CueSheet, FindsTrackFileWhoseCaseDiffers) {
    kxtest::TempDir dir;
    Bytes bin(2352 * 3, 0);
    // The marker opens the second raw sector, so reading LBA 1 finds it only if the right file was
    // opened and is addressed in steps of 2352 bytes.
    std::memcpy(bin.data() + 2352, "MARK", 4);
    kxtest::write_file(dir / "game.bin", bin);
    kxtest::write_text(dir / "disc.cue", "FILE \"Game.BIN\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    DiscImage img;
    disc_image_init(&img);
    ASSERT_TRUE(disc_image_load(&img, (dir / "disc.cue").string()));
    // The path must carry the spelling found on disk, not the one in the sheet.
    EXPECT_EQ(img.path, (dir / "game.bin").string());
    uint8_t raw[2352];
    ASSERT_TRUE(disc_image_read_raw_sector(&img, 1, raw));
    EXPECT_EQ(std::memcmp(raw, "MARK", 4), 0);
    disc_image_destroy(&img);
}

// FILE counts only as a line's first word: a title or CD-TEXT file name that
// mentions it leaves the track file alone.
TEST(CueSheet, FileIsACommandWordNotAnyMention) {
    // A complete loadable sheet shared by most cases, so that the added line or prefix is the only
    // thing that could upset the load.
    const char* const tail = "FILE \"a.bin\" BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\n";
    struct Case {
        const char* label;
        std::string cue;
    };
    // The byte order mark case puts three bytes directly before FILE, so the parser has to skip
    // them to see the command word. The last case does the same with a leading tab.
    const Case cases[] = {
        {"TITLE before", std::string("TITLE \"My Files\"\n") + tail},
        {"TITLE after", std::string(tail) + "  TITLE \"My Files\"\n"},
        {"CDTEXTFILE", std::string("CDTEXTFILE \"disc.cdt\"\n") + tail},
        {"byte order mark", std::string("\xEF\xBB\xBF") + tail},
        {"lower case, tab", std::string("\tfile \"a.bin\" binary\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        kxtest::TempDir dir;
        Bytes bin(2352 * 2, 0);
        std::memcpy(bin.data() + 2352, "MARK", 4);
        kxtest::write_file(dir / "a.bin", bin);
        kxtest::write_text(dir / "disc.cue", c.cue);
        DiscImage img;
        disc_image_init(&img);
        ASSERT_TRUE(disc_image_load(&img, (dir / "disc.cue").string()));
        EXPECT_EQ(img.path, (dir / "a.bin").string());
        uint8_t raw[2352];
        ASSERT_TRUE(disc_image_read_raw_sector(&img, 1, raw));
        EXPECT_EQ(std::memcmp(raw, "MARK", 4), 0);
        disc_image_destroy(&img);
    }
}

// A refused load must return false and also leave the image empty, whatever stage the refusal came
// from.
TEST(CueSheet, RefusedSheets) {
    struct Case {
        const char* label;
        const char* cue;
        bool make_file;
        // Given in bytes because the cases need 2336-byte sectors and an empty file as well as raw
        // sectors.
        size_t file_bytes;
    };
    // In the missing-file case a.bin does exist, but the sheet names gone.bin, so another file in
    // the folder must not be taken instead. In the last case each pregap is 300000 * 60 * 75 =
    // 1,350,000,000 sectors. One fits a signed 32-bit LBA, but those of tracks 2 and 3 together
    // make 2,700,000,000, above its limit of 2,147,483,647.
    const Case cases[] = {
        {"2336-byte track", "FILE \"a.bin\" BINARY\n TRACK 01 MODE2/2336\n INDEX 01 00:00:00\n", true, 2336 * 4},
        {"mixed sizes in one file",
         "FILE \"a.bin\" BINARY\n TRACK 01 MODE1/2048\n INDEX 01 00:00:00\n TRACK 02 AUDIO\n INDEX 01 00:00:02\n",
         true, 2352 * 4},
        {"WAVE file", "FILE \"a.bin\" WAVE\n TRACK 01 AUDIO\n INDEX 01 00:00:00\n", true, 2352 * 4},
        {"no FILE line", "TRACK 01 MODE2/2352\n INDEX 01 00:00:00\n", true, 2352 * 4},
        {"missing track file", "FILE \"gone.bin\" BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\n", true, 2352},
        {"empty track file", "FILE \"a.bin\" BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\n", true, 0},
        {"layout beyond any disc",
         "FILE \"a.bin\" BINARY\n TRACK 01 AUDIO\n PREGAP 300000:00:00\n INDEX 01 00:00:00\n"
         " TRACK 02 AUDIO\n PREGAP 300000:00:00\n INDEX 01 00:00:01\n"
         " TRACK 03 AUDIO\n PREGAP 300000:00:00\n INDEX 01 00:00:02\n",
         true, 2352 * 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        kxtest::TempDir dir;
        if (c.make_file) kxtest::write_file(dir / "a.bin", Bytes(c.file_bytes, 0));
        kxtest::write_text(dir / "disc.cue", c.cue);
        DiscImage img;
        disc_image_init(&img);
        // Planted so that the check below proves a failed load clears old state, not merely that
        // it adds none.
        img.volume_label = "stale";
        EXPECT_FALSE(disc_image_load(&img, (dir / "disc.cue").string()));
        EXPECT_FALSE(img.open);
        EXPECT_TRUE(img.tracks.empty());
        EXPECT_TRUE(img.files.empty());
        EXPECT_TRUE(img.extents.empty());
        EXPECT_TRUE(img.volume_label.empty());
        disc_image_destroy(&img);
    }
    DiscImage img;
    disc_image_init(&img);
    EXPECT_FALSE(disc_image_load(&img, "/nonexistent/disc.cue"));
}

// A disc holds tracks 1 to 99: other numbers, and more TRACK lines than
// that, are refused (the parse stops at the first such line) with the line
// named; 99 tracks load.
TEST(CueSheet, TrackNumbersOutsideOneToNinetyNineAreRefused) {
    // Builds a one-file sheet of count audio tracks numbered upwards from first. The frame field
    // must stay below 75, hence the modulo: the 76th track starts again at 00:00:00, and a sheet
    // with such a step back must still load.
    const auto sheet = [](int first, int count) {
        std::string cue = "FILE \"a.bin\" BINARY\n";
        for (int i = 0; i < count; ++i) {
            char line[80];
            std::snprintf(line, sizeof line, "  TRACK %02d AUDIO\n    INDEX 01 00:00:%02d\n", first + i, i % 75);
            cue += line;
        }
        return cue;
    };
    // sheet(98, 3) shows that valid tracks before the bad one don't save the sheet, and that the
    // message names the offending number. The last case repeats number 99, which is in range, so
    // only the count of 100 TRACK lines can refuse it.
    const struct {
        std::string cue;
        const char* problem;  // empty: loads
    } cases[] = {
        {sheet(0, 1), "TRACK 0: track numbers run from 1 to 99"},
        {sheet(100, 1), "TRACK 100: track numbers run from 1 to 99"},
        {sheet(-1, 1), "TRACK -1: track numbers run from 1 to 99"},
        {sheet(98, 3), "TRACK 100: track numbers run from 1 to 99"},
        {sheet(1, 99), ""},
        {sheet(1, 99) + "  TRACK 99 AUDIO\n    INDEX 01 00:01:00\n", "the cue sheet has more than 99 tracks"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.problem);
        kxtest::TempDir dir;
        // A hundred sectors put each INDEX inside the file, the highest being 00:01:00, sector 75.
        kxtest::write_file(dir / "a.bin", Bytes(2352 * 100, 0));
        kxtest::write_text(dir / "disc.cue", c.cue);
        EXPECT_EQ(cue_parse((dir / "disc.cue").string()).problem, c.problem);
        DiscImage img;
        disc_image_init(&img);
        std::string message;
        // An empty problem string starts with its terminator, so the comparison with 0 is true
        // exactly for the cases that must load.
        EXPECT_EQ(disc_image_load_cue(img, (dir / "disc.cue").string(), &message), *c.problem == 0) << message;
        EXPECT_EQ(message, c.problem);
        if (*c.problem == 0) EXPECT_EQ(img.tracks.size(), 99u);
        disc_image_destroy(&img);
    }
}

TEST(CueSheet, RawOrCookedDecision) {
    kxtest::TempDir dir;
    Bytes raw(2352 * 2, 0);
    // The 12-byte sync pattern that opens a raw data sector. The length is spelled out because the
    // pattern begins with a zero byte, which would end a string copy at once.
    std::memcpy(raw.data(), "\x00\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x00", 12);
    kxtest::write_file(dir / "raw.img", raw);
    kxtest::write_file(dir / "cooked.iso", Bytes(2048 * 3, 0));
    // Shorter than the sync pattern itself, yet still a decided answer: cooked.
    kxtest::write_file(dir / "tiny.bin", Bytes(10, 0));
    // The sheet says 2352 while its file has no sync pattern. The expected answer is raw, so for a
    // cue path the mode word outweighs the file's content.
    kxtest::write_text(dir / "c.cue", "FILE \"cooked.iso\" BINARY\n TRACK 01 MODE1/2352\n INDEX 01 00:00:00\n");
    struct Case {
        const char* name;
        // The expected return value: whether an answer could be given at all. It is false just for
        // the missing file, where raw isn't compared.
        bool decided;
        bool raw;
    };
    const Case cases[] = {{"raw.img", true, true}, {"cooked.iso", true, false}, {"tiny.bin", true, false},
                          {"c.cue", true, true}, {"missing.bin", false, false}};
    for (const Case& c : cases) {
        // Starts as the opposite of the expected answer, so the check passes only if the call
        // really writes its result.
        bool r = !c.raw;
        EXPECT_EQ(disc_image_file_is_raw((dir / c.name).string(), &r), c.decided) << c.name;
        if (c.decided) {
            EXPECT_EQ(r, c.raw) << c.name;
        }
    }
}

}  // namespace
