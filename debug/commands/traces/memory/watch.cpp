// Watchpoint and write-trace range commands. A guest RAM store that touches
// an armed watchpoint or range is recorded in the write-trace ring with the
// PC that stored it; wtrace_dump lists the records.
#include <cstdio>
#include <string>

#include "core/mem/bus.h"
#include "debug/commands/commands.h"
#include "debug/server/server.h"
#include "debug/traces/write_trace.h"

namespace {

long clamp(long v, long lo, long hi) { return v < lo ? lo : v > hi ? hi : v; }

}  // namespace

// Takes the first unarmed slot. Addresses already watched are not looked for, so watching one
// twice uses two slots, and cmd_unwatch then frees one of them per call.
void cmd_watch(int id, const char* request) {
    uint32_t addr = 0;
    if (!dbg_json_hex(request, "addr", &addr)) return dbg_reply_error(id, "missing addr");
    Watchpoint* w = dbg_watchpoints();
    for (int i = 0; i < kWatchSlots; ++i) {
        if (w[i].armed) continue;
        // The slot starts with the byte now at the address and is marked armed. The rearm call
        // follows once the table has changed, as it does in cmd_unwatch; other code that edits
        // slots should keep that order.
        w[i] = Watchpoint{addr, bus_read8(addr), 1};
        dbg_write_trace_rearm();
        dbg_reply("{\"id\":%d,\"ok\":true,\"slot\":%d,\"addr\":\"0x%08X\"}", id, i, addr);
        return;
    }
    // The 8 is written out by hand, so this text has to change along with kWatchSlots.
    dbg_reply_error(id, "all watchpoint slots full (max 8)");
}

void cmd_unwatch(int id, const char* request) {
    uint32_t addr = 0;
    if (!dbg_json_hex(request, "addr", &addr)) return dbg_reply_error(id, "missing addr");
    Watchpoint* w = dbg_watchpoints();
    for (int i = 0; i < kWatchSlots; ++i) {
        // The armed flag is tested too because a freed slot keeps its old address. Slots are not
        // moved, so the numbers given out for the other watchpoints stay valid.
        if (w[i].armed && w[i].address == addr) {
            w[i].armed = 0;
            dbg_write_trace_rearm();
            return dbg_reply_ok(id);
        }
    }
    dbg_reply_error(id, "watchpoint not found");
}

void cmd_wtrace_arm(int id, const char* request) {
    // This is a reference to the shared count, so the increment at the end is what adds the new
    // range. Both bounds are parsed before anything is stored, and a failed request changes
    // nothing.
    int& count = dbg_write_trace_range_count();
    if (count >= kWriteTraceRanges) return dbg_reply_error(id, "max ranges reached (8)");
    uint32_t lo = 0, hi = 0;
    if (!dbg_json_hex(request, "lo", &lo)) return dbg_reply_error(id, "missing lo");
    if (!dbg_json_hex(request, "hi", &hi)) return dbg_reply_error(id, "missing hi");
    WriteTraceRange* r = dbg_write_trace_ranges();
    // The mask drops the top three address bits, so that the mirrors of one location compare
    // equal: 0x80012340 and 0xA0012340 are both stored as 0x00012340.
    r[count] = WriteTraceRange{lo & 0x1FFFFFFFu, hi & 0x1FFFFFFFu};
    dbg_reply("{\"id\":%d,\"ok\":true,\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, count, r[count].lo,
              r[count].hi);
    // The increment comes after the reply, which still uses count as the index of the new slot.
    ++count;
    dbg_write_trace_ranges_changed();
}

// Replaces the whole set: the range goes into slot 0 and the count becomes 1, which drops any
// other ranges that were armed.
void cmd_wtrace_range(int id, const char* request) {
    uint32_t lo = 0, hi = 0;
    if (!dbg_json_hex(request, "lo", &lo)) return dbg_reply_error(id, "missing lo");
    if (!dbg_json_hex(request, "hi", &hi)) return dbg_reply_error(id, "missing hi");
    lo &= 0x1FFFFFFFu;
    hi &= 0x1FFFFFFFu;
    dbg_write_trace_ranges()[0] = WriteTraceRange{lo, hi};
    // Equal bounds mean no range at all. They are compared after masking, so 0x80000000 and
    // 0xA0000000 also clear the set.
    dbg_write_trace_range_count() = lo == hi ? 0 : 1;
    dbg_write_trace_ranges_changed();
    dbg_reply("{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, lo, hi);
}

void cmd_wtrace_disarm(int id, const char* request) {
    int& count = dbg_write_trace_range_count();
    const long slot = dbg_json_int(request, "slot", -1);
    if (slot < 0 || slot >= count) return dbg_reply_error(id, "invalid slot");
    WriteTraceRange* r = dbg_write_trace_ranges();
    // Closes the gap so that the live ranges stay in slots 0 to count - 1. Removing slot 1 of 4
    // moves 2 to 1 and 3 to 2, so a caller removing several by number should start with the
    // highest.
    for (int i = static_cast<int>(slot); i + 1 < count; ++i) r[i] = r[i + 1];
    --count;
    dbg_write_trace_ranges_changed();
    dbg_reply_ok(id);
}

void cmd_wtrace_disarm_all(int id, const char*) {
    // The count alone decides which entries are live, so the old bounds can stay in the array.
    dbg_write_trace_range_count() = 0;
    dbg_write_trace_ranges_changed();
    dbg_reply_ok(id);
}

void cmd_wtrace_reset(int id, const char*) {
    dbg_write_trace_reset();
    dbg_reply_ok(id);
}

void cmd_wtrace_ranges(int id, const char*) {
    const int count = dbg_write_trace_range_count();
    const WriteTraceRange* r = dbg_write_trace_ranges();
    std::string out;
    char item[96];
    std::snprintf(item, sizeof item, "{\"id\":%d,\"ok\":true,\"count\":%d,\"ranges\":[", id, count);
    out += item;
    for (int i = 0; i < count; ++i) {
        std::snprintf(item, sizeof item, "%s{\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", i ? "," : "", i,
                      r[i].lo, r[i].hi);
        // Stops at a whole row while there is still room for the closing "]}" within 2048 bytes.
        // The count in the header is the full number of ranges even when the rows end early.
        if (out.size() + std::string(item).size() + 3 > 2048) break;
        out += item;
    }
    out += "]}";
    dbg_reply_line(out.c_str());
}

void cmd_wtrace_dump(int id, const char* request) {
    if (!dbg_write_trace_ring_exists()) return dbg_reply_error(id, "trace not initialized");
    // The filters start wide open, and the results of the four calls below are ignored, so leaving
    // out a bound is not an error.
    uint32_t addr_lo = 0, addr_hi = 0xFFFFFFFFu, pc_lo = 0, pc_hi = 0xFFFFFFFFu;
    dbg_json_hex(request, "addr_lo", &addr_lo);
    dbg_json_hex(request, "addr_hi", &addr_hi);
    dbg_json_hex(request, "pc_lo", &pc_lo);
    dbg_json_hex(request, "pc_hi", &pc_hi);
    const long frame_lo = dbg_json_int(request, "frame_lo", -1);
    const long frame_hi = dbg_json_int(request, "frame_hi", -1);
    const bool newest = dbg_json_int(request, "newest", 0) != 0;
    const long count = clamp(dbg_json_int(request, "count", 256), 1, 2048);
    addr_lo &= 0x1FFFFFFFu;
    // Bounds are masked like the armed ranges. An upper bound of all ones is left alone since it
    // means no limit; masked, it would shut out addresses above 0x1FFFFFFF.
    if (addr_hi != 0xFFFFFFFFu) addr_hi &= 0x1FFFFFFFu;
    const uint64_t total = dbg_write_trace_total();
    // Sequence numbers run on past the ring size, and only the last kWriteTraceRingSize of them
    // can still be read. Five records beyond a full ring make 5 the oldest.
    const uint64_t oldest = total > kWriteTraceRingSize ? total - kWriteTraceRingSize : 0;
    auto matches = [&](const WriteTraceRecord& r) {
        return r.address >= addr_lo && r.address <= addr_hi && r.pc >= pc_lo && r.pc <= pc_hi &&
               (frame_lo < 0 || r.frame >= static_cast<uint64_t>(frame_lo)) &&
               (frame_hi < 0 || r.frame <= static_cast<uint64_t>(frame_hi));
    };
    // With newest, the last `count` matching records; else the first ones.
    uint64_t from = oldest;
    // Walks back from the end until count matches are found, leaving from at the earliest of them;
    // the pass below then prints in ascending order. With matches at 10, 20 and 30 and count 2,
    // from ends at 20.
    if (newest) {
        long found = 0;
        // n stays one above the record it looks at, so the unsigned counter can stop at an oldest
        // of 0 without wrapping.
        for (uint64_t n = total; n > oldest && found < count; --n) {
            const WriteTraceRecord* r = dbg_write_trace_get(n - 1);
            if (r && matches(*r)) {
                from = n - 1;
                ++found;
            }
        }
    }
    std::string out;
    char item[256];
    std::snprintf(item, sizeof item,
                  "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"pc_lo\":\"0x%08X\",\"pc_hi\":\"0x%08X\","
                  "\"entries\":[",
                  id, static_cast<unsigned long long>(total), static_cast<unsigned long long>(total - oldest), pc_lo,
                  pc_hi);
    out += item;
    long emitted = 0;
    for (uint64_t n = from; n < total && emitted < count; ++n) {
        const WriteTraceRecord* r = dbg_write_trace_get(n);
        // Records that cannot be fetched are skipped just like those that do not match, and
        // neither uses up count.
        if (!r || !matches(*r)) continue;
        std::snprintf(item, sizeof item,
                      "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"value\":\"0x%08X\",\"width\":%u,\"pc\":\"0x%08X\","
                      "\"frame\":%u,\"watch\":%d}",
                      emitted ? "," : "", static_cast<unsigned long long>(r->seq), r->address, r->value,
                      unsigned(r->width), r->pc, r->frame, int(r->watch));
        out += item;
        ++emitted;
    }
    std::snprintf(item, sizeof item, "],\"emitted\":%ld}", emitted);
    out += item;
    dbg_reply_line(out.c_str());
}

void cmd_wtrace_stats(int id, const char*) {
    const uint64_t total = dbg_write_trace_total();
    const uint64_t oldest = total > kWriteTraceRingSize ? total - kWriteTraceRingSize : 0;
    // newest_seq is 0 both for an empty ring and for one holding a single record; total tells the
    // two apart.
    dbg_reply("{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%llu,\"oldest_seq\":%llu,\"newest_seq\":%llu,"
              "\"ranges\":%d}",
              id, static_cast<unsigned long long>(total), static_cast<unsigned long long>(kWriteTraceRingSize),
              static_cast<unsigned long long>(oldest), static_cast<unsigned long long>(total ? total - 1 : 0),
              dbg_write_trace_range_count());
}
