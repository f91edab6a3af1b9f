// What the port records for developers: the card transaction log and the
// byte trace.
#include <gtest/gtest.h>

#include "common/test_util.h"
#include "input/memcard.h"
#include "input/sio_diag.h"
#include "sio_fixture.h"

using namespace siotest;

namespace {

// Sends whole card commands through the emulated port and checks the logs they leave behind. Each
// test takes the log's count before its traffic and finds its own records at that count modulo
// kCardTxnEntries, so earlier tests' records do not matter. A record closes either when its
// command completes or when select is dropped midway.
TEST(SioDiag, CompletedCardReadClosesOneTransaction) {
    kxtest::TempDir dir;
    reset_port();
    card_load_default(dir.path().c_str());
    const CardTxnRecord* ring = nullptr;
    uint32_t index = 0;
    const uint32_t before = card_txn_log_info(&ring, &index, nullptr);
    const uint32_t seq_before = sio_trace_info(nullptr, nullptr);
    std::vector<uint8_t> read = {0x81, 'R', 0, 0, 0, 1};
    read.resize(140, 0);
    transfer(read);
    int open = 1;
    ASSERT_EQ(card_txn_log_info(&ring, &index, &open), before + 1);
    EXPECT_EQ(open, 0);
    const CardTxnRecord& t = ring[before % kCardTxnEntries];
    EXPECT_EQ(t.reason, 1);
    EXPECT_EQ(t.bytes, 140);
    EXPECT_EQ(t.command, 'R');
    EXPECT_EQ(t.sector, 1);
    EXPECT_EQ(t.tx[1], 'R');
    EXPECT_EQ(t.rx[139], 'G');
    EXPECT_EQ(sio_trace_info(nullptr, nullptr), seq_before + 140);
    EXPECT_GE(sio_counters().mc_read_done, 1u);
    // Filled with ones so that the zeros expected below must have been written by the call.
    uint64_t burst[10] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    sio_burst_stats(burst);
    for (uint64_t b : burst) EXPECT_EQ(b, 0u);
}

TEST(SioDiag, OneRecordPerCommandAndAbandonedWritesCloseWithReasonSix) {
    kxtest::TempDir dir;
    reset_port();
    card_load_default(dir.path().c_str());
    const CardTxnRecord* ring = nullptr;
    const uint32_t before = card_txn_log_info(&ring, nullptr, nullptr);
    // Two reads back to back without dropping select: one record per command.
    std::vector<uint8_t> read = {0x81, 'R', 0, 0, 0, 2};
    read.resize(140, 0);
    select();
    for (uint8_t b : read) exchange(b);
    // The read closes with its 140th byte, so no record is open while select is still held, and
    // the deselect that follows must not add one.
    const CardTxnRecord* open = card_txn_open_record();
    EXPECT_EQ(open, nullptr);
    deselect();
    EXPECT_EQ(card_txn_log_info(&ring, nullptr, nullptr), before + 1);
    // A write abandoned by deselect after its data: reason 6, every byte counted.
    select();
    std::vector<uint8_t> w = {0x81, 'W', 0, 0, 0, 3};
    // Six header bytes and 94 of filler make the 100 that the record must count.
    w.resize(100, 0x11);
    for (uint8_t b : w) exchange(b);
    deselect();
    ASSERT_EQ(card_txn_log_info(&ring, nullptr, nullptr), before + 2);
    EXPECT_EQ(ring[(before + 1) % kCardTxnEntries].reason, 6);
    EXPECT_EQ(ring[(before + 1) % kCardTxnEntries].bytes, 100);
}

}  // namespace
