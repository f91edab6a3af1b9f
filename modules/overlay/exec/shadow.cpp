// Shadow comparison: before a shard function is trusted, each call of it is
// run twice from the same state, first by the interpreter on the live CPU
// record (its device reads recorded in the access journal), then natively on
// a copy (the reads replayed, the clock held at the start). The
// interpreter's result stands; the native one is only judged.
#include <cstdio>
#include <cstring>

#include "core/cpu/cpu_state.h"
#include "core/cpu/timing/icache.h"
#include "core/exc/exceptions.h"
#include "core/mem/track/journal.h"
#include "core/run/dispatch/dispatch_miss.h"
#include "core/time/clock.h"
#include "gte/pgxp/pgxp.h"
#include "modules/bios_backend.h"
#include "modules/dispatch.h"
#include "modules/overlay/overlay_internal.h"

uint64_t shadow_interior_gated = 0;
uint64_t shadow_start_entries = 0;

void overlay_irq_gate_save(uint32_t* calls, uint64_t* suppressed, int* flag, uint32_t* rate);
void overlay_irq_gate_restore(uint32_t calls, uint64_t suppressed, int flag, uint32_t rate);

namespace {

struct DivergenceRecord {
    uint64_t seq;
    uint32_t addr;
    int32_t kind, index;
    uint64_t cyc_native, cyc_interp;
    uint32_t trace_ops, replay_ops;
    int32_t trace_kind;
    uint32_t trace_pc, trace_addr, trace_expected, trace_actual;
    int32_t reg;
    uint32_t reg_native, reg_interp;
    int32_t hi, lo;
    int64_t ram_off;
    uint32_t ram_native, ram_interp;
};

bool diff_mode = false;
uint32_t filter = 0;
bool in_shadow = false;
int shadow_ci = -1;
bool abort_requested = false;
struct Saved {
    uint32_t gate_calls, gate_rate;
    uint64_t gate_suppressed;
    int gate_flag;
    bool native_exec;
    uint32_t phase;
    uint32_t bail;
    FlushFn flush;
} saved;
uint64_t shadow_calls = 0, divergences = 0, skipped_device = 0;
uint32_t escapes = 0, escapes_native = 0;
DivergenceRecord records[512];
int record_count = 0;
struct FirstCapture {
    bool taken;
    uint32_t addr;
    uint32_t native_regs[32], interp_regs[32];
    uint32_t native_hi, native_lo, interp_hi, interp_lo;
} first{};
bool native_half = false;
bool cycle_override = false;

const char* const kRegNames[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                                   "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                                   "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};

bool ranges_overlap(const OverlayCandidate& a, const OverlayCandidate& b) {
    for (int i = 0; i < a.nranges; ++i)
        for (int j = 0; j < b.nranges; ++j)
            if (a.starts[i] < b.starts[j] + b.lengths[j] && b.starts[j] < a.starts[i] + a.lengths[i]) return true;
    return false;
}

bool filter_hits(const OverlayCandidate& c) {
    const uint32_t f = filter & 0x1FFFFFFFu;
    if (f == c.phys) return true;
    for (int r = 0; r < c.nranges; ++r)
        if (f >= c.starts[r] && f < c.starts[r] + c.lengths[r]) return true;
    for (const OverlayCandidate& o : native.cands)
        if (o.phys == f && &o != &c && ranges_overlap(o, c)) return true;
    return false;
}

void save_switches() {
    overlay_irq_gate_save(&saved.gate_calls, &saved.gate_suppressed, &saved.gate_flag, &saved.gate_rate);
    saved.native_exec = native.native_exec;
    saved.phase = exec_phase;
    saved.bail = dispatch_return_pending;
}

void restore_switches() {
    overlay_irq_gate_restore(saved.gate_calls, saved.gate_suppressed, saved.gate_flag, saved.gate_rate);
    native.native_exec = saved.native_exec;
    exec_phase = saved.phase;
}

// First difference between the native copy and the interpreter's result, in
// the order of the kinds; 0 when they agree.
int compare(const CpuState& n, const CpuState& i, int* index, uint32_t* nv, uint32_t* iv) {
    *index = -1;
    auto diff = [&](uint32_t a, uint32_t b) {
        *nv = a;
        *iv = b;
        return a != b;
    };
    if (diff(n.pc, i.pc)) return 1;
    for (int r = 0; r < 32; ++r)
        if (diff(n.gpr[r], i.gpr[r])) return *index = r, 2;
    if (diff(n.hi, i.hi)) return 3;
    if (diff(n.lo, i.lo)) return 4;
    for (int r = 0; r < 32; ++r)
        if (diff(n.cop0[r], i.cop0[r])) return *index = r, 5;
    for (int r = 0; r < 32; ++r)
        if (diff(n.gte_data[r], i.gte_data[r])) return *index = r, 6;
    for (int r = 0; r < 32; ++r)
        if (diff(n.gte_ctrl[r], i.gte_ctrl[r])) return *index = r, 7;
    if (n.hilo_ready_cycle != i.hilo_ready_cycle)
        return diff(uint32_t(n.hilo_ready_cycle), uint32_t(i.hilo_ready_cycle)), 8;
    if (n.gte_ready_cycle != i.gte_ready_cycle)
        return diff(uint32_t(n.gte_ready_cycle), uint32_t(i.gte_ready_cycle)), 9;
    for (int b = 0; b < 33; ++b)
        if (diff(n.load_countdown[b], i.load_countdown[b])) return *index = b, 10;
    if (diff(n.overlap_reg, i.overlap_reg)) return 11;
    if (diff(n.last_load_reg, i.last_load_reg)) return 12;
    if (diff(n.pending_load_reg, i.pending_load_reg)) return 13;
    if (diff(n.pending_load_latency, i.pending_load_latency)) return 14;
    return 0;
}

void blacklist(OverlayCandidate& c) {
    if (c.state == 2) return;
    if (c.state == 0 && native.active > 0) --native.active;
    c.state = 2;
    ++ncount.blacklisted;
}

}  // namespace

void shadow_set_filter(uint32_t address) { filter = address; }
void overlay_set_diff_mode(int on) { diff_mode = on != 0; }
int overlay_diff_mode() { return diff_mode ? 1 : 0; }
bool overlay_in_shadow() { return in_shadow; }
int shadow_candidate() { return native_half ? shadow_ci : -1; }

// Step 6c of an interior entry: refused while the candidate is still being
// compared (or relates to the filter address).
bool filter_relates(const OverlayCandidate& c) {
    if (filter == 0) return c.shadow_passes < 32;
    return filter_hits(c);
}

int shadow_gate(const OverlayCandidate& c, uint32_t phys) {
    if (!diff_mode || phys < 0x10000u || in_shadow) return 0;
    if (filter == 0) return c.shadow_passes <= 31;
    return filter_hits(c);
}

int overlay_shadow_request_abort() {
    if (!native_half) return 0;
    abort_requested = true;
    dispatch_return_pending = 1;
    ++dispatch_return_pending_raised;
    return 1;
}

int shadow_run(CpuState* cpu, int ci, uint32_t pc) {
    if (exc_in_handler()) {
        ++shadow_interior_gated;
        return 0;
    }
    in_shadow = true;
    shadow_start_entries = exc_handler_entries();
    save_switches();
    native.native_exec = false;
    abort_requested = false;
    const CpuState start_state = *cpu;
    const uint32_t ra = start_state.gpr[31];
    // Cycles collected ahead are committed first: the native half runs on a
    // held counter, and a charge there would fold them into it (and take
    // them off the live clock).
    sched_flush_pending_cycles();
    const uint64_t start = sched_current_cycle();
    const uint32_t write_epoch = native.write_epoch;
    bool journal = false;
    int irq = 0;
    uint32_t ops = 0;
    if (icache_snapshot_save()) {
        if (journal_begin_record()) {
            dispatch_miss(cpu, pc, ra);
            journal = journal_end_record(&ops, &irq) != 0;
        } else {
            dispatch_miss(cpu, pc, ra);
        }
    } else {
        dispatch_miss(cpu, pc, ra);
    }
    ++shadow_calls;
    sched_flush_pending_cycles();
    const CpuState interp_state = *cpu;
    const uint64_t interp_end = sched_current_cycle();
    // A call that did not come back to its caller (the guest's run ended
    // inside it, or it bailed towards an outer dispatcher) has no end state
    // the native copy could reach the same way: it is not compared. Nor is
    // one that took an interrupt (the native copy polls none) or wrote into
    // loaded overlay code (the copy would run the code as it is now).
    if (!journal || irq || native.write_epoch != write_epoch || dispatch_return_pending != saved.bail) {
        ++skipped_device;
        icache_restore_snapshot();
        restore_switches();
        in_shadow = false;
        return 1;
    }
    OverlayCandidate& c = native.cands[ci];
    // The native copy enters as run_candidate enters it: at the called PC
    // (a call made by the interpreter arrives with the record's PC at 0).
    CpuState copy = start_state;
    copy.pc = pc;
    bool ran = false, replay = false, refused = false;
    uint64_t native_end = start;
    if (journal_begin_replay()) {
        replay = true;
        if (icache_snapshot_swap() && sched_begin_cycle_override(start)) {
            cycle_override = true;
            if (pgxp_begin_native()) {
                shadow_ci = ci;
                native_half = true;
                native_invoke(&copy, c);
                // A shard that refuses the call (it asked for the
                // interpreter) has no native result to judge; its request
                // is answered here, so no later call reports it.
                refused = fallback_flag != 0;
                fallback_flag = 0;
                for (int k = 0; !refused && copy.pc != 0 && !dispatch_return_pending && k < 8192 && copy.pc != ra;
                     ++k) {
                    const uint32_t t = copy.pc;
                    // Code the shard left to the runtime mid-body (in the
                    // call's own frame) runs as the dispatch miss runs it on
                    // a live call, up to the return address; elsewhere the
                    // dispatcher runs it as a call returning there.
                    if (dispatch_miss(&copy, t, ra)) continue;
                    copy.pc = 0;
                    const uint32_t ph = exec_phase;
                    exec_phase = EXEC_TRANSLATED;
                    bios_backend_dispatch_until(&copy, t, ra);
                    exec_phase = ph;
                    // The dispatcher reports a run that came back to its
                    // stop PC with the PC at 0; the interpreter's run ends
                    // at that PC.
                    if (copy.pc == 0 && !dispatch_return_pending) copy.pc = ra;
                }
                native_half = false;
                shadow_ci = -1;
                pgxp_end_deferred();
                ran = true;
            }
            native_end = sched_end_cycle_override();
            cycle_override = false;
        }
    }
    const bool aborted = abort_requested;
    icache_snapshot_finish();
    uint32_t replay_ops = 0;
    JournalMismatch mm{};
    bool clean = false;
    if (replay) clean = journal_end_replay(&replay_ops, &mm) != 0;
    icache_restore_snapshot();
    dispatch_return_pending = saved.bail;
    if (refused && !aborted) {
        ++skipped_device;
        restore_switches();
        in_shadow = false;
        return 1;
    }
    int index = -1;
    uint32_t nv = 0, iv = 0;
    int kind;
    if (ran && clean) {
        kind = compare(copy, interp_state, &index, &nv, &iv);
        if (kind == 0 && (native_end - start) != (interp_end - start)) {
            kind = 15;
            nv = static_cast<uint32_t>(native_end - start);
            iv = static_cast<uint32_t>(interp_end - start);
        }
    } else {
        kind = 16;
    }
    if (kind == 0 && aborted) kind = 18;
    if (kind == 0) {
        if (c.shadow_passes < 32) ++c.shadow_passes;
        restore_switches();
        in_shadow = false;
        return 1;
    }
    ++divergences;
    c.shadow_passes = 0;
    c.device_touch = 1;
    if (aborted && c.state != 2) {
        blacklist(c);
        overlay_log("blacklist shadow scheduler divergence 0x%08X", c.phys);
    }
    if (!first.taken) {
        first.taken = true;
        first.addr = c.phys;
        std::memcpy(first.native_regs, copy.gpr, sizeof first.native_regs);
        std::memcpy(first.interp_regs, interp_state.gpr, sizeof first.interp_regs);
        first.native_hi = copy.hi;
        first.native_lo = copy.lo;
        first.interp_hi = interp_state.hi;
        first.interp_lo = interp_state.lo;
    }
    int same_addr = 0;
    for (int i = 0; i < record_count; ++i)
        if (records[i].addr == c.phys) ++same_addr;
    if (record_count < 512 && same_addr < 16) {
        DivergenceRecord& r = records[record_count++];
        r = {};
        r.seq = shadow_calls;
        r.addr = c.phys;
        r.kind = kind;
        r.index = index;
        r.cyc_native = native_end - start;
        r.cyc_interp = interp_end - start;
        r.trace_ops = ops;
        r.replay_ops = replay_ops;
        r.trace_kind = static_cast<int32_t>(mm.kind);
        r.trace_pc = mm.pc;
        r.trace_addr = mm.address;
        r.trace_expected = mm.expected;
        r.trace_actual = mm.actual;
        r.reg = kind == 2 ? index : -1;
        if (kind >= 1 && kind <= 14) {
            r.reg_native = nv;
            r.reg_interp = iv;
        }
        r.hi = kind == 3;
        r.lo = kind == 4;
        r.ram_off = -1;
    }
    restore_switches();
    in_shadow = false;
    return 1;
}

void overlay_shadow_escape() {
    if (native_half && shadow_ci >= 0) {
        native.cands[shadow_ci].shadow_passes = 0;
        native.cands[shadow_ci].device_touch = 1;
    }
    pgxp_end_deferred();
    if (cycle_override) {
        sched_end_cycle_override();
        cycle_override = false;
    }
    icache_restore_snapshot();
    journal_abort();
    ++escapes;
    if (native_half) {
        ++escapes_native;
        fallback_flag = 0;
    }
    restore_switches();
    dispatch_return_pending = saved.bail;
    native_half = false;
    shadow_ci = -1;
    in_shadow = false;
}

void overlay_shadow_stats(uint64_t* calls, uint64_t* divs, uint32_t* first_addr) {
    if (calls) *calls = shadow_calls;
    if (divs) *divs = divergences;
    if (first_addr) *first_addr = first.taken ? first.addr : 0;
}

size_t overlay_shadow_dump_json(char* buf, size_t size) {
    size_t n = 0;
    auto put = [&](const char* fmt, auto... a) {
        const int w = std::snprintf(n < size ? buf + n : nullptr, n < size ? size - n : 0, fmt, a...);
        if (w > 0) n += static_cast<size_t>(w);
    };
    put("{\"diff_mode\":%d,\"shadow_calls\":%llu,\"divergences\":%llu,\"skipped_device\":%llu,\"interior_gated\":%llu,"
        "\"in_shadow\":%d,\"native_exec\":%d,\"escapes\":%u,\"escapes_native\":%u,\"records\":[",
        diff_mode ? 1 : 0, static_cast<unsigned long long>(shadow_calls),
        static_cast<unsigned long long>(divergences), static_cast<unsigned long long>(skipped_device),
        static_cast<unsigned long long>(shadow_interior_gated), in_shadow ? 1 : 0, native.native_exec ? 1 : 0,
        escapes, escapes_native);
    for (int i = 0; i < record_count && n + 200 < size; ++i) {
        const DivergenceRecord& r = records[i];
        put("%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"kind\":%d,\"index\":%d,\"reg\":%d,\"reg_native\":\"0x%08X\","
            "\"reg_interp\":\"0x%08X\",\"hi\":%d,\"lo\":%d,\"ram_off\":%lld,\"ram_native\":\"0x%08X\","
            "\"ram_interp\":\"0x%08X\",\"cycle_native\":%llu,\"cycle_interp\":%llu,\"trace_ops\":%u,"
            "\"replay_ops\":%u,\"trace_kind\":%d,\"trace_pc\":\"0x%08X\",\"trace_addr\":\"0x%08X\","
            "\"trace_expected\":\"0x%08X\",\"trace_actual\":\"0x%08X\"}",
            i ? "," : "", static_cast<unsigned long long>(r.seq), r.addr, r.kind, r.index, r.reg, r.reg_native,
            r.reg_interp, r.hi, r.lo, static_cast<long long>(r.ram_off), r.ram_native, r.ram_interp,
            static_cast<unsigned long long>(r.cyc_native), static_cast<unsigned long long>(r.cyc_interp),
            r.trace_ops, r.replay_ops, r.trace_kind, r.trace_pc, r.trace_addr, r.trace_expected, r.trace_actual);
    }
    put("]}");
    return n;
}

size_t overlay_shadow_detail_json(char* buf, size_t size) {
    size_t n = 0;
    auto put = [&](const char* fmt, auto... a) {
        const int w = std::snprintf(n < size ? buf + n : nullptr, n < size ? size - n : 0, fmt, a...);
        if (w > 0) n += static_cast<size_t>(w);
    };
    put("{\"captured\":%d,\"addr\":\"0x%08X\",\"regs\":[", first.taken ? 1 : 0, first.addr);
    bool any = false;
    for (int r = 0; r < 32 && first.taken; ++r) {
        if (first.native_regs[r] == first.interp_regs[r]) continue;
        put("%s{\"r\":%d,\"name\":\"%s\",\"native\":\"0x%08X\",\"interp\":\"0x%08X\"}", any ? "," : "", r,
            kRegNames[r], first.native_regs[r], first.interp_regs[r]);
        any = true;
    }
    put("],\"hi\":{\"native\":\"0x%08X\",\"interp\":\"0x%08X\"},\"lo\":{\"native\":\"0x%08X\",\"interp\":\"0x%08X\"}}",
        first.native_hi, first.interp_hi, first.native_lo, first.interp_lo);
    return n;
}
