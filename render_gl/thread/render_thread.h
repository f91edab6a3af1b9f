// The render ring and the render thread: with threading on, the emulation
// thread packs every OpenGL operation into a record of one ring, and one
// render thread, which owns the OpenGL context, replays the records. The
// emulation thread borrows the context back (the ring drained, the render
// thread parked) whenever it must call OpenGL itself; a borrow lasts until
// the next VBlank hand-over gives it back.
//
// One producer (the emulation thread), one consumer (the render thread).
// This file knows nothing of OpenGL: the context is made current and the
// records are applied through the callbacks of RenderThreadConfig.
#pragma once

#include <cstddef>
#include <cstdint>

// 16 bytes at a 16-byte aligned ring offset; the payload follows.
struct RenderRingRecordHeader {
    uint32_t record_bytes;   // header + payload rounded up to 16
    int16_t type;            // 1..42; 0 a wrap record or a frame fence
    uint16_t flags;          // bits 0-3 widescreen tag; bit 15 frame fence
    uint32_t payload_bytes;  // what the writer asked for
    uint32_t sequence;       // 0 in wrap records
};
static_assert(sizeof(RenderRingRecordHeader) == 16, "ring record header");

constexpr uint16_t kRenderRingFenceFlag = 0x8000;
constexpr uint64_t kRenderRingMinBytes = 1ull << 20;

struct RenderThreadConfig {
    uint64_t ring_bytes;       // a power of two, at least 1 MiB
    int32_t frames_in_flight;  // below 2 becomes 1
    void (*execute)(void* user, const RenderRingRecordHeader* header, const uint8_t* payload, uint64_t ring_offset);
    void (*make_current)(void* user, int32_t acquire);
    void* user;
    // Called on the render thread once its deadline (monotonic ns) has come;
    // returns the next deadline, 0 for none. May be null.
    uint64_t (*periodic)(void* user, uint64_t now_ns);
};

struct RenderThreadStats {
    uint64_t records_committed;
    uint64_t bytes_committed;
    uint64_t frames_submitted;
    uint64_t frames_completed;
    uint64_t borrows;
    uint64_t returns;
    uint64_t refusals;
    uint64_t frame_waits;
    uint64_t space_waits;
    uint64_t frame_wait_ns;
    uint64_t space_wait_ns;
    uint64_t borrow_wait_ns;
    uint64_t render_busy_ns;
    uint64_t render_idle_ns;
    uint64_t high_water_bytes;
    int32_t frames_in_flight;
    int32_t running;
    int32_t borrowed;
};

// One borrow: the frames submitted when it was taken, how long it took, and
// its label (copied: the caller's text need not outlive the call).
struct RenderBorrowLogEntry {
    uint64_t frame;
    uint64_t wait_ns;
    char label[32];
};

// ---- ring (emulation thread unless noted) ----
// Opens a reservation and returns where its payload goes; null when type is
// 0, the render thread does not run, a reservation is open, or the record
// would exceed half the ring (counted as a refusal).
uint8_t* render_ring_reserve(int32_t type, int32_t flags, uint64_t payload_bytes);
void render_ring_commit();
// Ends one emulated frame: a frame fence, then the frames-in-flight limit.
void render_ring_end_frame();
// Frames submitted but not completed, minus the one being worked on; >= 0.
// Any thread.
int64_t render_ring_frames_queued();
// Blocks until the render thread has consumed everything written so far.
void render_ring_drain();
// Every wait of the producer, for room or for frames. Any thread.
int64_t render_ring_producer_stalls();

// ---- render thread ----
int32_t render_thread_start(const RenderThreadConfig* config);
void render_thread_stop();
int32_t render_thread_running();
// Takes the context for the emulation thread (label may be null: "?").
void render_context_borrow(const char* label);
void render_context_return();
void render_thread_stats(RenderThreadStats* out);
// Up to max entries, newest first; the count copied.
int32_t render_context_borrow_log(RenderBorrowLogEntry* out, int32_t max);
uint64_t render_thread_idle_ns();
int32_t gl_on_render_thread();
int32_t gl_context_borrowed();
uint64_t gl_monotonic_ns();
// On the render thread only: pulls the periodic deadline to deadline_ns
// when none is set or it is earlier.
void render_thread_pull_periodic(uint64_t deadline_ns);
