// The launcher and the game it starts, as a player uses them on an Xvfb of
// the test's own, with real clicks (xdotool) at the places the pictures
// show: each Settings choice reaches the game's picture, a mod and a
// texture pack installed on the mods page apply to a plain .cue picked in
// the first-run setup, and the dashboard's memory cards show what the card
// files hold. The pictures are written beside the test's files (and into
// KX_TEST_SHOTS when set) for a person to look at.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "input/memcard.h"
#include "tests/debug/debug_client.h"
#include "tests/host/player_window.h"

namespace {

#ifdef KX_PLAYER_SCENE_EXE

namespace fs = std::filesystem;
using playerwin::Picture;

// Places in the launcher's 1100 x 880 window (the Settings view laid out
// for the OpenGL renderer, the mods page, the dashboard).
struct At {
    int x, y;
};
constexpr At kSettings{904, 47}, kMods{1021, 47}, kPlay{970, 818};
constexpr At kWindowSize{434, 190}, kRenderThread{492, 274}, kSmoothMotion{492, 358};
constexpr At kResolution{418, 400}, kResolution4x{350, 528}, kAspect{314, 528};
constexpr At kShader{190, 570}, kShaderVivid{143, 698}, kRewind{492, 654};
constexpr At kSetupBrowseDisc{317, 567}, kSetupContinue{363, 787}, kInstall{80, 182}, kFirstFeature{65, 316};
constexpr At kSystemBrowse{988, 446};

// The guest's background colour word: a marker, then the colour.
uint32_t scene_color_address() {
    const uint32_t words = kxtest::guest_symbol(KX_PLAYER_SCENE_ELF, "scene_words");
    return words != 0 ? words + 4 : 0;
}

std::string scene_hex32(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", v);
    return text;
}

class PlayerLauncher : public ::testing::Test {
protected:
    void SetUp() override {
        if (x.name.empty()) GTEST_SKIP() << "no Xvfb";
        if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs xdotool";
        // A disc whose boot file carries a serial, as a retail disc's does.
        const fs::path tree = dir / "tree";
        fs::create_directories(tree);
        kxtest::write_text(tree / "SYSTEM.CNF", "BOOT = cdrom:\\SLUS_900.01;1\r\nTCB = 4\r\nSTACK = 801FFF00\r\n");
        kxtest::write_file(tree / "SLUS_900.01", kxtest::read_file(KX_PLAYER_SCENE_EXE));
        ASSERT_EQ(kxtest::run_command({"genisoimage", "-quiet", "-o", (dir / "scene.bin").string(), tree.string()},
                                      true)
                      .status,
                  0);
        kxtest::write_text(dir / "scene.cue", "FILE \"scene.bin\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n");
    }
    // The packages shipped with the program, where it looks for them.
    void ship_packages() {
        fs::create_directories(dir / "mods");
        fs::create_directory_symlink(KX_SHIPPED_MODS, dir / "mods" / "bundled");
    }
    // One run: the launcher on the disc, the clicks in its Settings view,
    // PLAY, and the game's picture once it shows. `check` looks at the
    // running game before its window is closed.
    Picture play(const std::vector<At>& settings, const char* shot,
                 const std::function<void(playerwin::Game&)>& check = {}) {
        const int port = dbgtest::free_port();
        playerwin::Game game(dir.path(), x.name,
                             {"--launcher", "--disc", (dir / "scene.cue").string(), "--renderer", "opengl",
                              "--debug-port", std::to_string(port)});
        playerwin::Player player(x.name);
        const Window launcher = player.find("Launcher");
        EXPECT_NE(launcher, 0u) << player.waited << "\n" << game.out();
        if (launcher == 0) return {};
        player.settled(launcher);
        if (!settings.empty()) player.click_and_wait(launcher, kSettings.x, kSettings.y);
        for (const At& a : settings) player.click_and_wait(launcher, a.x, a.y);
        player.click(launcher, kPlay.x, kPlay.y);
        EXPECT_TRUE(game.wait_for("tty: scene ready\n")) << game.out();
        const Window w = player.find("kestrelix");
        EXPECT_NE(w, 0u) << player.waited;
        if (w == 0) return {};
        const Picture p = player.settled(w);
        p.save(dir / shot);
        last_out = game.out();
        frame_gen = dbgtest::request(port, R"({"cmd":"frame_gen","id":1})");
        if (check) check(game);
        player.close(w);
        EXPECT_EQ(game.wait_exit(), 0) << game.out();
        return p;
    }

    playerwin::Xvfb x{"1920x1200x24"};
    kxtest::TempDir dir;
    std::string last_out, frame_gen;
};

// Pixels of two same-sized pictures that differ by more than a little.
int changed_pixels(const Picture& a, const Picture& b) {
    if (a.w != b.w || a.h != b.h) return -1;
    int n = 0;
    for (size_t i = 0; i < a.px.size(); ++i)
        for (int s = 0; s < 24; s += 8)
            if (std::abs(int((a.px[i] >> s) & 255) - int((b.px[i] >> s) & 255)) > 24) {
                ++n;
                break;
            }
    return n;
}

TEST_F(PlayerLauncher, EachSettingsChoiceReachesThePicture) {
    ship_packages();
    // PLAY with nothing changed: the window at the launcher's size.
    const Picture plain = play({}, "settings_plain.png");
    EXPECT_EQ(plain.w, 1280);
    EXPECT_EQ(plain.h, 960);
    EXPECT_NE(last_out.find("kestrelix: game window 1280x960 (opengl present)\n"), std::string::npos) << last_out;

    // Internal resolution 4x: the slanted edges drawn finer.
    const Picture finer = play({kResolution, kResolution4x}, "settings_4x.png");
    EXPECT_NE(last_out.find("kestrelix: host enhancements: Internal Resolution 4x\n"), std::string::npos) << last_out;
    const int edges = changed_pixels(plain, finer);
    EXPECT_GT(edges, 500);
    EXPECT_LT(edges, plain.w * plain.h / 10);  // the same picture, only its edges differ
    EXPECT_NE(kxtest::read_text(dir / "mods" / "state.toml").find("\"resolution\" = \"4x\""), std::string::npos);

    // Then the rest in one run: the Vivid preset (the colours change
    // everywhere), 16:9 (a wider window with the 4:3 picture in its middle),
    // Window size 1600, the render thread with Smooth motion, and rewind.
    const Picture rest = play({kShader, kShaderVivid, kAspect, kWindowSize, kRenderThread, kSmoothMotion, kRewind},
                              "settings_rest.png");
    EXPECT_NE(last_out.find("vivid.pfx' (1 passes)\n"), std::string::npos) << last_out;
    EXPECT_NE(last_out.find("kestrelix: widescreen 16:9"), std::string::npos) << last_out;
    EXPECT_EQ(rest.w, 1600);
    EXPECT_EQ(rest.h, 900);
    EXPECT_EQ(rest.at(4, rest.h / 2), 0u);  // the bars beside the picture
    // The picture itself, scaled to the earlier one's size: other colours.
    const int inset = (rest.w - rest.h * 4 / 3) / 2;
    double vivid_diff = 0;
    for (int y = 0; y < finer.h; y += 8)
        for (int x = 0; x < finer.w; x += 8) {
            const uint32_t a = finer.at(x, y), b = rest.at(inset + x * (rest.h * 4 / 3) / finer.w, y * rest.h / finer.h);
            for (int sh = 0; sh < 24; sh += 8) vivid_diff += std::abs(int((a >> sh) & 255) - int((b >> sh) & 255));
        }
    vivid_diff /= double(finer.w / 8) * (finer.h / 8) * 3;
    EXPECT_GT(vivid_diff, 5.0);
    EXPECT_NE(last_out.find("kestrelix: GL render thread on"), std::string::npos) << last_out;
    EXPECT_EQ(dbgtest::field(frame_gen, "enabled"), "1") << frame_gen;
    EXPECT_NE(last_out.find("kestrelix: rewind on ("), std::string::npos) << last_out;
    const std::string settings = kxtest::read_text(dir / "settings.toml");
    EXPECT_NE(settings.find("window_width"), std::string::npos) << settings;
    EXPECT_NE(settings.find("aspect_ratio      = \"16:9\""), std::string::npos) << settings;
}

TEST_F(PlayerLauncher, ModAndTexturePackApplyToAPlainDiscPickedInTheLauncher) {
    const uint32_t color = scene_color_address();
    ASSERT_NE(color, 0u);
    // A package that dumps the game's textures, run once without a window:
    // the dumped texture's name is the replacement's.
    const std::string texture_feature =
        "[[feature]]\nid = \"hd\"\nname = \"HD textures\"\n"
        "[[option]]\nfeature = \"hd\"\nid = \"replacements\"\nlabel = \"Replace textures\"\ntype = \"boolean\"\n"
        "default = \"true\"\n"
        "[[option]]\nfeature = \"hd\"\nid = \"dump\"\nlabel = \"Dump textures\"\ntype = \"boolean\"\n"
        "default = \"false\"\n"
        "[[resource]]\nfeature = \"hd\"\nid = \"pack\"\nlabel = \"Texture pack\"\nformat = \"folder\"\n"
        "default = \"pack\"\ntexture_game_id = \"SLUS-90001\"\n"
        "[[plugin]]\nfeature = \"hd\"\nid = \"psx.hd-textures\"\n";
    const std::string texture_head = "format_version = 5\nid = \"kx.hd\"\nversion = \"1.0.0\"\nname = \"HD checker\"\n"
                                     "[[target]]\ngame_id = \"SLUS-90001\"\n";
    kxtest::TempDir dumping;
    const fs::path package = dumping / "mods" / "installed" / "kx.hd" / "1.0.0";
    fs::create_directories(package / "pack");
    kxtest::write_text(package / "manifest.toml", texture_head + texture_feature);
    kxtest::write_text(dumping / "mods" / "state.toml",
                       "format_version = 2\n[[feature]]\npackage_id = \"kx.hd\"\nid = \"hd\"\nenabled = true\n"
                       "[feature.values]\n\"dump\" = \"true\"\n\"replacements\" = \"false\"\n");
    std::string dumped;
    {
        playerwin::Game game(dumping.path(), x.name, {"--headless", "--disc", (dir / "scene.cue").string()});
        for (int i = 0; i < 12000 && dumped.empty() && !game.exited(); ++i) {
            std::error_code ec;
            for (const auto& e : fs::directory_iterator(package / "pack" / "dumps", ec))
                if (e.path().extension() == ".png") dumped = e.path().filename().string();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ASSERT_FALSE(dumped.empty()) << "no texture dumped";

    // The two archives a player downloads: the mod that turns the sky red
    // and the texture pack, whose replacement is the dump drawn again at
    // twice the size in other colours.
    const std::string make =
        "import sys, zipfile, zlib, struct\n"
        "out, name, addr, head, feature = sys.argv[1:6]\n"
        "mod = ('format_version = 4\\nid = \"kx.red\"\\nversion = \"1.0.0\"\\nname = \"Red sky\"\\n'\n"
        "       '[[target]]\\ngame_id = \"SLUS-90001\"\\n[[feature]]\\nid = \"red\"\\nname = \"Red background\"\\n'\n"
        "       '[[patch]]\\nfeature = \"red\"\\ntarget = \"main_exe\"\\naddress = ' + addr +\n"
        "       '\\nexpected = \"10204000\"\\nreplace = \"ff000000\"\\n')\n"
        "with zipfile.ZipFile(out + '/red.orbel', 'w') as z: z.writestr('manifest.toml', mod)\n"
        "w = h = 128\n"
        "rows = b''.join(b'\\x00' + b''.join(bytes([255, 0, 255, 255]) if (x // 16 + y // 16) % 2 else\n"
        "                bytes([20, 20, 20, 255]) for x in range(w)) for y in range(h))\n"
        "def chunk(t, d): return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d))\n"
        "png = (b'\\x89PNG\\r\\n\\x1a\\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 6, 0, 0, 0)) +\n"
        "       chunk(b'IDAT', zlib.compress(rows)) + chunk(b'IEND', b''))\n"
        "with zipfile.ZipFile(out + '/hd.orbel', 'w') as z:\n"
        "    z.writestr('manifest.toml', head + feature)\n"
        "    z.writestr('pack/texture-pack.toml', 'game_ids = [\"SLUS-90001\"]\\n')\n"
        "    z.writestr('pack/replacements/' + name, png)\n";
    ASSERT_EQ(kxtest::run_command({"python3", "-c", make, dir.path().string(), dumped, scene_hex32(color), texture_head,
                                   texture_feature},
                                  true)
                  .status,
              0);
    // The desktop's file dialog: a stand-in zenity answering with the next
    // line of picks.txt, first the disc, then the two archives.
    const fs::path bin = dir / "bin";
    fs::create_directory(bin);
    const std::string picks = (dir / "picks.txt").string();
    kxtest::write_text(bin / "zenity", "#!/bin/sh\n[ -s '" + picks + "' ] || exit 1\nhead -n 1 '" + picks +
                                           "'\nsed -i 1d '" + picks + "'\n");
    fs::permissions(bin / "zenity", fs::perms::owner_all);
    kxtest::write_text(picks, (dir / "scene.cue").string() + "\n" + (dir / "red.orbel").string() + "\n" +
                                  (dir / "hd.orbel").string() + "\n");

    // Without a disc the first-run setup opens: Browse Disc, Continue; the
    // mods page: install the mod, switch it on; install the pack, switch it
    // on; PLAY.
    const std::string path = bin.string() + ":" + (std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin");
    // The picks are remembered beside the running program: its own copy.
    playerwin::Game game(dir.path(), x.name, {"--launcher", "--renderer", "opengl"}, {"PATH=" + path}, true);
    playerwin::Player player(x.name);
    const Window launcher = player.find("Launcher");
    ASSERT_NE(launcher, 0u) << player.waited << "\n" << game.out();
    player.settled(launcher).save(dir / "mods_setup.png");
    for (const At& a : {kSetupBrowseDisc, kSetupContinue, kMods, kInstall, kFirstFeature, kInstall})
        player.click_and_wait(launcher, a.x, a.y);
    // The pack sorts before the mod ("HD textures", "Red background").
    player.click_and_wait(launcher, kFirstFeature.x, kFirstFeature.y).save(dir / "mods_page.png");
    player.click(launcher, kPlay.x, kPlay.y);
    ASSERT_TRUE(game.wait_for("tty: scene ready\n")) << game.out();
    const std::string out = game.out();
    EXPECT_NE(out.find("kestrelix: applied mod plan "), std::string::npos) << out;
    EXPECT_NE(out.find("tty: scene color 000000ff\n"), std::string::npos) << out;
    EXPECT_NE(out.find("(replacements on, dumping off)"), std::string::npos) << out;
    const Window w = player.find("kestrelix");
    ASSERT_NE(w, 0u) << player.waited;
    const Picture p = player.settled(w);
    p.save(dir / "mods_game.png");
    // The red sky in a corner; the pack's magenta in the textured quad
    // (the lower right quarter).
    EXPECT_EQ(p.at(8, 8) & 0xF0F0F0u, 0xF00000u) << std::hex << p.at(8, 8);
    EXPECT_GT(p.count(p.w * 5 / 8, p.h * 5 / 8, p.w, p.h, [](uint32_t v) { return v == 0xFF00FFu; }), 1000);
    player.close(w);
    EXPECT_EQ(game.wait_exit(), 0) << game.out();
}

// The first-run setup on a 1280 x 800 screen: the page scrolls above its
// buttons, so Quit is where a player sees it and ends the launcher.
TEST(PlayerSetup, TheSetupButtonsFitA1280By800Screen) {
    playerwin::Xvfb x("1280x800x24");
    if (x.name.empty()) GTEST_SKIP() << "no Xvfb";
    if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs xdotool";
    kxtest::TempDir dir;
    playerwin::Game game(dir.path(), x.name, {"--launcher"}, {}, true);
    playerwin::Player player(x.name);
    const Window launcher = player.find("Launcher");
    ASSERT_NE(launcher, 0u) << player.waited << "\n" << game.out();
    const Picture setup = player.settled(launcher);
    setup.save(dir / "setup_1280x800.png");
    ASSERT_EQ(setup.h, 768);  // the screen's height, less what a window keeps free
    player.click(launcher, 540, 692);
    EXPECT_EQ(game.wait_exit(), 0) << game.out();
    EXPECT_NE(game.out().find("kestrelix: launcher closed; exiting.\n"), std::string::npos) << game.out();
}

// The sample disc built beside the program is the one a new player without
// a disc of their own picks in the first-run setup: it is verified, shows
// its serial and region, and PLAY boots it.
TEST(PlayerSetup, TheSampleDiscPlaysFromTheFirstRunSetup) {
    playerwin::Xvfb x{"1920x1200x24"};
    if (x.name.empty()) GTEST_SKIP() << "no Xvfb";
    if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs xdotool";
    kxtest::TempDir dir;
    // The desktop's file dialog, a stand-in zenity, answers with the disc.
    const fs::path bin = dir / "bin";
    fs::create_directory(bin);
    kxtest::write_text(bin / "zenity", std::string("#!/bin/sh\necho '") + KX_SCENE_DISC + "'\n");
    fs::permissions(bin / "zenity", fs::perms::owner_all);
    const std::string path = bin.string() + ":" + (std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin");
    playerwin::Game game(dir.path(), x.name, {"--launcher"}, {"PATH=" + path}, true);
    playerwin::Player player(x.name);
    const Window launcher = player.find("Launcher");
    ASSERT_NE(launcher, 0u) << player.waited << "\n" << game.out();
    player.settled(launcher);
    player.click_and_wait(launcher, kSetupBrowseDisc.x, kSetupBrowseDisc.y).save(dir / "sample_disc_setup.png");
    player.click_and_wait(launcher, kSetupContinue.x, kSetupContinue.y);
    player.click(launcher, kPlay.x, kPlay.y);
    ASSERT_TRUE(game.wait_for("tty: scene ready\n")) << game.out();
    EXPECT_NE(game.out().find("kestrelix: disc region NTSC-U (serial SLUS-90001)\n"), std::string::npos) << game.out();
    const Window w = player.find("SCENE (SLUS-90001)");
    ASSERT_NE(w, 0u) << player.waited;
    player.settled(w).save(dir / "sample_disc_game.png");
    player.close(w);
    EXPECT_EQ(game.wait_exit(), 0) << game.out();
}

// A card with `blocks` saves of one block each (none: a formatted empty
// card), as the game's own memory-card files are.
void write_card(const fs::path& path, int blocks) {
    ASSERT_EQ(create_blank_memory_card(path.c_str()), 0);
    std::vector<uint8_t> image = kxtest::read_file(path);
    for (int i = 1; i <= blocks; ++i) {
        uint8_t* frame = &image[size_t(i) * 128];
        frame[0] = 0x51;  // in use, first (and last) block of its save
        uint8_t check = 0;
        for (int k = 0; k < 127; ++k) check ^= frame[k];
        frame[127] = check;
    }
    kxtest::write_file(path, image);
}

// A file picked as the BIOS in Settings that is no BIOS (not 512 KB) is
// refused with the reason under the System row, in the warning colour, as
// the first-run setup says it.
TEST_F(PlayerLauncher, ABiosPickThatIsNoBiosSaysWhyInSettings) {
    kxtest::write_file(dir / "small.bin", std::vector<uint8_t>(1024, 0x5A));
    const fs::path bin = dir / "bin";
    fs::create_directory(bin);
    kxtest::write_text(bin / "zenity", "#!/bin/sh\necho '" + (dir / "small.bin").string() + "'\n");
    fs::permissions(bin / "zenity", fs::perms::owner_all);
    const std::string path = bin.string() + ":" + (std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin");
    playerwin::Game game(dir.path(), x.name, {"--launcher", "--disc", (dir / "scene.cue").string()}, {"PATH=" + path});
    playerwin::Player player(x.name);
    const Window launcher = player.find("Launcher");
    ASSERT_NE(launcher, 0u) << player.waited << "\n" << game.out();
    player.settled(launcher);
    player.click_and_wait(launcher, kSettings.x, kSettings.y);
    // The warning's orange in the System section, below its buttons.
    auto warning = [](const Picture& p) {
        return p.count(560, 500, 1060, 560, [](uint32_t v) {
            const int r = int(v >> 16), b = int(v & 255);
            return r > 150 && r - b > 80;
        });
    };
    ASSERT_EQ(warning(player.settled(launcher)), 0);
    player.click(launcher, kSystemBrowse.x, kSystemBrowse.y);
    const Picture refused = player.picture_when(launcher, [&](const Picture& p) { return warning(p) > 100; });
    refused.save(dir / "bios_refused.png");
    EXPECT_GT(warning(refused), 100);
    player.close(launcher);
    EXPECT_EQ(game.wait_exit(), 0) << game.out();
}

TEST_F(PlayerLauncher, DashboardCardsShowWhatTheCardFilesHold) {
    // Card 1 holds three saves, card 2 one; the cards the game would use
    // (card1.mcd and card2.mcd beside the program).
    write_card(dir / "card1.mcd", 3);
    write_card(dir / "card2.mcd", 1);
    playerwin::Game game(dir.path(), x.name, {"--launcher", "--disc", (dir / "scene.cue").string()});
    playerwin::Player player(x.name);
    const Window launcher = player.find("Launcher");
    ASSERT_NE(launcher, 0u) << player.waited << "\n" << game.out();
    const Picture dash = player.settled(launcher);
    dash.save(dir / "dashboard_cards.png");
    // Lit squares of each cell's block strip (y 665..681): the accent blue
    // fills a used block, the control grey a free one.
    const auto lit = [&](int x0, int x1) {
        return dash.count(x0, 665, x1, 681, [](uint32_t v) { return (v & 0xFF) > 200 && ((v >> 16) & 0xFF) < 120; });
    };
    const int one = lit(770, 1040), three = lit(460, 740);
    EXPECT_GT(one, 50);
    EXPECT_NEAR(three, 3 * one, one / 2);
    player.close(launcher);
    EXPECT_EQ(game.wait_exit(), 0) << game.out();
}

#endif

}  // namespace
