// What the debug server shows of the resident cache: the status of every
// preparation and a ring of the last reads served from resident packs.
#pragma once

#include <cstdint>
#include <string>

inline constexpr uint32_t kResidentReadRing = 8192;

struct ResidentReadEvent {
    uint64_t seq = 0, frame = 0, cycle = 0;
    // A string that outlives the ring, set with every entry written. No
    // pointer in the initialiser: the ring stays zero-filled storage that
    // costs nothing until it is written.
    const char* op = nullptr;
    int32_t file = 0;
    uint32_t lba = 0, bytes = 0, served = 0;
};

// Logs a read; the result is served != 0.
bool log_resident_read(const char* op, int32_t file, uint32_t lba, uint32_t bytes, int served);
// Each writes its whole text with its terminating zero only when it fits
// below `size`; otherwise false and the buffer is left alone.
bool format_read_ring_json(char* out, uint32_t size, uint64_t frame_lo, uint64_t frame_hi, uint32_t max_entries);
bool format_resident_status_json(char* out, uint32_t size);
// A JSON string literal: control bytes as \u00xx, quote and backslash
// escaped, other bytes (above 0x7F too) as they are.
void json_append_quoted(std::string& out, const char* text);
// Test support: empties the ring.
void resident_read_ring_reset();
