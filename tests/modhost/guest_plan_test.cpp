// The mod plan's guest memory patches: the guard pass and the writes at the
// game's entry call, and the reapplication after a save-state restore,
// including a boot rejection that a later restore must not undo.
#include "modhost/plan/guest_plan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/core_fixture.h"
#include "core/mem/bus.h"
#include "core/mem/track/code_track.h"
#include "core/run/dispatch/call_hook.h"

namespace {

constexpr uint32_t kEntry = 0x80010000u;
constexpr uint32_t kA = 0x80020000u, kB = 0x80020010u;

GuestPlanPatch full(uint32_t target, std::vector<uint8_t> expected, std::vector<uint8_t> replace) {
    GuestPlanPatch p;
    p.main_exe = true;
    p.target = target;
    p.expected = std::move(expected);
    p.replace = std::move(replace);
    return p;
}

class GuestPlanTest : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        for (uint32_t i = 0; i < 32; ++i) bus_host_write8(kA + i, 0x10 + i);
    }
    void TearDown() override {
        set_guest_plan_view({});
        CoreTest::TearDown();
    }
    void commit(std::vector<GuestPlanPatch> patches) {
        GuestPlanView v;
        v.catalog_ready = v.ok = true;
        v.id = "plan1";
        v.entry_address = kEntry & 0x1FFFFFFFu;
        v.patches = std::move(patches);
        set_guest_plan_view(std::move(v));
    }
    std::vector<uint8_t> bytes(uint32_t at, size_t n) {
        std::vector<uint8_t> out;
        for (size_t i = 0; i < n; ++i) out.push_back(uint8_t(bus_read8(at + uint32_t(i))));
        return out;
    }
};

}  // namespace

// Only the entry call (in any segment) applies; the call hook is armed until then.
TEST_F(GuestPlanTest, EntryCallInAnySegmentWritesTheGuardedPatches) {
    commit({full(kA, {0x10, 0x11}, {0xAA, 0xBB})});
    EXPECT_NE(call_path_armed & kCallArmModPlan, 0u);
    apply_mod_plan(kEntry + 4);
    EXPECT_EQ(bytes(kA, 2), (std::vector<uint8_t>{0x10, 0x11}));
    bus_clear_code_written();
    testing::internal::CaptureStdout();
    apply_mod_plan(0xA0010000u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "kestrelix: applied mod plan plan1\n");
    EXPECT_EQ(bytes(kA, 3), (std::vector<uint8_t>{0xAA, 0xBB, 0x12}));
    EXPECT_TRUE(bus_code_page_written(kA & 0x1FFFFFFFu));   // translated code of the range is not reused
    EXPECT_TRUE(guest_plan_applied());
    EXPECT_EQ(call_path_armed & kCallArmModPlan, 0u);
}

// The second guard fails: nothing is written and the message names its address.
TEST_F(GuestPlanTest, AFailedGuardWritesNothingAndIsRememberedAcrossRestores) {
    commit({full(kA, {0x10}, {0xAA}), full(kB, {0x20, 0x99}, {0xCC, 0xDD})});
    testing::internal::CaptureStderr();
    apply_mod_plan(kEntry);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "kestrelix: mod plan plan1 rejected at 0x80020011 (expected-byte guard failed; booting unmodified)\n");
    EXPECT_EQ(bytes(kA, 1)[0], 0x10);
    EXPECT_TRUE(guest_plan_rejected_at_boot());
    // A restore of this run's memory meets the same guard: still unmodified.
    testing::internal::CaptureStderr();
    reapply_mod_plan_after_restore();
    EXPECT_NE(testing::internal::GetCapturedStderr().find("rejected after savestate restore at 0x80020011"),
              std::string::npos);
    EXPECT_EQ(bytes(kA, 1)[0], 0x10);
    EXPECT_EQ(bytes(kB, 2), (std::vector<uint8_t>{0x20, 0x21}));
}

// A state saved after the patches were written, restored in a fresh run:
// the patched bytes pass the guard, and the entry call no longer applies.
TEST_F(GuestPlanTest, RestoreBeforeTheEntryAcceptsAlreadyPatchedBytes) {
    GuestPlanPatch sparse = full(kB, {0x20, 0x21, 0x22, 0x23}, {});
    sparse.fields = {{1, {0x77}}, {3, {0x78}}};
    commit({full(kA, {0x10, 0x11}, {0xAA, 0xBB}), sparse});
    bus_host_write8(kA, 0xAA);   // half of the first patch already in memory
    testing::internal::CaptureStdout();
    reapply_mod_plan_after_restore();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "kestrelix: reapplied mod plan plan1 after savestate restore\n");
    EXPECT_EQ(bytes(kA, 2), (std::vector<uint8_t>{0xAA, 0xBB}));
    EXPECT_EQ(bytes(kB, 4), (std::vector<uint8_t>{0x20, 0x77, 0x22, 0x78}));
    EXPECT_TRUE(guest_plan_applied());
    bus_host_write8(kA, 0x10);
    apply_mod_plan(kEntry);
    EXPECT_EQ(bytes(kA, 1)[0], 0x10);
}

// A sparse patch reports each field as rewritten code, at the field's own
// place folded to its RAM offset; pages only spanned by the patch are not.
TEST_F(GuestPlanTest, SparseFieldsInvalidateTheirOwnPages) {
    GuestPlanPatch sparse = full(0xA0630000u, {}, {0x01, 0x02});  // a RAM mirror of 0x30000
    sparse.fields = {{0x1000, {0x11, 0x22}}, {0x2FFF, {0x33, 0x44}}};
    for (uint32_t a : {0x80030000u, 0x80031002u, 0x80034000u}) bus_host_write8(a, 0x5A);
    commit({sparse});
    bus_clear_code_written();
    apply_mod_plan(kEntry);
    ASSERT_TRUE(guest_plan_applied());
    EXPECT_EQ(bytes(0x80031000u, 3), (std::vector<uint8_t>{0x11, 0x22, 0x5A}));
    EXPECT_EQ(bytes(0x80032FFFu, 2), (std::vector<uint8_t>{0x33, 0x44}));
    EXPECT_EQ(bytes(0x80030000u, 1)[0], 0x5A) << "replace bytes of a sparse patch are not written";
    struct Page {
        uint32_t phys;
        bool written;
    };
    const Page pages[] = {{0x30000, false}, {0x31000, true}, {0x32000, true}, {0x33000, true}, {0x34000, false}};
    for (const Page& p : pages) EXPECT_EQ(bus_code_page_written(p.phys), p.written) << std::hex << p.phys;
}

// Own-view plans and plans of disc patches alone leave guest memory alone.
TEST_F(GuestPlanTest, DiscOnlyAndOwnViewPlans) {
    GuestPlanPatch disc = full(kA, {0x99}, {0x01});
    disc.main_exe = false;
    commit({disc});
    testing::internal::CaptureStdout();
    apply_mod_plan(kEntry);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "kestrelix: applied mod plan plan1\n");
    EXPECT_EQ(bytes(kA, 1)[0], 0x10);

    GuestPlanView v;
    v.catalog_ready = v.ok = v.own_view = true;
    v.patches = {full(kA, {0x10}, {0x01})};
    set_guest_plan_view(std::move(v));
    reapply_mod_plan_after_restore();
    EXPECT_EQ(bytes(kA, 1)[0], 0x10);
    EXPECT_FALSE(guest_plan_applied());
}
