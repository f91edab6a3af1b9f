// Serial port and memory-card commands: the SIO0 registers and card protocol
// counters, the two card slots and their images, the transmit audit, the
// pacing model and the port's byte trace. Replies the formats spread over
// several lines are written as one line, so each line is whole JSON.
#include <cstdio>
#include <string>
#include <vector>

#include "debug/commands/commands.h"
#include "debug/server/server.h"
#include "input/memcard.h"
#include "input/pad.h"
#include "input/sio.h"
#include "input/sio_diag.h"

namespace {

// Formats one record for both cmd_sio_trace and cmd_sio_trace_window, so their entries have the
// same fields. comma asks for a separator in front, so callers pass false for the first record.
void trace_entry(std::string& out, const SioTraceEntry& e, bool comma) {
    char item[400];
    std::snprintf(item, sizeof item,
                  "%s{\"seq\":%u,\"tx\":\"0x%02X\",\"rx\":\"0x%02X\",\"mc_pre\":%d,\"mc_post\":%d,\"dev_pre\":%d,"
                  "\"dev_post\":%d,\"ctrl\":\"0x%04X\",\"func\":\"0x%08X\",\"abort\":%d,\"irq_cd\":%d,\"in_exc\":%d,"
                  "\"ctr\":%d,\"sr\":\"0x%08X\",\"slot0\":%d,\"slot1\":%d}",
                  comma ? "," : "", e.seq, e.tx, e.rx, e.mc_pre, e.mc_post, e.dev_pre, e.dev_post, e.ctrl, e.func,
                  e.abort, e.irq_cd, e.in_exc, e.ctr, e.sr, e.slot0, e.slot1);
    out += item;
}

// Appends one named member of the "by_device" object that cmd_sio_arm_audit opens and closes;
// comma works as in trace_entry.
void audit_group(std::string& out, const char* name, const SioAuditGroup& g, bool comma) {
    char item[256];
    std::snprintf(item, sizeof item,
                  "%s\"%s\":{\"tx_total\":%u,\"armed\":%u,\"no_ack\":%u,\"no_ackirqen\":%u,\"ctrl_last\":\"0x%04X\","
                  "\"stat_pre_last\":\"0x%04X\",\"stat_post_last\":\"0x%04X\"}",
                  comma ? "," : "", name, static_cast<unsigned>(g.tx_total), static_cast<unsigned>(g.armed),
                  static_cast<unsigned>(g.no_ack), static_cast<unsigned>(g.no_ackirqen), g.last_ctrl, g.stat_before,
                  g.stat_after);
    out += item;
}

}  // namespace

void cmd_sio_state(int id, const char*) {
    // This is a reference, not a snapshot, so each counter is read while the arguments are
    // evaluated. The int casts make the values match %d whatever integer width the fields have.
    const SioCounters& c = sio_counters();
    dbg_reply("{\"id\":%d,\"ok\":true,\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\",\"sio_rx\":\"0x%02X\","
              "\"pad_buttons\":\"0x%04X\",\"mc_probes\":%d,\"mc_acks\":%d,\"mc_cmds\":%d,\"mc_reads\":%d,"
              "\"mc_read_done\":%d,\"mc_last_caller\":\"0x%08X\",\"mc_aborts\":%d,\"mc_abort_state\":%d,"
              "\"mc_abort_ctrl\":\"0x%04X\",\"mc_max_state\":%d,\"tx_writes\":%d,\"tx_gated\":%d,"
              "\"last_ctrl_on_tx\":\"0x%04X\"}",
              id, sio_stat_reg(), sio_ctrl_reg(), sio_rx_reg(), pad_buttons_raw(), int(c.mc_probes), int(c.mc_acks),
              int(c.mc_cmds), int(c.mc_reads), int(c.mc_read_done), c.mc_last_caller, int(c.mc_aborts),
              int(c.mc_abort_state), c.mc_abort_ctrl, int(c.mc_max_state), int(c.tx_writes), int(c.tx_gated),
              c.last_ctrl_on_tx);
}

void cmd_mc_status(int id, const char*) {
    std::string out;
    char item[256];
    std::snprintf(item, sizeof item, "{\"id\":%d,\"ok\":true", id);
    out += item;
    for (uint32_t slot = 0; slot < 2; ++slot) {
        const char* path = nullptr;
        uint8_t magic[2] = {0, 0};
        int present = 0, dirty = 0;
        card_slot_info(slot, &path, magic, &present, &dirty);
        // A path left null is shown as an empty string, so the field is present for both slots.
        std::string escaped = dbg_json_escape(path ? path : "");
        if (escaped.size() > 1023) escaped.resize(1023);
        // Bytes outside 32 to 126 are shown as a question mark; magic_hex still gives their exact
        // values. Bytes 4D 43 appear as "MC" and "4D43", bytes 00 43 as "?C" and "0043".
        auto shown = [](uint8_t b) { return b >= 32 && b <= 126 ? static_cast<char>(b) : '?'; };
        const char m0 = shown(magic[0]), m1 = shown(magic[1]);
        // The magic characters are printable ASCII; a quote or backslash among
        // them is escaped like any other text.
        const std::string magic_text = dbg_json_escape(std::string{m0, m1}.c_str());
        std::snprintf(item, sizeof item, ",\"slot%u\":{\"present\":%s,\"dirty\":%s,\"path\":\"", slot,
                      present ? "true" : "false", dirty ? "true" : "false");
        out += item;
        // The path is appended directly because it may be far longer than the 256 bytes of item,
        // which would cut it and the quote that ends it.
        out += escaped;
        std::snprintf(item, sizeof item, "\",\"magic\":\"%s\",\"magic_hex\":\"%02X%02X\",\"flush_result\":%d}",
                      magic_text.c_str(), magic[0], magic[1], card_slot_status(slot));
        out += item;
    }
    out += "}";
    dbg_reply_line(out.c_str());
}

void cmd_card_buffer_dump(int id, const char* request) {
    // The casts turn small negative numbers into very large ones, so -1 becomes 0xFFFFFFFF and the
    // upper-bound checks below reject it as well.
    const uint32_t slot = static_cast<uint32_t>(dbg_json_int(request, "slot", 0));
    const uint32_t offset = static_cast<uint32_t>(dbg_json_int(request, "offset", 0));
    const long len = dbg_json_int(request, "len", 256);
    if (slot > 1) return dbg_reply_error(id, "bad slot");
    if (offset > 131072) return dbg_reply_error(id, "bad offset");
    if (len < 1) return dbg_reply_error(id, "bad len");
    // The length is limited first, so the sum on the next line stays small. It is then cut to what
    // remains of the 131072 bytes: offset 131000 with len 256 leaves 72.
    size_t n = len < 131072 ? static_cast<size_t>(len) : 131072;
    if (offset + n > 131072) n = 131072 - offset;
    std::vector<uint8_t> bytes(n);
    // An offset of exactly 131072 passes the check above but leaves n at 0. The read is then
    // skipped and the request ends in the error below.
    const size_t got = n ? card_read_bytes(slot, offset, n, bytes.data()) : 0;
    if (got == 0) return dbg_reply_error(id, "slot empty or read failed");
    std::string out;
    char head[128];
    // len reports got, the bytes actually read, which may be fewer than requested; the loop below
    // prints exactly that many.
    std::snprintf(head, sizeof head, "{\"id\":%d,\"ok\":true,\"slot\":%u,\"offset\":%u,\"len\":%zu,\"hex\":\"", id, slot,
                  offset, got);
    out += head;
    static const char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < got; ++i) {
        // The high half comes first, so byte 0x4D is written as "4d".
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    out += "\"}";
    dbg_reply_line(out.c_str());
}

void cmd_sio_arm_audit(int id, const char*) {
    SioAudit a{};
    sio_audit_snapshot(&a);
    std::string out;
    char head[128];
    std::snprintf(head, sizeof head, "{\"id\":%d,\"ok\":true,\"countdown_after_last_card\":%d,\"by_device\":{", id,
                  sio_audit_countdown_after_last_card());
    out += head;
    // The first group has no comma in front and the other two do; a group added ahead of "card"
    // would have to take over the false.
    audit_group(out, "card", a.card, false);
    audit_group(out, "pad", a.controller, true);
    audit_group(out, "none", a.none, true);
    out += "}}\n";
    dbg_reply_line(out.c_str());
}

void cmd_sio_burst_stats(int id, const char*) {
    uint64_t s[10] = {};
    sio_burst_stats(s);
    // s[0] to s[7] are counters, printed in order, while s[8] is a code for why the last burst
    // ended. Codes other than 1, 2 and 3 print "n/a", including the 0 the array starts with.
    const char* reason = s[8] == 1 ? "idle" : s[8] == 2 ? "mode_clear" : s[8] == 3 ? "capped" : "n/a";
    dbg_reply("{\"id\":%d,\"ok\":true,\"calls\":%llu,\"iters_total\":%llu,\"iter_max\":%llu,\"break_idle\":%llu,"
              "\"break_mode_clear\":%llu,\"break_capped\":%llu,\"fires_in_burst\":%llu,\"last_iters\":%llu,"
              "\"last_break_reason\":\"%s\"}\n",
              id, static_cast<unsigned long long>(s[0]), static_cast<unsigned long long>(s[1]),
              static_cast<unsigned long long>(s[2]), static_cast<unsigned long long>(s[3]),
              static_cast<unsigned long long>(s[4]), static_cast<unsigned long long>(s[5]),
              static_cast<unsigned long long>(s[6]), static_cast<unsigned long long>(s[7]), reason);
}

void cmd_pace_state(int id, const char*) {
    SioPace p{};
    sio_pace_snapshot(&p);
    // Codes other than 0, 1 and 2 print "unknown", so an unexpected transfer kind is not mistaken
    // for an idle bus.
    const char* owner = p.transfer_kind == 0 ? "none" : p.transfer_kind == 1 ? "card" : p.transfer_kind == 2 ? "pad" : "unknown";
    // sio_model and timing_active both come from p.model, so they always agree: nonzero gives
    // "cycle_paced" and 1, zero gives "access_legacy" and 0. The casts make the counters match
    // %llu.
    dbg_reply("{\"id\":%d,\"ok\":true,\"sio_model\":\"%s\",\"sio_quantum_cycles\":%llu,\"timing_active\":%d,"
              "\"shift_active\":%llu,\"shift_remaining\":%llu,\"tx_buffered\":%llu,\"ack_active\":%llu,"
              "\"ack_remaining\":%llu,\"bus_owner\":\"%s\",\"bus_byte_index\":%llu,\"tx_writes_buffered\":%llu,"
              "\"tx_writes_dropped_busy\":%llu,\"tx_writes_dropped_cross_device\":%llu,\"tx_buffer_promoted\":%llu,"
              "\"tx_buffer_promoted_during_card\":%llu,\"pad_byte_processed_in_card_data\":%llu,"
              "\"cross_device_pad_during_card\":%llu}\n",
              id, p.model ? "cycle_paced" : "access_legacy", static_cast<unsigned long long>(p.quantum),
              p.model ? 1 : 0, static_cast<unsigned long long>(p.tx_busy), static_cast<unsigned long long>(p.tx_cycles),
              static_cast<unsigned long long>(p.tx_queued), static_cast<unsigned long long>(p.ack_pending),
              static_cast<unsigned long long>(p.ack_cycles), owner, static_cast<unsigned long long>(p.transfer_bytes),
              static_cast<unsigned long long>(p.tx_writes_buffered),
              static_cast<unsigned long long>(p.tx_writes_dropped_busy),
              static_cast<unsigned long long>(p.tx_writes_dropped_cross_device),
              static_cast<unsigned long long>(p.tx_buffer_promoted),
              static_cast<unsigned long long>(p.tx_buffer_promoted_during_card),
              static_cast<unsigned long long>(p.pad_byte_processed_in_card_data),
              static_cast<unsigned long long>(p.cross_device_pad_during_card));
}

void cmd_sio_trace(int id, const char* request) {
    long count = dbg_json_int(request, "count", 64);
    // Limiting count to between 1 and the ring size also keeps the later conversion to uint32_t
    // exact.
    count = count < 1 ? 1 : count > static_cast<long>(kSioTraceEntries) ? static_cast<long>(kSioTraceEntries) : count;
    const SioTraceEntry* ring = nullptr;
    uint32_t index = 0;
    const uint32_t total = sio_trace_info(&ring, &index);
    // n ends up as the smallest of the records written, the ring size and count. It therefore
    // never exceeds total, and total - n below cannot wrap.
    uint32_t n = total < kSioTraceEntries ? total : kSioTraceEntries;
    if (n > static_cast<uint32_t>(count)) n = static_cast<uint32_t>(count);
    std::string out;
    char head[128];
    std::snprintf(head, sizeof head, "{\"id\":%d,\"ok\":true,\"total\":%u,\"count\":%u,\"entries\":[", id, total, n);
    out += head;
    // Record number s sits in slot s modulo the ring size, so the position follows from total and
    // index is not needed. With total 100 and n 3, records 97, 98 and 99 are listed, oldest first.
    for (uint32_t k = 0; ring && k < n; ++k) trace_entry(out, ring[(total - n + k) % kSioTraceEntries], k > 0);
    out += "]}\n";
    dbg_reply_line(out.c_str());
}

void cmd_sio_trace_window(int id, const char* request) {
    const long seq = dbg_json_int(request, "seq", -1);
    // The default of -1 makes a missing seq and a negative one end in the same error.
    if (seq < 0) return dbg_reply_error(id, "missing seq");
    long before = dbg_json_int(request, "before", 8);
    long after = dbg_json_int(request, "after", 16);
    before = before < 0 ? 0 : before;
    after = after < 0 ? 0 : after;
    const SioTraceEntry* ring = nullptr;
    uint32_t index = 0;
    const uint32_t total = sio_trace_info(&ring, &index);
    // The lowest record number the ring can still hold; it stays 0 until more than
    // kSioTraceEntries records have been written.
    const uint32_t oldest = total > kSioTraceEntries ? total - kSioTraceEntries : 0;
    // The window stops at record 0: seq 5 with before 8 starts at 0, not at -3. The next line then
    // raises the start to oldest if those records have been overwritten.
    long lo = before > seq ? 0 : seq - before;
    if (lo < static_cast<long>(oldest)) lo = oldest;
    // Both ends are included, so seq 10 with the defaults asks for records 2 to 26. The end is
    // then limited to the newest record, total - 1; with nothing recorded that is -1 and the loop
    // does not run.
    long hi = seq + after;
    if (hi >= static_cast<long>(total)) hi = static_cast<long>(total) - 1;
    std::string out;
    char head[160];
    std::snprintf(head, sizeof head, "{\"id\":%d,\"ok\":true,\"total\":%u,\"oldest\":%u,\"seq\":%ld,\"entries\":[", id,
                  total, oldest, seq);
    out += head;
    int emitted = 0;
    // Only slots that still hold the record asked for are listed.
    for (long s = lo; ring && s <= hi; ++s) {
        const SioTraceEntry& e = ring[static_cast<uint32_t>(s) % kSioTraceEntries];
        if (e.seq != static_cast<uint32_t>(s)) continue;
        // The comma depends on what has been printed, not on s, because the first slots of the
        // window may have been skipped.
        trace_entry(out, e, emitted > 0);
        ++emitted;
    }
    // emitted tells the client how many records were listed, which can be fewer than the window
    // asked for. head is free to reuse here, as its earlier text is already in out.
    std::snprintf(head, sizeof head, "],\"emitted\":%d}\n", emitted);
    out += head;
    dbg_reply_line(out.c_str());
}
