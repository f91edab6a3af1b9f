// The present thread without OpenGL: a present callback that can be held
// shut stands for a slow swap; the slot queue, the waits for a free slot,
// the values handed back and the release of what is left at the stop.
// These tests also run under ThreadSanitizer (test_render_ring_tsan).
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "render_gl/thread/present_thread.h"

namespace {

struct PresentLog {
    std::atomic<int> gate_closed{0}, in_present{0}, acquire_result{1}, acquired{0};
    std::mutex m;
    std::vector<uint64_t> presented, released;
};
PresentLog* plog = nullptr;

int32_t p_acquire(void*, int32_t on) {
    if (on) {
        plog->acquired++;
        return plog->acquire_result.load();
    }
    return 1;
}

uint64_t p_present(void*, int32_t, uint64_t sync) {
    plog->in_present.store(1);
    while (plog->gate_closed.load() != 0) std::this_thread::yield();
    std::lock_guard<std::mutex> lock(plog->m);
    plog->presented.push_back(sync);
    return sync + 1;  // the "fence" of the blit that read the slot
}

void p_release(void*, uint64_t value) {
    std::lock_guard<std::mutex> lock(plog->m);
    plog->released.push_back(value);
}

class PresentThread : public ::testing::Test {
protected:
    PresentLog log;
    void SetUp() override { plog = &log; }
    void TearDown() override { present_thread_stop(); }
    static bool start(int slots) {
        const PresentThreadConfig c{slots, 0, p_acquire, p_present, p_release, nullptr};
        return present_thread_start(&c) == 1;
    }
};

TEST_F(PresentThread, ConfigureClampsAndRefusals) {
    present_thread_configure(1, 7);
    EXPECT_EQ(present_thread_slots_wanted(), 4);
    present_thread_configure(1, 0);
    EXPECT_EQ(present_thread_slots_wanted(), 2);
    EXPECT_EQ(present_thread_wanted(), 1);
    present_thread_configure(5, 3);
    EXPECT_EQ(present_thread_wanted(), 1);
    present_thread_configure(0, 3);
    EXPECT_EQ(present_thread_wanted(), 0);
    uint64_t value = 9, waited = 9;
    EXPECT_EQ(present_thread_submit(1, &value, &waited), -1);
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(waited, 0u);
    EXPECT_EQ(present_thread_current_slot(), -1);
    for (int slots : {1, 5}) {
        const PresentThreadConfig c{slots, 0, p_acquire, p_present, p_release, nullptr};
        EXPECT_EQ(present_thread_start(&c), 0) << slots;
    }
    log.acquire_result = 0;
    EXPECT_FALSE(start(3));  // acquire failed: joined
    EXPECT_EQ(present_thread_running(), 0);
}

TEST_F(PresentThread, WithTwoSlotsASlowSwapMakesTheNextSubmitWait) {
    ASSERT_TRUE(start(2));
    log.gate_closed = 1;
    EXPECT_EQ(present_thread_submit(100, nullptr, nullptr), 1);
    while (log.in_present.load() == 0) std::this_thread::yield();  // slot 0 being presented
    int32_t next = -1;
    uint64_t value = 0;
    std::thread drawer([&] { next = present_thread_submit(200, &value, nullptr); });
    PresentThreadStats st{};
    for (present_thread_stats(&st); st.waits == 0; present_thread_stats(&st)) std::this_thread::yield();
    log.gate_closed = 0;
    drawer.join();
    EXPECT_EQ(next, 0);
    EXPECT_EQ(value, 101u);  // the blit's fence of slot 0, handed over
    present_thread_stop();   // slot 1 is still queued: presented first
    present_thread_stats(&st);
    EXPECT_EQ(st.submits, 2u);
    EXPECT_EQ(st.presents, 2u);
    EXPECT_EQ(st.waits, 1u);
    EXPECT_GE(st.queued_high, 1);
    EXPECT_EQ(st.slot_count, 2);
    EXPECT_EQ(log.presented, (std::vector<uint64_t>{100, 200}));
    EXPECT_EQ(log.released, (std::vector<uint64_t>{201}));  // what the stop found with a slot
}

TEST_F(PresentThread, QueueWrapsWithThreeSlotsAndKeepsTheOrder) {
    ASSERT_TRUE(start(3));
    std::vector<uint64_t> want;
    for (uint64_t i = 1; i <= 10; ++i) {
        const int32_t slot = present_thread_submit(i * 10, nullptr, nullptr);
        ASSERT_GE(slot, 0);
        ASSERT_LT(slot, 3);
        want.push_back(i * 10);
    }
    present_thread_wait_idle();
    EXPECT_EQ(log.presented, want);
    present_thread_stop();
    PresentThreadStats st{};
    present_thread_stats(&st);
    EXPECT_EQ(st.presents, 10u);
    char json[512];
    const int n = present_thread_stats_json(json, sizeof json, 1);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(json).rfind("\"present_thread\":{\"active\":1,\"slots\":3,\"submits\":10,\"presents\":10,", 0),
              0u)
        << json;
}

}  // namespace
