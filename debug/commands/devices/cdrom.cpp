// CD-ROM drive commands: the drive's registers and reading state, the bytes
// of the last delivered sector, and the drive's three rings (sectors,
// commands, register trace), listed and cleared. Every ring is addressed by
// sequence number modulo its size; a slot holding another sequence is skipped
// and a window never reaches below the oldest record still in the ring.
#include <algorithm>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "cdrom/drive/drive.h"
#include "debug/commands/commands.h"
#include "debug/server/server.h"

namespace {

// Reports the CD drive's state and records as JSON and clears its rings on request. The sector and
// command histories share one routine that walks back from the newest record until it has enough
// matches, while the trace takes a fixed window of the newest sequence numbers and lists it oldest
// first. Sequence numbers start at 0, and record s sits in slot s modulo the ring size. The drive
// hands over bare pointers and a total, so the sizes defined here must equal those it writes with.
constexpr uint64_t kTraceRing = 65536;
constexpr uint64_t kCommandRing = 8192;
constexpr uint64_t kSectorRing = 8192;

using ull = unsigned long long;

// Reads a number and forces it into lo to hi. The fallback passes through the same clamp, and lo
// must not exceed hi, as std::clamp requires.
long clamp_arg(const char* request, const char* key, long fallback, long lo, long hi) {
    return std::clamp(dbg_json_int(request, key, fallback), lo, hi);
}

// Lowest sequence number the ring can still hold. With 10000 records written to 8192 slots it is
// 1808; until the ring has overflowed it is 0.
uint64_t oldest_of(uint64_t total, uint64_t size) { return total >= size ? total - size : 0; }

// Both bounds are inclusive and a negative one is open: 100 and -1 accept frame 100 and everything
// after it. The sign tests must come before the casts, which would turn -1 into the largest
// unsigned value.
bool in_frames(uint32_t frame, long lo, long hi) {
    return (lo < 0 || frame >= static_cast<unsigned long>(lo)) && (hi < 0 || frame <= static_cast<unsigned long>(hi));
}

// Writes two lowercase digits per byte with no prefix or separator, the compact form used for
// sector contents: 0x0A 0xFF becomes 0aff.
void append_hex(std::string& out, const uint8_t* bytes, size_t n) {
    static const char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < n; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
}

// Writes quoted elements without brackets; the callers open and close the list around it.
void append_byte_list(std::string& out, const uint8_t* bytes, size_t n) {
    char item[16];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(item, sizeof item, "%s\"0x%02X\"", i ? "," : "", bytes[i]);
        out += item;
    }
}

// Upper and lower case are different events: D is a DMA transfer but d a CD audio sector, and F an
// interrupt fired but f one masked. Folding the case would merge them.
const char* trace_kind_name(char kind) {
    switch (kind) {
        case 'A': return "xa_audio";
        case 'C': return "cmd";
        case 'D': return "dma";
        case 'F': return "fire_irq";
        case 'I': return "set_irq";
        case 'N': return "init";
        case 'O': return "overwrite";
        case 'P': return "int1_lost";
        case 'R': return "read";
        case 'S': return "sector";
        case 'W': return "write";
        case 'X': return "xa_unsupported";
        case 'a': return "xa_skip";
        case 'd': return "cdda_sector";
        case 'f': return "irq_masked";
        case 's': return "sector_skip";
        default: return "unknown";
    }
}

// The letters belong to the command ring alone and are separate from the trace kinds, where C
// means cmd.
const char* command_kind_name(char kind) { return kind == 'C' ? "exec" : kind == 'Q' ? "queued" : "unknown"; }

// Leaves the entries array open, so list_tail has to follow on the same string. Oldest is the
// limit of what the ring can hold, not the first entry listed, which filters and count can move.
void list_head(std::string& out, int id, uint64_t total, uint64_t oldest) {
    char item[128];
    std::snprintf(item, sizeof item, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"entries\":[", id,
                  ull(total), ull(oldest));
    out += item;
}

// The number of entries goes after the list because it is known only once the loop has run.
void list_tail(std::string& out, int emitted) {
    char item[48];
    std::snprintf(item, sizeof item, "],\"emitted\":%d}", emitted);
    out += item;
}

// Writes one sector-history record (the caller checked its sequence).
void sector_entry(std::string& out, const CdromSectorRecord& r, bool comma) {
    // Subheader: file, channel, submode, coding. An unread sector that is
    // real-time audio went to the XA decoder while ADPCM was enabled.
    const bool xa_audio = !r.delivered && (r.mode & 0x40) && (r.subheader[2] & 0x04);
    // The length is limited by the preview array, which keeps append_hex inside it. The full
    // sector length is in the size field.
    const unsigned bytes_len = std::min<unsigned>(r.preview_len, sizeof r.preview);
    char item[600];
    // skip_reason is 1 when the sector was neither delivered nor counted as XA audio. An
    // undelivered sector with mode 0x40 and submode 0x64 gives xa_audio_delivered 1 and
    // skip_reason 0; the same sector with mode 0x00 gives 0 and 1.
    std::snprintf(item, sizeof item,
                  "%s{\"seq\":%llu,\"lba\":%d,\"size\":%d,\"frame\":%u,\"mode\":\"0x%02X\",\"have_raw\":%u,"
                  "\"raw_mode\":\"0x%02X\",\"xa_file\":%u,\"xa_channel\":%u,\"xa_submode\":\"0x%02X\","
                  "\"xa_coding\":\"0x%02X\",\"data_delivered\":%u,\"xa_audio_delivered\":%u,\"skip_reason\":%u,"
                  "\"bytes_len\":%u,\"hex\":\"",
                  comma ? "," : "", ull(r.seq), r.lba, r.size, r.frame, r.mode, r.have_raw, r.header_mode,
                  r.subheader[0], r.subheader[1], r.subheader[2], r.subheader[3], r.delivered ? 1u : 0u,
                  xa_audio ? 1u : 0u, r.delivered || xa_audio ? 0u : 1u, bytes_len);
    out += item;
    append_hex(out, r.preview, bytes_len);
    out += "\"}";
}

// Built in two formatted pieces that reuse one buffer, with the parameter and response lists
// appended directly to the output, so their length does not count against that buffer.
void command_entry(std::string& out, const CdromCommandRecord& r, bool comma) {
    char item[700];
    std::snprintf(item, sizeof item,
                  "%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"kind\":\"%s\",\"cmd\":\"0x%02X\",\"param_count\":%u,"
                  "\"params\":[",
                  comma ? "," : "", ull(r.seq), ull(r.cycle), r.frame, command_kind_name(r.kind), r.command,
                  r.param_count);
    out += item;
    // The list holds at most 16 bytes, while param_count above is printed as recorded.
    append_byte_list(out, r.params, std::min<size_t>(r.param_count, 16));
    // The drive does not note the guest function or PC of a command.
    std::snprintf(item, sizeof item,
                  "],\"stat\":\"0x%02X\",\"request\":\"0x%02X\",\"irq_enable\":\"0x%02X\",\"irq_flag\":\"0x%02X\","
                  "\"mode\":\"0x%02X\",\"seek_msf\":[%u,%u,%u],\"read_msf\":[%u,%u,%u],\"read_cmd\":\"0x%02X\","
                  "\"reading\":%u,\"pending_cmd\":\"0x%02X\",\"pending\":%u,\"queued_cmd\":\"0x%02X\",\"queued\":%u,"
                  "\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"response\":[",
                  r.status, r.request, r.irq_enable, r.irq_flag, r.mode, r.seek_msf[0], r.seek_msf[1], r.seek_msf[2],
                  r.read_msf[0], r.read_msf[1], r.read_msf[2], r.read_command, r.reading, r.pending_cmd, r.pending,
                  r.queued_cmd, r.queued, 0u, 0u, r.i_stat);
    out += item;
    // The response is limited to 16 bytes in the same way, but its recorded length has no field of
    // its own in the entry.
    append_byte_list(out, r.response, std::min<size_t>(r.response_len, 16));
    out += "]}";
}

void trace_entry(std::string& out, const CdromTraceRecord& r, bool comma) {
    // Register accesses are byte wide; events carry no width.
    const unsigned width = (r.kind == 'R' || r.kind == 'W') ? 1u : 0u;
    char item[700];
    // The record's two values go out as addr and val whatever the kind. The w field tells how to
    // read them: 1 marks a register access, 0 an event. The func and pc fields are constant zeros
    // here too.
    std::snprintf(item, sizeof item,
                  "%s{\"seq\":%llu,\"kind\":\"%s\",\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"w\":%u,\"func\":\"0x%08X\","
                  "\"pc\":\"0x%08X\",\"frame\":%u,\"i_stat\":\"0x%08X\",\"index\":%u,\"stat\":\"0x%02X\","
                  "\"request\":\"0x%02X\",\"irq_enable\":\"0x%02X\",\"irq_flag\":\"0x%02X\",\"mode\":\"0x%02X\","
                  "\"param\":%u,\"resp_read\":%u,\"resp_count\":%u,\"sector_avail\":%u,\"sector_pos\":%d,"
                  "\"sector_size\":%d,\"pending_cmd\":\"0x%02X\",\"pending\":%u,\"pending_delay\":%d,\"reading\":%u,"
                  "\"read_cmd\":\"0x%02X\",\"read_delay\":%d}",
                  comma ? "," : "", ull(r.seq), trace_kind_name(r.kind), r.value_a, r.value_b, width, 0u, 0u, r.frame,
                  r.i_stat, r.index, r.status, r.request, r.irq_enable, r.irq_flag, r.mode, r.param_count,
                  r.response_pos, r.response_len, r.fifo_has_data, int(r.data_pos), int(r.fifo_size), r.pending_cmd,
                  r.pending, int(r.pending_left), r.reading, r.read_command, r.sector_countdown);
    out += item;
}

}  // namespace

// Takes one snapshot and builds the whole reply from it, instead of asking the drive again for
// each field.
void cmd_cdrom_state(int id, const char*) {
    const CdromSnapshot s = cdrom_debug_snapshot();
    const CdromCounters& c = s.counters;
    // Data counts as available while the read position is below the FIFO's fill: position 12 of
    // 2048 gives 1, position 2048 of 2048 gives 0, and so does an empty FIFO.
    const int available = s.data_pos < s.fifo_size && s.fifo_size > 0 ? 1 : 0;
    // Counter names as the drive keeps them: a held sector is an INT1 pended
    // behind an unacknowledged one, a lost one was overwritten while held;
    // stalls are the reader waiting on a full buffer, underruns reads of an
    // empty data FIFO, overwrites sectors dropped over unread data. The drive
    // has no accelerated consumer, so its wait counters stay 0.
    dbg_reply("{\"id\":%d,\"ok\":true,\"seq\":%llu,\"has_disc\":%d,\"index\":%u,\"stat\":\"0x%02X\","
              "\"request\":\"0x%02X\",\"irq_enable\":\"0x%02X\",\"irq_flag\":\"0x%02X\",\"mode\":\"0x%02X\","
              "\"param_count\":%d,\"response_read\":%d,\"response_count\":%d,\"sector_available\":%d,"
              "\"sector_read_pos\":%d,\"sector_size\":%d,\"reading\":%d,\"read_msf\":[%d,%d,%d],"
              "\"read_cmd\":\"0x%02X\",\"read_delay\":%d,\"read_hold_cycles\":%llu,\"read_hold_events\":%llu,"
              "\"int1_pended\":%llu,\"int1_lost\":%llu,\"int1_pending_now\":%u,\"accel_consumer_waits\":0,"
              "\"accel_consumer_wait_cycles\":0,\"ring_starved\":%llu,\"ring_dropped\":%llu,\"filter_file\":%u,"
              "\"filter_channel\":%u,\"muted\":%u,\"seek_msf\":[%u,%u,%u],\"pending\":{\"cmd\":\"0x%02X\","
              "\"active\":%d,\"delay\":%u,\"phase\":%d},\"last_sector\":{\"lba\":%d,\"size\":%d,\"frame\":%d,"
              "\"mode\":\"0x%02X\",\"have_raw\":%u},\"i_stat\":\"0x%08X\"}",
              id, ull(s.trace_count), s.disc_present ? 1 : 0, s.index, s.status, s.request, s.irq_enable, s.irq_flag,
              s.mode, s.param_count, s.response_pos, s.response_len, available, s.data_pos, s.fifo_size,
              s.reading ? 1 : 0, s.read_msf[0], s.read_msf[1], s.read_msf[2], s.read_command, s.sector_countdown,
              ull(c.stall_cycles), ull(c.stall_steps), ull(c.held), ull(c.lost), s.held, ull(c.data_underruns),
              ull(c.overwrites), s.filter_file, s.filter_channel, s.muted, s.seek_msf[0], s.seek_msf[1],
              s.seek_msf[2], s.pending_cmd, s.pending ? 1 : 0, s.pending_due_in, s.second_scheduled, s.last_lba,
              s.last_size, s.last_frame, s.last_mode, s.have_raw, s.i_stat);
}

// Works in two calls to the drive: one for the sector's size, then one that copies, made when the
// offset lies inside the sector.
void cmd_cdrom_sector_dump(int id, const char* request) {
    long offset = dbg_json_int(request, "offset", 0);
    if (offset < 0) offset = 0;
    const long len = clamp_arg(request, "len", 128, 1, 2340);
    std::vector<uint8_t> bytes;
    std::string out;
    // Memory is claimed before anything is written, so a failure can still be answered with a
    // plain error. The reservation is two digits per byte plus 512 for the head and the closing
    // characters.
    try {
        bytes.resize(size_t(len));
        out.reserve(2 * size_t(len) + 512);
    } catch (const std::bad_alloc&) {
        dbg_reply_error(id, "oom");
        return;
    }
    CdromSectorDumpInfo info{};
    // A length of 0 with no buffer asks for the description alone.
    cdrom_sector_dump(0, 0, nullptr, &info);
    // Nothing is copied from an empty sector or from past its end.
    int copied = 0;
    // When this test fails the reply is still ok, with len 0 and an empty hex string, so a client
    // can read on in steps until it gets 0. The copying call fills info again, and the head is
    // built from that later description.
    if (info.last_size > 0 && offset < info.last_size)
        copied = cdrom_sector_dump(int(offset), int(len), bytes.data(), &info);
    const int available = info.data_pos < info.fifo_size && info.fifo_size > 0 ? 1 : 0;
    char head[512];
    std::snprintf(head, sizeof head,
                  "{\"id\":%d,\"ok\":true,\"current\":{\"available\":%d,\"read_pos\":%d,\"size\":%d},\"last\":{\"lba\":%d,"
                  "\"size\":%d,\"frame\":%u,\"mode\":\"0x%02X\",\"have_raw\":%u},\"offset\":%ld,\"len\":%u,\"hex\":\"",
                  id, available, info.data_pos, info.fifo_size, info.last_lba, info.last_size,
                  uint32_t(info.last_frame), info.last_mode, info.have_raw, offset, unsigned(copied));
    out += head;
    // Uses the number copied, not the number asked for: the vector was filled with zeros, and the
    // rest of it would look like sector data.
    append_hex(out, bytes.data(), size_t(copied));
    out += "\"}";
    dbg_reply_line(out.c_str());
}

// Replies with a ring's records, newest first: those whose slot still holds
// their own sequence number and that `keep` accepts, `count` at most.
template <typename Record, typename Keep, typename Emit>
void reply_newest_first(int id, const Record* ring, uint64_t total, uint64_t size, size_t per_record, long count,
                        Keep keep, Emit emit) {
    // The walk below ends here, so a count larger than the stored records ends the list early
    // without an error.
    const uint64_t oldest = oldest_of(total, size);
    std::string out;
    try {
        // The callers clamp count to at least 1, which this conversion relies on. The figure per
        // record is an estimate that spares regrowth; at 760 bytes, 8192 sectors reserve about 6.2
        // MB, hence the handling of a failed allocation.
        out.reserve(per_record * size_t(count) + 256);
    } catch (const std::bad_alloc&) {
        dbg_reply_error(id, "oom");
        return;
    }
    list_head(out, id, total, oldest);
    int emitted = 0;
    // seq stands one above the record to read and is lowered in the body, so a total of 3 visits
    // 2, 1 and 0. The limit compares emitted, so count means matching records and the search can
    // go through the whole ring to find them.
    for (uint64_t seq = total; ring && seq > oldest && emitted < count;) {
        const Record& r = ring[--seq % size];
        // The sequence is checked first, so the filter is not asked about a record that belongs to
        // another position.
        if (r.seq != seq || !keep(r)) continue;
        emit(out, r, emitted > 0);
        ++emitted;
    }
    list_tail(out, emitted);
    dbg_reply_line(out.c_str());
}

void cmd_cdrom_sector_history(int id, const char* request) {
    const long count = clamp_arg(request, "count", 64, 1, long(kSectorRing));
    uint32_t lba_word = 0;
    // A value with its top bit set is negative as a signed number and switches the filter off, as
    // an absent key does. The filter is read as hex while entries print lba in decimal: 10 in the
    // request selects lba 16.
    const bool filter = dbg_json_hex(request, "lba", &lba_word) && int32_t(lba_word) >= 0;
    uint64_t total = 0;
    const CdromSectorRecord* ring = cdrom_sector_history(&total);
    reply_newest_first(id, ring, total, kSectorRing, 760, count,
                       [&](const CdromSectorRecord& r) { return !filter || r.lba == int32_t(lba_word); },
                       sector_entry);
}

// Frame bounds default to -1, which leaves that side open. As the filter works inside the walk,
// count still applies to the commands that match.
void cmd_cdrom_command_history(int id, const char* request) {
    const long count = clamp_arg(request, "count", 128, 1, long(kCommandRing));
    const long frame_lo = dbg_json_int(request, "frame_lo", -1);
    const long frame_hi = dbg_json_int(request, "frame_hi", -1);
    uint64_t total = 0;
    const CdromCommandRecord* ring = cdrom_command_history(&total);
    reply_newest_first(id, ring, total, kCommandRing, 800, count,
                       [&](const CdromCommandRecord& r) { return in_frames(r.frame, frame_lo, frame_hi); },
                       command_entry);
}

// Differs from the two histories in order and in the meaning of count: entries run forward in
// time, and the frame bounds thin out the chosen window instead of extending the search.
void cmd_cdrom_trace_dump(int id, const char* request) {
    const long count = clamp_arg(request, "count", 256, 1, long(kTraceRing));
    const long frame_lo = dbg_json_int(request, "frame_lo", -1);
    const long frame_hi = dbg_json_int(request, "frame_hi", -1);
    uint64_t total = 0;
    const CdromTraceRecord* ring = cdrom_trace_ring(&total);
    const uint64_t oldest = oldest_of(total, kTraceRing);
    std::string out;
    try {
        // At the largest count this asks for about 42 MB in one piece, so a refusal is caught and
        // answered.
        out.reserve(640 * size_t(count) + 256);
    } catch (const std::bad_alloc&) {
        dbg_reply_error(id, "oom");
        return;
    }
    list_head(out, id, total, oldest);
    int emitted = 0;
    // `count` is the window of newest sequence numbers looked at.
    const uint64_t first = std::max(oldest, total > uint64_t(count) ? total - uint64_t(count) : 0);
    // With a total of 100000 and a count of 256 this runs from 99744 to 99999; with a total of 100
    // it starts at 0, because the comparison above keeps the subtraction from wrapping.
    for (uint64_t seq = first; ring && seq < total; ++seq) {
        const CdromTraceRecord& r = ring[seq % kTraceRing];
        // A record dropped here is not replaced by an older one. To see an earlier frame, count
        // has to be large enough for the window to reach it.
        if (r.seq != seq || !in_frames(r.frame, frame_lo, frame_hi)) continue;
        trace_entry(out, r, emitted > 0);
        ++emitted;
    }
    list_tail(out, emitted);
    dbg_reply_line(out.c_str());
}

// Takes no arguments, so a history cannot be cleared in part. The command and trace rings have
// commands of their own below.
void cmd_cdrom_sector_history_clear(int id, const char*) {
    cdrom_sector_history_clear();
    dbg_reply_ok(id);
}

void cmd_cdrom_command_history_clear(int id, const char*) {
    cdrom_command_history_clear();
    dbg_reply_ok(id);
}

void cmd_cdrom_trace_clear(int id, const char*) {
    cdrom_trace_clear();
    dbg_reply_ok(id);
}
