#include "core/exc/cpu_exceptions.h"

#include "core/cpu/cpu_state.h"
#include "core/mem/bus.h"

namespace {

constexpr uint32_t kCauseBd = 0x80000000u;
constexpr uint32_t kCauseCe = 0x30000000u;
constexpr uint32_t kCauseCode = 0x7Cu;
constexpr uint32_t kSrBev = 0x00400000u;
constexpr uint32_t kSrKuc = 0x00000002u;

// SPECIAL function codes the R3000A implements.
constexpr uint64_t kSpecialAssigned = (1ull << 0x00) | (1ull << 0x02) | (1ull << 0x03) | (1ull << 0x04) |
                                      (1ull << 0x06) | (1ull << 0x07) | (1ull << 0x08) | (1ull << 0x09) |
                                      (1ull << 0x0C) | (1ull << 0x0D) | (1ull << 0x10) | (1ull << 0x11) |
                                      (1ull << 0x12) | (1ull << 0x13) | (1ull << 0x18) | (1ull << 0x19) |
                                      (1ull << 0x1A) | (1ull << 0x1B) | (0xFFull << 0x20) | (1ull << 0x2A) |
                                      (1ull << 0x2B);

// The RAM vector holds a stub that jumps to the handler: LUI r, hi;
// ADDIU/ORI r, r, lo; JR r. Its target is taken straight from the words (as
// the interrupt entry does), so the handler the program installed runs even
// where the stub's page has a stale translation; r holds the target as the
// stub would leave it. Any other code at the vector runs from the vector.
uint32_t ram_vector(CpuState* cpu) {
    uint32_t w0 = 0, w1 = 0, w2 = 0;
    if (!bus_peek32(0x80000080u, &w0) || !bus_peek32(0x80000084u, &w1) || !bus_peek32(0x80000088u, &w2))
        return 0x80000080u;
    const uint32_t r = (w0 >> 16) & 31;
    const uint32_t op1 = w1 >> 26;
    if ((w0 >> 26) != 0x0F || r == 0 || (op1 != 0x09 && op1 != 0x0D) || ((w1 >> 21) & 31) != r ||
        ((w1 >> 16) & 31) != r || w2 != ((r << 21) | 0x08u))
        return 0x80000080u;
    const uint32_t lo = op1 == 0x09 ? static_cast<uint32_t>(static_cast<int16_t>(w1 & 0xFFFF)) : (w1 & 0xFFFF);
    const uint32_t target = op1 == 0x09 ? (w0 << 16) + lo : (w0 << 16) | lo;
    cpu->gpr[r] = target;
    return target;
}

uint32_t last_epc = 0;
bool have_epc = false;

}  // namespace

void exc_enter(CpuState* cpu, uint32_t code, uint32_t epc, bool in_delay_slot, uint32_t coprocessor) {
    uint32_t* c0 = cpu->cop0;
    uint32_t cause = c0[COP0_CAUSE] & ~(kCauseBd | kCauseCode);
    cause |= (code << 2) & kCauseCode;
    if (code == EXC_CPU) cause = (cause & ~kCauseCe) | ((coprocessor & 3) << 28);
    if (in_delay_slot) cause |= kCauseBd;
    c0[COP0_CAUSE] = cause;
    const uint32_t sr = c0[COP0_SR];
    c0[COP0_SR] = (sr & ~0x3Fu) | ((sr << 2) & 0x3Fu);
    c0[COP0_EPC] = epc;
    last_epc = epc;
    have_epc = true;
    cpu->pc = (sr & kSrBev) ? 0xBFC00180u : ram_vector(cpu);
}

void exc_raise(CpuState* cpu, uint32_t code, uint32_t tagged_pc) {
    const bool slot = (tagged_pc & kDelaySlotTag) != 0;
    const uint32_t pc = tagged_pc & ~3u;
    exc_enter(cpu, code, slot ? pc - 4 : pc, slot);
}

bool exc_cop_usable(const CpuState* cpu, uint32_t n) {
    const uint32_t sr = cpu->cop0[COP0_SR];
    if (sr & (0x10000000u << n)) return true;
    return n == 0 && (sr & kSrKuc) == 0;
}

bool exc_undefined(CpuState* cpu, uint32_t word, uint32_t tagged_pc) {
    const uint32_t op = word >> 26;
    const bool slot = (tagged_pc & kDelaySlotTag) != 0;
    const uint32_t pc = tagged_pc & ~3u;
    const uint32_t epc = slot ? pc - 4 : pc;
    auto reserved = [&] {
        exc_enter(cpu, EXC_RI, epc, slot);
        return true;
    };
    // Coprocessor instructions: COPz (0x10-0x13), LWCz (0x30-0x33), SWCz (0x38-0x3B).
    const bool cop_op = (op & 0x3C) == 0x10 || (op & 0x3C) == 0x30 || (op & 0x3C) == 0x38;
    if (cop_op) {
        const uint32_t n = op & 3;
        // SWC0 asks for coprocessor 0's usable bit itself: kernel mode does
        // not stand in for it as it does for the moves and RFE.
        const bool usable = op == 0x38 ? (cpu->cop0[COP0_SR] & 0x10000000u) != 0 : exc_cop_usable(cpu, n);
        if (!usable) {
            exc_enter(cpu, EXC_CPU, epc, slot, n);
            return true;
        }
        const uint32_t rs = (word >> 21) & 31;
        if (n == 0 && op == 0x10) {
            // Coprocessor 0 moves its registers with MFC0/MTC0 and returns
            // from exceptions with RFE; it has no control registers, no
            // condition line and no TLB.
            if (rs == 0 || rs == 4 || (rs == 16 && (word & 63) == 16)) return false;
            return reserved();
        }
        if (n == 2) {
            if (op == 0x12 && !(rs == 0 || rs == 2 || rs == 4 || rs == 6 || rs >= 16)) return reserved();
            return false;   // usable: the GTE runs it
        }
        // Coprocessors 1 and 3 are not fitted, and coprocessor 0 has no
        // load/store path: with the coprocessor marked usable the operation
        // does nothing.
        return false;
    }
    if (op == 0) return (kSpecialAssigned >> (word & 63)) & 1 ? false : reserved();
    if (op == 1) return false;   // every REGIMM rt value is a branch
    if (op <= 0x0F) return false;
    if (op >= 0x20 && op <= 0x26) return false;
    if (op >= 0x28 && op <= 0x2B) return false;
    if (op == 0x2E) return false;
    return reserved();
}

bool exc_guest_handler_installed(CpuState* cpu) {
    uint32_t w = 0;
    const uint32_t vector = (cpu->cop0[COP0_SR] & kSrBev) ? 0xBFC00180u : 0x80000080u;
    return bus_peek32(vector, &w) && w != 0;
}

uint32_t exc_cop0_read(const CpuState* cpu, uint32_t rd) {
    rd &= 31;
    return rd == 15 ? kCop0Prid : cpu->cop0[rd];
}

void exc_cop0_write(CpuState* cpu, uint32_t rd, uint32_t value) {
    rd &= 31;
    switch (rd) {
    case COP0_SR: cpu->cop0[rd] = value & kSrWritable; break;
    case COP0_CAUSE: cpu->cop0[rd] = (cpu->cop0[rd] & ~0x300u) | (value & 0x300u); break;
    case 6: case 8: case COP0_EPC: case 15: break;   // JUMPDEST, BadVaddr, EPC, PRId
    default: cpu->cop0[rd] = value; break;
    }
}

bool exc_fetch_check(CpuState* cpu, uint32_t pc) {
    // Off the word grid, or in a kernel segment while in user mode.
    if ((pc & 3) != 0 || ((pc & 0x80000000u) != 0 && (cpu->cop0[COP0_SR] & kSrKuc) != 0)) {
        if (!exc_guest_handler_installed(cpu)) return false;
        cpu->cop0[8] = pc;
        exc_enter(cpu, EXC_ADEL, pc, false);
        return true;
    }
    const uint32_t phys = pc & 0x1FFFFFFFu;
    if (pc >= 0xC0000000u || phys < 0x1F800000u || phys >= 0x1F804000u || exc_fetch_from_io(pc)) return false;
    exc_enter(cpu, EXC_IBE, pc, false);
    return true;
}

bool exc_fetch_from_io(uint32_t pc) {
    if (pc >= 0xC0000000u) return false;
    const uint32_t phys = pc & 0x1FFFFFFFu;
    return (phys >= 0x1F801080u && phys < 0x1F801100u) ||   // the DMA controller
           (phys >= 0x1F801800u && phys < 0x1F801804u) ||   // the CD-ROM drive
           (phys >= 0x1F801C00u && phys < 0x1F804000u);     // the SPU, expansion 2
}

bool exc_sync_resume_point(uint32_t pc) {
    const uint32_t d = (pc - last_epc) & 0x1FFFFFFFu;
    return have_epc && (pc & 3) == 0 && d <= 8;
}

void exc_sync_note_resume(uint32_t epc) {
    last_epc = epc;
    have_epc = true;
}

void exc_sync_reset() {
    last_epc = 0;
    have_epc = false;
}
