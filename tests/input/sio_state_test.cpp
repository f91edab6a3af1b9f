// The SIO save-state record: round trip, older lengths, refusals.
#include <gtest/gtest.h>

#include <cstring>

#include "input/sio/sio_internal.h"
#include "input/sio_state.h"
#include "sio_fixture.h"

using namespace siotest;

namespace {

// Saves the port into a byte record, loads records back and compares either two records or the
// port's later behaviour. Comparing records stands in for comparing the port's fields one by one.
// Where a test resumes from a record it resets the port first, so what it then sees comes from the
// record. Shortened and damaged records are made by editing one that loads.
std::vector<uint8_t> save() {
    std::vector<uint8_t> r(sio_state_size());
    sio_state_save(r.data());
    return r;
}

TEST(SioState, RoundTripAndFieldOffsets) {
    reset_port();
    const auto fresh = save();
    ASSERT_EQ(fresh.size(), 563u);
    EXPECT_EQ(fresh[1], 0xFF);                     // rx_data
    EXPECT_EQ(fresh[32] | fresh[33] << 8, 0xFFFF);   // pending_type 0xFF sign-extended
    EXPECT_EQ(fresh[180], 0x00);                   // current card FLAG
    // Slot 0's saved card starts at byte 181 and its FLAG lies 142 bytes in, at 323.
    EXPECT_EQ(fresh[181 + 142], 0x08);             // slot 0 FLAG
    ASSERT_EQ(sio_state_load(fresh.data(), fresh.size()), 1);
    EXPECT_EQ(save(), fresh);
}

// The writer fills exactly the record's size: the bytes past it keep their
// guard value, whatever state the port is in.
TEST(SioState, WriterStaysInsideTheRecord) {
    reset_port();
    pad_set_connected(0, true);
    select();
    exchange(0x01);
    exchange(0x42);
    std::vector<uint8_t> buf(sio_state_size() + 16, 0xA5);
    sio_state_save(buf.data());
    for (size_t i = sio_state_size(); i < buf.size(); ++i) EXPECT_EQ(buf[i], 0xA5) << "byte " << i;
    EXPECT_EQ(sio_state_load(buf.data(), sio_state_size()), 1);
    deselect();
}

TEST(SioState, ResumesAPollInTheMiddle) {
    reset_port();
    pad_set_connected(0, true);
    select();
    exchange(0x01);
    exchange(0x42);
    const auto mid = save();
    exchange(0x00);
    // The uninterrupted poll supplies the reference: the answer to its fourth byte must come out
    // the same after the reload.
    const uint8_t expected = exchange(0x00).byte;
    deselect();
    reset_port();
    ASSERT_EQ(sio_state_load(mid.data(), mid.size()), 1);
    exchange(0x00);
    EXPECT_EQ(exchange(0x00).byte, expected);
}

TEST(SioState, OlderLengthsFillWhatTheyLack) {
    reset_port();
    auto rec = save();
    // Cuts the last 26 of the 563 bytes; the loader has to supply defaults for them.
    rec.resize(537);
    ASSERT_EQ(sio_state_load(rec.data(), rec.size()), 1);
    const uint8_t map[6] = {0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(std::memcmp(pad.rumble_map, map, 6), 0);
    EXPECT_EQ(pad.analog_preference, 1);

    // A record from before the 8-byte RX FIFO brings its one unread byte.
    pad_set_connected(0, true);
    select();
    sio_reg_write(kData, 0x01);
    // Only the byte's own time passes, and DATA is not read, so the record is taken with the
    // answer still waiting.
    sio_tick(1088);
    rec = save();
    deselect();
    rec.resize(549);
    reset_port();
    ASSERT_EQ(sio_state_load(rec.data(), rec.size()), 1);
    EXPECT_TRUE(sio_stat_reg() & 0x0002);
    EXPECT_EQ(sio_reg_read(kData) & 0xFF, 0xFFu);
    EXPECT_FALSE(sio_stat_reg() & 0x0002);
}

TEST(SioState, BadRecordsAreRefusedWhole) {
    reset_port();
    const auto good = save();
    struct Case {
        const char* what;
        size_t offset;
        uint8_t value;
    } cases[] = {
        {"card buffer index past the buffer", 175, 200},
        {"saved slot index past the buffer", 181 + 137, 129},
        {"third card slot", 38, 2},
        {"unknown device", 467, 3},
        {"unknown controller sequence state", 12, 3},
        {"unknown card state", 34, 40},
    };
    for (const Case& c : cases) {
        auto bad = good;
        bad[c.offset] = c.value;
        bad[0] = 0x5A;   // a field that would change if anything were applied
        EXPECT_EQ(sio_state_load(bad.data(), bad.size()), 0) << c.what;
        EXPECT_EQ(save(), good) << c.what;
    }
    // 561 lies between two lengths that load, 549 and 563, so being longer than an accepted record
    // is not enough.
    std::vector<uint8_t> short_record(561, 0);
    EXPECT_EQ(sio_state_load(short_record.data(), short_record.size()), 0);
    EXPECT_EQ(sio_state_load(nullptr, 563), 0);
    EXPECT_EQ(save(), good);
}

}  // namespace
