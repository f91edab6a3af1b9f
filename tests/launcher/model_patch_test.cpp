// ROM patches: IPS, IPS32 and BPS applied in memory, and the patched-ROM
// cache written through a temporary file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/test_util.h"
#include "config/shared/checksum.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/rom_patch.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// When the apply fails, out stays empty, so a comparison with non-empty wanted bytes also catches
// a refused patch.
struct Applied {
    bool ok;
    Bytes out;
};

// The buffer comes back through the out pointer and belongs to the caller. It is copied and then
// released with std::free, which also accepts the null pointer that remains if the call sets
// nothing.
Applied apply_patch(const Bytes& source, const Bytes& patch) {
    uint8_t* out = nullptr;
    size_t size = 0;
    Applied a{rom_patch_apply(source.data(), source.size(), patch.data(), patch.size(), &out, &size), {}};
    if (a.ok) a.out.assign(out, out + size);
    std::free(out);
    return a;
}

// Appends the low width bytes of v, highest first: put_be(b, 0x20, 4) adds 00 00 00 20. IPS
// offsets and lengths are stored this way.
void put_be(Bytes& b, uint64_t v, int width) {
    for (int i = width - 1; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
}

// Writes seven bits per byte, lowest group first, with the high bit set on the last byte only. The
// decrement after each non-final byte gives every value a single encoding: 127 becomes FF, while
// 128 writes 00, leaves 1, drops to 0 and ends with 80.
void bps_number(Bytes& b, uint64_t v) {
    for (;;) {
        const uint8_t x = v & 0x7f;
        v >>= 7;
        if (v == 0) {
            b.push_back(0x80 | x);
            return;
        }
        b.push_back(x);
        --v;
    }
}

// The BPS footer holds its checksums lowest byte first, the opposite of put_be.
void put_le32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// A BPS patch: header, the given actions, and the footer's three CRCs.
Bytes bps(const Bytes& source, uint64_t target_size, const Bytes& actions, uint32_t target_crc) {
    Bytes p = {'B', 'P', 'S', '1'};
    bps_number(p, source.size());
    bps_number(p, target_size);
    // The metadata length is zero, so the actions follow at once.
    bps_number(p, 0);
    p.insert(p.end(), actions.begin(), actions.end());
    put_le32(p, crc32_buffer(source.data(), source.size()));
    put_le32(p, target_crc);
    // The last CRC covers everything before it, the two other CRCs included, so it has to be
    // computed after they have been appended.
    put_le32(p, crc32_buffer(p.data(), p.size()));
    return p;
}

}  // namespace

TEST(IpsPatch, RecordsRunsAndEnds) {
    const Bytes rom = {1, 2, 3, 4};
    Bytes p = {'P', 'A', 'T', 'C', 'H'};
    // An IPS record is a three-byte offset, a two-byte length and then the data.
    put_be(p, 1, 3), put_be(p, 1, 2), p.push_back(9);                     // one byte at 1
    // A length of zero marks a run: a two-byte count and one fill byte follow. Starting at 6 in a
    // four-byte ROM, it leaves bytes 4 and 5 as a gap and grows the output to 8.
    put_be(p, 6, 3), put_be(p, 0, 2), put_be(p, 2, 2), p.push_back(0x7);  // a run past the end
    Bytes with_end = p;
    with_end.insert(with_end.end(), {'E', 'O', 'F', 0xAA});  // bytes after EOF are ignored
    const Bytes want = {1, 9, 3, 4, 0, 0, 7, 7};               // the gap zero-filled
    EXPECT_EQ(apply_patch(rom, with_end).out, want);
    EXPECT_EQ(apply_patch(rom, p).out, want);  // no EOF, ending right after a record
    Bytes cut = p;
    // The record announces four bytes but carries one. The whole patch is refused, even though the
    // records before it are valid.
    put_be(cut, 2, 3), put_be(cut, 4, 2), cut.push_back(1);  // a record cut short
    EXPECT_FALSE(apply_patch(rom, cut).ok);
    EXPECT_FALSE(apply_patch(rom, Bytes{'N', 'O', 'P', 'E', '!', 0, 0, 0}).ok);
}

TEST(IpsPatch, Ips32OffsetsAreCapped) {
    const Bytes rom(16, 0);
    Bytes p = {'I', 'P', 'S', '3', '2'};
    // IPS32 widens only the offset to four bytes; the length keeps two. One byte at 0x20 stretches
    // the 16-byte ROM to 0x21 bytes.
    put_be(p, 0x20, 4), put_be(p, 1, 2), p.push_back(5);
    Applied a = apply_patch(rom, p);
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.out.size(), 0x21u);
    Bytes far = {'I', 'P', 'S', '3', '2'};
    put_be(far, 0xFFFFFF00u, 4), put_be(far, 1, 2), far.push_back(5);  // 4 GiB: refused, not allocated
    EXPECT_FALSE(apply_patch(rom, far).ok);
}

TEST(BpsPatch, ActionsAndChecks) {
    const Bytes rom = {10, 20, 30, 40};
    const Bytes want = {10, 20, 99, 99, 99, 30, 40, 20};
    Bytes actions;
    // The low two bits of an action select its kind and the bits above hold the length minus one.
    // This one copies 10 and 20 from the same position in the source.
    bps_number(actions, (2 - 1) << 2 | 0);  // source read 2
    bps_number(actions, (1 - 1) << 2 | 1);  // target read 1
    actions.push_back(99);
    // Three bytes exist when this copy starts at index 2, so its second byte reads index 3, which
    // the same copy has just written. It works only when bytes are copied one at a time, going
    // forward.
    bps_number(actions, (2 - 1) << 2 | 3);  // target copy 2 from 2 (overlapping)
    // Copy offsets are relative, with the sign in bit 0 and the distance above it. The target copy
    // position starts at 0, so plus 2 lands on index 2.
    bps_number(actions, 2 << 1);
    bps_number(actions, (2 - 1) << 2 | 2);  // source copy 2 from 2
    bps_number(actions, 2 << 1);
    // The previous source copy left its position at 4, just after the bytes it read. Going back 3
    // gives index 1, the value 20.
    bps_number(actions, (1 - 1) << 2 | 2);  // source copy 1, back 3 to 1
    bps_number(actions, 3 << 1 | 1);
    const Bytes patch = bps(rom, want.size(), actions, crc32_buffer(want.data(), want.size()));
    Applied a = apply_patch(rom, patch);
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.out, want);

    EXPECT_FALSE(apply_patch(Bytes{10, 20, 30, 41}, patch).ok);  // another ROM: the source CRC differs
    // The source and patch CRCs are right here, so only the check on the finished output can
    // refuse it.
    Bytes bad_target = bps(rom, want.size(), actions, 0);
    EXPECT_FALSE(apply_patch(rom, bad_target).ok);
    // A target size far over the cap is refused before any allocation.
    EXPECT_FALSE(apply_patch(rom, bps(rom, uint64_t(1) << 40, actions, 0)).ok);
}

TEST(BpsPatch, NumbersOverflowAndLimits) {
    Bytes b;
    bps_number(b, 123456789);
    size_t pos = 0;
    uint64_t v = 0;
    ASSERT_TRUE(bps_read_number(b.data(), b.size(), &pos, &v));
    EXPECT_EQ(v, 123456789u);
    EXPECT_EQ(pos, b.size());
    pos = 0;
    // Leaving out the last byte removes the one with the high bit, so the reader reaches the limit
    // without finding an end.
    EXPECT_FALSE(bps_read_number(b.data(), b.size() - 1, &pos, &v));  // runs past the limit
    // No byte here has the high bit set, and twelve groups of seven bits are 84 bits, more than a
    // uint64_t holds.
    const Bytes endless(12, 0x7f);
    pos = 0;
    EXPECT_FALSE(bps_read_number(endless.data(), endless.size(), &pos, &v));
}

TEST(PatchNames, CacheExtensionAndMsu1Output) {
    char ext[16], out[600];
    // A dot in a directory name does not count as an extension. The longest extension kept has 12
    // characters with its dot; the 13-character one falls back to .rom.
    const struct {
        const char* path;
        const char* ext;
    } exts[] = {{"roms/game.sfc", ".sfc"}, {"roms/game", ".rom"}, {"roms.d/game", ".rom"},
                {"a/b.0123456789a", ".0123456789a"}, {"a/b.0123456789ab", ".rom"}};
    for (const auto& e : exts) {
        rom_extension_of(e.path, ext);
        EXPECT_STREQ(ext, e.ext) << e.path;
    }
    // The marker goes before the last extension only, so the earlier .v1 stays part of the name.
    // Without an extension it is simply appended.
    ASSERT_TRUE(msu1_output_path("roms/Game.v1.sfc", out));
    EXPECT_STREQ(out, "roms/Game.v1.msu1.sfc");
    ASSERT_TRUE(msu1_output_path("roms/Game", out));
    EXPECT_STREQ(out, "roms/Game.msu1");
}

TEST(ApplyRomPatch, VerifiedRomIntoTheCache) {
    kxtest::TempDir dir;
    const Bytes rom(1024, 0x55);
    kxtest::write_file(dir / "game.sfc", rom);
    Bytes p = {'P', 'A', 'T', 'C', 'H'};
    put_be(p, 3, 3), put_be(p, 1, 2), p.push_back(1);
    p.insert(p.end(), {'E', 'O', 'F'});
    kxtest::write_file(dir / "fix.ips", p);
    fs::create_directories(dir / "cache");
    // The cache file name is joined straight onto this string, so it needs the trailing slash. The
    // host stores only a pointer to it, so the string has to outlive the host's use.
    const std::string cache_dir = (dir / "cache").string() + "/";
    LauncherHostConfig host{};
    host.rom_patch_available = 1;
    host.rom_patch_cache_dir = cache_dir.c_str();
    host.has_built_from_crc32 = 1;
    // The ROM's own CRC is given as the expected one, which lets the load below reach the verified
    // verdict.
    host.built_from_crc32 = crc32_buffer(rom.data(), rom.size());
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, &host, nullptr);
    set_rom_patch_path(m.get(), (dir / "fix.ips").c_str());
    // No content has been loaded yet, so the patch is refused before any cache file matters.
    EXPECT_FALSE(apply_rom_patch(m.get()));
    EXPECT_STREQ(m->patch_status_text, "The source ROM must verify before applying a patch.");
    content_load_and_identify(m.get(), (dir / "game.sfc").c_str());
    ASSERT_EQ(m->content_verdict, kContentVerified);
    for (int run = 0; run < 2; ++run) {  // the second run rewrites the same name
        ASSERT_TRUE(apply_rom_patch(m.get())) << m->patch_status_text;
        EXPECT_STREQ(m->patch_status_text, "Patch prepared and checksum-verified.");
    }
    Bytes patched = rom;
    patched[3] = 1;
    uint8_t d[20];
    char rom_sha1[41], patch_sha1[41], out_sha1[41];
    // The digest buffer d is shared by the three hashes, so each one must be turned into hex
    // before the next overwrites it.
    sha1_buffer(rom.data(), rom.size(), d), sha1_hex(d, rom_sha1);
    sha1_buffer(p.data(), p.size(), d), sha1_hex(d, patch_sha1);
    sha1_buffer(patched.data(), patched.size(), d), sha1_hex(d, out_sha1);
    // The name joins the hashes of the source and the patch, not of the result. The same pair
    // therefore maps to the same file, while the result's hash is kept in the settings.
    const std::string name = cache_dir + rom_sha1 + "-" + patch_sha1 + ".sfc";
    EXPECT_EQ(std::string(m->patched_rom_path), name);
    EXPECT_EQ(kxtest::read_file(name), patched);
    EXPECT_STREQ(m->settings.rom_patch_result_sha1, out_sha1);
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08x", crc32_buffer(patched.data(), patched.size()));
    EXPECT_STREQ(m->settings.rom_patch_crc32, crc);
    EXPECT_STREQ(launcher_play_path(m.get()), name.c_str());
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(dir / "cache")) files += e.is_regular_file();
    EXPECT_EQ(files, 1u);  // no temporary file left

    // The model reads the host through its pointer, so this late change takes effect. The verified
    // ROM and the good patch no longer suffice once the expected hash differs.
    host.rom_patch_expected_sha1 = "0000000000000000000000000000000000000000";
    EXPECT_FALSE(apply_rom_patch(m.get()));
    EXPECT_STREQ(m->patch_status_text, "This executable was built for a different patch release.");
}

TEST(Msu1Patch, PatchedCopyBesideTheRomBecomesTheContent) {
    kxtest::TempDir dir;
    const Bytes rom(2048, 0x10);
    kxtest::write_file(dir / "Game.v1.sfc", rom);
    Bytes p = {'P', 'A', 'T', 'C', 'H'};
    put_be(p, 0, 3), put_be(p, 2, 2), p.push_back(0xAB), p.push_back(0xCD);
    p.insert(p.end(), {'E', 'O', 'F'});
    kxtest::write_file(dir / "msu1.ips", p);
    const std::string patch = (dir / "msu1.ips").string();
    LauncherHostConfig host{};
    host.msu1_available = 1;
    host.msu1_patch_path = patch.c_str();
    host.has_built_from_crc32 = 1;
    host.built_from_crc32 = crc32_buffer(rom.data(), rom.size());
    auto m = std::make_unique<LauncherModel>();
    // The ROM path goes in through init this time, and the offer must already stand when init
    // returns.
    launcher_model_init(m.get(), nullptr, &host, (dir / "Game.v1.sfc").c_str());
    ASSERT_EQ(m->msu1_offer, 1);
    // Writing the copy also switches content_path to it, so later steps work on the patched file.
    write_patched_rom(m.get());
    const fs::path out = dir / "Game.v1.msu1.sfc";
    Bytes want = rom;
    want[0] = 0xAB, want[1] = 0xCD;
    EXPECT_EQ(kxtest::read_file(out), want);
    EXPECT_EQ(kxtest::read_file(dir / "Game.v1.sfc"), rom);  // the player's file is never written
    EXPECT_EQ(std::string(m->content_path), out.string());
    EXPECT_EQ(m->msu1_offer, 0);  // answered: the patched file gets no offer
    EXPECT_EQ(m->msu1_done, 1);
}

TEST(PlayPreparation, CompanionMustBeUsable) {
    LauncherHostConfig host{};
    host.bios_required = 1;
    // The callback's return value stays 1 in both cases; the verdict travels in usable, and the
    // message explains a refusal. Only an empty BIOS path counts as usable here.
    host.check_companion = [](void*, const char* bios, const char*, BiosCheckResult* r) {
        r->usable = bios[0] == '\0';
        std::snprintf(r->message, sizeof r->message, "%s", r->usable ? "" : "Wrong BIOS for this disc.");
        return 1;
    };
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, &host, nullptr);
    // The run passes although bios_required is set and no path is stored, because the callback
    // accepts the empty path.
    EXPECT_TRUE(mod_operation_run(m.get()));
    std::snprintf(m->settings.bios_path, sizeof m->settings.bios_path, "x.bin");
    EXPECT_FALSE(mod_operation_run(m.get()));
    EXPECT_STREQ(m->status_text, "Wrong BIOS for this disc.");
}
