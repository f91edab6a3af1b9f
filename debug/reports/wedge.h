// Telling kinds of guest stalls apart: a latch that keeps one stall event
// until it resolves (and stops reporting a class of events that keeps
// failing to), small sets of distinct values, and the classification of a
// series of progress samples. A freeze dump written by the fatal halt
// always carries the fixed kind 4 ("fatal").
#pragma once

#include <cstdint>

enum WedgeKind : uint32_t {
    kWedgeNone = 0,
    kWedgeNoProgress = 1,   // the first counter did not advance
    kWedgeSpinning = 2,     // the second counter ran far ahead of the first
    kWedgeCrawling = 3,     // the first counter barely advanced
    kWedgeFatal = 4,
    kWedgeLooping = 5,      // every sample in the same place
};

struct WedgeLatch {
    bool latched;
    uint32_t type;           // 1, 2, 3 or 5 while latched
    uint32_t ticks;          // ticks since the latch
    bool type1_overrode;     // a type-1 event already replaced a latched other type
    bool suppress_type1, suppress_other;
    uint32_t failures_type1, failures_other;
    uint64_t successes, failures, suppressed;
};

// Type 0 is a tick (a latch lets go after 20); types 1, 2, 3 and 5 latch.
// 1 when a new latch was taken and its class is not suppressed.
int wedge_latch_event(WedgeLatch* latch, uint32_t type, bool skip);
// Ends a latch: a resolved one suppresses its class from then on, as do
// three unresolved ones.
void wedge_latch_resolve(WedgeLatch* latch, bool resolved);

struct WedgeDistinct {
    uint32_t values[8];
    uint32_t count;
    bool overflow;
};
// Adds a value not yet in the set; true once a ninth distinct value came.
bool wedge_distinct_insert(WedgeDistinct* set, uint32_t value);
// Reads indices max(from, floor) .. to-1 and collects the distinct values
// of the successful reads (at most 8; the scan stops at a ninth). The
// number collected, or -1 when no read gave a value.
using WedgeReader = bool (*)(uint32_t index, uint32_t* value);
int wedge_distinct_scan(uint32_t from, uint32_t to, uint32_t floor, WedgeReader reader, WedgeDistinct* out);

// One 32-byte progress sample: two counters and where the guest was.
struct WedgeSample {
    uint64_t first;    // e.g. instructions or frames
    uint64_t second;   // e.g. polls
    uint32_t where[3];  // e.g. pc, ra, the current function
    uint32_t reserved;
};
static_assert(sizeof(WedgeSample) == 32);
using WedgePredicate = bool (*)(const WedgeSample* samples, uint32_t count);
uint32_t wedge_classify(const WedgeSample* samples, uint32_t count, uint32_t limit, WedgePredicate predicate);
