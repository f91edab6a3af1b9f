// The desktop dialogs through stand-in zenity and kdialog scripts put first
// on PATH: every way a dialog can answer, the program choice, the command
// lines, the child's environment, and the dispatcher's fallback to the
// built-in browser.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "common/test_util.h"
#include "launcher/pickers/builtin_browser.h"
#include "launcher/pickers/native_dialogs.h"
#include "launcher/pickers/picker_request.h"
#include "launcher/scoped_env.h"

namespace {

namespace fs = std::filesystem;

// A folder of stand-in dialog programs that leads PATH for one test.
class FakeDialogs : public ::testing::Test {
protected:
    // No dialog program can be found until a test writes one with program(), and the variables
    // that steer the code under test start out unset, so each test sets just what it needs.
    void SetUp() override {
        // Only the stand-ins: a dialog program installed on the machine must
        // not answer in their place. The scripts call shell built-ins alone.
        env.set("PATH", dir.path().string());
        // Both desktop names decide which program is tried first. A value inherited from the
        // session running the tests would change the winner, while with neither set zenity comes
        // first.
        env.unset("XDG_SESSION_DESKTOP");
        env.unset("XDG_CURRENT_DESKTOP");
        env.unset("VESPER_UI_BUILTIN_FILE_PICKER");
        env.unset("VESPER_HOST_LD_LIBRARY_PATH");
        // Warnings are recorded as "title|text" instead of being shown. The lambda captures
        // nothing, so the list it appends to has to be a static member.
        picker_warning_box = [](const char* title, const char* text) {
            warnings.push_back(std::string(title) + "|" + text);
        };
        // The list is static and outlives the fixture object, so entries from an earlier test must
        // go before a test counts its own.
        warnings.clear();
    }
    // Closes a browser that a test left open, so that the global state does not reach the next
    // one. A test whose callback refers to its own locals must finish the browser itself, since
    // those locals are gone by now.
    void TearDown() override { builtin_browser_finish(nullptr); }

    // The script records its arguments, one a line, beside itself.
    void program(const std::string& name, const std::string& body) {
        const fs::path p = dir / name;
        // The arguments are written before the body runs, so they are on record even when the body
        // fails or kills itself. The ">" replaces the list of the previous run, and the quoted
        // "$@" keeps an argument with spaces on one line.
        kxtest::write_text(p, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + (dir / (name + ".args")).string() +
                                  "\"\n" + body + "\n");
        ::chmod(p.c_str(), 0755);
    }
    // Splits the record at newlines, so "--save\n--title=S\n" gives two entries. Text after the
    // last newline would be dropped, but the script ends each argument with one. An argument that
    // itself held a newline would come back as two entries.
    std::vector<std::string> args(const std::string& name) {
        std::vector<std::string> lines;
        std::string text = kxtest::read_text(dir / (name + ".args")), line;
        for (char c : text) {
            if (c == '\n') {
                lines.push_back(line);
                line.clear();
            } else {
                line += c;
            }
        }
        return lines;
    }
    // The record stays after a run, so this tells about one particular call only if the .args file
    // was removed before it.
    bool ran(const std::string& name) { return fs::exists(dir / (name + ".args")); }

    // Declared before env and therefore destroyed after it: the folder PATH points into is still
    // there while env is torn down.
    kxtest::TempDir dir;
    kxtest::ScopedEnv env;
    static std::vector<std::string> warnings;
};
std::vector<std::string> FakeDialogs::warnings;

// One scripted answer and what the caller must see: 1 for a pick, 0 for a cancel, -1 for a dialog
// that gave no usable answer. The path is empty unless the result is 1.
struct AnswerCase {
    const char* name;
    const char* body;
    int result;
    const char* path;
};

TEST_F(FakeDialogs, EveryWayAZenityDialogAnswers) {
    // The doubled backslashes leave \n and \r for the shell's printf to turn into control
    // characters. Only the first line counts, without its carriage return. Exit status 1 is a
    // cancel even when a path was printed, while status 0 without a path is a failure. A body with
    // no exit ends with the status of its last command, and "kill -9 $$" ends the script by a
    // signal, not by an exit status.
    const AnswerCase cases[] = {
        {"path", "echo /games/a.cue; exit 0", 1, "/games/a.cue"},
        {"path and more", "printf '/games/b.cue\\nnoise\\n'; exit 0", 1, "/games/b.cue"},
        {"carriage return", "printf '/games/c.cue\\r\\n'; exit 0", 1, "/games/c.cue"},
        {"blank path", "printf '/my games/d e.cue\\n'", 1, "/my games/d e.cue"},
        {"cancel", "echo /ignored; exit 1", 0, ""},
        {"empty output", "exit 0", -1, ""},
        {"only a newline", "echo; exit 0", -1, ""},
        {"exit 3", "echo oops >&2; exit 3", -1, ""},
        {"killed", "kill -9 $$", -1, ""},
    };
    for (const AnswerCase& c : cases) {
        program("zenity", c.body);
        // The old text shows whether the call empties the buffer on a cancel or failure, not just
        // leaves it alone.
        char out[512] = "stale";
        EXPECT_EQ(zenity_kdialog_open_file("T", nullptr, 0, nullptr, out, sizeof out), c.result) << c.name;
        EXPECT_STREQ(out, c.path) << c.name;
    }
}

TEST_F(FakeDialogs, AnswerLongerThanTheBufferIsAFailedPick) {
    // 1 + 600 + 4 = 605 bytes, while the 512-byte buffer holds 511 and the terminating NUL. The
    // path must be refused whole, since a shortened one would name a different file.
    const std::string long_path = "/" + std::string(600, 'x') + ".cue";
    program("zenity", "echo " + long_path);
    char out[512] = "stale";
    testing::internal::CaptureStderr();
    EXPECT_EQ(zenity_kdialog_open_file("T", nullptr, 0, nullptr, out, sizeof out), -1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_STREQ(out, "");
    EXPECT_NE(err.find("printed a path longer than 511 bytes"), std::string::npos) << err;
    // One that fits exactly is answered whole.
    const std::string fits = "/" + std::string(506, 'y') + ".cue";
    // 1 + 506 + 4 = 511, the longest path that still leaves room for the NUL. The assertion keeps
    // the boundary honest if the pieces are edited.
    ASSERT_EQ(fits.size(), 511u);
    program("zenity", "echo " + fits);
    EXPECT_EQ(zenity_kdialog_open_file("T", nullptr, 0, nullptr, out, sizeof out), 1);
    EXPECT_EQ(std::string(out), fits);
}

TEST_F(FakeDialogs, FailuresAreReportedOnceCancelsNever) {
    program("zenity", "echo 'no display' >&2; exit 5");
    char out[64];
    testing::internal::CaptureStderr();
    zenity_kdialog_open_file(nullptr, nullptr, 0, nullptr, out, sizeof out);
    // Comparing the whole text also proves that there is just one line. What the program wrote to
    // its own stderr is added after the dash, which is spelled as its three UTF-8 bytes.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[launcher] file picker: zenity exited 5; falling back to the built-in browser \xe2\x80\x94 no display\n");
    program("zenity", "exit 1");
    testing::internal::CaptureStderr();
    zenity_kdialog_open_file(nullptr, nullptr, 0, nullptr, out, sizeof out);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(FakeDialogs, CommandLines) {
    program("zenity", "echo /x/y.cue");
    // The empty entry in the middle must vanish from the filter without ending the list: three
    // entries become "*.cue *.bin".
    const char* pats[] = {"*.cue", "", "*.bin"};
    char out[512];
    native_open_file_filtered("Pick", pats, 3, "Discs", out, sizeof out);
    EXPECT_EQ(args("zenity"),
              (std::vector<std::string>{"--file-selection", "--title=Pick", "--file-filter=Discs | *.cue *.bin"}));
    // With no title, patterns or label the defaults appear, including two separate catch-all
    // filters.
    zenity_kdialog_open_file(nullptr, nullptr, 0, nullptr, out, sizeof out);
    EXPECT_EQ(args("zenity"), (std::vector<std::string>{"--file-selection", "--title=Select file", "--file-filter=*",
                                                        "--file-filter=All files | *"}));
    // The count of 1 limits the filter to the first pattern, and without a label there is no
    // "label | " before it.
    native_save_file(nullptr, pats, 1, nullptr, out, sizeof out);
    EXPECT_EQ(args("zenity"), (std::vector<std::string>{"--file-selection", "--save", "--confirm-overwrite",
                                                        "--title=Save file", "--file-filter=*.cue"}));
    // The start folder gains a trailing slash, and its space stays inside a single argument.
    native_select_folder(nullptr, "/start here", out, sizeof out);
    EXPECT_EQ(args("zenity"), (std::vector<std::string>{"--file-selection", "--directory", "--title=Select folder",
                                                        "--filename=/start here/"}));

    // With no desktop named zenity would win, so it has to go before kdialog's command line can be
    // seen.
    fs::remove(dir / "zenity");
    program("kdialog", "echo /k/z.bin");
    native_open_file_filtered("Pick", pats, 3, "Discs", out, sizeof out);
    // kdialog takes the start folder and filter by position, and its filter is the other way
    // round: patterns first, then the label.
    EXPECT_EQ(args("kdialog"),
              (std::vector<std::string>{"--getopenfilename", ".", "*.cue *.bin | Discs", "--title", "Pick"}));
    native_save_file("S", nullptr, 0, nullptr, out, sizeof out);
    EXPECT_EQ(args("kdialog"), (std::vector<std::string>{"--getsavefilename", ".", "*", "--title", "S"}));
    native_select_folder(nullptr, nullptr, out, sizeof out);
    EXPECT_EQ(args("kdialog"),
              (std::vector<std::string>{"--getexistingdirectory", ".", "--title", "Select folder"}));
}

TEST_F(FakeDialogs, ArgumentsAreNeverParsedByAShell) {
    program("zenity", "echo /x");
    // The relative name "pwned" resolves against the working directory, so that is moved to the
    // folder where the last check looks.
    kxtest::ScopedCwd cwd(dir.path());
    const char* pats[] = {"*.cue;rm -rf /", "$(touch pwned)"};
    char out[64];
    zenity_kdialog_open_file("a'b\"c $(touch pwned) `id`", pats, 2, "l|b", out, sizeof out);
    const auto a = args("zenity");
    // The entries at 1 and 2 are read next, so a shorter list must stop the test here.
    ASSERT_GE(a.size(), 3u);
    EXPECT_EQ(a[1], "--title=a'b\"c $(touch pwned) `id`");
    EXPECT_EQ(a[2], "--file-filter=l|b | *.cue;rm -rf / $(touch pwned)");
    EXPECT_FALSE(fs::exists(dir / "pwned"));
}

TEST_F(FakeDialogs, DesktopPreferenceOrdersThePrograms) {
    program("zenity", "echo /from/zenity");
    program("kdialog", "echo /from/kdialog");
    // A non-empty session name decides alone, so "gnome" beats a current desktop of "KDE". An
    // empty or unset one passes the choice to the current desktop, where "plasma:X" and "lxqt"
    // also prefer kdialog.
    struct {
        const char* session;
        const char* current;
        const char* winner;
    } cases[] = {
        {"KDE", "GNOME", "/from/kdialog"},   {"", "plasma:X", "/from/kdialog"}, {nullptr, "lxqt", "/from/kdialog"},
        {"gnome", "KDE", "/from/zenity"},    {nullptr, nullptr, "/from/zenity"},
    };
    for (const auto& c : cases) {
        // Empty and unset are different states of a variable, and the table has both, so a null
        // must unset it.
        if (c.session != nullptr) env.set("XDG_SESSION_DESKTOP", c.session);
        else env.unset("XDG_SESSION_DESKTOP");
        if (c.current != nullptr) env.set("XDG_CURRENT_DESKTOP", c.current);
        else env.unset("XDG_CURRENT_DESKTOP");
        char out[64];
        EXPECT_EQ(zenity_kdialog_open_file(nullptr, nullptr, 0, nullptr, out, sizeof out), 1);
        EXPECT_STREQ(out, c.winner) << (c.session ? c.session : "-") << " " << (c.current ? c.current : "-");
    }
}

TEST_F(FakeDialogs, KdialogThatCannotStartFallsToZenityOnce) {
    env.set("XDG_SESSION_DESKTOP", "KDE");
    // Executable, but its interpreter is missing: the spawn fails.
    kxtest::write_text(dir / "kdialog", "#!/nonexistent/interpreter\n");
    ::chmod((dir / "kdialog").c_str(), 0755);
    program("zenity", "echo /from/zenity");
    char out[64];
    testing::internal::CaptureStderr();
    EXPECT_EQ(zenity_kdialog_open_file(nullptr, nullptr, 0, nullptr, out, sizeof out), 1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_STREQ(out, "/from/zenity");
    EXPECT_NE(err.find("kdialog could not be started"), std::string::npos) << err;
    // The second search starts one character past the first hit, so finding nothing means kdialog
    // is named once in the whole output.
    EXPECT_EQ(err.find("kdialog", err.find("kdialog") + 1), std::string::npos) << "tried twice: " << err;
}

TEST_F(FakeDialogs, FilteredOpenChecksTheExtension) {
    const char* pats[] = {"*.cue", "*.bin"};
    char out[256];
    // The upper-case extension must match the lower-case pattern.
    program("zenity", "echo /d/GAME.CUE");
    EXPECT_EQ(native_open_file_filtered("Disc", pats, 2, nullptr, out, sizeof out), 1);
    EXPECT_TRUE(warnings.empty());
    // Only the last extension of the file name counts: "x.cue.txt" ends in .txt, and the dot in
    // "/d.cue/readme" belongs to the folder. A refusal returns 0 like a cancel, but adds a
    // warning.
    for (const char* refused : {"/d/noext", "/d/x.cue.txt", "/d.cue/readme"}) {
        program("zenity", std::string("echo '") + refused + "'");
        EXPECT_EQ(native_open_file_filtered("Disc", pats, 2, nullptr, out, sizeof out), 0) << refused;
        EXPECT_STREQ(out, "");
    }
    ASSERT_EQ(warnings.size(), 3u);
    EXPECT_EQ(warnings[0],
              "Disc|That file type is not allowed for this picker.\nPlease choose a file matching the filter (for "
              "PlayStation discs, select the .cue sheet).");
    // "*.*" lets through even a name without a dot.
    const char* any[] = {"*.*"};
    program("zenity", "echo /d/noext");
    EXPECT_EQ(native_open_file_filtered(nullptr, any, 1, nullptr, out, sizeof out), 1);
    // A pattern with two dots does not match here, even for a name that ends in it. The 12
    // characters compared below are "Select file|", the default title and the separator.
    const char* two_dots[] = {"*.tar.gz"};
    program("zenity", "echo /d/a.tar.gz");
    EXPECT_EQ(native_open_file_filtered(nullptr, two_dots, 1, nullptr, out, sizeof out), 0);
    EXPECT_EQ(warnings.back().substr(0, 12), "Select file|");
}

TEST_F(FakeDialogs, ChildEnvironmentIsCleaned) {
    env.set("LD_PRELOAD", "/evil.so");
    env.set("PYTHONPATH", "/evil");
    env.set("LD_LIBRARY_PATH", "/bundle/lib");
    env.set("GTK_PATH", "/bundle/gtk");
    env.set("KEEP_ME", "yes");
    program("zenity", "/usr/bin/env > \"" + (dir / "env.txt").string() + "\"; echo /x");
    char out[64];
    ASSERT_EQ(zenity_kdialog_open_file(nullptr, nullptr, 0, nullptr, out, sizeof out), 1);
    std::string seen = kxtest::read_text(dir / "env.txt");
    EXPECT_EQ(seen.find("LD_PRELOAD="), std::string::npos);
    EXPECT_EQ(seen.find("PYTHONPATH="), std::string::npos);
    EXPECT_EQ(seen.find("LD_LIBRARY_PATH="), std::string::npos);
    EXPECT_EQ(seen.find("GTK_PATH="), std::string::npos);
    EXPECT_NE(seen.find("KEEP_ME=yes"), std::string::npos);

    env.set("VESPER_HOST_LD_LIBRARY_PATH", "/usr/lib/host");
    ASSERT_EQ(zenity_kdialog_open_file(nullptr, nullptr, 0, nullptr, out, sizeof out), 1);
    seen = kxtest::read_text(dir / "env.txt");
    // This text would also be found inside "VESPER_HOST_LD_LIBRARY_PATH=/usr/lib/host", so it
    // proves the plain variable only together with the next check, that the host variable itself
    // is not passed on.
    EXPECT_NE(seen.find("LD_LIBRARY_PATH=/usr/lib/host\n"), std::string::npos);
    EXPECT_EQ(seen.find("VESPER_HOST_LD_LIBRARY_PATH="), std::string::npos);
}

TEST_F(FakeDialogs, FindInPath) {
    program("zenity", "exit 0");
    // The right name is not enough: the file lacks the execute permission.
    kxtest::write_text(dir / "kdialog", "not executable");
    EXPECT_TRUE(find_in_path("zenity"));
    EXPECT_FALSE(find_in_path("kdialog"));
    EXPECT_FALSE(find_in_path(""));
    EXPECT_FALSE(find_in_path(nullptr));
    env.unset("PATH");
    EXPECT_FALSE(find_in_path("zenity"));
}

TEST_F(FakeDialogs, SelfTest) {
    env.set("VESPER_UI_PICKER_SELFTEST", "0");
    EXPECT_FALSE(picker_selftest());
    // Here "FALSE" switches the self-test on, unlike the built-in picker switch, which reads it as
    // off. The result true says that the test ran, not that a path was picked: it is also returned
    // with result=-1.
    env.set("VESPER_UI_PICKER_SELFTEST", "FALSE");
    testing::internal::CaptureStdout();
    EXPECT_TRUE(picker_selftest());
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[picker-selftest] native_available=0\n[picker-selftest] result=-1 path=[]\n"
              "[picker-selftest] builtin_fallback=yes\n");
    program("zenity", "echo /chosen");
    testing::internal::CaptureStdout();
    EXPECT_TRUE(picker_selftest());
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[picker-selftest] native_available=1\n[picker-selftest] result=1 path=[/chosen]\n"
              "[picker-selftest] builtin_fallback=no\n");
}

// ---- dispatch ----

TEST_F(FakeDialogs, BuiltinForcedByTheSwitch) {
    program("zenity", "echo /from/zenity");
    // The spelling matters: "false" and "FALSE" are off, but "False" is on like other text.
    struct {
        const char* value;
        bool forced;
    } cases[] = {{"", false}, {"0", false}, {"false", false}, {"FALSE", false},
                 {"1", true}, {"yes", true}, {"False", true}};
    for (const auto& c : cases) {
        env.set("VESPER_UI_BUILTIN_FILE_PICKER", c.value);
        EXPECT_EQ(builtin_picker_forced(), c.forced) << c.value;
        int calls = 0;
        PickerRequest r;
        r.on_done = [&](const char*) { calls++; };
        dispatch_picker_request(nullptr, std::move(r));
        EXPECT_EQ(builtin_browser.open, c.forced) << c.value;
        // An unforced request is answered by zenity before dispatch returns, hence one call. A
        // forced one is still waiting in the open browser, hence none.
        EXPECT_EQ(calls, c.forced ? 0 : 1) << c.value;
        // The callback refers to this round's counter, so a waiting request must be finished
        // before the round ends.
        builtin_browser_finish(nullptr);
    }
}

TEST_F(FakeDialogs, DispatchAnswersThroughTheCallback) {
    // The flag is global and may still be set by an earlier test.
    native_picker_failed = false;
    std::vector<std::string> answers;
    auto request = [&](int mode) {
        PickerRequest r;
        r.mode = mode;
        r.title = "Pick";
        r.filters = {"*.cue"};
        r.filter_label = "Cue sheets";
        // A cancel arrives as a null pointer, from which no std::string may be built, so it is
        // stored as "(null)".
        r.on_done = [&](const char* p) { answers.push_back(p != nullptr ? p : "(null)"); };
        return r;
    };
    program("zenity", "echo /d/a.cue");
    dispatch_picker_request(nullptr, request(0));
    program("zenity", "exit 1");
    dispatch_picker_request(nullptr, request(0));
    // A cancel is an answer: it reaches the callback, and neither marks the native picker as
    // failed nor opens the browser.
    EXPECT_EQ(answers, (std::vector<std::string>{"/d/a.cue", "(null)"}));
    EXPECT_FALSE(native_picker_failed);
    EXPECT_FALSE(builtin_browser.open);

    // A dialog that cannot be used: the same request goes to the browser.
    program("zenity", "kill -9 $$");
    testing::internal::CaptureStderr();
    dispatch_picker_request(nullptr, request(0));
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(native_picker_failed);
    ASSERT_TRUE(builtin_browser.open);
    EXPECT_STREQ(builtin_browser.title, "Pick");
    EXPECT_EQ(builtin_browser.filters, (std::vector<std::string>{"*.cue"}));
    EXPECT_EQ(builtin_browser.filter_label, "Cue sheets");
    // The browser answers through the callback of the request that the dialog could not serve.
    builtin_browser_finish("/picked/in/browser.cue");
    EXPECT_EQ(answers.back(), "/picked/in/browser.cue");
    EXPECT_EQ(answers.size(), 3u);

    native_picker_failed = false;
    // Removes the record of the earlier runs, so that ran() speaks for the next dispatch alone.
    fs::remove(dir / "zenity.args");
    dispatch_picker_request(nullptr, request(3));
    EXPECT_TRUE(native_picker_failed);
    EXPECT_TRUE(builtin_browser.open);
    EXPECT_FALSE(ran("zenity")) << "mode 3 runs no dialog";
    builtin_browser_finish(nullptr);
    EXPECT_EQ(answers.back(), "(null)");

    // No dialog program installed at all.
    fs::remove(dir / "zenity");
    native_picker_failed = false;
    dispatch_picker_request(nullptr, request(1));
    EXPECT_TRUE(builtin_browser.open);
    // Having no program at all opens the browser too, but is not counted as a failure of the
    // native picker.
    EXPECT_FALSE(native_picker_failed);
    builtin_browser_finish(nullptr);  // its callback holds this test's answers
    // Five requests, five answers: each callback ran once, whichever way its request went.
    EXPECT_EQ(answers.size(), 5u);
}

TEST_F(FakeDialogs, StartPathOfARequest) {
    kxtest::TempDir files;
    kxtest::write_text(files / "hint.cue", "x");
    // The null entry is skipped, so three entries give two filters.
    const char* pats[] = {"*.cue", nullptr, "*.bin"};
    env.set("VESPER_DISC_HINT", (files / "hint.cue").string());
    PickerRequest r = build_picker_request(nullptr, "", pats, 3, nullptr, true);
    EXPECT_EQ(r.title, "Select game file");
    EXPECT_EQ(r.filters, (std::vector<std::string>{"*.cue", "*.bin"}));
    EXPECT_EQ(r.start_path, (files / "hint.cue").string());
    EXPECT_TRUE(r.embedded);
    env.set("VESPER_DISC_HINT", files.path().string());  // a folder does not qualify
    // With a null pattern array the count of 5 must not be followed.
    EXPECT_EQ(build_picker_request(nullptr, "T", nullptr, 5, nullptr, false).start_path, "");
    env.set("VESPER_DISC_HINT", (files / "missing.cue").string());
    EXPECT_EQ(build_picker_request(nullptr, "T", pats, 0, nullptr, false).filters.size(), 0u);
    EXPECT_EQ(build_picker_request(nullptr, "T", pats, 0, nullptr, false).start_path, "");

    PickerRequest moved = std::move(r);
    // The standard leaves a moved-from string's value open, so this pins down that moving a
    // request empties its source.
    EXPECT_TRUE(r.title.empty());
    EXPECT_TRUE(r.filters.empty());
    EXPECT_EQ(moved.title, "Select game file");
}

}  // namespace
