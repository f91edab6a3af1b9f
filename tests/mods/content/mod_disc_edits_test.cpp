// Mod disc edits on a disc built by genisoimage: sectors and files appended
// after the lead-out, directory records patched, track lists rolled back.
#include <gtest/gtest.h>

#include "mods/content/mod_disc_edits.h"
#include "cdrom/image/access/disc_feed.h"
#include "mods/startup/session.h"
#include "tests/cdrom/disc_fixtures.h"

using namespace KestrelixV4;
using kxtest::TempDir;
namespace fs = std::filesystem;

namespace {

// A committed session on the ISO with resource "run" of the mod pkg/f.
struct EditSession {
    // The disc image lives in this directory, so the fixture must outlive the calls that read the
    // session's disc.
    TempDir dir;
    uint32_t leadout = 0;
    // Room for exactly 20 sectors of 2336 bytes. The plan gets this same pointer, so writing
    // through run changes the resource the edit calls read.
    std::shared_ptr<std::vector<uint8_t>> run = std::make_shared<std::vector<uint8_t>>(20 * 2336);

    EditSession() {
        const kxdisc::Bytes iso = kxdisc::make_iso(dir.path());
        leadout = uint32_t(iso.size() / 2048);
        kxtest::write_file(dir / "game.iso", iso);
        // The session state and the sector feed are globals, so the fixture sets both up afresh.
        // Otherwise runs or patches left by an earlier test would shift the expected sectors.
        SessionPlan& s = init_mod_session_state();
        s.plan = ModPlan();
        s.plan.ok = true;
        s.plan.resources.push_back({"pkg", "f", "run", "", "file", "", run});
        s.committed = s.mods_on = true;
        s.disc_image_path = (dir / "game.iso").string();
        s.effective_disc_path.clear();
        disc_sector_feed() = DiscSectorFeed();
        mod_disc_open_registration_window("pkg", "f");
    }
    // Closes the window before dropping the feed, so that nothing registered here reaches the next
    // test.
    ~EditSession() {
        mod_disc_close_registration_window();
        disc_sector_feed() = DiscSectorFeed();
    }
};

}  // namespace

TEST(ModDiscEdits, AppendedSectorRuns) {
    EditSession e;
    uint32_t first = 99;
    ASSERT_TRUE(mod_disc_append_sectors("run", 0, 10, &first));
    EXPECT_EQ(first, e.leadout);
    // The offset counts bytes and the count sectors: this takes sectors 10 to 14 of run, placed
    // right behind the ten appended before.
    ASSERT_TRUE(mod_disc_append_sectors("run", 2336 * 10, 5, &first));
    EXPECT_EQ(first, e.leadout + 10);
    EXPECT_EQ(disc_sector_feed().base_leadout, e.leadout);

    // The resource holds 20 sectors, so offset 10 plus 11 sectors ends at 21, one too far. The
    // huge count would overflow a 32-bit byte length.
    const struct {
        const char* what;
        const char* resource;
        int64_t offset;
        uint32_t count;
    } refused[] = {
        {"past the resource", "run", 2336 * 10, 11},
        {"negative offset", "run", -2336, 1},
        {"huge count", "run", 0, 0xFFFFFFFFu},
        {"other resource", "nope", 0, 1},
        {"no sectors", "run", 0, 0},
    };
    for (const auto& r : refused) {
        // Preset to a nonzero value, so the zero below proves that the refusal wrote it.
        first = 99;
        EXPECT_FALSE(mod_disc_append_sectors(r.resource, r.offset, r.count, &first)) << r.what;
        EXPECT_EQ(first, 0u) << r.what;
    }
    (*e.run)[2336 * 3 + 1] = 1;  // subheader copies differ
    // The changed byte lies in sector 3, inside the requested sectors 0 to 4. The size check that
    // follows shows that refusals leave no run behind.
    EXPECT_FALSE(mod_disc_append_sectors("run", 0, 5, &first));
    EXPECT_EQ(disc_sector_feed().appended_runs.size(), 2u);
    mod_disc_close_registration_window();
    // Sector 0 is still intact, so the closed window is the reason for this refusal.
    EXPECT_FALSE(mod_disc_append_sectors("run", 0, 1, &first));
}

TEST(ModDiscEdits, AppendedFileAndItsDirectoryRecord) {
    EditSession e;
    // 5000 bytes are two full 2048-byte sectors plus 904 bytes, hence the three sectors expected
    // below.
    std::vector<uint8_t> content(5000);
    for (size_t i = 0; i < content.size(); ++i) content[i] = uint8_t(i * 3 + 1);
    uint32_t first = 0;
    ASSERT_TRUE(mod_disc_append_file("DATA/FILE.BIN", content.data(), content.size(), &first));
    EXPECT_EQ(first, e.leadout);
    // A reference to the live feed, so the later appends show up through it.
    const DiscSectorFeed& feed = disc_sector_feed();
    ASSERT_EQ(feed.appended_runs.size(), 1u);
    EXPECT_EQ(feed.appended_runs[0].count, 3u);
    const uint8_t* third = feed.appended_runs[0].data + 2 * 2336;
    // Both subheader copies carry just the data bit in their submode byte, even in the file's last
    // sector.
    EXPECT_EQ(third[2], 0x08);
    EXPECT_EQ(third[6], 0x08);
    // User data starts after the 8 subheader bytes. The last byte is 4999 - 4096 = 903 in this
    // sector, and zero padding follows.
    EXPECT_EQ(third[8 + 903], content[4999]);
    EXPECT_EQ(third[8 + 904], 0);
    for (int i = 0; i < 3; ++i) {
        const uint8_t* s = feed.appended_runs[0].data + i * 2336;
        // The checksum covers the 8 subheader bytes and 2048 data bytes, and is stored
        // little-endian right after them.
        const uint32_t edc = kxdisc::ref_edc(s, 2056);
        EXPECT_EQ(uint32_t(s[2056] | s[2057] << 8 | s[2058] << 16 | uint32_t(s[2059]) << 24), edc);
    }
    ASSERT_EQ(feed.patches.size(), 1u);
    // The patch starts at the record's extent field: little-endian and big-endian location, then
    // the size in the same two orders.
    const std::vector<uint8_t>& p = feed.patches[0].bytes;
    EXPECT_EQ(uint32_t(p[0] | p[1] << 8 | p[2] << 16 | p[3] << 24), e.leadout);
    EXPECT_EQ(uint32_t(p[8] | p[9] << 8 | p[10] << 16), 5000u);
    EXPECT_EQ(p[7], uint8_t(e.leadout));  // the big-endian copy ends with the low byte

    ASSERT_TRUE(mod_disc_append_file("DATA/FILE.BIN", content.data(), content.size(), &first));
    EXPECT_EQ(first, e.leadout + 3);
    // Appending the same path again updates the existing patch instead of stacking a second one.
    ASSERT_EQ(feed.patches.size(), 1u);
    EXPECT_EQ(feed.patches[0].bytes[0], uint8_t(e.leadout + 3));

    disc_sector_feed().patches[0].bytes.resize(8);  // another edit over half the record
    EXPECT_FALSE(mod_disc_append_file("DATA/FILE.BIN", content.data(), content.size(), &first));
    EXPECT_FALSE(mod_disc_append_file("DATA", content.data(), content.size(), &first));
    EXPECT_FALSE(mod_disc_append_file("DATA/NONE.BIN", content.data(), content.size(), &first));
    EXPECT_FALSE(mod_disc_append_file("DATA/FILE.BIN", content.data(), 0, &first));
    // first last held a real sector number, so the refusals must have reset it.
    EXPECT_EQ(first, 0u);
}

TEST(ModDiscEdits, TrackListsRollBack) {
    EditSession e;
    std::vector<uint8_t> audio(4 * 2352);
    // Replaces the contents of the shared vector, not the pointer, so the plan's resource now
    // holds four 2352-byte sectors.
    e.run->assign(audio.begin(), audio.end());
    // The second row skips one sector and ends at 2352 + 3 * 2352 = 9408, exactly the end of the
    // resource.
    const ModTrackSpec good[] = {{"run", 0, 4, 0}, {"run", 2352, 3, 0}};
    uint32_t firsts[2], counts[2];
    ASSERT_TRUE(mod_disc_add_tracks(good, 2, firsts, counts));
    EXPECT_EQ(firsts[0], 150u);
    // The second track follows the first one's four sectors: 150 + 4 = 154.
    EXPECT_EQ(firsts[1], 154u);
    EXPECT_EQ(counts[1], 3u);
    // A data track cannot be copied; the call's first row goes again.
    const ModTrackSpec bad[] = {{"run", 0, 1, 0}, {nullptr, 0, 0, 1}};
    EXPECT_FALSE(mod_disc_add_tracks(bad, 2, firsts, counts));
    // Still the two tracks of the successful call: a rollback removes just the rows its own call
    // added.
    EXPECT_EQ(disc_sector_feed().override_tracks.size(), 2u);
    EXPECT_EQ(firsts[0], 0u);
    EXPECT_EQ(counts[0], 0u);
    const ModTrackSpec past[] = {{nullptr, 0, 0, 9}};
    EXPECT_FALSE(mod_disc_add_tracks(past, 1, firsts, counts));
    // The offset is a whole number of sectors, so its sign is what gets refused.
    const ModTrackSpec negative[] = {{"run", -2352, 1, 0}};
    EXPECT_FALSE(mod_disc_add_tracks(negative, 1, firsts, counts));
}
