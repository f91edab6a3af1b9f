// Save and load requests at guest safe points: gates, the choice of the
// resume PC, the rollback snapshot around a load, and the result lines.
#include "state/slots/requests.h"
#include "state/netplay/selfcheck.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "cdrom/drive/drive.h"
#include "core/cpu/cpu_state.h"
#include "core/exc/exceptions.h"
#include "core/exc/hle/hle_sched.h"
#include "core/hooks/savestate_hooks.h"
#include "core/run/dispatch/overrides.h"
#include "core/run/run_loop.h"
#include "core/time/clock.h"
#include "state/slots/post_load_probe.h"
#include "state/image/savestate.h"
#include "state/menu/savestate_menu.h"
#include "state/rewind/rewind.h"
#include "state/slots/slots.h"
#include "state/image/state_internal.h"

// Turns save and load requests into work done later, when the guest reaches a point where it can
// be stopped. A request passes the gates, puts its slot into the shared `rq` and raises the
// safe-point wish; savestate_safe_point() then picks it up, a save before a load, and runs it or
// leaves it queued. Completed or abandoned work goes through finish(), which moves the generation
// and recomputes the wish. Callers learn the outcome from the status, the one-shot flags and the
// toast. Slot fields must be changed before the wish is synced, since the wish is computed from
// them.
bool netplay_active();
uint64_t host_frame_counter();

namespace {

// A slot field of -1 means nothing is queued. A save and a load have separate fields, so both can
// wait at once.
struct Requests {
    int pending_save_slot = -1;
    int pending_load_slot = -1;
    // The save slot whose wait for a resume PC has begun at `deferred_since`; -1 while no wait is
    // running.
    int deferred_slot = -1;
    double deferred_since = 0;
    int pending = 0;
    // Moved by finish() only, so a changed value tells a poller that an operation ended, well or
    // badly.
    uint32_t generation = 0;
    int last_ok = 0;
    bool last_op_is_load = false;
    int last_slot = -1;
    uint32_t polls = 0;
    const char* wait = "";
    uint32_t last_saved_pc = 0;
    // Each flag stays set until its take function reads it or a new request of its kind clears it.
    bool save_failed = false, load_failed = false, loaded = false;
    bool blocked = false;
    std::vector<uint8_t> blob;   // an image queued by load_blob (loads as "slot" 0)
    bool blob_queued = false;
} rq;

LoadSlotReport load_slot_report{};

std::string toast;
uint32_t toast_ms = 0;

// A steady clock, so changes to the system time cannot stretch or cut the save's wait. Only
// differences between two readings mean anything.
double now_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Moves with each toast, so a reader can tell a repeated message from the one it has already
// shown.
uint32_t toast_generation = 0;

void show(const std::string& text, uint32_t ms) {
    // Cut to 64 bytes, which can shorten a long failure cause.
    toast = text.substr(0, 64);
    toast_ms = ms;
    ++toast_generation;
}

void show_state_refusal(const char* text) { show(text, 3000); }

// The result on screen; a failure names its cause when it has one (the
// system's words: "No space left on device").
void show_quick_state_result(bool load, int slot, bool ok, const char* cause = nullptr) {
    char t[64];
    // The quick slot has wording without a number. Other slots are shown counting from 1, so slot
    // 0 reads "Saved slot 1".
    if (slot == kQuickSlot)
        std::snprintf(t, sizeof t, "%s", load ? (ok ? "Quick loaded" : "Quick load failed")
                                              : (ok ? "Quick saved" : "Quick save failed"));
    else
        std::snprintf(t, sizeof t, load ? (ok ? "Loaded slot %d" : "Load failed slot %d")
                                        : (ok ? "Saved slot %d" : "Save failed slot %d"),
                      slot + 1);
    std::string text = t;
    if (!ok && cause && *cause) text += std::string(": ") + cause;
    show(text, ok ? 2000 : 4000);
}

// Checks shared by the request paths; the first one that fails is logged and shown, and the rest
// are not tried. Only a load needs the HLE scheduler, so a save passes without it.
bool gates(bool load) {
    const char* refusal = nullptr;
    if (!savestate_scope_valid()) refusal = "Save states require a verified content plan";
    else if (rq.blocked) refusal = "Save states are unavailable in this game mode";
    if (refusal) {
        std::fprintf(stderr, "savestate: %s\n", refusal);
        show_state_refusal(refusal);
        return false;
    }
    if (!savestate_configured()) {
        std::fprintf(stderr, "savestate: not configured\n");
        show_state_refusal("Save states need a game disc (--disc)");
        return false;
    }
    if (load && !hle_scheduler_enabled()) {
        std::fprintf(stderr, "savestate: load requires the HLE scheduler (default); PSX_HLE_SCHEDULER=0 run cannot load "
                             "states.\n");
        show_state_refusal("Cannot load: this run uses the legacy thread scheduler");
        return false;
    }
    return true;
}

// The core's quiet poll skips the safe point unless it is told one is wanted.
void sync_wish() { state_update_safe_point_wish(); }

// Call it after storing the slot: the sync at its end reads the slot fields, and would otherwise
// not ask for a safe point.
void queue_common(bool load, int slot) {
    rq.polls = 0;
    rq.wait = "boundary";
    rq.pending = 1;
    rq.last_op_is_load = load;
    rq.last_slot = slot;
    sync_wish();
}

// The caller clears its own slot first. `pending` is recomputed rather than zeroed because a load
// may still be waiting when a save ends.
void finish(bool ok) {
    rq.generation += 1;
    rq.pending = rq.pending_save_slot >= 0 || rq.pending_load_slot >= 0;
    rq.last_ok = ok;
    sync_wish();
}

void drop_blob() {
    rq.blob.clear();
    // clear() alone would keep the image's memory allocated.
    rq.blob.shrink_to_fit();
    rq.blob_queued = false;
}

// Rejects zero, addresses not on a 4-byte boundary and three fixed addresses before asking the
// host check. Saves choose their PC by this test, and the loaders are handed the same one.
bool usable_pc(uint32_t pc) {
    return pc != 0 && (pc & 3) == 0 && pc != 0x80000000u && pc != 0x80000080u && pc != 0xBFC00180u &&
           host_resume_pc_usable(pc);
}

void do_save(CpuState* cpu, uint32_t hint, uint32_t pc) {
    const int slot = rq.pending_save_slot;
    // Cleared before the work, so that finish() does not count this save as still pending.
    rq.pending_save_slot = -1;
    rq.deferred_slot = -1;
    if (hint == 0) std::fprintf(stderr, "savestate: slot %d resume_pc was 0 — using fallback pc=0x%08X\n", slot, pc);
    char path[600];
    uint32_t bios = 0, entry = 0;
    savestate_identity(&bios, &entry);
    bool ok = false;
    char why[256] = "";
    const char* cause = nullptr;
    if (savestate_pst_path(slot, path, sizeof path)) {
        savestate_make_dirs(savestate_state_dir());
        // The image must hold the chosen resume PC, but the running guest keeps its own, so only a
        // copy is changed.
        CpuState copy = *cpu;
        copy.pc = pc;
        ok = savestate_write_file(&copy, bios, entry, path, why, sizeof why);
        if (ok) {
            std::fprintf(stderr, "savestate: SAVED slot %d @ pc=0x%08X -> %s\n", slot, pc, path);
        } else {
            std::fprintf(stderr, "savestate: SAVE FAILED slot %d @ pc=0x%08X -> %s: %s\n", slot, pc, path,
                         why[0] ? why : "cannot write the image");
            // The system's words after the step's name: "write failed: No space left on device".
            const char* colon = std::strrchr(why, ':');
            // `cause` points into `why`, which lives until the toast is built below. Without a
            // colon and space the whole text is used, and an empty text adds nothing to the toast.
            cause = colon && colon[1] == ' ' ? colon + 2 : why;
        }
        // The companion files follow only a written image, so a failed save does not replace them.
        if (ok) {
            savestate_write_thumb(slot);
            savestate_write_hdres(slot);
            savestate_menu_mark_stale();
        }
    }
    // 0 tells the caller that there is no PC from a successful save.
    rq.last_saved_pc = ok ? pc : 0;
    rq.save_failed = !ok;
    finish(ok);
    show_quick_state_result(false, slot, ok, cause);
}

// Why a save found no PC to resume at: every candidate the choice looked at.
void report_no_resume_pc(bool gave_up, int slot, const CpuState* cpu, uint32_t hint, uint32_t pc) {
    char head[48];
    std::snprintf(head, sizeof head, gave_up ? "SAVE FAILED slot %d" : "deferring slot %d", slot);
    std::fprintf(stderr,
                 "savestate: %s — no safe resume PC (hint=0x%08X cpu=0x%08X compiled=0x%08X last=0x%08X sticky=0x%08X "
                 "ra=0x%08X safe=%d site=%d)\n",
                 head, hint, cpu->pc, exc_compiled_pc(), exc_last_pc(), 0u, cpu->gpr[31],
                 pc != 0 && exc_safe_resume_check(pc) ? 1 : 0, exc_resume_site() ? 1 : 0);
}

// Returns true when the run loop must resume at the restored PC.
bool do_load(CpuState* cpu) {
    const int slot = rq.pending_load_slot;
    rq.pending_load_slot = -1;
    sync_wish();
    // Remembered now because drop_blob() clears the flag, and the end of the load still needs to
    // know the source.
    const bool from_blob = rq.blob_queued;
    const double start = now_ms();
    uint32_t bios = 0, entry = 0;
    savestate_identity(&bios, &entry);
    uint8_t* rollback = nullptr;
    size_t rollback_size = 0;
    // Taken before the loader touches anything, since it is the only way back from a load that
    // fails partway. Without it the load is not attempted.
    if (!savestate_write_snapshot(cpu, bios, entry, &rollback, &rollback_size)) {
        drop_blob();
        rq.load_failed = true;
        std::fprintf(stderr, "savestate: LOAD FAILED slot %d (cannot capture rollback)\n", slot);
        show_quick_state_result(true, slot, false);
        finish(false);
        return false;
    }
    char path[600];
    bool ok = false;
    if (from_blob) {
        ok = savestate_load_image_checked(rq.blob.data(), rq.blob.size(), bios, entry, cpu, savestate_resume_pc_valid);
        if (!ok) std::fprintf(stderr, "savestate: LOAD FAILED blob (%zu bytes, entry=%08X)\n", rq.blob.size(), entry);
        // Dropped after the failure line, which still prints the image's size.
        drop_blob();
    } else if (!savestate_pst_path(slot, path, sizeof path)) {
        std::fprintf(stderr, "savestate: LOAD FAILED slot %d (no path)\n", slot);
    } else {
        ok = boot_state_load_file(path, bios, entry, cpu, savestate_resume_pc_valid);
        if (!ok) std::fprintf(stderr, "savestate: LOAD FAILED slot %d %s\n", slot, path);
    }
    if (!ok) {
        rq.load_failed = true;
        show_quick_state_result(true, slot, false);
        // Puts the machine back as it was and then restages it. The buffer is read by the restore,
        // so it is freed only afterwards.
        savestate_restore_snapshot(rollback, rollback_size, bios, entry, cpu);
        restage_after_state_load();
        std::free(rollback);
        finish(false);
        return false;
    }
    std::free(rollback);
    const double loaded_at = now_ms();
    // From here on the CPU holds the loaded state; the clock, exception and drive code are brought
    // into line with it before the general fix-ups run.
    sched_resync(cpu);
    exc_reset_soft();
    cdrom_post_load_boost();
    rq.loaded = true;
    finish(true);
    state_load_fixups();
    if (!from_blob) savestate_read_hdres(slot);
    const double fixed_at = now_ms();
    // The "boot" time includes capturing the rollback snapshot as well as loading the image.
    std::fprintf(stderr, "savestate: LOADED slot %d -> resuming pc=0x%08X (boot=%.1f frontend=%.1f poll_total=%.1f ms)%s\n",
                 slot, cpu->pc, loaded_at - start, fixed_at - loaded_at, fixed_at - start, from_blob ? " [blob]" : "");
    show_quick_state_result(true, slot, true);
    return true;
}

}  // namespace

bool savestate_resume_pc_valid(uint32_t pc) { return usable_pc(pc); }

void savestate_register_safe_point_hooks() {
    savestate_hooks.request_pending = savestate_request_pending;
    savestate_hooks.safe_point = savestate_safe_point;
    savestate_hooks.safe_point_turns = rewind_load;
}

// Computes the wish afresh from each source that may want a safe point, so one finished request
// cannot cancel the wish of another. Call it after a change to any of them.
void state_update_safe_point_wish() {
    // The machine takes the turns at the safe points it is asked for here.
    savestate_register_safe_point_hooks();
    // A netplay session wants every block boundary: the library's safe-point
    // turn and the VBlank host hook held back until one come there.
    exc_want_safe_point(rq.pending_save_slot >= 0 || rq.pending_load_slot >= 0 || rewind_wants_safe_point() ||
                        selfcheck_window_open() || netplay_active());
}

void state_show_toast(const char* text, uint32_t ms) { show(text, ms); }

// Tries the candidates from the most specific to the least and returns the first usable one, or 0
// if none is. With no exception resume site and a hint of 0, a usable cpu->pc wins; if that is
// misaligned, the compiled PC is next. The return address register is the last resort.
uint32_t savestate_pick_resume_pc(CpuState* cpu, uint32_t hint) {
    const uint32_t candidates[] = {exc_resume_site() ? exc_pending_resume_pc() : 0u, hint, cpu->pc, exc_compiled_pc(),
                                   exc_last_pc(), cpu->gpr[31]};
    for (uint32_t pc : candidates)
        if (usable_pc(pc)) return pc;
    return 0;
}

// The public entry refuses during netplay; the _local form below skips that check and is also what
// the queue functions call.
bool savestate_request_save(int slot) {
    if (netplay_active()) {
        std::fprintf(stderr, "savestate: netplay guest cannot save/load (host-only)\n");
        return false;
    }
    return savestate_request_save_local(slot);
}

bool savestate_request_load(int slot) {
    if (netplay_active()) {
        std::fprintf(stderr, "savestate: netplay guest cannot save/load (host-only)\n");
        return false;
    }
    return savestate_request_load_local(slot);
}

bool savestate_request_save_local(int slot) {
    // The gates come first and show their reason, whereas a slot out of range is refused silently.
    if (!gates(false) || slot < 0 || slot > kQuickSlot) return false;
    rq.save_failed = false;
    rq.last_saved_pc = 0;
    // Ends a wait begun for an earlier save, so this request gets its full two seconds even for
    // the same slot.
    rq.deferred_slot = -1;
    rq.pending_save_slot = slot;
    queue_common(false, slot);
    return true;
}

bool savestate_request_load_local(int slot) {
    if (!gates(true) || slot < 0 || slot > kQuickSlot) return false;
    drop_blob();   // this load replaces a queued in-memory one
    rq.load_failed = false;
    rq.loaded = false;
    rq.pending_load_slot = slot;
    queue_common(true, slot);
    return true;
}

// Called with the guest stopped at a candidate point. A request that cannot run yet stays queued
// and is tried again at the next one.
void savestate_safe_point(CpuState* cpu, uint32_t hint) {
    if (rq.pending_save_slot < 0 && rq.pending_load_slot < 0) return;
    ++rq.polls;
    // Inside a host call or an override the host's own stack holds part of the progress, so
    // neither a save nor a load may run; `wait` reports why.
    if (exc_host_call_depth() != 0 || override_active()) {
        rq.wait = "host_continuation";
        return;
    }
    rq.wait = "resume_pc";
    if (rq.pending_save_slot >= 0) {
        const int slot = rq.pending_save_slot;
        const uint32_t pc = savestate_pick_resume_pc(cpu, hint);
        // Without a hint, the pick is trusted only if it is where the CPU stands. The top three
        // address bits are ignored, so 0x80010000 and 0x00010000 count as the same place.
        const bool now = (hint != 0 || (pc & 0x1FFFFFFFu) == (cpu->pc & 0x1FFFFFFFu)) && pc != 0 &&
                         exc_safe_resume_check(pc);
        if (now) {
            do_save(cpu, hint, pc);
        } else {
            // The first miss for a slot starts the clock and logs the candidates once; later
            // misses stay quiet.
            if (rq.deferred_slot != slot) {
                rq.deferred_slot = slot;
                rq.deferred_since = now_ms();
                report_no_resume_pc(false, slot, cpu, hint, pc);
            }
            // The limit is checked only at safe points, so giving up comes at the first one after
            // two seconds. Returning here also holds back a queued load, which keeps the save
            // ahead of it.
            if (now_ms() - rq.deferred_since < 2000) return;
            rq.pending_save_slot = -1;
            rq.deferred_slot = -1;
            rq.last_saved_pc = 0;
            rq.save_failed = true;
            report_no_resume_pc(true, slot, cpu, hint, pc);
            finish(false);
            show_quick_state_result(false, slot, false);
            return;
        }
    }
    if (rq.pending_load_slot >= 0) {
        // A load has no time limit: it waits until a safe point passes this check or the request
        // is dropped.
        if (!exc_safe_resume_check(savestate_pick_resume_pc(cpu, hint))) return;
        // A restored PC needs a jump only when the run loop is active; otherwise the restored CPU
        // state is simply left in place.
        if (do_load(cpu) && run_loop_is_active()) cpu_resume_at(cpu->pc);
    }
    if (!rq.pending) rq.wait = "";
}

bool savestate_blocked() { return rq.blocked; }

// Drops queued requests whether blocking is switched on or off, so none crosses the change of
// mode.
void savestate_set_blocked(bool on) {
    rq.blocked = on;
    savestate_drop_requests();
}

// Marks what was queued as failed through the flags, but shows no toast and leaves the generation
// alone, because finish() is not called.
void savestate_drop_requests() {
    if (rq.pending_save_slot >= 0) rq.save_failed = true;
    if (rq.pending_load_slot >= 0) rq.load_failed = true;
    rq.pending_save_slot = rq.pending_load_slot = rq.deferred_slot = -1;
    rq.pending = 0;
    rq.wait = "";
    drop_blob();
    sync_wish();
}

bool savestate_queue_save(int slot) { return savestate_request_save_local(slot); }
bool savestate_queue_load(int slot) { return savestate_request_load_local(slot); }

// Queues a copy of the image, so the caller may release its own as soon as this returns. The load
// itself happens at a later safe point and replaces any load already queued.
bool load_blob(const uint8_t* image, size_t size) {
    if (!image || size < 1 || size > kStateMaxImage) {
        std::fprintf(stderr, "savestate: load_blob refused (%zu bytes; 1 to %llu expected)\n", size,
                     (unsigned long long)kStateMaxImage);
        return false;
    }
    // gates() is called for its message; with either condition true it returns false.
    if (!savestate_scope_valid() || rq.blocked) return gates(true);
    if (!savestate_configured()) {
        std::fprintf(stderr, "savestate: load_blob — not configured\n");
        show_state_refusal("Save states need a game disc (--disc)");
        return false;
    }
    if (!hle_scheduler_enabled()) {
        std::fprintf(stderr, "savestate: load_blob requires the HLE scheduler\n");
        show_state_refusal("Cannot load: this run uses the legacy thread scheduler");
        return false;
    }
    // Copied into a local first, so that running out of memory leaves an image queued earlier
    // untouched.
    std::vector<uint8_t> copy;
    try {
        copy.assign(image, image + size);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "savestate: load_blob malloc(%zu) failed\n", size);
        return false;
    }
    rq.blob = std::move(copy);
    rq.blob_queued = true;
    rq.load_failed = false;
    rq.loaded = false;
    // The number only marks a load as pending; `blob_queued` is what makes do_load() read the
    // image instead of slot 0's file.
    rq.pending_load_slot = 0;
    queue_common(true, 0);
    return true;
}

// A null reason means the load was staged; otherwise it names why not.
void record_load_slot_request(int slot, const char* reason) {
    LoadSlotReport& r = load_slot_report;
    r.sequence += 1;
    // Skips 0 when the counter wraps, so 0 keeps meaning that no request was recorded.
    if (r.sequence == 0) r.sequence = 1;
    r.frame = host_frame_counter();
    // The value before the staged load runs, so a later, different generation shows that an
    // operation has finished since.
    r.generation = rq.generation;
    r.slot = slot;
    r.reason = reason;
}

const LoadSlotReport& savestate_load_slot_report() { return load_slot_report; }

void savestate_stage_env_load_slot() {
    const char* v = std::getenv("PSX_LOAD_SLOT");
    if (!v) return;
    // Only the numbered slots 0..11 can be staged; the quick slot cannot.
    char* end = nullptr;
    // strtol() would accept leading spaces and a sign, so the first character must be a digit;
    // otherwise `end` stays null and the text is refused. "7" gives slot 7, "7x" fails on the
    // leftover character and "12" on the range.
    const long slot = *v >= '0' && *v <= '9' ? std::strtol(v, &end, 10) : -1;
    if (!end || *end != 0 || slot < 0 || slot > kQuickSlot - 1) {
        record_load_slot_request(-1, "state_load_request_invalid");
        std::fprintf(stderr, "kestrelix: PSX_LOAD_SLOT=%s ignored (expected 0..%d)\n", v, kQuickSlot - 1);
        return;
    }
    if (netplay_active()) {
        record_load_slot_request(int(slot), "state_load_unavailable_netplay");
        std::fprintf(stderr, "kestrelix: PSX_LOAD_SLOT=%ld ignored (use the save-state menu after netplay starts)\n", slot);
        return;
    }
    // Success means queued, not loaded: the outcome comes through the status and flags after a
    // safe point.
    if (savestate_request_load(int(slot))) {
        record_load_slot_request(int(slot), nullptr);
        std::printf("kestrelix: PSX_LOAD_SLOT=%ld staged\n", slot);
        std::fflush(stdout);
    } else {
        record_load_slot_request(int(slot), "state_load_request_refused");
        std::fprintf(stderr, "kestrelix: PSX_LOAD_SLOT=%ld could not be staged\n", slot);
    }
}

bool savestate_request_pending() { return rq.pending_save_slot >= 0 || rq.pending_load_slot >= 0; }

void savestate_status_snapshot(SavestateStatus* out) {
    *out = {rq.generation, rq.pending, rq.last_ok, uint8_t(rq.last_op_is_load), rq.last_slot};
}

// Writes members without the enclosing braces, for the caller to place in its own object. As with
// snprintf(), a result of `capacity` or more means the text was cut.
int savestate_status_json(char* buffer, size_t capacity) {
    return std::snprintf(buffer, capacity,
                         "\"generation\":%u,\"pending\":%d,\"last_ok\":%d,\"last_op\":\"%s\",\"last_slot\":%d,"
                         "\"polls\":%u,\"wait\":\"%s\"",
                         rq.generation, rq.pending, rq.last_ok, rq.last_op_is_load ? "load" : "save", rq.last_slot,
                         rq.polls, rq.wait);
}

// Reading clears the flag, so each outcome is reported to one caller only.
bool savestate_take_loaded_flag() { return std::exchange(rq.loaded, false); }
bool savestate_take_load_failed_flag() { return std::exchange(rq.load_failed, false); }
bool savestate_take_save_failed_flag() { return std::exchange(rq.save_failed, false); }
uint32_t savestate_last_saved_pc() { return rq.last_saved_pc; }

uint32_t savestate_toast_generation() { return toast_generation; }

// The pointer refers to the shared string and holds only until the next toast replaces it. The
// duration may be skipped by passing null.
const char* savestate_toast(uint32_t* duration_ms) {
    if (duration_ms) *duration_ms = toast_ms;
    return toast.c_str();
}
