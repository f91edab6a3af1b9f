// Hooks on a guest routine run by the interpreter: a site hook that writes
// guest memory through the guarded writes, and a memory-address hook that
// moves a load; each takes effect on the instructions that follow.
#include <gtest/gtest.h>

#include "core/core_fixture.h"
#include "core/cpu/interp/interp_hooks.h"
#include "core/cpu/interp/interpreter.h"
#include "core/run/dispatch/dispatch_miss.h"
#include "modhost/hooks/guest_hooks.h"
#include "modhost/hooks/session_view.h"

namespace {

constexpr uint32_t kRoutine = 0x80010000u, kReturn = 0x80010100u;
constexpr uint32_t kCode[] = {
    0x3C048002u,   // lui a0, 0x8002
    0x8C820000u,   // lw v0, 0(a0)
    0x8C830004u,   // lw v1, 4(a0)
    0x03E00008u,   // jr ra
    0x00000000u,   // nop
};

class GuestRunTest : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        clear_feature_hooks();
        for (uint32_t i = 0; i < 5; ++i) bus_write32(kRoutine + 4 * i, kCode[i]);
        bus_write32(0x80020000u, 0x11);
        bus_write32(0x80020004u, 0x22);
        bus_write32(0x80020100u, 0x77);
    }
    void TearDown() override {
        set_mod_session_view({});
        build_mod_hook_tables();
        interp_hooks_refresh();
        clear_feature_hooks();
        CoreTest::TearDown();
    }
    // A committed session whose one plugin is "test.run", its hooks in the tables.
    static void start_plugin_session() {
        RuntimePlugin p;
        p.plugin_id = "test.run";
        ModSessionView v;
        v.committed = true;
        v.plugins.push_back(p);
        set_mod_session_view(std::move(v));
        build_mod_hook_tables();
    }
    void run_routine() {
        cpu.gpr[31] = kReturn;
        uint32_t pc = kRoutine;
        for (int steps = 0; pc != kReturn && steps < 32; ++steps) {
            uint32_t next = 0;
            pc = interp_step(&cpu, pc, bus_read32(pc), &next) ? cpu.pc : next;
        }
        ASSERT_EQ(pc, kReturn);
    }
};

TEST_F(GuestRunTest, SiteAndAddressHooksChangeWhatTheRoutineSees) {
    run_routine();
    EXPECT_EQ(cpu.gpr[2], 0x11u);
    EXPECT_EQ(cpu.gpr[3], 0x22u);

    ASSERT_EQ(mod_hook_site("test.run", kRoutine, kCode[0],
                            [](CpuState*, uint32_t) { mod_hooked_write32(0x80020004u, 0x55); }), 1);
    ASSERT_EQ(mod_hook_memory_address("test.run", kRoutine + 4, kCode[1],
                                      [](CpuState*, uint32_t, uint32_t, uint32_t ea) { return ea + 0x100; }), 1);
    start_plugin_session();
    interp_hooks_refresh();
    run_routine();
    EXPECT_EQ(cpu.gpr[2], 0x77u);   // the load was moved
    EXPECT_EQ(cpu.gpr[3], 0x55u);   // the site hook's write landed before the load
}

// A call target: the routine goes to a reserved guest address bound to a
// host handler, which answers in v0 and returns to the caller. The routine
// is untranslated, so the dispatcher's fallback runs it and meets the target
// (a JAL would go through the BIOS backend's dispatcher, whose step asks the
// same handler).
TEST_F(GuestRunTest, CallTargetAnswersTheGuestCall) {
    constexpr uint32_t kTarget = 0x8F000000u, kSentinel = 0x80010200u;
    const uint32_t caller[] = {
        0x03E08025u,   // or s0, ra, zero
        0x3C1F8001u,   // lui ra, 0x8001
        0x37FF0014u,   // ori ra, ra, 0x0014
        0x0BC00000u,   // j 0x8F000000
        0x00000000u,   // nop
        0x24430001u,   // addiu v1, v0, 1
        0x02000008u,   // jr s0
        0x00000000u,   // nop
    };
    for (uint32_t i = 0; i < 8; ++i) bus_write32(kRoutine + 4 * i, caller[i]);
    static uint32_t seen_address, calls;
    seen_address = calls = 0;
    ASSERT_EQ(mod_hook_call_target("test.run", kTarget, [](CpuState* c, uint32_t a) {
                  seen_address = a;
                  ++calls;
                  c->gpr[2] = 0x40;
              }), 1);
    EXPECT_EQ(mod_hook_call_target("test.run", kRoutine, [](CpuState*, uint32_t) {}), 0)
        << "only reserved addresses take call targets";
    start_plugin_session();
    ASSERT_EQ(*mod_call_target_count(), 1u);

    cpu.gpr[29] = 0x801FFF00u;
    cpu.gpr[31] = kSentinel;
    cpu.pc = kRoutine;
    for (int n = 0; n < 1000 && cpu.pc != kSentinel; ++n) {
        ASSERT_NE(cpu.pc, 0u);
        ASSERT_TRUE(dispatch_miss(&cpu, cpu.pc, kSentinel)) << std::hex << cpu.pc;
    }
    ASSERT_EQ(cpu.pc, kSentinel);
    EXPECT_EQ(calls, 1u);
    EXPECT_EQ(seen_address, kTarget);
    EXPECT_EQ(cpu.gpr[3], 0x41u) << "the handler answered and control came back to the caller";

    // The next session's tables drop it and the dispatcher stops asking.
    set_mod_session_view({});
    build_mod_hook_tables();
    EXPECT_EQ(*mod_call_target_count(), 0u);
    EXPECT_EQ(dispatch_call_target(&cpu, kTarget), 0);
}

}  // namespace
