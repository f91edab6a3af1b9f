// The debug server in-process over loopback sockets: a thread stands in for
// the emulation thread and runs host frames (which poll the server and record
// the frame history) while the test talks to the server as a client would.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <limits>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "cdrom/drive/drive.h"
#include "common/own_process.h"
#include "common/test_util.h"
#include "core/cpu/cpu_state.h"
#include "core/mem/bus.h"
#include "core/mem/track/code_track.h"
#include "core/time/clock.h"
#include "core/run/dispatch/call_hook.h"
#include "core/run/dispatch/dispatch_miss.h"
#include "core/run/dispatch/overrides.h"
#include "debug/diag.h"
#include "debug/instruments/host_clock.h"
#include "debug/traces/parity_trace.h"
#include "core/time/irq.h"
#include "core/exc/exceptions.h"
#include "debug/server/server.h"
#include "modules/dispatch.h"
#include "tests/debug/debug_client.h"
#include "tests/input/sio_fixture.h"
#include "gpu/backend/backend.h"
#include "gpu/ports/gpu.h"
#include "input/memcard.h"
#include "input/sio_diag.h"
#include "sound/spu/spu.h"
#include "gpu/record/gpu_probes.h"
#include "gpu/mdec/mdec.h"
#include "host/display/osd.h"
#include "host/frame/host_frame.h"
#include "host/session/mod_arming.h"
#include "tests/debug/server_fixture.h"

extern uint32_t last_store_pc;
void card_write_watch_store(uint32_t phys, uint32_t value, uint32_t width);

namespace fs = std::filesystem;
using dbgtest::field;
using dbgtest::number;

namespace {

TEST_F(DebugServer, PingIsAnsweredByTheIoThreadEvenWithoutPolls) {
    // Nothing polls yet: the probe still gets its pong at once.
    EXPECT_EQ(ask(R"({"cmd":"ping","id":5})"), "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n");
    start_emulation();
    // Only the command "ping" is the probe: a request that merely carries
    // the word runs as asked.
    const std::string mention = ask(R"({"cmd":"read_ram","addr":"0x80000000","note":"ping","id":4})");
    EXPECT_EQ(number(mention, "id"), 4) << mention;
    EXPECT_EQ(field(mention, "len"), "1") << mention;
    const std::string emu = ask(R"({"cmd":"ping","emu":true,"id":6})");
    EXPECT_EQ(number(emu, "id"), 6) << emu;
    EXPECT_NE(field(emu, "frame"), "<absent>");
    // The handler counts the unknown-dispatch events and their distinct targets.
    emulate = false;
    const long long misses = number(emu, "dispatch_miss_total");
    dbg_unknown_dispatch_record(0x80123450u, 0x00123450u, 0, 0, 0);
    dbg_unknown_dispatch_record(0x80123450u, 0x00123450u, 0, 0, 0);
    const std::string after = ask(R"({"cmd":"ping","emu":true})");
    EXPECT_EQ(number(after, "dispatch_miss_total"), misses + 2) << after;
    EXPECT_GE(number(after, "dispatch_miss_unique"), 1);
}

// "commands" lists every name the server takes, itself included, in one
// reply from the I/O thread (so before any poll too); each listed name is a
// command, not an unknown one.
TEST_F(DebugServer, CommandsListsEveryCommand) {
    const std::string r = ask(R"({"cmd":"commands","id":11})");
    ASSERT_EQ(r.find('\n'), r.size() - 1) << r;
    const nlohmann::json reply = nlohmann::json::parse(r);
    EXPECT_EQ(reply["id"], 11);
    EXPECT_EQ(reply["ok"], true);
    std::vector<std::string> expected;
    for (const DbgCommand* c = dbg_command_table; c->name != nullptr; ++c) expected.push_back(c->name);
    expected.push_back("commands");
    ASSERT_TRUE(reply["commands"].is_array());
    EXPECT_EQ(reply["commands"].get<std::vector<std::string>>(), expected);
    start_emulation();
    for (const char* name : {"turbo_state", "synth_recurse", "commands"}) {
        const std::string line = ask(std::string(R"({"cmd":")") + name + R"(","id":2})");
        EXPECT_EQ(line.find("unknown command"), std::string::npos) << name << ": " << line;
    }
}

TEST_F(DebugServer, RequestIdsNamesAndUnknownCommands) {
    start_emulation();
    const struct {
        const char* line;
        const char* reply;
    } cases[] = {
        {R"({"cmd":"frobnicate","id":3})", "{\"id\":3,\"ok\":false,\"error\":\"unknown command\"}\n"},
        {R"({"cmd":"PING","id":"12"})", "{\"id\":12,\"ok\":false,\"error\":\"unknown command\"}\n"},
        {R"({"cmd":"wtrace","id":-4})", "{\"id\":-4,\"ok\":false,\"error\":\"unknown command\"}\n"},
        {R"({"cmd":"turbo_state ","id":"0x10"})", "{\"id\":16,\"ok\":false,\"error\":\"unknown command\"}\n"},
        {R"( { "id" : 9 , "cmd" : "turbo_state" } )", "{\"id\":9,\"ok\":true,\"enabled\":0}\n"},
        {R"({"cmd":"synth_recurse","id":8})", "{\"id\":8,\"ok\":true}\n"},
        {R"({"cmd":"pause","id":1,"frames":3})",
         "{\"id\":1,\"ok\":false,\"error\":\"pause is removed; query a ring buffer (fn_entry_tail, wtrace_dump, "
         "gpu_frame_dump, etc.) instead of synthesizing a snapshot\"}\n"},
        {R"({"cmd":"resident_events","id":2,"count":0})", "{\"id\":2,\"ok\":false,\"error\":\"count must be positive\"}\n"},
        {R"({"cmd":"resident_events","id":2,"count":-5})", "{\"id\":2,\"ok\":false,\"error\":\"count must be positive\"}\n"},
        {R"({"cmd":"resident_events","id":2,"frame_lo":5,"frame_hi":4})",
         "{\"id\":2,\"ok\":true,\"total\":0,\"capacity\":8192,\"entries\":[]}\n"},
        {R"({"cmd":"resident_status","id":2})", "{\"id\":2,\"ok\":true,\"packs\":[]}\n"},
        // What is not one JSON object with a string "cmd" is refused, with
        // the id when the object got that far.
        {R"({"cmd":"turbo_state","id":1,"id":2})", "{\"id\":0,\"ok\":false,\"error\":\"key \\\"id\\\" appears twice\"}\n"},
        {R"({"cmd":"turbo","id":3,"enabled":1,"enabled":0})",
         "{\"id\":3,\"ok\":false,\"error\":\"key \\\"enabled\\\" appears twice\"}\n"},
        {R"({"id":4})", "{\"id\":4,\"ok\":false,\"error\":\"request has no \\\"cmd\\\"\"}\n"},
        {R"({"cmd":["history"],"id":4})", "{\"id\":4,\"ok\":false,\"error\":\"\\\"cmd\\\" must be a string, not an array\"}\n"},
        {R"({"cmd":"history","id":"abc"})", "{\"id\":0,\"ok\":false,\"error\":\"\\\"id\\\" must be an integer\"}\n"},
        {R"({"cmd":"history","id":1.5})", "{\"id\":0,\"ok\":false,\"error\":\"\\\"id\\\" must be an integer\"}\n"},
        {R"(["history"])", "{\"id\":0,\"ok\":false,\"error\":\"request is not a JSON object but an array\"}\n"},
        {R"("history")", "{\"id\":0,\"ok\":false,\"error\":\"request is not a JSON object but a string\"}\n"},
        {R"({"cmd":"read_ram","id":5,"len":{}})",
         "{\"id\":5,\"ok\":false,\"error\":\"argument \\\"len\\\" must be a string, number or boolean, not an object\"}\n"},
        {R"({"cmd":"history","id":6,"start":null})",
         "{\"id\":6,\"ok\":false,\"error\":\"argument \\\"start\\\" must be a string, number or boolean, not null\"}\n"},
        {R"({"cmd":"mod_cmd","id":7,"name":"a\u0000b"})",
         "{\"id\":7,\"ok\":false,\"error\":\"argument \\\"name\\\" holds a NUL character\"}\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(ask(c.line), c.reply) << c.line;
    // Lines that are not JSON at all: a bare word, a cut-off object, two
    // objects, an empty line. None of them runs.
    for (const char* line : {"history", "turbo_state  \r", R"({"cmd":"history","id":)",
                             R"({"cmd":"turbo","enabled":1}{"cmd":"quit"})", R"({"cmd":"history"} x)", "", "{{{"}) {
        const std::string r = ask(line);
        EXPECT_EQ(r.rfind("{\"id\":0,\"ok\":false,\"error\":\"request is not a JSON object: ", 0), 0u) << line << ": " << r;
        EXPECT_EQ(r.find('\n'), r.size() - 1) << r;
    }
    EXPECT_EQ(ask(R"({"cmd":"turbo_state"})"), "{\"id\":0,\"ok\":true,\"enabled\":0}\n");
    const std::string stats = ask(R"({"cmd":"xlate","id":2})");
    EXPECT_EQ(stats.rfind("{\"id\":2,\"ok\":true,\"xlate\":{\"lang\":\"", 0), 0u) << stats;
    EXPECT_EQ(ask(R"({"cmd":"xlate","id":2,"sub":"vpatch"})"),
              "{\"id\":2,\"ok\":true,\"xlate\":{\"applied_now\":0,\"patches\":[]}}\n");
}

// Arguments are found as keys of the object: a value that spells another
// key's name, or a key inside a string, is not taken for that key; values
// come with their JSON escapes decoded.
TEST_F(DebugServer, ArgumentsAreFoundByKeyNotByText) {
    start_emulation();
    bus_host_write8(0x80010004, 0x5A);
    bus_host_write8(0x80010008, 0xA5);
    EXPECT_EQ(field(ask(R"({"cmd":"read_ram","note":"addr","addr":"0x80010004"})"), "hex"), "5a");
    EXPECT_EQ(field(ask(R"({"cmd":"read_ram","x":"\"addr\":\"0x80010008\"","addr":"0x80010004"})"), "hex"), "5a");
    EXPECT_EQ(field(ask(R"({"cmd":"read_ram","addr":"0x80010008","len":1,"comment":"\"len\":4"})"), "hex"), "a5");
    // The "id" key, not a value that spells it.
    EXPECT_EQ(number(ask(R"({"cmd":"turbo_state","note":"\"id\":77","id":5})"), "id"), 5);
    // Numbers: bare decimal, quoted hexadecimal, quoted decimal.
    for (const char* line : {R"({"cmd":"read_ram","addr":2147549192})", R"({"cmd":"read_ram","addr":"0x80010008"})"})
        EXPECT_EQ(field(ask(line), "hex"), "a5") << line;
    EXPECT_EQ(number(ask(R"({"cmd":"read_ram","addr":"0x80010000","len":"3"})"), "len"), 3);
}

// Every command of the table, asked with nothing but its id (the most
// negative one first), answers exactly one reply line carrying that id, and
// every reply is one JSON object (checked at tear-down); the emulation keeps
// running throughout.
TEST_F(DebugServer, EveryCommandAnswersOneJsonObject) {
    start_emulation();
    int id = std::numeric_limits<int>::min();
    for (const DbgCommand* c = dbg_command_table; c->name != nullptr; ++c, ++id) {
        // quit ends the process.
        if (std::strcmp(c->name, "quit") == 0) continue;
        // The probe ping is the I/O thread's; "emu" asks the command.
        const std::string r = ask(std::string(R"({"cmd":")") + c->name + R"(","emu":true,"id":)" + std::to_string(id) + "}");
        EXPECT_EQ(r.rfind("{\"id\":" + std::to_string(id) + ",", 0), 0u) << c->name << ": " << r.substr(0, 200);
        EXPECT_EQ(r.find('\n'), r.size() - 1) << c->name;
    }
    const uint64_t before = frames();
    wait_frames(2);
    EXPECT_GE(frames(), before + 2);
}

// Inside a translated body the CPU record's pc is 0: the reply names the
// body that runs (its key is physical; ROM code runs in KSEG1), and at a
// block end the PC the code goes on at.
TEST_F(DebugServer, RegistersNameTheCodeOfATranslatedBody) {
    cpu.pc = 0;
    const uint32_t saved_body = current_body;
    current_body = 0x1FC00180u;
    struct Case {
        uint32_t code_pc;
        const char *pc, *source;
    };
    const Case cases[] = {{0, "0xBFC00180", "body_entry"}, {0xBFC012A4u, "0xBFC012A4", "block_end"}};
    for (const Case& c : cases) {
        exc_code_pc = c.code_pc;   // set while no emulation thread runs
        stop = false;
        start_emulation();
        const std::string regs = ask(R"({"cmd":"get_registers","id":7})");
        stop = true;
        emu.join();
        EXPECT_EQ(field(regs, "pc"), c.pc) << regs;
        EXPECT_EQ(field(regs, "pc_source"), c.source) << regs;
    }
    exc_code_pc = 0;
    current_body = saved_body;
}

TEST_F(DebugServer, RegistersAndMemory) {
    start_emulation();
    const std::string regs = ask(R"({"cmd":"get_registers","id":7})");
    EXPECT_EQ(number(regs, "id"), 7);
    EXPECT_NE(regs.find("\"0x00001007\",\"0x00002007\""), std::string::npos) << regs;
    EXPECT_EQ(field(regs, "pc"), "0x80010000");
    EXPECT_EQ(field(regs, "pc_source"), "cpu");
    EXPECT_EQ(field(regs, "cop0_sr"), "0x40000401");

    EXPECT_EQ(ask(R"({"cmd":"write_bulk","id":1,"addr":"0x80010000","hex":"deadbeef01"})"), "{\"id\":1,\"ok\":true}\n");
    EXPECT_EQ(ask(R"({"cmd":"write_ram","id":2,"addr":"0x80010005","val":"0x1FF"})"), "{\"id\":2,\"ok\":true}\n");
    // The same bytes through both names and both address forms.
    const std::string a = ask(R"({"cmd":"read_ram","addr":"0x80010000","len":6})");
    const std::string b = ask(R"({"cmd":"dump_ram","addr":2147549184,"len":6})");
    EXPECT_EQ(field(a, "hex"), "deadbeef01ff");
    EXPECT_EQ(a, b);
    EXPECT_EQ(number(ask(R"({"cmd":"read_ram","addr":"0x80000000","len":0})"), "len"), 1);
    EXPECT_EQ(number(ask(R"({"cmd":"read_ram","addr":"0x80000000","len":5000000})"), "len"), 2097152);
    const std::string words = ask(R"({"cmd":"mem_words","addr":"0x80010000","count":1000})");
    EXPECT_EQ(words.find("\"words\":[\"0xEFBEADDE\","), words.find("\"words\""));
    EXPECT_EQ(number(ask(R"({"cmd":"frame","id":9})"), "id"), 9);

    const struct {
        const char* line;
        const char* error;
    } refusals[] = {
        {R"({"cmd":"read_ram","len":4})", "missing addr"},
        {R"({"cmd":"write_ram","addr":"0x80000000"})", "missing val"},
        {R"({"cmd":"mem_words"})", "missing addr"},
        {R"({"cmd":"write_bulk","addr":"0x80000000"})", "missing or invalid hex string"},
        {R"({"cmd":"write_bulk","addr":"0x8000000Z","hex":"00"})", "bad addr"},
        {R"({"cmd":"write_bulk","hex":"00"})", "missing or invalid addr"},
        {R"({"cmd":"write_bulk","addr":"0x80000000","hex":"abc"})", "hex must contain 1 to 1024 complete bytes"},
        {R"({"cmd":"write_bulk","addr":"0x801FFFFF","hex":"0000"})", "write outside contiguous main RAM"},
        {R"({"cmd":"write_bulk","addr":"0x80000000","hex":"zz"})", "bad hex"},
    };
    for (const auto& r : refusals) EXPECT_EQ(error_of(r.line), r.error) << r.line;
}

TEST_F(DebugServer, FrameHistoryAndSnapshotRegions) {
    bus_host_write8(0x80010004, 0x5A);
    start_emulation();
    ask(R"({"cmd":"set_snapshot","id":1,"slot":2,"addr":"0x80010000"})");
    wait_frames(5);
    const std::string h = ask(R"({"cmd":"history"})");
    const long long count = number(h, "count");
    ASSERT_GE(count, 5);
    EXPECT_EQ(number(h, "oldest"), 0);
    const long long f = count - 1;
    const std::string frame = ask(R"({"cmd":"get_frame","frame":)" + std::to_string(f) + "}");
    EXPECT_EQ(number(frame, "frame"), f);
    EXPECT_EQ(field(frame, "cop0_sr"), "0x40000401");
    const std::string ram = ask(R"({"cmd":"read_frame_ram","frame":)" + std::to_string(f) +
                                R"(,"addr":"0x80010004","len":2})");
    EXPECT_EQ(field(ram, "hex"), "5a00") << ram;
    EXPECT_EQ(error_of(R"({"cmd":"read_frame_ram","frame":)" + std::to_string(f) + R"(,"addr":"0x8001007F","len":2})"),
              "address not in any snapshot region for this frame");
    EXPECT_EQ(error_of(R"({"cmd":"get_frame","frame":99999999})"), "frame not in buffer");
    EXPECT_EQ(error_of(R"({"cmd":"frame_range","start":10,"end":210})"), "max 200 frames per request");
    const std::string range = ask(R"({"cmd":"frame_range","start":0,"end":2})");
    EXPECT_NE(range.find("{\"frame\":0,\"verify\":-1,"), std::string::npos) << range;
    EXPECT_EQ(ask(R"({"cmd":"frame_range","id":4,"start":5,"end":4})"), "{\"id\":4,\"ok\":true,\"frames\":[]}\n");
    const std::string ts = ask(R"({"cmd":"frame_timeseries","start":99999990,"end":99999991})");
    EXPECT_NE(ts.find("\"ts\":[null,null]"), std::string::npos) << ts;
    EXPECT_EQ(field(ask(R"({"cmd":"first_failure"})"), "message"), "no failures found");
    EXPECT_NE(ask(R"({"cmd":"get_snapshots"})").find("{\"slot\":2,\"addr\":\"0x80010000\",\"active\":1}"),
              std::string::npos);
    EXPECT_EQ(error_of(R"({"cmd":"set_snapshot","slot":4,"addr":"0x1"})"), "invalid slot (0-3)");

    // A snapshot over device registers copies nothing from them: a GPUSTAT
    // read counts toward the GPU's status-poll hack, so the recorder never
    // reads it.
    const uint32_t gpu_reads_before = gpu_counters.status_poll_count;
    ask(R"({"cmd":"set_snapshot","slot":3,"addr":"0x1F801810"})");
    wait_frames(3);
    const long long g = number(ask(R"({"cmd":"history"})"), "newest");
    const std::string io = ask(R"({"cmd":"read_frame_ram","frame":)" + std::to_string(g) + R"(,"addr":"0x1F801814","len":4})");
    EXPECT_EQ(field(io, "hex"), "00000000") << io;
    EXPECT_EQ(gpu_counters.status_poll_count, gpu_reads_before);
}

// vram_peek answers the rectangle row by row, four hex digits a pixel, with
// zeros for the pixels past VRAM's right edge.
TEST_F(DebugServer, VramPeekReadsTheRectangleRowByRow) {
    uint16_t* vram = gpu_vram();
    ASSERT_NE(vram, nullptr);
    vram[10 * 1024 + 1022] = 0x1234;
    vram[10 * 1024 + 1023] = 0xABCD;
    vram[11 * 1024 + 1022] = 0x0F0F;
    vram[11 * 1024 + 1023] = 0x8001;
    emulate = false;   // nothing draws while the rectangle is read
    start_emulation();
    EXPECT_EQ(field(ask(R"({"cmd":"vram_peek","x":1022,"y":10,"w":3,"h":2})"), "hex"), "1234abcd00000f0f80010000");
}

TEST_F(DebugServer, ReadFrameRamRefusesASlotThatHoldsANewerFrame) {
    // Fill the ring past its size, then keep the frames still while querying.
    for (uint32_t i = 0; i < kFrameHistorySize + 3; ++i) host_frame();
    emulate = false;
    start_emulation();
    ask(R"({"cmd":"set_snapshot","slot":0,"addr":"0x80000000"})");
    // Frame 2 fell out of the window; a frame whose slot was rewritten under
    // a stale count would be caught by the frame check.
    EXPECT_EQ(error_of(R"({"cmd":"read_frame_ram","frame":2,"addr":"0x80000000"})"), "frame not in buffer");
    const std::string range = ask(R"({"cmd":"frame_range","start":2,"end":3})");
    EXPECT_NE(range.find("{\"frame\":2,\"available\":false},{\"frame\":3,\"verify\""), std::string::npos) << range;
    FrameHistoryRecord* ring = dbg_frame_history();
    ASSERT_NE(ring, nullptr);
    const uint64_t newest = dbg_frame_history_count() - 1;
    ring[newest % kFrameHistorySize].frame = static_cast<uint32_t>(newest + kFrameHistorySize);
    EXPECT_EQ(error_of(R"({"cmd":"read_frame_ram","frame":)" + std::to_string(newest) + R"(,"addr":"0x80000000"})"),
              "frame record mismatch");
}

TEST_F(DebugServer, MalformedAndStalledClientsGetErrorsAndTheGuestRuns) {
    start_emulation();
    const uint64_t before = frames();
    EXPECT_EQ(error_of(R"({"cmd":"read_ram","len":1})"), "missing addr");
    EXPECT_EQ(error_of(R"({"cmd":"vram_peek","w":99999999999999999999,"h":-5})"), "<absent>");
    // A line that does not end within the request buffer is refused, never
    // cut and run: the write below must not happen.
    bus_host_write8(0x80010000, 0x11);
    const std::string tail(9000, 'x');
    for (const std::string& line : {R"({"cmd":"write_ram","addr":"0x80010000","val":"0x5A","pad":")" + tail,
                                     R"({"cmd":"write_ram","addr":"0x80010000","val":"0x5A","pad":")" + tail + "\n"}) {
        const std::string r = dbgtest::send_text(port, line);
        replies.push_back(r);
        EXPECT_EQ(r, "{\"id\":0,\"ok\":false,\"error\":\"request line too long (at most 8191 bytes)\"}\n");
    }
    // A NUL inside the line would run a shorter request than the one sent.
    EXPECT_EQ(dbgtest::send_text(port, std::string("{\"cmd\":\"frame\"}\0{\"cmd\":\"quit\"}\n", 32)),
              "{\"id\":0,\"ok\":false,\"error\":\"request line holds a NUL byte\"}\n");
    EXPECT_EQ(field(ask(R"({"cmd":"read_ram","addr":"0x80010000"})"), "hex"), "11");
    // Half a request, then silence: the read deadline answers it.
    const int fd = dbgtest::connect_to(port);
    ASSERT_GE(fd, 0);
    ::send(fd, "{\"cmd\":\"frame\"", 14, MSG_NOSIGNAL);
    char buf[256];
    const ssize_t n = ::recv(fd, buf, sizeof buf - 1, 0);
    ::close(fd);
    ASSERT_GT(n, 0);
    buf[n] = 0;
    replies.push_back(buf);
    EXPECT_EQ(field(buf, "error"), "request line not received in time");
    // The guest ran throughout, and the server still serves.
    EXPECT_GT(frames(), before);
    EXPECT_EQ(field(ask(R"({"cmd":"frame"})"), "ok"), "true");
}

// Connections that say nothing hold up nobody: each is read on its own, and
// a client that sends its line is served while the silent ones still wait
// for their deadlines (the reads are concurrent, not in turn).
TEST_F(DebugServer, SilentClientsDoNotDelayOthers) {
    start_emulation();
    dbg_server_set_timeouts(60000, 5000);
    std::vector<int> silent;
    for (int i = 0; i < 20; ++i) {
        const int fd = dbgtest::connect_to(port);
        ASSERT_GE(fd, 0);
        silent.push_back(fd);
    }
    // Were the silent ones read in turn, this request would wait 20 minutes.
    EXPECT_EQ(ask(R"({"cmd":"turbo_state","id":8})"), "{\"id\":8,\"ok\":true,\"enabled\":0}\n");
    // The silent ones are still connected, and one of them can still ask.
    const std::string line = "{\"cmd\":\"turbo_state\",\"id\":9}\n";
    ::send(silent[3], line.data(), line.size(), MSG_NOSIGNAL);
    char buf[256];
    std::string reply;
    for (ssize_t n; (n = ::recv(silent[3], buf, sizeof buf, 0)) > 0;) reply.append(buf, size_t(n));
    EXPECT_EQ(reply, "{\"id\":9,\"ok\":true,\"enabled\":0}\n");
    for (int fd : silent) ::close(fd);
    dbg_server_set_timeouts(400, 5000);
}

// A number past the range of a double in any member raised the JSON
// library's out_of_range, which is not a parse error: it left the I/O thread
// and ended the program. Every such line is refused with one error line,
// whether the I/O thread answers it or it would run on the emulation thread.
TEST_F(DebugServer, NumbersOutOfRangeAreRefusedNotFatal) {
    start_emulation();
    const struct {
        const char* line;
        const char* number;
    } cases[] = {
        {R"({"cmd":"ping","n":1e400})", "1e400"},
        {R"({"cmd":"frobnicate","id":2,"n":-1e400})", "-1e400"},
        {R"({"cmd":"read_ram","addr":"0x80000000","len":1e999999})", "1e999999"},
        {R"({"n":1e400,"cmd":"commands"})", "1e400"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ask(c.line), std::string("{\"id\":0,\"ok\":false,\"error\":\"request is not a JSON object: number "
                                           "overflow parsing '") +
                                   c.number + "'\"}\n")
            << c.line;
    // The server still serves.
    EXPECT_EQ(ask(R"({"cmd":"turbo_state","id":3})"), "{\"id\":3,\"ok\":true,\"enabled\":0}\n");
}

// A request whose client closes its side after the line, without the
// newline, still gets its one reply line.
TEST_F(DebugServer, ALineEndedByTheEndOfTheStreamIsAnswered) {
    start_emulation();
    const struct {
        std::string line;
        std::string reply;  // its start
    } cases[] = {
        {R"({"cmd":"turbo_state","id":7})", "{\"id\":7,\"ok\":true,\"enabled\":0}\n"},
        {R"({"cmd":"ping"})", "{\"id\":0,\"ok\":true,\"pong\":true"},
        {"{\"cmd\"\r", "{\"id\":0,\"ok\":false,\"error\":\"request is not a JSON object: "},
    };
    for (const auto& c : cases) {
        const int fd = dbgtest::connect_to(port);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::send(fd, c.line.data(), c.line.size(), MSG_NOSIGNAL), ssize_t(c.line.size()));
        ::shutdown(fd, SHUT_WR);
        std::string reply;
        char buf[256];
        for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) reply.append(buf, size_t(n));
        ::close(fd);
        replies.push_back(reply);
        EXPECT_EQ(reply.rfind(c.reply, 0), 0u) << c.line << ": " << reply;
        EXPECT_EQ(std::count(reply.begin(), reply.end(), '\n'), 1) << c.line << ": " << reply;
    }
    // A connection closed before it sent anything gets nothing and costs nothing.
    const int fd = dbgtest::connect_to(port);
    ASSERT_GE(fd, 0);
    ::shutdown(fd, SHUT_WR);
    char byte;
    EXPECT_EQ(::recv(fd, &byte, 1, 0), 0);
    ::close(fd);
}

// Connections that say nothing cannot keep a working client out: with every
// place taken by silent clients (70 of them, more than the server serves at
// once) a new client is answered at once rather than when a silent one's
// read deadline ends, and so it is while 100 clients reconnect whenever they
// are dropped.
TEST_F(DebugServer, AFloodOfSilentClientsDoesNotKeepOthersOut) {
    start_emulation();
    // The read deadline the silent ones would otherwise hold their places for.
    struct ReadWait {
        ReadWait() { dbg_server_set_timeouts(5000, 5000); }
        ~ReadWait() { dbg_server_set_timeouts(400, 5000); }
    } read_wait;
    using Clock = std::chrono::steady_clock;
    const auto ms = [](Clock::time_point t) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
    };
    std::vector<int> silent;
    for (int i = 0; i < 70; ++i) {
        const int fd = dbgtest::connect_to(port);
        ASSERT_GE(fd, 0);
        silent.push_back(fd);
    }
    // Half the read deadline: a client left waiting for a silent one to time
    // out would take all of it.
    auto start = Clock::now();
    EXPECT_EQ(ask(R"({"cmd":"turbo_state","id":8})"), "{\"id\":8,\"ok\":true,\"enabled\":0}\n");
    EXPECT_LT(ms(start), 2500);
    for (int fd : silent) ::close(fd);

    std::atomic<bool> stop_flood{false};
    std::atomic<int> reconnects{0};
    std::vector<std::thread> flood;
    for (int i = 0; i < 100; ++i)
        flood.emplace_back([&] {
            while (!stop_flood) {
                const int fd = dbgtest::connect_to(port, 1000);
                if (fd < 0) continue;
                timeval tv{0, 200000};
                ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
                char byte;
                while (!stop_flood && ::recv(fd, &byte, 1, 0) < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                }
                ::close(fd);
                ++reconnects;
            }
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int64_t slowest = 0;
    for (int i = 0; i < 10; ++i) {
        start = Clock::now();
        EXPECT_EQ(ask(R"({"cmd":"turbo_state","id":9})"), "{\"id\":9,\"ok\":true,\"enabled\":0}\n");
        slowest = std::max<int64_t>(slowest, ms(start));
    }
    stop_flood = true;
    for (std::thread& t : flood) t.join();
    EXPECT_LT(slowest, 2500);
    // The flood was one: its clients were dropped and came back.
    EXPECT_GT(reconnects.load(), 100);
}

// The listening socket and every accepted one are closed on exec: a program
// started from the game (the build pipeline, the overlay compiler) must not
// inherit the port.
TEST_F(DebugServer, SocketsAreClosedOnExec) {
    const int fd = dbgtest::connect_to(port);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::fcntl(fd, F_SETFD, FD_CLOEXEC), 0);  // the test's own end
    // Once the server has taken the connection, every socket of the process
    // is the test's own end, the server's end or the listener.
    EXPECT_EQ(ask(R"({"cmd":"ping"})").empty(), false);
    int sockets = 0;
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const std::string target = fs::read_symlink(e.path(), ec).string();
        if (ec || target.rfind("socket:", 0) != 0) continue;
        const int n = std::stoi(e.path().filename().string());
        ++sockets;
        EXPECT_NE(::fcntl(n, F_GETFD) & FD_CLOEXEC, 0) << "descriptor " << n << " (" << target << ")";
    }
    EXPECT_GE(sockets, 3);
    ::close(fd);
}

TEST_F(DebugServer, AClientThatGaveUpNeverGetsAnothersReply) {
    // The emulation thread is stuck: the first client gives up with the busy
    // line, and its request is withdrawn.
    const std::string busy = ask(R"({"cmd":"turbo","id":1,"enabled":1})");
    EXPECT_EQ(busy, "{\"ok\":false,\"err\":\"emu busy or frozen\"}\n");
    start_emulation();
    // The next client gets its own reply, and the withdrawn request never ran.
    EXPECT_EQ(ask(R"({"cmd":"turbo_state","id":2})"), "{\"id\":2,\"ok\":true,\"enabled\":0}\n");
}

// Clients that do not read their large replies hold up neither the guest nor
// other clients: while four of them sit on 4 MiB replies each (far more than
// the sockets hold), frames go on
// and other requests are answered, and afterwards each slow client still
// reads its whole reply (a sender that waited on them in turn would have cut
// them off at its send limit before answering the others).
TEST_F(DebugServer, ClientsThatDoNotReadStallNeitherTheGuestNorOtherClients) {
    start_emulation();
    // The four replies are built on the emulation thread before the other
    // requests run: on a loaded machine (or a sanitizer build) that takes
    // longer than the usual wait for it, and what is checked here is the
    // sending, whose limit stays as it is. The usual wait comes back at the end.
    struct BusyWait {
        BusyWait() { dbg_server_set_timeouts(400, 120000); }
        ~BusyWait() { dbg_server_set_timeouts(400, 5000); }
    } busy_wait;
    const std::string line = "{\"cmd\":\"read_ram\",\"addr\":\"0x80000000\",\"len\":2097152,\"id\":3}\n";
    std::vector<int> slow;
    for (int i = 0; i < 4; ++i) {
        const int fd = dbgtest::connect_to(port);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::send(fd, line.data(), line.size(), MSG_NOSIGNAL), ssize_t(line.size()));
        slow.push_back(fd);
    }
    // Their replies are built one after the other; each waits in its socket.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(ask(R"({"cmd":"turbo_state","id":8})"), "{\"id\":8,\"ok\":true,\"enabled\":0}\n");
    const uint64_t before = frames();
    wait_frames(20);
    EXPECT_GE(frames(), before + 20);
    for (int fd : slow) {
        std::string reply;
        char buf[65536];
        for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) reply.append(buf, size_t(n));
        ::close(fd);
        EXPECT_EQ(number(reply, "len"), 2097152);
        EXPECT_EQ(field(reply, "hex").size(), 2u * 2097152) << reply.size();
        EXPECT_EQ(reply.back(), '\n');
    }
}

TEST_F(DebugServer, ScreenshotMatchesTheSoftwareRenderer) {
    // 320 x 240 of 15-bit VRAM at (0, 0): a gradient of fills.
    gpu_gp1_write(0x08000001);
    gpu_gp1_write(0x06000000 | (0xC60 << 12) | 0x260);
    gpu_gp1_write(0x07000000 | (256 << 10) | 16);
    gpu_gp1_write(0x05000000);
    gpu_gp0_write(0xE3000000);
    gpu_gp0_write(0xE4000000 | (511 << 10) | 1023);
    for (int i = 0; i < 8; ++i) {
        gpu_gp0_write(0x02000000 | (uint32_t(i * 30) << 16) | (uint32_t(255 - i * 30) << 8) | uint32_t(i * 32));
        gpu_gp0_write(uint32_t(i * 30) << 16);
        gpu_gp0_write((30u << 16) | 320u);
    }
    gpu_gp1_write(0x03000000);
    start_emulation();
    const std::string shot = ask(R"({"cmd":"screenshot_file","id":3,"path":"shot.png"})");
    ASSERT_EQ(field(shot, "ok"), "true") << shot;
    EXPECT_EQ(number(shot, "width"), 320);
    EXPECT_EQ(number(shot, "height"), 240);
    const dbgtest::Image img = dbgtest::decode_png((dir / "shot.png").string());
    ASSERT_EQ(img.width, 320u);
    ASSERT_EQ(img.height, 240u);
    std::vector<uint32_t> expected(320 * 240);
    ASSERT_EQ(swr_backend_ops.render_display(expected.data(), 320 * 4, 0, 0, 320, 240), 320 * 240);
    int mismatches = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        const uint32_t px = 0xFF000000u | uint32_t(img.rgb[i * 3]) << 16 | uint32_t(img.rgb[i * 3 + 1]) << 8 |
                            img.rgb[i * 3 + 2];
        if (px != (expected[i] | 0xFF000000u) && mismatches++ == 0)
            ADD_FAILURE() << "first difference at " << i << ": " << std::hex << px << " vs " << expected[i];
    }
    EXPECT_EQ(mismatches, 0);
    // The display ring keeps the same picture per frame.
    wait_frames(3);
    const long long f = number(ask(R"({"cmd":"display_ring_stats"})"), "newest_frame");
    const std::string ring = ask(R"({"cmd":"display_ring_get","frame":)" + std::to_string(f) + R"(,"path":"ring.png"})");
    ASSERT_EQ(field(ring, "ok"), "true") << ring;
    EXPECT_EQ(dbgtest::decode_png((dir / "ring.png").string()).rgb, img.rgb);
    EXPECT_EQ(number(ask(R"({"cmd":"screenshot_hires","path":"hi.png"})"), "scale"), 1);
    EXPECT_EQ(number(ask(R"({"cmd":"dump_buffer","y":300,"path":"buf.png"})"), "y"), 300);
    EXPECT_EQ(dbgtest::decode_png((dir / "buf.png").string()).width, 512u);
}

namespace {

// VRAM in bands of 8 rows, red, green and blue in turn from row 0, with
// columns 0..15 white on every row.
uint32_t band_colour(int row) {
    static const uint32_t colours[3] = {0xFF0000u, 0x00FF00u, 0x0000FFu};
    return colours[((row & 511) / 8) % 3];
}
// Set once the test blackens rows 0..7 right of the white columns.
bool first_band_black = false;
uint32_t vram_colour(int x, int row) {
    if ((x & 1023) < 16) return 0xFFFFFFu;
    return first_band_black && (row & 511) < 8 ? 0u : band_colour(row);
}

void fill_bands() {
    first_band_black = false;
    gpu_gp0_write(0xE3000000);
    gpu_gp0_write(0xE4000000 | (511 << 10) | 1023);
    for (int row = 0; row < 512; row += 8) {
        const uint32_t c = band_colour(row);
        gpu_gp0_write(0x02000000 | (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16));  // BGR order
        gpu_gp0_write(uint32_t(row) << 16 | 16u);
        gpu_gp0_write(8u << 16 | 1008u);
    }
    for (uint32_t top : {0u, 256u}) {  // a fill is at most 511 lines high
        gpu_gp0_write(0x02FFFFFF);
        gpu_gp0_write(top << 16);
        gpu_gp0_write(256u << 16 | 16u);
    }
}

// Pixels of a picture that differ from VRAM's bands read from (x0, y0).
int differences(const dbgtest::Image& img, int x0, int y0) {
    int bad = 0;
    for (uint32_t y = 0; y < img.height; ++y)
        for (uint32_t x = 0; x < img.width; ++x) {
            const uint8_t* p = &img.rgb[(size_t(y) * img.width + x) * 3];
            const uint32_t got = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
            const uint32_t want = vram_colour(x0 + int(x), y0 + int(y));
            if (got != want && bad++ == 0)
                ADD_FAILURE() << "first difference at (" << x << ", " << y << "): " << std::hex << got << " vs " << want;
        }
    return bad;
}

}  // namespace

// The picture files hold the display area read from VRAM, at most 640 x
// 512; the display ring keeps each frame's own picture, for that frame
// only; "dump_buffer" reads 512 x 240 from row y, wrapping at row 512.
TEST_F(DebugServer, PicturesReadTheDisplayAreaFromVram) {
    // A PAL interlaced 640 picture from (0, 0) on a wide range and 288
    // lines a field: more than 640 x 512 in one direction at least.
    gpu_gp1_write(0x0800002F);
    gpu_gp1_write(0x06000000 | (0xD00 << 12) | 0x200);
    gpu_gp1_write(0x07000000 | (0x23 + 288) << 10 | 0x23);
    gpu_gp1_write(0x05000000);
    fill_bands();
    gpu_gp1_write(0x03000000);
    DisplayGeometry g{};
    gpu_display_geometry(&g);
    ASSERT_TRUE(g.width > 640 || g.visible_height > 512) << g.width << " x " << g.visible_height;
    const int w = std::min(int(g.width), 640), h = std::min(int(g.visible_height), 512);
    start_emulation();
    const std::string shot = ask(R"({"cmd":"screenshot_file","id":3,"path":"shot.png"})");
    ASSERT_EQ(field(shot, "ok"), "true") << shot;
    EXPECT_EQ(number(shot, "width"), w);
    EXPECT_EQ(number(shot, "height"), h);
    const dbgtest::Image img = dbgtest::decode_png((dir / "shot.png").string());
    ASSERT_EQ(img.width, uint32_t(w));
    ASSERT_EQ(img.height, uint32_t(h));
    EXPECT_EQ(differences(img, 0, 0), 0);

    // Freeze the ring on a frame of this picture, then change VRAM and move
    // the display.
    wait_frames(3);
    ASSERT_EQ(field(ask(R"({"cmd":"capture_mark","op":"mark"})"), "ok"), "true");
    const long long f = number(ask(R"({"cmd":"display_ring_stats"})"), "newest_frame");
    gpu_gp0_write(0x02000000);
    gpu_gp0_write(16u);
    gpu_gp0_write(8u << 16 | 1008u);
    first_band_black = true;
    gpu_gp1_write(0x05000000 | 40u << 10 | 64u);  // display start (64, 40)
    const std::string moved = ask(R"({"cmd":"screenshot_file","path":"moved.png"})");
    ASSERT_EQ(field(moved, "ok"), "true") << moved;
    EXPECT_EQ(differences(dbgtest::decode_png((dir / "moved.png").string()), 64, 40), 0);
    const std::string ring = ask(R"({"cmd":"display_ring_get","frame":)" + std::to_string(f) + R"(,"path":"ring.png"})");
    ASSERT_EQ(field(ring, "ok"), "true") << ring;
    EXPECT_EQ(number(ring, "width"), w);
    EXPECT_EQ(number(ring, "height"), h);
    EXPECT_EQ(number(ring, "depth24"), 0);
    EXPECT_EQ(dbgtest::decode_png((dir / "ring.png").string()).rgb, img.rgb);
    // Frame f + 64 shares its entry but was never recorded there.
    for (long long other : {f + 64, f + 1})
        EXPECT_EQ(error_of(R"({"cmd":"display_ring_get","frame":)" + std::to_string(other) + R"(,"path":"r2.png"})"),
                  "frame not in display ring")
            << other;
    ask(R"({"cmd":"capture_mark","op":"release"})");

    const std::string buf = ask(R"({"cmd":"dump_buffer","y":300,"path":"buf.png"})");
    ASSERT_EQ(field(buf, "ok"), "true") << buf;
    const dbgtest::Image dump = dbgtest::decode_png((dir / "buf.png").string());
    ASSERT_EQ(dump.width, 512u);
    ASSERT_EQ(dump.height, 240u);
    EXPECT_EQ(differences(dump, 0, 300), 0);  // rows 300..511, then 0..27
}

// The software renderer keeps its own picture at its scale: "screenshot_hires"
// writes that, pixel for pixel.
TEST_F(DebugServer, ScreenshotHiresAtTheSoftwareScale) {
    gpu_backend_set_scale(2);
    gpu_gp1_write(0x08000001);
    gpu_gp1_write(0x06000000 | (0xC60 << 12) | 0x260);
    gpu_gp1_write(0x07000000 | (256 << 10) | 16);
    gpu_gp1_write(0x05000000);
    gpu_gp0_write(0xE3000000);
    gpu_gp0_write(0xE4000000 | (511 << 10) | 1023);
    gpu_gp0_write(0x300000F0);  // a shaded triangle: slanted edges and gradients
    gpu_gp0_write(3u << 16 | 3u);
    gpu_gp0_write(0x0000F000);
    gpu_gp0_write(40u << 16 | 150u);
    gpu_gp0_write(0x00F00000);
    gpu_gp0_write(110u << 16 | 40u);
    gpu_gp1_write(0x03000000);
    start_emulation();
    const std::string r = ask(R"({"cmd":"screenshot_hires","path":"hi.png"})");
    stop = true;
    emu.join();
    ASSERT_EQ(field(r, "ok"), "true") << r;
    EXPECT_EQ(number(r, "scale"), 2);
    EXPECT_EQ(number(r, "width"), 640);
    EXPECT_EQ(number(r, "height"), 480);
    std::vector<uint32_t> want(640 * 480);
    ASSERT_EQ(swr_backend_ops.render_display_hires(want.data(), 640 * 4, 0, 0, 320, 240), 640 * 480);
    gpu_backend_set_scale(1);
    const dbgtest::Image img = dbgtest::decode_png((dir / "hi.png").string());
    ASSERT_EQ(img.width, 640u);
    ASSERT_EQ(img.height, 480u);
    int differ = 0, unlike_1x = 0;
    for (size_t i = 0; i < want.size(); ++i) {
        differ += (uint32_t(img.rgb[i * 3]) << 16 | uint32_t(img.rgb[i * 3 + 1]) << 8 | img.rgb[i * 3 + 2]) !=
                  (want[i] & 0xFFFFFFu);
        const size_t x = i % 640, y = i / 640;
        unlike_1x += want[i] != want[(y & ~size_t(1)) * 640 + (x & ~size_t(1))];
    }
    EXPECT_EQ(differ, 0);
    EXPECT_GT(unlike_1x, 0) << "no detail beyond 1x";
}

// "host_osd_shot" writes the message image the host hands over through the
// hook it installs at start-up; without the hook or a message it has none.
TEST_F(DebugServer, HostOsdShotWritesTheMessageImage) {
    osd_reset();
    dbg_set_host_osd_image_source(nullptr);
    start_emulation();
    EXPECT_EQ(error_of(R"({"cmd":"host_osd_shot"})"), "need path");
    osd_show_message("Saved to slot 3", 60000);
    EXPECT_EQ(error_of(R"({"cmd":"host_osd_shot","path":"osd.png"})"), "no host OSD text image");
    apply_session_debug_server(port, true);  // the start-up step; the server already listens there
    const uint32_t* px = nullptr;
    int w = 0, h = 0;
    ASSERT_EQ(osd_render_text_image(&px, &w, &h), 1);
    const std::string r = ask(R"({"cmd":"host_osd_shot","id":4,"path":"osd.png"})");
    EXPECT_EQ(r, "{\"id\":4,\"ok\":true,\"width\":" + std::to_string(w) + ",\"height\":" + std::to_string(h) + "}\n");
    const dbgtest::Image img = dbgtest::decode_png((dir / "osd.png").string());
    ASSERT_EQ(img.width, uint32_t(w));
    ASSERT_EQ(img.height, uint32_t(h));
    int differ = 0;
    for (size_t i = 0; i < size_t(w) * h; ++i)
        differ += (uint32_t(img.rgb[i * 3]) << 16 | uint32_t(img.rgb[i * 3 + 1]) << 8 | img.rgb[i * 3 + 2]) !=
                  (px[i] & 0xFFFFFFu);
    EXPECT_EQ(differ, 0);
    EXPECT_EQ(img.rgb[0], 0x20);  // the background, around white letters
    EXPECT_NE(std::count(img.rgb.begin(), img.rgb.end(), 0xFF), 0);
    osd_reset();
    EXPECT_EQ(error_of(R"({"cmd":"host_osd_shot","path":"osd2.png"})"), "no host OSD text image");
    EXPECT_FALSE(fs::exists(dir / "osd2.png"));
    dbg_set_host_osd_image_source(nullptr);
}

TEST_F(DebugServer, ClientPathsStayInsideTheOutputFolder) {
    gpu_gp1_write(0x08000001);
    gpu_gp1_write(0x07000000 | (256 << 10) | 16);
    gpu_gp1_write(0x03000000);
    start_emulation();
    fs::create_directories(dir / "sub");
    fs::create_directories(dir / "elsewhere");
    fs::create_symlink(dir / "elsewhere", dir / "linkdir");
    fs::create_symlink(dir / "elsewhere" / "target.png", dir / "link.png");
    kxtest::write_text(dir / "taken.png", "keep me");
    const struct {
        const char* path;
        const char* error;
    } cases[] = {
        {"/tmp/x.png", "path refused: give a relative path inside the output folder, without '..'"},
        {"../x.png", "path refused: give a relative path inside the output folder, without '..'"},
        {"sub/../../x.png", "path refused: give a relative path inside the output folder, without '..'"},
        {"linkdir/x.png", "path refused: symbolic links are not followed"},
        {"link.png", "path refused: symbolic links are not followed"},
        {"taken.png", "file exists (set \"overwrite\":true to replace it)"},
        {"missing/x.png", "cannot open file"},
        {"sub/", "path refused: give a relative path inside the output folder, without '..'"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_of(std::string(R"({"cmd":"screenshot_file","path":")") + c.path + "\"}"), c.error) << c.path;
    EXPECT_EQ(kxtest::read_text(dir / "taken.png"), "keep me");
    EXPECT_FALSE(fs::exists(dir / "elsewhere" / "target.png"));
    EXPECT_FALSE(fs::exists(dir / "elsewhere" / "x.png"));
    EXPECT_EQ(field(ask(R"({"cmd":"screenshot_file","path":"taken.png","overwrite":true})"), "ok"), "true");
    EXPECT_EQ(field(ask(R"({"cmd":"screenshot_file","path":"sub/a.png"})"), "ok"), "true");
    // A path with characters JSON must escape comes back escaped.
    const std::string odd = ask(R"({"cmd":"screenshot_file","path":"we\\ird\tname.png"})");
    EXPECT_EQ(field(odd, "ok"), "true") << odd;
    // The client's escapes are decoded before the path is used: \/ is '/',
    // \u0041 is 'A', \" a quote inside the name, and \u002e\u002e still "..".
    EXPECT_EQ(field(ask(R"({"cmd":"screenshot_file","path":"sub\/\u0041\"q.png"})"), "ok"), "true");
    EXPECT_TRUE(fs::exists(dir / "sub" / "A\"q.png"));
    EXPECT_EQ(error_of(R"({"cmd":"screenshot_file","path":"\u002e\u002e/x.png"})"),
              "path refused: give a relative path inside the output folder, without '..'");

    // Every command that writes files takes its paths by the same rules and
    // refuses with ok:false; a folder it makes stays inside as well.
    const struct {
        const char* line;
        const char* error;
    } writers[] = {
        {R"({"cmd":"overlay_dump","dir":"../out"})",
         "path refused: give a relative path inside the output folder, without '..'"},
        {R"({"cmd":"overlay_dump","dir":"linkdir/deeper"})", "path refused: symbolic links are not followed"},
        {R"({"cmd":"overlay_fp_dump","path":"../x.json"})",
         "path refused: give a relative path inside the output folder, without '..'"},
        {R"({"cmd":"overlay_fp_dump","path":"link.png"})", "path refused: symbolic links are not followed"},
        {R"({"cmd":"event_ring_dump","path":"/tmp/e.json"})",
         "path refused: give a relative path inside the output folder, without '..'"},
        {R"({"cmd":"dirty_insn_dump_file","path":"linkdir/d.json"})", "path refused: symbolic links are not followed"},
        {R"({"cmd":"dump_buffer","path":"taken.png"})", "file exists (set \"overwrite\":true to replace it)"},
        // A file name is a string: nothing else becomes one.
        {R"({"cmd":"screenshot_file","path":[]})", "argument \"path\" must be a string, not an array"},
        {R"({"cmd":"screenshot_file","path":null})", "argument \"path\" must be a string, not null"},
        {R"({"cmd":"screenshot_file","path":{}})", "argument \"path\" must be a string, not an object"},
        {R"({"cmd":"screenshot_file","path":5})", "argument \"path\" must be a string, not a number"},
        {R"({"cmd":"overlay_dump","dir":true})", "argument \"dir\" must be a string, not a boolean"},
        {R"({"cmd":"ws_census","start":0,"end":1,"out":7})", "argument \"out\" must be a string, not a number"},
    };
    for (const auto& w : writers) {
        const std::string r = ask(w.line);
        EXPECT_EQ(field(r, "ok"), "false") << w.line << ": " << r;
        EXPECT_EQ(field(r, "error"), w.error) << w.line;
    }
    EXPECT_FALSE(fs::exists(dir.path().parent_path() / "out"));
    EXPECT_FALSE(fs::exists(dir.path().parent_path() / "x.json"));
    for (const char* name : {"[]", "null", "{}", "5", "0x5", "true", "7", "psx_census.csv", "overlays"})
        EXPECT_FALSE(fs::exists(dir / name)) << name;
    EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
    // A folder inside is made, and it lists only the files it wrote.
    const std::string dumped = ask(R"({"cmd":"overlay_dump","dir":"made/here"})");
    EXPECT_EQ(field(dumped, "ok"), "true") << dumped;
    EXPECT_TRUE(fs::is_directory(dir / "made" / "here"));
}

// Every command that takes a number, asked with every such key at values
// past the 32-bit and 64-bit ranges, answers one line of JSON; in the
// sanitizer build no handler may overflow, wrap into a huge reply or read
// outside a buffer on the way. The commands change switches all over the
// machine: the test runs in a process of its own.
TEST_F(DebugServer, EveryNumberAClientSendsIsRangeChecked) {
    KX_RUN_IN_OWN_PROCESS();
    start_emulation();
    static const char* const kKeys[] = {
        "count", "n", "frame", "frame_lo", "frame_hi", "tail", "slot", "reset", "on", "offset", "port", "len",
        "window", "top", "src", "num", "from", "frames", "den", "y", "start", "pct", "newest", "mode", "end",
        "connected", "byte_seq", "buttons", "before", "after", "base_x", "arm", "y1", "y0", "x1", "x0", "x",
        "window_ms", "warmup", "w", "h", "value", "validate", "transitions", "to", "thresh", "thr", "texture",
        "tag_rects", "t", "supersample", "stk_kb", "skip", "since", "sequence", "seq", "route", "reset_on_load",
        "record_only", "raw", "pass", "pad_type", "nth", "max_entries", "m", "lo", "hi", "lba_lo", "lba_hi",
        "lazy", "kind", "index", "geometry", "frame_trip", "addr", "val", "size", "limit", "pc", "lo_pc",
        "hi_pc", "seq_lo", "seq_hi", "addr_lo", "addr_hi", "scale", "ms", "enabled", "rate", "divisor", "address",
        "cyc_lo", "cyc_hi", "lba", "pc_lo", "pc_hi", "target", "target_lo", "target_hi", "disarm", "layer", "op",
        "space", "set"};
    // Values of the wrong type too: text where a number belongs, booleans,
    // fractions and numbers past every integer type.
    static const char* const kValues[] = {"2147483648", "-2147483649", "4294967296", "9223372036854775808",
                                          "-9223372036854775809", "\"0xFFFFFFFFFFFFFFFF\"", "-1", "\"zz\"",
                                          "\"\"", "true", "-0.5", "1e300", "99999999999999999999"};
    // quit ends the process; ping asks the command with "emu" (below).
    static const char* const kSkip[] = {"quit"};
    for (const char* value : kValues) {
        std::string args;
        for (const char* key : kKeys) args += std::string(",\"") + key + "\":" + value;
        for (const DbgCommand* c = dbg_command_table; c->name != nullptr; ++c) {
            if (std::find_if(std::begin(kSkip), std::end(kSkip), [&](const char* s) {
                    return std::strcmp(s, c->name) == 0;
                }) != std::end(kSkip))
                continue;
            const std::string r =
                ask(std::string(R"({"cmd":")") + c->name + R"(","id":7,"emu":true)" + args + "}");
            EXPECT_EQ(r.rfind("{\"id\":7,", 0), 0u) << c->name << " " << value << ": " << r.substr(0, 200);
            EXPECT_EQ(r.find("wrote no reply"), std::string::npos) << c->name << " " << value;
            EXPECT_EQ(r.find('\n'), r.size() - 1) << c->name << " " << value;
            EXPECT_LT(r.size(), 8u << 20) << c->name << " " << value;
        }
    }
    // The frame-history spans of the report: refused at once.
    for (const char* cmd : {"frame_range", "frame_timeseries"})
        EXPECT_EQ(error_of(std::string(R"({"cmd":")") + cmd + R"(","start":0,"end":2147483648})"),
                  "max 200 frames per request");
    EXPECT_EQ(error_of(R"({"cmd":"dump_buffer","y":2147483647,"path":"b.png"})"), "y out of range (0-511)");
}

TEST_F(DebugServer, DirtyBreakWindowAndRunControl) {
    start_emulation();
    EXPECT_EQ(error_of(R"({"cmd":"dirty_break_range","lo":"0x100","hi":"0x100"})"), "invalid range");
    EXPECT_EQ(error_of(R"({"cmd":"dirty_break_range","hi":"0x100"})"), "missing lo");
    ask(R"({"cmd":"dirty_break_range","lo":"0x80010000","hi":"0x80010100"})");
    const std::string armed = ask(R"({"cmd":"dirty_break_state"})");
    EXPECT_EQ(field(armed, "active"), "true");
    EXPECT_EQ(field(armed, "target"), "0x00000000");
    EXPECT_EQ(field(ask(R"({"cmd":"turbo","enabled":-1,"on":1})"), "enabled"), "1");
    EXPECT_EQ(field(ask(R"({"cmd":"turbo","enabled":5})"), "enabled"), "1");
    EXPECT_EQ(field(ask(R"({"cmd":"turbo","on":0})"), "enabled"), "0");
    EXPECT_EQ(error_of(R"({"cmd":"turbo"})"), "missing enabled");
    for (const char* cmd : {"continue", "step", "run_to_frame"})
        EXPECT_NE(error_of(std::string(R"({"cmd":")") + cmd + R"(","frame":3})").find(" is removed"),
                  std::string::npos)
            << cmd;
    EXPECT_EQ(field(ask(R"({"cmd":"snapshot_status"})"), "ok"), "true");
    EXPECT_EQ(field(ask(R"({"cmd":"capture_freeze","frame":99999999})"), "frozen"), "0");
    EXPECT_EQ(field(ask(R"({"cmd":"capture_freeze","frame":1})"), "frozen"), "1");
    EXPECT_EQ(field(ask(R"({"cmd":"capture_freeze","frame":-5})"), "freeze_frame"), "1");
    EXPECT_EQ(field(ask(R"({"cmd":"capture_freeze","frame":0})"), "frozen"), "0");
    EXPECT_EQ(error_of(R"({"cmd":"present_shot"})"),
              "present_shot unavailable (headless, or the Vulkan backend which has no present readback)");
    EXPECT_EQ(error_of(R"({"cmd":"wide_shot"})"), "native-wide not engaged (extra=0; need a wide game frame)");
}

TEST_F(DebugServer, InterruptTimerAndDmaStateShowWhatWasProgrammed) {
    // Programmed as a guest would: root counter 1 with a target, DMA channel
    // 2 registers, DPCR, a DICR write, and the interrupt mask.
    bus_write32(0x1F801118, 0x1234);        // timer 1 target
    bus_write32(0x1F801114, 0xFFFF0158);    // timer 1 mode: only the low 13 bits are shown
    bus_write32(0x1F8010A0, 0x00123450);    // DMA2 MADR
    bus_write32(0x1F8010A4, 0x00100010);    // DMA2 BCR
    bus_write32(0x1F8010F0, 0x07654B21);    // DPCR
    bus_write32(0x1F8010F4, 0x00840000);    // DICR: channel 2 enabled, master enable
    bus_write32(0x1F801074, 0);             // I_MASK: nothing unmasked
    emulate = false;
    start_emulation();
    const std::string irq = ask(R"({"cmd":"irq_state","id":1})");
    EXPECT_EQ(field(irq, "i_mask"), "0x00000000");
    EXPECT_EQ(field(irq, "cop0_sr"), "0x40000401");
    EXPECT_EQ(field(irq, "IEc"), "1");
    EXPECT_EQ(field(irq, "IM2"), "1");
    EXPECT_EQ(field(irq, "dpcr"), "0x07654B21");
    EXPECT_EQ(field(irq, "dicr"), "0x00840000");
    const std::string timers = ask(R"({"cmd":"timers_state"})");
    EXPECT_NE(timers.find("{\"ch\":1,\"counter\":"), std::string::npos) << timers;
    EXPECT_NE(timers.find("\"mode\":\"0x"), std::string::npos);
    EXPECT_NE(timers.find("\"target\":4660,"), std::string::npos) << timers;
    for (size_t at = timers.find("\"mode\":\"0x"); at != std::string::npos; at = timers.find("\"mode\":\"0x", at + 1))
        EXPECT_LE(std::stoul(timers.substr(at + 10, 4), nullptr, 16), 0x1FFFu) << timers;
    const std::string dma = ask(R"({"cmd":"dma_state"})");
    EXPECT_NE(dma.find("{\"ch\":2,\"madr\":\"0x00123450\",\"bcr\":\"0x00100010\""), std::string::npos) << dma;
    // With I_MASK 0 no device can raise an interrupt.
    const std::string next = ask(R"({"cmd":"cycles_to_next_event"})");
    for (const char* key : {"cycles_to_next_event", "timers", "cdrom", "dma", "sio"})
        EXPECT_EQ(field(next, key), "4294967295") << key;
    EXPECT_EQ(field(ask(R"({"cmd":"vblank_rate"})"), "video_standard"), "NTSC");
    // The DICR write left a trace record; clearing empties the ring.
    const std::string trace = ask(R"({"cmd":"dma_trace_dump","count":0})");
    EXPECT_EQ(number(trace, "emitted"), 1) << trace;
    EXPECT_NE(trace.find("\"kind\":\"write\""), std::string::npos) << trace;
    EXPECT_EQ(field(trace, "dicr_after"), "0x00840000");
    ask(R"({"cmd":"dma_trace_clear"})");
    EXPECT_EQ(ask(R"({"cmd":"dma_trace_dump","id":2})"),
              "{\"id\":2,\"ok\":true,\"total\":0,\"oldest\":0,\"entries\":[],\"emitted\":0}\n");
    EXPECT_EQ(number(ask(R"({"cmd":"dma_cdrom_history","frame_lo":5,"frame_hi":3})"), "emitted"), 0);
}

uint32_t fake_guest_word(uint32_t address) { return address == 0x108 ? 0x80001000u : address == 0x80001000u ? 0x80002000u : 7; }

TEST_F(DebugServer, ParityAndDeviceTracesAreSwitchedAndDumped) {
    emulate = false;
    start_emulation();
    // Device trace: armed by command, fed by the interrupt controller.
    EXPECT_EQ(ask(R"({"cmd":"devtrace_ctl","id":1,"reset":1,"arm":2})"), "{\"id\":1,\"ok\":true,\"armed\":0,\"total\":0}\n");
    ask(R"({"cmd":"devtrace_ctl","arm":1})");
    irq_raise(IRQ_TIMER1, 5);
    irq_raise(IRQ_DMA, 6);
    const std::string dev = ask(R"({"cmd":"devtrace_dump","src":5})");
    EXPECT_EQ(number(dev, "count"), 2) << dev;
    EXPECT_EQ(number(dev, "emitted"), 1) << dev;
    EXPECT_EQ(field(dev, "src"), "timer1");
    const std::string none = ask(R"({"cmd":"devtrace_dump","cyc_lo":5,"cyc_hi":5})");
    EXPECT_EQ(number(none, "emitted"), 0);
    EXPECT_EQ(number(none, "count"), 2);
    ask(R"({"cmd":"devtrace_ctl","reset":1,"arm":0})");

    // Parity trace: a run of identical dispatch records folds into one entry;
    // the trigger PC freezes the trace.
    EXPECT_NE(ask(R"({"cmd":"parity_ctl","reset":1,"arm":1})").find("\"armed\":1,\"frozen\":0,\"total\":0"),
              std::string::npos);
    const uint32_t watch[1] = {0x80010000u};
    parity_trace_config(0, 0x80020000u, 0x88, 0, watch, 1);
    for (int i = 0; i < 3; ++i) parity_trace_record(0, 0x80030000u + i * 4, 0, 0, 0x80030000u, fake_guest_word, nullptr);
    parity_trace_store_hook(0x80010002u, 2, 0x80040000u);
    parity_trace_record(1, 0x80050000u, 0, 0, 0x80020000u, fake_guest_word, nullptr);
    parity_trace_record(0, 0x80060000u, 0, 0, 0x80060000u, fake_guest_word, nullptr);
    const std::string all = ask(R"({"cmd":"parity_dump"})");
    EXPECT_EQ(number(all, "count"), 4) << all;
    EXPECT_EQ(field(all, "frozen"), "1");
    EXPECT_NE(all.find("\"kind\":\"trigger\""), std::string::npos);
    EXPECT_NE(all.find("\"wwpc\":[\"0x80040000\","), std::string::npos) << all;
    EXPECT_EQ(field(all, "cur_tcb"), "0x80002000");
    const std::string folded = ask(R"({"cmd":"parity_dump","transitions":1})");
    EXPECT_EQ(number(folded, "emitted"), 2) << folded;
    EXPECT_EQ(field(folded, "reps"), "3");
    ask(R"({"cmd":"parity_ctl","reset":1,"arm":0})");
}

TEST_F(DebugServer, WatchpointsAndWriteTraceRecordTheStoringPc) {
    emulate = false;
    start_emulation();
    EXPECT_EQ(number(ask(R"({"cmd":"watch","addr":"0x80010004"})"), "slot"), 0);
    EXPECT_EQ(number(ask(R"({"cmd":"watch","addr":"0x80010004"})"), "slot"), 1);
    EXPECT_EQ(ask(R"({"cmd":"unwatch","id":3,"addr":"0x80010004"})"), "{\"id\":3,\"ok\":true}\n");
    EXPECT_EQ(number(ask(R"({"cmd":"watch","addr":"0x80030000"})"), "slot"), 0);
    EXPECT_EQ(field(ask(R"({"cmd":"wtrace_range","lo":"0x80020000","hi":"0x80020010"})"), "lo"), "0x00020000");
    EXPECT_EQ(number(ask(R"({"cmd":"wtrace_stats"})"), "ranges"), 1);

    // Stores as the guest makes them, each from its own PC.
    const struct {
        uint32_t pc, address, value;
    } stores[] = {
        {0x80011000u, 0x80020000u, 0x11111111u},  // in the range
        {0x80011004u, 0x80020100u, 0x22222222u},  // outside everything
        {0x80011008u, 0x80010004u, 0x33333333u},  // the watched word (slot 1)
        {0x8001100Cu, 0x8002000Cu, 0x44444444u},  // in the range
    };
    for (const auto& st : stores) {
        last_store_pc = st.pc;
        bus_write32(st.address, st.value);
    }
    last_store_pc = 0x80011010u;
    bus_write8(0x80030000u, 0x55);  // a byte store on watchpoint 0
    const std::string dump = ask(R"({"cmd":"wtrace_dump"})");
    EXPECT_EQ(number(dump, "total"), 4) << dump;
    EXPECT_NE(dump.find("\"entries\":[{\"seq\":0,\"addr\":\"0x00020000\",\"value\":\"0x11111111\",\"width\":4,"
                        "\"pc\":\"0x80011000\""),
              std::string::npos)
        << dump;
    EXPECT_NE(dump.find("\"pc\":\"0x80011008\",\"frame\":0,\"watch\":1}"), std::string::npos) << dump;
    EXPECT_NE(dump.find("{\"seq\":3,\"addr\":\"0x00030000\",\"value\":\"0x00000055\",\"width\":1,\"pc\":\"0x80011010\""),
              std::string::npos)
        << dump;
    EXPECT_EQ(dump.find("0x22222222"), std::string::npos);
    const std::string newest = ask(R"({"cmd":"wtrace_dump","newest":1,"count":1,"pc_lo":"0x80011004","pc_hi":"0x80011008"})");
    EXPECT_EQ(number(newest, "emitted"), 1) << newest;
    EXPECT_EQ(field(newest, "pc"), "0x80011008");
    EXPECT_NE(newest.find("\"value\":\"0x33333333\""), std::string::npos) << newest;

    const struct {
        const char* line;
        const char* error;
    } refusals[] = {
        {R"({"cmd":"watch"})", "missing addr"},
        {R"({"cmd":"unwatch","addr":"0x1"})", "watchpoint not found"},
        {R"({"cmd":"wtrace_arm","hi":"0x10"})", "missing lo"},
        {R"({"cmd":"wtrace_add","lo":"0x10"})", "missing hi"},
        {R"({"cmd":"wtrace_disarm","slot":5})", "invalid slot"},
    };
    for (const auto& r : refusals) EXPECT_EQ(error_of(r.line), r.error) << r.line;
    ask(R"({"cmd":"wtrace_add","lo":"0x80040000","hi":"0x80040004"})");
    ask(R"({"cmd":"wtrace_arm","lo":"0x80050000","hi":"0x80050004"})");
    ask(R"({"cmd":"wtrace_del","slot":0})");
    const std::string ranges = ask(R"({"cmd":"wtrace_ranges"})");
    EXPECT_NE(ranges.find("\"count\":2,\"ranges\":[{\"slot\":0,\"lo\":\"0x00040000\""), std::string::npos) << ranges;
    for (int i = 0; i < 6; ++i) ask(R"({"cmd":"watch","addr":"0x80060000"})");
    EXPECT_EQ(error_of(R"({"cmd":"watch","addr":"0x80060000"})"), "all watchpoint slots full (max 8)");
    ask(R"({"cmd":"wtrace_clear"})");
    EXPECT_EQ(number(ask(R"({"cmd":"wtrace_stats"})"), "total"), 0);
    ask(R"({"cmd":"wtrace_disarm_all"})");
    EXPECT_EQ(number(ask(R"({"cmd":"wtrace_ranges"})"), "count"), 0);
}

// A fresh server lists the 22 preset ranges without tracing them (guest
// stores stay on their fast path until a client changes the table); the
// table holds 64, and a range past them or a slot at the count is refused,
// the table unchanged.
TEST_F(DebugServer, WriteTraceRangeTableStartsWithThePresetsAndHolds64) {
    emulate = false;
    start_emulation();
    const std::string fresh = ask(R"({"cmd":"wtrace_ranges"})");
    EXPECT_EQ(number(fresh, "count"), 22) << fresh;
    EXPECT_EQ(bus_watch.owners & kBusWatchDebugStores, 0u);
    EXPECT_NE(fresh.find("{\"slot\":0,\"lo\":\"0x00000000\",\"hi\":\"0x00000020\"}"), std::string::npos) << fresh;
    EXPECT_EQ(number(ask(R"({"cmd":"wtrace_stats"})"), "ranges"), 22);
    for (int i = 22; i < 64; ++i)
        EXPECT_EQ(number(ask(R"({"cmd":"wtrace_arm","lo":"0x80100000","hi":"0x80100004"})"), "slot"), i);
    EXPECT_NE(bus_watch.owners & kBusWatchDebugStores, 0u);
    EXPECT_EQ(error_of(R"({"cmd":"wtrace_arm","lo":"0x80100000","hi":"0x80100004"})"), "max ranges reached (8)");
    EXPECT_EQ(error_of(R"({"cmd":"wtrace_disarm","slot":64})"), "invalid slot");
    EXPECT_EQ(error_of(R"({"cmd":"wtrace_disarm","slot":-1})"), "invalid slot");
    EXPECT_EQ(number(ask(R"({"cmd":"wtrace_stats"})"), "ranges"), 64);
    EXPECT_EQ(ask(R"({"cmd":"wtrace_disarm","id":2,"slot":63})"), "{\"id\":2,\"ok\":true}\n");
    EXPECT_EQ(number(ask(R"({"cmd":"wtrace_stats"})"), "ranges"), 63);
    // "wtrace_range" replaces the table by its one range; a range whose ends
    // are equal once masked to 29 bits is no range, and the table is empty.
    const struct {
        const char* line;
        const char* reply;
        int count;
    } single[] = {
        {R"({"cmd":"wtrace_range","id":3,"lo":"0x80020000","hi":"0x80020000"})",
         "{\"id\":3,\"ok\":true,\"lo\":\"0x00020000\",\"hi\":\"0x00020000\"}\n", 0},
        {R"({"cmd":"wtrace_range","id":4,"lo":"0x80020000","hi":"0x80020010"})",
         "{\"id\":4,\"ok\":true,\"lo\":\"0x00020000\",\"hi\":\"0x00020010\"}\n", 1},
        {R"({"cmd":"wtrace_range","id":5,"lo":"0xA0030000","hi":"0x00030000"})",
         "{\"id\":5,\"ok\":true,\"lo\":\"0x00030000\",\"hi\":\"0x00030000\"}\n", 0},
    };
    for (const auto& c : single) {
        EXPECT_EQ(ask(c.line), c.reply);
        EXPECT_EQ(number(ask(R"({"cmd":"wtrace_ranges"})"), "count"), c.count) << c.line;
        EXPECT_EQ(number(ask(R"({"cmd":"wtrace_stats"})"), "ranges"), c.count) << c.line;
    }
    ask(R"({"cmd":"wtrace_disarm_all"})");
}

TEST_F(DebugServer, FunctionTraceArmList) {
    emulate = false;
    start_emulation();
    ask(R"({"cmd":"fntrace_arm_clear"})");
    EXPECT_EQ(number(ask(R"({"cmd":"fntrace_arm","target":"0x80010000"})"), "armed"), 1);
    EXPECT_EQ(number(ask(R"({"cmd":"fntrace_arm","target":"0x80010000"})"), "armed"), 1);
    for (int i = 1; i <= 40; ++i) ask(R"({"cmd":"fntrace_arm","target":)" + std::to_string(0x80020000 + i * 4) + "}");
    const std::string armed = ask(R"({"cmd":"fntrace_armed"})");
    EXPECT_EQ(number(armed, "count"), 32);
    EXPECT_EQ(armed.find("\"targets\":[\"0x80010000\",\"0x80020004\","), armed.find("\"targets\""));
    EXPECT_EQ(ask(R"({"cmd":"fntrace_arm","id":4,"target":0})"), "{\"id\":4,\"ok\":true}\n");
    EXPECT_EQ(number(ask(R"({"cmd":"fntrace_armed"})"), "count"), 0);
    EXPECT_EQ(error_of(R"({"cmd":"fntrace_arm"})"), "missing target");
    ask(R"({"cmd":"fntrace_clear"})");
    const std::string empty = ask(R"({"cmd":"fntrace_dump","count":0})");
    EXPECT_EQ(number(empty, "total"), 0);
    EXPECT_EQ(number(empty, "emitted"), 0);
}

TEST_F(DebugServer, GpuAndGteRecordsOfWhatWasDrawn) {
    cpu.gte_ctrl[31] = 0x12345678u;
    cpu.gte_data[0] = 0x00010002u;
    emulate = false;
    start_emulation();
    // The counts and histories run for the whole process: this test's own are what it adds.
    const uint32_t fills_before = gpu_opcode_count(0x02), quads_before = gpu_opcode_count(0x38);
    const int64_t uploads_before = number(ask(R"({"cmd":"a0_history"})"), "count");
    const int64_t reads_before = number(ask(R"({"cmd":"c0_history"})"), "total");
    EXPECT_EQ(ask(R"({"cmd":"capture_quads","id":1})"), "{\"id\":1,\"ok\":true}\n");
    // A fill, a CPU-to-VRAM upload of one word, a VRAM-to-CPU read of one
    // word and a gouraud-shaded quad, as the guest would send them.
    for (uint32_t w : {0x02000010u, 0x00000000u, 0x00100010u, 0xA0000000u, 0x00200030u, 0x00010002u, 0x7FFF1234u,
                       0xC0000000u, 0x00200030u, 0x00010002u})
        gpu_gp0_write(w);
    gpu_read_data();
    for (uint32_t w : {0x38FF0000u, 0x00000000u, 0x0000FF00u, 0x00000010u, 0x000000FFu, 0x00100000u, 0x00FFFFFFu,
                       0x00100010u})
        gpu_gp0_write(w);
    const std::string ops = ask(R"({"cmd":"gpu_opcodes"})");
    EXPECT_NE(ops.find("\"0x02\":" + std::to_string(fills_before + 1) + ","), std::string::npos) << ops;
    EXPECT_NE(ops.find("\"0x38\":" + std::to_string(quads_before + 1)), std::string::npos) << ops;
    const std::string a0 = ask(R"({"cmd":"a0_history"})");
    EXPECT_EQ(number(a0, "count"), uploads_before + 1) << a0;
    EXPECT_NE(a0.find("\"x\":48,\"y\":32,\"w\":2,\"h\":1"), std::string::npos) << a0;
    const std::string c0 = ask(R"({"cmd":"c0_history"})");
    EXPECT_EQ(number(c0, "total"), reads_before + 1) << c0;
    const std::string quads = ask(R"({"cmd":"get_quads"})");
    EXPECT_EQ(number(quads, "count"), 1) << quads;
    EXPECT_NE(quads.find("\"v\":[0,0,16,0,0,16,16,16],\"c\":[\"0xFF0000\",\"0x00FF00\",\"0x0000FF\",\"0xFFFFFF\"]"),
              std::string::npos)
        << quads;
    EXPECT_EQ(ask(R"({"cmd":"get_quads"})"), quads);  // disarmed, not emptied
    const std::string gte = ask(R"({"cmd":"gte_state"})");
    EXPECT_NE(gte.find("\"gte_ctrl\":[\"0x00000000\""), std::string::npos);
    EXPECT_NE(gte.find("\"0x12345678\"],\"gte_data\":[\"0x00010002\""), std::string::npos) << gte;
    EXPECT_EQ(error_of(R"({"cmd":"gpu_frame_dump"})"), "missing frame");
    EXPECT_EQ(number(ask(R"({"cmd":"gte_ring_dump","render":5})"), "total"), 0);

    // The MDEC: a decode command word written to its command register shows
    // up in its state; its event trace is empty.
    mdec_write(0x1F801820, 0x30000001u);
    const std::string mdec = ask(R"({"cmd":"mdec_state"})");
    EXPECT_EQ(field(mdec, "command"), "0x30000001") << mdec;
    EXPECT_EQ(number(mdec, "trace_total"), 0);
    EXPECT_EQ(ask(R"({"cmd":"mdec_trace","id":2,"seq_hi":99})"),
              "{\"id\":2,\"ok\":true,\"total\":0,\"oldest\":0,\"seq_lo\":0,\"seq_hi\":0,\"entries\":[],\"emitted\":0}\n");
    EXPECT_EQ(field(ask(R"({"cmd":"fmv_state"})"), "config_path"), "(null)");
}

TEST_F(DebugServer, DispatchMissesAndFunctionLogs) {
    dispatch_trace_clear();
    dispatch_trace_segment_miss(0x80012000u, 0x80010000u, 0x80011000u, 0x801FFF00u, 3, 0);
    dispatch_trace_segment_miss(0xBFC01000u, 0xBFC00000u, 0x80011004u, 0x801FFF00u, 4, 1);
    dispatch_trace_segment_miss(0x80012000u, 0x80010000u, 0x80011008u, 0x801FFF00u, 5, 0);
    emulate = false;
    start_emulation();
    const std::string stats = ask(R"({"cmd":"dispatch_stats"})");
    EXPECT_EQ(number(stats, "segment_miss_total"), 3) << stats;
    EXPECT_EQ(number(stats, "segment_miss_unique"), 2);
    const std::string tail = ask(R"({"cmd":"segment_misses","tail":10})");
    EXPECT_EQ(number(tail, "tail"), 3) << tail;
    EXPECT_NE(tail.find("{\"seq\":0,\"pc\":\"0x80012000\""), std::string::npos) << tail;
    EXPECT_NE(tail.find("{\"seq\":2,"), std::string::npos);
    EXPECT_NE(tail.find("\"kind\":\"bios\""), std::string::npos);
    const std::string summary = ask(R"({"cmd":"segment_misses","tail":-1})");
    EXPECT_NE(summary.find("\"summary\":[{\"pc\":\"0x80012000\",\"home\":\"0x80010000\",\"count\":2,\"kind\":\"game\"}"),
              std::string::npos)
        << summary;
    EXPECT_EQ(ask(R"({"cmd":"dispatch_tail","id":2})"),
              "{\"id\":2,\"ok\":true,\"total\":0,\"count\":0,\"addrs\":[]}\n");
    EXPECT_EQ(field(ask(R"({"cmd":"dispatch_check","addr":"0x80010000"})"), "found"), "false");
    ask(R"({"cmd":"fn_filter","lo":"0x80010000","hi":"0x80020000"})");
    const std::string only_hi = ask(R"({"cmd":"fn_filter","hi":"0x80030000"})");
    EXPECT_EQ(field(only_hi, "lo"), "0x80010000");
    EXPECT_EQ(field(only_hi, "active"), "1");
    EXPECT_EQ(field(ask(R"({"cmd":"fn_disable"})"), "active"), "0");
    EXPECT_EQ(number(ask(R"({"cmd":"fn_entry_dump","seq_lo":7})"), "seq_lo"), 7);
    dispatch_trace_clear();
}

TEST_F(DebugServer, ProfilingRings) {
    const uint64_t starv_before = dbg_starv_seq();
    dbg_starv_record_stall(16, dbg_host_now_us(), 49, 1);  // below the threshold: not kept
    dbg_starv_record_stall(16, dbg_host_now_us(), 50, 7);
    start_emulation();
    wait_frames(3);
    const std::string spans = ask(R"({"cmd":"host_span_ring","n":5})");
    EXPECT_EQ(number(spans, "total"), static_cast<long long>(starv_before + 1)) << spans;
    EXPECT_NE(spans.find(",\"disc_read\","), std::string::npos) << spans;
    EXPECT_NE(spans.find(",50,"), std::string::npos) << spans;
    const std::string walls = ask(R"({"cmd":"frame_wall_ring","n":2})");
    EXPECT_GE(number(walls, "total"), 3) << walls;
    EXPECT_EQ(field(walls, "stride"), "6");
    EXPECT_EQ(number(ask(R"({"cmd":"phase_profile","window":0})"), "window_s"), 1);
    EXPECT_EQ(number(ask(R"({"cmd":"phase_profile","window":100})"), "window_s"), 62);
    EXPECT_EQ(field(ask(R"({"cmd":"phase_hot","set":"stats"})"), "set"), "static");
    EXPECT_EQ(field(ask(R"({"cmd":"phase_hot","set":"x"})"), "set"), "native");
    EXPECT_EQ(ask(R"({"cmd":"vk_perf","id":1})"), "{\"id\":1,\"ok\":true,\"vk_perf\":[]}\n");
    EXPECT_EQ(number(ask(R"({"cmd":"starv_ring"})"), "returned"), 0);
}

TEST_F(DebugServer, TracesThisBuildDoesNotRecordAnswerEmpty) {
    emulate = false;
    start_emulation();
    for (const char* cmd : {"thread_ctx_ring", "chain_trace", "sio_pc_trace", "sio_ctrl_reg_trace", "restore_trace",
                            "thread_trace", "sreg_trace_dump", "sreg_trace_find", "sreg_trace_stats", "probe_trace"}) {
        const std::string r = ask(std::string(R"({"cmd":")") + cmd + R"(","count":1000})");
        EXPECT_EQ(field(r, "ok"), "true") << cmd;
        EXPECT_EQ(number(r, "total"), 0) << cmd;
    }
    for (const char* cmd : {"sio_pc_window", "sio_ctrl_reg_window", "restore_trace_window"}) {
        EXPECT_EQ(error_of(std::string(R"({"cmd":")") + cmd + R"(","byte_seq":-1})"), "missing byte_seq") << cmd;
        EXPECT_EQ(number(ask(std::string(R"({"cmd":")") + cmd + R"(","byte_seq":0})"), "byte_seq"), 0) << cmd;
    }
    for (const char* cmd : {"sio_ctrl_reg_clear", "restore_trace_clear", "thread_trace_clear", "sreg_trace_clear",
                            "probe_clear"})
        EXPECT_EQ(ask(std::string(R"({"cmd":")") + cmd + R"(","id":5})"), "{\"id\":5,\"ok\":true}\n") << cmd;
}

TEST_F(DebugServer, ReadTraceRangesAndEmptyTraceRings) {
    emulate = false;
    start_emulation();
    EXPECT_EQ(number(ask(R"({"cmd":"rtrace_stats"})"), "ranges"), 2);
    EXPECT_NE(ask(R"({"cmd":"rtrace_ranges"})").find("{\"slot\":1,\"lo\":\"0x1F801070\",\"hi\":\"0x1F801078\"}"),
              std::string::npos);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(number(ask(R"({"cmd":"rtrace_arm","lo":"0x80000000","hi":"0x80000010"})"), "slot"), 2 + i);
    EXPECT_EQ(error_of(R"({"cmd":"rtrace_arm"})"), "max ranges reached");
    for (const char* cmd : {"wtrace_boot_dump", "wtrace_boot_summary", "wtrace_all_dump", "wtrace_trans_dump",
                            "call_focus_dump", "mmio_dump", "rtrace_dump", "gp1_dump", "wtrace_all_stats",
                            "call_focus_stats", "wtrace_boot_reset", "mmio_clear"})
        EXPECT_EQ(field(ask(std::string(R"({"cmd":")") + cmd + "\"}"), "ok"), "true") << cmd;
    // Boot write-trace ranges from the environment: counted when valid,
    // refused whole with the first fault's reason.
    const struct {
        const char* value;
        int ranges;
        const char* error;
    } cases[] = {
        {"80010000-80010010, 80020000 - 80020004", 2, ""},
        {"80010000-80010010,zz", 0, "range 2: expected hex lo-hi"},
        {"80010010-80010000", 0, "range 1: hi must exceed lo (physical)"},
        {"0-1,0-1,0-1,0-1,0-1,0-1,0-1,0-1,0-1", 0, "more than 8 ranges"},
    };
    for (const auto& c : cases) {
        setenv("PSX_WTRACE_BOOT_RANGES", c.value, 1);
        dbg_trace_rings_start();
        const std::string stats = ask(R"({"cmd":"wtrace_boot_stats"})");
        EXPECT_EQ(number(stats, "env_ranges"), c.ranges) << c.value;
        EXPECT_EQ(field(stats, "env_error"), c.error) << c.value;
    }
    unsetenv("PSX_WTRACE_BOOT_RANGES");
}

TEST_F(DebugServer, EventBlocksAndInterruptMaskWrites) {
    // An EvCB table of two blocks at 0x80004000, as the BIOS lays it out.
    bus_write32(0x80000120u, 0x80004000u);
    bus_write32(0x80000124u, 56);
    bus_write32(0x80004000u, 0xF0000011u);  // block 0 class
    bus_write32(0x80004020u, 0x00002000u);  // block 1 status (28 + 4)
    last_store_pc = 0x80011100u;
    bus_write32(0x1F801074u, 0x80u);        // SIO interrupt on
    bus_write32(0x1F801074u, 0x01u);        // and off again
    emulate = false;
    start_emulation();
    const std::string evcb = ask(R"({"cmd":"evcb_snapshot"})");
    EXPECT_EQ(number(evcb, "entry_count"), 2) << evcb;
    EXPECT_NE(evcb.find("{\"i\":0,\"class\":\"0xF0000011\""), std::string::npos) << evcb;
    EXPECT_NE(evcb.find("{\"i\":1,\"class\":\"0x00000000\",\"status\":\"0x00002000\""), std::string::npos) << evcb;
    const std::string imask = ask(R"({"cmd":"imask_trace","count":2})");
    EXPECT_EQ(number(imask, "count"), 2) << imask;
    EXPECT_NE(imask.find("{\"old\":\"0x000\",\"new\":\"0x080\",\"func\":"), std::string::npos) << imask;
    EXPECT_NE(imask.find("\"new\":\"0x001\""), std::string::npos) << imask;
    const std::string cleared = ask(R"({"cmd":"imask_trace","count":2,"only_b7c":1})");
    EXPECT_EQ(cleared.find("\"new\":\"0x080\""), std::string::npos) << cleared;
    EXPECT_EQ(number(ask(R"({"cmd":"evcb_walk_stats"})"), "ring_cap"), 4096);
}

TEST_F(DebugServer, SerialPortAndMemoryCards) {
    std::vector<uint8_t> image(131072, 0);
    image[0] = 'M';
    image[1] = 'C';
    image[131071] = 0xAB;
    card_set_path(0, (dir / "card1.mcd").c_str());
    card_set_path(1, "");
    ASSERT_EQ(card_replace_image(0, image.data()), 0);
    emulate = false;
    start_emulation();
    const std::string status = ask(R"({"cmd":"mc_status"})");
    EXPECT_NE(status.find("\"slot0\":{\"present\":true,"), std::string::npos) << status;
    EXPECT_NE(status.find("\"magic\":\"MC\",\"magic_hex\":\"4D43\""), std::string::npos) << status;
    EXPECT_NE(status.find("\"slot1\":{\"present\":false"), std::string::npos) << status;
    const std::string tail = ask(R"({"cmd":"card_buffer_dump","slot":0,"offset":131000,"len":256})");
    EXPECT_EQ(number(tail, "len"), 72) << tail;
    EXPECT_EQ(field(tail, "hex").substr(142), "ab");
    const struct {
        const char* line;
        const char* error;
    } refusals[] = {
        {R"({"cmd":"card_buffer_dump","slot":2})", "bad slot"},
        {R"({"cmd":"card_buffer_dump","slot":-1})", "bad slot"},
        {R"({"cmd":"card_buffer_dump","offset":131073})", "bad offset"},
        {R"({"cmd":"card_buffer_dump","len":0})", "bad len"},
        {R"({"cmd":"card_buffer_dump","offset":131072})", "slot empty or read failed"},
        {R"({"cmd":"card_buffer_dump","slot":1})", "slot empty or read failed"},
        {R"({"cmd":"sio_trace_window"})", "missing seq"},
    };
    for (const auto& r : refusals) EXPECT_EQ(error_of(r.line), r.error) << r.line;
    const std::string trace = ask(R"({"cmd":"sio_trace","count":10})");
    EXPECT_EQ(number(trace, "count"), number(trace, "total") < 10 ? number(trace, "total") : 10) << trace;
    EXPECT_EQ(number(ask(R"({"cmd":"sio_trace_window","seq":120,"before":8})"), "emitted"),
              number(trace, "total") > 112 ? number(trace, "total") - 112 : 0);
    for (const char* cmd : {"sio_state", "sio_arm_audit", "sio_burst_stats", "pace_state"})
        EXPECT_EQ(field(ask(std::string(R"({"cmd":")") + cmd + "\"}"), "ok"), "true") << cmd;
    EXPECT_EQ(field(ask(R"({"cmd":"pace_state"})"), "sio_model"), "cycle_paced");
}

TEST_F(DebugServer, SoundProcessorAndAudio) {
    spu_init();
    spu_reg_write(0x1F801C04u, 0x1000);  // voice 0 pitch
    spu_reg_write(0x1F801C06u, 0x0200);  // voice 0 start address (x8 = 0x1000)
    emulate = false;
    start_emulation();
    const std::string voices = ask(R"({"cmd":"spu_voices"})");
    EXPECT_NE(voices.find("{\"v\":0,\"active\":0,\"vol_l\":\"0x0000\",\"vol_r\":\"0x0000\",\"pitch\":\"0x1000\","
                          "\"start\":\"0x01000\""),
              std::string::npos)
        << voices;
    EXPECT_NE(voices.find("{\"v\":23,"), std::string::npos);
    EXPECT_EQ(field(ask(R"({"cmd":"spu_ram","addr":524280,"len":100})"), "len"), "8");
    EXPECT_EQ(field(ask(R"({"cmd":"spu_ram","addr":600000})"), "len"), "0");
    EXPECT_EQ(ask(R"({"cmd":"audio_wav","id":3})"), "{\"id\":3,\"ok\":false,\"err\":\"missing path\"}\n");
    EXPECT_EQ(field(ask(R"({"cmd":"audio_wav","path":"a.wav"})"), "err"), "dump failed (bad tap/path or empty ring)");
    EXPECT_EQ(ask(R"({"cmd":"spu_events_reset","id":4})"), "{\"id\":4,\"ok\":true}\n");
    EXPECT_EQ(number(ask(R"({"cmd":"spu_events"})"), "total"), 0);
    for (const char* cmd : {"spu_status", "audio_stats", "audio_events"})
        EXPECT_EQ(field(ask(std::string(R"({"cmd":")") + cmd + "\"}"), "ok"), "true") << cmd;
}

// A data disc of raw Mode 2 Form 1 sectors whose user bytes are (lba * 7 + i)
// & 0xFF, read through the drive's ports from LBA 18 on.
TEST_F(DebugServer, CdromDriveStateSectorsCommandsAndTrace) {
    std::string bin;
    for (uint32_t lba = 0; lba < 40; ++lba) {
        std::string sector(2352, '\0');
        for (int i = 1; i < 11; ++i) sector[i] = '\xFF';
        const uint32_t at = lba + 150;
        auto bcd = [](uint32_t v) { return char((v / 10) << 4 | v % 10); };
        sector[12] = bcd(at / 4500);
        sector[13] = bcd(at / 75 % 60);
        sector[14] = bcd(at % 75);
        sector[15] = 2;
        sector[16] = sector[20] = 1;   // file
        sector[18] = sector[22] = 8;   // submode: data
        for (int i = 0; i < 2048; ++i) sector[24 + i] = char((lba * 7 + i) & 0xFF);
        bin += sector;
    }
    kxtest::write_text(dir / "d.bin", bin);
    kxtest::write_text(dir / "d.cue", "FILE \"d.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    sched_reset();
    irq_reset();
    cdrom_reset((dir / "d.cue").c_str());
    ASSERT_TRUE(cdrom_disc_present());
    auto put = [](int port, uint8_t v) { cdrom_reg_write(0x1F801800u + uint32_t(port), v); };
    auto command = [&](uint8_t cmd, std::vector<uint8_t> params) {
        put(0, 0);
        for (uint8_t p : params) put(2, p);
        put(1, cmd);
    };
    auto wait_and_ack = [&] {
        for (int i = 0; i < 200000; ++i) {
            put(0, 1);
            if (cdrom_reg_read(0x1F801803) & 7) break;
            sched_charge_unscaled(64);
        }
        put(0, 1);
        const int type = int(cdrom_reg_read(0x1F801803) & 7);
        put(3, 0x1F);
        return type;
    };
    command(0x0E, {0x80});  // Setmode: double speed, 2048-byte sectors
    wait_and_ack();
    command(0x02, {0x00, 0x02, 0x18});  // Setloc 00:02:18 = LBA 18
    wait_and_ack();
    command(0x06, {});  // ReadN
    wait_and_ack();
    ASSERT_EQ(wait_and_ack(), 1);  // the first sector is ready
    command(0x09, {});             // Pause
    emulate = false;
    start_emulation();

    const std::string state = ask(R"({"cmd":"cdrom_state"})");
    EXPECT_EQ(number(state, "has_disc"), 1) << state;
    EXPECT_EQ(field(state, "mode"), "0x80");
    EXPECT_GT(number(state, "seq"), 0);
    const struct {
        const char* line;
        long len;
        long first;  // user byte index of the first byte copied
    } dumps[] = {
        {R"({"cmd":"cdrom_sector_dump"})", 128, 0},
        {R"({"cmd":"cdrom_sector_dump","offset":2000,"len":5000})", 48, 2000},
        {R"({"cmd":"cdrom_sector_dump","offset":-5,"len":0})", 1, 0},
        {R"({"cmd":"cdrom_sector_dump","offset":2400})", 0, 0},
    };
    for (const auto& d : dumps) {
        const std::string r = ask(d.line);
        EXPECT_EQ(number(r, "len"), d.len) << d.line << r;
        std::string hex;
        char two[3];
        for (long i = 0; i < d.len; ++i) {
            std::snprintf(two, sizeof two, "%02x", unsigned((18 * 7 + d.first + i) & 0xFF));
            hex += two;
        }
        EXPECT_EQ(field(r, "hex"), hex) << d.line;
        EXPECT_NE(r.find("\"last\":{\"lba\":18,\"size\":2048,"), std::string::npos) << r;
    }
    const struct {
        const char* line;
        long emitted;
    } histories[] = {
        {R"({"cmd":"cdrom_sector_history","lba":18})", 1},
        {R"({"cmd":"cdrom_sector_history","lba":"12"})", 1},  // quoted: hexadecimal
        {R"({"cmd":"cdrom_sector_history","lba":12})", 0},
        {R"({"cmd":"cdrom_sector_history","lba":-1,"count":1})", 1},
        {R"({"cmd":"cdrom_command_history","frame_lo":10,"frame_hi":5})", 0},
        {R"({"cmd":"cdrom_command_history","count":2})", 2},
        {R"({"cmd":"cdrom_trace_dump","count":1})", 1},
        {R"({"cmd":"cdrom_trace_dump","count":1,"frame_lo":100000})", 0},
    };
    for (const auto& h : histories) EXPECT_EQ(number(ask(h.line), "emitted"), h.emitted) << h.line;
    const std::string sectors = ask(R"({"cmd":"cdrom_sector_history"})");
    EXPECT_NE(sectors.find("\"lba\":18,\"size\":2048,"), std::string::npos) << sectors;
    EXPECT_NE(sectors.find("\"xa_file\":1,\"xa_channel\":0,\"xa_submode\":\"0x08\""), std::string::npos) << sectors;
    const std::string commands = ask(R"({"cmd":"cdrom_command_history","count":8192})");
    // Newest first: the Pause, the ReadN, the Setloc with its BCD parameters.
    const size_t pause = commands.find("\"cmd\":\"0x09\""), readn = commands.find("\"cmd\":\"0x06\"");
    EXPECT_LT(pause, readn) << commands;
    EXPECT_NE(commands.find("\"cmd\":\"0x02\",\"param_count\":3,\"params\":[\"0x00\",\"0x02\",\"0x18\"]"),
              std::string::npos);
    const std::string trace = ask(R"({"cmd":"cdrom_trace_dump","count":100000})");
    EXPECT_EQ(number(trace, "emitted"), number(trace, "total")) << trace;
    EXPECT_NE(trace.find("\"kind\":\"sector\""), std::string::npos);
    for (const char* list : {"cdrom_sector_history", "cdrom_command_history", "cdrom_trace"}) {
        const std::string base = list;
        const std::string dump = base == "cdrom_trace" ? "cdrom_trace_dump" : base;
        EXPECT_EQ(field(ask(R"({"cmd":")" + base + R"(_clear"})"), "ok"), "true");
        const std::string r = ask(R"({"cmd":")" + dump + R"("})");
        EXPECT_EQ(number(r, "total"), 0) << r;
        EXPECT_EQ(number(r, "emitted"), 0) << r;
    }
    EXPECT_EQ(number(ask(R"({"cmd":"cdrom_state"})"), "seq"), 0);
    // A reset drive forgets the loads before it, so nothing counts as loading.
    ASSERT_GT(cdrom_loads_total(), 0u);
    cdrom_reset(nullptr);
    EXPECT_EQ(cdrom_loads_total(), 0u);
    EXPECT_FALSE(cdrom_is_loading());
}

TEST_F(DebugServer, LockstepWindowsAndRecordOnly) {
    emulate = false;
    start_emulation();
    const struct {
        const char* line;
        const char* key;
        const char* window;  // null: refused with "bad frame window"
    } cases[] = {
        {R"({"cmd":"lockstep","lo":10,"hi":20,"record_only":1})", "lockstep", "[10,20]"},
        {R"({"cmd":"lockstep","lo":30})", "lockstep", "[10,20]"},  // one bound alone changes nothing
        {R"({"cmd":"lockstep","lo":30,"hi":20})", "lockstep", nullptr},
        {R"({"cmd":"lockstep","lo":1,"hi":4294967296})", "lockstep", nullptr},
        {R"({"cmd":"lockstep","lo":0,"hi":0})", "lockstep", "[0,0]"},
        {R"({"cmd":"lockstep_func","lo":5,"hi":6})", "lockstep_func", "[5,6]"},
        {R"({"cmd":"lockstep_func","lo":-1,"hi":9})", "lockstep_func", "[5,6]"},
        {R"({"cmd":"lockstep_func","lo":0,"hi":0})", "lockstep_func", "[0,0]"},
    };
    for (const auto& c : cases) {
        const std::string r = ask(c.line);
        if (!c.window) {
            EXPECT_EQ(field(r, "error"), "bad frame window") << c.line;
            continue;
        }
        EXPECT_NE(r.find(std::string("\"") + c.key + "\":{\"found\":0,"), std::string::npos) << r;
        EXPECT_NE(r.find(std::string("\"window\":") + c.window), std::string::npos) << c.line << r;
    }
}

TEST_F(DebugServer, GuestTtyBiosIdentityAndCallHistories) {
    bios_tty_reset();
    emulate = false;
    start_emulation();
    const std::string empty = ask(R"({"cmd":"guest_tty_dump"})");
    EXPECT_NE(empty.find("\"total\":0,\"tail\":0,\"hex\":\"\""), std::string::npos) << empty;
    // Commands run only while a request is answered, so the test may write
    // between requests.
    for (const char c : std::string("hi\n")) bios_tty_putchar(uint8_t(c));
    const struct {
        const char* line;
        long tail;
        const char* hex;
    } tty[] = {
        {R"({"cmd":"guest_tty_dump"})", 3, "68690a"},
        {R"({"cmd":"guest_tty_dump","tail":2})", 2, "690a"},
        {R"({"cmd":"guest_tty_dump","tail":0})", 0, ""},
        {R"({"cmd":"guest_tty_dump","tail":-4})", 0, ""},
        {R"({"cmd":"guest_tty_dump","tail":99999999})", 3, "68690a"},
    };
    for (const auto& t : tty) {
        const std::string r = ask(t.line);
        EXPECT_EQ(number(r, "total"), 3) << r;
        EXPECT_EQ(number(r, "tail"), t.tail) << t.line;
        EXPECT_EQ(field(r, "hex"), t.hex) << t.line;
    }
    EXPECT_NE(ask(R"({"cmd":"bioscall_dump"})").find("\"total\":0,\"unique\":0,\"counts\":[]"), std::string::npos);
    EXPECT_NE(ask(R"({"cmd":"bioscall_dump","tail":5})").find("\"entries\":[]"), std::string::npos);
    const std::string info = ask(R"({"cmd":"bios_info"})");
    EXPECT_EQ(number(info, "match"), field(info, "image_wordsum") == field(info, "loaded_wordsum") ? 1 : 0) << info;
    const std::string summary = ask(R"({"cmd":"hle_dump"})");
    EXPECT_NE(field(summary, "backend").find("BIOS"), std::string::npos) << summary;
    const long long total = number(summary, "total");
    const std::string future = ask(R"({"cmd":"hle_dump","tail":1,"since":)" + std::to_string(total + 50) + "}");
    EXPECT_EQ(number(future, "start"), total + 50) << future;
    EXPECT_NE(future.find("\"entries\":[],\"truncated\":0"), std::string::npos) << future;
}

// Code copied into RAM runs in the dispatch fallback: two stores to
// registers, then a jump with a branch in its delay slot and a third
// branch at the jump's target (the branch's own delay slot), where the
// block stops.
TEST_F(DebugServer, DirtyRamExecutionSeesCodeCopiedIntoRam) {
    const uint32_t code[] = {0x24020001u, 0x24030002u, 0x08040005u, 0x10000001u, 0, 0x10000001u, 0, 0};
    std::memcpy(bus_ram_base() + 0x100000, code, sizeof code);
    dispatch_miss_reset_state();
    const uint64_t midblock = dirty_counters.midblock;
    cpu.pc = 0x80100000u;
    dispatch_miss(&cpu, 0x80100000u, 0);
    EXPECT_EQ(cpu.gpr[3], 2u);
    EXPECT_EQ(dirty_counters.midblock, midblock + 1);
    emulate = false;
    start_emulation();
    const std::string abort = ask(R"({"cmd":"dirty_ram_unsupported"})");
    EXPECT_EQ(field(abort, "entry"), "0x80100000") << abort;
    EXPECT_EQ(number(abort, "entry_insns"), 2);
    EXPECT_EQ(field(abort, "reason"), "control-transfer in delay slot");
    const struct {
        const char* line;
        long matching, skipped, emitted;
    } stats[] = {
        {R"({"cmd":"dirty_ram_stats","lo":"100000","hi":"100004"})", 1, 0, 1},
        {R"({"cmd":"dirty_ram_stats","lo":"0x80100000","hi":"0x80100004"})", 1, 0, 1},  // masked to 29 bits
        {R"({"cmd":"dirty_ram_stats","lo":"100000","hi":"100004","skip":5})", 1, 1, 0},
        {R"({"cmd":"dirty_ram_stats","lo":"100004","hi":"100000"})", 0, 0, 0},
    };
    for (const auto& st : stats) {
        const std::string r = ask(st.line);
        EXPECT_EQ(number(r, "per_pc_matching"), st.matching) << st.line << r;
        EXPECT_EQ(number(r, "per_pc_skipped"), st.skipped) << st.line;
        EXPECT_EQ(number(r, "per_pc_emitted"), st.emitted) << st.line;
        if (st.emitted) {
            EXPECT_NE(r.find("{\"pc\":\"0x00100000\",\"hits\":"), std::string::npos) << r;
        }
    }
    for (const char* line : {R"({"cmd":"dirty_block_log","count":9})", R"({"cmd":"dirty_flow_log"})",
                             R"({"cmd":"dirty_insn_log","changed_only":1})"}) {
        const std::string r = ask(line);
        EXPECT_NE(r.find("\"total\":0,\"available\":0,"), std::string::npos) << r;
        EXPECT_NE(r.find("\"entries\":[],\"emitted\":0}"), std::string::npos) << r;
    }
    const std::string file = ask(R"({"cmd":"dirty_insn_dump_file"})");
    EXPECT_EQ(field(file, "file"), "dirty_insn_log.json") << file;
    EXPECT_EQ(kxtest::read_text(dir / "dirty_insn_log.json"), "[]\n");
    // An existing file is kept unless the request says overwrite.
    kxtest::write_text(dir / "keep.json", "player data\n");
    const std::string kept = ask(R"({"cmd":"dirty_insn_dump_file","path":"keep.json"})");
    EXPECT_EQ(field(kept, "ok"), "false") << kept;
    EXPECT_EQ(kxtest::read_text(dir / "keep.json"), "player data\n");
    EXPECT_EQ(number(ask(R"({"cmd":"dirty_insn_dump_file","overwrite":true})"), "entries"), 0);  // replaced
    EXPECT_EQ(number(ask(R"({"cmd":"dirty_block_dump_file","path":"blocks.json"})"), "entries"), 0);
    EXPECT_EQ(kxtest::read_text(dir / "blocks.json"), "[]\n");
    for (const char* path : {"../x.json", "/tmp/x.json"})
        EXPECT_EQ(field(ask(std::string(R"({"cmd":"dirty_block_dump_file","path":")") + path + "\"}"), "ok"),
                  "false")
            << path;
}

// One card sector read over the port: a closed transaction with its bytes,
// and the port's interrupts around its byte sequence numbers.
TEST_F(DebugServer, CardTransactionsAndSioInterrupts) {
    siotest::reset_port();
    card_load_default(dir.path().c_str());
    const CardTxnRecord* ring = nullptr;
    const uint32_t closed = card_txn_log_info(&ring, nullptr, nullptr);
    std::vector<uint8_t> read = {0x81, 'R', 0, 0, 0, 1};
    read.resize(140, 0);
    card_read_log_reset();
    card_write_watch_reset();
    const std::vector<siotest::Reply> replies = siotest::transfer(read);
    emulate = false;
    start_emulation();
    // The read is logged with its sector and first data bytes.
    const std::string reads = ask(R"({"cmd":"card_read_summary"})");
    EXPECT_EQ(number(reads, "count"), 1) << reads;
    EXPECT_NE(reads.find("\"cmd\":\"0x52\",\"sector\":1,"), std::string::npos) << reads;
    char peek[33];
    for (int k = 0; k < 16; ++k) std::snprintf(peek + 2 * k, 3, "%02X", replies[10 + k].byte);
    EXPECT_EQ(field(reads, "data_peek"), peek);
    // The last byte the card delivered is carried on by the first store whose
    // low byte matches; a store of another byte leaves the watch armed.
    const uint8_t delivered = replies.back().byte;
    card_write_watch_store(0x2000, 0xAB00u | uint8_t(delivered ^ 1), 2);
    card_write_watch_store(0x2004, 0x1200u | delivered, 4);
    card_write_watch_store(0x2008, delivered, 1);
    const std::string writes = ask(R"({"cmd":"card_data_writes","count":0})");
    EXPECT_EQ(number(writes, "total_seq"), 1) << writes;
    EXPECT_NE(writes.find("\"addr\":\"0x00002004\",\"value\":\"0x000012"), std::string::npos) << writes;
    EXPECT_EQ(ask(R"({"cmd":"card_data_writes_reset","id":2})"), "{\"id\":2,\"ok\":true}\n");
    ask(R"({"cmd":"card_read_summary_reset"})");
    EXPECT_EQ(number(ask(R"({"cmd":"card_read_summary"})"), "count"), 0);
    EXPECT_EQ(number(ask(R"({"cmd":"card_data_writes"})"), "avail"), 0);
    const std::string txn = ask(R"({"cmd":"card_txn_dump","count":1})");
    EXPECT_EQ(number(txn, "total_closed"), closed + 1) << txn;
    EXPECT_EQ(number(txn, "emitted"), 1);
    EXPECT_NE(txn.find("\"cmd\":\"0x52\",\"sector\":\"0x0001\",\"bytes\":140,"), std::string::npos) << txn;
    EXPECT_NE(txn.find("\"end_reason\":\"success\""), std::string::npos);
    EXPECT_NE(txn.find("\"live\":false,\"tx\":[\"0x81\",\"0x52\","), std::string::npos);
    EXPECT_EQ(number(ask(R"({"cmd":"card_txn_dump","count":1,"slot":1})"), "emitted"), 0);
    const std::string irqs = ask(R"({"cmd":"sio_irq_dump","count":1048577,"src":1})");
    EXPECT_GT(number(irqs, "emitted"), 0) << irqs;
    EXPECT_EQ(number(irqs, "emitted"), number(ask(R"({"cmd":"sio_irq_dump","count":1048577})"), "emitted"));
    const long long last = number(irqs, "total");
    const std::string newest = ask(R"({"cmd":"sio_irq_dump","count":1})");
    const long long byte_seq = number(newest, "byte_seq");
    const std::string window = ask(R"({"cmd":"sio_irq_window","before":0,"after":0,"byte_seq":)" +
                                   std::to_string(byte_seq) + "}");
    EXPECT_GE(number(window, "emitted"), 1) << window;
    EXPECT_EQ(number(window, "total"), last);
    const struct {
        const char* line;
        const char* error;
    } refusals[] = {
        {R"({"cmd":"sio_irq_window"})", "missing byte_seq"},
        {R"({"cmd":"sio_irq_window","byte_seq":-3})", "missing byte_seq"},
    };
    for (const auto& r : refusals) EXPECT_EQ(error_of(r.line), r.error) << r.line;
    for (const char* line : {R"({"cmd":"card_handoff","count":0})", R"({"cmd":"card_handoff","count":-7})"})
        EXPECT_NE(ask(line).find("\"count\":0,\"entries\":[]"), std::string::npos) << line;
    EXPECT_NE(ask(R"({"cmd":"card_trace_dump","addr_lo":"0x10"})").find("\"filtered\":1,\"entries\":[]"),
              std::string::npos);
}

int answer_hook(CpuState*) { return 1; }

TEST_F(DebugServer, ShortcutSwitchesAndOverrides) {
    override_reset();
    emulate = false;
    start_emulation();
    EXPECT_NE(ask(R"({"cmd":"func_override"})").find("\"count\":0,\"overrides\":[]"), std::string::npos);
    ASSERT_EQ(override_register("say \"hi\"", 0x80104000u, &answer_hook, -1), 0);
    ASSERT_EQ(override_register("paid", 0x80105000u, &answer_hook, 40), 0);
    const std::string list = ask(R"({"cmd":"func_override"})");
    EXPECT_NE(list.find(R"({"id":"say \"hi\"","addr":"0x00104000","calls":0,"guard_misses":0,"guarded":0,"credit":"self"})"),
              std::string::npos)
        << list;
    EXPECT_NE(list.find("\"credit\":40}"), std::string::npos) << list;
    override_reset();
    cdrom_warm_route_enable(1);
    const struct {
        const char* line;
        const char* enabled;
    } routes[] = {
        {R"({"cmd":"warm_cd_route","enable":2})", "1"},
        {R"({"cmd":"warm_cd_route"})", "1"},
        {R"({"cmd":"warm_cd_route","enable":0})", "0"},
    };
    for (const auto& r : routes) {
        const std::string reply = ask(r.line);
        EXPECT_EQ(field(reply, "enabled"), r.enabled) << r.line << reply;
        EXPECT_EQ(number(reply, "active_route"), -1) << reply;
    }
    for (const char* cmd : {"kernel_bless", "game_options"})
        EXPECT_EQ(field(ask(std::string(R"({"cmd":")") + cmd + "\"}"), "ok"), "true") << cmd;
}

}  // namespace
