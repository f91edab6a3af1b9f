// Disc file services: the session's disc, the per-thread reader cache and
// whole-file reads with their error texts.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "cdrom/disc_fixtures.h"
#include "cdrom/image/access/disc_feed.h"
#include "cdrom/image/access/disc_files.h"
#include "cdrom/image/reader/disc_image.h"
#include "cdrom/session_double.h"

namespace {

using kxdisc::Bytes;
namespace fs = std::filesystem;

// Checks how the session's disc path is chosen, how whole files are read through it, and how
// opened images are reused within a scope. The tests steer the code through the session double:
// setting its selected path, derived path or provider decides which of the fixture's generated
// images the next call opens. This string and the counter below are globals so that the
// captureless lambdas given to the double can reach them. SetUp clears both, since they would
// otherwise carry over from one test to the next.
std::string g_provider_path;
int g_keepalive_calls = 0;

class DiscFiles : public ::testing::Test {
protected:
    void SetUp() override {
        kxdisc::reset_session_double();
        disc_sector_feed() = DiscSectorFeed{};
        g_provider_path.clear();
        g_keepalive_calls = 0;
        // Kept in memory as the cooked image, so tests can index it by LBA times 2048; the source
        // files stay under "tree" for comparison.
        iso_ = kxdisc::make_iso(dir_.path());
        kxtest::write_file(dir_ / "disc1.iso", iso_);
        // The same contents as raw sectors, so both sector layouts can be tested with the same
        // files.
        kxtest::write_file(dir_ / "disc2.bin", kxdisc::iso_to_mode2(iso_));
    }
    void TearDown() override { kxdisc::reset_session_double(); }
    std::string path(const char* n) { return (dir_ / n).string(); }
    kxtest::TempDir dir_;
    Bytes iso_;
};

TEST_F(DiscFiles, SessionDiscPathChoice) {
    auto& s = kxdisc::session_double();
    EXPECT_EQ(session_disc_path(), "");
    s.selected = path("disc1.iso");
    EXPECT_EQ(session_disc_path(), path("disc1.iso"));
    // The derived path wins over the selected one. No such file is created, as this test only
    // chooses paths and opens nothing.
    s.effective = path("derived.bin");
    EXPECT_EQ(session_disc_path(), path("derived.bin"));
    // A two-disc list: the provider names the current disc; the derived disc
    // stands in only for the disc it was built from (same file, any spelling).
    s.path_provider = [] { return g_provider_path.c_str(); };
    g_provider_path = path("disc2.bin");
    EXPECT_EQ(session_disc_path(), path("disc2.bin"));
    // The added "." makes the text differ from the selected path while naming the same file, so a
    // plain string comparison would miss the match.
    g_provider_path = (dir_.path() / "." / "disc1.iso").string();
    EXPECT_EQ(session_disc_path(), path("derived.bin"));
    // An empty answer from the provider means no disc; there is no fall back to the selected or
    // derived path, though both are still set.
    g_provider_path.clear();
    EXPECT_EQ(session_disc_path(), "");
}

TEST_F(DiscFiles, ReadFileIntoBufferAndSize) {
    kxdisc::session_double().selected = path("disc2.bin");
    kxdisc::session_double().keepalive = [] { ++g_keepalive_calls; };
    size_t size = 0;
    // A null buffer with capacity 0 asks just for the size. A null buffer with any other capacity
    // fails, as checked further down.
    ASSERT_TRUE(mod_disc_read_file("DATA/FILE.BIN", nullptr, 0, &size));
    EXPECT_EQ(size, 5000u);
    Bytes buf(5000);
    // One byte too few fails the whole read and sets the size back to 0, so no partial count is
    // reported.
    EXPECT_FALSE(mod_disc_read_file("DATA/FILE.BIN", buf.data(), 4999, &size));
    EXPECT_EQ(size, 0u);
    // The earlier calls may have run the callback, so counting restarts just before the read being
    // measured.
    g_keepalive_calls = 0;
    ASSERT_TRUE(mod_disc_read_file("/data/file.bin", buf.data(), buf.size(), &size));
    EXPECT_EQ(size, 5000u);
    EXPECT_EQ(buf, kxtest::read_file(dir_ / "tree" / "DATA" / "FILE.BIN"));
    // The 5000 bytes span three sectors, yet two calls are expected, so the count does not grow
    // with each sector.
    EXPECT_EQ(g_keepalive_calls, 2);  // before the first sector and after the last
    EXPECT_FALSE(mod_disc_read_file("DATA", nullptr, 0, &size));  // a directory
    EXPECT_FALSE(mod_disc_read_file("", nullptr, 0, &size));
    EXPECT_FALSE(mod_disc_read_file("MAIN.EXE", nullptr, 10, &size));
    EXPECT_FALSE(mod_disc_read_file("MAIN.EXE", nullptr, 0, nullptr));

    uint32_t lba = 0, fsize = 0;
    ASSERT_TRUE(mod_disc_file_extent("MAIN.EXE", &lba, &fsize));
    EXPECT_EQ(fsize, 60000u);
    EXPECT_NE(lba, 0u);
    EXPECT_FALSE(mod_disc_file_extent("NONE", &lba, &fsize));
    EXPECT_EQ(lba, 0u);
}

TEST_F(DiscFiles, ReadFileVectorAndItsMessages) {
    // Starts with contents so that the check for an empty vector proves a failed read clears it.
    std::vector<uint8_t> v{1, 2, 3};
    uint32_t lba = 0, size = 0;
    std::string error;
    EXPECT_FALSE(mod_disc_read_file_vector("SYSTEM.CNF", 0, &v, &lba, &size, &error));
    EXPECT_EQ(error, "SYSTEM.CNF: no disc mounted");
    EXPECT_TRUE(v.empty());

    kxdisc::session_double().selected = path("missing.iso");
    EXPECT_FALSE(mod_disc_read_file_vector("SYSTEM.CNF", 0, &v, &lba, &size, &error));
    EXPECT_EQ(error, "SYSTEM.CNF: cannot open disc");

    kxdisc::session_double().selected = path("disc1.iso");
    EXPECT_FALSE(mod_disc_read_file_vector("DATA/NOPE.BIN", 0, &v, &lba, &size, &error));
    EXPECT_EQ(error, "DATA/NOPE.BIN: not found on the disc");
    EXPECT_FALSE(mod_disc_read_file_vector("DATA/MOVIE", 0, &v, &lba, &size, &error));
    EXPECT_EQ(error, "DATA/MOVIE: not found on the disc");
    EXPECT_FALSE(mod_disc_read_file_vector("DATA/MOVIE/INTRO.STR", 1000, &v, &lba, &size, &error));
    EXPECT_EQ(error, "DATA/MOVIE/INTRO.STR: unsupported size 3000");

    ASSERT_TRUE(mod_disc_read_file_vector("DATA/MOVIE/INTRO.STR", 0, &v, &lba, &size, nullptr));
    EXPECT_EQ(size, 3000u);
    // The vector holds whole sectors: 3000 bytes need two, or 4096, while size keeps the exact
    // length.
    ASSERT_EQ(v.size(), 4096u);
    Bytes want = kxtest::read_file(dir_ / "tree" / "DATA" / "MOVIE" / "INTRO.STR");
    EXPECT_TRUE(std::equal(want.begin(), want.end(), v.begin()));
    EXPECT_EQ(std::memcmp(&v[2048], &iso_[size_t(lba) * 2048 + 2048], 2048), 0);

    // A truncated image: the file's second sector is gone.
    Bytes cut(iso_.begin(), iso_.begin() + std::ptrdiff_t(size_t(lba) * 2048 + 2048));
    kxtest::write_file(dir_ / "cut.iso", cut);
    kxdisc::session_double().selected = path("cut.iso");
    EXPECT_FALSE(mod_disc_read_file_vector("DATA/MOVIE/INTRO.STR", 0, &v, &lba, &size, &error));
    // The expected text uses lba after the failing call, so it also relies on lba still being the
    // file's first sector.
    EXPECT_EQ(error, "DATA/MOVIE/INTRO.STR: unreadable sector " + std::to_string(lba + 1));
}

TEST_F(DiscFiles, ReuseScopeKeepsOneImagePerThread) {
    DiscImage local1, local2;
    disc_image_init(&local1);
    disc_image_init(&local2);
    // Outside a scope each acquire loads into the caller's record.
    EXPECT_EQ(disc_reader_acquire(path("disc1.iso"), &local1), &local1);
    EXPECT_TRUE(local1.open);
    EXPECT_EQ(disc_reader_acquire(path("missing.iso"), &local2), nullptr);

    disc_reader_scope_enter();
    DiscImage* a = disc_reader_acquire(path("disc1.iso"), &local2);
    ASSERT_NE(a, nullptr);
    // Inside a scope the image lives in the thread's cache; the caller's record is left closed and
    // must not be used for reads.
    EXPECT_NE(a, &local2);
    EXPECT_FALSE(local2.open);
    EXPECT_EQ(disc_reader_acquire(path("disc1.iso"), &local2), a);  // opened once
    disc_reader_scope_enter();
    EXPECT_EQ(disc_reader_acquire(path("disc1.iso"), &local2), a);
    // Scopes nest: this leave ends the inner one, and the cached image must survive until the
    // outer one ends.
    disc_reader_scope_leave();
    EXPECT_EQ(disc_reader_acquire(path("disc1.iso"), &local2), a);  // still cached
    // Another thread has its own cache and no scope.
    std::thread([&] {
        DiscImage mine;
        disc_image_init(&mine);
        EXPECT_EQ(disc_reader_acquire(path("disc1.iso"), &mine), &mine);
        disc_image_destroy(&mine);
    }).join();
    // Asking for another path makes the cache serve that disc, and the test does not use the
    // earlier pointer again.
    DiscImage* b = disc_reader_acquire(path("disc2.bin"), &local2);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(disc_image_path(b), path("disc2.bin"));
    EXPECT_EQ(disc_reader_acquire(path("missing.iso"), &local2), nullptr);
    disc_reader_scope_leave();
    // With the last scope left, acquiring loads into the caller's record again, which is why
    // local2 needs destroying below.
    EXPECT_EQ(disc_reader_acquire(path("disc2.bin"), &local2), &local2);
    disc_image_destroy(&local1);
    disc_image_destroy(&local2);
}

}  // namespace
