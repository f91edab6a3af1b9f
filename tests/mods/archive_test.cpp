// Archive installation: archives made by Python's zipfile install; hostile
// archives made by hand are refused with their message, leave nothing
// behind and leave the catalog alone. The own inflate is checked against
// zlib's deflate on random data.
#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include <zlib.h>

#include "mods/package.h"
#include "mods/staging.h"
#include "mods_test_util.h"

using namespace KestrelixV4;
using kxtest::TempDir;
using modtest::manifest;

namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> bytes_of(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Makes the bare deflate stream that ZIP stores: the negative window bits tell zlib to leave out
// its own header and checksum. The level and strategy decide which kinds of block the stream is
// built from.
std::vector<uint8_t> raw_deflate(const std::vector<uint8_t>& in, int level, int strategy) {
    z_stream z{};
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy), Z_OK);
    // The output is sized for the worst case, so that one call with Z_FINISH can complete the
    // stream. It is cut to the bytes really written further down.
    std::vector<uint8_t> out(deflateBound(&z, in.size()) + 16);
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = uInt(in.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// One entry of a hand-made archive; the fields left at their defaults are
// computed from the data.
struct Entry {
    std::string name;
    std::vector<uint8_t> data;
    bool deflate = false;
    // Bit 0 marks an entry as encrypted. The value goes into both headers.
    uint16_t flags = 0;
    // -1 picks the method from the deflate field, 8 or 0. Another value changes what the headers
    // say, not how the data is packed.
    int method = -1;
    // 64 bits wide, so that -1 can mean "work it out" while every 32-bit value can still be
    // forced.
    int64_t crc = -1, compressed = -1, uncompressed = -1, local_offset = -1;
    std::vector<uint8_t> payload_override;  // stored bytes as written, when set
    bool use_override = false;
};

// ZIP numbers are stored low byte first. Bits above the lowest 16 are dropped, which put32 relies
// on for neither half: it splits the value itself.
void put16(std::vector<uint8_t>& o, uint32_t v) {
    o.push_back(uint8_t(v));
    o.push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t>& o, uint32_t v) {
    put16(o, v & 0xFFFF);
    put16(o, v >> 16);
}

// Builds an archive whose headers may disagree with its contents. With the defaults it is well
// formed, so a test can spoil one value and know which check it is aimed at.
struct Zip {
    std::vector<Entry> entries;
    std::string comment;
    // -1 takes the true number of entries and the true directory size. A forced value changes the
    // end record alone; the directory itself stays as it is.
    int64_t count = -1, dir_size = -1;

    std::vector<uint8_t> build() const {
        // Both parts grow in the same loop: local records with their data go to out, directory
        // records to dir, which is appended when the last entry has been written. That is why the
        // offsets noted in dir are already final.
        std::vector<uint8_t> out, dir;
        for (const Entry& e : entries) {
            const std::vector<uint8_t> payload =
                e.use_override ? e.payload_override : e.deflate ? raw_deflate(e.data, 6, Z_DEFAULT_STRATEGY) : e.data;
            // Taken before the local header is written, so it is the place where this entry
            // starts.
            const uint32_t offset = uint32_t(out.size());
            const uint16_t method = e.method >= 0 ? uint16_t(e.method) : e.deflate ? 8 : 0;
            // The checksum is that of the unpacked data, also when the payload is deflated.
            const uint32_t crc = e.crc >= 0 ? uint32_t(e.crc) : uint32_t(::crc32(0, e.data.data(), uInt(e.data.size())));
            // Forced sizes reach the local and the directory header alike, so the two agree with
            // each other and contradict only the payload.
            const uint32_t csize = e.compressed >= 0 ? uint32_t(e.compressed) : uint32_t(payload.size());
            const uint32_t usize = e.uncompressed >= 0 ? uint32_t(e.uncompressed) : uint32_t(e.data.size());
            // Low byte first, this signature comes out as 50 4B 03 04, the letters PK and two
            // marker bytes.
            put32(out, 0x04034B50);
            put16(out, 20);
            put16(out, e.flags);
            put16(out, method);
            put32(out, 0);
            put32(out, crc);
            put32(out, csize);
            put32(out, usize);
            put16(out, uint16_t(e.name.size()));
            put16(out, 0);
            out.insert(out.end(), e.name.begin(), e.name.end());
            out.insert(out.end(), payload.begin(), payload.end());
            put32(dir, 0x02014B50);
            put16(dir, 20);
            put16(dir, 20);
            put16(dir, e.flags);
            put16(dir, method);
            put32(dir, 0);
            put32(dir, crc);
            put32(dir, csize);
            put32(dir, usize);
            put16(dir, uint16_t(e.name.size()));
            put16(dir, 0);
            put16(dir, 0);
            put16(dir, 0);
            put16(dir, 0);
            put32(dir, 0);
            // Only the directory holds this offset, so forcing it sends the reader to a wrong
            // place while the local record remains where it was.
            put32(dir, e.local_offset >= 0 ? uint32_t(e.local_offset) : offset);
            dir.insert(dir.end(), e.name.begin(), e.name.end());
        }
        // The directory begins where the last local record ends, whatever size is claimed for it.
        const uint32_t dir_offset = uint32_t(out.size());
        out.insert(out.end(), dir.begin(), dir.end());
        put32(out, 0x06054B50);
        put16(out, 0);
        put16(out, 0);
        // Cut to 16 bits and written twice, as the count on this disk and the total count, which
        // are the same for an archive in one piece.
        const uint16_t n = uint16_t(count >= 0 ? count : int64_t(entries.size()));
        put16(out, n);
        put16(out, n);
        put32(out, uint32_t(dir_size >= 0 ? dir_size : int64_t(dir.size())));
        put32(out, dir_offset);
        put16(out, uint16_t(comment.size()));
        out.insert(out.end(), comment.begin(), comment.end());
        return out;
    }
};

const std::string kManifest = manifest(1, "", "");

Entry file(const std::string& name, const std::string& data, bool deflate = false) {
    Entry e;
    e.name = name;
    e.data = bytes_of(data);
    e.deflate = deflate;
    return e;
}

// The manifest comes first and is deflated. In the tests, entries.back() is therefore the last
// extra entry and entries[1] the first one; with no extras, back() is the manifest itself.
Zip with_manifest(std::vector<Entry> more) {
    Zip z;
    z.entries.push_back(file("manifest.toml", kManifest, true));
    for (Entry& e : more) z.entries.push_back(std::move(e));
    return z;
}

// Everything under the root except the (kept) empty .staging folder.
std::vector<std::string> leftovers(const fs::path& root) {
    std::vector<std::string> found;
    // A refused archive may not even have created the root, and iterating over a missing folder
    // would throw.
    if (!fs::exists(root)) return found;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.path() != root / ".staging") found.push_back(e.path().lexically_relative(root).string());
    return found;
}

}  // namespace

TEST(ModArchive, InflateMatchesZlib) {
    // The seed is fixed, so a failing round comes out the same on the next run.
    std::mt19937 rng(58);
    const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
    for (int round = 0; round < 60; ++round) {
        // From incompressible noise to long runs of a few symbols.
        const size_t size = rng() % (round < 50 ? 70000 : 400);
        // One symbol gives nothing but zeros, and a run of 1 draws a new symbol for each byte, so
        // both extremes can occur.
        const unsigned alphabet = 1u + rng() % 256;
        const unsigned run = 1u + rng() % 40;
        std::vector<uint8_t> data(size);
        // A new symbol is drawn where i is a multiple of run, and the bytes between copy the one
        // before. With run = 4 the draws fall on 0, 4, 8 and so on. The test for i keeps data[i -
        // 1] from reaching before the start.
        for (size_t i = 0; i < size; ++i) data[i] = (i % run && i) ? data[i - 1] : uint8_t(rng() % alphabet);
        // Levels 0 to 9 take turns, and the strategy index is the level modulo 5. Level 0 does not
        // compress, which brings stored blocks into the test.
        const int level = round % 10;
        const std::vector<uint8_t> packed = raw_deflate(data, level, strategies[round % 5]);
        std::vector<uint8_t> out;
        // The caller states the unpacked size, and success means that the stream gave exactly that
        // many bytes.
        ASSERT_TRUE(inflate_raw(packed.data(), packed.size(), data.size(), out)) << round;
        ASSERT_EQ(out, data) << round;
        // One byte more or less than declared, and a truncated stream, fail.
        EXPECT_FALSE(inflate_raw(packed.data(), packed.size(), data.size() + 1, out)) << round;
        // With empty data, size() - 1 would wrap round to the largest size_t.
        if (!data.empty()) {
            EXPECT_FALSE(inflate_raw(packed.data(), packed.size(), data.size() - 1, out)) << round;
        }
        if (packed.size() > 1) {
            EXPECT_FALSE(inflate_raw(packed.data(), packed.size() / 2, data.size(), out)) << round;
        }
    }
    // Hostile streams: block type 3, a stored block whose NLEN is wrong, a
    // distance reaching before the output, random bytes (never a crash).
    std::vector<uint8_t> out;
    // The lowest bit of 07 marks the last block and the next two bits are both set, which is the
    // reserved type 3.
    const uint8_t type3[] = {0x07};
    EXPECT_FALSE(inflate_raw(type3, 1, 0, out));
    // The length is 1, so its complement has to be FFFE, stored as FE FF. Here it is zero. The
    // next array differs in these two bytes alone and must be accepted, which shows that the
    // complement caused the refusal.
    const uint8_t bad_nlen[] = {0x01, 0x01, 0x00, 0x00, 0x00, 'x'};
    EXPECT_FALSE(inflate_raw(bad_nlen, sizeof bad_nlen, 1, out));
    const uint8_t good_stored[] = {0x01, 0x01, 0x00, 0xFE, 0xFF, 'x'};
    EXPECT_TRUE(inflate_raw(good_stored, sizeof good_stored, 1, out));
    // Fixed block: length 3 at distance 1 with no output yet.
    const uint8_t far[] = {0x03, 0x02, 0x00};
    // After the three header bits come 0000001, the fixed code for length 3, and five zero bits
    // for distance 1. The output is still empty, so there is no byte to copy from.
    EXPECT_FALSE(inflate_raw(far, sizeof far, 3, out));
    // The result is ignored, since random bytes may happen to form a valid stream. What counts is
    // that each call returns.
    for (int k = 0; k < 2000; ++k) {
        std::vector<uint8_t> junk(1 + rng() % 64);
        for (uint8_t& b : junk) b = uint8_t(rng());
        inflate_raw(junk.data(), junk.size(), rng() % 4096, out);
    }
}

TEST(ModArchive, PythonZipfileArchivesInstall) {
    TempDir root;
    const fs::path archive = root / "pkg.zip";
    const std::string sha = modtest::kAbcSha;
    const std::string text =
        manifest(13, "", "[[feature]]\nid = \"f\"\nname = \"F\"\n[[overlay]]\nfeature = \"f\"\ntarget = \"disc_raw\"\n"
                         "offset = 0\nfile = \"data/abc.bin\"\nsha256 = \"" + sha + "\"\n");
    // The archive path and the manifest come in as arguments, so the manifest needs no quoting
    // inside the script. The entries cover both methods, an explicit folder, a backslash in a name
    // and a link mode. The comment has the greatest length its 16-bit field allows, which puts the
    // end record as far from the end of the file as it can be.
    const std::string script =
        "import sys, zipfile\n"
        "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
        "    z.writestr('manifest.toml', sys.argv[2], compress_type=zipfile.ZIP_DEFLATED)\n"
        "    z.writestr('data/', '')\n"
        "    z.writestr('data/abc.bin', 'abc', compress_type=zipfile.ZIP_STORED)\n"
        "    z.writestr('docs\\\\readme.txt', 'read me ' * 1000, compress_type=zipfile.ZIP_DEFLATED)\n"
        "    link = zipfile.ZipInfo('data/link')\n"
        "    link.external_attr = 0o120777 << 16\n"
        "    z.writestr(link, '/etc/passwd')\n"
        "    z.comment = b'c' * 65535\n";
    const kxtest::RunResult made = kxtest::run_command({"python3", "-c", script, archive.string(), text}, true);
    ASSERT_EQ(made.status, 0) << made.out;

    const fs::path mods = root / "mods";
    ModPackageManager m(mods.string());
    std::string id, version, error;
    ASSERT_TRUE(m.install_package_archive(archive.string(), &id, &version, &error)) << error;
    EXPECT_EQ(id, "pkg");
    EXPECT_EQ(version, "1.0.0");
    const fs::path dir = mods / "installed" / "pkg" / "1.0.0";
    EXPECT_EQ(kxtest::read_text(dir / "data" / "abc.bin"), "abc");
    // Eight characters a thousand times over. That the file is found below docs also shows that
    // the backslash in its name was taken as a folder separator.
    EXPECT_EQ(kxtest::read_text(dir / "docs" / "readme.txt").size(), 8000u);
    // An entry marked as a symbolic link is written as the plain file it is.
    EXPECT_FALSE(fs::is_symlink(dir / "data" / "link"));
    EXPECT_EQ(kxtest::read_text(dir / "data" / "link"), "/etc/passwd");
    const ModPackage& p = m.catalog.at("pkg").at("1.0.0");
    EXPECT_EQ(p.package_dir, dir.string());
    // The overlay's relative path has become a path in the installed folder. One that still
    // pointed into the staging folder would be dead once the installation is over.
    EXPECT_EQ(p.overlays.at(0).file, (dir / "data/abc.bin").string());
    EXPECT_TRUE(fs::is_empty(mods / ".staging"));

    // The same archive again: refused, the first installation untouched.
    ModPackageManager again(mods.string());
    EXPECT_FALSE(again.install_package_archive(archive.string(), &id, &version, &error));
    EXPECT_EQ(error, "package version is already installed");
    // This manager never loaded the catalog, so the refusal came from what is on disk and not from
    // a list in memory.
    EXPECT_TRUE(again.catalog.empty());
    EXPECT_EQ(kxtest::read_text(dir / "data" / "abc.bin"), "abc");
    EXPECT_TRUE(fs::is_empty(mods / ".staging"));
    // The load finds the first installation complete, with a single version under the id.
    ASSERT_TRUE(again.load_package_catalog(&error)) << error;
    EXPECT_EQ(again.catalog.at("pkg").size(), 1u);
}

TEST(ModArchive, HostileArchivesAreRefused) {
    // Puts the name beside a good manifest, so the path is the one thing wrong with the archive.
    const auto named = [](const std::string& name) { return with_manifest({file(name, "x")}); };
    Zip encrypted_last = with_manifest({file("a.bin", "a"), file("b.bin", "b")});
    encrypted_last.entries.back().flags = 1;
    Zip method = with_manifest({file("a.bin", "a")});
    // Neither 0 nor 8, the two methods that the archives above are installed with.
    method.entries.back().method = 12;
    Zip many;
    // One entry over the limit. There is no manifest either, but the expected message is about the
    // directory, so the count is checked first.
    for (int i = 0; i < 4097; ++i) many.entries.push_back(file("f" + std::to_string(i), ""));
    Zip huge = with_manifest({file("a.bin", "a"), file("b.bin", "b")});
    // The claimed sizes add up to one byte past 256 MiB.
    huge.entries[1].uncompressed = 268435457 - int64_t(kManifest.size()) - 1;
    Zip sizes = with_manifest({file("a.bin", "abc")});
    sizes.entries.back().uncompressed = 4;
    Zip crc = with_manifest({file("a.bin", "abc")});
    crc.entries.back().crc = 1;
    Zip truncated_dir = with_manifest({});
    // Far longer than the real directory, so the claimed end lies beyond the end of the file.
    truncated_dir.dir_size = 1000;
    Zip short_dir = with_manifest({});
    // After the one real header the reader looks for a second and meets the signature of the end
    // record.
    short_dir.count = 2;
    Zip nested;
    nested.entries.push_back(file("pkg/manifest.toml", kManifest));
    Zip folder_manifest;
    folder_manifest.entries.push_back(file("manifest.toml/", ""));
    // Both names lead to the same file once the "./" is resolved. The second must fail instead of
    // replacing what the first one wrote.
    Zip twice = with_manifest({file("a.bin", "first"), file("./a.bin", "second")});
    Zip file_then_folder = with_manifest({file("x", "a file"), file("x/y", "below it")});
    Zip local = with_manifest({file("a.bin", "abc")});
    // Offset 3 falls inside the first local header, where no signature begins.
    local.entries.back().local_offset = 3;
    Zip payload = with_manifest({file("a.bin", "abc")});
    payload.entries.back().compressed = 100000;
    // Both sizes are raised together. A difference between them would be caught by the check for
    // stored entries, and the payload's bounds would not be what is tested.
    payload.entries.back().uncompressed = 100000;
    Zip inflate_more = with_manifest({file("a.bin", "abcabcabc", true)});
    // The stream unpacks to nine bytes and ten are claimed. The inflater refuses this itself,
    // before any checksum is compared.
    inflate_more.entries.back().uncompressed = 10;
    Zip bad_version;
    // The version becomes a folder name on installation, so one with parent steps in it has to be
    // refused while the manifest is being read.
    bad_version.entries.push_back(file("manifest.toml", manifest(1, "", "", "pkg", "1.0.0-x/../../../escape")));
    Zip developer;
    developer.entries.push_back(
        file("manifest.toml", manifest(6, "", "[[feature]]\nid = \"d\"\nname = \"D\"\nchannel = \"developer\"\n")));

    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        std::string message;  // "@" stands for the staging folder's manifest path
    } cases[] = {
        {"21 bytes", std::vector<uint8_t>(21, 0), "not a ZIP archive"},
        {"empty archive", Zip{}.build(), "archive root does not contain manifest.toml"},
        {"no end record", std::vector<uint8_t>(100, 'z'), "ZIP end record is missing"},
        {"traversal", named("../x").build(), "unsafe ZIP path: ../x"},
        {"absolute", named("/x").build(), "unsafe ZIP path: /x"},
        {"drive", named("C:x").build(), "unsafe ZIP path: C:x"},
        {"deep traversal", named("a/../../x").build(), "unsafe ZIP path: a/../../x"},
        {"backslash traversal", named("..\\x").build(), "unsafe ZIP path: ../x"},
        {"double slash folder", named("dir//").build(), "unsafe ZIP path: dir//"},
        {"NUL in a name", named(std::string("a\0b", 3)).build(), "unsafe ZIP path: " + std::string("a\0b", 3)},
        {"control byte", named("a\x1b[2Jb").build(), "unsafe ZIP path: a\x1b[2Jb"},
        {"encrypted last entry", encrypted_last.build(), "encrypted ZIP entries are not supported"},
        {"method", method.build(), "ZIP compression method is not supported"},
        {"4097 entries", many.build(), "ZIP central directory is invalid"},
        {"huge claimed sizes", huge.build(), "expanded archive exceeds the size limit"},
        {"stored sizes differ", sizes.build(), "stored ZIP entry has inconsistent size"},
        {"bad CRC", crc.build(), "ZIP entry checksum failed: a.bin"},
        {"directory past the end", truncated_dir.build(), "ZIP central directory is invalid"},
        {"fewer headers than counted", short_dir.build(), "ZIP entry record is invalid"},
        {"manifest in a folder", nested.build(), "archive root does not contain manifest.toml"},
        {"manifest folder", folder_manifest.build(), "archive root does not contain manifest.toml"},
        {"same file twice", twice.build(), "cannot extract archive entry: ./a.bin"},
        {"local header", local.build(), "ZIP local entry is invalid"},
        {"payload past the end", payload.build(), "ZIP entry payload is invalid"},
        {"inflates short", inflate_more.build(), "cannot inflate ZIP entry: a.bin"},
        {"version naming a path", bad_version.build(), "@: invalid semantic version"},
        {"developer only", developer.build(),
         "this package contains only developer-channel features, which are not available in this build"},
    };
    // Each case gets a root of its own, so what one archive leaves behind cannot show up in the
    // check of another.
    for (const auto& c : cases) {
        TempDir root;
        const fs::path archive = root / "a.zip";
        kxtest::write_file(archive, c.bytes);
        const fs::path mods = root / "mods";
        ModPackageManager m(mods.string());
        std::string error;
        EXPECT_FALSE(m.install_package_archive(archive.string(), nullptr, nullptr, &error)) << c.what;
        std::string expected = c.message;
        if (expected[0] == '@') {
            // The staging folder is named after the CRC-32 of the whole archive file, in decimal.
            // The same bytes therefore lead to the same folder.
            const uint32_t crc = uint32_t(::crc32(0, c.bytes.data(), uInt(c.bytes.size())));
            expected = (mods / ".staging" / ("install-" + std::to_string(crc)) / "manifest.toml").string() +
                       expected.substr(1);
        }
        EXPECT_EQ(error, expected) << c.what;
        EXPECT_TRUE(m.catalog.empty()) << c.what;
        // The list leaves out the .staging folder but not what is in it, so an unpacked file that
        // was not cleaned up fails here.
        EXPECT_EQ(leftovers(mods), std::vector<std::string>{}) << c.what;
        for (const std::string& left : leftovers(root.path()))  // nothing beside the archive and the mods root
            EXPECT_TRUE(left == "a.zip" || left == "mods" || left == "mods/.staging") << c.what << ": " << left;
    }

    // A file where a later entry needs a folder.
    TempDir root;
    kxtest::write_file(root / "a.zip", file_then_folder.build());
    ModPackageManager m((root / "mods").string());
    std::string error;
    EXPECT_FALSE(m.install_package_archive((root / "a.zip").string(), nullptr, nullptr, &error));
    // Only the beginning is compared, and the rest of the message is left open. That is why this
    // archive has no row in the table above.
    EXPECT_EQ(error.rfind("cannot create archive parent directory: ", 0), 0u) << error;
    EXPECT_EQ(leftovers(root / "mods"), std::vector<std::string>{});
}

// A staging folder an installation killed part-way left behind holds no
// lock: a retry of the same archive clears it and installs. One whose lock a
// running installation holds blocks, and is left alone.
TEST(ModArchive, StagingLeftByAKilledInstallationDoesNotBlockARetry) {
    TempDir root;
    const std::vector<uint8_t> bytes = with_manifest({}).build();
    kxtest::write_file(root / "a.zip", bytes);
    // Has to be the very name the installer works out for these bytes; under another name the
    // leftover would not be in its way.
    const fs::path staging =
        root / "mods" / ".staging" / ("install-" + std::to_string(uint32_t(::crc32(0, bytes.data(), uInt(bytes.size())))));
    fs::create_directories(staging / "data");
    kxtest::write_text(staging / "data" / "half.bin", "left by a kill");
    std::string error;
    {
        // Held as a running installation holds it.
        const StagingLock busy(staging);
        ModPackageManager m((root / "mods").string());
        EXPECT_FALSE(m.install_package_archive((root / "a.zip").string(), nullptr, nullptr, &error));
        EXPECT_EQ(error, "install staging path already exists; remove " + staging.string());
        // The half-written file is still there, so the refused attempt did not clear a folder that
        // someone else holds.
        EXPECT_EQ(kxtest::read_text(staging / "data" / "half.bin"), "left by a kill");
    }
    // The lock ended with the block above, so the same folder with the same contents now counts as
    // abandoned. Nothing but the lock has changed between the two attempts.
    ModPackageManager m((root / "mods").string());
    EXPECT_TRUE(m.install_package_archive((root / "a.zip").string(), nullptr, nullptr, &error)) << error;
    EXPECT_FALSE(fs::exists(staging));
    EXPECT_TRUE(m.catalog.count("pkg"));
}

// At start-up (the catalog load) abandoned staging folders that are a
// minute old go; a young one, a locked one and what is not ours stay.
TEST(ModArchive, CatalogLoadRemovesAbandonedStaging) {
    TempDir root;
    const fs::path staging = root / "mods" / ".staging";
    for (const char* name : {"install-1", "install-2", "install-3", "other"}) {
        fs::create_directories(staging / name / "sub");
        kxtest::write_text(staging / name / "sub" / "f.bin", "x");
    }
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
    // Set after the files are written, because creating something in a folder renews its time.
    // install-2 is left out and keeps the present time.
    for (const char* name : {"install-1", "install-3", "other"}) fs::last_write_time(staging / name, old);
    // This folder is as old as install-1, so the lock is the one thing that keeps it.
    const StagingLock running(staging / "install-3");
    ModPackageManager m((root / "mods").string());
    std::string error;
    ASSERT_TRUE(m.load_package_catalog(&error)) << error;
    EXPECT_FALSE(fs::exists(staging / "install-1"));
    EXPECT_TRUE(fs::exists(staging / "install-2" / "sub" / "f.bin"));
    EXPECT_TRUE(fs::exists(staging / "install-3" / "sub" / "f.bin"));
    // Old and not locked, this one stays because of its name alone.
    EXPECT_TRUE(fs::exists(staging / "other" / "sub" / "f.bin"));
}
