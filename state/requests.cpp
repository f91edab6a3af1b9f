// Save and load requests at guest safe points: gates, the choice of the
// resume PC, the rollback snapshot around a load, and the result lines.
#include "state/requests.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "cdrom/drive.h"
#include "core/cpu/cpu_state.h"
#include "core/exc/exceptions.h"
#include "core/exc/hle_sched.h"
#include "core/run/overrides.h"
#include "core/run/run_loop.h"
#include "core/time/clock.h"
#include "state/savestate.h"
#include "state/slots.h"

// Turns save and load requests into work done later, when the guest reaches a point where its
// state can be captured or replaced. A request function passes the gates and leaves a slot number
// in rq; savestate_safe_point then polls, finds a resume PC and runs do_save or do_load. Both end
// through finish and a toast, and callers learn the result from the generation counter or from
// flags that clear when read. A save and a load may be queued together, and the save goes first.
bool netplay_active();

namespace {

// A slot of -1 means nothing is queued. pending repeats what the two slot fields say, for the
// status output, so code that changes a slot must bring it up to date.
struct Requests {
    int pending_save_slot = -1;
    int pending_load_slot = -1;
    int deferred_slot = -1;
    double deferred_since = 0;
    int pending = 0;
    uint32_t generation = 0;
    int last_ok = 0;
    bool last_op_is_load = false;
    int last_slot = -1;
    uint32_t polls = 0;
    const char* wait = "";
    uint32_t last_saved_pc = 0;
    bool save_failed = false, load_failed = false, loaded = false;
    bool blocked = false;
} rq;

std::string toast;
uint32_t toast_ms = 0;

double now_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

uint32_t toast_generation = 0;

void show(const std::string& text, uint32_t ms) {
    toast = text.substr(0, 64);
    toast_ms = ms;
    ++toast_generation;
}

void show_state_refusal(const char* text) { show(text, 3000); }

void show_quick_state_result(bool load, int slot, bool ok) {
    char t[64];
    // The quick slot has no number to show; the others count from 1 on screen, so slot 0 reads
    // "Saved slot 1".
    if (slot == kQuickSlot)
        std::snprintf(t, sizeof t, "%s", load ? (ok ? "Quick loaded" : "Quick load failed")
                                              : (ok ? "Quick saved" : "Quick save failed"));
    else
        std::snprintf(t, sizeof t, load ? (ok ? "Loaded slot %d" : "Load failed slot %d")
                                        : (ok ? "Saved slot %d" : "Save failed slot %d"),
                      slot + 1);
    show(t, 2000);
}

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
        show_state_refusal("Save states are not available yet");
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

void queue_common(bool load, int slot) {
    rq.polls = 0;
    rq.wait = "boundary";
    rq.pending = 1;
    rq.last_op_is_load = load;
    rq.last_slot = slot;
}

void finish(bool ok) {
    rq.generation += 1;
    // Worked out from the slots, since a load can still be queued when a save ends. The caller
    // must therefore set its own slot to -1 before calling finish, or pending would stay 1.
    rq.pending = rq.pending_save_slot >= 0 || rq.pending_load_slot >= 0;
    rq.last_ok = ok;
}

// Turns down zero, addresses off a 4-byte boundary and three MIPS exception vectors, where
// resuming would enter a handler instead of the interrupted code. The host's own test runs last,
// on what is left.
bool usable_pc(uint32_t pc) {
    return pc != 0 && (pc & 3) == 0 && pc != 0x80000000u && pc != 0x80000080u && pc != 0xBFC00180u &&
           host_resume_pc_usable(pc);
}

void do_save(CpuState* cpu, uint32_t hint, uint32_t pc) {
    const int slot = rq.pending_save_slot;
    rq.pending_save_slot = -1;
    rq.deferred_slot = -1;
    if (hint == 0) std::fprintf(stderr, "savestate: slot %d resume_pc was 0 — using fallback pc=0x%08X\n", slot, pc);
    char path[600];
    uint32_t bios = 0, entry = 0;
    savestate_identity(&bios, &entry);
    bool ok = false;
    if (savestate_pst_path(slot, path, sizeof path)) {
        savestate_make_dirs(savestate_state_dir());
        // The chosen PC goes into a copy, so the file resumes there while the running CPU keeps
        // its own pc.
        CpuState copy = *cpu;
        copy.pc = pc;
        ok = savestate_write_file(&copy, bios, entry, path);
        std::fprintf(stderr, "savestate: %s slot %d @ pc=0x%08X -> %s\n", ok ? "SAVED" : "SAVE FAILED", slot, pc, path);
        if (ok) savestate_write_thumb(slot);
    }
    rq.last_saved_pc = ok ? pc : 0;
    rq.save_failed = !ok;
    finish(ok);
    show_quick_state_result(false, slot, ok);
}

// Returns true when the run loop must resume at the restored PC.
bool do_load(CpuState* cpu) {
    const int slot = rq.pending_load_slot;
    rq.pending_load_slot = -1;
    const double start = now_ms();
    uint32_t bios = 0, entry = 0;
    savestate_identity(&bios, &entry);
    uint8_t* rollback = nullptr;
    size_t rollback_size = 0;
    // The rollback is taken before anything is replaced. Without it a bad file could leave the
    // guest half loaded, so the load is given up here.
    if (!savestate_write_snapshot(cpu, bios, entry, &rollback, &rollback_size)) {
        rq.load_failed = true;
        std::fprintf(stderr, "savestate: LOAD FAILED slot %d (cannot capture rollback)\n", slot);
        show_quick_state_result(true, slot, false);
        finish(false);
        return false;
    }
    char path[600];
    bool ok = false;
    if (!savestate_pst_path(slot, path, sizeof path)) {
        std::fprintf(stderr, "savestate: LOAD FAILED slot %d (no path)\n", slot);
    } else {
        ok = boot_state_load_file(path, bios, entry, cpu, savestate_resume_pc_valid);
        if (!ok) std::fprintf(stderr, "savestate: LOAD FAILED slot %d %s\n", slot, path);
    }
    if (!ok) {
        rq.load_failed = true;
        show_quick_state_result(true, slot, false);
        // A rejected file may have changed part of the state by now, so the captured image goes
        // back before finish reports the failure.
        savestate_restore_snapshot(rollback, rollback_size, bios, entry, cpu);
        std::free(rollback);
        finish(false);
        return false;
    }
    std::free(rollback);
    const double loaded_at = now_ms();
    sched_resync(cpu);
    exc_reset_soft();
    cdrom_post_load_boost();
    rq.loaded = true;
    finish(true);
    state_load_fixups();
    std::fprintf(stderr, "savestate: LOADED slot %d -> resuming pc=0x%08X (boot=%.1f frontend=%.1f poll_total=%.1f ms)\n",
                 slot, cpu->pc, loaded_at - start, now_ms() - loaded_at, now_ms() - start);
    show_quick_state_result(true, slot, true);
    return true;
}

}  // namespace

bool savestate_resume_pc_valid(uint32_t pc) { return usable_pc(pc); }

// Candidates are tried in order and the first usable one wins; register 31, the return address,
// comes last. With no exception resume site, hint 0 and cpu->pc at 0x80000080, the first three are
// turned down and exc_compiled_pc is next. The result is 0 when none will do, so callers must
// check.
uint32_t savestate_pick_resume_pc(CpuState* cpu, uint32_t hint) {
    const uint32_t candidates[] = {exc_resume_site() ? exc_pending_resume_pc() : 0u, hint, cpu->pc, exc_compiled_pc(),
                                   exc_last_pc(), cpu->gpr[31]};
    for (uint32_t pc : candidates)
        if (usable_pc(pc)) return pc;
    return 0;
}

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
    if (!gates(false) || slot < 0 || slot > kQuickSlot) return false;
    rq.save_failed = false;
    rq.last_saved_pc = 0;
    rq.deferred_slot = -1;
    // A newer request replaces a queued save, and clearing deferred_slot above gives it a fresh
    // two seconds.
    rq.pending_save_slot = slot;
    queue_common(false, slot);
    return true;
}

bool savestate_request_load_local(int slot) {
    if (!gates(true) || slot < 0 || slot > kQuickSlot) return false;
    rq.load_failed = false;
    rq.loaded = false;
    rq.pending_load_slot = slot;
    queue_common(true, slot);
    return true;
}

void savestate_safe_point(CpuState* cpu, uint32_t hint) {
    if (rq.pending_save_slot < 0 && rq.pending_load_slot < 0) return;
    ++rq.polls;
    if (exc_host_call_depth() != 0 || override_active()) {
        rq.wait = "host_continuation";
        return;
    }
    rq.wait = "resume_pc";
    if (rq.pending_save_slot >= 0) {
        const int slot = rq.pending_save_slot;
        const uint32_t pc = savestate_pick_resume_pc(cpu, hint);
        // Without a hint, the pick must be the CPU's current address, compared without the top
        // three bits that select a MIPS segment: 0x80012340 and 0xA0012340 both become 0x00012340.
        // This keeps a save from resuming at a fallback such as the return address. The test for 0
        // is needed because a failed pick would match a cpu->pc of 0.
        const bool now = (hint != 0 || (pc & 0x1FFFFFFFu) == (cpu->pc & 0x1FFFFFFFu)) && pc != 0 &&
                         exc_safe_resume_check(pc);
        if (now) {
            do_save(cpu, hint, pc);
        } else {
            // The first failed poll starts the clock and logs once; later polls for the same slot
            // stay quiet.
            if (rq.deferred_slot != slot) {
                rq.deferred_slot = slot;
                rq.deferred_since = now_ms();
                std::fprintf(stderr, "savestate: deferring slot %d — no safe resume PC (hint=0x%08X cpu=0x%08X ra=0x%08X)\n",
                             slot, hint, cpu->pc, cpu->gpr[31]);
            }
            // The limit is tested at safe points, so giving up can come later than 2000 ms.
            // Returning here also holds back a load queued behind this save.
            if (now_ms() - rq.deferred_since < 2000) return;
            rq.pending_save_slot = -1;
            rq.deferred_slot = -1;
            rq.last_saved_pc = 0;
            rq.save_failed = true;
            std::fprintf(stderr, "savestate: SAVE FAILED slot %d — no safe resume PC (hint=0x%08X cpu=0x%08X ra=0x%08X)\n",
                         slot, hint, cpu->pc, cpu->gpr[31]);
            finish(false);
            show_quick_state_result(false, slot, false);
            return;
        }
    }
    if (rq.pending_load_slot >= 0) {
        // A load has no time limit: it is tried again at later safe points until it runs or is
        // dropped.
        if (!exc_safe_resume_check(savestate_pick_resume_pc(cpu, hint))) return;
        if (do_load(cpu) && run_loop_is_active()) cpu_resume_at(cpu->pc);
    }
    if (!rq.pending) rq.wait = "";
}

bool savestate_blocked() { return rq.blocked; }

void savestate_set_blocked(bool on) {
    rq.blocked = on;
    savestate_drop_requests();
}

// Cancelled requests are flagged as failed but do not pass through finish, so generation and
// last_ok still describe the last completed operation.
void savestate_drop_requests() {
    if (rq.pending_save_slot >= 0) rq.save_failed = true;
    if (rq.pending_load_slot >= 0) rq.load_failed = true;
    rq.pending_save_slot = rq.pending_load_slot = rq.deferred_slot = -1;
    rq.pending = 0;
    rq.wait = "";
}

bool savestate_request_pending() { return rq.pending_save_slot >= 0 || rq.pending_load_slot >= 0; }

void savestate_status_snapshot(SavestateStatus* out) {
    *out = {rq.generation, rq.pending, rq.last_ok, uint8_t(rq.last_op_is_load), rq.last_slot};
}

int savestate_status_json(char* buffer, size_t capacity) {
    // Writes a list of members without enclosing braces, which the caller must supply. The result
    // is snprintf's: capacity or more means the text was cut.
    return std::snprintf(buffer, capacity,
                         "\"generation\":%u,\"pending\":%d,\"last_ok\":%d,\"last_op\":\"%s\",\"last_slot\":%d,"
                         "\"polls\":%u,\"wait\":\"%s\"",
                         rq.generation, rq.pending, rq.last_ok, rq.last_op_is_load ? "load" : "save", rq.last_slot,
                         rq.polls, rq.wait);
}

// Reading clears the flag, so one event is reported to one caller.
bool savestate_take_loaded_flag() { return std::exchange(rq.loaded, false); }
bool savestate_take_load_failed_flag() { return std::exchange(rq.load_failed, false); }
bool savestate_take_save_failed_flag() { return std::exchange(rq.save_failed, false); }
uint32_t savestate_last_saved_pc() { return rq.last_saved_pc; }

uint32_t savestate_toast_generation() { return toast_generation; }

bool savestate_hotkey(int slot, bool is_save) {
    return is_save ? savestate_request_save(slot) : savestate_request_load(slot);
}

const char* savestate_toast(uint32_t* duration_ms) {
    if (duration_ms) *duration_ms = toast_ms;
    // The pointer belongs to toast and can go stale at the next show.
    return toast.c_str();
}
