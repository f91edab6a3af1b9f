// The bulk RAM write of "write_bulk": its request forms, its limits and its
// refusals, which write nothing; and the exact-text environment override.
#include "modhost/debugsrv/debug_switch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/core_fixture.h"

namespace {

class BulkWriteTest : public CoreTest {};

TEST_F(BulkWriteTest, AddressFormsWriteTheSamePlace) {
    // The same address as hex text, as the decimal 2147549184 (0x80010000), with a capital prefix
    // and digits, and with tabs and line breaks between the tokens. The order of the two keys
    // varies too.
    const char* forms[] = {
        R"({"addr":"80010000","hex":"a1b2"})",
        R"({"hex" : "a1b2", "addr" : 2147549184})",
        R"({"addr":"0X80010000","hex":"A1B2"})",
        "{\n\t\"addr\":\t2147549184\n,\"hex\":\"a1b2\"}",
    };
    for (const char* f : forms) {
        // Cleared before each form, so the result of the one before cannot pass for this one's.
        bus_write16(0x80010000u, 0);
        EXPECT_EQ(parse_bulk_write_request(f), nullptr) << f;
        // The bytes a1 and b2 go to rising addresses, and the 16-bit read is little-endian, hence
        // 0xB2A1.
        EXPECT_EQ(bus_read16(0x80010000u), 0xB2A1u) << f;
    }
}

TEST_F(BulkWriteTest, RefusalsWriteNothing) {
    // 2048 digits make 1024 bytes, the largest write allowed; 2050 digits are one byte too many.
    const std::string h2048(2048, 'e'), h2050(2050, 'e');
    // Some cases sit just past a limit: 4294967296 is 2 to the power of 32, and 16 bytes from
    // 1FFFF8 would end at 200008, beyond the 200000 where RAM stops. The raw strings keep the
    // backslashes, so the parser itself meets the escapes. A request with neither key is refused
    // for its hex.
    const struct {
        std::string request;
        const char* error;
    } cases[] = {
        {R"({"addr":"123456789","hex":"ee"})", "bad addr"},
        {R"({"addr":4294967296,"hex":"ee"})", "bad addr"},
        {R"({"addr":0123,"hex":"ee"})", "bad addr"},
        {R"({"addr":12x,"hex":"ee"})", "bad addr"},
        {R"({"addr":"0x","hex":"ee"})", "bad addr"},
        {R"({"hex":"ee"})", "missing or invalid addr"},
        {R"({"addr":"80\u0030","hex":"ee"})", "missing or invalid addr"},
        {R"({"addr":true,"hex":"ee"})", "missing or invalid addr"},
        {R"({"addr":"80010000"})", "missing or invalid hex string"},
        {R"({"nothing":1})", "missing or invalid hex string"},
        {R"({"addr":"80010000","hex":"e\\e"})", "missing or invalid hex string"},
        {R"({"addr":"80010000","hex":"eee"})", "hex must contain 1 to 1024 complete bytes"},
        {R"({"addr":"80010000","hex":""})", "hex must contain 1 to 1024 complete bytes"},
        {R"({"addr":"80010000","hex":")" + h2050 + "\"}", "hex must contain 1 to 1024 complete bytes"},
        {R"({"addr":"1FFFF8","hex":"00112233445566778899aabbccddeeff"})", "write outside contiguous main RAM"},
        {R"({"addr":"1F800000","hex":"ee"})", "write outside contiguous main RAM"},
        {R"({"addr":"80010000","hex":"eeGe"})", "bad hex"},
    };
    for (const auto& c : cases) {
        for (uint32_t a = 0x80010000u; a < 0x80010800u; a += 4) bus_write32(a, 0);
        const char* error = parse_bulk_write_request(c.request.c_str());
        ASSERT_NE(error, nullptr) << c.request;
        EXPECT_STREQ(error, c.error) << c.request;
        // Matters most for "eeGe", whose first byte is valid: the digits have to be checked before
        // anything is stored.
        EXPECT_EQ(bus_read32(0x80010000u), 0u) << c.request;
    }
    EXPECT_EQ(parse_bulk_write_request((R"({"addr":"80010000","hex":")" + h2048 + "\"}").c_str()), nullptr);
    // The last word of the 1024 bytes, at 80010000 + 400 - 4 in hex, shows that the longest write
    // arrived whole.
    EXPECT_EQ(bus_read32(0x800103FCu), 0xEEEEEEEEu);
}

TEST_F(BulkWriteTest, RamEndFollowsTheRamSize) {
    // Sixteen bytes from 801FFFF0 end exactly on the last byte of RAM, 801FFFFF, which the read
    // below finds holding FF.
    const char* at_end = R"({"addr":"801FFFF0","hex":"00112233445566778899aabbccddeeff"})";
    EXPECT_EQ(parse_bulk_write_request(at_end), nullptr);
    EXPECT_EQ(bus_read8(0x801FFFFFu), 0xFFu);
    // A mirror address folds onto the start of RAM and may not run past its end.
    EXPECT_STREQ(parse_bulk_write_request(R"({"addr":"003FFFF8","hex":"00112233445566778899aabbccddeeff"})"),
                 "write outside contiguous main RAM");
    // A plain 0 is a valid number, while 0123 above is refused for its leading zero.
    EXPECT_EQ(parse_bulk_write_request(R"({"addr":0,"hex":"ee"})"), nullptr);
}

TEST(DebugServerSwitch, OnlyExactEnvironmentTextsOverride) {
    set_debug_server_requested(false);
    // "1" is paired with a request of false and "0" with true, so the override is visible. The
    // other texts, even "1 " with its trailing space, leave the request as it was.
    const struct {
        const char* env;
        bool request;
        bool wanted;
    } cases[] = {
        {nullptr, false, false}, {nullptr, true, true}, {"1", false, true}, {"0", true, false},
        {"1 ", false, false},    {"true", true, true},  {"", true, true},
    };
    for (const auto& c : cases) {
        if (c.env)
            setenv("PSX_DEBUG_SERVER", c.env, 1);
        else
            unsetenv("PSX_DEBUG_SERVER");
        // The setter returns the request it was given, not the answer after the environment is
        // applied; that comes from debug_server_requested().
        EXPECT_EQ(set_debug_server_requested(c.request), c.request);
        EXPECT_EQ(debug_server_requested(), c.wanted) << (c.env ? c.env : "(unset)") << " " << c.request;
    }
    // The variable and the request outlive the test within the process, so both are reset for
    // whatever runs next.
    unsetenv("PSX_DEBUG_SERVER");
    set_debug_server_requested(false);
}

}  // namespace
