// The real zenity under this test's own Xvfb, answered by xdotool typing a
// path into its file chooser as a player would.
#include <gtest/gtest.h>

#include <atomic>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/test_util.h"
#include "launcher/pickers/native_dialogs.h"
#include "launcher/scoped_env.h"
#include "render_gl/display_env.h"
#include "tests/common/x11_windows.h"

namespace {

namespace fs = std::filesystem;

TEST(RealZenity, APathTypedIntoTheDialogIsThePick) {
    kxtest::ScopedEnv env;
    env.set("PATH", "/usr/bin:/bin");
    env.unset("XDG_SESSION_DESKTOP");
    env.unset("XDG_CURRENT_DESKTOP");
    if (!find_in_path("zenity") || !find_in_path("xdotool")) GTEST_SKIP() << "needs zenity and xdotool";
    if (!gltest::ensure_display()) GTEST_SKIP() << "no Xvfb";
    kxtest::TempDir dir;
    // The real program behind a time limit of its own, so a dialog nobody
    // answers ends by itself.
    fs::create_directory(dir / "bin");
    kxtest::write_text(dir / "bin" / "zenity", "#!/bin/sh\nexec /usr/bin/timeout 30 /usr/bin/zenity \"$@\"\n");
    fs::permissions(dir / "bin" / "zenity", fs::perms::owner_all);
    env.set("PATH", (dir / "bin").string() + ":/usr/bin:/bin");
    const std::string game = (dir / "my game.cue").string();
    kxtest::write_text(game, "FILE \"my game.bin\" BINARY\n");

    // The dialog's shown window, the newest if there are several, found by
    // its title as stored (whatever the locale made of its encoding); 0
    // when it has not shown within 20 s, `waited` then saying what had.
    Display* dpy = xwin::open_display();
    ASSERT_NE(dpy, nullptr);
    std::string waited;
    const auto dialog_window = [&] {
        return xwin::wait_for_window(dpy, "Pick a real disc", std::chrono::seconds(20), &waited);
    };
    // No xdotool call may wait for ever (a focus change it waits for need
    // not come without a window manager).
    const auto xdotool = [](std::vector<std::string> args) {
        args.insert(args.begin(), {"timeout", "10", "xdotool"});
        kxtest::run_command(args);
    };
    char out[512] = "stale";
    int result = -2;
    bool appeared = false;
    // Under Xvfb, with no session bus, zenity now and then loses the chooser's
    // window just after mapping it (it is gone by the time it is focused,
    // BadWindow, and zenity waits on for an answer with no window): that run
    // ends at the wrapper's limit and the dialog is opened again.
    for (int run = 0; run < 3 && result != 1; ++run) {
        std::atomic<bool> done{false};
        std::thread dialog([&] {
            const char* patterns[] = {"*.cue"};
            result = native_open_file_filtered("Pick a real disc", patterns, 1, "Cue sheets", out, sizeof out);
            done = true;
        });
        Window window = dialog_window();
        appeared = appeared || window != 0;
        // The chooser takes keys only once it has drawn and holds the focus,
        // which a loaded machine may delay: the window is looked up and the
        // path typed again (over what the location field holds) until the
        // dialog answers.
        for (int attempt = 0; window != 0 && !done && attempt < 3; ++attempt) {
            std::this_thread::sleep_for(std::chrono::seconds(2));
            if (attempt > 0) window = dialog_window();
            if (window == 0) break;
            xdotool({"windowfocus", "--sync", std::to_string(window)});
            xdotool({"key", "ctrl+l"});
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            xdotool({"key", "ctrl+a"});
            xdotool({"type", "--delay", "20", game});
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            xdotool({"key", "Return"});
            for (int i = 0; i < 50 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        dialog.join();
    }
    XCloseDisplay(dpy);
    ASSERT_TRUE(appeared) << waited;
    EXPECT_EQ(result, 1);
    EXPECT_EQ(std::string(out), game);
}

}  // namespace
