// Memory cards: the card protocol through the port, the blank image, and the
// card files (loading, write-through, atomic replacement, refusals).
#include <gtest/gtest.h>

#include <chrono>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "common/test_util.h"
#include "input/memcard.h"
#include "sio_fixture.h"

using namespace siotest;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes read_cmd(uint16_t sector) {
    Bytes b = {0x81, 'R', 0, 0, static_cast<uint8_t>(sector >> 8), static_cast<uint8_t>(sector)};
    b.resize(140, 0);
    return b;
}

Bytes write_cmd(uint16_t sector, const Bytes& data, int checksum_delta = 0) {
    const uint8_t msb = static_cast<uint8_t>(sector >> 8), lsb = static_cast<uint8_t>(sector);
    Bytes b = {0x81, 'W', 0, 0, msb, lsb};
    uint8_t x = msb ^ lsb;
    for (uint8_t d : data) {
        b.push_back(d);
        x ^= d;
    }
    b.push_back(static_cast<uint8_t>(x + checksum_delta));
    b.insert(b.end(), {0, 0, 0});
    return b;
}

Bytes frame(uint8_t fill) { return Bytes(128, fill); }

class Card : public ::testing::Test {
protected:
    kxtest::TempDir dir;
    void SetUp() override {
        reset_port();
        card_load_default(dir.path().c_str());
    }
    fs::path card1() const { return dir / "card1.mcd"; }
};

TEST_F(Card, BlankCardLayout) {
    const Bytes img = kxtest::read_file(card1());
    ASSERT_EQ(img.size(), 131072u);
    EXPECT_EQ(kxtest::read_file(dir / "card2.mcd"), img);
    auto at = [&](int f, int i) { return img[f * 128 + i]; };
    EXPECT_EQ(at(0, 0), 'M');
    EXPECT_EQ(at(0, 1), 'C');
    EXPECT_EQ(at(0, 127), 0x0E);
    EXPECT_TRUE(std::equal(img.begin(), img.begin() + 128, img.begin() + 63 * 128));
    for (int f = 1; f <= 15; ++f) {
        EXPECT_EQ(at(f, 0), 0xA0) << f;
        EXPECT_EQ(at(f, 8), 0xFF);
        EXPECT_EQ(at(f, 9), 0xFF);
        EXPECT_EQ(at(f, 127), 0xA0);
    }
    for (int f = 16; f <= 35; ++f) {
        EXPECT_EQ(at(f, 0) & at(f, 3), 0xFF) << f;
        EXPECT_EQ(at(f, 4), 0x00);
        EXPECT_EQ(at(f, 127), 0x00);
    }
    EXPECT_EQ(at(40, 5), 0x00);
    for (size_t i = 64 * 128; i < img.size(); ++i) ASSERT_EQ(img[i], 0xFF) << i;
    CardFileSummary s{};
    card_file_summary(card1().c_str(), &s);
    EXPECT_TRUE(s.valid);
    EXPECT_EQ(s.used_blocks, 0);
}

TEST_F(Card, ReadSectorWithChecksumAndEndCode) {
    const auto r = transfer(read_cmd(0));
    ASSERT_EQ(r.size(), 140u);
    const Bytes b = bytes_of(r);
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 10), (Bytes{0xFF, 0x08, 0x5A, 0x5D, 0x00, 0x00, 0x5C, 0x5D, 0x00, 0x00}));
    // The LSB is answered with the MSB just received, then the address is
    // confirmed.
    const Bytes r2 = bytes_of(transfer(read_cmd(0x02C7)));
    EXPECT_EQ(Bytes(r2.begin() + 4, r2.begin() + 10), (Bytes{0x00, 0x02, 0x5C, 0x5D, 0x02, 0xC7}));
    EXPECT_EQ(b[10], 'M');
    EXPECT_EQ(b[11], 'C');
    // Frame 0 carries its own XOR in byte 127, so with address 0 the read
    // checksum over the whole frame is 0.
    EXPECT_EQ(b[138], 0x00);
    EXPECT_EQ(b[139], 'G');
    EXPECT_FALSE(r[139].ack);
    EXPECT_TRUE(r[138].ack);
}

// A sector past the end is confirmed as FFFFh; the card then stops
// acknowledging, sending no data, checksum or end byte.
TEST_F(Card, OutOfRangeSectorIsConfirmedAsFFFFAndTheReadStops) {
    for (uint16_t sector : {0x0400, 0x2000, 0xFFFF}) {
        const auto r = transfer(read_cmd(sector));
        ASSERT_EQ(r.size(), 10u) << sector;
        const Bytes b = bytes_of(r);
        EXPECT_EQ(Bytes(b.begin() + 6, b.end()), (Bytes{0x5C, 0x5D, 0xFF, 0xFF}));
        EXPECT_TRUE(r[8].ack);
        EXPECT_FALSE(r[9].ack);
    }
    EXPECT_EQ(bytes_of(transfer(read_cmd(0))).back(), 'G');
}

TEST_F(Card, WriteGoesThroughToTheFileAndClearsTheFlag) {
    const auto r = transfer(write_cmd(0x0105, frame(0x3C)));
    ASSERT_EQ(r.size(), 138u);
    const Bytes b = bytes_of(r);
    EXPECT_EQ(b[1], 0x08);   // FLAG before the first write
    EXPECT_EQ(b[5], 0x01);   // the LSB is answered with the MSB
    EXPECT_EQ(b[6], 0x05);   // the first data byte with the LSB
    EXPECT_EQ(Bytes(b.end() - 3, b.end()), (Bytes{0x5C, 0x5D, 'G'}));
    const Bytes img = kxtest::read_file(card1());
    EXPECT_EQ(Bytes(img.begin() + 0x105 * 128, img.begin() + 0x106 * 128), frame(0x3C));
    for (const auto& e : fs::directory_iterator(dir.path()))
        EXPECT_EQ(e.path().filename().string().find(".tmp."), std::string::npos) << e.path();
    EXPECT_EQ(bytes_of(transfer(read_cmd(0)))[1], 0x00);
    // Every later data byte, and the checksum, is answered with the byte
    // received before it.
    Bytes ramp(128);
    for (int i = 0; i < 128; ++i) ramp[i] = static_cast<uint8_t>(i);
    const Bytes w = bytes_of(transfer(write_cmd(0x0106, ramp)));
    ASSERT_EQ(w.size(), 138u);
    for (int i = 1; i <= 128; ++i) ASSERT_EQ(w[6 + i], i - 1) << i;
    EXPECT_EQ(w.back(), 'G');
}

TEST_F(Card, BadWritesEndWithTheirCodes) {
    const Bytes before = kxtest::read_file(card1());
    EXPECT_EQ(bytes_of(transfer(write_cmd(0x0040, frame(1), 1))).back(), 'N');
    EXPECT_EQ(bytes_of(transfer(write_cmd(0x0400, frame(1)))).back(), 0xFF);
    EXPECT_EQ(kxtest::read_file(card1()), before);
}

TEST_F(Card, GetIdUnknownCommandAndEmptySlot) {
    EXPECT_EQ(bytes_of(transfer({0x81, 'S', 0, 0, 0, 0, 0, 0, 0, 0})),
              (Bytes{0xFF, 0x08, 0x5A, 0x5D, 0x5C, 0x5D, 0x04, 0x00, 0x00, 0x80}));
    // An unknown command still gets the FLAG byte, but no /ACK.
    for (uint8_t cmd : {0x00, 0x42, 0x72, 0xFF}) {   // 0x72: a lower-case 'r'
        const auto r = transfer({0x81, cmd, 0, 0});
        ASSERT_EQ(r.size(), 2u) << int(cmd);
        EXPECT_EQ(r[1].byte, 0x08) << int(cmd);
        EXPECT_FALSE(r[1].ack) << int(cmd);
    }
    EXPECT_EQ(bytes_of(transfer(read_cmd(0))).back(), 'G');
    const CardSlotSelection only_first[2] = {{nullptr, 1}, {nullptr, 0}};
    card_load_slots(dir.path().c_str(), only_first);
    const auto r = transfer({0x81, 'R'}, kSelectPort2);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_FALSE(r[0].ack);
}

TEST_F(Card, DeselectInTheMiddleAbandonsTheRead) {
    Bytes half = read_cmd(0);
    half.resize(20);
    transfer(half);
    EXPECT_EQ(bytes_of(transfer(read_cmd(0))).back(), 'G');
}

// Card files that are not card images are refused and left as they were.
TEST(CardFiles, WrongSizeOrUnreadableFilesAreRefusedUntouched) {
    kxtest::TempDir dir;
    kxtest::write_file(dir / "card1.mcd", Bytes(1000, 0x11));
    fs::create_directory(dir / "card2.mcd");
    ::testing::internal::CaptureStderr();
    card_load_default(dir.path().c_str());
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("memory card 1: " + (dir / "card1.mcd").string() +
                       " is not a 131072-byte card image (1000 bytes)"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("memory card 2: " + (dir / "card2.mcd").string() + " is a folder"), std::string::npos) << err;
    EXPECT_EQ(card_slot_present(0), 0);
    EXPECT_EQ(card_slot_present(1), 0);
    EXPECT_EQ(kxtest::read_file(dir / "card1.mcd"), Bytes(1000, 0x11));
}

// A card write killed before its rename leaves "<card>.tmp.<pid>.<n>":
// loading the card removes such files once they are old, and only those.
TEST(CardFiles, StaleTemporariesOfKilledWritesAreRemovedAtLoad) {
    kxtest::TempDir dir;
    const char* names[] = {"card1.mcd.tmp.4242.1", "card1.mcd.tmp.4242.2", "card2.mcd.tmp.77.1", "card1.mcd.bak"};
    for (const char* name : names) kxtest::write_file(dir / name, Bytes(100, 0x33));
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(2);
    for (const char* name : {"card1.mcd.tmp.4242.1", "card2.mcd.tmp.77.1", "card1.mcd.bak"})
        fs::last_write_time(dir / name, old);
    const std::string card1 = (dir / "card1.mcd").string();
    const CardSlotSelection sel[2] = {{card1.c_str(), 1}, {nullptr, 0}};
    card_load_slots(nullptr, sel);
    EXPECT_FALSE(fs::exists(dir / "card1.mcd.tmp.4242.1"));
    EXPECT_TRUE(fs::exists(dir / "card1.mcd.tmp.4242.2"));  // young: a write may own it
    EXPECT_TRUE(fs::exists(dir / "card2.mcd.tmp.77.1"));    // the other card's, not loaded
    EXPECT_TRUE(fs::exists(dir / "card1.mcd.bak"));
}

TEST(CardFiles, ACardThatCannotBeCreatedIsReported) {
    kxtest::TempDir dir;
    kxtest::write_file(dir / "afile", Bytes{1});
    const std::string path = (dir / "afile" / "card1.mcd").string();
    const std::string missing = "/proc/kestrelix-no-such-folder/card2.mcd";
    const CardSlotSelection sel[2] = {{path.c_str(), 1}, {missing.c_str(), 1}};
    ::testing::internal::CaptureStderr();
    card_load_slots(nullptr, sel);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("memory card 1: cannot read " + path + ": Not a directory"), std::string::npos) << err;
    EXPECT_NE(err.find("memory card 2: cannot create " + missing), std::string::npos) << err;
    EXPECT_EQ(card_slot_present(0) + card_slot_present(1), 0);
    EXPECT_EQ(kxtest::read_file(dir / "afile"), Bytes{1});
}

TEST(CardFiles, LauncherFileOperations) {
    kxtest::TempDir dir;
    const std::string fresh = (dir / "new.mcd").string();
    ASSERT_EQ(create_blank_memory_card(fresh.c_str()), 0);
    EXPECT_EQ(create_blank_memory_card(fresh.c_str()), -1);   // never over an existing file
    Bytes img = kxtest::read_file(fresh);
    img[2 * 128] = 0x51;                                        // directory frame 2 in use
    kxtest::write_file(fresh, img);
    EXPECT_EQ(create_blank_memory_card(fresh.c_str()), -1);
    EXPECT_EQ(kxtest::read_file(fresh), img);
    CardFileSummary s{};
    card_file_summary(fresh.c_str(), &s);
    EXPECT_TRUE(s.exists && s.valid);
    EXPECT_EQ(s.used_blocks, 1);
    EXPECT_EQ(s.block_used[1], 1);
    card_file_summary((dir / "missing.mcd").c_str(), &s);
    EXPECT_FALSE(s.exists);
    // A disabled slot stays absent and its file is not created.
    const CardSlotSelection second_only[2] = {{nullptr, 0}, {nullptr, 1}};
    card_load_slots((dir / "cards").c_str(), second_only);
    EXPECT_FALSE(std::filesystem::exists(dir / "cards" / "card1.mcd"));
    EXPECT_TRUE(std::filesystem::exists(dir / "cards" / "card2.mcd"));
}

TEST(CardFiles, ExtraDataIsKeptAcrossAWrite) {
    kxtest::TempDir dir;
    Bytes img(131072 + 10, 0);
    card_format_blank(img.data());
    for (int i = 0; i < 10; ++i) img[131072 + i] = static_cast<uint8_t>(i + 1);
    kxtest::write_file(dir / "card1.mcd", img);
    ::chmod((dir / "card1.mcd").c_str(), 0640);
    reset_port();
    card_load_default(dir.path().c_str());
    EXPECT_EQ(bytes_of(transfer(write_cmd(64, frame(0x77)))).back(), 'G');
    const Bytes after = kxtest::read_file(dir / "card1.mcd");
    ASSERT_EQ(after.size(), img.size());
    EXPECT_TRUE(std::equal(img.end() - 10, img.end(), after.end() - 10));
    EXPECT_EQ(after[64 * 128], 0x77);
    struct stat st {};
    ::stat((dir / "card1.mcd").c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0640u);   // the replaced file keeps its mode
}

TEST(CardFiles, FailedWriteKeepsTheOldCardAndEndsWithN) {
    kxtest::TempDir dir;
    const fs::path cards = dir / "cards";
    reset_port();
    card_load_default(cards.c_str());
    const Bytes before = kxtest::read_file(cards / "card1.mcd");
    // The folder turns read-only for everyone, root included, when it is
    // replaced by a file: no temporary file can be created beside the card.
    fs::rename(cards, dir / "moved");
    kxtest::write_file(cards, Bytes{1});
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(bytes_of(transfer(write_cmd(64, frame(0x55)))).back(), 'N');
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("memory card 1 could not be written"), std::string::npos) << err;
    EXPECT_EQ(card_slot_status(0), -1);
    EXPECT_EQ(kxtest::read_file(dir / "moved" / "card1.mcd"), before);
}

// kill -9 at any moment of a stream of card writes leaves a whole card:
// either the previous image or the next, never a mixture or a short file.
TEST(CardFiles, KilledWriterLeavesAWholeCard) {
    kxtest::TempDir dir;
    reset_port();
    card_load_default(dir.path().c_str());
    const std::string path = (dir / "card1.mcd").string();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Bytes sector(128);
        for (uint32_t round = 1;; ++round) {
            for (uint32_t s = 0; s < 1024; s += 64) {
                std::fill(sector.begin(), sector.end(), static_cast<uint8_t>(round));
                card_write_sector(0, s, sector.data());
            }
            card_flush(0);
        }
    }
    // Wait until the child has replaced the card a few times, then kill it.
    timespec last{};
    for (int seen = 0; seen < 3;) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 &&
            (st.st_mtim.tv_nsec != last.tv_nsec || st.st_mtim.tv_sec != last.tv_sec)) {
            last = st.st_mtim;
            ++seen;
        }
        usleep(200);
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    const Bytes img = kxtest::read_file(path);
    ASSERT_EQ(img.size(), 131072u);
    const uint8_t round = img[0];
    for (uint32_t s = 0; s < 1024; s += 64) ASSERT_EQ(img[s * 128], round) << s;
    EXPECT_EQ(img[1], round);
}

}  // namespace

// A card whose file cannot be written back whole is used but its file never
// replaced: extra data past what a card may carry, a load hook's refusal,
// hooks installed after the card was loaded. The guest's write ends with
// 'N' and the file keeps every byte.
TEST(CardFiles, CardsThatMustNotBeWrittenBackKeepTheirFiles) {
    kxtest::TempDir dir;
    Bytes big(131072 + 131073, 0x3C);
    card_format_blank(big.data());
    const struct {
        const char* name;
        Bytes file;
        bool hooks_before_load;   // the load hook refuses the card
        bool hooks_after_load;
    } cases[] = {
        {"extra data larger than a card", big, false, false},
        {"load hook refuses", Bytes(big.begin(), big.begin() + 131072), true, false},
        {"hooks installed after loading", Bytes(big.begin(), big.begin() + 131072), false, true},
    };
    auto refuse = [](int, const uint8_t*, const uint8_t*, int) { return -1; };
    auto accept = [](int, const uint8_t*, const uint8_t*, int) { return 0; };
    auto save = [](int, const uint8_t*, uint8_t*, int) { return 0; };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kxtest::write_file(dir / "card1.mcd", c.file);
        reset_port();
        if (c.hooks_before_load) card_set_io_hooks(refuse, save);
        ::testing::internal::CaptureStderr();
        card_load_default(dir.path().c_str());
        const std::string err = ::testing::internal::GetCapturedStderr();
        if (c.hooks_after_load) card_set_io_hooks(accept, save);
        ASSERT_EQ(card_slot_present(0), 1);
        if (c.file.size() > 2 * 131072u)
            EXPECT_NE(err.find("never written back"), std::string::npos) << err;
        const Bytes read = bytes_of(transfer(read_cmd(0)));
        EXPECT_EQ(read[10], 'M');
        EXPECT_EQ(read.back(), 'G');
        EXPECT_EQ(bytes_of(transfer(write_cmd(64, frame(0x77)))).back(), 'N');
        EXPECT_EQ(card_slot_status(0), -2);
        EXPECT_EQ(kxtest::read_file(dir / "card1.mcd"), c.file);
        card_set_io_hooks(nullptr, nullptr);
    }
}

namespace {

// A card slot that is a symbolic link is the player's pointer to a card
// kept elsewhere: a write goes to the file at the link's end (written
// whole, beside that file), and the link stays a link. The same through a
// chain of two links, an absolute one and one to a card not made yet.
TEST(CardFiles, ALinkedCardIsWrittenThroughToItsTarget) {
    kxtest::TempDir dir;
    const fs::path real = dir / "real";
    const fs::path cards = dir / "cards";
    fs::create_directories(real);
    fs::create_directories(cards);
    Bytes blank(131072);
    card_format_blank(blank.data());
    const struct {
        const char* label;
        fs::path target;  // the card the slot leads to
        std::vector<std::pair<fs::path, fs::path>> links;  // link, what it holds
    } cases[] = {
        {"relative link", real / "mycard.mcd", {{cards / "card1.mcd", "../real/mycard.mcd"}}},
        {"absolute link", real / "abs.mcd", {{cards / "card1.mcd", real / "abs.mcd"}}},
        {"two links", real / "chain.mcd",
         {{cards / "card1.mcd", "hop.mcd"}, {cards / "hop.mcd", "../real/chain.mcd"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        for (const auto& e : fs::directory_iterator(cards)) fs::remove(e.path());
        kxtest::write_file(c.target, blank);
        for (const auto& [link, to] : c.links) fs::create_symlink(to, link);
        reset_port();
        card_load_default(cards.c_str());
        ASSERT_EQ(card_slot_present(0), 1);
        EXPECT_EQ(bytes_of(transfer(write_cmd(64, frame(0x5A)))).back(), 'G');
        EXPECT_EQ(card_slot_status(0), 0);
        for (const auto& [link, to] : c.links) {
            EXPECT_TRUE(fs::is_symlink(link)) << link;
            EXPECT_EQ(fs::read_symlink(link), to);
        }
        const Bytes img = kxtest::read_file(c.target);
        ASSERT_EQ(img.size(), 131072u);
        EXPECT_EQ(Bytes(img.begin() + 64 * 128, img.begin() + 65 * 128), frame(0x5A));
        for (const fs::path& folder : {real, cards})
            for (const auto& e : fs::directory_iterator(folder))
                EXPECT_EQ(e.path().filename().string().find(".tmp."), std::string::npos) << e.path();
    }
}

// A card file the player made read-only is kept as it is: the game's save
// is refused ('N', as a card that cannot take it), and one line says so,
// however many sectors the game writes. Through a link the target's mode
// counts.
TEST(CardFiles, AReadOnlyCardIsKeptAndSaidOnce) {
    kxtest::TempDir dir;
    const fs::path cards = dir / "cards";
    fs::create_directories(cards);
    Bytes blank(131072);
    card_format_blank(blank.data());
    for (const bool linked : {false, true}) {
        SCOPED_TRACE(linked ? "through a link" : "the card itself");
        for (const auto& e : fs::directory_iterator(cards)) fs::remove(e.path());
        const fs::path file = linked ? dir / "kept.mcd" : cards / "card1.mcd";
        kxtest::write_file(file, blank);
        if (linked) fs::create_symlink(file, cards / "card1.mcd");
        ::chmod(file.c_str(), 0444);
        reset_port();
        card_load_default(cards.c_str());
        ASSERT_EQ(card_slot_present(0), 1);
        ::testing::internal::CaptureStderr();
        for (int sector = 64; sector < 67; ++sector)
            EXPECT_EQ(bytes_of(transfer(write_cmd(uint16_t(sector), frame(0x33)))).back(), 'N');
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, "kestrelix: memory card 1 is read-only (" + file.string() + "): its saves are not kept\n");
        EXPECT_EQ(card_slot_status(0), -2);
        EXPECT_EQ(kxtest::read_file(file), blank);
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0444u);
        if (linked) EXPECT_TRUE(fs::is_symlink(cards / "card1.mcd"));
        // The card in the slot still holds what the game wrote this session.
        EXPECT_EQ(bytes_of(transfer(read_cmd(64)))[10], 0x33);
    }
}

}  // namespace
