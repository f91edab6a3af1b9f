// Interrupt, timer and DMA commands: the interrupt controller, the root
// counters, vertical-blank pacing and the DMA controller with its trace rings.
#include <cstdio>
#include <string>

#include "core/cpu/cpu_state.h"
#include "core/dma/dma.h"
#include "core/exc/exceptions.h"
#include "core/time/irq.h"
#include "core/time/timers.h"
#include "core/time/vblank.h"
#include "debug/commands/commands.h"
#include "debug/server/server.h"
#include "gpu/ports/gpu.h"
#include "gpu/record/gpu_probes.h"

// This function and the next one take the I_MASK value and return a distance in cycles, which
// cmd_cycles_to_next_event folds into its minimum.
uint32_t cdrom_cycles_to_event(uint32_t irq_mask);
uint32_t sio_cycles_to_event(uint32_t irq_mask);

namespace {

long clamp(long v, long lo, long hi) { return v < lo ? lo : v > hi ? hi : v; }

// Maps the one-letter kind of a trace record to a word, and any other letter to "unknown".
const char* dma_kind_name(char kind) {
    return kind == 'S' ? "start" : kind == 'C' ? "complete" : kind == 'W' ? "write" : "unknown";
}

}  // namespace

// The controller's registers are reported even without a CPU; the status register and its three
// bits then read 0.
void cmd_irq_state(int id, const char*) {
    const CpuState* cpu = dbg_cpu();
    const uint32_t sr = cpu ? cpu->cop0[COP0_SR] : 0;
    // `pending` keeps the requests that are both raised and enabled: I_STAT 0x5 with I_MASK 0x4
    // gives 0x4. The flags are bits 0, 10 and 22 of the status register, so 0x00000401 shows IEc
    // and IM2 set and BEV clear. The CPU takes the interrupt only with both IEc and IM2 set.
    dbg_reply("{\"id\":%d,\"ok\":true,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"pending\":\"0x%08X\","
              "\"cop0_sr\":\"0x%08X\",\"IEc\":%d,\"IM2\":%d,\"BEV\":%d,\"dpcr\":\"0x%08X\",\"dicr\":\"0x%08X\"}",
              id, irq_ctl.i_stat, irq_ctl.i_mask, irq_ctl.i_stat & irq_ctl.i_mask, sr, int(sr & 1),
              int((sr >> 10) & 1), int((sr >> 22) & 1), dma_dpcr_view(), dma_dicr_view());
}

// Collects vertical-blank figures from separate owners: raises from the video timing, deliveries
// from the exception statistics and `pollhack_raise` from the GPU counters. Keeping them apart
// lets a reader compare how many were raised with how many were delivered.
void cmd_vblank_rate(int id, const char*) {
    const VideoTiming& v = video_timing;
    int doff_min = 0, doff_max = 0, doff_count = 0;
    gpu_draw_offset_stats_read(&doff_min, &doff_max, &doff_count);
    dbg_reply("{\"id\":%d,\"ok\":true,\"cycle_paced_raise\":%llu,\"delivered\":%llu,\"pollhack_raise\":%llu,"
              "\"doff_min\":%d,\"doff_max\":%d,\"doff_cnt\":%u,\"video_standard\":\"%s\",\"vblank_cycles\":%u,"
              "\"hblank_cycles\":%u,\"lines_per_frame\":%u,\"video_standard_changes\":%u}",
              id, static_cast<unsigned long long>(v.cycle_paced_raise),
              static_cast<unsigned long long>(exc_irq_stats().vblank_deliveries),
              static_cast<unsigned long long>(gpu_counters.pollhack_raise), doff_min, doff_max,
              static_cast<unsigned>(doff_count), video_is_pal() ? "PAL" : "NTSC",
              v.frame_cycles, v.line_cycles, v.lines_per_frame, video_standard_changes());
}

// Reports how far away the nearest event is, with the distance for each source. The mask is read
// once, so every source is asked with the same value.
void cmd_cycles_to_next_event(int id, const char*) {
    const uint32_t mask = irq_ctl.i_mask;
    const uint32_t timers = timer_next_event(mask);
    const uint32_t cdrom = cdrom_cycles_to_event(mask);
    // The DMA distance is asked for only when its interrupt is enabled. 0xFFFFFFFF stands for no
    // event and never wins the minimum against a real distance.
    const uint32_t dma = (mask & (1u << IRQ_DMA)) ? dma_cycles_to_event_any(mask) : 0xFFFFFFFFu;
    const uint32_t sio = sio_cycles_to_event(mask);
    // Bit 0 of I_MASK is the vertical blank, and its distance is the starting value for the
    // minimum.
    uint32_t next = (mask & 1u) ? vblank_cycles_until_next() : 0xFFFFFFFFu;
    // With vertical blank at 300000, timers at 2000 and the rest at 0xFFFFFFFF, the result is
    // 2000. Vertical blank has no field of its own, so a result smaller than all four listed
    // distances came from it.
    for (uint32_t v : {timers, cdrom, dma, sio}) next = v < next ? v : next;
    dbg_reply("{\"id\":%d,\"ok\":true,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"cycles_to_next_event\":%u,"
              "\"timers\":%u,\"cdrom\":%u,\"dma\":%u,\"sio\":%u}",
              id, irq_ctl.i_stat, mask, next, timers, cdrom, dma, sio);
}

void cmd_timers_state(int id, const char*) {
    TimersSnapshot t{};
    // One call fills a local snapshot, and all three counters are formatted from that.
    timers_state_save(&t);
    std::string out;
    char item[160];
    std::snprintf(item, sizeof item, "{\"id\":%d,\"ok\":true,\"timers\":[", id);
    out += item;
    for (int n = 0; n < 3; ++n) {
        // The mode is cut to its low 13 bits, so a stored 0xFFFF prints as 0x1FFF; anything kept
        // above them does not reach the reply.
        std::snprintf(item, sizeof item,
                      "%s{\"ch\":%d,\"counter\":%u,\"mode\":\"0x%04X\",\"target\":%u,\"irq_line\":%d,\"frac\":%u}",
                      n ? "," : "", n, t.counts[n], t.modes[n] & 0x1FFFu, t.targets[n], static_cast<int>(t.toggles[n]),
                      t.rests[n]);
        out += item;
    }
    out += "]}";
    dbg_reply_line(out.c_str());
}

// Formats a single register snapshot, so DPCR, DICR and all seven channels come from one call.
void cmd_dma_state(int id, const char*) {
    const DmaRegisterSnapshot s = dma_register_snapshot();
    std::string out;
    char item[256];
    std::snprintf(item, sizeof item, "{\"id\":%d,\"ok\":true,\"dpcr\":\"0x%08X\",\"dicr\":\"0x%08X\",\"channels\":[",
                  id, s.dpcr, s.dicr);
    out += item;
    for (int n = 0; n < 7; ++n) {
        // The first three values are the channel's registers, and the rest is the controller's own
        // progress: whether a transfer is running, the words left and the cycles owed.
        std::snprintf(item, sizeof item,
                      "%s{\"ch\":%d,\"madr\":\"0x%08X\",\"bcr\":\"0x%08X\",\"chcr\":\"0x%08X\",\"active\":%u,"
                      "\"remaining_words\":%u,\"cycles_accum\":%u}",
                      n ? "," : "", n, s.ch[n].madr, s.ch[n].bcr, s.ch[n].chcr, unsigned(s.ch[n].active),
                      s.ch[n].remaining, s.ch[n].owed);
        out += item;
    }
    // The DMA controller keeps no ordering-table walk statistics beyond the
    // walk in progress: the counters read 0 and the cancel ring is empty.
    std::snprintf(item, sizeof item,
                  "],\"gpu_ot\":{\"starts\":0,\"starts_dropped\":0,\"completes\":0,\"cancels\":0,\"nodes_last\":0,"
                  "\"nodes_max\":0,\"words_last\":0,\"words_max\":0,\"cycles_last\":0,\"cycles_max\":0,\"active\":%u},",
                  dma_list_walk_active() ? 1u : 0u);
    out += item;
    out += "\"gpu_ot_chcr\":{\"reads_total\":0,\"reads_in_walk\":0,\"cancel_ring_count\":0,"
           "\"initiator_pc\":\"0x00000000\"},\"gpu_ot_cancels\":[]}";
    dbg_reply_line(out.c_str());
}

// Dumps the newest `count` trace records, oldest first. `oldest` in the reply is the lowest
// sequence number the ring can still hold, which lets a client that polls notice records it has
// missed.
void cmd_dma_trace_dump(int id, const char* request) {
    const long count = clamp(dbg_json_int(request, "count", 256), 1, kDmaTraceRing);
    uint64_t total = 0;
    const DmaTraceRecord* ring = dma_trace_ring(&total);
    const uint64_t oldest = total >= kDmaTraceRing ? total - kDmaTraceRing : 0;
    // The comparison guards the unsigned subtraction: a total of 100 with a count of 256 starts at
    // 0, and a total of 1000 starts at 744.
    uint64_t from = total > static_cast<uint64_t>(count) ? total - count : 0;
    if (from < oldest) from = oldest;
    std::string out;
    char item[512];
    std::snprintf(item, sizeof item, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"entries\":[", id,
                  static_cast<unsigned long long>(total), static_cast<unsigned long long>(oldest));
    out += item;
    int emitted = 0;
    for (uint64_t n = from; ring && n < total; ++n) {
        const DmaTraceRecord& r = ring[n % kDmaTraceRing];
        // A slot whose stored sequence differs from the number expected there is skipped, so
        // `emitted` and not the requested count tells how many entries follow.
        if (r.sequence != n) continue;
        // The trace keeps one I_STAT per record, taken when it is written,
        // and not the guest function or PC.
        std::snprintf(item, sizeof item,
                      "%s{\"seq\":%llu,\"frame\":%u,\"kind\":\"%s\",\"ch\":%u,\"words\":%u,\"madr\":\"0x%08X\","
                      "\"bcr\":\"0x%08X\",\"chcr\":\"0x%08X\",\"dpcr\":\"0x%08X\",\"dicr_before\":\"0x%08X\","
                      "\"dicr_after\":\"0x%08X\",\"i_stat_before\":\"0x%08X\",\"i_stat_after\":\"0x%08X\","
                      "\"func\":\"0x00000000\",\"pc\":\"0x00000000\"}",
                      emitted ? "," : "", static_cast<unsigned long long>(r.sequence), r.frame, dma_kind_name(r.kind),
                      static_cast<uint32_t>(r.channel), r.words, r.madr, r.bcr, r.chcr, r.dpcr, r.dicr_before,
                      r.dicr_after, r.i_stat, r.i_stat);
        out += item;
        ++emitted;
    }
    std::snprintf(item, sizeof item, "],\"emitted\":%d}", emitted);
    out += item;
    dbg_reply_line(out.c_str());
}

void cmd_dma_trace_clear(int id, const char*) {
    dma_trace_clear();
    dbg_reply_ok(id);
}

// Lists CD-ROM transfers whose starting frame lies in an optional range. By default it walks
// forward from the oldest kept record and stops after `count` matches; `newest` moves the start
// instead.
void cmd_dma_cdrom_history(int id, const char* request) {
    const long count = clamp(dbg_json_int(request, "count", 256), 1, kDmaCdromHistory);
    // A negative bound, the default, switches that side of the frame filter off.
    const long frame_lo = dbg_json_int(request, "frame_lo", -1);
    const long frame_hi = dbg_json_int(request, "frame_hi", -1);
    const bool newest = dbg_json_int(request, "newest", 0) != 0;
    uint64_t total = 0;
    const DmaCdromHistoryRecord* ring = dma_cdrom_history_ring(&total);
    const uint64_t oldest = total >= kDmaCdromHistory ? total - kDmaCdromHistory : 0;
    uint64_t from = oldest;
    // With a total of 1000 and a count of 256 the walk starts at 744, if that is newer than the
    // oldest kept record. The window is chosen before the frame filter runs, so `newest` with a
    // frame range can return fewer matches than the ring holds. Testing the count against the
    // total first keeps the unsigned subtraction from wrapping.
    if (newest && static_cast<uint64_t>(count) < total && oldest < total - count) from = total - count;
    std::string out;
    char item[1024];
    std::snprintf(item, sizeof item, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"entries\":[", id,
                  static_cast<unsigned long long>(total), static_cast<unsigned long long>(oldest));
    out += item;
    int emitted = 0;
    // `count` limits the records written, not those examined, so filtered ones do not use it up.
    for (uint64_t n = from; ring && n < total && emitted < count; ++n) {
        const DmaCdromHistoryRecord& r = ring[n % kDmaCdromHistory];
        // Both bounds look at the starting frame alone: with `frame_lo` 100, a transfer that ran
        // from frame 99 to 101 is left out.
        if ((frame_lo >= 0 && r.frame_start < static_cast<uint64_t>(frame_lo)) ||
            (frame_hi >= 0 && r.frame_start > static_cast<uint64_t>(frame_hi)))
            continue;
        // The history keeps the transfer's addresses, sizes, registers and
        // its first and last 16 words; the drive-side fields read 0.
        const uint32_t kept = r.moved_words < 16 ? r.moved_words : 16;
        // `completed` is worked out here from the sizes: it is 1 when at least the requested
        // number of words moved, which also holds for a request of 0 words.
        std::snprintf(item, sizeof item,
                      "%s{\"seq\":%llu,\"frame_start\":%u,\"frame_end\":%u,\"start_addr\":\"0x%08X\","
                      "\"final_addr\":\"0x%08X\",\"requested_words\":%u,\"moved_words\":%u,\"bcr\":\"0x%08X\","
                      "\"chcr\":\"0x%08X\",\"dpcr\":\"0x00000000\",\"dicr_start\":\"0x00000000\","
                      "\"dicr_end\":\"0x00000000\",\"i_stat_start\":\"0x00000000\",\"i_stat_end\":\"0x00000000\","
                      "\"func\":\"0x00000000\",\"pc\":\"0x00000000\",\"lba\":-1,\"sector_size\":0,"
                      "\"sector_read_pos_start\":0,\"sector_read_pos_end\":0,\"mode\":\"0x00\","
                      "\"sector_available_start\":0,\"sector_available_end\":0,\"completed\":%u,\"first_words\":",
                      emitted ? "," : "", static_cast<unsigned long long>(n), r.frame_start, r.frame_end,
                      r.start_address, r.final_address, r.requested_words, r.moved_words, r.bcr, r.chcr,
                      r.moved_words >= r.requested_words ? 1u : 0u);
        out += item;
        char words[400];
        size_t pos = 0;
        dbg_json_hex_word_array(words, sizeof words, &pos, r.first, kept);
        // Appends exactly the length the writer left in `pos`.
        out.append(words, pos);
        out += ",\"last_words\":";
        // The buffer is reused for the second array, so the position has to return to 0; otherwise
        // the first array would be appended again in front of it.
        pos = 0;
        dbg_json_hex_word_array(words, sizeof words, &pos, r.last, kept);
        out.append(words, pos);
        out += "}";
        ++emitted;
    }
    // The number of entries is known only after filtering, so it comes after the array and not in
    // the head.
    std::snprintf(item, sizeof item, "],\"emitted\":%d}", emitted);
    out += item;
    dbg_reply_line(out.c_str());
}
