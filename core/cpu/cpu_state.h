// The guest CPU record: the one description of the emulated MIPS R3000A that
// translated code, the interpreter, the devices, the debugger and save states
// all share by pointer. Translated code addresses its fields by offset, so the
// layout is fixed and checked below.
#pragma once

#include <cstddef>
#include <cstdint>

struct CpuState {
    uint32_t gpr[32];        // r0..r31 (r0 stored like the others; never written by translated code)
    uint32_t pc;             // where execution continues
    uint32_t hi, lo;
    uint32_t cop0[32];       // by register number: 12 status, 13 cause, 14 EPC
    uint32_t gte_data[32];   // GTE data registers
    uint32_t gte_ctrl[32];   // GTE control registers
    uint32_t (*read32)(uint32_t addr);
    void (*write32)(uint32_t addr, uint32_t value);
    uint16_t (*read16)(uint32_t addr);
    void (*write16)(uint32_t addr, uint32_t value);
    uint8_t (*read8)(uint32_t addr);
    void (*write8)(uint32_t addr, uint32_t value);
    uint64_t hilo_ready_cycle;      // guest cycle at which HI/LO become readable
    uint64_t gte_ready_cycle;       // guest cycle at which the GTE is free
    uint8_t load_countdown[33];     // load-overlap countdown per register; [32] = no register
    uint8_t overlap_reg;            // register whose load-overlap window is open
    uint8_t last_load_reg;          // target of the last timed load
    uint8_t pending_load_reg;       // target of the load in flight; 32 = none
    uint32_t pending_load_latency;  // cycles of the load in flight
};

enum : uint32_t {
    COP0_SR = 12,
    COP0_CAUSE = 13,
    COP0_EPC = 14,
};

inline constexpr uint32_t kResetPc = 0xBFC00000u;
inline constexpr uint32_t kResetSr = 0x00400000u;  // BEV set, interrupts off
inline constexpr uint8_t kNoLoadReg = 32;

static_assert(offsetof(CpuState, gpr) == 0);
static_assert(offsetof(CpuState, pc) == 128);
static_assert(offsetof(CpuState, hi) == 132);
static_assert(offsetof(CpuState, lo) == 136);
static_assert(offsetof(CpuState, cop0) == 140);
static_assert(offsetof(CpuState, gte_data) == 268);
static_assert(offsetof(CpuState, gte_ctrl) == 396);
static_assert(offsetof(CpuState, read32) == 528);
static_assert(offsetof(CpuState, write32) == 536);
static_assert(offsetof(CpuState, read16) == 544);
static_assert(offsetof(CpuState, write16) == 552);
static_assert(offsetof(CpuState, read8) == 560);
static_assert(offsetof(CpuState, write8) == 568);
static_assert(offsetof(CpuState, hilo_ready_cycle) == 576);
static_assert(offsetof(CpuState, gte_ready_cycle) == 584);
static_assert(offsetof(CpuState, load_countdown) == 592);
static_assert(offsetof(CpuState, overlap_reg) == 625);
static_assert(offsetof(CpuState, last_load_reg) == 626);
static_assert(offsetof(CpuState, pending_load_reg) == 627);
static_assert(offsetof(CpuState, pending_load_latency) == 628);
static_assert(sizeof(CpuState) == 632);
