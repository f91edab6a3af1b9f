// The interpreter/compiled boundary probe: how often native overlay code
// calls back into translated code, per video frame, for watched targets.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/run/dispatch/call_hook.h"
#include "core/hooks/debug_hooks.h"
#include "core/time/clock.h"
#include "core/cpu/cpu_state.h"
#include "core/run/dispatch/dispatch_miss.h"
#include "core/time/irq.h"
#include "core/neighbours.h"

namespace {
struct XRecord {
    uint32_t f;
    uint64_t cyc;
    uint32_t site, src, tgt, ds, sp, ra, d, stk, ist, imk, op;
};
struct XSummary {
    uint32_t f, cr, a954;
    int32_t dmax;
    uint32_t stk;
    uint64_t cyc;
};
constexpr uint32_t kRing = 16384, kSummaries = 512;
XRecord ring[kRing];
// Counts the records ever written. The slot is the count modulo kRing, so the oldest records are
// overwritten first.
uint64_t ring_n = 0;
XSummary summaries[kSummaries];
uint64_t summary_n = 0;
XSummary cur = {};
uint64_t cur_first_cycle = 0;
uint64_t cur_first_record = 0;
bool cur_open = false;
uint32_t watch[32];
uint32_t watch_n = 0;
bool watch_read = false;
bool armed_read = false;
int frame_trip = 0, stk_kb_trip = 0, warmup = 0;
bool tripped = false;
uint32_t trip_frame = 0;

const char* op_name(uint32_t op) {
    static const char* const names[] = {"JAL", "JALR", "JR", "J", "DD", "BR", "RES"};
    return op < 7 ? names[op] : "?";
}

int env_int(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::atoi(v) : 0;
}

// Does nothing when no frame is open, so both the frame change and the JSON output may call it.
// After a close within a frame, the next watched crossing opens a second summary for the same
// frame number and counts from zero.
void close_frame() {
    if (!cur_open) return;
    summaries[summary_n++ % kSummaries] = cur;
    cur_open = false;
}
}  // namespace

// Base 0 lets strtoul take hex with 0x, octal with a leading 0, or decimal. A null list leaves
// nothing watched but still sets watch_read, so the environment is not consulted afterwards.
// Entries past the 32nd are ignored.
void dispatch_xprobe_set_watch(const char* list) {
    watch_n = 0;
    watch_read = true;
    if (!list) return;
    const char* p = list;
    while (*p && watch_n < 32) {
        while (*p == ' ' || *p == '\t' || *p == ',' || *p == ';') ++p;
        if (!*p) break;
        char* end = nullptr;
        const unsigned long v = std::strtoul(p, &end, 0);
        // Nothing numeric here: one character is skipped so that the loop advances. For "xy,0x100"
        // it drops x and y and then reads 0x100.
        if (end == p) {
            ++p;
            continue;
        }
        // Dropping the top three bits makes the KUSEG, KSEG0 and KSEG1 forms equal: 0x80012340 and
        // 0xA0012340 both become 0x00012340.
        watch[watch_n++] = static_cast<uint32_t>(v) & 0x1FFFFFFFu;
        p = end;
    }
}

void dispatch_xprobe_configure(int trip_frame_count, int stack_kb, int warmup_frames) {
    // Marks the settings as read, or the first watched crossing would replace them with the
    // environment's.
    armed_read = true;
    frame_trip = trip_frame_count;
    stk_kb_trip = stack_kb;
    warmup = warmup_frames;
    tripped = false;
}

uint32_t dispatch_xprobe_watch_list(const uint32_t** targets) {
    if (!watch_read) dispatch_xprobe_set_watch(std::getenv("PSX_XPROBE_WATCH"));
    if (targets) *targets = watch;
    return watch_n;
}

void dispatch_xprobe_cross(CpuState* cpu, uint32_t target, uint32_t from, uint32_t after) {
    if (!watch_read) dispatch_xprobe_set_watch(std::getenv("PSX_XPROBE_WATCH"));
    if (watch_n == 0) return;
    bool listed = false;
    for (uint32_t i = 0; i < watch_n && !listed; ++i) listed = watch[i] == (target & 0x1FFFFFFFu);
    if (!listed) return;
    if (!armed_read) {
        armed_read = true;
        frame_trip = env_int("PSX_XPROBE_FRAME_TRIP");
        stk_kb_trip = env_int("PSX_XPROBE_STK_KB");
        warmup = env_int("PSX_XPROBE_WARMUP");
    }
    const uint32_t f = dispatch_frame_number();
    const uint64_t now = sched_current_cycle();
    // A frame is opened by its first watched crossing, so a frame without one has no summary, and
    // cyc runs from that crossing to the latest.
    if (!cur_open || cur.f != f) {
        close_frame();
        cur = {f, 0, 0, 0, 0, 0};
        cur_first_cycle = now;
        cur_first_record = ring_n;
        cur_open = true;
    }
    ++cur.cr;
    if (target == 0x8001A954u) ++cur.a954;
    cur.cyc = now - cur_first_cycle;
    // With after set, the record is site 21 and keeps gpr[2], the MIPS result register; otherwise
    // it is site 20 and keeps gpr[4], the first argument.
    ring[ring_n++ % kRing] = {f, now, after ? 21u : 20u, from, target, after ? cpu->gpr[2] : cpu->gpr[4],
                              cpu->gpr[29], cpu->gpr[31], 0, 0, irq_ctl.i_stat, irq_ctl.i_mask, 6};
    // The count must exceed the setting: with frame_trip 100 the 101st crossing trips. Zero or
    // less turns the trip off, and frames below warmup are ignored. The flag is set before the
    // halt and holds until dispatch_xprobe_configure clears it.
    if (!tripped && static_cast<int64_t>(f) >= warmup && frame_trip > 0 &&
        cur.cr > static_cast<uint32_t>(frame_trip)) {
        tripped = true;
        trip_frame = f;
        machine_fatal_halt(
            "xprobe: interp<->compiled boundary onset trip (per-frame crossings/host-stack over armed threshold — "
            "see xprobe rings)");
    }
}

size_t dispatch_xprobe_json(char* buf, size_t size) {
    if (!buf || size == 0) return 0;
    close_frame();
    size_t n = 0;
    auto put = [&](const char* fmt, auto... args) {
        if (n >= size) return;
        const int w = std::snprintf(buf + n, size - n, fmt, args...);
        // snprintf returns the length it wanted, so a cut piece counts only what fitted: with size
        // 100, n 90 and w 20, n becomes 99, the terminator. n stays below size, and size - n
        // cannot wrap.
        if (w > 0) n += static_cast<size_t>(w) < size - n ? static_cast<size_t>(w) : size - n - 1;
    };
    const uint32_t tf = summary_n ? summaries[(summary_n - 1) % kSummaries].f : 0;
    put("{\n    \"tripped\": %d, \"trip_frame\": %u, \"mixed_depth_now\": %d,\n    \"first_depth_frame\": %u, "
        "\"first_depth_cycle\": %llu,\n    \"frame_trip\": %d, \"stk_kb_trip\": %d, \"warmup\": %d,\n",
        tripped ? 1 : 0, tripped ? trip_frame : tf, 0, 0u, 0ull, frame_trip, stk_kb_trip, warmup);
    put("    \"watched\": [");
    // Number of the oldest record still in the ring: after 20000 records, 3616.
    const uint64_t first = ring_n > kRing ? ring_n - kRing : 0;
    for (uint64_t s = first; s < ring_n && size - n >= 240; ++s) {
        const XRecord& r = ring[s % kRing];
        put("%s{\"f\":%u,\"cyc\":%llu,\"op\":\"%s\",\"site\":%u,\"src\":\"0x%08X\",\"tgt\":\"0x%08X\",\"ds\":\"0x%08X\","
            "\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"d\":%u,\"stk\":%u}",
            s == first ? "" : ",", r.f, static_cast<unsigned long long>(r.cyc), op_name(r.op), r.site, r.src, r.tgt,
            r.ds, r.sp, r.ra, r.d, r.stk);
    }
    put("],\n");
    put("    \"summary\": [");
    const uint64_t sfirst = summary_n > kSummaries ? summary_n - kSummaries : 0;
    for (uint64_t s = sfirst; s < summary_n && size - n >= 160; ++s) {
        const XSummary& m = summaries[s % kSummaries];
        put("%s{\"f\":%u,\"cr\":%u,\"a954\":%u,\"dmax\":%d,\"stk\":%u,\"cyc\":%llu}", s == sfirst ? "" : ",", m.f,
            m.cr, m.a954, m.dmax, m.stk, static_cast<unsigned long long>(m.cyc));
    }
    put("],\n");
    put("    \"detail\": [");
    // Starts 24 records before the latest frame to show what led up to it, but not before the
    // oldest record still held.
    uint64_t dfirst = cur_first_record < ring_n ? cur_first_record : ring_n;
    dfirst = dfirst > 24 ? dfirst - 24 : 0;
    if (dfirst < first) dfirst = first;
    for (uint64_t s = dfirst; s < ring_n && size - n >= 240; ++s) {
        const XRecord& r = ring[s % kRing];
        put("%s{\"f\":%u,\"cyc\":%llu,\"op\":\"%s\",\"site\":%u,\"src\":\"0x%08X\",\"tgt\":\"0x%08X\",\"ds\":\"0x%08X\","
            "\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"d\":%u,\"stk\":%u,\"ist\":\"0x%X\",\"imk\":\"0x%X\"}",
            s == dfirst ? "" : ",", r.f, static_cast<unsigned long long>(r.cyc), op_name(r.op), r.site, r.src, r.tgt,
            r.ds, r.sp, r.ra, r.d, r.stk, r.ist, r.imk);
    }
    put("]\n  }");
    return n;
}
