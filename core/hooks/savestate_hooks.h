// Save states, rewind and the boot state (state/) as the machine reaches
// them. At a guest safe point (a block boundary outside handlers, taken
// only while the state layer wants one: exc_want_safe_point) a queued save
// or load is carried out, then the rewind, netplay and self-check turns are
// taken; at the game's entry call the boot state is written when one was
// asked for. The state layer registers these as it wants safe points or
// arms the boot state, and the program at start-up; with nothing registered
// nothing is pending and the turns do nothing.
#pragma once

#include <cstdint>

struct CpuState;

struct SaveStateHooks {
    bool (*request_pending)();                              // a save or load waits for a safe point
    void (*safe_point)(CpuState* cpu, uint32_t hint);       // carries it out (a load resumes elsewhere)
    void (*safe_point_turns)(CpuState* cpu, uint32_t hint); // netplay, self-check and rewind (a load resumes elsewhere)
    void (*boot_state_save)(CpuState* cpu);                 // game-entry action: write the boot state
};

extern SaveStateHooks savestate_hooks;

inline bool savestate_hook_pending() {
    return savestate_hooks.request_pending != nullptr && savestate_hooks.request_pending();
}
inline void savestate_hook_safe_point(CpuState* cpu, uint32_t hint) {
    if (savestate_hooks.safe_point != nullptr) savestate_hooks.safe_point(cpu, hint);
}
inline void savestate_hook_turns(CpuState* cpu, uint32_t hint) {
    if (savestate_hooks.safe_point_turns != nullptr) savestate_hooks.safe_point_turns(cpu, hint);
}
inline void savestate_hook_boot_state(CpuState* cpu) {
    if (savestate_hooks.boot_state_save != nullptr) savestate_hooks.boot_state_save(cpu);
}
