// Test doubles of the runtime entry points that translated code and the
// module dispatcher call: a flat 2 MiB guest RAM, and a log of every call so
// tests can check what was called, with what, and in which order.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/cpu/cpu_state.h"

namespace doubles {

inline constexpr uint32_t kRamSize = 0x200000;
extern uint8_t ram[kRamSize];

struct Call {
    std::string what;
    uint32_t a = 0, b = 0, c = 0;
};

struct State {
    std::vector<Call> calls;          // every logged runtime call, in order
    std::vector<uint32_t> polls;      // next PCs handed to exc_poll_at
    uint32_t writes = 0;              // write callback calls
    uint32_t last_store_pc_seen = 0;  // last_store_pc when the last write callback ran
    int syscall_result = 0;
    bool syscall_exception = false;   // hle_syscall enters the guest's exception handler
    bool miss_result = false;
    uint32_t bless_refuse = 0xFFFFFFFF;   // kernel key that the blessing refuses
    uint32_t text_refuse = 0xFFFFFFFF;    // game-text key whose bytes no longer match
    std::function<bool(CpuState*, uint32_t)> hle_hook;
    std::function<int(CpuState*, uint32_t)> override_hook;
    std::function<int(CpuState*, uint32_t)> mod_hook;
    std::function<int(CpuState*, uint32_t)> call_target;  // a mod call target bound here
    std::function<void(CpuState*, uint32_t)> on_poll;
    std::function<bool(CpuState*, uint32_t, uint32_t)> on_miss;
    uint32_t gte_data[64] = {};
    std::string tty;                  // characters handed to bios_tty_putchar
    std::string notes;                // bytes stored to the open BIOS's note port
    int64_t exit_code = -1;           // the word stored to its exit port (-1: none)
    const std::vector<uint8_t>* rom = nullptr;  // 512 KiB at 0x1FC00000, when set
    uint64_t poll_limit = 0;          // abort after this many polls (0: no limit)
    bool log_calls = true;            // record calls (off for long runs)
};
extern State st;

// Clears the log, RAM and hooks; points the CPU record's callbacks at the
// test machine: RAM (mirrored below 8 MiB), the ROM when one is set, and
// anything else reading 0 and ignoring writes.
void reset(CpuState* cpu);
uint32_t ram_word(uint32_t addr);
void set_ram_word(uint32_t addr, uint32_t value);
// Number of logged calls named `what`.
int count(const std::string& what);
const Call* last(const std::string& what);

}  // namespace doubles
