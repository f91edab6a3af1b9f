// The guest event ring and the device IRQ trace.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

inline constexpr uint64_t kGuestEventRingSize = 65536;
inline constexpr uint64_t kDevtraceRingSize = 1048576;

struct GuestEventRecord {
    uint64_t seq;
    uint64_t cycle;
    uint32_t store_pc;
    uint32_t func;
    uint32_t overlay;
    uint32_t i_stat;
    uint32_t i_mask;
    uint32_t aux;
    uint16_t kind;
    uint8_t mode;  // 1 static, 2 native overlay, 3 interpreter
    uint8_t detail;
};

struct DevtraceRecord {
    uint64_t seq;
    uint64_t cycle;
    uint32_t frame;
    uint32_t source;
    uint32_t detail;
};

void event_ring_record(uint32_t kind, uint32_t detail, uint32_t aux);
void event_ring_record_noaux(uint32_t kind, uint32_t detail);
void event_ring_clear();
uint64_t event_ring_total();
const GuestEventRecord* event_ring_get(uint64_t n);  // null when not kept
const char* event_kind_name(uint32_t kind);
const char* event_mode_name(uint32_t mode);
int event_ring_format(const GuestEventRecord& r, char* out, size_t size);
// Writes the kept records as a JSON array; the number written, -1 without a file.
long event_ring_dump(std::FILE* f);
// The last `window` records (256 when <= 0, at most the ring) as {"total","events"}.
void event_ring_json(char* buffer, size_t size, int window);

void devtrace_record(uint32_t source_line, uint32_t detail);
void devtrace_enable(bool on);
bool devtrace_enabled();
void devtrace_clear();
uint64_t devtrace_count();
const char* devtrace_source_name(uint32_t line);
size_t devtrace_window(DevtraceRecord* out, size_t n);
