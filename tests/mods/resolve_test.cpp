// Resolution of a selection into a mod plan: the packages that take part,
// their checks and order, the writes encoded from patches, the cross
// checks, the fingerprint text, overlays and donor media.
#include <gtest/gtest.h>

#include "mods/plan/plan.h"
#include "mods_test_util.h"
#include "package_builders.h"

using namespace KestrelixV4;
using namespace modbuild;
using kxtest::TempDir;

namespace fs = std::filesystem;

namespace restest {

// The expected bytes are the guard, what the target must hold before the write. The target
// defaults to the main executable, and tests that write to the disc change it on the returned
// patch.
ModPatch patch(const std::string& feature, int64_t address, std::vector<uint8_t> expected,
               std::vector<uint8_t> replace, int64_t order = 0) {
    ModPatch p;
    p.feature = feature;
    p.target = kTargetMainExe;
    p.offset = address;
    p.expected = std::move(expected);
    p.replace = std::move(replace);
    p.order = order;
    return p;
}

// Its one feature is on by default, so installing it is enough to take part in the plan.
ModPackage on_package(const std::string& id, const std::string& version = "1.0.0") {
    return make_package(id, version, {feature("f", true)});
}

// The final false turns preview off, so overlays and resources are brought into the plan.
ModPlan resolve(const ModPackageManager& m) { return m.resolve("SLUS-00001", "", "", false); }

}  // namespace restest

using namespace restest;

TEST(ModResolve, ActivePackagesChecksAndOrder) {
    const struct {
        const char* what;
        // Errors are compared as a whole list, so both their wording and their order are part of
        // what a case expects.
        std::function<void(ModPackageManager&)> setup;
        std::vector<std::string> errors;
        std::vector<std::string> order;
    } cases[] = {
        {"off by default: nothing", [](ModPackageManager& m) { install(m, make_package("a", "1.0.0", {feature("f")})); }, {}, {}},
        {"on by default takes part", [](ModPackageManager& m) { install(m, on_package("a")); }, {}, {"a"}},
        {"version not installed",
         [](ModPackageManager& m) {
             install(m, on_package("a"));
             m.selections["a"].version = "2.0.0";
         },
         {"selected package/version is not installed: a"}, {}},
        // A package for another game (or another image of this one) takes
        // no part, and does not stop this game either.
        {"other game",
         [](ModPackageManager& m) {
             ModPackage p = on_package("a");
             p.targets = {{"SLES-00002", "", ""}};
             install(m, p);
             install(m, on_package("b"));
         },
         {}, {"b"}},
        {"other image",
         [](ModPackageManager& m) {
             ModPackage p = on_package("a");
             // The resolve helper passes an empty image hash, which does not match "ffff", so the
             // package drops out without an error.
             p.targets = {{"SLUS-00001", "ffff", ""}};
             install(m, p);
         },
         {}, {}},
        {"dependency order",
         [](ModPackageManager& m) {
             ModPackage a = on_package("a");
             // The list names c before b, yet the expected order is b, c, a: dependencies precede
             // the package that needs them, and the order they are listed in does not decide
             // between them.
             a.dependencies = {{"c", "*"}, {"b", ">=1.0.0"}};
             install(m, a);
             install(m, on_package("b"));
             install(m, on_package("c"));
         },
         {}, {"b", "c", "a"}},
        {"cycle",
         [](ModPackageManager& m) {
             ModPackage a = on_package("a"), b = on_package("b");
             // Both packages sit on the cycle, but it is reported once, naming a.
             a.dependencies = {{"b", "*"}};
             b.dependencies = {{"a", "*"}};
             install(m, a);
             install(m, b);
         },
         {"dependency cycle includes a"}, {}},
        {"dependency not taking part, version, conflict, resolver",
         [](ModPackageManager& m) {
             ModPackage a = on_package("a");
             // Package b is installed with its feature off, so being installed does not satisfy
             // the dependency. Package c takes part at 1.0.0, which lies outside ^2.0.0, and it
             // also triggers the conflict. The checks do not stop at the first failure: four
             // errors come from this one package.
             a.dependencies = {{"b", "*"}, {"c", "^2.0.0"}};
             a.conflicts = {"c"};
             a.resolver = "builtin:nothing";
             install(m, a);
             install(m, make_package("b", "1.0.0", {feature("f")}));
             install(m, on_package("c"));
         },
         {"a requires enabled package b", "a requires c ^2.0.0", "a conflicts with c",
          "a: built-in resolver is unavailable: nothing"},
         {}},
    };
    for (const auto& c : cases) {
        ModPackageManager m;
        c.setup(m);
        const ModPlan plan = resolve(m);
        EXPECT_EQ(plan.errors, c.errors) << c.what;
        std::vector<std::string> order;
        for (const PlanPackage& p : plan.order) order.push_back(p.id);
        EXPECT_EQ(order, c.order) << c.what;
        // A plan is ok exactly when it has no errors, and only an ok plan carries a fingerprint.
        EXPECT_EQ(plan.ok, c.errors.empty()) << c.what;
        EXPECT_EQ(plan.plan_fingerprint.empty(), !plan.ok) << c.what;
    }
}

TEST(ModResolve, PatchSelectionAndEncoding) {
    ModPackage p = on_package("demo");
    p.options = {int_option("f", "n", "0"), int_option("f", "w", "07")};
    // The builder's limit of 100 would not admit the 74565 and 70000 selected below.
    p.options[0].max = 0x7FFFFFFF;
    // Order decides before address: -1 puts 0x200 first, the default 0 puts 0x500 next, and the
    // two patches with 5 come last, 0x100 before 0x300.
    ModPatch late = patch("f", 0x100, {0}, {1}, 5), early = patch("f", 0x200, {0}, {2}, -1);
    ModPatch same_order = patch("f", 0x300, {0}, {3}, 5);
    ModPatch when = patch("f", 0x400, {0}, {4});
    when.has_when_integer = true;
    when.when_integer = {"w", kOpEq, 7};  // "07" is no integer: never applies
    // Two little-endian MIPS instructions, lui at,0 and ori at,at,0, whose immediates are the
    // first two bytes of each word. The replacement is left empty because replace_from builds it
    // from the guard and the option.
    ModPatch lui = patch("f", 0x500, {0, 0, 0x01, 0x3C, 0, 0, 0x21, 0x34}, {});
    lui.replace_from = {"n", kEncodingMipsLuiOri, 0, 0, false};
    ModPatch wide = patch("f", 0x600, {0, 0}, {});
    // Kept out of the first patch list; it is swapped in later to provoke an encoding failure.
    wide.replace_from = {"n", kEncodingU16le, 0, 0, false};
    p.patches = {late, early, same_order, when, lui};

    ModPackageManager m;
    install(m, p);
    m.selections["demo"].features["f"].values["n"] = "74565";  // 0x12345
    ModPlan plan = resolve(m);
    ASSERT_TRUE(plan.ok) << (plan.errors.empty() ? "" : plan.errors[0]);
    std::vector<int64_t> addresses;
    for (const PlanWrite& w : plan.writes) addresses.push_back(w.offset);
    EXPECT_EQ(addresses, (std::vector<int64_t>{0x200, 0x500, 0x100, 0x300}));
    // Index 1 is the LUI/ORI patch after sorting. 0x12345 splits into 0x0001 and 0x2345, stored
    // low byte first as 01 00 and 45 23. ORI does not sign-extend its immediate, so the high half
    // needs no carry adjustment. The opcode bytes 01 3C and 21 34 come from the guard.
    EXPECT_EQ(plan.writes[1].replacement, (std::vector<uint8_t>{0x01, 0x00, 0x01, 0x3C, 0x45, 0x23, 0x21, 0x34}));

    m.catalog["demo"]["1.0.0"].patches = {wide};
    // 70000 is within the option's raised maximum but above 65535, so it passes as an option value
    // and fails only when encoded into 16 bits.
    m.selections["demo"].features["f"].values["n"] = "70000";
    plan = resolve(m);
    EXPECT_FALSE(plan.ok);
    EXPECT_EQ(plan.errors, std::vector<std::string>{"demo/f: could not encode replace_from option n"});
}

// Encoded values land at their offsets in the guard: a sparse LUI/ORI pair
// puts the high half in the LUI at the field's offset and the low half in
// the ORI four bytes on; replace_from writes at its own offset and keeps
// the guard's other bytes.
TEST(ModResolve, EncodedValuesLandAtTheirOffsets) {
    ModPackage p = on_package("demo");
    p.options = {int_option("f", "n", "0"), int_option("f", "m", "0")};
    p.options[0].max = 0x7FFFFFFF;
    p.options[1].max = 0xFFFF;
    // The first four bytes are padding ahead of the pair, so the LUI starts at 4 and the ORI at 8.
    // A wrong base offset would then show up in the results.
    ModPatch pair = patch("f", 0x500, {0, 0, 0, 0, 0, 0, 0x01, 0x3C, 0, 0, 0x21, 0x34}, {});
    pair.fields = {{4, {}, "n", kEncodingMipsLuiOri, 0}};
    ModPatch half = patch("f", 0x600, {0xAA, 0xBB, 0xCC, 0xDD, 0xEE}, {});
    half.replace_from = {"m", kEncodingU16le, 2, 0, false};
    p.patches = {pair, half};

    ModPackageManager m;
    install(m, p);
    m.selections["demo"].features["f"].values["n"] = "74565";  // 0x12345
    m.selections["demo"].features["f"].values["m"] = "4660";   // 0x1234
    const ModPlan plan = resolve(m);
    ASSERT_TRUE(plan.ok) << (plan.errors.empty() ? "" : plan.errors[0]);
    ASSERT_EQ(plan.writes.size(), 2u);
    const std::vector<PlanSparseWrite>& sparse = plan.writes[0].sparse;
    // One field yields two separate pieces, because the opcode bytes between the immediates are
    // not owned by the patch and stay open to other writers.
    ASSERT_EQ(sparse.size(), 2u);
    EXPECT_EQ(sparse[0].offset, 4u);
    EXPECT_EQ(sparse[0].bytes, (std::vector<uint8_t>{0x01, 0x00}));
    EXPECT_EQ(sparse[1].offset, 8u);
    EXPECT_EQ(sparse[1].bytes, (std::vector<uint8_t>{0x45, 0x23}));
    // 4660 is 0x1234, so 34 12 replaces CC DD at offset 2 while AA BB and EE survive from the
    // guard.
    EXPECT_EQ(plan.writes[1].replacement, (std::vector<uint8_t>{0xAA, 0xBB, 0x34, 0x12, 0xEE}));
}

TEST(ModResolve, CollisionsBetweenPackages) {
    // Builds a plan from two packages with one patch each. Package a is placed first, so the
    // messages name b as the one that collides and a as the one already there.
    const auto two = [](ModPatch first, ModPatch second) {
        ModPackageManager m;
        ModPackage a = on_package("a"), b = on_package("b");
        a.patches = {first};
        b.patches = {second};
        install(m, a);
        install(m, b);
        return resolve(m);
    };
    // Identical writes from two owners are no collision and fold into a single write.
    ModPlan plan = two(patch("f", 0x1234, {0}, {1}), patch("f", 0x1234, {0}, {1}));
    EXPECT_TRUE(plan.ok);
    EXPECT_EQ(plan.writes.size(), 1u);

    plan = two(patch("f", 0x1234, {0}, {1}), patch("f", 0x1234, {0}, {2}));
    EXPECT_FALSE(plan.ok);
    // The range excludes its end: one byte at 0x1234 is reported as 0x1234-0x1235.
    EXPECT_EQ(plan.errors, std::vector<std::string>{"b/f collides at main_exe:0x1234-0x1235 with a/f"});
    ASSERT_EQ(plan.problems.size(), 1u);
    EXPECT_EQ(plan.problems[0].key, "main_exe:0x1234-0x1235");
    EXPECT_EQ(plan.problems[0].required_package, "a");

    // The replacements agree, but the guards expect 2 and 3 at the second byte, and no target can
    // hold both. The range starts at that byte, 0x9310 + 1 = 0x9311, not at the start of the
    // patch.
    ModPatch raw_a = patch("f", 0x9310, {1, 2}, {5, 5}), raw_b = patch("f", 0x9310, {1, 3}, {5, 5});
    raw_a.target = raw_b.target = kTargetDiscRaw;
    plan = two(raw_a, raw_b);
    EXPECT_EQ(plan.errors, std::vector<std::string>{"b/f has an incompatible guard at disc_raw:0x9311-0x9312 with a/f"});

    // A sparse write of byte 2 and a full write agreeing there both stay.
    ModPatch sparse = patch("f", 0x40, {0, 0, 0, 0}, {});
    // The field holds the literal byte 7 and names no option, so only offset 2 of the four guarded
    // bytes is owned.
    sparse.fields = {{2, {7}, "", kEncodingU8, 0}};
    plan = two(sparse, patch("f", 0x40, {0, 0, 0, 0}, {0, 0, 7, 0}));
    EXPECT_TRUE(plan.ok);
    EXPECT_EQ(plan.writes.size(), 2u);
    // ...but a full write leaving byte 3 at the guard clashes with one that changes it.
    sparse.fields = {{3, {7}, "", kEncodingU8, 0}};
    plan = two(patch("f", 0x40, {0, 0, 0, 0}, {0, 0, 7, 0}), sparse);
    // The full write owns byte 3 too, with value 0, while the sparse one wants 7 there, hence 0x40
    // + 3 = 0x43.
    EXPECT_EQ(plan.errors, std::vector<std::string>{"b/f collides at main_exe:0x43-0x44 with a/f"});
}

TEST(ModResolve, PluginsAndDerivedDiscs) {
    // This hook is global and decides which plugin ids count as known. It is reset below so that
    // it does not leak into other tests.
    mod_registries().feature_id_known = [](const std::string& id) { return id == "psx.pgxp"; };
    ModPackageManager m;
    for (const char* id : {"a", "b"}) {
        ModPackage p = on_package(id);
        ModPlugin plugin;
        plugin.feature = "f";
        plugin.id = "psx.pgxp";
        p.plugins = {plugin};
        if (p.id == "a") p.plugins.push_back(plugin);  // a repeat of one owner goes silently
        install(m, p);
    }
    ModPlan plan = resolve(m);
    // Only the clash between owners is reported; the plugin that a lists twice adds no error.
    EXPECT_EQ(plan.errors, std::vector<std::string>{"b/f collides at plugin:psx.pgxp with a/f"});
    // Giving b another id removes the collision, which leaves the unknown id as the only error.
    m.catalog["b"]["1.0.0"].plugins[0].id = "psx.unknown";
    plan = resolve(m);
    EXPECT_EQ(plan.errors, std::vector<std::string>{"b/f: trusted plugin is unavailable: psx.unknown"});
    mod_registries().feature_id_known = nullptr;

    ModPackageManager d;
    for (const char* id : {"x", "y"}) {
        // An empty feature list yields the implicit feature, which is off, so the selection has to
        // enable the package for its derived disc to count.
        ModPackage p = make_package(id, "1.0.0", {});
        p.derived_discs.push_back({"vcdiff", "/p", std::string(64, 'a'), 10, std::string(64, 'b'), "", "", {}});
        install(d, p);
        d.selections[id].enabled = true;
    }
    plan = resolve(d);
    // The limit applies to the plan as a whole: one error lists both providers instead of one
    // error for each.
    EXPECT_EQ(plan.errors, std::vector<std::string>{"more than one derived-disc provider is active: x, y"});
}

TEST(ModResolve, FingerprintText) {
    ModPackageManager m;
    ModPackage p = on_package("demo");
    // The option with an empty default still gets its own line, "feature:f:e=", in the text.
    p.options = {int_option("f", "n", "4"), int_option("f", "e", "")};
    ModFeature host = feature("h", true);
    // The host-only feature is on but has no line in the expected text, so it does not affect the
    // fingerprint.
    host.host_only = true;
    p.features.push_back(host);
    ModPatch full = patch("f", 0x1234, {0x3c, 0x00}, {0x3c, 0x01});
    ModPatch sparse = patch("f", 0x9300, {0, 0, 0, 0}, {});
    sparse.target = kTargetDiscUser;
    // The sparse line records the whole guard and then the owned bytes as offset=bytes, here 2=7f,
    // so the same bytes owned at another offset would give a different text.
    sparse.fields = {{2, {0x7f}, "", kEncodingU8, 0}};
    p.patches = {full, sparse};
    install(m, p);
    const ModPlan plan = m.resolve("SLUS-00001", "", "d1sc", false);
    ASSERT_TRUE(plan.ok);
    const std::string text = plan_fingerprint_text(m, plan, "d1sc");
    // The text is matched exactly, line order included: source disc, package, features with their
    // options, then writes. Addresses and bytes are lowercase hex without a prefix.
    EXPECT_EQ(text,
              "source_disc=d1sc\n"
              "demo@1.0.0\n"
              "feature:f=enabled\n"
              "feature:f:n=4\n"
              "feature:f:e=\n"
              "main_exe@1234:3c00>3c01:demo:f\n"
              "sparse_disc_user@9300:guard=00000000:owned=2=7f,:demo:f\n");
    // The fingerprint is the SHA-256 of that text, so a change to its layout changes the
    // fingerprint of plans whose content stayed the same.
    EXPECT_EQ(plan.plan_fingerprint, ModPackageManager::sha256_hex(std::vector<uint8_t>(text.begin(), text.end())));
}

TEST(ModResolve, FileOverlaysAndResources) {
    TempDir dir;
    ModPackageManager m;
    ModPackage p = on_package("ovl");
    p.package_dir = dir.path().string();
    kxtest::write_text(dir / "abc.bin", "abc");
    ModOverlay o;
    o.feature = "f";
    o.target = kTargetDiscUser;
    o.offset = 4096;
    o.file = (dir / "abc.bin").string();
    o.size = 3;
    o.sha256 = modtest::kAbcSha;
    p.overlays = {o};
    ModResource needed;
    needed.feature = "f";
    needed.id = "r";
    // Required but with neither a default path nor a selected one, so resolution has nothing to
    // use and must report it.
    needed.required = true;
    p.resources = {needed};
    install(m, p);
    ModPlan plan = resolve(m);
    EXPECT_EQ(plan.errors, std::vector<std::string>{"ovl/f: required resource not selected: r"});

    // Edits the installed entry, since p was copied into the catalog.
    m.catalog["ovl"]["1.0.0"].resources.clear();
    plan = resolve(m);
    ASSERT_TRUE(plan.ok);
    ASSERT_EQ(plan.overlays.size(), 1u);
    // The plan carries the bytes themselves, read while resolving, rather than just a path.
    EXPECT_EQ(plan.overlays[0].payload, (std::vector<uint8_t>{'a', 'b', 'c'}));

    kxtest::write_text(dir / "abc.bin", "abd");  // same size, edited after installation
    plan = resolve(m);
    EXPECT_EQ(plan.errors, std::vector<std::string>{"ovl/f: overlay payload changed after installation"});
}

TEST(ModDonorMedia, FilesAndRoms) {
    TempDir dir;
    std::vector<uint8_t> big(64);
    // A varied pattern, so that bytes in the wrong order cannot compare equal by chance.
    for (size_t i = 0; i < big.size(); ++i) big[i] = uint8_t(i * 7);
    // 80 37 12 40 is how an N64 ROM in big-endian order begins; the other dump orders are
    // recognised by how this word is shuffled.
    big[0] = 0x80, big[1] = 0x37, big[2] = 0x12, big[3] = 0x40;
    std::vector<uint8_t> swapped = big, little = big;
    // Swapping pairs turns the header into 37 80 40 12, and reversing groups of four turns it into
    // 40 12 37 80.
    for (size_t i = 0; i < big.size(); i += 2) std::swap(swapped[i], swapped[i + 1]);
    for (size_t i = 0; i < big.size(); i += 4) std::reverse(little.begin() + i, little.begin() + i + 4);
    // Taken over the big-endian bytes only, and passed for the other two orders as well.
    const std::string sha = ModPackageManager::sha256_hex(big);
    const auto write = [&](const char* name, const std::vector<uint8_t>& bytes) {
        kxtest::write_text(dir / name, std::string(bytes.begin(), bytes.end()));
        return (dir / name).string();
    };
    for (const auto* order : {&big, &swapped, &little}) {
        DonorMedia out;
        std::string error;
        ASSERT_TRUE(verify_donor_media(write("rom.z64", *order), "n64-rom", 64, sha, out, &error)) << error;
        // All three dumps come out as the same big-endian bytes, which means the digest is checked
        // after reordering, not on the file as stored.
        EXPECT_EQ(*out, big);
    }
    // An uppercase digest is refused as malformed, with a different message from a digest that is
    // well formed but does not match.
    std::string upper = sha;
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    const struct {
        const char* format;
        int64_t size;
        std::string sha;
        const char* message;
    } cases[] = {
        {"file", 64, upper, "invalid donor size or SHA-256"},
        {"file", 63, sha, "donor file size does not match"},
        {"file", 64, std::string(64, '0'), "donor SHA-256 does not match"},
        {"zip", 64, sha, "unsupported donor media format"},
    };
    const std::string path = write("rom.bin", big);
    for (const auto& c : cases) {
        DonorMedia out;
        std::string error;
        EXPECT_FALSE(verify_donor_media(path, c.format, c.size, c.sha, out, &error)) << c.format;
        EXPECT_EQ(error, c.message);
        // A refused file must leave the output empty, so a caller cannot pick up bytes that failed
        // verification.
        EXPECT_FALSE(out);
    }
    DonorMedia out;
    std::string error;
    // The file has the declared 62 bytes, so the plain size comparison passes. Its zero header and
    // its digest would fail too, so the expected message shows that the ROM size is judged before
    // either.
    EXPECT_FALSE(verify_donor_media(write("short.z64", std::vector<uint8_t>(62)), "n64-rom", 62, sha, out, &error));
    EXPECT_EQ(error, "invalid N64 ROM size");
}

TEST(ModResolve, ResourceOverlaysShareOneVerifiedRead) {
    TempDir dir;
    const std::string text = "0123456789";
    kxtest::write_text(dir / "donor.bin", text);
    ModPackageManager m;
    ModPackage p = on_package("res");
    p.package_dir = dir.path().string();
    ModResource donor;
    donor.feature = "f";
    donor.id = "donor";
    donor.format = "file";
    donor.size = 10;
    donor.sha256 = ModPackageManager::sha256_hex(std::vector<uint8_t>(text.begin(), text.end()));
    // A relative default path, found under package_dir, so the resource needs no selection.
    donor.default_path = "donor.bin";
    p.resources = {donor};
    for (int64_t at : {0, 4}) {
        ModOverlay o;
        o.feature = "f";
        o.target = kTargetDiscUser;
        // Disc offsets 0 and 400 keep the two overlays apart, so they cannot collide with each
        // other.
        o.offset = 100 * at;
        o.resource = "donor";
        o.resource_offset = at;
        o.size = 3;
        // The overlay digest covers just its own slice, "012" or "456", separately from the digest
        // of the whole donor file.
        o.sha256 = ModPackageManager::sha256_hex(std::vector<uint8_t>(text.begin() + at, text.begin() + at + 3));
        p.overlays.push_back(o);
    }
    // Prepared here but installed only later, so the first resolve sees just the two valid
    // overlays.
    ModOverlay past = p.overlays[0];
    past.resource_offset = 8;  // 8 + 3 runs past the 10 bytes
    install(m, p);
    ModPlan plan = resolve(m);
    ASSERT_TRUE(plan.ok) << (plan.errors.empty() ? "" : plan.errors[0]);
    ASSERT_EQ(plan.overlays.size(), 2u);
    // Two overlays draw on the donor, yet it appears in the plan once.
    ASSERT_EQ(plan.resources.size(), 1u);
    EXPECT_EQ(plan.resources[0].data->size(), 10u);
    EXPECT_EQ(plan.overlays[1].payload, (std::vector<uint8_t>{'4', '5', '6'}));
    // The verified resource is fingerprinted by its content, not its path.
    const std::string fp = plan_fingerprint_text(m, plan, "");
    // The line names package, feature and resource, then format, size and digest, so moving the
    // donor file does not change the fingerprint.
    EXPECT_NE(fp.find("resource:res:f:donor=file:10:" + donor.sha256 + "\n"), std::string::npos);

    m.catalog["res"]["1.0.0"].overlays.push_back(past);
    plan = resolve(m);
    EXPECT_EQ(plan.errors, std::vector<std::string>{"res/f: overlay resource is unavailable or out of bounds"});

    // With the preview flag a package that prepares its media brings neither.
    m.catalog["res"]["1.0.0"].prepare = "some.preparer";
    plan = m.resolve("SLUS-00001", "", "", true);
    EXPECT_TRUE(plan.ok);
    EXPECT_TRUE(plan.overlays.empty());
    EXPECT_TRUE(plan.resources.empty());
}

TEST(ModResolve, OverlaysAgainstWritesAndEachOther) {
    TempDir dir;
    kxtest::write_text(dir / "abc.bin", "abc");
    // Three bytes, "abc", on the raw disc at the given offset; the test varies only the offset.
    const auto overlay = [&](int64_t offset) {
        ModOverlay o;
        o.feature = "f";
        o.target = kTargetDiscRaw;
        o.offset = offset;
        o.file = (dir / "abc.bin").string();
        o.size = 3;
        o.sha256 = modtest::kAbcSha;
        return o;
    };
    ModPackageManager m;
    ModPackage a = on_package("a"), b = on_package("b");
    // Agrees with the overlay at 0x10 and differs at 0x11, so the reported range must start at the
    // differing byte and not at the start of the overlap.
    ModPatch w = patch("f", 0x10, {0, 0}, {'a', 'X'});
    w.target = kTargetDiscRaw;
    a.patches = {w};
    b.overlays = {overlay(0x10)};  // "ab" over the write's "aX": differs at 0x11
    install(m, a);
    install(m, b);
    ModPlan plan = resolve(m);
    EXPECT_EQ(plan.errors, std::vector<std::string>{"b/f collides at disc_raw:0x11-0x12 with a/f"});

    // The new offsets no longer touch a's write at 0x10, so the remaining error comes from b
    // alone.
    b.overlays = {overlay(0x100), overlay(0x100), overlay(0x101)};  // a repeat; "abc" vs "bc.": 0x101 differs
    m.catalog["b"]["1.0.0"] = b;
    plan = resolve(m);
    // Overlays of one feature are checked against each other as well, so b/f is named on both
    // sides. The exact repeat at 0x100 raises nothing, and at 0x101 the first overlay has 'b'
    // where the shifted one has 'a'.
    EXPECT_EQ(plan.errors, std::vector<std::string>{"b/f collides at disc_raw:0x101-0x102 with b/f"});
}
