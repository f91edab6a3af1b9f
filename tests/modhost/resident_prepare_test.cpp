// Resident pack preparation from a real ISO9660 image: built, cached,
// verified on the next request, a damaged cache file rebuilt, the mod plan's
// part in caching, the request checks and the status text.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/test_util.h"
#include "cdrom/image/access/disc_files.h"
#include "config/shared/checksum.h"
#include "modhost/diag/mod_commands.h"
#include "modhost/resident/resident_prepare.h"
#include "modhost/resident/resident_report.h"
#include "mods/startup/session.h"
#include "core/core_fixture.h"

namespace fs = std::filesystem;

namespace {

// The counter table is shared with other tests that fill it: the names
// take their places before any test runs.
const bool kNamesRegistered = [] {
    // Adding zero reserves the name's place in the table without changing its count.
    for (const char* name : {"resident.invalid_spec", "resident.verified", "resident.cache_rejected",
                             "resident.prepared", "resident.cache_write_failed", "resident.prepare_failed"})
        count_named_event(name, 0);
    return true;
}();

// Gives 0 for a name that isn't listed. The loop is bounded by both the returned count and the
// array size, so a larger count can't run past the arrays. Counts carry over between tests, so
// callers compare them with a value taken earlier.
uint64_t event_count(const char* name) {
    const char* names[128];
    uint64_t counts[128], frames[128], overflow = 0;
    const int n = list_named_events(names, counts, frames, 128, &overflow);
    for (int i = 0; i < n && i < 128; ++i)
        if (std::strcmp(names[i], name) == 0) return counts[i];
    return 0;
}

std::string sha_hex(const std::vector<uint8_t>& bytes) {
    uint8_t d[32];
    sha256_oneshot(bytes.data(), bytes.size(), d);
    char out[65];
    // Each step writes two digits and a zero, and the next step overwrites that zero. The last one
    // lands in out[64]. The digits are lower case, which the guest range check requires.
    for (int i = 0; i < 32; ++i) std::snprintf(out + 2 * i, 3, "%02x", d[i]);
    return out;
}

// Builds a small disc image in a temporary folder, points the shared mod session at it and sends
// the cache to a folder beside it through an environment variable. Each test so starts with an
// empty cache and a clean status.
class ResidentPrepareTest : public ::testing::Test {
protected:
    kxtest::TempDir dir;
    // 5000 bytes end inside the third sector, so size and sector length differ.
    std::vector<uint8_t> data = std::vector<uint8_t>(5000, 0x5A);
    std::string padded_sha;

    void SetUp() override {
        const fs::path tree = dir.path() / "tree";
        fs::create_directories(tree / "DATA");
        // A first byte unlike the rest lets a test see that the data starts at the right place.
        data[0] = 0x11;
        kxtest::write_file(tree / "DATA" / "FILE.BIN", data);
        kxtest::write_text(tree / "SMALL.TXT", "small");
        const fs::path iso = dir.path() / "disc.iso";
        // Needs genisoimage on the machine; without it setup fails and the test body is not run.
        auto r = kxtest::run_command({"genisoimage", "-quiet", "-o", iso.string(), tree.string()}, true);
        ASSERT_EQ(r.status, 0) << r.out;
        std::vector<uint8_t> padded = data;
        // The expected digest covers whole sectors, not just the file's bytes: 5000 is filled up
        // with zeros to 3 * 2048 = 6144.
        padded.resize(6144, 0);
        padded_sha = sha_hex(padded);
        auto& s = KestrelixV4::init_mod_session_state();
        s.disc_image_path = iso.string();
        // Any non-empty fingerprint would do here. It enters the cache key, and with an empty one
        // the pack is not cached at all.
        s.plan.plan_fingerprint = std::string(64, 'a');
        s.plan.ok = s.mods_on = s.committed = true;
        ::setenv("PSX_RESIDENT_CACHE", (dir.path() / "cache").c_str(), 1);
        resident_status_reset();
    }
    // The session state and the environment variable outlive the fixture, so both must be put back
    // or later tests would see a disc image that is gone.
    void TearDown() override {
        auto& s = KestrelixV4::init_mod_session_state();
        s.disc_image_path.clear();
        s.plan.plan_fingerprint.clear();
        s.plan.ok = s.mods_on = s.committed = false;
        ::unsetenv("PSX_RESIDENT_CACHE");
        resident_status_reset();
    }
    // Fields not set here stay zero or null: no derive callback, not strict, default keep. The
    // request only points at the entries, so the caller's array must outlive it.
    ResidentPackSpec make_request(const ResidentPackEntry* entries, uint32_t count) const {
        ResidentPackSpec s{};
        s.record_size = sizeof(ResidentPackSpec);
        s.title = "KXRES";
        s.format = "levels";
        s.entries = entries;
        s.count = count;
        return s;
    }
    // The error code form yields an empty list when the folder doesn't exist, where the other form
    // would throw. The title names the folder inside the cache.
    std::vector<fs::path> packs() const {
        std::vector<fs::path> out;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir.path() / "cache" / "KXRES", ec)) out.push_back(e.path());
        return out;
    }
    std::string status_text() const {
        std::vector<char> out(1 << 16);
        EXPECT_TRUE(format_resident_status_json(out.data(), uint32_t(out.size())));
        return out.data();
    }
};

// Stores the first half of each file as its derived blob, and reports success only if the builder
// took it.
bool derive_half(ResidentPackBuilder* b, uint32_t file, const uint8_t* bytes, uint32_t length, bool, void*) {
    return add_resident_derived_blob(b, file, 0x42, nullptr, bytes, length / 2) == 1;
}

TEST_F(ResidentPrepareTest, BuildsCachesVerifiesAndRebuildsADamagedCache) {
    // Both entries name the same file, but the second has no expected size or digest. It therefore
    // counts as not matched, which makes the modified count 1.
    const ResidentPackEntry entries[] = {{"DATA/FILE.BIN", 5000, padded_sha.c_str()},
                                         {"DATA/FILE.BIN", 0, nullptr}};
    ResidentPackSpec s = make_request(entries, 2);
    s.derive = derive_half;
    // Counts are taken before the first call, as other tests may already have raised them.
    const uint64_t prepared = event_count("resident.prepared"), verified = event_count("resident.verified"),
                   rejected = event_count("resident.cache_rejected");
    const ResidentPack* pack = prepare_resident_pack(&s);
    ASSERT_NE(pack, nullptr) << status_text();
    EXPECT_EQ(pack->files.size(), 2u);
    EXPECT_EQ(pack->files[0].blob, pack->files[1].blob);  // the same file stored once
    EXPECT_EQ(pack->files[0].matched, 1u);
    EXPECT_EQ(pack->files[1].matched, 0u);
    EXPECT_EQ(pack->modified, 1u);
    ASSERT_EQ(pack->derived.size(), 2u);  // one record a file, the same half stored once
    EXPECT_EQ(pack->derived[0].blob, pack->derived[1].blob);
    // Two file records and two derived records share two blobs: the file and its half.
    EXPECT_EQ(pack->blobs.size(), 2u);
    EXPECT_EQ(event_count("resident.prepared"), prepared + 1);
    // A single entry in the folder also shows that no temporary file stays behind.
    ASSERT_EQ(packs().size(), 1u);
    const fs::path file = packs()[0];
    EXPECT_EQ(file.filename().string().rfind("levels-", 0), 0u);
    EXPECT_NE(status_text().find("\"state\":\"prepared\""), std::string::npos) << status_text();

    pack = prepare_resident_pack(&s);
    ASSERT_NE(pack, nullptr);
    EXPECT_FALSE(pack->buffer_mode);  // loaded from the cache
    EXPECT_EQ(event_count("resident.verified"), verified + 1);
    EXPECT_NE(status_text().find("\"state\":\"verified\""), std::string::npos);
    uint32_t size = 0;
    const uint8_t* bytes = resident_pack_file(pack, 0, &size);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(size, 5000u);
    EXPECT_EQ(bytes[0], 0x11);

    // A damaged cache file is refused and replaced.
    std::vector<uint8_t> damaged = kxtest::read_file(file);
    // The last byte belongs to the blob data, which lies behind the tables and their digest. The
    // header and tables still look right, so the data itself has to be checked.
    damaged[damaged.size() - 1] ^= 0xFF;
    kxtest::write_file(file, damaged);
    pack = prepare_resident_pack(&s);
    ASSERT_NE(pack, nullptr);
    // Buffer mode marks a pack that was just built, in contrast to the one loaded from the cache
    // above.
    EXPECT_TRUE(pack->buffer_mode);
    EXPECT_EQ(event_count("resident.cache_rejected"), rejected + 1);
    EXPECT_NE(kxtest::read_file(file), damaged);
    EXPECT_NE(prepare_resident_pack(&s), nullptr);
    // One hit came before the damage and one after it, so the replaced file is valid again.
    EXPECT_EQ(event_count("resident.verified"), verified + 2);
}

TEST_F(ResidentPrepareTest, KeyFollowsTheRequestAndThePlan) {
    const ResidentPackEntry entries[] = {{"SMALL.TXT", 0, nullptr}};
    ResidentPackSpec s = make_request(entries, 1);
    ASSERT_NE(prepare_resident_pack(&s), nullptr);
    // A keep of 9 also stops old packs from being removed while the next steps count them.
    s.keep = 9;  // keep is not part of the key
    ASSERT_NE(prepare_resident_pack(&s), nullptr);
    EXPECT_EQ(packs().size(), 1u);
    // The strict flag is part of the key, so the same entries get a second cache file.
    s.strict = 1;
    ASSERT_NE(prepare_resident_pack(&s), nullptr);
    EXPECT_EQ(packs().size(), 2u);
    KestrelixV4::init_mod_session_state().plan.plan_fingerprint = std::string(64, 'b');
    ASSERT_NE(prepare_resident_pack(&s), nullptr);
    EXPECT_EQ(packs().size(), 3u);
    // The new size limit changes the key and would make a fourth file. With keep back at 0 one
    // file is dropped, so the count stays at three.
    s.max_file_size = 4096;
    s.keep = 0;
    ASSERT_NE(prepare_resident_pack(&s), nullptr);
    EXPECT_EQ(packs().size(), 3u);  // keep 0 means three

    // Without a committed plan nothing touches the cache.
    KestrelixV4::init_mod_session_state().plan.plan_fingerprint.clear();
    // The folder is removed first, so any pack found afterwards must come from the next call.
    fs::remove_all(dir.path() / "cache");
    ASSERT_NE(prepare_resident_pack(&s), nullptr);
    EXPECT_TRUE(packs().empty());
    EXPECT_NE(status_text().find("\"state\":\"prepared (uncached: no mod plan)\",\"error\":\"\",\"path\":\"\""),
              std::string::npos)
        << status_text();
}

TEST_F(ResidentPrepareTest, FailuresAndInvalidRequests) {
    const ResidentPackEntry missing[] = {{"NOPE.BIN", 0, nullptr}};
    ResidentPackSpec s = make_request(missing, 1);
    EXPECT_EQ(prepare_resident_pack(&s), nullptr);
    EXPECT_NE(status_text().find("\"state\":\"failed\",\"error\":\"NOPE.BIN: "), std::string::npos) << status_text();

    // A well-formed digest that the file doesn't have, so the request itself is valid and the
    // failure comes from comparing the contents.
    const std::string other(64, '0');
    const ResidentPackEntry differs[] = {{"DATA/FILE.BIN", 0, other.c_str()}};
    s = make_request(differs, 1);
    s.strict = 1;
    EXPECT_EQ(prepare_resident_pack(&s), nullptr);
    EXPECT_NE(status_text().find("DATA/FILE.BIN: differs from the original disc"), std::string::npos);
    // The expected size differs: not matched, refused when strict.
    const ResidentPackEntry sized[] = {{"DATA/FILE.BIN", 4999, padded_sha.c_str()}};
    s = make_request(sized, 1);
    s.strict = 1;
    EXPECT_EQ(prepare_resident_pack(&s), nullptr);

    const uint64_t invalid = event_count("resident.invalid_spec");
    const ResidentPackEntry ok[] = {{"SMALL.TXT", 0, nullptr}};
    const ResidentPackEntry short_digest[] = {{"SMALL.TXT", 0, "abc"}};
    ResidentPackSpec bad[6];
    // Each request starts out valid and then has one field broken, so every refusal has a single
    // cause.
    for (ResidentPackSpec& b : bad) b = make_request(ok, 1);
    bad[0].record_size = 71;
    // The title becomes a folder name and the format the start of a file name, so characters such
    // as a slash or a space are refused.
    bad[1].title = "a/b";
    bad[2].format = "x y";
    bad[3].count = 0;
    bad[4].strict = 2;
    // A digest must have its full length; three digits are not treated as a missing one.
    bad[5].entries = short_digest;
    for (ResidentPackSpec& b : bad) EXPECT_EQ(prepare_resident_pack(&b), nullptr);
    EXPECT_EQ(prepare_resident_pack(nullptr), nullptr);
    // Six broken requests and the null one make seven.
    EXPECT_EQ(event_count("resident.invalid_spec"), invalid + 7);
}

TEST_F(ResidentPrepareTest, ACachedPackWhoseFileMovedOnTheDiscIsRebuilt) {
    // A second image with the same file bytes, but a larger file ahead of
    // it: the path and the size still match, only the LBA differs.
    const fs::path tree = dir.path() / "tree2";
    fs::create_directories(tree / "DATA");
    kxtest::write_file(tree / "DATA" / "FILE.BIN", data);
    // 40000 bytes take 20 sectors, which is enough to push the other file to a later LBA.
    kxtest::write_file(tree / "DATA" / "AAAA.BIN", std::vector<uint8_t>(40000, 0x22));
    kxtest::write_text(tree / "SMALL.TXT", "small");
    const fs::path moved = dir.path() / "moved.iso";
    auto r = kxtest::run_command({"genisoimage", "-quiet", "-o", moved.string(), tree.string()}, true);
    ASSERT_EQ(r.status, 0) << r.out;

    const ResidentPackEntry entries[] = {{"DATA/FILE.BIN", 5000, padded_sha.c_str()}};
    ResidentPackSpec s = make_request(entries, 1);
    const ResidentPack* pack = prepare_resident_pack(&s);
    ASSERT_NE(pack, nullptr) << status_text();
    // Copied now because pack is assigned again below.
    const uint32_t first_lba = pack->files[0].lba;
    const uint64_t verified = event_count("resident.verified"), rejected = event_count("resident.cache_rejected");

    auto& session = KestrelixV4::init_mod_session_state();
    // Only the image path changes. The fingerprint and the request stay the same, so the key still
    // leads to the old cache file, which then has to be rejected.
    session.disc_image_path = moved.string();
    uint32_t lba = 0, size = 0;
    // Checks that the image really has the file at another LBA with the same size. Otherwise the
    // rebuild below would prove nothing.
    ASSERT_TRUE(mod_disc_file_extent("DATA/FILE.BIN", &lba, &size));
    ASSERT_NE(lba, first_lba);
    ASSERT_EQ(size, 5000u);
    pack = prepare_resident_pack(&s);
    ASSERT_NE(pack, nullptr) << status_text();
    EXPECT_TRUE(pack->buffer_mode) << "the cached pack points at the old place";
    EXPECT_EQ(pack->files[0].lba, lba);
    // The stale pack must count as rejected only, not as verified as well.
    EXPECT_EQ(event_count("resident.verified"), verified);
    EXPECT_EQ(event_count("resident.cache_rejected"), rejected + 1);
    // The rebuilt pack verifies against the disc it was made from.
    pack = prepare_resident_pack(&s);
    ASSERT_NE(pack, nullptr);
    EXPECT_FALSE(pack->buffer_mode);
    EXPECT_EQ(event_count("resident.verified"), verified + 1);
}

TEST_F(ResidentPrepareTest, UnwritableCacheKeepsThePackInMemory) {
    // A plain file in this place makes it impossible to create the title's folder. The pack must
    // still be returned, with the reason in the status.
    kxtest::write_text(dir.path() / "cache", "a file where the folder should be");
    const ResidentPackEntry entries[] = {{"SMALL.TXT", 0, nullptr}};
    ResidentPackSpec s = make_request(entries, 1);
    ASSERT_NE(prepare_resident_pack(&s), nullptr);
    EXPECT_NE(status_text().find("\"state\":\"prepared (memory only: "), std::string::npos) << status_text();
}

class GuestRangesTest : public CoreTest {};

TEST_F(GuestRangesTest, DigestOfGuestBytesInOrder) {
    for (uint32_t i = 0; i < 300; ++i) bus_write8(0x80020000u + i, uint8_t(i * 7));
    std::vector<uint8_t> bytes;
    // A range's end is exclusive: 0x8002000A to 0x8002012C covers offsets 10 to 299, which is 290
    // bytes. The four bytes from the start follow, so the ranges are hashed in the order listed,
    // not by address.
    for (uint32_t i = 10; i < 300; ++i) bytes.push_back(uint8_t(i * 7));
    for (uint32_t i = 0; i < 4; ++i) bytes.push_back(uint8_t(i * 7));
    const std::string hex = sha_hex(bytes);
    const GuestRange ranges[] = {{0x8002000Au, 0x8002012Cu}, {0x80020000u, 0x80020004u}};
    EXPECT_TRUE(guest_ranges_match_sha256(ranges, 2, hex.c_str()));
    std::string upper = hex;
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_FALSE(guest_ranges_match_sha256(ranges, 2, upper.c_str()));
    EXPECT_FALSE(guest_ranges_match_sha256(ranges, 0, hex.c_str()));
    const GuestRange backwards[] = {{0x80020004u, 0x80020000u}};
    // Compared with the digest of no bytes at all, so a reversed range treated as empty would
    // match and fail the test.
    EXPECT_FALSE(guest_ranges_match_sha256(backwards, 1, sha_hex({}).c_str()));
}

}  // namespace
