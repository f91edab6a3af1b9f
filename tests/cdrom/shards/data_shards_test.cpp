// Data shards on the real core: a keyed routine captured through the bus
// callbacks, replayed when its arguments and input bytes match, captured
// again when the input changed, and never kept when an I/O access poisoned
// the capture; the shard file's header.
#include "cdrom/shards/data_shards.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/test_util.h"
#include "core/core_fixture.h"

namespace {

constexpr uint32_t kKey = 0x1234;
constexpr uint32_t kInput = 0x80020000u, kOutput = 0x80030000u;

class DataShardsTest : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        datashard_set_enabled(1);
        cpu.gpr[4] = 7;
        cpu.gpr[29] = 0x801FFF00u;
        cpu.gpr[31] = 0x80011110u;
        cpu.pc = 0x80040000u;
    }
    void TearDown() override {
        datashard_set_enabled(0);
        CoreTest::TearDown();
    }
    // The routine: output = input + r4; v0 = 1.
    void run_routine() {
        const uint32_t in = cpu.read32(kInput);
        cpu.write32(kOutput, in + cpu.gpr[4]);
        cpu.gpr[2] = 1;
    }
    std::string stat(const char* member) {
        char buf[1024];
        datashard_stats_json(buf, sizeof buf);
        const std::string s(buf), key = std::string("\"") + member + "\":";
        const size_t at = s.find(key);
        return at == std::string::npos ? "" : s.substr(at + key.size(), s.find(',', at) - at - key.size());
    }
};

TEST_F(DataShardsTest, CapturesThenReplaysMatchingCalls) {
    kxtest::TempDir dir;
    datashard_set_root(dir.path().c_str(), "GAME");
    std::filesystem::create_directories(dir.path() / "GAME" / "datashards");
    bus_write32(kInput, 100);
    ASSERT_FALSE(datashard_enter(&cpu, kKey));
    EXPECT_EQ(stat("recording"), "1");
    run_routine();
    datashard_commit(&cpu);
    EXPECT_EQ(stat("shards"), "1");
    EXPECT_EQ(bus_read32(kOutput), 107u);

    // A file per shard, beginning with the magic and the key.
    const auto files = std::filesystem::directory_iterator(dir.path() / "GAME" / "datashards");
    const auto file = *std::filesystem::begin(files);
    const std::vector<uint8_t> bytes = kxtest::read_file(file.path());
    ASSERT_GE(bytes.size(), 124u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "PDS1");
    EXPECT_EQ(bytes[4], 0x34);
    EXPECT_EQ(bytes[5], 0x12);

    bus_write32(kOutput, 0);
    cpu.gpr[2] = 0;
    EXPECT_TRUE(datashard_enter(&cpu, kKey));   // same args, same input: replayed
    EXPECT_EQ(bus_read32(kOutput), 107u);
    EXPECT_EQ(cpu.gpr[2], 1u);
    EXPECT_EQ(cpu.pc, 0x80011110u);
    EXPECT_EQ(stat("replays"), "1");

    bus_write32(kInput, 200);   // other input: verified, refused, captured again
    EXPECT_FALSE(datashard_enter(&cpu, kKey));
    EXPECT_EQ(stat("verify_fail"), "1");
    run_routine();
    datashard_commit(&cpu);
    EXPECT_EQ(stat("shards"), "2");
    cpu.gpr[4] = 8;   // other arguments: no shard matches
    EXPECT_FALSE(datashard_enter(&cpu, kKey));
    datashard_commit(&cpu);
}

TEST_F(DataShardsTest, PoisonedCapturesKeepNoShard) {
    datashard_set_root("", "");
    const std::string before = stat("shards");
    ASSERT_FALSE(datashard_enter(&cpu, kKey + 1));
    EXPECT_FALSE(datashard_enter(&cpu, kKey + 2));   // nested routine: the capture goes on
    cpu.read32(0x1F801070u);                           // an I/O register
    run_routine();
    datashard_commit(&cpu);
    EXPECT_EQ(stat("shards"), before);
    EXPECT_EQ(stat("recording"), "0");
    EXPECT_NE(stat("poison_mmio"), "0");

    ASSERT_FALSE(datashard_enter(&cpu, kKey + 3));
    EXPECT_FALSE(datashard_enter(&cpu, kKey + 3));   // the armed routine again: stale
    EXPECT_NE(stat("poison_stale"), "0");
    cpu.gpr[31] = 0;                                 // not the armed exit: ignored
    datashard_commit(&cpu);
    EXPECT_EQ(stat("recording"), "1");
    cpu.gpr[31] = 0x80011110u;
    datashard_commit(&cpu);
    EXPECT_EQ(stat("shards"), before);
}

}  // namespace
