// The instruction freeze and the register watches: one-purpose traps armed
// by their commands. The freeze counts how often one guest address is
// resolved through the dispatch-miss path and raises the trace-freeze flag
// at the n-th time (the function-entry trace then records nothing more).
// The call-return window, the dirty-instruction gate, the freeze target and
// the s3 and return-address watches keep their settings and captures here;
// nothing in this build fills their capture records.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "core/hooks/debug_hooks.h"
#include "debug/commands/commands.h"
#include "debug/diag.h"
#include "debug/server/server.h"

// Raised by the freeze (and by the call hook on a call below 0x40); read by
// the call hook and the interpreter.

namespace {

// Register capture shown by cmd_insn_freeze_snapshot. cmd_insn_freeze_target resets only valid, so
// the other fields mean something only while valid is set. regs follows the order of kRegNames.
struct Snapshot {
    int32_t valid;
    uint32_t pc, insn, tcb;
    uint32_t regs[32];
};

// One slot of cr_ring. cmd_callret_watch prints the fields in an order of its own, with path
// before sp_b, so a new field needs its place in both the format and the arguments there.
struct CallRet {
    uint64_t cyc;
    uint32_t f, pc, tgt, sp_b, ra_b, s0_b, s3_b, path, pc_a, ra_a, sp_a, s0_a, s3_a, v0_a, bail, rfe, esc, in_exc,
        dstatic, dblocks, dexc, last_func;
};

// The single instance keeps settings between commands. It starts all zero, which means disarmed: a
// freeze address of 0 matches nothing, and a window with lo not below hi is empty.
struct DbgInsnWatch {
    uint32_t freeze_addr = 0, nth = 0, count = 0;
    uint64_t insn_log_seq = 0;
    uint32_t gate_lo = 0, gate_hi = 0;
    uint32_t freeze_target = 0;
    Snapshot snapshot{};
    uint32_t s3_lo = 0, s3_hi = 0, s3_excl = 0;
    int32_t s3_valid = 0;
    uint32_t s3_pc = 0, s3_insn = 0, s3_old = 0, s3_new = 0, s3_call_target = 0, s3_frame = 0;
    uint32_t ra_value = 0;
    int32_t ra_valid = 0;
    uint32_t ra_load_pc = 0, ra_insn = 0, ra_before = 0, ra_src = 0;
    uint32_t ra_regs[32] = {};
    uint32_t cr_lo = 0, cr_hi = 0;
    // Number of records since the window was last set or disarmed. It also gives the position in
    // the ring: record seq lies in slot seq % 64.
    uint64_t cr_total = 0;
    CallRet cr_ring[64] = {};
} w;

// MIPS names in register number order, so the index is the register number: 29 is sp, 31 is ra.
const char* const kRegNames[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                                   "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                                   "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};

// A hexadecimal word ("0x" optional); false when the key is absent.
bool hex_arg(const char* request, const char* key, uint32_t* out) {
    char buf[32];
    // An absent key leaves *out alone; cmd_dirty_insn_gate and cmd_insn_freeze_target rely on this
    // to keep the current setting.
    if (!dbg_json_arg(request, key, buf, sizeof buf)) return false;
    const char* p = buf;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
    *out = static_cast<uint32_t>(std::strtoul(p, nullptr, 16));
    // True means that the key was present, not that its text was a number: "zz" gives 0 and true.
    return true;
}

// Adds the 32 registers as members without the enclosing braces, which the caller supplies. regs
// must hold 32 words.
void append_regs(char* buffer, size_t size, size_t* pos, const uint32_t* regs) {
    for (int i = 0; i < 32 && *pos < size; ++i) {
        const int n = std::snprintf(buffer + *pos, size - *pos, "%s\"%s\":\"0x%08X\"", i ? "," : "", kRegNames[i],
                                    regs[i]);
        // Advances by the length wanted, so after a cut item *pos may lie beyond size. The loop
        // test then ends the loop before size - *pos could wrap.
        if (n > 0) *pos += size_t(n);
    }
}

const char* yes(bool b) { return b ? "true" : "false"; }

}  // namespace

// Counts one resolution of the watched address. phys must be masked like freeze_addr, or the two
// never match.
void dbg_insn_freeze_note(uint32_t phys) {
    if (w.freeze_addr == 0 || phys != w.freeze_addr) return;
    // Equality raises the flag at one count only: with nth 3 the third hit sets it, the fourth
    // just counts. A flag cleared later by cmd_insn_freeze_target is therefore not raised again by
    // the next hit.
    if (++w.count == w.nth) dbg_trace_freeze = true;
}

// Tests the call-return window, not the value set by cmd_ra_load_watch.
bool dbg_ra_watch_active() { return w.cr_lo < w.cr_hi; }

// Either bound can be changed alone, and a request with neither reads the gate back. The bounds
// are stored without an address mask.
void cmd_dirty_insn_gate(int id, const char* request) {
    hex_arg(request, "lo", &w.gate_lo);
    hex_arg(request, "hi", &w.gate_hi);
    dbg_reply("{\"id\":%d,\"ok\":true,\"gate_lo\":\"0x%08X\",\"gate_hi\":\"0x%08X\"}\n", id, w.gate_lo, w.gate_hi);
}

void cmd_insn_freeze(int id, const char* request) {
    uint32_t addr = 0;
    // Drops the segment bits: 0x80012340 and 0xA0012340 both become 0x00012340. An address that
    // masks to 0 switches the freeze off.
    if (hex_arg(request, "addr", &addr)) w.freeze_addr = addr & 0x1FFFFFFFu;
    // Unlike the address, nth does not survive a request that omits it; it returns to 1.
    w.nth = static_cast<uint32_t>(dbg_json_int(request, "nth", 1));
    w.count = 0;
    // Restarts tracing along with the count, even when no address was given. The flag is shared,
    // so a stop raised by the call hook is lifted too.
    dbg_trace_freeze = false;
    dbg_reply("{\"id\":%d,\"ok\":true,\"freeze_addr\":\"0x%08X\",\"nth\":%u}\n", id, w.freeze_addr, w.nth);
}

// "frozen" shows the shared flag, so it can be 1 while count is still below nth.
void cmd_insn_freeze_status(int id, const char*) {
    dbg_reply("{\"id\":%d,\"ok\":true,\"freeze_addr\":\"0x%08X\",\"nth\":%u,\"count\":%u,\"frozen\":%d,"
              "\"insn_log_seq\":%llu}\n",
              id, w.freeze_addr, w.nth, w.count, dbg_trace_freeze ? 1 : 0,
              static_cast<unsigned long long>(w.insn_log_seq));
}

// Lifts the freeze and discards the snapshot even when no target is given, so this command cannot
// be used as a plain query.
void cmd_insn_freeze_target(int id, const char* request) {
    hex_arg(request, "target", &w.freeze_target);
    dbg_trace_freeze = false;
    w.snapshot.valid = 0;
    dbg_reply("{\"id\":%d,\"ok\":true,\"freeze_on_target\":\"0x%08X\"}\n", id, w.freeze_target);
}

void cmd_s3_smear_watch(int id, const char* request) {
    uint32_t lo = 0;
    // A given lo replaces the whole window: hi and excl drop to 0 unless sent along, so lo alone
    // leaves the watch disarmed. Without lo the request only reads the state.
    if (hex_arg(request, "lo", &lo)) {
        w.s3_lo = lo;
        w.s3_hi = 0;
        w.s3_excl = 0;
        hex_arg(request, "hi", &w.s3_hi);
        hex_arg(request, "excl", &w.s3_excl);
        w.s3_valid = 0;
    }
    dbg_reply("{\"id\":%d,\"ok\":true,\"armed\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"excl\":\"0x%08X\",\"valid\":%d,"
              "\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"s3_old\":\"0x%08X\",\"s3_new\":\"0x%08X\","
              "\"call_target\":\"0x%08X\",\"frame\":%u}\n",
              id, yes(w.s3_lo < w.s3_hi), w.s3_lo, w.s3_hi, w.s3_excl, w.s3_valid, w.s3_pc, w.s3_insn, w.s3_old,
              w.s3_new, w.s3_call_target, w.s3_frame);
}

// One command with several forms, tested in this order: disarm, lo with hi to set the window, lo
// alone, and finally neither, which prints the ring.
void cmd_callret_watch(int id, const char* request) {
    char disarm[16];
    // Accepts "true" or a nonzero number. "false" and "0" both convert to 0 and fall through to
    // the other forms.
    if (dbg_json_arg(request, "disarm", disarm, sizeof disarm) &&
        (std::strcmp(disarm, "true") == 0 || std::strtol(disarm, nullptr, 0) != 0)) {
        w.cr_lo = w.cr_hi = 0;
        w.cr_total = 0;
        return dbg_reply("{\"id\":%d,\"ok\":true,\"armed\":false,\"lo\":\"0x00000000\",\"hi\":\"0x00000000\"}\n", id);
    }
    uint32_t lo = 0, hi = 0;
    if (hex_arg(request, "lo", &lo)) {
        if (hex_arg(request, "hi", &hi)) {
            w.cr_lo = lo;
            w.cr_hi = hi;
            // Resetting the total empties the ring for the reader; old slots stay in memory but
            // are no longer reached.
            w.cr_total = 0;
            return dbg_reply("{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"armed\":%s%s}\n", id, lo, hi,
                             yes(lo < hi), lo < hi ? "" : ",\"note\":\"empty window (hi <= lo) - NOT recording\"");
        }
        // A nonzero lo without hi is refused before anything is stored, so the running window and
        // its records survive.
        if (lo != 0)
            return dbg_reply("{\"id\":%d,\"ok\":false,\"error\":\"lo without hi\",\"armed\":%s,\"lo\":\"0x%08X\","
                             "\"hi\":\"0x%08X\",\"note\":\"pass BOTH lo and hi (hi > lo) to arm, or disarm=true to "
                             "stop; window left unchanged\"}\n",
                             id, yes(dbg_ra_watch_active()), w.cr_lo, w.cr_hi);
        w.cr_lo = w.cr_hi = 0;
        w.cr_total = 0;
        return dbg_reply("{\"id\":%d,\"ok\":true,\"armed\":false,\"lo\":\"0x00000000\",\"hi\":\"0x00000000\","
                         "\"note\":\"disarmed (legacy lo=0 spelling; prefer disarm=true)\"}\n",
                         id);
    }
    const uint64_t n = w.cr_total < 64 ? w.cr_total : 64;
    const size_t size = size_t(n) * 512 + 512;
    std::unique_ptr<char[]> text(new (std::nothrow) char[size]);
    if (!text) return dbg_reply_error(id, "oom");
    size_t pos = 0;
    int len = std::snprintf(text.get(), size, "{\"id\":%d,\"ok\":true,\"armed\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\","
                            "\"total\":%llu,\"entries\":[",
                            id, yes(dbg_ra_watch_active()), w.cr_lo, w.cr_hi, static_cast<unsigned long long>(w.cr_total));
    pos = len > 0 ? size_t(len) : 0;
    // Prints the newest n records, oldest first. With a total of 100, n is 64 and seq runs from 36
    // to 99, through slots 36 to 63 and then 0 to 35. Whenever the size test passes, more than 600
    // bytes are left, and an entry takes at most 456. With no records the first test fails, before
    // the subtraction matters.
    for (uint64_t seq = w.cr_total - n; seq < w.cr_total && pos < size_t(n) * 512 - 88; ++seq) {
        const CallRet& r = w.cr_ring[seq % 64];
        len = std::snprintf(
            text.get() + pos, size - pos,
            "%s{\"cyc\":%llu,\"f\":%u,\"pc\":\"0x%08X\",\"tgt\":\"0x%08X\",\"path\":%u,\"sp_b\":\"0x%08X\",\"ra_b\":\"0x%08X\","
            "\"s0_b\":\"0x%08X\",\"s3_b\":\"0x%08X\",\"pc_a\":\"0x%08X\",\"ra_a\":\"0x%08X\",\"sp_a\":\"0x%08X\","
            "\"s0_a\":\"0x%08X\",\"s3_a\":\"0x%08X\",\"v0_a\":\"0x%08X\",\"bail\":%u,\"rfe\":%u,\"esc\":%u,\"in_exc\":%u,"
            "\"dstatic\":%u,\"dblocks\":%u,\"dexc\":%u,\"last_func\":\"0x%08X\"}",
            seq + n == w.cr_total ? "" : ",", static_cast<unsigned long long>(r.cyc), r.f, r.pc, r.tgt, r.path, r.sp_b,
            r.ra_b, r.s0_b, r.s3_b, r.pc_a, r.ra_a, r.sp_a, r.s0_a, r.s3_a, r.v0_a, r.bail, r.rfe, r.esc, r.in_exc,
            r.dstatic, r.dblocks, r.dexc, r.last_func);
        // Keeps pos inside the buffer, so the closing snprintf has room for at least its
        // terminator.
        if (len > 0) pos = std::min(pos + size_t(len), size - 1);
    }
    std::snprintf(text.get() + pos, size - pos, "]}");
    dbg_reply_line(text.get());
}

void cmd_insn_freeze_snapshot(int id, const char*) {
    char text[2048];
    size_t pos = 0;
    int n = std::snprintf(text, sizeof text,
                          "{\"id\":%d,\"ok\":true,\"valid\":%d,\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"tcb\":\"0x%08X\","
                          "\"target\":\"0x%08X\",\"regs\":{",
                          id, w.snapshot.valid, w.snapshot.pc, w.snapshot.insn, w.snapshot.tcb, w.freeze_target);
    pos = n > 0 ? size_t(n) : 0;
    append_regs(text, sizeof text, &pos, w.snapshot.regs);
    // The first brace closes regs, the second the reply object; text itself ends inside regs.
    dbg_reply("%s}}\n", text);
}

void cmd_ra_load_watch(int id, const char* request) {
    uint32_t value = 0;
    // A new value also drops the previous capture's validity; without "value" the command just
    // reports.
    if (hex_arg(request, "value", &value)) {
        w.ra_value = value;
        w.ra_valid = 0;
    }
    char text[2048];
    size_t pos = 0;
    int n = std::snprintf(text, sizeof text,
                          "{\"id\":%d,\"ok\":true,\"watch\":\"0x%08X\",\"valid\":%d,\"load_pc\":\"0x%08X\","
                          "\"insn\":\"0x%08X\",\"before_ra\":\"0x%08X\",\"src_addr\":\"0x%08X\",\"regs\":{",
                          id, w.ra_value, w.ra_valid, w.ra_load_pc, w.ra_insn, w.ra_before, w.ra_src);
    pos = n > 0 ? size_t(n) : 0;
    append_regs(text, sizeof text, &pos, w.ra_regs);
    dbg_reply("%s}}\n", text);
}
