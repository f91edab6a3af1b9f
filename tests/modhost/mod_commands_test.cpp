// Named mod commands and the event counter table.
#include "modhost/diag/mod_commands.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Exercises two process-wide tables, the named command registry and the event counters. The small
// handlers return different numbers and replies, so a result shows which handler a name reached
// and what invoke_mod_command did with the reply buffer. Entries stay from one step to the next,
// so each table has one test that fills it in a fixed order and then checks how it behaves when
// full.
int echo(const char* argument, char* reply, uint32_t size) {
    std::snprintf(reply, size, "echo:%s", argument);
    return 7;
}
int other(const char*, char* reply, uint32_t size) {
    std::snprintf(reply, size, "other");
    return 8;
}
int flood(const char*, char* reply, uint32_t size) {
    std::memset(reply, 'x', size);   // no NUL of its own
    return 1;
}

// One test owns the command registry: it is process-wide and never shrinks.
TEST(ModCommands, RegistryLimitsReplacementAndReplies) {
    char reply[16];
    // An unknown name gives -1 and still turns the uninitialised buffer into an empty string.
    EXPECT_EQ(invoke_mod_command("none", "", reply, sizeof reply), -1);
    EXPECT_STREQ(reply, "");
    // 63 characters is the longest name accepted; 64 is refused.
    EXPECT_EQ(register_mod_command(std::string(63, 'c').c_str(), echo), 1);
    EXPECT_EQ(register_mod_command(std::string(64, 'c').c_str(), echo), 0);
    EXPECT_EQ(register_mod_command("", echo), 0);
    EXPECT_EQ(register_mod_command("x", nullptr), 0);
    EXPECT_EQ(register_mod_command("flood", flood), 1);
    // The 63-character name, "flood" and these 14 make 16 entries, which fills the registry. The
    // refused calls above took no slot.
    for (int i = 0; i < 14; ++i) EXPECT_EQ(register_mod_command(("cmd" + std::to_string(i)).c_str(), echo), 1) << i;
    EXPECT_EQ(register_mod_command("one-too-many", echo), 0);
    EXPECT_EQ(register_mod_command("cmd3", other), 1);   // replacing works when full

    // A null argument reaches the handler as an empty string, so echo can format it with %s.
    EXPECT_EQ(invoke_mod_command("cmd0", nullptr, reply, sizeof reply), 7);
    EXPECT_STREQ(reply, "echo:");
    EXPECT_EQ(invoke_mod_command("cmd3", "a", reply, sizeof reply), 8);
    EXPECT_STREQ(reply, "other");
    EXPECT_EQ(invoke_mod_command("flood", "", reply, sizeof reply), 1);
    // The handler filled all 16 bytes, so a length of 15 shows that the invoker wrote the
    // terminator over the last one.
    EXPECT_EQ(std::strlen(reply), sizeof reply - 1);
    EXPECT_EQ(invoke_mod_command("one-too-many", "", reply, sizeof reply), -1);
    EXPECT_EQ(invoke_mod_command("cmd0", "", nullptr, 16), -1);
    EXPECT_EQ(invoke_mod_command("cmd0", "", reply, 0), -1);
}

// One test owns the counter table for the same reason.
TEST(EventCounters, CountListOverflowAndConcurrentReaders) {
    // Static storage outlives the test, so the names stay valid for a table that lives as long as
    // the process.
    static char names[140][16];
    const uint64_t frame = mod_frame_counter();
    count_named_event("", 5);
    count_named_event(nullptr, 5);
    char copy[] = "test.same";
    count_named_event("test.same", 2);
    advance_mod_frame_counter();
    count_named_event(copy, 3);   // another pointer, equal text

    const char* n[128];
    uint64_t counts[128], frames[128], overflow = 0;
    int total = list_named_events(n, counts, frames, 128, &overflow);
    ASSERT_GE(total, 1);
    int at = -1;
    for (int i = 0; i < total; ++i)
        if (std::strcmp(n[i], "test.same") == 0) at = i;
    ASSERT_GE(at, 0);
    // 2 + 3 fall on one entry because names are matched by text. The frame is that of the latest
    // count, one after the start.
    EXPECT_EQ(counts[at], 5u);
    EXPECT_EQ(frames[at], frame + 1);

    // Fill the table from one thread while another lists it.
    std::thread reader([] {
        const char* rn[128];
        uint64_t rc[128], rf[128];
        for (int k = 0; k < 2000; ++k) {
            const int t = list_named_events(rn, rc, rf, 128, nullptr);
            // The return value is the table's total, not the number of entries written, so the
            // loop is also bounded by the array size.
            for (int i = 0; i < t && i < 128; ++i) ASSERT_NE(rn[i], nullptr);
        }
    });
    // These 140 names and "test.same" are 141 for 128 entries, so at least 13 events go to the
    // overflow.
    for (int i = 0; i < 140; ++i) {
        std::snprintf(names[i], sizeof names[i], "test.n%d", i);
        count_named_event(names[i], 1);
    }
    reader.join();
    // The capacity of 10 limits what is written, while the result is still the full 128.
    total = list_named_events(n, counts, frames, 10, &overflow);
    EXPECT_EQ(total, 128);
    EXPECT_EQ(std::strcmp(n[at], "test.same"), 0);
    EXPECT_GE(overflow, 1u);
    const uint64_t before = overflow;
    count_named_event(names[139], 4);   // no entry: folded into the overflow
    // Null arrays with capacity 0 fetch the overflow count alone.
    list_named_events(nullptr, nullptr, nullptr, 0, &overflow);
    EXPECT_EQ(overflow, before + 4);
}

}  // namespace
