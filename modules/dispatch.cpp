// The module dispatcher: turns a guest address into a call of the translated
// body or entry stub that runs it, consults the hooks that may take a call
// first, emulates the BIOS call vectors at 0xA0/0xB0/0xC0, and implements
// the run-until form that hosts use to call a guest routine and continue when
// it returns.
#include "modules/dispatch.h"

#include "core/run/dispatch/call_hook.h"
#include "modules/dispatch_call.h"
#include "modules/neighbours.h"

uint32_t current_body = 0;
uint64_t static_dispatch_hits = 0;
uint64_t game_dispatch_hits = 0;
uint64_t dispatch_known_hits = 0;
uint64_t dispatch_return_pending_raised = 0;
uint64_t dispatch_return_pending_completed = 0;
CallSlot dispatch_call_cache[kCallSlots];
const ModuleDispatchInfo dispatch_game_sites{};
const ModuleDispatchInfo* dispatch_game_module = nullptr;
bool dispatch_game_direct = false;

const DispatchEntry* dispatch_table_find(const DispatchEntry* table, uint32_t count, uint32_t key) {
    if (count == 0) return nullptr;
    int64_t lo = 0;
    int64_t hi = static_cast<int64_t>(count) - 1;
    while (lo <= hi) {
        const int64_t mid = (lo + hi) / 2;
        const uint32_t k = static_cast<uint32_t>(table[mid].key);
        if (k > key) {
            hi = mid - 1;
        } else if (k < key) {
            lo = mid + 1;
        } else {
            return &table[mid];
        }
    }
    return nullptr;
}

namespace {
const GameModule* game_registered = nullptr;
const GameModule* game_active = nullptr;
// The active game's table in the form the lookups take.
ModuleDispatchInfo game_info{};
// Activations and resets make what the JALR call cache resolved stale.
void forget_call_slots();
}  // namespace

int register_game_module(const GameModule* module) {
    if (module == nullptr || module->abi != kGameModuleAbi || module->table == nullptr) return 0;
    if (game_registered != nullptr && game_registered != module) return 0;
    game_registered = module;
    return 1;
}

namespace {
// The game's calls are taken from its bodies under no module yet.
void forget_game_module() {
    dispatch_game_module = nullptr;
    dispatch_game_direct = false;
}
}  // namespace

const GameModule* registered_game_module() { return game_registered; }

int activate_game_module(uint32_t text_phys, uint32_t text_size, uint32_t text_crc32) {
    const GameModule* g = game_registered;
    game_active = nullptr;
    forget_call_slots();
    forget_game_module();
    if (g == nullptr || g->text_phys != (text_phys & 0x1FFFFFFFu) || g->text_size != text_size ||
        g->text_crc32 != text_crc32)
        return 0;
    game_active = g;
    game_info = {};
    game_info.table = g->table;
    game_info.count = g->count;
    game_info.quiet = g->quiet;
    game_info.leaf = g->leaf;
    return 1;
}

const GameModule* active_game_module() { return game_active; }

void game_module_reset() {
    game_registered = game_active = nullptr;
    forget_call_slots();
    forget_game_module();
}

namespace {

inline uint32_t read_word(CpuState* cpu, uint32_t a) { return cpu->read32(a); }

inline uint32_t sext16(uint32_t v) {
    return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(v & 0xFFFFu)));
}

// The BIOS call vectors hold a two- or three-instruction jump through t0;
// running them is a table lookup's worth of work on every BIOS call, so the
// dispatcher performs them itself: fetch and charge each instruction, then
// t0 = pc = target.
bool vector_trampoline(CpuState* cpu, uint32_t pc, uint32_t phys) {
    if (phys != 0xA0 && phys != 0xB0 && phys != 0xC0) return false;
    const uint32_t w0 = read_word(cpu, phys);
    const uint32_t w1 = read_word(cpu, phys | 4);
    const uint32_t w2 = read_word(cpu, phys | 8);
    const uint32_t w3 = read_word(cpu, phys | 0xC);
    uint32_t target;
    uint32_t n;
    if ((w0 & 0xFFFF0000u) == 0x3C080000u && (w1 & 0xFFFF0000u) == 0x25080000u &&
        w2 == 0x01000008u && w3 == 0) {
        target = (w0 << 16) + sext16(w1);
        n = 4;
    } else if ((w0 & 0xFFFF0000u) == 0x24080000u && w1 == 0x01000008u && w2 == 0 && w3 == 0) {
        target = sext16(w0);
        n = 3;
    } else {
        return false;
    }
    for (uint32_t i = 0; i < n; ++i) {
        icache_fetch(cpu, pc | (i * 4));
        rt_charge_instruction();
    }
    cpu->gpr[8] = target;
    cpu->pc = target;
    return true;
}

// A direct-mapped cache in front of the table search: the dispatcher looks
// up the same few hundred keys over and over. A slot is trusted only when its
// entry still lies inside the table and still carries the key, so a table
// that is replaced (or rebuilt at the same address) is searched afresh.
struct FindSlot {
    const DispatchEntry* table;
    const DispatchEntry* entry;
};
constexpr uint32_t kFindSlots = 4096;
FindSlot find_cache[kFindSlots];

inline const DispatchEntry* cached_table_find(const ModuleDispatchInfo* m, uint32_t key) {
    FindSlot& s = find_cache[(key >> 2) & (kFindSlots - 1)];
    const DispatchEntry* e = s.entry;
    if (s.table == m->table && e != nullptr && e < m->table + m->count && static_cast<uint32_t>(e->key) == key)
        return e;
    e = dispatch_table_find(m->table, m->count, key);
    if (e != nullptr) s = {m->table, e};
    return e;
}

// The module whose dispatcher enters the active game g: its calls to
// resolved targets may be taken from the game's bodies when the game's text
// lies in none of the module's kernel RAM window (the step there would
// otherwise ask the kernel's blessing and trace the segment).
[[gnu::noinline]] void note_game_module(const ModuleDispatchInfo* m, const GameModule* g) {
    dispatch_game_module = m;
    // What the game's own sites resolved under another module is stale.
    forget_call_slots();
    const uint32_t lo = g->text_phys, hi = g->text_phys + g->text_size;
    dispatch_game_direct = hi <= m->kernel_ram_lo || lo >= m->kernel_ram_hi;
}

inline bool in_scratchpad(uint32_t v) { return (v & 0xFFFFFC00u) == 0x1F800000u; }

// The address a body's trace record reports for a key: kernel keys as they
// are, shell keys in the form the shell runs at, other ROM keys in KSEG1.
inline uint32_t canonical_form(const ModuleDispatchInfo* m, uint32_t key) {
    if (key >= m->kernel_ram_lo && key < m->kernel_ram_hi) return key;
    if (m->shell_size != 0 && key >= m->shell_rom_lo && key < m->shell_rom_lo + m->shell_size)
        return m->shell_run_base + (key - m->shell_rom_lo);
    if (key >= 0x1FC00000u && key < 0x1FC80000u) return key | 0xA0000000u;
    return 0;
}

// The hooks that may take a call before the table is consulted, in the
// dispatcher's order, for a step where one of them is armed; true when one
// handled it (cpu->pc then says where to go on). Each hook is called only
// when it is armed (for this address): unarmed, it neither takes the call
// nor counts it.
[[gnu::noinline]] bool armed_step_hooks(CpuState* cpu, uint32_t pc, uint32_t phys) {
    if ((call_path_armed & kCallArmModOverride) && mod_override_at_entry(cpu, pc)) return true;
    // A mod's host handler bound to this address runs in place of guest code
    // (it returns to the caller itself).
    if ((call_path_armed & kCallArmCallTarget) && dispatch_call_target(cpu, pc)) return true;
    if (hle_bios_hooks_armed && hle_bios_call_hook(cpu, phys)) {
        cpu->pc = cpu->gpr[31];
        return true;
    }
    if (vector_trampoline(cpu, pc, phys)) return true;
    if (override_table_size != 0 && override_dispatch(cpu, phys)) {
        cpu->pc = cpu->gpr[31];
        return true;
    }
    return horizon_routine_phys != 0 && phys == horizon_routine_phys && horizon_try(cpu, pc) != 0;
}

// The call hook, then the hooks above; with none of them armed for this
// address (the usual step) a few compares decide it.
[[gnu::always_inline]] inline bool hooks_after_call_hook(CpuState* cpu, uint32_t pc, uint32_t phys) {
    cpu->pc = 0;
    // Past the BIOS call vectors (0xA0, 0xB0, 0xC0) and with no hook armed
    // (their owners keep one bit each in the armed word): nothing to ask.
    // The hooks themselves test the exact address.
    if (phys > 0xC0u && !(call_path_armed & kCallArmStepPath)) return false;
    return armed_step_hooks(cpu, pc, phys);
}
[[gnu::always_inline]] inline bool step_hooks(CpuState* cpu, uint32_t pc, uint32_t phys) {
    dispatch_call_hook_inline(cpu, pc);
    return hooks_after_call_hook(cpu, pc, phys);
}

// User mode (SR.KUc) runs in the interpreter, which makes the CPU's checks
// on kernel-segment fetches, loads and stores that translated bodies leave
// out: programs hardly ever leave kernel mode, so the test sits where a body
// is entered, not in the bodies.
[[gnu::always_inline]] inline bool user_mode(const CpuState* cpu) { return (cpu->cop0[COP0_SR] & 2u) != 0; }

// The game text's verdict over a body's range, asked only while some range
// may fail it.
[[gnu::always_inline]] inline bool text_native_ok(uint32_t phys, uint32_t extent) {
    return bus_text_all_native || bus_text_range_native_ok(phys, extent);
}

// After a body: an RFE-ended interrupt handler finishes (nothing to do
// unless the body ran an RFE).
[[gnu::always_inline]] inline void return_from_handler(CpuState* cpu) {
    if (rfe_seen) [[unlikely]]
        exc_return_from_handler(cpu);
}

// A hit is about to run: the words and traces every hit leaves.
inline void note_hit(const ModuleDispatchInfo* m, CpuState* cpu, uint32_t pc, uint32_t key) {
    current_func = key;
    current_guest_function = pc;
    if (call_path_armed & kCallArmDispatchTap) dbg_dispatch_tap(key);
    const uint32_t canon = m != nullptr ? canonical_form(m, key) : 0;
    if (canon != 0 && (canon & 0xE0000000u) != (pc & 0xE0000000u))
        dispatch_trace_segment_miss(pc, canon, cpu->gpr[31], cpu->gpr[29], host_frame_counter(), 1);
}

// Game text written at run time (self-modifying code, overlays loaded over
// translated code) must not run its stale translation: the body is checked
// from its entry up to the next entry of the table.
inline uint32_t text_extent(const ModuleDispatchInfo* m, const DispatchEntry* e, uint32_t key) {
    uint32_t extent = 256;
    if (e + 1 < m->table + m->count) {
        const uint32_t next = static_cast<uint32_t>(e[1].key) - key;
        if (next > extent) extent = next < 0x10000u ? next : 0x10000u;
    }
    return extent;
}

// The range a body's text check covers: a game's function range, else the
// module's span from the entry (t is the table the entry came from).
struct TextRange {
    uint32_t start, extent;
};
inline TextRange body_text_range(const ModuleDispatchInfo* t, const ModuleDispatchInfo* m, const GameModule* g,
                                 const DispatchEntry* e, uint32_t key) {
    if (t != m && g->code_ranges != nullptr) {
        const uint32_t* r = g->code_ranges[e - g->table];
        return {r[0], r[1] - r[0]};
    }
    return {key, text_extent(t, e, key)};
}

// A step that no hook took: the table's entry for pc, entered.
void dispatch_enter(const ModuleDispatchInfo* m, CpuState* cpu, uint32_t pc, uint32_t phys, uint32_t stop_pc) {
    uint32_t key = phys < 0x800000u ? (phys & ram_mask) : phys;
    // The game's text is looked up in the game's table alone: whatever the
    // BIOS once kept at those addresses has been overwritten by the game.
    const GameModule* g = game_active;
    const ModuleDispatchInfo* t = m;
    const DispatchEntry* e;
    if (g != nullptr && phys < 0x800000u && key - g->text_phys < g->text_size) {
        t = &game_info;
        if (dispatch_game_module != m) [[unlikely]]
            note_game_module(m, g);
        e = cached_table_find(t, key);
    } else {
        const uint32_t kernel_size = m->kernel_ram_hi - m->kernel_ram_lo;
        if (kernel_size != 0 && key >= m->kernel_rom_src && key < m->kernel_rom_src + kernel_size) {
            key = key - m->kernel_rom_src + m->kernel_ram_lo;
        } else if (m->shell_size != 0 && key >= m->shell_ram_lo && key < m->shell_ram_lo + m->shell_size) {
            key = key - m->shell_ram_lo + m->shell_rom_lo;
        }
        e = cached_table_find(m, key);
        if (e != nullptr && key >= m->kernel_ram_lo && key < m->kernel_ram_hi && !bus_kernel_bless_lookup(key))
            e = nullptr;
    }
    // Game text written at run time (self-modifying code, overlays loaded
    // over translated code) must not run its stale translation: a game's
    // body is checked over its function's range, a module's from its entry
    // up to the next entry of the table (while nothing differs, no range is
    // asked for).
    if (e != nullptr && !bus_text_all_native && phys < 0x800000u && key == (phys & ram_mask) && key >= 0x10000u) {
        const TextRange r = body_text_range(t, m, g, e, key);
        if (!bus_text_range_native_ok(r.start, r.extent)) e = nullptr;
    }
    if (e == nullptr || user_mode(cpu)) {
        if (!dispatch_miss(cpu, pc, stop_pc)) fail_fast_unknown_dispatch(cpu, pc, key);
        return;
    }
    note_hit(m, cpu, pc, key);
    static_dispatch_hits += 1;
    if (t == &game_info) game_dispatch_hits += 1;
    dispatch_body_run(e->fn, cpu);
}

// One step: enter the code at pc. Returns with cpu->pc holding where to go on.
void dispatch_step(const ModuleDispatchInfo* m, CpuState* cpu, uint32_t pc, uint32_t stop_pc) {
    const uint32_t phys = pc & 0x1FFFFFFFu;
    if (step_hooks(cpu, pc, phys)) return;
    dispatch_enter(m, cpu, pc, phys, stop_pc);
}

// The step for an address whose entry is resolved already, once no hook
// took it: a RAM key from 64 KiB to below 2 MiB, so the key is the physical
// address under every RAM mask, it lies past the BIOS call vectors and in no
// kernel or shell window, and it has no segment trace; its text check covers
// [start, start + extent). True when the code there may run (the caller then
// enters it); false when the dispatch miss took the step.
[[gnu::noinline]] bool step_missed(CpuState* cpu, uint32_t pc) {
    if (!dispatch_miss(cpu, pc, dispatch_nest.stop_pc)) fail_fast_unknown_dispatch(cpu, pc, pc & 0x1FFFFFFFu);
    return false;
}
[[gnu::always_inline]] inline bool resolved_step(CpuState* cpu, uint32_t pc, uint32_t start, uint32_t extent) {
    if (!text_native_ok(start, extent) || user_mode(cpu)) [[unlikely]]
        return step_missed(cpu, pc);
    note_hit(nullptr, cpu, pc, pc & 0x1FFFFFFFu);
    return true;
}

// The same with the hooks first (false too when one of them took the step).
// With none of them armed, which is one test of the armed word, the step is
// the call ring's record, the text check and the two words a hit leaves.
[[gnu::always_inline]] inline bool known_step(CpuState* cpu, uint32_t pc, uint32_t start, uint32_t extent) {
    const uint32_t key = pc & 0x1FFFFFFFu;
    if (!(call_path_armed & kCallArmAnyStep)) [[likely]] {
        // A rare note may arm a feature: the rest of the step then asks as
        // the dispatcher's would.
        if (call_hook_plain(cpu, pc) && (call_path_armed & kCallArmAnyStep)) [[unlikely]]
            return !hooks_after_call_hook(cpu, pc, key) && resolved_step(cpu, pc, start, extent);
        cpu->pc = 0;
        if (!text_native_ok(start, extent)) [[unlikely]]
            return step_missed(cpu, pc);
        current_func = key;
        current_guest_function = pc;
        return true;
    }
    return !step_hooks(cpu, pc, key) && resolved_step(cpu, pc, start, extent);
}

void forget_call_slots() {
    for (CallSlot& s : dispatch_call_cache) s = {};
}

// Fills the slot for pc; false when the target is not one the cache serves
// (the dispatcher's full step takes it).
// A slot for the game's own call sites (tag dispatch_game_sites) serves
// only targets in the game's text, looked up under the module m whose
// dispatcher entered the game.
[[gnu::noinline]] bool fill_call_slot(CallSlot& s, const ModuleDispatchInfo* tag, const ModuleDispatchInfo* m,
                                      uint32_t pc) {
    const uint32_t key = pc & 0x1FFFFFFFu;
    if (key < 0x10000u || key >= 0x200000u || (key >= m->kernel_ram_lo && key < m->kernel_ram_hi)) return false;
    const GameModule* g = game_active;
    const ModuleDispatchInfo* t = m;
    if (g != nullptr && key - g->text_phys < g->text_size) {
        t = &game_info;
    } else if (tag == &dispatch_game_sites) {
        return false;
    } else {
        const uint32_t kernel_size = m->kernel_ram_hi - m->kernel_ram_lo;
        if (kernel_size != 0 && key >= m->kernel_rom_src && key < m->kernel_rom_src + kernel_size) return false;
        if (m->shell_size != 0 && key >= m->shell_ram_lo && key < m->shell_ram_lo + m->shell_size) return false;
    }
    if (canonical_form(m, key) != 0) return false;
    const DispatchEntry* e = dispatch_table_find(t->table, t->count, key);
    if (e == nullptr) return false;
    const TextRange r = body_text_range(t, m, g, e, key);
    const ptrdiff_t i = e - t->table;
    const LeafFn leaf = t->leaf != nullptr ? t->leaf[i] : nullptr;
    s = {pc, r.start, tag, e->fn, t->quiet != nullptr ? t->quiet[i] : nullptr, leaf, r.extent,
         leaf != nullptr ? pc : pc + 4u};
    return true;
}

[[gnu::always_inline]] inline const CallSlot* resolve_call(const ModuleDispatchInfo* tag, const ModuleDispatchInfo* m,
                                                           uint32_t pc) {
    CallSlot& s = dispatch_call_slot(pc);
    if (dispatch_slot_holds(s, tag, pc)) [[likely]]
        return &s;
    return fill_call_slot(s, tag, m, pc) ? &s : nullptr;
}

}  // namespace

void module_dispatch_until(const ModuleDispatchInfo* m, CpuState* cpu, uint32_t pc, uint32_t stop_pc) {
    const int32_t entry_depth = dispatch_depth;
    dispatch_depth += 1;
    const uint32_t entry_sp = cpu->gpr[29];
    const DispatchNest outer_nest = dispatch_nest;
    dispatch_nest = {stop_pc, 0};
    for (;;) {
        dispatch_step(m, cpu, pc, stop_pc);
        return_from_handler(cpu);
        const uint32_t now = cpu->pc;
        if (dispatch_return_pending) {
            if (stop_pc != 0 && now == stop_pc && cpu->gpr[29] == entry_sp) {
                dispatch_return_pending = 0;
                dispatch_return_pending_completed += 1;
                break;
            }
            if (entry_depth > 0) {
                dispatch_depth -= 1;
                dispatch_nest = outer_nest;
                return;
            }
            dispatch_return_pending = 0;
            // A return pending to address 0 is the guest's exit (a jump to 0
            // with nothing to return to) made inside a nested call, such as
            // one the interpreter made into translated code: the run ends.
            if (now == 0) {
                dispatch_depth -= 1;
                if (stop_pc == 0) exc_poll_interrupts(cpu);
                return;
            }
            dispatch_return_pending_resumed += 1;
            pc = now;
            continue;
        }
        if (now == 0 && stop_pc == 0) {
            dispatch_depth -= 1;
            dispatch_nest = outer_nest;
            if (entry_depth == 0) exc_poll_interrupts(cpu);
            return;
        }
        if (now == 0) {
            if (cpu->gpr[29] == entry_sp && cpu->gpr[31] == stop_pc) break;
            if (cpu->gpr[31] == 0 && entry_depth == 0) {
                // The exit, with no dispatcher outside this one to hand it to.
                dispatch_depth -= 1;
                return;
            }
            dispatch_return_pending_raised += 1;
            dispatch_return_pending = 1;
            cpu->pc = cpu->gpr[31];
            if (entry_depth > 0) {
                dispatch_depth -= 1;
                dispatch_nest = outer_nest;
                return;
            }
            dispatch_return_pending = 0;
            dispatch_return_pending_resumed += 1;
            pc = cpu->gpr[31];
            continue;
        }
        if (now == stop_pc) {
            const uint32_t sp = cpu->gpr[29];
            if (sp == entry_sp ||
                (cpu->gpr[31] == stop_pc && (in_scratchpad(entry_sp) != in_scratchpad(sp))))
                break;
        }
        pc = now;
    }
    cpu->pc = 0;
    dispatch_depth -= 1;
    dispatch_nest = outer_nest;
    if (entry_depth == 0) {
        exc_poll_at(cpu, stop_pc);
        if (cpu->pc == stop_pc) cpu->pc = 0;
    }
}

namespace {

// The calling body leaves as it would on its way back to the dispatcher
// (the known call nests under the innermost dispatcher).
[[gnu::always_inline]] inline void leave_calling_body() {
    dispatch_body_release();
    dispatch_nest.known_calls += 1;
}

// The halves of a call in full, for whatever the plain case (inline at the
// call site, and first in the halves below) leaves.
[[gnu::noinline]] uint32_t known_enter_full(CpuState* cpu, const CallSite* site) {
    const uint32_t target = site->target;
    if (!dispatch_may_call_from_body()) {
        cpu->pc = target;
        return kCallLeave;
    }
    leave_calling_body();
    if (!known_step(cpu, target, target & 0x1FFFFFFFu, site->target_extent)) return kCallStepped;
    dispatch_known_hits += 1;
    dispatch_body_hold();
    return kCallRun;
}

[[gnu::noinline]] CallEntry module_enter_full(CpuState* cpu, uint32_t target, const CallSite* site) {
    // A game's site resolves under the module that entered the game.
    const ModuleDispatchInfo* info = site->info == &dispatch_game_sites ? dispatch_game_module : site->info;
    if (!dispatch_may_call_from_body() || info == nullptr) {
        cpu->pc = target;
        return {nullptr, kCallLeave};
    }
    leave_calling_body();
    const uint32_t phys = target & 0x1FFFFFFFu;
    if (step_hooks(cpu, target, phys)) return {nullptr, kCallStepped};
    const CallSlot* s = resolve_call(site->info, info, target);
    if (s == nullptr) {
        // The dispatcher's own step, which runs the body it finds.
        dispatch_enter(info, cpu, target, phys, dispatch_nest.stop_pc);
        return {nullptr, kCallStepped};
    }
    // Copied: the body may reuse the slot for calls of its own.
    const GuestFn fn = s->fn;
    if (!resolved_step(cpu, target, s->start, s->extent)) return {nullptr, kCallStepped};
    dispatch_body_hold();
    return {fn, kCallRun};
}

[[gnu::noinline]] bool call_return_full(CpuState* cpu, const CallSite* site, [[maybe_unused]] uint32_t state) {
    return_from_handler(cpu);
    // The dispatcher would enter the return address next: through the same
    // step, unless its loop has something else to do there.
    bool back = false;
    const uint32_t ret = site->ret;
    if (cpu->pc == ret && ret != dispatch_nest.stop_pc && !dispatch_return_pending) {
        const uint32_t start = site->ret_start != 0 ? site->ret_start : ret & 0x1FFFFFFFu;
        back = known_step(cpu, ret, start, site->ret_extent);
        if (back) dispatch_count_bodies(site, 1);
    }
    dispatch_nest.known_calls -= 1;
    guest_clock.pending_hold += 1;
    current_body = site->caller_key;
    return back;
}

}  // namespace

uint32_t dispatch_known_enter(CpuState* cpu, const CallSite* site) {
    const uint32_t target = site->target;
    if (dispatch_plain_leave_ok() && dispatch_plain_step_ok(cpu, target)) [[likely]] {
        dispatch_plain_leave();
        dispatch_plain_step(cpu, target);
        dispatch_known_hits += 1;
        return kCallRun;
    }
    return known_enter_full(cpu, site);
}

CallEntry dispatch_module_enter(CpuState* cpu, uint32_t target, const CallSite* site) {
    // The cache's slot as it stands (filled by the full half).
    const CallSlot& s = dispatch_call_slot(target);
    if (dispatch_plain_leave_ok() && dispatch_plain_slot_step_ok(cpu, target, s, site->info)) [[likely]] {
        const GuestFn fn = s.fn;
        dispatch_plain_leave();
        dispatch_plain_step(cpu, target);
        return {fn, kCallRun};
    }
    return module_enter_full(cpu, target, site);
}

bool dispatch_call_return(CpuState* cpu, const CallSite* site, uint32_t state) {
    if (state == kCallRun) {
        if (dispatch_plain_return_ok(cpu, site->ret)) [[likely]] {
            dispatch_plain_return(cpu, site);
            return true;
        }
        // The target's body is left: its hold drops (the full half raises
        // the caller's again).
        dispatch_body_release();
    }
    return call_return_full(cpu, site, state);
}
