// The "hd_textures" command over the in-process server.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "hdtex/session/session.h"
#include "tests/debug/server_fixture.h"

// Drives hd_textures through its refusals, a plain query with no session open, and then a session
// the test opens itself. The session is reached through free functions and shared by the process,
// so it is closed before the first request and again at the end.
TEST_F(DebugServer, HdTexturesReportsAndSwitchesTheSession) {
  start_emulation();
  hdtex_session_close();
  const struct {
    const char* line;
    const char* reply;
  } refusals[] = {
      {R"({"cmd":"hd_textures","id":1,"dump":2})",
       "{\"id\":1,\"ok\":false,\"error\":\"replacements and dump must be 0 or 1\"}\n"},
      {R"({"cmd":"hd_textures","id":2,"replacements":1})",
       "{\"id\":2,\"ok\":false,\"error\":\"no texture pack is configured; enable the mod and click Play\"}\n"},
  };
  for (const auto& c : refusals) EXPECT_EQ(ask(c.line), c.reply) << c.line;
  const std::string empty = ask(R"({"cmd":"hd_textures","id":3})");
  // rfind(text, 0) == 0 is a prefix test, which leaves the rest of the reply open.
  EXPECT_EQ(empty.rfind("{\"id\":3,\"ok\":true,\"root\":\"\",\"active\":false,", 0), 0u) << empty;

  // The quotes in the folder name make the reply escape the path: pack "q" must come back as pack
  // \"q\".
  const std::filesystem::path root = dir / "pack \"q\"";
  char msg[512] = "";
  ASSERT_EQ(hdtex_session_open(root.string().c_str(), 0, 0, msg, sizeof msg), 1) << msg;
  const std::string on = ask(R"({"cmd":"hd_textures","id":4,"replacements":1,"dump":0})");
  EXPECT_NE(on.find("\"root\":\"" + (dir / "pack \\\"q\\\"").string() + "\""), std::string::npos) << on;
  EXPECT_NE(on.find("\"active\":true,\"replacements\":true,\"dump\":false,\"format\":2,\"backend\":\"software\","
                    "\"replacement_backend_supported\":false,\"replacement_count\":0,"),
            std::string::npos)
      << on;
  EXPECT_TRUE(hdtex_replacement_active());
  // Naming dump alone is a valid request; switches may be sent one at a time.
  const std::string dumping = ask(R"({"cmd":"hd_textures","id":5,"dump":1,"reload":1})");
  EXPECT_NE(dumping.find("\"dump\":true"), std::string::npos) << dumping;
  hdtex_session_close();
}
