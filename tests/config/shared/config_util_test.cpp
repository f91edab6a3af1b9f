// The small configuration routines: hex fields, project root, mod-immediate
// checks, pad modes, executable extension and the register-use test.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "common/test_util.h"
#include "config/config_test_helpers.h"
#include "config/shared/config_util.h"
#include "config/game/game_config.h"

namespace fs = std::filesystem;

namespace {

// Feeds fixed inputs to small configuration helpers and compares results and error texts exactly,
// so rewording a message fails here. Most cases sit in tables walked by a loop that prints the
// failing input. The root search needs real folders, which its test adds step by step in a
// temporary directory. The two instruction checks get their machine words from the assembler
// helper.
TEST(ParseHexConfigField, ConvertsLikeTheCLibrary) {
    // Conversion skips leading blanks and stops at the first character that is no hex digit, so
    // "12zz" gives 0x12 and "0x" gives 0.
    const std::pair<const char*, uint64_t> good[] = {
        {"0x80010000", 0x80010000}, {"12zz", 0x12}, {"  0X1f", 0x1F}, {"ffffffffffffffff", ~0ull}, {"0x", 0}};
    for (const auto& [text, value] : good) EXPECT_EQ(parse_hex_config_field(text, "f"), value) << text;
    // Having no digits and exceeding 64 bits give the same message: the last row is 2^64, one more
    // than the largest value accepted above.
    const std::pair<const char*, const char*> bad[] = {
        {"zz", "config field 'game.entry_pc': expected hex string, got 'zz' (stoull)"},
        {"", "config field 'game.entry_pc': expected hex string, got '' (stoull)"},
        {"10000000000000000", "config field 'game.entry_pc': expected hex string, got '10000000000000000' (stoull)"}};
    for (const auto& [text, message] : bad) {
        try {
            parse_hex_config_field(text, "game.entry_pc");
            ADD_FAILURE() << text;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), message);
        }
    }
}

TEST(FindProjectRoot, MarkersAndLimits) {
    kxtest::TempDir dir;
    const fs::path root = dir.path();
    fs::create_directories(root / "a" / "b" / "licenses");
    kxtest::write_text(root / "CMakeLists.txt", "");
    kxtest::write_text(root / "a" / "b" / "game.toml", "");
    // The licenses folder is still empty and so no marker; the search climbs to root. This must
    // run before the licence file is written.
    EXPECT_EQ(find_project_root((root / "a" / "b" / "game.toml").string()), root.string());

    // The licence marker claims its own folder, whatever lies above.
    kxtest::write_text(root / "a" / "b" / "licenses" / "kestrelix-LICENSE", "");
    EXPECT_EQ(find_project_root((root / "a" / "b" / "game.toml").string()), (root / "a" / "b").string());

    // .git (of any type) is a marker too; the nearest marker wins.
    fs::create_directories(root / "a" / "c" / ".git");
    EXPECT_EQ(find_project_root((root / "a" / "c" / "x.toml").string()), (root / "a" / "c").string());

    // Eight folders are looked at: a marker eight levels above is out of reach.
    fs::path deep = root;
    for (int i = 0; i < 8; i++) deep /= "d" + std::to_string(i);
    fs::create_directories(deep);
    // The file's own folder counts as the first of the eight. From d7 the eighth is d0, so the
    // start folder is returned; from d6, below, the eighth is root.
    EXPECT_EQ(find_project_root((deep / "game.toml").string()), deep.string());
    EXPECT_EQ(find_project_root((deep.parent_path() / "game.toml").string()), root.string());
}

TEST(StripExeExtension, Cases) {
    // Only the last extension goes, so x.exe.bin keeps its .exe; a name that is nothing but .bin
    // becomes empty.
    const std::pair<const char*, const char*> cases[] = {
        {"GAME.EXE", "GAME"}, {".bin", ""}, {"bin", "bin"}, {"a.ExE", "a"}, {"x.exe.bin", "x.exe"}, {"x.iso", "x.iso"}};
    for (const auto& [in, out] : cases) EXPECT_EQ(strip_exe_extension(in), out) << in;
}

// The second argument is the fallback for an unknown name. Rows with a known name pass a fallback
// that differs from the expected mode, so falling back cannot look like a match.
TEST(PadMode, NamesAndHybrid) {
    EXPECT_EQ(parse_pad_mode("Digital", 1), 2);
    EXPECT_EQ(parse_pad_mode("ANALOG", 2), 1);
    EXPECT_EQ(parse_pad_mode("dualshock", 7), 7);
    EXPECT_EQ(parse_pad_mode_lenient("HyBrid", 2), 1);
    EXPECT_EQ(parse_pad_mode_lenient("x", 2), 2);
    EXPECT_STREQ(pad_mode_name(2), "digital");
    EXPECT_STREQ(pad_mode_name(0), "analog");
    try {
        parse_pad_mode("Hybrid", 1);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(),
                     "[controller] pad mode \"hybrid\" is not selectable. Hybrid is a game-owned mod policy, not a "
                     "game.toml value. Use \"analog\" or \"digital\" here.");
    }
}

TEST(InsnReadsRegister, AgainstAssembledWords) {
    struct Row { const char* insn; uint32_t reg; bool reads; };
    // False does not mean the instruction ignores the register: the value sw stores and the $4 of
    // beq, mult and jr all answer false. So do register 0, even as a source, and 32, which is no
    // register number.
    const Row rows[] = {
        {"addiu $2,$4,1", 4, true},  {"addiu $2,$4,1", 2, false}, {"lw $2,0($4)", 4, true},
        {"sw $2,0($4)", 2, false},   {"lui $4,1", 4, false},      {"beq $4,$5,.+8", 4, false},
        {"sll $2,$4,2", 4, true},    {"sll $2,$4,2", 2, false},   {"srav $2,$4,$5", 5, true},
        {"nor $2,$4,$5", 5, true},   {"sltu $2,$4,$5", 4, true},  {"mult $4,$5", 4, false},
        {"jr $4", 4, false},         {"addu $2,$4,$0", 0, false}, {"addu $2,$4,$5", 32, false},
        {"lwc2 $4,0($5)", 5, true},
    };
    std::vector<std::string> lines;
    for (const auto& r : rows) lines.push_back(r.insn);
    const auto words = cfgtest::assemble(lines);
    for (const auto& r : rows) EXPECT_EQ(insn_reads_register(words.at(r.insn), r.reg), r.reads) << r.insn << " " << r.reg;
}

TEST(ValidateModImmediateSite, FirstFailingTestWins) {
    const auto w = cfgtest::assemble({"addiu $2,$0,1", "sw $2,0($4)", "swr $2,0($4)"});
    auto site = [&](uint32_t addr, uint32_t word, int32_t group, size_t n) {
        ModImmediateSite s;
        s.address = addr;
        s.expected = word;
        s.group = group;
        s.values.assign(n, 1);
        return validate_mod_immediate_site(s);
    };
    EXPECT_EQ(site(0x807FFFFC, w.at("addiu $2,$0,1"), 0, 1), "");
    // The last word of main RAM is accepted through its 0x00, 0x80 and 0xA0 addresses alike, here
    // with the highest group and the longest value list.
    EXPECT_EQ(site(0x007FFFFC, w.at("sw $2,0($4)"), 63, 15), "");
    EXPECT_EQ(site(0xA07FFFFC, w.at("sw $2,0($4)"), 63, 15), "");
    // Several fields are wrong at once, so the message shows the order of the tests: alignment,
    // RAM range, instruction, group, value count.
    EXPECT_EQ(site(0x80000002, 0, 99, 0), "address is not instruction-aligned");
    EXPECT_EQ(site(0xC0000000, 0, 99, 0), "address is not main RAM");
    EXPECT_EQ(site(0x80800000, 0, 99, 0), "address is not main RAM");
    EXPECT_EQ(site(0x80000000, w.at("swr $2,0($4)"), 99, 0),
              "expected is not an I-type ALU/load/store instruction (ADDI..LUI or LB..SW)");
    // The top six bits are 0x27, between LB (0x20) and SW (0x2B), yet the word is refused: a plain
    // opcode range comparison would not be enough.
    EXPECT_EQ(site(0x80000000, 0x9C000000, 0, 1),
              "expected is not an I-type ALU/load/store instruction (ADDI..LUI or LB..SW)");
    EXPECT_EQ(site(0x80000000, w.at("sw $2,0($4)"), -1, 0), "group must be 0..63");
    EXPECT_EQ(site(0x80000000, w.at("sw $2,0($4)"), 64, 0), "group must be 0..63");
    EXPECT_EQ(site(0x80000000, w.at("sw $2,0($4)"), 1, 0), "values must list at least one immediate");
    EXPECT_EQ(site(0x80000000, w.at("sw $2,0($4)"), 1, 16), "at most 15 values");
}

}  // namespace

TEST(TrimInPlace, EndsTrimmedInnerSpaceKept)
{
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"  a b  ", "a b"}, {"    ", ""}, {"", ""}, {"\t\r\nkey = 1\n", "key = 1"}, {"x", "x"},
    };
    for (const auto& c : cases) {
        // Trimming writes into the buffer, so each literal is copied first.
        char text[32];
        std::snprintf(text, sizeof text, "%s", c.in);
        trim_in_place(text);
        EXPECT_STREQ(text, c.out) << "'" << c.in << "'";
    }
}
