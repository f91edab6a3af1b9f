/*
 * Models the delay of queued stores as a ring of completion times, oldest at the head; the stored
 * data is not held. Each store starts once the one before it is done, so the times never fall from
 * head to tail. The caller is told to wait only when the ring is full or when a load drains it.
 */
#include "core/mem/write_buffer.h"

#include <cstring>

#include "core/mem/access_time.h"
#include "core/mem/bus.h"

WriteBuffer write_buffer{};

namespace {
constexpr uint32_t kEntries = sizeof(WriteBuffer::done) / sizeof(WriteBuffer::done[0]);
// A wait longer than this comes from a clock that moved back (a state was
// loaded), not from queued stores: four of the slowest stores take less.
constexpr uint64_t kStaleWait = 4096;

WriteBuffer& wb = write_buffer;

void retire(uint64_t now) {
    while (wb.count != 0 && wb.done[wb.head] <= now) {
        wb.head = (wb.head + 1) % kEntries;
        --wb.count;
    }
}

// Zero when empty, so the next store starts at the current time.
uint64_t last_done() { return wb.count ? wb.done[(wb.head + wb.count - 1) % kEntries] : 0; }
}  // namespace

void write_buffer_reset() {
    wb = {};
    bus_watch_set(kBusWatchWriteBuffer, false);
}

uint32_t write_buffer_store(uint32_t phys, uint32_t width, uint64_t now) {
    const uint32_t t = bus_device_store_wait(phys, width);
    if (t == 0) return 0;
    if (wb.count != 0 && last_done() > now + kStaleWait) wb = {};
    retire(now);
    uint32_t stall = 0;
    if (wb.count == kEntries) {
        // The head survived retire, so it lies after now and the subtraction cannot wrap; moving
        // now up to it frees at least one slot.
        stall = static_cast<uint32_t>(wb.done[wb.head] - now);
        now += stall;
        retire(now);
    }
    // With an empty ring, a store at 100 with t 20 ends at 120; another at 105 starts at 120 and
    // ends at 140.
    const uint64_t start = last_done() > now ? last_done() : now;
    wb.done[(wb.head + wb.count) % kEntries] = start + t;
    ++wb.count;
    bus_watch_set(kBusWatchWriteBuffer, true);
    return stall;
}

uint32_t write_buffer_load_wait(uint64_t now) {
    if (wb.count == 0) return 0;
    const uint64_t end = last_done();
    write_buffer_reset();
    return end > now && end - now <= kStaleWait ? static_cast<uint32_t>(end - now) : 0;
}

namespace {
void put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
uint32_t get32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
}  // namespace

void write_buffer_save(uint8_t* out, uint64_t now) {
    std::memset(out, 0, kWriteBufferRecordBytes);
    // A queue left from before the clock moved back holds nothing (as the
    // next store would find); stores done by `now` have left it.
    if (wb.count == 0 || last_done() > now + kStaleWait) return;
    uint32_t kept = 0;
    for (uint32_t i = 0; i < wb.count; ++i) {
        const uint64_t done = wb.done[(wb.head + i) % kEntries];
        // Times are saved relative to now, so a restore can rebase them on another clock value.
        if (done > now) put32(out + 4 + 4 * kept++, static_cast<uint32_t>(done - now));
    }
    put32(out, kept);
}

bool write_buffer_record_valid(const uint8_t* in) {
    const uint32_t count = get32(in);
    if (count > kEntries) return false;
    uint32_t before = 0;
    for (uint32_t i = 0; i < kEntries; ++i) {
        const uint32_t left = get32(in + 4 + 4 * i);
        if (i >= count) {
            if (left != 0) return false;
            continue;
        }
        // Pending times must be above zero and in queue order; equal neighbours pass.
        if (left == 0 || left < before || left > kStaleWait) return false;
        before = left;
    }
    return true;
}

// Expects a record that write_buffer_record_valid accepted, since the count is used here as the
// loop bound.
void write_buffer_restore(const uint8_t* in, uint64_t now) {
    wb = {};
    wb.count = get32(in);
    for (uint32_t i = 0; i < wb.count; ++i) wb.done[i] = now + get32(in + 4 + 4 * i);
    bus_watch_set(kBusWatchWriteBuffer, wb.count != 0);
}
