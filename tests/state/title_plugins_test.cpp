// The title-plugin registry's rules, section 22 as it is parsed, load-only
// plugins and the trusted profile's fingerprint.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "state/plugins/title_plugins.h"
#include "state/plugins/title_profile.h"

namespace {

// Drives the title-plugin registry and the title profile through their public calls, using stub
// callbacks that accept everything and save four fixed bytes. Both keep their state outside the
// test objects, so the fixture clears them around each test. The tests register plugins, save them
// into one section, then parse, load or hash that section against a registry rebuilt in another
// shape. The last test leaves plugins aside and follows a hex digest through the profile's
// fingerprint.
uint32_t four() { return 4; }
// Writes four bytes without looking at the size it is given, so it must stay in step with four().
int save_abcd(uint8_t* out, uint32_t) {
    std::memcpy(out, "abcd", 4);
    return 1;
}
int load_ok(const uint8_t*, uint32_t) { return 1; }
void after(const uint8_t*, uint32_t) {}
int allow() { return 1; }

// The null last callback is optional: registration accepts this table as it stands, while a null
// save is refused.
const TitlePluginCallbacks kPlugin = {0x10, four, save_abcd, load_ok, after, nullptr};

class TitlePlugins : public ::testing::Test {
protected:
    void SetUp() override {
        title_plugins_clear();
        title_profile_clear();
    }
    void TearDown() override {
        title_plugins_clear();
        title_profile_clear();
    }
    // The save call hands over a malloc-style buffer, so it is copied and then released with
    // std::free. With nothing registered the size is 0 and the copy is empty.
    static std::vector<uint8_t> section() {
        uint8_t* data = nullptr;
        size_t size = 0;
        EXPECT_TRUE(title_plugins_save_state(&data, &size));
        std::vector<uint8_t> out(data, data + size);
        std::free(data);
        return out;
    }
    // Overwrites four bytes in host byte order with no bounds check; the caller keeps at + 4
    // within the section.
    static void put32(std::vector<uint8_t>& s, size_t at, uint32_t v) { std::memcpy(s.data() + at, &v, 4); }
};

TEST_F(TitlePlugins, NamesFollowTheRules) {
    // 96 characters is the longest name accepted. Dots are fine inside a name but not at either
    // end.
    const struct {
        std::string name;
        bool ok;
    } cases[] = {{std::string(96, 'a'), true}, {std::string(97, 'a'), false}, {"Upper", false}, {"a b", false},
                 {".lead", false},            {"trail.", false},            {"a.b-c_9", true}, {"", false}};
    for (const auto& c : cases) EXPECT_EQ(title_plugin_register_stateful(c.name.c_str(), &kPlugin), c.ok) << c.name;
    // The loop above already registered this name, so only the repeat can make it fail.
    EXPECT_FALSE(title_plugin_register_stateful("a.b-c_9", &kPlugin)) << "names are unique";
    TitlePluginCallbacks no_save = kPlugin;
    no_save.save = nullptr;
    EXPECT_FALSE(title_plugin_register_stateful("nosave", &no_save));
}

TEST_F(TitlePlugins, SectionOrderAndShape) {
    std::vector<uint8_t> none = section();
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(title_plugins_hash(), 0u);
    ASSERT_TRUE(title_plugin_register_stateful("b", &kPlugin));
    ASSERT_TRUE(title_plugin_register_stateful("a", &kPlugin));
    std::vector<uint8_t> s = section();
    // A 16-byte header, then per plugin 12 bytes, the name and the saved state: 16 + 2 * 17 = 50.
    ASSERT_EQ(s.size(), 16u + 2 * (12 + 1 + 4));
    // Registered second yet stored first: entries are sorted by name, not by registration order.
    EXPECT_EQ(s[16 + 12], 'a');
    EXPECT_TRUE(title_plugins_parse_state(s.data(), s.size()));
    // b before a.
    std::vector<uint8_t> swapped = s;
    // The names sit at 16 + 12 = 28 and 28 + 17 = 45. Exchanging them leaves every length valid,
    // so order alone is at fault.
    swapped[16 + 12] = 'b';
    swapped[16 + 17 + 12] = 'a';
    EXPECT_FALSE(title_plugins_parse_state(swapped.data(), swapped.size()));
    const struct {
        size_t at;
        uint32_t value;
    } bad[] = {{8, 0}, {8, 65}, {4, 2}, {12, 1}};
    for (const auto& b : bad) {
        // Each case starts from a fresh copy, so exactly one header or entry word is wrong at a
        // time.
        std::vector<uint8_t> t = s;
        put32(t, b.at, b.value);
        EXPECT_FALSE(title_plugins_parse_state(t.data(), t.size())) << b.at << "=" << b.value;
    }
    std::vector<uint8_t> tail = s;
    // Bytes left over after the last entry are refused, even zeros.
    tail.insert(tail.end(), 4, 0);
    EXPECT_FALSE(title_plugins_parse_state(tail.data(), tail.size()));
}

TEST_F(TitlePlugins, LoadOnlyPluginsAndTheProfileHash) {
    // A state id and a load callback come as a pair: an id without a callback fails, and so does a
    // callback with id 0.
    EXPECT_FALSE(title_plugin_register_loader("x", allow, 5, nullptr));
    EXPECT_FALSE(title_plugin_register_loader("x", allow, 0, load_ok));
    ASSERT_TRUE(title_plugin_register_stateful("full", &kPlugin));
    ASSERT_TRUE(title_plugin_register_loader("l1", allow, 0x21, load_ok));
    ASSERT_TRUE(title_plugin_register_loader("l2", allow, 0x22, load_ok));
    // Load-only plugins save nothing and are left out of this count.
    EXPECT_EQ(title_plugins_state_count(), 1u);
    const uint32_t own = title_plugins_hash();
    // The hash of an image written where l2 was a full plugin.
    title_plugins_clear();
    ASSERT_TRUE(title_plugin_register_stateful("full", &kPlugin));
    TitlePluginCallbacks l2 = kPlugin;
    l2.state_id = 0x22;
    ASSERT_TRUE(title_plugin_register_stateful("l2", &l2));
    const uint32_t with_l2 = title_plugins_hash();
    const std::vector<uint8_t> image_with_l2 = section();
    title_plugins_clear();
    ASSERT_TRUE(title_plugin_register_stateful("full", &kPlugin));
    ASSERT_TRUE(title_plugin_register_loader("l1", allow, 0x21, load_ok));
    ASSERT_TRUE(title_plugin_register_loader("l2", allow, 0x22, load_ok));
    EXPECT_TRUE(title_plugins_check_profile(own));
    EXPECT_TRUE(title_plugins_check_profile(with_l2));
    // One flipped bit matches neither accepted hash.
    EXPECT_FALSE(title_plugins_check_profile(with_l2 ^ 1));
    // The loader takes the state that names it; the section saved here has
    // the full plugin alone.
    EXPECT_TRUE(title_plugins_load_state(image_with_l2.data(), image_with_l2.size()));
    EXPECT_EQ(section().size(), 16u + 12 + 4 + 4);
    // l1 and l2 already hold two state ids; these six bring the total to eight, the limit.
    for (int i = 3; i <= 8; i++)
        EXPECT_TRUE(title_plugin_register_loader(("l" + std::to_string(i)).c_str(), allow, 0x20 + i, load_ok)) << i;
    EXPECT_FALSE(title_plugin_register_loader("l9", allow, 0x29, load_ok)) << "a ninth state id";
    // The limit counts state ids, not loaders, so one with neither id nor callback still fits. The
    // refused attempt also left the name free.
    EXPECT_TRUE(title_plugin_register_loader("l9", allow, 0, nullptr));
}

TEST_F(TitlePlugins, ProfileFingerprint) {
    // 64 hex digits and the terminator.
    char out[65];
    EXPECT_TRUE(title_profile_fingerprint(nullptr, out));
    EXPECT_STREQ(out, "");
    const std::string upper(64, 'C');
    // With no profile registered the digest comes back unchanged except for lower case.
    EXPECT_TRUE(title_profile_fingerprint(upper.c_str(), out));
    EXPECT_EQ(std::string(out), std::string(64, 'c'));
    EXPECT_FALSE(title_profile_fingerprint(std::string(63, 'c').c_str(), out));
    EXPECT_FALSE(title_profile_fingerprint((std::string(63, 'c') + "z").c_str(), out));
    EXPECT_FALSE(title_profile_fingerprint("", nullptr));
    // Static, so the profile outlives the test body and is still valid when TearDown clears the
    // registration.
    static const TitleNetplayProfile p = {"id", "Name", 1, 1, 0, 3, "wide-renderer", nullptr, 0,
                                          "pkg", "feat", nullptr, nullptr, nullptr, nullptr, nullptr};
    ASSERT_TRUE(title_profile_register(&p));
    ASSERT_TRUE(title_profile_fingerprint(upper.c_str(), out));
    const std::string standard = out;
    EXPECT_EQ(standard.size(), 64u);
    EXPECT_EQ(standard.find_first_not_of("0123456789abcdef"), std::string::npos);
    ASSERT_TRUE(title_profile_fingerprint(std::string(64, 'c').c_str(), out));
    EXPECT_EQ(standard, out) << "the text is folded first";
    ASSERT_TRUE(title_profile_select_variant(1));
    ASSERT_TRUE(title_profile_fingerprint(upper.c_str(), out));
    EXPECT_NE(standard, out) << "the variant enters the fingerprint";
}

}  // namespace
