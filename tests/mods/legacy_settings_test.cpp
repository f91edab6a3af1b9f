// The one-time migration of the older [video]/[audio] enhancement keys into
// feature selections of the shipped enhancement packages.
#include <gtest/gtest.h>

#include "mods/package.h"
#include "mods_test_util.h"

using namespace KestrelixV4;
using kxtest::TempDir;

namespace fs = std::filesystem;

namespace {

// Small packages are written as TOML text, loaded into a catalog, and then old settings are
// migrated against it. choice and package build the manifests, where the first value of a choice
// becomes its default, so the list may not be empty. Shipped holds the manager, whose selections
// carry over from one migrate call to the next. The tests read the outcome from those selections
// and from state.toml.
std::string choice(const std::string& feature, const std::string& id, std::initializer_list<const char*> values) {
    std::string t = "[[option]]\nfeature = \"" + feature + "\"\nid = \"" + id + "\"\nlabel = \"L\"\ntype = \"choice\"\n"
                    "default = \"" + *values.begin() + "\"\n";
    for (const char* v : values) t += "[[option.choice]]\nvalue = \"" + std::string(v) + "\"\nlabel = \"V\"\n";
    return t;
}

// The feature id here must equal the one passed to choice, because an option names its feature by
// id.
std::string package(const std::string& id, const std::string& feature, const std::string& options) {
    return modtest::manifest(1, "", "[[feature]]\nid = \"" + feature + "\"\nname = \"F\"\n" + options, id);
}

struct Shipped {
    // Declared before m, since the manager is constructed from this directory's path.
    TempDir root;
    ModPackageManager m;
    // The packages must be on disk before the catalog is loaded. The set leaves out one
    // enhancement package on purpose of the not-installed check in the first test.
    Shipped() : m(root.path().string()) {
        const fs::path b = root / "bundled";
        modtest::write_package(b, "psx.enhancement.image-filtering", "1.0.0",
                               package("psx.enhancement.image-filtering", "image-filtering",
                                       choice("image-filtering", "dithering", {"native", "fine", "off"}) +
                                           choice("image-filtering", "smoothing", {"sharp", "smooth"})));
        modtest::write_package(
            b, "psx.enhancement.crt-filter", "1.0.0",
            package("psx.enhancement.crt-filter", "crt-filter",
                    choice("crt-filter", "scanlines", {"on", "off"}) +
                        "[[option]]\nfeature = \"crt-filter\"\nid = \"scanline_strength\"\nlabel = \"S\"\ntype = \"integer\"\n"
                        "min = 1\nmax = 100\ndefault = 50\n"));
        modtest::write_package(b, "psx.enhancement.internal-resolution", "1.0.0",
                               package("psx.enhancement.internal-resolution", "internal-resolution",
                                       choice("internal-resolution", "resolution", {"1x", "2x", "4x"})));
        modtest::write_package(b, "psx.enhancement.enhanced-audio", "1.0.0",
                               package("psx.enhancement.enhanced-audio", "enhanced-audio", ""));
        EXPECT_TRUE(m.load_package_catalog());
    }
    // Overwrites settings.toml completely but keeps the manager, so a second call sees the new
    // keys together with the selections made earlier.
    bool migrate(const std::string& settings, std::string* error = nullptr) {
        kxtest::write_text(root / "settings.toml", settings);
        return migrate_legacy_settings(m, (root / "settings.toml").string(), error);
    }
    // Gives null when either the package or the feature has no selection. The pointer leads into
    // m.selections, so look it up again after a migration.
    const ModFeatureSelection* feature(const std::string& p, const std::string& f) {
        const auto s = m.selections.find(p);
        if (s == m.selections.end()) return nullptr;
        const auto at = s->second.features.find(f);
        return at == s->second.features.end() ? nullptr : &at->second;
    }
};

}  // namespace

TEST(ModLegacySettings, KeysBecomeFeatureSelections) {
    Shipped s;
    std::string error;
    ASSERT_TRUE(s.migrate("[video]\ndithering = \"scaled\"\nantialiasing = true\nsupersampling = 4\n"
                          "scanlines = true\nscanline_strength = 0\n[audio]\nspu_hq = false\n",
                          &error))
        << error;
    const ModFeatureSelection* f = s.feature("psx.enhancement.image-filtering", "image-filtering");
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(f->enabled);
    // "scaled" is not a value of the new option and becomes "native"; antialiasing = true becomes
    // "smooth".
    EXPECT_EQ(f->values, (std::map<std::string, std::string>{{"dithering", "native"}, {"smoothing", "smooth"}}));
    f = s.feature("psx.enhancement.internal-resolution", "internal-resolution");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->values.at("resolution"), "4x");
    f = s.feature("psx.enhancement.crt-filter", "crt-filter");
    ASSERT_NE(f, nullptr);
    // A strength of 0 means no scanlines: it overrides scanlines = true, and the stored number is
    // raised to 1, the option's minimum.
    EXPECT_EQ(f->values, (std::map<std::string, std::string>{{"scanlines", "off"}, {"scanline_strength", "1"}}));
    f = s.feature("psx.enhancement.enhanced-audio", "enhanced-audio");
    ASSERT_NE(f, nullptr);
    // A false key still yields a selection, recorded as disabled rather than left out.
    EXPECT_FALSE(f->enabled);
    EXPECT_EQ(s.feature("psx.enhancement.pgxp", "pgxp"), nullptr);  // not installed: skipped
    EXPECT_NE(kxtest::read_text(s.root / "state.toml").find("\"resolution\" = \"4x\""), std::string::npos);

    // A second run changes nothing, even with other keys.
    ASSERT_TRUE(s.migrate("[video]\ndithering = \"off\"\n"));
    // "off" is a valid choice, so a migration that ran again would have replaced "native".
    EXPECT_EQ(s.feature("psx.enhancement.image-filtering", "image-filtering")->values.at("dithering"), "native");
}

TEST(ModLegacySettings, NothingToDoAndFailures) {
    Shipped s;
    EXPECT_TRUE(migrate_legacy_settings(s.m, (s.root / "absent.toml").string()));
    std::string why;
    ASSERT_TRUE(s.migrate("[video]\ndithering = \"dots\"\n", &why)) << why;  // no listed text: nothing set
    EXPECT_TRUE(s.m.selections.empty());
    // With nothing set, no state is written. The next call on this manager still reads its
    // settings, as its error shows.
    EXPECT_FALSE(fs::exists(s.root / "state.toml"));

    std::string error;
    EXPECT_FALSE(s.migrate("[video]\nantialiasing = true\nscanline_strength = \"half\"\n", &error));
    EXPECT_EQ(error, "legacy video settings: scanline_strength is not a number: half");
    // antialiasing was valid on its own, yet nothing of it is kept: one bad key discards the whole
    // migration.
    EXPECT_TRUE(s.m.selections.empty());
    EXPECT_FALSE(s.migrate("[video\n", &error));
    // The rest of the text comes from the TOML parser, so just the prefix is compared.
    EXPECT_EQ(error.rfind("legacy video settings: ", 0), 0u);
}
