/*
 * Turns running counters into text: a periodic frame line, an audio buffer line, a JSON readiness
 * receipt and the perf diagnostics lines, plus gap figures for netplay. The frame, receipt and
 * perf parts each keep one state object that reads its environment variables on the first call and
 * stays idle when they ask for nothing. The frame and perf lines are differences between the
 * current totals and a stored baseline, which moves on after printing. The receipt instead waits
 * for a slot load and the XR session to settle before it writes its file. The reset functions
 * clear these states, so the next call starts over with the environment.
 */
#include "host/frame/frame_reports.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "framegen/vr/xr_bridge.h"
#include "host/frame/frame_pacer.h"
#include "render_gl/dynres/dynres.h"
#include "render_gl/thread/render_thread.h"
#include "framegen/control/fg_control.h"
#include "render_gl/gl/draw/gl_upload_stats.h"
#include "host/frame/host_frame.h"
#include "core/run/dispatch/dispatch_miss.h"
#include "core/run/precise_slice.h"
#include "host/session/paths.h"
#include "host/session/host_state.h"
#include "modules/overlay/overlay.h"
#include "state/netplay/netplay_session.h"
#include "state/slots/requests.h"
#include "render_gl/present/timing/present_cadence.h"
#include "sound/output/audio_taps.h"
#include "sound/output/host_audio.h"
#include "sound/output/resampler.h"

namespace {

// Baselines of the frame line. The start_ values stay fixed for the averages since reporting
// began, while the last_ values move on with each printed line. An interval_ms of 0 means
// reporting is off.
struct FrameReport {
    bool read = false;
    int interval_ms = 0;
    uint64_t start_ms = 0, start_frame = 0;
    uint64_t last_ms = 0, last_frame = 0, last_ticks = 0, last_pacer = 0;
    uint64_t last_busy_ns = 0, last_generated = 0, last_real = 0, last_render_waits = 0;
};
FrameReport fr;

int read_interval() {
    const char* v = std::getenv("PSX_FRAME_REPORT_MS");
    if (v == nullptr || *v == 0) return 0;
    char* end = nullptr;
    const long ms = std::strtol(v, &end, 10);
    // A number from 1 to 86400000 is taken and whatever follows it is ignored, so "500ms" gives
    // 500. Text without a leading number, zero, negative and larger values give 0, which turns the
    // report off.
    return end != v && ms >= 1 && ms <= 86400000 ? static_cast<int>(ms) : 0;
}

}  // namespace

// Clearing read makes the next frame_report_frame read the environment again and take new
// baselines, so averages restart too.
void frame_report_reset() { fr = FrameReport{}; }

void audio_buffer_report_frame() {
    static uint64_t last_line = 0;
    if (!audio_buffer_telemetry_on() || audio_stream_id() == 0) return;
    AudioResampler* r = audio_bridge_resampler();
    if (r == nullptr) return;
    const uint64_t now = pace_counter();
    const uint64_t freq = pace_frequency() != 0 ? pace_frequency() : 1;
    // At most one line per second of counter time. A last_line of 0 stands for no line yet, which
    // is why a counter that reads 0 is stored as 1 below.
    if (last_line != 0 && now - last_line < freq) return;
    last_line = now != 0 ? now : 1;
    // The device's callback pulls from the resampler on its own thread.
    audio_stream_lock();
    // Only copies are made under the lock. The arithmetic and the write to stderr wait until it is
    // released, so slow output does not hold up the audio callback.
    const AudioResamplerStats st = r->stats;
    const double queued = static_cast<double>(r->write) - r->read;
    const double rate = r->config.input_rate;
    const double active_target = r->config.target_ms;
    audio_stream_unlock();
    const AudioPumpCounters pump = audio_pump_counters();
    // Queued frames over the input rate: 8820 frames at a rate of 44100 are 200 ms. A read
    // position at or past the write position, or a rate that is not positive, shows as 0.
    const double fill_ms = queued > 0 && rate > 0 ? queued * 1000.0 / rate : 0.0;
    std::fprintf(stderr,
                 "audio-buffer time_ms=%.1f configured_target_ms=%d active_target_ms=%.1f fill_ms=%.2f "
                 "underruns=%llu overflow_frames=%llu device_closes=%llu stream_clears=%llu "
                 "bridge_initializations=%llu\n",
                 static_cast<double>(now) * 1000.0 / static_cast<double>(freq), audio_buffer_target_ms(180),
                 active_target, fill_ms, static_cast<unsigned long long>(st.underruns),
                 static_cast<unsigned long long>(st.overflow_drops),
                 static_cast<unsigned long long>(pump.device_closes),
                 static_cast<unsigned long long>(pump.stream_clears),
                 static_cast<unsigned long long>(pump.bridge_inits));
}

void frame_report_frame() {
    // The baselines are taken in the same call that turns reporting on. Without them the first
    // line would count everything since the program started as one interval.
    if (!fr.read) {
        fr.read = true;
        fr.interval_ms = read_interval();
        if (fr.interval_ms != 0) {
            std::printf("kestrelix: frame report every %d ms\n", fr.interval_ms);
            fr.start_ms = fr.last_ms = SDL_GetTicks64();
            fr.start_frame = fr.last_frame = host_frame_counter();
            fr.last_ticks = pace_counter();
            fr.last_pacer = frame_pacer_total_ticks;
            RenderThreadStats st{};
            render_thread_stats(&st);
            fr.last_busy_ns = st.render_busy_ns;
            fr.last_render_waits = st.frame_wait_ns + st.space_wait_ns + st.borrow_wait_ns;
            framegen_counts(&fr.last_generated, &fr.last_real);
        }
    }
    if (fr.interval_ms == 0) return;
    const uint64_t now_ms = SDL_GetTicks64();
    // The wait is measured from the last printed line, and last_ms is set to the present time
    // rather than moved by one interval. A long stall therefore gives one line over a longer
    // interval, not several lines in a row.
    if (now_ms - fr.last_ms < static_cast<uint64_t>(fr.interval_ms)) return;
    const uint64_t frames = host_frame_counter();
    const uint64_t ticks = pace_counter();
    const double freq = static_cast<double>(pace_frequency() != 0 ? pace_frequency() : 1);
    // Rates divide by the time that really passed on the performance counter, not by the
    // configured interval. If the counter has not advanced, the interval is 0 and the rates below
    // print 0 instead of dividing by it.
    const double interval_s = ticks > fr.last_ticks ? static_cast<double>(ticks - fr.last_ticks) / freq : 0;
    const double elapsed_s = static_cast<double>(now_ms - fr.start_ms) / 1000.0;
    const double fps = interval_s > 0 ? static_cast<double>(frames - fr.last_frame) / interval_s : 0;
    const double avg_fps = elapsed_s > 0 ? static_cast<double>(frames - fr.start_frame) / elapsed_s : 0;
    // The main thread's busy share: the interval less its waits on the
    // pacer and on the render thread (for frames, for ring room, for borrows).
    RenderThreadStats rts{};
    render_thread_stats(&rts);
    const uint64_t render_waits = rts.frame_wait_ns + rts.space_wait_ns + rts.borrow_wait_ns;
    const double pacer_s = static_cast<double>(frame_pacer_total_ticks - fr.last_pacer) / freq;
    // The subtraction is unsigned, so std::min turns a total that fell below its baseline into a
    // wait of 0 rather than a huge number. The 1e-9 brings nanoseconds to seconds, to match the
    // pacer's share.
    const double waits_s = pacer_s + double(render_waits - std::min(render_waits, fr.last_render_waits)) * 1e-9;
    fr.last_render_waits = render_waits;
    // In a 1 s interval, 0.3 s in the pacer and 200000000 ns waiting on the render thread make
    // waits_s 0.5, which prints as 50% busy.
    const double emu_busy = interval_s > 0 ? 100.0 * (1.0 - waits_s / interval_s) : 0;
    DynresSnapshot dynres{};
    gl_dynres_snapshot(&dynres);
    // The render thread's busy share of the interval, and the frames frame
    // generation showed per second (generated, and real ones after a plan).
    uint64_t generated = 0, real = 0;
    framegen_counts(&generated, &real);
    // A busy time of 250000000 ns in a 1 s interval gives 25%. When the render thread is not
    // running the share is 0, whatever its counters hold.
    const double render_busy =
        interval_s > 0 && rts.running != 0 ? 100.0 * double(rts.render_busy_ns - std::min(rts.render_busy_ns, fr.last_busy_ns)) * 1e-9 / interval_s : 0.0;
    const double gen_fps = interval_s > 0 ? double(generated - std::min(generated, fr.last_generated)) / interval_s : 0.0;
    const double real_fps = interval_s > 0 ? double(real - std::min(real, fr.last_real)) / interval_s : 0.0;
    fr.last_busy_ns = rts.render_busy_ns;
    fr.last_generated = generated;
    fr.last_real = real;
    std::printf("kestrelix: frames=%llu elapsed_ms=%llu fps=%.1f avg_fps=%.1f emu_busy=%.1f%% render_busy=%.1f%% "
                "dynres=%d load=%.2f gen_fps=%.1f real_fps=%.1f\n",
                static_cast<unsigned long long>(frames), static_cast<unsigned long long>(now_ms - fr.start_ms), fps,
                avg_fps, emu_busy, render_busy, dynres.level, dynres_host().cost.share, gen_fps, real_fps);
    std::fflush(stdout);
    // The baselines take the values read for this line, so frames and ticks that pass while it is
    // being printed belong to the next interval.
    fr.last_ms = now_ms;
    fr.last_frame = frames;
    fr.last_ticks = ticks;
    fr.last_pacer = frame_pacer_total_ticks;
}

// ---- Readiness receipt for an external OpenXR launcher ------------------------

namespace {

// What the receipt reads of the VR bridge. Ready needs VR enabled and a
// session running, which a build without the OpenXR back end, or a machine
// without an OpenXR runtime, never reaches: there the receipt can only
// report a failed start.
struct XrMirror {
    uint32_t compiled, available, running, tracking;
    uint64_t session_generation, submitted_session_generation, submitted, empty, failures;
};
XrMirror xr_mirror() {
    XrBridgeState s{};
    xr_mirror_state_copy(&s);
    // The initializer is positional, so its order has to follow the fields of XrMirror. Note that
    // available is filled from the bridge's enabled flag.
    return XrMirror{s.compiled, s.enabled, s.running, s.tracking, s.session_generation,
                    s.submitted_session_generation, s.submitted, s.empty, s.failures};
}

// State of one receipt. A request moves from requested to received, when a load report is taken,
// and then to finished, when its outcome is known. Finished with a confirmed_frame of 0 means the
// load failed. Without a request, finished is true from the start and confirmed_frame stays 0.
struct Receipt {
    bool read = false, enabled = false;
    std::string path;
    uint64_t generation = 0;   // the guest session tracked
    uint32_t taken = 0;        // counter of the last state-load result taken (0: none)
    bool requested = false;
    int slot = 0;              // -1: not a slot
    bool received = false, finished = false;
    uint64_t confirmed_frame = 0;
    // The load generation named by the report that was taken. Only a savestate status with a
    // higher generation can settle the request.
    uint32_t result_status = 0;
    std::string error;         // empty: none
    // xr_submitted_at is the submission count at the latest restart, new XR session or confirmed
    // load. A ready receipt needs the count to have gone beyond it.
    uint64_t xr_generation_seen = 0, xr_submitted_at = 0;
    bool published = false;
    uint64_t retry_ms = 0;
};
Receipt receipt;

bool env_on(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && v[0] != 0 && v[0] != '0';
}

// A report that carries a reason is a refusal and settles the request at once as failed. One
// without a reason only opens the wait: ready_receipt_frame then looks for the finished load in
// the savestate status.
void receipt_take(const LoadSlotReport& r) {
    receipt.taken = r.sequence;
    receipt.received = true;
    receipt.result_status = r.generation;
    receipt.error = r.reason != nullptr ? r.reason : "";
    receipt.finished = r.reason != nullptr;
    receipt.confirmed_frame = 0;
}

// Starts the tracking over for a guest session or for a new XR session. The environment settings
// and the path are kept, and clearing published allows the receipt to be written again for the new
// session.
void receipt_restart(uint64_t generation, const XrMirror& xr) {
    receipt.generation = generation;
    receipt.taken = 0;
    receipt.received = false;
    receipt.finished = !receipt.requested;
    receipt.confirmed_frame = 0;
    receipt.error.clear();
    // Results are written by this process's one start-up per session.
    const LoadSlotReport& r = savestate_load_slot_report();
    // taken was just set to 0, so a report that already exists is taken again here. Waiting for a
    // new sequence number could wait forever if the report came before the restart.
    if (receipt.requested && r.sequence != 0) receipt_take(r);
    receipt.xr_submitted_at = xr.submitted;
    receipt.published = false;
}

void receipt_first_call() {
    // Set before the checks below, so a refused path is reported once and the receipt stays
    // disabled until ready_receipt_reset.
    receipt.read = true;
    const char* path = std::getenv("PSX_OPENXR_READY_FILE");
    if (path == nullptr || *path == 0) return;
    std::error_code ec;
    // symlink_status does not follow links, so a link whose target is gone still counts as
    // existing and is refused. A path that does not exist passes both tests, whether or not ec is
    // set for it.
    const auto status = std::filesystem::symlink_status(path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) {
        std::fprintf(stderr, "kestrelix: refusing %s OpenXR readiness path '%s'\n", "unreadable", path);
        return;
    }
    if (!ec && std::filesystem::exists(status)) {
        std::fprintf(stderr, "kestrelix: refusing %s OpenXR readiness path '%s'\n", "existing", path);
        return;
    }
    receipt.enabled = true;
    receipt.path = path;
    if (!xr_mirror().compiled)
        std::fprintf(stderr,
                     "kestrelix: OpenXR readiness receipt '%s': this build has no OpenXR back end; only a failed "
                     "start is published\n",
                     path);
    const char* slot = std::getenv("PSX_LOAD_SLOT");
    receipt.requested = slot != nullptr && *slot != 0;
    if (receipt.requested) {
        char* end = nullptr;
        const long n = *slot >= '0' && *slot <= '9' ? std::strtol(slot, &end, 10) : -1;
        // Only a whole decimal number from 0 to 11 is a slot: "7" gives 7, while "12" and "3x"
        // give -1. The first character must be a digit because strtol would also accept spaces and
        // a sign; otherwise end stays null and the slot is -1.
        receipt.slot = end != nullptr && *end == 0 && n >= 0 && n < 12 ? static_cast<int>(n) : -1;
    }
    // Taking the current generation here keeps the rest of this first ready_receipt_frame call
    // from seeing a session change and restarting.
    receipt.generation = session_load_generation;
    receipt.finished = !receipt.requested;
    if (receipt.requested && receipt.slot < 0) record_load_slot_request(-1, "state_load_request_invalid");
}

void receipt_publish(bool ready, const XrMirror& xr) {
    char savestate[512];
    // The status text is placed between braces in the line below, so it has to be the inside of a
    // JSON object. If it cannot be had, the object is left empty.
    if (savestate_status_json(savestate, sizeof savestate) < 0) savestate[0] = 0;
    // A failed receipt names the reason of the refused request, or "state_load_failed" when the
    // request was accepted but the load itself went wrong.
    const char* error = ready ? "" : (!receipt.error.empty() ? receipt.error.c_str() : "state_load_failed");
    char line[2048];
    const int n = std::snprintf(
        line, sizeof line,
        "{\"schema\":2,\"ready\":%d,\"error\":\"%s\",\"frame\":%llu,\"openxr\":{\"session_generation\":%llu,"
        "\"submitted_session_generation\":%llu,\"running\":%u,\"tracking\":%u,\"submitted\":%llu,\"empty\":%llu,"
        "\"failures\":%llu},\"savestate\":{%s}}\n",
        ready ? 1 : 0, error, static_cast<unsigned long long>(host_frame_counter()),
        static_cast<unsigned long long>(xr.session_generation),
        static_cast<unsigned long long>(xr.submitted_session_generation), xr.running, xr.tracking,
        static_cast<unsigned long long>(xr.submitted), static_cast<unsigned long long>(xr.empty),
        static_cast<unsigned long long>(xr.failures), savestate);
    // snprintf returns the length the full text would have had. Capping it at 2047 keeps the write
    // inside the buffer, and a negative result writes nothing from it.
    const size_t length = n < 0 ? 0 : std::min(static_cast<size_t>(n), sizeof line - 1);
    std::string why;
    if (write_file_atomically(receipt.path, line, length, &why)) {
        receipt.published = true;
    } else {
        std::fprintf(stderr, "kestrelix: cannot publish OpenXR startup receipt '%s': %s\n", receipt.path.c_str(),
                     why.c_str());
        // published stays false, so a later frame tries again, but not before one second has
        // passed. This keeps a path that cannot be written from costing a write and a message in
        // every frame.
        receipt.retry_ms = SDL_GetTicks64() + 1000;
    }
}

}  // namespace

// Each call first brings the tracking up to date and only then decides whether to publish. The
// order matters: a session change or a new report has to be taken in before the outcome is judged,
// or a receipt could describe the session before it.
void ready_receipt_frame() {
    if (!receipt.read) receipt_first_call();
    if (!receipt.enabled) return;
    const XrMirror xr = xr_mirror();
    const uint64_t generation = session_load_generation;
    if (generation != receipt.generation) {
        receipt_restart(generation, xr);
    } else if (receipt.requested) {
        const LoadSlotReport& r = savestate_load_slot_report();
        if (r.sequence != 0 && r.sequence != receipt.taken) receipt_take(r);
    }
    if (xr.session_generation != 0 && xr.session_generation != receipt.xr_generation_seen) {
        // The first XR session seen only sets the baselines. A later one restarts the tracking
        // under the same guest generation, and a load that had already finished is confirmed again
        // below if the savestate status still describes it.
        if (receipt.xr_generation_seen != 0) receipt_restart(receipt.generation, xr);
        receipt.xr_generation_seen = xr.session_generation;
        receipt.xr_submitted_at = xr.submitted;
        receipt.published = false;
    }
    if (receipt.requested && receipt.received && !receipt.finished) {
        SavestateStatus s{};
        savestate_status_snapshot(&s);
        // A load of the requested slot finished after the request was
        // recorded: confirmed when it went well; a failed one settles the
        // request too (the receipt then says so instead of never appearing).
        if (s.pending == 0 && s.generation > receipt.result_status && s.last_op_is_load != 0 &&
            s.last_slot == receipt.slot) {
            receipt.finished = true;
            if (s.last_ok != 0) {
                // Zero is kept for a load that was not confirmed, so a success at frame 0 is
                // stored as 1.
                receipt.confirmed_frame = host_frame_counter() != 0 ? host_frame_counter() : 1;
                // Submissions made before the load finished do not count towards readiness: with
                // 40 submitted at this point, the receipt waits for the count to reach 41.
                receipt.xr_submitted_at = xr.submitted;
            }
        }
    }
    if (receipt.published || SDL_GetTicks64() < receipt.retry_ms) return;
    const bool failed = receipt.requested && receipt.finished && receipt.confirmed_frame == 0;
    if (failed) {
        receipt_publish(false, xr);
        return;
    }
    const bool settled = !receipt.requested || (receipt.finished && receipt.confirmed_frame != 0);
    // Ready needs a running session, a settled request, and a submission that belongs to the
    // current XR session and came after the baseline. If one of them is missing nothing is
    // written, and the next call tests again.
    if (xr.available != 0 && xr.running != 0 && settled &&
        xr.submitted_session_generation == xr.session_generation && xr.submitted > receipt.xr_submitted_at)
        receipt_publish(true, xr);
}

// The path is checked again on the next call, so a receipt that was already written there is then
// refused as existing unless it has been removed.
void ready_receipt_reset() { receipt = Receipt{}; }

// ---- Runtime perf diagnostics ---------------------------------------------------

uint64_t perf_present_ticks = 0;
uint64_t perf_autocapture_ticks = 0;
uint64_t perf_provider_poll_ticks = 0;
// Ticks from the stamp left by host_work_mark_end to the next perf_diag_frame call, added up while
// diagnostics are on.
uint64_t perf_guest_work_ticks = 0;

namespace {

// One reading of the totals. Two of these are subtracted field by field to get the figures of an
// interval. last_dispatch is the exception and is printed from the later reading as it stands.
struct PerfSnapshot {
    uint64_t ticks = 0, frame = 0;
    uint64_t guest = 0, pacer = 0, present = 0, autocapture = 0, poll = 0;
    uint64_t dirty_insns = 0, dirty_dispatches = 0;
    uint64_t native = 0, interp = 0, stale = 0, shadow = 0, divergences = 0;
    uint32_t loads = 0, invalidations = 0, unregistered = 0, revalidations = 0;
    uint64_t triggers = 0, last_dispatch = 0;
    int overlays = 0;
    uint64_t spu = 0, underruns = 0, overflows = 0;
    GlUploadStats gl{};
    uint64_t load_wall_us = 0;
};

// A bench_end of 0 means there is no bench window. The bench and cadence baselines are separate,
// so the window and the periodic line can overlap without disturbing each other.
struct PerfDiag {
    bool read = false;
    uint64_t freq = 1;
    uint32_t interval_ms = 5000;
    uint64_t bench_start = 0, bench_end = 0;
    bool bench_done = false, cadence_started = false;
    PerfSnapshot bench, cadence;
};
PerfDiag perf;

// The hot native owner is left out on purpose of use: reading it restarts its count, so a bench
// reading would cut the cadence interval's activations short.
PerfSnapshot perf_snapshot() {
    PerfSnapshot s;
    s.ticks = pace_counter();
    s.frame = host_frame_counter();
    s.guest = perf_guest_work_ticks;
    s.pacer = pacer_wait_ticks_total;
    s.present = perf_present_ticks;
    s.autocapture = perf_autocapture_ticks;
    s.poll = perf_provider_poll_ticks;
    s.dirty_insns = precise_slice_stats().dirty_insns;
    s.dirty_dispatches = dirty_counters.blocks_run;
    const OverlayNativeCounters o = overlay_native_counters();
    s.native = o.entries;
    s.interp = o.fallbacks;
    s.stale = o.stale;
    s.loads = o.loaded_shards;
    s.invalidations = static_cast<uint32_t>(o.invalidations);
    s.revalidations = static_cast<uint32_t>(o.revalidations);
    s.unregistered = static_cast<uint32_t>(overlay_unregistered_count());
    overlay_load_wall_stats(&s.load_wall_us, nullptr, nullptr);
    gl_upload_stats(&s.gl);
    uint32_t first = 0;
    overlay_shadow_stats(&s.shadow, &s.divergences, &first);
    int enabled = 0;
    capture_autocapture_counters(&enabled, &s.triggers, &s.last_dispatch);
    s.overlays = capture_entry_count();
    AudioStatsSnapshot a{};
    audio_stats_snapshot(&a);
    s.spu = a.render_count;
    AudioBufferStats b{};
    audio_buffer_stats(&b);
    s.underruns = b.underruns;
    s.overflows = b.overflows;
    return s;
}

// perf.freq starts at 1 and is never set to 0, so the division holds. At 10000000 ticks per
// second, 20000 ticks are 2 ms.
double ms_of(uint64_t ticks) { return static_cast<double>(ticks) * 1000.0 / static_cast<double>(perf.freq); }

// The digit test keeps out spaces and signs, which strtoull would accept, turning "-1" into a huge
// value. The caller checks rest, the first character not read, to see what follows the number. On
// false, out and rest are untouched.
bool parse_u64(const char* text, uint64_t* out, const char** rest) {
    if (text == nullptr || *text < '0' || *text > '9') return false;
    char* end = nullptr;
    *out = std::strtoull(text, &end, 10);
    *rest = end;
    return true;
}

void perf_first_call() {
    perf.read = true;
    perf_diagnostics_on = env_on("PSX_RUNTIME_PERF_DIAG");
    if (!perf_diagnostics_on) return;
    perf.freq = pace_frequency() != 0 ? pace_frequency() : 1;
    if (const char* v = std::getenv("PSX_RUNTIME_PERF_DIAG_MS"); v != nullptr) {
        uint64_t ms = 0;
        const char* rest = nullptr;
        if (!parse_u64(v, &ms, &rest) || *rest != 0) {
            std::fprintf(stderr, "kestrelix: ignoring invalid PSX_RUNTIME_PERF_DIAG_MS='%s'\n", v);
        } else {
            // Valid numbers outside the range are moved to its nearer end instead of being
            // refused: "100" becomes 250.
            perf.interval_ms = static_cast<uint32_t>(std::clamp<uint64_t>(ms, 250, 600000));
        }
    }
    if (const char* v = std::getenv("PSX_BENCH_WINDOW"); v != nullptr) {
        uint64_t start = 0, end = 0;
        const char* rest = nullptr;
        // For "600:1200" the first parse stops at the colon and the second at the end of the text.
        // "0:10" and "5:5" are refused, since the start must be at least 1 and the end must lie
        // after it.
        const bool ok = parse_u64(v, &start, &rest) && *rest == ':' && parse_u64(rest + 1, &end, &rest) &&
                        *rest == 0 && start >= 1 && end > start;
        if (ok) {
            perf.bench_start = start;
            perf.bench_end = end;
        } else {
            std::fprintf(stderr,
                         "kestrelix: ignoring invalid PSX_BENCH_WINDOW='%s' (expected start:end, start >= 1, end > "
                         "start)\n",
                         v);
        }
    }
    std::printf("kestrelix: runtime perf diagnostics enabled: interval=%u ms", perf.interval_ms);
    if (perf.bench_end != 0)
        std::printf(", bench=%llu:%llu", static_cast<unsigned long long>(perf.bench_start),
                    static_cast<unsigned long long>(perf.bench_end));
    std::printf("\n");
    std::fflush(stdout);
}

// guest_work_ms and sim_ms print the same counter, and canonical_ms is the time spent in
// frame_present. A reader of the line should not add the two guest figures together.
void bench_line(const PerfSnapshot& b, const PerfSnapshot& e) {
    std::printf("[BENCH] window=%llu:%llu frames=%llu wall_ms=%.3f guest_work_ms=%.3f pacer_ms=%.3f canonical_ms=%.3f "
                "sim_ms=%.3f autocapture_main_ms=%.3f provider_poll_ms=%.3f dirty_insns=+%llu dirty_dispatches=+%llu "
                "overlay_native=+%llu overlay_interp=+%llu overlay_loads=+%u overlay_invalidations=+%u "
                "overlay_unregistered=+%u overlay_stale=+%llu overlay_revalidations=+%u capture_triggers=+%u "
                "capture_overlays=+%d capture_last_dispatch_delta=%llu\n",
                static_cast<unsigned long long>(perf.bench_start), static_cast<unsigned long long>(perf.bench_end),
                static_cast<unsigned long long>(e.frame - b.frame), ms_of(e.ticks - b.ticks), ms_of(e.guest - b.guest),
                ms_of(e.pacer - b.pacer), ms_of(e.present - b.present), ms_of(e.guest - b.guest),
                ms_of(e.autocapture - b.autocapture), ms_of(e.poll - b.poll),
                static_cast<unsigned long long>(e.dirty_insns - b.dirty_insns),
                static_cast<unsigned long long>(e.dirty_dispatches - b.dirty_dispatches),
                static_cast<unsigned long long>(e.native - b.native), static_cast<unsigned long long>(e.interp - b.interp),
                e.loads - b.loads, e.invalidations - b.invalidations, e.unregistered - b.unregistered,
                static_cast<unsigned long long>(e.stale - b.stale), e.revalidations - b.revalidations,
                static_cast<unsigned>(e.triggers - b.triggers), e.overlays - b.overlays,
                static_cast<unsigned long long>(e.last_dispatch));
    std::fflush(stdout);
}

void cadence_line(const PerfSnapshot& p, const PerfSnapshot& n) {
    const double s = static_cast<double>(n.ticks - p.ticks) / static_cast<double>(perf.freq);
    // Rates are per second of measured time: 300 frames over 5 s print as 60 Hz. An interval
    // without ticks gives 0.
    auto per_s = [s](uint64_t d) { return s > 0 ? static_cast<double>(d) / s : 0.0; };
    auto ms_per_s = [&](uint64_t d) { return s > 0 ? ms_of(d) / s : 0.0; };
    double fill = 0, correction = 0;
    if (audio_legacy_mode()) {
        // 176400 queued bytes count as one second here, so 17640 bytes read as 100 ms. This mode
        // has no correction to show, and it stays 0.
        fill = audio_stream_queued_bytes() * 1000.0 / 176400.0;
    } else if (AudioResampler* r = audio_bridge_resampler(); r != nullptr && audio_stream_id() != 0) {
        audio_stream_lock();
        fill = r->stats.fill_ms;
        correction = r->correction;
        audio_stream_unlock();
    }
    uint32_t first_div = 0;
    overlay_shadow_stats(nullptr, nullptr, &first_div);
    // The hot table counts activations since it was last read: the read at
    // each snapshot starts the next interval.
    uint32_t hot = 0;
    uint64_t activations = 0;
    overlay_hot_native_owner(&hot, &activations);
    // Sets the top bit of an address that was found, so 0x00012340 prints as 0x80012340. Zero is
    // left alone and still reads as no owner.
    if (hot != 0) hot |= 0x80000000u;
    uint64_t wall_max = 0, wall_last = 0;
    overlay_load_wall_stats(nullptr, &wall_max, &wall_last);
    std::printf("kestrelix: runtime cadence: guest=%.2f Hz, spu=%.1f Hz, audio_fill=%.1f ms, underruns=+%llu, "
                "overflows=+%llu, corr=%+.5f; GL upload=%.1f calls/s %.1f rect/s %.2f Mpix/s, cpu=%.1f tex=%.1f "
                "draw=%.1f ms/s; work guest=%.1f pacer=%.1f canonical=%.1f sim=%.1f autocapture=%.1f "
                "provider_poll=%.1f ms/s, dirty=%.0f insn/s %.0f dispatch/s; overlay native=+%llu interp=+%llu "
                "hot_native_owner=0x%08X/activations>=+%llu shadow=+%llu div=+%llu first_div=0x%08X loads=+%u "
                "revalidations=+%u load_wall=%.1f ms max=%.1f last=%.1f ms; capture triggers=+%u overlays=+%d "
                "last_dispatch_delta=%llu\n",
                per_s(n.frame - p.frame), per_s(n.spu - p.spu), fill,
                static_cast<unsigned long long>(n.underruns - p.underruns),
                static_cast<unsigned long long>(n.overflows - p.overflows), correction, per_s(n.gl.calls - p.gl.calls),
                per_s(n.gl.rects - p.gl.rects), per_s(n.gl.pixels - p.gl.pixels) / 1e6,
                ms_per_s(n.gl.cpu_ticks - p.gl.cpu_ticks), ms_per_s(n.gl.tex_ticks - p.gl.tex_ticks),
                ms_per_s(n.gl.draw_ticks - p.gl.draw_ticks),
                ms_per_s(n.guest - p.guest), ms_per_s(n.pacer - p.pacer), ms_per_s(n.present - p.present),
                ms_per_s(n.guest - p.guest), ms_per_s(n.autocapture - p.autocapture), ms_per_s(n.poll - p.poll),
                per_s(n.dirty_insns - p.dirty_insns), per_s(n.dirty_dispatches - p.dirty_dispatches),
                static_cast<unsigned long long>(n.native - p.native),
                static_cast<unsigned long long>(n.interp - p.interp), hot,
                static_cast<unsigned long long>(activations),
                static_cast<unsigned long long>(n.shadow - p.shadow),
                static_cast<unsigned long long>(n.divergences - p.divergences), first_div, n.loads - p.loads,
                n.revalidations - p.revalidations, static_cast<double>(n.load_wall_us - p.load_wall_us) / 1000.0,
                static_cast<double>(wall_max) / 1000.0, static_cast<double>(wall_last) / 1000.0, static_cast<unsigned>(n.triggers - p.triggers),
                n.overlays - p.overlays, static_cast<unsigned long long>(n.last_dispatch));
    // No XR back end: the VR line never follows.
    std::fflush(stdout);
}

}  // namespace

void perf_diag_frame() {
    if (!perf.read) perf_first_call();
    if (!perf_diagnostics_on) return;
    const uint64_t now = pace_counter();
    // The time since the last stamp counts as guest work. The stamp is not cleared here, so a
    // second call before the next host_work_mark_end would count the same stretch again.
    if (host_work_end_stamp != 0 && now > host_work_end_stamp) perf_guest_work_ticks += now - host_work_end_stamp;
    const uint64_t frame = host_frame_counter();
    if (perf.bench_end != 0) {
        // Both ends are matched by equality, so perf_diag_frame has to be called while the frame
        // counter holds each of these numbers. bench_done keeps repeated calls on the end frame
        // from printing the line twice.
        if (frame == perf.bench_start) perf.bench = perf_snapshot();
        if (frame == perf.bench_end && !perf.bench_done) {
            perf.bench_done = true;
            bench_line(perf.bench, perf_snapshot());
        }
    }
    if (!perf.cadence_started) {
        perf.cadence_started = true;
        perf.cadence = perf_snapshot();
        // Passing nulls throws away the activations counted so far, so the first cadence line does
        // not include those from before its baseline.
        overlay_hot_native_owner(nullptr, nullptr);  // the first interval starts here
        return;
    }
    // With 10000000 ticks per second and the default 5000 ms, the line is due after 50000000
    // ticks.
    if (now - perf.cadence.ticks < perf.freq * perf.interval_ms / 1000) return;
    const PerfSnapshot next = perf_snapshot();
    cadence_line(perf.cadence, next);
    // The reading that closed this interval opens the next one, so no ticks are lost or counted
    // twice between lines.
    perf.cadence = next;
}

// pacer_wait_ticks_total and the stamp keep their values. The pacer total is used here only as a
// difference between two readings, so it does not need to start at zero.
void perf_diag_reset() {
    perf = PerfDiag{};
    perf_diagnostics_on = false;
    perf_guest_work_ticks = perf_present_ticks = perf_autocapture_ticks = perf_provider_poll_ticks = 0;
}

// ---- Present gaps of the netplay timing ------------------------------------------

void present_gap_stats(uint32_t* p95, uint32_t* max) {
    // The count returned below is used unchecked as the length of this array, so it must not
    // exceed 128.
    uint32_t gaps[128];
    const uint32_t n = netplay_present_gaps_take(gaps);
    std::sort(gaps, gaps + n);
    // Index of the 95th percentile in the sorted gaps, rounded down: 128 gaps give 12065 / 100 =
    // 120, and a single gap gives 0. Without gaps both results are 0.
    const uint32_t a = n != 0 ? gaps[(n * 95 - 95) / 100] : 0;
    const uint32_t b = n != 0 ? gaps[n - 1] : 0;
    if (p95 != nullptr) *p95 = a;
    if (max != nullptr) *max = b;
}
