// The guest event ring (interrupt delivery and gating, I_STAT changes, DMA
// kicks and completions, scheduler enqueues and dequeues; always on) and the
// device IRQ trace (every interrupt request a device line raised, while
// enabled). Both are written on the emulation thread by the devices.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/time/clock.h"
#include "core/time/irq.h"
#include "debug/rings/event_rings.h"
#include "debug/instruments/host_clock.h"
#include "debug/neighbours.h"

namespace {

GuestEventRecord events[kGuestEventRingSize];
// Counts all records since the last clear and is also the next sequence number. The ring size is a
// power of two, so masking this number gives the slot.
uint64_t event_total = 0;

DevtraceRecord* devtrace = nullptr;  // 32 MiB, allocated when first enabled
uint64_t devtrace_total = 0;
bool devtrace_on = false;

}  // namespace

// The caller supplies only kind, detail and aux; the rest is taken from global state at the moment
// of the call. To show the state before a change, the call has to come before it.
void event_ring_record(uint32_t kind, uint32_t detail, uint32_t aux) {
    const uint64_t n = event_total++;
    GuestEventRecord& r = events[n & (kGuestEventRingSize - 1)];
    r.seq = n;
    r.cycle = sched_current_cycle();
    r.store_pc = last_store_pc;
    r.func = current_func;
    r.overlay = 0;  // no native overlay code runs in this build
    r.i_stat = irq_ctl.i_stat;
    r.i_mask = irq_ctl.i_mask;
    r.aux = aux;
    r.kind = static_cast<uint16_t>(kind);
    r.mode = dbg_interp_active ? 3 : 1;
    // Only the low 8 bits survive: a detail of 0x123 is kept as 0x23. A wider value belongs in
    // aux.
    r.detail = static_cast<uint8_t>(detail);
}

void event_ring_record_noaux(uint32_t kind, uint32_t detail) { event_ring_record(kind, detail, 0); }

void event_ring_clear() {
    event_total = 0;
    std::memset(events, 0, sizeof events);
}

uint64_t event_ring_total() { return event_total; }

const GuestEventRecord* event_ring_get(uint64_t n) {
    // With 70000 events recorded, 4464 to 69999 are still held and 4463 gives null. The first test
    // has to come first, since the subtraction would wrap for an n beyond the total.
    if (n >= event_total || event_total - n > kGuestEventRingSize) return nullptr;
    // Points into the ring itself, so the record changes once 65536 later events have been written
    // or the ring is cleared.
    return &events[n & (kGuestEventRingSize - 1)];
}

const char* event_kind_name(uint32_t kind) {
    static const char* const names[] = {"NONE",     "IRQ_DELIVER", "IRQ_GATE", "ISTAT_RAISE", "ISTAT_CHANGE", "DMA_KICK",
                                        "DMA_DONE", "MODE",        "DMA_SCHED", "ENQ",        "DEQ"};
    // A kind above 10 reads as "NONE", the same as kind 0.
    return kind <= 10 ? names[kind] : "NONE";
}

const char* event_mode_name(uint32_t mode) {
    return mode == 1 ? "static" : mode == 2 ? "native" : mode == 3 ? "interp" : "UNKNOWN";
}

int event_ring_format(const GuestEventRecord& r, char* out, size_t size) {
    // The result is that of snprintf: the full length the text needs, which can be larger than
    // what was stored when size is too small.
    return std::snprintf(out, size,
                         "{\"seq\":%llu,\"cycle\":%llu,\"kind\":\"%s\",\"mode\":\"%s\",\"pc\":\"0x%08X\","
                         "\"func\":\"0x%08X\",\"ovl\":\"0x%08X\",\"istat\":\"0x%08X\",\"imask\":\"0x%08X\","
                         "\"detail\":%u,\"aux\":\"0x%08X\"}",
                         static_cast<unsigned long long>(r.seq), static_cast<unsigned long long>(r.cycle),
                         event_kind_name(r.kind), event_mode_name(r.mode), r.store_pc, r.func, r.overlay, r.i_stat,
                         r.i_mask, r.detail, r.aux);
}

long event_ring_dump(std::FILE* f) {
    if (!f) return -1;
    // Once the ring has wrapped, the dump starts at the oldest record still held, so the sequence
    // numbers in it need not begin at 0.
    const uint64_t from = event_total > kGuestEventRingSize ? event_total - kGuestEventRingSize : 0;
    std::fputs("[", f);
    char line[512];
    for (uint64_t n = from; n < event_total; ++n) {
        event_ring_format(events[n & (kGuestEventRingSize - 1)], line, sizeof line);
        if (n > from) std::fputs(",\n", f);
        std::fputs(line, f);
    }
    std::fputs("]\n", f);
    return static_cast<long>(event_total - from);
}

void devtrace_record(uint32_t source_line, uint32_t detail) {
    if (!devtrace_on || !devtrace) return;
    const uint64_t n = devtrace_total++;
    DevtraceRecord& r = devtrace[n & (kDevtraceRingSize - 1)];
    r.seq = n;
    r.cycle = sched_current_cycle();
    r.frame = static_cast<uint32_t>(host_frame_counter());
    r.source = source_line;
    r.detail = detail;
}

void devtrace_enable(bool on) {
    // Allocated once and kept when tracing is switched off, so the records taken so far can still
    // be read. If the allocation fails, the trace simply stays off, which devtrace_enabled()
    // shows.
    if (on && !devtrace) devtrace = new (std::nothrow) DevtraceRecord[kDevtraceRingSize]();
    devtrace_on = on && devtrace;
}

bool devtrace_enabled() { return devtrace_on; }

// Leaves the on/off switch as it is; a running trace goes on from sequence number 0.
void devtrace_clear() {
    devtrace_total = 0;
    if (devtrace) std::memset(static_cast<void*>(devtrace), 0, sizeof(DevtraceRecord) * kDevtraceRingSize);
}

uint64_t devtrace_count() { return devtrace_total; }

const char* devtrace_source_name(uint32_t line) {
    static const char* const names[] = {"vblank", "gpu", "cdrom", "dma", "timer0", "timer1",
                                        "timer2", "sio0", "sio1", "spu", "pio"};
    return line <= 10 ? names[line] : "?";
}

// Copies the newest n records, oldest first: with 100 recorded and n = 10, out receives 90 to 99.
// The result can be smaller than n, and only that many elements of out are written.
size_t devtrace_window(DevtraceRecord* out, size_t n) {
    if (!devtrace || !out) return 0;
    uint64_t count = devtrace_total < kDevtraceRingSize ? devtrace_total : kDevtraceRingSize;
    if (n < count) count = n;
    const uint64_t from = devtrace_total - count;
    for (uint64_t i = 0; i < count; ++i) out[i] = devtrace[(from + i) & (kDevtraceRingSize - 1)];
    return static_cast<size_t>(count);
}

void event_ring_json(char* buffer, size_t size, int window) {
    if (!buffer || size == 0) return;
    const uint64_t w = window <= 0 ? 256 : uint64_t(window);
    // Only the last ring-full of records exists: a wider window is cut to it.
    const uint64_t kept = event_total < kGuestEventRingSize ? event_total : kGuestEventRingSize;
    // Cutting the window to what is kept also keeps this subtraction from going below zero when
    // few events exist.
    const uint64_t from = event_total - (w < kept ? w : kept);
    int n = std::snprintf(buffer, size, "{\"total\":%llu,\"events\":[", static_cast<unsigned long long>(event_total));
    // snprintf reports the length it wanted, not the length it wrote, so the position is held to
    // the last byte of the buffer. Otherwise size - pos would wrap on the next call.
    size_t pos = n > 0 ? std::min(size_t(n), size - 1) : 0;
    char line[512];
    // The 600 bytes held back cover one more comma, a line of up to 511 characters and the closing
    // "]}" with its terminator, so no record is cut in half. Records go in oldest first, so a
    // small buffer loses the newest ones of the window.
    for (uint64_t seq = from; seq < event_total && pos + 600 < size; ++seq) {
        const int len = event_ring_format(events[seq & (kGuestEventRingSize - 1)], line, sizeof line);
        if (len <= 0) continue;
        n = std::snprintf(buffer + pos, size - pos, "%s%s", seq > from ? "," : "", line);
        if (n > 0) pos = std::min(pos + size_t(n), size - 1);
    }
    std::snprintf(buffer + pos, size - pos, "]}");
}
