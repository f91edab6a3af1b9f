// The native overlay pipeline's commands through the loopback server: the
// switches, the block list, the probe and the status replies.
#include <gtest/gtest.h>

#include <string>

#include "modules/overlay/overlay.h"
#include "tests/debug/server_fixture.h"

// Sends the overlay commands through one table of requests and exact replies, then checks what
// they left behind. The cases share the pipeline's state and run in order, so a switch set by one
// is seen by those after it and by the checks below the loop. The later replies are long, so the
// status and shadow checks compare only the parts that matter here.
TEST_F(DebugServer, OverlayPipelineCommands) {
    start_emulation();
    // Addresses lose their upper segment bits: 0x80123450 and 00123450 both become 0x00123450, so
    // the second request adds no entry and count stays 1. The probe's 0x80100000 is reported as
    // 0x00100000 in the same way.
    const struct {
        // Optional arguments are left out on purpose in some requests. A rate limit of 0 is raised
        // to 1, and the next request, without "n", reads that 1 back. A missing mode is an error,
        // whereas "Conservative" with a capital does not match and gives "normal".
        const char* line;
        // Replies are compared whole, including key order and the final newline, so adding a field
        // to one of these commands means changing its row.
        const char* reply;
    } cases[] = {
        {R"({"cmd":"overlay_native_block","id":1,"clear":1,"addr":"0x80123450"})",
         "{\"id\":1,\"ok\":true,\"count\":1,\"hits\":0,\"blocked\":[\"0x00123450\"]}\n"},
        {R"({"cmd":"overlay_native_block","id":2,"addr":"00123450"})",
         "{\"id\":2,\"ok\":true,\"count\":1,\"hits\":0,\"blocked\":[\"0x00123450\"]}\n"},
        {R"({"cmd":"overlay_irq_ratelimit","id":3,"n":0})", "{\"id\":3,\"ok\":true,\"irq_suppress\":1,\"ratelimit\":1}\n"},
        {R"({"cmd":"overlay_irq_ratelimit","id":4})", "{\"id\":4,\"ok\":true,\"irq_suppress\":1,\"ratelimit\":1}\n"},
        {R"({"cmd":"overlay_irq_suppress_off","id":5})",
         "{\"id\":5,\"ok\":true,\"irq_suppress\":0,\"was_suppressed\":0}\n"},
        {R"({"cmd":"overlay_native_event_granularity","id":6,"mode":"Conservative"})",
         "{\"id\":6,\"ok\":true,\"event_granularity\":\"normal\"}\n"},
        {R"({"cmd":"overlay_native_event_granularity","id":7})",
         "{\"id\":7,\"ok\":false,\"error\":\"missing mode (conservative|normal)\"}\n"},
        {R"({"cmd":"overlay_static_entries","id":8})",
         "{\"id\":8,\"ok\":false,\"error\":\"no static overlay dispatcher linked (GAME_OVERLAY_STATIC_C unset)\"}\n"},
        {R"({"cmd":"overlay_native_off","id":9})", "{\"id\":9,\"ok\":true,\"native_exec\":0}\n"},
        {R"({"cmd":"overlay_native_on","id":10})", "{\"id\":10,\"ok\":true,\"native_exec\":1}\n"},
        {R"({"cmd":"overlay_diff_on","id":11})", "{\"id\":11,\"ok\":true,\"diff_mode\":1}\n"},
        {R"({"cmd":"overlay_diff_off","id":12})", "{\"id\":12,\"ok\":true,\"diff_mode\":0}\n"},
        {R"({"cmd":"overlay_cps_probe","id":13,"addr":"0x80100000"})",
         "{\"id\":13,\"ok\":true,\"probe_pc\":\"0x00100000\",\"count\":0,\"chosen_addr\":\"0x00000000\",\"ci\":-2,"
         "\"chosen_nranges\":-1,\"cands_in_range\":0,\"crc_matched\":-1,\"outcome\":-1}\n"},
        {R"({"cmd":"overlay_capture_dump","id":14})", "{\"id\":14,\"ok\":true,\"capture_entries\":0}\n"},
        {R"({"cmd":"autocompile_run","id":15})", "{\"id\":15,\"ok\":true,\"started\":0,\"backend\":\"gcc\"}\n"},
        {R"({"cmd":"overlay_rescan","id":16})", "{\"id\":16,\"ok\":true}\n"},
        {R"({"cmd":"overlay_dump","id":17,"lo":"0x80100000"})", "{\"id\":17,\"ok\":true,\"regions\":[]}\n"},
        // Client paths follow the server's rules: inside the working directory only.
        {R"({"cmd":"overlay_fp_dump","id":18,"path":"/tmp/fp.json"})",
         "{\"id\":18,\"ok\":false,\"error\":\"path refused: give a relative path inside the output folder, "
         "without '..'\"}\n"},
        {R"({"cmd":"overlay_fp_dump","id":19,"path":"fp.json"})",
         "{\"id\":19,\"ok\":true,\"file\":\"fp.json\",\"entries\":0}\n"},
    };
    // Keep the order when adding rows: native execution goes off and on again, and diff mode on
    // and off again, and the checks below rely on those last states.
    for (const auto& c : cases) EXPECT_EQ(ask(c.line), c.reply) << c.line;
    EXPECT_EQ(overlay_native_exec_enabled(), 1);
    // The relative path was resolved against the test's own folder, and a dump with no entries
    // still writes a valid, empty JSON list.
    EXPECT_EQ(kxtest::read_text(dir.path() / "fp.json"), "[]\n");
    // The host frame ticks automatic capture, which is off without a compile command.
    const std::string status = ask(R"({"cmd":"autocompile_status","id":20})");
    EXPECT_NE(status.find("\"autocapture\":{\"wedged\":0,\"gate\":\"disabled\""), std::string::npos) << status;
    EXPECT_NE(status.find("\"compile\":{\"degraded\":"), std::string::npos) << status;
    const std::string shadow = ask(R"({"cmd":"overlay_shadow_dump","id":21})");
    // diff_mode is 0 because request 12 switched it off after request 11.
    EXPECT_EQ(shadow.rfind("{\"id\":21,\"ok\":true,\"shadow\":{\"diff_mode\":0,", 0), 0u) << shadow;
    const std::string ring = ask(R"({"cmd":"overlay_native_ring","id":22})");
    // native_exec is 1 from request 10, and no native call has run, so the totals are 0 and the
    // list is empty.
    EXPECT_EQ(ring, "{\"id\":22,\"ok\":true,\"ring\":{\"native_exec\":1,\"calls_total\":0,\"would_run\":0,"
                    "\"in_progress\":\"0x00000000\",\"recent\":[]}}\n");
}
