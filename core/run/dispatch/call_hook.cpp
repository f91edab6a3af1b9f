/*
 * Records guest calls and runs the optional work attached to them: mod steps, parity records,
 * game-entry detection and a filtered function trace. dispatch_call_hook picks the full path or
 * the inline one from call_path_armed, so code that changes the state behind an armed bit must
 * refresh that bit too. Segment misses go to a ring and a hit table of their own, and the last
 * part swaps mod-selected immediates into instruction words. The rings share one scheme: a running
 * total gives the next slot, and new records overwrite the oldest.
 */
#include "core/run/dispatch/call_hook.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "config/sites/patch_site_lists.h"
#include "core/hooks/debug_hooks.h"
#include "core/hooks/mod_hooks.h"
#include "core/hooks/savestate_hooks.h"
#include "core/mem/bus.h"
#include "core/time/clock.h"
#include "core/cpu/cpu_state.h"
#include "core/cpu/interp_neighbours.h"
#include "core/neighbours.h"
#include "core/run/run_loop.h"


int dispatch_game_entry_latch = 0;
CallTrace call_trace{};
// The function-call trace's switch is unread until the first call: armed.
// The text is not known to be native until it has been checked once
// (bus_text_all_native starts clear). No dispatcher runs, no return pends.
CallGate call_gate = {kCallArmFntrace | kCallArmTextWatch, 0, 0};

namespace {
uint32_t game_entry = 0;

SegmentMissRecord miss_ring[kSegmentMissRing];
// One miss target and its hit count. A pc of 0 marks a free slot; home and kind stay those of the
// first miss.
struct MissSlot {
    uint32_t pc, home, kind;
    uint64_t hits;
};
MissSlot miss_slots[kSegmentMissSlots];
uint64_t miss_sequence = 0;
uint32_t miss_occupied = 0;

StackRegionRecord stack_ring[kStackRegionRing];
uint64_t stack_total = 0;

FnTraceRecord* fn_ring = nullptr;   // allocated on first record, kept for the run
uint64_t fn_sequence = 0;
// Targets are compared as full 32-bit addresses, so a listed 0x00010000 does not match a call to
// 0x80010000. Entries from fn_filter_n on are leftovers.
uint32_t fn_filter[32];
uint32_t fn_filter_n = 0;
bool fn_filter_all = false;
// -1 while the environment is unread, then 0 or 1.
int fn_env_all = -1;

// The trace may record while its switch is unread or on, the "all" flag is
// set or the filter lists a target.
void refresh_fntrace_arm() {
    call_path_arm(kCallArmFntrace, fn_env_all != 0 || fn_filter_all || fn_filter_n != 0);
}

// The latch test runs at calls only while an entry waits to be reached.
void refresh_game_entry_arm() { call_path_arm(kCallArmGameEntry, game_entry != 0 && !dispatch_game_entry_latch); }

bool fntrace_env_all() {
    if (fn_env_all < 0) {
        const char* v = std::getenv("PSX_FNTRACE_ALL");
        // Unset, empty or starting with '0' counts as off, so "01" is off as well.
        fn_env_all = (v && v[0] && v[0] != '0') ? 1 : 0;
    }
    return fn_env_all == 1;
}

void game_entry_actions(CpuState* cpu) {
    // Latching before the work and refreshing the armed bit keeps later calls from repeating it.
    // dispatch_force_game_entry comes here without testing the latch, so it does run the actions
    // again.
    dispatch_game_entry_latch = 1;
    refresh_game_entry_arm();
    bus_clear_text_image_pages();
    bus_clear_low_ram();
    cdrom_apply_speed_divisor();
    savestate_hook_boot_state(cpu);
}

uint32_t read_guest_word(uint32_t a) { return bus_read32_nojournal(a); }
}  // namespace

// ---- game entry ----

void dispatch_set_game_entry(uint32_t pc) {
    // Dropping the segment bits makes 0x80010000 and 0xA0010000 the same entry, 0x00010000. Zero
    // means no entry, and setting one clears the latch so that it can be reached anew.
    game_entry = pc & 0x1FFFFFFFu;
    dispatch_game_entry_latch = 0;
    refresh_game_entry_arm();
}
uint32_t dispatch_game_entry() { return game_entry; }
int dispatch_game_entry_reached() { return dispatch_game_entry_latch; }
void dispatch_set_game_entry_reached(int flag) {
    dispatch_game_entry_latch = flag ? 1 : 0;
    refresh_game_entry_arm();
}
uint32_t dispatch_frame_number() { return static_cast<uint32_t>(host_frame_counter()); }

void dispatch_check_game_entry(CpuState* cpu, uint32_t pc) {
    if (dispatch_game_entry_latch || game_entry == 0) return;
    const bool image = text_image_hit(pc) && dispatch_entry_condition_stub(pc);
    if ((pc & 0x1FFFFFFFu) == game_entry || image) game_entry_actions(cpu);
}

void dispatch_force_game_entry(CpuState* cpu) { game_entry_actions(cpu); }

int text_image_hit(uint32_t) { return 0; }
int dispatch_entry_condition_stub(uint32_t) { return 0; }

// ---- the call hook ----

namespace {

// The stack-region record, when sp has moved to another 64 KiB region.
void note_stack_region(uint32_t t, uint32_t ra, uint32_t sp, uint64_t now) {
    // A last_sp of 0 stands for no earlier call: the first stack pointer is remembered without a
    // record, as there is no region it came from.
    if (call_trace.last_sp != 0) {
        uint32_t thread_word = 0;
        const uint32_t ptr = bus_read32_nojournal(0x80000108u);
        if (ptr != 0) thread_word = bus_read32_nojournal(ptr);
        stack_ring[stack_total % kStackRegionRing] = {stack_total, now, call_trace.last_sp, sp, t, ra, thread_word,
                                                      dispatch_frame_number()};
        ++stack_total;
    }
    call_trace.last_sp = sp;
}

// The return site's note, once per resumption of a pending return.
void note_resumed_return(uint32_t t, uint32_t ra, uint32_t sp) {
    const uint64_t resumed = dispatch_return_pending_resumed;
    if (resumed != call_trace.last_resumed) {
        call_trace.last_resumed = resumed;
        return_site_note(current_func, sp, t, ra);
    }
}

// Every step, for a call while some feature on the call path is armed.
[[gnu::noinline]] void call_hook_full(CpuState* cpu, uint32_t t, uint32_t armed) {
    if (armed & kCallArmModPlan) guest_mod_apply_plan(t);
    // Read once, before the steps that are handed cpu, so the records made for this call agree on
    // ra and sp.
    const uint32_t ra = cpu->gpr[31], sp = cpu->gpr[29];
    const uint64_t now = sched_current_cycle();
    call_trace.ring[call_trace.total % kCallRing] = {now, t, ra, sp};
    ++call_trace.total;
    // The XOR exceeds 0xFFFF exactly when the upper halves differ. From 0x801FFF00 to 0x801FF000
    // it is 0xF00, no note; from 0x801F0000 to 0x801EFFF0 it is 0x1FFF0, a note, though sp moved
    // by just 16 bytes.
    if ((sp ^ call_trace.last_sp) > 0xFFFF) note_stack_region(t, ra, sp, now);
    if (armed & kCallArmXlate) guest_mod_xlate_on_call(cpu, t);
    if ((armed & kCallArmParity) && machine_parity_enabled())
        machine_parity_record(0, t, ra, sp, t, &read_guest_word, cpu);
    note_resumed_return(t, ra, sp);
    if ((armed & kCallArmGameEntry) && !dispatch_game_entry_latch && game_entry != 0)
        dispatch_check_game_entry(cpu, t);
    // The earlier state is kept because the next line may set the freeze: the wild call itself can
    // still be traced, and the calls after it are not.
    const bool was_frozen = dbg_trace_freeze;
    if ((t & 0x1FFFFFFFu) < 0x40) dbg_trace_freeze = true;
    if (!(armed & kCallArmFntrace)) return;
    if (!fntrace_env_all() && !fn_filter_all) {
        // The switch is read now: off, with an empty filter, nothing records.
        refresh_fntrace_arm();
        bool listed = false;
        for (uint32_t i = 0; i < fn_filter_n && !listed; ++i) listed = fn_filter[i] == t;
        if (!listed) return;
    }
    if (was_frozen) return;
    // If the allocation fails, fn_sequence does not advance and the next call that qualifies tries
    // again.
    if (!fn_ring) {
        fn_ring = static_cast<FnTraceRecord*>(std::calloc(kFnTraceRecords, sizeof(FnTraceRecord)));
        if (!fn_ring) return;
    }
    // The mask stands in for a modulo, which needs kFnTraceRecords to be a power of two. Registers
    // 4 to 7 are the MIPS argument registers a0 to a3, and 19 is s3.
    fn_ring[fn_sequence & (kFnTraceRecords - 1)] = {dispatch_frame_number(), t, ra, cpu->gpr[4], cpu->gpr[5],
                                                     cpu->gpr[6], cpu->gpr[7], cpu->gpr[19], sp};
    ++fn_sequence;
}

}  // namespace

// The rare steps of a call with nothing armed, in the hook's order.
void call_hook_rare(uint32_t t, uint32_t ra, uint32_t sp, uint64_t now) {
    if ((sp ^ call_trace.last_sp) > 0xFFFF) note_stack_region(t, ra, sp, now);
    note_resumed_return(t, ra, sp);
    if ((t & 0x1FFFFFFFu) < 0x40) dbg_trace_freeze = true;
}

void dispatch_call_hook(CpuState* cpu, uint32_t t) {
    // With nothing armed: the call ring, the rare stack-region and
    // resumption notes, and the freeze of a wild call into the vectors.
    const uint32_t armed = call_path_armed & kCallArmHookPath;
    // The bits are sampled once and handed on, so a refresh of the word during call_hook_full
    // counts from the next call.
    if (armed != 0) [[unlikely]] {
        call_hook_full(cpu, t, armed);
        return;
    }
    dispatch_call_hook_inline(cpu, t);
}

uint64_t dispatch_call_count() { return call_trace.total; }
const CallRecord* dispatch_call_ring() { return call_trace.ring; }
uint64_t dispatch_stack_region_count() { return stack_total; }
const StackRegionRecord* dispatch_stack_region_ring() { return stack_ring; }

// ---- segment-miss trace ----

void dispatch_trace_segment_miss(uint32_t pc, uint32_t home, uint32_t ra, uint32_t sp, uint64_t frame,
                                 uint32_t kind) {
    miss_ring[miss_sequence & (kSegmentMissRing - 1)] = {miss_sequence, pc, home, ra, sp,
                                                         static_cast<uint32_t>(frame), kind};
    ++miss_sequence;
    // The ring has the miss by now; pc 0 cannot enter the table, where it means a free slot.
    if (pc == 0) return;
    // Instructions are word-aligned, so the two low bits are dropped and 0x80010008 and 0x8001000C
    // start at neighbouring slots. The probe wraps and visits each slot once. It may stop at a
    // free slot because slots are freed together in dispatch_trace_clear, never singly. With the
    // table full, a new pc is left to the ring alone.
    uint32_t i = (pc >> 2) & (kSegmentMissSlots - 1);
    for (uint32_t pair = 0; pair < kSegmentMissSlots / 2; ++pair, i = (i + 2) & (kSegmentMissSlots - 1)) {
        for (uint32_t k = 0; k < 2; ++k) {
            MissSlot& s = miss_slots[(i + k) & (kSegmentMissSlots - 1)];
            if (s.pc == pc) {
                ++s.hits;
                return;
            }
            if (s.pc == 0) {
                s = {pc, home, kind, 1};
                ++miss_occupied;
                return;
            }
        }
    }
}

uint64_t dispatch_trace_count() { return miss_sequence; }
uint32_t dispatch_target_count() { return miss_occupied; }
SegmentMissRecord dispatch_trace_entry(uint64_t sequence) {
    // A sequence number that has left the ring yields the record now in its slot; the number
    // stored in the record tells them apart.
    return miss_ring[sequence & (kSegmentMissRing - 1)];
}
const char* dispatch_domain_name(uint32_t kind) { return kind == 1 ? "bios" : "game"; }

uint32_t dispatch_top_targets(uint32_t* pcs, uint32_t* homes, uint64_t* hits, uint32_t* kinds, uint32_t n) {
    const MissSlot* order[kSegmentMissSlots];
    uint32_t m = 0;
    for (const MissSlot& s : miss_slots)
        if (s.pc != 0) order[m++] = &s;
    // Most hits first, ties by lower pc, so the order does not depend on slot positions: (0x200,
    // 5), (0x100, 5), (0x300, 9) come out as 0x300, 0x100, 0x200.
    std::sort(order, order + m, [](const MissSlot* a, const MissSlot* b) {
        return a->hits != b->hits ? a->hits > b->hits : a->pc < b->pc;
    });
    const uint32_t k = std::min(n, m);
    for (uint32_t i = 0; i < k; ++i) {
        if (pcs) pcs[i] = order[i]->pc;
        if (homes) homes[i] = order[i]->home;
        if (hits) hits[i] = order[i]->hits;
        if (kinds) kinds[i] = order[i]->kind;
    }
    return k;
}

void dispatch_trace_clear() {
    std::memset(miss_ring, 0, sizeof miss_ring);
    std::memset(miss_slots, 0, sizeof miss_slots);
    miss_sequence = 0;
    miss_occupied = 0;
}

uint64_t dispatch_cycle_now() { return sched_current_cycle(); }

uint32_t dispatch_alias_probe(uint32_t address, bool (*predicate)(uint32_t)) {
    const uint32_t phys = address & 0x1FFFFFFFu;
    const uint32_t forms[3] = {phys, phys | 0x80000000u, phys | 0xA0000000u};
    // The address itself is not asked about: for 0x80010000 the predicate sees 0x00010000, then
    // 0xA0010000.
    for (uint32_t f : forms)
        if (f != address && predicate && predicate(f)) return f;
    return 0;
}

// ---- fntrace ----

void dispatch_fntrace_filter(int64_t a) {
    // The 64-bit argument keeps the command -1 apart from the address 0xFFFFFFFF, which arrives as
    // a positive number and is listed like other targets.
    if (a == -1) {
        fn_filter_all = true;
        refresh_fntrace_arm();
        return;
    }
    if (a == 0) {
        dispatch_fntrace_filter_clear();
        return;
    }
    const uint32_t v = static_cast<uint32_t>(a);
    for (uint32_t i = 0; i < fn_filter_n; ++i)
        if (fn_filter[i] == v) return;
    // A target beyond the 32nd is dropped.
    if (fn_filter_n < 32) fn_filter[fn_filter_n++] = v;
    refresh_fntrace_arm();
}

void dispatch_fntrace_filter_clear() {
    fn_filter_n = 0;
    fn_filter_all = false;
    // The bit stays armed here while the environment switch is on or unread.
    refresh_fntrace_arm();
}
uint32_t dispatch_fntrace_filter_count() { return fn_filter_n; }
uint32_t dispatch_fntrace_filter_entry(uint32_t i) { return i < fn_filter_n ? fn_filter[i] : 0; }
bool dispatch_fntrace_all() { return fn_filter_all; }
// Restarts the numbering; the ring and its old records stay allocated.
void dispatch_fntrace_reset() { fn_sequence = 0; }
uint64_t dispatch_fntrace_count() { return fn_sequence; }
const FnTraceRecord* dispatch_fntrace_record(uint64_t seq) {
    return fn_ring ? &fn_ring[seq & (kFnTraceRecords - 1)] : nullptr;
}

void dispatch_fntrace_parse_env(const char* name) {
    const char* v = name ? std::getenv(name) : nullptr;
    if (!v) return;
    auto is_sep = [](char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ',' || c == ';'; };
    const char* p = v;
    while (*p) {
        while (*p && is_sep(*p)) ++p;
        if (!*p) break;
        // "all" counts in either case but only as a whole token: "ALL,0x100" sets the flag and
        // lists 0x100, while "allx" is skipped. The tests run left to right and stop at a
        // terminator, so a short token is not read past its end.
        if (std::tolower(static_cast<unsigned char>(p[0])) == 'a' &&
            std::tolower(static_cast<unsigned char>(p[1])) == 'l' &&
            std::tolower(static_cast<unsigned char>(p[2])) == 'l' && (p[3] == 0 || is_sep(p[3]))) {
            fn_filter_all = true;
            refresh_fntrace_arm();
            p += 3;
            continue;
        }
        char* end = nullptr;
        // Base 0 takes 0x as hex and a leading 0 as octal, so "010" is 8. A token with trailing
        // characters, such as "0x80zz", is skipped whole.
        const unsigned long long n = std::strtoull(p, &end, 0);
        if (end != p && (*end == 0 || is_sep(*end))) {
            // A zero discards what earlier tokens set: "0x100 0 0x200" leaves 0x200 alone.
            if (n == 0)
                dispatch_fntrace_filter(0);
            else
                dispatch_fntrace_filter(static_cast<int64_t>(static_cast<uint32_t>(n)));
            p = end;
            continue;
        }
        while (*p && !is_sep(*p)) ++p;
    }
}

// ---- mod-immediate substitution ----

uint32_t patched_insn_lookup(uint32_t pc, uint32_t w) {
    const uint32_t phys = pc & 0x1FFFFFFFu;
    const ModImmediateEntry* t = mod_immediate_table();
    const ModImmediateEntry* end = t + mod_immediate_site_count();
    // The search relies on the table being sorted by address. Several entries may share one
    // address with different expected words.
    const ModImmediateEntry* it =
        std::lower_bound(t, end, phys, [](const ModImmediateEntry& e, uint32_t a) { return e.address < a; });
    for (; it != end && it->address == phys; ++it) {
        // An entry applies only while the instruction is the one it was made for, so other code
        // loaded at the same address passes unchanged.
        if (it->expected != w) continue;
        // Selectors count from 1, with 0 for the unmodified word. With w 0x24020005, selector 2
        // and values {6, 8}, the result is 0x24020008: the opcode half stays and the immediate is
        // replaced. A selector beyond value_count gives w back.
        const uint32_t s = mod_immediate_state.selectors[it->group & 63];
        if (s != 0 && s <= it->value_count) return (w & 0xFFFF0000u) | it->values[s - 1];
        return w;
    }
    return w;
}

int mod_immediate_select(uint32_t group, uint32_t selector) {
    if (group >= kModImmediateGroups || selector >= 16 || !mod_immediate_state.armed) return 0;
    // Online, a nonzero choice is refused and flagged, while a return to 0 still goes through.
    if (selector != 0 && mod_immediate_state.online) {
        mod_immediate_state.violation = true;
        return 0;
    }
    mod_immediate_state.selectors[group] = static_cast<uint8_t>(selector);
    mod_immediate_update_active();
    // The selector is stored even when this returns 0 for want of sites.
    return mod_immediate_site_count() > 0 ? 1 : 0;
}

uint32_t mod_immediate_selector(uint32_t group) {
    return group < kModImmediateGroups ? mod_immediate_state.selectors[group] : 0;
}

void call_hook_reset() {
    dispatch_trace_clear();
    // The call and stack rings keep their contents; their totals restart.
    call_trace.total = stack_total = 0;
    call_trace.last_sp = 0;
    fn_sequence = 0;
    dispatch_fntrace_filter_clear();
    // The environment will be read again at the next traced call. The second refresh is needed
    // because the one inside the filter clear still used the old switch value and may have
    // disarmed the bit.
    fn_env_all = -1;
    refresh_fntrace_arm();
    dbg_trace_freeze = false;
}
