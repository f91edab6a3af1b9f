// Module dispatch: the records a module of translated code exports (its
// descriptor, sorted dispatch table, kernel range tables and backend record)
// and the dispatcher that enters it by guest address.
//
// The layouts are shared with code built separately (run-time BIOS modules),
// so they are fixed and checked below.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/cpu/cpu_state.h"
#include "core/run/code_backend.h"
#include "core/run/dispatch/call_gate.h"

// A module's table and windows, as its generated dispatcher hands them to the
// shared dispatch loop. Zero-sized windows are absent.
struct ModuleDispatchInfo {
    const DispatchEntry* table;
    uint32_t count;
    uint32_t kernel_ram_lo;      // kernel keys [lo, hi) are RAM addresses
    uint32_t kernel_ram_hi;
    uint32_t kernel_rom_src;     // physical ROM address the kernel window is copied from
    uint32_t shell_ram_lo;       // physical RAM copy of the shell
    uint32_t shell_size;
    uint32_t shell_rom_lo;       // physical ROM source of the shell (its keys)
    uint32_t shell_run_base;     // address form the shell runs at (its canonical form)
    const QuietFn* quiet;        // per table entry, the body's second entry (null: none)
    const LeafFn* leaf;          // per table entry, the body's leaf entry (null: none)
};

// A translated game: the code of the game's boot executable, keyed by
// physical RAM address, in a table of its own beside the BIOS module's. The
// generated game dispatch source defines one and registers it at start-up;
// the host activates it once the executable it was made from is the one the
// disc boots (same load address, size and CRC-32 of its text). While active,
// the dispatcher looks up addresses inside its text in this table (a miss
// goes to the interpreter) and all others in the BIOS module's.
inline constexpr uint32_t kGameModuleAbi = 3;
struct GameModule {
    uint32_t abi;                // kGameModuleAbi
    const char* exe_name;        // the boot executable's name on the disc
    const DispatchEntry* table;  // sorted by key
    uint32_t count;
    uint32_t text_phys;          // physical load address of the text
    uint32_t text_size;          // bytes of text
    uint32_t text_crc32;         // CRC-32 of the text
    // Per table entry, the physical range [start, end) of the function it
    // enters (null: 256 bytes from the key, or up to the next entry). The
    // check for rewritten text compares that function's code, never the
    // data that follows it in the same pages.
    const uint32_t (*code_ranges)[2];
    // Per table entry, the body's second entry (null: none), as in
    // ModuleDispatchInfo.
    const QuietFn* quiet;
    // Per table entry, the body's leaf entry (null: none), as in
    // ModuleDispatchInfo: the game's calls through a register take it.
    const LeafFn* leaf = nullptr;
};

// Records the program's game module (one; a second or a wrong ABI is refused
// with 0).
int register_game_module(const GameModule* module);
// The registered module, active or not (null when the program has none).
const GameModule* registered_game_module();
// Activates the registered module when the booted executable's text is the
// one it was translated from; returns 1 when active afterwards.
int activate_game_module(uint32_t text_phys, uint32_t text_size, uint32_t text_crc32);
// The active module, or null.
const GameModule* active_game_module();
// Forgets the registration and activation (tests).
void game_module_reset();

// Runs guest code from pc; with stop_pc nonzero, until control comes back to
// stop_pc on the stack it started with.
void module_dispatch_until(const ModuleDispatchInfo* info, CpuState* cpu, uint32_t pc, uint32_t stop_pc);

// A call site in a body of translated code, as the generator writes it once
// (a constant record per site, so a call hands over two words): a call to a
// target the generator resolved to a body of the same module (a RAM
// function, keyed by its physical address, with `target_extent` bytes up to
// the next table key), or, with `fn` null, a call through a register whose
// target `info`'s dispatcher finds at run time (`info` is the module's
// constant record: it and its table stay as they are while the program
// runs). Either returns to `ret`, a resume address of the calling body
// `caller_key` (`ret_extent` bytes up to the next key).
struct CallSite {
    GuestFn fn;                       // the target's body; null for a call through a register
    const ModuleDispatchInfo* info;   // the calling module (calls through a register)
    uint32_t target;                  // resolved target (fn set), else 0
    uint32_t target_extent;
    uint32_t ret;
    uint32_t ret_extent;
    uint32_t caller_key;
    // Where the text check at `ret` starts (0: at `ret`). A game's table
    // checks a resume address over its whole function, from here for
    // `ret_extent` bytes.
    uint32_t ret_start = 0;
};
static_assert(offsetof(CallSite, info) == 8 && offsetof(CallSite, target) == 16 &&
              offsetof(CallSite, caller_key) == 32 && sizeof(CallSite) == 40);

// A translated game's bodies call one another as a module's do: a call to a
// resolved target names its body (`target` is the start of the function
// range the game's table checks, `target_extent` its size), a call through
// a register names this record as its module, and the runtime resolves it
// in the game's table, under the module whose dispatcher entered the game
// (dispatch_game_module). Only targets inside the game's text are taken
// there; the rest go to the dispatcher.
extern const ModuleDispatchInfo dispatch_game_sites;
// The module whose dispatcher last entered a body of the active game (null:
// none yet since its activation), and whether the game's calls to resolved
// targets may be taken from its bodies: the game's text lies in none of
// that module's kernel RAM window, so the dispatcher's step there is the
// plain one (no bless check, no segment trace).
extern const ModuleDispatchInfo* dispatch_game_module;
extern bool dispatch_game_direct;

// A call from a body runs in three steps, so that the body calls its target
// itself and the runtime's halves stay short: the half before the target
// (the calling body leaves as it would on its way back to the dispatcher,
// then the dispatcher's step for the target is taken), the target's body,
// and the half after it (when control comes back to `ret`, the step for the
// return is taken and the calling body goes on there). The call hook, the
// hooks that may take a call, the check that the code there is still the
// translated code, the traces and counters all run as they would in the
// dispatch loop, without its table search or the trip back to it.
enum : uint32_t {
    kCallLeave = 0,     // not taken here: the body leaves, `cpu->pc` holds the target
    kCallStepped = 1,   // the step was taken without a body to run (a hook, the miss path)
    kCallRun = 2,       // run the target's body (its hold is up), then the half after it
};
// The first half for a site with a resolved target.
uint32_t dispatch_known_enter(CpuState* cpu, const CallSite* site);
// The same for a call whose target is known only at run time (JALR), with
// the body to run. What the table search finds for a plain RAM body is
// remembered per target address until the game module's activation changes.
struct CallEntry {
    GuestFn fn;        // set when state is kCallRun
    uint32_t state;
};
CallEntry dispatch_module_enter(CpuState* cpu, uint32_t target, const CallSite* site);
// The half after the target (state as the first half returned, never
// kCallLeave; after kCallRun the target's hold is still up). True when the
// caller's body goes on at `ret`; false with `cpu->pc` holding where the
// dispatcher goes on.
bool dispatch_call_return(CpuState* cpu, const CallSite* site, uint32_t state);

// The whole call, as a body makes it (dispatch_known_call and
// dispatch_module_call), is in modules/dispatch_call.h: its usual case is
// inline at the call site and calls these halves for the rest.

// DispatchNest and dispatch_nest: core/run/code_backend.h.

// Table search: the entry whose key equals key (low 32 bits), or null.
const DispatchEntry* dispatch_table_find(const DispatchEntry* table, uint32_t count, uint32_t key);

// Runtime words shared with translated code and the core (main thread only).
extern uint32_t current_body;            // canonical address of the body entered last
extern uint32_t last_store_pc;           // guest PC of the store in progress (core/cpu/runtime.cpp)
extern uint32_t current_func;            // key of the function last entered through a table (the same)
// dispatch_depth and dispatch_return_pending: core/run/dispatch/call_gate.h.
// Bodies of translated code entered, counted as each starts (a body that
// never returns, a game's main loop, is counted too): through the tables,
// by calls between bodies and on the returns of those calls.
extern uint64_t static_dispatch_hits;
extern uint64_t game_dispatch_hits;      // of those, the translated game's bodies
extern uint64_t dispatch_known_hits;     // of those, bodies entered by a known call
extern uint64_t dispatch_return_pending_raised;    // the flag was set
extern uint64_t dispatch_return_pending_completed; // a run-until call finished on the flag
extern uint64_t dispatch_return_pending_resumed;   // the outermost dispatcher resumed on it (core/cpu/runtime.cpp)
