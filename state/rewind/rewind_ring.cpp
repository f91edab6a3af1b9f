// The rewind ring's entries, eviction and buffer recycling.
#include "state/rewind/rewind_ring.h"

#include <cstdlib>
#include <cstring>

#include "state/image/savestate.h"

namespace {

// Holds a fixed number of snapshot images, each under a frame key, and owns their malloc buffers.
// Both ways in, capturing and putting, go through store, which asks choose for the entry: the
// key's own, a free one, or the one with the lowest key. The buffer pushed out is freed by a put
// but kept as the spare by a capture, which can save an allocation later. Lookups scan the table
// by key, so an entry's position says nothing certain about its age.
void release(RewindEntry& e) {
    std::free(e.data);
    e = RewindEntry{};
}

// The entry a key goes to; `fresh` says whether it was not the key's before.
int choose(RewindRing* r, uint32_t key, bool* filled_free) {
    *filled_free = false;
    uint32_t index;
    if (rewind_ring_find(r, key, &index)) return int(index);
    if (r->count < r->capacity) {
        for (uint32_t i = 0; i < r->capacity; ++i) {
            // Entries dropped by key leave holes anywhere, so the search starts at next but covers
            // the whole table.
            const uint32_t at = (r->next + i) % r->capacity;
            if (!r->entries[at].used) {
                *filled_free = true;
                return int(at);
            }
        }
    }
    // With no hole left, the lowest key gives way: keys 30, 45 and 15 lose the 15, whatever their
    // places.
    int victim = -1;
    for (uint32_t i = 0; i < r->capacity; ++i) {
        const RewindEntry& e = r->entries[i];
        if (e.used && (victim < 0 || e.key <= r->entries[victim].key)) victim = int(i);
    }
    return victim;
}

// Puts a buffer under `key` in the entry chosen for it; what the entry held
// before (its buffer, possibly none) comes back in `old`.
bool store(RewindRing* r, uint32_t key, uint8_t* data, uint64_t size, uint64_t capacity, RewindEntry* old) {
    bool filled_free = false;
    const int at = choose(r, key, &filled_free);
    // On failure the caller still owns data, and old is not written.
    if (at < 0) return false;
    RewindEntry& e = r->entries[at];
    const bool same_key = e.used && e.key == key;
    *old = e;
    e = RewindEntry{1, key, data, size, capacity};
    // Replacing a key in place leaves both next and count as they were; an eviction moves next but
    // not count.
    if (!same_key) r->next = (uint32_t(at) + 1) % r->capacity;
    if (filled_free) ++r->count;
    return true;
}

}  // namespace

RewindRing* rewind_ring_create(uint32_t count) {
    if (count == 0) count = 40;
    if (count > 512) count = 512;
    // calloc leaves the spare empty, so the first capture starts without a buffer.
    auto* r = static_cast<RewindRing*>(std::calloc(1, sizeof(RewindRing)));
    if (!r) return nullptr;
    r->entries = static_cast<RewindEntry*>(std::calloc(count, sizeof(RewindEntry)));
    if (!r->entries) {
        std::free(r);
        return nullptr;
    }
    r->capacity = count;
    return r;
}

void rewind_ring_clear(RewindRing* r) {
    if (!r) return;
    for (uint32_t i = 0; i < r->capacity; ++i) release(r->entries[i]);
    release(r->spare);
    r->count = 0;
    r->next = 0;
}

void rewind_ring_free(RewindRing* r) {
    if (!r) return;
    rewind_ring_clear(r);
    std::free(r->entries);
    std::free(r);
}

bool rewind_capture(RewindRing* r, uint32_t key, RewindSerialize serialize, void* user) {
    if (!r || !serialize) return false;
    RewindEntry& s = r->spare;
    size_t size = 0;
    const bool ok = serialize(user, key, &s.data, &s.buffer_capacity, &size);
    // A failed or inconsistent result keeps the buffer as the spare for the next try; with no
    // buffer, its capacity must go back to 0.
    if (!ok || !s.data || size == 0 || s.buffer_capacity < size) {
        s.size = 0;
        if (!s.data) s.buffer_capacity = 0;
        return false;
    }
    RewindEntry old;
    if (!store(r, key, s.data, size, s.buffer_capacity, &old)) return false;
    // The image has moved into the ring, so the spare takes the buffer it displaced. Filling an
    // unused entry displaces none, and the next capture then starts with no buffer to reuse.
    s = RewindEntry{0, 0, old.data, 0, old.data ? old.buffer_capacity : 0};
    return true;
}

bool rewind_ring_put(RewindRing* r, uint32_t key, uint8_t* data, uint64_t size) {
    // The buffer is the ring's from here on, taken or not.
    if (!r || !data || size == 0) {
        std::free(data);
        return false;
    }
    RewindEntry old;
    const bool stored = store(r, key, data, size, size, &old);
    // One buffer is left over either way: the displaced one after storing, the new one otherwise.
    std::free(stored ? old.data : data);
    return stored;
}

bool rewind_ring_put_from(RewindRing* r, uint32_t key, RewindProduce produce, void* user) {
    if (!r || !produce) return false;
    uint8_t* data = nullptr;
    uint64_t size = 0;
    if (!produce(user, key, &data, &size)) {
        // A producer may fail after allocating, so its buffer is freed here.
        std::free(data);
        return false;
    }
    return rewind_ring_put(r, key, data, size);
}

bool rewind_ring_fetch(RewindRing* r, uint32_t key, RewindConsume consume, void* user) {
    uint32_t i;
    if (!consume || !rewind_ring_find(r, key, &i)) return false;
    // The consumer is given the ring's own buffer and must not free it.
    return consume(user, key, r->entries[i].data, r->entries[i].size);
}

namespace {
struct SnapshotJob {
    CpuState* cpu;
    uint32_t bios, entry;
};
bool serialize_snapshot(void* user, uint32_t, uint8_t** data, uint64_t* capacity, size_t* size) {
    auto* job = static_cast<SnapshotJob*>(user);
    return savestate_write_snapshot_reuse(job->cpu, job->bios, job->entry, data, capacity, size);
}
}  // namespace

bool rewind_capture_snapshot(RewindRing* r, uint32_t key, CpuState* cpu, uint32_t bios, uint32_t entry) {
    SnapshotJob job{cpu, bios, entry};
    return rewind_capture(r, key, serialize_snapshot, &job);
}

const uint8_t* rewind_ring_load(RewindRing* r, uint32_t key, size_t* size) {
    uint32_t i;
    if (!rewind_ring_find(r, key, &i)) return nullptr;
    if (size) *size = r->entries[i].size;
    return r->entries[i].data;
}

uint32_t rewind_ring_drop_newer(RewindRing* r, uint32_t key) {
    if (!r) return 0;
    uint32_t dropped = 0;
    for (uint32_t i = 0; i < r->capacity; ++i) {
        // The key itself stays. next needs no change, as choose looks past it for holes.
        if (r->entries[i].used && r->entries[i].key > key) {
            release(r->entries[i]);
            --r->count;
            ++dropped;
        }
    }
    return dropped;
}

uint32_t rewind_ring_capacity(const RewindRing* r) { return r ? r->capacity : 0; }
uint32_t rewind_ring_count(const RewindRing* r) { return r ? r->count : 0; }

bool rewind_ring_find(const RewindRing* r, uint32_t key, uint32_t* index) {
    if (!r) return false;
    for (uint32_t i = 0; i < r->capacity; ++i) {
        if (r->entries[i].used && r->entries[i].key == key) {
            // index is left alone when the key is missing, so callers must test the result.
            if (index) *index = i;
            return true;
        }
    }
    return false;
}

bool rewind_ring_drop(RewindRing* r, uint32_t key) {
    uint32_t i;
    if (!rewind_ring_find(r, key, &i)) return false;
    release(r->entries[i]);
    --r->count;
    return true;
}

uint32_t rewind_ring_oldest_key(const RewindRing* r) {
    bool any = false;
    uint32_t k = 0;
    // any is needed because k starts at 0, which no unsigned key is below. An empty or null ring
    // also gives 0, which can be a real key too.
    for (uint32_t i = 0; r && i < r->capacity; ++i)
        if (r->entries[i].used && (!any || r->entries[i].key < k)) k = r->entries[i].key, any = true;
    return k;
}

uint32_t rewind_ring_newest_key(const RewindRing* r) {
    uint32_t k = 0;
    for (uint32_t i = 0; r && i < r->capacity; ++i)
        if (r->entries[i].used && r->entries[i].key > k) k = r->entries[i].key;
    return k;
}
