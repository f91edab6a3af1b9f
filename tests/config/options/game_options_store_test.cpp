// The persistent game options file: reading with bounds and versions, the
// atomic write at exit, and the probe JSON.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <map>

#include "common/test_util.h"
#include "config/options/game_options_store.h"

namespace {

// Runs the options store against a map that plays the part of guest memory. A test declares its
// fields with load_game_options_file, which reads the options file in the same call, and then
// looks up starting values by address, saves the current bytes, or prints the probe JSON. The
// declaration stays in force between calls, so a test must declare before it looks up or saves,
// and declare again to pick up a changed file.
std::map<uint32_t, uint8_t> g_ram;  // guest bytes by address; absent reads 0
// The count check keeps a read from adding an entry, which indexing the map alone would do.
uint8_t ram_read8(uint32_t a) { return g_ram.count(a) ? g_ram[a] : 0; }

class GameOptions : public ::testing::Test {
protected:
    void SetUp() override {
        // The map lives outside the fixture, so bytes from one test would otherwise show up in the
        // next.
        g_ram.clear();
        // Only the name is made here; a test that wants an existing file writes it before calling
        // declare().
        path = (dir / "SLUS-00001.options").string();
    }
    int declare(int count = 2, const int* sizes = kSizes) {
        return load_game_options_file(path.c_str(), kAddrs, sizes, kNames, kMins, kMaxs, count);
    }
    static constexpr uint32_t kAddrs[2] = {0x800F0000, 0x800F0010};
    static constexpr int kSizes[2] = {1, 2};
    static constexpr const char* kNames[2] = {"volume", "speed mode"};
    static constexpr int32_t kMins[2] = {0, -5};
    static constexpr int32_t kMaxs[2] = {10, 1000};
    kxtest::TempDir dir;
    std::string path;
};

TEST_F(GameOptions, ValuesWithinBoundsAreOfferedByAddress) {
    // Blank, comment, unknown and malformed lines are passed over without spoiling the good ones,
    // and a key may contain a space.
    kxtest::write_text(path, "# comment\n\nformat_version=1\nvolume=0x2\nspeed mode=-5\nunknown=3\nno equals\n");
    // The result is the number of fields declared, not of values found: the 32-field case below
    // gets its count with no such names in the file.
    EXPECT_EQ(declare(), 2);
    EXPECT_EQ(game_options_lookup(0x000F0000, 99), 2u);  // KUSEG alias of the field address
    // The KSEG1 address reaches the same field, and -5 comes back as the 32-bit pattern 0xFFFFFFFB
    // although the field is two bytes wide. The 99 is the fallback for an address with nothing to
    // offer.
    EXPECT_EQ(game_options_lookup(0xA00F0010, 99), static_cast<uint32_t>(-5));
    EXPECT_EQ(game_options_lookup(0x800F0004, 99), 99u);

    kxtest::write_text(path, "volume=11\nspeed mode=010\n");  // 11 beyond its maximum; octal 8
    declare();
    EXPECT_EQ(game_options_lookup(0x800F0000, 99), 99u);
    EXPECT_EQ(game_options_lookup(0x800F0010, 99), 8u);
    char json[1024];
    game_options_probe_json_from(json, sizeof json, ram_read8);
    // The octal 8 is the match and the out-of-range 11 the rejection; a rejected value does not
    // drop the rest of the file.
    EXPECT_NE(std::strstr(json, "\"matched\":1,\"rejected\":1,"), nullptr) << json;
}

TEST_F(GameOptions, NewerFormatIsRefusedAndNeverOverwritten) {
    // The version line stands between two values, so the refusal has to take back the first as
    // well as skip the second.
    const std::string newer = "volume=3\nformat_version=2\nspeed mode=4\n";
    kxtest::write_text(path, newer);
    declare();
    EXPECT_EQ(game_options_lookup(0x800F0000, 99), 99u);  // even the value read before the version line
    char json[1024];
    game_options_probe_json_from(json, sizeof json, ram_read8);
    EXPECT_NE(std::strstr(json, "\"version_rejected\":1"), nullptr) << json;
    // A byte that is not zero would normally cause a write, so an unchanged file shows that the
    // version refusal blocked it.
    g_ram[0x800F0000] = 7;
    save_game_options_file_from(ram_read8);
    EXPECT_EQ(kxtest::read_text(path), newer);
}

TEST_F(GameOptions, ExitWritesOnlyOnceSomethingIsSet) {
    declare();
    save_game_options_file_from(ram_read8);
    EXPECT_FALSE(std::filesystem::exists(path));  // every value 0 and no file before

    g_ram[0x800F0000] = 3;
    // The low byte comes first: 0x34 + 0x02 * 256 = 0x234, which is saved as decimal 564.
    g_ram[0x800F0010] = 0x34;
    g_ram[0x800F0011] = 0x02;
    save_game_options_file_from(ram_read8);
    EXPECT_EQ(kxtest::read_text(path),
              "# Persistent game options (issue #5). Written by the runtime on exit.\n"
              "format_version=1\nvolume=3\nspeed mode=564\n");
    // Nothing but the file is left in the folder (the temporary was renamed).
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
    // The next run finds the values again.
    declare();
    EXPECT_EQ(game_options_lookup(0x800F0000, 99), 3u);
    EXPECT_EQ(game_options_lookup(0x800F0010, 99), 0x234u);

    // An accepted file is rewritten even when the game has zeroed everything.
    g_ram.clear();
    // The declare() above accepted the file, and that is what lets zeros be written here, unlike
    // at the start of the test.
    save_game_options_file_from(ram_read8);
    EXPECT_EQ(kxtest::read_text(path),
              "# Persistent game options (issue #5). Written by the runtime on exit.\n"
              "format_version=1\nvolume=0\nspeed mode=0\n");
}

TEST_F(GameOptions, RewriteKeepsTheFileMode) {
    declare();
    g_ram[0x800F0000] = 3;
    // The mask is fixed because it shapes a new file's mode: 0666 without the bits of 022 is 0644.
    const mode_t mask = ::umask(022);
    save_game_options_file_from(ram_read8);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);  // a new file: the usual mode, not owner-only
    ::chmod(path.c_str(), 0640);
    // 0640 differs from what the mask would give, so finding it after the save shows that the mode
    // was taken from the file being replaced.
    declare();
    save_game_options_file_from(ram_read8);
    ::umask(mask);
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(GameOptions, SizeOtherThanTwoIsOneByteAndFieldsStopAt32) {
    const int four[2] = {4, 4};
    declare(2, four);
    g_ram[0x800F0010] = 1;
    // Read as two bytes the field would be 257; the expected 1 shows that size 4 is treated as one
    // byte.
    g_ram[0x800F0011] = 1;  // the second byte is not part of a one-byte field
    save_game_options_file_from(ram_read8);
    EXPECT_NE(kxtest::read_text(path).find("speed mode=1\n"), std::string::npos);

    std::vector<uint32_t> addrs(33);
    // Sized up front so that the strings do not move after their c_str() pointers are stored.
    std::vector<std::string> names(33);
    std::vector<const char*> name_ptrs(33);
    for (int i = 0; i < 33; i++) {
        addrs[i] = 0x800F0000 + 4 * i;
        names[i] = "f" + std::to_string(i);
        name_ptrs[i] = names[i].c_str();
    }
    // Sizes and bounds may be null. Of the 33 fields offered 32 are kept, and the return value
    // reports the kept number.
    EXPECT_EQ(load_game_options_file(path.c_str(), addrs.data(), nullptr, name_ptrs.data(), nullptr, nullptr, 33), 32);
    // Without a path nothing is declared, whatever the count says.
    EXPECT_EQ(load_game_options_file(nullptr, addrs.data(), nullptr, name_ptrs.data(), nullptr, nullptr, 3), 0);
}

TEST_F(GameOptions, ProbeJsonEscapesItsStrings) {
    const char* names[1] = {"say \"hi\"\\now"};
    const uint32_t addrs[1] = {0x800F0000};
    // Null bounds show up in the JSON below as the full 32-bit signed range, and null sizes as
    // size 1.
    load_game_options_file(path.c_str(), addrs, nullptr, names, nullptr, nullptr, 1);
    g_ram[0x800F0000] = 9;
    char json[1024];
    const int n = game_options_probe_json_from(json, sizeof json, ram_read8);
    // The returned length leaves out the terminating zero.
    EXPECT_EQ(n, static_cast<int>(std::strlen(json)));
    EXPECT_EQ(std::string(json),
              "{\"count\":1,\"have_file\":0,\"fopen\":0,\"matched\":0,\"rejected\":0,\"version_rejected\":0,"
              "\"format_version\":1,\"path\":\"" + path + "\",\"fields\":[{\"name\":\"say \\\"hi\\\"\\\\now\","
              "\"addr\":\"0x800F0000\",\"size\":1,\"min\":-2147483648,\"max\":2147483647,\"loaded\":0,\"valid\":0,"
              "\"cur\":9}]}");
    // Python's json module reads it back.
    kxtest::write_text(dir / "p.json", json);
    const auto r = kxtest::run_command(
        {"python3", "-c", "import json,sys; print(json.load(open(sys.argv[1]))['fields'][0]['name'])",
         (dir / "p.json").string()});
    EXPECT_EQ(r.out, "say \"hi\"\\now\n");
    // A short buffer is cut and terminated.
    char small[16];
    // A 16-byte buffer holds 15 characters and the terminator. The result is what was written, not
    // the length the whole text would need.
    EXPECT_EQ(game_options_probe_json_from(small, sizeof small, ram_read8), 15);
    EXPECT_EQ(std::string(small), std::string(json).substr(0, 15));
}

// A name is cut to 31 bytes, never inside a UTF-8 character: the cut name is
// a key of the options file and a JSON string.
TEST_F(GameOptions, LongNamesAreCutOnACharacterBoundary) {
    const uint32_t addrs[1] = {0x800F0000};
    struct Case {
        std::string name, kept;
    };
    const std::string e_acute = "\xC3\xA9", euro = "\xE2\x82\xAC";
    // The accented letter takes 2 bytes and the euro sign 3. In the first two cases, 30 + 2 and 29
    // + 3 make 32, so the whole character goes; in the last two, 28 + 3 and 29 + 2 make exactly
    // 31, so it stays and only the b is dropped.
    const Case cases[] = {
        {std::string(30, 'a') + e_acute, std::string(30, 'a')},
        {std::string(29, 'a') + euro, std::string(29, 'a')},
        {std::string(28, 'a') + euro + "b", std::string(28, 'a') + euro},
        {std::string(29, 'a') + e_acute + "b", std::string(29, 'a') + e_acute},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kept);
        const char* names[1] = {c.name.c_str()};
        load_game_options_file(path.c_str(), addrs, nullptr, names, nullptr, nullptr, 1);
        g_ram[0x800F0000] = 3;
        save_game_options_file_from(ram_read8);
        // The newline before and the equals sign after pin the whole key, so leftover bytes of a
        // split character would fail the search.
        EXPECT_NE(kxtest::read_text(path).find("\n" + c.kept + "=3\n"), std::string::npos);
        char json[512];
        game_options_probe_json_from(json, sizeof json, ram_read8);
        EXPECT_NE(std::string(json).find("\"name\":\"" + c.kept + "\""), std::string::npos);
    }
}

TEST(GameOptionsPath, GameIdIsRestrictedToSafeCharacters) {
    EXPECT_EQ(game_options_file_path("/s", ""), "/s/game.options");
    EXPECT_EQ(game_options_file_path("/s", "SLUS-00001_v1.2"), "/s/SLUS-00001_v1.2.options");
    // Slashes and the space become underscores while dots stay, so the parent steps turn into part
    // of a single file name directly under /s.
    EXPECT_EQ(game_options_file_path("/s", "../../etc/x y"), "/s/.._.._etc_x_y.options");
}

}  // namespace
