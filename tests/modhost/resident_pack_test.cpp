// Resident packs: the builder's dedup and layout, the pack file written,
// read back and refused after damage to any field, the queries, the read
// ring and the status text.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/test_util.h"
#include "config/shared/checksum.h"
#include "modhost/resident/resident_pack.h"
#include "modhost/resident/resident_report.h"

namespace {

// The read helper uses this key by default. No byte of it is zero, so the all-zero key tried in
// the damage test differs from it everywhere.
const uint8_t kKey[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                          17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

// Two files (one of two sectors) and a derived blob, built in buffer mode.
ResidentPack built_pack() {
    // Each file record holds LBA, byte size, length in whole sectors, matched flag and blob index.
    // The first file has 4000 bytes in two sectors, so its length is 4096. The LBAs run 200 then
    // 100, so a sector lookup can't assume that records come in disc order. The tests below count
    // on these exact sizes and positions.
    ResidentPack pack;
    pack.buffer_mode = true;
    ResidentPackBuilder b;
    b.pack = &pack;
    b.file_count = 2;
    std::vector<uint8_t> one(4096, 0xAB), two(2048, 0xCD);
    two[0] = 1;
    const uint32_t b1 = append_resident_pack_entry(b, one.data(), 4096, nullptr, &one);
    const uint32_t b2 = append_resident_pack_entry(b, two.data(), 2048);
    pack.files.push_back({200, 4000, 4096, 1, b1});
    pack.files.push_back({100, 2048, 2048, 0, b2});
    const uint8_t derived[3] = {7, 8, 9}, descriptor[16] = {0xEE};
    EXPECT_EQ(add_resident_derived_blob(&b, 1, 0x1234, descriptor, derived, 3), 1);
    EXPECT_EQ(add_resident_derived_blob(&b, 2, 0, nullptr, derived, 3), 0);  // no such file
    // Nothing here sets the modified count. The tests expect 1 after this call, for the one file
    // whose matched flag is 0.
    finalize_resident_pack(&pack);
    return pack;
}

// Relies on the writer leaving the stream at the end of the pack, because the position is taken as
// the size.
std::vector<uint8_t> file_bytes(const ResidentPack& pack) {
    std::FILE* f = std::tmpfile();
    EXPECT_TRUE(write_resident_pack(f, pack, kKey));
    std::vector<uint8_t> out(size_t(std::ftell(f)));
    std::rewind(f);
    EXPECT_EQ(std::fread(out.data(), 1, out.size(), f), out.size());
    std::fclose(f);
    return out;
}

// The stream is closed before the pack is returned, so the pack's data must stay readable without
// it. A null result means the reader refused the bytes.
std::unique_ptr<ResidentPack> read_bytes(const std::vector<uint8_t>& bytes, uint32_t files = 2,
                                         const uint8_t* key = kKey) {
    std::FILE* f = std::tmpfile();
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::rewind(f);
    auto pack = read_resident_pack(f, bytes.size(), key, files);
    std::fclose(f);
    return pack;
}

// The caller must keep at + 4 within the buffer, as nothing checks it here. The copy also works
// for offsets that are not aligned.
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

// Recomputes the table digest, so only the later checks can refuse.
void reseal(std::vector<uint8_t>& b, size_t table_end) {
    // The digest covers everything from the header to the end of the tables, and its 32 bytes are
    // stored directly behind them.
    sha256_oneshot(b.data(), table_end, b.data() + table_end);
}

// The repeated byte gets index 0 again and adds no data. The second blob starts at the next
// multiple of 16, so the data size is 16 + 1 = 17, with the gap counted.
TEST(ResidentPack, BuilderDedupsAndAligns) {
    ResidentPack pack;
    ResidentPackBuilder b;
    b.pack = &pack;
    const uint8_t x = 1, y = 2;
    EXPECT_EQ(append_resident_pack_entry(b, &x, 1), 0u);
    EXPECT_EQ(append_resident_pack_entry(b, &x, 1), 0u);
    EXPECT_EQ(resident_pack_data_size(pack), 1u);
    EXPECT_EQ(append_resident_pack_entry(b, &y, 1), 1u);
    EXPECT_EQ(pack.blobs[1].offset, 16u);
    EXPECT_EQ(resident_pack_data_size(pack), 17u);
}

TEST(ResidentPack, WrittenPackReadsBackWithItsQueries) {
    const ResidentPack built = built_pack();
    EXPECT_EQ(built.modified, 1u);
    const std::vector<uint8_t> bytes = file_bytes(built);
    // The 96 bytes are a 64-byte header and the 32-byte table digest. Two file records of 20
    // bytes, one derived record of 28 and three blob records of 48 follow. The blobs start at 0,
    // 4096 and 6144, all multiples of 16, so no padding is added.
    EXPECT_EQ(bytes.size(), 96u + 40 + 28 + 3 * 48 + (4096 + 2048 + 3));
    auto pack = read_bytes(bytes);
    ASSERT_NE(pack, nullptr);
    EXPECT_FALSE(pack->buffer_mode);
    EXPECT_EQ(resident_pack_file_count(pack.get()), 2u);
    EXPECT_EQ(resident_pack_modified_count(pack.get()), 1u);
    EXPECT_EQ(resident_pack_file_lba(pack.get(), 1), 100u);
    EXPECT_EQ(resident_pack_file_matched(pack.get(), 0), 1u);
    // The index starts at 9, which no file here has, so the checks on it prove that the lookup
    // wrote it.
    uint32_t size = 0, length = 0, file = 9;
    const uint8_t* data = resident_pack_file(pack.get(), 0, &size, &length);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(size, 4000u);
    // Byte 4095 lies past the file's size of 4000 but inside its sector length of 4096, so the
    // padding is readable too.
    EXPECT_EQ(data[4095], 0xAB);
    // The last sector of the first file fits with 2048 bytes, not one more.
    EXPECT_NE(resident_pack_find_sector(pack.get(), 201, 2048, &file), nullptr);
    EXPECT_EQ(file, 0u);
    // Sector 201 starts 2048 bytes into the first file, and 2048 + 2049 = 4097 exceeds its 4096
    // bytes.
    EXPECT_EQ(resident_pack_find_sector(pack.get(), 201, 2049), nullptr);
    EXPECT_EQ(resident_pack_find_sector(pack.get(), 99, 1), nullptr);
    // Sector 100 belongs to the second record, whose first byte was set to 1.
    EXPECT_EQ(resident_pack_find_sector(pack.get(), 100, 1, &file)[0], 1);
    EXPECT_EQ(file, 1u);
    uint32_t tag = 0, blob_size = 0;
    uint8_t descriptor[16];
    const uint8_t* derived = resident_pack_derived(pack.get(), 0, &file, &tag, descriptor, &blob_size);
    ASSERT_NE(derived, nullptr);
    EXPECT_EQ(tag, 0x1234u);
    EXPECT_EQ(blob_size, 3u);
    EXPECT_EQ(derived[2], 9);
    EXPECT_EQ(descriptor[0], 0xEE);
    // The pack has a single derived record, so index 1 is already out of range.
    EXPECT_EQ(resident_pack_derived(pack.get(), 1), nullptr);
    EXPECT_EQ(resident_pack_file(nullptr, 0), nullptr);
    EXPECT_EQ(resident_pack_file_count(nullptr), 0u);
}

TEST(ResidentPack, DamagedFilesAreRefused) {
    const std::vector<uint8_t> good = file_bytes(built_pack());
    // This comes to 276: the digest fills bytes 276 to 307 and the blob data starts at 308.
    const size_t table_end = 64 + 40 + 28 + 3 * 48;
    // The undamaged bytes must load first, or each refusal below could have some other cause.
    ASSERT_NE(read_bytes(good), nullptr);
    struct Case {
        const char* name;
        void (*damage)(std::vector<uint8_t>&, size_t);
    };
    // Header fields by offset: magic 0, version 8, file count 12, derived count 16, blob count 20,
    // key 24, data size 56 in eight bytes. The tables start at 64. The lambdas capture nothing, so
    // they convert to the plain function pointer in Case.
    const Case cases[] = {
        {"magic", [](std::vector<uint8_t>& b, size_t) { b[0] = 'Q'; }},
        {"version", [](std::vector<uint8_t>& b, size_t) { put32(b, 8, 2); }},
        {"file count", [](std::vector<uint8_t>& b, size_t) { put32(b, 12, 3); }},
        {"derived count", [](std::vector<uint8_t>& b, size_t) { put32(b, 16, 0xFFFFFFFFu); }},
        {"blob count", [](std::vector<uint8_t>& b, size_t) { put32(b, 20, 2); }},
        {"key", [](std::vector<uint8_t>& b, size_t) { b[24] ^= 1; }},
        {"data size", [](std::vector<uint8_t>& b, size_t) { put32(b, 56, 1); }},
        {"data size near 2^64", [](std::vector<uint8_t>& b, size_t) { std::memset(b.data() + 56, 0xFF, 8); }},
        {"a byte longer", [](std::vector<uint8_t>& b, size_t) { b.push_back(0); }},
        {"a byte shorter", [](std::vector<uint8_t>& b, size_t) { b.pop_back(); }},
        {"record without a new digest", [](std::vector<uint8_t>& b, size_t) { b[64] ^= 1; }},
        {"table digest", [](std::vector<uint8_t>& b, size_t t) { b[t] ^= 1; }},
        {"data byte", [](std::vector<uint8_t>& b, size_t t) { b[t + 32 + 5] ^= 1; }},
        {"blob past the data", [](std::vector<uint8_t>& b, size_t t) {
             // Changes the first word of the third blob record, at 132 + 96 = 228, to a value far
             // beyond the 6147 bytes of data.
             put32(b, 64 + 40 + 28 + 48 * 2, 0x7FFFFFF0u);
             reseal(b, t);
         }},
        {"file names a missing blob", [](std::vector<uint8_t>& b, size_t t) {
             // The fifth word of the first file record is its blob index, and only 0 to 2 exist.
             put32(b, 64 + 16, 7);
             reseal(b, t);
         }},
        {"file length not whole sectors", [](std::vector<uint8_t>& b, size_t t) {
             // The third word is the sector length, which must be a multiple of 2048.
             put32(b, 64 + 8, 4095);
             reseal(b, t);
         }},
        {"derived names a missing file", [](std::vector<uint8_t>& b, size_t t) {
             // The derived record starts with its file index, and only 0 and 1 exist.
             put32(b, 64 + 40, 5);
             reseal(b, t);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case damages a fresh copy, so no damage carries over to the next.
        std::vector<uint8_t> bad = good;
        c.damage(bad, table_end);
        EXPECT_EQ(read_bytes(bad), nullptr);
    }
    EXPECT_EQ(read_bytes(good, 1), nullptr);  // another requested file count
    const uint8_t other[32] = {};
    EXPECT_EQ(read_bytes(good, 2, other), nullptr);
    // 63 bytes is one short of the header.
    EXPECT_EQ(read_bytes(std::vector<uint8_t>(good.begin(), good.begin() + 63)), nullptr);
}

TEST(ResidentReport, ReadRingSelection) {
    // The ring is shared by the whole process, so it is emptied before and after the test to make
    // the totals exact.
    resident_read_ring_reset();
    char out[1 << 16];
    ASSERT_TRUE(format_read_ring_json(out, sizeof out, 0, UINT64_MAX, 4096));
    EXPECT_STREQ(out, "{\"total\":0,\"capacity\":8192,\"entries\":[]}");
    // Even numbers pass a null operation and get false back, yet they still count: the total below
    // is 10000.
    for (uint32_t i = 0; i < 10000; ++i) EXPECT_EQ(log_resident_read(i % 2 ? "read" : nullptr, 1, i, 2048, i % 2), i % 2 == 1);
    std::vector<char> big(1 << 22);
    ASSERT_TRUE(format_read_ring_json(big.data(), uint32_t(big.size()), 0, UINT64_MAX, 100000));
    const std::string all = big.data();
    // The ring keeps the newest 8192 of 10000 reads, so the oldest one left is 10000 - 8192 =
    // 1808.
    EXPECT_EQ(all.rfind("{\"total\":10000,\"capacity\":8192,\"entries\":[{\"seq\":1808,", 0), 0u) << all.substr(0, 80);
    // A limit of 1 keeps the newest entry, not the oldest in the range.
    ASSERT_TRUE(format_read_ring_json(out, sizeof out, 0, UINT64_MAX, 1));
    EXPECT_NE(std::string(out).find("{\"seq\":9999,"), std::string::npos);
    EXPECT_NE(std::string(out).find("\"op\":\"read\",\"file\":1,\"lba\":9999,\"bytes\":2048,\"served\":1}]}"),
              std::string::npos) << out;
    // A range whose start lies after its end succeeds with an empty list.
    ASSERT_TRUE(format_read_ring_json(out, sizeof out, 5, 4, 10));
    EXPECT_NE(std::string(out).find("\"entries\":[]"), std::string::npos);
    // The terminating zero must fit as well.
    ASSERT_TRUE(format_read_ring_json(out, sizeof out, 5, 4, 10));
    const uint32_t length = uint32_t(std::strlen(out));
    char small[128];
    std::memset(small, 'x', sizeof small);
    // The buffer is one byte short, so the call fails and leaves its first byte as it was.
    EXPECT_FALSE(format_read_ring_json(small, length, 5, 4, 10));
    EXPECT_EQ(small[0], 'x');
    EXPECT_TRUE(format_read_ring_json(small, length + 1, 5, 4, 10));
    resident_read_ring_reset();
}

TEST(ResidentReport, QuotedText) {
    std::string out;
    json_append_quoted(out, "a\"b\\c\nd\xC3\xA9");
    EXPECT_EQ(out, "\"a\\\"b\\\\c\\u000ad\xC3\xA9\"");
}

}  // namespace
