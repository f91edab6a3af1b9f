// The freeze dump's counters and dirty-block record, and the stall
// classification routines.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "common/test_util.h"
#include "core/cpu/interp/interpreter.h"
#include "core/run/dispatch/dispatch_miss.h"
#include "debug/diag.h"
#include "debug/reports/safe_text.h"
#include "debug/reports/wedge.h"
#include "modules/dispatch.h"
#include "tests/debug/debug_client.h"

namespace {

// Checks the diagnostics kept for a hung or ended program. A child process sets known counters and
// writes a freeze dump, which the parent finds in a temporary folder and searches as text with
// dump_value. The stall routines are fed hand-made events, values and sample pairs, so no running
// guest is needed. The last test checks on disk that a report file is replaced whole or left
// alone.
std::string dump_value(const std::string& text, const std::string& key) {
    // The space after the colon matters: members of the dirty_block entries are written without
    // it, so they cannot be mistaken for a top-level counter.
    const std::string pattern = "\"" + key + "\": ";
    const size_t at = text.find(pattern);
    if (at == std::string::npos) return "<absent>";
    const size_t start = at + pattern.size();
    return text.substr(start, text.find_first_of(",\n", start) - start);
}

// Runs only in the child that EXPECT_EXIT starts, so the counters changed here never reach the
// other tests.
[[noreturn]] void write_dump_with_counters(const std::filesystem::path& where) {
    kxtest::ScopedCwd cwd(where);
    dirty_counters.blocks_run = 41;
    dirty_counters.dirty_pump_count = 7;
    dirty_counters.dirty_pump_max_gap_insns = 300;
    interp_insns_run = 12345;
    dispatch_return_pending_raised = 5;
    dispatch_return_pending_completed = 4;
    // The values differ from one another so that a swapped member would show in the text the
    // parent compares.
    dirty_last_block = {3, 0x80012340u, 0x80010010u, 1, 2, 3, 4, 5, 6, 0x801FFF00u, 77};
    freeze_dump_write("test");
    // Leaves without running atexit handlers, so nothing but the call above writes to the folder.
    _exit(0);
}

// A post-mortem dump holds what the program counted, not zeros.
TEST(FreezeDump, CarriesTheCountersTheProgramKeeps) {
    kxtest::TempDir dir;
    EXPECT_EXIT(write_dump_with_counters(dir.path()), ::testing::ExitedWithCode(0), "");
    std::string dump;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        if (e.path().filename().string().rfind("psx_freeze_dump_", 0) == 0) dump = kxtest::read_text(e.path());
    ASSERT_FALSE(dump.empty());
    EXPECT_EQ(dbgtest::json_document_errors(dump), "");
    // The dump's keys differ from the variables' names: interp_insns_run appears as
    // dirty_ram_insns, and the return-pending pair (5 raised, 4 completed) as bail_first and
    // bail_resolved.
    const struct { const char* key; const char* value; } fields[] = {
        {"dirty_ram_blocks", "41"}, {"dirty_ram_insns", "12345"}, {"dirty_pump_max_gap_insns", "300"},
        {"dirty_pump_count", "7"},  {"bail_first", "5"},           {"bail_resolved", "4"},
        {"wedge_kind", "4"},
    };
    for (const auto& f : fields) EXPECT_EQ(dump_value(dump, f.key), f.value) << f.key;
    EXPECT_NE(dump.find(R"("dirty_block":[{"seq":3,"target":"0x80012340","ra":"0x80010010","a0":"0x00000001",)"
                        R"("a1":"0x00000002","a2":"0x00000003","a3":"0x00000004","t0":"0x00000005","t1":"0x00000006",)"
                        R"("sp":"0x801FFF00","frame":77}])"),
              std::string::npos)
        << dump;
}

TEST(Wedge, LatchReportsNewLatchesUntilItsClassIsSuppressed) {
    // One latch lives through the whole test, so each step depends on the state the earlier ones
    // left.
    WedgeLatch l{};
    EXPECT_EQ(wedge_latch_event(&l, 2, false), 1);
    EXPECT_EQ(wedge_latch_event(&l, 3, false), 0) << "already latched";
    EXPECT_EQ(wedge_latch_event(&l, 1, false), 1) << "type 1 overrides another type once";
    EXPECT_EQ(l.type, 1u);
    EXPECT_EQ(wedge_latch_event(&l, 1, false), 0);
    // Type 0 means no stall was seen on that tick.
    for (int i = 0; i < 20; ++i) wedge_latch_event(&l, 0, false);
    EXPECT_FALSE(l.latched) << "20 ticks let go";
    EXPECT_EQ(wedge_latch_event(&l, 5, true), 0) << "skipped";
    // The three are the events of a real type answered with 0 so far: type 3 while latched, the
    // repeated type 1, and the skipped type 5.
    EXPECT_EQ(l.suppressed, 3u);
    // Three unresolved latches of the other types suppress them; type 1
    // still latches until one of its own resolves.
    for (int i = 0; i < 3; ++i) {
        // Each round must report a new latch, which shows that resolving also releases the old
        // one.
        ASSERT_EQ(wedge_latch_event(&l, 2, false), 1) << i;
        wedge_latch_resolve(&l, false);
    }
    EXPECT_EQ(wedge_latch_event(&l, 3, false), 0);
    EXPECT_EQ(wedge_latch_event(&l, 1, false), 1);
    // This success ends type 1 as well, so the next event of that type is answered with 0.
    wedge_latch_resolve(&l, true);
    EXPECT_EQ(wedge_latch_event(&l, 1, false), 0);
    EXPECT_EQ(l.successes, 1u);
    EXPECT_EQ(l.failures, 3u);
}

// A set holds eight values. Insert answers true only for a new value that no longer fits, and that
// value is not stored; a duplicate such as the second 5 takes no place.
TEST(Wedge, DistinctSetsAndScans) {
    WedgeDistinct set{};
    for (uint32_t v : {5u, 5u, 6u}) EXPECT_FALSE(wedge_distinct_insert(&set, v));
    EXPECT_EQ(set.count, 2u);
    for (uint32_t v = 10; v < 16; ++v) EXPECT_FALSE(wedge_distinct_insert(&set, v));
    EXPECT_TRUE(wedge_distinct_insert(&set, 99)) << "the ninth distinct value";
    EXPECT_EQ(set.count, 8u);

    // Stands in for a ring reader: returning false makes the scan skip the index, here every even
    // one.
    auto odd_only = [](uint32_t i, uint32_t* v) {
        *v = i / 4;   // indices 0-3 give 0, 4-7 give 1, ...
        return (i & 1) != 0;
    };
    WedgeDistinct out{};
    EXPECT_EQ(wedge_distinct_scan(0, 16, 0, odd_only, &out), 4);
    EXPECT_EQ(wedge_distinct_scan(0, 16, 8, odd_only, &out), 2) << "from the floor";
    // Values 0 to 7 fill the set; index 33 would bring 8, the ninth, and ends the scan.
    EXPECT_EQ(wedge_distinct_scan(0, 1000, 0, odd_only, &out), 8) << "stops at a ninth";
    // An empty range answers -1, which keeps it apart from a count.
    EXPECT_EQ(wedge_distinct_scan(4, 4, 0, odd_only, &out), -1);
}

// Each row compares an earlier sample with a later one. Spinning needs the second member to grow
// more than 20000 times as fast as the first: 2000001 against 100 passes, 2000000 does not. That
// boundary row also changes the triple, so it cannot be taken for looping instead.
TEST(Wedge, ClassifySamples) {
    // Accepts whatever it is given; with it, the samples of the looping row are no longer
    // reported.
    auto loops = [](const WedgeSample*, uint32_t) { return true; };
    const struct {
        const char* what;
        WedgeSample a, b;
        uint32_t limit;
        WedgePredicate predicate;
        uint32_t kind;
    } cases[] = {
        {"no progress", {100, 0, {1, 2, 3}, 0}, {100, 50, {1, 2, 3}, 0}, 8, nullptr, kWedgeNoProgress},
        {"spinning", {100, 0, {1, 2, 3}, 0}, {200, 2000001, {1, 2, 3}, 0}, 8, nullptr, kWedgeSpinning},
        {"exactly 20000 times is not", {100, 0, {1, 2, 3}, 0}, {200, 2000000, {4, 2, 3}, 0}, 8, nullptr, kWedgeNone},
        {"crawling", {100, 0, {1, 2, 3}, 0}, {109, 5, {1, 2, 3}, 0}, 8, nullptr, kWedgeCrawling},
        {"looping", {100, 0, {1, 2, 3}, 0}, {200, 5, {1, 2, 3}, 0}, 8, nullptr, kWedgeLooping},
        {"looping past the limit", {100, 0, {1, 2, 3}, 0}, {200, 5, {1, 2, 3}, 0}, 9, nullptr, kWedgeNone},
        {"the predicate accepts", {100, 0, {1, 2, 3}, 0}, {200, 5, {1, 2, 3}, 0}, 8, loops, kWedgeNone},
        {"moving", {100, 0, {1, 2, 3}, 0}, {200, 5, {1, 9, 3}, 0}, 8, nullptr, kWedgeNone},
    };
    for (const auto& c : cases) {
        const WedgeSample s[2] = {c.a, c.b};
        EXPECT_EQ(wedge_classify(s, 2, c.limit, c.predicate), c.kind) << c.what;
    }
}

// Any nonzero value is stored as 1. The second call also leaves the flag cleared for later tests.
TEST(HostWaitFlag, AnswersTheStoredFlag) {
    EXPECT_EQ(dbg_set_host_wait_flag(7), 1);
    EXPECT_EQ(dbg_set_host_wait_flag(0), 0);
}

}  // namespace

// A report replaces the old one whole and leaves nothing else beside it; a
// write that cannot be made leaves the old report as it was.
TEST(ReportFile, ReplacesWholeOrNotAtAll) {
    kxtest::TempDir dir;
    const std::string path = (dir / "report.json").string();
    kxtest::write_text(dir / "report.json", "old report\n");
    char buffer[64];
    SafeText text(buffer, sizeof buffer);
    text.str("new report\n");
    EXPECT_TRUE(safe_write_file(path.c_str(), text));
    EXPECT_EQ(kxtest::read_text(dir / "report.json"), "new report\n");
    // A count of one shows that no temporary file stayed behind.
    size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 1u);
    // The folder no longer takes files: the old report stays whole.
    if (::geteuid() != 0) {
        // Without write permission on the folder no file can be created or renamed in it, yet
        // report.json itself stays writable, so a writer that overwrote it in place would be
        // caught. Root ignores these permissions, hence the check above.
        std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
        text.clear();
        text.str("newer\n");
        EXPECT_FALSE(safe_write_file(path.c_str(), text));
        // Given back before the temporary folder goes away, since its contents could not be
        // deleted otherwise.
        std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all);
        EXPECT_EQ(kxtest::read_text(dir / "report.json"), "new report\n");
    }
}
