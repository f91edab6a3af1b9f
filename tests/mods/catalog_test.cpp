// The catalog under a mods root: scan of the shipped and installed folders,
// refusals recorded as problems, the older layout's migration, lookups and
// the whole-file reader's limit.
#include <gtest/gtest.h>

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

#include "mods/package.h"
#include "mods_test_util.h"

using namespace KestrelixV4;
using kxtest::TempDir;
using modtest::manifest;
using modtest::write_package;

namespace fs = std::filesystem;

// One manager loads the same root twice. An empty root is a success with nothing in it, and the
// second load has to pick up the packages written in between, so each call reads the disk anew.
TEST(ModCatalog, EmptyRootAndScan) {
    TempDir root;
    ModPackageManager m(root.path().string());
    EXPECT_TRUE(m.load_package_catalog());
    EXPECT_TRUE(m.catalog.empty());
    EXPECT_TRUE(m.catalog_problems.empty());

    // Version 1.0.0 of foo lies in both folders, and the installed copy takes the entry: source 1
    // with overrides_shipped set. Version 2.0.0 is installed only, yet it carries the flag too,
    // because the flag goes by package id and not by version.
    write_package(root / "bundled", "foo", "1.0.0", manifest(1, "", "", "foo", "1.0.0"));
    write_package(root / "installed", "foo", "1.0.0", manifest(1, "", "", "foo", "1.0.0"));
    write_package(root / "installed", "foo", "2.0.0", manifest(1, "", "", "foo", "2.0.0"));
    write_package(root / "bundled", "bar", "1.0.0", manifest(1, "", "", "bar", "1.0.0"));
    // The folder says 1.0.0 and the manifest 1.0.1. Such a package is refused as a whole, so it
    // cannot be listed under either version.
    const fs::path wrong = write_package(root / "installed", "baz", "1.0.0", manifest(1, "", "", "baz", "1.0.1"));
    const fs::path bad = write_package(root / "installed", "qux", "1.0.0", manifest(14, "", "", "qux", "1.0.0"));
    // Only developer features: left out silently.
    write_package(root / "installed", "dev", "1.0.0",
                  manifest(6, "", "[[feature]]\nid = \"d\"\nname = \"D\"\nchannel = \"developer\"\n", "dev", "1.0.0"));
    fs::create_directories(root / "installed" / "empty" / "1.0.0");  // no manifest: skipped silently

    ASSERT_TRUE(m.load_package_catalog());
    // Only foo and bar remain: baz and qux end up as problems, while dev and empty show up in
    // neither list.
    ASSERT_EQ(m.catalog.size(), 2u);
    const auto& foo = m.catalog.at("foo");
    EXPECT_EQ(foo.at("1.0.0").source, 1);
    EXPECT_TRUE(foo.at("1.0.0").overrides_shipped);
    EXPECT_TRUE(foo.at("2.0.0").overrides_shipped);
    EXPECT_EQ(m.catalog.at("bar").at("1.0.0").source, 0);
    ASSERT_EQ(m.catalog_problems.size(), 2u);
    // Sorting makes the indexes below independent of the order of the folder walk: both paths
    // agree up to "installed", then baz comes before qux.
    std::sort(m.catalog_problems.begin(), m.catalog_problems.end());
    EXPECT_EQ(m.catalog_problems[0], wrong.string() + ": package path does not match manifest id/version");
    EXPECT_EQ(m.catalog_problems[1], bad.string() + ": unsupported format_version");
}

// An installed package whose manifest is a FIFO is a catalog problem, found
// at once; the other packages load.
TEST(ModCatalog, AFifoManifestIsRefused) {
    TempDir root;
    write_package(root / "installed", "foo", "1.0.0", manifest(1, "", "", "foo", "1.0.0"));
    fs::create_directories(root / "installed" / "bar" / "1.0.0");
    const fs::path fifo = root / "installed" / "bar" / "1.0.0" / "manifest.toml";
    // A plain open of a FIFO for reading blocks until a writer appears, and there is none here. A
    // reader that opened first and looked at the type later would hang this test instead of
    // failing it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ModPackageManager m(root.path().string());
    ASSERT_TRUE(m.load_package_catalog());
    EXPECT_EQ(m.catalog.size(), 1u);
    ASSERT_EQ(m.catalog_problems.size(), 1u);
    // The path appears twice because the catalog puts it before the reader's message, which names
    // the file itself.
    EXPECT_EQ(m.catalog_problems[0], fifo.string() + ": cannot read " + fifo.string() +
                                         ": is not a regular file (a FIFO, device or socket)");
}

TEST(ModCatalog, LookupPicksTheHighestVersion) {
    TempDir root;
    // Plain text order would pick wrongly here: "1.9.0" sorts after "1.10.0" as text, and so does
    // "1.10.0-beta". The numbers have to be compared as numbers, 10 above 9, and a pre-release
    // ranks below its release.
    for (const char* v : {"1.10.0", "1.9.0", "1.10.0-beta"})
        write_package(root / "installed", "foo", v, manifest(1, "", "", "foo", v));
    ModPackageManager m(root.path().string());
    ASSERT_TRUE(m.load_package_catalog());
    // The test sets no version in this selection, which leaves the choice to the lookup.
    ModSelection s;
    ASSERT_NE(m.catalog_lookup("foo", s), nullptr);
    EXPECT_EQ(m.catalog_lookup("foo", s)->version, "1.10.0");
    s.version = "1.9.0";
    EXPECT_EQ(m.catalog_lookup("foo", s)->version, "1.9.0");
    // A chosen version must match a catalog key exactly. "1.9" is neither completed to 1.9.0 nor
    // replaced by the highest version; the answer is null.
    s.version = "1.9";
    EXPECT_EQ(m.catalog_lookup("foo", s), nullptr);
    EXPECT_EQ(m.catalog_lookup("bar", ModSelection{}), nullptr);

    // The selection is stored only to show that a new root drops it together with the catalog.
    m.selections["foo"] = s;
    m.set_mods_root((root / "other").string());
    EXPECT_TRUE(m.catalog.empty());
    EXPECT_TRUE(m.selections.empty());
}

TEST(ModCatalog, OlderLayoutMigrates) {
    TempDir root;
    write_package(root / "packages", "foo", "1.0.0", manifest(1, "", "", "foo", "1.0.0"));
    write_package(root / "packages", "foo", "2.0.0", manifest(1, "", "", "foo", "2.0.0"));
    // Both copies of 2.0.0 have the same manifest, so this extra file tells them apart. Its
    // absence under "installed" proves that the old copy neither replaced the present one nor was
    // merged into it.
    kxtest::write_text(root / "packages" / "foo" / "2.0.0" / "payload.bin", "old");
    write_package(root / "installed", "foo", "2.0.0", manifest(1, "", "", "foo", "2.0.0"));
    ModPackageManager m(root.path().string());
    ASSERT_TRUE(m.load_package_catalog());
    EXPECT_TRUE(m.catalog_problems.empty());
    // The old folder goes even though its 2.0.0 was not taken over: a version already in place
    // does not count as a failed move.
    EXPECT_FALSE(fs::exists(root / "packages"));
    EXPECT_TRUE(fs::exists(root / "installed" / "foo" / "1.0.0" / "manifest.toml"));
    // The copy already in place wins.
    EXPECT_FALSE(fs::exists(root / "installed" / "foo" / "2.0.0" / "payload.bin"));
    EXPECT_EQ(m.catalog.at("foo").size(), 2u);
}

TEST(ModCatalog, FailedMigrationKeepsTheOldFolder) {
    TempDir root;
    write_package(root / "packages", "foo", "1.0.0", manifest(1, "", "", "foo", "1.0.0"));
    // A plain file at this path keeps folders from being created below it, whatever rights the
    // test runs with.
    kxtest::write_text(root / "installed", "a file where the folder should be");
    ModPackageManager m(root.path().string());
    m.load_package_catalog();
    ASSERT_EQ(m.catalog_problems.size(), 1u);
    EXPECT_EQ(m.catalog_problems[0], (root / "packages").string() + ": could not migrate 1 package version(s) to " +
                                         (root / "installed").string() + "; the old catalog was left in place");
    EXPECT_TRUE(fs::exists(root / "packages" / "foo" / "1.0.0" / "manifest.toml"));
}

TEST(ModCatalog, WholeFileReaderLimit) {
    TempDir dir;
    const fs::path big = dir / "big.bin";
    kxtest::write_text(big, "");
    // The limit is 256 * 1024 * 1024 = 268435456 bytes and is inclusive: this size is read, one
    // byte more is refused.
    fs::resize_file(big, 268435456);  // sparse: costs no disk
    std::vector<uint8_t> bytes;
    std::string error;
    EXPECT_TRUE(ModPackageManager::read_archive_file(big.string(), bytes, &error)) << error;
    EXPECT_EQ(bytes.size(), 268435456u);
    bytes = {};
    fs::resize_file(big, 268435457);
    EXPECT_FALSE(ModPackageManager::read_archive_file(big.string(), bytes, &error));
    EXPECT_EQ(error, "archive is too large");
    EXPECT_FALSE(ModPackageManager::read_archive_file((dir / "none").string(), bytes, &error));
    EXPECT_EQ(error, "cannot open " + (dir / "none").string());
    EXPECT_EQ(ModPackageManager::sha256_hex({'a', 'b', 'c'}), modtest::kAbcSha);
}
