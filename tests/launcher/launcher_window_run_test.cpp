// The program itself with its launcher, under this test's own Xvfb and
// Mesa's software OpenGL, driven by the automation script: views switched,
// a dialog answered, PLAY clicked with a disc chosen, and shots taken. The
// shots are compared by region, the way a player would tell the screens
// apart, and the program's state is read back from what it wrote.
#include <gtest/gtest.h>

#include <stb/stb_image.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/test_util.h"
#include "launcher/scoped_env.h"
#include "launcher/shell/entry.h"
#include "launcher/shell/frame_loop.h"
#include "render_gl/display_env.h"
#include "tests/common/x11_windows.h"

namespace {

struct Shot {
    int w = 0, h = 0;
    std::vector<unsigned char> rgb;
    bool load(const std::filesystem::path& p) {
        int n = 0;
        unsigned char* data = stbi_load(p.string().c_str(), &w, &h, &n, 3);
        if (data == nullptr) return false;
        rgb.assign(data, data + static_cast<size_t>(w) * static_cast<size_t>(h) * 3);
        stbi_image_free(data);
        return true;
    }
    // Mean of each channel over a rectangle.
    void mean(int x0, int y0, int x1, int y1, double out[3]) const {
        out[0] = out[1] = out[2] = 0;
        for (int y = y0; y < y1; y++)
            for (int x = x0; x < x1; x++)
                for (int c = 0; c < 3; c++) out[c] += rgb[(static_cast<size_t>(y) * w + x) * 3 + c];
        const double n = static_cast<double>(x1 - x0) * (y1 - y0);
        for (int c = 0; c < 3; c++) out[c] /= n;
    }
};

// Mean absolute difference of two shots over a rectangle, per channel value.
double region_difference(const Shot& a, const Shot& b, int x0, int y0, int x1, int y1) {
    double sum = 0;
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++)
            for (int c = 0; c < 3; c++) {
                const size_t i = (static_cast<size_t>(y) * a.w + x) * 3 + c;
                sum += std::abs(static_cast<int>(a.rgb[i]) - static_cast<int>(b.rgb[i]));
            }
    return sum / (static_cast<double>(x1 - x0) * (y1 - y0) * 3);
}

class LauncherWindowRun : public testing::Test {
protected:
    void SetUp() override {
        if (!gltest::ensure_display()) GTEST_SKIP() << "no Xvfb";
        if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs xdotool";
        // The program keeps settings.toml and launcher-window.ini beside
        // itself: a link in the temporary folder keeps them there.
        std::filesystem::create_symlink(KX_GAME_EXE, dir / "kestrelix-game");
        // The open BIOS the program boots discs with, where it looks for it.
        std::filesystem::create_directory_symlink(KX_BIOS_DIR, dir / "bios");
        // A data disc: an ISO9660 volume without the game's boot files, which
        // the launcher's disc check takes (this program expects no game ID)
        // and the game itself refuses.
        std::filesystem::create_directory(dir / "tree");
        kxtest::write_text(dir / "tree" / "README.TXT", "data\n");
        const kxtest::RunResult iso = kxtest::run_command(
            {"genisoimage", "-quiet", "-o", (dir / "disc.iso").string(), "-V", "DATA", (dir / "tree").string()}, true);
        if (iso.status != 0) GTEST_SKIP() << "needs genisoimage";
    }
    // The program with its automation script, ended when it is still
    // running after kRunLimit (a box or dialog nobody answered holds it):
    // status kTimedOut then.
    static constexpr int kRunLimit = 60, kTimedOut = 137;
    kxtest::RunResult run(const std::string& script, const std::vector<std::string>& args,
                          const std::vector<std::string>& env = {}) {
        std::vector<std::string> argv = {"timeout", "-s", "KILL", std::to_string(kRunLimit), "env", "-C",
                                         dir.path().string()};
        argv.insert(argv.end(), env.begin(), env.end());
        argv.push_back((dir / "kestrelix-game").string());
        argv.insert(argv.end(), args.begin(), args.end());
        return kxtest::run_command(argv, true, {"JQZ_SCRIPT=" + script, "LIBGL_ALWAYS_SOFTWARE=1"});
    }
    static std::string ran_too_long() {
        return "the program was still running after " + std::to_string(kRunLimit) + " s\n";
    }
    std::string shot(const char* name) const { return (dir / name).string(); }

    // Watches the display while the program runs: a window titled `box`
    // (a message box the game shows, as to a player who started it from
    // the desktop) is answered with Enter, again while it is still there
    // (a key sent before the box took the focus is lost). No xdotool call
    // may wait for ever (a focus change it waits for need not come
    // without a window manager). The windows shown last are kept for a
    // failure message.
    struct BoxAnswerer {
        std::atomic<bool> ended{false}, shown{false};
        std::mutex lock;
        std::string last_shown;
        std::thread thread;
        explicit BoxAnswerer(std::string box) {
            thread = std::thread([this, box] {
                Display* dpy = xwin::open_display();
                while (!ended && dpy != nullptr) {
                    {
                        const std::string now = xwin::describe(dpy);
                        std::lock_guard<std::mutex> hold(lock);
                        last_shown = now;
                    }
                    const Window id = xwin::window_titled(dpy, box);
                    if (id != 0) {
                        shown = true;
                        kxtest::run_command({"timeout", "5", "xdotool", "windowfocus", std::to_string(id)});
                        kxtest::run_command({"timeout", "5", "xdotool", "key", "Return"});
                        std::this_thread::sleep_for(std::chrono::milliseconds(250));
                        continue;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                }
                if (dpy != nullptr) XCloseDisplay(dpy);
            });
        }
        ~BoxAnswerer() { stop(); }
        void stop() {
            ended = true;
            if (thread.joinable()) thread.join();
        }
        // What the screen showed when a run was ended for taking too long.
        std::string timed_out() {
            std::lock_guard<std::mutex> hold(lock);
            return "the program was still running after " + std::to_string(kRunLimit) +
                   " s (waiting on a window nobody answered?); shown last: " + last_shown + "\n";
        }
    };

    kxtest::TempDir dir;
};

TEST_F(LauncherWindowRun, ViewsDialogAndPlayWithADisc) {
    // The header's buttons: Settings (966..1076 of the 1100-wide window,
    // the only right-aligned 110-wide button of this program) and, in its
    // place on the other views, "< Back".
    const std::string script = "wait:2;shot:" + shot("dash.png") + ";click:1021,47;wait:2;shot:" + shot("clicked.png") +
                               ";click:1021,47;wait:2;shot:" + shot("back.png") + ";view:settings;wait:2;shot:" + shot("settings.png") +
                               ";view:assist_tools;wait:2;shot:" + shot("assist.png") +
                               ";view:dashboard;wait:1;click:40,818;wait:2;shot:" + shot("dialog.png") +
                               ";click:561,493;wait:2;click:970,818;wait:5";
    // A disc named on the command line starts the game straight away;
    // --launcher opens the launcher first, with that disc chosen.
    BoxAnswerer boxes("The game cannot start");
    const kxtest::RunResult r = run(script, {"--launcher", "--disc", (dir / "disc.iso").string()});
    boxes.stop();
    ASSERT_NE(r.status, kTimedOut) << boxes.timed_out() << r.out;
    // PLAY handed the chosen disc to the game, which refuses this one, in
    // its output and in a message box.
    EXPECT_NE(r.out.find("disc.iso: neither SYSTEM.CNF nor PSX.EXE is on the disc"), std::string::npos) << r.out;
    EXPECT_TRUE(boxes.shown) << "no window titled \"The game cannot start\" came";
    EXPECT_EQ(r.out.find("launcher closed"), std::string::npos) << r.out;
    // The skip answered in the dialog and the window size were saved.
    const std::string settings = kxtest::read_text(dir / "settings.toml");
    EXPECT_NE(settings.find("skip_launcher = true"), std::string::npos) << settings;
    EXPECT_EQ(kxtest::read_text(dir / "launcher-window.ini"),
              "# Launcher dimensions in logical UI units.\nlogical_width=1100\nlogical_height=880\n");

    Shot dash, set, assist, dialog;
    ASSERT_TRUE(dash.load(shot("dash.png")));
    ASSERT_TRUE(set.load(shot("settings.png")));
    ASSERT_TRUE(assist.load(shot("assist.png")));
    ASSERT_TRUE(dialog.load(shot("dialog.png")));
    ASSERT_EQ(dash.w, 1100);
    ASSERT_EQ(dash.h, 880);
    // Clicking Settings shows the settings view; "< Back" the dashboard again.
    Shot clicked, back;
    ASSERT_TRUE(clicked.load(shot("clicked.png")));
    ASSERT_TRUE(back.load(shot("back.png")));
    // The footer's left side tells them apart: Restore Defaults or the skip box.
    EXPECT_LT(region_difference(clicked, set, 24, 790, 300, 850), 1.0);
    EXPECT_GT(region_difference(clicked, dash, 24, 790, 300, 850), 5.0);
    EXPECT_LT(region_difference(back, dash, 24, 790, 300, 850), 1.0);
    EXPECT_LT(region_difference(back, dash, 0, 0, 1100, 880), 1.0);
    // The title block is the same on every view; the navigation differs.
    EXPECT_LT(region_difference(dash, set, 0, 0, 500, 90), 1.0);
    EXPECT_GT(region_difference(dash, set, 840, 30, 1080, 66), 5.0);
    // The assist tools page and the settings panels fill the body; the
    // dashboard's holds the controller panel.
    EXPECT_GT(region_difference(dash, assist, 24, 120, 1076, 760), 5.0);
    EXPECT_GT(region_difference(dash, set, 24, 200, 1076, 760), 5.0);
    // The dialog dims the screen and shows itself in the middle.
    EXPECT_GT(region_difference(dash, dialog, 340, 360, 760, 520), 10.0);
    // PLAY is lit: a blue button.
    double play[3];
    dash.mean(880, 800, 1060, 836, play);
    EXPECT_GT(play[2], 200);
    EXPECT_GT(play[2], play[0] + 100);
}

TEST_F(LauncherWindowRun, ControllerPanelCapturesAKeyIntoTheGamesKeybinds) {
    // The controller page of player 1 on the keyboard: Cross captured from
    // K, then Square from K too (the panel marks the key bound twice).
    const std::string script = "view:controller;wait:2;shot:" + shot("grid.png") + ";capbtn:6;wait:1;key:k;wait:2;shot:" +
                               shot("cross.png") + ";capbtn:7;wait:1;key:k;wait:2;shot:" + shot("twice.png") + ";quit";
    // With a disc chosen (without one, the first-run setup asks for it).
    const kxtest::RunResult r = run(script, {"--launcher", "--disc", (dir / "disc.iso").string()});
    ASSERT_NE(r.status, kTimedOut) << ran_too_long() << r.out;
    EXPECT_NE(r.out.find("launcher closed"), std::string::npos) << r.out;
    // The keys are in the file the game reads, every other line as before.
    const std::string keys = kxtest::read_text(dir / "keybinds.ini");
    EXPECT_NE(keys.find("[player1]\nup        = Up\n"), std::string::npos) << keys;
    EXPECT_NE(keys.find("cross     = K\nsquare    = K\n"), std::string::npos) << keys;
    EXPECT_NE(keys.find("[player2]\nup        = Up\ndown      = Down\nleft      = Left\nright     = Right\n"
                        "triangle  = A\ncircle    = S\ncross     = X\n"),
              std::string::npos);
    // The next game run reads that file as it is (the demo plays its frames
    // and ends), and leaves the player's keys in it.
    const kxtest::RunResult game = kxtest::run_command(
        {"env", "-C", dir.path().string(), (dir / "kestrelix-game").string(), "--renderer", "software"}, true,
        {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"});
    EXPECT_EQ(game.status, 0) << game.out;
    EXPECT_NE(game.out.find("[Keybinds] Loaded " + (dir / "keybinds.ini").string() + "\n"), std::string::npos)
        << game.out;
    EXPECT_NE(game.out.find("tty: kestrelix demo: 40 frames, goodbye\n"), std::string::npos);
    EXPECT_EQ(kxtest::read_text(dir / "keybinds.ini"), keys);
    // The grid (8 rows of 3 cells from y 312, 38 apart; the middle column's
    // primary buttons at x 500..612) shows the new key on Cross, then Cross
    // in the warning colour once Square holds the same key.
    Shot grid, cross, twice;
    ASSERT_TRUE(grid.load(shot("grid.png")));
    ASSERT_TRUE(cross.load(shot("cross.png")));
    ASSERT_TRUE(twice.load(shot("twice.png")));
    constexpr int kCross[4] = {500, 312, 612, 345}, kSquare[4] = {500, 388, 612, 421};
    EXPECT_GT(region_difference(grid, cross, kCross[0], kCross[1], kCross[2], kCross[3]), 1.0);
    EXPECT_LT(region_difference(grid, cross, kSquare[0], kSquare[1], kSquare[2], kSquare[3]), 0.5);
    EXPECT_GT(region_difference(cross, twice, kSquare[0], kSquare[1], kSquare[2], kSquare[3]), 1.0);
    double warned[3], plain[3];
    twice.mean(kCross[0], kCross[1], kCross[2], kCross[3], warned);
    cross.mean(kCross[0], kCross[1], kCross[2], kCross[3], plain);
    EXPECT_GT(warned[0] - warned[2], plain[0] - plain[2] + 1.0);  // yellow text: more red than blue
}

TEST_F(LauncherWindowRun, WithoutADiscPlayStaysDimAndClosingSaysSo) {
    // Without a game the launcher opens by itself.
    const kxtest::RunResult r = run("wait:2;shot:" + shot("nodisc.png") + ";click:970,818;wait:2;quit", {});
    ASSERT_NE(r.status, kTimedOut) << ran_too_long() << r.out;
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("kestrelix: launcher closed; exiting."), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("[dbg] script: 5 commands"), std::string::npos);
    Shot s;
    ASSERT_TRUE(s.load(shot("nodisc.png")));
    double play[3];
    s.mean(880, 800, 1060, 836, play);
    EXPECT_LT(play[2], 160);  // dimmed
    EXPECT_NE(kxtest::read_text(dir / "settings.toml").find("skip_launcher = false"), std::string::npos);

    // The settings file says to skip the launcher: --launcher brings it back.
    kxtest::write_text(dir / "settings.toml", "[launcher]\nskip_launcher = true\n");
    const kxtest::RunResult back = run("quit", {"--launcher"});
    ASSERT_NE(back.status, kTimedOut) << ran_too_long() << back.out;
    EXPECT_NE(back.out.find("[dbg] script: 1 commands"), std::string::npos) << back.out;
    EXPECT_NE(back.out.find("kestrelix: launcher closed; exiting."), std::string::npos);
}

TEST_F(LauncherWindowRun, HeadlessSaysTheLauncherNeedsADisplay) {
    const kxtest::RunResult r = kxtest::run_command(
        {(dir / "kestrelix-game").string(), "--headless", "--launcher", "--bios", (dir / "none.bin").string()}, true);
    size_t lines = 0;
    for (size_t at = 0; (at = r.out.find("the launcher needs a display", at)) != std::string::npos; at++) lines++;
    EXPECT_EQ(lines, 1u) << r.out;
    EXPECT_EQ(r.out.find("[launcher] SDL runtime"), std::string::npos);
}

// Pixels of the launcher's warning colour (an orange) in a rectangle.
int warning_pixels(const Shot& s, int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++) {
            const unsigned char* p = &s.rgb[(static_cast<size_t>(y) * s.w + x) * 3];
            if (p[0] > 170 && p[1] > 110 && p[1] < 210 && p[2] < 110) n++;
        }
    return n;
}

TEST_F(LauncherWindowRun, ModsPageInstallsSwitchesAndPlaysWithTheMods) {
    // Two packages as archives: "fx" has a feature that needs "lib"'s.
    const std::string make =
        "import sys, zipfile\n"
        "head = 'format_version = 7\\nid = \"%s\"\\nversion = \"1.0.0\"\\nname = \"%s\"\\n[[target]]\\ngame_id = \"*\"\\n'\n"
        "fx = head % ('fx', 'Picture Effects') + '[[feature]]\\nid = \"bright\"\\nname = \"Brighter Picture\"\\n'"
        " + '[[requirement]]\\nfeature = \"bright\"\\npackage = \"lib\"\\nrequires_feature = \"core\"\\n'\n"
        "lib = head % ('lib', 'Shared Library') + '[[feature]]\\nid = \"core\"\\nname = \"Core\"\\n'\n"
        "for name, text in (('fx', fx), ('lib', lib)):\n"
        "    with zipfile.ZipFile(sys.argv[1] + '/' + name + '.orbel', 'w') as z: z.writestr('manifest.toml', text)\n";
    if (kxtest::run_command({"python3", "-c", make, dir.path().string()}, true).status != 0)
        GTEST_SKIP() << "needs python3";
    // The desktop file dialog: a stand-in zenity that answers with the
    // next line of picks.txt.
    const std::filesystem::path bin = dir / "bin";
    std::filesystem::create_directory(bin);
    const std::string picks = (dir / "picks.txt").string(), asked = (dir / "asked.txt").string();
    kxtest::write_text(bin / "zenity", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + asked + "'\n[ -s '" + picks +
                                           "' ] || exit 1\nhead -n 1 '" + picks + "'\nsed -i 1d '" + picks + "'\n");
    std::filesystem::permissions(bin / "zenity", std::filesystem::perms::owner_all);
    kxtest::write_text(dir / "picks.txt", (dir / "fx.orbel").string() + "\n" + (dir / "lib.orbel").string() + "\n");
    // Install fx, switch its feature on (the first row's check box), PLAY:
    // the content check refuses the missing library and the page stays.
    // Switching the feature again resolves the plan for this disc and
    // shows its notice; installing lib clears it; PLAY starts the game.
    const std::string park = ";wait:2;click:700,700;wait:2;shot:";
    const std::string script = "view:mods;wait:2;shot:" + shot("empty.png") + ";click:80,182;wait:4" + park +
                               shot("installed.png") + ";click:65,316" + park + shot("on.png") +
                               ";click:970,818;wait:3" + park + shot("refused.png") + ";click:65,316;wait:2;click:65,316" +
                               park + shot("notice.png") + ";click:80,182;wait:4" + park + shot("ready.png") +
                               ";click:970,818;wait:5";
    const std::string path = bin.string() + ":" + (std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin:/bin");
    // The refusal is shown in a box: SDL builds that differ in how they show
    // one ask the desktop's dialog tool (here the stand-in zenity, which
    // answers at once) or draw their own on X11, answered here.
    BoxAnswerer boxes("The game cannot start");
    const kxtest::RunResult r =
        run(script, {"--launcher", "--disc", (dir / "disc.iso").string()}, {"PATH=" + path});
    boxes.stop();
    ASSERT_NE(r.status, kTimedOut) << boxes.timed_out() << r.out;
    // The picker was asked as the page says, twice.
    const std::string questions = kxtest::read_text(dir / "asked.txt");
    EXPECT_NE(questions.find("--title=Install Mod Package\n--file-filter=Kestrelix mod package (.orbel) | *.orbel\n"),
              std::string::npos)
        << questions;
    EXPECT_TRUE(std::filesystem::is_directory(dir / "mods" / "installed" / "fx" / "1.0.0"));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "mods" / "installed" / "lib" / "1.0.0"));
    // The switch is in the player's state file.
    EXPECT_NE(kxtest::read_text(dir / "mods" / "state.toml").find("package_id = \"fx\"\nid = \"bright\"\nenabled = true"),
              std::string::npos);
    // The launcher's check and then the session's both resolved the plan
    // with lib's feature switched on by the requirement; the game then
    // went on to the disc (which it refuses: it holds no program).
    const std::string line = "kestrelix: mod feature lib/core activated implicitly (required by fx/bright)\n";
    const size_t first = r.out.find(line);
    ASSERT_NE(first, std::string::npos) << r.out;
    EXPECT_NE(r.out.find(line, first + 1), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("disc.iso: neither SYSTEM.CNF nor PSX.EXE is on the disc"), std::string::npos);
    EXPECT_EQ(r.out.find("launcher closed"), std::string::npos);
    // And in a message box, by the desktop's dialog tool with the reason as
    // its text, or by SDL's own box.
    const bool asked_tool = kxtest::read_text(dir / "asked.txt")
                                .find("--title\nThe game cannot start\n--text\n" + (dir / "disc.iso").string() +
                                      ": neither SYSTEM.CNF nor PSX.EXE is on the disc\n") != std::string::npos;
    EXPECT_TRUE(asked_tool || boxes.shown) << "no box titled \"The game cannot start\" came; the dialog tool was asked:\n"
                                           << kxtest::read_text(dir / "asked.txt");

    Shot empty, installed, on, refused, notice, ready;
    ASSERT_TRUE(empty.load(shot("empty.png")));
    ASSERT_TRUE(installed.load(shot("installed.png")));
    ASSERT_TRUE(on.load(shot("on.png")));
    ASSERT_TRUE(refused.load(shot("refused.png")));
    ASSERT_TRUE(notice.load(shot("notice.png")));
    ASSERT_TRUE(ready.load(shot("ready.png")));
    // The feature list (x 24..354) gains the row; its check box (49..81,
    // 300..332) is ticked by the click.
    EXPECT_GT(region_difference(empty, installed, 30, 250, 350, 360), 3.0);
    EXPECT_GT(region_difference(installed, on, 49, 300, 81, 332), 10.0);
    // The refused PLAY leaves the page with the reason in the warning line
    // under the toolbar (y 206..228); the detail pane has no notice yet.
    EXPECT_GT(region_difference(on, refused, 24, 206, 700, 228), 3.0);
    EXPECT_GT(warning_pixels(refused, 24, 206, 700, 228), 50);
    EXPECT_EQ(warning_pixels(refused, 380, 380, 1070, 520), 0);
    // Switched again after the check: the plan's notice and the validation
    // list in the detail pane, in the warning colour.
    EXPECT_GT(warning_pixels(notice, 380, 380, 1070, 520), 100);
    // With lib installed the notice is gone and lib's feature is listed.
    EXPECT_EQ(warning_pixels(ready, 380, 380, 1070, 520), 0);
    EXPECT_GT(region_difference(notice, ready, 30, 360, 350, 410), 3.0);
}

// The window lookup the tests above rely on finds a title however it is
// stored: SDL's own message box keeps it in WM_NAME as UTF8_STRING under a
// UTF-8 locale and as STRING without one; GTK (zenity) sets _NET_WM_NAME.
TEST(WindowLookup, FindsATitleWhateverItsEncoding) {
    if (!gltest::ensure_display()) GTEST_SKIP() << "no Xvfb";
    Display* dpy = xwin::open_display();
    ASSERT_NE(dpy, nullptr);
    const struct {
        const char* title;
        const char* property;
        const char* type;
    } cases[] = {{"Alpha box", "WM_NAME", "STRING"},
                 {"Beta box", "WM_NAME", "UTF8_STRING"},
                 {"Gamma box", "WM_NAME", "COMPOUND_TEXT"},
                 {"Delta box", "_NET_WM_NAME", "UTF8_STRING"}};
    std::vector<Window> made;
    for (const auto& c : cases) {
        const Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 40, 40, 0, 0, 0);
        XChangeProperty(dpy, w, XInternAtom(dpy, c.property, False), XInternAtom(dpy, c.type, False), 8,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(c.title),
                        static_cast<int>(std::strlen(c.title)));
        XMapWindow(dpy, w);
        made.push_back(w);
    }
    // Titled, but never shown.
    const Window hidden = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 40, 40, 0, 0, 0);
    XStoreName(dpy, hidden, "Hidden box");
    XSync(dpy, False);
    for (size_t i = 0; i < made.size(); ++i)
        EXPECT_EQ(xwin::wait_for_window(dpy, cases[i].title, std::chrono::seconds(5)), made[i]) << cases[i].type;
    std::string waited;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(xwin::wait_for_window(dpy, "Hidden box", std::chrono::seconds(1), &waited), 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // The failure says what was looked for and what was there instead.
    EXPECT_NE(waited.find("no window titled \"Hidden box\" within 1 s; shown: \"Alpha box\" (0x"), std::string::npos)
        << waited;
    EXPECT_NE(waited.find("\"Delta box\""), std::string::npos) << waited;
    XCloseDisplay(dpy);
}

TEST(LauncherWindowInProcess, SmokeFramesCloseWithoutPlaying) {
    if (!gltest::ensure_display()) GTEST_SKIP() << "no Xvfb";
    kxtest::TempDir dir;
    kxtest::ScopedEnv env;
    env.set("LIBGL_ALWAYS_SOFTWARE", "1");
    env.set("JQZ_SMOKE_FRAMES", "3");
    env.set("JQZ_SCRIPT", "wait:100");
    env.set("JQZ_TEST_HIDDEN", "1");
    const std::string bindings = (dir / "keys.ini").string();
    kxtest::write_text(dir / "launcher-window.ini", "logical_width=640\nlogical_height=480\n");
    LauncherFrameTimes times;
    times.start = std::chrono::steady_clock::now();
    launcher_frame_times = &times;
    char out[64] = "untouched";
    const int result = run_launcher_window("smoke", nullptr, nullptr, bindings.c_str(), nullptr, out, sizeof out);
    launcher_frame_times = nullptr;
    EXPECT_EQ(result, 1);  // closed without playing
    EXPECT_EQ(times.work_ms.size(), 3u);
    EXPECT_STREQ(out, "untouched");
    // The size read at the start is written back whole at the end.
    EXPECT_EQ(kxtest::read_text(dir / "launcher-window.ini"),
              "# Launcher dimensions in logical UI units.\nlogical_width=640\nlogical_height=480\n");
}

}  // namespace
