// Least behaviour of the guest exceptions, the HLE scheduler, the fault
// reports and the BIOS/text-image windows that the interpreter and the
// dispatch miss call, until those blocks land: an interrupt poll takes
// nothing, RFE is only noted, a system call enters the guest's own handler,
// BREAK stops the run; the game's text image counts as translated, kernel
// code written at run time and every other RAM address as untranslated.
#include <cstdio>
#include <cstring>

#include "core/bus.h"
#include "core/cpu_state.h"
#include "core/interp_neighbours.h"
#include "core/run_loop.h"

bool rfe_seen = false;
uint32_t async_rfe_resume_pc = 0;

void exc_poll_interrupts(CpuState*) {}
void exc_return_from_handler(CpuState*) { rfe_seen = false; }
void exc_note_rfe() { rfe_seen = true; }
void exc_abort_handler() { run_loop_fatal_escape(); }

int hle_syscall(CpuState* cpu) {
    const uint32_t sr = cpu->cop0[COP0_SR];
    cpu->cop0[COP0_EPC] = cpu->pc;
    cpu->cop0[COP0_CAUSE] = (cpu->cop0[COP0_CAUSE] & ~0x8000007Cu) | (8u << 2);
    cpu->cop0[COP0_SR] = (sr & ~0x3Fu) | ((sr << 2) & 0x3Fu);
    cpu->pc = (sr & 0x00400000u) ? 0xBFC00180u : 0x80000080u;
    return 1;
}

void exc_break(CpuState*, uint32_t code, uint32_t pc) {
    char text[64];
    std::snprintf(text, sizeof text, "BREAK @ PC=0x%08X, code=0x%05X", pc, code);
    crash_file_fatal(text);
}

namespace {
uint32_t text_lo = 0, text_hi = 0;   // the game's translated text, physical [lo, hi)
}

void bus_set_text_image(uint32_t phys_start, const uint8_t*, uint32_t size) {
    text_lo = phys_start & 0x1FFFFFFFu;
    text_hi = text_lo + size;
}

bool bus_must_interpret(uint32_t address) {
    uint32_t phys = address & 0x1FFFFFFFu;
    if (phys < 0x800000u) phys &= ram_mask;
    if (phys >= ram_size) return false;
    if (phys < 0x10000u) return bus_code_page_written(phys);
    return !(phys >= text_lo && phys < text_hi);
}

bool bus_is_patch_range_end(uint32_t) { return false; }
bool bus_kernel_bless_lookup(uint32_t) { return false; }
void bus_clear_text_image_pages() {}
void bus_clear_low_ram() {
    if (uint8_t* ram = bus_ram_base()) std::memset(ram, 0, 0x10);
}
