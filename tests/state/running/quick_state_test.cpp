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
