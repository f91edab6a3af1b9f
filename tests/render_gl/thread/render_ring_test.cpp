// The render ring and the render thread without OpenGL: a recording execute
// callback checks every record's bytes, and the make-current callback checks
// that the "context" is never current on two threads at once. These tests
// also run under ThreadSanitizer (test_render_ring_tsan).
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "render_gl/thread/render_thread.h"

namespace {

// Written by the callbacks on the render thread and read by the test thread, so what a test reads
// while the thread runs is atomic; the plain members need the queue empty or the thread stopped.
struct Seen {
    std::atomic<uint64_t> records{0}, bad{0}, wraps_seen{0};
    std::atomic<int> holders{0}, overlaps{0}, acquires{0};
    std::vector<uint64_t> offsets;          // render thread only, read after stop
    std::vector<uint32_t> sizes;
    std::atomic<int> gate_closed{0};        // execute waits while set
    std::atomic<int> in_execute{0};
    std::atomic<int> periodic_calls{0};
    // Not atomic: a test changes it only while no record is queued or running.
    bool pull_periodic = false;
};
// The callbacks ignore their void* argument and reach the log through this pointer, so it has to
// name a live Seen for as long as the render thread runs.
Seen* seen = nullptr;

// Payload byte i of a record with sequence s is (s * 7 + i) & 0xFF.
void fill(uint8_t* p, uint64_t n, uint32_t seq) {
    // The cast keeps the low byte: sequence 40 gives 280 for byte 0, stored as 24. The check in
    // execute sums in 32 bits instead of 64, which leaves that byte the same.
    for (uint64_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(seq * 7 + i);
}

void execute(void*, const RenderRingRecordHeader* h, const uint8_t* payload, uint64_t offset) {
    seen->in_execute.store(1);
    while (seen->gate_closed.load() != 0) std::this_thread::yield();
    // The expected size is 16 bytes of header plus the payload, rounded up to 16: payload 17 gives
    // 48 & ~15 = 48, payload 0 gives 31 & ~15 = 16. Widened to 64 bits first, so that a huge
    // payload cannot wrap the sum.
    if (h->record_bytes != ((uint64_t{h->payload_bytes} + 31) & ~uint64_t{15}) || h->type < 1 || h->type > 42)
        seen->bad++;
    for (uint32_t i = 0; i < h->payload_bytes; ++i)
        if (payload[i] != static_cast<uint8_t>(h->sequence * 7 + i)) {
            seen->bad++;
            // One wrong byte is enough; a damaged payload counts once, not once per byte.
            break;
        }
    seen->offsets.push_back(offset);
    seen->sizes.push_back(h->record_bytes);
    seen->records++;
    if (seen->pull_periodic) render_thread_pull_periodic(gl_monotonic_ns());
}

// Called for the caller's side as well as the render thread's. fetch_add returns the count before
// the call, so anything but 0 on an acquire means that the other side had not yet let go.
void make_current(void*, int32_t acquire) {
    if (acquire) {
        if (seen->holders.fetch_add(1) != 0) seen->overlaps++;
        seen->acquires++;
    } else {
        seen->holders.fetch_sub(1);
    }
}

uint64_t periodic(void*, uint64_t) {
    seen->periodic_calls++;
    return 0;
}

class RenderRing : public ::testing::Test {
protected:
    Seen s;
    void SetUp() override {
        seen = &s;
        s.holders = 1;  // the caller holds the context before the start
    }
    // Runs after tests that stopped the thread themselves too, so a second stop must do no harm.
    // It comes before s is destroyed, which the callbacks still use.
    void TearDown() override { render_thread_stop(); }
    bool start(uint64_t bytes = 1u << 20, int frames = 2) {
        const RenderThreadConfig c{bytes, frames, execute, make_current, nullptr, periodic};
        return render_thread_start(&c) == 1;
    }
    // Reserve, fill, commit. The reserve has already written the header, 16 bytes before the
    // payload, and the pattern needs its sequence. The fill must come before the commit, after
    // which the render thread may execute the record. False means that the reserve was refused.
    static bool put(int type, uint64_t payload) {
        uint8_t* p = render_ring_reserve(type, 0, payload);
        if (p == nullptr) return false;
        const auto* h = reinterpret_cast<const RenderRingRecordHeader*>(p - 16);
        fill(p, payload, h->sequence);
        render_ring_commit();
        return true;
    }
};

TEST_F(RenderRing, StartRefusesBadConfigurationsAndReserveNeedsARunningThread) {
    EXPECT_EQ(render_ring_reserve(1, 0, 4), nullptr);
    EXPECT_EQ(render_thread_start(nullptr), 0);
    // Half the 1 MiB that start() uses, and a size just above it that is no power of two.
    for (uint64_t bytes : {uint64_t{1} << 19, (uint64_t{1} << 20) + 16}) {
        const RenderThreadConfig c{bytes, 2, execute, make_current, nullptr, nullptr};
        EXPECT_EQ(render_thread_start(&c), 0) << bytes;
    }
    const RenderThreadConfig no_exec{1u << 20, 2, nullptr, make_current, nullptr, nullptr};
    EXPECT_EQ(render_thread_start(&no_exec), 0);
    ASSERT_TRUE(start());
    EXPECT_FALSE(start());  // already running
    RenderThreadStats st{};
    render_thread_stats(&st);
    // The reserve refused before the start does not show in this count.
    EXPECT_EQ(st.refusals, 0u);
    EXPECT_EQ(render_ring_reserve(0, 0, 4), nullptr);
}

TEST_F(RenderRing, RecordSizesAndRefusalsAreComputedIn64Bits) {
    ASSERT_TRUE(start(32u << 20));
    struct Case {
        uint64_t payload;
        uint32_t record;
    };
    // The ring is 32 MiB and a record may take half of it: 16777200 + 16 is exactly 16 MiB, the
    // largest that passes. One payload byte more rounds up to 16777232 and is refused below. In 32
    // bits, 0xFFFFFFF0 + 31 would wrap to 15 and look like an empty record.
    for (const Case c : {Case{0, 16}, Case{1, 32}, Case{16, 32}, Case{17, 48}, Case{16777200, 16u << 20}}) {
        uint8_t* p = render_ring_reserve(3, 0, c.payload);
        ASSERT_NE(p, nullptr) << c.payload;
        RenderRingRecordHeader h{};
        std::memcpy(&h, p - 16, 16);
        EXPECT_EQ(h.record_bytes, c.record) << c.payload;
        EXPECT_EQ(h.payload_bytes, c.payload);
        fill(p, c.payload, h.sequence);
        render_ring_commit();
    }
    // Above half the ring, and payloads that a 32-bit sum would wrap small.
    for (uint64_t huge : {uint64_t{16777201}, uint64_t{0xFFFFFFF0}, uint64_t{0xFFFFFFFF}, uint64_t{1} << 40})
        EXPECT_EQ(render_ring_reserve(3, 0, huge), nullptr) << huge;
    render_ring_drain();
    RenderThreadStats st{};
    render_thread_stats(&st);
    EXPECT_EQ(st.refusals, 4u);
    EXPECT_EQ(st.records_committed, 5u);
    EXPECT_EQ(s.bad.load(), 0u);
}

TEST_F(RenderRing, SecondReserveBeforeCommitIsRefusedAndTheFirstStaysOpen) {
    ASSERT_TRUE(start());
    uint8_t* first = render_ring_reserve(2, 0, 8);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(render_ring_reserve(2, 0, 8), nullptr);
    // The refused reserve must not have touched the first record's header: its sequence still has
    // to match the bytes that execute checks.
    fill(first, 8, reinterpret_cast<const RenderRingRecordHeader*>(first - 16)->sequence);
    render_ring_commit();
    render_ring_commit();  // nothing open: nothing happens
    render_ring_drain();
    EXPECT_EQ(s.records.load(), 1u);
    EXPECT_EQ(s.bad.load(), 0u);
}

TEST_F(RenderRing, RecordsEndingAtTheBufferEndNeedNoWrapAndOthersWrap) {
    ASSERT_TRUE(start());
    const uint64_t size = 1u << 20;
    // Three records fill the buffer exactly: the next starts at offset 0.
    ASSERT_TRUE(put(1, size / 4 - 16));
    ASSERT_TRUE(put(1, size / 4 - 16));
    ASSERT_TRUE(put(1, size / 2 - 16));
    ASSERT_TRUE(put(1, 100));
    // 112 + a record that does not fit before the end: wrapped to offset 0.
    ASSERT_TRUE(put(1, size / 2 - 16));
    ASSERT_TRUE(put(1, size / 2 - 16));
    render_ring_drain();
    // The offsets are a plain vector filled on the render thread, so they are compared only after
    // the stop.
    render_thread_stop();
    // Payload 100 makes a record of 128 bytes, so the fifth record runs from 128 to 524416. That
    // leaves 524160 bytes before the end, too few for the sixth's 524288, which goes to offset 0
    // once the space there is free.
    const std::vector<uint64_t> want = {0, size / 4, size / 2, 0, 128, 0};
    EXPECT_EQ(s.offsets, want);
    EXPECT_EQ(s.bad.load(), 0u);
}

TEST_F(RenderRing, OneFrameInFlightBlocksTheSecondFrameEnd) {
    // A limit of 0 frames is raised to 1, as frames_in_flight shows at the end.
    ASSERT_TRUE(start(1u << 20, 0));
    // Closed before the producer starts, so that the first record cannot finish and its frame
    // stays in flight.
    s.gate_closed = 1;
    std::thread producer([] {
        ASSERT_TRUE(put(1, 4));
        render_ring_end_frame();  // 1 - 0 <= 1: goes on
        ASSERT_TRUE(put(1, 4));
        render_ring_end_frame();  // 2 - 0 > 1: waits for the first fence
    });
    // The wait is counted before the producer blocks, the stall after it.
    RenderThreadStats st{};
    for (render_thread_stats(&st); st.frame_waits == 0; render_thread_stats(&st)) std::this_thread::yield();
    EXPECT_EQ(render_ring_frames_queued(), 1);
    s.gate_closed = 0;
    producer.join();
    EXPECT_EQ(render_ring_producer_stalls(), 1);
    render_thread_stats(&st);
    EXPECT_EQ(st.frame_waits, 1u);
    EXPECT_EQ(st.frames_submitted, 2u);
    // The second frame may or may not be finished by now, so only the first is certain.
    EXPECT_GE(st.frames_completed, 1u);
    EXPECT_EQ(st.frames_in_flight, 1);
}

TEST_F(RenderRing, BorrowWaitsForQueuedRecordsParksTheThreadAndLogsCopiedLabels) {
    ASSERT_TRUE(start());
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(put(5, 64));
    char label[16] = "vram_read";
    render_context_borrow(label);
    // The log must hold its own copy: the caller's buffer may change as soon as the borrow
    // returns.
    std::strcpy(label, "overwritten");
    EXPECT_EQ(s.records.load(), 50u);  // everything ran before the borrow
    EXPECT_EQ(gl_context_borrowed(), 1);
    render_context_borrow("second");  // already borrowed: nothing
    // While borrowed, frames end without fences and count as completed.
    render_ring_end_frame();
    render_ring_end_frame();
    EXPECT_EQ(render_ring_frames_queued(), 0);
    render_context_return();
    render_context_borrow(nullptr);
    render_context_return();
    RenderBorrowLogEntry log[4];
    // Newest first: the null label, logged as "?", comes before "vram_read". The nested "second"
    // left no entry and is not counted in borrows either.
    ASSERT_EQ(render_context_borrow_log(log, 4), 2);
    EXPECT_STREQ(log[0].label, "?");
    EXPECT_STREQ(log[1].label, "vram_read");
    EXPECT_EQ(render_context_borrow_log(log, 0), 0);
    RenderThreadStats st{};
    render_thread_stats(&st);
    EXPECT_EQ(st.borrows, 2u);
    EXPECT_EQ(st.returns, 2u);
    EXPECT_EQ(s.overlaps.load(), 0);
}

TEST_F(RenderRing, BorrowLogKeepsTheLast64NewestFirst) {
    ASSERT_TRUE(start());
    char label[32];
    for (int i = 0; i < 100; ++i) {
        std::snprintf(label, sizeof label, "b%d", i);
        render_context_borrow(label);
        render_context_return();
    }
    std::vector<RenderBorrowLogEntry> log(100);
    ASSERT_EQ(render_context_borrow_log(log.data(), 100), 64);
    EXPECT_STREQ(log[0].label, "b99");
    // 64 entries back from b99 end at 99 - 63 = 36; the 36 older ones were overwritten.
    EXPECT_STREQ(log[63].label, "b36");
    EXPECT_EQ(s.overlaps.load(), 0);
}

TEST_F(RenderRing, StopWhileBorrowedLeavesTheContextWithTheCaller) {
    ASSERT_TRUE(start());
    ASSERT_TRUE(put(1, 4));
    render_context_borrow("depth24");
    render_thread_stop();
    RenderThreadStats st{};
    render_thread_stats(&st);
    EXPECT_EQ(st.running, 0);
    EXPECT_EQ(st.borrowed, 0);
    // The caller already holds the context through the borrow, so the stop must not acquire it
    // again: that would make 2 holders and an overlap.
    EXPECT_EQ(s.holders.load(), 1);  // the caller's
    EXPECT_EQ(s.overlaps.load(), 0);
}

TEST_F(RenderRing, StopExecutesEveryQueuedRecordAndGivesTheContextBack) {
    ASSERT_TRUE(start());
    s.gate_closed = 1;
    // Each record takes 48 bytes, 14400 in all, far below 1 MiB; the producer never has to wait
    // for space while the gate is shut.
    for (int i = 0; i < 300; ++i) ASSERT_TRUE(put(7, 20));
    // Opened before the stop, which waits for the queued records and would otherwise never return.
    s.gate_closed = 0;
    render_thread_stop();
    EXPECT_EQ(s.records.load(), 300u);
    EXPECT_EQ(s.holders.load(), 1);
    EXPECT_EQ(s.overlaps.load(), 0);
}

TEST_F(RenderRing, PeriodicCallbackReturningZeroIsNotCalledAgain) {
    ASSERT_TRUE(start());
    render_thread_pull_periodic(1);  // not the render thread: ignored
    s.pull_periodic = true;
    ASSERT_TRUE(put(1, 4));
    render_ring_drain();
    s.pull_periodic = false;  // drained: the render thread no longer reads it
    // These records do not pull the callback themselves, so a second call could only come from the
    // render thread's own loop.
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(put(1, 4));
    render_thread_stop();
    EXPECT_EQ(s.periodic_calls.load(), 1);
}

// The producer and the consumer at full speed: records of every size
// wrapping the ring many times, frame fences, drains and borrows among them.
TEST_F(RenderRing, FullSpeedWithWrapsFencesDrainsAndBorrows) {
    for (int frames : {1, 3}) {
        // Fresh counters for each pass; the thread is stopped before they go out of scope.
        Seen fresh;
        seen = &fresh;
        fresh.holders = 1;
        ASSERT_TRUE(start(1u << 20, frames));
        uint64_t bytes = 0;
        uint32_t x = 12345;
        for (int i = 0; i < 20000; ++i) {
            // A fixed seed and unsigned wrap-around give the same sizes and types on every run.
            x = x * 1103515245u + 12345u;
            // Every 97th payload may reach 299999 bytes, a record of 300016 and still under half
            // the ring, so no reserve may be refused. The others stay below 700 and can be 0.
            const uint64_t payload = (x >> 8) % (i % 97 == 0 ? 300000 : 700);
            ASSERT_TRUE(put(1 + static_cast<int>(x % 42), payload));
            // Sums record sizes only; the match with bytes_committed below shows that space
            // skipped at a wrap is not counted there.
            bytes += (payload + 31) & ~uint64_t{15};
            if (i % 50 == 49) render_ring_end_frame();
            if (i % 1500 == 0) render_ring_drain();
            if (i % 3001 == 3000) {
                render_context_borrow("stress");
                // Ends a frame while the context is borrowed, the case without a fence, in between
                // frames that have one.
                render_ring_end_frame();
                render_context_return();
            }
        }
        render_thread_stop();
        RenderThreadStats st{};
        render_thread_stats(&st);
        EXPECT_EQ(fresh.records.load(), 20000u);
        EXPECT_EQ(fresh.bad.load(), 0u);
        EXPECT_EQ(st.bytes_committed, bytes);
        EXPECT_EQ(st.frames_completed, st.frames_submitted);
        EXPECT_GT(bytes, uint64_t{8} << 20);  // wrapped several times
        EXPECT_EQ(fresh.overlaps.load(), 0);
        EXPECT_LE(st.high_water_bytes, uint64_t{1} << 20);
    }
    // The fixture's own log again, since fresh is gone.
    seen = &s;
}

}  // namespace
