// The rewind ring: eviction of the oldest key, buffer recycling through the
// spare, and stepping back to a snapshot that continues deterministically.
#include <cstdlib>
#include <cstring>

#include "state/rewind_ring.h"
#include "state_fixture.h"

namespace {

// Writes a 16-byte "snapshot" holding its key, growing the buffer as needed.
bool fake(void*, uint32_t key, uint8_t** data, uint64_t* capacity, size_t* size) {
    if (*capacity < 16) {
        *data = static_cast<uint8_t*>(std::realloc(*data, 16));
        *capacity = 16;
    }
    std::memset(*data, 0, 16);
    std::memcpy(*data, &key, 4);
    *size = 16;
    return true;
}

}  // namespace

TEST(RewindRing, EvictsTheOldestAndRecyclesBuffers) {
    const struct { uint32_t ask, want; } sizes[] = {{0, 40}, {1000, 512}, {3, 3}};
    for (const auto& s : sizes) {
        RewindRing* r = rewind_ring_create(s.ask);
        EXPECT_EQ(rewind_ring_capacity(r), s.want);
        rewind_ring_free(r);
    }
    RewindRing* r = rewind_ring_create(3);
    EXPECT_EQ(rewind_ring_oldest_key(r), 0u);
    for (uint32_t k : {10u, 20u, 30u}) ASSERT_TRUE(rewind_capture(r, k, fake, nullptr));
    size_t n = 0;
    const uint8_t* ten = rewind_ring_load(r, 10, &n);
    ASSERT_NE(ten, nullptr);
    ASSERT_TRUE(rewind_capture(r, 40, fake, nullptr));
    EXPECT_EQ(rewind_ring_load(r, 10, &n), nullptr);
    EXPECT_EQ(r->spare.data, ten) << "the evicted buffer becomes the spare";
    EXPECT_EQ(rewind_ring_count(r), 3u);
    const uint32_t next = r->next;
    ASSERT_TRUE(rewind_capture(r, 30, fake, nullptr));   // same key: replaced in place
    EXPECT_EQ(rewind_ring_count(r), 3u);
    EXPECT_EQ(r->next, next);
    EXPECT_EQ(rewind_ring_oldest_key(r), 20u);
    EXPECT_EQ(rewind_ring_newest_key(r), 40u);
    EXPECT_EQ(rewind_ring_drop_newer(r, 30), 1u);
    EXPECT_EQ(rewind_ring_count(r), 2u);
    const uint8_t* d = rewind_ring_load(r, 30, &n);
    ASSERT_NE(d, nullptr);
    uint32_t key;
    std::memcpy(&key, d, 4);
    EXPECT_EQ(key, 30u);
    rewind_ring_free(r);
}

TEST_F(StateTest, RewindStepsBackAndContinuesDeterministically) {
    RewindRing* r = rewind_ring_create(4);
    std::vector<std::vector<uint8_t>> after;   // the machine two frames after each capture
    for (uint32_t frame = 1; frame <= 6; ++frame) {
        run_frames(1);
        ASSERT_TRUE(rewind_capture_snapshot(r, frame, &cpu, kBios, kEntry));
    }
    EXPECT_EQ(rewind_ring_oldest_key(r), 3u);
    for (uint32_t back : {5u, 3u}) {
        size_t n = 0;
        const uint8_t* snap = rewind_ring_load(r, back, &n);
        ASSERT_NE(snap, nullptr);
        ASSERT_TRUE(savestate_load_image_checked(snap, n, kBios, kEntry, &cpu, nullptr)) << savestate_last_error();
        sched_resync(&cpu);
        rewind_ring_drop_newer(r, back);
        run_frames(2);
        after.push_back(digest());
        ASSERT_TRUE(savestate_load_image(snap, n, kBios, kEntry, &cpu));
        sched_resync(&cpu);
        run_frames(2);
        const std::vector<uint8_t> again = digest();
        EXPECT_TRUE(again == after.back()) << back << ": " << first_difference(again, after.back());
    }
    EXPECT_EQ(rewind_ring_newest_key(r), 3u);
    rewind_ring_free(r);
}
