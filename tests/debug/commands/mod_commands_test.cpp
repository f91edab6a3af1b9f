// The mod commands through the loopback server: the named event counters
// with their cleaned names, and a mod's own command called by name (its
// reply line is followed by an empty line, which the client skips).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "modhost/diag/mod_commands.h"
#include "tests/debug/server_fixture.h"

namespace {

int quoting_command(const char* argument, char* reply, uint32_t size) {
    std::snprintf(reply, size, "said \"%s\"\nback\\slash\t.", argument);
    return 5;
}
int silent_command(const char*, char*, uint32_t) { return 0; }

TEST_F(DebugServer, ModCommandsAndCounters) {
    ASSERT_EQ(register_mod_command("dbgtest.quote", quoting_command), 1);
    ASSERT_EQ(register_mod_command("dbgtest.silent", silent_command), 1);
    count_named_event("dbgtest.\"odd\\name\"", 3);
    start_emulation();

    EXPECT_EQ(error_of(R"({"cmd":"mod_cmd","args":"x"})"), "name required");
    EXPECT_EQ(error_of(R"({"cmd":"mod_cmd","name":"dbgtest.none"})"), "unknown mod command");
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

}  // namespace
