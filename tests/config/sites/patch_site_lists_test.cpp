// Patch-site lists: truncation messages, sorting, physical-address lookups,
// filtering of malformed mod-immediate sites and the active flags.
#include <gtest/gtest.h>

#include "config/sites/patch_site_lists.h"

namespace {

// Builds n sites with distinct words at descending addresses, so the loader gets its input in
// reverse order. For n = 3 the addresses are 0x8010000C, 0x80100008 and 0x80100004, with words
// 0x1000 to 0x1002.
std::vector<DrawDistanceClamp> clamps(int n) {
    std::vector<DrawDistanceClamp> v(n);
    for (int i = 0; i < n; ++i) {
        v[i].address = 0x80100000u + 4u * static_cast<uint32_t>(n - i);
        v[i].expected = 0x1000u + static_cast<uint32_t>(i);
        v[i].reg = 2;
        v[i].max = 100;
    }
    return v;
}

TEST(PatchSiteLists, ClampsTruncateWithMessage) {
    auto v = clamps(300);
    testing::internal::CaptureStderr();
    draw_distance_sites_load(v.data(), 300);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "kestrelix: [[draw_distance.clamp]] lists 300 sites; keeping the first 256\n");
    EXPECT_EQ(draw_distance_site_count(), 256u);
}

TEST(PatchSiteLists, ClampLookupByPhysicalAddressAndWord) {
    auto v = clamps(3);
    draw_distance_sites_load(v.data(), 3);
    // 0xA0100004 and the listed 0x80100004 are two segment views of physical 0x00100004, so the
    // lookup has to drop the top address bits on both sides to match.
    const DrawDistanceClamp* c = draw_distance_site_find(0xA0100004u, v[2].expected);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->address, 0x00100004u);
    EXPECT_EQ(draw_distance_site_find(0xA0100004u, v[2].expected + 1), nullptr);
    // One word past the highest site, 0x8010000C.
    EXPECT_EQ(draw_distance_site_find(0x80100010u, 0), nullptr);
}

TEST(PatchSiteLists, ClampActiveNeedsEntriesAndEnable) {
    draw_distance_set_enabled(1);
    // A null list yields no entries even with a count of 5, and the switch alone does not make the
    // clamps active.
    draw_distance_sites_load(nullptr, 5);
    EXPECT_EQ(draw_distance_site_count(), 0u);
    EXPECT_EQ(draw_distance_active(), 0);
    auto v = clamps(1);
    // The switch set at the start survives both loads, so one entry is enough to turn the clamps
    // active.
    draw_distance_sites_load(v.data(), 1);
    EXPECT_EQ(draw_distance_active(), 1);
    draw_distance_set_enabled(0);
    EXPECT_EQ(draw_distance_active(), 0);
    EXPECT_EQ(draw_distance_enabled(), 0);
}

TEST(PatchSiteLists, ModImmediateTruncatesThenFilters) {
    std::vector<ModImmediateSite> v(5000);
    for (size_t i = 0; i < v.size(); ++i) {
        v[i].address = 0x80100000u + 4u * static_cast<uint32_t>(i);
        v[i].group = static_cast<int32_t>(i % 64);
        v[i].values = {1};
    }
    // Groups run from 0 to 63, so 64 is malformed, as are an empty value list and one of 16
    // values. All three sit among the first 4096 sites: truncating first leaves 4096 - 3 = 4093,
    // while filtering first would leave 4997 and then a full 4096.
    v[0].group = 64;
    v[1].values.clear();
    v[2].values.assign(16, 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(mod_immediate_sites_load(v.data(), 5000), 4093u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "kestrelix: [[mod_immediate.sites]] lists 5000 sites; keeping the first 4096\n");
}

TEST(PatchSiteLists, ModImmediateSortsByAddressThenWord) {
    std::vector<ModImmediateSite> v(3);
    v[0] = {0x80100008u, 5, 0, {1}};
    // Shares physical address 0x00100004 with the next site, so their words, 9 and 3, decide the
    // order.
    v[1] = {0xA0100004u, 9, 1, {2}};
    v[2] = {0x00100004u, 3, 2, {3}};
    ASSERT_EQ(mod_immediate_sites_load(v.data(), 3), 3u);
    const ModImmediateEntry* t = mod_immediate_table();
    EXPECT_EQ(t[0].address, 0x00100004u);
    EXPECT_EQ(t[0].expected, 3u);
    EXPECT_EQ(t[1].expected, 9u);
    EXPECT_EQ(t[2].address, 0x00100008u);
}

TEST(PatchSiteLists, ActiveFlagFollowsSelectors) {
    // The selectors and the flag are global, so state from an earlier test must be cleared first.
    mod_immediate_reset();
    std::vector<ModImmediateSite> v(1);
    v[0] = {0x80100000u, 5, 4, {1, 2}};
    mod_immediate_sites_load(v.data(), 1);
    EXPECT_FALSE(mod_immediate_active_flag);
    // A group past 63 reads as 0.
    EXPECT_EQ(mod_immediate_value(64), 0u);
    mod_immediate_state.selectors[4] = 1;
    // The selector was written directly, so the flag is recomputed here.
    mod_immediate_update_active();
    EXPECT_TRUE(mod_immediate_active_flag);
    EXPECT_EQ(mod_immediate_value(4), 1u);
    mod_immediate_reset();
    EXPECT_FALSE(mod_immediate_active_flag);
    EXPECT_EQ(mod_immediate_value(4), 0u);
}

}  // namespace
