// Function-entry trace commands: the dispatcher's call hook records guest
// calls to armed targets (or every call); these arm, list, reset and dump.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/run/dispatch/call_hook.h"
#include "debug/commands/commands.h"
#include "debug/server/server.h"

namespace {

// Works out to 4194048 bytes. The dump tests it before adding a record, so the last record and the
// closing text come on top of it.
constexpr size_t kDumpLimit = 4194304 - 256;

}  // namespace

// The function-entry trace as the host's exit trace reads it.
uint64_t func_trace_seq() { return dispatch_fntrace_count(); }

// Hands back a pointer to the frame field inside the dispatcher's record, not a copy, or null when
// the dispatcher has no record for seq. A caller should read it at once and not keep it.
const uint32_t* func_trace_entry(uint64_t seq) {
    const FnTraceRecord* r = dispatch_fntrace_record(seq);
    return r ? &r->frame : nullptr;
}

void cmd_fntrace_arm(int id, const char* request) {
    uint32_t target = 0;
    // The argument is required even for the special values: 0 and 0xFFFFFFFF must be sent
    // explicitly.
    if (!dbg_json_hex(request, "target", &target)) return dbg_reply_error(id, "missing target");
    if (target == 0) {
        dispatch_fntrace_filter(0);
        return dbg_reply_ok(id);
    }
    // The filter takes a signed 64-bit value so that -1 stays apart from real addresses. The
    // target is zero-extended: 0x80010000 becomes 2147549184, not a negative number.
    dispatch_fntrace_filter(target == 0xFFFFFFFFu ? -1 : static_cast<int64_t>(target));
    dbg_reply("{\"id\":%d,\"ok\":true,\"target\":\"0x%08X\",\"armed\":%u}", id, target,
              dispatch_fntrace_filter_count());
}

void cmd_fntrace_arm_clear(int id, const char*) {
    dispatch_fntrace_filter_clear();
    dbg_reply_ok(id);
}

void cmd_fntrace_armed(int id, const char*) {
    // Read once, so the count in the header and the number of targets listed agree.
    const uint32_t count = dispatch_fntrace_filter_count();
    std::string out;
    char item[64];
    std::snprintf(item, sizeof item, "{\"id\":%d,\"ok\":true,\"count\":%u,\"targets\":[", id, count);
    out += item;
    for (uint32_t i = 0; i < count; ++i) {
        std::snprintf(item, sizeof item, "%s\"0x%08X\"", i ? "," : "", dispatch_fntrace_filter_entry(i));
        out += item;
    }
    out += "]}";
    dbg_reply_line(out.c_str());
}

void cmd_fntrace_clear(int id, const char*) {
    dispatch_fntrace_reset();
    dbg_reply_ok(id);
}

void cmd_fntrace_dump(int id, const char* request) {
    // Targets match from target_lo up to but not including target_hi. The two calls below ignore
    // their results and rely on an absent argument leaving its default in place.
    uint32_t target_lo = 0, target_hi = 0xFFFFFFFFu;
    dbg_json_hex(request, "target_lo", &target_lo);
    dbg_json_hex(request, "target_hi", &target_hi);
    char buf[32];
    // The presence flags are needed because a sequence number of 0 is a legal argument. One buffer
    // serves both, so seq_lo must be converted before seq_hi is fetched.
    const bool have_lo = dbg_json_arg(request, "seq_lo", buf, sizeof buf) != nullptr;
    const uint64_t arg_lo = have_lo ? std::strtoull(buf, nullptr, 0) : 0;
    const bool have_hi = dbg_json_arg(request, "seq_hi", buf, sizeof buf) != nullptr;
    const uint64_t arg_hi = have_hi ? std::strtoull(buf, nullptr, 0) : 0;
    long count = dbg_json_int(request, "count", 256);
    count = count < 1 ? 1 : count > static_cast<long>(kFnTraceRecords) ? static_cast<long>(kFnTraceRecords) : count;
    const uint64_t total = dispatch_fntrace_count();
    // Sequence numbers from total - available up to total - 1 can still be in the ring; older ones
    // have been overwritten.
    const uint64_t available = total < kFnTraceRecords ? total : kFnTraceRecords;
    const bool range = have_lo || have_hi;
    uint64_t lo = 0, hi = 0;
    if (range) {
        // The range is clipped to what the ring holds, with hi exclusive. With total 5000 and
        // available 1000, asking for 100 to 9999 gives 4000 to 5000. Asking for 100 to 3000 first
        // gives lo 4000, which is pulled down to 3000, so the dump is empty.
        hi = (arg_hi >= 1 && arg_hi <= total) ? arg_hi : total;
        lo = arg_lo > total - available ? arg_lo : total - available;
        if (lo > hi) lo = hi;
    }
    std::string out;
    char item[320];
    std::snprintf(item, sizeof item,
                  "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"seq_lo\":%llu,\"seq_hi\":%llu,"
                  "\"target_lo\":\"0x%08X\",\"target_hi\":\"0x%08X\",\"armed\":%u,\"entries\":[",
                  id, static_cast<unsigned long long>(total), static_cast<unsigned long long>(available),
                  static_cast<unsigned long long>(lo), static_cast<unsigned long long>(hi), target_lo, target_hi,
                  dispatch_fntrace_filter_count());
    out += item;
    long emitted = 0;
    // Appends one record if it exists and its target is in bounds. Skipped records leave emitted
    // alone, so count limits the records listed, not those looked at.
    auto emit = [&](uint64_t n) {
        const FnTraceRecord* r = dispatch_fntrace_record(n);
        if (!r || r->target < target_lo || r->target >= target_hi) return;
        std::snprintf(item, sizeof item,
                      "%s{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                      "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"s3\":\"0x%08X\",\"sp\":\"0x%08X\",\"frame\":%u}",
                      emitted ? "," : "", static_cast<unsigned long long>(n), r->target, r->ra, r->a0, r->a1, r->a2,
                      r->a3, r->s3, r->sp, r->frame);
        out += item;
        ++emitted;
    };
    if (range) {
        for (uint64_t n = lo; n < hi && emitted < count && out.size() <= kDumpLimit; ++n) emit(n);
    } else {
        // Without a range the newest record comes first. The loop variable stays one above the
        // record it emits, so the unsigned counter can stop at 0 without wrapping when the whole
        // history is still held.
        for (uint64_t n = total; n > total - available && emitted < count && out.size() <= kDumpLimit; --n)
            emit(n - 1);
    }
    std::snprintf(item, sizeof item, "],\"emitted\":%ld}\n", emitted);
    out += item;
    dbg_reply_line(out.c_str());
}
