// Disc switching without a disc list (a single-disc session) and with a
// two-disc list: the answers, the automatic switch acting once per request,
// the log and the names of results and sources; save-state slots that follow
// the disc in the drive.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cdrom/drive/drive.h"
#include "common/test_util.h"
#include "host/session/disc_switch.h"
#include "host/display/osd.h"
#include "state/slots/slots.h"
#include "state/rewind/rewind.h"
#include "core/cpu/cpu_state.h"
#include "core/mem/bus.h"
#include "gpu/ports/gpu.h"

namespace {

TEST(DiscSwitch, WithoutADiscListOnlyAReinsertSucceeds) {
    const struct {
        int n, source, result;
    } cases[] = {
        {1, kDiscSourceMenu, kDiscSwitchNoRoster},
        {2, kDiscSourceDebugSelect, kDiscSwitchNoRoster},
        {-1, kDiscSourceDebugSelect, kDiscSwitchNoRoster},
        {0, kDiscSourceHotkeyReinsert, kDiscSwitchOk},
    };
    for (const auto& c : cases) {
        const DiscSwitchLogEntry* ring = nullptr;
        const uint64_t before = disc_switch_log(&ring);
        EXPECT_EQ(disc_menu_switch_disc(c.n, c.source), c.result) << c.n;
        ASSERT_EQ(disc_switch_log(&ring), before + 1);
        const DiscSwitchLogEntry& e = ring[before % 32];
        EXPECT_EQ(e.seq, before);
        EXPECT_EQ(e.origin, c.source);
        EXPECT_EQ(e.requested, c.n);
        EXPECT_EQ(e.from, 0);
        EXPECT_EQ(e.to, 0);
        EXPECT_EQ(e.result, c.result);
        EXPECT_EQ(e.rewind_dropped, 0);
    }
    EXPECT_EQ(disc_count_multi(), 0);
    EXPECT_EQ(disc_path_multi(1), nullptr);
}

// Two discs in the list, the first mounted: a number beyond the list is out
// of range, a reinsert succeeds, and a disc whose image cannot be opened
// fails with no disc current afterwards.
TEST(DiscSwitch, TwoDiscListAnswersAndLog) {
    const char* paths[] = {"missing-disc-1.cue", "missing-disc-2.cue"};
    cdrom_set_disc_list(paths, 2, 1);
    const struct {
        int n, result, from, to;
    } cases[] = {
        {3, kDiscSwitchOutOfRange, 1, 1},
        {-1, kDiscSwitchOutOfRange, 1, 1},
        {0, kDiscSwitchOk, 1, 1},
        {2, kDiscSwitchOpenFailed, 1, 0},
    };
    EXPECT_EQ(disc_count_multi(), 2);
    EXPECT_STREQ(disc_path_multi(2), "missing-disc-2.cue");
    for (const auto& c : cases) {
        const DiscSwitchLogEntry* ring = nullptr;
        const uint64_t before = disc_switch_log(&ring);
        EXPECT_EQ(disc_menu_switch_disc(c.n, kDiscSourceDebugSelect), c.result) << c.n;
        const DiscSwitchLogEntry& e = ring[before % 32];
        EXPECT_EQ(e.requested, c.n);
        EXPECT_EQ(e.from, c.from) << c.n;
        EXPECT_EQ(e.to, c.to) << c.n;
    }
    cdrom_set_disc_list(nullptr, 0, 0);
}

TEST(DiscSwitch, AutomaticSwitchActsOncePerRequest) {
    cdrom_set_disc_list(nullptr, 0, 0);
    disc_auto_switch_reset();
    EXPECT_EQ(disc_auto_switch(0, 1), -1);
    EXPECT_EQ(disc_auto_switch(2, 0), -1);
    EXPECT_EQ(disc_auto_switch(2, 1), kDiscSwitchNoRoster);
    EXPECT_EQ(disc_auto_switch(2, 1), -1);
    EXPECT_EQ(disc_auto_switch(3, 1), kDiscSwitchNoRoster);
    const DiscSwitchLogEntry* ring = nullptr;
    const uint64_t count = disc_switch_log(&ring);
    EXPECT_EQ(ring[(count - 1) % 32].origin, kDiscSourceAuto);
    disc_auto_switch_reset();
}

// The host frame's request: a refused switch tells the player once, for
// about five seconds; the same request again does nothing.
TEST(DiscSwitch, ARefusedRequestShowsTheToastOnce) {
    cdrom_set_disc_list(nullptr, 0, 0);
    disc_auto_switch_reset();
    const uint32_t before = osd_generation();
    EXPECT_EQ(disc_request_frame(2, 0), -1);
    EXPECT_EQ(osd_generation(), before);
    EXPECT_EQ(disc_request_frame(2, 1), kDiscSwitchNoRoster);
    EXPECT_NE(osd_generation(), before);
    EXPECT_GT(osd_ms_until_expiry(), 4000);
    const uint32_t shown = osd_generation();
    EXPECT_EQ(disc_request_frame(2, 1), -1);
    EXPECT_EQ(osd_generation(), shown);
    disc_auto_switch_reset();
}

TEST(DiscSwitch, Names) {
    const char* results[] = {"ok", "no_roster", "out_of_range", "netplay", "open_failed", "unknown"};
    for (int i = 0; i <= 5; i++) EXPECT_STREQ(disc_switch_result_name(i), results[i]);
    EXPECT_STREQ(disc_switch_result_name(-1), "unknown");
    const char* sources[] = {"unknown", "menu", "hotkey_reinsert", "debug_select", "debug_reinsert", "debug_menu",
                             "auto", "unknown"};
    for (int i = 0; i <= 7; i++) EXPECT_STREQ(disc_switch_source_name(i), sources[i]);
}

}  // namespace

// After a swap, save states go to the slots of the disc now in the drive.
TEST(DiscSwitch, SlotsFollowTheDiscInTheDrive) {
    kxtest::TempDir dir;
    const std::string one = (dir / "one.iso").string(), two = (dir / "two.iso").string();
    const std::vector<uint8_t> blank(2048 * 32, 0);
    kxtest::write_file(one, blank);
    kxtest::write_file(two, blank);
    const char* paths[] = {one.c_str(), two.c_str()};
    cdrom_set_disc_list(paths, 2, 1);
    savestate_disc_suffix(1);
    savestate_set_content_scope(nullptr);
    savestate_bios_isolate_migrate((dir / "states").c_str(), 1, 0x80010000u, nullptr, 0);
    ASSERT_EQ(disc_menu_switch_disc(2, kDiscSourceDebugSelect), kDiscSwitchOk);
    char path[600];
    ASSERT_TRUE(savestate_pst_path(0, path, sizeof path));
    EXPECT_NE(std::string(path).find("state_80010000_disc2_slot00.pst"), std::string::npos) << path;
    cdrom_set_disc_list(nullptr, 0, 0);
    savestate_disc_suffix(0);
    savestate_slots_reset();
}

// Rewind snapshots belong to the disc they were taken on: a swap to another
// disc drops them, a successful reinsert of the same disc keeps them, and a
// swap that fails drops them even when it asked for the disc in the drive.
TEST(DiscSwitch, AFailedSwapDropsTheRewindSnapshots) {
    kxtest::TempDir dir;
    const std::string one = (dir / "one.iso").string(), two = (dir / "two.iso").string();
    const std::vector<uint8_t> blank(2048 * 32, 0);
    kxtest::write_file(one, blank);
    kxtest::write_file(two, blank);
    const char* paths[] = {one.c_str(), two.c_str()};
    cdrom_set_disc_list(paths, 2, 1);
    bus_apply_ram_size();
    bus_reset_memory();
    gpu_init();
    gpu_reset(1);
    CpuState cpu{};
    cpu.pc = 0x80010000u;
    setenv("PSX_REWIND", "1", 1);
    setenv("PSX_REWIND_INTERVAL", "1", 1);
    rewind_reread_env();
    rewind_init(1, 0x80010000u);
    ASSERT_TRUE(rewind_enabled());
    auto take = [&] {
        for (int frame = 0; frame < 3; ++frame) {
            rewind_tick();
            rewind_load(&cpu, cpu.pc);
        }
        return rewind_snap_count();
    };
    auto last = [] {
        const DiscSwitchLogEntry* ring = nullptr;
        const uint64_t n = disc_switch_log(&ring);
        return ring[(n - 1) % 32];
    };
    const uint32_t held = take();
    ASSERT_GT(held, 0u);
    EXPECT_EQ(disc_menu_switch_disc(1, kDiscSourceMenu), kDiscSwitchOk);
    EXPECT_EQ(last().rewind_dropped, 0);
    EXPECT_EQ(rewind_snap_count(), held);
    EXPECT_EQ(disc_menu_switch_disc(2, kDiscSourceMenu), kDiscSwitchOk);
    EXPECT_EQ(rewind_snap_count(), 0u);
    EXPECT_GT(last().rewind_dropped, 0);
    ASSERT_GT(take(), 0u);
    std::filesystem::remove(two);
    EXPECT_EQ(disc_menu_switch_disc(2, kDiscSourceMenu), kDiscSwitchOpenFailed);
    EXPECT_GT(last().rewind_dropped, 0);
    EXPECT_EQ(rewind_snap_count(), 0u);
    rewind_shutdown();
    unsetenv("PSX_REWIND");
    unsetenv("PSX_REWIND_INTERVAL");
    rewind_reread_env();
    cdrom_set_disc_list(nullptr, 0, 0);
    savestate_disc_suffix(0);
    savestate_slots_reset();
}
