// Quick save and quick load on the running program path: a guest program
// booted from reset by the open BIOS runs under the core's run loop; the
// VBlank hook queues the requests as the hotkeys do, the core carries them
// out at its next safe point, the save goes to the slot file and the load
// resumes the guest through the run loop. The guest must then go on exactly
// as a run that was never saved: same console lines from the saved frame on,
// same machine at the end.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "common/guest_run.h"
#include "common/test_util.h"
#include "cdrom/drive/drive.h"
#include "core/dma/dma.h"
#include "core/time/timers.h"
#include "debug/rings/frame_digest.h"
#include "gpu/ports/gpu.h"
#include "gpu/mdec/mdec.h"
#include "image_diff.h"
#include "input/pad.h"
#include "modules/bios_backend.h"
#include "sound/spu/spu.h"
#include "core/run/game_entry.h"
#include "core/run/run_loop.h"
#include "state/netplay/selfcheck.h"
#include "state/slots/requests.h"
#include "state/rewind/rewind.h"
#include "state/image/savestate.h"
#include "state/slots/slots.h"

extern const BiosBackend testbios_backend;
const BiosBackend* const compiled_bios_backends[8] = {&testbios_backend};
const uint32_t compiled_bios_backend_count = 1;

namespace {

constexpr uint32_t kBios = 0x0B105000u;
constexpr uint32_t kEntry = 0x80010000u;

struct Plan {
    int save_at = -1, load_at = -1;   // host frames at which to ask
    int rewind_at = -1;               // host frame at which to pick the second-newest snapshot
    bool selfcheck = false;           // the rollback self-check counts the frames and restores
    int frames = 0;
} plan;

void vblank_hook() {
    const int frame = plan.frames++;
    if (frame == plan.save_at) EXPECT_TRUE(savestate_hotkey(kQuickSlot, true));
    if (frame == plan.load_at) EXPECT_TRUE(savestate_hotkey(kQuickSlot, false));
    if (frame == plan.rewind_at) {
        rewind_menu_toggle();
        rewind_menu_step(-1);
        EXPECT_TRUE(rewind_menu_commit());
    }
    rewind_tick();
    if (plan.selfcheck) {
        selfcheck_window(0);
        selfcheck_vblank_restore(run_loop_cpu());
    }
}

struct GuestRun {
    std::vector<std::string> lines;
    std::vector<uint8_t> machine;   // the whole machine as an uncompressed image
};

GuestRun boot_and_run(Plan p) {
    const std::vector<uint8_t> rom = kxtest::read_file(KX_BOOT_ROM);
    kxtest::power_on_with_rom(rom);
    bios_tty_reset();
    // Every device from its reset state, so both runs start alike.
    dma_reset();
    timers_reset();
    gpu_init();
    gpu_reset(1);
    mdec_reset();
    spu_init();
    cdrom_reset(nullptr);
    pad_ports_reset();
    plan = p;
    rewind_init(kBios, kEntry);
    gpu_set_vblank_hook(vblank_hook);
    const std::string tty = kxtest::run_guest_from_reset(&testbios_backend);
    gpu_set_vblank_hook(nullptr);
    GuestRun r;
    std::istringstream in(tty);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("frame ", 0) == 0) r.lines.push_back(line);
    uint8_t* data = nullptr;
    size_t size = 0;
    EXPECT_TRUE(savestate_write_snapshot(run_loop_cpu(), kBios, kEntry, &data, &size));
    r.machine.assign(data, data + size);
    std::free(data);
    return r;
}

// The frame numbers of a run that was taken back go back once, to the frame
// after the one it resumed in; every line before and after matches the run
// that never went back, and so does the machine at the end.
void expect_resumed_exactly(const GuestRun& plain, const GuestRun& back_run) {
    const auto frame_of = [](const std::string& line) { return std::atoi(line.c_str() + 6); };
    size_t back = 0;
    for (size_t i = 1; i < back_run.lines.size() && !back; ++i)
        if (frame_of(back_run.lines[i]) <= frame_of(back_run.lines[i - 1])) back = i;
    ASSERT_GT(back, 0u) << "the load did not take the guest back";
    const size_t resumed = size_t(frame_of(back_run.lines[back]));
    EXPECT_LT(resumed, back);
    ASSERT_EQ(back_run.lines.size(), back + plain.lines.size() - resumed);
    for (size_t i = 0; i < back; ++i) EXPECT_EQ(back_run.lines[i], plain.lines[i]) << i;
    for (size_t i = back; i < back_run.lines.size(); ++i)
        EXPECT_EQ(back_run.lines[i], plain.lines[resumed + i - back]) << i;
    EXPECT_TRUE(back_run.machine == plain.machine) << first_difference(back_run.machine, plain.machine);
}

class RunningGuest : public ::testing::Test {
protected:
    kxtest::TempDir dir;
    GuestRun plain;
    void SetUp() override {
        savestate_disc_suffix(0);
        savestate_set_content_scope(nullptr);
        savestate_set_blocked(false);
        savestate_bios_isolate_migrate(dir.path().c_str(), kBios, kEntry, "openbios", 0);
        plain = boot_and_run({});
        ASSERT_EQ(plain.lines.size(), 48u);
    }
};

// Saved in frame 12, loaded in frame 30: the guest prints its frames up to
// the load, then again from the saved one on.
TEST_F(RunningGuest, QuickLoadResumesExactly) {
    Plan p;
    p.save_at = 12;
    p.load_at = 30;
    // The debug layer's frame digest ring, asked to start again at the next
    // load, is emptied by this one.
    for (uint32_t f = 1; f <= 3; ++f) dbg_frame_digest_record(f, 0);
    dbg_frame_digest_reset_on_load();
    const GuestRun saved = boot_and_run(p);
    EXPECT_EQ(dbg_frame_digest_total(), 0u);
    ASSERT_TRUE(savestate_slot_exists(kQuickSlot));
    expect_resumed_exactly(plain, saved);
}

// Rewind on, a snapshot every 4 frames: in frame 30 the menu picks the
// second-newest one, and the guest goes on from there.
TEST_F(RunningGuest, RewindResumesExactly) {
    setenv("PSX_REWIND", "1", 1);
    setenv("PSX_REWIND_INTERVAL", "4", 1);
    rewind_reread_env();
    Plan p;
    p.rewind_at = 30;
    const GuestRun rewound = boot_and_run(p);
    rewind_shutdown();
    unsetenv("PSX_REWIND");
    unsetenv("PSX_REWIND_INTERVAL");
    rewind_reread_env();
    expect_resumed_exactly(plain, rewound);
}

}  // namespace

// The rollback self-check on the running program: its snapshot is taken at
// the core's safe point, every restore resumes the guest through the run
// loop, and the replays of the window match frame for frame. With the
// digest fault injected, the cold comparison finds exactly that frame.
TEST_F(RunningGuest, RollbackSelfCheckReplaysTheWindowExactly) {
    for (const char* fault : {"0", "1"}) {
        setenv("PSX_RB_SELFCHECK", "1", 1);
        setenv("PSX_RB_SELFCHECK_SPAN", "6", 1);
        setenv("PSX_RB_SELFCHECK_FAULT", fault, 1);
        selfcheck_reset();
        testing::internal::CaptureStderr();
        selfcheck_init(nullptr, kBios, kEntry);
        selfcheck_set_next_window(4);
        dispatch_set_game_entry_reached(1);
        Plan p;
        p.selfcheck = true;
        const GuestRun checked = boot_and_run(p);
        const std::string err = testing::internal::GetCapturedStderr();
        selfcheck_reset();
        for (const char* v : {"PSX_RB_SELFCHECK", "PSX_RB_SELFCHECK_SPAN", "PSX_RB_SELFCHECK_FAULT"}) unsetenv(v);
        EXPECT_NE(err.find("kestrelix: selfcheck win#1 snap boundary="), std::string::npos) << err;
        EXPECT_NE(err.find("kestrelix: selfcheck win#1 replay#3 begin"), std::string::npos) << err;
        EXPECT_EQ(err.find("DIVERGE"), std::string::npos) << err;
        if (fault[0] == '0') {
            EXPECT_NE(err.find("kestrelix: selfcheck win#1 PASS warm-resim(#2vs#3) 6/6; cold(#1vs#2) mismatched=0/6;"),
                      std::string::npos)
                << err;
        } else {
            EXPECT_NE(err.find("kestrelix: selfcheck win#1 COLD idx=3 parts=ram "), std::string::npos) << err;
            EXPECT_NE(err.find("kestrelix: selfcheck win#1 PASS warm-resim(#2vs#3) 6/6; cold(#1vs#2) mismatched=1/6;"),
                      std::string::npos)
                << err;
        }
        // The guest printed the window's frames again on every replay and
        // then ran to its end.
        ASSERT_FALSE(checked.lines.empty());
        EXPECT_EQ(checked.lines.back(), plain.lines.back());
    }
}
