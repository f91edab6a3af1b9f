/*
 * Turns guest faults and dispatches to addresses without code into either a guest that goes on or
 * a stopped run. The fault entries raise the matching exception when the guest has a handler
 * installed, and otherwise format the registers and end in crash_file_fatal. An unknown dispatch
 * passes through ordered cases: the handler-return sentinel, address zero, a misaligned target,
 * then a jump decoded from the code found there. A target that none of them settles is recorded,
 * and a cached environment setting decides whether the run stops. The counts of sentinel arrivals
 * are file-wide state, read through the accessors at the end.
 */
#include "core/exc/fault_report.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/hooks/debug_hooks.h"
#include "core/mem/bus.h"
#include "core/cpu/cpu_state.h"
#include "core/exc/cpu_exceptions.h"
#include "core/exc/exceptions.h"
#include "core/exc/hle/hle_sched.h"
#include "core/neighbours.h"
#include "core/run/run_loop.h"

namespace {

uint64_t sentinel_reaches = 0;
uint64_t async_resumes = 0;
uint32_t async_last = 0;
// -1 means not read yet: fail_fast_on then caches 0 or 1, and fail_fast_reread_env puts -1 back so
// that the next call reads the environment again.
int fail_fast_setting = -1;
// The game's seeds file, named by the fail-fast text (empty: none).
std::string seeds_file;

bool fail_fast_on() {
    if (fail_fast_setting < 0) {
        const char* v = std::getenv("PSX_FAIL_FAST_UNKNOWN_DISPATCH");
        // A value whose first character is 0 turns the stop off; an unset or empty variable, or a
        // word such as "no", leaves it on.
        fail_fast_setting = (v && v[0] == '0') ? 0 : 1;
    }
    return fail_fast_setting == 1;
}

// Appends to a bounded buffer; returns false once it is full.
struct Report {
    char* buf;
    size_t cap;
    size_t len = 0;
    bool add(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        if (len + 1 >= cap) return false;
        va_list ap;
        va_start(ap, fmt);
        const int n = std::vsnprintf(buf + len, cap - len, fmt, ap);
        va_end(ap);
        if (n < 0) return false;
        len += static_cast<size_t>(n);
        // vsnprintf returns the length the whole text would have had, so a cut text pushes len
        // past the end: with cap 1024, len 1000 and n 50 it becomes 1050 and is pulled back to
        // 1023, the place of the terminating zero. Later calls then return at the first test
        // without writing.
        if (len >= cap) len = cap - 1;
        return len + 1 < cap;
    }
};

inline int32_t sext16(uint32_t w) { return static_cast<int16_t>(w & 0xFFFF); }
inline uint32_t op_of(uint32_t w) { return w >> 26; }
inline uint32_t rs_of(uint32_t w) { return (w >> 21) & 31; }
inline uint32_t rt_of(uint32_t w) { return (w >> 16) & 31; }
inline uint32_t rd_of(uint32_t w) { return (w >> 11) & 31; }
inline bool is_jr(uint32_t w) { return op_of(w) == 0 && (w & 0x3F) == 0x08; }
inline bool is_jr_reg(uint32_t w, uint32_t r) { return is_jr(w) && rs_of(w) == r; }

void ram_scan(CpuState*, Report& r, uint32_t value) {
    r.add("\n  RAM scan for 0x%08X:\n", value);
    const uint8_t* ram = bus_ram_base();
    int found = 0;
    if (ram) {
        // Steps by whole words, so a copy of the value at an unaligned address is not found, and
        // ends after 16 matches so that a common value cannot fill the report.
        for (uint32_t off = 0; off + 4 <= ram_size && found < 16; off += 4) {
            uint32_t w;
            std::memcpy(&w, ram + off, 4);
            if (w == value) {
                if (!r.add("    RAM[0x%08X] = 0x%08X\n", 0x80000000u + off, w)) return;
                ++found;
            }
        }
    }
    if (found == 0) r.add("    (not found in live PSX RAM)\n");
}

// A jump target recovered from the code at a, or false.
bool recover_pattern(CpuState* cpu, uint32_t a) {
    const uint32_t w0 = cpu->read32(a), w1 = cpu->read32(a + 4), w2 = cpu->read32(a + 8);
    if (is_jr(w0)) {
        cpu->pc = cpu->gpr[rs_of(w0)];
        return true;
    }
    if (op_of(w0) == 2) {
        // J keeps the top four bits of the address and takes the rest from the instruction: at
        // 0x80020000 the word 0x08004000 times 4 is 0x20010000, which masks to 0x00010000 and
        // gives 0x80010000.
        cpu->pc = (a & 0xF0000000u) | ((w0 * 4) & 0x0FFFFFFFu);
        return true;
    }
    // Matches addiu rt, zero, imm; jr rt; addiu r, zero, imm. The third instruction sits in the
    // delay slot and takes effect before the jump lands, so its load is done here too. With 0xB0
    // in the first and 8 for r9 in the third, the guest goes on at 0xB0 with r9 = 8, the form of a
    // BIOS table call.
    if (op_of(w0) == 9 && rs_of(w0) == 0 && is_jr_reg(w1, rt_of(w0))) {
        if (op_of(w2) == 9 && rs_of(w2) == 0 && rt_of(w2) != 0)
            cpu->gpr[rt_of(w2)] = static_cast<uint32_t>(sext16(w2));
        cpu->pc = static_cast<uint32_t>(sext16(w0));
        return true;
    }
    if (op_of(w0) == 15) {
        const uint32_t rt = rt_of(w0);
        const uint32_t hi = (w0 & 0xFFFF) << 16;
        uint32_t target = 0;
        bool ok = false;
        if (op_of(w1) == 13 && rs_of(w1) == rt && rt_of(w1) == rt) {
            target = hi | (w1 & 0xFFFF);
            ok = true;
        } else if (op_of(w1) == 9 && rs_of(w1) == rt && rt_of(w1) == rt) {
            // addiu sign-extends its immediate, so the halves must be added, not ORed: lui 0x8005
            // with addiu 0xFFF0 gives 0x80050000 - 0x10 = 0x8004FFF0.
            target = hi + static_cast<uint32_t>(sext16(w1));
            ok = true;
        }
        if (!ok) return false;
        if (is_jr_reg(w2, rt)) {
            cpu->pc = target;
            return true;
        }
        // A jump table: sll rd, rx, 2; addu rt, rt, rd; lw rt, off(rt); jr rt.
        const uint32_t w3 = cpu->read32(a + 12), w4 = cpu->read32(a + 16);
        uint32_t w5 = cpu->read32(a + 20);
        // The R3000A has a load delay slot, so a nop (word 0) may stand between the lw and the jr
        // that uses its result; the jr is then one word further on.
        if (w5 == 0) w5 = cpu->read32(a + 24);
        const bool sll = op_of(w2) == 0 && (w2 & 0x3F) == 0 && ((w2 >> 6) & 31) == 2 && rd_of(w2) != 0;
        if (!sll) return false;
        const uint32_t rd = rd_of(w2), rx = rt_of(w2);
        const bool add = op_of(w3) == 0 && ((w3 & 0x3F) == 0x21 || (w3 & 0x3F) == 0x20) && rd_of(w3) == rt &&
                         ((rs_of(w3) == rt && rt_of(w3) == rd) || (rs_of(w3) == rd && rt_of(w3) == rt));
        const bool lw = op_of(w4) == 0x23 && rs_of(w4) == rt && rt_of(w4) == rt;
        if (add && lw && is_jr_reg(w5, rt)) {
            cpu->pc = cpu->read32(target + 4 * cpu->gpr[rx]);
            return true;
        }
    }
    // The writes to cpu above all lead to a return of true, so a miss leaves the registers as they
    // were for the caller's report.
    return false;
}

}  // namespace

void exc_address_error_load(CpuState* cpu, uint32_t a, uint32_t tagged_pc) {
    const uint32_t pc = tagged_pc & ~3u;
    if (exc_guest_handler_installed(cpu)) {
        uint32_t word = 0;
        bus_peek32(pc, &word);
        const uint32_t op = word >> 26;
        // Misaligned loads and stores both arrive here, so the opcode at the faulting PC picks the
        // cause: 0x28 to 0x2E and 0x3A (SWC2) count as stores, anything else as a load.
        const bool store = (op >= 0x28 && op <= 0x2E) || op == 0x3A;
        // Cop0 register 8 is BadVaddr, where a guest handler looks for the faulting address, so it
        // is set before the exception is raised.
        cpu->cop0[8] = a;
        exc_raise(cpu, store ? EXC_ADES : EXC_ADEL, tagged_pc);
        return;
    }
    char buf[1024];
    Report r{buf, sizeof buf};
    r.add("ADEL: addr=0x%08X PC=0x%08X ra=0x%08X v0=0x%08X a0=0x%08X t9=0x%08X (hit #%d)\n  Callback table at 0x800DFEE0:",
          a, pc, cpu->gpr[31], cpu->gpr[2], cpu->gpr[4], cpu->gpr[25], 1);
    for (int i = 0; i <= 10; ++i) r.add(" [%d]=0x%08X", i, cpu->read32(0x800DFEE0u + 4u * static_cast<uint32_t>(i)));
    r.add("\n  Mask=0x%08X s0=0x%08X s1=0x%08X s2=0x%08X", cpu->read32(0x800DFF0Cu), cpu->gpr[16], cpu->gpr[17],
          cpu->gpr[18]);
    crash_file_fatal(buf);
}

void exc_break(CpuState* cpu, uint32_t code, uint32_t tagged_pc) {
    if (exc_guest_handler_installed(cpu)) {
        exc_raise(cpu, EXC_BREAK, tagged_pc);
        return;
    }
    char text[64];
    std::snprintf(text, sizeof text, "BREAK @ PC=0x%08X, code=0x%05X", tagged_pc & ~3u, code);
    crash_file_fatal(text);
}

void exc_overflow(CpuState* cpu) {
    if (exc_guest_handler_installed(cpu)) {
        // No PC is passed in: the caller must have left cpu->pc at the faulting instruction, with
        // bit 0 set when that is in a delay slot.
        exc_raise(cpu, EXC_OV, cpu->pc);
        return;
    }
    char text[64];
    std::snprintf(text, sizeof text, "OVERFLOW @ PC=0x%08X", cpu->pc & ~3u);
    crash_file_fatal(text);
}

void fail_fast_unknown_dispatch(CpuState* cpu, uint32_t a, uint32_t key) {
    if (a == kExcSentinel) {
        // Reaching the sentinel inside a handler ends that handler. exc_abort_handler does not
        // return, so none of the cases below run.
        if (exc_in_handler()) {
            cpu->pc = 0;
            exc_abort_handler();
        }
        ++sentinel_reaches;
        // Outside a handler the sentinel resumes at the noted PC. With none noted it goes on
        // through the checks below like any other address.
        if (async_rfe_resume_pc != 0) {
            ++async_resumes;
            async_last = async_rfe_resume_pc;
            cpu->pc = async_rfe_resume_pc;
            return;
        }
    } else if (a == 0) {
        syscall_outcome = 4;
        cpu->pc = 0;
        return;
    }
    if (key == 0x00000E10u) {
        cpu->pc = 0;
        return;
    }
    if (a & 3) {
        // Static, so the 16 KiB do not come off the host stack, on which guest handlers run
        // nested.
        static char buf[16384];
        Report r{buf, sizeof buf};
        r.add("DISPATCH FATAL: misaligned target 0x%08X\n  aligned form: 0x%08X\n  physical:     0x%08X\n"
              "  cpu->pc:      0x%08X\n  $ra:          0x%08X\n  $t9:          0x%08X\n  $v0:          0x%08X\n"
              "  $a0:          0x%08X\n  $a1:          0x%08X\n  $a2:          0x%08X\n  $a3:          0x%08X\n"
              "  COP0_EPC:     0x%08X\n  COP0_SR:      0x%08X\n  COP0_Cause:   0x%08X\n",
              a, a & ~3u, key, cpu->pc, cpu->gpr[31], cpu->gpr[25], cpu->gpr[2], cpu->gpr[4], cpu->gpr[5],
              cpu->gpr[6], cpu->gpr[7], cpu->cop0[COP0_EPC], cpu->cop0[COP0_SR], cpu->cop0[COP0_CAUSE]);
        // No dispatch tail is kept yet: the section is empty.
        r.add("\n  dispatch_tail (last %d of %llu):\n", 0, 0ull);
        // Looks for the bad pointer itself and then for its aligned form, since the word in RAM
        // may lack the stray low bits.
        ram_scan(cpu, r, a);
        ram_scan(cpu, r, a & ~3u);
        std::fputs(buf, stderr);
        crash_file_fatal(buf);
    }
    if (recover_pattern(cpu, a)) return;
    // Recorded before the setting is looked at, so a run that goes on past unknown targets has
    // them on record as well.
    machine_unknown_dispatch_record(a, key, cpu->gpr[31], cpu->gpr[4], cpu->gpr[5]);
    if (!fail_fast_on()) {
        syscall_outcome = 4;
        cpu->pc = 0;
        return;
    }
    machine_run_report("fail_fast_unknown_dispatch");
    // RAM past the kernel's 64 KiB reaches here only when
    // PSX_FAIL_FAST_UNKNOWN_DISPATCH=1 asks a run to stop at code without a
    // translation, which the interpreter would otherwise run.
    const bool interpretable = key < 0x800000u && (key & ram_mask) >= 0x10000u;
    const std::string seeds = seeds_file.empty() ? std::string("named by game.toml's [recompiler] seeds (none yet)")
                                                 : seeds_file + " (game.toml [recompiler] seeds)";
    char text[4096];
    std::snprintf(text, sizeof text,
                  "FAIL-FAST unknown dispatch: addr=0x%08X phys=0x%08X ra=0x%08X a0=0x%08X a1=0x%08X — see "
                  "psx_last_run_report.json\n(%s If addr is the game's code, list it in the seeds file %s "
                  "and run kestrelix_cli.py generate again; else report it with that file. %s)\n",
                  a, key, cpu->gpr[31], cpu->gpr[4], cpu->gpr[5],
                  interpretable ? "no translation for this code: the interpreter runs it, but "
                                  "PSX_FAIL_FAST_UNKNOWN_DISPATCH=1 stops the run here instead."
                                : "no code can run there: no translation, and not RAM the interpreter runs.",
                  seeds.c_str(),
                  interpretable ? "Without PSX_FAIL_FAST_UNKNOWN_DISPATCH=1 the interpreter runs it"
                                : "PSX_FAIL_FAST_UNKNOWN_DISPATCH=0 to survive-and-log instead");
    crash_file_fatal(text);
}

void fail_fast_name_seeds_file(const std::string& path) { seeds_file = path; }

uint64_t sentinel_reach_count() { return sentinel_reaches; }
uint64_t async_rfe_resume_count() { return async_resumes; }
uint32_t async_rfe_resume_last() { return async_last; }
void fail_fast_reread_env() { fail_fast_setting = -1; }
