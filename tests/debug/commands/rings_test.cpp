// The diagnostic rings the devices write: the guest event ring and the
// device IRQ trace.
#include <gtest/gtest.h>

#include <cstdio>

#include "common/test_util.h"
#include "debug/rings/event_rings.h"
#include "tests/debug/debug_client.h"

namespace {

TEST(DebugRings, EventRingKeepsTheLatestAndDumpsThemAsJson) {
    kxtest::TempDir dir;
    // The ring is shared by the whole process, so it is emptied before the counts are checked.
    event_ring_clear();
    {
        std::FILE* f = std::fopen((dir / "empty.json").c_str(), "w");
        // An empty ring still writes a complete JSON list and reports 0 events.
        EXPECT_EQ(event_ring_dump(f), 0);
        std::fclose(f);
        EXPECT_EQ(kxtest::read_text(dir / "empty.json"), "[]\n");
    }
    // One record more than the ring holds, so sequence 0 is overwritten and 1 becomes the oldest.
    for (uint32_t i = 0; i < kGuestEventRingSize + 1; ++i) event_ring_record(i % 12, i & 0xFF, i);
    EXPECT_EQ(event_ring_total(), kGuestEventRingSize + 1);
    // Lookup is by sequence number, not by slot: an overwritten event gives null.
    EXPECT_EQ(event_ring_get(0), nullptr);
    ASSERT_NE(event_ring_get(1), nullptr);
    EXPECT_EQ(event_ring_get(1)->aux, 1u);
    std::FILE* f = std::fopen((dir / "ring.json").c_str(), "w");
    EXPECT_EQ(event_ring_dump(f), static_cast<long>(kGuestEventRingSize));
    std::fclose(f);
    const std::string text = kxtest::read_text(dir / "ring.json");
    EXPECT_EQ(text.rfind("[{\"seq\":1,", 0), 0u);
    EXPECT_NE(text.find("\"kind\":\"NONE\",\"mode\":\"static\""), std::string::npos);  // kind 11
    EXPECT_NE(text.find("\"kind\":\"DEQ\""), std::string::npos);
    EXPECT_EQ(dbgtest::json_document_errors(text), "");
    event_ring_clear();
    EXPECT_EQ(event_ring_total(), 0u);
}

TEST(DebugRings, DeviceTraceRecordsOnlyWhileEnabled) {
    devtrace_clear();
    // Recording is off here, so this call leaves the count at 0, as does the one after the trace
    // is disabled again.
    devtrace_record(0, 1);
    EXPECT_EQ(devtrace_count(), 0u);
    devtrace_enable(true);
    for (uint32_t i = 0; i < 12; ++i) devtrace_record(i, 100 + i);
    devtrace_enable(false);
    devtrace_record(3, 3);
    EXPECT_EQ(devtrace_count(), 12u);
    DevtraceRecord out[4];
    ASSERT_EQ(devtrace_window(out, 4), 4u);
    // The window holds the newest four of twelve, oldest first: sequences 8 to 11, the last with
    // detail 100 + 11 = 111.
    EXPECT_EQ(out[0].seq, 8u);
    EXPECT_EQ(out[3].detail, 111u);
    const char* names[] = {"vblank", "gpu", "cdrom", "dma", "timer0", "timer1", "timer2", "sio0", "sio1", "spu", "pio", "?"};
    // Sources 0 to 10 have names; 11 lies past them and gives "?".
    for (uint32_t i = 0; i < 12; ++i) EXPECT_STREQ(devtrace_source_name(i), names[i]);
    devtrace_clear();
    EXPECT_EQ(devtrace_count(), 0u);
}

}  // namespace
