// state.toml: what the writer writes, what the reader accepts and refuses,
// and that an unreadable file is kept aside rather than replaced.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "mods/package.h"
#include "mods_test_util.h"

using namespace KestrelixV4;
using kxtest::TempDir;
using modtest::manifest;
using modtest::write_package;

namespace fs = std::filesystem;

namespace {

// The three features differ in one respect each: a is on by default, b is marked quick, and c has
// neither. The tests use them to see which default applies.
const std::string kThreeFeatures = "[[feature]]\nid = \"a\"\nname = \"A\"\ndefault_enabled = true\n"
                                   "[[feature]]\nid = \"b\"\nname = \"B\"\nquick = true\n"
                                   "[[feature]]\nid = \"c\"\nname = \"C\"\n";

// Writes the text as a state file, expects the read to fail, and returns the message without the
// leading file path, so the table of refusals can compare plain messages. The path prefix is
// checked here once for all callers.
std::string read_state_error(const std::string& text) {
    TempDir root;
    kxtest::write_text(root / "state.toml", text);
    ModPackageManager m(root.path().string());
    std::string error;
    EXPECT_FALSE(m.read_mod_state(&error)) << text;
    const std::string prefix = (root / "state.toml").string() + ": ";
    EXPECT_EQ(error.rfind(prefix, 0), 0u) << error;
    // An EXPECT failure does not stop the function, so the error may be shorter than the prefix.
    // The min keeps substr from throwing in that case.
    return error.substr(std::min(error.size(), prefix.size()));
}

}  // namespace

// Pins the file byte for byte and then reads it back. A change in order, spacing or escaping fails
// the first half even if the reader would still accept it.
TEST(ModState, WritesTheDocumentedText) {
    TempDir root;
    write_package(root / "installed", "legacy-pkg", "1.0.0", manifest(1, "", "", "legacy-pkg", "1.0.0"));
    write_package(root / "installed", "multi", "1.0.0", manifest(1, "", kThreeFeatures, "multi", "1.0.0"));
    ModPackageManager m(root.path().string());
    // The writer needs the catalog to know that multi has features and which of them are on by
    // default.
    ASSERT_TRUE(m.load_package_catalog());
    m.quick_mods["multi/b"] = false;
    m.sources["disc.src"] = "/games/a \"b\".bin";
    ModSelection& legacy = m.selections["legacy-pkg"];
    legacy.enabled = true;
    legacy.values["o.x"] = "line\nbreak\x01";
    ModSelection& multi = m.selections["multi"];
    multi.version = "1.0.0";
    // Package-level values have no meaning for a package with features. The expected text has no
    // values table for multi, and the map is empty after reading back.
    multi.values["ignored"] = "1";
    multi.features["a"].values["speed"] = "3";  // not explicit: written with a's default
    multi.features["c"].enabled = false;
    multi.features["c"].explicit_choice = true;
    multi.features["c"].resources["tex"] = "C:\\tex";
    std::string error;
    ASSERT_TRUE(m.write_mod_state(&error)) << error;
    // Feature b has no entry in the selection, so no feature table is written for it; it shows up
    // only under quick_mods. The tables follow the key order of the maps.
    EXPECT_EQ(kxtest::read_text(root / "state.toml"),
              "format_version = 2\n"
              "\n[quick_mods]\n\"multi/b\" = false\n"
              "\n[sources]\n\"disc.src\" = \"/games/a \\\"b\\\".bin\"\n"
              "\n[[package]]\nid = \"legacy-pkg\"\nenabled = true\n[package.values]\n\"o.x\" = \"line\\nbreak\\u0001\"\n"
              "\n[[package]]\nid = \"multi\"\nversion = \"1.0.0\"\n"
              "\n[[feature]]\npackage_id = \"multi\"\nid = \"a\"\nenabled = true\n[feature.values]\n\"speed\" = \"3\"\n"
              "\n[[feature]]\npackage_id = \"multi\"\nid = \"c\"\nenabled = false\n[feature.resources]\n\"tex\" = \"C:\\\\tex\"\n");
    // The temporary file must not be left behind once the state has been saved.
    EXPECT_FALSE(fs::exists(root / "state.toml.tmp"));

    // Read back: the same maps, every feature entry explicit.
    ModPackageManager back(root.path().string());
    // Copying the catalog gives the second manager the same packages without another scan of the
    // folders.
    back.catalog = m.catalog;
    ASSERT_TRUE(back.read_mod_state(&error)) << error;
    EXPECT_EQ(back.quick_mods, m.quick_mods);
    EXPECT_EQ(back.sources, m.sources);
    EXPECT_TRUE(back.selections["legacy-pkg"].enabled);
    EXPECT_EQ(back.selections["legacy-pkg"].values.at("o.x"), "line\nbreak\x01");
    // The file has no enabled line for multi, because its switches belong to its features. A
    // missing line reads as false.
    EXPECT_FALSE(back.selections["multi"].enabled);
    EXPECT_TRUE(back.selections["multi"].values.empty());
    EXPECT_TRUE(back.selections["multi"].features["a"].enabled);
    // The round trip is not neutral here: a was written with its default and comes back as an
    // explicit choice.
    EXPECT_TRUE(back.selections["multi"].features["a"].explicit_choice);
    EXPECT_EQ(back.selections["multi"].features["c"].resources.at("tex"), "C:\\tex");
}

TEST(ModState, ReaderRules) {
    TempDir root;
    ModPackageManager m(root.path().string());
    EXPECT_TRUE(m.read_mod_state());  // no file: empty selection
    // Format 1 is still read, but its feature tables are ignored. The quick mod entry with a text
    // value is skipped without an error, and integer and boolean option values are turned into
    // text.
    kxtest::write_text(root / "state.toml",
                       "format_version = 1\n[quick_mods]\n\"a/b\" = true\n\"x\" = \"yes\"\n"
                       "[[feature]]\npackage_id = \"p\"\nid = \"f\"\nenabled = true\n"
                       "[[package]]\nid = \"foo-bar_1.2\"\nvalues = { a = 1, b = true, c = \"t\" }\n");
    std::string error;
    ASSERT_TRUE(m.read_mod_state(&error)) << error;
    EXPECT_EQ(m.quick_mods.size(), 1u);
    EXPECT_EQ(m.selections.size(), 1u);  // format 1 ignores features
    const ModSelection& s = m.selections["foo-bar_1.2"];
    EXPECT_FALSE(s.enabled);
    EXPECT_TRUE(s.version.empty());
    EXPECT_EQ(s.values, (std::map<std::string, std::string>{{"a", "1"}, {"b", "true"}, {"c", "t"}}));

    // The feature table comes before the package table of the same id. Both must end up in one
    // entry, so reading the package may not wipe the features already stored, or the other way
    // round.
    kxtest::write_text(root / "state.toml", "format_version = 2\n[[feature]]\npackage_id = \"p\"\nid = \"f\"\nenabled = true\n"
                                            "[[package]]\nid = \"p\"\nenabled = true\n");
    ASSERT_TRUE(m.read_mod_state(&error)) << error;
    EXPECT_TRUE(m.selections["p"].enabled);
    EXPECT_TRUE(m.selections["p"].features["f"].enabled);

    // Every row is well-formed TOML, so the refusal comes from the reader's own rules and not from
    // the parser. Ids must be lower case, must not begin with a dot and may have at most 96
    // characters. A decimal such as 1.5 does not count as a scalar value here.
    const struct {
        std::string text, message;
    } refusals[] = {
        {"format_version = 3\n", "unsupported state format_version"},
        {"format_version = 2\n[[package]]\nid = \"Foo\"\n", "invalid state package id"},
        {"format_version = 2\n[[package]]\nid = \".foo\"\n", "invalid state package id"},
        {"format_version = 2\n[[package]]\nid = \"" + std::string(97, 'a') + "\"\n", "invalid state package id"},
        {"format_version = 2\n[[package]]\nid = \"p\"\nvalues = { a = 1.5 }\n", "state option values must be scalar"},
        {"format_version = 2\n[[feature]]\npackage_id = \"p\"\nid = \"f\"\nenabled = true\nvalues = { a = [1] }\n",
         "state feature option values must be scalar"},
        {"format_version = 2\n[[feature]]\npackage_id = \"P\"\nid = \"f\"\nenabled = true\n", "invalid state feature identity"},
        {"format_version = 2\n[[feature]]\npackage_id = \"p\"\nid = \"f\"\nenabled = true\nresources = { \"A\" = \"x\" }\n",
         "invalid state feature resource id"},
        {"format_version = 2\n[[feature]]\npackage_id = \"p\"\nid = \"f\"\nenabled = true\nresources = { a = 1 }\n",
         "state feature resource paths must be strings"},
        {"format_version = 2\n[sources]\nx = 1\n", "invalid shared source binding"},
    };
    for (const auto& r : refusals) EXPECT_EQ(read_state_error(r.text), r.message) << r.text;
    // A file without a format version is refused as well. Only the field name is looked for, not
    // the full wording.
    EXPECT_NE(read_state_error("[sources]\n").find("format_version"), std::string::npos);
}

TEST(ModState, UnreadableFileIsKeptAside) {
    TempDir root;
    // The text parses as TOML but holds a value the reader refuses, so the player's file would be
    // lost if the next save simply replaced it.
    kxtest::write_text(root / "state.toml", "format_version = 2\n[[package]]\nid = \"p\"\nvalues = { a = 1.5 }\n");
    ModPackageManager m(root.path().string());
    EXPECT_FALSE(m.read_mod_state());
    // Drops whatever the failed read may have left, so the write below starts from a known
    // selection.
    m.selections.clear();
    m.selections["q"].enabled = true;
    // The manager remembers the failed read. Its next write first moves the old file to
    // state.toml.bad, with its content unchanged.
    ASSERT_TRUE(m.write_mod_state());
    EXPECT_EQ(kxtest::read_text(root / "state.toml.bad"),
              "format_version = 2\n[[package]]\nid = \"p\"\nvalues = { a = 1.5 }\n");
    // Only once: later writes replace the new file as usual.
    ASSERT_TRUE(m.write_mod_state());
    // Setting the file aside a second time would need another name. Its absence shows that the
    // first write ended that condition.
    EXPECT_FALSE(fs::exists(root / "state.toml.bad.1"));
    EXPECT_TRUE(m.read_mod_state());
}

// A FIFO in the file's place is refused at once, never waited on.
TEST(ModState, AFifoInPlaceOfTheFileIsRefused) {
    TempDir root;
    ASSERT_EQ(::mkfifo((root / "state.toml").c_str(), 0600), 0);
    ModPackageManager m(root.path().string());
    std::string error;
    EXPECT_FALSE(m.read_mod_state(&error));
    EXPECT_NE(error.find("cannot open file: is not a regular file (a FIFO, device or socket)"), std::string::npos)
        << error;
}

TEST(ModState, QuickMods) {
    TempDir root;
    write_package(root / "installed", "multi", "1.0.0", manifest(1, "", kThreeFeatures, "multi", "1.0.0"));
    ModPackageManager m(root.path().string());
    ASSERT_TRUE(m.load_package_catalog());
    // Nothing is stored yet, so the manifest decides: b is marked quick. Feature a is on by
    // default but not marked quick, and that does not make it a quick mod.
    EXPECT_TRUE(m.quick_mod_enabled("multi", "b"));
    EXPECT_FALSE(m.quick_mod_enabled("multi", "a"));
    std::string error;
    EXPECT_FALSE(m.set_quick_mod("multi", "zz", true, &error));
    EXPECT_EQ(error, "unknown feature: multi/zz");
    // An unknown feature is refused before anything is saved, so no state file appears.
    EXPECT_FALSE(fs::exists(root / "state.toml"));
    ASSERT_TRUE(m.set_quick_mod("multi", "b", false, &error)) << error;
    EXPECT_FALSE(m.quick_mod_enabled("multi", "b"));
    // The setter saves the state itself; no separate write call is needed.
    EXPECT_NE(kxtest::read_text(root / "state.toml").find("\"multi/b\" = false"), std::string::npos);

    // A write that fails restores the map.
    fs::remove(root / "state.toml");
    // A directory in place of the temporary file makes the write fail. The folder inside keeps it
    // from being removed as an empty directory.
    fs::create_directories(root / "state.toml.tmp" / "blocker");
    EXPECT_FALSE(m.set_quick_mod("multi", "a", true, &error));
    EXPECT_EQ(error, "cannot write " + (root / "state.toml.tmp").string());
    // The change is taken back when saving fails, so the manager does not show a setting that the
    // next start would not find.
    EXPECT_FALSE(m.quick_mod_enabled("multi", "a"));
}

// A resource path an older start kept relative to the folder it was started
// from: read back as the file beside the program it named (the longest tail
// of it found under the mods root's parent), absolute from then on.
TEST(ModState, RelativeResourcePathsOfOlderStartsAreFoundBesideTheProgram) {
    TempDir dir;
    // The stored path would resolve from a folder directly below dir. From home/deep it leads to
    // home/kx/build, which does not exist, so the working folder cannot help and the search beside
    // the program has to.
    const fs::path program = dir / "kx" / "build", elsewhere = dir / "home" / "deep";
    fs::create_directories(program / "assets" / "shaders");
    fs::create_directories(program / "mods");
    fs::create_directories(elsewhere);
    kxtest::write_text(program / "assets" / "shaders" / "vivid.pfx", "pfx 1\n");
    kxtest::write_text(program / "mods" / "state.toml",
                       "format_version = 2\n[sources]\n\"look.src\" = \"../kx/build/assets/shaders/vivid.pfx\"\n"
                       "[[feature]]\npackage_id = \"pkg\"\nid = \"f\"\nenabled = true\n"
                       "[feature.resources]\nshader = \"../kx/build/assets/shaders/vivid.pfx\"\n"
                       "gone = \"no/such/file.pfx\"\n");
    kxtest::ScopedCwd cwd(elsewhere);
    // The mods root's parent is kx/build. Below it, the tails beginning with kx and with build
    // find nothing, while "assets/shaders/vivid.pfx" does.
    ModPackageManager m((program / "mods").string());
    std::string error;
    ASSERT_TRUE(m.read_mod_state(&error)) << error;
    const std::string vivid = (program / "assets" / "shaders" / "vivid.pfx").string();
    // Shared sources get the same treatment as the resource paths of features.
    EXPECT_EQ(m.sources["look.src"], vivid);
    EXPECT_EQ(m.selections["pkg"].features["f"].resources["shader"], vivid);
    // When no tail of the path exists, the text is kept as it was and the read still succeeds.
    EXPECT_EQ(m.selections["pkg"].features["f"].resources["gone"], "no/such/file.pfx");
}
