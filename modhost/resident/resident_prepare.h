// Preparing a resident pack for game code: a cached pack file that still
// matches the mounted disc is loaded, otherwise the files are read from the
// disc, checked, handed to the derive callback and the pack is cached for
// the next run. Every request leaves a status record for the debug server.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "modhost/resident/resident_pack.h"

struct ResidentPackEntry {
    const char* path;             // ISO9660 path on the disc
    uint32_t expected_size;       // 0: any size
    const char* expected_sha256;  // 64 lower-case hex digits, or null
};

using ResidentDeriveFn = bool (*)(ResidentPackBuilder* builder, uint32_t file, const uint8_t* bytes,
                                  uint32_t length, bool matched, void* user);

struct ResidentPackSpec {
    uint32_t record_size;  // at least 72
    const char* title;     // names the cache folder
    const char* format;    // names the pack file
    const ResidentPackEntry* entries;
    uint32_t count;
    uint32_t strict;         // 1: a file that differs from its digest fails the request
    uint32_t max_file_size;  // 0: 737280000
    ResidentDeriveFn derive;
    void* user;
    uint32_t keep;  // packs of this format the folder keeps; 0: 3
};

// The pack of the request's status record (owned by it until the next
// preparation of the same title and format), or null.
const ResidentPack* prepare_resident_pack(const ResidentPackSpec* request);
void prune_resident_packs(const std::string& pack_path, const std::string& format, uint32_t keep);

// A copy of one status record as the debug server shows it.
struct ResidentStatusView {
    std::string title, format, state, error, path;
    uint32_t files = 0, modified = 0, derived = 0, blobs = 0;
    uint64_t bytes = 0;
    double ms = 0;
};
std::vector<ResidentStatusView> resident_status_snapshot();
// Test support: forgets every status record.
void resident_status_reset();

struct GuestRange {
    uint32_t start, end;
};
// The SHA-256 of the guest bytes of every range, in order, equals the
// expected lower-case hex text.
bool guest_ranges_match_sha256(const GuestRange* ranges, uint32_t count, const char* expected);
