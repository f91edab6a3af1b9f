#include "core/mem/write_buffer.h"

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
        stall = static_cast<uint32_t>(wb.done[wb.head] - now);
        now += stall;
        retire(now);
    }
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
