// The guest call hook's traces, the fntrace filter and its environment
// switch, the segment-miss trace and mod-immediate substitution.
#include <cstdlib>

#include "config/sites/patch_site_lists.h"
#include "debug/machine_hooks.h"
#include "debug/traces/parity_trace.h"
#include "tests/core/interp_fixture.h"

namespace {

class CallHookTest : public InterpTest {
protected:
    void SetUp() override {
        InterpTest::SetUp();
        debug_register_machine_hooks();  // the call hook records into the debug layer's parity trace
        // Loading zero sites empties the table, and the reset clears selectors and arming, so a
        // substitution set up by one test cannot change the instructions another one runs.
        mod_immediate_sites_load(nullptr, 0);
        mod_immediate_reset();
    }
};

TEST_F(CallHookTest, FntraceEnvironmentArmsTargetsAndAll) {
    ::setenv("KX_TEST_FNTRACE", "0x80010000, 0x80020000;all", 1);
    dispatch_fntrace_parse_env("KX_TEST_FNTRACE");
    // Commas, spaces and semicolons all separate entries. "all" sets a flag of its own and takes
    // no slot, so two targets are counted and reading entry 2, past the end, gives 0.
    EXPECT_EQ(dispatch_fntrace_filter_count(), 2u);
    EXPECT_EQ(dispatch_fntrace_filter_entry(1), 0x80020000u);
    EXPECT_EQ(dispatch_fntrace_filter_entry(2), 0u);
    EXPECT_TRUE(dispatch_fntrace_all());
    ::setenv("KX_TEST_FNTRACE", "0", 1);
    // Parsing replaces the earlier setting: "0" removes the targets and also clears the "all"
    // flag.
    dispatch_fntrace_parse_env("KX_TEST_FNTRACE");
    EXPECT_EQ(dispatch_fntrace_filter_count(), 0u);
    EXPECT_FALSE(dispatch_fntrace_all());
    ::setenv("KX_TEST_FNTRACE", "junk 0x10 ALL", 1);
    dispatch_fntrace_parse_env("KX_TEST_FNTRACE");
    // "junk" is skipped without stopping the parse, 0x10 becomes the one target, and "ALL" works
    // in capitals too.
    EXPECT_EQ(dispatch_fntrace_filter_count(), 1u);
    EXPECT_TRUE(dispatch_fntrace_all());
    ::unsetenv("KX_TEST_FNTRACE");
}

TEST_F(CallHookTest, FilterHoldsThirtyTwoDistinctTargets) {
    // Offers 36 distinct targets, then repeats the first four. The first 32 fill the table, the
    // next four find it full, and the repeats are already in it.
    for (uint32_t i = 0; i < 40; ++i) dispatch_fntrace_filter(0x80010000 + 4 * (i % 36));
    EXPECT_EQ(dispatch_fntrace_filter_count(), 32u);
}

TEST_F(CallHookTest, CallToVectorAreaFreezesAfterItsOwnRecord) {
    // A filter of -1 records calls to any target, so the missing third record can come from the
    // freeze alone.
    dispatch_fntrace_filter(-1);
    cpu.gpr[29] = 0x801FFF00u;
    dispatch_call_hook(&cpu, 0x80010000u);
    dispatch_call_hook(&cpu, 0x00000000u);
    dispatch_call_hook(&cpu, 0x80010000u);
    // The call to address 0 is still written, as record 1, before the freeze. The third call
    // leaves no record but is counted, since the call count does not depend on the trace.
    EXPECT_EQ(dispatch_fntrace_count(), 2u);
    EXPECT_EQ(dispatch_fntrace_record(1)->target, 0u);
    EXPECT_EQ(dispatch_call_count(), 3u);
}

// The features on the call path are armed and disarmed between two calls:
// each takes the very next call, and stops with the next one after.
TEST_F(CallHookTest, FeaturesArmedBetweenCallsTakeTheNextCall) {
    cpu.gpr[29] = 0x801FFF00u;
    dispatch_call_hook(&cpu, 0x80010000u);
    EXPECT_EQ(dispatch_fntrace_count(), 0u);
    dispatch_fntrace_filter(0x80010000u);
    dispatch_call_hook(&cpu, 0x80010000u);
    EXPECT_EQ(dispatch_fntrace_count(), 1u);
    // A filter of 0 disarms the trace, so the next call adds no record.
    dispatch_fntrace_filter(0);
    dispatch_call_hook(&cpu, 0x80010000u);
    EXPECT_EQ(dispatch_fntrace_count(), 1u);

    // The parity count is compared with its value at this point, so records from before do not
    // matter.
    const uint64_t parity = parity_trace_count();
    parity_trace_enable(true);
    dispatch_call_hook(&cpu, 0x80010000u);
    EXPECT_EQ(parity_trace_count(), parity + 1);
    parity_trace_enable(false);
    dispatch_call_hook(&cpu, 0x80010000u);
    EXPECT_EQ(parity_trace_count(), parity + 1);

    dispatch_set_game_entry(0x80010000u);
    dispatch_call_hook(&cpu, 0x80020000u);
    EXPECT_EQ(dispatch_game_entry_reached(), 0);
    dispatch_call_hook(&cpu, 0x80010000u);
    EXPECT_EQ(dispatch_game_entry_reached(), 1);
    // Counts the seven hook calls of this test, whichever features were armed at the time.
    EXPECT_EQ(dispatch_call_count(), 7u);
}

TEST_F(CallHookTest, StackRegionChangesAreRecorded) {
    cpu.gpr[29] = 0x801FFF00u;
    dispatch_call_hook(&cpu, 0x80010000u);
    cpu.gpr[29] = 0x801FFE00u;   // same 64 KiB region
    dispatch_call_hook(&cpu, 0x80010000u);
    // The upper half of the stack pointer goes from 0x801F to 0x800F, which is a new 64 KiB
    // region. The move from 0x801FFF00 to 0x801FFE00 kept 0x801F and left no record.
    cpu.gpr[29] = 0x800FFF00u;
    dispatch_call_hook(&cpu, 0x80010004u);
    ASSERT_EQ(dispatch_stack_region_count(), 1u);
    // The record holds the stack pointer from the first call in the old region, not the later
    // 0x801FFE00: a move within a region does not update the saved value.
    EXPECT_EQ(dispatch_stack_region_ring()[0].previous_sp, 0x801FFF00u);
    EXPECT_EQ(dispatch_stack_region_ring()[0].target, 0x80010004u);
}

TEST_F(CallHookTest, GameEntryLatchedByCallHookAtAlias) {
    dispatch_set_game_entry(0x80010000u);
    // 0xA0010000 and 0x80010000 name the same physical address, so the latch compares without the
    // segment bits.
    dispatch_call_hook(&cpu, 0xA0010000u);
    EXPECT_EQ(dispatch_game_entry_reached(), 1);
}

TEST_F(CallHookTest, SegmentMissTraceAndTopTargets) {
    // A miss at pc 0 goes into the trace but not into the table of targets.
    dispatch_trace_segment_miss(0, 0, 0, 0, 0, 0);
    EXPECT_EQ(dispatch_trace_count(), 1u);
    EXPECT_EQ(dispatch_target_count(), 0u);
    for (int i = 0; i < 3; ++i) dispatch_trace_segment_miss(0x80020000u, 0x00020000u, 0, 0, 0, 2);
    dispatch_trace_segment_miss(0xBFC00100u, 0x1FC00100u, 0, 0, 0, 1);
    dispatch_trace_segment_miss(0xBFC00100u, 0x1FC00100u, 0, 0, 0, 1);
    dispatch_trace_segment_miss(0x80010000u, 0x00010000u, 0, 0, 0, 2);
    dispatch_trace_segment_miss(0x80008000u, 0x00008000u, 0, 0, 0, 2);
    uint32_t pcs[4], kinds[4];
    uint64_t hits[4];
    // Targets come back by falling hit count: 3, then 2, then the two with 1. An output array that
    // is not wanted may be null.
    ASSERT_EQ(dispatch_top_targets(pcs, nullptr, hits, kinds, 4), 4u);
    EXPECT_EQ(pcs[0], 0x80020000u);
    EXPECT_EQ(hits[0], 3u);
    EXPECT_EQ(pcs[1], 0xBFC00100u);
    EXPECT_STREQ(dispatch_domain_name(kinds[1]), "bios");
    EXPECT_EQ(pcs[2], 0x80008000u);   // equal hits: ascending pc
    // Entry 0 is the miss at pc 0, so entry 1 is the first one at 0x80020000: entries are indexed
    // from the oldest.
    EXPECT_EQ(dispatch_trace_entry(1).pc, 0x80020000u);
    dispatch_trace_clear();
    // Clearing the trace empties the target table as well.
    EXPECT_EQ(dispatch_target_count(), 0u);
}

TEST_F(CallHookTest, ModImmediateSubstitution) {
    std::vector<ModImmediateSite> sites(1);
    sites[0].address = 0x80100004u;
    sites[0].expected = 0x24020005u;   // addiu $2,$0,5
    sites[0].group = 3;
    // Selectors count from 1: 1 picks 7, 2 picks 9, and 0 leaves the title's own word.
    sites[0].values = {7, 9};
    ASSERT_EQ(mod_immediate_sites_load(sites.data(), 1), 1u);
    EXPECT_EQ(patched_insn_lookup(0x80100004u, 0x24020005u), 0x24020005u);   // selector 0
    EXPECT_EQ(mod_immediate_select(3, 2), 0);   // not armed
    mod_immediate_arm();
    // Group 64 and selector 16 are both out of range. They are tried after arming, so the refusal
    // comes from the range check.
    EXPECT_EQ(mod_immediate_select(64, 1), 0);
    EXPECT_EQ(mod_immediate_select(0, 16), 0);
    EXPECT_EQ(mod_immediate_select(3, 2), 1);
    EXPECT_EQ(mod_immediate_selector(3), 2u);
    // The site matches through the 0xA0000000 alias as well. The low 16 bits change from 5 to 9,
    // and the opcode and registers in the upper half stay.
    EXPECT_EQ(patched_insn_lookup(0xA0100004u, 0x24020005u), 0x24020009u);
    // A word other than the expected one is returned as it is, so code that has been replaced at
    // this address is not altered.
    EXPECT_EQ(patched_insn_lookup(0x80100004u, 0x24020006u), 0x24020006u);
    // The interpreter runs the substituted word.
    ASSERT_TRUE(run_asm("nop\naddiu $2,$0,5\nnop"));
    // The leading nop puts the addiu at 0x80100004, the site's address.
    EXPECT_EQ(cpu.gpr[2], 9u);
    mod_immediate_select(3, 3);   // beyond the two values: the title's own
    EXPECT_EQ(patched_insn_lookup(0x80100004u, 0x24020005u), 0x24020005u);
}

TEST_F(CallHookTest, OnlineSessionRefusesSelectors) {
    std::vector<ModImmediateSite> sites(1);
    sites[0].address = 0x80100004u;
    sites[0].expected = 1;
    sites[0].values = {7};
    mod_immediate_sites_load(sites.data(), 1);
    mod_immediate_reset_online(1);
    // Arming does not lift the online restriction: selector 1 is still refused. Selector 0 is
    // accepted, as it asks for no substitution.
    mod_immediate_arm();
    EXPECT_EQ(mod_immediate_select(0, 1), 0);
    EXPECT_EQ(mod_immediate_offline_ok(), 0);
    EXPECT_EQ(mod_immediate_select(0, 0), 1);
}

}  // namespace
