// Memory-card and SIO interrupt log commands: the card transactions with
// every byte exchanged, the serial port's interrupt log, the hand-off moments
// around the SIO bit of the interrupt mask, and the card byte trace, which
// nothing records. Replies are written as one line, so each line is whole
// JSON.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "debug/commands/commands.h"
#include "debug/diag.h"
#include "debug/server/server.h"
#include "input/sio_diag.h"

namespace {

// Turns the records kept by the card and serial-port recorders into JSON replies. The ring dumps
// ask a recorder for its array and write index, step back n slots from that index and walk
// forward, so entries come out oldest first. Slot and source filters apply inside that window and
// do not widen it, so a filtered reply can be short although older matches exist. The text is
// collected in one string and sent by a single call, with entry helpers that leave brackets and
// commas to be settled by their callers.
const char* end_reason_name(uint8_t code) {
    // Indexed by the numeric reason code, so the order of the names is part of the record format.
    static const char* const names[] = {"open",         "success",       "abort_reselect", "abort_reset",
                                        "abort_slot",   "abort_bad_cmd", "abort_other"};
    // The bound is the table's length and has to grow with it: code 6 gives abort_other, 7 reads
    // as unknown.
    return code < 7 ? names[code] : "unknown";
}

// Sources count from 1, so 0 is unknown as well. The src filter of the interrupt commands compares
// this raw number, not the name: card entries are asked for with 1, pad entries with 2.
const char* irq_source_name(uint8_t src) { return src == 1 ? "card" : src == 2 ? "pad" : "unknown"; }

// Kind 0 and kinds above 5 both give a question mark, so the reply cannot tell an unset kind from
// an unexpected one.
const char* handoff_kind_name(uint8_t kind) {
    static const char* const names[] = {"?", "probe_abort", "b7_set", "b7_clear", "tx", "card_ack"};
    return kind <= 5 ? names[kind] : "?";
}

// Appends the elements without the brackets, which the caller writes. The bytes 0x81 and 0x00
// become "0x81","0x00"; with n = 0 nothing is added and the caller's list is a valid empty one.
void byte_list(std::string& out, const uint8_t* bytes, uint32_t n) {
    char item[12];
    for (uint32_t i = 0; i < n; ++i) {
        std::snprintf(item, sizeof item, "%s\"0x%02X\"", i ? "," : "", bytes[i]);
        out += item;
    }
}

// Serves closed records and the one still open; live tells them apart, since an open record's
// closing fields are not final yet.
void txn_entry(std::string& out, const CardTxnRecord& t, bool live, bool comma) {
    char item[400];
    // The sector is cut to its low 16 bits, so an all-ones value prints as 0xFFFF instead of eight
    // digits.
    std::snprintf(item, sizeof item,
                  "%s{\"txn_seq\":%u,\"slot\":%u,\"cmd\":\"0x%02X\",\"sector\":\"0x%04X\",\"bytes\":%u,\"acks\":%u,"
                  "\"start_byte_seq\":%u,\"end_byte_seq\":%u,\"start_func\":\"0x%08X\",\"end_func\":\"0x%08X\","
                  "\"end_reason\":\"%s\",\"terminal_state\":%u,\"live\":%s,\"tx\":[",
                  comma ? "," : "", t.txn, t.slot, t.command, unsigned(uint16_t(t.sector)), t.bytes, t.acks,
                  t.seq_open, t.seq_last, t.func_open, t.func_close, end_reason_name(t.reason), t.state_close,
                  live ? "true" : "false");
    out += item;
    // The lists stop at 256 bytes while the bytes field above keeps the full count, so a larger
    // count there means that the lists are cut. Both use the same n, which keeps tx and rx equally
    // long and paired by position.
    const uint32_t n = std::min<uint32_t>(t.bytes, 256);
    byte_list(out, t.tx, n);
    out += "],\"rx\":[";
    byte_list(out, t.rx, n);
    out += "]}";
}

// Gives the interrupt status on both sides of the event, so the pair shows whether it changed a
// bit: 0x00000000 followed by 0x00000080 means that bit 7 was newly set.
void irq_entry(std::string& out, const SioIrqEntry& e, bool comma) {
    char item[400];
    std::snprintf(item, sizeof item,
                  "%s{\"seq\":%u,\"src\":\"%s\",\"slot\":%u,\"delay\":%u,\"byte_seq\":%u,\"mc_state\":%u,"
                  "\"active_device\":%u,\"ctrl\":\"0x%04X\",\"func\":\"0x%08X\",\"counter_7514\":%u,"
                  "\"i_stat_before\":\"0x%08X\",\"i_stat_after\":\"0x%08X\"}",
                  comma ? "," : "", e.seq, irq_source_name(e.src), e.slot, e.delay, e.byte_seq, e.mc_state,
                  e.active_device, e.ctrl, e.func, e.counter_7514, e.i_stat_before, e.i_stat_after);
    out += item;
}

}  // namespace

// Keeps the shape of a dump reply with an empty list. A total of 0 therefore says nothing about
// whether card bytes were exchanged; count and filtered merely reflect the request.
void cmd_card_trace_dump(int id, const char* request) {
    // The card byte trace has no recorder in this build.
    long count = dbg_json_int(request, "count", 200);
    if (count > 65536) count = 65536;
    char buf[32];
    // Either bound alone marks the request as filtered. The text copied to buf is not used, just
    // the fact that a key was found.
    const bool filtered =
        dbg_json_arg(request, "addr_lo", buf, sizeof buf) || dbg_json_arg(request, "addr_hi", buf, sizeof buf);
    dbg_reply("{\"id\":%d,\"ok\":true,\"total\":0,\"count\":%ld,\"filtered\":%d,\"entries\":[]}\n", id, count,
              filtered ? 1 : 0);
}

// Lists closed transactions oldest first and then the one in progress, so the last entry is the
// most recent.
void cmd_card_txn_dump(int id, const char* request) {
    // The lower limit of 1 matters for the unsigned conversion below, where a negative count would
    // become a huge one.
    const long count = std::clamp(dbg_json_int(request, "count", 16), 1L, long(kCardTxnEntries));
    const long slot = dbg_json_int(request, "slot", -1);
    const CardTxnRecord* ring = nullptr;
    uint32_t index = 0;
    int open = 0;
    const uint32_t closed = card_txn_log_info(&ring, &index, &open);
    // Takes the smallest of what was recorded, what was asked for and what the ring can hold,
    // since closed goes on counting after the ring has wrapped.
    const uint32_t n = std::min<uint64_t>({closed, uint64_t(count), kCardTxnEntries});
    std::string out;
    char item[160];
    // The count written here is the window before the slot filter. The emitted number at the end
    // is the true length of the list.
    std::snprintf(item, sizeof item,
                  "{\"id\":%d,\"ok\":true,\"total_closed\":%u,\"open\":%s,\"slot_filter\":%ld,\"count\":%u,\"entries\":[",
                  id, closed, open ? "true" : "false", slot, n);
    out += item;
    int emitted = 0;
    for (uint32_t k = 0; ring && k < n; ++k) {
        // Adding the ring size before subtracting n keeps the unsigned sum from wrapping below
        // zero. With ring size E, index 2 and n 5, k = 0 gives slot E - 3 and k = 4 gives slot 1,
        // the one just before the index.
        const CardTxnRecord& t = ring[(index + kCardTxnEntries - n + k) % kCardTxnEntries];
        if (slot >= 0 && t.slot != slot) continue;
        // The counter also decides the comma, so it may advance just for entries written; counting
        // a skipped slot would start the list with a comma.
        txn_entry(out, t, false, emitted++ > 0);
    }
    // The open record is not part of n, so emitted can reach n + 1. It passes the same slot filter
    // as the closed ones.
    const CardTxnRecord* current = card_txn_open_record();
    if (current && (slot < 0 || current->slot == slot)) txn_entry(out, *current, true, emitted++ > 0);
    std::snprintf(item, sizeof item, "],\"emitted\":%d}", emitted);
    out += item;
    dbg_reply_line(out.c_str());
}

// Dumps the newest interrupt entries. If the default window of 64 holds 60 pad and 4 card entries,
// src 1 yields 4 entries, even when the ring has older card entries; a larger count reaches those.
void cmd_sio_irq_dump(int id, const char* request) {
    const long count = std::clamp(dbg_json_int(request, "count", 64), 1L, long(kSioIrqEntries));
    const long src = dbg_json_int(request, "src", -1);
    const SioIrqEntry* ring = nullptr;
    uint32_t index = 0;
    const uint32_t total = sio_irq_log(&ring, &index);
    const uint32_t shown = std::min<uint64_t>({total, uint64_t(count), kSioIrqEntries});
    std::string out;
    char item[128];
    std::snprintf(item, sizeof item, "{\"id\":%d,\"ok\":true,\"total\":%u,\"shown\":%u,\"src_filter\":%ld,\"entries\":[",
                  id, total, shown, src);
    out += item;
    int emitted = 0;
    for (uint32_t k = 0; ring && k < shown; ++k) {
        const SioIrqEntry& e = ring[(index + kSioIrqEntries - shown + k) % kSioIrqEntries];
        if (src >= 0 && e.src != src) continue;
        irq_entry(out, e, emitted++ > 0);
    }
    std::snprintf(item, sizeof item, "],\"emitted\":%d}", emitted);
    out += item;
    dbg_reply_line(out.c_str());
}

// Finds the interrupts logged around one exchanged byte, so that they can be matched with the byte
// sequence numbers in the transaction dump.
void cmd_sio_irq_window(int id, const char* request) {
    const long byte_seq = dbg_json_int(request, "byte_seq", -1);
    // The default of -1 stands for an absent key, so a negative value gets the same error, while 0
    // is a valid byte number.
    if (byte_seq < 0 || byte_seq > long(UINT32_MAX)) {
        dbg_reply_error(id, "missing byte_seq");
        return;
    }
    // Negative margins become 0, so the range includes byte_seq itself at the least.
    const long before = std::max(0L, dbg_json_int(request, "before", 8));
    const long after = std::max(0L, dbg_json_int(request, "after", 16));
    const long src = dbg_json_int(request, "src", -1);
    // Both ends are inclusive and the lower one stops at 0. With the default margins, byte 100
    // covers 92 to 116 and byte 5 covers 0 to 21.
    const long lo = before < byte_seq ? byte_seq - before : 0;
    const long hi = byte_seq + after;
    const SioIrqEntry* ring = nullptr;
    uint32_t index = 0;
    const uint32_t total = sio_irq_log(&ring, &index);
    const uint32_t available = std::min(total, kSioIrqEntries);
    std::string out;
    char item[160];
    std::snprintf(item, sizeof item,
                  "{\"id\":%d,\"ok\":true,\"total\":%u,\"available\":%u,\"byte_seq\":%ld,\"src_filter\":%ld,\"entries\":[",
                  id, total, available, byte_seq, src);
    out += item;
    int emitted = 0;
    // Searches everything the ring holds, because an entry's place does not follow from its
    // byte_seq. A byte that has already left the ring gives an empty list, not an error.
    for (uint32_t k = 0; ring && k < available; ++k) {
        const SioIrqEntry& e = ring[(index + kSioIrqEntries - available + k) % kSioIrqEntries];
        if (long(e.byte_seq) < lo || long(e.byte_seq) > hi || (src >= 0 && e.src != src)) continue;
        irq_entry(out, e, emitted++ > 0);
    }
    std::snprintf(item, sizeof item, "],\"emitted\":%d}", emitted);
    out += item;
    dbg_reply_line(out.c_str());
}

// Here a count of 0 or less is accepted and gives an empty list, which is a cheap way to read
// armed and total.
void cmd_card_handoff(int id, const char* request) {
    const long count = dbg_json_int(request, "count", 64);
    uint32_t index = 0, total = 0;
    const SioWatchEntry* ring = sio_watch_log_info(&index, &total);
    // The sign is tested before the cast, as a negative count would otherwise turn into a very
    // large one and select the whole ring.
    const uint32_t n = count <= 0 ? 0 : std::min<uint64_t>({uint64_t(count), total, kSioWatchEntries});
    std::string out;
    char item[320];
    std::snprintf(item, sizeof item, "{\"id\":%d,\"ok\":true,\"armed\":%d,\"total\":%u,\"count\":%u,\"entries\":[", id,
                  sio_watch_armed(), total, n);
    out += item;
    for (uint32_t k = 0; ring && k < n; ++k) {
        const SioWatchEntry& e = ring[(index + kSioWatchEntries - n + k) % kSioWatchEntries];
        // The comma can follow k because this loop skips nothing. A filter added here would need a
        // separate count of written entries, as in the dumps above.
        std::snprintf(item, sizeof item,
                      "%s{\"kind\":\"%s\",\"byte\":\"0x%02X\",\"imask\":\"0x%03X\",\"pc\":\"0x%08X\",\"func\":\"0x%08X\","
                      "\"ctrl\":\"0x%04X\",\"stat\":\"0x%04X\",\"card_state\":%u,\"cyc\":%llu}",
                      k ? "," : "", handoff_kind_name(e.kind), e.byte, e.i_mask, e.store_pc, e.func, e.ctrl, e.stat,
                      e.card_state, static_cast<unsigned long long>(e.cycle));
        out += item;
    }
    out += "]}";
    dbg_reply_line(out.c_str());
}

// The sectors the game read from a card, and where their bytes went.
void cmd_card_read_summary(int id, const char*) {
    const CardReadLogEntry* log = nullptr;
    // This log is read from index 0 upwards, with no wrap and no write index, unlike the rings
    // above.
    const uint32_t count = card_read_log_entries(&log);
    std::string out;
    char item[512];
    std::snprintf(item, sizeof item, "{\"id\":%d,\"ok\":true,\"count\":%u,\"cap\":%u,\"entries\":[", id, count,
                  kCardReadLogCap);
    out += item;
    for (uint32_t i = 0; i < count; ++i) {
        const CardReadLogEntry& e = log[i];
        char peek[33];
        // Each call writes two digits and a terminator that the next call overwrites. The last
        // one, at offset 30, puts its terminator at index 32, which is why peek has 33 bytes.
        for (int k = 0; k < 16; ++k) std::snprintf(peek + 2 * k, 3, "%02X", e.peek[k]);
        std::snprintf(item, sizeof item,
                      "%s{\"seq\":%llu,\"cyc\":%llu,\"slot\":%u,\"cmd\":\"0x%02X\",\"sector\":%u,\"checksum\":\"0x%02X\","
                      "\"data_idx\":%u,\"current_func\":\"0x%08X\",\"last_store_pc\":\"0x%08X\",\"dest_ram\":\"0x%08X\","
                      "\"data_peek\":\"%s\"}",
                      i ? "," : "", static_cast<unsigned long long>(e.seq), static_cast<unsigned long long>(e.cycle),
                      e.slot, e.command, e.sector, e.checksum, e.data_index, e.current_func, e.last_store_pc, e.dest,
                      peek);
        // Stops while the closing two characters still fit the limit, so a cut reply remains whole
        // JSON. The count in the head is not corrected then and can exceed the entries listed.
        if (out.size() + std::strlen(item) + 2 > 15871) break;
        out += item;
    }
    out += "]}";
    dbg_reply_line(out.c_str());
}

void cmd_card_read_summary_reset(int id, const char*) {
    card_read_log_reset();
    dbg_reply("{\"id\":%d,\"ok\":true}\n", id);
}

// The first guest store that carried each delivered card byte onwards.
void cmd_card_data_writes(int id, const char* request) {
    // Limits the request to 1 to 4096 entries; how many are listed also depends on what the ring
    // holds and on the size limit in the loop.
    const uint32_t want = static_cast<uint32_t>(std::clamp(dbg_json_int(request, "count", 256), 1L, 4096L));
    const CardDataWrite* ring = nullptr;
    uint64_t total = 0;
    uint32_t next = 0;
    const uint32_t avail = card_write_watch_entries(&ring, &total, &next);
    const uint32_t n = std::min(want, avail);
    std::string out;
    char item[400];
    std::snprintf(item, sizeof item, "{\"id\":%d,\"ok\":true,\"total_seq\":%llu,\"avail\":%u,\"count\":%u,\"entries\":[",
                  id, static_cast<unsigned long long>(total), avail, n);
    out += item;
    for (uint32_t i = 0; i < n; ++i) {
        // The mask replaces a modulo and needs kCardDataWrites to be a power of two. With a size
        // of 8, next 2 and n 5 the slots are 5, 6, 7, 0 and 1.
        const CardDataWrite& w = ring[(next + kCardDataWrites - n + i) & (kCardDataWrites - 1)];
        std::snprintf(item, sizeof item,
                      "%s{\"seq\":%llu,\"cyc\":%llu,\"addr\":\"0x%08X\",\"value\":\"0x%08X\",\"width\":%u,\"mc_state\":%u,"
                      "\"mc_idx\":%u,\"slot\":%u,\"store_pc\":\"0x%08X\",\"func\":\"0x%08X\"}",
                      i ? "," : "", static_cast<unsigned long long>(w.seq), static_cast<unsigned long long>(w.cycle),
                      w.address, w.value, w.width, w.state, w.index, w.slot, w.store_pc, w.func);
        // The walk starts at the oldest entry, so a reply cut here lacks the newest ones, while
        // count still shows n. A smaller count moves the start forward and brings them in.
        if (out.size() + std::strlen(item) + 2 >= 65024) break;
        out += item;
    }
    out += "]}";
    dbg_reply_line(out.c_str());
}

void cmd_card_data_writes_reset(int id, const char*) {
    card_write_watch_reset();
    dbg_reply("{\"id\":%d,\"ok\":true}\n", id);
}
