// The selection operations, the constraint passes and the requirement
// closure, on packages built in memory (and package folders in temporary
// directories where files matter).
#include <gtest/gtest.h>

#include "mods/selection/selection.h"
#include "mods_test_util.h"
#include "package_builders.h"

using namespace KestrelixV4;
using kxtest::TempDir;

namespace fs = std::filesystem;


using namespace modbuild;

// The cases share one manager and run in order, so a refusal that left something behind could
// disturb a later row. The error texts are compared whole, which makes their exact wording part of
// what callers may rely on.
TEST(ModSelectionOps, PackageLevelRefusals) {
    ModPackageManager m;
    // Three package shapes are needed: feat has a feature and no options, old has no feature but
    // an option filed under the name "legacy", and fo has both. Whether a package lists features
    // decides which of the operations below accept it.
    install(m, make_package("feat", "1.0.0", {feature("a")}));
    ModPackage legacy = make_package("old", "1.0.0", {});
    legacy.options.push_back(int_option("legacy", "n", "1"));
    install(m, legacy);
    ModPackage feat_opt = make_package("fo", "1.0.0", {feature("a")});
    feat_opt.options.push_back(int_option("a", "n", "1"));
    install(m, feat_opt);

    // Each lambda captures m by reference and takes only the error pointer, so operations with
    // different signatures fit one table. The row name is printed on failure because the loop
    // would otherwise not tell which case broke.
    const struct {
        const char* what;
        std::function<bool(std::string*)> op;
        const char* message;
    } cases[] = {
        {"enable missing", [&](std::string* e) { return enable_mod_package(m, "nope", true, e); },
         "package is not installed"},
        {"enable feature-style", [&](std::string* e) { return enable_mod_package(m, "feat", true, e); },
         "feature-style packages must be enabled per feature"},
        {"version of another id", [&](std::string* e) { return select_package_version(m, "feat", "2.0.0", e); },
         "package version is not installed"},
        {"empty version", [&](std::string* e) { return select_package_version(m, "feat", "", e); },
         "package version is not installed"},
        {"feature-style option", [&](std::string* e) { return set_package_option(m, "fo", "n", "2", e); },
         "feature-style package options must name a feature"},
        {"unknown option", [&](std::string* e) { return set_package_option(m, "old", "x", "2", e); },
         "unknown package option"},
        {"invalid value", [&](std::string* e) { return set_package_option(m, "old", "n", "200", e); },
         "invalid option value"},
        {"legacy feature by name", [&](std::string* e) { return set_feature_enabled_checked(m, "old", "legacy", true, e); },
         "unknown package feature"},
        {"unknown feature option", [&](std::string* e) { return set_feature_option(m, "fo", "a", "x", "1", e); },
         "unknown feature option"},
        {"bad feature option value", [&](std::string* e) { return set_feature_option(m, "fo", "a", "n", "-1", e); },
         "invalid feature option value"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(c.op(&error)) << c.what;
        EXPECT_EQ(error, c.message) << c.what;
    }
    // A refused call may or may not leave a selection entry for feat; both are accepted as long as
    // it is not enabled. The count test comes first because at() throws on a missing key.
    EXPECT_FALSE(m.selections.count("feat") && m.selections.at("feat").enabled);
    std::string error;
    // The same package now goes through the package-level calls. Enabling old is what turns its
    // "legacy" feature on, although the table showed that switching "legacy" by name is refused.
    // The value "7" passes where "200" did not, and it lands in the package's own values map, not
    // under a feature.
    EXPECT_TRUE(enable_mod_package(m, "old", true, &error));
    EXPECT_TRUE(set_package_option(m, "old", "n", "7", &error));
    EXPECT_EQ(m.selections.at("old").values.at("n"), "7");
    EXPECT_TRUE(is_feature_enabled(m, "old", "legacy"));
}

// Two kinds of constraint react differently when a change breaks them. A broken feature
// requirement switches the requiring feature off and keeps the change, while a broken integer
// order refuses the change and keeps the old value.
TEST(ModSelectionOps, ConstraintsFollowFeatureSwitches) {
    ModPackageManager m;
    ModPackage p = make_package("pkg", "1.0.0", {feature("a"), feature("b", false, "Bee"), feature("c")});
    p.options.push_back(int_option("b", "mode", "1", "Mode"));
    p.options.push_back(int_option("c", "lo", "1", "Low"));
    p.options.push_back(int_option("c", "hi", "5", "High"));
    // Feature a needs b switched on with mode at "3", while mode defaults to "1". Enabling a
    // therefore has to alter both the switch and the option of b.
    p.constraints.push_back(needs_feature("a", "b", "mode", "3"));
    ModConstraint order;
    order.feature = "c";
    order.kind = kConstraintOrderedInteger;
    // The order of the names carries the meaning: the first option must be less than or equal to
    // the second. The defaults 1 and 5 satisfy that, so c can be switched on further down.
    order.options = {"lo", "hi"};
    p.constraints.push_back(order);
    install(m, p);

    std::string error;
    ASSERT_TRUE(set_feature_enabled_checked(m, "pkg", "a", true, &error)) << error;
    // This reference points into the selections map. The checks after the next operations look the
    // entry up again, so they do not depend on the entry staying in place while the manager
    // changes it.
    const ModSelection& s = m.selections.at("pkg");
    // The requirement is fulfilled for the player instead of being reported: b comes on and its
    // mode moves from 1 to 3.
    EXPECT_TRUE(s.features.at("b").enabled);
    EXPECT_EQ(s.features.at("b").values.at("mode"), "3");

    // Changing the required option switches the requiring feature off.
    ASSERT_TRUE(set_feature_option(m, "pkg", "b", "mode", "2", &error)) << error;
    EXPECT_FALSE(m.selections.at("pkg").features.at("a").enabled);
    // The entry stays explicit with enabled set to false. That matters for features that are on by
    // default, because an entry that is not explicit yields to the manifest's default.
    EXPECT_TRUE(m.selections.at("pkg").features.at("a").explicit_choice);

    ASSERT_TRUE(set_feature_enabled_checked(m, "pkg", "a", true, &error));
    // This is the other way to break the requirement: the needed feature itself goes away while a
    // is on. The call succeeds and a follows b down.
    ASSERT_TRUE(set_feature_enabled_checked(m, "pkg", "b", false, &error));
    EXPECT_FALSE(is_feature_enabled(m, "pkg", "a"));

    ASSERT_TRUE(set_feature_enabled_checked(m, "pkg", "c", true, &error));
    // With hi at 5, a lo of 9 would break the order, so the call fails and the stored value stays
    // at 1. The message names the options by their labels, Low and High, and starts with the
    // package and feature ids.
    EXPECT_FALSE(set_feature_option(m, "pkg", "c", "lo", "9", &error));
    EXPECT_EQ(error, "pkg/c: Low must be less than or equal to High");
    EXPECT_EQ(describe_feature_option(m, "pkg", "c", "lo"), "1");
}

// Works on a bare package and selection without a manager, so the constraint passes are tested
// apart from the operations that normally call them.
TEST(ModSelectionOps, DisablingAChainSwitchesItAllOff) {
    ModPackage p = make_package("pkg", "1.0.0", {feature("a"), feature("b"), feature("c"), feature("d")});
    // Listed against the chain's direction so that one pass is not enough.
    p.constraints = {needs_feature("a", "b"), needs_feature("b", "c"), needs_feature("c", "d")};
    ModSelection s;
    for (const char* f : {"a", "b", "c", "d"}) s.features[f] = {true, true, {}, {}};
    // With d off, one walk in list order finds a and b still satisfied and drops only c. A second
    // walk drops b and a third drops a, so the passes must repeat until nothing changes.
    s.features["d"].enabled = false;
    disable_unsatisfied_features(p, s);
    for (const char* f : {"a", "b", "c"}) EXPECT_FALSE(selection_feature_enabled(p, s, f)) << f;

    std::string error;
    ModSelection t;
    // The required feature "legacy-less" does not exist in q. The two functions below describe
    // that differently, depending on whether a feature is being enabled or a finished selection is
    // being checked.
    ModConstraint bad = needs_feature("a", "legacy-less");
    ModPackage q = make_package("q", "1.0.0", {feature("a")});
    q.constraints = {bad};
    std::set<std::string> visiting;
    // Enabling cannot switch on a feature the package does not declare, so the declaration itself
    // is reported as invalid, prefixed with the requiring feature.
    EXPECT_FALSE(enable_required_features(q, t, q.features[0], visiting, &error));
    EXPECT_EQ(error, "a: has an invalid feature requirement");
    // The literal selection has a switched on, so the constraint applies. The runtime check only
    // sees that the needed feature is not on, and its message carries no feature prefix.
    EXPECT_FALSE(runtime_constraint_satisfied(q, ModSelection{{}, {}, {}, {{"a", {true, true, {}, {}}}}}, bad, &error));
    EXPECT_EQ(error, "requires legacy-less to be enabled");
}

// The order of the steps shows the precedence: first a generated default is in force, then the
// player's own choice replaces it.
TEST(ModSelectionOps, ResourcesAndGeneratedDefaults) {
    TempDir dir;
    kxtest::write_text(dir / "file.bin", "x");
    // The manager's root is a mods folder below the temporary directory, so paths joined to that
    // root can be told apart from paths given in full.
    ModPackageManager m((dir / "mods").string());
    ModPackage p = make_package("pkg", "1.0.0", {feature("a")});
    ModResource folder;
    folder.feature = "a";
    folder.id = "pack";
    // The declared format decides what a selected path must be. For "folder", an existing regular
    // file is refused just below.
    folder.format = "folder";
    p.resources.push_back(folder);
    install(m, p);

    std::string error;
    EXPECT_FALSE(select_feature_resource(m, "pkg", "a", "pack", (dir / "file.bin").string(), &error));
    EXPECT_EQ(error, "selected resource path is not a directory");
    EXPECT_FALSE(select_feature_resource(m, "pkg", "a", "pack", "", &error));
    EXPECT_EQ(error, "resource path is empty");
    // Resolved, "a/../b" would be plain b inside the root, yet it is refused: a parent step is
    // rejected as written. This is stricter than is_safe_package_path, which accepts the same
    // text.
    EXPECT_FALSE(generated_resource_default(m, "pkg", "a", "pack", "a/../b", &error));
    EXPECT_EQ(error, "generated resource default must stay relative to mods root");
    // An absolute path gets a different message from a relative one that contains a parent step,
    // so the two checks can be told apart.
    EXPECT_FALSE(generated_resource_default(m, "pkg", "a", "pack", "/abs", &error));
    EXPECT_EQ(error, "invalid generated resource default");
    // The default is given relative to the mods root and comes back joined to it, so callers of
    // effective_resource_path receive a path they can use directly.
    ASSERT_TRUE(generated_resource_default(m, "pkg", "a", "pack", "texture-packs/G", &error));
    EXPECT_EQ(effective_resource_path(m, "pkg", "a", "pack"), (dir / "mods" / "texture-packs" / "G").string());
    // From here on the player's selection hides the generated default, which is still recorded in
    // the manager.
    ASSERT_TRUE(select_feature_resource(m, "pkg", "a", "pack", dir.path().string(), &error));
    EXPECT_EQ(effective_resource_path(m, "pkg", "a", "pack"), dir.path().string());
    // A path given relative to the working folder is kept absolute, so the
    // next start from another folder still finds it.
    fs::create_directories(dir / "packs" / "hd");
    {
        // Seen from packs, "../packs/./hd" leads back to packs/hd. The block closes before the
        // result is read, so the expected path, without dots, must have been worked out during the
        // call.
        kxtest::ScopedCwd cwd(dir / "packs");
        ASSERT_TRUE(select_feature_resource(m, "pkg", "a", "pack", "../packs/./hd", &error));
    }
    EXPECT_EQ(effective_resource_path(m, "pkg", "a", "pack"), (dir / "packs" / "hd").string());
}

// Removal is refused for four reasons: the version is active, an enabled package depends on it,
// the package is bundled, or the version is not installed. The switches are flipped between the
// calls so that one reason applies at a time.
TEST(ModSelectionOps, RemovingVersions) {
    TempDir dir;
    ModPackageManager m(dir.path().string());
    for (const char* v : {"1.0.0", "2.0.0"}) {
        ModPackage p = make_package("lib", v, {feature("a")});
        // The versions get real folders because a successful removal must delete the folder as
        // well as the catalog entry.
        p.package_dir = (dir / "lib" / v).string();
        fs::create_directories(p.package_dir);
        install(m, p);
    }
    ModPackage user = make_package("user", "1.0.0", {feature("u")});
    user.dependencies.push_back({"lib", "*"});
    install(m, user);
    ModPackage shipped = make_package("base", "1.0.0", {feature("b")});
    // A source of 0 makes remove_package_version treat the package as bundled with the game.
    shipped.source = 0;
    install(m, shipped);

    std::string error;
    ASSERT_TRUE(set_feature_enabled_checked(m, "lib", "a", true, &error));
    // No version of lib was picked, and 2.0.0 counts as the active one while its feature is on.
    EXPECT_FALSE(remove_package_version(m, "lib", "2.0.0", &error));
    EXPECT_EQ(error, "cannot remove an active package version");
    ASSERT_TRUE(set_feature_enabled_checked(m, "lib", "a", false, &error));
    ASSERT_TRUE(set_feature_enabled_checked(m, "user", "u", true, &error));
    // The refusal covers 1.0.0 although 2.0.0 would remain and also satisfies "*". While user is
    // on, a version that matches its dependency stays, even if another one could replace it.
    EXPECT_FALSE(remove_package_version(m, "lib", "1.0.0", &error));
    EXPECT_EQ(error, "cannot remove a version required by user");
    ASSERT_TRUE(set_feature_enabled_checked(m, "user", "u", false, &error));
    // With both packages off nothing holds 2.0.0 any longer. Its folder goes, and looking up lib
    // without naming a version then yields 1.0.0.
    ASSERT_TRUE(remove_package_version(m, "lib", "2.0.0", &error)) << error;
    EXPECT_FALSE(fs::exists(dir / "lib" / "2.0.0"));
    EXPECT_EQ(find_package(m, "lib")->version, "1.0.0");
    // Nothing has switched base on, so the bundled rule alone causes this refusal.
    EXPECT_FALSE(remove_package_version(m, "base", "1.0.0", &error));
    EXPECT_EQ(error, "cannot remove a bundled package; it ships with the game");
    EXPECT_FALSE(remove_package_version(m, "lib", "9.0.0", &error));
    EXPECT_EQ(error, "package version is not installed");
}

TEST(ModRequirements, VersionRequirements) {
    // An empty text or "*" accepts the versions tried, and a bare version means an exact match.
    // Numbers compare by value, so 1.2.0 is below 1.10.0. The caret holds the major number even at
    // zero, so 0.9.0 satisfies ^0.1.0. A single "=" is not an operator, so "=1.0.0" does not match
    // 1.0.0.
    const struct {
        const char* version;
        const char* requirement;
        bool ok;
    } cases[] = {
        {"1.0.0", "", true},         {"1.0.0", "*", true},        {"1.2.0", ">=1.2.0", true},
        {"1.1.9", ">=1.2.0", false}, {"1.2.0", "<=1.2.0", true},  {"1.2.0", ">1.2.0", false},
        {"1.2.0", "<1.10.0", true},  {"0.9.0", "^0.1.0", true},   {"2.0.0", "^1.0.0", false},
        {"1.0.0", "^x", false},      {"1.0.0", "=1.0.0", false},  {"1.0.0", "1.0.0", true},
        {"1.0.0", ">= 1.0.0", true},  // " 1.0.0" is no version: compared bytewise, "1" > " "
    };
    for (const auto& c : cases)
        EXPECT_EQ(version_satisfies(c.version, c.requirement), c.ok) << c.version << " " << c.requirement;
}

// The closure starts from features that are on, follows their requirements into other packages,
// and reports the ones it cannot meet without stopping at the first.
TEST(ModRequirements, ClosureAndMessages) {
    ModPackageManager m;
    ModPackage a = make_package("a", "1.0.0", {feature("fa", true)});
    // The three requirements cover the three outcomes: b/fb can be switched on, missing is not
    // installed, and old is installed as 1.2.0 but has the wrong major version for ^2.0.0.
    a.requirements = {requirement("fa", "b", "fb"), requirement("fa", "missing", "x"),
                      requirement("fa", "old", "fo", "^2.0.0")};
    ModPackage b = make_package("b", "1.0.0", {feature("fb")});
    // Package a does not mention c, so fc can only be reached through b. This shows that
    // requirements of required features are followed too.
    b.requirements = {requirement("fb", "c", "fc")};
    install(m, a);
    install(m, b);
    install(m, make_package("c", "1.0.0", {feature("fc")}));
    install(m, make_package("old", "1.2.0", {feature("fo")}));

    SelectionMap effective;
    std::vector<RequirementActivation> links;
    std::vector<RequirementIssue> issues;
    std::vector<std::string> messages;
    check_mod_selection(m, effective, &links, &issues, &messages);
    // The two failed requirements add no link. The link to c names b as its requirer, the direct
    // one, and not a, where the chain began.
    ASSERT_EQ(links.size(), 2u);
    EXPECT_EQ(links[0].package, "b");
    EXPECT_EQ(links[1].package, "c");
    EXPECT_EQ(links[1].required_by_package, "b");
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], "a/fa requires missing/x, but package missing is not in this build's mod catalog");
    EXPECT_EQ(messages[1], "a/fa requires old/fo, but old 1.2.0 does not satisfy ^2.0.0");
    // The key is built from the required feature and not from the one that requires it.
    EXPECT_EQ(issues[0].key, "requirement:missing/x");
    EXPECT_TRUE(m.selections.empty());  // the player's selection is untouched
    EXPECT_TRUE(feature_enabled_by_requirement(m, "c", "fc"));
    // The feature fa is on because of its own default, not because something requires it, so the
    // query answers false.
    EXPECT_FALSE(feature_enabled_by_requirement(m, "a", "fa"));
}

TEST(ModSelectionQueries, EnabledRuleValuesConditionsAndPaths) {
    TempDir dir;
    ModPackage p = make_package("pkg", "1.0.0", {feature("on", true), feature("off")});
    p.options = {int_option("on", "n", "5")};
    p.package_dir = (dir / "pkg").string();
    fs::create_directories(dir / "pkg" / "inside");
    kxtest::write_text(dir / "outside.bin", "x");
    // The link sits inside the package folder while its target lies outside it. The path check
    // therefore has to look at where the link leads and not just at its text.
    fs::create_symlink(dir / "outside.bin", dir / "pkg" / "escape.bin");
    kxtest::write_text(dir / "pkg" / "plain.bin", "x");
    // Each tuple gives an id, a default path and a format. The entry "wrongkind" points at a
    // regular file but declares a folder.
    for (const auto& [id, def, format] : {std::tuple{"escape", "escape.bin", "file"},
                                          std::tuple{"plain", "plain.bin", "file"},
                                          std::tuple{"wrongkind", "plain.bin", "folder"},
                                          std::tuple{"folder", "inside", "folder"}}) {
        ModResource r;
        r.feature = "on";
        r.id = id;
        r.default_path = def;
        r.format = format;
        p.resources.push_back(r);
    }
    ModSelection s;
    s.features["on"] = {false, false, {{"n", ""}}, {}};  // not explicit: the default stands
    EXPECT_TRUE(selection_feature_enabled(p, s, "on"));
    EXPECT_FALSE(selection_feature_enabled(p, s, "nope"));
    EXPECT_EQ(option_current_value(p, s, "on", "n"), "");  // a stored empty text shadows the default
    s.features["on"].values["n"] = "01";
    // Conditions compare the stored text and not its numeric value, so "01" does not meet a
    // condition on "1".
    EXPECT_FALSE(conditions_hold(p, s, "on", {{"n", "1"}}));
    EXPECT_TRUE(conditions_hold(p, s, "on", {{"n", "01"}}));
    // A declared default that fails its check gives an empty path. It does not fall back to the
    // generated path, unlike a resource the package does not declare, as the "missing" case shows.
    EXPECT_EQ(package_resource_path(p, s, "on", "escape", "/generated"), "");
    EXPECT_EQ(package_resource_path(p, s, "on", "wrongkind", "/generated"), "");
    // A package file that passes the checks wins over the generated path.
    EXPECT_EQ(package_resource_path(p, s, "on", "plain", "/generated"), (dir / "pkg" / "plain.bin").string());
    EXPECT_EQ(package_resource_path(p, s, "on", "folder", ""), (dir / "pkg" / "inside").string());
    EXPECT_EQ(package_resource_path(p, s, "on", "missing", "/generated"), "/generated");

    ModPackage legacy = make_package("old", "1.0.0", {});
    legacy.options = {int_option("legacy", "n", "3")};
    // For a package without features, the package's own switch and values answer for the feature
    // name "legacy"; its features map stays empty.
    ModSelection ls;
    ls.enabled = true;
    ls.values["n"] = "4";
    EXPECT_TRUE(selection_feature_enabled(legacy, ls, "legacy"));
    EXPECT_EQ(option_current_value(legacy, ls, "legacy", "n"), "4");

    // A shared source recorded by the player wins for every package.
    ModPackageManager m;
    ModPackage a = make_package("a", "1.0.0", {feature("f")}), b = make_package("b", "1.0.0", {feature("f")});
    ModResource shared;
    shared.feature = "f";
    shared.id = "bios";
    shared.shared_source = "psx-bios";
    // Both packages declare the same shared source name, so one entry in the manager's sources
    // serves both. The query below asks for b, where no resource was selected.
    a.resources = b.resources = {shared};
    install(m, a);
    install(m, b);
    m.sources["psx-bios"] = "/bios.bin";
    EXPECT_EQ(effective_resource_path(m, "b", "f", "bios"), "/bios.bin");
    // Indexing the map creates an enabled entry for a package that was not installed. Such entries
    // are reported by id, and a and b are absent from the list because they are in the catalog.
    m.selections["gone"].enabled = true;
    EXPECT_EQ(selected_packages_not_installed(m), std::vector<std::string>{"gone"});
}
