// The native overlay pipeline's parts on their own: the shard manifest, the
// branch check over code ranges, the compile command and its result line,
// the autocompile driver with real child processes, the capture store's
// files and the toolchain checks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/test_util.h"
#include "config/shared/checksum.h"
#include "core/cpu/interp/interpreter.h"
#include "core/mem/bus.h"
#include "core/mem/track/code_track.h"
#include "core/run/dispatch/dispatch_miss.h"
#include "modhost/hooks/guest_hooks.h"
#include "modhost/hooks/session_view.h"
#include "modhost/registry/feature_registry.h"
#include "modules/overlay/overlay.h"
#include "modules/overlay/overlay_internal.h"
#include "modules/overlay/capture/capture_store.h"

namespace fs = std::filesystem;

namespace {

bool manifest_ok(const std::string& text, uint32_t* segment = nullptr, int* count = nullptr) {
    kxtest::TempDir dir;
    const fs::path p = dir.path() / "m.ranges";
    kxtest::write_text(p, text);
    int n = 0, has_pair = 0, prov = 0;
    uint64_t pid = 0;
    uint32_t seg = 0;
    ManifestEntry* m = read_ranges_manifest(p.c_str(), &n, &pid, &has_pair, &prov, &seg);
    if (m == nullptr) return false;
    std::free(m);
    if (segment) *segment = seg;
    if (count) *count = n;
    return true;
}

// Until the child has ended and its result is taken, however long that
// takes on a loaded machine (the test's own timeout bounds it).
void wait_idle() {
    while (autocompile_running()) {
        poll_autocompile();
        if (autocompile_running()) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
}

std::string status_json() {
    char buf[8192];
    autocompile_status_json(buf, sizeof buf);
    return buf;
}

}  // namespace

TEST(ShardManifest, LinesAndLimits) {
    const std::string one = "F 80100000 1234ABCD\nR 80100000 00000040\n";
    std::string seventeen = "F 80100000 0\n";
    for (int i = 0; i < 17; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "R %08X 4\n", 0x80100000u + 8u * i);
        seventeen += line;
    }
    const struct {
        std::string text;
        bool ok;
    } cases[] = {
        {one, true},
        {"# a comment\n\n" + one, true},
        {"S A0000000\nF A0100000 1\nR 80100000 8\n", true},
        {"S 90000000\n" + one, false},                      // not a segment
        {one + "S 80000000\n", false},                       // S after an F line
        {one + "F 80100000 5\nR 80100000 4\n", false},       // the same address twice
        {"F 80100000 1\nR 80100000 0\n", false},             // empty range
        {"F 80100000 1 7\nR 80100000 4\n", false},           // a third word after the CRC
        {seventeen, false},                                  // a seventeenth range
        {"F 80100000 1\nR 80100008 8\n", false},             // entry outside its ranges
        {"F 80100002 1\nR 80100000 8\n", false},             // misaligned entry
        {"F 80100000 1\nR 80100000 123456789\n", false},     // nine digits
        {"", false},                                         // no entries
    };
    for (const auto& c : cases) EXPECT_EQ(manifest_ok(c.text), c.ok) << c.text;
    uint32_t seg = 0;
    int n = 0;
    ASSERT_TRUE(manifest_ok("S A0000000\nF A0100000 1\nR 80100000 8\nF A0100010 2\nR 80100010 4\n", &seg, &n));
    EXPECT_EQ(seg, 0xA0000000u);
    EXPECT_EQ(n, 2);
}

TEST(ShardManifest, BranchCheckOverRanges) {
    uint8_t* ram = bus_ram_base();
    ASSERT_NE(ram, nullptr);
    auto put = [&](uint32_t off, std::vector<uint32_t> words) {
        std::memcpy(ram + off, words.data(), words.size() * 4);
    };
    const uint32_t base = 0x100000;
    uint32_t start = 0x80000000u | base, len = 16;
    // addiu, beq with its delay slot inside, jr ra with nop: accepted.
    put(base, {0x24020001u, 0x10400001u, 0x00000000u, 0x03E00008u, 0x00000000u});
    len = 20;
    EXPECT_EQ(overlay_check_branches(&start, &len, 1), 1);
    len = 16;  // the JR's delay slot lies outside the range
    EXPECT_EQ(overlay_check_branches(&start, &len, 1), 0);
    put(base, {0x50400001u, 0x00000000u});  // BEQL
    len = 8;
    EXPECT_EQ(overlay_check_branches(&start, &len, 1), 0);
    put(base, {0x10400001u, 0x10400001u, 0u});  // a branch in a delay slot
    len = 12;
    EXPECT_EQ(overlay_check_branches(&start, &len, 1), 0);
    EXPECT_EQ(overlay_check_branches(&start, &len, 0), 0);
}

TEST(CompileCommand, ResultLine) {
    const struct {
        const char* line;
        bool ok;
        uint32_t a, b, c;
    } cases[] = {
        {"PSX_SHARD_RESULT ok=3 failed=1 skipped=2", true, 3, 1, 2},
        {"PSX_SHARD_RESULT ok=3 failed=0 skipped=0 elapsed_ms=1234", true, 3, 0, 0},
        {"PSX_SHARD_RESULT  ok=1 failed=0 skipped=0\r", true, 1, 0, 0},
        {"PSX_SHARD_RESULT ok=3 failed=0 skipped=0 done", false, 0, 0, 0},
        {"PSX_SHARD_RESULT ok=3 failed=0", false, 0, 0, 0},
        {"shards: PSX_SHARD_RESULT ok=1 failed=0 skipped=0", false, 0, 0, 0},
    };
    for (const auto& c : cases) {
        uint32_t a = 9, b = 9, d = 9;
        EXPECT_EQ(parse_shard_result_line(c.line, &a, &b, &d), c.ok) << c.line;
        if (c.ok) {
            EXPECT_EQ(a * 100 + b * 10 + d, c.a * 100 + c.b * 10 + c.c) << c.line;
        }
    }
}

TEST(CompileCommand, BuiltFromTheToolchainAndSplitWithoutAShell) {
    OverlayCompileInputs in{"/opt/k x/python3", "/opt/k x/overlay_toolchain", "/c/overlay_captures.json", "",
                            "kestrelix-game", "/opt/k x", "", "tcc"};
    const std::string tcc = build_overlay_autocompile_command(in, "tcc");
    EXPECT_EQ(tcc,
              "\"/opt/k x/python3\" \"/opt/k x/overlay_toolchain/compile_overlays.py\" --captures "
              "\"/c/overlay_captures.json\" --game-toml \"game.toml\" --recompiler "
              "\"/opt/k x/overlay_toolchain/kestrelix-game\" --runtime-include \"/opt/k x/overlay_toolchain/include\" "
              "--project-root \"/opt/k x/overlay_toolchain\" --out-dir \"/opt/k x/cache\" --cps --compiler tcc --tcc "
              "\"/opt/k x/overlay_toolchain/tcc/tcc\"");
    const std::string gcc = build_overlay_autocompile_command(in, "gcc");
    EXPECT_EQ(gcc.substr(gcc.size() - 15), " --compiler gcc");
    std::vector<std::string> w;
    ASSERT_TRUE(split_command_words(tcc, w));
    ASSERT_EQ(w.size(), 19u);
    EXPECT_EQ(w[0], "/opt/k x/python3");
    EXPECT_EQ(w[18], "/opt/k x/overlay_toolchain/tcc/tcc");
    ASSERT_TRUE(split_command_words("a 'b \"c' \"d $(e)\" f\\ g", w));
    EXPECT_EQ(w, (std::vector<std::string>{"a", "b \"c", "d $(e)", "f g"}));
    EXPECT_FALSE(split_command_words("a \"b", w));
    EXPECT_EQ(resolve_config_path("/p", "a/b.json"), "/p/a/b.json");
    EXPECT_EQ(resolve_config_path("/p", "/abs.json"), "/abs.json");
}

TEST(CompileCommand, BackendChoice) {
    unsetenv("PSX_OVERLAY_BACKEND");
    EXPECT_EQ(resolve_overlay_backend(nullptr, true), 1);
    EXPECT_EQ(resolve_overlay_backend(nullptr, false), 3);
    EXPECT_EQ(resolve_overlay_backend("gcc", false), 1);
    EXPECT_EQ(resolve_overlay_backend("auto-no-gcc", true), 3);
    setenv("PSX_OVERLAY_BACKEND", "auto", 1);
    EXPECT_EQ(resolve_overlay_backend("gcc", false), 3);
    setenv("PSX_OVERLAY_BACKEND", "bogus", 1);
    EXPECT_EQ(resolve_overlay_backend("tcc", true), 3);
    unsetenv("PSX_OVERLAY_BACKEND");
    EXPECT_EQ(overlay_backend_effective(), 3);
    EXPECT_STREQ(overlay_backend_name(4), "auto-no-gcc");
}

TEST(CompileCommand, CodegenHashOfTheStagedToolchain) {
    kxtest::TempDir dir;
    EXPECT_EQ(check_codegen_hash(dir.path().c_str(), 0x1234u), 1);  // no file
    kxtest::write_text(dir.path() / "overlay_codegen_hash.h", "#define PSX_OVERLAY_CODEGEN_HASH 0x1234\n");
    EXPECT_EQ(check_codegen_hash(dir.path().c_str(), 0x1234u), 1);
    kxtest::write_text(dir.path() / "overlay_codegen_hash.h", "#define PSX_OVERLAY_CODEGEN_HASH nothing\n");
    EXPECT_EQ(check_codegen_hash(dir.path().c_str(), 0x1234u), 1);
    kxtest::write_text(dir.path() / "overlay_codegen_hash.h", "#define PSX_OVERLAY_CODEGEN_HASH 0x99\n");
    EXPECT_EQ(check_codegen_hash(dir.path().c_str(), 0x1234u), 0);
    ASSERT_NE(overlay_toolchain_message(), nullptr);
    EXPECT_NE(std::string(overlay_toolchain_message()).find("stale overlay toolchain"), std::string::npos);
}

// One driver per process: the runs below share it in order, from a reset.
TEST(Autocompile, ChildRunsResultsFailuresAndNoShell) {
    kxtest::TempDir dir;
    autocompile_reset();
    EXPECT_EQ(start_autocompile(), 0);  // nothing configured
    configure_autocompile("/bin/echo PSX_SHARD_RESULT ok=2 failed=0 skipped=1", dir.path().c_str());
    ASSERT_EQ(autocompile_enabled(), 1);
    ASSERT_EQ(start_autocompile(), 1);
    wait_idle();
    std::string s = status_json();
    EXPECT_NE(s.find("\"runs\":1,\"fails\":0,\"rescans\":1,\"last_exit\":0"), std::string::npos) << s;
    EXPECT_NE(s.find("\"shard_ok\":2,\"shard_fail\":0,\"shard_skipped\":1"), std::string::npos) << s;

    // Words of the command reach the child as they are: no shell runs it.
    const fs::path marker = dir.path() / "made";
    configure_autocompile(("/bin/echo \"$(touch " + marker.string() + ")\"").c_str(), dir.path().c_str());
    ASSERT_EQ(start_autocompile(), 1);
    wait_idle();
    EXPECT_FALSE(fs::exists(marker));
    s = status_json();
    EXPECT_NE(s.find("\"fails\":1"), std::string::npos) << s;  // no result line
    EXPECT_NE(s.find("$(touch"), std::string::npos) << s;
    EXPECT_EQ(start_autocompile(), 0);  // backing off for a second
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));

    // A result line without its newline is credited through the tail, but
    // the unfinished line makes the run a failure.
    configure_autocompile("/usr/bin/printf PSX_SHARD_RESULT\\ ok=1\\ failed=0\\ skipped=0", dir.path().c_str());
    ASSERT_EQ(start_autocompile(), 1);
    wait_idle();
    s = status_json();
    EXPECT_NE(s.find("\"shard_ok\":1"), std::string::npos) << s;
    EXPECT_NE(s.find("\"consecutive_fails\":2"), std::string::npos) << s;

    // A clean run ends the back-off.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    configure_autocompile("/bin/echo PSX_SHARD_RESULT ok=0 failed=0 skipped=0", dir.path().c_str());
    ASSERT_EQ(start_autocompile(), 1);
    wait_idle();
    s = status_json();
    EXPECT_NE(s.find("\"consecutive_fails\":0,\"retry_ms\":0"), std::string::npos) << s;
    autocompile_reset();
}

// The command line may be 8191 characters long; one more and autocompile is
// off, with the reason on standard error, rather than a cut command run.
TEST(Autocompile, CommandLengthLimit) {
    kxtest::TempDir dir;
    autocompile_reset();
    const std::string head = "/bin/echo PSX_SHARD_RESULT ok=0 failed=0 skipped=0 ";
    const std::string longest = head + std::string(8191 - head.size(), 'x');
    testing::internal::CaptureStderr();
    configure_autocompile(longest.c_str(), dir.path().c_str());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_EQ(autocompile_enabled(), 1);
    ASSERT_EQ(start_autocompile(), 1);
    wait_idle();
    EXPECT_NE(status_json().find("\"runs\":1,"), std::string::npos) << status_json().substr(0, 200);
    testing::internal::CaptureStderr();
    configure_autocompile((longest + "x").c_str(), dir.path().c_str());
    EXPECT_EQ(testing::internal::GetCapturedStderr().rfind(
                  "kestrelix: overlay autocompile command is 8192 chars, over the 8191-char limit; autocompile DISABLED.",
                  0),
              0u);
    EXPECT_EQ(autocompile_enabled(), 0);
    EXPECT_EQ(start_autocompile(), 0);
    autocompile_reset();
}

TEST(CaptureStore, EmptySnapshotHistoryAndForeignFiles) {
    kxtest::TempDir dir;
    const fs::path store = dir.path() / "overlay_captures.json";
    kxtest::write_text(store, "[\n  {\"schema\": \"someone else\"}\n]\n");
    ASSERT_TRUE(capture_store_set_path(store.c_str()));
    EXPECT_FALSE(fs::exists(store));  // refused and kept aside
    EXPECT_EQ(kxtest::read_text(dir.path() / "overlay_captures.json.refused-1"),
              "[\n  {\"schema\": \"someone else\"}\n]\n");
    capture_set_load_tracking(true);
    capture_store_set_armed(false);
    EXPECT_EQ(capture_persist_range("shutdown-or-manual", 0, bus_ram_size(), false), 0u);  // not armed
    capture_store_set_armed(true);
    capture_history_init(true, nullptr, "SLUS 000.01");
    bus_ram_base();
    const uint64_t h = capture_persist_range("shutdown-or-manual", 0, 0, false);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(kxtest::read_text(store), "[\n\n]\n");
    char name[64];
    std::snprintf(name, sizeof name, "%016llX.json", static_cast<unsigned long long>(h));
    EXPECT_TRUE(fs::exists(dir.path() / "overlay_captures.json.d" / name));
    EXPECT_EQ(capture_persist_range("shutdown-or-manual", 0, 0, false), h);
    const std::string log = kxtest::read_text(dir.path() / "overlay_captures.addendum.jsonl");
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;  // equal snapshots: one record
    EXPECT_NE(log.find("\"game\":\"SLUS_000_01\""), std::string::npos) << log;
    EXPECT_NE(log.find("\"captures\":[]"), std::string::npos) << log;
    // A store path of 768 bytes is refused.
    EXPECT_FALSE(capture_store_set_path(std::string(768, 'a').c_str()));
    autocapture_flush_pending();
    capture_store_set_armed(false);
}

// One run of pages with executed words: its entry's fields, the guard word
// after it, and a run at the end of RAM without one.
TEST(CaptureStore, EntriesOfExecutedPages) {
    kxtest::TempDir dir;
    const fs::path store = dir.path() / "overlay_captures.json";
    ASSERT_TRUE(capture_store_set_path(store.c_str()));
    capture_store_set_armed(true);
    capture_history_init(false, nullptr, "");
    overlay_region_floor = 0x10000;
    interp_exec_bitmaps_clear();
    std::memset(dirty_exec_bitmap, 0, sizeof dirty_exec_bitmap);
    auto mark = [](uint32_t phys, bool entry) {
        interp_exec_words[phys >> 7] |= 1u << ((phys >> 2) & 31);
        if (entry) {
            dirty_exec_bitmap[0][phys >> 7] |= 1u << ((phys >> 2) & 31);
            dirty_exec_bitmap[2][phys >> 7] |= 1u << ((phys >> 2) & 31);
        }
    };
    mark(0x100010, true);
    mark(0x100014, false);
    const uint32_t last = bus_ram_size() - 8;
    mark(last, false);
    ASSERT_NE(capture_persist_range("shutdown-or-manual", 0, bus_ram_size(), false), 0u);
    const std::string text = kxtest::read_text(store);
    EXPECT_EQ(text.rfind("[\n  {\n    \"schema\": \"kestrelix overlay capture v3\",\n    \"load_addr\": \"0x80100000\",\n"
                         "    \"size\": 4100,\n    \"guard_bytes\": 4,\n    \"bytes_b64\": \"", 0),
              0u)
        << text.substr(0, 300);
    const size_t b64 = text.find("\"bytes_b64\": \"") + 14;
    const size_t b64_end = text.find('"', b64);
    EXPECT_EQ(b64_end - b64, 5468u);
    EXPECT_EQ(text.substr(b64_end - 2, 2), "A=");
    EXPECT_NE(text.find("\"executed_pcs\": [\"0x80100010\", \"0x80100014\"],\n    \"dispatch_entry_pcs\": "
                        "[\"0x80100010\"],\n    \"dispatch_entry_segments\": {\"kuseg\": [], \"kseg0\": "
                        "[\"0x80100010\"], \"kseg1\": []},\n    \"function_entry_pcs\": [],\n    \"seeds\": "
                        "[\"0x80100010\"]\n  }"),
              std::string::npos)
        << text.substr(0, 200);
    char tail[160];
    std::snprintf(tail, sizeof tail, "\"load_addr\": \"0x%08X\",\n    \"size\": 4096,\n    \"guard_bytes\": 0,",
                  0x80000000u | (bus_ram_size() - 4096));
    EXPECT_NE(text.find(tail), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 4), "}\n]\n");
    interp_exec_bitmaps_clear();
    std::memset(dirty_exec_bitmap, 0, sizeof dirty_exec_bitmap);
    autocapture_flush_pending();
    capture_store_set_armed(false);
    overlay_region_floor = 0;
}

namespace {

// The pages a selection holds, in order.
std::vector<uint32_t> selected_pages(const std::vector<uint32_t>& sel) {
    std::vector<uint32_t> pages;
    for (uint32_t p = 0; p < sel.size() * 32; ++p)
        if ((sel[p >> 5] >> (p & 31)) & 1u) pages.push_back(p);
    return pages;
}

void set_bit(std::vector<uint32_t>& words, uint32_t phys) { words[phys >> 7] |= 1u << ((phys >> 2) & 31); }

// A store in a fresh folder, armed, without durable history and evidence.
void fresh_store(const fs::path& store) {
    ASSERT_TRUE(capture_store_set_path(store.c_str()));
    capture_store_set_armed(true);
    capture_history_init(false, nullptr, "");
    interp_exec_bitmaps_clear();
    std::memset(dirty_exec_bitmap, 0, sizeof dirty_exec_bitmap);
}

void close_store() {
    autocapture_flush_pending();
    capture_store_set_armed(false);
    capture_history_init(false, nullptr, "");
}

std::string history_file(const fs::path& store, uint64_t hash) {
    char name[64];
    std::snprintf(name, sizeof name, "%016llX.json", static_cast<unsigned long long>(hash));
    return (fs::path(store.string() + ".d") / name).string();
}

}  // namespace

// A selection takes the pages of [lo, hi) that hold executed words; a
// widened one looks one page further on each side, never below page 0 nor
// past the end of RAM. The preserve snapshot is always widened.
TEST(CaptureStore, PageSelectionAndItsWidening) {
    const uint32_t rsize = bus_ram_size(), pages = rsize >> 12;
    std::vector<uint32_t> exec(65536, 0);
    for (uint32_t page : {0u, 1u, 9u, 11u, 20u, pages - 1}) set_bit(exec, page * 4096 + 0x40);
    set_bit(exec, 10 * 4096 + 4092);  // the last word of page 10
    const struct {
        uint32_t lo, hi;
        bool widen;
        std::vector<uint32_t> pages;
    } cases[] = {
        {0x1000, 0x2000, false, {1}},
        {0x1000, 0x2000, true, {0, 1}},  // page 2 holds nothing
        {0x0000, 0x1000, true, {0, 1}},
        {0xA800, 0xA801, false, {10}},
        {0xA800, 0xA801, true, {9, 10, 11}},
        {0x12000, 0x13000, true, {}},  // page 20 is two pages away
        {0x13000, 0x14001, false, {20}},
        {rsize - 4096, rsize + 0x10000, true, {pages - 1}},
        {rsize - 8192, rsize - 4096, true, {pages - 1}},
        {rsize, rsize + 4096, true, {}},
        {0x2000, 0x2000, true, {}},
    };
    for (const auto& c : cases) {
        std::vector<uint32_t> sel;
        capture_make_selection(exec.data(), c.lo, c.hi, c.widen, sel);
        EXPECT_EQ(sel.size(), rsize / 131072);
        EXPECT_EQ(selected_pages(sel), c.pages) << std::hex << c.lo << ".." << c.hi << " widen " << c.widen;
    }
    interp_exec_bitmaps_clear();
    std::copy(exec.begin(), exec.end(), interp_exec_words);
    CaptureSnapshot* snap = capture_take_snapshot(0xA000, 0xB000);
    ASSERT_NE(snap, nullptr);
    EXPECT_EQ(selected_pages(snap->selection), (std::vector<uint32_t>{9, 10, 11}));
    delete snap;
    interp_exec_bitmaps_clear();
}

// Runs of selected pages: a run is written only for evidence in its own
// words (not in the guard word after it), and runs stop at 0x10000 and at
// the overlay region floor.
TEST(CaptureStore, RunsTheirGuardWordAndRangeBounds) {
    kxtest::TempDir dir;
    const fs::path store = dir.path() / "overlay_captures.json";
    fresh_store(store);
    overlay_region_floor = 0x40000;
    const uint32_t rsize = bus_ram_size();
    std::vector<uint32_t> sel(rsize / 131072, 0), exec(65536, 0), dispatch(65536, 0), segments(3 * 65536, 0);
    std::vector<uint8_t> ram(rsize, 0);
    auto select = [&](uint32_t page) { sel[page >> 5] |= 1u << (page & 31); };
    // Page 0x100 is selected, but its only evidence is the word after it.
    select(0x100);
    set_bit(exec, 0x101000);
    set_bit(dispatch, 0x101000);
    EXPECT_NE(capture_snapshot_persist(sel, dispatch.data(), segments.data(), exec.data(), ram.data(), rsize, "autocap",
                                       ++capture_store.sequence),
              0u);
    EXPECT_EQ(kxtest::read_text(store), "[\n\n]\n");
    // Pages 15..16 and 0x3F..0x40 are consecutive but lie on both sides of
    // 0x10000 and of the floor: four entries.
    for (uint32_t page : {15u, 16u, 0x3Fu, 0x40u}) {
        select(page);
        set_bit(exec, page * 4096 + 8);
    }
    ASSERT_NE(capture_snapshot_persist(sel, dispatch.data(), segments.data(), exec.data(), ram.data(), rsize, "autocap",
                                       ++capture_store.sequence),
              0u);
    const std::string text = kxtest::read_text(store);
    for (const char* start : {"0x8000F000", "0x80010000", "0x8003F000", "0x80040000"})
        EXPECT_NE(text.find(std::string("\"load_addr\": \"") + start + "\",\n    \"size\": 4100,"), std::string::npos)
            << start;
    EXPECT_EQ(text.find("0x80100000"), std::string::npos);
    overlay_region_floor = 0;
    close_store();
}

// Two writers finishing out of order: the older snapshot keeps its history
// file but never replaces the newer store file.
TEST(CaptureStore, AnOlderSnapshotNeverReplacesANewerStore) {
    kxtest::TempDir dir;
    const fs::path store = dir.path() / "overlay_captures.json";
    fresh_store(store);
    const uint32_t rsize = bus_ram_size();
    std::vector<uint32_t> none(3 * 65536, 0), exec(65536, 0), sel(rsize / 131072, 0), empty(rsize / 131072, 0);
    std::vector<uint8_t> ram(rsize, 0x5A);
    sel[0x100 >> 5] |= 1u << (0x100 & 31);
    set_bit(exec, 0x100020);
    const uint64_t older_seq = ++capture_store.sequence, newer_seq = ++capture_store.sequence;
    const uint64_t newer =
        capture_snapshot_persist(sel, none.data(), none.data(), exec.data(), ram.data(), rsize, "autocap", newer_seq);
    ASSERT_NE(newer, 0u);
    const std::string newer_text = kxtest::read_text(store);
    ASSERT_NE(newer_text.find("0x80100000"), std::string::npos);
    const uint64_t older = capture_snapshot_persist(empty, none.data(), none.data(), exec.data(), ram.data(), rsize,
                                                    "preserve-outgoing", older_seq);
    ASSERT_NE(older, 0u);
    EXPECT_NE(older, newer);
    EXPECT_EQ(kxtest::read_text(store), newer_text);
    EXPECT_EQ(kxtest::read_text(history_file(store, older)), "[\n\n]\n");
    EXPECT_EQ(kxtest::read_text(history_file(store, newer)), newer_text);
    for (const auto& e : fs::directory_iterator(dir.path()))
        EXPECT_EQ(e.path().extension(), e.is_directory() ? ".d" : ".json") << e.path();  // no temporary left
    // A snapshot newer than both moves onto the store again.
    EXPECT_NE(capture_snapshot_persist(empty, none.data(), none.data(), exec.data(), ram.data(), rsize, "autocap",
                                       ++capture_store.sequence),
              0u);
    EXPECT_EQ(kxtest::read_text(store), "[\n\n]\n");
    close_store();
}

// The durable log: a record starts a line of its own even after a log that
// lost its last newline; with an immutable folder each record names its copy
// there; a copy that fails gives the inline record and is tried again by
// the next equal snapshot.
TEST(CaptureStore, DurableLogAndImmutableCopies) {
    kxtest::TempDir dir;
    const fs::path store = dir.path() / "overlay_captures.json";
    const fs::path log = dir.path() / "overlay_captures.addendum.jsonl";
    fresh_store(store);
    const fs::path keep = dir.path() / "keep";
    capture_history_init(true, keep.c_str(), "SCUS-949.00");
    kxtest::write_text(log, "{\"older\":1}");
    auto lines = [&] {
        std::vector<std::string> out;
        std::string text = kxtest::read_text(log), line;
        EXPECT_EQ(text.back(), '\n');
        for (char c : text) {
            if (c != '\n') line += c;
            else out.push_back(line), line.clear();
        }
        return out;
    };
    // The folder is missing: the copy fails, the record inlines the capture.
    testing::internal::CaptureStderr();
    const uint64_t h = capture_persist_range("autocap", 0, 0, false);
    ASSERT_NE(h, 0u);
    char fnv[32];
    std::snprintf(fnv, sizeof fnv, "%016llX", static_cast<unsigned long long>(h));
    const std::string run = capture_store.run_id;
    const std::string head = "{\"schema\":\"kestrelix overlay capture addendum v1\",\"game\":\"SCUS-949_00\",\"session\":\"" +
                             run + "\",\"sequence\":";
    auto v = lines();
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0], "{\"older\":1}");
    EXPECT_EQ(v[1], head + "1,\"reason\":\"autocap\",\"fnv64\":\"" + fnv + "\",\"captures\":[]}");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("kestrelix: failed to persist overlay capture snapshot " +
                                                          keep.string() + "/SCUS-949_00_" + run + "_0001_" + fnv +
                                                          ".json"),
              std::string::npos);
    // The same snapshot again tries the copy once more; now it succeeds.
    fs::create_directories(keep);
    ASSERT_EQ(capture_persist_range("shutdown-or-manual", 0, 0, false), h);
    const std::string copy = keep.string() + "/SCUS-949_00_" + run + "_0002_" + fnv + ".json";
    v = lines();
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v[2], "{\"schema\":\"kestrelix overlay capture addendum v2\",\"game\":\"SCUS-949_00\",\"session\":\"" + run +
                        "\",\"sequence\":2,\"reason\":\"shutdown-or-manual\",\"fnv64\":\"" + fnv + "\",\"snapshot\":\"" +
                        copy + "\"}");
    EXPECT_EQ(kxtest::read_text(copy), "[\n\n]\n");
    // Once recorded, an equal snapshot adds nothing.
    ASSERT_EQ(capture_persist_range("autocap", 0, 0, false), h);
    EXPECT_EQ(lines().size(), 3u);
    close_store();
}

// Load records: one per distinct load address, at most 4096; a known
// address is refreshed with its new bytes even when the table is full.
TEST(CaptureStore, LoadRecordsStopAt4096Addresses) {
    kxtest::TempDir dir;
    fresh_store(dir.path() / "overlay_captures.json");
    capture_set_load_tracking(true);
    const uint8_t a[4] = {1, 2, 3, 4}, b[4] = {9, 8, 7, 6};
    const uint32_t base = 0x00600000u;
    capture_note_overlay_load(base, 4, a);
    const int before = capture_entry_count();
    ASSERT_LE(before, 4096);
    const uint32_t zero_crc = capture_loads_crc32(0x10000000u, 4);
    uint32_t next = base + 4;
    for (int n = before; n < 4096; ++n, next += 4) capture_note_overlay_load(next, 4, a);
    EXPECT_EQ(capture_entry_count(), 4096);
    capture_note_overlay_load(next, 4, a);  // one address too many
    EXPECT_EQ(capture_entry_count(), 4096);
    EXPECT_EQ(capture_loads_crc32(next, 4), zero_crc);
    EXPECT_EQ(capture_loads_crc32(base, 4), crc32(a, 4));
    capture_note_overlay_load(base, 4, b);
    EXPECT_EQ(capture_entry_count(), 4096);
    EXPECT_EQ(capture_loads_crc32(base, 4), crc32(b, 4));
    capture_set_load_tracking(false);
    close_store();
}

// The compile script refuses a capture store that is torn or not one of
// ours, says why, and leaves the file as it is.
TEST(CompileCommand, ScriptRefusesTornOrForeignCaptures) {
    kxtest::TempDir dir;
    const std::string torn = "[\n  {\n    \"schema\": \"kestrelix overlay capture v3\",\n    \"load_addr\": \"0x801";
    const std::string foreign = "[{\"schema\": \"something else\"}]\n";
    for (const std::string& text : {torn, foreign}) {
        const fs::path captures = dir.path() / "overlay_captures.json";
        kxtest::write_text(captures, text);
        const auto r = kxtest::run_command(
            {"python3", KX_SOURCE_DIR "/recompiler/game/compile_overlays.py", "--captures", captures.string(), "--game-toml",
             "game.toml", "--recompiler", KX_SOURCE_DIR, "--runtime-include", KX_TOOLCHAIN_DIR "/include",
             "--project-root", dir.path().string(), "--out-dir", (dir.path() / "cache").string(), "--compiler", "gcc"},
            true);
        EXPECT_EQ(r.status, 2) << r.out;
        EXPECT_NE(r.out.find("compile_overlays: "), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("PSX_SHARD_RESULT ok=0 failed=1 skipped=0"), std::string::npos) << r.out;
        EXPECT_EQ(kxtest::read_text(captures), text);
        EXPECT_FALSE(fs::exists(dir.path() / "cache"));
    }
}

namespace {

// Shards built here with the host's C compiler into a cache folder laid out
// as the runtime reads it, each with its manifest.
class ShardLoading : public ::testing::Test {
protected:
    kxtest::TempDir root;
    static constexpr uint32_t kConfigHash = 0x1234ABCDu;
    std::filesystem::path shard_dir;

    void SetUp() override {
        bus_apply_ram_size();
        bus_reset_memory();
        char name[64];
        std::snprintf(name, sizeof name, "cg18_%08x_gc%08x_f0", overlay_codegen_hash(), kConfigHash);
        shard_dir = root.path() / "GAME" / "gcc" / "linux-x64" / name;
        std::filesystem::create_directories(shard_dir);
    }

    // A shard exporting `abi` and a function for each address of `funcs`
    // (all when `missing` is 0, else without that one).
    std::filesystem::path build(const std::filesystem::path& dir, const std::string& stem, uint32_t abi,
                                const std::vector<uint32_t>& funcs, uint32_t missing = 0) {
        std::string src = "unsigned overlay_abi(void) { return " + std::to_string(abi) +
                          "u; }\nvoid overlay_init(const void* s) { (void)s; }\nvoid overlay_flush_cycles(void) {}\n";
        for (uint32_t f : funcs) {
            if (f == missing) continue;
            char line[64];
            std::snprintf(line, sizeof line, "void func_%08X(void* cpu) { (void)cpu; }\n", f);
            src += line;
        }
        const auto c = root.path() / (stem + ".c");
        kxtest::write_text(c, src);
        const auto so = dir / (stem + ".so");
        const auto r = kxtest::run_command({"cc", "-shared", "-fPIC", "-o", so.string(), c.string()}, true);
        EXPECT_EQ(r.status, 0) << r.out;
        return so;
    }

    // The manifest of one function over `length` bytes of RAM at `address`,
    // with the CRC of what RAM holds there now.
    static void manifest(const std::filesystem::path& so, uint32_t address, uint32_t length,
                         const char* segment_line = "") {
        const uint32_t crc = crc32(bus_ram_base() + (address & 0x1FFFFFu), length);
        char text[256];
        // Ranges are written as KSEG0 addresses whatever the segment.
        std::snprintf(text, sizeof text, "%sF %08X %08X\nR %08X %08X\n", segment_line, address, crc,
                      0x80000000u | (address & 0x1FFFFFFFu), length);
        auto path = so;
        kxtest::write_text(path.replace_extension(".ranges"), text);
    }

    void start() { overlay_native_config(root.path().c_str(), "GAME", kConfigHash); }
};

}  // namespace

// The loader takes a shard only when its ABI number, its manifest's segment
// and its exports agree with what this runtime reads; a refusal leaves the
// region to the interpreter and says why.
TEST_F(ShardLoading, AbiSegmentAndExportChecks) {
    const auto good = build(shard_dir, "00100000_00000001", 35, {0x80100000u});
    manifest(good, 0x80100000u, 16);
    const auto old_abi = build(root.path(), "00100000_00000002", 34, {0x80100100u});
    const auto foreign_segment = build(root.path(), "00100000_00000003", 35, {0x80100200u});
    const auto missing_export = build(root.path(), "00100000_00000004", 35, {0x80100300u, 0x80100310u}, 0x80100310u);
    start();
    // Shards of other builds would be taken out by the folder's ABI check at
    // start-up: they are put in place after it.
    for (const auto& so : {old_abi, foreign_segment, missing_export})
        std::filesystem::rename(so, shard_dir / so.filename());
    manifest(shard_dir / old_abi.filename(), 0x80100100u, 16);
    manifest(shard_dir / foreign_segment.filename(), 0x00100200u, 16, "S 00000000\n");
    {
        const auto so = shard_dir / missing_export.filename();
        const uint32_t crc = crc32(bus_ram_base() + 0x100300u, 16);
        char text[160];
        std::snprintf(text, sizeof text, "F 80100300 %08X\nR 80100300 00000010\nF 80100310 %08X\nR 80100310 00000010\n",
                      crc, crc);
        auto m = so;
        kxtest::write_text(m.replace_extension(".ranges"), text);
    }
    const struct {
        const char* what;
        std::filesystem::path so;
        int registered;
        const char* message;
    } cases[] = {
        {"this runtime's ABI", shard_dir / good.filename(), 1, "loaded "},
        {"ABI 34", shard_dir / old_abi.filename(), 0, "ABI/flavor mismatch: dll=0x22 runtime=0x23"},
        {"manifest in another segment", shard_dir / foreign_segment.filename(), 0,
         "names segment 0x00000000, not its directory's 0x80000000"},
        {"a function not exported", shard_dir / missing_export.filename(), 0,
         "manifest/export mismatch in " },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(load_shard(c.so.c_str(), nullptr), c.registered);
        EXPECT_NE(std::string(overlay_last_message()).find(c.message), std::string::npos) << overlay_last_message();
    }
    EXPECT_NE(std::string(overlay_last_message()).find("missing func_80100310"), std::string::npos);
}

// The hottest native entry since the last read, its activations, and a
// fresh count after each read; nothing while the table is off.
TEST(HotNativeOwner, HottestEntrySinceTheLastRead) {
    hot_table_enable(true);
    overlay_hot_native_owner(nullptr, nullptr);
    for (int i = 0; i < 5; ++i) hot_entry_note(0x100058u);
    for (int i = 0; i < 2; ++i) hot_entry_note(0x100100u);
    uint32_t owner = 0;
    uint64_t activations = 0;
    overlay_hot_native_owner(&owner, &activations);
    EXPECT_EQ(owner, 0x100058u);
    EXPECT_EQ(activations, 5u);
    hot_entry_note(0x100100u);
    overlay_hot_native_owner(&owner, &activations);
    EXPECT_EQ(owner, 0x100100u);
    EXPECT_EQ(activations, 1u) << "the read clears the counts";
    hot_table_enable(false);
    hot_entry_note(0x100058u);
    overlay_hot_native_owner(&owner, &activations);
    EXPECT_EQ(owner, 0u);
    EXPECT_EQ(activations, 0u);
}

// Each load, taken or refused, adds its wall time to the perf lines' load
// counters: the total grows by the last load, the longest is at least it.
TEST_F(ShardLoading, LoadsLeaveTheirWallTime) {
    const auto good = build(shard_dir, "00100000_00000001", 35, {0x80100000u});
    manifest(good, 0x80100000u, 16);
    const auto refused = build(shard_dir, "00100000_00000002", 34, {0x80100100u});
    manifest(refused, 0x80100100u, 16);
    start();
    for (const auto& so : {good, refused}) {
        SCOPED_TRACE(so.filename().string());
        uint64_t total = 0, max = 0, last = 0;
        overlay_load_wall_stats(&total, nullptr, nullptr);
        load_shard(so.c_str(), nullptr);
        uint64_t after = 0;
        overlay_load_wall_stats(&after, &max, &last);
        EXPECT_GT(last, 0u) << "opening a shared library takes more than a microsecond";
        EXPECT_EQ(after - total, last);
        EXPECT_GE(max, last);
    }
}

// A shard whose lazy load failed (a half-published file) is tried again
// after a rescan, which rebuilds the index; a shard of another region is
// never taken for the PC.
TEST_F(ShardLoading, RescanGivesAFailedShardAnotherChance) {
    const auto other_region = build(shard_dir, "00100020_00000001", 35, {0x80100040u});
    manifest(other_region, 0x80100040u, 16);
    const auto so = build(shard_dir, "00100000_00000001", 35, {0x80100000u});
    manifest(so, 0x80100000u, 16);
    start();
    EXPECT_EQ(lazy_load_for_pc(0x80000000u, 0x00100040u), 0) << "a shard named for 0x00100020 is not of the region 0x00100000";

    const std::vector<uint8_t> whole = kxtest::read_file(so);
    kxtest::write_file(so, std::vector<uint8_t>(whole.begin(), whole.begin() + 100));   // being published
    EXPECT_EQ(lazy_load_for_pc(0x80000000u, 0x00100000u), 0);
    kxtest::write_file(so, whole);
    EXPECT_EQ(lazy_load_for_pc(0x80000000u, 0x00100000u), 0) << "failed once: not tried again until a rescan";
    overlay_rescan();
    EXPECT_EQ(lazy_load_for_pc(0x80000000u, 0x00100000u), 1) << overlay_last_message();
    EXPECT_TRUE(overlay_has_entry_bit(0x00100000u));
}

// Of two shards with the function at the PC, the one whose every function
// matches the code in RAM is loaded, although the other is newer.
TEST_F(ShardLoading, ACompleteShardIsPreferredToANewerPartOne) {
    const uint32_t crc = crc32(bus_ram_base() + 0x100000u, 16);
    auto two = [&](const std::filesystem::path& so, uint32_t second, uint32_t second_crc) {
        char text[200];
        std::snprintf(text, sizeof text, "F 80100000 %08X\nR 80100000 00000010\nF %08X %08X\nR %08X 00000010\n", crc,
                      second, second_crc, second);
        auto m = so;
        kxtest::write_text(m.replace_extension(".ranges"), text);
    };
    const auto complete = build(shard_dir, "00100000_0000000B", 35, {0x80100000u, 0x80100080u});
    two(complete, 0x80100080u, crc);
    const auto partial = build(shard_dir, "00100000_0000000A", 35, {0x80100000u, 0x801000C0u});
    two(partial, 0x801000C0u, crc ^ 1);   // that function's code is not in RAM
    std::filesystem::last_write_time(complete, std::filesystem::last_write_time(partial) - std::chrono::hours(1));
    start();
    ASSERT_EQ(lazy_load_for_pc(0x80000000u, 0x00100000u), 1);
    EXPECT_NE(std::string(overlay_last_message()).find("00100000_0000000B.so -> 2 manifest candidates"),
              std::string::npos)
        << overlay_last_message();
}

namespace {

// A shard of real functions (compiled against the staged shard header) for
// the shadow comparison: each one is `bodies`' C text, entered at its
// address.
std::filesystem::path build_native(const std::filesystem::path& dir, const std::filesystem::path& scratch,
                                   const std::string& stem,
                                   const std::vector<std::pair<uint32_t, std::string>>& bodies) {
    std::string src = "#include \"kx_shard.h\"\n#define X __attribute__((visibility(\"default\")))\n"
                      "const uintptr_t* kx_svc;\nX uint32_t overlay_abi(void) { return KX_SHARD_ABI; }\n"
                      "X void overlay_init(const uintptr_t* s) { kx_svc = s; }\nX void overlay_flush_cycles(void) {}\n";
    for (const auto& [address, body] : bodies) {
        char head[64];
        std::snprintf(head, sizeof head, "X void func_%08X(CpuState* cpu) {\n", address);
        src += head + body + "\n}\n";
    }
    const auto c = scratch / (stem + ".c");
    kxtest::write_text(c, src);
    const auto so = dir / (stem + ".so");
    const auto r = kxtest::run_command({"cc", "-shared", "-fPIC", "-fvisibility=hidden", "-O1", "-I",
                                        std::string(KX_TOOLCHAIN_DIR) + "/include", "-o", so.string(), c.string()},
                                       true);
    EXPECT_EQ(r.status, 0) << r.out;
    return so;
}

long long json_number(const std::string& text, const std::string& key, size_t from = 0) {
    const size_t at = text.find("\"" + key + "\":", from);
    if (at == std::string::npos) return -1;
    const size_t v = at + key.size() + 3;
    if (text[v] == '"') return std::stoll(text.substr(v + 1), nullptr, 0);
    return std::stoll(text.substr(v));
}

}  // namespace

// A shard function whose result differs from the interpreter's only in one
// general register (memory, cycles and PC agree) is caught by the shadow
// comparison as a register divergence naming that register; the
// interpreter's value stands.
TEST_F(ShardLoading, ShadowRunCatchesARegisterOnlyDivergence) {
    // addiu v0, a0, 3; jr ra; nop — three copies of the same helper.
    const uint32_t code[] = {0x24820003u, 0x03E00008u, 0x00000000u, 0};
    const uint32_t probe = 0x80100000u, agree = 0x80100040u, wrong = 0x80100080u;
    for (uint32_t at : {probe, agree, wrong}) std::memcpy(bus_ram_base() + (at & 0x1FFFFFu), code, sizeof code);
    const uint32_t ra = 0x80100200u;
    auto call = [&](uint32_t pc, int handled = 1) {
        CpuState cpu{};
        cpu.gpr[4] = 10;
        cpu.gpr[29] = 0x801FFF00u;
        cpu.gpr[31] = ra;
        cpu.pc = pc;
        // No load in flight or just made, as the interpreter leaves it.
        cpu.overlap_reg = cpu.last_load_reg = cpu.pending_load_reg = 32;
        EXPECT_EQ(call_native_with_shadow(&cpu, pc), handled);
        return cpu;
    };
    auto dump = [] {
        std::vector<char> buf(1 << 16);
        overlay_shadow_dump_json(buf.data(), buf.size());
        return std::string(buf.data());
    };
    const std::string ret = "    cpu->pc = cpu->gpr[31];";

    // The interpreter's cycle count for the helper, taken from the record
    // of a native twin that charges none.
    const auto first = build_native(shard_dir, root.path(), "00100000_00000001",
                                    {{probe, "    cpu->gpr[2] = cpu->gpr[4] + 3u;\n" + ret}});
    manifest(first, probe, 12);
    start();
    overlay_set_diff_mode(1);
    ASSERT_EQ(load_shard(first.c_str(), nullptr), 1) << overlay_last_message();
    EXPECT_EQ(call(probe).gpr[2], 13u);
    std::string d = dump();
    ASSERT_EQ(json_number(d, "divergences"), 1) << d;
    ASSERT_EQ(json_number(d, "kind", d.find("\"records\"")), 15) << "only the cycles differ: " << d;
    const long long cycles = json_number(d, "cycle_interp", d.find("\"records\""));
    ASSERT_GT(cycles, 0) << d;

    // With those cycles a faithful twin agrees, and one that adds 4 differs
    // in v0 alone.
    char charge[64];
    std::snprintf(charge, sizeof charge, "    kx_add_cycles(%lluu);\n", static_cast<unsigned long long>(cycles));
    const auto second = build_native(shard_dir, root.path(), "00100000_00000002",
                                     {{agree, charge + std::string("    cpu->gpr[2] = cpu->gpr[4] + 3u;\n") + ret},
                                      {wrong, charge + std::string("    cpu->gpr[2] = cpu->gpr[4] + 4u;\n") + ret}});
    {
        const uint32_t crc = crc32(bus_ram_base() + 0x100040u, 12);
        char text[160];
        std::snprintf(text, sizeof text, "F %08X %08X\nR %08X 0000000C\nF %08X %08X\nR %08X 0000000C\n", agree, crc,
                      agree, wrong, crc, wrong);
        auto m = second;
        kxtest::write_text(m.replace_extension(".ranges"), text);
    }
    ASSERT_EQ(load_shard(second.c_str(), nullptr), 2) << overlay_last_message();
    EXPECT_EQ(call(agree).gpr[2], 13u);
    d = dump();
    EXPECT_EQ(json_number(d, "divergences"), 1) << "the faithful twin agrees: " << d;

    const CpuState after = call(wrong);
    EXPECT_EQ(after.gpr[2], 13u) << "the interpreter's result stands";
    d = dump();
    ASSERT_EQ(json_number(d, "divergences"), 2) << d;
    const size_t rec = d.find("},{");
    ASSERT_NE(rec, std::string::npos) << d;
    EXPECT_EQ(json_number(d, "addr", rec), wrong & 0x1FFFFFFFu);
    EXPECT_EQ(json_number(d, "kind", rec), 2);
    EXPECT_EQ(json_number(d, "index", rec), 2);
    EXPECT_EQ(json_number(d, "reg", rec), 2);
    EXPECT_EQ(json_number(d, "reg_native", rec), 14);
    EXPECT_EQ(json_number(d, "reg_interp", rec), 13);
    EXPECT_EQ(json_number(d, "cycle_native", rec), json_number(d, "cycle_interp", rec));
    // The candidate is sent to the interpreter for good: the next call is
    // left to it and not compared again.
    call(wrong, 0);
    EXPECT_EQ(json_number(dump(), "divergences"), 2);
    overlay_set_diff_mode(0);
}

// A native function whose entry a mod of the session hooks is left to the
// interpreter, where the hook runs; without the hook (or once the session's
// tables drop it) the native body runs again.
TEST_F(ShardLoading, AHookedEntryNeverRunsNatively) {
    const uint32_t code[] = {0x24820003u, 0x03E00008u, 0x00000000u, 0};   // addiu v0, a0, 3; jr ra; nop
    const uint32_t at = 0x80100000u;
    std::memcpy(bus_ram_base() + (at & 0x1FFFFFu), code, sizeof code);
    const auto so = build_native(shard_dir, root.path(), "00100000_00000001",
                                 {{at, "    cpu->gpr[2] = 99u;\n    cpu->pc = cpu->gpr[31];"}});
    manifest(so, at, 12);
    start();
    ASSERT_EQ(load_shard(so.c_str(), nullptr), 1) << overlay_last_message();
    auto call = [&] {
        CpuState cpu{};
        cpu.gpr[4] = 10;
        cpu.gpr[29] = 0x801FFF00u;
        cpu.gpr[31] = 0x80100200u;
        cpu.overlap_reg = cpu.last_load_reg = cpu.pending_load_reg = 32;
        return call_native_with_shadow(&cpu, at) == 1 && cpu.gpr[2] == 99u;
    };
    auto session = [](bool with_plugin) {
        ModSessionView v;
        v.committed = with_plugin;
        if (with_plugin) {
            RuntimePlugin p;
            p.plugin_id = "test.hook";
            v.plugins.push_back(p);
        }
        set_mod_session_view(std::move(v));
        build_mod_hook_tables();
    };
    clear_feature_hooks();
    EXPECT_TRUE(call()) << "no hook: the native body runs";
    ASSERT_EQ(mod_hook_function_entry("test.hook", at, [](CpuState*, uint32_t) {}), 1);
    session(true);
    EXPECT_FALSE(call()) << "hooked: the interpreter takes the entry";
    session(false);
    EXPECT_TRUE(call()) << "the next session's tables drop the hook";
    clear_feature_hooks();
}
