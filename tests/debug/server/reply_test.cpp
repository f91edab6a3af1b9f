// The reply writer and the argument readers as units.
#include <gtest/gtest.h>

#include <string>

#include "debug/server/server.h"
#include "debug/server/server_internal.h"

namespace {

// Calls the argument readers and the reply writer directly, with no socket and no emulation
// thread. Tables pair a request line with the text or number expected from dbg_json_arg,
// dbg_json_int and dbg_json_hex, and the window parser is checked on two requests. The writer test
// works on the process-wide dbg_srv: it sets in_command by hand, looks at the collected reply
// text, and must leave both cleared for whatever runs after it.
struct ArgCase {
    const char* request;
    const char* key;
    const char* expected;  // null: absent
};

// A bare non-negative integer comes back as hexadecimal text (12 gives "0xC") while quoted text
// keeps its spelling, so a later reader can tell the number 12 from the string "12".
TEST(DebugArgs, JsonArgFindsValuesAsText) {
    const ArgCase cases[] = {
        {R"({"cmd":"x","count":12})", "count", "0xC"},
        {R"({"cmd":"x","count":"12"})", "count", "12"},
        {R"({"cmd":"x","count":-3})", "count", "-3"},
        {R"({"cmd":"x","name":"a b"})", "name", "a b"},
        {R"({"cmd":"x","flag":true})", "flag", "true"},
        {R"({"cmd":"x","addr":"0x1000"})", "addr", "0x1000"},
        {R"({"cmd":"x","f":2.5})", "f", "2.5"},
        {R"({"cmd":"x","path":""})", "path", ""},
        // JSON escapes are decoded; an escaped quote does not end the value.
        {R"({"cmd":"x","path":"a\\b"})", "path", "a\\b"},
        {R"({"cmd":"x","path":"q\"x\"\/y","n":1})", "path", "q\"x\"/y"},
        {R"({"cmd":"x","s":"\t\n\u0041\u00e9\ud83d\ude00"})", "s", "\t\nA\xc3\xa9\xf0\x9f\x98\x80"},
        {R"({"cmd":"x"})", "count", nullptr},
        // Keys are keys: a value that spells one, or one nested in a string,
        // is not it.
        {R"({"cmd":"x","msg":"len","len":5})", "len", "0x5"},
        {R"({"cmd":"x","msg":"\"len\":7"})", "len", nullptr},
        // What is not a request has no arguments.
        {R"({"cmd":"x","len":5)", "len", nullptr},
        {R"({"cmd":"x","addr":0x1000})", "addr", nullptr},
        {R"(len 5)", "len", nullptr},
    };
    for (const ArgCase& c : cases) {
        // The marker text shows that a key which is not found leaves the caller's buffer alone.
        char buf[64] = "untouched";
        const char* r = dbg_json_arg(c.request, c.key, buf, sizeof buf);
        if (!c.expected) {
            EXPECT_EQ(r, nullptr) << c.request;
            EXPECT_STREQ(buf, "untouched");
            continue;
        }
        ASSERT_NE(r, nullptr) << c.request;
        EXPECT_STREQ(buf, c.expected) << c.request;
    }
    // Four bytes hold three characters and the terminator: a value too long is cut to "abc" but
    // still counts as found.
    char small[4];
    ASSERT_NE(dbg_json_arg(R"({"cmd":"x","name":"abcdef"})", "name", small, sizeof small), nullptr);
    EXPECT_STREQ(small, "abc");
}

// Quoted text follows C's base-zero prefixes, so "010" is octal 8 and "0x10" is 16. Fractions lose
// their tail (2.9 gives 2). A missing key, text that is no number and a boolean all give the
// caller's default.
TEST(DebugArgs, JsonIntReadsBaseZeroInPlace) {
    const struct {
        const char* request;
        // Must be wider than 32 bits, since the pinned results reach 4294967296 either way.
        long expected;
    } cases[] = {
        {R"({"cmd":"x","n":"010"})", 8}, {R"({"cmd":"x","n":"12"})", 12}, {R"({"cmd":"x","n":"0x10"})", 16},
        {R"({"cmd":"x","n": -7})", -7},  {R"({"cmd":"x","n":2.9})", 2},   {R"({"cmd":"x","m":1})", 99},
        {R"({"cmd":"x","n":"x"})", 99},  {R"({"cmd":"x","n":true})", 99},
        // Past 32 bits a value is pinned just outside them, never wrapped.
        {R"({"cmd":"x","n":4294967295})", 4294967295L},
        {R"({"cmd":"x","n":4294967296000})", 4294967296L},
        {R"({"cmd":"x","n":99999999999999999999999})", 4294967296L},
        {R"({"cmd":"x","n":-99999999999999999999999})", -4294967296L},
        {R"({"cmd":"x","n":"0xFFFFFFFFFFFFFFFFFF"})", 4294967296L},
        {R"({"cmd":"x","n":-1e300})", -4294967296L},
    };
    for (const auto& c : cases) EXPECT_EQ(dbg_json_int(c.request, "n", 99), c.expected) << c.request;
}

// Quoted digits are read as hexadecimal with or without 0x, a bare number by its value.
// "0x100000000" needs 33 bits and is refused, not cut down to 0; leading zeros do no harm.
TEST(DebugArgs, JsonHexTakesOnlyWholeWords) {
    const struct {
        const char* request;
        bool found;
        uint32_t value;
    } cases[] = {
        {R"({"cmd":"x","a":"0x80010000"})", true, 0x80010000u},
        {R"({"cmd":"x","a":"FFFFFFFF"})", true, 0xFFFFFFFFu},
        {R"({"cmd":"x","a":"0x0000000080010000"})", true, 0x80010000u},
        {R"({"cmd":"x","a":2147549184})", true, 0x80010000u},
        {R"({"cmd":"x","a":"0x100000000"})", false, 0},
        {R"({"cmd":"x","a":"-1"})", false, 0},
        {R"({"cmd":"x","a":-1})", false, 0},
        {R"({"cmd":"x","a":""})", false, 0},
        {R"({"cmd":"x","a":"zz"})", false, 0},
    };
    for (const auto& c : cases) {
        uint32_t v = 0;
        EXPECT_EQ(dbg_json_hex(c.request, "a", &v), c.found) << c.request;
        // On a refusal only the return value is checked; nothing is promised here about v.
        if (c.found) {
            EXPECT_EQ(v, c.value) << c.request;
        }
    }
}

// Absent bounds get defaults: seq_hi becomes 0 and addr_hi the highest address. The count is held
// to 1..2048, so 0 gives 1 and 5000 gives 2048.
TEST(DebugArgs, WindowArgumentsClampCount) {
    uint64_t lo, hi;
    uint32_t alo, ahi;
    int count;
    dbg_parse_seq_addr_window(R"({"cmd":"x","seq_lo":5,"addr_lo":"80010000","count":0})", &lo, &hi, &alo, &ahi, &count);
    EXPECT_EQ(lo, 5u);
    EXPECT_EQ(hi, 0u);
    EXPECT_EQ(alo, 0x80010000u);
    EXPECT_EQ(ahi, 0xFFFFFFFFu);
    EXPECT_EQ(count, 1);
    dbg_parse_seq_addr_window(R"({"cmd":"x","addr_lo":4096,"count":5000})", &lo, &hi, &alo, &ahi, &count);
    EXPECT_EQ(alo, 4096u);
    EXPECT_EQ(count, 2048);
}

TEST(DebugReplies, EscapeMakesAnyTextAJsonString) {
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"plain", "plain"},
        {"a\"b\\c", "a\\\"b\\\\c"},
        {"line\nfeed\ttab", "line\\u000afeed\\u0009tab"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"bad\xFFutf8", "bad\\u00ffutf8"},
        {"cut\xE2\x82", "cut\\u00e2\\u0082"},
    };
    for (const auto& c : cases) EXPECT_EQ(dbg_json_escape(c.text), c.expected) << c.text;
}

TEST(DebugReplies, WriterKeepsTextOnlyInsideACommandAndHonoursTheCap) {
    DbgServer& s = dbg_srv;
    s.reply.clear();
    s.in_command = false;
    // Outside a command there is no request to answer, so this text must vanish.
    dbg_reply("{\"id\":%d}", 1);
    EXPECT_EQ(s.reply, "");
    s.in_command = true;
    dbg_reply("{\"id\":%d}", 2);
    dbg_reply_line("x");
    // Both writers end their text with a newline, hence the extra byte in the size checks below.
    EXPECT_EQ(s.reply, "{\"id\":2}\nx\n");
    // One reply text longer than the stack buffer is formatted on the heap.
    const std::string big(70000, 'a');
    s.reply.clear();
    dbg_reply("%s", big.c_str());
    EXPECT_EQ(s.reply.size(), big.size() + 1);
    // Text that would pass 64 MiB is dropped; what came before stays.
    s.reply.clear();
    // One text of 40 MiB fits under the cap, two would make 80 MiB; the second is dropped whole,
    // not cut to fit.
    const std::string huge(40u << 20, 'b');
    dbg_reply_line(huge.c_str());
    dbg_reply_line(huge.c_str());
    EXPECT_EQ(s.reply.size(), huge.size() + 1);
    s.in_command = false;
    // Swapping with an empty string gives the 40 MiB back; clear() would usually keep the
    // allocation.
    std::string().swap(s.reply);
    s.reply_capacity = 0;
}

}  // namespace
