// CRC-32 (IEEE 802.3, reflected, as zlib computes it), SHA-1 and SHA-256
// (FIPS 180-4).
// Shared by the whole program: BIOS and shard identity, machine-state digests,
// disc and content fingerprints. Reentrant; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

// Continues a CRC without pre- or post-inversion.
uint32_t crc32_update(uint32_t crc, const void* data, size_t length);
// The standard CRC-32 of a buffer: ~crc32_update(0xFFFFFFFF, ...).
uint32_t crc32(const void* data, size_t length);
// The CRC-32 of a whole file, read through a small buffer: no copy of the
// file is made, so checking a BIOS image costs no memory of its size. False
// when the file cannot be opened or read to its end (*size is then 0). The
// last regular file's CRC is kept with its identity (device, inode, size,
// change times), so asking again about an unchanged file reads nothing.
bool crc32_file(const char* path, uint32_t* crc, uint64_t* size);

struct Sha256Context {
    uint32_t state[8];
    uint64_t total;      // bytes absorbed so far
    uint8_t buffer[64];  // partial block
    uint64_t fill;       // bytes held in buffer
};

void sha256_init(Sha256Context* ctx);
void sha256_update(Sha256Context* ctx, const void* data, size_t length);
void sha256_final(Sha256Context* ctx, uint8_t out[32]);
void sha256_oneshot(const void* data, size_t length, uint8_t out[32]);
void sha256_block(Sha256Context* ctx, const uint8_t block[64]);

struct Sha1Context {
    uint32_t state[5];
    uint64_t total;      // bytes absorbed so far
    uint8_t buffer[64];  // partial block
    uint64_t fill;       // bytes held in buffer
};

void sha1_init(Sha1Context* ctx);
void sha1_update(Sha1Context* ctx, const void* data, size_t length);
void sha1_final(Sha1Context* ctx, uint8_t out[20]);

// Whole buffers at once, as the launcher hashes content and patches.
inline uint32_t crc32_buffer(const void* data, size_t length) { return crc32(data, length); }
void sha1_buffer(const void* data, size_t length, uint8_t out[20]);
inline void sha256_buffer(const void* data, size_t length, uint8_t out[32]) { sha256_oneshot(data, length, out); }
// 40 lower-case hex digits and a NUL.
void sha1_hex(const uint8_t digest[20], char out[41]);

// SHA-256 of a whole file, streamed in 1 MiB blocks.
// Returns 0 and writes out; 1 when the file cannot be opened; 2 when reading
// fails before the end. out is written only on 0.
int fingerprint_image_stream(const char* path, uint8_t out[32]);
