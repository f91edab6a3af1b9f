// The mod commands through the loopback server: the named event counters
// with their cleaned names, and a mod's own command called by name (its
// reply line is followed by an empty line, which the client skips).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "modhost/diag/mod_commands.h"
#include "mods/startup/launch_timing.h"
#include "tests/debug/server_fixture.h"

namespace {

// Sets up mod commands, a named counter and launch timings by direct calls in the test process,
// then starts the emulation and reads them back through the debug server. A mod command's return
// value becomes "result" and the text it leaves in the buffer becomes "reply". Another test reads
// the netplay status with no session. The commands, counters and timings are shared by the
// process, so the names carry a dbgtest prefix and the timing test reads the current total first.
int quoting_command(const char* argument, char* reply, uint32_t size) {
    // The text holds a quote, a newline, a backslash and a tab to exercise the reply's escaping;
    // snprintf keeps it within size, terminator included.
    std::snprintf(reply, size, "said \"%s\"\nback\\slash\t.", argument);
    return 5;
}
// Leaves the buffer untouched, so the empty reply expected from it shows that the buffer is handed
// over as an empty string.
int silent_command(const char*, char*, uint32_t) { return 0; }

TEST_F(DebugServer, ModCommandsAndCounters) {
    ASSERT_EQ(register_mod_command("dbgtest.quote", quoting_command), 1);
    ASSERT_EQ(register_mod_command("dbgtest.silent", silent_command), 1);
    // Quotes and the backslash are dropped from the name, so it is listed as dbgtest.oddname.
    count_named_event("dbgtest.\"odd\\name\"", 3);
    start_emulation();

    EXPECT_EQ(error_of(R"({"cmd":"mod_cmd","args":"x"})"), "name required");
    EXPECT_EQ(error_of(R"({"cmd":"mod_cmd","name":"dbgtest.none"})"), "unknown mod command");
    // The quote, newline and backslash come back escaped, while the tab is dropped: "slash", tab,
    // "." becomes "slash."
    EXPECT_EQ(ask(R"({"cmd":"mod_cmd","id":4,"name":"dbgtest.quote","args":"hi"})"),
              "{\"id\":4,\"ok\":true,\"result\":5,\"reply\":\"said \\\"hi\\\"\\nback\\\\slash.\"}\n");
    EXPECT_EQ(ask(R"({"cmd":"mod_cmd","id":5,"name":"dbgtest.silent"})"),
              "{\"id\":5,\"ok\":true,\"result\":0,\"reply\":\"\"}\n");

    const std::string counters = ask(R"({"cmd":"mod_counters","id":6})");
    EXPECT_EQ(counters.rfind("{\"id\":6,\"ok\":true,\"frame\":", 0), 0u) << counters;
    EXPECT_NE(counters.find("{\"name\":\"dbgtest.oddname\",\"count\":3,\"last_frame\":"), std::string::npos)
        << counters;
    EXPECT_NE(counters.find("],\"overflow\":"), std::string::npos) << counters;
}

TEST_F(DebugServer, NetplayStatusWithoutASession) {
    start_emulation();
    const std::string s = ask(R"({"cmd":"netplay_status","id":3})");
    EXPECT_EQ(s.rfind("{\"id\":3,\"ok\":true,\"active\":0,\"host\":0,", 0), 0u) << s;
    EXPECT_NE(s.find("\"desync\":0,"), std::string::npos) << s;
}

// The launch timing ring as the command lists it: the newest records,
// oldest first, stage names, labels escaped, count clamped to 1..256.
TEST_F(DebugServer, LaunchTimings) {
    using namespace KestrelixV4;
    {
        // The inner scope ends first and is recorded first, so the outer activation is the newest
        // record although it began earlier.
        LaunchTimingScope outer(kStagePluginActivation);
        LaunchTimingScope inner(kStagePluginCallback, "pkg\"q", "feat\x01");
        inner.set_ok();
    }
    uint64_t total = 0;
    // With no buffer and no room the call only delivers the running total.
    read_launch_timings(nullptr, 0, &total);
    start_emulation();
    // A count of 0 is raised to 1, so one entry comes back.
    const std::string one = ask(R"({"cmd":"host_launch_timings","id":7,"count":0})");
    char head[200];
    // Sequence numbers start at 1, so the newest equals the total. A total of 2 gives overwritten
    // 0 and seq 2; a total of 300 gives 44 and 300.
    std::snprintf(head, sizeof head,
                  "{\"id\":7,\"ok\":true,\"clock\":\"steady_us\",\"nested_durations_overlap\":true,\"capacity\":256,"
                  "\"total\":%llu,\"overwritten\":%llu,\"entries\":[{\"seq\":%llu,",
                  static_cast<unsigned long long>(total),
                  static_cast<unsigned long long>(total > 256 ? total - 256 : 0),
                  static_cast<unsigned long long>(total));
    EXPECT_EQ(one.rfind(head, 0), 0u) << one;
    EXPECT_NE(one.find("\"stage\":\"plugin_activation\""), std::string::npos) << one;
    EXPECT_EQ(one.find("},{"), std::string::npos) << one;  // the newest record only

    const std::string two = ask(R"({"cmd":"host_launch_timings","id":8,"count":2})");
    const size_t inner_at = two.find("\"stage\":\"plugin_callback\"");
    ASSERT_NE(inner_at, std::string::npos) << two;
    EXPECT_LT(inner_at, two.find("\"stage\":\"plugin_activation\""));  // oldest first
    EXPECT_NE(two.find("\"ok\":1,\"package\":\"pkg\\\"q\",\"feature\":\"feat\\u0001\",\"labels_truncated\":0}"),
              std::string::npos)
        << two;
    // The closing brackets show that the list was not cut off.
    EXPECT_EQ(two.substr(two.size() - 3), "]}\n");
}

}  // namespace
