// BIOS files and the BIOS choice verdict on images made here, checked by
// their real CRC-32 against the registry of this program's backends.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/test_util.h"
#include "config/shared/checksum.h"
#include "launcher/model/bios_choice.h"
#include "launcher/model/bios_files.h"
#include "launcher/model/setup_host.h"
#include "host/session/session.h"
#include "modules/bios_backend.h"
#include "modules/bios_module.h"

namespace fs = std::filesystem;

namespace {

// A 512 KiB image whose CRC-32 is the given one: random bytes with the last
// four chosen by running the CRC backwards from the wanted end state.
std::vector<uint8_t> image_with_crc(uint32_t want, uint32_t seed) {
    std::vector<uint8_t> image = kxtest::random_bytes(524288, seed);
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        table[i] = c;
    }
    std::array<uint8_t, 256> by_top{};
    for (uint32_t i = 0; i < 256; ++i) by_top[table[i] >> 24] = uint8_t(i);
    const uint32_t before = crc32_update(0xFFFFFFFFu, image.data(), image.size() - 4);
    uint32_t reg = ~want;
    for (int k = 0; k < 4; ++k) {
        const uint8_t idx = by_top[reg >> 24];
        reg = ((reg ^ table[idx]) << 8) | idx;
    }
    const uint32_t bytes = reg ^ before;
    for (int k = 0; k < 4; ++k) image[image.size() - 4 + size_t(k)] = uint8_t(bytes >> (8 * k));
    return image;
}

struct BiosState {
    BiosChoiceState saved = bios_choice_state();
    ~BiosState() { bios_choice_state() = saved; }
};

std::string verdict_message(const std::string& path, BiosCheckResult* r) {
    EXPECT_EQ(check_bios_choice(path.c_str(), r), 1);
    return r->message;
}

}  // namespace

TEST(BiosFiles, CfgPathsRelativeInsideAbsoluteOutside) {
    kxtest::TempDir dir;
    const fs::path exe = dir / "opt" / "game" / "bin";
    fs::create_directories(exe / "bios");
    kxtest::write_text(exe / "bios.cfg", "bios/SCPH1001.BIN\r\n");
    EXPECT_EQ(read_cfg_path(exe.string(), "bios.cfg"), (exe / "bios" / "SCPH1001.BIN").string());
    write_cfg_path(exe.string(), "bios.cfg", (exe / "bios" / "x.bin").string());
    EXPECT_EQ(kxtest::read_text(exe / "bios.cfg"), "bios/x.bin\n");
    write_cfg_path(exe.string(), "bios.cfg", (dir / "home" / "x.bin").string());
    EXPECT_EQ(kxtest::read_text(exe / "bios.cfg"), (dir / "home" / "x.bin").string() + "\n");
    kxtest::write_text(exe / "bios.cfg", "\n");
    EXPECT_EQ(read_cfg_path(exe.string(), "bios.cfg"), "");
    EXPECT_EQ(read_cfg_path(exe.string(), "missing.cfg"), "");
}

TEST(BiosFiles, NamesResolveByModel) {
    kxtest::TempDir dir;
    const fs::path exe = dir / "games" / "x" / "bin";
    fs::create_directories(exe);
    kxtest::write_file(dir / "games" / "scph1001.rom", {1});
    kxtest::write_file(dir / "games" / "scph5501.img", {1});
    EXPECT_EQ(bios_model_key("bios/openbios-scph1001.bin"), "SCPH1001");
    EXPECT_TRUE(bios_file_matches_key("a/scph1001.rom", "SCPH1001"));
    EXPECT_FALSE(bios_file_matches_key("a/scph1001.img", "SCPH1001"));
    EXPECT_FALSE(bios_file_matches_key("a/.bin", ""));
    // A requested SCPH1001.BIN that is not there finds scph1001.rom beside it...
    EXPECT_EQ(find_bios_by_model((dir / "games" / "SCPH1001.BIN").string()), (dir / "games" / "scph1001.rom").string());
    // ...and, named relatively, in a folder above the executable.
    EXPECT_EQ(resolve_bios_path("SCPH1001.BIN", exe.string()), (dir / "games" / "scph1001.rom").string());
    EXPECT_EQ(resolve_bios_path("SCPH5501.BIN", exe.string()), "SCPH5501.BIN");  // .img does not count
    EXPECT_EQ(resolve_bios_path("", exe.string()), "");
    kxtest::write_file(dir / "games" / "x" / "my.bin", {1});
    EXPECT_EQ(resolve_bios_path("my.bin", exe.string()), (dir / "games" / "x" / "my.bin").string());
    EXPECT_EQ(find_dir_containing((exe / "nofile").string(), "scph1001.rom"), (dir / "games").string());
}

TEST(BiosFiles, AdoptionNeedsAnImageThisBuildCanRun) {
    kxtest::TempDir dir;
    const fs::path exe = dir / "games" / "x" / "bin";
    fs::create_directories(exe);
    fs::create_directories(dir / "games" / "firmware");
    // The right size and name, another CRC-32, no module builder: not adopted.
    kxtest::write_file(dir / "games" / "firmware" / "scph-1001.bin", kxtest::random_bytes(524288, 3));
    ASSERT_GT(bios_backend_count(), 0u);
    EXPECT_EQ(find_retail_bios_to_adopt(exe.string(), ""), "");
    uint32_t crc = 0;
    uint64_t size = 0;
    EXPECT_EQ(bios_catalog_match((dir / "games" / "firmware" / "scph-1001.bin").string(), &crc, &size), nullptr);
    EXPECT_EQ(size, 524288u);
    const auto bytes = kxtest::random_bytes(524288, 3);
    EXPECT_EQ(crc, crc32(bytes.data(), bytes.size()));
}

TEST(BiosChoice, Verdicts) {
    BiosState keep;
    kxtest::TempDir dir;
    BiosCheckResult r;
    bios_choice_state() = BiosChoiceState{};
    bios_choice_state().builtin_mode = true;
    if (bios_backend_find_bundled()) {
        EXPECT_EQ(verdict_message("", &r), "Using bundled OpenBIOS.");
        EXPECT_EQ(r.usable, 1);
    }
    bios_choice_state().builtin_mode = false;
    EXPECT_EQ(verdict_message("", &r), "PlayStation BIOS required (SCPH1001.BIN).");
    EXPECT_EQ(r.usable, 0);

    bios_choice_state().rebuild_possible = true;
    EXPECT_EQ(verdict_message((dir / "none.bin").string(), &r), "BIOS file not found.");
    kxtest::write_file(dir / "big.bin", std::vector<uint8_t>(1 << 20, 0));
    EXPECT_EQ(verdict_message((dir / "big.bin").string(), &r),
              "BIOS must be exactly 524288 bytes (got 1048576). Use SCPH1001.BIN.");

    // The image this build was made from, by its real CRC-32.
    const auto expected = image_with_crc(known_bios_models[0].crc32, 11);
    ASSERT_EQ(crc32(expected.data(), expected.size()), 0x37157331u);
    kxtest::write_file(dir / "SCPH1001.BIN", expected);
    const std::string msg = verdict_message((dir / "SCPH1001.BIN").string(), &r);
    if (bios_backend_find_image(524288, 0x37157331u)) {
        EXPECT_EQ(msg, "SCPH1001.BIN (CRC OK).");
        EXPECT_EQ(r.usable, 1);
    } else {  // not compiled in: a rebuild can add it
        EXPECT_EQ(msg, "This BIOS is not compiled into the current build. Generate & rebuild to switch (or use OpenBIOS).");
        EXPECT_EQ(r.action_offered, 1);
        EXPECT_EQ(r.crc_mismatch, 0);
    }

    // Another retail image: flagged, and offered a rebuild only when one can help.
    const auto other = kxtest::random_bytes(524288, 12);
    kxtest::write_file(dir / "other.bin", other);
    char crc_text[80];
    std::snprintf(crc_text, sizeof crc_text, "CRC32 %08X (this build expects SCPH-1001, CRC32 37157331).",
                  crc32(other.data(), other.size()));
    verdict_message((dir / "other.bin").string(), &r);
    EXPECT_EQ(r.usable, 0);
    EXPECT_EQ(r.action_offered, 1);
    bios_choice_state().rebuild_possible = false;
    if (!bios_backend_have_retail()) {
        EXPECT_EQ(verdict_message((dir / "other.bin").string(), &r),
                  "This build runs its bundled OpenBIOS only; a retail BIOS cannot be selected. Clear the BIOS field "
                  "to play.");
    } else {
        verdict_message((dir / "other.bin").string(), &r);
        EXPECT_EQ(r.crc_mismatch, 1);
        EXPECT_EQ(std::string(r.message), crc_text);
    }
    EXPECT_EQ(check_bios_choice("x", nullptr), 0);
}

// An image this build does not run but knows by its CRC-32 is not a
// mismatch: it can be prepared, and the verdict says so without the flag.
TEST(BiosChoice, AKnownImageThatCanBePreparedIsNoMismatch) {
    BiosState keep;
    kxtest::TempDir dir;
    bios_choice_state() = BiosChoiceState{};
    bios_choice_state().module_dir = dir.path().string();
    // The files a shipped build keeps beside the program to prepare a BIOS
    // (only their presence is asked here; nothing is built).
    const auto tools = dir / "overlay_toolchain";
    std::filesystem::create_directories(tools / "python" / "bin");
    kxtest::write_text(tools / "python" / "bin" / "python3", "");
    kxtest::write_text(tools / "bios_module_build.py", "");
    kxtest::write_text(tools / "kestrelix-bios", "");
    kxtest::write_text(tools / "compiler.txt", "/bin/sh\n");
    ASSERT_TRUE(bios_module_builder_available(dir.path().c_str()));
    const auto image = kxtest::random_bytes(524288, 31);
    const uint32_t crc = crc32(image.data(), image.size());
    ASSERT_TRUE(bios_profile_add("TESTMODEL", "Test model", crc, 524288));
    kxtest::write_file(dir / "test.bin", image);
    BiosCheckResult r;
    EXPECT_EQ(verdict_message((dir / "test.bin").string(), &r),
              "Test model (CRC OK). Prepare it once for this build (about a minute); then it is ready every launch.");
    EXPECT_EQ(r.crc_mismatch, 0);
    EXPECT_EQ(r.action_offered, 1);
    EXPECT_EQ(r.usable, 0);
}

TEST(BiosChoice, AcceptanceRefusesWithTheAcceptedList) {
    BiosState keep;
    kxtest::TempDir dir;
    static std::string warned;
    bios_choice_state() = BiosChoiceState{};
    bios_choice_state().warning_dialog = [](const char* title, const char* text) {
        warned = std::string(title) + ": " + text;
    };
    // Each refusal names its real reason: an image this build does not
    // know, a file too short to be an image at all, one that cannot be read.
    const auto image = kxtest::random_bytes(524288, 5);
    kxtest::write_file(dir / "unknown.bin", image);
    kxtest::write_file(dir / "short.bin", kxtest::random_bytes(1000, 5));
    fs::create_directory(dir / "folder.bin");
    char unknown[120];
    std::snprintf(unknown, sizeof unknown, "BIOS Mismatch: That BIOS (524288 bytes, CRC32 %08X) is not an image",
                  crc32(image.data(), image.size()));
    const struct {
        const char* name;
        std::string head;
    } cases[] = {
        {"unknown.bin", unknown},
        {"short.bin", "BIOS Mismatch: That BIOS (1000 bytes) is too short to be a BIOS image (524288 bytes).\n\n"},
        {"folder.bin", "BIOS Unreadable: Cannot read the BIOS " + (dir / "folder.bin").string() + ": Is a directory.\n\n"},
    };
    for (const auto& c : cases) {
        warned.clear();
        EXPECT_FALSE(check_bios_acceptance((dir / c.name).string()));
        EXPECT_EQ(warned.rfind(c.head, 0), 0u) << warned;
        EXPECT_NE(warned.find("This build accepts: " + bios_accepts_text()), std::string::npos) << warned;
    }
    const std::string accepts = bios_accepts_text();
    EXPECT_TRUE(accepts == "(this build ships its own BIOS)" || accepts.find(" KB)") != std::string::npos) << accepts;
}

TEST(SetupHost, BundledBiosBesideTheExecutable) {
    BiosState keep;
    if (!bios_backend_find_bundled()) GTEST_SKIP() << "no bundled BIOS backend in this build";
    kxtest::TempDir dir;
    static std::string warned;
    bios_choice_state() = BiosChoiceState{};
    bios_choice_state().builtin_mode = true;
    bios_choice_state().warning_dialog = [](const char* title, const char* text) {
        warned = std::string(title) + ": " + text;
    };
    // The image missing: the dialog names where it was expected.
    warned.clear();
    EXPECT_EQ(run_first_setup_host(dir.path().c_str(), nullptr, false), "");
    EXPECT_EQ(warned.rfind("Bundled BIOS Missing: This build ships its own BIOS (", 0), 0u) << warned;
    EXPECT_NE(warned.find("\n" + (dir / "bios" / "openbios.bin").string() + "\n"), std::string::npos) << warned;
    EXPECT_EQ(bios_choice_state().module_dir, dir.path().string());
    // Present: that file, without a dialog.
    fs::create_directory(dir / "bios");
    fs::copy_file(fs::path(KX_BIOS_DIR) / "openbios.rom", dir / "bios" / "openbios.bin");
    warned.clear();
    const std::string chosen = run_first_setup_host(dir.path().c_str(), nullptr, false);
    EXPECT_EQ(chosen, (dir / "bios" / "openbios.bin").string());
    EXPECT_EQ(warned, "");
    // Only the open BIOS possible: a named image is not even looked at.
    EXPECT_EQ(run_first_setup_host(dir.path().c_str(), (dir / "gone.bin").c_str(), true), chosen);
    // With the demo's translation registered beside it, the player's choice
    // counts. A BIOS the player names that is not there is never replaced by
    // the bundled one.
    register_demo_bios();
    ASSERT_TRUE(bios_backend_have_retail());
    EXPECT_EQ(run_first_setup_host(dir.path().c_str(), (dir / "gone.bin").c_str(), true), "");
    // One this build refuses falls back to the bundled image, after the
    // mismatch warning.
    kxtest::write_file(dir / "mine.bin", kxtest::random_bytes(524288, 9));
    warned.clear();
    EXPECT_EQ(run_first_setup_host(dir.path().c_str(), (dir / "mine.bin").c_str(), true), chosen);
    EXPECT_EQ(warned.rfind("BIOS Mismatch: ", 0), 0u) << warned;
    // The refused choice is kept, so the run does not pass for one on it.
    EXPECT_EQ(bios_choice_state().refused_bios, (dir / "mine.bin").string());
    // The shipped image with the demo in its program slot is accepted at the
    // same place by its own translation.
    fs::copy_file(fs::path(KX_BIOS_DIR) / "openbios.bin", dir / "bios" / "openbios.bin",
                  fs::copy_options::overwrite_existing);
    EXPECT_EQ(run_first_setup_host(dir.path().c_str(), nullptr, false), chosen);
    EXPECT_EQ(bios_choice_state().refused_bios, "");
    EXPECT_STREQ(active_bios_backend()->descriptor->image_id, "OPENBIOS-DEMO");
}

TEST(SetupHost, NoUsableBiosTellsThePlayer) {
    BiosState keep;
    kxtest::TempDir dir;
    static std::string told;
    bios_choice_state() = BiosChoiceState{};
    bios_choice_state().game_title = "Test Game";
    bios_choice_state().headless = true;
    bios_choice_state().info_dialog = [](const char* title, const char*) { told = title; };
    bios_choice_state().warning_dialog = [](const char*, const char*) {};
    EXPECT_EQ(run_first_setup_host(dir.path().c_str(), nullptr, false), "");
    EXPECT_EQ(told, "Test Game — PlayStation BIOS needed");
    // An explicit BIOS that this build cannot run is refused.
    kxtest::write_file(dir / "mine.bin", kxtest::random_bytes(524288, 9));
    EXPECT_EQ(run_first_setup_host(dir.path().c_str(), (dir / "mine.bin").c_str(), true), "");
}

TEST(SetupHost, RegionFromSerial) {
    const struct {
        const char* serial;
        const char* region;
    } cases[] = {{"slus-00001", "(USA)"}, {"LSP-12345", "(USA)"}, {"SLPM-86000", "(Japan)"},
                 {"SCES-00001", "(Europe)"}, {"SL", ""}, {"XXXX-00000", ""}, {nullptr, ""}};
    for (const auto& c : cases) EXPECT_STREQ(region_from_serial(c.serial), c.region) << (c.serial ? c.serial : "null");
}

TEST(SetupHost, PrepareDiscToolRunsFromAnArgumentList) {
    BiosState keep;
    kxtest::TempDir dir;
    const fs::path exe = dir / "pkg" / "bin";
    fs::create_directories(exe);
    fs::create_directories(dir / "pkg" / "tools");
    bios_choice_state() = BiosChoiceState{};
    bios_choice_state().module_dir = exe.string();
    bios_choice_state().game_title = "Game; rm -rf x";  // a name is never a command
    char result[512], error[256];
    EXPECT_EQ(run_prepare_disc_tool((dir / "none.bin").c_str(), result, sizeof result, error, sizeof error), 0);
    EXPECT_STREQ(error, "Source dump not found.");
    // A source path with a quote and a space reaches the script unchanged.
    const fs::path source = dir / "my \"dump\".iso";
    kxtest::write_file(source, {1});
    EXPECT_EQ(run_prepare_disc_tool(source.c_str(), result, sizeof result, error, sizeof error), 0);
    EXPECT_STREQ(error, "tools/prepare_disc.py not found near the executable.");
    kxtest::write_text(dir / "pkg" / "tools" / "prepare_disc.py", "import sys\nsys.exit(2)\n");
    EXPECT_EQ(run_prepare_disc_tool(source.c_str(), result, sizeof result, error, sizeof error), 0);
    EXPECT_STREQ(error, "prepare_disc.py failed (exit 2). Check the dump is 2448 bytes/sector.");
    kxtest::write_text(dir / "pkg" / "tools" / "prepare_disc.py",
                       "import os, sys\nsrc, out = sys.argv[1], sys.argv[3]\nassert os.path.isfile(src)\n"
                       "open(os.path.join(out, 'Game; rm -rf x (USA).cue'), 'w').write(src)\n");
    ASSERT_EQ(run_prepare_disc_tool(source.c_str(), result, sizeof result, error, sizeof error), 1) << error;
    EXPECT_EQ(std::string(result), (dir / "pkg" / "vosk" / "Game; rm -rf x (USA).cue").string());
    EXPECT_EQ(kxtest::read_text(result), source.string());
}

TEST(SetupHost, HostDefaults) {
    LauncherHostConfig host{};
    const char* const languages[] = {"English"};
    launcher_host_defaults(&host, "Game", "NTSC-U", 2, true, 1, 2, languages, 1);
    EXPECT_STREQ(host.system_name, "PLAYSTATION");
    EXPECT_STREQ(host.content_noun, "Disc");
    EXPECT_EQ(host.pad_type_selectable, 0);
    EXPECT_EQ(host.renderer_count, 2);
    EXPECT_STREQ(host.renderer_names[1], "OpenGL (Recommended)");
    EXPECT_EQ(host.language_count, 1);
    EXPECT_EQ(host.read_bios_choice, check_bios_choice);
    EXPECT_NE(host.identify_disc, nullptr);
    // The four host shortcuts with their default keys (F8, F7, Tab, F9),
    // the fast-forward range, and netplay not offered.
    ASSERT_EQ(host.hotkey_count, 4);
    EXPECT_STREQ(host.hotkey_table[1], "Save states");
    EXPECT_STREQ(host.hotkey_table[3], "Fast-forward toggle");
    EXPECT_EQ(host.default_hotkey_keys[0], 65);
    EXPECT_EQ(host.default_hotkey_keys[2], 43);
    EXPECT_EQ(host.fast_forward_min, 10);
    EXPECT_EQ(host.fast_forward_max, 50);
    EXPECT_EQ(host.fast_forward_gate, 10);
    EXPECT_EQ(host.netplay_enabled, 0);
    EXPECT_EQ(host.netplay_ops, nullptr);
}

// The binding files are named beside the program also before they exist
// (the launcher's first write makes them there, not in the working folder);
// the artwork folder only where it exists.
TEST(SetupHost, HostDefaultsNameTheBindingFilesBesideTheProgram) {
    BiosState keep;
    kxtest::TempDir dir;
    bios_choice_state() = BiosChoiceState{};
    bios_choice_state().module_dir = (dir / "bin").string();
    bios_choice_state().package_dir = (dir / "pkg").string();
    fs::create_directories(dir / "bin");
    LauncherHostConfig host{};
    launcher_host_defaults(&host, "Game", nullptr, 2, false, 0, 0, nullptr, 0);
    EXPECT_STREQ(host.bindings_path, (dir / "bin" / "config.ini").c_str());
    EXPECT_STREQ(host.input_path, (dir / "bin" / "keybinds.ini").c_str());
    EXPECT_EQ(host.artwork_dir, nullptr);
    kxtest::write_text(dir / "bin" / "config.ini", "");
    kxtest::write_text(dir / "bin" / "keybinds.ini", "");
    fs::create_directories(dir / "pkg" / "artwork");
    host = LauncherHostConfig{};
    launcher_host_defaults(&host, "Game", nullptr, 2, false, 0, 0, nullptr, 0);
    EXPECT_STREQ(host.bindings_path, (dir / "bin" / "config.ini").c_str());
    EXPECT_STREQ(host.input_path, (dir / "bin" / "keybinds.ini").c_str());
    EXPECT_STREQ(host.artwork_dir, (dir / "pkg" / "artwork").c_str());
}
