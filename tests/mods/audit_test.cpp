// The plugin audit's scan: manifests found below the folders, declared ids
// once each in byte order, and the problems that turn the verdict to FAIL.
#include <gtest/gtest.h>

#include <functional>

#include "host/neighbours.h"
#include "mods_test_util.h"

using kxtest::TempDir;
using modtest::manifest;

namespace fs = std::filesystem;

TEST(ModPluginAudit, ScansFoldersForManifests) {
    TempDir root;
    const std::string plugins = "[[feature]]\nid = \"f\"\nname = \"F\"\n[[plugin]]\nfeature = \"f\"\nid = \"psx.b\"\n"
                                "[[plugin]]\nfeature = \"f\"\nid = \"psx.a\"\n";
    modtest::write_package(root / "one", "a", "1.0.0", manifest(5, "", plugins, "a"));
    modtest::write_package(root / "one" / "deeper", "b", "1.0.0", manifest(5, "", plugins, "b"));
    const fs::path bad = modtest::write_package(root / "one", "c", "1.0.0", manifest(14, "", "", "c"));
    fs::create_directories(root / "one" / "x" / "manifest.toml");  // a folder of that name is not read
    fs::create_directories(root / "one" / "y");
    kxtest::write_text(root / "one" / "y" / "Manifest.toml", "not read");
    // A link to a folder is not followed, a link to a manifest is read.
    fs::create_symlink(root / "one" / "a", root / "one" / "link-dir");
    modtest::write_package(root / "elsewhere", "d", "1.0.0", manifest(5, "", plugins, "d"));
    fs::create_directories(root / "two");
    fs::create_symlink(root / "elsewhere" / "d" / "1.0.0" / "manifest.toml", root / "two" / "manifest.toml");
    kxtest::write_text(root / "file", "x");
    fs::create_symlink(root / "nowhere", root / "one" / "dangling");
    fs::create_directories(root / "one" / "z");
    fs::create_symlink(root / "nowhere", root / "one" / "z" / "manifest.toml");

    ModScanResult r;
    scan_mod_packages(r, {(root / "one").string(), (root / "two").string(), (root / "file").string(),
                          (root / "absent").string()});
    EXPECT_EQ(r.manifests, 3u);
    EXPECT_EQ(r.declared_ids, (std::vector<std::string>{"psx.a", "psx.b"}));
    ASSERT_EQ(r.manifest_errors.size(), 3u);
    EXPECT_EQ(r.manifest_errors[0], bad.string() + ": unsupported format_version");
    EXPECT_EQ(r.manifest_errors[1], (root / "file").string() + ": not a directory");
    EXPECT_EQ(r.manifest_errors[2], (root / "absent").string() + ": not a directory");

    scan_mod_packages(r, {});
    EXPECT_EQ(r.manifests, 0u);
    EXPECT_TRUE(r.declared_ids.empty());
    EXPECT_TRUE(r.manifest_errors.empty());
}

TEST(ModPluginAudit, AWalkThatStopsIsAProblem) {
    // Entries named manifest.toml whose type cannot be read stop the walk of
    // their folder: the folder is named with the system's message, the
    // manifests read before still count, and the next folder is walked.
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
    };
    const Case cases[] = {
        {"through a file", [](const fs::path& d) {
             kxtest::write_text(d / "plain", "x");
             fs::create_symlink(d / "plain" / "x", d / "manifest.toml");
         }},
        {"a link loop", [](const fs::path& d) {
             fs::create_symlink(d / "manifest.toml", d / "loop");
             fs::create_symlink(d / "loop", d / "manifest.toml");
         }},
    };
    const std::string plugins = "[[feature]]\nid = \"f\"\nname = \"F\"\n[[plugin]]\nfeature = \"f\"\nid = \"psx.a\"\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root;
        fs::create_directories(root / "bad" / "sub");
        c.make(root / "bad" / "sub");
        modtest::write_package(root / "good", "a", "1.0.0", manifest(5, "", plugins, "a"));
        ModScanResult r;
        scan_mod_packages(r, {(root / "bad").string(), (root / "good").string()});
        ASSERT_EQ(r.manifest_errors.size(), 1u);
        EXPECT_EQ(r.manifest_errors[0].rfind((root / "bad").string() + ": ", 0), 0u) << r.manifest_errors[0];
        EXPECT_GT(r.manifest_errors[0].size(), (root / "bad").string().size() + 2);
        EXPECT_EQ(r.manifests, 1u);
        EXPECT_EQ(r.declared_ids, (std::vector<std::string>{"psx.a"}));
    }
}
