/*
 * Records guest thread events into a ring, each with the running thread's control block, the
 * watched words and the last store to each of them. Configuration picks a thread filter, a trigger
 * and the words; enabling allocates the ring and arms the call and store paths. From then on the
 * store hook keeps last-store details per watched word, and the recorder copies them into each new
 * record. An event that reaches the trigger address freezes both hooks, so the run-up to it stays
 * in the ring until a clear.
 */
#include "debug/traces/parity_trace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/run/dispatch/call_hook.h"
#include "core/time/clock.h"
#include "debug/rings/event_rings.h"
#include "debug/neighbours.h"
#include "debug/traces/write_trace.h"

namespace {

struct ParityTraceConfig {
    // Zero accepts any thread, but then epc and state are recorded as 0, because both are read
    // relative to this address.
    uint32_t tcb_filter = 0;
    uint32_t trigger_pc = 0;
    uint32_t epc_offset = 0x88;
    uint32_t state_offset = 0;
    uint32_t watch[6] = {};
    int watch_count = 0;
    bool enabled = false;
    bool frozen = false;
    // Updated even for events the filter drops, so a store is credited to the thread seen at the
    // latest event.
    uint32_t last_tcb = 0;
    // Last store to each watched word.
    uint32_t store_pc[6] = {};
    uint64_t store_cycle[6] = {};
    uint32_t store_frame[6] = {};
    uint32_t store_tcb[6] = {};
} cfg;

ParityTraceRecord* ring = nullptr;  // 25 MiB, allocated when first enabled
// Counts records ever written and is not capped at the ring size; record 131072 goes back into
// slot 0.
uint64_t total = 0;

void clear_store_state() {
    std::memset(cfg.store_pc, 0, sizeof cfg.store_pc);
    std::memset(cfg.store_cycle, 0, sizeof cfg.store_cycle);
    std::memset(cfg.store_frame, 0, sizeof cfg.store_frame);
    std::memset(cfg.store_tcb, 0, sizeof cfg.store_tcb);
}

}  // namespace

void parity_trace_config(uint32_t tcb_filter, uint32_t trigger_pc, uint32_t epc_offset, uint32_t state_offset,
                         const uint32_t* watch, int watch_count) {
    cfg.tcb_filter = tcb_filter;
    cfg.trigger_pc = trigger_pc;
    cfg.epc_offset = epc_offset;
    cfg.state_offset = state_offset;
    cfg.watch_count = watch_count < 0 ? 0 : watch_count > 6 ? 6 : watch_count;
    for (int i = 0; i < 6; ++i) cfg.watch[i] = watch && i < cfg.watch_count ? watch[i] : 0;
    // The store details belong to slots, not addresses, so details left from the previous words
    // would be credited to the new ones.
    clear_store_state();
}

void parity_trace_enable(bool on) {
    // A failed allocation leaves the trace off, so enabled implies a ring, which the recorder
    // relies on. Disabling keeps the ring, and its records stay readable.
    if (on && !ring) ring = new (std::nothrow) ParityTraceRecord[kParityRingSize]();
    cfg.enabled = on && ring;
    call_path_arm(kCallArmParity, cfg.enabled);
    // Must follow the change of cfg.enabled, because the rearm asks parity_trace_enabled() whether
    // guest stores need the full path.
    dbg_write_trace_rearm();
}

bool parity_trace_enabled() { return cfg.enabled; }
bool parity_trace_frozen() { return cfg.frozen; }
uint64_t parity_trace_count() { return total; }

void parity_trace_clear() {
    total = 0;
    cfg.frozen = false;
    cfg.last_tcb = 0;
    clear_store_state();
    if (ring) std::memset(static_cast<void*>(ring), 0, sizeof(ParityTraceRecord) * kParityRingSize);
}

const char* parity_kind_name(uint32_t kind) {
    static const char* const names[] = {"dispatch", "changethread", "rfe", "yield", "save", "restore", "trigger"};
    return kind <= 6 ? names[kind] : "?";
}

// Copies the newest records, oldest first. With total 131080 and n 10, from is 131070, so slots
// 131070 and 131071 are read, then 0 to 7.
size_t parity_trace_window(ParityTraceRecord* out, size_t n) {
    if (!ring || !out) return 0;
    uint64_t count = total < kParityRingSize ? total : kParityRingSize;
    if (n < count) count = n;
    const uint64_t from = total - count;
    for (uint64_t i = 0; i < count; ++i) out[i] = ring[(from + i) & (kParityRingSize - 1)];
    return static_cast<size_t>(count);
}

void parity_trace_record(uint32_t kind, uint32_t pc, uint32_t ra, uint32_t sp, uint32_t target,
                         uint32_t (*read_word)(uint32_t), CpuState*) {
    if (!read_word || !cfg.enabled || cfg.frozen) return;
    // The kernel keeps a pointer to its thread table at 0x108; the table's
    // first word points at the running thread's control block.
    uint32_t tcb = 0;
    if (const uint32_t table = read_word(0x108u)) tcb = read_word(table);
    cfg.last_tcb = tcb;
    if (cfg.tcb_filter && tcb != cfg.tcb_filter) return;
    const uint64_t n = total;
    ParityTraceRecord& r = ring[n & (kParityRingSize - 1)];
    r.seq = n;
    r.frame = static_cast<uint32_t>(host_frame_counter());
    r.kind = kind;
    r.cycle = sched_current_cycle();
    r.tcb = tcb;
    r.pc = pc;
    r.ra = ra;
    r.sp = sp;
    r.target = target;
    r.epc = cfg.tcb_filter ? read_word(cfg.tcb_filter + cfg.epc_offset) : 0;
    r.state = cfg.tcb_filter ? read_word(cfg.tcb_filter + cfg.state_offset) : 0;
    for (int i = 0; i < 6; ++i) {
        const bool watched = i < cfg.watch_count && cfg.watch[i] != 0;
        r.w[i] = watched ? read_word(cfg.watch[i]) : 0;
        r.wwpc[i] = cfg.store_pc[i];
        r.wwcy[i] = cfg.store_cycle[i];
        r.wwf[i] = cfg.store_frame[i];
        r.wwt[i] = cfg.store_tcb[i];
    }
    total = n + 1;
    // Tested after the filter, so another thread reaching the address does not freeze the trace.
    // The total has already advanced, which makes this the newest record, its kind replaced by
    // "trigger".
    if (cfg.trigger_pc && cfg.trigger_pc == target) {
        r.kind = 6;
        cfg.frozen = true;
    }
}

void parity_trace_store_hook(uint32_t address, uint32_t width, uint32_t store_pc) {
    if (!cfg.enabled || cfg.frozen) return;
    // Dropping the top three bits makes the segment mirrors compare equal: 0x80010000 and
    // 0xA0010000 both become 0x00010000.
    const uint32_t lo = address & 0x1FFFFFFFu;
    const uint32_t hi = lo + (width ? width : 1);
    for (int i = 0; i < cfg.watch_count; ++i) {
        const uint32_t a = cfg.watch[i] & 0x1FFFFFFFu;
        // Skips unused slots and stores that miss the four bytes. For a word at 0x1000, a byte
        // store at 0x1003 counts and one at 0x1004 does not. There is no early exit, since one
        // store may touch several slots.
        if (cfg.watch[i] == 0 || hi <= a || lo >= a + 4) continue;
        cfg.store_pc[i] = store_pc;
        cfg.store_cycle[i] = sched_current_cycle();
        cfg.store_frame[i] = static_cast<uint32_t>(host_frame_counter());
        cfg.store_tcb[i] = cfg.last_tcb;
    }
}

void parity_trace_arm_from_env() {
    const char* on = std::getenv("PSX_PARITY_TRACE");
    if (!on || !on[0] || on[0] == '0') return;
    // The thread address, trigger and watched words default to a title's
    // own values; without title data they are off unless given here.
    uint32_t tcb = 0, trigger = 0, watch[6] = {};
    int count = 0;
    if (const char* v = std::getenv("PSX_PARITY_TCB"); v && *v) tcb = static_cast<uint32_t>(std::strtoul(v, nullptr, 0));
    if (const char* v = std::getenv("PSX_PARITY_TRIGGER"); v && *v)
        trigger = static_cast<uint32_t>(std::strtoul(v, nullptr, 0));
    if (const char* v = std::getenv("PSX_PARITY_WATCH"); v && *v) {
        const char* p = v;
        while (*p && count < 6) {
            char* end = nullptr;
            const unsigned long value = std::strtoul(p, &end, 0);
            if (end != p) watch[count++] = static_cast<uint32_t>(value);
            // Text that is not a number is stepped over one character at a time, so the loop
            // always advances: "x,0x20" yields just 0x20.
            p = end != p ? end : p + 1;
            while (*p == ',' || *p == ' ') ++p;
        }
    }
    parity_trace_config(tcb, trigger, 0x88, 0, watch, count);
    parity_trace_enable(true);
    std::printf("kestrelix: parity trace ARMED tcb=0x%08X trigger=0x%08X (%d watch)\n", tcb, trigger, count);
    devtrace_enable(true);
}
