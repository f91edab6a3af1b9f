// Resident packs: copies of game disc files, read once, with data derived
// from them, held in memory so reads of those files can be served from it,
// and cached in a host file that later runs verify and load.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct ResidentFileRecord {
    uint32_t lba = 0, size = 0, length = 0, matched = 0, blob = 0;
};

struct ResidentDerivedRecord {
    uint32_t file = 0, tag = 0;
    uint8_t descriptor[16] = {};
    uint32_t blob = 0;
};

struct ResidentBlobRecord {
    uint64_t offset = 0;
    uint32_t size = 0;
    uint8_t digest[32] = {};
};

struct ResidentPack {
    std::vector<uint8_t> data;                  // packs read from a file: one block
    std::vector<std::vector<uint8_t>> buffers;  // packs being built: one buffer per blob
    uint64_t logical_size = 0;
    bool buffer_mode = false;
    std::vector<ResidentFileRecord> files;
    std::vector<ResidentDerivedRecord> derived;
    std::vector<ResidentBlobRecord> blobs;
    std::vector<uint32_t> lba_order;
    uint32_t modified = 0;
};

struct ResidentPackBuilder {
    ResidentPack* pack = nullptr;
    std::map<std::array<uint8_t, 32>, uint32_t> digests;
    uint32_t file_count = 0;
    std::string error;
};

inline constexpr uint64_t kResidentPackLimit = 0x80000000ull;  // 2 GiB
inline constexpr uint64_t kResidentHeaderBytes = 64;

uint64_t resident_pack_data_size(const ResidentPack& pack);
const uint8_t* resident_pack_blob_bytes(const ResidentPack& pack, uint32_t blob);

// Stores the bytes once per digest; the blob number. Throws
// std::length_error("pack size limit") past 2 GiB. `take` (buffer mode)
// hands its bytes over without a copy.
uint32_t append_resident_pack_entry(ResidentPackBuilder& builder, const uint8_t* bytes, uint32_t size,
                                    const uint8_t* digest = nullptr, std::vector<uint8_t>* take = nullptr);
// The service derive callbacks call: 1 when added, 0 otherwise.
int add_resident_derived_blob(ResidentPackBuilder* builder, uint32_t file, uint32_t tag, const uint8_t* descriptor,
                              const uint8_t* bytes, uint32_t size);
void finalize_resident_pack(ResidentPack* pack);

// Writes the pack file; false when a write fails.
bool write_resident_pack(std::FILE* out, const ResidentPack& pack, const uint8_t key[32]);
// Reads a pack file of `size` bytes for this key and file count; null when
// any check fails.
std::unique_ptr<ResidentPack> read_resident_pack(std::FILE* in, uint64_t size, const uint8_t key[32],
                                                 uint32_t file_count);
std::unique_ptr<ResidentPack> read_resident_pack_file(const std::string& path, const uint8_t key[32],
                                                      uint32_t file_count);

// Queries, each tolerant of a null pack.
uint32_t resident_pack_file_count(const ResidentPack* pack);
const uint8_t* resident_pack_file(const ResidentPack* pack, uint32_t file, uint32_t* size = nullptr,
                                  uint32_t* length = nullptr);
uint32_t resident_pack_file_lba(const ResidentPack* pack, uint32_t file);
uint32_t resident_pack_file_matched(const ResidentPack* pack, uint32_t file);
uint32_t resident_pack_modified_count(const ResidentPack* pack);
const uint8_t* resident_pack_find_sector(const ResidentPack* pack, uint32_t lba, uint32_t bytes,
                                         uint32_t* file = nullptr);
uint32_t resident_pack_derived_count(const ResidentPack* pack);
const uint8_t* resident_pack_derived(const ResidentPack* pack, uint32_t index, uint32_t* file = nullptr,
                                     uint32_t* tag = nullptr, uint8_t* descriptor = nullptr,
                                     uint32_t* size = nullptr);
