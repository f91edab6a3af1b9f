// The rollback self-check run for real on a guest program: frames of guest
// code that mix the pad into RAM and touch the scratchpad, the GTE, the root
// counters and the interrupt controller, driven here the way the host drives
// them (safe point, guest frame, host frame with input, VBlank restore).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/exc/hle/hle_sched.h"
#include "core/run/game_entry.h"
#include "sound/spu/spu.h"
#include "state/netplay/rollback_digest.h"
#include "state/netplay/selfcheck.h"
#include "state/plugins/title_plugins.h"
#include "state/slots/requests.h"
#include "state/slots/slots.h"
#include "common/test_util.h"
#include "state/plugins/title_profile.h"
#include "state_fixture.h"

namespace {

const char* const kVars[] = {"PSX_RB_SELFCHECK",       "PSX_RB_SELFCHECK_SPAN",  "PSX_RB_SELFCHECK_PRIME",
                             "PSX_RB_SELFCHECK_FAULT", "PSX_RB_SELFCHECK_INTERVAL", "PSX_RB_SELFCHECK_MASH",
                             "PSX_RB_SELFCHECK_MASH_SEED", "PSX_HLE_SCHEDULER", "PSX_RB_SPU_DIG_REGS_ONLY"};

// A title_device of the test title: a counter that advances every frame by its
// step and that the guest sees through RAM. `save_all` false is the fault
// under test: its save leaves the counter out, so a restore keeps the
// counter the run reached.
struct TestDevice {
    uint32_t step = 0, counter = 0;
    bool save_all = true;
} title_device;

uint32_t device_size() { return 8; }
int device_save(uint8_t* out, uint32_t) {
    std::memcpy(out, &title_device.step, 4);
    const uint32_t counter = title_device.save_all ? title_device.counter : 0;
    std::memcpy(out + 4, &counter, 4);
    return 1;
}
int device_load(const uint8_t* in, uint32_t) {
    std::memcpy(&title_device.step, in, 4);
    if (title_device.save_all) std::memcpy(&title_device.counter, in + 4, 4);
    return 1;
}
void device_after_load(const uint8_t*, uint32_t) {}

class SelfCheckTest : public StateTest {
protected:
    void SetUp() override {
        StateTest::SetUp();
        for (const char* v : kVars) unsetenv(v);
        setenv("PSX_RB_SELFCHECK", "1", 1);
        setenv("PSX_RB_SELFCHECK_SPAN", "8", 1);
        setenv("PSX_HLE_SCHEDULER", "1", 1);
        hle_scheduler_reread_env();
        dispatch_set_game_entry_reached(1);
        selfcheck_reset();
        title_plugins_clear();
        title_device = TestDevice{};
    }
    void TearDown() override {
        selfcheck_reset();
        title_plugins_clear();
        for (const char* v : kVars) unsetenv(v);
        hle_scheduler_reread_env();
        StateTest::TearDown();
    }

    // The player's buttons for a live frame: a few presses and releases.
    // The pad is the player's, not the machine's: a save state does not hold
    // it, so a replay starts with the pad the last pass left. The pattern
    // repeats every span frames, so that is the pad the live window
    // started with.
    static uint16_t live_buttons(uint64_t n) {
        return static_cast<uint16_t>(~(((n % 8) * 2654435761u >> 7) & 0xF0F8u));
    }

    // One frame: the safe point before the guest code, the guest frame
    // (which reads the pad and the title_device), then the host frame.
    void frame(uint64_t n) {
        selfcheck_snap_save(&cpu, 0x80100000u);
        title_device.counter += title_device.step;
        uint8_t* ram = bus_ram_base();
        uint32_t seed = 0;
        std::memcpy(&seed, ram + 0x110000, 4);
        seed ^= pad_buttons(0) ^ (title_device.counter << 16);
        std::memcpy(ram + 0x110000, &seed, 4);
        run_frames(1);
        if (!selfcheck_replaying()) {
            const uint16_t b = live_buttons(n);
            pad_set_buttons(0, b);
            const uint8_t axes[4] = {0x80, 0x80, 0x80, 0x80};
            selfcheck_set_pad_sample(0, b, axes, 0);
        }
        selfcheck_window(0);
        selfcheck_vblank_restore(&cpu);
    }

    // Runs frames until the first window has been reported.
    std::string run_window() {
        testing::internal::CaptureStderr();
        selfcheck_init(&cpu, kBios, kEntry);
        selfcheck_set_resume([](uint32_t) {});
        for (uint64_t n = 0; n < 2000 && selfcheck_totals().windows == 0; n++) frame(n);
        return testing::internal::GetCapturedStderr();
    }

    static bool has(const std::string& out, const std::string& text) { return out.find(text) != std::string::npos; }
};

TEST_F(SelfCheckTest, ADeterministicMachinePasses) {
    const std::string out = run_window();
    EXPECT_TRUE(has(out, "kestrelix: selfcheck enabled interval=600 span=8 fault=0 prime=1 mash=0 rate=75 seed=12648430\n"))
        << out;
    EXPECT_TRUE(has(out, "kestrelix: selfcheck win#1 snap boundary=")) << out;
    EXPECT_TRUE(has(out, "kestrelix: selfcheck win#1 ambient-prime done — starting counted resims\n")) << out;
    EXPECT_TRUE(has(out, " post_load MATCH parts=- ")) << out;
    EXPECT_TRUE(has(out, "kestrelix: selfcheck win#1 PASS warm-resim(#2vs#3) 8/8; cold(#1vs#2) mismatched=0/8; "
                         "restore-drift 0/8 (pass=1 fail=0)\n"))
        << out;
    EXPECT_FALSE(has(out, "COLD")) << out;
    EXPECT_FALSE(has(out, "DIVERGE")) << out;
    // The window played the live input again: the pad records were not all
    // the same, so a replay without them would have drifted.
    EXPECT_EQ(selfcheck_totals().drift, 0u);
}

TEST_F(SelfCheckTest, TheInjectedDigestFaultIsFoundAtMidWindow) {
    setenv("PSX_RB_SELFCHECK_FAULT", "1", 1);
    setenv("PSX_RB_SELFCHECK_PRIME", "0", 1);
    const std::string out = run_window();
    EXPECT_TRUE(has(out, "kestrelix: selfcheck win#1 fault injected idx=4\n")) << out;
    EXPECT_TRUE(has(out, "kestrelix: selfcheck win#1 COLD idx=4 parts=ram raw_pc=")) << out;
    EXPECT_TRUE(has(out, "kestrelix: selfcheck win#1 PASS warm-resim(#2vs#3) 8/8; cold(#1vs#2) mismatched=1/8;")) << out;
    EXPECT_EQ(selfcheck_totals().cold, 1u);
    EXPECT_EQ(selfcheck_totals().cold_first, 4u);
}

TEST_F(SelfCheckTest, ADeviceThatDoesNotSaveAFieldIsCaught) {
    const TitlePluginCallbacks cb = {0x7E57, device_size, device_save, device_load, device_after_load, nullptr};
    ASSERT_TRUE(title_plugin_register_stateful("test-title_device", &cb));
    title_device.step = 3;
    // With every field saved the title title_device replays exactly.
    std::string out = run_window();
    EXPECT_TRUE(has(out, "kestrelix: selfcheck win#1 PASS ")) << out;
    selfcheck_reset();
    title_device = TestDevice{};
    title_device.step = 3;
    // Its counter left out of the save: every replay starts from where the
    // last pass stopped, and the warm comparison names the RAM it feeds.
    title_device.save_all = false;
    out = run_window();
    EXPECT_TRUE(has(out, "kestrelix: selfcheck win#1 FAIL warm-resim(#2vs#3) mismatched=8/8 first_idx=0;")) << out;
    EXPECT_TRUE(has(out, "kestrelix: selfcheck win#1 DIVERGE idx=0 parts=cpu,ram,spad ")) << out;
    EXPECT_TRUE(has(out, "kestrelix: selfcheck win#1 idx=0 gpr_diff n=")) << out;
    EXPECT_EQ(selfcheck_totals().failures, 1u);
}

TEST_F(SelfCheckTest, ASaveRequestDuringTheRecordingAbortsTheWindow) {
    testing::internal::CaptureStderr();
    selfcheck_init(&cpu, kBios, kEntry);
    selfcheck_set_resume([](uint32_t) {});
    selfcheck_set_next_window(3);
    uint64_t n = 0;
    for (; n < 40 && !selfcheck_resimulating(); n++) frame(n);
    ASSERT_TRUE(selfcheck_resimulating());
    kxtest::TempDir slots;
    savestate_set_content_scope(nullptr);
    savestate_bios_isolate_migrate(slots.path().c_str(), kBios, kEntry, "openbios", 0);
    // The player's save key in the host frame, before the self-check's turn.
    run_frames(1);
    ASSERT_TRUE(savestate_request_save(1));
    selfcheck_window(0);
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(has(out, "kestrelix: selfcheck win#1 aborted (user savestate during record)\n")) << out;
    EXPECT_TRUE(selfcheck_active());
    EXPECT_FALSE(selfcheck_window_open());
    savestate_safe_point(&cpu, 0x80100000u);   // the save is carried out and leaves no request behind
    EXPECT_FALSE(savestate_request_pending());
}

TEST_F(SelfCheckTest, MashingIsReproducibleAndEndsAtTheReplay) {
    setenv("PSX_RB_SELFCHECK_MASH", "1", 1);
    auto sequence = [&](const char* seed) {
        setenv("PSX_RB_SELFCHECK_MASH_SEED", seed, 1);
        selfcheck_reset();
        testing::internal::CaptureStderr();
        selfcheck_init(&cpu, kBios, kEntry);
        testing::internal::GetCapturedStderr();
        std::vector<uint16_t> values;
        for (int f = 0; f < 200; f++) {
            uint16_t b = 0;
            EXPECT_TRUE(selfcheck_mash(&b));
            uint16_t again = 0;
            selfcheck_mash(&again);   // the same frame keeps its value
            EXPECT_EQ(again, b);
            values.push_back(b);
            selfcheck_window(1);      // held: no window starts
        }
        return values;
    };
    const std::vector<uint16_t> a = sequence("77"), b = sequence("77"), c = sequence("78");
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    int pressed = 0, changes = 0;
    for (size_t i = 0; i < a.size(); i++) {
        pressed += a[i] != 0xFFFF;
        changes += i > 0 && a[i] != a[i - 1];
        EXPECT_EQ(a[i] & 0x0007, 0x0007) << "Select, L3 and R3 are never mashed";
    }
    EXPECT_GT(pressed, 50);
    EXPECT_GT(changes, 20);
}

TEST_F(SelfCheckTest, SettingsAreClampedAndTheSchedulerIsRequired) {
    setenv("PSX_RB_SELFCHECK_SPAN", "200", 1);
    setenv("PSX_RB_SELFCHECK_INTERVAL", "5", 1);
    setenv("PSX_RB_SELFCHECK_MASH_SEED", "0", 1);
    testing::internal::CaptureStderr();
    selfcheck_init(&cpu, kBios, kEntry);
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(has(out, "interval=120 span=120 fault=0 prime=1 mash=0 rate=75 seed=1\n")) << out;
    selfcheck_reset();
    setenv("PSX_HLE_SCHEDULER", "0", 1);
    hle_scheduler_reread_env();
    testing::internal::CaptureStderr();
    selfcheck_init(&cpu, kBios, kEntry);
    out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "kestrelix: selfcheck disabled — requires the HLE scheduler (rewind longjmp)\n");
    EXPECT_FALSE(selfcheck_active());
}

TEST_F(SelfCheckTest, DigestsNameTheParts) {
    FrameDigest a{}, b{};
    rollback_digest_frame(&cpu, &a);
    rollback_digest_frame(&cpu, &b);
    char text[128] = "x";
    EXPECT_EQ(selfcheck_digest_parts(&a, &b, text, sizeof text), 0);
    EXPECT_STREQ(text, "");
    b.cpu[kDigCpu] ^= 1;
    b.cd ^= 1;
    b.cpu[kDigCore] ^= 1;   // not compared
    b.sio[4] ^= 1;          // not compared
    EXPECT_EQ(selfcheck_digest_parts(&a, &b, text, sizeof text), 2);
    EXPECT_STREQ(text, "cpu,cd");

    // SPU RAM is part of aux unless the switch is exactly "1".
    for (const char* v : {"", "10", "1"}) {
        setenv("PSX_RB_SPU_DIG_REGS_ONLY", v, 1);
        rollback_digest_reset_switches();
        testing::internal::CaptureStderr();
        const uint32_t before = rollback_digest_aux();
        spu_ram()[100] ^= 0x5A;
        const uint32_t after = rollback_digest_aux();
        spu_ram()[100] ^= 0x5A;
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(before == after, std::string(v) == "1") << '"' << v << '"';
    }
    unsetenv("PSX_RB_SPU_DIG_REGS_ONLY");
    rollback_digest_reset_switches();
    // The last 12 bytes of the GPU record are not machine state.
    const uint32_t av = rollback_digest_gpu();
    EXPECT_EQ(rollback_digest_gpu(), av);
    gpu_vram()[5] ^= 1;
    EXPECT_NE(rollback_digest_gpu(), av);
    gpu_vram()[5] ^= 1;

    // A title profile digest enters the core word and nothing compared.
    static const TitleNetplayProfile profile = {"t", "T", 1, 1, 0, 0, nullptr, [] { return 0x1234u; }, 0,
                                                nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    title_profile_clear();
    ASSERT_TRUE(title_profile_register(&profile));
    title_profile_set_active(true);
    FrameDigest c{};
    rollback_digest_frame(&cpu, &c);
    title_profile_clear();
    EXPECT_EQ(selfcheck_digest_parts(&a, &c, text, sizeof text), 0) << text;
    EXPECT_NE(c.cpu[kDigCore], a.cpu[kDigCore]);
    EXPECT_EQ(c.cpu[kDigProfile], 0x1234u);
}

}  // namespace
