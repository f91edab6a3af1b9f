// Native overlay execution: for one guest PC the dispatch miss cannot serve
// from compiled-in code, find a registered shard function, check that the
// guest code it was compiled from is still what RAM holds, and run it with
// the bookkeeping around it, or hand the call to the shadow comparison.
#include <cstdlib>
#include <cstring>

#include "core/cpu/cpu_state.h"
#include "core/exc/exceptions.h"
#include "core/mem/bus.h"
#include "core/mem/track/code_track.h"
#include "core/run/dispatch/dispatch_miss.h"
#include "core/time/clock.h"
#include "modules/dispatch.h"
#include "modules/neighbours.h"
#include "modules/overlay/overlay_internal.h"

NativeCounters ncount{};
// Counts nested calls made through call_native_logged while unit deferral is on;
// overlay_unit_depth exposes it.
uint32_t native_unit_depth = 0;
int active_depth = 0;
// Indices into native.cands for the functions now running, innermost last.
// overlay_note_guest_write uses it to find code that is overwritten while it runs.
int32_t active_stack[64];
// Flush function of the shard now running; null when there is none or the candidate has no valid
// slot.
FlushFn current_flush = nullptr;

uint32_t dispatch_frame_number();
uint64_t overlay_irq_post_pump_gate();

namespace {

// One remembered miss: a PC for which no native code was found, with the three stamps that must
// all be unchanged for the answer to hold.
struct LookupEntry {
    uint32_t pc, low_gen, write_epoch, load_epoch;
};
LookupEntry lookup[16384];
// Remembers which candidate covered an address, tagged with the candidate generation so that a
// change of that number voids the entry.
struct CoverEntry {
    uint32_t key, gen;
    int32_t ci;
};
CoverEntry cover[16384];
uint32_t in_progress_pc = 0;
uint32_t native_block[64];
int native_block_count = 0;
uint64_t native_block_refusals = 0;
// -1 means that the environment has not been read yet; after that it holds 0 or 1.
int unit_defer = -1;

bool blocked(uint32_t phys) {
    for (int i = 0; i < native_block_count; ++i)
        if (native_block[i] == phys) return true;
    return false;
}

// Covers the first 64 KiB after folding RAM mirrors, addresses at or past ram_size, and whatever
// the bus says must be interpreted. Only PCs here use the negative cache and lazy loading.
bool lazy_area(uint32_t phys) {
    const uint32_t folded = phys < 0x800000u ? (phys & ram_mask) : phys;
    return folded < 0x10000u || phys >= ram_size || bus_must_interpret(phys | 0x80000000u);
}

uint32_t low_generation() { return bus_code_generation(); }

// The three MIPS segments that map the same physical memory: KUSEG, KSEG0 and KSEG1.
bool fold_pc_valid(uint32_t seg) { return seg == 0 || seg == 0x80000000u || seg == 0xA0000000u; }

// Returns the 0 that sends the caller back to the interpreter. A top-bits value of 4 is KSEG0, so
// 0x80010000 raises only the first counter while 0x00010000 raises both.
int fallback(uint32_t pc) {
    ++ncount.fallbacks;
    if ((pc >> 29) != 4) ++ncount.fallbacks_nk0;
    return 0;
}

int handled(uint32_t pc) {
    if ((pc >> 29) != 4) ++ncount.handled_nk0;
    return 1;
}

// On by default; only a value starting with 0, n or N turns it off. The variable is read once, so
// later changes to it have no effect.
bool unit_defer_on() {
    if (unit_defer < 0) {
        const char* v = std::getenv("PSX_OVERLAY_UNIT_DEFER");
        unit_defer = (v && (v[0] == '0' || v[0] == 'n' || v[0] == 'N')) ? 0 : 1;
    }
    return unit_defer == 1;
}

bool cand_ok(int ci, uint32_t seg, uint32_t phys);

}  // namespace

int find_covering_candidate_scan(uint32_t seg, uint32_t phys, bool (*ok)(int, uint32_t, uint32_t));
int32_t addr_first_candidate(uint32_t phys);

void lookup_caches_clear() {
    std::memset(lookup, 0, sizeof lookup);
    for (CoverEntry& c : cover) c = {0xFFFFFFFFu, 0, -1};
}

// Voids the remembered misses at once by changing the stamp they are compared with. At the 32-bit
// limit the table is wiped, since old entries could match again, and counting restarts at 1 so
// that zeroed entries do not match.
void overlay_bump_write_epoch() {
    if (native.write_epoch == 0xFFFFFFFFu) {
        std::memset(lookup, 0, sizeof lookup);
        native.write_epoch = 1;
    } else {
        ++native.write_epoch;
    }
}

void overlay_bump_load_epoch() {
    if (native.load_epoch == 0xFFFFFFFFu) {
        std::memset(lookup, 0, sizeof lookup);
        native.load_epoch = 1;
    } else {
        ++native.load_epoch;
    }
}

// Changing the top bit makes the stored sum differ from the current one, which forces a fresh CRC
// at the next validation. Calling it twice with no validation between restores the old values.
void overlay_flip_validated_generations() {
    for (OverlayCandidate& c : native.cands) c.validated_gen ^= 0x80000000u;
}

// Validation of step 3: the page-generation sum answers when nothing in the
// ranges was written since; otherwise the CRC of the code now in RAM decides.
bool candidate_validate(OverlayCandidate& c, bool count_revalidation) {
    // State 0 is valid, 1 stale and 2 blacklisted. Callers must skip state 2 first, because a
    // matching CRC below would set it back to 0.
    const uint32_t sum = candidate_gen_sum(c);
    if (c.state == 0 && sum == c.validated_gen) {
        ++ncount.fast_validations;
        return true;
    }
    // Nothing was written since the last failed check, so the CRC would fail again and is not
    // recomputed.
    if (c.state == 1 && sum == c.validated_gen) return false;
    ++ncount.validations;
    // Stored before the CRC is known, so a failure is remembered for this sum just as a success
    // is.
    c.validated_gen = sum;
    uint32_t live = 0;
    const bool readable = live_crc(c.starts, c.lengths, c.nranges, &live);
    if (readable) native.last_crc = live;
    // A matching CRC is not enough: the ranges must also pass the branch check on what RAM holds
    // now.
    if (readable && live == c.crc && overlay_check_branches(c.starts, c.lengths, c.nranges)) {
        if (c.state != 0) {
            if (count_revalidation) ++ncount.revalidations;
            // native.active counts candidates in state 0, so it moves only when a candidate enters
            // or leaves that state.
            ++native.active;
        }
        c.state = 0;
        return true;
    }
    ++ncount.crc_mismatches;
    if (c.state == 0) {
        ++ncount.invalidations;
        if (native.active > 0) --native.active;
    }
    c.state = 1;
    ++ncount.stale;
    return false;
}

namespace {
bool cand_ok(int ci, uint32_t seg, uint32_t phys) {
    OverlayCandidate& c = native.cands[ci];
    if (c.state == 2 || c.segment != seg) return false;
    bool inside = false;
    uint32_t lowest = 0xFFFFFFFFu;
    for (int r = 0; r < c.nranges; ++r) {
        if (phys >= c.starts[r] && phys < c.starts[r] + c.lengths[r]) inside = true;
        if (c.starts[r] < lowest) lowest = c.starts[r];
    }
    // An address inside the code is accepted only if the candidate's own entry is its lowest
    // address. With ranges at 0x10000 and 0x10080, an entry at 0x10000 qualifies and one at
    // 0x10080 does not.
    if (!inside || c.phys != lowest) return false;
    return candidate_validate(c, false);
}
}  // namespace

int candidate_valid_for(int ci, uint32_t seg, uint32_t phys) {
    return ci >= 0 && ci < static_cast<int>(native.cands.size()) && cand_ok(ci, seg, phys) ? 1 : 0;
}

// Finds a candidate whose code contains the address, not just one that starts there. A cached hit
// is validated again, since RAM may have changed. A cached -1 is not trusted, so a miss scans each
// time.
int find_covering_candidate(uint32_t seg, uint32_t phys) {
    if (!native.started || phys > 0x7FFFFFu) return -1;
    // The limit on phys keeps it clear of the segment bits, so the OR gives each pair its own key.
    const uint32_t key = seg | phys;
    CoverEntry& e = cover[(key * 14769u) & 0x3FFFu];
    if (e.key == key && e.gen == native.cand_generation && e.ci >= 0 && cand_ok(e.ci, seg, phys)) return e.ci;
    const int best = find_covering_candidate_scan(seg, phys, cand_ok);
    e = {key, native.cand_generation, best};
    return best;
}

// Accepts the ranges only if each branch has its delay slot inside them and that slot holds no
// further branch. Also refuses bad range counts, unaligned or empty ranges and ranges beyond RAM;
// the 64-bit sum keeps a huge length from wrapping past that test.
int overlay_check_branches(const uint32_t* starts, const uint32_t* lengths, int n) {
    const uint8_t* ram = bus_ram_base();
    if (n < 1 || n > 16 || ram == nullptr) return 0;
    for (int r = 0; r < n; ++r) {
        const uint32_t s = starts[r] & 0x1FFFFFFFu;
        if ((s & 3) || lengths[r] < 4 || (lengths[r] & 3) || s >= 0x800000u || uint64_t(s) + lengths[r] > ram_size)
            return 0;
    }
    auto word_at = [&](uint32_t a) {
        uint32_t w;
        std::memcpy(&w, ram + a, 4);
        return w;
    };
    auto inside = [&](uint32_t a) {
        for (int r = 0; r < n; ++r) {
            const uint32_t s = starts[r] & 0x1FFFFFFFu;
            // The whole word must lie in a single range, though not necessarily the branch's own.
            // A branch at 0x1000C ending a range needs another range that holds 0x10010.
            if (a >= s && a + 4 <= s + lengths[r]) return true;
        }
        return false;
    };
    // 0 plain, 1 branch, 2 rejects the ranges outright
    auto kind = [](uint32_t w) {
        const uint32_t op = w >> 26;
        // Function codes 8 and 9 are JR and JALR, the register jumps.
        if (op == 0) return ((w & 63) == 8 || (w & 63) == 9) ? 1 : 0;
        if (op == 1) {
            const uint32_t rt = (w >> 16) & 31;
            // Only 0, 1, 16 and 17 have bits 1 to 3 clear, which are BLTZ, BGEZ and their linking
            // forms; a value such as 2 rejects the ranges.
            if (rt & 0xEu) return 2;
            return (rt == 0 || rt == 1 || rt == 16 || rt == 17) ? 1 : 0;
        }
        if (op >= 2 && op <= 7) return 1;
        // These opcodes are the branch-likely forms of later MIPS levels, and the next test
        // catches coprocessor branches; either one rejects the ranges.
        if (op >= 20 && op <= 23) return 2;
        if (op >= 16 && op <= 19 && ((w >> 21) & 31) == 8) return 2;
        return 0;
    };
    for (int r = 0; r < n; ++r) {
        const uint32_t s = starts[r] & 0x1FFFFFFFu;
        for (uint32_t a = s; a < s + lengths[r]; a += 4) {
            const int k = kind(word_at(a));
            if (k == 2) return 0;
            if (k == 1) {
                const uint32_t slot = a + 4;
                if (slot >= 0x800000u || !inside(slot)) return 0;
                if (kind(word_at(slot)) != 0) return 0;
            }
        }
    }
    return 1;
}

// Flushes the outer shard before the inner one starts, then the inner one before the outer flush
// function is put back, so each shard is flushed by its own function.
void native_invoke(CpuState* cpu, const OverlayCandidate& c) {
    const uint32_t saved_phase = exec_phase;
    const FlushFn saved_flush = current_flush;
    if (current_flush) current_flush();
    current_flush = (c.slot >= 0 && c.slot < kMaxShards) ? native.flush[c.slot] : nullptr;
    exec_phase = EXEC_NATIVE_OVERLAY;
    c.fn(cpu);
    // Tested again because an unwind or run-loop re-entry during the call may have cleared it.
    if (current_flush) current_flush();
    current_flush = saved_flush;
    exec_phase = saved_phase;
}

// Returns 1 when the native body served the call and 0 when it raised fallback_flag, which tells
// the caller to interpret instead.
int run_candidate(CpuState* cpu, int ci, uint32_t pc) {
    OverlayCandidate& c = native.cands[ci];
    uint64_t seq = 0;
    ring_begin(pc, c.crc, &seq);
    const uint32_t saved_pc = in_progress_pc;
    in_progress_pc = c.phys;
    ++ncount.calls;
    hot_entry_note(c.phys);
    // Calls nested deeper than 64 still run but are not recorded, so pushed remembers whether
    // there is an entry to remove.
    const bool pushed = active_depth < 64;
    if (pushed) active_stack[active_depth++] = ci;
    ++ncount.entries;
    // The body receives only cpu, so this is how it learns the entry PC, which differs from c.phys
    // when entering in the middle.
    cpu->pc = pc;
    native_invoke(cpu, c);
    // Interrupts are polled only after the body has returned and not during a shadow comparison. A
    // non-zero cpu->pc is passed along as the place to poll at.
    if (native.irq_post_pump && !overlay_in_shadow() && overlay_irq_post_pump_gate()) {
        if (cpu->pc != 0)
            exc_poll_at(cpu, cpu->pc);
        else
            exc_poll_interrupts(cpu);
    }
    // The depth may have been reset to zero during the call, and the test keeps it from going
    // negative.
    if (pushed && active_depth > 0) --active_depth;
    ring_returned(seq);
    in_progress_pc = saved_pc;
    if (fallback_flag) {
        fallback_flag = 0;
        // Takes back the entry counted above, since this call did not complete natively;
        // ncount.calls keeps it.
        --ncount.entries;
        return 0;
    }
    return 1;
}

// Tries an exact entry first, then a candidate covering the address, then one lazy load before
// repeating. Returns 1 if native or shadow execution served the call, otherwise 0.
int call_native_with_shadow(CpuState* cpu, uint32_t pc) {
    if (!native.started) return 0;
    // Splits the PC into physical address and segment: 0x80012340 gives 0x00012340 and 0x80000000.
    const uint32_t phys = pc & 0x1FFFFFFFu, seg = pc & 0xE0000000u;
    // A function whose entry a mod hooks runs where the hook is dispatched
    // (the interpreter's miss), never as a native body that would skip it.
    if (!fold_pc_valid(seg) || function_entry_hooked(phys)) return fallback(pc);
    // The negative cache only ever holds PCs without a candidate, so a PC
    // with one skips the (costlier) test of the lazy area.
    int lazy = -1;
    auto in_lazy = [&] {
        if (lazy < 0) lazy = lazy_area(phys) ? 1 : 0;
        return lazy == 1;
    };
    LookupEntry& le = lookup[(pc >> 2) & 0x3FFFu];
    // A remembered miss counts only while no candidate starts here and the code generation and
    // both epochs are unchanged, so a write or load that moves a stamp forces a new search.
    if (addr_first_candidate(phys) < 0 && in_lazy() && le.pc == pc && le.low_gen == low_generation() &&
        le.write_epoch == native.write_epoch && le.load_epoch == native.load_epoch)
        return fallback(pc);
    // The second pass happens only after lazy_load_for_pc reports success, so there is at most one
    // reload and the loop cannot spin.
    for (int attempt = 0; attempt < 2; ++attempt) {
        int exact = -1;
        for (int32_t ci = addr_first_candidate(phys); ci >= 0; ci = native.cands[ci].next) {
            OverlayCandidate& c = native.cands[ci];
            // Blacklisted candidates must be dropped before candidate_validate, which would
            // otherwise revive them on a matching CRC.
            if (c.segment != seg || c.state == 2) continue;
            if (candidate_validate(c, true)) {
                exact = ci;
                break;
            }
        }
        if (exact >= 0) {
            OverlayCandidate& c = native.cands[exact];
            if (c.device_touch) return fallback(pc);
            // Comes before the native_exec test, so the comparison can run even while plain native
            // execution is switched off.
            if (shadow_gate(c, phys)) return shadow_run(cpu, exact, pc) ? handled(pc) : fallback(pc);
            if (!native.native_exec) {
                ++ncount.would_run;
                return fallback(pc);
            }
            if (blocked(c.phys)) {
                ++native_block_refusals;
                ++ncount.would_run;
                return fallback(pc);
            }
            return run_candidate(cpu, exact, pc) ? handled(pc) : fallback(pc);
        }
        int cover_ci = -1;
        bool resident_exact = false;
        if (in_lazy()) resident_exact = resident_exact_entry(pc);
        if (native.interior_entry) cover_ci = find_covering_candidate(seg, phys);
        probe_note(phys, cover_ci, 0, cover_ci >= 0 ? -1 : 0);
        if (cover_ci >= 0) {
            OverlayCandidate& c = native.cands[cover_ci];
            // The covering candidate cannot run natively, but an exact entry for this PC is
            // resident, so one load is tried in the hope of an exact match on the second pass.
            if (in_lazy() && attempt == 0 && resident_exact && c.device_touch && lazy_load_for_pc(seg, phys))
                continue;
            if (c.device_touch) {
                probe_outcome(phys, 3);
                return fallback(pc);
            }
            // The function under comparison is being entered again at an inner address, so it runs
            // directly instead of meeting the checks below.
            if (overlay_in_shadow() && shadow_candidate() == cover_ci) {
                probe_outcome(phys, 2);
                return run_candidate(cpu, cover_ci, pc) ? handled(pc) : fallback(pc);
            }
            if (overlay_diff_mode() && phys >= 0x10000u && filter_relates(c)) {
                probe_outcome(phys, 5);
                extern uint64_t shadow_interior_gated;
                ++shadow_interior_gated;
                return fallback(pc);
            }
            // For an inner entry both the candidate's start and the called address are looked up,
            // so blocking either one is enough.
            if (!native.native_exec || blocked(c.phys) || blocked(phys)) {
                probe_outcome(phys, 4);
                ++ncount.would_run;
                return fallback(pc);
            }
            probe_outcome(phys, 2);
            return run_candidate(cpu, cover_ci, pc) ? handled(pc) : fallback(pc);
        }
        if (attempt == 0 && in_lazy() && lazy_load_for_pc(seg, phys)) continue;
        break;
    }
    // Reached only with neither an exact nor a covering candidate. The stamps are read now, after
    // any load, so that the load itself does not void the new entry.
    if (in_lazy()) le = {pc, low_generation(), native.write_epoch, native.load_epoch};
    return fallback(pc);
}

int call_native_logged(CpuState* cpu, uint32_t pc) {
    if (!native.started || !native.native_exec) return 0;
    // Values 0, 4 and 5 are the same three segments that fold_pc_valid accepts.
    const uint32_t top = pc >> 29;
    if (top != 0 && top != 4 && top != 5) return 0;
    const uint32_t phys = pc & 0x1FFFFFFFu, seg = pc & 0xE0000000u;
    bool any = false;
    // Any candidate of the right segment is enough here, even a stale one; validation is left to
    // call_native_with_shadow. With none and no resident entry it returns 0 without counting a
    // fallback.
    for (int32_t ci = addr_first_candidate(phys); ci >= 0 && !any; ci = native.cands[ci].next)
        any = native.cands[ci].segment == seg;
    if (!any && !resident_exact_entry(pc)) return 0;
    uint32_t in_regs[34];
    const bool fp = overlay_fp_log_enabled();
    if (fp) fp_copy_regs(in_regs, cpu);
    const bool defer = unit_defer_on();
    if (defer) ++native_unit_depth;
    const int r = call_native_with_shadow(cpu, pc);
    if (defer) --native_unit_depth;
    // Logged only when the call was served, pairing the registers saved before it with those in
    // cpu afterwards.
    if (fp && r == 1) fp_log_call(phys, in_regs, cpu, 1);
    return r;
}

// Blacklists a running function whose own code is being written. The lookups skip state 2, so it
// is not chosen again, even if the old bytes return.
void overlay_note_guest_write(uint32_t address, uint32_t size) {
    if (active_depth == 0) return;
    const uint32_t a = address & 0x1FFFFFFFu;
    for (int d = 0; d < active_depth; ++d) {
        OverlayCandidate& c = native.cands[active_stack[d]];
        bool overlaps = false;
        // Both ranges exclude their end: for code at 0x10000 of length 0x40, a 4-byte write at
        // 0x1003C overlaps and one at 0x10040 does not.
        for (int r = 0; r < c.nranges && !overlaps; ++r)
            overlaps = a < c.starts[r] + c.lengths[r] && c.starts[r] < a + size;
        if (!overlaps || c.state == 2) continue;
        if (c.state == 0 && native.active > 0) --native.active;
        c.state = 2;
        ++ncount.blacklisted;
        ncount.selfmod_pc = last_store_pc;
        ncount.selfmod_addr = address;
        ncount.selfmod_size = size;
        overlay_log("blacklist self-mod entry 0x%08X (write 0x%08X)", c.phys, address);
    }
}

void overlay_on_host_unwind(uint64_t handler_entries) {
    // Flushed before the pointer is dropped, because native_invoke will not get to do it for
    // frames that are jumped over.
    if (current_flush) current_flush();
    current_flush = nullptr;
    extern uint64_t shadow_start_entries;
    // The comparison is abandoned only if its start count is not below the given handler count; an
    // earlier one carries on.
    if (overlay_in_shadow() && shadow_start_entries >= handler_entries) overlay_shadow_escape();
}

void overlay_on_run_loop_reentry() {
    if (current_flush) current_flush();
    current_flush = nullptr;
    // The jump left every native function in progress: none is running now,
    // so a later write to their code is no self-modification.
    active_depth = 0;
    // The jump skipped the lines in run_candidate and call_native_logged that would have restored
    // these values.
    in_progress_pc = 0;
    native_unit_depth = 0;
    if (overlay_in_shadow()) overlay_shadow_escape();
}

// Returns the number of entries, unchanged for a duplicate, or -1 once 64 are held. Addresses are
// stored physical, so 0x80012340 and 0xA0012340 are one entry.
int native_block_add(uint32_t address) {
    const uint32_t phys = address & 0x1FFFFFFFu;
    for (int i = 0; i < native_block_count; ++i)
        if (native_block[i] == phys) return native_block_count;
    if (native_block_count >= 64) return -1;
    native_block[native_block_count++] = phys;
    return native_block_count;
}
void native_block_clear() {
    native_block_count = 0;
    native_block_refusals = 0;
}
// Copies at most max entries but returns the full count, so a caller can tell that its buffer was
// too small.
int native_block_list(uint32_t* out, int max) {
    const int n = native_block_count < max ? native_block_count : max;
    for (int i = 0; i < n; ++i) out[i] = native_block[i];
    return native_block_count;
}
uint64_t native_block_hits() { return native_block_refusals; }

void overlay_set_native_exec(int on) { native.native_exec = on != 0; }
int overlay_native_exec_enabled() { return native.native_exec ? 1 : 0; }
void overlay_set_load_freeze(int on) { native.load_freeze = on != 0; }
int overlay_load_freeze() { return native.load_freeze ? 1 : 0; }
uint32_t overlay_current_native_pc() { return in_progress_pc; }
uint32_t overlay_native_pc_probe() { return in_progress_pc; }
int overlay_unit_depth() { return static_cast<int>(native_unit_depth); }
// Either pointer may be null when the caller wants only one value.
void overlay_active_entry_stats(int* depth, uint32_t* pc) {
    if (depth) *depth = active_depth;
    if (pc) *pc = in_progress_pc;
}
// Puts back values saved by overlay_active_entry_stats. A depth outside 0 to 64, the size of
// active_stack, changes nothing. The stack entries are not restored, so those below the given
// depth must still be in place.
void overlay_restore_active_entry_stats(int depth, uint32_t pc) {
    if (depth < 0 || depth > 64) return;
    active_depth = depth;
    in_progress_pc = pc;
}
