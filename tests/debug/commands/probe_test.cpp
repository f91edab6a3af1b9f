// The cycle watch and the PC probe list through the loopback server, with
// block entries played by calling the block-entry check directly.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/time/clock.h"
#include "debug/diag.h"
#include "debug/rings/event_rings.h"
#include "tests/debug/server_fixture.h"

// The tests pass a null CPU state, so the checks played here must be ones that need only the PC
// and the cycle counter.
int dbg_dirty_break_check(uint32_t pc, const CpuState* cpu);
// Raised when an instruction freeze reaches its count and lowered when the freeze is armed again;
// the freeze test below reads it directly.
extern bool dbg_trace_freeze;

namespace {

using dbgtest::field;

// Moving sched_cycle_counter by hand makes the recorded times exact. Emulation is off, so nothing
// else advances the counter or enters blocks in between.
TEST_F(DebugServer, CycleWatchTimesPointsAndRegions) {
    emulate = false;
    start_emulation();
    EXPECT_EQ(error_of(R"({"cmd":"cyc_watch","end":"0x80010100"})"), "cyc_watch requires pc");
    // The hit limit is clamped to 1024. This arming is replaced by the next request before any
    // block entry is played.
    EXPECT_EQ(field(ask(R"({"cmd":"cyc_watch","pc":"0x80010000","n":5000})"), "max_hits"), "1024");
    // An end of 0 selects a point watch, and n sets the limit of two hits that disarms it below.
    const std::string point = ask(R"({"cmd":"cyc_watch","pc":"0x80010000","end":"0","n":2})");
    EXPECT_EQ(field(point, "region"), "0");
    // The anchor is kept as a physical address, with the segment bits removed. That is why an
    // entry at 0xA0010000 counts for a watch on 0x80010000.
    EXPECT_EQ(field(point, "anchor_phys"), "0x00010000");
    // A point watch records the cycle each time the anchor (any segment) is
    // reached, and disarms at its limit.
    sched_cycle_counter = 1000;
    dbg_dirty_break_check(0xA0010000u, nullptr);
    dbg_dirty_break_check(0x80010000u, nullptr);  // same PC and cycle: not a new visit
    sched_cycle_counter = 1500;
    // A neighbouring block is not the anchor and leaves no hit. The next call at the same cycle
    // does, and as the second hit it uses up the limit.
    dbg_dirty_break_check(0x80010004u, nullptr);
    dbg_dirty_break_check(0x80010000u, nullptr);
    sched_cycle_counter = 2000;
    // The watch has disarmed itself by now, so the visit at cycle 2000 must be missing from the
    // dump.
    dbg_dirty_break_check(0x80010000u, nullptr);
    std::string dump = ask(R"({"cmd":"cyc_watch_dump"})");
    // Of the six entries played, two count: the first at cycle 1000 and the anchor's return at
    // 1500. The first hit is listed as 0x80010000 although it was entered through 0xA0010000.
    EXPECT_EQ(field(dump, "hits"), "2");
    EXPECT_EQ(field(dump, "armed"), "0");
    EXPECT_NE(dump.find("{\"hit_index\":0,\"pc\":\"0x80010000\",\"cycles\":1000},{\"hit_index\":1,"
                        "\"pc\":\"0x80010000\",\"cycles\":1500}"),
              std::string::npos)
        << dump;

    // A region watch records the cycles from the anchor to the end.
    EXPECT_EQ(field(ask(R"({"cmd":"cyc_watch","pc":"0x80020000","end":"0x80020100"})"), "region"), "1");
    sched_cycle_counter = 5000;
    dbg_dirty_break_check(0x80020100u, nullptr);  // end before the anchor: nothing
    dbg_dirty_break_check(0x80020000u, nullptr);
    sched_cycle_counter = 5300;
    dbg_dirty_break_check(0x80020100u, nullptr);
    dump = ask(R"({"cmd":"cyc_watch_dump"})");
    EXPECT_EQ(field(dump, "hits"), "1");
    // A region hit stores a difference and the end's address: 5300 - 5000 = 300 cycles at
    // 0x80020100.
    EXPECT_NE(dump.find("\"pc\":\"0x80020100\",\"cycles\":300}"), std::string::npos) << dump;
    ask(R"({"cmd":"cyc_watch_clear"})");
    dump = ask(R"({"cmd":"cyc_watch_dump"})");
    EXPECT_EQ(field(dump, "hits"), "0");
    EXPECT_EQ(field(dump, "anchor"), "0x00000000");
}

// Arming replaces the whole table, so the requests can follow one another without a clear in
// between.
TEST_F(DebugServer, PcProbeListsArmDumpAndClear) {
    start_emulation();
    const struct {
        const char* line;
        const char* n_pcs;
    } arms[] = {
        {R"({"cmd":"pc_probe_arm","pcs":"0x80010000,0x80010000 0 0xA0010000"})", "1"},
        {R"({"cmd":"pc_probe_arm","pcs":"1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20"})", "16"},
        {R"({"cmd":"pc_probe_arm","pcs":"0x80030000","nd_intro":7})", "1"},
    };
    // The first list counts as one PC: 0 is skipped, and the other three entries are the same
    // physical address 0x00010000. Twenty distinct values are cut to the table's 16. In the last
    // case nd_intro 7 adds no PC of its own, which leaves the single listed one.
    for (const auto& c : arms) EXPECT_EQ(field(ask(c.line), "n_pcs"), c.n_pcs) << c.line;
    // The sample limit of 500 is clamped to 64, while nd_intro is reported back as given even
    // though 7 is outside the 1..5 named in the error text.
    const std::string armed = ask(R"({"cmd":"pc_probe_arm","pcs":"0x80030000","nd_intro":7,"n":500})");
    EXPECT_EQ(field(armed, "nd_intro"), "7");
    EXPECT_EQ(field(armed, "sample_max"), "64");
    EXPECT_NE(ask(R"({"cmd":"pc_probe_dump"})").find("\"pc\":\"0x00030000\""), std::string::npos);
    EXPECT_EQ(error_of(R"({"cmd":"pc_probe_arm"})"), "pc_probe_arm needs pcs=... and/or nd_intro=1..5");
    EXPECT_EQ(field(ask(R"({"cmd":"pc_probe_dump"})"), "armed"), "0");  // the failed arm cleared the table
    // The table is filled again first, so that the clear has something to remove.
    ask(R"({"cmd":"pc_probe_arm","pcs":"0x80030000"})");
    ask(R"({"cmd":"pc_probe_clear"})");
    const std::string cleared = ask(R"({"cmd":"pc_probe_dump","id":4})");
    // After a clear the sample limit is back at 32 and no longer the 64 set earlier.
    EXPECT_EQ(cleared, "{\"id\":4,\"ok\":true,\"armed\":0,\"n_pcs\":0,\"sample_max\":32,\"samples_n\":0,\"slots\":[],"
                       "\"samples\":[]}\n");
}

// Both bounds must parse and be in ascending order, otherwise the filter is off and reports the
// full address range. The bounds may be hexadecimal or decimal: 4096 and 8192 read back as 0x1000
// and 0x2000.
TEST_F(DebugServer, FunctionFilterFromTheEnvironment) {
    start_emulation();
    const struct {
        const char* value;
        const char* active;
        const char* lo;
        const char* hi;
    } cases[] = {
        {"0x80010000 - 0x80020000", "1", "0x80010000", "0x80020000"},
        {"4096;8192", "1", "0x00001000", "0x00002000"},
        {"0x2000,0x1000", "0", "0x00000000", "0xFFFFFFFF"},
        {"0x1000", "0", "0x00000000", "0xFFFFFFFF"},
    };
    for (const auto& c : cases) {
        setenv("PSX_FN_FILTER", c.value, 1);
        dbg_fn_filter_from_env();  // the emulation thread only reads it inside a command
        const std::string stats = ask(R"({"cmd":"fn_stats"})");
        EXPECT_EQ(field(stats, "active"), c.active) << c.value;
        EXPECT_EQ(field(stats, "filter_lo"), c.lo) << c.value;
        EXPECT_EQ(field(stats, "filter_hi"), c.hi) << c.value;
    }
    // Removing the variable does not parse it again. The last case has already left the filter
    // inactive, so later tests do not inherit a range.
    unsetenv("PSX_FN_FILTER");
}

TEST_F(DebugServer, UnknownDispatchRingAndIndex) {
    start_emulation();
    // This expects an untouched ring, so no earlier test in the same process may have recorded an
    // unknown dispatch.
    EXPECT_EQ(ask(R"({"cmd":"unknown_dispatch_log","id":3})"),
              "{\"id\":3,\"ok\":true,\"total\":0,\"unique\":0,\"summary\":[]}\n");
    // The arguments are the address as called, its physical form, the return address and the first
    // two argument registers. The third record repeats the first one's physical address through
    // another segment.
    dbg_unknown_dispatch_record(0x80040000u, 0x00040000u, 0x80010010u, 1, 2);
    dbg_unknown_dispatch_record(0x80050000u, 0x00050000u, 0x80010020u, 3, 4);
    dbg_unknown_dispatch_record(0xA0040000u, 0x00040000u, 0x80010030u, 5, 6);
    const std::string tail = ask(R"({"cmd":"unknown_dispatch_log","tail":2})");
    EXPECT_EQ(field(tail, "tail"), "2");
    // Three records but two physical addresses. The tail of 2 starts at sequence 1, the record for
    // 0x80050000.
    EXPECT_EQ(field(tail, "unique"), "2");
    EXPECT_NE(tail.find("{\"seq\":1,\"addr\":\"0x80050000\",\"phys\":\"0x00050000\",\"ra\":\"0x80010020\","
                        "\"a0\":\"0x00000003\",\"a1\":\"0x00000004\",\"frame\":"),
              std::string::npos)
        << tail;
    // Two entries of one address share one index slot; a second summary
    // counts again from the ring and lists the same.
    for (int i = 0; i < 2; ++i) {
        const std::string summary = ask(R"({"cmd":"unknown_dispatch_log"})");
        EXPECT_NE(summary.find("\"summary\":[{\"phys\":\"0x00040000\",\"count\":2},{\"phys\":\"0x00050000\","
                               "\"count\":1}]"),
                  std::string::npos)
            << summary;
    }
    // The last-run report carries the newest records.
    run_report_write("test");
    const std::string report = kxtest::read_text(dir.path() / "psx_last_run_report.json");
    EXPECT_EQ(dbgtest::json_document_errors(report), "");
    EXPECT_NE(report.find("\"unknown_dispatch_tail\": {\n    \"total\": 3,\n    \"count\": 3"), std::string::npos);
    // The work of every run: translated and interpreted, counted.
    EXPECT_NE(report.find("\"work\": {\n    \"translated_entries\": "), std::string::npos) << report;
    EXPECT_NE(report.find(",\n    \"interpreted_insns\": "), std::string::npos) << report;
    // The game's and the BIOS's apart, with the cycles that give the share.
    EXPECT_NE(report.find(",\n    \"cpu_cycles\": "), std::string::npos) << report;
    for (const char* side : {"game", "bios"})
        EXPECT_NE(report.find(std::string(",\n    \"") + side + "\": {\"translated_entries\": "), std::string::npos)
            << report;
    EXPECT_NE(report.find(", \"interpreted_cycles\": "), std::string::npos) << report;
}

TEST_F(DebugServer, GuestEventRingCommands) {
    emulate = false;
    start_emulation();
    EXPECT_EQ(ask(R"({"cmd":"event_ring_clear","id":1})"), "{\"id\":1,\"ok\":true,\"cleared\":true}\n");
    // The loop index becomes the detail, so the text of a reply shows which of the five events it
    // holds.
    for (uint32_t i = 0; i < 5; ++i) event_ring_record(1, i, 0x100 + i);
    const std::string tail = ask(R"({"cmd":"event_ring_tail","n":2})");
    EXPECT_EQ(field(tail, "total"), "5");
    // The two newest events have details 3 and 4, so detail 2 must be absent. Asking for 10000
    // below returns the ring back to detail 0.
    EXPECT_EQ(tail.find("\"detail\":2,"), std::string::npos) << tail;
    EXPECT_NE(tail.find("\"detail\":3,"), std::string::npos) << tail;
    EXPECT_NE(ask(R"({"cmd":"event_ring_tail","n":10000})").find("\"detail\":0,"), std::string::npos);
    // The dump goes to event_ring.json in the test's directory and reports the number of events
    // written.
    EXPECT_EQ(field(ask(R"({"cmd":"event_ring_dump"})"), "entries"), "5");
    const std::string file = kxtest::read_text(dir.path() / "event_ring.json");
    EXPECT_EQ(dbgtest::json_document_errors(file), "");
    // An existing file is replaced only when asked.
    EXPECT_EQ(field(ask(R"({"cmd":"event_ring_dump"})"), "ok"), "false");
    EXPECT_EQ(field(ask(R"({"cmd":"event_ring_dump","overwrite":true})"), "ok"), "true");
    ask(R"({"cmd":"event_ring_clear"})");
    EXPECT_EQ(field(ask(R"({"cmd":"event_ring_tail"})"), "total"), "0");
}

TEST_F(DebugServer, CrossProbeSettingsAndWatchList) {
    start_emulation();
    // A setting the request leaves out, here stk_kb, is reported as 0.
    EXPECT_EQ(ask(R"({"cmd":"xprobe_arm","id":2,"frame_trip":40,"warmup":3})"),
              "{\"id\":2,\"ok\":true,\"frame_trip\":40,\"stk_kb\":0,\"warmup\":3}\n");
    // Targets are stored as physical addresses: 0x80010000 and 0xA0020000 lose their segment bits.
    const std::string two = ask(R"({"cmd":"xprobe_watch","targets":"0x80010000, 0xA0020000"})");
    EXPECT_EQ(field(two, "count"), "2");
    EXPECT_NE(two.find("\"watching\":[\"0x00010000\",\"0x00020000\"]}"), std::string::npos) << two;
    EXPECT_EQ(field(ask(R"({"cmd":"xprobe_watch"})"), "count"), "2");  // no targets: the list stays
    // The text holds three numbers, but the one behind the x is not counted.
    EXPECT_EQ(field(ask(R"({"cmd":"xprobe_watch","targets":"1;2 x 3"})"), "count"), "2");
    std::string many;
    // Forty distinct non-zero addresses, 4 to 160, to overrun the list, which holds 32.
    for (int i = 1; i <= 40; ++i) many += std::to_string(i * 4) + ",";
    EXPECT_EQ(field(ask(R"({"cmd":"xprobe_watch","targets":")" + many + "\"}"), "count"), "32");
    const std::string none = ask(R"({"cmd":"xprobe_watch","targets":""})");
    EXPECT_EQ(field(none, "count"), "0");
    EXPECT_NE(field(none, "note"), "<absent>");
    EXPECT_EQ(field(ask(R"({"cmd":"xprobe"})"), "ok"), "true");
}

// The freeze is played by noting instruction addresses directly, already in the physical form the
// reply shows.
TEST_F(DebugServer, InstructionFreezeAndRegisterWatches) {
    emulate = false;
    start_emulation();
    EXPECT_EQ(ask(R"({"cmd":"insn_freeze","id":1,"addr":"0x80031234","nth":3})"),
              "{\"id\":1,\"ok\":true,\"freeze_addr\":\"0x00031234\",\"nth\":3}\n");
    // Two of the three visits needed, then another address, which must not count: the state is
    // still unfrozen. The next note of 0x00031234 is the third and freezes.
    for (int i = 0; i < 2; ++i) dbg_insn_freeze_note(0x00031234u);
    dbg_insn_freeze_note(0x00031238u);
    EXPECT_EQ(field(ask(R"({"cmd":"insn_freeze_status"})"), "frozen"), "0");
    dbg_insn_freeze_note(0x00031234u);
    const std::string frozen = ask(R"({"cmd":"insn_freeze_status"})");
    EXPECT_EQ(field(frozen, "frozen"), "1");
    EXPECT_EQ(field(frozen, "count"), "3");
    EXPECT_TRUE(dbg_trace_freeze);
    // Without addr the address stays; count and flag start again.
    const std::string rearmed = ask(R"({"cmd":"insn_freeze","nth":1})");
    EXPECT_EQ(field(rearmed, "freeze_addr"), "0x00031234");
    EXPECT_FALSE(dbg_trace_freeze);

    // The rows run in order on one watch, and each checks the state the request leaves behind. A
    // lower bound without an upper one is refused and keeps the armed window, except for 0, which
    // is accepted and leaves nothing armed. With hi equal to lo the window is empty: lo is stored
    // but the watch is not armed.
    const struct {
        const char* line;
        const char* ok;
        const char* armed;
        const char* lo;
    } windows[] = {
        {R"({"cmd":"callret_watch","lo":"0x80010000","hi":"0x80010100"})", "true", "true", "0x80010000"},
        {R"({"cmd":"callret_watch","lo":"0x80020000"})", "false", "true", "0x80010000"},  // left unchanged
        {R"({"cmd":"callret_watch","disarm":0})", "true", "true", "0x80010000"},         // a dump
        {R"({"cmd":"callret_watch","disarm":true})", "true", "false", "0x00000000"},
        {R"({"cmd":"callret_watch","lo":"0x80010000","hi":"0x80010000"})", "true", "false", "0x80010000"},
        {R"({"cmd":"callret_watch","lo":"0"})", "true", "false", "0x00000000"},
    };
    for (const auto& c : windows) {
        const std::string r = ask(c.line);
        EXPECT_EQ(field(r, "ok"), c.ok) << c.line << r;
        EXPECT_EQ(field(r, "armed"), c.armed) << c.line;
        EXPECT_EQ(field(r, "lo"), c.lo) << c.line;
    }
    const std::string s3 = ask(R"({"cmd":"s3_smear_watch","lo":"0x100"})");
    EXPECT_EQ(field(s3, "armed"), "false");
    EXPECT_EQ(field(s3, "hi"), "0x00000000");
    EXPECT_NE(ask(R"({"cmd":"insn_freeze_snapshot"})").find("\"regs\":{\"zero\":\"0x00000000\""), std::string::npos);
    // Unlike the freeze address, this value keeps its segment bits, since it is compared as a
    // register value and not as a location.
    EXPECT_EQ(field(ask(R"({"cmd":"ra_load_watch","value":"0x80012345"})"), "watch"), "0x80012345");
    EXPECT_EQ(field(ask(R"({"cmd":"dirty_insn_gate","lo":"0x80010000"})"), "gate_lo"), "0x80010000");
}

// This test uses no server fixture: the start-up switches are read straight from the environment,
// and what they armed is taken from the line they print.
TEST(DebugProbeSwitches, StartUpArmsTheWatchAndTheList) {
    const struct {
        const char* n;
        // The limit is clamped at both ends: 0 becomes 1, 5000 becomes 1024, and 7 passes
        // unchanged.
        const char* printed;
    } limits[] = {{"0", "n=1"}, {"5000", "n=1024"}, {"7", "n=7"}};
    for (const auto& c : limits) {
        setenv("PSX_CYC_WATCH", "0x80010000-0x80010100", 1);
        setenv("PSX_CYC_WATCH_N", c.n, 1);
        // The capture must begin before the switches run, because the printed line is the only
        // result looked at here.
        testing::internal::CaptureStdout();
        dbg_probe_startup_switches();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("cyc_watch armed from boot pc=0x80010000 end=0x80010100 " + std::string(c.printed)),
                  std::string::npos)
            << out;
    }
    // Removed before the second call, so that it does not arm the cycle watch again.
    unsetenv("PSX_CYC_WATCH");
    unsetenv("PSX_CYC_WATCH_N");
    setenv("PSX_ND_INTRO_PROBE", "0", 1);
    setenv("PSX_PC_PROBE", "0x80010000,0x80010000,0x80020000", 1);
    testing::internal::CaptureStdout();
    dbg_probe_startup_switches();
    // Three addresses are listed but two are armed, because the repeated one is dropped.
    EXPECT_NE(testing::internal::GetCapturedStdout().find("pc_probe armed (2 pcs)"), std::string::npos);
    unsetenv("PSX_ND_INTRO_PROBE");
    unsetenv("PSX_PC_PROBE");
}

}  // namespace
