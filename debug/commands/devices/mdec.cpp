// MDEC and FMV state commands: the movie decoder's registers and decode
// progress, its event trace, and the movie-skip settings.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "debug/commands/commands.h"
#include "debug/server/server.h"
#include "gpu/mdec/mdec.h"

namespace {

// Kinds count from 1: kind 1 reads names[0], "reset", and kind 11 reads names[10],
// "read_underflow". Kind 0 and kinds above 11 give "unknown" instead of indexing outside the
// table, so a new kind needs both a name here and a higher bound.
const char* mdec_kind_name(uint32_t kind) {
    static const char* const names[] = {"reset",         "ctrl_write",  "cmd_begin",      "cmd_done",
                                        "decode_done",   "dma_in_start", "dma_in_end",    "dma_out_start",
                                        "dma_out_end",   "output_drained", "read_underflow"};
    return kind >= 1 && kind <= 11 ? names[kind - 1] : "unknown";
}

}  // namespace

// Prints one snapshot of the decoder. Only trace_total lies outside it: that is read by a separate
// call while the reply is being formatted. The format and its arguments are matched by position,
// so a field must be added to both at the same place.
void cmd_mdec_state(int id, const char*) {
    MdecTraceSnapshot m{};
    mdec_trace_snapshot(&m);
    dbg_reply("{\"id\":%d,\"ok\":true,\"command\":\"0x%08X\",\"expected_halfwords\":%u,\"input_count\":%u,"
              "\"output_size\":%u,\"output_pos\":%u,\"output_depth\":%u,\"output_signed\":%u,\"output_bit15\":%u,"
              "\"busy\":%u,\"input_full\":%u,\"enable_dma_in\":%u,\"enable_dma_out\":%u,\"last_status\":\"0x%08X\","
              "\"decode_macroblocks\":%u,\"decode_blocks\":%u,\"decode_stop_reason\":%u,\"decode_input_pos\":%u,"
              "\"decode_input_end\":%u,\"dma_in_words\":%u,\"dma_out_words\":%u,\"dma_read_underflows\":%u,"
              "\"trace_total\":%llu}",
              id, m.command, m.expected_halfwords, m.input_count, m.output_size, m.output_pos, m.output_depth,
              m.output_signed, m.output_bit15, m.busy, m.input_full, m.enable_dma_in, m.enable_dma_out, m.last_status,
              m.decode_macroblocks, m.decode_blocks, m.decode_stop_reason, m.decode_input_pos, m.decode_input_end,
              m.dma_in_words, m.dma_out_words, m.dma_read_underflows,
              static_cast<unsigned long long>(mdec_trace_count()));
}

void cmd_mdec_trace(int id, const char* request) {
    const uint64_t total = mdec_trace_count();
    // The trace is taken to hold the last 4096 events: a total of 5000 gives oldest 904, a total
    // of 100 gives 0. The comparison comes first because the unsigned subtraction would wrap for
    // smaller totals.
    const uint64_t oldest = total >= 4096 ? total - 4096 : 0;
    char buf[32];
    // Base 0 accepts decimal as well as 0x hexadecimal. Without seq_lo the window starts 256
    // events before the end, so a total of 1000 starts at 744.
    uint64_t lo = dbg_json_arg(request, "seq_lo", buf, sizeof buf) ? std::strtoull(buf, nullptr, 0)
                                                                   : (total < 256 ? 0 : total - 256);
    // A start older than the trace still holds is moved up, and the reply shows the moved value as
    // seq_lo.
    if (lo < oldest) lo = oldest;
    uint64_t hi = total;
    if (dbg_json_arg(request, "seq_hi", buf, sizeof buf)) {
        const uint64_t given = std::strtoull(buf, nullptr, 0);
        hi = given < total ? given : total;
    }
    // The bounds give the vector at least one element and cap the allocation at 4096 events,
    // whatever the request asks for.
    long count = dbg_json_int(request, "count", 256);
    count = count < 1 ? 1 : count > 4096 ? 4096 : count;
    std::vector<MdecTraceEvent> events(static_cast<size_t>(count));
    // The loop below runs to got, not count, so elements that were not filled in are never
    // printed.
    const uint32_t got = mdec_trace_read(lo, hi, events.data(), static_cast<uint32_t>(count));
    std::string out;
    char item[512];
    std::snprintf(item, sizeof item,
                  "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"seq_lo\":%llu,\"seq_hi\":%llu,\"entries\":[",
                  id, static_cast<unsigned long long>(total), static_cast<unsigned long long>(oldest),
                  static_cast<unsigned long long>(lo), static_cast<unsigned long long>(hi));
    out += item;
    for (uint32_t i = 0; i < got; ++i) {
        const MdecTraceEvent& e = events[i];
        // Each event is formatted on its own and appended, so item has to hold one event rather
        // than the whole reply. The comma goes in front of each entry but the first.
        std::snprintf(item, sizeof item,
                      "%s{\"seq\":%llu,\"frame\":%u,\"kind\":\"%s\",\"value\":\"0x%08X\",\"command\":%u,"
                      "\"input_count\":%u,\"expected_halfwords\":%u,\"output_size\":%u,\"output_pos\":%u,"
                      "\"macroblocks\":%u,\"blocks\":%u,\"stop_reason\":%u,\"underruns\":%u}",
                      i ? "," : "", static_cast<unsigned long long>(e.seq), e.frame, mdec_kind_name(e.kind), e.value,
                      e.command, e.input_count, e.expected_halfwords, e.output_size, e.output_pos, e.macroblocks,
                      e.blocks, e.stop_reason, e.underruns);
        out += item;
    }
    std::snprintf(item, sizeof item, "],\"emitted\":%u}", got);
    out += item;
    dbg_reply_line(out.c_str());
}

// Only mdec_decode_count, mdec_decode_macroblocks and mdec_dma_out_words carry measured values;
// the other fields are constants. config_path is the text "(null)", not a JSON null.
void cmd_fmv_state(int id, const char*) {
    MdecTraceSnapshot m{};
    mdec_trace_snapshot(&m);
    // No movie-skip settings are read in this build, the CD-ROM drive keeps
    // no streaming counters yet and no pad is connected.
    dbg_reply("{\"id\":%d,\"ok\":true,\"config_path\":\"(null)\",\"auto_skip_fmv\":-1,\"fmv_skip_no_xa_hold\":0,"
              "\"fmv_skip_total_table\":\"0x00000000\",\"fmv_skip_movie_id\":\"0x00000000\",\"mdec_decode_count\":%u,"
              "\"mdec_decode_macroblocks\":%u,\"mdec_dma_out_words\":%u,\"xa_stream_active\":0,"
              "\"cd_dataready_fires\":0,\"cd_irq_delivered\":0,\"pad1\":\"0xFFFF\"}",
              id, mdec_decode_count(), m.decode_macroblocks, m.dma_out_words);
}

void cmd_mdec_trace_clear(int id, const char*) {
    mdec_trace_clear();
    dbg_reply_ok(id);
}
