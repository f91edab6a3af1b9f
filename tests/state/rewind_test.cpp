// The rewind ring: eviction of the oldest key, buffer recycling through the
// spare, and stepping back to a snapshot that continues deterministically;
// the rewind settings, and capture, menu and load through the safe point.
#include <cstdlib>
#include <cstring>

#include "state/slots/requests.h"
#include "state/rewind/rewind.h"
#include "state/rewind/rewind_ring.h"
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

// A serializer that claims more bytes than the buffer it leaves holds.
bool overstated_serializer(void*, uint32_t, uint8_t** data, uint64_t* capacity, size_t* size) {
    if (!*data) *data = static_cast<uint8_t*>(std::malloc(8));
    *capacity = 8;
    *size = 16;
    return true;
}

TEST(RewindRing, CaptureRefusesASnapshotLargerThanItsBuffer) {
    RewindRing* r = rewind_ring_create(2);
    EXPECT_FALSE(rewind_capture(r, 5, overstated_serializer, nullptr));
    EXPECT_EQ(rewind_ring_count(r), 0u);
    EXPECT_EQ(rewind_ring_load(r, 5, nullptr), nullptr);
    EXPECT_EQ(r->spare.size, 0u);
    rewind_ring_free(r);
}

uint8_t* ring_buffer_of(uint32_t tag, uint64_t n) {
    auto* p = static_cast<uint8_t*>(std::malloc(n));
    std::memset(p, int(tag), n);
    return p;
}

// The ring takes over handed buffers: put, a producer's buffer, and the
// consumer's view of an entry, with replacement and eviction by key.
TEST(RewindRing, PutProduceAndFetch) {
    RewindRing* r = rewind_ring_create(2);
    ASSERT_TRUE(rewind_ring_put(r, 7, ring_buffer_of(7, 5), 5));
    ASSERT_TRUE(rewind_ring_put(r, 3, ring_buffer_of(3, 9), 9));
    EXPECT_EQ(rewind_ring_count(r), 2u);
    uint32_t i = 0;
    ASSERT_TRUE(rewind_ring_find(r, 3, &i));
    EXPECT_EQ(r->entries[i].buffer_capacity, 9u);

    struct Seen { uint32_t key; uint64_t size; uint8_t first; } seen{};
    auto consume = [](void* user, uint32_t key, const uint8_t* data, uint64_t size) {
        *static_cast<Seen*>(user) = {key, size, data[0]};
        return key == 3;
    };
    EXPECT_TRUE(rewind_ring_fetch(r, 3, consume, &seen));
    EXPECT_EQ(seen.key, 3u);
    EXPECT_EQ(seen.size, 9u);
    EXPECT_EQ(seen.first, 3);
    EXPECT_FALSE(rewind_ring_fetch(r, 7, consume, &seen)) << "the consumer's answer comes back";
    EXPECT_EQ(seen.key, 7u);
    EXPECT_FALSE(rewind_ring_fetch(r, 99, consume, &seen)) << "an absent key";

    // Same key: replaced in place, the count unchanged.
    ASSERT_TRUE(rewind_ring_put(r, 7, ring_buffer_of(70, 4), 4));
    EXPECT_EQ(rewind_ring_count(r), 2u);
    size_t n = 0;
    EXPECT_EQ(rewind_ring_load(r, 7, &n)[0], 70);
    EXPECT_EQ(n, 4u);

    // Full: the smallest key goes.
    auto produce = [](void*, uint32_t key, uint8_t** data, uint64_t* size) {
        *data = ring_buffer_of(key, 6);
        *size = 6;
        return true;
    };
    ASSERT_TRUE(rewind_ring_put_from(r, 11, produce, nullptr));
    EXPECT_EQ(rewind_ring_load(r, 3, nullptr), nullptr);
    EXPECT_EQ(rewind_ring_load(r, 11, &n)[0], 11);
    EXPECT_EQ(rewind_ring_oldest_key(r), 7u);

    auto refuse = [](void*, uint32_t, uint8_t** data, uint64_t* size) {
        *data = ring_buffer_of(1, 2);   // a failed producer's buffer is still freed
        *size = 2;
        return false;
    };
    EXPECT_FALSE(rewind_ring_put_from(r, 12, refuse, nullptr));
    EXPECT_FALSE(rewind_ring_put(r, 13, nullptr, 4));
    EXPECT_FALSE(rewind_ring_put(r, 14, ring_buffer_of(1, 1), 0));
    EXPECT_EQ(rewind_ring_count(r), 2u);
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

TEST(RewindSettings, SnapToTheOfferedSteps) {
    const struct {
        const char* interval;
        const char* depth;
        uint32_t want_interval, want_depth;
    } cases[] = {{"10", "125", 8, 100}, {"0", "75", 1, 50}, {"100", "-3", 15, 200}, {"6", "4", 4, 50}};
    for (const auto& c : cases) {
        setenv("PSX_REWIND_INTERVAL", c.interval, 1);
        setenv("PSX_REWIND_DEPTH", c.depth, 1);
        setenv("PSX_REWIND", "1", 1);
        rewind_reread_env();
        EXPECT_TRUE(rewind_config());
        EXPECT_EQ(rewind_interval(), c.want_interval) << c.interval;
        EXPECT_EQ(rewind_depth(), c.want_depth) << c.depth;
    }
    setenv("PSX_REWIND", "0", 1);
    rewind_reread_env();
    EXPECT_FALSE(rewind_config());
    unsetenv("PSX_REWIND");
    unsetenv("PSX_REWIND_INTERVAL");
    unsetenv("PSX_REWIND_DEPTH");
    rewind_reread_env();
}

// The whole rewind: snapshots fall due every few frames and are taken at the
// next safe point; the menu picks an older one, the next safe point loads it,
// newer snapshots go, and the machine continues from there deterministically.
TEST_F(StateTest, RewindMenuStepsBackThroughTheRing) {
    setenv("PSX_REWIND", "1", 1);
    setenv("PSX_REWIND_INTERVAL", "4", 1);
    rewind_reread_env();
    rewind_init(kBios, kEntry);
    ASSERT_TRUE(rewind_enabled());
    std::vector<std::vector<uint8_t>> at_capture;
    for (int frame = 0; frame < 16; ++frame) {
        const uint32_t before = rewind_snap_count();
        rewind_tick();
        rewind_load(&cpu, cpu.pc);
        if (rewind_snap_count() != before) at_capture.push_back(digest());
        run_frames(1);
    }
    ASSERT_EQ(rewind_snap_count(), 4u);   // frames 1, 5, 9 and 13
    rewind_menu_toggle();
    ASSERT_TRUE(rewind_menu_open());
    EXPECT_EQ(rewind_menu_selected(), 3);
    // The press that opened the menu is ignored until released; then left
    // steps once at once, again after 280 ms, and every 70 ms after that.
    rewind_menu_input_at(false, false, false, false, 0);
    rewind_menu_input_at(true, false, false, false, 1000);
    EXPECT_EQ(rewind_menu_selected(), 2);
    rewind_menu_input_at(true, false, false, false, 1200);
    EXPECT_EQ(rewind_menu_selected(), 2);
    rewind_menu_input_at(true, false, false, false, 1280);
    EXPECT_EQ(rewind_menu_selected(), 1);
    // The strip slides in over 180 ms.
    int stride = 0, height = 0;
    rewind_menu_animate(0);
    rewind_menu_animate(200);
    EXPECT_NE(rewind_menu_draw(&stride, &height), nullptr);
    EXPECT_EQ(stride, 640);
    EXPECT_EQ(height, 176);
    rewind_menu_input_at(false, false, false, false, 1300);
    rewind_menu_input_at(false, false, true, false, 1310);
    EXPECT_FALSE(rewind_menu_open());
    rewind_load(&cpu, cpu.pc);
    EXPECT_EQ(rewind_snap_count(), 2u);
    EXPECT_EQ(rewind_frame(), 5u);
    const std::vector<uint8_t> now = digest();
    EXPECT_TRUE(now == at_capture[1]) << first_difference(now, at_capture[1]);
    EXPECT_EQ(std::string(savestate_toast(nullptr)), "Rewind loaded");
    rewind_menu_animate(300);
    rewind_menu_animate(500);
    EXPECT_EQ(rewind_menu_draw(&stride, &height), nullptr);
    rewind_shutdown();
    unsetenv("PSX_REWIND");
    unsetenv("PSX_REWIND_INTERVAL");
    rewind_reread_env();
}
