// The frame access recorder (the word reads of main RAM inside a window during
// one chosen frame) and the frame digest ring, listed page by page.
#include "debug/commands/traces/memory/frame_access.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "core/mem/bus.h"
#include "debug/rings/frame_digest.h"
#include "debug/neighbours.h"
#include "debug/server/server.h"

namespace {

using ull = unsigned long long;

// The order of the names is the numbering of the record kinds: 3 prints as mmior, the kind
// cmd_record_reads_dump filters on. A kind of 5 or more prints as "?" instead of reading past the
// table.
const char* kind_name(uint32_t kind) {
    static const char* const names[] = {"ramw", "spw", "mmiow", "mmior", "ramr"};
    return kind < 5 ? names[kind] : "?";
}

long clamp(long v, long lo, long hi) { return v < lo ? lo : v > hi ? hi : v; }

// The format attribute lets the compiler check the values from parameter 3 on against the format
// string in parameter 2.
void append(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void append(std::string& out, const char* format, ...) {
    char item[256];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(item, sizeof item, format, args);
    va_end(args);
    // vsnprintf returns the length the whole text would have had, not what it stored. A
    // 300-character item therefore adds the 255 characters that are in the buffer, and a negative
    // result adds nothing.
    if (n > 0) out.append(item, static_cast<size_t>(n) < sizeof item ? static_cast<size_t>(n) : sizeof item - 1);
}

// Reserves the reply text; false when the memory is not there.
bool reserve(std::string& out, size_t bytes) {
    // Catching the exception here turns a failed allocation into an "oom" reply. The largest
    // record listing asks for 4000 * 160 + 512 = 640512 bytes.
    try {
        out.reserve(bytes);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

uint32_t records_total() { return static_cast<uint32_t>(bus_read_watch_count()); }

}  // namespace

void dbg_frame_recorder_from_env() {
    // The frame has to be set before the window below is read, because arming the window asks the
    // bus for that frame. Base 0 accepts decimal as well as 0x numbers.
    if (const char* v = std::getenv("PSX_RECORD_FRAME"); v && *v)
        bus_read_watch_set_frame(static_cast<int64_t>(std::strtoll(v, nullptr, 0)));
    if (const char* v = std::getenv("PSX_READ_WATCH"); v && *v) {
        // The value is copied because the comma is overwritten to split it, and the environment's
        // own string must not be changed. "0x1000,0x1100" becomes lo 0x1000 and hi 0x1100; without
        // a comma nothing is armed.
        char text[64];
        std::snprintf(text, sizeof text, "%s", v);
        char* comma = std::strchr(text, ',');
        if (!comma) return;
        *comma = 0;
        const uint32_t lo = static_cast<uint32_t>(std::strtoul(text, nullptr, 0));
        const uint32_t hi = static_cast<uint32_t>(std::strtoul(comma + 1, nullptr, 0));
        // An empty or reversed window is ignored. With no frame chosen (a negative one) the window
        // is armed with all bits set in place of a frame number.
        if (lo < hi) {
            const int64_t frame = bus_read_watch_frame();
            bus_read_watch_arm(lo, hi, frame < 0 ? ~0ull : static_cast<uint64_t>(frame));
        }
    }
}

void cmd_record_frame(int id, const char* request) {
    long frame = dbg_json_int(request, "frame", -1);
    // A missing frame and any negative one become the same -1. The reply also carries the current
    // frame counter, so the caller can tell whether the chosen frame is still ahead.
    if (frame < 0) frame = -1;
    bus_read_watch_set_frame(frame);
    dbg_reply("{\"id\":%d,\"ok\":true,\"armed_frame\":%lld,\"cur_frame\":%llu}", id, static_cast<long long>(frame),
              ull(host_frame_counter()));
}

// Here offset is an index into the records, counted before the kind filter. To page through a
// filtered list, continue from the last printed "i" plus one, not from the number of rows
// received.
void cmd_record_frame_dump(int id, const char* request) {
    long offset = dbg_json_int(request, "offset", 0);
    if (offset < 0) offset = 0;
    const long count = clamp(dbg_json_int(request, "count", 1500), 1, 4000);
    const long kind = dbg_json_int(request, "kind", -1);
    std::string out;
    if (!reserve(out, static_cast<size_t>(count) * 160 + 512)) return dbg_reply_error(id, "oom");
    append(out, "{\"id\":%d,\"ok\":true,\"frame\":%lld,\"total\":%u,\"overflow\":%u,\"offset\":%d,\"entries\":[", id,
           static_cast<long long>(bus_read_watch_frame()), records_total(),
           static_cast<uint32_t>(bus_read_watch_overflow()), static_cast<int>(offset));
    long printed = 0;
    // The offset is capped before it is narrowed to 32 bits: 0x100000000 would otherwise wrap to 0
    // and list from the start again.
    for (uint32_t r = static_cast<uint32_t>(offset > 0xFFFFFFFFl ? 0xFFFFFFFFl : offset);
         r < records_total() && printed < count; ++r) {
        const ReadWatchRecord& rec = bus_read_watch_records()[r];
        // A negative or missing kind lists all kinds. Skipped records do not use up count, so the
        // loop may pass many records to fill one page.
        if (kind >= 0 && static_cast<uint32_t>(kind) != rec.kind) continue;
        append(out,
               "%s{\"i\":%u,\"kind\":\"%s\",\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"pc\":\"0x%08X\",\"ra\":\"0x%08X\","
               "\"cyc\":%llu}",
               printed ? "," : "", r, kind_name(rec.kind), rec.address, rec.value, 0u, 0u, ull(rec.cycle));
        ++printed;
    }
    out += "]}\n";
    dbg_reply_line(out.c_str());
}

// Lists the records of kind 3 only. Unlike in cmd_record_frame_dump, offset counts matching
// records, so the scan starts at record 0 whatever the offset is.
void cmd_record_reads_dump(int id, const char* request) {
    long offset = dbg_json_int(request, "offset", 0);
    if (offset < 0) offset = 0;
    const long count = clamp(dbg_json_int(request, "count", 1500), 1, 4000);
    std::string out;
    if (!reserve(out, static_cast<size_t>(count) * 112 + 512)) return dbg_reply_error(id, "oom");
    append(out, "{\"id\":%d,\"ok\":true,\"frame\":%lld,\"total\":%u,\"offset\":%d,\"entries\":[", id,
           static_cast<long long>(bus_read_watch_frame()), records_total(), static_cast<int>(offset));
    long matches = 0, printed = 0;
    for (uint32_t r = 0; r < records_total() && printed < count; ++r) {
        const ReadWatchRecord& rec = bus_read_watch_records()[r];
        if (rec.kind != 3) continue;
        // The counter goes up for skipped matches too. With offset 2 and kinds 3, 0, 3, 3, records
        // 0 and 2 are passed over and record 3 is the first one printed.
        if (matches++ < offset) continue;
        append(out, "%s{\"i\":%u,\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"pc\":\"0x%08X\"}", printed ? "," : "", r,
               rec.address, rec.value, 0u);
        ++printed;
    }
    out += "]}\n";
    dbg_reply_line(out.c_str());
}

void cmd_frame_fingerprint(int id, const char* request) {
    // A non-zero reset_on_load only arms the reset; the command returns without listing any
    // digests.
    if (dbg_json_int(request, "reset_on_load", 0) != 0) {
        dbg_frame_digest_reset_on_load();
        return dbg_reply("{\"id\":%d,\"ok\":true,\"armed\":1}", id);
    }
    const long count = clamp(dbg_json_int(request, "count", 1024), 1, kFrameDigestSlots);
    const long frame_lo = dbg_json_int(request, "frame_lo", -1);
    const long frame_hi = dbg_json_int(request, "frame_hi", -1);
    std::string out;
    if (!reserve(out, static_cast<size_t>(count) * 320 + 512)) return dbg_reply_error(id, "oom");
    const uint64_t total = dbg_frame_digest_total();
    // The total goes on counting after the ring is full, so the number that can be read is capped
    // at the slot count.
    const uint32_t available = total < kFrameDigestSlots ? static_cast<uint32_t>(total) : kFrameDigestSlots;
    append(out, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%u,\"entries\":[", id, ull(total), available);
    long printed = 0;
    // Age 0 is the oldest digest held. When more digests match than count allows, the newest are
    // left out, and a higher frame_lo is the way to reach them.
    for (uint32_t age = 0; age < available && printed < count; ++age) {
        const FrameDigestRecord& d = dbg_frame_digest_oldest(age);
        // Both frame bounds are inclusive, and a negative or missing one is open: 10 and 12 keep
        // frames 10, 11 and 12. The sign is tested first because the cast would turn -1 into a
        // huge unsigned number.
        if (frame_lo >= 0 && d.frame < static_cast<uint64_t>(frame_lo)) continue;
        if (frame_hi >= 0 && d.frame > static_cast<uint64_t>(frame_hi)) continue;
        append(out,
               "%s{\"frame\":%u,\"wr\":\"0x%016llx\",\"pc\":\"0x%016llx\",\"wc\":%llu,\"ws\":\"0x%016llx\","
               "\"mmio\":\"0x%016llx\",\"mc\":%llu,\"sp\":\"0x%016llx\",\"sc\":%llu,\"qc\":%llu,\"cyc\":%llu}",
               printed ? "," : "", d.frame, ull(d.wr), ull(d.pc), ull(d.wc), ull(d.ws), ull(d.mmio), ull(d.mc),
               ull(d.sp), ull(d.sc), ull(d.qc), ull(d.cyc));
        ++printed;
    }
    out += "]}\n";
    dbg_reply_line(out.c_str());
}
