// Guest hooks of admitted plugins and the guarded guest memory plugin code
// uses: dispatch order, consumption, address rewrites, the guest-address
// slots, own-view netplay and the code tracking of mod writes.
#include "modhost/hooks/guest_hooks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/own_process.h"
#include "core/core_fixture.h"
#include "core/mem/track/code_track.h"
#include "modhost/diag/mod_commands.h"
#include "modhost/hooks/mod_context.h"
#include "modhost/hooks/session_view.h"

namespace {

// Drives the dispatchers that run plugin callbacks at guest function entries, instruction sites
// and chosen addresses, and the guarded memory calls those callbacks use. A test registers hooks
// by plugin id, then commits a session view and rebuilds the dispatch tables from it, so a hook
// takes part only if its plugin is in that view. Dispatch results show up in the return value, the
// guest registers and a shared trace. Guest-address hooks and game filters need no plugin and work
// without that step.
constexpr uint32_t kSiteWord = 0x8C820000u;   // lw v0, 0(a0)
// Kept at namespace scope because the hooks are plain function pointers: a lambda that captures
// could not be passed as one.
std::vector<std::string> trace;
uint32_t high_word = 0;   // a word of the high region

// The flag matters only together with an own-view session, where it decides whether the plugin
// runs sandboxed or is left out.
RuntimePlugin plugin(const std::string& id, bool host_output = false) {
    RuntimePlugin p;
    p.plugin_id = id;
    p.package_id = "pkg." + id;
    p.feature_id = "f";
    p.netplay_host_output = host_output;
    return p;
}

class GuestHooksTest : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        clear_feature_hooks();
        clear_guest_address_hooks();
        trace.clear();
        // Register 31 holds the MIPS return address. When a hook skips a function, the program
        // counter must end up at this value, so it differs from the hooked address below.
        cpu.gpr[31] = 0x80012340u;
        cpu.pc = 0x80010000u;
    }
    // The empty view goes in first and the tables are rebuilt from it, so no plugin stays armed
    // when the registry is cleared. The base fixture is torn down last.
    void TearDown() override {
        set_mod_session_view({});
        build_mod_hook_tables();
        clear_feature_hooks();
        clear_guest_address_hooks();
        CoreTest::TearDown();
    }
    // Call it after registering the plugin hooks, since the tables are built here. The order of
    // the plugins passed in is the order the tests expect their hooks to run in.
    void start(std::vector<RuntimePlugin> plugins, bool own_view = false) {
        ModSessionView v;
        v.committed = true;
        v.own_view = own_view;
        v.plugins = std::move(plugins);
        set_mod_session_view(std::move(v));
        build_mod_hook_tables();
    }
    // Gives 0 for an event that has not been counted yet. The reported total may exceed the
    // arrays, so the loop also stops at 128.
    uint64_t counted(const char* name) {
        const char* names[128];
        uint64_t counts[128], frames[128];
        const int n = list_named_events(names, counts, frames, 128, nullptr);
        for (int i = 0; i < n && i < 128; ++i)
            if (std::string(names[i]) == name) return counts[i];
        return 0;
    }
};

TEST_F(GuestHooksTest, ConsumingObserverSkipsTheFunctionAndLaterRecords) {
    ASSERT_EQ(mod_hook_function_entry("p.a", 0x80010000u, [](CpuState* c, uint32_t) {
                  trace.push_back(current_mod_plugin()->plugin_id);
                  EXPECT_EQ(consume_mod_call(c), 1);
                  c->gpr[31] = 0x80055550u;   // the return point as the hook leaves it
              }), 1);
    // The physical form of the same function address. Without the consumption by p.a, this hook
    // would run and add "b" to the trace.
    ASSERT_EQ(mod_hook_function_entry("p.b", 0x00010000u, [](CpuState*, uint32_t) { trace.push_back("b"); }), 1);
    start({plugin("p.a"), plugin("p.b")});
    ASSERT_TRUE(mod_function_entry_hooks_armed());
    EXPECT_TRUE(dispatch_mod_function_entry_hook(&cpu, 0x80010000u));
    // The return address is read after the hook has run, so its own change counts and the result
    // is not the fixture's 0x80012340.
    EXPECT_EQ(cpu.pc, 0x80055550u);
    EXPECT_EQ(trace, std::vector<std::string>{"p.a"});
    EXPECT_EQ(current_mod_plugin(), nullptr);   // the context is restored
    EXPECT_FALSE(in_mod_callback());
}

TEST_F(GuestHooksTest, PredicateDecidesAndOtherCpuCannotConsume) {
    ASSERT_EQ(mod_hook_function_entry("p.a", 0x80010000u, [](CpuState*, uint32_t) {
                  CpuState other{};
                  // Consumption is tied to the CPU being dispatched; a different state object is
                  // refused even inside a callback.
                  EXPECT_EQ(consume_mod_call(&other), 0);
                  EXPECT_TRUE(in_mod_callback());
                  trace.push_back("observer");
              }), 1);
    // Returning 0 keeps the function, so dispatch reports false and the program counter stays at
    // the entry.
    ASSERT_EQ(mod_hook_function_entry_predicate("p.b", 0x80010000u, [](CpuState*, uint32_t) { return 0; }), 1);
    start({plugin("p.a"), plugin("p.b")});
    EXPECT_FALSE(dispatch_mod_function_entry_hook(&cpu, 0x80010000u));
    EXPECT_EQ(cpu.pc, 0x80010000u);
    EXPECT_FALSE(dispatch_mod_function_entry_hook(&cpu, 0x80020000u));
    EXPECT_EQ(trace, std::vector<std::string>{"observer"});
}

TEST_F(GuestHooksTest, OnlyAdmittedPluginsAreInTheTables) {
    // Registration succeeds without admission; the plugin is simply not in the view that the
    // tables are built from.
    ASSERT_EQ(mod_hook_function_entry_predicate("p.off", 0x80010000u, [](CpuState*, uint32_t) { return 1; }), 1);
    start({plugin("p.on")});
    EXPECT_FALSE(mod_function_entry_hooks_armed());
    EXPECT_FALSE(dispatch_mod_function_entry_hook(&cpu, 0x80010000u));
    set_mod_session_view({});   // no plan committed
    build_mod_hook_tables();
    EXPECT_FALSE(mod_function_entry_hooks_armed());
}

TEST_F(GuestHooksTest, MemoryAddressHandlersChainAndKeepAlignment) {
    bus_write32(0x80010000u, kSiteWord);
    ASSERT_EQ(mod_hook_memory_address("p.a", 0x80010000u, kSiteWord,
                                      [](CpuState*, uint32_t, uint32_t, uint32_t ea) { return ea + 0x100; }), 1);
    ASSERT_EQ(mod_hook_memory_address("p.b", 0x80010000u, kSiteWord,
                                      [](CpuState*, uint32_t, uint32_t, uint32_t ea) { return ea + 2; }), 1);
    ASSERT_EQ(mod_hook_memory_address("p.c", 0x80010000u, kSiteWord,
                                      [](CpuState*, uint32_t, uint32_t, uint32_t ea) { return ea + 4; }), 1);
    start({plugin("p.a"), plugin("p.b"), plugin("p.c")});
    // The counter is not reset by the fixture, so the test compares against its value before the
    // dispatch.
    const uint64_t before = counted("mod.memory_address.bad_alignment");
    // The handlers chain from 0x80020000: p.a gives 0x80020100, p.b gives 0x80020102, which a word
    // load cannot use and which is therefore dropped and counted, and p.c adds 4 to the last good
    // address, giving 0x80020104.
    EXPECT_EQ(dispatch_mod_instruction_site(&cpu, 0x80010000u, kSiteWord, 0x80020000u), 0x80020104u);
    EXPECT_EQ(counted("mod.memory_address.bad_alignment"), before + 1);
    // Another word at the site: no handler applies; kseg2 is never hooked.
    EXPECT_EQ(dispatch_mod_instruction_site(&cpu, 0x80010000u, kSiteWord + 4, 0x80020000u), 0x80020000u);
    EXPECT_EQ(dispatch_mod_instruction_site(&cpu, 0xC0010000u, kSiteWord, 0x80020000u), 0x80020000u);
}

TEST_F(GuestHooksTest, SiteHookRunsOnlyWhileTheCodeIsUnchanged) {
    bus_write32(0x80010000u, kSiteWord);
    ASSERT_EQ(mod_hook_site("p.a", 0x80010000u, kSiteWord, [](CpuState* c, uint32_t) {
                  trace.push_back("site");
                  // Register 0 is hardwired to zero on MIPS, so a hook's write to it must not
                  // survive the dispatch.
                  c->gpr[0] = 7;
              }), 1);
    start({plugin("p.a")});
    dispatch_mod_site_hook(&cpu, 0x80010000u, kSiteWord);
    EXPECT_EQ(trace.size(), 1u);
    EXPECT_EQ(cpu.gpr[0], 0u);
    bus_write32(0x80010000u, 0);   // the code was overwritten
    // The caller still passes the old word, so the hook can only be held back by comparing with
    // what guest RAM contains now.
    dispatch_mod_site_hook(&cpu, 0x80010000u, kSiteWord);
    EXPECT_EQ(trace.size(), 1u);
}

TEST_F(GuestHooksTest, GuestAddressHookSlots) {
    auto handler = [](CpuState* c, uint32_t) {
        c->gpr[31] = 0x80099990u;   // does not move the return point
        return 1;
    };
    // Fills all 64 slots, from 0x80010000 to 0x800100FC. One more address is then refused, but
    // replacing an existing one still works because it needs no new slot.
    for (uint32_t i = 0; i < 64; ++i) ASSERT_EQ(set_guest_address_hook(0x80010000u + 4 * i, handler), 1) << i;
    EXPECT_EQ(set_guest_address_hook(0x80020000u, handler), 0);
    EXPECT_EQ(set_guest_address_hook(0x80010000u, [](CpuState*, uint32_t) { return 0; }), 1);   // replaced
    EXPECT_EQ(set_guest_address_hook(0x80030000u, nullptr), 1);                                 // absent
    EXPECT_EQ(set_guest_address_hook(0x80010002u, handler), 0);
    // The replacement handler returns 0, so the call is reported as not handled.
    EXPECT_EQ(dispatch_guest_address_hook(&cpu, 0x80010000u), 0);
    EXPECT_EQ(dispatch_guest_address_hook(&cpu, 0x00010004u), 1);
    // The return point is taken before the handler runs, unlike at function entries, where a
    // hook's change to register 31 is honoured.
    EXPECT_EQ(cpu.pc, 0x80012340u);
    EXPECT_EQ(set_guest_address_hook(0x80010004u, nullptr), 1);
    EXPECT_EQ(set_guest_address_hook(0x80020000u, handler), 1);   // the freed slot
    EXPECT_EQ(dispatch_guest_address_hook(&cpu, 0x80010004u), 0);
}

// In an own-view session a host-output plugin may look at the guest but not change it. The hook
// tries each way of changing it, and the checks after the dispatch confirm that nothing got
// through.
TEST_F(GuestHooksTest, OwnViewSandboxesHostOutputObservers) {
    high_word = bus_alloc_high(16, 4);
    ASSERT_NE(high_word, 0u);
    ASSERT_EQ(mod_hook_function_entry("p.host", 0x80010000u, [](CpuState* c, uint32_t) {
                  trace.push_back("host");
                  EXPECT_TRUE(mod_sandbox_active());
                  EXPECT_EQ(c->read32(0x80000100u), 0x11223344u);
                  // Guest memory is little-endian: 0x11223344 is stored as 44 33 22 11, so the
                  // byte at offset 1 is 0x33.
                  EXPECT_EQ(c->read8(0x80000101u), 0x33u);
                  c->write32(0x80000100u, 0);
                  mod_hooked_write32(0x80000100u, 0);
                  EXPECT_EQ(mod_alloc_high(16, 4), 0u);
                  const uint32_t word = 5;
                  EXPECT_FALSE(bus_extra_high_write(high_word, &word, 4));   // the core refuses too
                  EXPECT_EQ(consume_mod_call(c), 0);
                  // The hook's register change is discarded, which the check for 0 after the
                  // dispatch shows.
                  c->gpr[4] = 99;
              }), 1);
    ASSERT_EQ(mod_hook_function_entry_predicate("p.local", 0x80010000u, [](CpuState*, uint32_t) {
                  trace.push_back("local");
                  return 1;
              }), 1);
    bus_write32(0x80000100u, 0x11223344u);
    start({plugin("p.host", true), plugin("p.local")}, true);
    // False although p.local's predicate would return 1: a plugin without the host-output flag is
    // not run in an own view, so the trace holds only "host".
    EXPECT_FALSE(dispatch_mod_function_entry_hook(&cpu, 0x80010000u));
    EXPECT_EQ(trace, std::vector<std::string>{"host"});
    EXPECT_EQ(cpu.gpr[4], 0u);
    EXPECT_EQ(bus_read32(0x80000100u), 0x11223344u);
    EXPECT_FALSE(mod_sandbox_active());
    const uint32_t word = 5;
    // The same write that was refused inside the hook succeeds here, so the block ends with the
    // callback.
    EXPECT_TRUE(bus_extra_high_write(high_word, &word, 4));
}

TEST_F(GuestHooksTest, RunLoopReentryEmptiesTheModContext) {
    const RuntimePlugin p = plugin("p.a");
    ModContextSnapshot s{};
    // Stands for two nested callbacks. Clearing has to bring the depth straight to zero, not one
    // level down, because an unwind skips the scopes that would have restored it.
    s.mod_callback_depth = 2;
    s.current_plugin = &p;
    s.current_cpu = &cpu;
    restore_mod_context(s);
    EXPECT_TRUE(in_mod_callback());
    mod_context_clear();   // what the run loop does when an unwind jumps back in
    EXPECT_FALSE(in_mod_callback());
    EXPECT_EQ(current_mod_plugin(), nullptr);
    EXPECT_EQ(current_mod_cpu(), nullptr);
}

TEST_F(GuestHooksTest, GuardedWritesLandOrAreSuppressed) {
    // The three writes go through the cached, uncached and low segments, and the reads all use the
    // 0x80000000 one, so they must reach the same RAM.
    mod_hooked_write32(0x80001000u, 0xCAFEF00Du);
    mod_hooked_write16(0xA0001006u, 0xBEEFu);
    mod_hooked_write8(0x00001008u, 0x5Au);
    EXPECT_EQ(bus_read32(0x80001000u), 0xCAFEF00Du);
    EXPECT_EQ(mod_hooked_read16(0x80001006u), 0xBEEFu);
    EXPECT_EQ(mod_hooked_read8(0x80001008u), 0x5Au);
    // Own view: a host-output plugin's code may not change the shared guest.
    start({plugin("p.host", true)}, true);
    {
        // Enters the plugin's context by hand, without a dispatch. The pointer refers into the
        // installed session view, so the view must not be replaced while the scope is open.
        ModContextScope scope(&mod_session_view().plugins[0], nullptr);
        EXPECT_TRUE(mod_write_suppressed());
        mod_hooked_write32(0x80001000u, 0);
        mod_hooked_write32_code(0x80001000u, 0);
    }
    EXPECT_EQ(bus_read32(0x80001000u), 0xCAFEF00Du);
}

TEST_F(GuestHooksTest, CodeWritesReachCodeTrackingThroughMirrors) {
    // The mirror case below needs 2 MiB of RAM; with 8 MiB, 0x00235000 would be a place of its
    // own.
    ASSERT_FALSE(bus_ram_is_8mb());
    bus_clear_code_written();
    mod_hooked_write32(0x80030000u, 0x24020001u);   // a data write says nothing about code
    EXPECT_FALSE(bus_code_page_written(0x30000));
    mod_hooked_write32_code(0x80030000u, 0x24020001u);
    EXPECT_TRUE(bus_code_page_written(0x30000));
    // 0x00235000 is the 2 MiB mirror of 0x35000: the page written is 0x35000.
    bus_clear_code_written();
    mod_hooked_write32_code(0x80235000u, 0x24020002u);
    EXPECT_EQ(bus_read32(0x80035000u), 0x24020002u);
    EXPECT_TRUE(bus_code_page_written(0x35000));
    // Outside RAM nothing is marked and nothing breaks.
    mod_hooked_write32_code(0x1F800000u, 1);
}

TEST_F(GuestHooksTest, ModWritesMoveTheGenerationOfLoadedCodePages) {
    // Generations are checked on a page marked as loaded. Here even a plain data write has to move
    // the number, whereas the code-written mark in the previous test needs the code variant.
    bus_mark_pages_loaded(0x40000, 0x1000);
    const uint32_t before = bus_page_generation_sum(0x40000, 0x1000);
    mod_hooked_write8(0x80040010u, 0x12);
    const uint32_t after_byte = bus_page_generation_sum(0x40000, 0x1000);
    EXPECT_NE(after_byte, before);
    // The uncached address lies in the same physical page, 0x40000, so its generation must move
    // again.
    mod_hooked_write32_code(0xA0040020u, 0x03E00008u);
    EXPECT_NE(bus_page_generation_sum(0x40000, 0x1000), after_byte);
    bus_unmark_pages_loaded(0x40000, 0x1000);
}

// Game filters are process-wide and never cleared: each test below runs in
// a process of its own. Outside a netplay session they run only with the
// offline probe switch, read once a process.
void filter_observer_a(CpuState*, uint32_t) { trace.push_back("a"); }
void filter_observer_c(CpuState*, uint32_t) { trace.push_back("c"); }
int filter_skip(CpuState*, uint32_t) {
    trace.push_back("skip");
    return 1;
}
int filter_keep(CpuState*, uint32_t) {
    trace.push_back("keep");
    return 0;
}

TEST_F(GuestHooksTest, GameFiltersRegisterOnceAndRunOnlyWhenProbedOffline) {
    // The parent process only starts the child, with the switch set in its environment, and
    // returns. The child runs this same test again and goes on to the checks below.
    if (!kxtest::in_test_child()) {
        kxtest::run_current_test_in_child(kxtest::self_executable(), {"PSX_GAME_FILTER_OFFLINE_PROBE=1"});
        return;
    }
    struct Registration {
        uint32_t address;
        EntryObserver observer;
        EntryPredicate filter;
        int result;
    };
    // The last column is the expected result. A repeated filter still reports 1, so only the trace
    // further down, with "a" and "keep" appearing once, shows that it was not stored twice.
    const Registration registrations[] = {
        {0, filter_observer_a, nullptr, 0},                  // address 0
        {0x80010000u, nullptr, nullptr, 0},                  // no handler
        {0x80010000u, filter_observer_a, filter_keep, 1},
        {0x00010000u, filter_observer_a, filter_keep, 1},    // the same filter by another segment: kept once
        {0x80020000u, filter_observer_c, filter_skip, 1},
        {0xA0010000u, nullptr, filter_skip, 1},              // after the first at the same address
        {0x80008000u, filter_observer_c, nullptr, 1},        // sorts ahead of the others
    };
    for (const Registration& r : registrations)
        EXPECT_EQ(register_game_filter(r.address, r.observer, r.filter), r.result) << std::hex << r.address;
    EXPECT_EQ(register_game_filter_observer(0x80030000u, nullptr), 0);
    EXPECT_EQ(register_game_filter_predicate(0x80030000u, nullptr), 0);
    EXPECT_TRUE(mod_function_entry_hooks_armed());  // the filters alone arm the dispatcher

    // In list order at one address: the first observes and keeps, the
    // second skips the function (to r31); the filter at the next address
    // does not run.
    EXPECT_TRUE(dispatch_mod_function_entry_hook(&cpu, 0x80010000u));
    EXPECT_EQ(cpu.pc, 0x80012340u);
    EXPECT_EQ(trace, (std::vector<std::string>{"a", "keep", "skip"}));
    trace.clear();
    cpu.pc = 0x80008000u;
    EXPECT_FALSE(dispatch_mod_function_entry_hook(&cpu, 0x80008000u));  // an observer alone never skips
    EXPECT_EQ(cpu.pc, 0x80008000u);
    EXPECT_FALSE(dispatch_mod_function_entry_hook(&cpu, 0x80040000u));
    EXPECT_EQ(trace, (std::vector<std::string>{"c"}));
    // Observer-only filters count as hooked too, and 0x00020000 matches the filter registered at
    // 0x80020000.
    for (uint32_t a : {0x80010000u, 0x00020000u, 0x80008000u}) EXPECT_TRUE(function_entry_hooked(a)) << std::hex << a;
    EXPECT_FALSE(function_entry_hooked(0x80040000u));

    // A plugin's record at the address is asked first and decides.
    ASSERT_EQ(mod_hook_function_entry_predicate("p.a", 0x80020000u, [](CpuState*, uint32_t) {
                  trace.push_back("plugin");
                  return 1;
              }), 1);
    start({plugin("p.a")});
    trace.clear();
    EXPECT_TRUE(dispatch_mod_function_entry_hook(&cpu, 0x80020000u));
    // The filter at this address would have added "c" and "skip"; neither appears, because the
    // plugin's 1 ends the dispatch before the filters are asked.
    EXPECT_EQ(trace, (std::vector<std::string>{"plugin"}));
}

TEST_F(GuestHooksTest, GameFiltersStayOutOfAnOfflineRunWithoutTheProbe) {
    if (!kxtest::in_test_child()) {
        // The value "yes" does not turn the probe on, unlike the "1" used in the test above.
        kxtest::run_current_test_in_child(kxtest::self_executable(), {"PSX_GAME_FILTER_OFFLINE_PROBE=yes"});
        return;
    }
    ASSERT_EQ(register_game_filter(0x80010000u, filter_observer_a, filter_skip), 1);
    // Armed only means that filters exist. Whether they may run is decided at dispatch, so the
    // calls below still leave the function alone.
    EXPECT_TRUE(mod_function_entry_hooks_armed());
    EXPECT_FALSE(dispatch_mod_function_entry_hook(&cpu, 0x80010000u));
    EXPECT_EQ(dispatch_game_filters(&cpu, 0x80010000u), 0);
    EXPECT_EQ(cpu.pc, 0x80010000u);
    EXPECT_TRUE(trace.empty());
    EXPECT_FALSE(function_entry_hooked(0x80010000u)) << "the native function may run";
}

}  // namespace
