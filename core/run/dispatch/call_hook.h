// Small services on the path of every guest call: the guest call hook the
// dispatcher runs before entering a guest function (mod plan, text
// translation, call and stack traces, the function-call trace and the
// game-entry latch), the dispatcher's segment-miss trace, and the
// substitution of mod-selected immediates into instruction words.
#pragma once

#include <cstdint>

#include "core/cpu/cpu_state.h"
#include "core/cpu/inline.h"
#include "core/run/dispatch/call_gate.h"
#include "core/run/game_entry.h"
#include "core/time/clock.h"

extern uint64_t dispatch_return_pending_resumed;  // the outermost dispatcher resumed on a pending return

// The features on the path of every guest call that stay off unless someone
// arms them. The call hook and the dispatcher test this one word before any
// of them, so with nothing armed a call pays a single compare for all; a bit
// set while guest code runs takes effect at the next call. Each feature's
// owner arms its bit while the feature is on (the hooks are not called at all
// while their bit is clear).
enum : uint32_t {
    kCallArmModPlan = 1u << 0,      // apply_mod_plan patches memory at calls
    kCallArmXlate = 1u << 1,        // xlate_on_call translates in-game text
    kCallArmParity = 1u << 2,       // the parity trace records dispatches
    kCallArmFntrace = 1u << 3,      // the function-call trace may record (a filter, "all", or its switch)
    kCallArmGameEntry = 1u << 4,    // a game entry is set and not reached yet
    kCallArmModOverride = 1u << 5,  // mod function overrides may take calls
    kCallArmDispatchTap = 1u << 6,  // a diagnostic taps every table hit
    kCallArmHleBios = 1u << 7,      // the high-level BIOS hooks are configured
    kCallArmOverrides = 1u << 8,    // the function-override table has entries
    kCallArmHorizon = 1u << 9,      // a horizon routine is registered
    kCallArmCallTarget = 1u << 12,  // mod call targets are bound to guest addresses
    // Not features but states that send a call between translated bodies
    // off its plain path; their owners keep the bit with the state.
    kCallArmTextWatch = 1u << 10,   // some game text range may fail the native check (!bus_text_all_native)
    kCallArmRfe = 1u << 11,         // an RFE ran since the last interrupt entry (rfe_seen)
};
// The bits that send the call hook down its full path.
inline constexpr uint32_t kCallArmHookPath =
    kCallArmModPlan | kCallArmXlate | kCallArmParity | kCallArmFntrace | kCallArmGameEntry;
// The bits that make the dispatcher's step ask its hooks (mod override, mod
// call target, HLE BIOS, override table, horizon routine) before it enters
// its target.
inline constexpr uint32_t kCallArmStepPath =
    kCallArmModOverride | kCallArmCallTarget | kCallArmHleBios | kCallArmOverrides | kCallArmHorizon;
// call_gate_clear tests bit 31 with every mask: the bits stay below it.
static_assert(kCallArmCallTarget < (1u << 31) && kCallArmRfe < (1u << 31), "the armed bits stay below bit 31");
// Sets (on) or clears the given bits.
inline void call_path_arm(uint32_t bits, bool on) {
    if (on)
        call_path_armed |= bits;
    else
        call_path_armed &= ~bits;
}

void dispatch_call_hook(CpuState* cpu, uint32_t target);

// Game entry: latched once per boot when the entry PC is first reached.
void dispatch_check_game_entry(CpuState* cpu, uint32_t pc);
void dispatch_force_game_entry(CpuState* cpu);

// Segment-miss trace.
struct SegmentMissRecord {
    uint64_t sequence;
    uint32_t pc, home, ra, sp, frame, kind;
};
inline constexpr uint32_t kSegmentMissRing = 4096;
inline constexpr uint32_t kSegmentMissSlots = 1024;
void dispatch_trace_segment_miss(uint32_t pc, uint32_t home, uint32_t ra, uint32_t sp, uint64_t frame,
                                 uint32_t kind);
uint64_t dispatch_trace_count();
uint32_t dispatch_target_count();
SegmentMissRecord dispatch_trace_entry(uint64_t sequence);
const char* dispatch_domain_name(uint32_t kind);
uint32_t dispatch_top_targets(uint32_t* pcs, uint32_t* homes, uint64_t* hits, uint32_t* kinds, uint32_t n);
void dispatch_trace_clear();
uint64_t dispatch_cycle_now();
uint32_t dispatch_alias_probe(uint32_t address, bool (*predicate)(uint32_t));

// Call traces.
struct CallRecord {
    uint64_t cycle;
    uint32_t target, ra, sp;
};
struct StackRegionRecord {
    uint64_t sequence, cycle;
    uint32_t previous_sp, new_sp, target, ra, thread_word, frame;
};
inline constexpr uint32_t kCallRing = 128;
inline constexpr uint32_t kStackRegionRing = 512;
static_assert((kCallRing & (kCallRing - 1)) == 0);

// The call ring and the words the hook compares on every call; the
// dispatcher's inline copy of the hook (below) writes them directly.
struct CallTrace {
    CallRecord ring[kCallRing];
    uint64_t total;          // records written
    uint32_t last_sp;        // sp at the previous call (its 64 KiB region)
    uint64_t last_resumed;   // resumption count seen at the previous call
};
extern CallTrace call_trace;

// The call's rare notes (sp moved to another 64 KiB region, a pending return
// resumed since the previous call, a wild call into the vector area).
void call_hook_rare(uint32_t t, uint32_t ra, uint32_t sp, uint64_t now);

// The call hook's common case, in parts that callers can test ahead: no
// rare note (sp moved to another 64 KiB region, a pending return resumed
// since the previous call, a wild call into the vector area) is due for a
// call of t now; and the call ring's record.
// call_hook_quiet_past_vectors is the same for a target known to lie past
// the vector area.
KX_RT_INLINE bool call_hook_quiet_past_vectors(const CpuState* cpu) {
    const CallTrace& c = call_trace;
    return !(((cpu->gpr[29] ^ c.last_sp) > 0xFFFF) | (dispatch_return_pending_resumed != c.last_resumed));
}
KX_RT_INLINE bool call_hook_quiet(const CpuState* cpu, uint32_t t) {
    const CallTrace& c = call_trace;
    return !(((cpu->gpr[29] ^ c.last_sp) > 0xFFFF) | (dispatch_return_pending_resumed != c.last_resumed) |
             ((t & 0x1FFFFFFFu) < 0x40));
}
KX_RT_INLINE void call_hook_record(const CpuState* cpu, uint32_t t) {
    CallTrace& c = call_trace;
    c.ring[c.total % kCallRing] = {sched_current_cycle(), t, cpu->gpr[31], cpu->gpr[29]};
    ++c.total;
}

// The call hook with nothing on its full path armed: one ring record and
// the compares that send the rare notes out of line. True when a rare note
// ran (it may have changed what is armed).
inline bool call_hook_plain(CpuState* cpu, uint32_t t) {
    const bool quiet = call_hook_quiet(cpu, t);
    call_hook_record(cpu, t);
    if (!quiet) [[unlikely]] {
        call_hook_rare(t, cpu->gpr[31], cpu->gpr[29], sched_current_cycle());
        return true;
    }
    return false;
}

// dispatch_call_hook with the common case (nothing armed, no rare note)
// inline. The same steps as the hook.
inline void dispatch_call_hook_inline(CpuState* cpu, uint32_t t) {
    if (call_path_armed & kCallArmHookPath) [[unlikely]] {
        dispatch_call_hook(cpu, t);
        return;
    }
    call_hook_plain(cpu, t);
}
uint64_t dispatch_call_count();
const CallRecord* dispatch_call_ring();
uint64_t dispatch_stack_region_count();
const StackRegionRecord* dispatch_stack_region_ring();

// The function-call trace (fntrace).
struct FnTraceRecord {
    uint32_t frame, target, ra, a0, a1, a2, a3, s3, sp;
};
inline constexpr uint32_t kFnTraceRecords = 0x400000;
void dispatch_fntrace_filter(int64_t address);   // -1 all, 0 clear, else add
void dispatch_fntrace_filter_clear();
uint32_t dispatch_fntrace_filter_count();
uint32_t dispatch_fntrace_filter_entry(uint32_t index);
bool dispatch_fntrace_all();
void dispatch_fntrace_reset();
void dispatch_fntrace_parse_env(const char* name);
uint64_t dispatch_fntrace_count();
const FnTraceRecord* dispatch_fntrace_record(uint64_t sequence);   // null when never written

// Mod-immediate substitution.
uint32_t patched_insn_lookup(uint32_t pc, uint32_t word);
int mod_immediate_select(uint32_t group, uint32_t selector);
uint32_t mod_immediate_selector(uint32_t group);

// Text-image stubs: no text image recognises an address here.
int text_image_hit(uint32_t address);
int dispatch_entry_condition_stub(uint32_t address);

// Tests: forget the cached switch and all traces.
void call_hook_reset();
