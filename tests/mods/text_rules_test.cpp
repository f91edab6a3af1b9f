// The package text rules and the option value rule, as tables of texts.
#include <gtest/gtest.h>

#include "mods/package.h"

using namespace KestrelixV4;

// Ids are lower case and may hold digits, dots, hyphens and underscores, but may not begin or end
// with a dot. The two long rows fix the limit: 96 characters pass and 97 do not.
TEST(ModTextRules, PackageIds) {
    const struct {
        std::string text;
        bool ok;
    } cases[] = {{"my-mod.v2_x", true}, {"My-Mod", false},       {".hidden", false}, {"trailing.", false},
                 {"", false},           {std::string(96, 'a'), true}, {std::string(97, 'a'), false},
                 {"a b", false},        {"a/b", false},          {"x", true}};
    for (const auto& c : cases) EXPECT_EQ(is_valid_package_id(c.text), c.ok) << c.text;
}

// The parser is looser than the semantic versioning standard in some places and narrower in
// others. It accepts a leading zero and a dangling "." or "-" with an empty prerelease, but
// refuses build metadata. A number that does not fit in 64 signed bits makes the version invalid.
TEST(ModTextRules, SemanticVersions) {
    const struct {
        std::string text;
        bool valid;
        int64_t major, minor, patch;
        std::string pre;
    } cases[] = {
        {"1.2.3", true, 1, 2, 3, ""},
        {"0.10.0-beta.1", true, 0, 10, 0, "beta.1"},
        {"01.2.3", true, 1, 2, 3, ""},
        {"1.2.3.", true, 1, 2, 3, ""},
        {"1.2.3-", true, 1, 2, 3, ""},
        {"1.2.3-rc.1", true, 1, 2, 3, "rc.1"},
        {"1.2", false, 0, 0, 0, ""},
        {"1.2.3.4", false, 0, 0, 0, ""},
        {"1..3", false, 0, 0, 0, ""},
        {"1.2.3+build", false, 0, 0, 0, ""},
        {"v1.2.3", false, 0, 0, 0, ""},
        {"99999999999999999999.0.0", false, 0, 0, 0, ""},
        {"9223372036854775807.0.0", true, INT64_MAX, 0, 0, ""},
        {"1.2.", false, 0, 0, 0, ""},
        {"", false, 0, 0, 0, ""},
    };
    for (const auto& c : cases) {
        const SemanticVersion v = parse_semantic_version(c.text);
        EXPECT_EQ(v.valid, c.valid) << c.text;
        // The zeros in the invalid rows are placeholders; the other fields are not compared when
        // parsing failed.
        if (!c.valid) continue;
        EXPECT_EQ(v.major, c.major) << c.text;
        EXPECT_EQ(v.minor, c.minor) << c.text;
        EXPECT_EQ(v.patch, c.patch) << c.text;
        EXPECT_EQ(v.prerelease, c.pre) << c.text;
    }
}

TEST(ModTextRules, Sha256SafePathsLinksAndFolderNames) {
    const std::string sha(64, 'a');
    EXPECT_TRUE(is_sha256_text(sha));
    EXPECT_FALSE(is_sha256_text(std::string(64, 'A')));
    EXPECT_FALSE(is_sha256_text(std::string(63, 'a')));
    EXPECT_FALSE(is_sha256_text(std::string(65, 'a')));

    // A parent step is allowed while the path stays inside the package, so "a/../b" passes and
    // "../a" does not. Paths that end in a slash or in a dot step are refused because they do not
    // name a file. The length limit is 512 characters.
    const struct {
        std::string text;
        bool safe;
    } paths[] = {{"textures/hud.png", true}, {"a//b", true},  {"a/./b", true}, {"a/../b", true},
                 {"../a", false},            {"a/..", false}, {".", false},    {"a/b/", false},
                 {"/etc/passwd", false},     {"\\x", false},  {"C:x", false},  {"a\\..\\b", true},
                 {std::string(512, 'a'), true}, {std::string(513, 'a'), false}, {"", false},
                 {"a/b/..", false}};
    for (const auto& c : paths) EXPECT_EQ(is_safe_package_path(c.text), c.safe) << c.text;

    EXPECT_TRUE(is_web_link("https://"));
    EXPECT_TRUE(is_web_link("http://x"));
    EXPECT_FALSE(is_web_link("HTTPS://x"));
    EXPECT_FALSE(is_web_link("ftp://x"));

    for (const char* bad : {"", ".", "..", "a/b", "a\\b", "1.0.0-\x01", "1.0.0-\x7f"})
        EXPECT_FALSE(is_plain_folder_name(bad)) << bad;
    // The explicit length keeps the zero byte in the string. Without it the text would end at "a",
    // which is a different name from the one to be tested.
    EXPECT_FALSE(is_plain_folder_name(std::string("a\0b", 3)));
    EXPECT_FALSE(is_plain_folder_name(std::string(256, 'a')));
    EXPECT_TRUE(is_plain_folder_name("1.0.0-rc.1"));
}

TEST(ModTextRules, HexBytesAndNames) {
    std::vector<uint8_t> out;
    // Blanks, tabs and underscores between digits are skipped, and both letter cases are accepted.
    EXPECT_TRUE(decode_hex_bytes("de ad_BE\tEF", out));
    EXPECT_EQ(out, (std::vector<uint8_t>{0xDE, 0xAD, 0xBE, 0xEF}));
    // Cleared by hand so that the last check shows that an empty text succeeds and adds no bytes.
    out.clear();
    EXPECT_FALSE(decode_hex_bytes("abc", out));
    EXPECT_FALSE(decode_hex_bytes("zz", out));
    EXPECT_TRUE(decode_hex_bytes("", out));
    EXPECT_TRUE(out.empty());

    ModChannel ch;
    EXPECT_TRUE(parse_mod_channel("developer", ch));
    EXPECT_EQ(ch, kChannelDeveloper);
    EXPECT_FALSE(parse_mod_channel("Stable", ch));
    // A number outside the known channels is shown as "stable" and gives no null pointer.
    EXPECT_STREQ(mod_channel_name(7), "stable");
    EXPECT_STREQ(mod_channel_name(1), "experimental");
    ModFieldEncoding enc;
    EXPECT_TRUE(parse_field_encoding("mips_lui_ori_u32", enc));
    EXPECT_EQ(enc, kEncodingMipsLuiOri);
    EXPECT_FALSE(parse_field_encoding("u64le", enc));
    ModIntegerOp op;
    EXPECT_TRUE(parse_integer_op("ge", op));
    EXPECT_EQ(op, kOpGe);
    EXPECT_FALSE(parse_integer_op("EQ", op));

    // lui $t0,0x1234 ; ori $t0,$t0,0x5678
    const uint8_t linked[8] = {0x34, 0x12, 0x08, 0x3C, 0x78, 0x56, 0x08, 0x35};
    EXPECT_TRUE(is_linked_lui_ori(linked));
    uint8_t other[8];
    std::copy(linked, linked + 8, other);
    // This byte holds the target register. With 0x09 the ori still reads $t0 but writes $t1, so
    // the pair no longer builds one constant in one register.
    other[6] = 0x09;  // ori $t1,$t0
    EXPECT_FALSE(is_linked_lui_ori(other));
}

TEST(ModOptionValues, EveryKind) {
    ModOption integer;
    integer.kind = kOptionInteger;
    integer.min = 0;
    integer.max = 10;
    // Steps are counted within the range, so 0, 5 and 10 pass, 3 misses a step and 15 exceeds the
    // maximum. The text must also be the plain spelling of the number, which rules out "05", "+5"
    // and "-0".
    integer.step = 5;
    for (const char* ok : {"0", "5", "10"}) EXPECT_TRUE(option_accepts_value(integer, ok)) << ok;
    for (const char* bad : {"3", "05", "+5", "-0", "5 ", "", "15", "-5"})
        EXPECT_FALSE(option_accepts_value(integer, bad)) << bad;
    // With the full 64-bit range, the distance from min to a value can exceed what a signed
    // integer holds, so the step check must not overflow. The second text is one above the
    // maximum.
    integer.min = INT64_MIN;
    integer.max = INT64_MAX;
    integer.step = 1;
    EXPECT_TRUE(option_accepts_value(integer, "-9223372036854775808"));
    EXPECT_FALSE(option_accepts_value(integer, "9223372036854775808"));
    // A step of 0 cannot divide the range; even a value inside the range is refused.
    integer.step = 0;
    EXPECT_FALSE(option_accepts_value(integer, "0"));

    ModOption decimal;
    decimal.kind = kOptionDecimal;
    decimal.min = 0;
    decimal.max = 2;
    // The word "default" is accepted only when it is the option's own default value. Here the
    // default is "1", so the word is in the refused list until the default is changed below.
    decimal.default_value = "1";
    for (const char* ok : {"1.5", "2", "0.5", "1e0"}) EXPECT_TRUE(option_accepts_value(decimal, ok)) << ok;
    for (const char* bad : {"2.01", "-1", "inf", ".5", "+2", "1.5x", "default", "nan"})
        EXPECT_FALSE(option_accepts_value(decimal, bad)) << bad;
    decimal.default_value = "default";
    EXPECT_TRUE(option_accepts_value(decimal, "default"));

    ModOption binding;
    binding.kind = kOptionBinding;
    // A binding is a comma-separated list in which "none" counts as an entry. Keys run from 1 to
    // 511 and mouse buttons go up to 5; three entries pass and four do not. Empty entries and
    // leading zeros are refused.
    for (const char* ok : {"key:13,mouse:1", "none", "key:511", "mouse:5,none,key:1"})
        EXPECT_TRUE(option_accepts_value(binding, ok)) << ok;
    for (const char* bad : {"key:0", "key:512", "key:013", "mouse:6", "none,none,none,none", "", "key:1,,none",
                            "key:1,", "wheel:up"})
        EXPECT_FALSE(option_accepts_value(binding, bad)) << bad;
    binding.allow_wheel = true;
    EXPECT_TRUE(option_accepts_value(binding, "wheel:up,wheel:down"));

    // No kind is set, so this relies on a new option being a boolean. The spelling is exact:
    // "True" and "1" are not accepted.
    ModOption boolean;
    for (const char* bad : {"True", "1", ""}) EXPECT_FALSE(option_accepts_value(boolean, bad)) << bad;
    EXPECT_TRUE(option_accepts_value(boolean, "false"));

    ModOption choice;
    choice.kind = kOptionChoice;
    // Without choices there is nothing to match, so even the empty text is refused.
    EXPECT_FALSE(option_accepts_value(choice, ""));
    choice.choices = {{"a", "A"}, {"b", "B"}};
    EXPECT_TRUE(option_accepts_value(choice, "b"));
    EXPECT_FALSE(option_accepts_value(choice, "c"));
}

TEST(ModOptionValues, LookupsStayInTheirFeature) {
    ModPackage p;
    ModOption o;
    o.feature = "one";
    o.id = "speed";
    p.options.push_back(o);
    // The result points into the package's own options vector, so adding options later can
    // invalidate it. The same id under another feature is not found.
    EXPECT_EQ(find_option(p, "one", "speed"), &p.options[0]);
    EXPECT_EQ(find_option(p, "two", "speed"), nullptr);
}

// Valid versions compare by number and then by prerelease, where a version with a prerelease comes
// before the one without. If one side is invalid, the texts are compared by bytes, so "1.0.0" is
// above "1.0". Texts that differ can still be equal, as 01.2.3 and 1.2.3 are.
TEST(ModVersions, OrderAndFallback) {
    EXPECT_GT(ModPackageManager::compare_versions("1.0.0", "1.0"), 0);  // invalid: bytewise
    EXPECT_LT(ModPackageManager::compare_versions("1.0.0-rc1", "1.0.0"), 0);
    EXPECT_GT(ModPackageManager::compare_versions("1.10.0", "1.9.0"), 0);
    EXPECT_LT(ModPackageManager::compare_versions("1.10.0-beta", "1.10.0"), 0);
    EXPECT_EQ(ModPackageManager::compare_versions("01.2.3", "1.2.3"), 0);
    EXPECT_LT(ModPackageManager::compare_versions("1.0.0-a", "1.0.0-ab"), 0);
}
