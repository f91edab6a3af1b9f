// The post-load probe: a diagnostic armed after every slot or rewind load
// when PSX_POST_LOAD_PROBE is "1". For 300 VBlanks it samples the machine
// once per host frame, prints a status line, notices VBlanks in which the
// GPU took no command word (a stalled guest) and keeps two small histograms
// of where the guest was meanwhile.
#include "state/slots/post_load_probe.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "cdrom/drive/drive.h"
#include "core/cpu/cpu_state.h"
#include "core/exc/exceptions.h"
#include "core/exc/hle/tcb.h"
#include "core/run/game_entry.h"
#include "core/run/run_loop.h"
#include "core/time/clock.h"
#include "core/time/irq.h"
#include "gpu/ports/gpu.h"
#include "gpu/neighbours.h"
#include "modules/dispatch.h"

namespace {

// Samples differences rather than totals: arming copies a set of running counters into one shared
// `probe`, and each later call subtracts those copies and moves them forward. A sample whose GP0
// difference is zero opens or extends a stall and feeds the histograms, and the first sample with
// GP0 traffic reports the stall and empties them. Arming has to come before sampling, because the
// countdown it sets is what lets a sample through. The environment switch is consulted at arming,
// not at each sample.
constexpr int kProbeVblanks = 300;
constexpr int kHistogram = 8;

// A table of at most eight program counters in order of first appearance, not sorted by count.
// Once it is full, a new address is dropped while the known ones keep counting, so it favours the
// start of a stall.
struct Histogram {
    struct Entry {
        uint32_t pc, count;
    } entries[kHistogram];
    int used;

    void add(uint32_t pc) {
        // Zero stands for "no address known" here, as when there is no CPU to read, and must not
        // use up a slot.
        if (pc == 0) return;
        for (int i = 0; i < used; ++i)
            if (entries[i].pc == pc) {
                // The count stops at its maximum instead of wrapping to 0.
                if (entries[i].count != 0xFFFFFFFFu) ++entries[i].count;
                return;
            }
        if (used < kHistogram) entries[used++] = {pc, 1};
    }
    void print(const char* kind, const char* label) const {
        if (used == 0) return;
        std::fprintf(stderr, "post_load_probe %s (%s):", kind, label);
        for (int i = 0; i < used; ++i) std::fprintf(stderr, " 0x%08X×%u", entries[i].pc, entries[i].count);
        std::fputc('\n', stderr);
    }
};

struct Probe {
    // -1 means undecided, 0 off and 1 on.
    int enabled = -1;   // decided on first use
    int remaining = 0, tick = 0;
    // The counter values seen at the previous sample, not the differences themselves.
    uint64_t gp0, polls, takes, vblank_deliveries, cycles;
    std::chrono::steady_clock::time_point host;
    // Sum of the GP0 differences since arming, for the closing line.
    uint64_t gp0_total;
    bool in_stall;
    int stall_vblanks;
    Histogram stall_pcs, live_pcs;
} probe;

bool enabled() {
    if (probe.enabled < 0) {
        const char* v = std::getenv("PSX_POST_LOAD_PROBE");
        // Only the first character is looked at, and an unset variable means off.
        probe.enabled = v && v[0] == '1';
    }
    return probe.enabled == 1;
}

// Without fresh baselines the first sample would report everything counted before the load.
void take_baselines() {
    const ExcIrqStats& s = exc_irq_stats();
    probe.gp0 = gpu_gp0_write_count();
    probe.polls = s.polls;
    probe.takes = s.takes;
    probe.vblank_deliveries = s.vblank_deliveries;
    probe.cycles = sched_current_cycle();
    probe.host = std::chrono::steady_clock::now();
}

// Returns the growth since the last call and moves the base: with base 100 and now 130 it returns
// 30 and leaves 130. A second call in the same sample would therefore see almost nothing. Unsigned
// subtraction keeps the result right across a counter wrap.
uint64_t delta(uint64_t& base, uint64_t now) {
    const uint64_t d = now - base;
    base = now;
    return d;
}

}  // namespace

void post_load_probe_arm() {
    if (!enabled()) {
        // Also stops a run armed earlier, if the switch has since been reread as off.
        probe.remaining = 0;
        return;
    }
    take_baselines();
    probe.tick = 0;
    probe.gp0_total = 0;
    probe.in_stall = false;
    probe.stall_vblanks = 0;
    probe.stall_pcs = {};
    probe.live_pcs = {};
    // Arming during a run restarts it at the full length.
    probe.remaining = kProbeVblanks;
    std::fprintf(stderr, "savestate: post_load_probe armed (300 vblanks; PSX_POST_LOAD_PROBE=1; live_pc/ci/adv diag on)\n");
}

bool post_load_probe_active() { return probe.remaining > 0; }

// Leaves a run in progress alone; the next arming reads the variable.
void post_load_probe_reread_env() { probe.enabled = -1; }

void post_load_probe_histogram(const char* label) { probe.stall_pcs.print("stall_pcs", label); }
void post_load_probe_live_histogram(const char* label) { probe.live_pcs.print("live_pcs", label); }

void post_load_probe() {
    if (probe.remaining <= 0) return;
    // Counted down before sampling, so the final sample sees 0 here and has tick 300.
    probe.remaining -= 1;
    probe.tick += 1;
    const ExcIrqStats& s = exc_irq_stats();
    const uint64_t gp0 = delta(probe.gp0, gpu_gp0_write_count());
    const uint64_t polls = delta(probe.polls, s.polls);
    const uint64_t takes = delta(probe.takes, s.takes);
    const uint64_t vblanks = delta(probe.vblank_deliveries, s.vblank_deliveries);
    const uint64_t cycles = delta(probe.cycles, sched_current_cycle());
    const auto now = std::chrono::steady_clock::now();
    const double host_ms = std::chrono::duration<double, std::milli>(now - probe.host).count();
    probe.host = now;
    probe.gp0_total += gp0;

    CpuState* cpu = run_loop_cpu();
    // Without a CPU these values print as 0, and the histogram ignores the zero address.
    const uint32_t live = cpu ? cpu->pc : 0, ra = cpu ? cpu->gpr[31] : 0;
    const uint32_t sr = cpu ? cpu->cop0[COP0_SR] : 0, cause = cpu ? cpu->cop0[COP0_CAUSE] : 0;
    const uint32_t tcb = cpu ? hle_current_tcb(cpu) : 0;
    const uint32_t irq_pc = exc_last_pc(), resume = exc_compiled_pc();
    const uint32_t func = current_func;
    DisplayGeometry g{};
    gpu_display_geometry(&g);
    const CdromSnapshot cd = cdrom_debug_snapshot();

    const bool stalled = gp0 == 0;
    if (stalled) {
        probe.stall_vblanks += 1;
        probe.in_stall = true;
        // The interrupted PC is preferred and the resume PC stands in when it is 0. The current
        // function goes into the same table, so one stalled sample can add two counts.
        probe.stall_pcs.add(irq_pc ? irq_pc : resume);
        probe.stall_pcs.add(func);
        probe.live_pcs.add(live);
    } else if (probe.in_stall) {
        // Printed by the first sample with GP0 words again: if samples 5 to 7 had none, sample 8
        // reports the end at #8 after 3 vblanks.
        std::fprintf(stderr,
                     "post_load_probe STALL_END at #%d after %d vblanks (irq_pc=0x%08X resume=0x%08X func=0x%08X "
                     "live=0x%08X ra=0x%08X unit=%d disp=%d)\n",
                     probe.tick, probe.stall_vblanks, irq_pc, resume, func, live, ra, 0, g.disabled ? 0 : 1);
        post_load_probe_histogram("end");
        post_load_probe_live_histogram("end");
        // Emptied so that the next stall gets its own length and addresses.
        probe.in_stall = false;
        probe.stall_vblanks = 0;
        probe.stall_pcs = {};
        probe.live_pcs = {};
    }
    const bool last = probe.remaining == 0;
    // Prints the first 32 samples, then 45, 60, 75 and so on, plus each stalled one and the last.
    if (stalled || probe.tick <= 32 || probe.tick % 15 == 0 || last) {
        // Counters this machine does not keep (present probe, native shards,
        // horizon skips, bus and DMA tallies) print as 0.
        std::fprintf(stderr,
                     "post_load_probe #%d: live=0x%08X ra=0x%08X irq_pc=0x%08X resume=0x%08X func=0x%08X store=0x%08X "
                     "idle=0x%08X unit=%d disp=%d turbo=%d reached=%d swap=%llu skip=%llu dirty_marks=%llu force=%d "
                     "rect_dirty=%d fb=%ux%u@(%u,%u) dis=%d d24=%d gp0=%llu cd(pend=%d cmd=0x%02X dly=%d read=%d "
                     "rdly=%d xa=%d wait=%d boost=%d) exc=%d cool=%d istat=0x%X imask=0x%X vb(r=%llu d=%llu a=%llu) "
                     "tcb=0x%08X gp9f8=%d gpA48=%d dirty_blks=%llu dins=%llu dpump=%llu stores=%llu sr=0x%08X iec=%d "
                     "im2=%d cause=0x%08X cyc=%llu host_ms=%.2f chk(e=%llu fsr=%llu fn=%llu mid=%llu eval=%llu "
                     "irq=%llu) ci(unit=%llu supp=%llu none=%llu sr=%llu deliv=%llu enter=%llu) adv(n=%llu sum=%llu "
                     "max=%u svc=%llu) idle_skip(n=%llu cyc=%llu) hz(n=%llu cyc=%llu)\n",
                     probe.tick, live, ra, irq_pc, resume, func, last_store_pc, 0u, 0, g.disabled ? 0 : 1, 0,
                     dispatch_game_entry_reached() ? 1 : 0, 0ull, 0ull, 0ull, 0, 0, unsigned(g.width),
                     unsigned(g.visible_height), unsigned(g.display_x), unsigned(g.display_y), g.disabled, g.is_24bit,
                     (unsigned long long)gp0, cd.pending, cd.pending_cmd, int(cd.pending_due_in), cd.reading,
                     cd.sector_countdown, 0, 0, cdrom_boost_active() ? 1 : 0, exc_in_handler() ? 1 : 0, 0,
                     irq_ctl.i_stat, irq_ctl.i_mask, (unsigned long long)vblanks, (unsigned long long)takes,
                     (unsigned long long)polls, tcb, 0, 0, 0ull, 0ull, 0ull, 0ull, sr, int(sr & 1), int(sr >> 10 & 1),
                     cause, (unsigned long long)cycles, host_ms, 0ull, 0ull, 0ull, 0ull, 0ull, 0ull, 0ull, 0ull, 0ull,
                     0ull, 0ull, 0ull, 0ull, 0ull, 0u, 0ull, 0ull, 0ull, 0ull, 0ull);
    }
    if (last) {
        // A stall still open at the last sample never reaches the STALL_END branch, so its
        // addresses are printed here.
        if (probe.in_stall) {
            post_load_probe_histogram("done-still-stalled");
            post_load_probe_live_histogram("done-still-stalled");
        }
        std::fprintf(stderr, "post_load_probe DONE: n=%d swap_tot=%llu skip_tot=%llu dirty_tot=%llu gp0_tot=%llu\n",
                     probe.tick, 0ull, 0ull, 0ull, (unsigned long long)probe.gp0_total);
    }
}
