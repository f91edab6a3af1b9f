// The R3000A's write buffer: a store leaves the CPU at once and waits in a
// four-entry queue for the bus. Stores to the scratchpad drain without
// holding anything up, a store to RAM is charged its write where it is made
// (kRamWriteWait, core/mem/access_time.h); a store to a device, the ROM or an expansion
// region keeps the bus for the memory controller's write time
// (bus_device_store_wait). The CPU stalls on a store only when the queue is
// full, and a load waits until the queued stores are done, since reads wait
// for the buffer to empty. While stores are queued, loads leave the inline
// RAM paths (kBusWatchWriteBuffer) so both engines see the wait.
#pragma once

#include <cstdint>

struct WriteBuffer {
    uint64_t done[4];   // completion cycles, oldest at `head`
    uint32_t head;
    uint32_t count;
};
extern WriteBuffer write_buffer;

// No store is queued: a load has nothing to wait for.
inline bool write_buffer_empty() { return write_buffer.count == 0; }

// A guest store at physical address `phys` at cycle `now`: the cycles the
// CPU stalls because the queue is full (usually 0).
uint32_t write_buffer_store(uint32_t phys, uint32_t width, uint64_t now);

// A guest load at cycle `now`: the cycles it waits for the queued stores.
// The queue is empty afterwards.
uint32_t write_buffer_load_wait(uint64_t now);

void write_buffer_reset();

// The queue as a save-state record: u32 stores queued, then for each of the
// four entries, oldest first, u32 cycles from `now` until that store is
// done (0 for an unused entry). A record holds only what a live queue can:
// at most four stores, each done after the one before it and no further
// ahead than four of the slowest stores take.
inline constexpr uint32_t kWriteBufferRecordBytes = 20;
void write_buffer_save(uint8_t* out, uint64_t now);
bool write_buffer_record_valid(const uint8_t* in);
void write_buffer_restore(const uint8_t* in, uint64_t now);
