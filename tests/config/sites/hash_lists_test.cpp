// Typed readers of the [game] hash lists and the [widescreen] tables.
#include <gtest/gtest.h>

#include "config/sites/hash_lists.h"
#include "tests/config/runtime_test_util.h"

using kxtest::failure_of;
using kxtest::toml_from;

namespace {

// Parses short TOML snippets, hands the resulting tables to the typed readers and compares the
// values or the exact failure text. Failures come back as strings from failure_of, where a wrong
// TOML type reads "<toml type>" and a missing key "<toml missing>". Across the tests the readers
// differ in what an absent key means (empty list, default, zero or error) and in whether a number
// past 32 bits is cut or refused. The constant is a valid hash, already in lower case.
const std::string kHash(64, 'a');

}  // namespace

TEST(DiscHashList, ReadsLowerCasedInOrder)
{
    const std::string upper = "ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789";
    const auto t = toml_from("h = ['" + upper + "', '" + kHash + "']\n");
    const auto list = read_disc_hash_list(t, "h");
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0], "abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789");
    EXPECT_EQ(list[1], kHash);
    // An absent key gives an empty list, whereas a key that is present with an empty array is
    // refused by the test below.
    EXPECT_TRUE(read_disc_hash_list(t, "absent").empty());
    EXPECT_EQ(read_sha256_list(t, "h"), list);
}

TEST(DiscHashList, Refusals)
{
    const std::string bad = "game.required_disc_sha256 requires 64 hexadecimal characters per hash";
    struct Case {
        std::string value;
        // One bad entry refuses the whole list, even after a good one, and the length must be
        // exactly 64: both 63 and 65 fail. A bare string is a type error, not a list of one.
        std::string message;
    } const cases[] = {
        {"[]", "game.required_disc_sha256 must not be empty"},
        {"['" + std::string(63, 'a') + "']", bad},
        {"['" + std::string(65, 'a') + "']", bad},
        {"['" + std::string(63, 'a') + "g']", bad},
        {"['" + kHash + "', 'x']", bad},
        {"'" + kHash + "'", "<toml type>"},
        {"[1]", "<toml type>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const auto t = toml_from("required_disc_sha256 = " + c.value + "\n");
        EXPECT_EQ(failure_of([&] { read_disc_hash_list(t, "required_disc_sha256"); }), c.message);
    }
    EXPECT_EQ(failure_of([] { read_disc_hash_list(toml::value(1), "k"); }), "<toml type>");
}

TEST(HexSiteList, AppendsWithoutClearing)
{
    const auto t = toml_from("bias_sites = ['0x8001abcd', '8001ABCD', '0x1800000000']\nbad = ['zz']\nnum = [1]\n");
    std::vector<uint32_t> out{7};
    read_hex_site_list(t, "bias_sites", out);
    // The 7 that was there stays in front and duplicates are kept. 0x1800000000 needs more than 32
    // bits; only its low 32 are stored, which are 0.
    EXPECT_EQ(out, (std::vector<uint32_t>{7, 0x8001ABCDu, 0x8001ABCDu, 0x00000000u}));
    // An absent key is no error here and leaves the vector as it was.
    read_cull_site_list(t, "absent", out);
    EXPECT_EQ(out.size(), 4u);
    EXPECT_EQ(failure_of([&] { read_hex_site_list(t, "bad", out); }),
              "config field 'widescreen.cull.bad': expected hex string, got 'zz' (stoull)");
    EXPECT_EQ(failure_of([&] { read_hex_site_list(t, "num", out); }), "<toml type>");
}

TEST(AspectCone, TriplesAndSiteRegisters)
{
    // Each key serves one case. The hex entries work with or without the 0x prefix, so '1F' reads
    // as 0x1F.
    const auto t = toml_from(R"(forward_offsets = [1, 2, 3]
two = [1, 2]
twohex = ['1', '2']
neg = [1, -1, 2]
wrap = [1, 4294967295, 2]
floats = [1.0, 2.0, 3.0]
addrs = ['80010000', '0x80020000', '1F']
reg = 31
big = 32
huge = 4294967296
)");
    const ConfigTableRef ref{t, "/g/game.toml"};
    int32_t i3[3] = {9, 9, 9};
    read_aspect_cone_int_triple(ref, "forward_offsets", i3);
    EXPECT_EQ(i3[0], 1);
    EXPECT_EQ(i3[2], 3);
    uint32_t u3[3];
    read_aspect_cone_hex_triple(ref, "addrs", u3);
    EXPECT_EQ(u3[1], 0x80020000u);
    EXPECT_EQ(u3[2], 0x1Fu);
    read_aspect_cone_hex_triple(t, "/g/game.toml", "addrs", u3);  // the game.toml reader's form

    const std::string three = "/g/game.toml: [widescreen.cull.aspect_cone] two must contain exactly three values";
    EXPECT_EQ(failure_of([&] { read_aspect_cone_int_triple(ref, "two", i3); }), three);
    EXPECT_EQ(failure_of([&] { read_aspect_cone_triple(t, "/g/game.toml", "neg", i3); }),
              "/g/game.toml: [widescreen.cull.aspect_cone] neg values must be non-negative");
    // 4294967295 is positive in the file but becomes -1 as an int32_t, so it gets the same message
    // as a written negative number.
    EXPECT_EQ(failure_of([&] { read_aspect_cone_int_triple(ref, "wrap", i3); }),
              "/g/game.toml: [widescreen.cull.aspect_cone] wrap values must be non-negative");
    EXPECT_EQ(failure_of([&] { read_aspect_cone_int_triple(ref, "floats", i3); }), "<toml type>");
    // The triples have no default: a missing key is an error, unlike the site registers further
    // down.
    EXPECT_EQ(failure_of([&] { read_aspect_cone_int_triple(ref, "queue_capacities", i3); }), "<toml missing>");
    EXPECT_EQ(failure_of([&] { read_aspect_cone_hex_triple(ref, "twohex", u3); }),
              "/g/game.toml: [widescreen.cull.aspect_cone] twohex must contain exactly three values");
    EXPECT_EQ(failure_of([&] { read_aspect_cone_hex_triple(ref, "forward_offsets", u3); }), "<toml type>");
    EXPECT_EQ(i3[0], 1);  // refusals write nothing

    EXPECT_EQ(read_aspect_cone_site_reg(ref, "reg", 2), 31u);
    EXPECT_EQ(read_aspect_cone_site_reg(ref, "absent", 2), 2u);
    EXPECT_EQ(read_aspect_cone_site_reg(t, "/g/game.toml", "absent", 5), 5u);
    EXPECT_EQ(failure_of([&] { read_aspect_cone_site_reg(ref, "big", 0); }),
              "/g/game.toml: [[widescreen.cull.aspect_cone.sites]] big must be in [0, 31]");
    // The range test covers the default as well: with the key absent, a default of 40 is refused
    // just like a written 32.
    EXPECT_EQ(failure_of([&] { read_aspect_cone_site_reg(ref, "absent", 40); }),
              "/g/game.toml: [[widescreen.cull.aspect_cone.sites]] absent must be in [0, 31]");
    // 4294967296 is 2^32, so the range test sees 0 and passes it.
    EXPECT_EQ(read_aspect_cone_site_reg(ref, "huge", 0), 0u);  // low 32 bits
    EXPECT_EQ(failure_of([&] { read_aspect_cone_site_reg(ref, "addrs", 0); }), "<toml type>");
}

TEST(Bg2d, HexFieldsAndCounts)
{
    const auto t = toml_from(R"(count_site = '0x80012345'
ring_cols = 0
big = 4294967296
max = 4294967295
num_site = 5
)");
    EXPECT_EQ(read_bg2d_hex_field(t, "count_site"), 0x80012345u);
    // An absent hex field reads as 0, so a caller cannot tell it from a written zero.
    EXPECT_EQ(read_bg2d_hex(t, "init_func"), 0u);
    // Hex fields must be strings; a plain TOML integer is refused even though it is a number.
    EXPECT_EQ(failure_of([&] { read_bg2d_hex_field(t, "num_site"); }), "<toml type>");
    EXPECT_EQ(read_bg2d_count(t, "layer_count", 3), 3u);
    EXPECT_EQ(read_bg2d_count(t, "max", 3), 4294967295u);
    // The default of 64 stands in only for an absent key. A written 0 is refused, not replaced.
    EXPECT_EQ(failure_of([&] { read_bg2d_count(t, "ring_cols", 64); }),
              "widescreen.bg2d.ring_cols must be a positive 32-bit integer");
    // Counts are checked at full width: 2^32 - 1 passes above, while 2^32 is refused here and not
    // cut to 0 as a site register would be.
    EXPECT_EQ(failure_of([&] { read_bg2d_count(t, "big", 64); }),
              "widescreen.bg2d.big must be a positive 32-bit integer");
    EXPECT_EQ(failure_of([&] { read_bg2d_count(t, "count_site", 64); }), "<toml type>");
}

TEST(SxyError, FormatsPathAndDetail)
{
    EXPECT_STREQ(make_sxy_error("/g/game.toml", "fold_addresses must not be empty").what(),
                 "/g/game.toml: [[widescreen.cull.sxy]] fold_addresses must not be empty");
    // The second form assigns the error to the object it is given and also returns it. The object
    // starts with an empty text, so both checks below show that the message was written.
    std::runtime_error built("");
    const std::runtime_error copy = sxy_site_error(built, "p", "d");
    EXPECT_STREQ(built.what(), "p: [[widescreen.cull.sxy]] d");
    EXPECT_STREQ(copy.what(), "p: [[widescreen.cull.sxy]] d");
}
