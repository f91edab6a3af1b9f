// Text translation: the file reader's tables, the Shift_JIS encoder, the
// call hook's substitution in guest RAM, the RAM patch passes and the
// "xlate" report.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/test_util.h"
#include "core/core_fixture.h"
#include "core/run/dispatch/call_hook.h"
#include "gpu/backend/backend.h"
#include "modhost/xlate/xlate.h"

namespace fs = std::filesystem;

namespace {

// "こんにちは" in Shift_JIS.
const char* kHelloHex = "82b182f182c982bf82cd";
// The same ten bytes as the hex string above, without a closing zero, so sizeof gives the text
// length that the tables are keyed by. Tests that place the text in guest RAM have to append the
// terminator themselves.
const uint8_t kHello[] = {0x82, 0xB1, 0x82, 0xF1, 0x82, 0xC9, 0x82, 0xBF, 0x82, 0xCD};

// The translation state is one object shared by the whole process, so the fixture has to bring it
// to a known point before a test and empty it afterwards. Tests write TOML files, load them, place
// bytes in guest RAM and then call the hook or a patch pass directly.
class XlateTest : public CoreTest {
protected:
    kxtest::TempDir dir;

    void SetUp() override {
        CoreTest::SetUp();
        ::unsetenv("PSX_LANG");
        ::unsetenv("PSX_XLATE_CAPTURE");
        fs::create_directories(dir.path() / "translations");
        // Capture and the record of recent writes belong to the shared state and outlive a test.
        // If they were left as they were, an earlier test's substitutions could change what the
        // hook does in this one.
        xlate_state().capture = false;
        std::memset(xlate_state().recent_writes, 0, sizeof xlate_state().recent_writes);
    }
    void TearDown() override {
        // The tables go first and the state is then loaded again without a folder, so this test's
        // entries do not reach the next one.
        fs::remove_all(dir.path() / "translations");
        ASSERT_TRUE(xlate_init(nullptr, "en"));
        xlate_state().capture = false;
        xlate_state().captured.clear();
        // This has to follow the clearing of the capture flag: capture alone is enough to arm the
        // call path, so refreshing earlier would leave the hook armed by a setting that is about
        // to go.
        xlate_refresh_arm();
        CoreTest::TearDown();
    }
    void file(const char* name, const std::string& text) { kxtest::write_text(dir.path() / "translations" / name, text); }
    // Passes the folder above "translations", because the loader adds that part itself. A test has
    // to write its files before calling this, since the files are read during the load.
    bool load(const char* language = "en", std::string* error = nullptr) {
        return xlate_init(dir.path().string().c_str(), language, error);
    }
    // Writes through the bus one byte at a time, so the address is a guest address and needs no
    // alignment.
    void put(uint32_t address, const std::vector<uint8_t>& bytes) {
        for (size_t i = 0; i < bytes.size(); ++i) bus_write8(address + uint32_t(i), bytes[i]);
    }
    std::vector<uint8_t> get(uint32_t address, size_t n) {
        std::vector<uint8_t> out(n);
        for (size_t i = 0; i < n; ++i) out[i] = uint8_t(bus_read8(address + uint32_t(i)));
        return out;
    }
    // A call with a0 pointing at `address` and the usual stack.
    void call_with(uint32_t address, uint32_t sp = 0x801FFF00u) {
        // Registers 4 to 7 carry the first four arguments and 29 is the stack pointer. The other
        // three arguments are zeroed so that a0 is the one text pointer on offer. Tests read
        // gpr[4] afterwards: a changed value means the hook put a translation in place of the
        // text.
        cpu.gpr[4] = address;
        cpu.gpr[5] = cpu.gpr[6] = cpu.gpr[7] = 0;
        cpu.gpr[29] = sp;
        xlate_on_call(&cpu, 0x80012340u);
    }
};

// Spells out two-byte codes in either byte order: 0x8260 becomes 82 60 by default and 60 82 with
// le set. Call hook tests expect the first order, in-place RAM patches the second.
std::vector<uint8_t> codes(std::initializer_list<uint16_t> list, bool le = false) {
    std::vector<uint8_t> out;
    for (uint16_t c : list) {
        out.push_back(uint8_t(le ? c & 0xFF : c >> 8));
        out.push_back(uint8_t(le ? c >> 8 : c & 0xFF));
    }
    return out;
}

TEST(XlateText, HashAndHexValues) {
    // Pins the exact hash of an empty text. Zero length goes with a null pointer here, so the
    // function must not read through it.
    EXPECT_EQ(text_hash64(nullptr, 0), 0x14650fb0739d0383ull);
    const uint8_t a = 0x41;
    EXPECT_NE(text_hash64(&a, 1), text_hash64(nullptr, 0));
    // A digit left over at the end is dropped: "8abf0" gives 8A BF. A space or a letter that is
    // not hex instead empties the whole result, even when good digits come before it.
    EXPECT_EQ(xlate_hex_bytes("8abf0"), (std::vector<uint8_t>{0x8A, 0xBF}));
    EXPECT_TRUE(xlate_hex_bytes("8a bf").empty());
    EXPECT_TRUE(xlate_hex_bytes("8").empty());
    EXPECT_TRUE(xlate_hex_bytes("zz").empty());
    // Pixels are read low byte first, so "1F00" is 0x001F. Three bytes are one and a half pixels,
    // and the whole value is refused instead of being cut to one pixel.
    EXPECT_EQ(xlate_hex_pixels("1F00"), (std::vector<uint16_t>{0x001F}));
    EXPECT_TRUE(xlate_hex_pixels("1F0000").empty());
}

TEST(XlateText, EncoderCodes) {
    // ASCII letters are widened to their full-width codes, so one input byte becomes two. The last
    // argument swaps the bytes within a code but leaves the order of the codes alone.
    EXPECT_EQ(xlate_encode_text("A", kXlateRaw, false), codes({0x8260}));
    EXPECT_EQ(xlate_encode_text("A", kXlateRaw, true), codes({0x8260}, true));
    EXPECT_EQ(xlate_encode_text("\xEF\xBC\xA1", kXlateRaw, false), codes({0x8260}));  // U+FF21
    // In this mode these two characters come out as the full-width space 0x8140, so they still
    // take up a position each.
    EXPECT_EQ(xlate_encode_text("#~", kXlatePlain, false), codes({0x8140, 0x8140}));
    EXPECT_EQ(xlate_encode_text("!", kXlateRaw, false), (std::vector<uint8_t>{0x81, 0x49}));
    // A raw line feed stays a single byte between two-byte codes. The result is five bytes long,
    // and code that walks it in steps of two would lose its place after the 0A.
    EXPECT_EQ(xlate_encode_text("a\nb", kXlateRaw, false),
              (std::vector<uint8_t>{0x82, 0x81, 0x0A, 0x82, 0x82}));
    // Message mode turns the three control characters into the codes 0xFFFE, 0xFC10 and 0xFC30,
    // written here low byte first. Plain mode has no line break and writes a space for the line
    // feed.
    EXPECT_EQ(xlate_encode_text("\n\r\f", kXlateMessage, true),
              (std::vector<uint8_t>{0xFE, 0xFF, 0x10, 0xFC, 0x30, 0xFC}));
    EXPECT_EQ(xlate_encode_text("\n", kXlatePlain, true), codes({0x8140}, true));
    EXPECT_EQ(xlate_encode_text("\x80", kXlateRaw, false), codes({0x8140}));  // a stray continuation byte
}

TEST_F(XlateTest, LoaderTablesAndLanguages) {
    file("a.toml",
         "[[entry]]\nsrc_hex = \"82b182f1\"\nen = \"Hi\"\nfr = \"Salut\"\n"
         "[[entry]]\nsrc_hex = \"82b1 82f1\"\nen = \"skipped\"\n"
         "[[entry]]\nsrc_hex = \"82c982bf\"\nen = \"Msg\"\nram_addr = 0x80030000\nterm = \"FFFF\"\n"
         "[[glyph_label]]\naddr = 0x80031000\nsrc_hex = \"82b182f1\"\nen = \"X\"\nwidth = 3\n"
         "[[glyph_label]]\naddr = 0x80031100\nsrc_hex = \"82b182f1\"\nen = \"Y\"\n"
         "[[vram_patch]]\nx = 1000\ny = 0\nw = 24\nh = 1\nsrc_hex = \"" + std::string(96, '0') +
             "\"\nen_hex = \"" + std::string(96, 'f') + "\"\n"
         "[[vram_patch]]\nx = 1000\ny = 0\nw = 25\nh = 1\nsrc_hex = \"" + std::string(100, '0') +
             "\"\nen_hex = \"" + std::string(100, 'f') + "\"\n"
         "[[msg_sep]]\naddr = 0x80032000\n[[msg_sep]]\naddr = 0\n");
    file("b.TOML", "[[entry]]\nsrc_hex = \"8140814081408140\"\nen = \"capitals\"\n");
    file("broken.toml", "[[entry]\n");
    ASSERT_TRUE(load());
    // A reference to the shared state, so the checks after each language change below see the new
    // contents without fetching it again.
    TranslationState& s = xlate_state();
    // Two keys remain: the "Hi" entry and the in-place message. The entry with a space in its hex
    // has no usable source, broken.toml does not parse, and the file with the capital extension is
    // not picked up; its entry would have made three.
    EXPECT_EQ(s.entries.size(), 2u);
    ASSERT_EQ(s.in_place_messages.size(), 1u);
    EXPECT_EQ(s.in_place_messages[0].terminator, kTermFfff);
    EXPECT_EQ(s.entries.count(text_hash64(kHello + 4, 4)), 1u);  // the in-place message is an entry too
    ASSERT_EQ(s.glyph_labels.size(), 1u);  // width 3 < 4 source bytes is dropped
    // The second label gives no width and takes the length of its source, four bytes.
    EXPECT_EQ(s.glyph_labels[0].width, 4);
    // The first patch ends exactly at the right edge, 1000 + 24 = 1024, and is kept. Its hex is 96
    // digits because 24 pixels take two bytes each and a byte takes two digits.
    ASSERT_EQ(s.vram_patches.size(), 1u);  // 1000 + 25 > 1024
    EXPECT_EQ(s.vram_patches[0].replacement[0], 0xFFFF);
    // The separator at address zero is dropped.
    EXPECT_EQ(s.separators.size(), 1u);
    EXPECT_TRUE(s.apply);
    EXPECT_EQ(s.entries[text_hash64(kHello, 4)].text, "Hi");
    EXPECT_NE(call_path_armed & kCallArmXlate, 0u);

    // Only the language is passed, and the same source key now leads to the text of the "fr"
    // field. Keys depend on the source bytes, not on the language.
    ASSERT_TRUE(xlate_set_language("fr"));
    EXPECT_EQ(s.entries[text_hash64(kHello, 4)].text, "Salut");

    // Passthrough: texts still load, nothing else does, nothing acts.
    ASSERT_TRUE(xlate_set_language("jp"));
    EXPECT_EQ(s.entries.size(), 2u);
    EXPECT_TRUE(s.glyph_labels.empty() && s.vram_patches.empty() && s.separators.empty());
    EXPECT_FALSE(s.apply);
    // With translation off and capture off the hook has no work, so its bit is taken out of the
    // mask.
    EXPECT_EQ(call_path_armed & kCallArmXlate, 0u);

    ::setenv("PSX_LANG", "fr", 1);
    // A null language means the choice is left to PSX_LANG. Once the variable is gone, the same
    // call gives an empty language and translation stays off.
    ASSERT_TRUE(xlate_set_language(nullptr));
    EXPECT_EQ(s.language, "fr");
    ::unsetenv("PSX_LANG");
    ASSERT_TRUE(xlate_set_language(nullptr));
    EXPECT_EQ(s.language, "");
    EXPECT_FALSE(s.apply);
}

// A file that cannot be used is skipped whole with one line naming it and
// why; the other files load and the game goes on. The three bytes '\xff'
// (a literal-string key holding a byte that is not UTF-8) made the TOML
// library read past its buffer.
TEST_F(XlateTest, AFileThatCannotBeUsedIsSkippedWithALine) {
    // The list case carries a valid entry behind the bad element, to show that a file is dropped
    // as a whole and not from the bad part onwards. The syntax case has no reason text, so for it
    // only the path and the word "skipped" are checked.
    const struct {
        const char* name;
        std::string text;
        std::string why;
    } cases[] = {
        {"list.toml", "msg_sep = [1, 2]\n[[entry]]\nsrc_hex = \"8140\"\nen = \"lost\"\n",
         "element 1 of \"msg_sep\" is not a table (integer)"},
        {"entry.toml", "entry = [1]\n", "element 1 of \"entry\" is not a table (integer)"},
        {"bytes.toml", "'\xff'", "the text is not UTF-8 (byte 1)"},
        {"syntax.toml", "[[entry]\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The folder is rebuilt for each case; a bad file left from the previous one would add a
        // line of its own to the log.
        fs::remove_all(dir.path() / "translations");
        fs::create_directories(dir.path() / "translations");
        file("good.toml", "[[entry]]\nsrc_hex = \"82b182f1\"\nen = \"Hi\"\n");
        file(c.name, c.text);
        ::testing::internal::CaptureStderr();
        std::string error;
        const bool loaded = load("en", &error);
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(loaded) << error;
        const std::string head = "kestrelix: translation file " + (dir.path() / "translations" / c.name).string() +
                                 " skipped: " + c.why;
        // A result of 0 from rfind with start position 0 means that the log begins with this text.
        // Whatever follows it on the line is left open.
        EXPECT_EQ(log.rfind(head, 0), 0u) << log;
        // One line for the file, then the summary counting the good one.
        EXPECT_NE(log.find("\n[xlate] loaded 1 entries + 0 glyph-labels + 0 vram-patches + 0 msg-inplace from 1 "
                           "file(s)"),
                  std::string::npos)
            << log;
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
        EXPECT_EQ(xlate_state().entries.size(), 1u);
        EXPECT_TRUE(xlate_state().separators.empty());
    }
}

TEST_F(XlateTest, CallHookSubstitutesText) {
    // The keys are "abc", "ab" and "abc" with a control byte after the first letter. All of them
    // are in the table, so when one is not substituted below, the cause is the hook's own rule and
    // not a missing entry.
    file("a.toml", std::string("[[entry]]\nsrc_hex = \"") + kHelloHex + "\"\nen = \"Hi!\"\n"
                   "[[entry]]\nsrc_hex = \"616263\"\nen = \"A\\nB\"\n"
                   "[[entry]]\nsrc_hex = \"6162\"\nen = \"no\"\n"
                   "[[entry]]\nsrc_hex = \"61016263\"\nen = \"C\"\nterm = \"none\"\n");
    ASSERT_TRUE(load());
    std::vector<uint8_t> hello(kHello, kHello + sizeof kHello);
    hello.push_back(0);
    put(0x80020000u, hello);
    // The counter runs on through the shared state, so the test compares against a starting value
    // instead of zero.
    const uint64_t hits = xlate_state().hits;
    call_with(0x80020000u);
    // The translation is written 0x900 bytes below the stack pointer, 0x801FFF00 - 0x900 =
    // 0x801FF600, and a0 is turned to it. The original text is not overwritten.
    ASSERT_EQ(cpu.gpr[4], 0x801FF600u);
    std::vector<uint8_t> want = codes({0x8260 + 7, 0x8289, 0x8149});  // "Hi!"
    want.push_back(0);
    EXPECT_EQ(get(0x801FF600u, want.size()), want);
    EXPECT_EQ(xlate_state().hits, hits + 1);

    // The written translation is not translated again.
    call_with(0x801FF600u);
    EXPECT_EQ(cpu.gpr[4], 0x801FF600u);
    EXPECT_EQ(xlate_state().hits, hits + 1);

    // A low stack pointer leaves the guest's own text.
    call_with(0x80020000u, 0x00001000u);
    EXPECT_EQ(cpu.gpr[4], 0x80020000u);

    // Two letters are not text; three are. A zero-terminated text drops
    // the line feed; an FF FF one turns it into FE FF.
    put(0x80021000u, {'a', 'b', 0});
    // "ab" has an entry of its own, so it is the length that stops this one.
    call_with(0x80021000u);
    EXPECT_EQ(cpu.gpr[4], 0x80021000u);
    put(0x80021100u, {'a', 'b', 'c', 0});
    call_with(0x80021100u);
    want = codes({0x8260, 0x8261});
    want.push_back(0);
    EXPECT_EQ(get(cpu.gpr[4], want.size()), want);
    // Clears the memory of earlier substitutions, so that the next call is judged by its text
    // alone.
    std::memset(xlate_state().recent_writes, 0, sizeof xlate_state().recent_writes);
    put(0x80021200u, {'a', 'b', 'c', 0xFF, 0xFF});
    call_with(0x80021200u);
    // The text between the letters is the line feed as FE FF, and the closing FF FF is written
    // again after the translation, so the guest finds the terminator it looks for.
    want = codes({0x8260, 0xFEFF, 0x8261});
    want.push_back(0xFF);
    want.push_back(0xFF);
    EXPECT_EQ(get(cpu.gpr[4], want.size()), want);

    // A control byte: substituted in an FF FF text, not in a zero-ended
    // one; "none" writes one zero byte.
    std::memset(xlate_state().recent_writes, 0, sizeof xlate_state().recent_writes);
    put(0x80021300u, {'a', 0x01, 'b', 'c', 0});
    call_with(0x80021300u);
    EXPECT_EQ(cpu.gpr[4], 0x80021300u);
    put(0x80021400u, {'a', 0x01, 'b', 'c', 0xFF, 0xFF});
    call_with(0x80021400u);
    // The source ended in FF FF, but the entry's own "none" decides what closes the translation:
    // the code for C and then a single zero.
    want = codes({0x8262});
    want.push_back(0);
    EXPECT_EQ(get(cpu.gpr[4], want.size()), want);
}

TEST_F(XlateTest, NothingCountsWhileCaptureAndTranslationAreOff) {
    // An empty folder loads without error and gives nothing to translate, and the fixture has
    // capture off. The hook then leaves even its call counter alone.
    ASSERT_TRUE(load());
    put(0x80020000u, {'a', 'b', 'c', 0});
    const uint64_t calls = xlate_state().calls;
    call_with(0x80020000u);
    EXPECT_EQ(xlate_state().calls, calls);
    EXPECT_EQ(cpu.gpr[4], 0x80020000u);
}

TEST_F(XlateTest, SameSourceInTwoFilesKeepsOneEntry) {
    file("a.toml", "[[entry]]\nsrc_hex = \"616263\"\nen = \"A\"\n");
    file("b.toml", "[[entry]]\nsrc_hex = \"616263\"\nen = \"B\"\n");
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(load());
    const std::string log = ::testing::internal::GetCapturedStderr();
    // The summary counts the tables read, two, while the map is keyed by the source hash and holds
    // one. The two numbers differ whenever files share a source.
    EXPECT_NE(log.find("[xlate] loaded 2 entries + 0 glyph-labels + 0 vram-patches + 0 msg-inplace from 2 file(s)"),
              std::string::npos) << log;
    ASSERT_EQ(xlate_state().entries.size(), 1u);
    const std::string text = xlate_state().entries.begin()->second.text;
    // Either text may win, so nothing may rely on the order in which files are taken.
    EXPECT_TRUE(text == "A" || text == "B");
}

TEST_F(XlateTest, CaptureKeepsAtMostSixtyThousandTexts) {
    ::setenv("PSX_XLATE_CAPTURE", "1", 1);
    // The variable is read during the load, which is why it can be unset straight afterwards while
    // capture stays on.
    ASSERT_TRUE(load());
    ::unsetenv("PSX_XLATE_CAPTURE");
    // Distinct kana strings: two fixed characters, then a counter as two more.
    auto text = [](uint32_t n) {
        // The counter is split into three trail bytes with ranges of 80, 60 and the rest, so no
        // two values give the same text. For n = 60000 they are A0, 5E and AB: 60000 % 80 = 0, 750
        // % 60 = 30 and 60000 / 4800 = 12.
        return std::vector<uint8_t>{0x82, 0xA0, 0x82, 0xA2, 0x82, uint8_t(0xA0 + n % 80), 0x83,
                                    uint8_t(0x40 + (n / 80) % 60), 0x88, uint8_t(0x9F + n / 4800), 0};
    };
    // A zero just before the address makes it the start of a string; capture passes over a pointer
    // into the middle of one.
    put(0x8002FFFFu, {0});
    for (uint32_t n = 0; n < 60001; ++n) {
        put(0x80030000u, text(n));
        call_with(0x80030000u);
    }
    // One text more than the limit was offered, and it was turned away without pushing out an
    // older one.
    EXPECT_EQ(xlate_state().captured.size(), 60000u);
    put(0x80030000u, text(0));
    call_with(0x80030000u);
    const std::vector<uint8_t> first = text(0);
    // A full table still counts texts it already holds. The key covers the ten text bytes, hence
    // the size less the terminator.
    EXPECT_EQ(xlate_state().captured.at(text_hash64(first.data(), first.size() - 1)).count, 2u);
}

TEST_F(XlateTest, CaptureRecordsJapaneseStrings) {
    ::setenv("PSX_XLATE_CAPTURE", "1", 1);
    ASSERT_TRUE(load());
    ::unsetenv("PSX_XLATE_CAPTURE");
    // No table was loaded, so capture by itself has armed the call path.
    EXPECT_NE(call_path_armed & kCallArmXlate, 0u);
    std::vector<uint8_t> hello(kHello, kHello + sizeof kHello);
    hello.push_back(0);
    put(0x8002FFFFu, {0});
    put(0x80030000u, hello);
    call_with(0x80030000u);
    call_with(0x80030000u);
    // Two calls with the same text share one record and raise its count.
    ASSERT_EQ(xlate_state().captured.size(), 1u);
    const CapturedText& c = xlate_state().captured.begin()->second;
    EXPECT_EQ(c.count, 2u);
    EXPECT_EQ(c.length, sizeof kHello);
    EXPECT_FALSE(c.translated);
    char out[4096];
    const int n = xlate_debug_command("todo", out, sizeof out);
    ASSERT_GT(n, 0);
    EXPECT_NE(std::string(out).find("\"hex\":\"82b182f182c982bf82cd\""), std::string::npos) << out;
    // The middle of a string is not captured.
    call_with(0x80030002u);
    // The byte before 0x80030002 is B1, not zero, so the pointer is taken to be inside a string.
    EXPECT_EQ(xlate_state().captured.size(), 1u);
}

TEST_F(XlateTest, RamPatchPasses) {
    file("a.toml",
         "[[glyph_label]]\naddr = 0x80040000\nsrc_hex = \"11223344\"\nen = \"AB\"\nwidth = 7\n"
         "[[entry]]\nsrc_hex = \"82b182f182c982bf82cd\"\nen = \"ABCDEF\"\nram_addr = 0x80041000\n"
         "[[entry]]\nsrc_hex = \"82b182f182c9\"\nen = \"A\"\nram_addr = 0x80042000\nterm = \"none\"\n"
         "[[msg_sep]]\naddr = 0x80043000\n[[msg_sep]]\naddr = 0x80043010\n");
    ASSERT_TRUE(load());
    put(0x80040000u, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88});
    put(0x80041000u, std::vector<uint8_t>(kHello, kHello + 10));
    put(0x80041010u, {0xEE});
    put(0x80042000u, {0x82, 0xB1, 0x82, 0xF1, 0x82, 0xC9, 0xEE});
    put(0x80043000u, {0x40, 0x81});
    put(0x80043010u, {0x41, 0x81});
    // The game's text image over the "none" message: the code tracker is
    // told of exactly the bytes written, not the two after them.
    uint8_t* image = new uint8_t[16];
    for (uint32_t i = 0; i < 16; ++i) image[i] = uint8_t(bus_read8(0x80042000u + i));
    // The image now differs from RAM at offset 6, where RAM holds EE. If the patch reported more
    // bytes than it wrote, this byte would be brought up to date and the 99 would be lost.
    image[6] = 0x99;
    bus_set_text_image(0x42000u, image, 16);
    TranslationState& s = xlate_state();
    {
        // The patch passes are called with the state's lock already held by the caller.
        std::lock_guard<std::mutex> guard(s.lock);
        xlate_patch_glyph_labels();
        xlate_patch_messages();
        xlate_patch_separators();
    }
    // Seven bytes hold three codes: A, B and one full-width space as padding. The odd byte left
    // over is not touched.
    std::vector<uint8_t> label = codes({0x8260, 0x8261, 0x8140}, true);
    label.push_back(0x77);  // the seventh byte stays
    EXPECT_EQ(get(0x80040000u, 7), label);
    // Twelve bytes of text cut to the ten bytes of the source, then the nul.
    std::vector<uint8_t> message = codes({0x8260, 0x8261, 0x8262, 0x8263, 0x8264}, true);
    message.push_back(0);
    EXPECT_EQ(get(0x80041000u, 11), message);
    // "none": neither padded nor terminated.
    EXPECT_EQ(get(0x80042000u, 7), (std::vector<uint8_t>{0x60, 0x82, 0x82, 0xF1, 0x82, 0xC9, 0xEE}));
    EXPECT_EQ(image[0], 0x60);
    EXPECT_EQ(image[6], 0x99);
    bus_drop_text_image();
    // A separator is replaced by FF FF only where RAM holds the full-width space, 40 81 in this
    // byte order. The other address holds 41 81, so it is unchanged and counts as the one still
    // pending.
    EXPECT_EQ(get(0x80043000u, 2), (std::vector<uint8_t>{0xFF, 0xFF}));
    EXPECT_EQ(get(0x80043010u, 2), (std::vector<uint8_t>{0x41, 0x81}));
    EXPECT_EQ(s.glyph_pending, 0);
    EXPECT_EQ(s.message_pending, 0);
    EXPECT_EQ(s.separator_pending, 1);

    char out[4096];
    ASSERT_GT(xlate_debug_command(nullptr, out, sizeof out), 0);
    EXPECT_NE(std::string(out).find("\"glyph_labels\":1,\"glyph_patched\":1,\"glyph_pending\":0"), std::string::npos)
        << out;
    EXPECT_NE(std::string(out).find("\"msg_inplace\":2,\"msg_inplace_patched\":2"), std::string::npos) << out;
}

// A patch waits until RAM holds its source bytes: a glyph label or an
// in-place message over other bytes is left alone and stays pending, and is
// written once the source has arrived.
TEST_F(XlateTest, RamPatchesWaitForTheirSourceBytes) {
    file("a.toml",
         "[[glyph_label]]\naddr = 0x80040000\nsrc_hex = \"11223344\"\nen = \"AB\"\nwidth = 4\n"
         "[[entry]]\nsrc_hex = \"82b182f182c982bf82cd\"\nen = \"ABCDEF\"\nram_addr = 0x80041000\n");
    ASSERT_TRUE(load());
    // Both sources are wrong in their last byte alone, 45 for 44 and CE for CD further down, so a
    // comparison that stopped early would patch them.
    const std::vector<uint8_t> other_label = {0x11, 0x22, 0x33, 0x45};
    std::vector<uint8_t> other_text(kHello, kHello + 10);
    other_text[9] = 0xCE;
    put(0x80040000u, other_label);
    put(0x80041000u, other_text);
    TranslationState& s = xlate_state();
    {
        std::lock_guard<std::mutex> guard(s.lock);
        xlate_patch_glyph_labels();
        xlate_patch_messages();
    }
    EXPECT_EQ(get(0x80040000u, 4), other_label);
    EXPECT_EQ(get(0x80041000u, 10), other_text);
    EXPECT_EQ(s.glyph_pending, 1);
    EXPECT_EQ(s.message_pending, 1);

    put(0x80040000u, {0x11, 0x22, 0x33, 0x44});
    put(0x80041000u, std::vector<uint8_t>(kHello, kHello + 10));
    {
        // The same passes run again without a reload: a patch that found no match keeps its place
        // in the list for a later try.
        std::lock_guard<std::mutex> guard(s.lock);
        xlate_patch_glyph_labels();
        xlate_patch_messages();
    }
    EXPECT_EQ(get(0x80040000u, 4), codes({0x8260, 0x8261}, true));
    EXPECT_EQ(s.glyph_pending, 0);
    EXPECT_EQ(s.message_pending, 0);
}

TEST_F(XlateTest, ReportEscapesTextsFromFiles) {
    // After C++ and TOML have each removed a layer of escapes, the text is: say "hi" and a real
    // line feed. The report has to escape both again to remain valid JSON.
    file("a.toml", "[[glyph_label]]\naddr = 0x80040000\nsrc_hex = \"1122\"\nen = \"say \\\"hi\\\"\\n\"\n");
    // The language is one that no table has, and its quote must be escaped in the report too. The
    // label loads all the same.
    ASSERT_TRUE(load("x\"y"));
    char out[4096];
    ASSERT_GT(xlate_debug_command("glyph", out, sizeof out), 0);
    EXPECT_STREQ(out, "[{\"addr\":\"80040000\",\"width\":2,\"patched\":false,\"en\":\"say \\\"hi\\\"\\u000a\"}]");
    ASSERT_GT(xlate_debug_command("stats", out, sizeof out), 0);
    EXPECT_EQ(std::string(out).rfind("{\"lang\":\"x\\\"y\",", 0), 0u) << out;
}

TEST_F(XlateTest, CaptureListStopsBeforeTheMargin) {
    TranslationState& s = xlate_state();
    // Records are put straight into the map. Each stands for 96 bytes, 192 hex digits, so 200 of
    // them come to far more than the 4096 bytes of the buffer.
    for (uint64_t h = 1; h <= 200; ++h) {
        CapturedText c;
        c.hash = h;
        c.stored = 96;
        c.length = 96;
        s.captured.emplace(h, c);
    }
    char out[4096];
    const int n = xlate_debug_command("all", out, sizeof out);
    ASSERT_GT(n, 0);
    EXPECT_LT(n, 4096);
    EXPECT_EQ(out[n - 1], ']');
    // Each item is started only while at most 3584 bytes are written.
    const std::string text(out, size_t(n));
    const size_t last = text.rfind("{\"hash\"");
    // After 3584 bytes one more item may still begin: its comma takes index 3584 and its brace
    // 3585.
    EXPECT_LE(last, 3585u);
}

TEST_F(XlateTest, VramPatchOnMatchingUpload) {
    file("a.toml", "[[vram_patch]]\nx = 16\ny = 8\nw = 2\nh = 1\nsrc_hex = \"01000200\"\nen_hex = \"1f00e003\"\n");
    ASSERT_TRUE(load());
    // Static, because the backend is handed a bare pointer to the pixels and could still hold it
    // after the test has returned.
    static std::vector<uint16_t> vram(1024 * 512);
    gpu_backend_init(vram.data());
    // These are the two source pixels, "0100" and "0200" read low byte first, so the patch matches
    // what is in video memory from here on.
    gpu_backend_poke(16, 8, 1);
    gpu_backend_poke(17, 8, 2);
    // The patch covers x 16 and 17. An upload that brings only the first must not set it off, even
    // though both pixels already match.
    xlate_on_vram_upload(16, 8, 1, 1);  // covers only part of the patch
    EXPECT_EQ(gpu_backend_vram_read(16, 8), 1);
    xlate_on_vram_upload(0, 0, 64, 64);
    EXPECT_EQ(gpu_backend_vram_read(16, 8), 0x001F);
    EXPECT_EQ(gpu_backend_vram_read(17, 8), 0x03E0);
    char out[4096];
    ASSERT_GT(xlate_debug_command("vpatch", out, sizeof out), 0);
    // The upload above accounts for the patch's count of one; the command itself applies nothing
    // more.
    EXPECT_STREQ(out, "{\"applied_now\":0,\"patches\":[{\"x\":16,\"y\":8,\"w\":2,\"h\":1,\"applied\":1}]}");
}

}  // namespace
