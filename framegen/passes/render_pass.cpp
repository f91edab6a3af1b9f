// The render-pass runner: argument and refusal checks, the renderer's open
// and close, checkpoint, the guarded call of the guest work, restore,
// verification, fault counting and statistics.
#include "framegen/passes/render_pass.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/cpu/cpu_state.h"
#include "core/dma/dma.h"
#include "core/exc/exceptions.h"
#include "core/mem/bus.h"
#include "core/mem/regions.h"
#include "core/cpu/interp/interpreter.h"
#include "core/mem/track/journal.h"
#include "core/time/clock.h"
#include "framegen/neighbours.h"
#include "framegen/passes/checkpoint.h"
#include "framegen/passes/frame_trace.h"
#include "framegen/passes/pass_internal.h"
#include "framegen/stereo/stereo_pairs.h"
#include "gpu/record/gpu_probes.h"
#include "gte/transform.h"
#include "gte/widescreen/widescreen.h"

namespace {

// The one runner state of the program, handed out by pass_runner() to the checkpoint, the stereo
// pairs and the debug replies. It has no lock here, and a single instance is enough because
// pass_refusal_reason turns away a pass while another is running.
PassRunnerState runner;
// Only the pointer is kept, so the installed table has to outlive its use. A pass opens, closes
// and reads its counters through it, so it must not be swapped between begin and end.
const PassRendererOps* renderer = nullptr;
// The bus counts dropped stores for the whole run; the statistics count
// from the session's start.
uint64_t dropped_base[kDropCount];
TimingRecord pass_timing{};
// Start tick of each stage, with 0 meaning not started.
uint64_t stage_start[kTraceStages];

// Only the first character counts: unset, empty, "0" and "01" are off, while "1" and "false" are
// on.
bool env_on(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && v[0] != 0 && v[0] != '0';
}

int renderer_code(int cls) { return renderer && renderer->unavailable ? renderer->unavailable(cls) : 1; }

// Smoothed mean that gives the newest sample a tenth of the weight. An average of 0 stands for no
// sample yet, so the first one is taken whole: 10 then 20 gives 0.1 * 20 + 0.9 * 10 = 11.
void average(double& avg, double sample) { avg = avg == 0 ? sample : 0.1 * sample + 0.9 * avg; }

// Copies the whole current record into last_failure, so whatever should show up there must be
// filled in before the call.
void refuse(const char* reason, uint32_t status) {
    runner.current.reason = reason;
    runner.current.status = status;
    runner.stats.last_failure = runner.current;
    runner.stats.has_failure = true;
}

// Counts a rolled back pass and prints only the first four. The fault limit is tested here and
// nowhere else, so it takes effect at a rollback. vram_leaks grows by the leaks of a pass, not by
// one, so a single pass can reach the limit; otherwise 5 leaks, 2 watchdog stops and 1 device read
// add up to 8.
void rollback_report(const char* reason) {
    RenderPassStats& s = runner.stats;
    ++s.aborted;
    if (s.aborted <= 4) {
        const bool list = s.last_abort_detail[0] != 0;
        std::printf("kestrelix: render pass rolled back (%s%s%s)\n", reason, list ? "; restored skipped exits: " : "",
                    list ? s.last_abort_detail : "");
    }
    // Cleared even when nothing was printed, or a later report would list the exits restored for
    // this one.
    s.last_abort_detail[0] = 0;
    if (s.vram_leaks + s.watchdog + s.device_reads >= 8 && !s.disabled) {
        s.disabled = 1;
        std::printf("kestrelix: render passes disabled for this session after %u faults\n", 8u);
    }
}

}  // namespace

PassRunnerState& pass_runner() { return runner; }

void pass_renderer_install(const PassRendererOps* ops) { renderer = ops; }
const PassRendererOps* pass_renderer() { return renderer; }

// Ticks are nanoseconds of the steady clock, so differences stay valid when the system time is
// changed; the helpers below divide by 1e6 for milliseconds and by 1000 for microseconds.
uint64_t pass_ticks_now() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}
double pass_ms_since(uint64_t start) { return static_cast<double>(pass_ticks_now() - start) / 1e6; }
uint64_t pass_clock_ms() { return pass_ticks_now() / 1000000; }
double pass_ticks_to_us(uint64_t ticks) { return static_cast<double>(ticks) / 1000.0; }

// Returns normally when nothing is armed, so callers must cope with coming back. It disarms before
// jumping, so a second call during the cleanup cannot enter the abort branch again.
void pass_abort_jump() {
    if (!runner.abort_armed) return;
    runner.abort_armed = false;
    std::longjmp(runner.abort_point, 1);
}

int pass_verify_enabled() {
    // Read once at the first call; changing the variable later has no effect in this process.
    static const int on = env_on("PSX_RENDER_PASS_VERIFY") ? 1 : 0;
    return on;
}

// The first match wins, so the order decides which code is reported. Code 3 is the fault limit, 4
// a mode that rules the class out, 5 fast-forward, then whatever the renderer answers, and last 6
// for a moment that is merely busy. Class 2 needs netplay, class 3 needs its absence, and classes
// 0 and 1 run under netplay only when sharing is allowed.
int pass_refusal_reason(int cls) {
    if (runner.stats.disabled) return 3;
    const bool netplay = netplay_active();
    if (cls == 2 && !netplay) return 4;
    if (cls == 3 && netplay) return 4;
    if ((cls == 0 || cls == 1) && netplay && !runner.shared) return 4;
    if (netplay_resimulating() || selfcheck_resimulating() || rewind_menu_open() || journal_recording() ||
        journal_replaying() || guest_clock.override_active)
        return 4;
    if (host_fast_forward_active()) return 5;
    if (const int code = renderer_code(cls)) return code;
    if (runner.running || guest_clock.budget_active || exc_in_handler() || dma_active_depth > 0) return 6;
    return 0;
}

int pass_refusal_reason_default() { return pass_refusal_reason(0); }
int local_view_refusal_reason() { return pass_refusal_reason(2); }
// An open pair answers 6 here to outside callers. render_pass_run asks pass_refusal_reason
// directly instead, since the pair's own eyes would otherwise be refused.
int stereo_refusal_status() { return runner.pair_in_progress ? 6 : pass_refusal_reason(1); }

// Asks the renderer's planner for phases and returns how many it wrote. Any earlier admission is
// dropped first, even if this request is then turned down. Spans of 1 to 8 frames and leads of 0
// to 8 are accepted.
uint32_t pass_plan_admit(uint32_t span_frames, uint32_t lead_frames, uint32_t* phases_out, uint32_t capacity) {
    runner.plan_admitted = false;
    if (span_frames == 0 || span_frames > 8 || lead_frames > 8 || !phases_out || capacity == 0 ||
        pass_refusal_reason(0) != 0)
        return 0;
    uint32_t wanted = 0;
    const uint32_t n = renderer && renderer->plan ? renderer->plan(span_frames, lead_frames, phases_out, capacity, &wanted)
                                                  : 0;
    runner.stats.wanted += wanted;
    ++runner.stats.plans;
    runner.stats.planned += n;
    if (n > 0) {
        // A new epoch also ends backup reuse, because the epoch stored by the previous pass no
        // longer matches.
        ++runner.plan_epoch;
        runner.plan_admitted = true;
        runner.admitted_span = span_frames;
    } else if (wanted > 0) {
        // Counts plans where phases were wanted but none was granted; a plan that wanted nothing
        // is not a refusal.
        ++runner.stats.refused;
    }
    return n;
}

void pass_allow_shared(int on) { runner.shared = on != 0; }
int pass_allow_shared_get() { return runner.shared ? 1 : 0; }
int pass_local_viewport_active() { return runner.local_viewport ? 1 : 0; }
int pass_running() { return runner.running ? 1 : 0; }

void pass_stats_copy(RenderPassStats* out) {
    if (!out) return;
    *out = runner.stats;
    // The drop counts are worked out only in the copy; runner.stats.dropped is not updated here.
    for (uint32_t c = 0; c < kDropCount; ++c) out->dropped[c] = bus_resim_class_count(c) - dropped_base[c];
}

void pass_stage_begin(int index) {
    if (runner.running && index >= 0 && index < kTraceStages) stage_start[index] = pass_ticks_now();
}

// Adds the time since the matching begin to the open trace record, cut to whole microseconds (1999
// ns counts as 1). An end without a begin does nothing, and clearing the start keeps a second end
// from counting the same time twice.
void pass_stage_end(int index) {
    if (!runner.running || index < 0 || index >= kTraceStages || stage_start[index] == 0) return;
    frame_trace_add_stage(index, static_cast<uint64_t>(pass_ticks_to_us(pass_ticks_now() - stage_start[index])));
    stage_start[index] = 0;
}

// Starts a session afresh. Zeroing the statistics also lifts the fault limit's disabled state, and
// the drop bases are taken again so the session's counts start from 0.
void render_pass_reset() {
    render_pass_pgxp_set(0);
    runner.shared = false;
    runner.stats = RenderPassStats{};
    for (uint32_t c = 0; c < kDropCount; ++c) dropped_base[c] = bus_resim_class_count(c);
    runner.plan_admitted = false;
    runner.device_read = false;
    runner.pair_in_progress = false;
    runner.current = RenderPassResult{};
    runner.prev_valid = false;
    frame_trace_init_from_env();
    frame_trace_set_clock(pass_clock_ms);
    frame_trace_clear();
    stereo_pairs_reset();
    if (renderer && renderer->stereo_reset) renderer->stereo_reset();
}

int render_pass_plain(CpuState* cpu, const RenderPassArgs* args, RenderPassCallback callback, void* user) {
    return render_pass_run(cpu, args, callback, user, -1);
}

int render_pass_local_view(CpuState* cpu, const RenderPassArgs* args, RenderPassCallback callback, void* user) {
    ++runner.stats.local_attempts;
    // The 16-bit fields are widened to int before the sum, so it cannot wrap: x 1000 with w 100
    // gives 1100 and is refused.
    if (!args || args->struct_size < 16 || args->x + args->w > 1024 || args->y + args->h > 512) {
        ++runner.stats.argument_refused;
        refuse("arguments", static_cast<uint32_t>(pass_refusal_reason(2)));
        return 0;
    }
    // Works on a copy so that the caller's record keeps its alpha.
    RenderPassArgs copy = *args;
    copy.alpha_q16 = 0;
    return render_pass_run(cpu, &copy, callback, user, -2);
}

// Runs one pass from open to restore and returns 1 only if its image was kept. Kind -1 is the
// plain pass, -2 the local view, 0 and 1 the stereo eyes, 2 and 3 the halves of a local pair; for
// the last four kind & 1 is the eye. Once the renderer has opened, every way out has to close it,
// and once the checkpoint exists, restore it too.
int render_pass_run(CpuState* cpu, const RenderPassArgs* args, RenderPassCallback callback, void* user, int kind) {
    RenderPassStats& s = runner.stats;
    StereoPairStats& st = stereo_stats_ref();
    // 1. A fresh record.
    runner.current = RenderPassResult{};
    // Counted before any check, so refused calls get an attempt number as well.
    ++s.pass_attempts;
    runner.current.attempt = s.pass_attempts;
    runner.current.plan = runner.plan_epoch;
    runner.current.guest_cycle = sched_current_cycle();
    std::memset(stage_start, 0, sizeof stage_start);
    const int cls = kind == -1 ? 0 : kind == -2 ? 2 : kind <= 1 ? 1 : 3;
    const bool eye_pass = kind >= 0;
    // 2. Arguments.
    if (args) {
        runner.current.struct_size = args->struct_size;
        // A shorter record has only its size noted; the other fields are read once the size says
        // they are there.
        if (args->struct_size >= 16) {
            runner.current.alpha_q16 = args->alpha_q16;
            runner.current.x = args->x;
            runner.current.y = args->y;
            runner.current.w = args->w;
            runner.current.h = args->h;
        }
    }
    if (!args || args->struct_size < 16 || !callback || !cpu || args->w == 0 || args->h == 0 ||
        (kind == -1 && (args->alpha_q16 == 0 || args->alpha_q16 > 65535))) {
        ++s.argument_refused;
        // The status tells whether a pass could have started anyway: 0 means that only the
        // arguments stood in the way.
        refuse("arguments", static_cast<uint32_t>(pass_refusal_reason(cls)));
        return 0;
    }
    // 3. Refusal.
    if (const int code = pass_refusal_reason(cls)) {
        ++s.status_refused;
        refuse("status", static_cast<uint32_t>(code));
        return 0;
    }
    // 4. Start time.
    const uint64_t t_start = pass_ticks_now();
    // 5. Trace counters before the pass.
    const bool traced = frame_trace_is_open() && eye_pass && !runner.readback_mode;
    uint32_t prims0 = 0, tex0 = 0;
    uint64_t bytes0 = 0;
    if (traced && renderer && renderer->scene_counters) renderer->scene_counters(&prims0, &tex0, &bytes0);
    // 6. Backup reuse.
    const uint64_t cycle0 = sched_current_cycle();
    // The renderer may keep its backup only if nothing moved since the last pass: same plan epoch,
    // same guest cycle, same store count. The first plain pass after an admission starts anew,
    // while the later ones of that plan may reuse, as plan_admitted is false by then. A kept local
    // view rules reuse out for the pass after it.
    const bool reuse = runner.prev_valid && runner.prev_epoch == runner.plan_epoch && runner.prev_cycle == cycle0 &&
                       runner.prev_stores == bus_store_count && !(kind == -1 && runner.plan_admitted) && kind != -2 &&
                       !runner.prev_local_kept;
    // 7. Open the pass in the renderer.
    const RenderPassArgs& a = *args;
    // Stays 0 without a renderer or without the entry for this kind, which ends as a refused
    // begin. Past that check renderer is known not to be null, so the code below tests only its
    // single entries.
    int opened = 0;
    if (renderer) {
        if (kind >= 2 && renderer->local_pair_begin)
            opened = renderer->local_pair_begin(a.x, a.y, a.w, a.h, reuse);
        else if (kind == -2 && renderer->local_view_begin)
            opened = renderer->local_view_begin(a.x, a.y, a.w, a.h);
        else if (kind == -1 && renderer->pass_begin)
            opened = renderer->pass_begin(a.x, a.y, a.w, a.h, runner.plan_admitted, runner.admitted_span, reuse);
        else if (eye_pass && renderer->stereo_begin)
            opened = renderer->stereo_begin(a.x, a.y, a.w, a.h, reuse);
    }
    if (!opened) {
        if (renderer && renderer->begin_diag) renderer->begin_diag(&runner.current.gl);
        ++s.begin_refused;
        refuse(runner.current.gl.reason ? runner.current.gl.reason : "gl_begin", runner.current.gl.status);
        return 0;
    }
    // 8.
    runner.plan_admitted = false;
    // The renderer's leak count runs on across passes, so step 15 takes the difference.
    const uint64_t leaks0 = renderer->leaks ? renderer->leaks() : 0;
    // 9. Checkpoint.
    // The previous eye's checkpoint serves only the second eye of one pair.
    const bool reuse_baseline =
        eye_pass && runner.pair_in_progress && runner.baseline_valid && stereo_baseline_enabled();
    const uint64_t t_cp = pass_ticks_now();
    // The renderer is already open here, so a failed checkpoint must close it through the end that
    // belongs to the begin, with keep 0.
    if (!render_pass_checkpoint(cpu, reuse_baseline ? 1 : 0)) {
        if (renderer->begin_diag) renderer->begin_diag(&runner.current.gl);
        ++s.checkpoint_refused;
        if (kind == -1 && renderer->pass_end) renderer->pass_end(0, 0);
        else if (kind == -2 && renderer->local_view_end) renderer->local_view_end(0);
        else if (renderer->stereo_end) renderer->stereo_end(kind & 1, 0);
        const char* why = render_pass_checkpoint_error();
        refuse(why ? why : "checkpoint", 0);
        return 0;
    }
    if (traced && !reuse_baseline)
        frame_trace_add_stage(kStageSnapshotExtract, static_cast<uint64_t>(pass_ticks_to_us(pass_ticks_now() - t_cp)));
    // 10. Eyes and local-pair halves draw with projective PGXP when it is
    // switched on (not while a pair is read back).
    const bool projective = eye_pass && !runner.readback_mode;
    // By now the checkpoint is taken too, so this way out both closes the renderer and restores
    // the guest.
    if (projective && !render_pass_pgxp_arm()) {
        ++s.checkpoint_refused;
        if (renderer->stereo_end) renderer->stereo_end(kind & 1, 0);
        render_pass_restore(cpu);
        refuse("projective_pgxp", kind >= 2 ? 3u : 1u);
        return 0;
    }
    runner.baseline_used = reuse_baseline;
    // 11. Counts and the verify hash.
    if (reuse_baseline) {
        ++st.checkpoint_reuses;
    } else {
        ++st.checkpoint_saves;
        st.checkpoint_ram_bytes += render_pass_checkpoint_ram_bytes();
    }
    // Taken before the guest work and compared in step 18 after the restore; with verification off
    // both the hash and the check are skipped.
    const uint64_t hash_before = pass_verify_enabled() ? pass_state_hash(cpu) : 0;
    runner.running = true;
    runner.device_read = false;
    if (eye_pass) {
        st.eye_cycles[kind & 1] = cycle0;
        st.eye_hashes[kind & 1] = hash_before;
        st.last_eye = kind & 1;
    }
    // 12. Pass mode of the scheduler with the watchdog; guest stores go to
    // the pass store path.
    sched_save_timing(&pass_timing, pass_watchdog_limit(), pass_watchdog_fire);
    render_pass_register_machine_hooks();
    bus_set_resim_mode(true);
    // No interrupt is taken inside a pass: no device event runs, and a
    // handler entered here would leave the exception nesting to repair.
    exc_set_polling_disabled(true);
    runner.local_viewport = kind == -2 || kind >= 2 || (kind == -1 && netplay_active() && runner.shared);
    // The widescreen engine draws a player's own viewport only while told.
    if (runner.local_viewport) ws_set_local_view_gate(1);
    // 13. The guest work, abortable.
    const uint64_t t_guest = pass_ticks_now();
    // Both are changed after setjmp and read after a possible longjmp; without volatile their
    // values would be indeterminate then. The jump also runs no destructors, so guest work that
    // can abort must not hold objects that need them.
    volatile int drew = 0;
    volatile bool aborted = false;
    runner.cpu = cpu;
    if (setjmp(runner.abort_point) == 0) {
        runner.abort_armed = true;
        // The callback gets the phase for a plain pass and the eye, 0 or 1, for a pair; for the
        // local view -2 & 1 gives 0.
        const uint32_t value = kind == -1 ? a.alpha_q16 : static_cast<uint32_t>(kind & 1);
        drew = callback(cpu, user, value) != 0;
        runner.abort_armed = false;
        if (!drew) ++s.discarded;
        // An unbalanced nesting costs an eye pass its image, while for a plain pass it is only
        // counted and printed.
        if (pass_verify_enabled() && !pass_nesting_balanced()) {
            ++s.verify_mismatch;
            std::printf("kestrelix: RENDER PASS VERIFY mismatch (host nesting not balanced after the pass)\n");
            if (eye_pass) drew = 0;
        }
    } else {
        aborted = true;
        char detail[192];
        // The jump skipped the exits of the host frames in between, so the nesting is put right
        // before anything else runs.
        if (pass_nesting_repairs(static_cast<int32_t>(pass_timing.pending), detail, sizeof detail) > 0)
            ++s.nesting_repairs;
        std::snprintf(s.last_abort_detail, sizeof s.last_abort_detail, "%s", detail);
        drew = 0;
    }
    const uint64_t t_end = pass_ticks_now();
    // 14.
    std::memset(stage_start, 0, sizeof stage_start);
    // Must be read before step 16 loads the old timing back, as the cycles the pass ran are gone
    // after that.
    s.guest_cycles_last = sched_current_cycle() - cycle0;
    if (eye_pass) gte_eye_offset_get(st.eye_view[kind & 1]);
    runner.cpu = nullptr;
    // 15. Leaks, then close.
    const uint64_t leaks = (renderer->leaks ? renderer->leaks() : 0) - leaks0;
    s.vram_leaks += leaks;
    // One leak, one device read or a callback that drew nothing drops the image. An abort has set
    // drew to 0, so a pass stopped by the watchdog's jump is dropped as well.
    const bool keep = leaks == 0 && !runner.device_read && drew;
    int result = 0;
    if (kind == -1) {
        // The end call stands first in the condition so that the renderer is closed even when the
        // image is dropped; alpha is then 0.
        result = renderer->pass_end && renderer->pass_end(keep ? a.alpha_q16 : 0, keep) && keep;
    } else if (kind == -2) {
        result = renderer->local_view_end && renderer->local_view_end(keep) && keep;
    } else {
        const int closed = renderer->stereo_end ? renderer->stereo_end(kind & 1, keep) : 0;
        if (!closed) {
            runner.pair_reason = "eye_capture";
            result = 0;
        } else {
            result = keep;
        }
    }
    // 16. Restore.
    const uint64_t t_restore = pass_ticks_now();
    // The guest is restored while stores still take the pass path and interrupts are still held
    // off; lifting either earlier would let the normal paths act on a half restored state.
    if (runner.local_viewport) ws_set_local_view_gate(0);
    runner.local_viewport = false;
    if (projective) render_pass_pgxp_disarm();
    render_pass_restore(cpu);
    exc_set_polling_disabled(false);
    bus_set_resim_mode(false);
    sched_load_timing(&pass_timing);
    runner.running = false;
    // Recorded after the restore, so the next pass finds equal values if the guest has not run
    // since. Refused passes never get here and leave the older record standing.
    runner.prev_valid = true;
    runner.prev_epoch = runner.plan_epoch;
    runner.prev_cycle = sched_current_cycle();
    runner.prev_stores = bus_store_count;
    runner.prev_local_kept = kind == -2 && result;
    const uint64_t t_done = pass_ticks_now();
    // 17. Timing.
    average(s.avg_begin_ms, static_cast<double>(t_guest - t_start) / 1e6);
    average(s.avg_guest_ms, static_cast<double>(t_end - t_guest) / 1e6);
    average(s.avg_end_ms, static_cast<double>(t_restore - t_end) / 1e6);
    average(s.avg_restore_ms, static_cast<double>(t_done - t_restore) / 1e6);
    if (traced) {
        // Each eye owns four stages in a row: eye 0 fills 2 to 5 and eye 1 fills 6 to 9, in the
        // order begin, guest, end, restore.
        const int base = 2 + 4 * (kind & 1);
        frame_trace_add_stage(base, static_cast<uint64_t>(pass_ticks_to_us(t_guest - t_start)));
        frame_trace_add_stage(base + 1, static_cast<uint64_t>(pass_ticks_to_us(t_end - t_guest)));
        frame_trace_add_stage(base + 2, static_cast<uint64_t>(pass_ticks_to_us(t_restore - t_end)));
        frame_trace_add_stage(base + 3, static_cast<uint64_t>(pass_ticks_to_us(t_done - t_restore)));
        uint32_t prims1 = 0, tex1 = 0;
        uint64_t bytes1 = 0;
        if (renderer->scene_counters) renderer->scene_counters(&prims1, &tex1, &bytes1);
        frame_trace_set_prims(kind & 1, prims1 - prims0, tex1 - tex0);
        frame_trace_set_cycles(kind & 1, static_cast<uint32_t>(s.guest_cycles_last));
        frame_trace_add_tex(bytes1 - bytes0, static_cast<uint32_t>(leaks));
        if (reuse_baseline) frame_trace_add_flags(kTraceBaselineReused);
    }
    // 18. Verify.
    if (pass_verify_enabled()) {
        const uint64_t hash_after = pass_state_hash(cpu);
        ++s.verify_checks;
        // A kept local view leaves its image in the surfaces: nothing to compare.
        const bool vram_ok = !renderer->verify_vram || (kind == -2 && keep) || renderer->verify_vram();
        if (hash_after != hash_before || !vram_ok) {
            ++s.verify_mismatch;
            if (eye_pass) {
                runner.pair_reason = "restore_verify";
                result = 0;
                // If a shared checkpoint may be involved, sharing is switched off, so that later
                // eyes take their own.
                if (reuse_baseline || runner.baseline_valid) {
                    stereo_baseline_disable();
                    std::printf("kestrelix: pair baseline reuse disabled after a restore-verify mismatch\n");
                }
            }
            if (s.verify_mismatch <= 8)
                std::printf("kestrelix: RENDER PASS VERIFY mismatch (state %016llx -> %016llx)\n",
                            static_cast<unsigned long long>(hash_before), static_cast<unsigned long long>(hash_after));
        } else if (eye_pass && result) {
            // The first good eye of an open pair makes its checkpoint available to the second.
            // With verification on, this happens only after the hashes matched.
            runner.baseline_valid = runner.pair_in_progress;
        }
    } else if (eye_pass && result) {
        runner.baseline_valid = runner.pair_in_progress;
    }
    // 19.
    s.last_pass_ms = static_cast<double>(pass_ticks_now() - t_start) / 1e6;
    average(s.avg_pass_ms, s.last_pass_ms);
    // 20.
    if (kind == -1 && renderer->note_cost) renderer->note_cost(static_cast<double>(pass_ticks_now() - t_start));
    // Leaves early, so it has to clear watchdog_fired itself; a stale flag would be blamed for the
    // next failed pass. Kept local views count in local_views and not in passes.
    if (kind == -2 && result) {
        ++s.local_views;
        netplay_note_frame_flip();
        runner.watchdog_fired = false;
        return 1;
    }
    // 21.
    if (result) {
        ++s.passes;
    } else {
        // One report per pass, with leaks before the watchdog before device reads. A pass that
        // simply drew nothing is recorded as discarded and is not reported as a fault.
        if (leaks) rollback_report("VRAM write outside the pass rect");
        else if (runner.watchdog_fired) rollback_report("guest-cycle watchdog");
        else if (runner.device_read) rollback_report("read from an uncheckpointed device");
        if (!runner.current.reason)
            runner.current.reason = leaks                    ? "vram_leak"
                                    : runner.watchdog_fired ? "watchdog"
                                    : aborted               ? "aborted"
                                                            : "discarded";
        s.last_failure = runner.current;
        s.has_failure = true;
    }
    // 22.
    runner.watchdog_fired = false;
    if (kind == -1 && renderer->service_presents) renderer->service_presents();
    return result;
}

// Interprets guest code from start until the PC equals stop and returns 1. Equal ends succeed
// without running anything. At most 1000000 instructions run, so code that never reaches stop
// cannot hang the pass; on failure the PC is left where it stopped.
int pass_guest_span(CpuState* cpu, uint32_t start, uint32_t stop) {
    if (!runner.running || !cpu) return 0;
    constexpr uint64_t kLimit = 1000000;
    cpu->pc = start;
    uint64_t insns = 0;
    uint32_t reason = 0, at = start;
    while (cpu->pc != stop) {
        if (insns >= kLimit) {
            reason = 2;
            break;
        }
        // Cleared before each step, so a flag seen afterwards belongs to this instruction.
        interp_abort.flag = 0;
        at = cpu->pc;
        uint32_t next = at + 4;
        const bool changed = interp_step(cpu, at, interp_fetch_word(at), &next);
        ++insns;
        if (interp_abort.flag) {
            reason = 1;
            break;
        }
        // When the step did not change the PC itself, it moves to next; a next of 0 falls back to
        // the following word.
        if (!changed) cpu->pc = next != 0 ? next : at + 4;
    }
    if (reason == 0) {
        ++runner.stats.spans;
        return 1;
    }
    ++runner.stats.span_failures;
    // For reason 1 the recorded PC is the instruction that stopped; for reason 2 it is the last
    // one that ran.
    runner.stats.span_fail = {reason, at, start, stop, cpu->gpr[31], cpu->pc, insns};
    return 0;
}

// Called by every pass before the bus enters pass mode, so the core finds both hooks in place when
// the guest work starts.
void render_pass_register_machine_hooks() { render_pass_hooks = {pass_abort_on_device_read, render_pass_sandbox_store}; }

// The bus's side of a pass, named as the core calls it (through render_pass_hooks).
bool pass_abort_on_device_read(uint32_t address, uint32_t width) {
    return pass_abort_on_device_read_at(address, width) != 0;
}

int32_t render_pass_sandbox_store(const RenderPassSandbox* sandbox, uint32_t address, uint32_t value, uint32_t width) {
    return pass_filter_write(sandbox, address, value, width);
}
