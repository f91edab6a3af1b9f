// Dispatch-miss, function-log and card-manager trace commands: how guest
// control transfers were resolved. The function entry and exit logs, the
// card-manager trace and the dispatch-target set have no recorder in this
// build; their commands answer zero totals and empty lists.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/run/dispatch/call_hook.h"
#include "debug/commands/commands.h"
#include "debug/diag.h"
#include "debug/neighbours.h"
#include "debug/server/server.h"

namespace {

// Answers debug commands with JSON built from counters and rings that other modules keep. The
// listing commands pick a range or ranking, format entry by entry into a string and stop near a
// size limit, so a huge request still ends as closed JSON. The state held here is the function-log
// filter: the environment parser resets it, the filter and disable commands change it, and the
// stats command reports it. Nothing here tests an address against that filter.
struct FunctionLogs {
    uint32_t lo = 0, hi = 0;
    int32_t active = 0;
} fn_logs;

// Reported as the capacity of both the entry and the exit log; no buffer here is sized by it.
constexpr uint64_t kFunctionLogCapacity = 262144;

// Every value other than 1 reads as "game".
const char* kind_name(uint32_t kind) { return kind == 1 ? "bios" : "game"; }

}  // namespace

// Puts the filter at the full address range, inactive, before parsing, so each early return leaves
// exactly that state. "0x1000-0x2000" yields lo 0x1000, hi 0x2000 and active 1; "0x1000" alone
// stops at the missing separator and changes nothing.
void dbg_fn_filter_from_env() {
    fn_logs = FunctionLogs{0, 0xFFFFFFFFu, 0};
    const char* v = std::getenv("PSX_FN_FILTER");
    if (!v || !*v) return;
    char* p = nullptr;
    // Base 0 accepts decimal, 0x hex and leading-zero octal; p left equal to v means no number was
    // read.
    const unsigned long lo = std::strtoul(v, &p, 0);
    if (p == v) return;
    while (*p == ' ' || *p == '\t') ++p;
    if (*p != '-' && *p != ',' && *p != ':' && *p != ';') return;
    ++p;
    while (*p == ' ' || *p == '\t') ++p;
    char* end = nullptr;
    const unsigned long hi = std::strtoul(p, &end, 0);
    // An empty or reversed range is refused, equal bounds included. Text after the second number
    // is ignored.
    if (end == p || lo >= hi) return;
    fn_logs = FunctionLogs{static_cast<uint32_t>(lo), static_cast<uint32_t>(hi), 1};
}

void cmd_dispatch_stats(int id, const char*) {
    // Transfers the compiled-in tables resolved, jumps to where no code
    // could run (the unknown-dispatch ring), transfers into code no module
    // covers.
    uint32_t unique = 0;
    // Called only for the count it stores; the returned slots are not needed here.
    dbg_unknown_dispatch_index(&unique);
    dbg_reply("{\"id\":%d,\"ok\":true,\"static_hits\":%llu,\"miss_total\":%llu,\"miss_unique\":%d,"
              "\"segment_miss_total\":%llu,\"segment_miss_unique\":%u}",
              id, static_cast<unsigned long long>(static_dispatch_hits),
              static_cast<unsigned long long>(dbg_unknown_dispatch_total()), static_cast<int>(unique),
              static_cast<unsigned long long>(dispatch_trace_count()), dispatch_target_count());
}

void cmd_segment_misses(int id, const char* request) {
    const long tail = dbg_json_int(request, "tail", 0);
    const uint64_t total = dispatch_trace_count();
    std::string out;
    char item[256];
    std::snprintf(item, sizeof item, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%u,", id,
                  static_cast<unsigned long long>(total), dispatch_target_count());
    out += item;
    // Without a positive tail the reply ranks targets; with one it lists single records. Both
    // branches leave an array open, which the shared "]}" closes.
    if (tail <= 0) {
        out += "\"summary\":[";
        uint32_t pcs[200], homes[200], kinds[200];
        uint64_t hits[200];
        const uint32_t n = dispatch_top_targets(pcs, homes, hits, kinds, 200);
        // The size is tested before an entry is added, so the text may pass the limit by one entry
        // but never ends in the middle of one.
        for (uint32_t i = 0; i < n && out.size() <= 524175; ++i) {
            std::snprintf(item, sizeof item, "%s{\"pc\":\"0x%08X\",\"home\":\"0x%08X\",\"count\":%llu,\"kind\":\"%s\"}",
                          i ? "," : "", pcs[i], homes[i], static_cast<unsigned long long>(hits[i]), kind_name(kinds[i]));
            out += item;
        }
    } else {
        uint64_t n = static_cast<uint64_t>(tail);
        // Both clamps come before the subtraction: the first keeps total - n from wrapping below
        // zero, the second keeps the range within what the ring can hold. With total 1000 and tail
        // 3, records 997, 998 and 999 follow, oldest first.
        if (n > total) n = total;
        if (n > kSegmentMissRing) n = kSegmentMissRing;
        std::snprintf(item, sizeof item, "\"tail\":%d,\"entries\":[", static_cast<int>(n));
        out += item;
        for (uint64_t s = total - n; s < total && out.size() < 524128; ++s) {
            const SegmentMissRecord r = dispatch_trace_entry(s);
            std::snprintf(item, sizeof item,
                          "%s{\"seq\":%llu,\"pc\":\"0x%08X\",\"home\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\","
                          "\"frame\":%u,\"kind\":\"%s\"}",
                          s > total - n ? "," : "", static_cast<unsigned long long>(s), r.pc, r.home, r.ra, r.sp,
                          r.frame, kind_name(r.kind));
            out += item;
        }
    }
    out += "]}\n";
    dbg_reply_line(out.c_str());
}

void cmd_dispatch_check(int id, const char* request) {
    char buf[32];
    // A missing addr counts as address 0.
    const uint32_t addr = dbg_json_arg(request, "addr", buf, sizeof buf)
                              ? static_cast<uint32_t>(std::strtoul(buf, nullptr, 0))
                              : 0;
    dbg_reply("{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"found\":%s,\"total\":0}\n", id, addr,
              addr == 0 ? "true" : "false");
}

void cmd_dispatch_tail(int id, const char*) {
    // One line, so that each reply line is a whole JSON object.
    dbg_reply("{\"id\":%d,\"ok\":true,\"total\":0,\"count\":0,\"addrs\":[]}\n", id);
}

void cmd_card_mgr_trace(int id, const char*) {
    dbg_reply("{\"id\":%d,\"ok\":true,\"total\":0,\"oldest\":0,\"entries\":[]}", id);
}

void cmd_card_mgr_clear(int id, const char*) { dbg_reply_ok(id); }

// Each bound is replaced only if the request supplies it, and the filter becomes active even when
// neither is given.
void cmd_fn_filter(int id, const char* request) {
    uint32_t v = 0;
    if (dbg_json_hex(request, "lo", &v)) fn_logs.lo = v;
    if (dbg_json_hex(request, "hi", &v)) fn_logs.hi = v;
    fn_logs.active = 1;
    dbg_reply("{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"active\":%d}\n", id, fn_logs.lo, fn_logs.hi,
              fn_logs.active);
}

void cmd_fn_disable(int id, const char*) {
    // The bounds stay, so a later filter command without arguments switches the same range on
    // again.
    fn_logs.active = 0;
    dbg_reply("{\"id\":%d,\"ok\":true,\"active\":0}\n", id);
}

void cmd_fn_clear(int id, const char*) { dbg_reply_ok(id); }

void cmd_fn_stats(int id, const char*) {
    dbg_reply("{\"id\":%d,\"ok\":true,\"entry_total\":0,\"exit_total\":0,\"stack_top\":0,\"unmatched_returns\":0,"
              "\"stack_overflows\":0,\"tail_calls\":0,\"entry_capacity\":%llu,\"exit_capacity\":%llu,"
              "\"filter_lo\":\"0x%08X\",\"filter_hi\":\"0x%08X\",\"active\":%d,\"direct_seen\":0,"
              "\"direct_no_cpu\":0,\"direct_filtered\":0}\n",
              id, static_cast<unsigned long long>(kFunctionLogCapacity),
              static_cast<unsigned long long>(kFunctionLogCapacity), fn_logs.lo, fn_logs.hi, fn_logs.active);
}

void cmd_fn_entry_dump(int id, const char* request) {
    uint64_t seq_lo, seq_hi;
    uint32_t addr_lo, addr_hi;
    int count;
    // Of the parsed window only seq_lo reaches the reply.
    dbg_parse_seq_addr_window(request, &seq_lo, &seq_hi, &addr_lo, &addr_hi, &count);
    dbg_reply("{\"id\":%d,\"ok\":true,\"total\":0,\"oldest\":0,\"seq_lo\":%llu,\"seq_hi\":0,\"entries\":[],\"emitted\":0}",
              id, static_cast<unsigned long long>(seq_lo));
}

void cmd_fn_entry_tail(int id, const char*) {
    dbg_reply("{\"id\":%d,\"ok\":true,\"total\":0,\"entries\":[],\"emitted\":0}", id);
}

void cmd_fn_exit_dump(int id, const char* request) { cmd_fn_entry_dump(id, request); }

// Jump targets without translated code: the newest records (tail mode), or
// the most-missed addresses, after which the index is counted again from the
// records still in the ring.
void cmd_unknown_dispatch_log(int id, const char* request) {
    constexpr size_t kLimit = 2097152;
    const long tail = dbg_json_int(request, "tail", 0);
    const uint64_t total = dbg_unknown_dispatch_total();
    uint32_t unique = 0;
    UnknownDispatchSlot* slots = dbg_unknown_dispatch_index(&unique);
    std::string out;
    char item[256];
    if (tail >= 1) {
        // Clamped like the segment listing: tail 5 with total 3 gives n 3 and sequences 0 to 2.
        const uint64_t n = std::min<uint64_t>({uint64_t(tail), kUnknownDispatchRing, total});
        // The bound is kLimit less 255, the longest text item can hold, so the entries stay below
        // kLimit.
        for (uint64_t seq = total - n; seq < total && out.size() < 2096897; ++seq) {
            const UnknownDispatchEntry e = dbg_unknown_dispatch_entry(seq);
            std::snprintf(item, sizeof item,
                          "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"phys\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\","
                          "\"a1\":\"0x%08X\",\"frame\":%u}",
                          out.empty() ? "" : ",", static_cast<unsigned long long>(e.seq), e.target, e.phys, e.ra,
                          e.a0, e.a1, e.frame);
            out += item;
        }
        // The header can reuse item because the entries already sit in out, whose emptiness also
        // decides the first comma.
        std::snprintf(item, sizeof item, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%u,\"tail\":%llu,\"entries\":[",
                      id, static_cast<unsigned long long>(total), unique, static_cast<unsigned long long>(n));
        dbg_reply("%s%s]}\n", item, out.c_str());
        return;
    }
    // Selection by repeated scans: each pass takes the largest remaining count. Counts 5, 9, 5
    // come out as 9, then the earlier 5, then the later one, because only a strictly larger count
    // displaces the current best.
    for (int k = 0; k < 200 && out.size() <= kLimit - 128; ++k) {
        int best = -1;
        for (uint32_t i = 0; i < kUnknownDispatchSlots; ++i)
            if (slots[i].phys != 0 && slots[i].count > 0 && (best < 0 || slots[i].count > slots[best].count))
                best = static_cast<int>(i);
        // No counted slot is left, so the list ends before 200 entries.
        if (best < 0) break;
        std::snprintf(item, sizeof item, "%s{\"phys\":\"0x%08X\",\"count\":%llu}", out.empty() ? "" : ",",
                      slots[best].phys, static_cast<unsigned long long>(slots[best].count));
        out += item;
        // Takes the slot out of the next scan; otherwise every pass would pick it again. This
        // writes to the shared index itself.
        slots[best].count = 0;
    }
    // Must follow the loop, since the reported slots now hold zero. The total and unique in the
    // reply were read before this recount.
    dbg_unknown_dispatch_index_rebuild();
    dbg_reply("{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%u,\"summary\":[%s]}\n", id,
              static_cast<unsigned long long>(total), unique, out.c_str());
}
