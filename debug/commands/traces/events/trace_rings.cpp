// Boot, write, call-focus, read, MMIO and GP1 trace commands. Nothing in this
// build records into these traces, so no memory is set aside for them: the
// dumps and statistics answer empty once the server has started, the resets
// have nothing to zero, and the read trace keeps its range table.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "debug/commands/commands.h"
#include "debug/server/server.h"

namespace {

// Set by dbg_trace_rings_start and not cleared again here. The dumps refuse to answer until then,
// whereas the statistics commands do not look at it.
bool traces_started = false;
// Just the number of ranges accepted from the environment; the bounds are checked but not kept. It
// stays 0 when the list is refused.
int boot_env_ranges = 0;
// Goes into the JSON replies as it stands, without escaping. Messages must therefore hold no
// quotes or backslashes, nor any piece of the user's text; those written below are fixed wording
// plus a number.
char boot_env_error[96] = "";
// The first count slots are valid and hold 29-bit physical addresses. Both arrays have 8 slots,
// the limit tested by cmd_rtrace_arm.
struct {
    uint32_t lo[8], hi[8];
    int count = 0;
} read_ranges;

// Sends the refusal itself, so on false the caller must return without another reply.
bool started_or_refuse(int id, const char* message) {
    if (!traces_started) dbg_reply_error(id, message);
    return traces_started;
}

// PSX_WTRACE_BOOT_RANGES: up to 8 hexadecimal ranges lo-hi separated by
// commas; the first fault refuses the whole list.
void parse_boot_ranges(const char* text) {
    // Both results are cleared first, so a second parse carries over neither a count nor an error
    // from the one before.
    boot_env_ranges = 0;
    boot_env_error[0] = 0;
    if (!text || !*text) return;
    int n = 0;
    const char* p = text;
    while (*p) {
        while (*p == ' ' || *p == '\t') ++p;
        // Tested before another range is read, so eight ranges with a comma straight after the
        // last still pass: the loop ends at the end of the text.
        if (n == 8) {
            std::snprintf(boot_env_error, sizeof boot_env_error, "more than %d ranges", 8);
            break;
        }
        char* end = nullptr;
        const unsigned long lo = std::strtoul(p, &end, 16);
        // strtoul leaves end at p when it finds no digits, which is how an empty or garbled bound
        // is told from a real 0.
        bool ok = end != p;
        p = end;
        while (ok && (*p == ' ' || *p == '\t')) ++p;
        ok = ok && *p == '-';
        unsigned long hi = 0;
        if (ok) {
            ++p;
            while (*p == ' ' || *p == '\t') ++p;
            hi = std::strtoul(p, &end, 16);
            ok = end != p;
            p = end;
        }
        if (!ok) {
            std::snprintf(boot_env_error, sizeof boot_env_error, "range %d: expected hex lo-hi", n + 1);
            break;
        }
        // Compared in physical form, so 80000000-80001000 passes as 0 to 0x1000. Equal bounds
        // fail, and so does 100-80000100, where both ends are the same physical address.
        if ((hi & 0x1FFFFFFFu) <= (lo & 0x1FFFFFFFu)) {
            std::snprintf(boot_env_error, sizeof boot_env_error, "range %d: hi must exceed lo (physical)", n + 1);
            break;
        }
        ++n;
        while (*p == ' ' || *p == '\t') ++p;
        // A range must be followed by a comma or the end of the text. n has already moved on, so
        // in "100-200 300-400" the fault is reported for range 2, where the stray text begins.
        if (*p == ',') ++p;
        else if (*p) {
            std::snprintf(boot_env_error, sizeof boot_env_error, "range %d: expected hex lo-hi", n + 1);
            break;
        }
    }
    // One fault discards the ranges counted so far as well: n is dropped and boot_env_ranges keeps
    // its 0. The message stays in boot_env_error for the statistics commands to show.
    if (boot_env_error[0]) {
        std::printf("kestrelix: PSX_WTRACE_BOOT_RANGES refused (%s); no extra write-ring ranges armed\n", boot_env_error);
        std::fflush(stdout);
        return;
    }
    boot_env_ranges = n;
}

// A dump of a trace that holds nothing: its arguments change nothing.
void empty_dump(int id, const char* missing, const char* body) {
    if (!started_or_refuse(id, missing)) return;
    // The body is placed between the ok member and the closing brace, so it must be a list of JSON
    // members without outer braces or a trailing comma.
    dbg_reply("{\"id\":%d,\"ok\":true,%s}", id, body);
}

}  // namespace

// Called once the server listens: the traces exist from then on.
void dbg_trace_rings_start() {
    traces_started = true;
    parse_boot_ranges(std::getenv("PSX_WTRACE_BOOT_RANGES"));
    // Sets the table back to its two built-in ranges, so running the start again drops those added
    // by cmd_rtrace_arm. These bounds are already physical and need no mask.
    read_ranges.count = 2;
    read_ranges.lo[0] = 0x1F801800u;
    read_ranges.hi[0] = 0x1F801804u;
    read_ranges.lo[1] = 0x1F801070u;
    read_ranges.hi[1] = 0x1F801078u;
}

void cmd_wtrace_boot_dump(int id, const char*) {
    empty_dump(id, "boot trace not initialized",
               "\"total\":0,\"stored\":0,\"entries\":[],\"emitted\":0");
}

void cmd_wtrace_boot_summary(int id, const char*) {
    empty_dump(id, "boot trace not initialized",
               "\"total\":0,\"stored\":0,\"distinct\":0,\"overflow\":false,\"entries\":[]");
}

void cmd_wtrace_all_dump(int id, const char*) {
    empty_dump(id, "wtrace_all not initialized",
               "\"total\":0,\"available\":0,\"entries\":[],\"emitted\":0");
}

void cmd_wtrace_trans_dump(int id, const char*) {
    empty_dump(id, "wtrace_trans not initialized",
               "\"total\":0,\"available\":0,\"entries\":[],\"emitted\":0");
}

void cmd_call_focus_dump(int id, const char*) {
    empty_dump(id, "call_focus not initialized",
               "\"total\":0,\"available\":0,\"oldest\":0,\"seq_lo\":0,\"seq_hi\":0,\"entries\":[],\"emitted\":0");
}

void cmd_mmio_dump(int id, const char*) {
    empty_dump(id, "mmio trace not initialized",
               "\"total\":0,\"available\":0,\"entries\":[],\"emitted\":0");
}

void cmd_rtrace_dump(int id, const char*) {
    empty_dump(id, "rtrace not initialized",
               "\"total\":0,\"available\":0,\"entries\":[],\"emitted\":0");
}

void cmd_gp1_dump(int id, const char*) {
    empty_dump(id, "gp1 trace not initialized",
               "\"total\":0,\"available\":0,\"entries\":[],\"emitted\":0");
}

void cmd_wtrace_boot_stats(int id, const char*) {
    // Answers even before the start, with zero ranges and an empty error. ranges and env_ranges
    // print the same number, since the environment is the one source of ranges for this trace.
    dbg_reply("{\"id\":%d,\"ok\":true,\"total\":0,\"stored\":0,\"capacity\":262144,\"newest_seq\":0,\"ranges\":%d,"
              "\"full\":false,\"env_ranges\":%d,\"env_error\":\"%s\"}",
              id, boot_env_ranges, boot_env_ranges, boot_env_error);
}

void cmd_wtrace_all_stats(int id, const char*) {
    dbg_reply("{\"id\":%d,\"ok\":true,\"total\":0,\"capacity\":4194304,\"oldest_seq\":0,\"newest_seq\":0}", id);
}

void cmd_wtrace_trans_stats(int id, const char*) {
    dbg_reply("{\"id\":%d,\"ok\":true,\"total\":0,\"capacity\":1048576,\"oldest_seq\":0,\"newest_seq\":0,\"ranges\":%d,"
              "\"env_ranges\":%d,\"env_error\":\"%s\"}",
              id, boot_env_ranges, boot_env_ranges, boot_env_error);
}

void cmd_call_focus_stats(int id, const char*) {
    dbg_reply("{\"id\":%d,\"ok\":true,\"total\":0,\"capacity\":1048576,\"oldest_seq\":0,\"newest_seq\":0}", id);
}

void cmd_rtrace_stats(int id, const char*) {
    // Before the start the range count is 0; afterwards it is at least 2 because of the built-in
    // ranges.
    dbg_reply("{\"id\":%d,\"ok\":true,\"total\":0,\"capacity\":262144,\"oldest_seq\":0,\"newest_seq\":0,\"ranges\":%d}",
              id, read_ranges.count);
}

void cmd_rtrace_arm(int id, const char* request) {
    // After the start there is room for six more ranges beside the two built-in ones. No command
    // here gives a slot back.
    if (read_ranges.count >= 8) return dbg_reply_error(id, "max ranges reached");
    uint32_t lo = 0, hi = 0;
    if (!dbg_json_hex(request, "lo", &lo)) return dbg_reply_error(id, "missing lo");
    if (!dbg_json_hex(request, "hi", &hi)) return dbg_reply_error(id, "missing hi");
    // The slot is taken after both bounds have been read, so a refused request leaves the table
    // unchanged.
    const int slot = read_ranges.count++;
    read_ranges.lo[slot] = lo & 0x1FFFFFFFu;
    read_ranges.hi[slot] = hi & 0x1FFFFFFFu;
    // Shows the stored values, not the typed ones: a lo of 0xBF801070 comes back as 0x1F801070.
    dbg_reply("{\"id\":%d,\"ok\":true,\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, slot, read_ranges.lo[slot],
              read_ranges.hi[slot]);
}

void cmd_rtrace_ranges(int id, const char*) {
    // One line rather than a line per range, so the reply line is whole JSON.
    std::string out;
    char item[96];
    std::snprintf(item, sizeof item, "{\"id\":%d,\"ok\":true,\"count\":%d,\"ranges\":[", id, read_ranges.count);
    out += item;
    // Lists the slots in order, the built-in ranges first, with the slot numbers that
    // cmd_rtrace_arm reported.
    for (int i = 0; i < read_ranges.count; ++i) {
        std::snprintf(item, sizeof item, "%s{\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", i ? "," : "", i,
                      read_ranges.lo[i], read_ranges.hi[i]);
        out += item;
    }
    out += "]}";
    dbg_reply_line(out.c_str());
}
