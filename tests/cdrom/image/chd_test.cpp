// CHD images: differential reads against the source cue/bin for every codec
// chdman writes and several hunk sizes, the codec framing (ECC rebuild,
// audio byte order, FLAC), the CD track metadata, and damaged files.
#include <gtest/gtest.h>
#include <zstd.h>

#include <sys/resource.h>

#include <cstring>
#include <random>

#include "cdrom/disc_fixtures.h"
#include "cdrom/image/reader/cd_ecc.h"
#include "cdrom/image/chd/chd_reader.h"
#include "cdrom/image/reader/disc_image.h"
#include "cdrom/image/access/iso9660.h"

namespace {

using kxdisc::Bytes;
namespace fs = std::filesystem;

using kxdisc::Loaded;

// A three-track disc: Mode 2 data from the ISO tree, an audio track whose
// 30-sector pregap is stored in its file (INDEX 00), and a silent audio track
// with a PREGAP the files do not store (silence makes identical hunks, which
// chdman stores as references to the first one).
fs::path make_three_track_cue(const fs::path& dir, Bytes* data_bin = nullptr) {
    Bytes bin = kxdisc::iso_to_mode2(kxdisc::make_iso(dir));
    kxtest::write_file(dir / "t1.bin", bin);
    kxtest::write_file(dir / "t2.bin", kxdisc::audio_sectors(100, 7));
    kxtest::write_file(dir / "t3.bin", Bytes(60 * 2352, 0));
    // The third field of a cue time counts frames, 75 to the second. Track 2's INDEX 01 at
    // 00:00:30 therefore lies 30 sectors after its INDEX 00, and track 3's PREGAP 00:02:00 adds 2
    // * 75 = 150 sectors that t3.bin does not contain. The codec test checks both numbers.
    kxtest::write_text(dir / "disc.cue",
                       "FILE \"t1.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                       "FILE \"t2.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:00:30\n"
                       "FILE \"t3.bin\" BINARY\n  TRACK 03 AUDIO\n    PREGAP 00:02:00\n    INDEX 01 00:00:00\n");
    if (data_bin) *data_bin = bin;
    return dir / "disc.cue";
}

// Compares the track layout first, then the contents sector by sector through both read paths. The
// ASSERT lines leave this helper alone and not the calling test, so a wrong track count stops the
// loops from indexing tracks that are not there, while the caller still runs on.
void expect_same_disc(DiscImage* chd, DiscImage* ref) {
    ASSERT_EQ(chd->tracks.size(), ref->tracks.size());
    for (size_t i = 0; i < ref->tracks.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(chd->tracks[i].track, ref->tracks[i].track);
        EXPECT_EQ(chd->tracks[i].type, ref->tracks[i].type);
        EXPECT_EQ(chd->tracks[i].index1_lba, ref->tracks[i].index1_lba);
        EXPECT_EQ(chd->tracks[i].first_lba, ref->tracks[i].first_lba);
    }
    const uint32_t total = disc_image_total_sectors(ref);
    ASSERT_EQ(disc_image_total_sectors(chd), total);
    EXPECT_EQ(chd->volume_label, ref->volume_label);
    EXPECT_EQ(chd->root_dir_lba, ref->root_dir_lba);
    uint8_t a[2352], b[2352];
    int mismatches = 0;
    // The bound is inclusive on purpose: LBA total is one past the last sector, and there the CHD
    // must give the same answer as the cue.
    for (uint32_t lba = 0; lba <= total; ++lba) {
        const bool ra = disc_image_read_raw_sector(chd, lba, a);
        const bool rb = disc_image_read_raw_sector(ref, lba, b);
        // The two results must agree before the bytes count. The buffers are compared only when
        // both reads succeeded, since after a failed read they may hold data from an earlier
        // sector.
        if (ra != rb || (ra && std::memcmp(a, b, 2352) != 0)) {
            // One counter serves the raw and the data check, and only the first four mismatches
            // are printed. A wholly wrong image then gives a short log, and the final EXPECT_EQ
            // still reports the full count.
            if (++mismatches < 5) ADD_FAILURE() << "raw sector differs at LBA " << lba;
        }
        const bool da = disc_image_read_data_sector(chd, lba, a);
        const bool db = disc_image_read_data_sector(ref, lba, b);
        // A data read yields the 2048 user bytes, so the rest of the buffer still holds the raw
        // sector read above and must stay out of the comparison.
        if (da != db || (da && std::memcmp(a, b, 2048) != 0)) {
            if (++mismatches < 5) ADD_FAILURE() << "data sector differs at LBA " << lba;
        }
    }
    EXPECT_EQ(mismatches, 0);
}

// One parameter set: the label becomes the test name, and the other two fields go to make_chd as
// they are. The explicit hunk sizes are multiples of 2448, which is a CD frame of 2352 sector
// bytes plus 96 subcode bytes.
struct CodecCase {
    const char* label;
    const char* codecs;
    uint32_t hunk_bytes;
};
// GoogleTest finds this overload by argument-dependent lookup and prints the label in failure
// messages; without it the struct would be shown as a dump of its bytes.
void PrintTo(const CodecCase& c, std::ostream* os) { *os << c.label; }

// Holds no state of its own; it exists to tie the parameter type to the TEST_P below.
class ChdCodecs : public ::testing::TestWithParam<CodecCase> {};

TEST_P(ChdCodecs, EveryLbaMatchesTheSourceBin) {
    const CodecCase& c = GetParam();
    kxtest::TempDir dir;
    fs::path cue = make_three_track_cue(dir.path());
    fs::path chd = kxdisc::make_chd(cue, dir / "disc.chd", c.codecs, c.hunk_bytes);
    Loaded ref, img;
    ASSERT_TRUE(disc_image_load(&ref.img, cue.string()));
    ASSERT_TRUE(disc_image_load(&img.img, chd.string()));
    // These three checks make sure the image really is served by the CHD reader. If it were backed
    // by track files, the comparison below would set the bin against itself and prove nothing.
    EXPECT_EQ(img.img.path, chd.string());
    EXPECT_TRUE(img.img.files.empty());
    ASSERT_NE(img.img.chd, nullptr);
    // Track 2 keeps its stored pregap; track 3's pregap reads as zeros.
    EXPECT_EQ(img.img.tracks[1].index1_lba - img.img.tracks[1].first_lba, 30);
    // 150 sectors are the two seconds of PREGAP 00:02:00 at 75 sectors a second.
    EXPECT_EQ(img.img.tracks[2].index1_lba - img.img.tracks[2].first_lba, 150);
    expect_same_disc(&img.img, &ref.img);

    // The entry is looked up in lower case and the file is read by its upper-case name, so both
    // spellings have to reach the same file. The entry's size sets the buffer length, which makes
    // the content check below cover the length as well.
    DiscDirEntry e;
    ASSERT_TRUE(disc_find_entry(&img.img, "system.cnf", &e));
    std::string cnf(e.size, '\0');
    EXPECT_EQ(disc_read_file(&img.img, "SYSTEM.CNF", reinterpret_cast<uint8_t*>(cnf.data()), cnf.size()),
              cnf.size());
    EXPECT_EQ(cnf, kxdisc::kSystemCnf);
}

// The last argument turns labels into test names, which GoogleTest requires to be unique and made
// of letters, digits and underscores; a new label has to keep to that.
INSTANTIATE_TEST_SUITE_P(
    Chdman, ChdCodecs,
    ::testing::Values(CodecCase{"default_codecs", "", 0}, CodecCase{"cdlz", "cdlz", 0},
                      CodecCase{"cdzl_4_frames", "cdzl", 2448 * 4}, CodecCase{"cdfl", "cdfl", 0},
                      CodecCase{"uncompressed", "none", 0},
                      CodecCase{"all_codecs_27_frames", "cdlz,cdzl,cdfl", 2448 * 27},
                      CodecCase{"cdzl_cdfl_1_frame", "cdzl,cdfl", 2448}),
    [](const ::testing::TestParamInfo<CodecCase>& info) { return std::string(info.param.label); });

// Track 1's two-second pregap lies before LBA 0, whether the sheet declares
// it (chdman records it as not stored) or the file stores it before INDEX
// 01 (chdman keeps it in the track): LBA 0 is INDEX 01 in the cue and the
// CHD alike, and the volume descriptor stays at LBA 16.
TEST(ChdPregap, TrackOnePregapLiesBeforeLbaZero) {
    kxtest::TempDir dir;
    const Bytes bin = kxdisc::iso_to_mode2(kxdisc::make_iso(dir.path()));
    // 150 zero sectors are the two seconds that INDEX 01 00:02:00 skips in stored.cue.
    Bytes stored(150 * 2352, 0);
    stored.insert(stored.end(), bin.begin(), bin.end());
    kxtest::write_file(dir / "plain.bin", bin);
    kxtest::write_file(dir / "stored.bin", stored);
    kxtest::write_text(dir / "declared.cue",
                       "FILE \"plain.bin\" BINARY\n  TRACK 01 MODE2/2352\n    PREGAP 00:02:00\n    INDEX 01 00:00:00\n");
    kxtest::write_text(dir / "stored.cue", "FILE \"stored.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 00 00:00:00\n"
                                           "    INDEX 01 00:02:00\n");
    for (const char* name : {"declared", "stored"}) {
        SCOPED_TRACE(name);
        const fs::path cue = dir / (std::string(name) + ".cue");
        const fs::path chd = kxdisc::make_chd(cue, dir / (std::string(name) + ".chd"), "cdzl");
        Loaded ref, img;
        ASSERT_TRUE(disc_image_load(&ref.img, cue.string()));
        ASSERT_TRUE(disc_image_load(&img.img, chd.string()));
        EXPECT_EQ(disc_image_track_index1_lba(&ref.img, 1), 0);
        // stored.bin is 150 sectors longer than plain.bin, yet both sheets must give the length of
        // plain.bin, because sectors ahead of LBA 0 do not count towards the total.
        EXPECT_EQ(disc_image_total_sectors(&ref.img), bin.size() / 2352);
        EXPECT_EQ(ref.img.volume_label, "MYDISC");
        expect_same_disc(&img.img, &ref.img);
    }
}

TEST(ChdEcc, RebuiltParityMatchesIndependentEncoder) {
    // Our table-driven parity against the definition-based fixture encoder,
    // for Mode 1 and Mode 2 Form 1 (where the header is taken as zero).
    Bytes user = kxtest::random_bytes(2048, 9);
    for (int mode = 1; mode <= 2; ++mode) {
        Bytes s = mode == 1 ? kxdisc::mode1_sector(4321, user.data()) : kxdisc::mode2_form1_sector(4321, user.data());
        EXPECT_TRUE(cd_ecc_verify(s.data())) << mode;
        Bytes t = s;
        // Bytes 2076 to 2351 are the 276 bytes of P and Q parity at the end of a raw sector (2076
        // + 276 = 2352). Clearing them first means the comparison can pass only if cd_ecc_generate
        // writes them all back.
        std::memset(&t[2076], 0, 276);
        cd_ecc_generate(t.data());
        EXPECT_EQ(t, s) << mode;
        // Byte 100 lies in the user data in both modes (which starts at 16 in Mode 1 and at 24 in
        // Mode 2 Form 1), so a single flipped bit there must make the parity check fail.
        t[100] ^= 1;
        EXPECT_FALSE(cd_ecc_verify(t.data()));
    }
    EXPECT_EQ(cd_edc_compute(user.data(), 2048), kxdisc::ref_edc(user.data(), 2048));
}

TEST(ChdEcc, ChdmanDropsParityOnlyWhereItChecksOut) {
    // chdman drops the parity of sectors whose parity it verifies, so a bin
    // whose parity is right compresses far better than one with damaged
    // parity; both must still read back byte for byte.
    kxtest::TempDir dir;
    Bytes good = kxdisc::iso_to_mode2(kxdisc::make_iso(dir.path()));
    Bytes bad = good;
    // Offset 2300 is inside the parity area, 2076 to 2351, so one parity byte per sector goes
    // wrong while the user data stays as it was. Both images thus hold the same file system and
    // differ only in whether the parity can be dropped.
    for (size_t s = 0; s < bad.size() / 2352; ++s) bad[s * 2352 + 2300] ^= 0xFF;
    kxtest::write_file(dir / "good.bin", good);
    kxtest::write_file(dir / "bad.bin", bad);
    for (const char* name : {"good", "bad"}) {
        kxtest::write_text(dir / (std::string(name) + ".cue"),
                           std::string("FILE \"") + name + ".bin\" BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\n");
        kxdisc::make_chd(dir / (std::string(name) + ".cue"), dir / (std::string(name) + ".chd"), "cdzl");
    }
    // The margin is 20 bytes per sector: the image with good parity must be smaller by more than
    // that, so a chance difference of a few bytes does not pass.
    EXPECT_LT(fs::file_size(dir / "good.chd") + good.size() / 2352 * 20, fs::file_size(dir / "bad.chd"));
    for (const char* name : {"good", "bad"}) {
        Loaded chd, ref;
        ASSERT_TRUE(disc_image_load(&chd.img, (dir / (std::string(name) + ".chd")).string()));
        ASSERT_TRUE(disc_image_load(&ref.img, (dir / (std::string(name) + ".cue")).string()));
        expect_same_disc(&chd.img, &ref.img);
    }
}

TEST(ChdTracks, CookedAndRawTrackTypesHoldUserDataAtTheirOffsets) {
    kxtest::TempDir dir;
    Bytes iso = kxdisc::make_iso(dir.path());
    const size_t sectors = iso.size() / 2048;
    // MODE2/2336: subheader then 2328 bytes, as a raw sector from byte 16.
    Bytes m2336;
    Bytes m2 = kxdisc::iso_to_mode2(iso);
    // Takes bytes 16 to 2351 of each raw sector, 2336 in all, leaving out the 12 sync bytes and
    // the 4 header bytes.
    for (size_t i = 0; i < sectors; ++i) m2336.insert(m2336.end(), &m2[i * 2352 + 16], &m2[i * 2352 + 2352]);
    kxtest::write_file(dir / "cooked.iso", iso);
    kxtest::write_file(dir / "m1raw.bin", kxdisc::iso_to_mode1(iso));
    kxtest::write_file(dir / "m2.bin", m2336);
    // type_word is the track type chdman should record for the sheet, and raw_reads says whether a
    // full 2352-byte sector can be read back from such a track.
    struct Case {
        const char* cue;
        const char* type_word;
        bool raw_reads;
    };
    const Case cases[] = {
        {"FILE \"cooked.iso\" BINARY\n TRACK 01 MODE1/2048\n INDEX 01 00:00:00\n", "MODE1", false},
        {"FILE \"m1raw.bin\" BINARY\n TRACK 01 MODE1/2352\n INDEX 01 00:00:00\n", "MODE1_RAW", true},
        {"FILE \"m2.bin\" BINARY\n TRACK 01 MODE2/2336\n INDEX 01 00:00:00\n", "MODE2", false},
        {"FILE \"cooked.iso\" BINARY\n TRACK 01 MODE2/2048\n INDEX 01 00:00:00\n", "MODE2_FORM1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type_word);
        kxtest::write_text(dir / "d.cue", c.cue);
        fs::path chd = kxdisc::make_chd(dir / "d.cue", dir / "d.chd", "cdzl");
        auto info = kxtest::run_command({"chdman", "info", "-i", chd.string()}, true);
        // The trailing space in the search text matters: without it \"TYPE:MODE1\" would also
        // match TYPE:MODE1_RAW, and \"TYPE:MODE2\" would match TYPE:MODE2_FORM1.
        EXPECT_NE(info.out.find(std::string("TYPE:") + c.type_word + " "), std::string::npos) << info.out;
        Loaded img;
        ASSERT_TRUE(disc_image_load(&img.img, chd.string()));
        EXPECT_EQ(img.img.volume_label, "MYDISC");
        uint8_t data[2048], raw[2352];
        // The user data must come out the same for all four layouts, although it starts at a
        // different offset in the stored frame: at 0 in a cooked sector, 8 in a 2336-byte one and
        // 16 in raw Mode 1.
        for (size_t lba = 0; lba < sectors; ++lba) {
            ASSERT_TRUE(disc_image_read_data_sector(&img.img, uint32_t(lba), data)) << lba;
            ASSERT_EQ(std::memcmp(data, &iso[lba * 2048], 2048), 0) << lba;
        }
        // Sector 16 holds the ISO volume descriptor, so it certainly exists; a refusal here comes
        // from the track type and not from the address. Only the MODE1/2352 track stores the sync,
        // header and parity that a raw read has to return.
        EXPECT_EQ(disc_image_read_raw_sector(&img.img, 16, raw), c.raw_reads);
        DiscDirEntry e;
        EXPECT_TRUE(disc_find_entry(&img.img, "DATA/FILE.BIN", &e));
        uint32_t lba = 0, size = 0;
        bool is_dir = false;
        EXPECT_TRUE(iso9660_lookup_path(&img.img, "/DATA/MOVIE/INTRO.STR", &lba, &size, &is_dir));
        EXPECT_EQ(size, 3000u);
    }
}

// 1001 is chosen because it is not a multiple of four. chdman pads track 1 to 1004 frames, so from
// track 2 on the frame number in the file runs 3 ahead of the LBA, and a reader that mixed up the
// two would return the wrong sectors.
TEST(ChdTracks, TracksStartOnFourFrameGroupsAndHunksCacheOne) {
    kxtest::TempDir dir;
    Bytes t1(1001 * 2352), t2 = kxdisc::audio_sectors(20, 3);
    for (size_t i = 0; i < 1001; ++i) {
        // The 12-byte sync pattern and, at byte 15, the mode number make these pass as Mode 2
        // sectors. The length is given explicitly because the pattern begins with a zero byte,
        // where a string function would stop.
        std::memcpy(&t1[i * 2352], "\x00\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x00", 12);
        t1[i * 2352 + 15] = 2;
        // The sector index is stored in two bytes, low byte first, because one byte would repeat
        // after 256 sectors and hide a read that is off by such a distance.
        t1[i * 2352 + 100] = uint8_t(i);
        t1[i * 2352 + 101] = uint8_t(i >> 8);
    }
    kxtest::write_file(dir / "t1.bin", t1);
    kxtest::write_file(dir / "t2.bin", t2);
    kxtest::write_text(dir / "d.cue",
                       "FILE \"t1.bin\" BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\n"
                       "FILE \"t2.bin\" BINARY\n TRACK 02 AUDIO\n INDEX 01 00:00:00\n");
    // 19584 bytes are 8 frames of 2448, which is the frames_per_hunk value checked below.
    fs::path chd = kxdisc::make_chd(dir / "d.cue", dir / "d.chd", "cdzl", 19584);
    Loaded img;
    ASSERT_TRUE(disc_image_load(&img.img, chd.string()));
    ChdDiscReader& r = *img.img.chd;
    EXPECT_EQ(r.frames_per_hunk, 8u);
    ASSERT_EQ(r.extents.size(), 2u);
    EXPECT_EQ(r.extents[1].first_lba, 1001);
    // Frames 1001 to 1003 are padding, so LBA 1001 maps to frame 1004, which is the fifth frame of
    // hunk 125 (125 * 8 = 1000).
    EXPECT_EQ(r.extents[1].frame_offset, 1004);
    EXPECT_EQ(disc_image_track_index1_lba(&img.img, 2), 1001);
    uint8_t raw[2352];
    ASSERT_TRUE(disc_image_read_raw_sector(&img.img, 9, raw));
    // LBA 9 is frame 9 of track 1, and 9 / 8 puts it in hunk 1, which must be the one left in the
    // cache.
    EXPECT_EQ(r.cached_hunk, 1);
    EXPECT_EQ(std::memcmp(raw, &t1[9 * 2352], 2352), 0);
    ASSERT_TRUE(disc_image_read_raw_sector(&img.img, 1001, raw));
    EXPECT_EQ(std::memcmp(raw, t2.data(), 2352), 0);  // little-endian samples, as in the bin
    // Track 2 has 20 sectors from LBA 1001, so 1020 is its last and 1021 the first address that
    // must be refused.
    EXPECT_FALSE(disc_image_read_raw_sector(&img.img, 1021, raw));  // lead-out
}

// ---- hand-made CHD files ---------------------------------------------------

uint16_t crc16(const uint8_t* d, size_t n) {
    // Bitwise CRC-16 with polynomial 0x1021, start value 0xFFFF, highest bit first and no final
    // inversion. craft_chd uses it for each hunk and for the map, and the reader has to arrive at
    // the same values.
    uint16_t c = 0xFFFF;
    for (size_t i = 0; i < n; ++i) {
        c ^= uint16_t(d[i] << 8);
        for (int k = 0; k < 8; ++k) c = (c & 0x8000) ? uint16_t((c << 1) ^ 0x1021) : uint16_t(c << 1);
    }
    return c;
}

// Packs values into a byte stream, highest bit first. Two calls put(4, 4) and put(5, 4) on an
// empty writer give the single byte 0x45. Bits left over in the last byte stay zero.
struct BitWriter {
    Bytes out;
    uint32_t bits = 0;
    void put(uint64_t v, uint32_t n) {
        for (uint32_t i = n; i-- > 0;) {
            // A new zero byte is added only when a bit is about to go into it, so the output never
            // ends in an unused byte and its size can serve as the map length.
            if (bits % 8 == 0) out.push_back(0);
            if ((v >> i) & 1) out.back() |= uint8_t(0x80 >> (bits % 8));
            ++bits;
        }
    }
};

// Writes the low n bytes of v at offset at, highest byte first: put_be(file, 12, 5, 4) stores 00
// 00 00 05. It overwrites in place and does not grow the buffer, so the caller has to size it
// beforehand.
void put_be(Bytes& b, size_t at, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * (n - 1 - i)));
}

// The values are the hunk types of the v5 map and are written to the file as they stand, so they
// must not be renumbered. kCodec is 0 because it selects the first of the header's codec slots,
// the one craft_chd fills.
enum Kind : uint8_t { kCodec = 0, kStored = 4, kSelf = 5, kParent = 6 };

// Describes a CHD for craft_chd to write, broken ones included. The defaults give compressed hunks
// of four frames with correct CRCs and no metadata, so a test sets just what it wants to differ.
struct Craft {
    uint32_t hunk_bytes = 2448 * 4;
    uint32_t codec = kChdCodecCdZstd;
    std::vector<std::pair<uint32_t, std::string>> meta;
    std::vector<Kind> kinds;      // per hunk (default: all compressed)
    // Indexed by hunk number, so it needs an entry for each hunk up to the last kSelf or kParent
    // one, with fillers for the others; a missing entry makes refs.at() throw.
    std::vector<uint32_t> refs;   // per hunk, for kSelf / kParent
    std::vector<int> bad_crc;     // hunks whose stored CRC is wrong
};

// Writes a v5 CHD: header, metadata, hunks (cdzs framing: empty ECC bitmap,
// sector block length, zstd sectors, zstd subcode), then the Huffman-coded
// map (every kind a 4-bit code).
Bytes craft_chd(const Bytes& frames_in, const Craft& c) {
    // Rounds up, so a partly filled last hunk still counts: 16 frames are 39168 bytes, which at
    // 4096 bytes per hunk makes 10 hunks. The frames are then padded with zeros to whole hunks.
    const uint32_t hunks = uint32_t((frames_in.size() + c.hunk_bytes - 1) / c.hunk_bytes);
    Bytes frames = frames_in;
    frames.resize(size_t(hunks) * c.hunk_bytes, 0);
    Bytes file(124, 0);
    std::memcpy(file.data(), "MComprHD", 8);
    put_be(file, 8, 124, 4);
    put_be(file, 12, 5, 4);
    put_be(file, 16, c.codec, 4);
    // The logical size is the length before padding, so the header tells the reader how much of
    // the last hunk is real.
    put_be(file, 32, frames_in.size(), 8);
    put_be(file, 56, c.hunk_bytes, 4);
    put_be(file, 60, 2448, 4);
    // At this point the file is just the 124-byte header, so its size is where the first record
    // will start. Without records the field stays zero, which means there is no metadata.
    if (!c.meta.empty()) put_be(file, 48, file.size(), 8);
    for (size_t i = 0; i < c.meta.size(); ++i) {
        const std::string& text = c.meta[i].second;
        const size_t at = file.size();
        file.resize(at + 16 + text.size() + 1, 0);
        put_be(file, at, c.meta[i].first, 4);
        // The top byte holds the record's flags and the low 24 bits its length. The length
        // includes the terminating NUL, which the resize above has already provided as a zero.
        put_be(file, at + 4, 0x01000000u | uint32_t(text.size() + 1), 4);
        // Records form a linked list. The file has just been extended by this record, so its size
        // is the address of the next one; the last record holds 0 to end the list.
        put_be(file, at + 8, i + 1 < c.meta.size() ? file.size() : 0, 8);
        std::memcpy(&file[at + 16], text.c_str(), text.size());
    }
    const uint64_t first_offset = file.size();
    const uint32_t fph = c.hunk_bytes / 2448;
    BitWriter bw;
    // With 16 symbols of 4 bits each, the canonical Huffman code of a symbol is the symbol's own
    // value. That is why a kind can be written below directly as a 4-bit number.
    for (int i = 0; i < 16; ++i) bw.put(4, 4);  // every code 4 bits long
    std::vector<Kind> kinds = c.kinds;
    kinds.resize(hunks, kCodec);
    // The map stream holds the kinds of all hunks first and their lengths, CRCs and references
    // afterwards, so this loop has to finish before the main loop writes anything.
    for (Kind k : kinds) bw.put(k, 4);
    // The expanded form of the map, 12 bytes per hunk. It is not written to the file; its CRC goes
    // into the map header, so the reader can check what it decoded.
    Bytes raw_map(size_t(hunks) * 12, 0);
    uint64_t cursor = first_offset;
    for (uint32_t h = 0; h < hunks; ++h) {
        const uint8_t* hunk = &frames[size_t(h) * c.hunk_bytes];
        uint16_t crc = crc16(hunk, c.hunk_bytes);
        // The wrong value goes into both the bit stream and the expanded map, so the map still
        // matches its own CRC and the fault shows up only when this hunk is read.
        if (std::find(c.bad_crc.begin(), c.bad_crc.end(), int(h)) != c.bad_crc.end()) crc ^= 0x5555;
        uint64_t offset = cursor;
        uint32_t length = 0;
        if (kinds[h] == kCodec) {
            Bytes sectors, sub;
            // The frame interleaves 2352 sector bytes with 96 subcode bytes; the codec compresses
            // them as two separate streams, so they are pulled apart here.
            for (uint32_t f = 0; f < fph; ++f) {
                sectors.insert(sectors.end(), hunk + f * 2448, hunk + f * 2448 + 2352);
                sub.insert(sub.end(), hunk + f * 2448 + 2352, hunk + f * 2448 + 2448);
            }
            auto z = [](const Bytes& in) {
                Bytes o(ZSTD_compressBound(in.size()));
                o.resize(ZSTD_compress(o.data(), o.size(), in.data(), in.size(), 3));
                return o;
            };
            Bytes zs = z(sectors), zsub = z(sub);
            // The length of the compressed sector block takes 2 bytes for hunks under 64 KiB and 3
            // otherwise. With the default of 4 frames (9792 bytes) the prefix is 1 bitmap byte
            // plus 2 length bytes, 3 in all.
            const uint32_t lb = c.hunk_bytes < 65536 ? 2 : 3;
            // The ECC bitmap has one bit per frame, rounded up to whole bytes. Left at zero it
            // says that no parity was removed, so the reader must return the sectors just as they
            // were compressed.
            Bytes packed((fph + 7) / 8 + lb, 0);
            put_be(packed, (fph + 7) / 8, zs.size(), int(lb));
            packed.insert(packed.end(), zs.begin(), zs.end());
            packed.insert(packed.end(), zsub.begin(), zsub.end());
            length = uint32_t(packed.size());
            file.insert(file.end(), packed.begin(), packed.end());
            cursor += length;
            // The 24 bits must match the width announced in mh[12], or the reader would lose its
            // place in the stream for all later hunks.
            bw.put(length, 24);
            bw.put(crc, 16);
        } else if (kinds[h] == kStored) {
            // A stored hunk has no length in the stream, since it is always one full hunk; only
            // the CRC is written, while the expanded map does record the length.
            length = c.hunk_bytes;
            file.insert(file.end(), hunk, hunk + c.hunk_bytes);
            cursor += length;
            bw.put(crc, 16);
        } else {
            // A reference adds no data to the file, so the cursor stays where it is and length and
            // CRC are zero. The offset field holds the number from refs in place of a file
            // position.
            offset = c.refs.at(h);
            crc = 0;
            bw.put(offset, 24);
        }
        // Entry layout, all big-endian: kind in byte 0, length in bytes 1 to 3, offset in bytes 4
        // to 9, CRC in bytes 10 and 11. The CRC over these entries is right only if they match
        // what the reader rebuilds from the stream.
        uint8_t* r = &raw_map[size_t(h) * 12];
        r[0] = kinds[h];
        r[1] = uint8_t(length >> 16); r[2] = uint8_t(length >> 8); r[3] = uint8_t(length);
        for (int k = 0; k < 6; ++k) r[4 + k] = uint8_t(offset >> (40 - 8 * k));
        r[10] = uint8_t(crc >> 8); r[11] = uint8_t(crc);
    }
    const uint64_t map_offset = file.size();
    // The map follows the hunks, so its position is known only now and is filled into the header
    // afterwards.
    put_be(file, 40, map_offset, 8);
    Bytes mh(16, 0);
    // The 16-byte map header: length of the bit stream, offset of the first hunk, CRC of the
    // expanded map, then the bit widths of lengths, self references and parent references. The
    // reader derives hunk offsets by adding lengths to the first offset, so the hunks above must
    // lie back to back.
    put_be(mh, 0, bw.out.size(), 4);
    put_be(mh, 4, first_offset, 6);
    put_be(mh, 10, crc16(raw_map.data(), raw_map.size()), 2);
    mh[12] = 24; mh[13] = 24; mh[14] = 24;
    file.insert(file.end(), mh.begin(), mh.end());
    file.insert(file.end(), bw.out.begin(), bw.out.end());
    return file;
}

// Builds the text of a CHT2 track record. The pregap arguments matter to tests that describe a
// gap; the defaults state a pregap of 0 frames.
std::string cht2(int track, const char* type, int frames, int pregap = 0, const char* pgtype = "MODE1") {
    return "TRACK:" + std::to_string(track) + " TYPE:" + type + " SUBTYPE:NONE FRAMES:" + std::to_string(frames) +
           " PREGAP:" + std::to_string(pregap) + " PGTYPE:" + pgtype + " PGSUB:NONE POSTGAP:0";
}

// Compressible frames with a recognisable pattern: frame f starts with its
// index. (A hunk that does not compress would be stored, not compressed.)
Bytes pattern_frames(uint32_t n, uint32_t seed) {
    Bytes b(size_t(n) * 2448);
    // The byte depends on the frame number and on a 97-byte cycle, so it compresses well yet
    // differs from frame to frame. Sums above 255 simply wrap.
    for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(seed + i / 2448 + (i % 97));
    for (uint32_t f = 0; f < n; ++f) {
        b[size_t(f) * 2448] = uint8_t(f);
        b[size_t(f) * 2448 + 1] = uint8_t(f >> 8);
    }
    return b;
}

TEST(ChdCrafted, ZstdHunksStoredHunksAndSelfReferences) {
    kxtest::TempDir dir;
    Bytes frames = pattern_frames(24, 5);  // 6 hunks of 4 frames
    // The source frames are made equal where the map will hold references, so the loop at the end
    // can compare all 24 frames with this one buffer.
    std::memcpy(&frames[4 * 2448 * 3], &frames[0], 4 * 2448);  // hunk 3 repeats hunk 0
    std::memcpy(&frames[4 * 2448 * 4], &frames[4 * 2448], 4 * 2448);  // hunk 4 repeats hunk 1
    Craft c;
    c.meta = {{kChdMetaCdTrack2, cht2(1, "MODE2_RAW", 16)}, {kChdMetaCdTrack2, cht2(2, "AUDIO", 8)}};
    // Covers the three kinds that need no parent. Hunk 3 refers to a compressed hunk and hunk 4 to
    // a stored one, since refs[3] is 0 and refs[4] is 1.
    c.kinds = {kCodec, kStored, kCodec, kSelf, kSelf, kCodec};
    c.refs = {0, 0, 0, 0, 1, 0};
    kxtest::write_file(dir / "z.chd", craft_chd(frames, c));
    Loaded img;
    ASSERT_TRUE(disc_image_load(&img.img, (dir / "z.chd").string()));
    ASSERT_EQ(disc_image_total_sectors(&img.img), 24u);
    EXPECT_EQ(disc_image_track_type(&img.img, 2), 1);
    uint8_t raw[2352];
    for (uint32_t lba = 0; lba < 24; ++lba) {
        ASSERT_TRUE(disc_image_read_raw_sector(&img.img, lba, raw)) << lba;
        const uint8_t* want = &frames[size_t(lba) * 2448];
        if (lba < 16) {
            EXPECT_EQ(std::memcmp(raw, want, 2352), 0) << lba;
        } else {
            bool swapped = true;
            // CHD keeps audio samples high byte first, while the reader returns them low byte
            // first as a bin does. Each byte pair of an audio frame must therefore come back
            // swapped, and data frames unchanged.
            for (int i = 0; i < 2352; i += 2) swapped = swapped && raw[i] == want[i + 1] && raw[i + 1] == want[i];
            EXPECT_TRUE(swapped) << lba;
        }
    }
}

TEST(ChdCrafted, PregapStoredOrNotAndOldTrackRecords) {
    kxtest::TempDir dir;
    // 8 frames for track 1 and 160 for track 2. As 8 is a multiple of four there is no padding
    // between the tracks, and frame 8 is the first of track 2.
    Bytes frames = pattern_frames(8 + 160, 6);
    struct Case {
        const char* pgtype;
        uint32_t track2_data_lba;  // where frame 8 appears
        int32_t index1;
        uint32_t total;
    };
    // The V in VAUDIO says the 150 pregap frames are part of the 160: INDEX 01 is 8 + 150 = 158
    // and the disc ends at 8 + 160 = 168. Without it the pregap is not stored, so frame 8 moves to
    // LBA 158 and the total becomes 8 + 150 + 160 = 318.
    for (const Case& k : {Case{"VAUDIO", 8, 158, 168}, Case{"AUDIO", 158, 158, 318}}) {
        SCOPED_TRACE(k.pgtype);
        Craft c;
        c.meta = {{kChdMetaCdTrack2, cht2(1, "MODE1_RAW", 8)}, {kChdMetaCdTrack2, cht2(2, "AUDIO", 160, 150, k.pgtype)}};
        kxtest::write_file(dir / "p.chd", craft_chd(frames, c));
        Loaded img;
        ASSERT_TRUE(disc_image_load(&img.img, (dir / "p.chd").string()));
        EXPECT_EQ(disc_image_track_first_lba(&img.img, 2), 8);
        EXPECT_EQ(disc_image_track_index1_lba(&img.img, 2), k.index1);
        EXPECT_EQ(disc_image_total_sectors(&img.img), k.total);
        uint8_t raw[2352];
        int32_t type = -1;
        ASSERT_TRUE(chd_disc_read_frame(*img.img.chd, k.track2_data_lba, raw, &type));
        EXPECT_EQ(raw[1], 8);  // byte-swapped frame index 8
        EXPECT_EQ(type, kChdTrackAudio);
        // LBA 8 is now the start of a pregap with no frames behind it. The read must still succeed
        // and report audio, with zeros as its contents.
        if (k.track2_data_lba != 8) {
            ASSERT_TRUE(chd_disc_read_frame(*img.img.chd, 8, raw, &type));
            EXPECT_EQ(type, kChdTrackAudio);
            EXPECT_EQ(raw[0] | raw[1] | raw[2351], 0);
        }
    }
    // The older record type has no pregap fields, so INDEX 01 of track 2 falls on its first
    // sector, 8, and the total is just 8 + 160.
    Craft old;
    old.meta = {{kChdMetaCdTrack, "TRACK:1 TYPE:MODE2_RAW SUBTYPE:NONE FRAMES:8"},
                {kChdMetaCdTrack, "TRACK:2 TYPE:AUDIO SUBTYPE:RW FRAMES:160"}};
    kxtest::write_file(dir / "o.chd", craft_chd(frames, old));
    Loaded img;
    ASSERT_TRUE(disc_image_load(&img.img, (dir / "o.chd").string()));
    EXPECT_EQ(disc_image_track_index1_lba(&img.img, 2), 8);
    EXPECT_EQ(disc_image_total_sectors(&img.img), 168u);
}

TEST(ChdCrafted, RefusedImagesSayWhy) {
    kxtest::TempDir dir;
    Bytes frames = pattern_frames(16, 8);
    const std::string ok1 = cht2(1, "MODE2_RAW", 16);
    struct Case {
        const char* label;
        Craft craft;
        // Separates the two stages: chd_open checks the container, and chd_disc_load then checks
        // that it describes a CD. The message has to come from the stage that refuses.
        ChdError open_error;     // CHDERR_NONE: opens, the disc load refuses
        const char* message;
    };
    Craft parent;
    parent.meta = {{kChdMetaCdTrack2, ok1}};
    // The two kinds given cover hunks 0 and 1; craft_chd fills up the other two of the four with
    // kCodec. The message has to name hunk 1.
    parent.kinds = {kCodec, kParent};
    parent.refs = {0, 0};
    Craft gap;
    gap.meta = {{kChdMetaCdTrack2, cht2(1, "MODE2_RAW", 8)}, {kChdMetaCdTrack2, cht2(3, "AUDIO", 8)}};
    Craft hunk4096;
    hunk4096.hunk_bytes = 4096;
    // 4096 is not a multiple of 2448, so the per-frame split of the compressed kind would not
    // cover a whole hunk. All ten hunks are stored instead, which leaves the hunk size as the one
    // thing to refuse.
    hunk4096.kinds = std::vector<Kind>(10, kStored);
    hunk4096.meta = {{kChdMetaCdTrack2, ok1}};
    Craft badtype;
    badtype.meta = {{kChdMetaCdTrack2, cht2(1, "MODE3", 16)}};
    Craft noframes;
    noframes.meta = {{kChdMetaCdTrack2, cht2(1, "MODE2_RAW", 0)}};
    Craft notracks;
    Craft toolong;
    // One frame more than the 16 that are stored, the smallest excess the reader has to notice.
    toolong.meta = {{kChdMetaCdTrack2, cht2(1, "MODE2_RAW", 17)}};
    Craft garbled;
    // The SUBTYPE field is left out, so the text does not fit the CHT2 pattern even though the
    // type and the frame count are there.
    garbled.meta = {{kChdMetaCdTrack2, "TRACK:1 TYPE:MODE2_RAW FRAMES:16"}};
    const Case cases[] = {
        {"parent reference", parent, CHDERR_REQUIRES_PARENT, "CHD hunk 1 refers to a parent image, which is not supported"},
        {"track numbers 1, 3", gap, CHDERR_NONE, "CHD track numbers are out of sequence"},
        {"hunk size 4096", hunk4096, CHDERR_NONE, "CHD hunk size 4096 is not a whole number of CD frames"},
        {"unknown track type", badtype, CHDERR_NONE, "CHD track type MODE3 is not supported"},
        {"no frames", noframes, CHDERR_NONE, "CHD track 1 has no frames"},
        {"no track records", notracks, CHDERR_NONE, "CHD holds no CD track records"},
        {"more frames than stored", toolong, CHDERR_NONE, "CHD track records describe more frames than the image holds"},
        {"record does not parse", garbled, CHDERR_NONE, "CHD track record 1 does not parse"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        kxtest::write_file(dir / "x.chd", craft_chd(frames, c.craft));
        const std::string path = (dir / "x.chd").string();
        ChdFile* f = nullptr;
        std::string message;
        EXPECT_EQ(chd_open(path.c_str(), &f, &message), c.open_error);
        if (f) chd_close(f);
        DiscImage img;
        disc_image_init(&img);
        // When the open already failed, message still holds its text and must not be overwritten;
        // otherwise chd_disc_load supplies the text compared below.
        if (c.open_error == CHDERR_NONE) {
            EXPECT_FALSE(chd_disc_load(img, path, &message));
        }
        EXPECT_EQ(message, c.message);
        // The general entry point must refuse the same file and leave the image as empty as
        // before: closed, without tracks and without a CHD reader.
        EXPECT_FALSE(disc_image_load(&img, path));
        EXPECT_FALSE(img.open);
        EXPECT_TRUE(img.tracks.empty());
        EXPECT_EQ(img.chd, nullptr);
        disc_image_destroy(&img);
    }
}

TEST(ChdCrafted, HunkFailingItsCrcFailsAndLeavesNothingCached) {
    kxtest::TempDir dir;
    Bytes frames = pattern_frames(16, 10);
    Craft c;
    c.meta = {{kChdMetaCdTrack2, cht2(1, "MODE2_RAW", 16)}};
    c.bad_crc = {1};
    kxtest::write_file(dir / "c.chd", craft_chd(frames, c));
    Loaded img;
    // One bad hunk must not keep the image from loading; the error belongs to the read that needs
    // the hunk.
    ASSERT_TRUE(disc_image_load(&img.img, (dir / "c.chd").string()));
    uint8_t raw[2352];
    EXPECT_TRUE(disc_image_read_raw_sector(&img.img, 0, raw));
    // With 4 frames per hunk, LBA 5 lies in hunk 1, the one with the wrong CRC. LBA 0 has just put
    // hunk 0 in the cache, so the -1 below shows that the failed read cleared it and claimed no
    // hunk in its place.
    EXPECT_FALSE(disc_image_read_raw_sector(&img.img, 5, raw));
    EXPECT_EQ(img.img.chd->cached_hunk, -1);
    EXPECT_EQ(chd_last_error(img.img.chd->chd), "CHD hunk 1 fails its CRC check");
    // LBA 8 is in hunk 2, so an error in one hunk must not block reads from the others.
    EXPECT_TRUE(disc_image_read_raw_sector(&img.img, 8, raw));
}

// ---- damaged chdman output -------------------------------------------------

Bytes small_cdlz_chd(const fs::path& dir) {
    // Returns the bytes of the CHD but also leaves s.bin, s.cue and s.chd in dir; the corrupt-hunk
    // test below relies on the last two.
    Bytes bin = kxdisc::iso_to_mode2(kxdisc::make_iso(dir));
    kxtest::write_file(dir / "s.bin", bin);
    kxtest::write_text(dir / "s.cue", "FILE \"s.bin\" BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\n");
    return kxtest::read_file(kxdisc::make_chd(dir / "s.cue", dir / "s.chd", "cdlz"));
}

TEST(ChdDamaged, HeaderChangesAreRefusedWithAMessage) {
    kxtest::TempDir dir;
    const Bytes good = small_cdlz_chd(dir.path());
    struct Case {
        const char* label;
        size_t at;
        std::vector<uint8_t> bytes;
        ChdError error;
        const char* message;
    };
    // Each case overwrites a few bytes at a header offset: 0 tag, 12 version, 16 first codec, 32
    // logical size, 40 map offset, 56 hunk size, 104 parent SHA-1. Numbers are big-endian, so 0x7F
    // in the first byte makes an offset enormous. A null message means any text will do, as long
    // as there is one.
    const Case cases[] = {
        {"parent SHA-1", 104, {0x12, 0x34}, CHDERR_REQUIRES_PARENT, "CHD needs a parent image, which is not supported"},
        {"zlib codec", 16, {'z', 'l', 'i', 'b'}, CHDERR_UNSUPPORTED_FORMAT, "CHD codec 'zlib' is not supported"},
        {"version 4", 12, {0, 0, 0, 4}, CHDERR_UNSUPPORTED_VERSION, "CHD version 4 is not supported (only version 5)"},
        {"not a CHD", 0, {'X'}, CHDERR_INVALID_FILE, "file is not a CHD (no MComprHD tag)"},
        {"zero hunk size", 56, {0, 0, 0, 0}, CHDERR_INVALID_FILE, "CHD hunk size 0 is invalid"},
        {"huge logical size", 32, {0x7F, 0xFF}, CHDERR_INVALID_FILE, nullptr},
        {"map past the end", 40, {0x7F}, CHDERR_INVALID_FILE, "CHD hunk map lies outside the file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Starts from the good bytes every time, so a case is refused for its own change and not
        // for one left by an earlier case.
        Bytes b = good;
        std::memcpy(&b[c.at], c.bytes.data(), c.bytes.size());
        kxtest::write_file(dir / "d.chd", b);
        ChdFile* f = nullptr;
        std::string message;
        EXPECT_EQ(chd_open((dir / "d.chd").string().c_str(), &f, &message), c.error);
        EXPECT_EQ(f, nullptr);
        if (c.message) {
            EXPECT_EQ(message, c.message);
        }
        EXPECT_FALSE(message.empty());
        EXPECT_EQ(disc_open((dir / "d.chd").string().c_str()), nullptr);
    }
}

TEST(ChdDamaged, CorruptHunkFailsAndALaterReadRetries) {
    kxtest::TempDir dir;
    const Bytes good = small_cdlz_chd(dir.path());
    const fs::path path = dir / "s.chd";
    Loaded img;
    ASSERT_TRUE(disc_image_load(&img.img, path.string()));
    const uint32_t total = disc_image_total_sectors(&img.img);
    // Damage the middle of the hunk data (the map sits at the end of the file).
    uint64_t map_offset = 0;
    // Header bytes 40 to 47 hold the map offset, high byte first.
    for (int i = 0; i < 8; ++i) map_offset = (map_offset << 8) | good[40 + size_t(i)];
    Bytes bad = good;
    // XOR with a nonzero value changes all 16 bytes for certain, which writing a fixed value would
    // not.
    for (size_t i = map_offset / 2; i < map_offset / 2 + 16; ++i) bad[i] ^= 0xA5;
    kxtest::write_file(path, bad);  // same inode size; the open handle sees the change
    uint8_t raw[2352];
    int failed = 0;
    for (uint32_t lba = 0; lba < total; ++lba) failed += disc_image_read_raw_sector(&img.img, lba, raw) ? 0 : 1;
    EXPECT_GT(failed, 0);
    // With the good bytes back under the still open handle, all sectors must match the cue again.
    // That works only if a failed hunk is neither cached nor marked as bad for good.
    kxtest::write_file(path, good);
    Loaded ref;
    ASSERT_TRUE(disc_image_load(&ref.img, (dir / "s.cue").string()));
    expect_same_disc(&img.img, &ref.img);
}

TEST(ChdDamaged, RandomDamageNeverCrashes) {
    kxtest::TempDir dir;
    const Bytes good = small_cdlz_chd(dir.path());
    // The fixed seed makes the damage the same on every run, so a failing round can be repeated.
    std::mt19937 rng(1234);
    uint64_t map_offset = 0;
    for (int i = 0; i < 8; ++i) map_offset = (map_offset << 8) | good[40 + size_t(i)];
    const fs::path path = dir / "f.chd";
    int opened = 0;
    for (int round = 0; round < 150; ++round) {
        Bytes b = good;
        const int flips = 1 + int(rng() % 4);
        for (int k = 0; k < flips; ++k) {
            // Aim at the header, the metadata and the map, where sizes live.
            size_t at;
            // A third of the picks go to the first 300 bytes, a third to the map and the rest
            // anywhere in the file, since evenly spread damage would mostly hit hunk data.
            switch (rng() % 3) {
                case 0: at = rng() % 300; break;
                case 1: at = size_t(map_offset + rng() % (good.size() - map_offset)); break;
                default: at = rng() % good.size(); break;
            }
            b[at] = uint8_t(rng());
        }
        // Every tenth round also cuts the file to a random shorter length, which may be zero.
        if (round % 10 == 9) b.resize(rng() % b.size());
        kxtest::write_file(path, b);
        DiscImage* img = disc_open(path.string().c_str());
        if (!img) continue;
        ++opened;
        uint8_t raw[2352];
        // Goes two sectors past the end so that out-of-range addresses are tried on damaged track
        // tables too. The results are ignored: a read may fail or succeed, it just has to return.
        for (uint32_t lba = 0; lba < disc_image_total_sectors(img) + 2; ++lba) {
            disc_image_read_raw_sector(img, lba, raw);
            disc_image_read_data_sector(img, lba, raw);
        }
        DiscDirEntry e;
        disc_find_entry(img, "DATA/FILE.BIN", &e);
        disc_close(img);
    }
    SUCCEED() << opened << " damaged images still opened";
}

// A 172-byte file whose map header claims a compressed map of almost 4 GiB.
// Under a 2 GiB address-space limit a reader that allocates the map before
// checking it against the file size dies on std::bad_alloc.
TEST(ChdDamaged, MapLongerThanTheFileIsRefusedBeforeAllocating) {
    kxtest::TempDir dir;
    // 124 header bytes, 16 for the map header and 32 more. The fields set below are otherwise
    // valid, so the map length is what the reader has to object to.
    Bytes file(172, 0);
    std::memcpy(file.data(), "MComprHD", 8);
    put_be(file, 8, 124, 4);
    put_be(file, 12, 5, 4);
    put_be(file, 16, kChdCodecCdZstd, 4);
    put_be(file, 32, 2448 * 4, 8);  // logical size: one hunk
    put_be(file, 40, 124, 8);       // map offset
    put_be(file, 56, 2448 * 4, 4);
    put_be(file, 60, 2448, 4);
    // 0xFFFFFFF0 is 16 bytes short of 4 GiB, against 32 bytes that really follow the map header.
    put_be(file, 124, 0xFFFFFFF0u, 4);  // map length
    const fs::path path = dir / "m.chd";
    kxtest::write_file(path, file);
    // Runs inside EXPECT_EXIT, in a child process, so the address-space limit does not touch the
    // other tests. It has to end in std::exit, because the verdict reaches the parent as an exit
    // code.
    const auto open_in_2gib = [&path] {
        // AddressSanitizer reserves terabytes of shadow address space and
        // cannot run under the limit; its allocator stops a 4 GiB request
        // with a report of its own, which fails the test just as well.
#if !defined(__SANITIZE_ADDRESS__)
        const rlimit limit{rlim_t(2) << 30, rlim_t(2) << 30};
        setrlimit(RLIMIT_AS, &limit);
#endif
        ChdFile* f = nullptr;
        std::string message;
        const ChdError err = chd_open(path.string().c_str(), &f, &message);
        // Code 0 needs the right error, no file handle and the exact message; a child that dies on
        // the allocation does not exit with 0 either, so both outcomes fail the test.
        std::exit(err == CHDERR_INVALID_FILE && !f && message == "CHD hunk map lies outside the file" ? 0 : 1);
    };
    EXPECT_EXIT(open_in_2gib(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
