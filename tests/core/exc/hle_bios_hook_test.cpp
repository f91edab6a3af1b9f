// The HLE BIOS call hook: the boot policy, the B0 event calls over the
// kernel's event table, the one-time shell skip and the call log.
#include "core/exc/hle/bios_hook.h"
#include "core/run/dispatch/call_hook.h"
#include "tests/core/exc_fixture.h"

namespace {

constexpr uint32_t kEvcbTable = 0x80002000u;
// Kept small so that a test can fill the table with a few opens and check the refusal.
constexpr uint32_t kEvents = 4;

class HleBiosHook : public ExcTest {
protected:
    // The two descriptor addresses go in before the backend is activated and the hooks are
    // configured, since the hooks depend on them: with both at zero the shortcuts stay off.
    void SetUp() override {
        ExcTest::SetUp();
        exctest::descriptor.deliver_event_ret = 0x80000F00u;
        exctest::descriptor.shell_entry_phys = 0x00030000u;
        activate_bios_backend(&exctest::backend);
        hle_bios_hooks_configure(1, 1);
        hle_call_ring_reset();
        // The kernel's table pointer and its size in bytes (4 * 28 = 112), written through the
        // uncached alias of low RAM.
        w32(0xA0000120u, kEvcbTable);
        w32(0xA0000124u, kEvents * 28);
    }
    void TearDown() override {
        hle_bios_hooks_configure(0, 0);
        ExcTest::TearDown();
    }
    // Makes a B0 call as a game does: function number in t1, arguments in a0 to a3. True means the
    // hook did the call, with any result in gpr[2]; false leaves it to the BIOS.
    bool b0(uint32_t fn, uint32_t a0 = 0, uint32_t a1 = 0, uint32_t a2 = 0, uint32_t a3 = 0) {
        cpu.gpr[9] = fn;
        cpu.gpr[4] = a0;
        cpu.gpr[5] = a1;
        cpu.gpr[6] = a2;
        cpu.gpr[7] = a3;
        return hle_bios_call_hook(&cpu, 0xB0);
    }
    // Entries are 28 bytes apart, with the status word at offset 4.
    uint32_t status(uint32_t i) { return r32(kEvcbTable + 28 * i + 4); }
};

// A wish that cannot be met comes back as unavailable and not wanted. The second case keeps the
// two apart: the skip is not wanted there, yet not unavailable either.
TEST_F(HleBiosHook, BootPolicy) {
    HleBootPolicy p = hle_boot_policy(true, false, false, false, true, true);
    EXPECT_FALSE(p.tier_wanted);
    EXPECT_TRUE(p.tier_unavailable);
    EXPECT_TRUE(p.skip_wanted);
    p = hle_boot_policy(true, true, false, true, true, true);
    EXPECT_TRUE(p.tier_wanted);
    EXPECT_FALSE(p.skip_wanted);
    EXPECT_FALSE(p.skip_unavailable);
    p = hle_boot_policy(false, false, true, true, false, true);
    EXPECT_FALSE(p.tier_wanted);
    EXPECT_FALSE(p.skip_wanted);
    EXPECT_TRUE(p.skip_unavailable);
}

TEST_F(HleBiosHook, MissingAnchorsTurnTheShortcutsOff) {
    EXPECT_NE(call_path_armed & kCallArmHleBios, 0u);   // armed by SetUp
    // Both addresses are zeroed and the setup is repeated in the same order: asking for both
    // shortcuts must not be enough to turn them on.
    exctest::descriptor.deliver_event_ret = 0;
    exctest::descriptor.shell_entry_phys = 0;
    activate_bios_backend(&exctest::backend);
    hle_bios_hooks_configure(1, 1);
    EXPECT_FALSE(hle_tier_enabled());
    EXPECT_FALSE(hle_boot_skip_enabled());
    EXPECT_EQ(call_path_armed & kCallArmHleBios, 0u);   // the dispatcher's step stops asking
    EXPECT_STREQ(hle_bios_backend_name(), "LLE (recompiled BIOS)");
    EXPECT_FALSE(b0(8, 1, 2, 0x2000, 0));
}

TEST_F(HleBiosHook, BackendNameFollowsTheKernelCallTier) {
    EXPECT_STREQ(hle_bios_backend_name(), "HLE (LLE fallback)");   // armed by the fixture
    // Only the first switch goes off; the shell skip alone does not make the backend count as HLE.
    hle_bios_hooks_configure(0, 1);
    EXPECT_STREQ(hle_bios_backend_name(), "LLE (recompiled BIOS)");
}

TEST_F(HleBiosHook, OpenCloseDeliverTest) {
    EXPECT_TRUE(hle_tier_enabled());
    // Opens fill the table in order: the descriptor is 0xF1000000 with the slot index in its low
    // bits, and a new event starts disabled (0x1000).
    for (uint32_t i = 0; i < kEvents; ++i) {
        ASSERT_TRUE(b0(8, 0xF0000001u, 2, 0x2000, 0));
        EXPECT_EQ(cpu.gpr[2], 0xF1000000u | i);
        EXPECT_EQ(status(i), 0x1000u);
    }
    // A full table is still handled by the hook, which returns -1 to the game; closing slot 0 then
    // lets the next open reuse it.
    EXPECT_TRUE(b0(8, 0xF0000001u, 2, 0x2000, 0));
    EXPECT_EQ(cpu.gpr[2], 0xFFFFFFFFu);
    EXPECT_TRUE(b0(9, 0xF1000000u));
    EXPECT_TRUE(b0(8, 0xF0000001u, 2, 0x2000, 0));
    EXPECT_EQ(cpu.gpr[2], 0xF1000000u);

    // Slot 0 goes from enabled (0x2000) to ready (0x4000) on delivery. TestEvent returns 1 once
    // and consumes the ready state, so the second test returns 0.
    EXPECT_TRUE(b0(12, 0xF1000000u));
    EXPECT_EQ(status(0), 0x2000u);
    EXPECT_TRUE(b0(7, 0xF0000001u, 2));
    EXPECT_EQ(status(0), 0x4000u);
    EXPECT_TRUE(b0(11, 0xF1000000u));
    EXPECT_EQ(cpu.gpr[2], 1u);
    EXPECT_TRUE(b0(11, 0xF1000000u));
    EXPECT_EQ(cpu.gpr[2], 0u);
    EXPECT_TRUE(b0(13, 0xF1000000u));
    EXPECT_EQ(status(0), 0x1000u);
    EXPECT_FALSE(b0(10, 0xF1000000u));   // WaitEvent stays with the BIOS
}

TEST_F(HleBiosHook, DeliverEventRunsCallbacksToTheAnchor) {
    // Mode 0x1000 asks for a callback, whereas the 0x2000 events above are only marked ready.
    b0(8, 0xF2000003u, 2, 0x1000, 0x80040000u);
    b0(12, 0xF1000000u);
    uint32_t ra_seen = 0;
    exctest::bodies()[0x80040000u] = [&](CpuState* c) { ra_seen = c->gpr[31]; };
    // The callback must see the descriptor's return address in ra, and the caller's own ra must be
    // back afterwards, or the game would return to the wrong place.
    cpu.gpr[31] = 0x80010000u;
    EXPECT_TRUE(b0(7, 0xF2000003u, 2));
    EXPECT_EQ(ra_seen, 0x80000F00u);
    EXPECT_EQ(cpu.gpr[31], 0x80010000u);
}

TEST_F(HleBiosHook, ShellIsSkippedOnce) {
    // Seeded with 5 so that the 0 returned for the skipped shell is visible. The second entry is
    // refused, which lets the shell run.
    cpu.gpr[2] = 5;
    EXPECT_TRUE(hle_bios_call_hook(&cpu, 0x00030000u));
    EXPECT_EQ(cpu.gpr[2], 0u);
    EXPECT_FALSE(hle_bios_call_hook(&cpu, 0x00030000u));
}

TEST_F(HleBiosHook, RepeatedCallsShareOneLogRecord) {
    // Identical calls in a row raise the count of one record, so a polling loop does not flood the
    // log.
    for (int i = 0; i < 5; ++i) b0(11, 0xF1000000u);
    uint64_t n = 0;
    const HleCallRecord* r = hle_call_ring(&n);
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(r[0].count, 5u);
    EXPECT_EQ(r[0].kind, 1);
    EXPECT_EQ(r[0].key, 0xB0u);
}

// Equal first arguments and a zero third argument must both give 0, not a division by zero.
TEST(HleRateHelpers, Boundaries) {
    EXPECT_EQ(hle_rate_permille(5, 5, 10, 1), 0u);
    EXPECT_EQ(hle_rate_permille(0, 10, 0, 10), 0u);
    EXPECT_EQ(hle_rate_permille(0, 10, 1000, 1), 0u);      // 1 per mille is below 2
    EXPECT_EQ(hle_rate_permille(0, 10, 1000, 5), 4u);
    EXPECT_EQ(hle_rate_permillion(0, 10, 0, 5), 0u);
    EXPECT_EQ(hle_rate_permillion(0, 1, 10000, 5), 0u);    // 100 per million
    EXPECT_EQ(hle_rate_permillion(0, 10, 1000, 5), 4800u);
}

}  // namespace
