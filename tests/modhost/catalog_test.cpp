// The launcher's mod catalog table: its layout, the records its queries
// fill (cut texts, link and version limits, removability, problems,
// resources), the edits with their error texts and state.toml, and the
// content check's timing record. Packages are put into the session's
// catalog in memory, or installed from archives made by Python's zipfile.
#include <gtest/gtest.h>

#include <stb/stb_image_write.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/test_util.h"
#include "modhost/catalog/catalog_api.h"
#include "mods/selection/selection.h"
#include "mods/startup/launch_timing.h"
#include "mods/startup/session.h"

using KestrelixV4::kOptionChoice;
using KestrelixV4::kStageProviderCommit;
using KestrelixV4::kStageProviderNetplayCommit;
using KestrelixV4::LaunchTimingEntry;
using KestrelixV4::ModFeature;
using KestrelixV4::ModOption;
using KestrelixV4::ModOptionKind;
using KestrelixV4::ModPackage;
using KestrelixV4::ModResource;
using KestrelixV4::read_launch_timings;
using KestrelixV4::RequirementIssue;
using KestrelixV4::select_package_version;
using KestrelixV4::SessionPlan;
namespace fs = std::filesystem;

namespace {

// A fresh session over an empty mods folder.
struct CatalogSession {
    kxtest::TempDir dir;
    // Members are built in declaration order, so this must stay below dir, whose path it is made
    // from.
    fs::path root = dir / "mods";
    VesperLauncherCModProvider* api = mod_catalog_api();
    // Each fixture runs the startup selection again with its own folder, because the tests share
    // the one session that init_mod_session_state() hands out. The check is an EXPECT because
    // gtest's ASSERT macros return from the function and cannot be used in a constructor.
    CatalogSession() {
        std::string error;
        EXPECT_TRUE(KestrelixV4::apply_startup_mod_selection(root.string(), "SLUS-00001", 0, "", &error)) << error;
    }
    // Returned by reference: the tests plant packages, selections and problems here and then read
    // them back through the table's calls.
    SessionPlan& s() { return KestrelixV4::init_mod_session_state(); }
    // The copy into a string makes the tests compare the text itself and keeps it apart from
    // whatever later calls do with the buffer.
    std::string last_error() { return api->last_error(api->user); }
};

// With on set, the feature counts as enabled before any selection is stored;
// PackageTextsLinksAndVersions relies on that for its active version.
ModFeature feature(const std::string& id, bool on = false) {
    ModFeature f;
    f.id = id;
    f.name = "Feature " + id;
    f.default_enabled = on;
    return f;
}

// The default source of 1 stands for an installed package, and the version tests pass 0 for a
// shipped one, which may not be removed.
ModPackage package(const std::string& id, const std::string& version, std::vector<ModFeature> features,
                   int source = 1) {
    ModPackage p;
    p.format_version = 13;
    p.id = id;
    p.version = version;
    p.name = "Package " + id;
    p.source = source;
    p.features = std::move(features);
    p.targets.push_back({"*", "", ""});
    return p;
}

// Puts a copy straight into the catalog under its id and version, past the archive reader, the
// selection and state.toml. The same id and version replaces the earlier entry, and changes made
// to p afterwards do not reach the session.
void install(SessionPlan& s, const ModPackage& p) { s.manager.catalog[p.id][p.version] = p; }

// Finds a feature by scanning the records, so a test with several packages need not know their
// order. Both ids are compared because a feature id may recur in another package. Gives -1 when
// nothing matches.
int feature_index(VesperLauncherCModProvider* api, const char* package_id, const char* feature_id) {
    const int n = api->feature_count(api->user);
    for (int i = 0; i < n; i++) {
        VesperLauncherCModFeature f{};
        if (api->feature_detail(api->user, i, &f) && std::strcmp(f.package_id, package_id) == 0 &&
            std::strcmp(f.id, feature_id) == 0)
            return i;
    }
    return -1;
}

// An archive of one manifest, made by Python's zipfile.
std::string zip_with_manifest(const fs::path& path, const std::string& manifest) {
    // The path and the manifest travel as arguments instead of being pasted into the script, so
    // quotes and line breaks in the TOML need no escaping for Python.
    const kxtest::RunResult r = kxtest::run_command(
        {"python3", "-c",
         "import sys, zipfile\nwith zipfile.ZipFile(sys.argv[1], 'w') as z: z.writestr('manifest.toml', sys.argv[2])",
         path.string(), manifest},
        true);
    // An empty result means the archive was made; otherwise the command's output comes back and
    // the caller shows it as the reason for skipping.
    return r.status == 0 ? std::string() : r.out;
}

}  // namespace

TEST(ModCatalogTable, LayoutAndTheEntriesOffered) {
    VesperLauncherCModProvider* a = mod_catalog_api();
    EXPECT_EQ(a, mod_catalog_api());
    // This is why the other tests can pass nullptr as the first argument of the table's calls.
    EXPECT_EQ(a->user, nullptr);
    EXPECT_NE(a->set_quick_mod, nullptr);
    // Texts, flags and the services this catalog does not offer stay empty.
    EXPECT_EQ(a->archive_extension, nullptr);
    EXPECT_EQ(a->archive_description, nullptr);
    EXPECT_EQ(a->load_failure_count, nullptr);
    EXPECT_EQ(a->load_failure_info, nullptr);
    EXPECT_EQ(a->prepare_start, nullptr);
    EXPECT_EQ(a->prepare_check, nullptr);
    EXPECT_EQ(a->check_content_progress, nullptr);
    EXPECT_EQ(a->import_content, nullptr);
    EXPECT_EQ(a->async_prepare, 0);
    // The entries have different function types, so they are cast to one pointer type to be
    // checked in a single loop.
    for (auto* entry : {reinterpret_cast<void*>(a->package_count), reinterpret_cast<void*>(a->feature_detail),
                        reinterpret_cast<void*>(a->check_content), reinterpret_cast<void*>(a->prepare_netplay),
                        reinterpret_cast<void*>(a->select_resource), reinterpret_cast<void*>(a->last_error)})
        EXPECT_NE(entry, nullptr);
    // The table pointer was fetched before this call, so the flag has to show in the table the
    // caller already holds. It is put back to 0 because later tests share that table.
    set_mod_session_flag(1);
    EXPECT_EQ(a->hide_hidden_features, 1);
    set_mod_session_flag(0);
}

TEST(ModCatalogTable, EmptyCatalogAndBadArguments) {
    CatalogSession c;
    auto* a = c.api;
    VesperLauncherCModPackage pkg{};
    VesperLauncherCModFeature f{};
    EXPECT_EQ(a->package_count(nullptr), 0);
    EXPECT_EQ(a->package_info(nullptr, 0, &pkg), 0);
    EXPECT_EQ(a->feature_count(nullptr), 0);
    EXPECT_EQ(a->feature_detail(nullptr, 0, &f), 0);
    EXPECT_EQ(a->version_count(nullptr, "pkg"), 0);
    // A refused edit leaves its reason; bad arguments change nothing.
    EXPECT_EQ(a->enable_package(nullptr, "pkg", 1), 0);
    EXPECT_EQ(c.last_error(), "package is not installed");
    install(c.s(), package("pkg", "1.0.0", {feature("f")}));
    // A package is now present, so index -1 has to be turned away by its range and not because the
    // catalog is empty.
    EXPECT_EQ(a->package_info(nullptr, -1, &pkg), 0);
    EXPECT_EQ(a->package_info(nullptr, 0, nullptr), 0);
    EXPECT_EQ(a->feature_option_info(nullptr, nullptr, "f", 0, nullptr), 0);
    EXPECT_EQ(a->select_version(nullptr, "pkg", nullptr), 0);
    EXPECT_EQ(a->install(nullptr, nullptr), 0);
    // Still the text from enable_package above: the calls with null arguments return 0 without
    // replacing the reason.
    EXPECT_EQ(c.last_error(), "package is not installed");
    // The next successful edit empties it.
    EXPECT_EQ(a->set_feature_enabled(nullptr, "pkg", "f", 1), 1);
    EXPECT_EQ(c.last_error(), "");
}

TEST(ModCatalogRecords, PackageTextsLinksAndVersions) {
    CatalogSession c;
    // The feature is on by default, which is what makes any_feature_enabled 1 and version 1.0.0
    // "in use" without an edit.
    ModPackage p = package("pkg", "1.0.0", {feature("f", true)});
    // 600 characters go in and 511 come out, which leaves one byte of a 512-byte text for the
    // terminator.
    p.description = std::string(600, 'd');
    p.author = "Ann and Bo";
    // Nine links, L0 to L8, go in; the record takes eight, so L7 is the last one kept and L8 is
    // dropped without an error.
    for (int i = 0; i < 9; i++) p.links.push_back({"L" + std::to_string(i), "https://x/" + std::to_string(i)});
    install(c.s(), p);
    const std::string long_version = "1.0.0-" + std::string(34, 'a');  // 40 bytes
    install(c.s(), package("pkg", long_version, {feature("f")}));
    install(c.s(), package("pkg", "0.9.0", {feature("f")}, 0));  // shipped
    // Three versions are in the catalog, so the active one is chosen by name; the rows below
    // depend on it being 1.0.0.
    ASSERT_TRUE(select_package_version(c.s().manager, "pkg", "1.0.0"));

    VesperLauncherCModPackage r{};
    ASSERT_EQ(c.api->package_info(nullptr, 0, &r), 1);
    EXPECT_EQ(std::string(r.description), std::string(511, 'd'));
    EXPECT_EQ(r.link_count, 8);
    EXPECT_STREQ(r.links[7].label, "L7");
    EXPECT_EQ(r.any_feature_enabled, 1);
    EXPECT_EQ(r.removable, 0);  // in use

    ASSERT_EQ(c.api->version_count(nullptr, "pkg"), 3);
    // The rows stand in text order, so "1.0.0" precedes the longer "1.0.0-aaa...". 0.9.0 is not
    // removable because it is shipped, 1.0.0 because it is active with a feature on, and the third
    // is installed and idle, so it may go. Its 40 bytes are cut to 31.
    struct Row {
        std::string version;
        int active, removable;
    } expect[] = {{"0.9.0", 0, 0}, {"1.0.0", 1, 0}, {long_version.substr(0, 31), 0, 1}};
    for (int i = 0; i < 3; i++) {
        VesperLauncherCModVersion v{};
        ASSERT_EQ(c.api->version_info(nullptr, "pkg", i, &v), 1);
        EXPECT_EQ(v.version, expect[i].version);
        EXPECT_EQ(v.active, expect[i].active) << i;
        EXPECT_EQ(v.removable, expect[i].removable) << i;
    }
    // Switched off, the active installed version may go.
    ASSERT_EQ(c.api->set_feature_enabled(nullptr, "pkg", "f", 0), 1);
    VesperLauncherCModVersion v{};
    // Index 1 is still 1.0.0, as switching a feature off leaves the order of the versions alone.
    ASSERT_EQ(c.api->version_info(nullptr, "pkg", 1, &v), 1);
    EXPECT_EQ(v.removable, 1);
}

TEST(ModCatalogRecords, OptionsChoicesAndDisabledBy) {
    CatalogSession c;
    ModPackage p = package("pkg", "1.0.0", {feature("f")});
    ModOption off;
    off.feature = "f";
    off.id = "off";
    off.label = "Off";
    off.default_value = "false";
    ModOption level;
    level.feature = "f";
    level.id = "level";
    level.label = "Level";
    level.kind = static_cast<ModOptionKind>(7);  // unknown kinds read as integers
    level.default_value = "3";
    // Names another option of the same feature by id; level is disabled while that option's value
    // is "true".
    level.disabled_by = "off";
    ModOption mode;
    mode.feature = "f";
    mode.id = "mode";
    mode.kind = kOptionChoice;
    mode.default_value = "a";
    mode.choices = {{"a", "Alpha"}, {"b", "Beta"}};
    p.options = {off, level, mode};
    install(c.s(), p);
    // Stored directly in the selection, so no edit runs. The stored "true" has to win over the
    // default "false" for level to read as disabled below.
    c.s().manager.selections["pkg"].features["f"].values["off"] = "true";

    VesperLauncherCModOption o{};
    ASSERT_EQ(c.api->feature_option_info(nullptr, "pkg", "f", 1, &o), 1);
    EXPECT_STREQ(o.id, "level");
    // Kind 7 was stored above, and the record gives 2, the number it uses for integers.
    EXPECT_EQ(o.kind, 2);
    EXPECT_EQ(o.disabled, 1);
    // The options are counted from 0 in the order they were added: off, level, mode. Index 3 is
    // the first one past the end.
    EXPECT_EQ(c.api->feature_option_info(nullptr, "pkg", "f", 3, &o), 0);
    VesperLauncherCModChoice ch{};
    ASSERT_EQ(c.api->option_choice(nullptr, "pkg", "f", "mode", 1, &ch), 1);
    EXPECT_STREQ(ch.value, "b");
    EXPECT_STREQ(ch.label, "Beta");
    EXPECT_EQ(c.api->option_choice(nullptr, "pkg", "f", "mode", 2, &ch), 0);
    // The option mode exists, but under feature f; a lookup that ignored the feature id would
    // wrongly find it.
    EXPECT_EQ(c.api->option_choice(nullptr, "pkg", "other", "mode", 0, &ch), 0);
    VesperLauncherCModFeature f{};
    ASSERT_EQ(c.api->feature_detail(nullptr, 0, &f), 1);
    EXPECT_EQ(f.option_count, 3);
}

TEST(ModCatalogRecords, ProblemsNameBothSidesOfARequirement) {
    CatalogSession c;
    install(c.s(), package("a", "1.0.0", {feature("x")}));
    install(c.s(), package("b", "1.0.0", {feature("y")}));
    // The fields are message, key, the package and feature that have the requirement, then the
    // package and feature it asks for.
    RequirementIssue own{"x needs b/y", "req:a/x", "a", "x", "b", "y"};
    RequirementIssue other{"c/z needs a/x", "req:c/z", "c", "z", "a", "x"};
    // The problems are planted in the plan without resolving anything, so neither the packages'
    // requirements nor the absence of package c from the catalog matters.
    c.s().pending_plan.problems = {own, other};
    // a/x counts twice, once as the side that needs b/y and once as the side that c/z needs. b/y
    // appears in the first problem alone.
    EXPECT_EQ(c.api->feature_problem_count(nullptr, "a", "x"), 2);
    EXPECT_EQ(c.api->feature_problem_count(nullptr, "b", "y"), 1);
    VesperLauncherCModNotice n{};
    ASSERT_EQ(c.api->feature_problem_info(nullptr, "a", "x", 0, &n), 1);
    EXPECT_EQ(n.kind, 2);
    EXPECT_STREQ(n.other_package, "b");
    EXPECT_STREQ(n.other_feature, "y");
    // Seen from a/x, this problem's other side is the one that has the requirement, so the record
    // must name c/z and not a/x itself.
    ASSERT_EQ(c.api->feature_problem_info(nullptr, "a", "x", 1, &n), 1);
    EXPECT_STREQ(n.key, "req:c/z");
    EXPECT_STREQ(n.other_package, "c");
    EXPECT_STREQ(n.other_feature, "z");
    VesperLauncherCModFeature f{};
    ASSERT_EQ(c.api->feature_detail(nullptr, feature_index(c.api, "a", "x"), &f), 1);
    EXPECT_EQ(f.has_problem, 1);
    // With two problems on the feature, its record carries the text of the first.
    EXPECT_STREQ(f.problem, "x needs b/y");
}

TEST(ModCatalogRecords, ResourcePathStates) {
    CatalogSession c;
    ModPackage p = package("pkg", "1.0.0", {feature("f")});
    ModResource file;
    file.feature = "f";
    file.id = "rom";
    file.label = "ROM";
    file.format = "file";
    // A copy that differs in id and the hidden flag, so the count of 1 below can come from nothing
    // but the flag.
    ModResource hidden = file;
    hidden.id = "secret";
    hidden.hidden = true;
    p.resources = {file, hidden};
    install(c.s(), p);
    ASSERT_EQ(c.api->resource_count(nullptr, "pkg", "f"), 1);
    VesperLauncherCModResource r{};
    ASSERT_EQ(c.api->resource_detail(nullptr, "pkg", "f", 0, &r), 1);
    EXPECT_STREQ(r.state, "Not selected");
    EXPECT_EQ(r.usable, 0);
    // A folder where a file is wanted.
    fs::create_directories(c.dir / "folder");
    // Written past select_resource, to see how the record judges a stored path that does not fit
    // the resource. The folder exists, yet for the format "file" it reads as missing.
    c.s().manager.selections["pkg"].features["f"].resources["rom"] = (c.dir / "folder").string();
    ASSERT_EQ(c.api->resource_detail(nullptr, "pkg", "f", 0, &r), 1);
    EXPECT_STREQ(r.state, "Selected path is missing");
    EXPECT_EQ(r.usable, 0);
    kxtest::write_text(c.dir / "rom.bin", "x");
    ASSERT_EQ(c.api->select_resource(nullptr, "pkg", "f", "rom", (c.dir / "rom.bin").string().c_str()), 1);
    ASSERT_EQ(c.api->resource_detail(nullptr, "pkg", "f", 0, &r), 1);
    EXPECT_STREQ(r.state, "Selected");
    EXPECT_EQ(r.usable, 1);
    EXPECT_EQ(std::string(r.path), (c.dir / "rom.bin").string());
}

TEST(ModCatalogEdits, WritesStateAndLeavesAnEmptyPlanBeforeAContentCheck) {
    CatalogSession c;
    ModPackage p = package("pkg", "1.0.0", {feature("f")});
    // Feature f needs feature g of package "missing" in any version, and no such package is put
    // into the catalog.
    p.requirements.push_back({"f", "missing", "*", "g", {}});
    install(c.s(), p);
    ASSERT_EQ(c.api->set_feature_enabled(nullptr, "pkg", "f", 1), 1);
    const std::string state = kxtest::read_text(c.root / "state.toml");
    // The three lines are searched for as one piece, so their order and spacing in state.toml are
    // part of what is checked.
    EXPECT_NE(state.find("package_id = \"pkg\"\nid = \"f\"\nenabled = true"), std::string::npos) << state;
    // No disc is known yet, so the plan is left unresolved: not ok, but with no problem listed
    // either. The unmet requirement must not show at this point.
    EXPECT_FALSE(c.s().pending_plan.ok);
    EXPECT_TRUE(c.s().pending_plan.problems.empty());
    // Once a content check named the disc, the same edit resolves: the
    // unmet requirement shows as a problem and the edit still succeeds.
    c.s().disc_image_path = (c.dir / "disc.bin").string();
    ASSERT_EQ(c.api->set_feature_enabled(nullptr, "pkg", "f", 1), 1);
    EXPECT_EQ(c.last_error(), "");
    EXPECT_GE(c.api->feature_problem_count(nullptr, "pkg", "f"), 1);
    // The temporary file must be gone once the edit has returned.
    EXPECT_FALSE(fs::exists(c.root / "state.toml.tmp"));
}

TEST(ModCatalogEdits, UnwritableStateKeepsTheChangeInMemory) {
    CatalogSession c;
    install(c.s(), package("pkg", "1.0.0", {feature("f")}));
    // The mods folder cannot be made: a file stands where its parent goes.
    kxtest::write_text(c.dir / "blocker", "x");
    // Creating a directory below a regular file fails whatever rights the user has, so this also
    // works where tests run as root.
    c.s().manager.mods_root = (c.dir / "blocker" / "mods").string();
    EXPECT_EQ(c.api->set_feature_enabled(nullptr, "pkg", "f", 1), 0);
    EXPECT_NE(c.last_error().find("cannot create mods directory"), std::string::npos) << c.last_error();
    VesperLauncherCModFeature f{};
    ASSERT_EQ(c.api->feature_detail(nullptr, 0, &f), 1);
    // The edit returned 0 because state.toml could not be saved, yet the feature is on: a 0 here
    // does not mean that nothing changed.
    EXPECT_EQ(f.enabled, 1);
}

TEST(ModCatalogEdits, QuickModsAndUnknownFeatures) {
    CatalogSession c;
    install(c.s(), package("pkg", "1.0.0", {feature("f")}));
    // A text planted beforehand shows whether a successful call clears it, as set_feature_enabled
    // does.
    mod_catalog_set_error("earlier");
    ASSERT_EQ(c.api->set_quick_mod(nullptr, "pkg", "f", 1), 1);
    EXPECT_EQ(c.last_error(), "earlier");  // quick mods leave the text alone
    VesperLauncherCModFeature f{};
    ASSERT_EQ(c.api->feature_detail(nullptr, 0, &f), 1);
    EXPECT_EQ(f.quick, 1);
    EXPECT_EQ(c.api->set_quick_mod(nullptr, "pkg", "nope", 1), 0);
    // The refusal does replace the text, unlike the success above.
    EXPECT_EQ(c.last_error(), "unknown feature: pkg/nope");
}

TEST(ModCatalogEdits, InstallFromAnArchiveAndAgain) {
    CatalogSession c;
    const std::string manifest =
        "format_version = 7\nid = \"demo\"\nversion = \"1.2.0\"\nname = \"Demo\"\n[[target]]\ngame_id = \"*\"\n"
        "[[feature]]\nid = \"f\"\nname = \"F\"\n";
    const fs::path archive = c.dir / "demo.orbel";
    const std::string why = zip_with_manifest(archive, manifest);
    if (!why.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(c.api->install(nullptr, archive.string().c_str()), 1) << c.last_error();
    EXPECT_EQ(c.api->package_count(nullptr), 1);
    VesperLauncherCModPackage p{};
    ASSERT_EQ(c.api->package_info(nullptr, 0, &p), 1);
    EXPECT_STREQ(p.id, "demo");
    EXPECT_STREQ(p.version, "1.2.0");
    // Installing also selects the new version, and the search in state.toml below shows that the
    // choice was saved.
    EXPECT_EQ(c.s().manager.selections["demo"].version, "1.2.0");
    EXPECT_NE(kxtest::read_text(c.root / "state.toml").find("version = \"1.2.0\""), std::string::npos);
    EXPECT_EQ(c.api->install(nullptr, archive.string().c_str()), 0);
    EXPECT_EQ(c.last_error(), "package version is already installed");
}

TEST(ModCatalogContent, EachCallLeavesOneTimingRecord) {
    CatalogSession c;
    uint64_t before = 0;
    // No buffer and a size of 0 fetch just the running total, since other tests in the same
    // process may already have left records.
    read_launch_timings(nullptr, 0, &before);
    // Without a selection there is nothing to check: the empty path passes.
    EXPECT_EQ(c.api->check_content(nullptr, nullptr), 1);
    EXPECT_EQ(c.last_error(), "");
    EXPECT_EQ(c.api->prepare_netplay(nullptr, nullptr), 1);
    LaunchTimingEntry e[256];
    uint64_t total = 0;
    const size_t n = read_launch_timings(e, 256, &total);
    // At least two more, one per call; other stages may add records of their own.
    ASSERT_GE(total, before + 2);
    bool commit = false, netplay = false;
    for (size_t i = 0; i < n; i++) {
        // Sequence numbers are compared with the earlier total: if that was 5, records 6 and up
        // belong to this test.
        if (e[i].seq <= before) continue;
        if (e[i].record.stage == kStageProviderCommit) commit = e[i].record.ok == 1;
        if (e[i].record.stage == kStageProviderNetplayCommit) netplay = e[i].record.ok == 1;
    }
    EXPECT_TRUE(commit);
    EXPECT_TRUE(netplay);
}

TEST(ModCatalogEditsTexturePacks, TheCheckedPackFolderIsStored) {
    CatalogSession c;
    ModPackage p = package("tex", "1.0.0", {feature("hd")});
    ModResource pack;
    pack.feature = "hd";
    pack.id = "pack";
    pack.label = "Pack";
    pack.format = "folder";
    pack.texture_game_id = "SLUS-00001";
    p.resources = {pack};
    ModOption replacements;
    replacements.feature = "hd";
    replacements.id = "replacements";
    // On by default, so the pack check applies from the first select_resource call, before any
    // option is stored.
    replacements.default_value = "true";
    p.options = {replacements};
    install(c.s(), p);
    // A folder with no pack is refused with the pack check's words and
    // changes nothing.
    fs::create_directories(c.dir / "empty");
    EXPECT_EQ(c.api->select_resource(nullptr, "tex", "hd", "pack", (c.dir / "empty").string().c_str()), 0);
    EXPECT_NE(c.last_error().find("Incompatible or unidentified pack"), std::string::npos) << c.last_error();
    EXPECT_TRUE(c.s().manager.selections["tex"].features["hd"].resources.empty());
    // Choosing the folder above a pack stores the pack's own folder.
    // (one replacement picture of a 16 x 8 upload at twice the size).
    const fs::path pictures = c.dir / "packs" / "SLUS-00001" / "replacements";
    fs::create_directories(pictures);
    // 32 x 16 pixels of three bytes each, 1536 bytes in all: twice the 16 x 8 that the file name
    // gives.
    std::vector<unsigned char> rgb(32 * 16 * 3, 200);
    ASSERT_NE(stbi_write_png((pictures / "texupload-C16-0123456789ABCDEF-16x8-0-0-16x8.png").string().c_str(), 32,
                             16, 3, rgb.data(), 32 * 3),
              0);
    const int chosen = c.api->select_resource(nullptr, "tex", "hd", "pack", (c.dir / "packs").string().c_str());
    // A refusal is reported without ending the test, so the checks with replacements off still
    // run.
    if (chosen == 1) {
        EXPECT_EQ(c.s().manager.selections["tex"].features["hd"].resources["pack"],
                  fs::absolute(c.dir / "packs" / "SLUS-00001").lexically_normal().string());
    } else {
        ADD_FAILURE() << c.last_error();
    }
    // With replacements off, any folder is taken as it is.
    ASSERT_EQ(c.api->set_feature_option(nullptr, "tex", "hd", "replacements", "false"), 1) << c.last_error();
    EXPECT_EQ(c.api->select_resource(nullptr, "tex", "hd", "pack", (c.dir / "empty").string().c_str()), 1);
    // Stored exactly as given, whereas the checked pack above was stored as an absolute,
    // normalised path.
    EXPECT_EQ(c.s().manager.selections["tex"].features["hd"].resources["pack"], (c.dir / "empty").string());
    // "True" is no "true": switching back does not check the pack.
    EXPECT_EQ(c.api->set_feature_option(nullptr, "tex", "hd", "replacements", "True"), 0);
    EXPECT_NE(c.last_error().find("Incompatible"), 0u);
}

TEST(ModCatalogEditsImplicit, TheImplicitFeatureSwitchesThePackage) {
    CatalogSession c;
    ModFeature legacy = feature("legacy");
    legacy.implicit = true;
    install(c.s(), package("old", "1.0.0", {legacy}));
    ASSERT_EQ(c.api->set_feature_enabled(nullptr, "old", "legacy", 1), 1) << c.last_error();
    // The edit names a feature, but for an implicit one it is the package's own enabled flag that
    // changes, the same flag enable_package clears below.
    EXPECT_TRUE(c.s().manager.selections["old"].enabled);
    VesperLauncherCModPackage r{};
    ASSERT_EQ(c.api->package_info(nullptr, 0, &r), 1);
    EXPECT_EQ(r.any_feature_enabled, 1);
    EXPECT_EQ(c.api->enable_package(nullptr, "old", 0), 1);
    EXPECT_FALSE(c.s().manager.selections["old"].enabled);
}
