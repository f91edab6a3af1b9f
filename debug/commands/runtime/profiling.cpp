// Profiling and timing commands over the sampling profiler, the starvation
// ring and the host span ring.
#include <time.h>

#include <cstdio>
#include <string>
#include <vector>

#include "debug/commands/commands.h"
#include "debug/instruments/host_clock.h"
#include "debug/server/server.h"

namespace {

long clamp(long v, long lo, long hi) { return v < lo ? lo : v > hi ? hi : v; }

// An empty total gives 0 instead of dividing by zero, which would print as nan and break the JSON.
double share(uint64_t part, uint64_t whole) { return whole ? static_cast<double>(part) / whole : 0.0; }

// No native overlay code runs in this build: its hot table stays empty.
const HotAddressTable& native_hot_table() {
    // Static, so the returned reference stays valid; its keys and counts are all zero.
    static const HotAddressTable empty{};
    return empty;
}

}  // namespace

// Adds up the per-second sample slots of the last window seconds and reports each phase's part of
// the samples.
void cmd_phase_profile(int id, const char* request) {
    // At most 62 seconds, fewer than the 64 slots, so no slot is visited twice in one request.
    const long window = clamp(dbg_json_int(request, "window", 10), 1, 62);
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    // Whole seconds of the monotonic clock. They must count like the seconds stored in the slots,
    // or none of them would match below.
    const int64_t now = (int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000) / 1000;
    const PhaseProfile& p = dbg_phase_profile();
    uint32_t samples = 0, interp = 0, native = 0, stat = 0, gpu = 0, exc = 0;
    // Starts one second back because the current second is still being filled. With now at 1000
    // and a window of 10, it covers 999 down to 990.
    for (int64_t s = now - 1; s >= now - window; --s) {
        const PhaseSecond& slot = p.seconds[s & 63];
        // A slot is reused every 64 seconds: second 999 lives in slot 39, as did 935. If the
        // stored second differs, the data belongs to another time and is skipped.
        if (slot.second != s) continue;
        samples += slot.samples.load();
        interp += slot.interp.load();
        native += slot.native.load();
        stat += slot.stat.load();
        gpu += slot.gpu.load();
        exc += slot.in_handler.load();
    }
    const uint32_t known = interp + native + stat + gpu;
    // The counters are loaded one by one and may move in between, so the phases can add up to more
    // than samples. The test keeps the unsigned subtraction from wrapping. exc is left out because
    // handler time is counted beside the phases and not as one of them.
    const uint32_t other = samples > known ? samples - known : 0;
    dbg_reply("{\"id\":%d,\"ok\":true,\"window_s\":%ld,\"samples\":%u,\"interp_samples\":%u,\"interp_share\":%.4f,"
              "\"native_samples\":%u,\"native_share\":%.4f,\"static_samples\":%u,\"static_share\":%.4f,"
              "\"gpu_samples\":%u,\"gpu_share\":%.4f,\"other_samples\":%u,\"other_share\":%.4f,\"exc_samples\":%u,"
              "\"exc_share\":%.4f,\"samples_total\":%llu,\"interp_total\":%llu}",
              id, window, samples, interp, share(interp, samples), native, share(native, samples), stat,
              share(stat, samples), gpu, share(gpu, samples), other, share(other, samples), exc,
              share(exc, samples), static_cast<unsigned long long>(p.total),
              static_cast<unsigned long long>(p.total_interp));
}

void cmd_phase_hot(int id, const char* request) {
    char set[16] = "native";
    dbg_json_arg(request, "set", set, sizeof set);
    // Only the first letter counts: anything that starts with s means static, everything else
    // native.
    const bool is_static = set[0] == 's';
    const long top = clamp(dbg_json_int(request, "top", 20), 1, 64);
    const HotAddressTable& table = is_static ? dbg_hot_static() : native_hot_table();
    // Shares are taken against the whole phase and not against the table, so the listed shares
    // need not add up to 1.
    const uint64_t phase_total = is_static ? dbg_phase_profile().total_static : dbg_phase_profile().total_native;
    std::vector<int> best;  // slot numbers, highest samples first
    for (int slot = 0; slot < static_cast<int>(kHotSlots); ++slot) {
        // A key of 0 marks an unused slot.
        if (table.keys[slot] == 0) continue;
        const uint64_t n = table.counts[slot];
        // Once the list is full, a slot must beat the last entry to get in. top is at least 1, so
        // best.back() exists here.
        if (static_cast<long>(best.size()) == top && n <= table.counts[best.back()]) continue;
        // Keeps the list sorted by insertion, with equal counts in slot order. For top 2 and
        // counts 5, 9 and 7 the list goes 5, then 9 5, then 9 7 5, and the last is dropped.
        size_t at = 0;
        while (at < best.size() && table.counts[best[at]] >= n) ++at;
        best.insert(best.begin() + static_cast<long>(at), slot);
        if (static_cast<long>(best.size()) > top) best.pop_back();
    }
    std::string out;
    char item[128];
    std::snprintf(item, sizeof item, "{\"id\":%d,\"ok\":true,\"set\":\"%s\",\"phase_samples_total\":%llu,"
                  "\"hash_drops\":%llu,\"top\":[",
                  id, is_static ? "static" : "native", static_cast<unsigned long long>(phase_total),
                  static_cast<unsigned long long>(table.dropped));
    out += item;
    // The length is tested before each entry, so the reply can end slightly above 4000 characters,
    // and a long list may stop short of top.
    for (size_t i = 0; i < best.size() && out.size() < 4000; ++i) {
        std::snprintf(item, sizeof item, "%s{\"addr\":\"0x%08X\",\"samples\":%llu,\"share\":%.4f}", i ? "," : "",
                      table.keys[best[i]], static_cast<unsigned long long>(table.counts[best[i]]),
                      share(table.counts[best[i]], phase_total));
        out += item;
    }
    out += "]}";
    dbg_reply_line(out.c_str());
}

void cmd_vk_perf(int id, const char*) { dbg_reply("{\"id\":%d,\"ok\":true,\"vk_perf\":[]}", id); }

void cmd_ce_profile(int id, const char*) {
    dbg_reply("{\"id\":%d,\"ok\":true,\"ce\":{\"cur_frame\":4294967295,\"cur_entries\":0,\"cur_max_kb\":0,\"trip\":{"
              "\"frame\":0,\"kb\":0,\"base\":\"0x0\",\"dealloc\":\"0x0\",\"sp\":\"0x0\"},\"frames\":[]}}",
              id);
}

void cmd_host_profile(int id, const char* request) {
    clamp(dbg_json_int(request, "top", 60), 1, 400);
    // Nothing samples host addresses in this build: the frame wall ring is empty.
    dbg_reply("{\"id\":%d,\"ok\":true,\"supported\":0,\"seq\":%llu,\"image_base\":\"0x0\",\"samples\":0,"
              "\"unbinned\":0,\"top\":[],\"modules\":[]}",
              id, static_cast<unsigned long long>(dbg_frame_wall_count()));
}

// Lists records of the starvation ring by sequence number; the host spans come from
// cmd_frame_wall_ring. A client can go on from the last number it received plus one.
void cmd_host_span_ring(int id, const char* request) {
    const long from = dbg_json_int(request, "from", -1);
    const long n = clamp(dbg_json_int(request, "n", 4096), 1, 65536);
    const uint64_t total = dbg_starv_seq();
    // Sequence numbers keep growing while the ring holds only the newest records, so anything
    // below this number has been overwritten.
    const uint64_t oldest = total > kStarvRingSize ? total - kStarvRingSize : 0;
    // The sign is tested before the cast, since -1 would turn into a huge number. A missing or
    // outdated from starts at the oldest record, and one at or past total gives an empty list.
    const uint64_t start = from >= 0 && static_cast<uint64_t>(from) > oldest ? static_cast<uint64_t>(from) : oldest;
    std::string out;
    char item[160];
    std::snprintf(item, sizeof item, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"now_us\":%llu,\"events\":[",
                  id, static_cast<unsigned long long>(total), static_cast<unsigned long long>(oldest),
                  static_cast<unsigned long long>(dbg_host_now_us()));
    out += item;
    long printed = 0;
    for (uint64_t s = start; s < total && printed < n; ++s) {
        StarvRecord r;
        // A record that can't be read is left out and doesn't count toward n. The commas depend on
        // printed for the same reason: the first one listed need not be the first one tried.
        if (!dbg_starv_read(s, &r)) continue;
        std::snprintf(item, sizeof item, "%s[%llu,\"%s\",%llu,%u,%u,%u,%u]", printed ? "," : "",
                      static_cast<unsigned long long>(s), dbg_starv_kind_name(r.kind),
                      static_cast<unsigned long long>(r.start_us), r.stall_us, r.frame, unsigned(r.on_emulation_thread),
                      r.value);
        out += item;
        ++printed;
    }
    out += "]}";
    dbg_reply_line(out.c_str());
}

void cmd_frame_wall_ring(int id, const char* request) {
    const long from = dbg_json_int(request, "from", -1);
    const long n = clamp(dbg_json_int(request, "n", 20000), 1, 131072);
    const uint64_t total = dbg_host_span_seq();
    const uint64_t oldest = total > kHostSpanRingSize ? total - kHostSpanRingSize : 0;
    // The same choice of start as in cmd_host_span_ring. It is sent back as from, because the
    // records below carry no sequence number.
    const uint64_t start = from >= 0 && static_cast<uint64_t>(from) > oldest ? static_cast<uint64_t>(from) : oldest;
    std::string out;
    char item[160];
    // The records go out as one flat array to keep a long reply small; stride tells the client
    // that every six numbers form one record.
    std::snprintf(item, sizeof item,
                  "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"from\":%llu,\"now_us\":%llu,\"stride\":6,\"f\":[",
                  id, static_cast<unsigned long long>(total), static_cast<unsigned long long>(oldest),
                  static_cast<unsigned long long>(start), static_cast<unsigned long long>(dbg_host_now_us()));
    out += item;
    long printed = 0;
    for (uint64_t s = start; s < total && printed < n; ++s) {
        uint32_t a, b, c, faults, kib;
        uint64_t us;
        // All six values are written by the read, and they are used only when it succeeds.
        if (!dbg_host_span_read(s, &a, &us, &b, &c, &faults, &kib)) continue;
        std::snprintf(item, sizeof item, "%s%u,%llu,%u,%u,%u,%u", printed ? "," : "", a,
                      static_cast<unsigned long long>(us), b, c, faults, kib);
        out += item;
        ++printed;
    }
    out += "]}";
    dbg_reply_line(out.c_str());
}

void cmd_starv_ring(int id, const char* request) {
    clamp(dbg_json_int(request, "count", 128), 1, 2048);
    // The core keeps no guest stall ring: it is always empty.
    dbg_reply("{\"id\":%d,\"ok\":true,\"total\":0,\"returned\":0,\"entries\":[]}", id);
}
