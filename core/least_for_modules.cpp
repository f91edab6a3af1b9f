// Least behaviour of the core entry points that translated code and the
// module dispatcher call and that the core does not provide yet: guest
// faults, system calls, the HLE and override hooks, the dispatch miss, the
// kernel blessing and the tty capture.
#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include "core/cpu_state.h"
#include "modules/neighbours.h"

namespace {

// Guest faults stop the run with a one-line report in psx_crash.txt.
[[noreturn]] void crash(const char* text) {
    if (std::FILE* f = std::fopen("psx_crash.txt", "w")) {
        std::fprintf(f, "%s\n", text);
        std::fclose(f);
    }
    std::fprintf(stderr, "kestrelix: %s\n", text);
    std::exit(1);
}

char tty_ring[65536];
uint64_t tty_total = 0;
char tty_line[257];
uint32_t tty_len = 0;

}  // namespace

void exc_poll_interrupts(CpuState*) {}
void exc_return_from_handler(CpuState*) {}
void exc_note_rfe() {}
void exc_handler_unwind() {}

void exc_address_error_load(CpuState* cpu, uint32_t a, uint32_t pc) {
    char text[128];
    std::snprintf(text, sizeof text, "ADEL: addr=0x%08X PC=0x%08X ra=0x%08X", a, pc, cpu->gpr[31]);
    crash(text);
}

void exc_break(CpuState*, uint32_t code, uint32_t pc) {
    char text[64];
    std::snprintf(text, sizeof text, "BREAK @ PC=0x%08X, code=0x%05X", pc, code);
    crash(text);
}

void exc_overflow(CpuState* cpu) {
    char text[64];
    std::snprintf(text, sizeof text, "OVERFLOW @ PC=0x%08X", cpu->pc);
    crash(text);
}

// Without the HLE scheduler a system call is the console's: the exception
// enters the guest's own handler.
int hle_syscall(CpuState* cpu) {
    const uint32_t sr = cpu->cop0[COP0_SR];
    cpu->cop0[COP0_EPC] = cpu->pc;
    cpu->cop0[COP0_CAUSE] = (cpu->cop0[COP0_CAUSE] & ~0x8000007Cu) | (8u << 2);
    cpu->cop0[COP0_SR] = (sr & ~0x3Fu) | ((sr << 2) & 0x3Fu);
    cpu->pc = (sr & 0x00400000u) ? 0xBFC00180u : 0x80000080u;
    return 1;
}


void fail_fast_unknown_dispatch(CpuState* cpu, uint32_t a, uint32_t key) {
    char text[96];
    std::snprintf(text, sizeof text, "FAIL-FAST unknown dispatch: addr=0x%08X phys=0x%08X ra=0x%08X", a, key,
                  cpu->gpr[31]);
    crash(text);
}

bool dispatch_miss(CpuState*, uint32_t, uint32_t) { return false; }
void dispatch_call_hook(CpuState*, uint32_t) {}
void dispatch_trace_segment_miss(uint32_t, uint32_t, uint32_t, uint32_t, uint64_t, uint32_t) {}
bool hle_bios_call_hook(CpuState*, uint32_t) { return false; }
void hle_bios_hooks_configure(uint32_t, uint32_t) {}
int override_dispatch(CpuState*, uint32_t) { return 0; }
bool bus_kernel_bless_lookup(uint32_t) { return true; }

// The last n characters of the tty ring, oldest first (n = the smallest of
// the total, the capacity and the ring size); the total count when asked.
size_t bios_tty_ring_read(char* out, size_t capacity, uint64_t* total) {
    uint64_t n = tty_total < capacity ? tty_total : capacity;
    if (n > sizeof tty_ring) n = sizeof tty_ring;
    for (uint64_t i = 0; i < n; ++i) out[i] = tty_ring[(tty_total - n + i) % sizeof tty_ring];
    if (total) *total = tty_total;
    return static_cast<size_t>(n);
}

uint32_t bios_tty_putchar(uint32_t c) {
    tty_ring[tty_total % sizeof tty_ring] = static_cast<char>(c);
    tty_total += 1;
    if (c == '\n' || tty_len > 255) {
        tty_line[tty_len] = 0;
        std::fprintf(stderr, "tty: %s\n", tty_line);
        tty_len = 0;
        if (c != '\n' && c != '\r') tty_line[tty_len++] = static_cast<char>(c);
    } else if (c != '\r') {
        tty_line[tty_len++] = static_cast<char>(c);
    }
    return c;
}
