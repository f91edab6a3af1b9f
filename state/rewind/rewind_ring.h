// The rewind ring: the most recent machine snapshots in memory, each under a
// 32-bit key, with one spare buffer so that a full ring captures without
// allocating.
#pragma once

#include <cstddef>
#include <cstdint>

struct CpuState;

struct RewindEntry {
    uint32_t used;
    uint32_t key;
    uint8_t* data;
    uint64_t size;
    uint64_t buffer_capacity;
};
static_assert(sizeof(RewindEntry) == 32);

struct RewindRing {
    RewindEntry* entries;
    uint32_t capacity;
    uint32_t count;
    uint32_t next;
    RewindEntry spare;
};

// Writes one snapshot into *data (capacity *capacity, may grow it).
using RewindSerialize = bool (*)(void* user, uint32_t key, uint8_t** data, uint64_t* capacity, size_t* size);

RewindRing* rewind_ring_create(uint32_t count);
void rewind_ring_free(RewindRing* ring);
void rewind_ring_clear(RewindRing* ring);
bool rewind_capture(RewindRing* ring, uint32_t key, RewindSerialize serialize, void* user);
bool rewind_capture_snapshot(RewindRing* ring, uint32_t key, CpuState* cpu, uint32_t bios, uint32_t entry);
const uint8_t* rewind_ring_load(RewindRing* ring, uint32_t key, size_t* size);
uint32_t rewind_ring_drop_newer(RewindRing* ring, uint32_t key);
// Stores a buffer allocated with malloc that the ring takes over (freed when
// it cannot be stored); a replaced or evicted entry's buffer is freed.
bool rewind_ring_put(RewindRing* ring, uint32_t key, uint8_t* data, uint64_t size);
// Asks `produce` for a new malloc'ed buffer and stores it under `key`.
using RewindProduce = bool (*)(void* user, uint32_t key, uint8_t** data, uint64_t* size);
bool rewind_ring_put_from(RewindRing* ring, uint32_t key, RewindProduce produce, void* user);
// Hands the entry under `key` to `consume` and returns its answer; false
// when the key is not stored.
using RewindConsume = bool (*)(void* user, uint32_t key, const uint8_t* data, uint64_t size);
bool rewind_ring_fetch(RewindRing* ring, uint32_t key, RewindConsume consume, void* user);
uint32_t rewind_ring_capacity(const RewindRing* ring);
uint32_t rewind_ring_count(const RewindRing* ring);
bool rewind_ring_find(const RewindRing* ring, uint32_t key, uint32_t* index);
bool rewind_ring_drop(RewindRing* ring, uint32_t key);
uint32_t rewind_ring_oldest_key(const RewindRing* ring);
uint32_t rewind_ring_newest_key(const RewindRing* ring);
