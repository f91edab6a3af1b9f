// The disc plan overlay on sector reads: both views of a Mode 2 Form 1
// sector, the guards, writes that do not fit a sector, overlays across
// sectors, and the disc-plan flag the drive's reads wait for.
#include "modhost/disc/disc_plan_overlay.h"

#include <gtest/gtest.h>

#include <vector>

#include "cdrom/neighbours.h"
#include "mods/startup/session.h"
#include "state/plan/session_plan.h"

namespace {

constexpr uint32_t kLba = 20;

std::vector<uint8_t> raw_sector(bool form2) {
    std::vector<uint8_t> s(2352, 0x11);
    s[15] = 2;                       // Mode 2
    s[18] = form2 ? 0x20 : 0x08;     // sub-header: Form 2 bit
    return s;
}

DiscPlanWrite write_at(bool raw, uint64_t offset, std::vector<uint8_t> expected, std::vector<uint8_t> replacement) {
    DiscPlanWrite w;
    w.disc = true;
    w.raw = raw;
    w.offset = offset;
    w.expected = std::move(expected);
    w.replacement = std::move(replacement);
    return w;
}

class DiscPlanOverlayTest : public ::testing::Test {
protected:
    void TearDown() override {
        set_disc_plan_view({});
        KestrelixV4::init_mod_session_state().disc_feed_live = false;
    }
    void plan(std::vector<DiscPlanWrite> writes, std::vector<DiscPlanOverlay> overlays = {}) {
        DiscPlanView v;
        v.mods_on = true;
        v.fingerprint = "fp1";
        v.writes = std::move(writes);
        v.overlays = std::move(overlays);
        for (uint64_t i = 0; i < v.writes.size(); ++i) {
            const uint32_t size = v.writes[i].raw ? 2352 : 2048;
            auto& index = v.writes[i].raw ? v.raw_writes : v.user_writes;
            index[static_cast<uint32_t>(v.writes[i].offset / size)].push_back(i);
        }
        set_disc_plan_view(std::move(v));
    }
};

TEST_F(DiscPlanOverlayTest, Form1SectorsGetBothViews) {
    plan({write_at(true, kLba * 2352ull + 100, {0x11, 0x11}, {0xAA, 0xBB}),
          write_at(false, kLba * 2048ull + 4, {0x11}, {0xCC})});
    std::vector<uint8_t> s = raw_sector(false);
    mod_disc_apply_edits(kLba, 1, s.data(), s.size());
    EXPECT_EQ(s[100], 0xAA);
    EXPECT_EQ(s[101], 0xBB);
    EXPECT_EQ(s[24 + 4], 0xCC);

    std::vector<uint8_t> f2 = raw_sector(true);
    mod_disc_apply_edits(kLba, 1, f2.data(), f2.size());
    EXPECT_EQ(f2[100], 0xAA);
    EXPECT_EQ(f2[24 + 4], 0x11);   // Form 2 carries no user-data view
}

TEST_F(DiscPlanOverlayTest, GuardFailureStopsAllPatching) {
    plan({write_at(false, kLba * 2048ull + 8, {0x11}, {0x22}),
          write_at(false, kLba * 2048ull + 16, {0x99}, {0x33}),
          write_at(false, (kLba + 1) * 2048ull, {0x11}, {0x44})});
    std::vector<uint8_t> s(2048, 0x11);
    testing::internal::CaptureStderr();
    mod_disc_apply_edits(kLba, 0, s.data(), s.size());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "kestrelix: disc mod plan fp1 rejected at LBA 20+16 (expected-byte guard failed; disc overlay "
              "disabled)\n");
    EXPECT_EQ(s[8], 0x11);   // no write of the failing sector landed
    EXPECT_TRUE(disc_plan_overlay_disabled());
    std::vector<uint8_t> next(2048, 0x11);
    mod_disc_apply_edits(kLba + 1, 0, next.data(), next.size());
    EXPECT_EQ(next[0], 0x11);
}

TEST_F(DiscPlanOverlayTest, StraddlingWritesSkipAndOverlaysSpanSectors) {
    // The write's guard would run into the next sector; the overlay is
    // listed under both sectors it touches.
    {
        DiscPlanView with;
        with.mods_on = true;
        with.writes = {write_at(false, kLba * 2048ull + 2047, {0x11, 0x11}, {0x55, 0x55})};
        with.user_writes[kLba] = {0};
        with.overlays = {{kLba * 2048ull + 2040, std::vector<uint8_t>(16, 0x77)}};
        with.user_overlays[kLba] = {0};
        with.user_overlays[kLba + 1] = {0};
        set_disc_plan_view(std::move(with));
    }
    std::vector<uint8_t> a(2048, 0x11), b(2048, 0x11);
    mod_disc_apply_edits(kLba, 0, a.data(), a.size());
    mod_disc_apply_edits(kLba + 1, 0, b.data(), b.size());
    EXPECT_EQ(a[2039], 0x11);
    EXPECT_EQ(a[2040], 0x77);
    EXPECT_EQ(a[2047], 0x77);   // the overlay, not the skipped write
    EXPECT_EQ(b[7], 0x77);
    EXPECT_EQ(b[8], 0x11);
    EXPECT_FALSE(disc_plan_overlay_disabled());
}

// The drive's reads are edited once the disc-plan flag is set (the host sets
// it when the disc is mounted and the plan applied).
TEST_F(DiscPlanOverlayTest, DriveReadsFollowTheDiscPlanFlag) {
    plan({write_at(false, kLba * 2048ull, {0x11}, {0x66})});
    std::vector<uint8_t> s(2048, 0x11);
    mod_cd_read_hook(kLba, 0, s.data(), s.size());
    EXPECT_EQ(s[0], 0x11);
    mod_plan_arm_disc();
    mod_cd_read_hook(kLba, 0, s.data(), s.size());
    EXPECT_EQ(s[0], 0x66);
}

}  // namespace
