// Render passes over a running guest program (the interpreter, the software
// renderer): the checkpoint, the pass's guest work and the restore leave the
// machine's state hash (CPU, RAM, every device) as it was; guest stores
// during the pass are filtered by device; a device read and a runaway loop
// end the pass cleanly. Stereo pairs of a GTE-projected scene differ by the
// eye offset, and shedding follows its policy under a synthetic budget.
#include <gtest/gtest.h>

#include "tests/framegen/passes/stereo_scene.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "core/interp_fixture.h"
#include "core/exc/exceptions.h"
#include "core/mem/bus.h"
#include "core/time/clock.h"
#include "core/time/irq.h"
#include "framegen/passes/checkpoint.h"
#include "framegen/passes/frame_trace.h"
#include "framegen/passes/render_pass.h"
#include "framegen/stereo/stereo_pairs.h"
#include "core/run/run_loop.h"
#include "gpu/backend/backend.h"
#include "gpu/record/gpu_probes.h"
#include "gte/pgxp/pgxp.h"
#include "gpu/ports/gpu.h"
#include "state/netplay/netplay_library.h"
#include "framegen/software_front.h"

namespace {

constexpr uint32_t kSetup = 0x80100000u;
constexpr uint32_t kPassCode = 0x80110000u;

// The program the machine is running: the GPU's drawing area and a frame of
// work (a RAM store, a fill, I_MASK).
const char* kSetupAsm = R"(
    lui $t2, 0x1f80
    li $t3, 0xe3000000
    sw $t3, 0x1810($t2)
    li $t3, 0xe4000000 | (511 << 10) | 1023
    sw $t3, 0x1810($t2)
    li $t3, 0xe5000000
    sw $t3, 0x1810($t2)
    li $t3, 0x02102030
    sw $t3, 0x1810($t2)
    sw $zero, 0x1810($t2)
    li $t3, (240 << 16) | 320
    sw $t3, 0x1810($t2)
    li $t1, 5
    sw $t1, 0x1074($t2)
    lui $t0, 0x8010
    li $t1, 0x1111
    sw $t1, 0x4000($t0)
)";

class GuestPass : public InterpTest {
public:
    std::vector<uint32_t> pass_words;
    uint32_t pass_end = 0;

protected:
    static void SetUpTestSuite() { setenv("PSX_RENDER_PASS_VERIFY", "1", 1); }

    void SetUp() override {
        InterpTest::SetUp();
        gpu_backend_select(0);
        gpu_reset(1);
        fgtest::software_front_install();
        render_pass_reset();
        ASSERT_TRUE(run_asm(kSetupAsm, kSetup));
    }
    void TearDown() override {
        fgtest::software_front_remove();
        InterpTest::TearDown();
    }

    void set_pass_code(const std::string& src) {
        pass_words = assemble_mips(src);
        load(kPassCode, pass_words);
        pass_end = kPassCode + 4 * static_cast<uint32_t>(pass_words.size());
    }

public:
    // The pass's guest work: the pass code from its start to its end.
    static int run_pass_code(CpuState* c, void* user, uint32_t) {
        GuestPass* t = static_cast<GuestPass*>(user);
        c->pc = kPassCode;
        for (int n = 0; n < 1000000 && c->pc != t->pass_end; ++n)
            if (!dispatch_miss(c, c->pc, t->pass_end)) return 0;
        t->seen_ram = *reinterpret_cast<uint32_t*>(bus_ram_base() + 0x104000);
        t->seen_mask = irq_ctl.i_mask;
        return c->pc == t->pass_end;
    }
    uint32_t seen_ram = 0, seen_mask = 0;

protected:
    RenderPassStats stats() {
        RenderPassStats s{};
        pass_stats_copy(&s);
        return s;
    }
};

const RenderPassArgs kArgs{16, 32768, 0, 0, 320, 240};

TEST_F(GuestPass, RestoreIsExactAndStoresAreFilteredByDevice) {
    set_pass_code(R"(
        lui $t0, 0x8010
        li $t1, 0x2222
        sw $t1, 0x4000($t0)
        lui $t0, 0x8030
        sw $t1, 0x4000($t0)      # 0x00304000: 2 MiB RAM mirrors it to 0x104000
        lui $t2, 0x1f80
        sh $t1, 0x1c00($t2)      # SPU: dropped
        sh $t1, 0x1104($t2)      # root counter 0 mode: dropped
        sb $t1, 0x1800($t2)      # CD-ROM index: dropped
        sh $t1, 0x1810($t2)      # 16-bit GP0: dropped
        li $t3, 0x08000001
        sw $t3, 0x1814($t2)      # GP1 display mode: dropped
        li $t3, 0x10000007
        sw $t3, 0x1814($t2)      # GP1 GPU info: passes
        li $t3, 0x02ff0000
        sw $t3, 0x1810($t2)      # GP0 fill: passes
        li $t3, (16 << 16) | 16
        sw $t3, 0x1810($t2)
        sw $t3, 0x1810($t2)
        li $t1, 0x7f
        sw $t1, 0x1074($t2)      # I_MASK: passes
        li $t4, 2000
    1:  addiu $t4, $t4, -1
        bnez $t4, 1b
        nop
    )");
    const uint64_t hash_before = pass_state_hash(&cpu);
    const uint64_t cycle_before = sched_current_cycle();
    const uint16_t vram_before = gpu_backend_vram_read(20, 20);
    // The pass's guest work runs as a plain pass would, and the image is kept.
    render_pass_run(&cpu, &kArgs, run_pass_code, this, 0);
    const RenderPassStats s = stats();
    EXPECT_EQ(seen_ram, 0x2222u) << "the pass's own RAM store lands in its image";
    EXPECT_EQ(seen_mask, 0x7Fu) << "I_MASK stores pass";
    EXPECT_EQ(s.dropped[kDropSpu], 1u);
    EXPECT_EQ(s.dropped[kDropTimer], 1u);
    EXPECT_EQ(s.dropped[kDropCd], 1u);
    EXPECT_EQ(s.dropped[kDropGpu], 2u);
    EXPECT_EQ(s.dropped[kDropOther], 0u);
    EXPECT_EQ(s.verify_checks, 1u);
    EXPECT_EQ(s.verify_mismatch, 0u);
    EXPECT_GT(s.guest_cycles_last, 2000u);
    // Everything is back: the hash over CPU, RAM, scratchpad, interrupt
    // controller, clock, root counters, DMA, GPU, CD-ROM, SPU, SIO, MDEC.
    EXPECT_EQ(pass_state_hash(&cpu), hash_before);
    EXPECT_EQ(sched_current_cycle(), cycle_before);
    EXPECT_EQ(*reinterpret_cast<uint32_t*>(bus_ram_base() + 0x104000), 0x1111u);
    EXPECT_EQ(irq_ctl.i_mask, 5u);
    EXPECT_EQ(gpu_backend_vram_read(20, 20), vram_before);
    // And the machine runs on as before.
    ASSERT_TRUE(run_asm("lui $t0, 0x8010\nlw $t1, 0x4000($t0)\nnop\nsw $t1, 0x4004($t0)", 0x80120000u));
    EXPECT_EQ(*reinterpret_cast<uint32_t*>(bus_ram_base() + 0x104004), 0x1111u);
}

TEST_F(GuestPass, DeviceReadAbortsThePassCleanly) {
    set_pass_code(R"(
        lui $t0, 0x8010
        li $t1, 0x3333
        sw $t1, 0x4000($t0)
        lui $t2, 0x1f80
        lbu $t1, 0x1800($t2)     # CD-ROM status: not in the checkpoint
        nop
        sw $t1, 0x4008($t0)
    )");
    const uint64_t hash_before = pass_state_hash(&cpu);
    testing::internal::CaptureStdout();
    EXPECT_EQ(render_pass_run(&cpu, &kArgs, run_pass_code, this, 0), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    const RenderPassStats s = stats();
    EXPECT_EQ(s.device_reads, 1u);
    EXPECT_EQ(s.aborted, 1u);
    EXPECT_EQ(s.last_device_read, 0x1F801800u);
    EXPECT_EQ(s.last_device_read_width, 1u);
    EXPECT_EQ(s.passes, 0u);
    // The jump out of the interpreter skipped its exits; the restore repaired
    // them and the report lists them.
    EXPECT_EQ(s.nesting_repairs, 1u);
    EXPECT_NE(out.find("; restored skipped exits: interpreter flag"), std::string::npos) << out;
    EXPECT_NE(out.find("kestrelix: render pass device read=0x1F801800"), std::string::npos) << out;
    EXPECT_NE(out.find("kestrelix: render pass rolled back (read from an uncheckpointed device"), std::string::npos)
        << out;
    EXPECT_EQ(pass_state_hash(&cpu), hash_before);
    EXPECT_EQ(*reinterpret_cast<uint32_t*>(bus_ram_base() + 0x104000), 0x1111u);
    EXPECT_FALSE(pass_running());
    // The next pass runs normally.
    set_pass_code("nop");
    EXPECT_EQ(render_pass_run(&cpu, &kArgs, run_pass_code, this, 0), 1);
}

TEST_F(GuestPass, WatchdogCutsARunawayPassOff) {
    set_pass_code("1: b 1b\nnop");
    const uint64_t cycle_before = sched_current_cycle();
    const uint64_t hash_before = pass_state_hash(&cpu);
    testing::internal::CaptureStdout();
    EXPECT_EQ(render_pass_run(&cpu, &kArgs, run_pass_code, this, 0), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    const RenderPassStats s = stats();
    EXPECT_EQ(s.watchdog, 1u);
    EXPECT_EQ(s.aborted, 1u);
    EXPECT_NE(out.find("kestrelix: render pass rolled back (guest-cycle watchdog"), std::string::npos) << out;
    EXPECT_EQ(sched_current_cycle(), cycle_before);
    EXPECT_EQ(pass_state_hash(&cpu), hash_before);
}

// A precise span inside a pass: from the pass code's start to its end, and a
// span that never reaches its stop ends at the instruction limit.
TEST_F(GuestPass, PreciseSpans) {
    set_pass_code("li $t0, 7\naddiu $t0, $t0, 1\nnop");
    EXPECT_EQ(pass_guest_span(&cpu, kPassCode, pass_end), 0) << "only inside a pass";
    auto spans = [](CpuState* c, void* user, uint32_t) {
        GuestPass* t = static_cast<GuestPass*>(user);
        const int ok = pass_guest_span(c, kPassCode, t->pass_end);
        t->seen_ram = c->gpr[8];
        const int runaway = pass_guest_span(c, kPassCode, 0x80000000u);
        return ok && !runaway ? 1 : 0;
    };
    EXPECT_EQ(render_pass_run(&cpu, &kArgs, spans, this, 0), 1);
    EXPECT_EQ(seen_ram, 8u);
    const RenderPassStats s = stats();
    EXPECT_EQ(s.spans, 1u);
    EXPECT_EQ(s.span_failures, 1u);
    EXPECT_EQ(s.span_fail.reason, 2u);
    EXPECT_EQ(s.span_fail.insns, 1000000u);
    EXPECT_EQ(s.span_fail.stop, 0x80000000u);
}

TEST_F(GuestPass, ArgumentsAndDiscardsChangeNothing) {
    set_pass_code("nop");
    const uint64_t hash_before = pass_state_hash(&cpu);
    for (uint32_t alpha : {0u, 65536u}) {
        const RenderPassArgs a{16, alpha, 0, 0, 320, 240};
        EXPECT_EQ(render_pass_plain(&cpu, &a, run_pass_code, this), 0);
    }
    const RenderPassArgs zero_w{16, 100, 0, 0, 0, 240};
    EXPECT_EQ(render_pass_run(&cpu, &zero_w, run_pass_code, this, 0), 0);
    EXPECT_EQ(stats().argument_refused, 3u);
    EXPECT_STREQ(stats().last_failure.reason, "arguments");
    // Outside netplay a local view is refused with status 4.
    EXPECT_EQ(render_pass_local_view(&cpu, &kArgs, run_pass_code, this), 0);
    EXPECT_EQ(stats().last_failure.status, 4u);
    auto discard = [](CpuState*, void*, uint32_t) { return 0; };
    EXPECT_EQ(render_pass_run(&cpu, &kArgs, discard, this, 0), 0);
    EXPECT_EQ(stats().discarded, 1u);
    EXPECT_EQ(stats().aborted, 0u);
    EXPECT_EQ(pass_state_hash(&cpu), hash_before);
}

// During a netplay session (a scripted library): stereo eyes need the
// shared switch, local pairs are refused, local views run and tell the
// library that this player's frame flipped.
int netplay_flips = 0;
TEST_F(GuestPass, NetplaySessionRules) {
    NetplayLibrary lib = netplay_no_library();
    lib.active = [] { return true; };
    lib.note_frame_flip = [] { ++netplay_flips; };
    netplay_library_install(&lib);
    netplay_flips = 0;
    set_pass_code("nop");
    EXPECT_EQ(render_pass_run(&cpu, &kArgs, run_pass_code, this, 0), 0);
    EXPECT_EQ(stats().last_failure.status, 4u);
    pass_allow_shared(1);
    EXPECT_EQ(render_pass_run(&cpu, &kArgs, run_pass_code, this, 0), 1);
    pass_allow_shared(0);
    EXPECT_EQ(render_pass_run(&cpu, &kArgs, run_pass_code, this, 2), 0) << "local pair";
    EXPECT_EQ(stats().last_failure.status, 4u);
    EXPECT_EQ(render_pass_local_view(&cpu, &kArgs, run_pass_code, this), 1);
    EXPECT_EQ(stats().local_views, 1u);
    EXPECT_EQ(netplay_flips, 1);
    const RenderPassArgs outside{16, 0, 1000, 0, 100, 240};
    EXPECT_EQ(render_pass_local_view(&cpu, &outside, run_pass_code, this), 0);
    EXPECT_STREQ(stats().last_failure.reason, "arguments");
    netplay_library_install(nullptr);
}

TEST_F(GuestPass, EightFaultsDisablePasses) {
    fgtest::software_front().leaks = 0;
    set_pass_code("nop");
    // A front end that reports 8 VRAM writes outside the rectangle.
    auto leak8 = [](CpuState*, void*, uint32_t) {
        fgtest::software_front().leaks += 8;
        return 1;
    };
    testing::internal::CaptureStdout();
    EXPECT_EQ(render_pass_run(&cpu, &kArgs, leak8, this, 0), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("kestrelix: render passes disabled for this session after 8 faults"), std::string::npos)
        << out;
    EXPECT_EQ(render_pass_run(&cpu, &kArgs, run_pass_code, this, 0), 0);
    EXPECT_EQ(stats().last_failure.status, 3u);
}

// A pass cut off while a host adapter was inside guest code and cycles were
// still collected: the repair list names both and the restore puts them back.
TEST_F(GuestPass, AbortRepairsAdapterDepthCycleDeferralAndSpan) {
    const uint32_t depth_before = exc_host_call_depth();
    const uint32_t pending_before = guest_clock.pending;
    const uint64_t hash_before = pass_state_hash(&cpu);
    // The device read as the bus makes it, right after the adapter entered
    // and cycles were collected (guest code would charge them first).
    auto adapter_then_read = [](CpuState*, void*, uint32_t) {
        exc_host_call_enter();
        guest_clock.pending += 7;
        interp_set_slice_range(0x100, 0x200);
        pass_abort_on_device_read_at(0x1F801800, 1);
        return 1;
    };
    testing::internal::CaptureStdout();
    EXPECT_EQ(render_pass_run(&cpu, &kArgs, adapter_then_read, this, 0), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    char expect[128];
    std::snprintf(expect, sizeof expect, "restored skipped exits: cycle deferral +7, host adapter depth %u->%u, guest span)",
                  depth_before, depth_before + 1);
    EXPECT_NE(out.find(expect), std::string::npos) << out;
    EXPECT_EQ(stats().nesting_repairs, 1u);
    EXPECT_EQ(exc_host_call_depth(), depth_before);
    EXPECT_EQ(guest_clock.pending, pending_before);
    uint32_t lo = 1, hi = 1;
    interp_slice_range(&lo, &hi);
    EXPECT_EQ(lo, 0u);
    EXPECT_EQ(hi, 0u);
    EXPECT_EQ(pass_state_hash(&cpu), hash_before);
}

// A pass cut off inside a guest exception handler (entered, never left, as
// a jump out of the handler leaves it): the restore puts the count of
// handlers nested on the host stack back.
TEST_F(GuestPass, AbortRestoresTheExceptionHandlerNesting) {
    const int32_t before = exc_handler_nesting();
    auto handler_then_read = [](CpuState*, void*, uint32_t) {
        exc_set_handler_nesting(exc_handler_nesting() + 1);
        pass_abort_on_device_read_at(0x1F801800, 1);
        return 1;
    };
    testing::internal::CaptureStdout();
    EXPECT_EQ(render_pass_run(&cpu, &kArgs, handler_then_read, this, 0), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(stats().device_reads, 1u);
    EXPECT_EQ(exc_handler_nesting(), before);
}

// Projective PGXP is armed only while an eye's guest work runs, and only
// when switched on; a session start switches it off.
bool pgxp_seen = false;
TEST_F(GuestPass, ProjectivePgxpOnlyInsideEyePasses) {
    set_pass_code("nop");
    auto look = [](CpuState* c, void* user, uint32_t v) {
        pgxp_seen = gpu_pgxp_active();
        return GuestPass::run_pass_code(c, user, v);
    };
    const uint64_t hash_before = pass_state_hash(&cpu);
    render_pass_pgxp_set(1);
    EXPECT_EQ(render_pass_run(&cpu, &kArgs, look, this, 1), 1);
    EXPECT_TRUE(pgxp_seen);
    EXPECT_FALSE(gpu_pgxp_active());
    EXPECT_FALSE(pgxp_recording()) << "the pass's PGXP journal is closed";
    EXPECT_EQ(pass_state_hash(&cpu), hash_before);
    render_pass_reset();
    EXPECT_EQ(render_pass_run(&cpu, &kArgs, look, this, 1), 1);
    EXPECT_FALSE(pgxp_seen) << "render_pass_reset switched it off";
}

// When projective PGXP cannot start (tracking is suspended and off), the eye
// is refused after its checkpoint: restored, counted, and PGXP left as it was.
TEST_F(GuestPass, ProjectivePgxpThatCannotStartRefusesTheEye) {
    set_pass_code("nop");
    const bool was_enabled = pgxp_enabled();
    pgxp_set_enabled(0);
    pgxp_suspend_enter();
    render_pass_pgxp_set(1);
    const uint64_t hash_before = pass_state_hash(&cpu);
    EXPECT_EQ(render_pass_run(&cpu, &kArgs, run_pass_code, this, 0), 0);
    const RenderPassStats s = stats();
    EXPECT_STREQ(s.last_failure.reason, "projective_pgxp");
    EXPECT_EQ(s.last_failure.status, 1u);
    EXPECT_EQ(s.checkpoint_refused, 1u);
    EXPECT_FALSE(pass_running());
    EXPECT_EQ(pass_state_hash(&cpu), hash_before);
    EXPECT_FALSE(pgxp_enabled()) << "the failed start leaves tracking off";
    // A local-pair half reports its own class.
    EXPECT_EQ(render_pass_run(&cpu, &kArgs, run_pass_code, this, 2), 0);
    EXPECT_EQ(stats().last_failure.status, 3u);
    pgxp_suspend_leave();
    render_pass_pgxp_set(0);
    pgxp_set_enabled(was_enabled ? 1 : 0);
}

// ---- stereo pairs of a GTE scene ----


int eye_scene(CpuState* c, void* user, uint32_t eye) {
    pass_set_eye_offset(eye ? 8 : -8, 0, 0);
    return GuestPass::run_pass_code(c, user, eye);
}

int white_column(const std::vector<uint8_t>& rgba, int w, int h, int eye) {
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (rgba[(size_t(eye) * w * h + size_t(y) * w + x) * 4] == 0xF8) return x;
    return -1;
}

TEST_F(GuestPass, StereoEyesDifferByTheOffset) {
    set_pass_code(kStereoSceneAsm);
    const uint64_t hash_before = pass_state_hash(&cpu);
    const RenderPassArgs pair{16, 1, 0, 0, 320, 240};
    const NoShedding no_shedding;
    ASSERT_EQ(stereo_pair(&cpu, &pair, eye_scene, this), 1);
    StereoPairStats st{};
    stereo_shed_stats_copy(&st);
    EXPECT_EQ(st.pairs, 1u);
    EXPECT_EQ(st.eye_view[0][0], -8);
    EXPECT_EQ(st.eye_view[1][0], 8);
    EXPECT_EQ(st.checkpoint_saves, 1u);
    EXPECT_EQ(st.checkpoint_reuses, 1u) << "the right eye reuses the left eye's checkpoint";
    EXPECT_EQ(st.eye_cycles[0], st.eye_cycles[1]);
    EXPECT_EQ(st.eye_hashes[0], st.eye_hashes[1]);
    // Read both eyes back: the rectangle moved by twice the offset.
    std::vector<uint8_t> out(size_t(320) * 240 * 8);
    ASSERT_EQ(stereo_pair_readback(&cpu, &pair, eye_scene, this, this, out.data(), uint32_t(out.size())), 1);
    const int left = white_column(out, 320, 240, 0), right = white_column(out, 320, 240, 1);
    ASSERT_GE(left, 0);
    ASSERT_GE(right, 0);
    EXPECT_EQ(right - left, 16);
    EXPECT_EQ(left, 152);
    EXPECT_EQ(pass_state_hash(&cpu), hash_before);
    // Refused arguments.
    const RenderPassArgs period0{16, 0, 0, 0, 320, 240}, period9{16, 9, 0, 0, 320, 240},
        tall{16, 1, 0, 0, 320, 513};
    for (const RenderPassArgs* a : {&period0, &period9, &tall}) EXPECT_EQ(stereo_pair(&cpu, a, eye_scene, this), 0);
    stereo_shed_stats_copy(&st);
    EXPECT_EQ(st.refused, 3u);
}

TEST_F(GuestPass, SheddingUnderASyntheticBudget) {
    set_pass_code(kStereoSceneAsm);
    const RenderPassArgs pair{16, 1, 0, 0, 320, 240};
    // Every pair costs more than a microsecond.
    stereo_shed_budget_set(0.001);
    std::vector<int> published;
    for (int i = 0; i < 11; ++i) published.push_back(stereo_pair(&cpu, &pair, eye_scene, this));
    // The first pair measures the cost; eight are skipped; the probe runs;
    // still too costly, so the next is skipped again.
    const std::vector<int> want = {1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0};
    EXPECT_EQ(published, want);
    StereoPairStats st{};
    stereo_shed_stats_copy(&st);
    EXPECT_EQ(st.shed, 9u);
    EXPECT_EQ(st.pairs, 2u);
    EXPECT_EQ(st.shed_streak_max, 8u);
    EXPECT_EQ(st.budget_source, 1u);
    // Local pairs are never shed (outside netplay they may run).
    EXPECT_EQ(local_pair(&cpu, &pair, eye_scene, this), 1);
}

// A restore that the verify finds inexact fails the pair, and the second eye
// stops reusing the first eye's checkpoint for the rest of the session.
TEST_F(GuestPass, RestoreVerifyMismatchFailsThePair) {
    set_pass_code(kStereoSceneAsm);
    const RenderPassArgs pair{16, 1, 0, 0, 320, 240};
    const NoShedding no_shedding;
    fgtest::software_front().vram_ok = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(stereo_pair(&cpu, &pair, eye_scene, this), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    StereoPairStats st{};
    stereo_shed_stats_copy(&st);
    EXPECT_STREQ(st.last_failed_reason, "restore_verify");
    EXPECT_EQ(st.last_failed_eye, 0);
    EXPECT_EQ(st.failed, 1u);
    EXPECT_NE(out.find("kestrelix: RENDER PASS VERIFY mismatch (state "), std::string::npos) << out;
    fgtest::software_front().vram_ok = 1;
    EXPECT_EQ(stereo_pair(&cpu, &pair, eye_scene, this), 1);
    stereo_shed_stats_copy(&st);
    EXPECT_EQ(st.checkpoint_reuses, 1u) << "baseline reuse is still on: the mismatch was in VRAM, eye 0";
    EXPECT_EQ(st.retained_pair_id, 0u);
}

// With the frame trace on, each pair step leaves a record: published pairs
// with their eye stages and guest cycles, shed steps marked so.
TEST_F(GuestPass, PairStepsAreTraced) {
    setenv("PSX_FRAME_TRACE", "1", 1);
    render_pass_reset();
    set_pass_code(kStereoSceneAsm);
    const RenderPassArgs pair{16, 1, 0, 0, 320, 240};
    stereo_shed_budget_set(0.001);
    for (int i = 0; i < 3; ++i) stereo_pair(&cpu, &pair, eye_scene, this);
    unsetenv("PSX_FRAME_TRACE");
    std::vector<FrameTraceRecord> r(8);
    ASSERT_EQ(frame_trace_copy(r.data(), 8), 3u);
    EXPECT_EQ(r[0].pair_id, 1u);
    EXPECT_TRUE(r[0].flags & kTracePublished);
    EXPECT_TRUE(r[0].flags & kTraceBaselineReused);
    EXPECT_GT(r[0].cycles_l, 0u);
    EXPECT_EQ(r[0].cycles_l, r[0].cycles_r);
    EXPECT_GT(r[0].stages_us[kStagePairTotal] + r[0].stages_us[kStageEyeBeginL + 1], 0u);
    EXPECT_EQ(r[1].flags & (kTraceShed | kTraceStale), kTraceShed | kTraceStale);
    EXPECT_EQ(r[1].attempt, 2u);
    EXPECT_EQ(r[1].shed, 1u);
    EXPECT_EQ(frame_trace_missing(), 0u);
    const long n = frame_trace_json(nullptr, 0, 0);
    std::string json(size_t(n) + 1, '\0');
    frame_trace_json(json.data(), n + 1, 0);
    EXPECT_NE(json.find("\"attempt\":1,\"pair_id\":1,"), std::string::npos) << json;
    render_pass_reset();
}

}  // namespace
