// Guest function overrides: registration rules, guards, compaction, cycle
// credit and calling through to the guest code.
#include "tests/core/interp_fixture.h"
#include "core/time/horizon.h"
#include "core/run/dispatch/call_hook.h"
#include "modules/dispatch.h"

namespace {

// Shared by handled_hook, declining_hook and recursing_hook, so a test can tell whether and how
// often a hook ran, apart from what the dispatch returned.
int calls = 0;
// Returns 1, which makes override_dispatch report the call as handled. The 0x1234 left in gpr[2]
// marks a result that came from the hook and not from guest code.
int handled_hook(CpuState* cpu) {
    ++calls;
    cpu->gpr[2] = 0x1234;
    return 1;
}
// Returns 0, so override_dispatch also returns 0 and the guest function still has to run. Counting
// the call shows that the hook was reached all the same.
int declining_hook(CpuState*) {
    ++calls;
    return 0;
}
// Receives the registered hook and the user pointer given at registration. It decides itself
// whether the hook runs; here it counts and forwards the hook's result unchanged. The user pointer
// must point to an int.
int wrapper(CpuState* cpu, OverrideHook hook, void* user) {
    ++*static_cast<int*>(user);
    return hook(cpu);
}

class OverridesTest : public InterpTest {
protected:
    void SetUp() override {
        InterpTest::SetUp();
        // The counter is a global that outlives a test, so it is cleared here to let each test
        // compare it with absolute numbers.
        calls = 0;
    }
};

// Codes checked here: 0 is accepted, 2 is an invalid argument and 3 is an address already taken.
// Addresses are compared without their segment bits, so 0x80020000 and 0x00020000 are the same
// function.
TEST_F(OverridesTest, RegistrationCodes) {
    EXPECT_EQ(override_register("a", 0x80020000u, &handled_hook, 0), 0);
    EXPECT_EQ(override_register("alias", 0x00020000u, &handled_hook, 0), 3);
    // Without its segment bits 0xA0000000 is address 0, which is refused.
    EXPECT_EQ(override_register("zero", 0xA0000000u, &handled_hook, 0), 2);
    EXPECT_EQ(override_register("nohook", 0x80020100u, nullptr, 0), 2);
    // A credit of -2 is refused while -1, used further down, is accepted.
    EXPECT_EQ(override_register("credit", 0x80020100u, &handled_hook, -2), 2);
    const uint32_t g[1] = {0};
    // The array holds a single word, so the count of 5 has to be refused before the guard words
    // are read.
    EXPECT_EQ(override_register_guarded("g5", 0x80020100u, &handled_hook, g, 5, 0), 2);
    int user = 0;
    // The wrapped form needs a wrapper: a null one is refused although the hook and the address
    // are valid.
    EXPECT_EQ(override_register_wrapped("w", 0x80020100u, &handled_hook, nullptr, 0, 0, nullptr, &user), 2);
    EXPECT_EQ(override_register(nullptr, 0x80020200u, &handled_hook, -1), 0);
    const char* name = nullptr;
    uint32_t addr = 0;
    // Index 1 is the second accepted registration. The refused ones in between took no slot, so
    // the count below is 2. A null name is stored as an empty string, and null output pointers are
    // skipped.
    ASSERT_TRUE(override_info(1, &name, &addr, nullptr));
    EXPECT_STREQ(name, "");
    EXPECT_EQ(addr, 0x00020200u);
    EXPECT_EQ(override_count(), 2u);
}

TEST_F(OverridesTest, TableHoldsAtMost128) {
    // Steps of 4 give every entry an address of its own, so no registration fails as a duplicate.
    // The extra address after the loop is unused too, which leaves the full table as the reason
    // for code 1.
    for (uint32_t i = 0; i < kMaxOverrides; ++i)
        ASSERT_EQ(override_register("n", 0x80020000u + 4 * i, &handled_hook, 0), 0);
    EXPECT_EQ(override_register("n", 0x80030000u, &handled_hook, 0), 1);
    EXPECT_EQ(override_count(), kMaxOverrides);
}

TEST_F(OverridesTest, LongNamesAreCut) {
    const std::string longname(100, 'x');
    ASSERT_EQ(override_register(longname.c_str(), 0x80020000u, &handled_hook, 0), 0);
    const char* name = nullptr;
    override_info(0, &name, nullptr, nullptr);
    EXPECT_EQ(std::string(name).size(), 63u);
}

// The second guard word differs from the one in memory, so each dispatch returns 0, adds a guard
// miss and leaves both the call count and the hook alone. Three dispatches give three misses.
TEST_F(OverridesTest, GuardMismatchNeverFires) {
    load(0x80020000u, {0x27BDFFF0u, 0xAFBF0000u});
    const uint32_t wrong[2] = {0x27BDFFF0u, 0x00000000u};
    ASSERT_EQ(override_register_guarded("g", 0x80020000u, &handled_hook, wrong, 2, 0), 0);
    override_refresh_dispatch();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(override_dispatch(&cpu, 0x00020000u), 0);
    // Starts at 9 so that the expected 0 proves that override_stats wrote the value.
    uint64_t c = 9, misses = 0;
    override_stats(0, nullptr, nullptr, &c, &misses, nullptr, nullptr);
    EXPECT_EQ(c, 0u);
    EXPECT_EQ(misses, 3u);
    EXPECT_EQ(calls, 0);

    const uint32_t right[2] = {0x27BDFFF0u, 0xAFBF0000u};
    // Registered before its code is loaded: the guard is not settled at registration, and words
    // that arrive later still make the override fire.
    ASSERT_EQ(override_register_guarded("h", 0x80020100u, &handled_hook, right, 2, 0), 0);
    load(0x80020100u, {0x27BDFFF0u, 0xAFBF0000u});
    EXPECT_EQ(override_dispatch(&cpu, 0x00020100u), 1);
    EXPECT_EQ(cpu.gpr[2], 0x1234u);
}

TEST_F(OverridesTest, DecliningHookCountsButLetsGuestRun) {
    // The credit of 50 must not reach the clock when the hook declines, because the guest code
    // then runs. The call itself is still counted.
    ASSERT_EQ(override_register("d", 0x80020000u, &declining_hook, 50), 0);
    const uint64_t before = sched_current_cycle();
    EXPECT_EQ(override_dispatch(&cpu, 0x00020000u), 0);
    EXPECT_EQ(sched_current_cycle(), before);
    uint64_t c = 0;
    override_info(0, nullptr, nullptr, &c);
    EXPECT_EQ(c, 1u);
}

TEST_F(OverridesTest, CreditChargesOnlyWhenPositive) {
    ASSERT_EQ(override_register("c100", 0x80020000u, &handled_hook, 100), 0);
    ASSERT_EQ(override_register("c0", 0x80020100u, &handled_hook, 0), 0);
    ASSERT_EQ(override_register("cm1", 0x80020200u, &handled_hook, -1), 0);
    // The clock is read before each group of dispatches, so only the difference counts: 100 for
    // the first override, and nothing for credits 0 and -1.
    uint64_t t = sched_current_cycle();
    override_dispatch(&cpu, 0x00020000u);
    EXPECT_EQ(sched_current_cycle() - t, 100u);
    t = sched_current_cycle();
    override_dispatch(&cpu, 0x00020100u);
    override_dispatch(&cpu, 0x00020200u);
    EXPECT_EQ(sched_current_cycle(), t);
}

TEST_F(OverridesTest, CompactDropsTransientsAndTheDispatcher) {
    int user = 0;
    ASSERT_EQ(override_register_transient("t", 0x80020000u, &handled_hook, nullptr, 0, 0), 0);
    // A wrapped registration is dropped by compaction just like a transient one, which is why
    // override_compact returns 2 below.
    ASSERT_EQ(override_register_wrapped("w", 0x80020100u, &handled_hook, nullptr, 0, 0, &wrapper, &user), 0);
    override_refresh_dispatch();
    EXPECT_TRUE(override_dispatch_installed());
    // The wrapper adds one to user and passes on the 1 from handled_hook, so the dispatch counts
    // as handled.
    EXPECT_EQ(override_dispatch(&cpu, 0x00020100u), 1);
    EXPECT_EQ(user, 1);
    EXPECT_NE(call_path_armed & kCallArmOverrides, 0u);
    EXPECT_EQ(override_compact(), 2);
    EXPECT_EQ(override_count(), 0u);
    EXPECT_FALSE(override_dispatch_installed());
    EXPECT_EQ(call_path_armed & kCallArmOverrides, 0u);   // the dispatcher's step stops asking
}

// The dispatcher's step asks the table only while the armed word says it
// has entries: the word follows every change of the table.
TEST_F(OverridesTest, ArmedWordFollowsTheTable) {
    // Starts from an empty table, so the first check sees the bit clear before anything is
    // registered.
    override_reset();
    EXPECT_EQ(call_path_armed & kCallArmOverrides, 0u);
    ASSERT_EQ(override_register("p", 0x80020000u, &handled_hook, 0), 0);
    EXPECT_NE(call_path_armed & kCallArmOverrides, 0u);
    EXPECT_EQ(override_compact(), 0);   // a permanent entry stays, and so does the bit
    EXPECT_NE(call_path_armed & kCallArmOverrides, 0u);
    override_reset();
    EXPECT_EQ(call_path_armed & kCallArmOverrides, 0u);
}

TEST_F(OverridesTest, CompactKeepsPermanentOrder) {
    override_register("p1", 0x80020000u, &handled_hook, 0);
    override_register_transient("t", 0x80020100u, &handled_hook, nullptr, 0, 0);
    override_register("p2", 0x80020200u, &handled_hook, 0);
    // Only the middle entry goes, so p2 moves from index 2 to index 1 and stays behind p1. An
    // index obtained before compaction may name another entry afterwards.
    EXPECT_EQ(override_compact(), 1);
    const char* n = nullptr;
    override_info(1, &n, nullptr, nullptr);
    EXPECT_STREQ(n, "p2");
}

// The guest function behind an override: v0 = a0 * 2.
int through_runs = 0;
// Reached from calling_through_hook through the active backend. The nested dispatch returns 0
// here, so the body runs once; if it were handled again, the hook would call through without end.
void through_until(CpuState* cpu, uint32_t pc, uint32_t stop) {
    // The guest code at pc, run by the dispatcher: it first asks the
    // overrides again, which must let it through once.
    if (override_dispatch(cpu, pc & 0x1FFFFFFFu)) return;
    ++through_runs;
    cpu->gpr[2] = cpu->gpr[4] * 2;
    cpu->pc = 0;
    (void)stop;
}
void no_dispatch(CpuState*, uint32_t) {}
// Adds 1 after the guest code has returned, which shows that the hook can change the guest's
// result: 21 * 2 + 1 = 43.
int calling_through_hook(CpuState* cpu) {
    override_call_through(cpu);
    cpu->gpr[2] += 1;
    return 1;
}

TEST_F(OverridesTest, CallThroughRunsTheGuestOnceWithoutReentry) {
    static uint8_t desc[64] = {};
    static BiosBackend backend = {reinterpret_cast<BiosModuleDescriptor*>(desc), &no_dispatch, &through_until,
                                  nullptr, 0, nullptr, 0};
    activate_bios_backend(&backend);
    through_runs = 0;
    ASSERT_EQ(override_register("wrap", 0x80020000u, &calling_through_hook, 0), 0);
    cpu.gpr[4] = 21;
    // A return address to compare with afterwards: the call through must leave gpr[31] as the
    // caller set it.
    cpu.gpr[31] = 0x80100000u;
    EXPECT_EQ(override_dispatch(&cpu, 0x00020000u), 1);
    EXPECT_EQ(through_runs, 1);
    EXPECT_EQ(cpu.gpr[2], 43u);
    EXPECT_EQ(cpu.gpr[31], 0x80100000u);
    EXPECT_EQ(override_active(), 0);
}

// The pass-through lets the guest code run once: a call of the same function
// from inside that code (recursion) meets the override again.
int nested_handled = -1;
int hook_depth = 0;
// The first dispatch uses up the pass-through and returns 0. The second stands for the recursive
// call and must reach the hook again, so nested_handled becomes 1.
void recursing_until(CpuState* cpu, uint32_t pc, uint32_t) {
    if (override_dispatch(cpu, pc & 0x1FFFFFFFu)) return;
    nested_handled = override_dispatch(cpu, pc & 0x1FFFFFFFu);
    cpu->pc = 0;
}
// Only the outermost run calls through. A nested run returns 1 at once; without the depth test,
// each nested run would start the guest code again and never finish.
int recursing_hook(CpuState* cpu) {
    ++calls;
    if (hook_depth++ == 0) override_call_through(cpu);
    --hook_depth;
    return 1;
}

TEST_F(OverridesTest, PassThroughIsUsedUpByTheFirstDispatch) {
    static uint8_t desc[64] = {};
    static BiosBackend backend = {reinterpret_cast<BiosModuleDescriptor*>(desc), &no_dispatch, &recursing_until,
                                  nullptr, 0, nullptr, 0};
    activate_bios_backend(&backend);
    // Neither dispatch result is -1, so a value left at -1 would show that the guest code was
    // never entered. The two expected calls are the outer run and the nested one.
    nested_handled = -1;
    ASSERT_EQ(override_register("recursive", 0x80020000u, &recursing_hook, 0), 0);
    EXPECT_EQ(override_dispatch(&cpu, 0x00020000u), 1);
    EXPECT_EQ(nested_handled, 1);
    EXPECT_EQ(calls, 2);
}

// The module dispatcher asks the overrides only while one is registered, and
// the wait-loop horizon only for its keyed routine; the words it tests
// follow the registrations.
int body_runs = 0;
void counted_body(CpuState* cpu) {
    ++body_runs;
    cpu->pc = 0;
}

TEST_F(OverridesTest, TheDispatcherAsksTheOverridesOnlyWhileOneIsRegistered) {
    static const DispatchEntry table[] = {{0x00020000u, &counted_body}};
    const ModuleDispatchInfo info{table, 1, 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr};
    body_runs = 0;
    // Each call starts with the same return address, which is also the stop address passed to the
    // dispatcher.
    auto call = [&] {
        cpu.gpr[31] = 0x80100000u;
        module_dispatch_until(&info, &cpu, 0x80020000u, 0x80100000u);
    };
    EXPECT_EQ(override_table_size, 0u);
    call();
    EXPECT_EQ(body_runs, 1);
    ASSERT_EQ(override_register("o", 0x80020000u, &handled_hook, 0), 0);
    EXPECT_EQ(override_table_size, 1u);
    // The override now takes the call: the hook count goes to 1 and body_runs stays at 1. After
    // the reset the next call reaches the table's function again and body_runs becomes 2.
    call();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(body_runs, 1);
    EXPECT_EQ(cpu.gpr[2], 0x1234u);
    override_reset();
    EXPECT_EQ(override_table_size, 0u);
    call();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(body_runs, 2);

    // The keyed routine is kept without its segment bits, so 0x80020000 reads back as 0x00020000,
    // and 0 means that none is registered.
    horizon_register(0x80020000u, 0, 0, 0, 0);
    EXPECT_EQ(horizon_routine_phys, 0x00020000u);
    horizon_reset();
    EXPECT_EQ(horizon_routine_phys, 0u);
}

}  // namespace
