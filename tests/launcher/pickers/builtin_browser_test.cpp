// The built-in browser's decisions without drawing: where it opens, what it
// lists and in which order, and what its action button answers.
#include <gtest/gtest.h>
#include <imgui.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "common/test_util.h"
#include "launcher/imgui_headless.h"
#include "launcher/pickers/builtin_browser.h"
#include "launcher/shell/theme.h"
#include "launcher/scoped_env.h"

namespace {

namespace fs = std::filesystem;

// Drives the one global builtin_browser through the calls its dialog would make, mostly without
// drawing. A test opens a request, edits the browser's fields in place as a user typing would,
// then reads back the listing, the message or the recorded answers. A press finishes the request
// only when the action yields a path, so a refused press leaves the browser open with its message.
// Because the browser outlives each test, the request left over is finished before the fixture
// goes. The closing test uses no fixture and draws the popup in a headless ImGui context.
class Browser : public ::testing::Test {
protected:
    void TearDown() override { builtin_browser_finish(nullptr); }

    // Opens the browser on `start` and records its answers.
    void open(int mode, const std::string& start, std::vector<std::string> filters = {}, std::string label = "") {
        PickerRequest r;
        r.mode = mode;
        r.start_path = start;
        r.filters = std::move(filters);
        r.filter_label = std::move(label);
        // A cancelled request passes null, which std::string cannot be built from, so it is
        // recorded as a marker no chosen path would equal.
        r.on_done = [this](const char* p) { answers.push_back(p != nullptr ? p : "(null)"); };
        launch_builtin_browser(nullptr, std::move(r));
    }
    // The folder prefix lets one vector comparison check kind, name and order together.
    std::vector<std::string> listing() {
        std::vector<std::string> names;
        for (const BuiltinBrowserEntry& e : builtin_browser_list())
            names.push_back((e.is_folder ? "[Folder] " : "") + fs::path(e.path).filename().string());
        return names;
    }
    // An empty result means the action was refused or only armed an overwrite; finishing then
    // would close the browser too early.
    void press() {
        const std::string chosen = builtin_browser_action();
        if (!chosen.empty()) builtin_browser_finish(chosen.c_str());
    }

    kxtest::TempDir dir;
    std::vector<std::string> answers;
};

TEST_F(Browser, ListsFoldersFirstThenMatchingFilesByName) {
    for (const char* f : {"b.bin", "a.CUE", "c.txt", "B2.cue", "..cue"}) kxtest::write_text(dir / f, "x");
    fs::create_directory(dir / "z");
    fs::create_directory(dir / "Y");
    // The target is never created, so this name passes the *.cue filter while the link leads
    // nowhere.
    fs::create_symlink(dir / "gone", dir / "dangling.cue");
    fs::create_symlink(dir / "z", dir / "link_to_z");
    open(0, dir.path().string(), {"*.cue", "*.bin"});
    // Order ignores case: Y sits between link_to_z and z, and b.bin comes before B2.cue because
    // '.' sorts below '2'. The link to a folder counts as a folder; c.txt fails the filters and
    // the dangling link is dropped.
    EXPECT_EQ(listing(), (std::vector<std::string>{"[Folder] link_to_z", "[Folder] Y", "[Folder] z", "..cue", "a.CUE",
                                                   "b.bin", "B2.cue"}));
    // The mode is changed without reopening, so the listing has to read it on each call; folder
    // mode leaves out the files.
    builtin_browser.mode = 2;
    EXPECT_EQ(listing(), (std::vector<std::string>{"[Folder] link_to_z", "[Folder] Y", "[Folder] z"}));
}

TEST_F(Browser, FilterPatterns) {
    // A leading star compares the end of the name, so *.cue takes A.CUE but not a.cue.txt. Without
    // a star the whole name has to match, which refuses xscus.exe for SCUS.exe. Both ignore case.
    struct {
        std::vector<std::string> filters;
        const char* name;
        bool match;
    } cases[] = {
        {{}, "anything", true},        {{"*"}, "x", true},         {{"*.*"}, "noext", true},
        {{""}, "x", true},             {{"*.cue"}, "A.CUE", true}, {{"*.cue"}, "a.cue.txt", false},
        {{"*disc.bin"}, "mydisc.bin", true}, {{"SCUS.exe"}, "scus.EXE", true}, {{"SCUS.exe"}, "xscus.exe", false},
        {{"*.bin", "*.cue"}, "x.cue", true},
    };
    for (const auto& c : cases) {
        open(0, dir.path().string(), c.filters);
        // The directory in front shows that patterns are held against the file name alone:
        // SCUS.exe still matches /some/scus.EXE.
        EXPECT_EQ(builtin_filter_matches(std::string("/some/") + c.name), c.match) << c.name;
    }
}

TEST_F(Browser, StartPathChoice) {
    kxtest::write_text(dir / "game.cue", "x");
    // An existing file as start path is split: its parent becomes the folder and its full path the
    // selection.
    open(0, (dir / "game.cue").string());
    EXPECT_EQ(std::string(builtin_browser.folder), dir.path().string());
    EXPECT_EQ(std::string(builtin_browser.selection), (dir / "game.cue").string());
    EXPECT_TRUE(builtin_browser.focus_name);
    EXPECT_STREQ(builtin_browser.title, "Select file");

    // The same file in folder mode gives only its parent, since a file cannot be the answer there.
    open(2, (dir / "game.cue").string());
    EXPECT_EQ(std::string(builtin_browser.folder), dir.path().string());
    EXPECT_STREQ(builtin_browser.selection, "");
    EXPECT_STREQ(builtin_browser.title, "Select folder");

    kxtest::ScopedEnv env;
    env.set("HOME", dir.path().string());
    env.unset("VESPER_APPIMAGE_PATH");
    open(1, (dir / "missing" / ".." / "nothing").string());
    EXPECT_EQ(std::string(builtin_browser.folder), dir.path().string());
    EXPECT_STREQ(builtin_browser.title, "Save file");
    // HOME is still set, so this shows the AppImage's folder taking precedence over it. Only sub
    // is created; the AppImage file itself need not exist.
    env.set("VESPER_APPIMAGE_PATH", (dir / "sub" / "App.AppImage").string());
    fs::create_directory(dir / "sub");
    open(0, "");
    EXPECT_EQ(std::string(builtin_browser.folder), (dir / "sub").string());
}

TEST_F(Browser, OpenModeAnswers) {
    kxtest::write_text(dir / "a.cue", "x");
    kxtest::write_text(dir / "b.txt", "x");
    open(0, dir.path().string(), {"*.cue"}, "Cue sheets");
    press();
    EXPECT_STREQ(builtin_browser.message, "Select an existing file matching: Cue sheets");
    // b.txt exists but fails the *.cue filter, so existence alone does not let a selection
    // through.
    builtin_browser_activate({(dir / "b.txt").string(), false});
    press();
    EXPECT_TRUE(answers.empty());
    builtin_browser.filter_label.clear();
    press();
    EXPECT_STREQ(builtin_browser.message, "Select an existing file of the right type.");
    // Activating a file only selects it and clears the old message; the answer waits for the
    // press.
    builtin_browser_activate({(dir / "a.cue").string(), false});
    EXPECT_STREQ(builtin_browser.message, "");
    press();
    EXPECT_EQ(answers, (std::vector<std::string>{(dir / "a.cue").string()}));
    EXPECT_FALSE(builtin_browser.open);
}

TEST_F(Browser, SaveModeArmsBeforeOverwriting) {
    kxtest::write_text(dir / "card1.mcd", "old");
    open(1, dir.path().string());
    // A bare name is taken relative to the open folder, so the answer below is the full path.
    std::snprintf(builtin_browser.selection, sizeof builtin_browser.selection, "card1.mcd");
    EXPECT_STREQ(builtin_browser_action_label(), "Save here");
    press();
    EXPECT_TRUE(answers.empty());
    EXPECT_STREQ(builtin_browser_action_label(), "Overwrite");
    EXPECT_STREQ(builtin_browser.message, "That file already exists. Press Overwrite to replace it.");
    builtin_browser.overwrite_armed = false;  // what an edit of the name field does
    EXPECT_STREQ(builtin_browser_action_label(), "Save here");
    // Disarming discards the earlier press: this one arms again and the next one answers, leaving
    // exactly one answer.
    press();
    press();
    EXPECT_EQ(answers, (std::vector<std::string>{(dir / "card1.mcd").string()}));

    // A trailing slash leaves no file name, while nowhere/x.mcd has a name but no existing parent
    // folder.
    struct {
        const char* typed;
        const char* message;
    } refused[] = {
        {"", "Type a file name to save as."},
        {"sub/", "Type a file name to save as."},
        {"nowhere/x.mcd", "That folder does not exist."},
    };
    for (const auto& c : refused) {
        open(1, dir.path().string());
        std::snprintf(builtin_browser.selection, sizeof builtin_browser.selection, "%s", c.typed);
        press();
        EXPECT_STREQ(builtin_browser.message, c.message) << c.typed;
    }
    // Nothing exists under this name, so a single press answers with no overwrite step.
    open(1, dir.path().string());
    std::snprintf(builtin_browser.selection, sizeof builtin_browser.selection, "new.mcd");
    press();
    EXPECT_EQ(answers.back(), (dir / "new.mcd").string());
}

TEST_F(Browser, FolderModeAndFolderField) {
    fs::create_directory(dir / "inner");
    open(2, dir.path().string());
    EXPECT_STREQ(builtin_browser_action_label(), "Use this folder");
    // Writing the field changes nothing by itself; the check runs when the folder is entered.
    std::snprintf(builtin_browser.folder, sizeof builtin_browser.folder, "%s", (dir / "missing").c_str());
    builtin_browser_folder_entered();
    EXPECT_STREQ(builtin_browser.message, "That folder does not exist or cannot be opened.");
    // Listing the missing folder gives no entries and must keep the message already shown.
    EXPECT_TRUE(listing().empty());
    EXPECT_STREQ(builtin_browser.message, "That folder does not exist or cannot be opened.");
    press();
    EXPECT_STREQ(builtin_browser.message, "Open an existing folder first.");
    builtin_browser_activate({(dir / "inner").string(), true});
    EXPECT_STREQ(builtin_browser.message, "");
    builtin_browser_up();
    EXPECT_EQ(std::string(builtin_browser.folder), dir.path().string());
    press();
    EXPECT_EQ(answers, (std::vector<std::string>{dir.path().string()}));
}

TEST_F(Browser, UnreadableFolderShowsAMessage) {
    // A file where the folder should be cannot be listed, even by root.
    kxtest::write_text(dir / "plain", "x");
    open(0, dir.path().string());
    // Entering the folder is skipped here, so the message has to come from the listing itself.
    std::snprintf(builtin_browser.folder, sizeof builtin_browser.folder, "%s", (dir / "plain").c_str());
    EXPECT_TRUE(listing().empty());
    EXPECT_STREQ(builtin_browser.message, "Unable to open this folder.");
    EXPECT_TRUE(builtin_browser.open);
}

TEST_F(Browser, ASecondRequestReplacesTheFirst) {
    int first = 0;
    PickerRequest a;
    a.on_done = [&](const char*) { first++; };
    launch_builtin_browser(nullptr, std::move(a));
    open(0, dir.path().string());
    builtin_browser_finish(nullptr);
    // The replaced request is dropped silently: its callback is not even told of a cancel.
    EXPECT_EQ(first, 0);
    EXPECT_EQ(answers, (std::vector<std::string>{"(null)"}));
    // The callback may open another picker at once.
    PickerRequest b;
    // The old request must be closed before its callback runs, or closing it afterwards would wipe
    // out the picker opened here.
    b.on_done = [this](const char*) { open(2, dir.path().string()); };
    launch_builtin_browser(nullptr, std::move(b));
    builtin_browser_finish(nullptr);
    EXPECT_TRUE(builtin_browser.open);
    EXPECT_EQ(builtin_browser.mode, 2);
}

}  // namespace

namespace {

// One drawn frame of the browser in its popup, in an ImGui context without
// a renderer: the listing is drawn and nothing answers by itself.
TEST(BrowserFrame, DrawsInItsPopup) {
    kxtest::TempDir dir;
    kxtest::write_text(dir / "a.cue", "x");
    std::filesystem::create_directory(dir / "sub");
    kxtest::HeadlessImGui ui(1100, 880);
    ImGuiIO& io = ImGui::GetIO();
    int answers = 0;
    PickerRequest r;
    r.start_path = (dir / "a.cue").string();
    r.filters = {"*.cue"};
    r.on_done = [&](const char*) { answers++; };
    launch_builtin_browser(nullptr, std::move(r));
    LauncherTheme theme;
    launcher_theme_for_system(&theme, "psx");
    // ImGui can keep a new popup hidden while it measures it, so the vertices are counted only
    // after several frames.
    for (int frame = 0; frame < 3; frame++) {
        io.DeltaTime = 1.0f / 60;
        ImGui::NewFrame();
        ImGui::Begin("host");
        draw_builtin_picker_modal(&theme);
        ImGui::End();
        ImGui::Render();
    }
    EXPECT_TRUE(builtin_browser.open);
    EXPECT_EQ(answers, 0);
    EXPECT_GT(ImGui::GetDrawData()->TotalVtxCount, 0);
    // The callback refers to a local counter and no fixture cleans up here, so the request has to
    // be finished before the test returns.
    builtin_browser_finish(nullptr);
    EXPECT_EQ(answers, 1);
}

}  // namespace
