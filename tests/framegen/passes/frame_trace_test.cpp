// The frame trace ring and its three exports, checked by python's json and
// csv readers and for the Chrome trace event shape.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/test_util.h"
#include "framegen/passes/frame_trace.h"

namespace {

// Milliseconds returned by fake_clock; a test moves this by hand, so ages come out exact.
uint64_t fake_ms = 1000;
uint64_t fake_clock() { return fake_ms; }

// Gives each test an empty, enabled trace of the default capacity on a fake clock. The environment
// has to be set before frame_trace_init_from_env, which reads it.
class FrameTrace : public ::testing::Test {
protected:
    void SetUp() override {
        // The capacity test leaves this variable set, and the other tests count on the default of
        // 2048.
        unsetenv("PSX_FRAME_TRACE_CAP");
        setenv("PSX_FRAME_TRACE", "1", 1);
        frame_trace_init_from_env();
        frame_trace_set_clock(fake_clock);
        frame_trace_clear();
        fake_ms = 1000;
    }
    void TearDown() override { unsetenv("PSX_FRAME_TRACE"); }

    // Calls the export twice: a null buffer of size 0 yields the length without the terminator,
    // then a buffer one byte larger takes the text. Both calls must report the same length, and
    // the last resize cuts the terminator off.
    static std::string text(long (*fn)(char*, long, uint32_t), uint32_t max) {
        const long n = fn(nullptr, 0, max);
        std::string s(static_cast<size_t>(n) + 1, '\0');
        EXPECT_EQ(fn(s.data(), n + 1, max), n);
        s.resize(static_cast<size_t>(n));
        return s;
    }
};

// Writes one complete record with two stages of nonzero time, which become two events in the
// Chrome export. A published record uses its attempt number as the pair id too. The ASSERT only
// leaves this helper, so the calling test goes on after it fails.
void add_record(bool published, uint64_t attempt, const char* note, const char* failure) {
    ASSERT_EQ(frame_trace_open(), 1);
    frame_trace_set_attempt(attempt, 0, 0);
    frame_trace_add_stage(kStagePairTotal, 1500);
    frame_trace_add_stage(kStageEyeBeginL, 200);
    if (note) frame_trace_note(note);
    frame_trace_set_result(published ? 1 : 0, published ? attempt : 0, published ? -1 : 1, failure);
    frame_trace_close();
}

TEST_F(FrameTrace, CapacityFromTheEnvironment) {
    const struct {
        const char* value;
        uint32_t capacity;
    } cases[] = {{"63", 2048}, {"64", 64}, {"0x400", 1024}, {"9999", 4096}, {"100", 128}, {"5000", 4096}};
    // Values below 64 fall back to 2048, others round up to a power of two (100 gives 128) and
    // stop at 4096; hexadecimal is accepted.
    for (const auto& c : cases) {
        setenv("PSX_FRAME_TRACE_CAP", c.value, 1);
        frame_trace_init_from_env();
        EXPECT_EQ(frame_trace_capacity(), c.capacity) << c.value;
    }
}

TEST_F(FrameTrace, RingDropsTheOldestAndExportsTheNewest) {
    for (uint64_t i = 1; i <= 3000; ++i) add_record(true, i, nullptr, nullptr);
    EXPECT_EQ(frame_trace_capacity(), 2048u);
    // 3000 records into 2048 places drop 3000 - 2048 = 952, so the oldest one left is number 953.
    EXPECT_EQ(frame_trace_dropped(), 952u);
    const std::string json = text(frame_trace_json, 0);
    EXPECT_NE(json.find("{\"seq\":953,"), std::string::npos);
    // The comma after the number keeps a longer number that starts with the same digits from
    // matching.
    EXPECT_EQ(json.find("{\"seq\":952,"), std::string::npos);
    EXPECT_NE(json.find("{\"seq\":3000,"), std::string::npos);
    EXPECT_EQ(json.substr(json.size() - 2), "]}");
}

TEST_F(FrameTrace, StagesSaturateAndShedStepsAreNotMissing) {
    ASSERT_EQ(frame_trace_open(), 1);
    frame_trace_add_stage(3, 4000000000ull);
    // The sum of 8000000000 does not fit 32 bits; the stage must stay at the largest uint32_t
    // instead of wrapping.
    frame_trace_add_stage(3, 4000000000ull);
    FrameTraceRecord r{};
    frame_trace_close();
    ASSERT_EQ(frame_trace_copy(&r, 1), 1u);
    EXPECT_EQ(r.stages_us[3], 4294967295u);
    ASSERT_EQ(frame_trace_open(), 1);
    // This record has no stage time, but its nonzero shed count explains why, so it is not counted
    // as missing. The next one is closed with neither and is counted.
    frame_trace_set_attempt(2, 3, 40);
    frame_trace_close();
    EXPECT_EQ(frame_trace_missing(), 0u);
    ASSERT_EQ(frame_trace_open(), 1);
    frame_trace_close();
    EXPECT_EQ(frame_trace_missing(), 1u);
}

TEST_F(FrameTrace, EmptyChromeExportAndRefusedBuffers) {
    EXPECT_EQ(text(frame_trace_chrome_json, 0), "{\"traceEvents\":[]}");
    char b[4];
    // A real buffer of size 0 or less returns 0, unlike the null buffer in text(), which asks for
    // the length.
    EXPECT_EQ(frame_trace_json(b, 0, 0), 0);
    EXPECT_EQ(frame_trace_csv(b, -1, 0), 0);
    // A short buffer gets what fits, terminated; the length is the whole.
    const long n = frame_trace_chrome_json(b, sizeof b, 0);
    EXPECT_EQ(n, 18);
    // Four bytes hold three characters and the terminator, while the returned 18 is the length of
    // the whole empty export.
    EXPECT_EQ(std::string(b), "{\"t");
}

TEST_F(FrameTrace, PairAgeCountsFromTheLastPublication) {
    fake_ms = 1000;
    add_record(true, 1, nullptr, nullptr);
    fake_ms = 1040;
    add_record(false, 2, nullptr, "eye_abort");
    std::vector<FrameTraceRecord> r(2);
    ASSERT_EQ(frame_trace_copy(r.data(), 2), 2u);
    EXPECT_EQ(r[0].pair_age_ms, 0u);
    // 1040 - 1000 = 40 ms since the first record was published; a failed record does not restart
    // the count.
    EXPECT_EQ(r[1].pair_age_ms, 40u);
    EXPECT_EQ(r[1].flags & (kTraceStale | kTraceFailed), kTraceStale | kTraceFailed);
    EXPECT_STREQ(r[1].failure, "eye_abort");
}

// The exports are written to files and read back by python: JSON with
// json.load, the Chrome trace checked for its event fields, CSV with
// csv.reader, whose fields must survive notes with quotes, commas and line
// feeds.
TEST_F(FrameTrace, ExportsParseWithPythonReaders) {
    add_record(true, 1, "plain", nullptr);
    // The quotes and the comma test CSV quoting and JSON escapes; the line feed and backslash in
    // the next note test the rest.
    add_record(false, 2, "say \"hi\", ok", "eye_abort");
    add_record(false, 3, "two\nlines\\x", "status");
    kxtest::TempDir dir;
    kxtest::write_text(dir / "t.json", text(frame_trace_json, 0));
    kxtest::write_text(dir / "c.json", text(frame_trace_chrome_json, 0));
    kxtest::write_text(dir / "t.csv", text(frame_trace_csv, 0));
    // A raw string, so Python itself decodes the backslashes in the expected notes. Three records
    // with two stages each make six events, and the second event starts where the first ends. The
    // 33 stages and the 27 + 33 + 2 columns are written out here and must follow any change to the
    // record's layout.
    const std::string script = R"PY(
import csv, json, sys
d = sys.argv[1]
t = json.load(open(d + '/t.json'))
assert [r['seq'] for r in t['records']] == [1, 2, 3], t
assert t['records'][1]['note'] == 'say "hi", ok', t['records'][1]['note']
assert t['records'][2]['note'] == 'two\nlines\\x'
assert len(t['records'][0]['stages_us']) == 33
c = json.load(open(d + '/c.json'))
ev = c['traceEvents']
assert len(ev) == 6, len(ev)
for e in ev:
    assert e['ph'] == 'X' and e['pid'] == 1 and e['tid'] == 1
    assert isinstance(e['ts'], int) and isinstance(e['dur'], int) and e['dur'] > 0
    assert set(e['args']) == {'seq', 'attempt', 'pair_id', 'flags'}
assert ev[0]['name'] == 'pair_total' and ev[1]['name'] == 'eye_begin_l'
assert ev[1]['ts'] == ev[0]['ts'] + ev[0]['dur']
assert ev[2]['args']['flags'] == 'stale|failed|scene', ev[2]['args']['flags']
rows = list(csv.reader(open(d + '/t.csv', newline='')))
head = rows[0]
assert len(head) == 27 + 33 + 2, len(head)
assert len(rows) == 4, rows
for r in rows[1:]:
    assert len(r) == len(head), (len(r), r)
assert rows[2][head.index('note')] == 'say "hi", ok', rows[2]
assert rows[2][head.index('failure')] == 'eye_abort'
assert rows[3][head.index('note')] == 'two\nlines\\x'
assert rows[1][head.index('flags')] == 'published|scene'
print('ok')
)PY";
    kxtest::write_text(dir / "check.py", script);
    const auto r = kxtest::run_command({"python3", (dir / "check.py").string(), dir.path().string()}, true);
    EXPECT_EQ(r.status, 0) << r.out;
    // The script prints this as its last step, so finding it shows that all the asserts were
    // reached.
    EXPECT_NE(r.out.find("ok"), std::string::npos) << r.out;
}

}  // namespace
