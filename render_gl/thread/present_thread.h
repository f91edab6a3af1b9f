// The present thread: takes the buffer swap off the thread that draws. The
// drawing thread renders each finished frame into one of 2 to 4 slot images,
// fences it and queues the slot; the present thread, on a context that
// shares objects with the drawing one, waits for the fence on the GPU,
// blits the slot to the window and swaps. The drawing thread blocks only
// when every slot is queued or being presented. This file knows nothing of
// OpenGL: the callbacks of PresentThreadConfig do the GPU work.
#pragma once

#include <cstddef>
#include <cstdint>

struct PresentThreadConfig {
    int32_t slot_count;  // 2..4
    int32_t reserved;    // 0
    int32_t (*acquire)(void* user, int32_t on);                    // 1 = success
    uint64_t (*present)(void* user, int32_t slot, uint64_t sync);  // a value kept with the slot
    void (*release)(void* user, uint64_t value);                   // may be null
    void* user;
};

struct PresentThreadStats {
    uint64_t submits;
    uint64_t presents;
    uint64_t waits;  // submits that had to wait for a free slot
    uint64_t wait_ns;
    uint64_t swap_ns_total;
    uint64_t swap_ns_max;
    int32_t slot_count;
    int32_t queued_high;
};

// 1 when the thread runs and its acquire succeeded.
int32_t present_thread_start(const PresentThreadConfig* config);
// Presents every queued slot, releases the slots' values and joins.
void present_thread_stop();
// Queues the current slot with its fence; returns the next slot to draw
// into, or -1 when the thread does not run. out_value receives the value the
// present callback left with that slot (else it is released); out_wait_ns
// the time spent waiting for it. Both are set to 0 first.
int32_t present_thread_submit(uint64_t sync, uint64_t* out_value, uint64_t* out_wait_ns);
// Blocks until no slot is queued or being presented.
void present_thread_wait_idle();
void present_thread_stats(PresentThreadStats* out);
int32_t present_thread_running();
int32_t present_thread_current_slot();
// wanted becomes 0 or 1; slots is clamped to 2..4.
void present_thread_configure(int32_t wanted, int32_t slots);
int32_t present_thread_wanted();
int32_t present_thread_slots_wanted();
// The statistics as one JSON member ("present_thread":{...}); `active` is
// the threaded set-up's flag. The formatter's count.
int present_thread_stats_json(char* buffer, size_t size, int active);
