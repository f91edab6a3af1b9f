// Emoji clusters in UTF-8 and the flag sheet's colour glyphs.
#include <gtest/gtest.h>

#include <stb/stb_image_write.h>

#include <cstring>
#include <filesystem>

#include <string>
#include <vector>

#include "common/test_util.h"
#include "launcher/shell/emoji.h"
#include "launcher/shell/emoji_font.h"
#include "scoped_env.h"

namespace {

size_t cluster(const std::string& s) { return emoji_cluster_length(s.data(), s.size()); }

TEST(LauncherEmoji, ClusterLengths) {
    struct Case {
        const char* text;
        size_t length;
    } cases[] = {
        {"1\xE2\x83\xA3", 4},                   // keycap without U+FE0F
        {"1\xEF\xB8\x8F\xE2\x83\xA3", 7},       // with it
        {"1", 0},                               // a digit alone
        {"\xF0\x9F\x87\xAB" "A", 4},            // one regional indicator, then a letter
        {"\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7", 8},  // a flag pair
        {"\xE2\x9D\xA4", 0},                    // U+2764 alone: text by default
        {"\xE2\x9D\xA4\xEF\xB8\x8F", 6},        // with U+FE0F
        {"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", 8},  // thumbs up with a skin tone
        {"\xF0\x9F\x8F\xB4\xF3\xA0\x81\xA7\xF3\xA0\x81\xA2\xF3\xA0\x81\xBF", 16},  // tag run with its end
        {"\xF0\x9F\x8F\xB4\xF3\xA0\x81\xA7\xF3\xA0\x81\xA2", 4},  // unterminated run left out
        {"a", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(cluster(c.text), c.length) << c.text;
    uint32_t cp = 0;
    EXPECT_EQ(utf8_decode("\x80", 1, &cp), 1u);
    EXPECT_EQ(cp, 0xFFFDu);
    EXPECT_EQ(utf8_decode("\xE2\x9D", 2, &cp), 1u);  // truncated
    EXPECT_EQ(cp, 0xFFFDu);
    EXPECT_EQ(utf8_decode("\xFF", 1, &cp), 1u);
    EXPECT_EQ(utf8_decode("", 0, &cp), 0u);
    EXPECT_TRUE(is_text_default_emoji(0x26A5));  // inside a range taken whole
    EXPECT_FALSE(is_text_default_emoji(0x2765));
}

TEST(LauncherEmoji, JoinedSequencesAndFlags) {
    // Man, ZWJ, woman, ZWJ, girl: one cluster; a trailing ZWJ is not part of it.
    const std::string family = "x\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7\xE2\x80\x8D!";
    const char* at = nullptr;
    size_t n = 0;
    ASSERT_TRUE(find_emoji_sequence(family.data(), family.data() + family.size(), family.data(), &at, &n));
    EXPECT_EQ(at, family.data() + 1);
    EXPECT_EQ(n, 4u + 3 + 4 + 3 + 4);
    const std::string plain = "no emoji here";
    EXPECT_FALSE(find_emoji_sequence(plain.data(), plain.data() + plain.size(), plain.data(), &at, &n));
    char a = 0, b = 0;
    ASSERT_TRUE(decode_flag_pair("\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7", 8, &a, &b));
    EXPECT_EQ(a, 'F');
    EXPECT_EQ(b, 'R');
    EXPECT_FALSE(decode_flag_pair("\xF0\x9F\x87\xAB", 4, &a, &b));
}

// A machine without a colour emoji font: fontconfig is given an empty
// configuration, so only the flag sheet draws.
class NoColourFont {
public:
    NoColourFont() {
        const std::string conf = (dir_ / "fonts.conf").string();
        kxtest::write_text(dir_ / "fonts.conf",
                           "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig></fontconfig>\n");
        env_.set("FONTCONFIG_FILE", conf);
        emoji_font_close();
    }
    ~NoColourFont() { emoji_font_close(); }

private:
    kxtest::TempDir dir_;
    kxtest::ScopedEnv env_;
};

// A flag sheet whose cell (F, R) is opaque red and every other cell empty.
std::string make_sheet(const kxtest::TempDir& dir, int w, int h) {
    std::vector<unsigned char> px(static_cast<size_t>(w) * h * 4, 0);
    if (w % 26 == 0 && h % 26 == 0) {
        const int cw = w / 26, ch = h / 26;
        for (int y = ('F' - 'A') * ch; y < ('F' - 'A' + 1) * ch; y++)
            for (int x = ('R' - 'A') * cw; x < ('R' - 'A' + 1) * cw; x++) {
                unsigned char* p = &px[(static_cast<size_t>(y) * w + x) * 4];
                p[0] = 255;
                p[3] = 255;
            }
    }
    const std::string path = (dir / ("flags_" + std::to_string(w) + "x" + std::to_string(h) + ".png")).string();
    stbi_write_png(path.c_str(), w, h, 4, px.data(), w * 4);
    return path;
}

TEST(LauncherEmoji, FlagSheetGlyphsAndSubstitution) {
    kxtest::TempDir dir;
    NoColourFont no_font;
    EXPECT_FALSE(emoji_provider_available());
    EXPECT_STREQ(emoji_provider_name(), "none");
    unload_flag_sheet();
    EXPECT_FALSE(load_flag_sheet(make_sheet(dir, 1300, 975).c_str()));  // 975 is not a multiple of 26
    EXPECT_FALSE(flag_sheet_loaded());
    ASSERT_TRUE(load_flag_sheet(make_sheet(dir, 1300, 962).c_str()));  // cells 50 x 37
    EXPECT_TRUE(flag_available('f', 'r'));
    EXPECT_FALSE(flag_available('D', 'E'));
    EXPECT_FALSE(flag_available('1', 'R'));
    EXPECT_FALSE(load_flag_sheet((dir / "none.png").string().c_str()));
    EXPECT_TRUE(flag_sheet_loaded());  // a failed load keeps the sheet

    EmojiBitmap bm{};
    ASSERT_TRUE(render_flag_glyph('F', 'R', 18, &bm));
    EXPECT_EQ(bm.width, 24);
    EXPECT_EQ(bm.height, 18);
    EXPECT_EQ(bm.pixels[0], 255);
    EXPECT_EQ(bm.pixels[3], 255);
    emoji_bitmap_free(&bm);
    EXPECT_FALSE(render_flag_glyph('D', 'E', 18, &bm));
    EXPECT_FALSE(render_flag_glyph('F', 'R', 0, &bm));

    emoji_registry_clear();
    char out[64];
    // Before the fonts are built there is no glyph size: text passes as it
    // is and no entry is made.
    map_emoji_text("go \xF0\x9F\x87\xAB\xF0\x9F\x87\xB7", out, sizeof out);
    EXPECT_STREQ(out, "go \xF0\x9F\x87\xAB\xF0\x9F\x87\xB7");
    EXPECT_EQ(emoji_registry_count(), 0);
    emoji_registry_raster(18);
    map_emoji_text("go \xF0\x9F\x87\xAB\xF0\x9F\x87\xB7 \xF0\x9F\x87\xA9\xF0\x9F\x87\xAA!", out, sizeof out);
    // France has a glyph (the first private code point); Germany stays text.
    EXPECT_STREQ(out, "go \xEE\x80\x80 \xF0\x9F\x87\xA9\xF0\x9F\x87\xAA!");
    EXPECT_TRUE(emoji_registry_take_changed());
    EXPECT_FALSE(emoji_registry_take_changed());
    EXPECT_EQ(emoji_registry_count(), 2);  // Germany keeps an entry without a glyph
    EXPECT_EQ(emoji_registry_glyph(1).pixels, nullptr);
    map_emoji_text(nullptr, out, sizeof out);
    EXPECT_STREQ(out, "");
    map_emoji_text("abcdef", out, 4);
    EXPECT_STREQ(out, "abc");
    // A glyph's code point that does not fit whole is left out, never cut.
    map_emoji_text("a\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7", out, 4);
    EXPECT_STREQ(out, "a");
    map_emoji_text("ab\xC3\xA9", out, 4);
    EXPECT_STREQ(out, "ab");
    emoji_registry_clear();
    unload_flag_sheet();
}

// One emoji code point as UTF-8 (four bytes).
std::string utf8_emoji(uint32_t cp) {
    return {char(0xF0 | (cp >> 18)), char(0x80 | ((cp >> 12) & 0x3F)), char(0x80 | ((cp >> 6) & 0x3F)),
            char(0x80 | (cp & 0x3F))};
}

// Each distinct sequence takes one entry however often it is seen, with or
// without a glyph; the registry holds 1024 entries, and a sequence first
// seen after that keeps its bytes even when it has a glyph.
TEST(LauncherEmoji, RegistryHoldsEachSequenceOnceUpTo1024) {
    kxtest::TempDir dir;
    NoColourFont no_font;
    unload_flag_sheet();
    ASSERT_TRUE(load_flag_sheet(make_sheet(dir, 1300, 962).c_str()));
    emoji_registry_clear();
    emoji_registry_raster(18);
    const std::string france = "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7", grin = utf8_emoji(0x1F600);
    const std::string glyph0 = "\xEE\x80\x80";  // U+E000
    char out[16384];
    const struct {
        std::string text, shown;
        int entries;
    } seen[] = {
        {france + france, glyph0 + glyph0, 1},
        {grin + " " + grin, grin + " " + grin, 2},
        {"x" + france + grin, "x" + glyph0 + grin, 2},
    };
    for (const auto& c : seen) {
        map_emoji_text(c.text.c_str(), out, sizeof out);
        EXPECT_EQ(std::string(out), c.shown);
        EXPECT_EQ(emoji_registry_count(), c.entries);
    }
    EXPECT_TRUE(emoji_registry_take_changed());

    // Distinct emoji without glyphs up to the limit (the skin-tone
    // modifiers left out: they join the emoji before them).
    emoji_registry_clear();
    emoji_registry_raster(18);
    std::string many;
    int n = 0;
    for (uint32_t cp = 0x1F300; n < kEmojiMaxEntries; ++cp) {
        if (cp >= 0x1F3FB && cp <= 0x1F3FF) continue;
        if (cp == 0x1F650) cp = 0x1F680;
        if (cp == 0x1F700) cp = 0x1F900;
        many += utf8_emoji(cp) + " ";
        ++n;
    }
    map_emoji_text(many.c_str(), out, sizeof out);
    EXPECT_EQ(std::string(out), many);
    ASSERT_EQ(emoji_registry_count(), kEmojiMaxEntries);
    map_emoji_text(("a" + france).c_str(), out, sizeof out);
    EXPECT_EQ(std::string(out), "a" + france) << "the 1025th sequence has no room";
    EXPECT_EQ(emoji_registry_count(), kEmojiMaxEntries);
    EXPECT_FALSE(emoji_registry_take_changed());
    emoji_registry_clear();
    unload_flag_sheet();
}

// The system's colour emoji font (the build machine installs one) draws
// every other emoji: a face in colour at the text's height, a joined family
// and a toned thumb as one glyph each (the font's own ligatures, not their
// parts side by side), each under a private code point of its own that
// survives a change of size.
TEST(LauncherEmoji, ColourFontDrawsSequencesAsOneGlyph) {
    emoji_font_close();
    if (!emoji_provider_available()) GTEST_SKIP() << "no colour emoji font installed";
    EXPECT_STRNE(emoji_provider_name(), "none");
    const std::string grin = utf8_emoji(0x1F600), thumb = utf8_emoji(0x1F44D),
                      toned = thumb + utf8_emoji(0x1F3FD),
                      family = utf8_emoji(0x1F468) + "\xE2\x80\x8D" + utf8_emoji(0x1F469) + "\xE2\x80\x8D" +
                               utf8_emoji(0x1F467);
    EmojiBitmap face{};
    ASSERT_TRUE(rasterize_emoji(grin.data(), grin.size(), 18, &face));
    EXPECT_EQ(face.height, 18);
    EXPECT_GE(face.width, 14);
    EXPECT_LE(face.width, 24);
    int yellow = 0;
    for (int i = 0; i < face.width * face.height; i++) {
        const unsigned char* p = &face.pixels[i * 4];
        yellow += p[3] > 200 && p[0] > 180 && p[1] > 120 && p[2] < 100;
    }
    EXPECT_GT(yellow, face.width * face.height / 4) << "a grinning face is mostly yellow";
    emoji_bitmap_free(&face);
    for (const std::string* sequence : {&family, &toned}) {
        EmojiBitmap bm{};
        ASSERT_TRUE(rasterize_emoji(sequence->data(), sequence->size(), 18, &bm));
        EXPECT_LE(bm.width, 27) << "drawn as one glyph, not its parts in a row";
        emoji_bitmap_free(&bm);
    }
    EmojiBitmap plain{}, tone{};
    ASSERT_TRUE(rasterize_emoji(thumb.data(), thumb.size(), 18, &plain));
    ASSERT_TRUE(rasterize_emoji(toned.data(), toned.size(), 18, &tone));
    ASSERT_EQ(plain.width, tone.width);
    EXPECT_NE(std::memcmp(plain.pixels, tone.pixels, static_cast<size_t>(plain.width) * 18 * 4), 0);
    emoji_bitmap_free(&plain);
    emoji_bitmap_free(&tone);

    emoji_registry_clear();
    emoji_registry_raster(18);
    char out[128];
    map_emoji_text(("hi " + grin + family + grin).c_str(), out, sizeof out);
    EXPECT_STREQ(out, "hi \xEE\x80\x80\xEE\x80\x81\xEE\x80\x80");
    ASSERT_EQ(emoji_registry_count(), 2);
    EXPECT_EQ(emoji_registry_glyph(1).code_point, kEmojiFirstCodePoint + 1);
    EXPECT_EQ(emoji_registry_text(1), family);
    emoji_registry_raster(36);
    EXPECT_EQ(emoji_registry_glyph(0).height, 36);
    EXPECT_EQ(emoji_registry_glyph(0).code_point, kEmojiFirstCodePoint);
    map_emoji_text(grin.c_str(), out, sizeof out);
    EXPECT_STREQ(out, "\xEE\x80\x80");
    emoji_registry_clear();
}

// The sheet the build composes from Debian's country flags: France's cell
// is its tricolour (blue at the hoist, red at the fly), a code no country
// has stays empty; the composer refuses a folder without flags and keeps
// the sheet it would have replaced.
TEST(LauncherEmoji, ComposedSheetHoldsTheCountriesFlags) {
    ASSERT_TRUE(std::filesystem::is_regular_file(KX_FLAG_SHEET)) << KX_FLAG_SHEET;
    unload_flag_sheet();
    ASSERT_TRUE(load_flag_sheet(KX_FLAG_SHEET));
    EXPECT_TRUE(flag_available('F', 'R'));
    EXPECT_TRUE(flag_available('J', 'P'));
    EXPECT_FALSE(flag_available('Q', 'Q'));
    EmojiBitmap bm{};
    ASSERT_TRUE(render_flag_glyph('F', 'R', 30, &bm));
    ASSERT_EQ(bm.width, 40);
    const unsigned char* hoist = &bm.pixels[(15 * bm.width + 3) * 4];
    const unsigned char* fly = &bm.pixels[(15 * bm.width + bm.width - 4) * 4];
    EXPECT_GT(hoist[2], hoist[0] + 60);  // blue
    EXPECT_GT(fly[0], fly[2] + 60);      // red
    emoji_bitmap_free(&bm);
    unload_flag_sheet();

    kxtest::TempDir dir;
    const std::string out = (dir / "flags.png").string();
    kxtest::write_text(dir / "flags.png", "old sheet");
    std::filesystem::create_directory(dir / "empty");
    const kxtest::RunResult r = kxtest::run_command({KX_FLAGSHEET, (dir / "empty").string(), out}, true);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("no two-letter flag pictures"), std::string::npos) << r.out;
    EXPECT_EQ(kxtest::read_text(dir / "flags.png"), "old sheet");
}

}  // namespace
