// Mod start-up into the session state, the texture-pack defaults it
// proposes, and the launch timing ring.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>

#include "mods/startup/launch_timing.h"
#include "mods/startup/session.h"
#include "mods_test_util.h"

using namespace KestrelixV4;
using kxtest::TempDir;

namespace fs = std::filesystem;

namespace {

// A minimal texture package. The target line ties it to the game id "Demo :1.2", and the folder
// resource shares its feature with the plugin, which gives start-up a place to propose a texture
// folder for.
const std::string kTexturePackage =
    "format_version = 8\nid = \"tex\"\nversion = \"1.0.0\"\nname = \"Tex\"\n"
    "[[target]]\ngame_id = \"Demo :1.2\"\n"
    "[[feature]]\nid = \"hd\"\nname = \"HD\"\n"
    "[[plugin]]\nfeature = \"hd\"\nid = \"psx.hd-textures\"\n"
    "[[resource]]\nfeature = \"hd\"\nid = \"pack\"\nlabel = \"Pack\"\nformat = \"folder\"\n";

}  // namespace

// Runs start-up three times in one process. Each run must replace what the one before left in the
// session, including after a failure.
TEST(ModStartup, LoadsCatalogAndProposesTexturePackFolders) {
    TempDir dir;
    const fs::path root = dir / "mods";
    modtest::write_package(root / "installed", "tex", "1.0.0", kTexturePackage);
    kxtest::write_text(dir / "game.bin", "abc");
    std::string error;
    ASSERT_TRUE(apply_startup_mod_selection(root.string(), "Demo :1.2", 0x80010000u, (dir / "game.bin").string(),
                                            &error))
        << error;
    const SessionPlan& s = init_mod_session_state();
    EXPECT_TRUE(s.mods_on);
    // The top bit of the address passed in is cleared: 0x80010000 becomes 0x00010000.
    EXPECT_EQ(s.plan_address, 0x00010000u);
    EXPECT_EQ(s.image_fingerprint, modtest::kAbcSha);
    // Start-up loads the catalog and fills in the session but leaves the plan not ok.
    EXPECT_FALSE(s.plan.ok);
    const fs::path pack = root / "texture-packs" / "Demo__1_2";
    // No one selected a folder, so this path is the generated default. Start-up also creates the
    // folder with its two subfolders.
    EXPECT_EQ(effective_resource_path(s.manager, "tex", "hd", "pack"), fs::absolute(pack).string());
    EXPECT_TRUE(fs::is_directory(pack / "replacements"));
    EXPECT_TRUE(fs::is_directory(pack / "dumps"));

    // Another game: no default; an unreadable image is no error.
    ASSERT_TRUE(apply_startup_mod_selection(root.string(), "Other", 0, (dir / "none.bin").string(), &error));
    EXPECT_TRUE(init_mod_session_state().image_fingerprint.empty());
    // An empty map shows that the default from the first run was dropped and not carried over to
    // the other game.
    EXPECT_TRUE(init_mod_session_state().manager.generated_resource_paths.empty());

    kxtest::write_text(root / "state.toml", "[[[ not toml");
    EXPECT_FALSE(apply_startup_mod_selection(root.string(), "Demo :1.2", 0, "", &error));
    EXPECT_FALSE(error.empty());
    // A broken state file fails the whole start-up: mods are off, and no default is proposed even
    // though the game matches again.
    EXPECT_FALSE(init_mod_session_state().mods_on);
    EXPECT_TRUE(init_mod_session_state().manager.generated_resource_paths.empty());
}

TEST(ModStartup, FingerprintsOnlyRegularFiles) {
    TempDir dir;
    // Opening a FIFO for reading normally blocks until a writer appears, so the test would hang if
    // the file type were not checked first.
    ASSERT_EQ(::mkfifo((dir / "pipe.bin").c_str(), 0600), 0);
    // The text starts as "x" to prove that a failed call clears it and does not leave an old
    // fingerprint in place.
    std::string fingerprint = "x", error;
    EXPECT_FALSE(fingerprint_disc_image((dir / "pipe.bin").string(), fingerprint, &error));  // never opened
    EXPECT_EQ(error, "cannot fingerprint image: " + (dir / "pipe.bin").string());
    EXPECT_TRUE(fingerprint.empty());
    // An empty path means there is no image, which counts as success.
    EXPECT_TRUE(fingerprint_disc_image("", fingerprint, &error));
}

TEST(ModStartup, TexturePackFolderNames) {
    // The space, the colon and the dot each become an underscore, while hyphens and underscores
    // stay. An empty id gets a fixed name, so the folder name is not empty.
    EXPECT_EQ(texture_pack_folder_name("Demo :1.2"), "Demo__1_2");
    EXPECT_EQ(texture_pack_folder_name("SLUS-00001_x"), "SLUS-00001_x");
    EXPECT_EQ(texture_pack_folder_name(""), "game");
}

TEST(ModStartup, CueSheetSourceFile) {
    TempDir dir;
    // The sheet checks several rules at once: the REM line is skipped, the keyword may be indented
    // and in lower case, quotes keep the spaces in a name, and the first FILE line wins. The name
    // is resolved beside the sheet.
    kxtest::write_text(dir / "d.cue", "REM x\n  file \"Disc (Track 1).bin\" BINARY\nFILE other.bin BINARY\n");
    EXPECT_EQ(read_disc_cue((dir / "d.cue").string()), (dir / "Disc (Track 1).bin").string());
    kxtest::write_text(dir / "e.CUE", "REM nothing\n");
    std::string error;
    // The upper-case extension is still treated as a cue sheet; otherwise the path would come back
    // unchanged, as the .iso path does below.
    EXPECT_EQ(read_disc_cue((dir / "e.CUE").string(), &error), "");
    EXPECT_EQ(error, "disc CUE has no source file: " + (dir / "e.CUE").string());
    EXPECT_EQ(read_disc_cue("/x/game.iso"), "/x/game.iso");
}

TEST(LaunchTimings, NestedScopesAndTheRing) {
    // The ring may already hold entries from earlier code in the process, so the totals are
    // checked relative to this count. A null buffer of size 0 reads just the counters.
    uint64_t before = 0;
    read_launch_timings(nullptr, 0, &before);
    {
        // A scope is recorded when it ends. The inner scope therefore comes first, then the joined
        // thread's, and the outer one last.
        LaunchTimingScope outer(kStageCommit, "pkg");
        {
            // Seventy characters do not fit the label, so 63 are kept and the truncation flag is
            // set.
            LaunchTimingScope inner(kStageResolve, std::string(70, 'p').c_str(), "f");
            inner.set_ok();
        }
        std::thread([] { LaunchTimingScope other(kStageDiscHash); }).join();
    }
    LaunchTimingEntry e[3];
    uint64_t total = 0, overwritten = 0;
    ASSERT_EQ(read_launch_timings(e, 3, &total, &overwritten), 3u);
    EXPECT_EQ(total, before + 3);
    EXPECT_EQ(e[0].record.stage, uint32_t(kStageResolve));
    EXPECT_EQ(e[0].record.ok, 1);
    EXPECT_EQ(e[0].record.labels_truncated, 1);
    EXPECT_EQ(std::string(e[0].record.package), std::string(63, 'p'));
    EXPECT_EQ(e[2].record.stage, uint32_t(kStageCommit));
    // The inner record can name its parent although the parent's own record is written later,
    // because the scope id exists from the start of the scope.
    EXPECT_EQ(e[0].record.parent_id, e[2].record.scope_id);
    EXPECT_EQ(e[1].record.parent_id, 0u);  // another thread: no parent
    EXPECT_EQ(e[2].seq, total);

    // Each pass creates and ends one scope. 300 records exceed the ring's 256 places, so
    // everything older is pushed out.
    for (int i = 0; i < 300; ++i) LaunchTimingScope s(kStageSaveState);
    read_launch_timings(nullptr, 0, &total, &overwritten);
    EXPECT_EQ(overwritten, total - 256);
    std::vector<LaunchTimingEntry> all(300);
    // A request for 300 returns the 256 that remain, oldest first, with sequence numbers from
    // total - 255 to total.
    ASSERT_EQ(read_launch_timings(all.data(), 300), 256u);
    EXPECT_EQ(all[255].seq, total);
    EXPECT_EQ(all[0].seq, total - 255);
    EXPECT_STREQ(launch_stage_name(15), "provider_netplay_commit");
    EXPECT_STREQ(launch_stage_name(16), "unknown");
}
