// A resident pack file as the cache check reads it: the key is all zeros
// and the requested file count is the one the header carries, so inputs
// reach the record and data checks.
#include <cstdio>
#include <cstring>

#include "modhost/resident/resident_pack.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const uint8_t key[32] = {};
    uint32_t files = 0;
    if (size >= 16) std::memcpy(&files, data + 12, 4);
    std::FILE* in = fmemopen(const_cast<uint8_t*>(data), size ? size : 1, "rb");
    if (!in) return 0;
    auto pack = read_resident_pack(in, size, key, files);
    std::fclose(in);
    if (pack) {
        for (uint32_t i = 0; i < resident_pack_file_count(pack.get()); ++i) {
            uint32_t file_size = 0, length = 0;
            const uint8_t* bytes = resident_pack_file(pack.get(), i, &file_size, &length);
            if (bytes && length) (void)bytes[length - 1];
            const uint8_t* sector = resident_pack_find_sector(pack.get(), resident_pack_file_lba(pack.get(), i), 1);
            if (sector) (void)sector[0];
        }
        for (uint32_t i = 0; i < resident_pack_derived_count(pack.get()); ++i) {
            uint32_t blob_size = 0;
            const uint8_t* bytes = resident_pack_derived(pack.get(), i, nullptr, nullptr, nullptr, &blob_size);
            if (bytes && blob_size) (void)bytes[blob_size - 1];
        }
    }
    return 0;
}
