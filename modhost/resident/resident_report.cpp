// The resident read ring and the JSON texts of the resident cache's debug
// commands.
#include "modhost/resident/resident_report.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/neighbours.h"
#include "core/time/clock.h"
#include "modhost/resident/resident_prepare.h"

namespace {

// Written by the thread serving disc reads, read by the debug server
// without a lock: an entry being overwritten may show mixed fields.
ResidentReadEvent ring[kResidentReadRing];
// Counts entries since the last reset and is not wrapped itself; only the slot index is. After
// 8195 reads the newest has number 8194 and sits in slot 2.
uint64_t ring_next = 0;

bool copy_out(const std::string& text, char* out, uint32_t size) {
    // Room for the terminating zero is required: a text of 10 characters needs a size of at least
    // 11.
    if (!out || text.size() >= size) return false;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return true;
}

}  // namespace

void json_append_quoted(std::string& out, const char* text) {
    out += '"';
    for (const char* p = text ? text : ""; *p; ++p) {
        // Where char is signed, bytes from 0x80 up would be negative, pass the test below and be
        // escaped as control bytes.
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
}

bool log_resident_read(const char* op, int32_t file, uint32_t lba, uint32_t bytes, int served) {
    const uint64_t seq = ring_next++;
    // The mask works as a modulo only because the ring size is a power of two; another size would
    // need a real remainder.
    ResidentReadEvent& e = ring[seq & (kResidentReadRing - 1)];
    e.seq = seq;
    e.frame = host_frame_counter();
    e.cycle = sched_current_cycle();
    e.op = op && *op ? op : "?";
    e.file = file;
    e.lba = lba;
    e.bytes = bytes;
    e.served = served != 0 ? 1 : 0;
    return served != 0;
}

// Clearing the counter alone would hide the entries; the slots are emptied as well.
void resident_read_ring_reset() {
    ring_next = 0;
    for (ResidentReadEvent& e : ring) e = {};
}

bool format_read_ring_json(char* out, uint32_t size, uint64_t frame_lo, uint64_t frame_hi, uint32_t max_entries) {
    const uint64_t total = ring_next;
    const uint64_t visible = total < kResidentReadRing ? total : kResidentReadRing;
    std::vector<ResidentReadEvent> taken;
    // Walks from the newest entry back, so max_entries keeps the latest matches. With a total of
    // 8195 it visits numbers 8194 down to 3, the oldest not yet overwritten. Both frame bounds are
    // inclusive.
    for (uint64_t i = 0; i < visible && taken.size() < max_entries; ++i) {
        const ResidentReadEvent e = ring[(total - 1 - i) & (kResidentReadRing - 1)];
        if (e.frame >= frame_lo && e.frame <= frame_hi) taken.push_back(e);
    }
    char piece[256];
    std::snprintf(piece, sizeof piece, "{\"total\":%" PRIu64 ",\"capacity\":%u,\"entries\":[", ring_next,
                  kResidentReadRing);
    std::string text = piece;
    // The entries were collected newest first, so going backwards prints them oldest first. Index
    // 0 is printed last and is the one without a comma.
    for (size_t i = taken.size(); i-- > 0;) {
        const ResidentReadEvent& e = taken[i];
        std::snprintf(piece, sizeof piece, "{\"seq\":%" PRIu64 ",\"frame\":%" PRIu64 ",\"cycle\":%" PRIu64 ",\"op\":",
                      e.seq, e.frame, e.cycle);
        text += piece;
        // Appended outside the fixed buffer because its length is not bounded and it needs
        // escaping; the buffer holds just numbers and fixed text.
        json_append_quoted(text, e.op);
        std::snprintf(piece, sizeof piece, ",\"file\":%d,\"lba\":%u,\"bytes\":%u,\"served\":%u}%s", e.file, e.lba,
                      e.bytes, e.served, i ? "," : "");
        text += piece;
    }
    text += "]}";
    return copy_out(text, out, size);
}

bool format_resident_status_json(char* out, uint32_t size) {
    std::string text = "[";
    bool first = true;
    // Works on copies, so the status lock is already released while the text is built.
    for (const ResidentStatusView& r : resident_status_snapshot()) {
        if (!first) text += ",";
        first = false;
        text += "{\"title\":";
        json_append_quoted(text, r.title.c_str());
        text += ",\"format\":";
        json_append_quoted(text, r.format.c_str());
        text += ",\"state\":";
        json_append_quoted(text, r.state.c_str());
        text += ",\"error\":";
        json_append_quoted(text, r.error.c_str());
        text += ",\"path\":";
        json_append_quoted(text, r.path.c_str());
        char piece[256];
        std::snprintf(piece, sizeof piece, ",\"files\":%u,\"modified\":%u,\"derived\":%u,\"blobs\":%u,\"bytes\":%llu,\"ms\":%.1f}",
                      r.files, r.modified, r.derived, r.blobs, static_cast<unsigned long long>(r.bytes), r.ms);
        text += piece;
    }
    text += "]";
    return copy_out(text, out, size);
}
