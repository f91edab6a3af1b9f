// Parity and device-trace commands: switch the traces and copy their rings
// out.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "debug/commands/commands.h"
#include "debug/diag.h"
#include "debug/rings/event_rings.h"
#include "debug/traces/parity_trace.h"
#include "debug/server/server.h"

namespace {

// 12 MiB cap on the text of one dump. The dump loops test it before adding an entry, less some
// headroom for that entry and the closing members, so a long dump ends early but is still closed
// as JSON.
constexpr size_t kTextLimit = 12582912;

long clamp(long v, long lo, long hi) { return v < lo ? lo : v > hi ? hi : v; }

// The attribute lets the compiler check arguments against the format. It sits on a declaration of
// its own because GCC rejects it after the declarator of a definition.
void append(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Formats through a fixed 1024-byte buffer, so one call adds at most 1023 characters. Longer
// pieces have to be split over several calls, as the dumps do, or the JSON loses its end.
void append(std::string& out, const char* format, ...) {
    char item[1024];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(item, sizeof item, format, args);
    va_end(args);
    // vsnprintf returns the length it wanted, not what it stored: for 1500 only the 1023 stored
    // characters are added. A negative result, a formatting error, adds nothing.
    if (n > 0) out.append(item, static_cast<size_t>(n) < sizeof item ? static_cast<size_t>(n) : sizeof item - 1);
}

// Starts with a comma, so it must follow another member of an open object; w must point to at
// least six words.
void words(std::string& out, const char* key, const uint32_t* w) {
    append(out, ",\"%s\":[", key);
    for (int i = 0; i < 6; ++i) append(out, "%s\"0x%08X\"", i ? "," : "", w[i]);
    out += ']';
}

// Decides whether the transitions mode may fold two neighbours. Only kind 0 records fold, and only
// epc, state and the six words count; seq, frame, cycle, pc and the rest may differ and are lost
// for the folded ones.
bool same_state(const ParityTraceRecord& a, const ParityTraceRecord& b) {
    if (a.kind != 0 || b.kind != 0 || a.epc != b.epc || a.state != b.state) return false;
    for (int i = 0; i < 6; ++i)
        if (a.w[i] != b.w[i]) return false;
    return true;
}

}  // namespace

// Copies a window of the parity ring and prints it as one JSON line. With "transitions" set, a run
// of equal records becomes one entry with its length in "reps".
void cmd_parity_dump(int id, const char* request) {
    const long count = clamp(dbg_json_int(request, "count", static_cast<long>(kParityRingSize)), 1,
                             static_cast<long>(kParityRingSize));
    const bool transitions = dbg_json_int(request, "transitions", 0) != 0;
    std::vector<ParityTraceRecord> records;
    std::string out;
    try {
        // Both buffers are obtained before any reply text exists, so running out of memory here
        // can still be answered with a plain error.
        records.resize(static_cast<size_t>(count));
        out.reserve(65536);
    } catch (const std::bad_alloc&) {
        return dbg_reply_error(id, "oom");
    }
    // Only the first n records were filled in by the copy; the slots after them are just
    // value-initialised, so the loop runs to n and not to count.
    const size_t n = parity_trace_window(records.data(), records.size());
    append(out, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"armed\":%d,\"frozen\":%d,\"count\":%u,\"entries\":[", id,
           static_cast<unsigned long long>(parity_trace_count()), parity_trace_enabled() ? 1 : 0,
           parity_trace_frozen() ? 1 : 0, static_cast<unsigned>(n));
    unsigned emitted = 0;
    uint32_t reps = 1;
    // One entry stays below 2048 characters, since its first piece is cut at 1023 and the arrays
    // add a few hundred, so text and tail remain within kTextLimit.
    for (size_t i = 0; i < n && out.size() <= kTextLimit - 2048; ++i) {
        const ParityTraceRecord& r = records[i];
        // Each record is compared with its successor, so the last of a run is the one printed. For
        // A A A B the first two only raise reps, the third A is printed with reps 3, then B with
        // reps 1.
        if (transitions && i + 1 < n && same_state(r, records[i + 1])) {
            ++reps;
            continue;
        }
        append(out,
               "%s{\"seq\":%llu,\"frame\":%u,\"cycle\":%llu,\"reps\":%u,\"kind\":\"%s\",\"cur_tcb\":\"0x%08X\","
               "\"pc\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"epc\":\"0x%08X\",\"state\":\"0x%08X\","
               "\"target\":\"0x%08X\"",
               emitted ? "," : "", static_cast<unsigned long long>(r.seq), r.frame,
               static_cast<unsigned long long>(r.cycle), reps, parity_kind_name(r.kind), r.tcb, r.pc, r.ra, r.sp, r.epc,
               r.state, r.target);
        words(out, "w", r.w);
        words(out, "wwpc", r.wwpc);
        out += ",\"wwcy\":[";
        for (int k = 0; k < 6; ++k) append(out, "%s%llu", k ? "," : "", static_cast<unsigned long long>(r.wwcy[k]));
        out += "],\"wwf\":[";
        for (int k = 0; k < 6; ++k) append(out, "%s%u", k ? "," : "", r.wwf[k]);
        out += ']';
        words(out, "wwt", r.wwt);
        out += '}';
        ++emitted;
        reps = 1;
    }
    // Written last because it is known only after the loop. It is lower than "count" when records
    // were folded or the size limit ended the loop.
    append(out, "],\"emitted\":%u}\n", emitted);
    dbg_reply_line(out.c_str());
}

// Clears before it arms, so one request with both starts on an emptied trace. Without "reset" and
// "arm" it changes nothing and simply reports the state.
void cmd_parity_ctl(int id, const char* request) {
    if (dbg_json_int(request, "reset", 0) != 0) parity_trace_clear();
    const long arm = dbg_json_int(request, "arm", -1);
    // Values other than 0 and 1, including the -1 that stands for an absent key, leave the switch
    // as it is.
    if (arm == 0 || arm == 1) parity_trace_enable(arm == 1);
    dbg_reply("{\"id\":%d,\"ok\":true,\"armed\":%d,\"frozen\":%d,\"total\":%llu}\n", id, parity_trace_enabled() ? 1 : 0,
              parity_trace_frozen() ? 1 : 0, static_cast<unsigned long long>(parity_trace_count()));
}

// Filters the copied window by cycle and source. The window is cut to "count" first, so a narrow
// filter may print few entries although older matches are still in the ring.
void cmd_devtrace_dump(int id, const char* request) {
    const long count = clamp(dbg_json_int(request, "count", 65536), 1, static_cast<long>(kDevtraceRingSize));
    char buf[32];
    // Base 0 takes decimal, 0x hexadecimal and octal with a leading 0: "0x100" is 256, "010" is 8.
    // buf is reused for the upper bound, so each text is converted before the next lookup.
    const uint64_t cyc_lo = dbg_json_arg(request, "cyc_lo", buf, sizeof buf) ? std::strtoull(buf, nullptr, 0) : 0;
    const uint64_t cyc_hi =
        dbg_json_arg(request, "cyc_hi", buf, sizeof buf) ? std::strtoull(buf, nullptr, 0) : UINT64_MAX;
    const long src = dbg_json_int(request, "src", -1);
    std::vector<DevtraceRecord> records;
    std::string out;
    try {
        records.resize(static_cast<size_t>(count));
        out.reserve(65536);
    } catch (const std::bad_alloc&) {
        return dbg_reply_error(id, "oom");
    }
    const size_t n = devtrace_window(records.data(), records.size());
    append(out, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"armed\":%d,\"count\":%u,\"events\":[", id,
           static_cast<unsigned long long>(devtrace_count()), devtrace_enabled() ? 1 : 0, static_cast<unsigned>(n));
    unsigned emitted = 0;
    for (size_t i = 0; i < n && out.size() < kTextLimit - 255; ++i) {
        const DevtraceRecord& r = records[i];
        // The cycle range is half open: with cyc_lo 100 and cyc_hi 200, cycle 100 is printed and
        // 200 is not. A negative src accepts all sources.
        if (r.cycle < cyc_lo || r.cycle >= cyc_hi || (src >= 0 && r.source != static_cast<uint32_t>(src))) continue;
        append(out, "%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"srcn\":%u,\"src\":\"%s\",\"detail\":%u}",
               emitted ? "," : "", static_cast<unsigned long long>(r.seq), static_cast<unsigned long long>(r.cycle),
               r.frame, r.source, devtrace_source_name(r.source), r.detail);
        ++emitted;
    }
    append(out, "],\"emitted\":%u}\n", emitted);
    dbg_reply_line(out.c_str());
}

// Follows the same order as cmd_parity_ctl: clear, then switch, then report the resulting state.
void cmd_devtrace_ctl(int id, const char* request) {
    if (dbg_json_int(request, "reset", 0) != 0) devtrace_clear();
    const long arm = dbg_json_int(request, "arm", -1);
    if (arm == 0 || arm == 1) devtrace_enable(arm == 1);
    dbg_reply("{\"id\":%d,\"ok\":true,\"armed\":%d,\"total\":%llu}\n", id, devtrace_enabled() ? 1 : 0,
              static_cast<unsigned long long>(devtrace_count()));
}

void cmd_event_ring_dump(int id, const char* request) {
    char path[256] = "event_ring.json";
    // The default name is already in path before the lookup, whose result is not tested.
    dbg_json_arg(request, "path", path, sizeof path);
    const char* error = nullptr;
    std::FILE* f = dbg_open_output(path, dbg_overwrite_arg(request), "event_ring file open failed", &error);
    if (!f) return dbg_reply_error(id, error);
    const long entries = event_ring_dump(f);
    // Buffered output may reach the disk only at fclose, so a full disk can first show here;
    // success is reported only after it.
    if (std::fclose(f) != 0) return dbg_reply_error(id, "event_ring file open failed");
    dbg_reply("{\"id\":%d,\"ok\":true,\"file\":\"%s\",\"entries\":%ld}\n", id, dbg_json_escape(path).c_str(), entries);
}

void cmd_event_ring_tail(int id, const char* request) {
    // std::clamp needs one type for all three arguments, hence the long literals.
    const long n = std::clamp(dbg_json_int(request, "n", 64), 1L, 4000L);
    // Allows 256 bytes per entry plus 512 for the frame: 16896 bytes for the default 64 entries,
    // 1024512 for 4000.
    const size_t size = size_t(n) * 256 + 512;
    std::unique_ptr<char[]> text(new (std::nothrow) char[size]);
    if (!text) return dbg_reply_error(id, "alloc failed");
    event_ring_json(text.get(), size, static_cast<int>(n));
    // The ring text is inserted unquoted and so has to be a complete JSON value itself.
    dbg_reply("{\"id\":%d,\"ok\":true,\"ring\":%s}", id, text.get());
}

void cmd_event_ring_clear(int id, const char*) {
    event_ring_clear();
    dbg_reply("{\"id\":%d,\"ok\":true,\"cleared\":true}\n", id);
}
