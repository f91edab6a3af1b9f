/*
 * Checks snapshot and replay with a state machine that selfcheck_window steps once a frame, while
 * selfcheck_snap_save, selfcheck_vblank_restore and selfcheck_snap_load do the snapshot and
 * restore work between those steps. A window records span frames of pads and digests, rewinds to
 * the snapshot, runs any priming replays uncompared, then makes three counted replays: the first
 * is held against the live frames, the second against the first, the third against the second. The
 * last of these comparisons alone decides pass or fail. The shared state sits in one heap object,
 * sc, which is null until selfcheck_init enables the check.
 */
#include "state/netplay/selfcheck.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/cpu/cpu_state.h"
#include "core/exc/exceptions.h"
#include "core/exc/hle/hle_sched.h"
#include "core/hooks/session_flags.h"
#include "core/mem/bus.h"
#include "core/run/game_entry.h"
#include "core/run/run_loop.h"
#include "core/time/clock.h"
#include "core/time/idle_skip.h"
#include "core/time/vblank.h"
#include "gpu/ports/gpu.h"
#include "state/image/savestate.h"
#include "state/image/state_internal.h"
#include "state/netplay/netplay_library.h"
#include "state/netplay/rollback_digest.h"
#include "state/slots/requests.h"

namespace {

constexpr uint32_t kSpanMax = 120;

// The order matters: the query functions test ranges such as state >= kRecording, and
// selfcheck_mash accepts kArmed to kRecording. A full window goes kArmed, kWaitSnap, kRecording,
// then kWaitRestore and kReplaying once for each replay, and back to kArmed.
enum State { kOff, kArmed, kWaitSnap, kRecording, kWaitRestore, kReplaying };

struct Settings {
    uint32_t interval = 600, span = 32, fault = 0, prime = 1, mash = 0, rate = 75, seed = 12648430;
};

struct SelfCheck {
    Settings set;
    int state = kOff;
    uint64_t frame = 0;
    uint64_t next_window = 0;
    uint64_t deadline = 0;
    uint32_t window = 0;
    uint32_t bios = 0, entry = 0;
    uint8_t* blob = nullptr;
    size_t blob_size = 0;
    uint64_t boundary = 0;
    int32_t boundary_phase = 0;
    uint32_t pass = 0, prime_left = 0;
    bool priming = false;
    bool restore_at_vblank = false;
    uint32_t index = 0;
    NetplayPadRecord pads[8];
    // live keeps the recorded frames and their pads unchanged through the replays, since every
    // pass takes its input from it; prev holds the digests of the latest counted replay. Both are
    // indexed by frame within the window, so span may not exceed kSpanMax.
    FrameDigest live[kSpanMax], prev[kSpanMax];
    uint32_t saved_gpr[kSpanMax][32];
    uint64_t saved_cycles[kSpanMax];
    uint32_t saved_pc[kSpanMax];
    uint32_t cold = 0, warm = 0, drift = 0;
    uint32_t cold_first = 0, warm_first = 0, drift_first = 0;
    char drift_parts[128] = "";
    uint32_t passes = 0, failures = 0, windows = 0;
    uint32_t mash_state = 1, mash_hold = 0, mash_edges = 0;
    uint16_t mash_value = 0xFFFF;
    // Matches no real frame number, so the first selfcheck_mash call draws a value.
    uint64_t mash_frame = UINT64_MAX;
    FrameDigest post_load{};
    uint32_t post_gpr[32] = {};
    uint32_t post_pc = 0;
    uint64_t post_cycles = 0;
    CpuState* cpu = nullptr;
};

SelfCheck* sc = nullptr;
// A restore goes on where the snapshot was taken, through the run loop's
// restore path.
void resume_in_run_loop(uint32_t pc) {
    if (run_loop_is_active()) cpu_resume_at(pc);
}
void (*resume_hook)(uint32_t) = resume_in_run_loop;
SelfcheckTotals last_totals{};

// Unset or empty text gives the default; anything else is read as decimal and clamped. Text
// without a leading number parses as 0 and so becomes lo: a span of "abc" gives 4, not the default
// 32, and an interval of "50" gives 120.
uint32_t setting(const char* name, uint32_t def, uint32_t lo, uint32_t hi) {
    const char* v = std::getenv(name);
    if (v == nullptr || v[0] == 0) return def;
    const unsigned long long n = std::strtoull(v, nullptr, 10);
    return n < lo ? lo : n > hi ? hi : static_cast<uint32_t>(n);
}

void free_blob() {
    std::free(sc->blob);
    sc->blob = nullptr;
    sc->blob_size = 0;
}

void clear_pads() {
    for (NetplayPadRecord& p : sc->pads) p = kNetplayNeutralPad;
}

void to_state(int s) {
    sc->state = s;
    // Both waiting states get ten frames to find their safe point. Entered at frame 1032, the
    // deadline is 1042, and the selfcheck_window call that reaches 1043 aborts the window.
    if (s == kWaitSnap || s == kWaitRestore) sc->deadline = sc->frame + 10;
    state_update_safe_point_wish();   // states 2 and 4 wait for a safe point
}

// A nonzero input never yields zero here, and zero would repeat for ever, so the last line
// replaces it with a fixed nonzero value.
uint32_t xorshift(uint32_t x) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x != 0 ? x : 0xA5A5A5A5u;
}

// A resume PC the save-state path accepts (aligned, not an exception
// vector or the trampoline), in the BIOS ROM or in RAM past the kernel's
// first page.
bool qualifies(uint32_t pc) {
    if (!savestate_resume_pc_valid(pc)) return false;
    if (pc >= 0xBFC00000u && pc < 0xBFD00000u) return true;
    // Dropping the top three bits folds the cached and uncached mirrors onto one physical address:
    // 0x80010000 and 0xA0010000 both become 0x00010000, so one range test serves for both.
    const uint32_t phys = pc & 0x1FFFFFFFu;
    return (pc < 0xA0000000u || (pc >= 0x80000000u && pc < 0xC0000000u)) && phys >= 0x1000 && phys < bus_ram_size();
}

uint64_t cycles_now() {
    // Cycles still waiting to be added would make the reading depend on when the last flush
    // happened.
    sched_flush_pending_cycles();
    return sched_cycle_counter;
}

void save_frame(uint32_t i, const CpuState* cpu) {
    std::memcpy(sc->saved_gpr[i], cpu->gpr, sizeof cpu->gpr);
    sc->saved_cycles[i] = cycles_now();
    sc->saved_pc[i] = cpu->pc;
}

// Ends a window, whether finished or aborted. The next one is due a full interval after the
// current frame, not after the frame on which this one opened.
void window_done() {
    free_blob();
    to_state(kArmed);
    sc->next_window = sc->frame + sc->set.interval;
}

}  // namespace

void selfcheck_set_resume(void (*resume)(uint32_t pc)) { resume_hook = resume != nullptr ? resume : resume_in_run_loop; }

void selfcheck_register_session_flags() {
    session_flag_hooks.selfcheck_active = selfcheck_active;
    session_flag_hooks.selfcheck_resimulating = selfcheck_resimulating;
    session_flag_hooks.selfcheck_in_window = selfcheck_in_window;
}

void selfcheck_init(CpuState* cpu, uint32_t bios, uint32_t entry) {
    // Comes before the early returns, so the flag hooks are in place even when the check stays
    // off; with sc null they answer false.
    selfcheck_register_session_flags();
    const char* on = std::getenv("PSX_RB_SELFCHECK");
    if (on == nullptr || on[0] == 0 || on[0] == '0') return;
    if (!hle_scheduler_enabled()) {
        std::fputs("kestrelix: selfcheck disabled — requires the HLE scheduler (rewind longjmp)\n", stderr);
        return;
    }
    if (sc == nullptr) sc = new SelfCheck();
    *sc = SelfCheck();
    Settings& s = sc->set;
    s.interval = setting("PSX_RB_SELFCHECK_INTERVAL", 600, 120, 1000000);
    s.span = setting("PSX_RB_SELFCHECK_SPAN", 32, 4, kSpanMax);
    s.fault = setting("PSX_RB_SELFCHECK_FAULT", 0, 0, 1);
    s.prime = setting("PSX_RB_SELFCHECK_PRIME", 1, 0, 4);
    s.mash = setting("PSX_RB_SELFCHECK_MASH", 0, 0, 1);
    s.rate = setting("PSX_RB_SELFCHECK_MASH_RATE", 75, 1, 100);
    s.seed = setting("PSX_RB_SELFCHECK_MASH_SEED", 12648430, 1, 4294967295u);
    sc->cpu = cpu;
    sc->bios = bios;
    sc->entry = entry;
    // An absolute frame number, like every later value of next_window, not a distance from now.
    sc->next_window = 900;
    sc->mash_state = s.seed;
    clear_pads();
    sc->state = kArmed;
    if (idle_skip_enabled()) {
        idle_skip_set_enabled(0);
        std::fputs("kestrelix: selfcheck — idle_skip forced off\n", stderr);
    }
    std::fprintf(stderr, "kestrelix: selfcheck enabled interval=%u span=%u fault=%d prime=%u mash=%d rate=%u seed=%u\n",
                 s.interval, s.span, static_cast<int>(s.fault), s.prime, static_cast<int>(s.mash), s.rate, s.seed);
}

bool selfcheck_active() { return sc != nullptr && sc->state != kOff; }
bool selfcheck_window_open() { return sc != nullptr && sc->state >= kWaitSnap; }
// Already true while recording, not just in the replays, so code that asks this flag gets the same
// answer in the live frames and in the replays they are compared with.
bool selfcheck_resimulating() { return sc != nullptr && sc->state >= kRecording; }
bool selfcheck_in_window() { return selfcheck_resimulating(); }
// Covers the wait before a restore as well as the replayed frames themselves.
bool selfcheck_replaying() { return sc != nullptr && sc->state >= kWaitRestore; }

void selfcheck_set_pad_sample(int port, uint16_t buttons, const uint8_t axes[4], uint8_t type) {
    // Samples count only until the recording ends. During a replay the input comes from the live
    // records, and a fresh sample must not mix with it.
    if (sc == nullptr || port < 0 || port > 7 || (sc->state != kWaitSnap && sc->state != kRecording)) return;
    NetplayPadRecord& p = sc->pads[port];
    p.buttons = buttons;
    // Without axes the record keeps what it had: the neutral values, or those of an earlier sample
    // in the same frame.
    if (axes != nullptr) std::memcpy(p.axes, axes, 4);
    p.type = type;
    p.valid = 1;
}

void selfcheck_abort(const char* reason) {
    if (sc == nullptr) return;
    std::fprintf(stderr, "kestrelix: selfcheck win#%u aborted (%s)\n", sc->window, reason);
    sc->restore_at_vblank = false;
    sc->priming = false;
    window_done();
}

// Prints saved/current pairs and stops at twelve, so n=12 with the trailing dots means twelve or
// more registers differ, not exactly twelve.
void selfcheck_gpr_diff(const uint32_t saved[32], const CpuState* cpu, const char* label) {
    std::string entries;
    int n = 0;
    for (int r = 0; r < 32 && n < 12; r++) {
        if (saved[r] == cpu->gpr[r]) continue;
        char e[40];
        std::snprintf(e, sizeof e, "%sr%d=%08x/%08x", n == 0 ? "" : " ", r, saved[r], cpu->gpr[r]);
        if (entries.size() + std::strlen(e) < 512) entries += e;
        n++;
    }
    std::fprintf(stderr, "kestrelix: selfcheck %s gpr_diff n=%d %s%s\n", label, n, n == 0 ? "(none)" : entries.c_str(),
                 n >= 12 ? " ..." : "");
}

// Gives the verdict after the third counted replay; sc must exist. Warm mismatches alone make a
// FAIL. Cold and drift counts are printed for information, so a window with cold 3/32 and warm
// 0/32 still passes.
void selfcheck_report() {
    SelfCheck& s = *sc;
    char drift[192];
    if (s.drift != 0)
        std::snprintf(drift, sizeof drift, "restore-drift %u/%u (first idx=%u parts=%s)", s.drift, s.set.span,
                      s.drift_first, s.drift_parts);
    else
        std::snprintf(drift, sizeof drift, "restore-drift 0/%u", s.set.span);
    if (s.warm != 0)
        std::fprintf(stderr,
                     "kestrelix: selfcheck win#%u FAIL warm-resim(#2vs#3) mismatched=%u/%u first_idx=%u; "
                     "cold(#1vs#2) mismatched=%u/%u first_idx=%u; %s (pass=%u fail=%u)",
                     s.window, s.warm, s.set.span, s.warm_first, s.cold, s.set.span, s.cold_first, drift, s.passes,
                     ++s.failures);
    else
        std::fprintf(stderr,
                     "kestrelix: selfcheck win#%u PASS warm-resim(#2vs#3) %u/%u; cold(#1vs#2) mismatched=%u/%u; %s "
                     "(pass=%u fail=%u)",
                     s.window, s.set.span, s.set.span, s.cold, s.set.span, drift, ++s.passes, s.failures);
    if (s.set.mash != 0) std::fprintf(stderr, " mash_edges=%u", s.mash_edges);
    std::fputs("\n", stderr);
    // Must follow the prints, because passes and failures are incremented inside their argument
    // lists. The first three totals add up over the session, while the mismatch counts belong to
    // this window. Aborted windows count in windows but in neither result.
    last_totals = {s.windows, s.passes, s.failures, s.cold, s.warm, s.drift, s.cold_first, s.warm_first};
}

void selfcheck_window(int hold) {
    if (sc == nullptr || sc->state == kOff) return;
    SelfCheck& s = *sc;
    // The check gives way to a real session: the snapshot is released and the state goes to kOff,
    // so later calls return at once.
    if (netplay_active()) {
        std::fputs("kestrelix: selfcheck off (netplay active)\n", stderr);
        free_blob();
        to_state(kOff);
        return;
    }
    if (s.state == kReplaying) cpu_clear_restore_pending();
    // selfcheck_snap_load sets this back to boundary, so a replay walks the same numbers as the
    // recording. With boundary 1000 and span 32, the recording and each replay run from 1001 to
    // 1032, and at interval 600 the next window is due at 1632.
    s.frame++;
    CpuState* cpu = s.cpu != nullptr ? s.cpu : run_loop_cpu();
    switch (s.state) {
    case kArmed:
        // A condition that fails here only delays the window: next_window stays put, and the
        // window opens on the first frame where all of them hold.
        if (hold == 0 && s.frame >= s.next_window && dispatch_game_entry_reached() != 0 && gpu_display_is_24bit() == 0 &&
            !savestate_request_pending()) {
            s.window++;
            s.windows++;
            clear_pads();
            to_state(kWaitSnap);
        }
        break;
    case kWaitSnap:
        // Repeated on each waiting frame, so input from before the snapshot does not pile up into
        // the first recorded frame.
        clear_pads();
        if (s.frame > s.deadline) selfcheck_abort("no BB-edge save opportunity");
        break;
    case kRecording: {
        if (savestate_request_pending()) {
            selfcheck_abort("user savestate during record");
            break;
        }
        // The snapshot's own frame is not recorded. The first call after it sees boundary + 1 and
        // fills index 0; with a span of 32, the call at boundary + 32 fills index 31 and ends the
        // recording.
        const uint64_t i = s.frame - s.boundary - 1;
        if (i < s.set.span) {
            FrameDigest& d = s.live[i];
            std::memcpy(d.pads, s.pads, sizeof d.pads);
            rollback_digest_frame(cpu, &d);
        }
        // A port that gets no sample in the next frame must read as neutral instead of repeating
        // this frame's buttons.
        clear_pads();
        if (i + 1 >= s.set.span) {
            // With prime at 0 the first restore starts counted replay 1 directly. Otherwise that
            // many uncompared replays run first, and pass stays 0 during them.
            s.pass = 0;
            s.prime_left = s.set.prime;
            s.priming = s.set.prime != 0;
            to_state(kWaitRestore);
            s.restore_at_vblank = true;
        }
        break;
    }
    case kWaitRestore:
        if (s.frame > s.deadline) selfcheck_abort("no BB-edge load opportunity");
        break;
    case kReplaying: {
        if (savestate_request_pending()) {
            selfcheck_abort("user savestate during replay");
            break;
        }
        // Counts from 0 again after each restore, so it picks the live record with the same place
        // in the window.
        const uint32_t i = s.index++;
        if (i >= s.set.span) break;
        // The recorded pads go in before the digest is taken, and ports that had no sample while
        // recording are left alone.
        for (int port = 0; port < 8; port++) {
            const NetplayPadRecord& p = s.live[i].pads[port];
            if (p.valid != 0) apply_remote_pad_state(port, &p);
        }
        FrameDigest d{};
        rollback_digest_frame(cpu, &d);
        const bool last = i + 1 == s.set.span;
        // Priming replays run the same frames and input but skip every comparison. With prime at
        // 2, the end of the first leaves 1 and asks for another restore; the end of the second
        // clears priming, and the next restore begins counted pass 1.
        if (s.priming) {
            if (last) {
                if (--s.prime_left > 0) {
                    std::fprintf(stderr, "kestrelix: selfcheck win#%u ambient-prime pass done (%u left)\n", s.window,
                                 s.prime_left);
                } else {
                    std::fprintf(stderr, "kestrelix: selfcheck win#%u ambient-prime done — starting counted resims\n",
                                 s.window);
                    s.priming = false;
                    s.pass = 0;
                }
                to_state(kWaitRestore);
                s.restore_at_vblank = true;
            }
            break;
        }
        char parts[128];
        if (s.pass == 1) {
            std::memcpy(d.pads, s.live[i].pads, sizeof d.pads);
            // The counter rises only on a mismatch, and the comparison with 0 lets just the first
            // one be noted: with differences at indexes 5 and 9, drift ends at 2 and drift_first
            // at 5. cold and warm count the same way.
            if (selfcheck_digest_parts(&d, &s.live[i], parts, sizeof parts) != 0 && s.drift++ == 0) {
                s.drift_first = i;
                std::snprintf(s.drift_parts, sizeof s.drift_parts, "%s", parts);
            }
            s.prev[i] = d;
            save_frame(i, cpu);
        } else if (s.pass == 2) {
            if (selfcheck_digest_parts(&d, &s.prev[i], parts, sizeof parts) != 0 && s.cold++ == 0) {
                s.cold_first = i;
                std::fprintf(stderr, "kestrelix: selfcheck win#%u COLD idx=%u parts=%s raw_pc=%08x/%08x\n", s.window,
                             i, parts, s.saved_pc[i], cpu->pc);
                char label[64];
                std::snprintf(label, sizeof label, "win#%u cold idx=%u", s.window, i);
                selfcheck_gpr_diff(s.saved_gpr[i], cpu, label);
            }
            std::memcpy(d.pads, s.prev[i].pads, sizeof d.pads);
            // Pass 2 overwrites the results of pass 1, so pass 3 is compared with a replay that
            // was itself preceded by a counted replay.
            s.prev[i] = d;
            save_frame(i, cpu);
        } else if (s.pass == 3) {
            if (selfcheck_digest_parts(&d, &s.prev[i], parts, sizeof parts) != 0) {
                const FrameDigest& r = s.prev[i];
                // The printed d_cyc is an unsigned difference read as signed, so a replay that is
                // 30 cycles behind shows as -30.
                const uint64_t cyc = cycles_now();
                std::fprintf(stderr,
                             "kestrelix: selfcheck win#%u DIVERGE idx=%u parts=%s core=%08x/%08x ram=%08x/%08x "
                             "cpu=%08x/%08x clk=%08x/%08x av=%08x/%08x cd=%08x/%08x sioT=%08x/%08x cyc=%llu/%llu "
                             "d_cyc=%lld csv=%u/%u host_f=%llu raw_pc=%08x/%08x\n",
                             s.window, i, parts, r.cpu[kDigCore], d.cpu[kDigCore], r.cpu[kDigRam], d.cpu[kDigRam],
                             r.cpu[kDigCpu], d.cpu[kDigCpu], r.cpu[kDigClk], d.cpu[kDigClk], r.av, d.av, r.cd, d.cd,
                             r.sio[3], d.sio[3], static_cast<unsigned long long>(s.saved_cycles[i]),
                             static_cast<unsigned long long>(cyc),
                             static_cast<long long>(cyc - s.saved_cycles[i]), 0u, 0u,
                             static_cast<unsigned long long>(s.frame), s.saved_pc[i], cpu->pc);
                // Every mismatching frame gets its DIVERGE line, but the register list is printed
                // for the first one alone, since later frames tend to inherit its differences.
                if (s.warm++ == 0) {
                    s.warm_first = i;
                    char label[64];
                    std::snprintf(label, sizeof label, "win#%u idx=%u", s.window, i);
                    selfcheck_gpr_diff(s.saved_gpr[i], cpu, label);
                }
            }
        }
        if (!last) break;
        if (s.pass == 1 && s.set.fault != 0) {
            // Flips one bit of the stored RAM digest in the middle frame, index 16 for a span of
            // 32, to give pass 2 a known difference to find. The emulated RAM is untouched, and
            // pass 2 replaces the entry, so the change does not reach the warm comparison.
            const uint32_t at = s.set.span / 2;
            s.prev[at].cpu[kDigRam] ^= 1u;
            std::fprintf(stderr, "kestrelix: selfcheck win#%u fault injected idx=%u\n", s.window, at);
        }
        // The same blob serves every restore, which is why it is kept until window_done.
        if (s.pass < 3) {
            to_state(kWaitRestore);
            s.restore_at_vblank = true;
        } else {
            selfcheck_report();
            window_done();
        }
        break;
    }
    default: break;
    }
}

void selfcheck_snap_save(CpuState* cpu, uint32_t hint_pc) {
    if (sc == nullptr || (sc->state != kWaitSnap && sc->state != kWaitRestore) || netplay_active()) return;
    SelfCheck& s = *sc;
    if (s.state == kWaitRestore) {
        // While restore_at_vblank is set, the restore is left to selfcheck_vblank_restore, and
        // this safe point does nothing.
        if (!s.restore_at_vblank) selfcheck_snap_load(cpu, "poll");
        return;
    }
    // Tried in order, and the first address that qualifies wins: the caller's hint, the resume
    // address of a pending exception, the compiled block's address, the return address register,
    // then the current pc.
    const uint32_t candidates[] = {hint_pc, exc_resume_site() ? exc_pending_resume_pc() : 0u, exc_compiled_pc(),
                                   cpu->gpr[31], cpu->pc};
    uint32_t pc = 0;
    for (uint32_t c : candidates)
        if (qualifies(c)) {
            pc = c;
            break;
        }
    // Zero can stand for "none found" because qualifies rejects it: its physical address lies
    // below 0x1000. The state stays kWaitSnap, so a later safe point can try again until the
    // deadline.
    if (pc == 0) return;
    // The chosen address goes into a copy, so the snapshot resumes there while the running CPU
    // keeps its own pc.
    CpuState copy = *cpu;
    copy.pc = pc;
    free_blob();
    if (!savestate_write_snapshot(&copy, s.bios, s.entry, &s.blob, &s.blob_size)) {
        selfcheck_abort("snap save failed");
        return;
    }
    s.boundary = s.frame;
    // Kept beside the blob and put back by hand after each load, so the replays start at the same
    // point of the vertical blank cycle.
    s.boundary_phase = video_timing.vblank_phase;
    to_state(kRecording);
    std::fprintf(stderr, "kestrelix: selfcheck win#%u snap boundary=%llu pc=0x%08x bytes=%zu span=%u csv=%u host_f=%llu%s\n",
                 s.window, static_cast<unsigned long long>(s.boundary), pc, s.blob_size, s.set.span, 0u,
                 static_cast<unsigned long long>(s.frame), pc != hint_pc ? " (picked)" : "");
}

void selfcheck_vblank_restore(CpuState* cpu) {
    if (sc != nullptr && sc->state == kWaitRestore && sc->restore_at_vblank && !netplay_active())
        selfcheck_snap_load(cpu, "present");
}

void selfcheck_snap_load(CpuState* cpu, const char* via) {
    if (sc == nullptr) return;
    SelfCheck& s = *sc;
    if (cpu == nullptr) return selfcheck_abort("load with null cpu");
    if (s.blob == nullptr) return selfcheck_abort("no snap blob");
    s.restore_at_vblank = false;
    std::fprintf(stderr,
                 "kestrelix: selfcheck win#%u load ambient pre pass=%d via=%s dirty_resume=%08x irq_resume=%08x "
                 "irq_chk_pc=%08x irq_chk_cyc=%llu tot_chk=%llu fast_m=%u code_gen=%u stores=%llu irqctx=%llu "
                 "ls_sup=%d ls_mode=%d idle_skip=%d ovl=%d txt_div=%u kb_clean=%llu kb_mism=%llu\n",
                 s.window, static_cast<int>(s.pass), via, 0u, 0u, 0u, 0ull, 0ull, 0u, 0u, 0ull, 0ull, 0, 0,
                 idle_skip_enabled(), 0, 0u, 0ull, 0ull);
    if (!savestate_load_image(s.blob, s.blob_size, s.bios, s.entry, cpu)) return selfcheck_abort("snap load failed");
    // These steps follow the load because they bring the scheduler, the exception state and the
    // rest of the machine in line with the restored image. An abort above leaves them undone.
    sched_resync(cpu);
    exc_reset_soft();
    restage_after_state_load();
    video_timing.vblank_phase = s.boundary_phase;
    s.frame = s.boundary;
    s.index = 0;
    if (s.priming) {
        to_state(kReplaying);
        std::fprintf(stderr, "kestrelix: selfcheck win#%u ambient-prime begin pc=0x%08x span=%u via=%s\n", s.window,
                     cpu->pc, s.set.span, via);
    } else {
        // pass is 0 only at the first counted replay, so the counts start clean there and then
        // gather over all three.
        if (s.pass == 0) {
            s.cold = s.warm = s.drift = 0;
            s.cold_first = s.warm_first = s.drift_first = 0;
            s.drift_parts[0] = 0;
        }
        s.pass++;
        to_state(kReplaying);
        FrameDigest d{};
        rollback_digest_frame(cpu, &d);
        const uint64_t cyc = cycles_now();
        if (s.pass == 1) {
            // Taken before any replayed frame runs. If a later pass differs from this, the restore
            // itself gave another machine state; if it matches and the frames still differ, the
            // difference arose while running.
            s.post_load = d;
            std::memcpy(s.post_gpr, cpu->gpr, sizeof s.post_gpr);
            s.post_pc = cpu->pc;
            s.post_cycles = cyc;
            std::fprintf(stderr,
                         "kestrelix: selfcheck win#%u replay#1 begin pc=0x%08x span=%u post_load core=%08x ram=%08x "
                         "cpu=%08x clk=%08x cyc=%llu host_f=%llu ovl=%d freeze=%d\n",
                         s.window, cpu->pc, s.set.span, d.cpu[kDigCore], d.cpu[kDigRam], d.cpu[kDigCpu],
                         d.cpu[kDigClk], static_cast<unsigned long long>(cyc), static_cast<unsigned long long>(s.frame),
                         0, 0);
        } else {
            char parts[128];
            const bool differ = selfcheck_digest_parts(&d, &s.post_load, parts, sizeof parts) != 0;
            const FrameDigest& r = s.post_load;
            std::fprintf(stderr,
                         "kestrelix: selfcheck win#%u replay#%d begin pc=0x%08x span=%u post_load %s parts=%s "
                         "core=%08x/%08x ram=%08x/%08x cpu=%08x/%08x clk=%08x/%08x cyc=%llu/%llu host_f=%llu/%llu "
                         "ovl=%d freeze=%d\n",
                         s.window, static_cast<int>(s.pass), cpu->pc, s.set.span, differ ? "MISMATCH" : "MATCH",
                         differ ? parts : "-", r.cpu[kDigCore], d.cpu[kDigCore], r.cpu[kDigRam], d.cpu[kDigRam],
                         r.cpu[kDigCpu], d.cpu[kDigCpu], r.cpu[kDigClk], d.cpu[kDigClk],
                         static_cast<unsigned long long>(s.post_cycles), static_cast<unsigned long long>(cyc),
                         static_cast<unsigned long long>(s.boundary), static_cast<unsigned long long>(s.frame), 0, 0);
            char label[64];
            if (differ) {
                std::snprintf(label, sizeof label, "win#%u post_load", s.window);
                selfcheck_gpr_diff(s.post_gpr, cpu, label);
            } else if (std::memcmp(s.post_gpr, cpu->gpr, sizeof s.post_gpr) != 0) {
                // The digests agree but the raw registers do not, so the difference is printed
                // under its own label instead of passing unnoticed.
                std::snprintf(label, sizeof label, "win#%u post_load_gpr", s.window);
                selfcheck_gpr_diff(s.post_gpr, cpu, label);
            }
            if (s.post_pc != cpu->pc)
                std::fprintf(stderr, "kestrelix: selfcheck win#%u post_load PC 0x%08x vs 0x%08x\n", s.window,
                             s.post_pc, cpu->pc);
        }
    }
    // Must stay last: the run loop's resume does not return, so the state, frame and index have to
    // be stored before it.
    resume_hook(cpu->pc);
}

// Makes repeatable random input for the live frames. It returns false and leaves the buttons alone
// once the recording ends, because the replays use the recorded pads.
bool selfcheck_mash(uint16_t* buttons) {
    if (sc == nullptr || sc->set.mash == 0 || sc->state < kArmed || sc->state > kRecording || buttons == nullptr)
        return false;
    SelfCheck& s = *sc;
    // One draw per frame: further calls in the same frame get the same value and do not advance
    // the random sequence.
    if (s.mash_frame != s.frame) {
        s.mash_frame = s.frame;
        static const uint16_t kBits[12] = {4, 6, 7, 5, 12, 13, 14, 15, 10, 11, 8, 9};
        uint16_t value = s.mash_value;
        if (s.mash_hold > 0) {
            s.mash_hold--;
        } else {
            const uint32_t f = xorshift(s.mash_state);
            uint32_t h = xorshift(f);
            // For a press, this also sets how many buttons are drawn: one for 0, two for 1, three
            // for 2. Repeated draws may hit the same button. For a frame without a press, it is
            // the number of extra neutral frames.
            s.mash_hold = h % 3;
            value = 0xFFFF;
            if (f % 100 < s.set.rate) {
                uint32_t r = xorshift(h);
                uint32_t mask = 1u << kBits[r % 12];
                if (s.mash_hold >= 1) {
                    r = xorshift(r);
                    mask |= 1u << kBits[r % 12];
                }
                if (s.mash_hold == 2) {
                    r = xorshift(r);
                    mask |= 1u << kBits[r % 12];
                }
                const uint32_t u = xorshift(r);
                // Start is missing from the table and drawn apart, for 8 of the 100 possible
                // remainders, so it comes up less often than the rest.
                if (u % 100 <= 7) mask |= 1u << 3;
                h = xorshift(u);
                // Replaces the earlier hold with 1 to 3 further frames, so a press lasts two to
                // four frames in all.
                s.mash_hold = h % 3 + 1;
                // Pad bits are active low: a mask of 0x4010 gives 0xBFEF, with bits 4 and 14
                // pressed.
                value = static_cast<uint16_t>(~mask);
            }
            // Carrying on from the last draw makes the sequence depend on the seed and the
            // settings alone.
            s.mash_state = h;
        }
        // Counts changes of the whole button word, so a release counts as well as a press.
        if (value != s.mash_value) s.mash_edges++;
        s.mash_value = value;
    }
    *buttons = s.mash_value;
    return true;
}

SelfcheckTotals selfcheck_totals() { return last_totals; }

void selfcheck_set_next_window(uint64_t frame) {
    if (sc != nullptr) sc->next_window = frame;
}

void selfcheck_reset() {
    delete sc;
    sc = nullptr;
    last_totals = {};
    // A test's own resume function must not stay in force for the next run.
    resume_hook = resume_in_run_loop;
}
