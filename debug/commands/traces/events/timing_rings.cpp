// Interrupt, DMA, stack, call and CD-ROM timing ring commands: the always-on
// rings of the emulation core, oldest first.
#include <cstdint>
#include <cstdio>
#include <string>

#include "core/exc/exceptions.h"
#include "core/mem/bus.h"
#include "core/mem/regions.h"
#include "core/run/dispatch/call_hook.h"
#include "core/time/clock.h"
#include "debug/commands/commands.h"
#include "debug/neighbours.h"
#include "debug/server/server.h"

namespace {

// Both bounds are inclusive and a negative one means no bound, so lo 100 with hi -1 passes frame
// 100 and later. The sign is tested before the cast, which would otherwise turn -1 into a huge
// frame number.
bool in_frames(uint32_t frame, long lo, long hi) {
    return (lo < 0 || frame >= static_cast<uint64_t>(lo)) && (hi < 0 || frame <= static_cast<uint64_t>(hi));
}

// The smallest of the three numbers: 128 wanted, 50 recorded and 4096 slots gives 50. Since the
// result does not exceed total, callers can subtract it from total without wrapping.
uint64_t window(uint64_t wanted, uint64_t total, uint64_t capacity) {
    uint64_t n = wanted < total ? wanted : total;
    return n < capacity ? n : capacity;
}

// The newest `wanted` records of a ring (at most its capacity and what was
// recorded) as one reply, oldest first; `entry` prints one record's object
// for its sequence number. Records stop once the reply reaches `max_bytes`.
template <typename Record, typename Entry>
void reply_ring_window(int id, const Record* ring, uint64_t total, uint64_t capacity, uint64_t wanted, Entry entry,
                       size_t max_bytes = SIZE_MAX) {
    // Total is passed by value and used for both the start and the end of the walk, so the window
    // stays fixed while the reply is built.
    const uint64_t n = window(wanted, total, capacity);
    std::string out;
    char item[512];
    std::snprintf(item, sizeof item, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id,
                  static_cast<unsigned long long>(total));
    out += item;
    // Record k lives in slot k % capacity. With total 10 and 8 slots, k runs from 2 to 9 and
    // visits slots 2 to 7, then 0 and 1. A null ring gives an empty list. The size test comes
    // before each record, so the last one and the closing text may go past max_bytes.
    for (uint64_t k = total - n; ring && k < total && out.size() < max_bytes; ++k) {
        // Every record in the window is printed, so the position alone decides the comma. A
        // printer that skipped records would need a count of those emitted, as in cmd_irqctx_ring.
        if (k > total - n) out += ',';
        // The printer must write a terminated string on each call; otherwise the text left in item
        // from the previous step would be added again.
        entry(item, sizeof item, ring[k % capacity], k);
        out += item;
    }
    out += "]}";
    dbg_reply_line(out.c_str());
}

}  // namespace

// Asks for the whole ring, so the byte limit is what bounds the reply. Since the walk starts at
// the oldest record, reaching 7936 bytes leaves out the newest ones. The sequence printed is the
// record's own, not the number passed to the printer.
void cmd_d44_ring(int id, const char*) {
    reply_ring_window(
        id, bus_watched_word_ring(), bus_watched_word_count(), kWatchedWordRing, kWatchedWordRing,
        [](char* item, size_t size, const WatchedWordStore& r, uint64_t) {
            std::snprintf(item, size,
                          "{\"seq\":%llu,\"frame\":%u,\"old\":\"0x%08X\",\"new\":\"0x%08X\",\"store_pc\":\"0x%08X\","
                          "\"dma_depth\":%u,\"dma_ch\":%u,\"dma_madr\":\"0x%08X\",\"dma_bcr\":\"0x%08X\"}",
                          static_cast<unsigned long long>(r.sequence), r.frame, r.previous_value, r.new_value,
                          r.store_pc, r.dma_depth, r.dma_kind, r.dma_address, r.dma_words_left);
        },
        7936);
}

// Has its own loop instead of reply_ring_window because it filters by frame, needs a larger buffer
// for the long records, and ends with the number emitted.
void cmd_irqctx_ring(int id, const char* request) {
    const long frame_lo = dbg_json_int(request, "frame_lo", -1);
    const long frame_hi = dbg_json_int(request, "frame_hi", -1);
    long count = dbg_json_int(request, "count", 128);
    // Limited before the cast to unsigned below, where a negative count would become enormous.
    count = count < 1 ? 1 : count > 4096 ? 4096 : count;
    uint64_t total = 0;
    // The call also fills total, which must be known before the window is worked out.
    const IrqEntryRecord* ring = exc_irq_ring(&total);
    const uint64_t n = window(static_cast<uint64_t>(count), total, kIrqEntryRing);
    std::string out;
    char item[1024];
    std::snprintf(item, sizeof item, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id,
                  static_cast<unsigned long long>(total));
    out += item;
    int emitted = 0;
    for (uint64_t k = total - n; ring && k < total; ++k) {
        const IrqEntryRecord& r = ring[k % kIrqEntryRing];
        // Frames are filtered inside the newest count records, not across the whole ring. With the
        // default of 128, a frame whose records are older than those is not found; ask for a
        // larger count to reach it.
        if (!in_frames(r.frame, frame_lo, frame_hi)) continue;
        // The exception core's entry record, under the names of the ring.
        std::snprintf(item, sizeof item,
                      "%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"vblank\":%u,\"d44\":\"0x%08X\",\"cdrom_active\":%u,"
                      "\"dma_depth\":%u,\"sr\":\"0x%08X\",\"istat\":\"0x%08X\",\"imask\":\"0x%08X\",\"take_pc\":\"0x%08X\","
                      "\"real_epc\":\"0x%08X\",\"exit_pc\":\"0x%08X\",\"exit_reason\":%u,\"same_thread\":%u,"
                      "\"restored\":%u,\"v0_exit\":\"0x%08X\",\"v0_saved\":\"0x%08X\",\"v1_exit\":\"0x%08X\","
                      "\"v1_saved\":\"0x%08X\",\"ra_exit\":\"0x%08X\",\"ra_saved\":\"0x%08X\",\"redirects\":%u,"
                      "\"entry_sp\":\"0x%08X\",\"pump_site\":%u,\"exit_cycle\":%llu}",
                      emitted ? "," : "", static_cast<unsigned long long>(r.sequence),
                      static_cast<unsigned long long>(r.entry_cycle), r.frame, r.vblank_delivered, r.probe_word,
                      r.cd_dma_pending, r.dma_depth, r.sr, r.i_stat, r.i_mask, r.resume_hint, r.epc, r.exit_pc,
                      r.exit_kind, r.same_thread, r.restored, r.r2_exit, r.r2_saved, r.r3_exit, r.r3_saved, r.r31_exit,
                      r.r31_saved, r.unwinds, r.sp, r.poll_reason, static_cast<unsigned long long>(r.exit_cycle));
        out += item;
        ++emitted;
    }
    std::snprintf(item, sizeof item, "],\"emitted\":%d}", emitted);
    out += item;
    dbg_reply_line(out.c_str());
}

void cmd_irq_exc_stats(int id, const char*) {
    // The position of a name is the index into handler_counts and handler_cycles. The first eleven
    // follow the bit order of the console's interrupt status register, from vblank at 0 to
    // lightpen at 10, and the last stands for sw. Reordering the names would silently mislabel the
    // counters.
    static const char* const sources[12] = {"vblank", "gpu",  "cdrom", "dma", "tmr0",     "tmr1",
                                            "tmr2",   "sio0", "sio1",  "spu", "lightpen", "sw"};
    // A reference to the core's own counters, so the reply shows their values at the time each is
    // printed.
    const ExcIrqStats& s = exc_irq_stats();
    std::string out;
    char item[160];
    std::snprintf(item, sizeof item,
                  "{\"id\":%d,\"ok\":true,\"cycle\":%llu,\"frame\":%llu,\"deliveries\":%llu,\"exits\":%llu,"
                  "\"exc_cycles\":%llu,\"src\":{",
                  id, static_cast<unsigned long long>(sched_current_cycle()),
                  static_cast<unsigned long long>(host_frame_counter()),
                  static_cast<unsigned long long>(s.deliveries), static_cast<unsigned long long>(s.handler_exits),
                  static_cast<unsigned long long>(s.handler_cycles_total));
    out += item;
    // The bound must match the number of names above and must not go beyond the two counter
    // arrays.
    for (int i = 0; i < 12; ++i) {
        std::snprintf(item, sizeof item, "%s\"%s\":{\"n\":%llu,\"cyc\":%llu}", i ? "," : "", sources[i],
                      static_cast<unsigned long long>(s.handler_counts[i]),
                      static_cast<unsigned long long>(s.handler_cycles[i]));
        out += item;
    }
    out += "}}";
    dbg_reply_line(out.c_str());
}

void cmd_dma_hold_stats(int id, const char*) {
    // The DMA controller keeps no hold ring in this build; the host-drawn
    // counters are the bus's, kept for its two hold windows.
    uint64_t nodes = 0, words = 0;
    // Fills just the two host-drawn counters; with the frame number they are the live values in
    // the reply, and the others are fixed zeros.
    bus_dma_hold_stats(&nodes, &words);
    dbg_reply("{\"id\":%d,\"ok\":true,\"frame\":%llu,\"count\":0,\"held_cycles\":0,\"host_us\":0,\"words\":0,"
              "\"steps\":0,\"exc_count\":0,\"exc_held_cycles\":0,\"exc_host_us\":0,\"host_draw_nodes\":%llu,"
              "\"host_draw_words\":%llu}",
              id, static_cast<unsigned long long>(host_frame_counter()), static_cast<unsigned long long>(nodes),
              static_cast<unsigned long long>(words));
}

void cmd_dma_hold_ring(int id, const char*) {
    dbg_reply("{\"id\":%d,\"ok\":true,\"total\":0,\"entries\":[],\"emitted\":0}", id);
}

void cmd_sp_ring(int id, const char* request) {
    long count = dbg_json_int(request, "count", 64);
    // Raises 0 and negative counts to 1 before the cast to unsigned, which would turn -5 into a
    // request for the full ring. No upper limit is needed here, as window() cuts the number to the
    // ring's size.
    if (count < 1) count = 1;
    // The printer uses the sequence stored in the record and ignores the one passed in, unlike
    // cmd_disp_ring.
    reply_ring_window(id, dispatch_stack_region_ring(), dispatch_stack_region_count(), kStackRegionRing,
                      static_cast<uint64_t>(count), [](char* item, size_t size, const StackRegionRecord& r, uint64_t) {
                          std::snprintf(item, size,
                                        "{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"prev_sp\":\"0x%08X\","
                                        "\"new_sp\":\"0x%08X\",\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"tcb\":\"0x%08X\"}",
                                        static_cast<unsigned long long>(r.sequence),
                                        static_cast<unsigned long long>(r.cycle), r.frame, r.previous_sp, r.new_sp,
                                        r.target, r.ra, r.thread_word);
                      });
}

void cmd_disp_ring(int id, const char* request) {
    long count = dbg_json_int(request, "count", 64);
    if (count < 1) count = 1;
    // The number printed as seq is the walk's own counter, so it is right as long as record k
    // really sits in slot k % kCallRing and the total counts every call written.
    reply_ring_window(id, dispatch_call_ring(), dispatch_call_count(), kCallRing, static_cast<uint64_t>(count),
                      [](char* item, size_t size, const CallRecord& r, uint64_t seq) {
                          std::snprintf(item, size,
                                        "{\"seq\":%llu,\"cycle\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\","
                                        "\"sp\":\"0x%08X\"}",
                                        static_cast<unsigned long long>(seq),
                                        static_cast<unsigned long long>(r.cycle), r.target, r.ra, r.sp);
                      });
}

void cmd_cdrom_timing_dump(int id, const char*) {
    // The CD-ROM drive of this build keeps no sector timing ring.
    dbg_reply("{\"id\":%d,\"ok\":true,\"total\":0,\"entries\":[]}\n", id);
}
