// Synchronous CPU exceptions: the entry the R3000A makes for a fault of the
// instruction being executed (address and bus errors, SYSCALL, BREAK,
// reserved instructions, unusable coprocessors, overflow). The guest's own
// handler sees them; the run goes on.
#pragma once

#include <cstdint>

struct CpuState;

enum ExcCode : uint32_t {
    EXC_ADEL = 4,    // address error on load or instruction fetch
    EXC_ADES = 5,    // address error on store
    EXC_IBE = 6,     // bus error on instruction fetch
    EXC_DBE = 7,     // bus error on data access
    EXC_SYSCALL = 8,
    EXC_BREAK = 9,
    EXC_RI = 10,     // reserved instruction
    EXC_CPU = 11,    // coprocessor unusable (CAUSE.CE names the coprocessor)
    EXC_OV = 12,     // signed overflow of ADD, ADDI, SUB
};

// Enters the exception vector: CAUSE takes the code (and the coprocessor for
// EXC_CPU), the mode stack is pushed, EPC = epc and cpu->pc = the vector.
// An instruction in a branch delay slot passes the branch's PC as epc and
// in_delay_slot = true, which sets CAUSE.BD as the R3000A does.
void exc_enter(CpuState* cpu, uint32_t code, uint32_t epc, bool in_delay_slot, uint32_t coprocessor = 0);

// Translated code passes the faulting PC with bit 0 set when the instruction
// sits in a branch delay slot (PCs are word-aligned, so the bit is free).
inline constexpr uint32_t kDelaySlotTag = 1;
void exc_raise(CpuState* cpu, uint32_t code, uint32_t tagged_pc);

// An instruction word the R3000A does not run as an ordinary instruction
// (unassigned opcodes and functions, coprocessor 0 operations other than the
// moves and RFE, coprocessors 1 and 3, coprocessor 2 while SR.CU2 is clear).
// Enters the reserved-instruction or coprocessor-unusable exception and
// returns true, or returns false when the word runs as a no-op (a usable
// coprocessor that is not fitted). Translated code calls it with a tagged PC.
bool exc_undefined(CpuState* cpu, uint32_t word, uint32_t tagged_pc);

// Whether coprocessor n is usable now: CU bit n set, or for coprocessor 0
// kernel mode (KUc clear).
bool exc_cop_usable(const CpuState* cpu, uint32_t n);

// Instruction fetch the CPU cannot make: from the scratchpad or the I/O
// ports that do not answer a fetch (bus error), or from an address off the
// word grid, which a JR or JALR to a misaligned target leads to after its
// delay slot, or from a kernel segment in user mode (address error with
// EPC = BadVaddr = the address, while the guest has a handler to take it).
// Enters the exception and returns true.
bool exc_fetch_check(CpuState* cpu, uint32_t pc);

// The I/O ports that answer an instruction fetch as they answer a word
// load (the same value, the same side effects): the DMA controller's
// registers and the sub-bus, where the ROM and the expansion regions sit
// too (the CD-ROM drive, the SPU, expansion 2). The scratchpad, which is
// the data cache, and the other register blocks (memory control, serial
// ports, interrupt controller, timers, GPU, MDEC) end a fetch with a bus
// error: measured on a console for the scratchpad, the interrupt
// controller and the MDEC, while code placed in the SPU's and the DMA
// controller's registers runs. Code fetched there is never translated: the
// interpreter runs it.
bool exc_fetch_from_io(uint32_t pc);

// The guest has an exception handler to enter: the ROM vector while BEV is
// set, else a non-zero word at the RAM vector 0x80000080.
bool exc_guest_handler_installed(CpuState* cpu);

// Coprocessor 0 as MFC0 reads it and MTC0 writes it. PRId reads 2 (the
// R3000A's implementation number); PRId, BadVaddr, EPC and JUMPDEST are
// read-only; only the software-interrupt bits 8-9 of CAUSE are writable;
// SR bits 6-7, 23-24 and 26-27 do not exist and read 0.
inline constexpr uint32_t kCop0Prid = 0x00000002u;
inline constexpr uint32_t kSrWritable = 0xF27FFF3Fu;
uint32_t exc_cop0_read(const CpuState* cpu, uint32_t rd);
void exc_cop0_write(CpuState* cpu, uint32_t rd, uint32_t value);

// The guest PC lies at or just after (within two instructions of) the EPC of
// the last synchronous exception: where a handler resumes the faulting code.
bool exc_sync_resume_point(uint32_t pc);
// An interrupt whose handler stepped over the GTE command at epc makes the
// word after it such a resume point too.
void exc_sync_note_resume(uint32_t epc);
// Forgets the last synchronous exception (its EPC is no longer a resume
// point); part of the exception state's reset.
void exc_sync_reset();
