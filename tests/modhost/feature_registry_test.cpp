// The feature hook registry: id rules, first registration wins, the address
// rules of the hook lists, and the order resets run in.
#include "modhost/registry/feature_registry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/neighbours.h"

namespace {

// Exercises a process-wide registry in which features and plugins file callbacks under an id, and
// which refuses bad ids, duplicates and unusable addresses through its return value. Registering
// runs nothing: the activation and reset tests call the matching run function and then read the
// order of names in the shared vector, while the hook tests check return values and the stored
// lists. Since that state outlives a test, the fixture empties it before each one.
std::vector<std::string> calls;
void reset_a() { calls.push_back("a"); }
void reset_b() { calls.push_back("b"); }
void reset_c() { calls.push_back("c"); }
void activate_1() { calls.push_back("1"); }
void activate_2() { calls.push_back("2"); }
void observe(CpuState*, uint32_t) {}
int predicate(CpuState*, uint32_t) { return 1; }
void call_handler(CpuState*, uint32_t) {}
void site(CpuState*, uint32_t) {}
uint32_t rewrite(CpuState*, uint32_t, uint32_t, uint32_t ea) { return ea; }

constexpr uint32_t kLw = 0x8C820000u;   // lw v0, 0(a0)

class FeatureRegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        clear_feature_hooks();
        calls.clear();
    }
    void TearDown() override { clear_feature_hooks(); }
};

// An accepted id has 1 to 96 characters, in lower case, with dots, hyphens and underscores allowed
// inside but no dot at either end. The accepted ids all differ, so a refusal here comes from the
// id's form and not from an earlier registration.
TEST_F(FeatureRegistryTest, PluginIdRules) {
    const struct {
        std::string id;
        bool ok;
    } cases[] = {
        {std::string(96, 'a'), true}, {std::string(97, 'a'), false}, {"", false},
        {"x", true},                  {".psx", false},               {"psx.", false},
        {"psx..bezel", true},         {"psx.Bezel", false},          {"psx-a_b.9", true},
        {"psx bezel", false},         {"psx/bezel", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(register_feature_reset(c.id, reset_a), c.ok) << c.id;
        // A refused id must leave no trace, so lookup has to agree with the result of the
        // registration.
        EXPECT_EQ(feature_id_known(c.id), c.ok) << c.id;
    }
    EXPECT_EQ(feature_hooks_register(nullptr, activate_1), 0);
}

TEST_F(FeatureRegistryTest, FirstRegistrationWins) {
    EXPECT_EQ(feature_hooks_register("psx.x", activate_1), 1);
    EXPECT_EQ(feature_hooks_register("psx.x", activate_2), 0);
    EXPECT_EQ(feature_hooks_register("psx.y", nullptr), 0);
    run_feature_activation("psx.x");
    run_feature_activation("psx.unknown");   // nothing happens
    // The single "1" shows that the refused second registration did not replace the first
    // callback.
    EXPECT_EQ(calls, std::vector<std::string>{"1"});
}

TEST_F(FeatureRegistryTest, KnownAndListedIds) {
    ASSERT_EQ(feature_hooks_register_reset("psx.only-reset", reset_a), 1);
    EXPECT_TRUE(mark_function_overrides("game.override-only"));
    EXPECT_FALSE(mark_function_overrides("game.override-only"));
    EXPECT_TRUE(feature_id_known("psx.only-reset"));
    EXPECT_TRUE(feature_id_known("game.override-only"));
    EXPECT_FALSE(feature_id_known("psx.never"));
    std::vector<std::string> ids;
    builtin_feature_ids(ids);
    // An id known only through function overrides is absent from this list, although the lookup
    // above finds it.
    EXPECT_EQ(ids, std::vector<std::string>{"psx.only-reset"});
}

TEST_F(FeatureRegistryTest, ResetsRunInAscendingIdOrder) {
    // Registered in the order c, a, b. By id, "psx.bezel" comes before "psx.cd-speed", which comes
    // before "psx.crt-filter", so the run gives a, b, c.
    ASSERT_TRUE(register_feature_reset("psx.crt-filter", reset_c));
    ASSERT_TRUE(register_feature_reset("psx.bezel", reset_a));
    ASSERT_TRUE(register_feature_reset("psx.cd-speed", reset_b));
    run_feature_resets();
    EXPECT_EQ(calls, (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(FeatureRegistryTest, CallTargetsAreUniqueAndReserved) {
    EXPECT_TRUE(register_call_target("p.one", 0x8F000000u, call_handler));
    EXPECT_FALSE(register_call_target("p.two", 0x0F000000u, call_handler));   // same physical address
    EXPECT_FALSE(register_call_target("p.two", 0x9F000000u, call_handler));   // physical 0x1F000000
    EXPECT_FALSE(register_call_target("p.two", 0x8F000002u, call_handler));   // not a word
    EXPECT_FALSE(register_call_target("p.two", 0xCF000000u, call_handler));   // kseg2
    EXPECT_FALSE(register_call_target("p.two", 0x8F000004u, nullptr));
    EXPECT_TRUE(register_call_target("p.two", 0x8FFFFFFCu, call_handler));
    ASSERT_EQ(feature_call_targets("p.one").size(), 1u);
    // The list holds the physical address: 0x8F000000 & 0x1FFFFFFF = 0x0F000000. That is why the
    // same target through another segment counts as taken, even for another plugin.
    EXPECT_EQ(feature_call_targets("p.one")[0].address, 0x0F000000u);
}

TEST_F(FeatureRegistryTest, SiteHooksLieInTheFirstEightMegabytes) {
    // The highest word allowed: 0x807FFFFC is physical 0x007FFFFC, four bytes below the 0x00800000
    // limit that the next call hits.
    EXPECT_TRUE(register_site_hook("p.s", 0x807FFFFCu, 0, site));
    EXPECT_FALSE(register_site_hook("p.s", 0x80800000u, 0, site));
    EXPECT_FALSE(register_site_hook("p.s", 0x80010002u, 0, site));
    EXPECT_FALSE(register_site_hook("p.s", 0xC0010000u, 0, site));
    EXPECT_FALSE(register_site_hook("p.s", 0x007FFFFCu, 0, site));   // same physical site
}

TEST_F(FeatureRegistryTest, MemoryAddressHooksNeedALoadOrStore) {
    // The shift puts the value into the top six bits of the instruction word, where MIPS keeps the
    // major opcode; 0x27 << 26 is 0x9C000000. These values are not loads or stores the registry
    // takes.
    for (uint32_t op : {0x27u, 0x2Cu, 0x00u, 0x2Fu}) EXPECT_FALSE(register_memory_address_hook("p.m", 0x80010000u, op << 26, rewrite)) << op;
    // One plugin registers the same address seven times and succeeds, because each instruction
    // word makes a separate record.
    for (uint32_t op : {0x20u, 0x26u, 0x28u, 0x2Bu, 0x2Eu, 0x32u, 0x3Au})
        EXPECT_TRUE(register_memory_address_hook("p.m", 0x80010000u, op << 26, rewrite)) << op;
    EXPECT_FALSE(register_memory_address_hook("p.m", 0x80010000u, 0x20u << 26, rewrite));   // same site and word
}

TEST_F(FeatureRegistryTest, SiteAndMemoryHookOrderAtOneAddress) {
    ASSERT_TRUE(register_memory_address_hook("p.a", 0x80010000u, kLw, rewrite));
    // Within one plugin the order matters: a site hook is refused once a memory hook holds that
    // address and word, while p.b below registers the site first and gets both.
    EXPECT_FALSE(register_site_hook("p.a", 0x80010000u, kLw, site));
    ASSERT_TRUE(register_site_hook("p.b", 0x80010000u, kLw, site));
    EXPECT_TRUE(register_memory_address_hook("p.b", 0x80010000u, kLw, rewrite));
}

TEST_F(FeatureRegistryTest, FunctionEntryHooksCompareTheLow29Bits) {
    EXPECT_TRUE(register_function_entry_observer("p.f", 0x80010000u, observe));
    EXPECT_FALSE(register_function_entry_predicate("p.f", 0x00010000u, predicate));
    EXPECT_TRUE(register_function_entry_predicate("p.g", 0x00010000u, predicate));   // another plugin may share
    EXPECT_FALSE(register_function_entry_observer("p.f", 0, observe));
    // The refused predicate and the refused address 0 added nothing. Observers and predicates
    // share one list, which is why the observer blocked the predicate.
    EXPECT_EQ(feature_function_entry_hooks("p.f").size(), 1u);
    EXPECT_TRUE(feature_function_entry_hooks("p.none").empty());
}

}  // namespace
