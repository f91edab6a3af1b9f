// The content steps after resolution: the stock bytes under overlays, the
// derived disc decoded by the real xdelta3 program, the commit and the
// disc sector index of the committed plan.
#include <gtest/gtest.h>

#include <cstdlib>

#include "mods/content/content.h"
#include "mods/selection/selection.h"
#include "mods/startup/session.h"
#include "tests/hdtex/hdtex_fixtures.h"
#include "tests/cdrom/disc_fixtures.h"

using namespace KestrelixV4;
using kxtest::TempDir;
namespace fs = std::filesystem;

namespace {

// Expected digests come from the same sha256_hex that the code offers, so these tests show which
// bytes were hashed. The function itself is held against a constant in catalog_test.cpp.
std::string sha_of(const kxdisc::Bytes& bytes) { return ModPackageManager::sha256_hex(bytes); }

// The string is built from an iterator range, so zero bytes inside the data are kept.
void write_bytes(const fs::path& path, const kxdisc::Bytes& bytes) {
    kxtest::write_text(path, std::string(bytes.begin(), bytes.end()));
}

kxdisc::Bytes read_bytes(const fs::path& path) {
    const std::string text = kxtest::read_text(path);
    return kxdisc::Bytes(text.begin(), text.end());
}

// A session whose stock disc is `disc` under a mods root in `dir`.
SessionPlan& fresh_session(const fs::path& dir, const fs::path& disc) {
    // The plan and the effective path are cleared by hand so that a disc or plan committed by an
    // earlier test cannot pass for a result of this one. A new root also empties the catalog and
    // the selections. Fields not set here, such as last_error, stay as init_mod_session_state
    // gives them.
    SessionPlan& s = init_mod_session_state();
    s.manager.set_mods_root((dir / "mods").string());
    s.disc_image_path = disc.string();
    s.plan = ModPlan();
    s.effective_disc_path.clear();
    s.mods_on = true;
    return s;
}

// The fingerprint is handed in, not computed, so a test can tell by it which plan the session
// holds. It also names the derived disc's file in the cache.
ModPlan ok_plan(const std::string& fingerprint) {
    ModPlan plan;
    plan.ok = true;
    plan.plan_fingerprint = fingerprint;
    return plan;
}

// Sets a variable for a scope and puts the earlier value back.
struct Env {
    Env(const char* name, const std::string& value) : name_(name) {
        // The old value is copied before setenv runs, because setenv may make the pointer from
        // getenv invalid.
        if (const char* old = std::getenv(name)) saved_ = old, had_ = true;
        setenv(name, value.c_str(), 1);
    }
    ~Env() {
        // had_ separates a variable that was unset from one that was set to an empty string.
        // content_imports_folder treats the two differently, so restoring an unset variable as ""
        // would change later results.
        if (had_)
            setenv(name_, saved_.c_str(), 1);
        else
            unsetenv(name_);
    }
    // Only the pointer is kept, so the name must outlive the object; the callers here pass string
    // literals.
    const char* name_;
    std::string saved_;
    bool had_ = false;
};

}  // namespace

TEST(ContentIndex, SectorKeysOfWritesAndOverlays) {
    SessionPlan& s = init_mod_session_state();
    s.plan = ModPlan();
    s.plan.writes.push_back({kTargetMainExe, 0x80010000, {0}, {1}, {}, "p", "f"});
    // The key is the offset divided by the raw sector size: (2352 * 100 + 5) / 2352 = 100. The
    // write to the executable above has no disc sector and gets no key.
    s.plan.writes.push_back({kTargetDiscRaw, 2352 * 100 + 5, {0}, {1}, {}, "p", "f"});
    // User data counts 2048 bytes to a sector. This overlay covers bytes 1000 to 5095 and so
    // touches sectors 0, 1 and 2. The next covers 2100 to 2109, inside sector 1, which therefore
    // lists both overlays in plan order.
    s.plan.overlays.push_back({kTargetDiscUser, 1000, kxdisc::Bytes(4096), "", "", "p", "f"});
    s.plan.overlays.push_back({kTargetDiscUser, 2100, kxdisc::Bytes(10), "", "", "p", "f"});
    // An overlay without bytes touches no sector, so raw_overlays has to stay empty.
    s.plan.overlays.push_back({kTargetDiscRaw, 0, {}, "", "", "p", "f"});
    build_disc_sector_index();
    EXPECT_EQ(s.raw_writes, (DiscSectorIndex{{100, {0}}}));
    EXPECT_TRUE(s.user_writes.empty());
    EXPECT_EQ(s.user_overlays, (DiscSectorIndex{{0, {0}}, {1, {0, 1}}, {2, {0}}}));
    EXPECT_TRUE(s.raw_overlays.empty());
}

TEST(ContentOverlays, StockRangesOfARawImage) {
    TempDir dir;
    kxdisc::Bytes user(40 * 2048);
    // i * 13 repeats every 256 bytes and would make all sectors alike. Adding i / 2048 shifts each
    // sector by one, so a read from the wrong sector changes the digest.
    for (size_t i = 0; i < user.size(); ++i) user[i] = uint8_t(i * 13 + i / 2048);
    const kxdisc::Bytes raw = kxdisc::iso_to_mode2(user);
    write_bytes(dir / "disc.bin", raw);
    kxtest::write_text(dir / "disc.cue", "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    std::string digest, error;
    // The range starts 1328 bytes into user sector 14 and ends in sector 16: 720 + 2048 + 1328 =
    // 4096 bytes. The reader has to join three pieces and leave out the raw bytes between them.
    ASSERT_TRUE(hash_stock_range((dir / "disc.cue").string(), kTargetDiscUser, 30000, 4096, digest, error)) << error;
    EXPECT_EQ(digest, sha_of(kxdisc::Bytes(user.begin() + 30000, user.begin() + 34096)));
    // A raw range counts the bytes of the image file itself, headers included, so the expected
    // bytes are one unbroken slice of raw.
    ASSERT_TRUE(hash_stock_range((dir / "disc.cue").string(), kTargetDiscRaw, 2352 * 3 + 7, 5000, digest, error));
    EXPECT_EQ(digest, sha_of(kxdisc::Bytes(raw.begin() + 2352 * 3 + 7, raw.begin() + 2352 * 3 + 5007)));
    // The image has 81920 user bytes. This range starts at 81910 and would end at 81930, and it is
    // refused instead of being cut short.
    EXPECT_FALSE(hash_stock_range((dir / "disc.cue").string(), kTargetDiscUser, 40 * 2048 - 10, 20, digest, error));
    EXPECT_EQ(error, "overlay expected range exceeds stock image");

    // A mismatching stock range refuses the plan; the earlier commit stays.
    SessionPlan& s = fresh_session(dir.path(), dir / "disc.cue");
    ModPlan plan = ok_plan(std::string(64, 'a'));
    plan.overlays.push_back({kTargetDiscUser, 0, kxdisc::Bytes(16), "", std::string(64, '0'), "pkg", "f"});
    EXPECT_FALSE(prepare_derived_disc(plan, false, false, &error));
    EXPECT_EQ(error, "pkg/f: stock overlay range checksum failed");
    // This false is the one fresh_session left: the refused plan was not committed.
    EXPECT_FALSE(s.plan.ok);
    // A refused plan keeps its contents, so the same object is tried again with only the digest
    // changed.
    plan.overlays[0].expected_sha256 = sha_of(kxdisc::Bytes(user.begin(), user.begin() + 16));
    ASSERT_TRUE(prepare_derived_disc(plan, false, false, &error)) << error;
    EXPECT_TRUE(s.plan.ok);
    // The commit also builds the sector index: 16 bytes at offset 0 give the single key 0.
    EXPECT_EQ(s.user_overlays.size(), 1u);
}

TEST(ContentDerivedDisc, BuiltWithXdelta3AndRefusedWhenItDiffers) {
    if (!kxdisc::have_tool("xdelta3")) GTEST_SKIP() << "xdelta3 is not installed";
    TempDir dir;
    kxdisc::Bytes stock(20 * 2352), target;
    for (size_t i = 0; i < stock.size(); ++i) stock[i] = uint8_t(i * 7);
    target = stock;
    // The target differs in 100 bytes inside the stock data and is one raw sector longer, 21 *
    // 2352 bytes. The decoder must both change and extend the stock bytes, so a plain copy cannot
    // pass.
    for (size_t i = 5000; i < 5100; ++i) target[i] ^= 0x5A;
    target.resize(target.size() + 2352, 0x11);
    write_bytes(dir / "stock.bin", stock);
    write_bytes(dir / "target.bin", target);
    ASSERT_EQ(std::system(("xdelta3 -e -f -s " + (dir / "stock.bin").string() + " " + (dir / "target.bin").string() +
                           " " + (dir / "mod.vcdiff").string())
                              .c_str()),
              0);
    // With an empty setting the decoder would be looked for beside the mods root, where this test
    // puts none.
    const Env decoder("KESTRELIX_XDELTA3", "/usr/bin/xdelta3");
    SessionPlan& s = fresh_session(dir.path(), dir / "stock.bin");
    const auto recipe_plan = [&](const std::string& output_sha) {
        // 63 letters and one digit make 64 characters. The digit differs between a right and a
        // wrong output digest, so the two recipes do not share a file name in the cache.
        ModPlan plan = ok_plan(std::string(63, 'b') + (output_sha == sha_of(target) ? "1" : "2"));
        plan.derived_discs.push_back({"vcdiff", (dir / "mod.vcdiff").string(), sha_of(read_bytes(dir / "mod.vcdiff")),
                                      target.size(), output_sha, "demo"});
        return plan;
    };

    // Patch and size are right and only the output digest is wrong, so the decoder runs through
    // and the refusal comes from checking its result.
    ModPlan wrong = recipe_plan(std::string(64, 'c'));
    std::string error;
    EXPECT_FALSE(prepare_derived_disc(wrong, false, false, &error));
    EXPECT_EQ(error, "demo: derived disc checksum failed");
    EXPECT_TRUE(s.effective_disc_path.empty());
    EXPECT_TRUE(fs::is_empty(dir / "mods" / "cache"));  // no temporary file left

    ModPlan bad_patch = recipe_plan(sha_of(target));
    // Here the output digest is right, which leaves the patch digest as the only reason to refuse.
    bad_patch.derived_discs[0].patch_sha256 = std::string(64, 'd');
    EXPECT_FALSE(prepare_derived_disc(bad_patch, false, false, &error));
    EXPECT_EQ(error, "demo: derived-disc patch checksum failed");

    ModPlan plan = recipe_plan(sha_of(target));
    ASSERT_TRUE(prepare_derived_disc(plan, false, false, &error)) << error;
    ASSERT_FALSE(s.effective_disc_path.empty());
    EXPECT_EQ(read_bytes(s.effective_disc_path), target);
    // The fingerprint is read from the session because the local plan has been moved from by now.
    EXPECT_EQ(fs::path(s.effective_disc_path).filename().string(), s.plan.plan_fingerprint + ".bin");
}

TEST(ContentDerivedDisc, DecoderFailures) {
    TempDir dir;
    // This is no real patch. None of the decoders below gets as far as reading it; it only has to
    // exist and match its digest.
    kxtest::write_text(dir / "patch", "p");
    kxtest::write_text(dir / "stock.bin", "s");
    SessionPlan& s = fresh_session(dir.path(), dir / "stock.bin");
    (void)s;
    const auto plan = [&] {
        ModPlan p = ok_plan(std::string(64, 'e'));
        p.derived_discs.push_back({"vcdiff", (dir / "patch").string(), sha_of({'p'}), 1, std::string(64, 'f'), "demo"});
        return p;
    };
    // The second decoder is a folder: a path that exists but is no program file counts as missing.
    // The third starts and exits with an error, which gives a message of its own.
    const struct {
        std::string decoder;
        std::string message;
    } cases[] = {
        {(dir / "none").string(), "this mod needs the trusted xdelta3 decoder, but it is missing: " + (dir / "none").string()},
        {dir.path().string(), "this mod needs the trusted xdelta3 decoder, but it is missing: " + dir.path().string()},
        {"/bin/false", "trusted xdelta3 decoder failed"},
    };
    for (const auto& c : cases) {
        const Env decoder("KESTRELIX_XDELTA3", c.decoder);
        // Each round builds a new plan, so no case depends on what an earlier call did to its
        // argument.
        ModPlan p = plan();
        std::string error;
        EXPECT_FALSE(prepare_derived_disc(p, false, false, &error)) << c.decoder;
        EXPECT_EQ(error, c.message);
    }
    // An empty setting means the decoder next to the mods root.
    const Env empty("KESTRELIX_XDELTA3", "");
    ModPlan p = plan();
    std::string error;
    EXPECT_FALSE(prepare_derived_disc(p, false, false, &error));
    EXPECT_EQ(error, "this mod needs the trusted xdelta3 decoder, but it is missing: " + (dir / "xdelta3").string());
}

TEST(ContentCheck, CancelAtContentReadyKeepsTheEarlierPlan) {
    TempDir dir;
    SessionPlan& s = fresh_session(dir.path(), "");
    // This plan is the baseline: its fingerprint must survive the canceled check below.
    ModPlan first = ok_plan(std::string(64, '1'));
    std::string error;
    ASSERT_TRUE(prepare_derived_disc(first, false, false, &error)) << error;
    ASSERT_EQ(s.plan.plan_fingerprint, std::string(64, '1'));
    // Without an active selection the check passes with no step at all.
    ASSERT_TRUE(check_selected_content_with_progress("", error, [](float, const std::string&) { return false; }));
    // The package goes straight into the catalog without a manifest on disk. Its feature is
    // enabled by default, so it counts as active although the test stores no selection, and the
    // check now has steps to report.
    ModPackage on;
    on.id = "pkg";
    on.version = "1.0.0";
    on.features.push_back({});
    on.features[0].id = "f";
    on.features[0].default_enabled = true;
    on.targets.push_back({"*", "", ""});
    s.manager.catalog["pkg"]["1.0.0"] = on;
    // A callback that returns false cancels. This one agrees to every step before "Content ready",
    // so the cancel arrives after the content work and just before the new plan would replace the
    // old one.
    ASSERT_TRUE(check_selected_content_with_progress("", error, [](float, const std::string& m) {
        return m != "Content ready";
    }) == false);
    EXPECT_EQ(error, "Preparation canceled.");
    EXPECT_EQ(s.plan.plan_fingerprint, std::string(64, '1'));
    ASSERT_TRUE(check_selected_content_with_progress("", error, [](float, const std::string&) { return true; }));
    EXPECT_TRUE(s.plan.ok);
    EXPECT_TRUE(fs::exists(dir / "mods" / "state.toml"));  // a local launch saves the selection
    // The session now holds a plan from the resolution, with a fingerprint of its own.
    EXPECT_NE(s.plan.plan_fingerprint, std::string(64, '1'));
}

// An empty XDG_CACHE_HOME and an unset one lead to different places: empty goes to the temporary
// folder, unset to .cache below HOME.
TEST(ContentCheck, ImportsFolder) {
    {
        const Env xdg("XDG_CACHE_HOME", "/c");
        EXPECT_EQ(content_imports_folder(), "/c/kestrelix/imports");
    }
    {
        const Env xdg("XDG_CACHE_HOME", "");
        const Env tmp("TMPDIR", "/t");
        EXPECT_EQ(content_imports_folder(), "/t/kestrelix/imports");
    }
    // Env can only set a variable, so it is used here to remember the earlier value before the
    // next line removes the variable.
    const Env xdg("XDG_CACHE_HOME", "");
    unsetenv("XDG_CACHE_HOME");  // put back by xdg
    const Env h("HOME", "/h");
    EXPECT_EQ(content_imports_folder(), "/h/.cache/kestrelix/imports");
}

// A package whose feature opens HD textures from its "pack" folder resource:
// the pack must validate before the plan is taken, unless its replacements
// are switched off.
TEST(ContentTexturePacks, PackOfTheHdFeatureIsValidatedFirst) {
    TempDir dir;
    write_bytes(dir / "game.bin", kxdisc::Bytes(2352 * 4, 0));
    SessionPlan& s = fresh_session(dir.path(), dir / "game.bin");
    // The folder names must equal the id and version in the manifest, or the catalog refuses the
    // package.
    const fs::path package = dir / "mods" / "installed" / "kx.hd" / "1.0.0";
    fs::create_directories(package);
    kxtest::write_text(package / "manifest.toml",
                       "format_version = 8\nid = \"kx.hd\"\nversion = \"1.0.0\"\nname = \"HD\"\n"
                       "[[target]]\ngame_id = \"KXMV-00001\"\n[[feature]]\nid = \"hd\"\nname = \"HD\"\n"
                       "[[option]]\nfeature = \"hd\"\nid = \"replacements\"\nlabel = \"Replacements\"\n"
                       "type = \"boolean\"\ndefault = \"true\"\n"
                       "[[plugin]]\nfeature = \"hd\"\nid = \"psx.hd-textures\"\n"
                       "[[resource]]\nfeature = \"hd\"\nid = \"pack\"\nlabel = \"Pack\"\nformat = \"folder\"\n"
                       "texture_game_id = \"KXMV-00001\"\n");
    std::string error;
    // fresh_session left the catalog empty, so the package is unknown until this load, which has
    // to follow the writing of the manifest.
    ASSERT_TRUE(s.manager.load_package_catalog(&error)) << error;
    // A taken plan is moved into the session: each step prepares a new one.
    auto prepare = [&](const char* plugin) {
        // Apart from the plugin id the plan is the same each time. The pack folder and the option
        // come from the manager's selections, so changing those between calls is enough to change
        // the answer.
        ModPlan plan = ok_plan("hd-plan");
        plan.plugins.push_back({plugin, "kx.hd", "hd"});
        return prepare_derived_disc(plan, false, false, &error);
    };

    // No folder selected, then an empty one: refused with the pack's status.
    EXPECT_FALSE(prepare("psx.hd-textures"));
    EXPECT_EQ(error, "No texture pack installed");
    const fs::path pack = dir / "packs" / "KXMV-00001";
    // The folder exists but holds no image, and that gives the same status as no folder at all.
    fs::create_directories(pack / "replacements");
    ASSERT_TRUE(select_feature_resource(s.manager, "kx.hd", "hd", "pack", pack.string(), &error)) << error;
    EXPECT_FALSE(prepare("psx.hd-textures"));
    EXPECT_EQ(error, "No texture pack installed");
    // The reason reaches the caller and is also kept in the session.
    EXPECT_EQ(s.last_error, error);

    // Replacements off: nothing to validate.
    ASSERT_TRUE(set_feature_option(s.manager, "kx.hd", "hd", "replacements", "false", &error)) << error;
    EXPECT_TRUE(prepare("psx.hd-textures")) << error;

    // On again with a replacement image: checked again (not the earlier verdict) and taken.
    ASSERT_TRUE(set_feature_option(s.manager, "kx.hd", "hd", "replacements", "true", &error)) << error;
    hdtex_test::write_png(pack / "replacements" / "texupload-C16-0123456789ABCDEF-16x8-0-0-16x8.png", 32, 16);
    EXPECT_TRUE(prepare("psx.hd-textures")) << error;

    // A feature without the HD plugin is not checked.
    fs::remove_all(pack / "replacements");
    EXPECT_FALSE(prepare("psx.hd-textures"));
    EXPECT_TRUE(prepare("psx.rewind")) << error;
}
