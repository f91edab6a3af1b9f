// settings.toml writer: byte-exact layout, round trips through our reader and
// Python's tomllib, relative paths, failed writes that keep the old file, the
// in-place [controller] edit and serialised read-modify-write.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include <cmath>
#include <filesystem>
#include <limits>
#include <thread>
#include <vector>

#include "common/test_util.h"
#include "config/settings/settings.h"

// Read errors on demand: while set, every read(2) in this program fails with
// EIO, as a failing disk would. Off, reads go straight to the kernel.
static std::atomic<bool> fail_reads{false};
// C linkage and the exact libc signature let this definition take the place of read at link time.
// The flag is process-wide, so a test that raises it must lower it before reading a file itself.
extern "C" ssize_t read(int fd, void* buf, size_t count)
{
    if (fail_reads.load()) {
        errno = EIO;
        return -1;
    }
    // Calling read here would call this function again without end, so the kernel is entered by
    // number. syscall sets errno and returns -1 on an error, so ordinary failures reach the caller
    // unchanged.
    return ::syscall(SYS_read, fd, buf, count);
}

namespace fs = std::filesystem;
using kxtest::read_text;
using kxtest::TempDir;
using kxtest::write_text;

namespace {

// Text that a saved settings file is expected to start with, blank line included. The first line
// alone is 72 bytes, which matters to the 64-byte limit in FailedWriteKeepsTheOldFile.
const char* const kHeader =
    "# kestrelix user settings - written by the launcher. Safe to hand-edit.\n"
    "# Overrides the bundled game.toml; the command line overrides this file.\n"
    "\n";

// A record with every flag set and values that exercise each layout rule.
UserSettings full_record(const std::string& base)
{
    // base must be the folder the file is saved in: the bios and memcard paths built under it are
    // expected back as relative text. Keep these values in step with kFullBody.
    UserSettings s;
    s.has_renderer = true, s.renderer = 1;
    s.has_window_width = true, s.window_width = 1920;
    s.has_fov_scale = true, s.fov_scale = 1.25;
    s.has_auto_skip_fmv = true, s.auto_skip_fmv = true;
    s.has_turbo_loads = true, s.turbo_loads = true;  // never written
    s.has_fast_boot = true, s.fast_boot = false;
    s.has_bios_hle = true, s.bios_hle = true;
    s.has_fullscreen = true, s.fullscreen = 2;
    s.has_low_latency_input = true, s.low_latency_input = false;
    s.has_render_thread = true, s.render_thread = true;
    s.has_present_thread = true, s.present_thread = false;
    s.has_frame_generation = true, s.frame_generation = true;
    s.has_vsync = true, s.vsync = -1;
    s.has_frame_interpolation = true, s.frame_interpolation = true;
    s.has_frame_interpolation_fps = true, s.frame_interpolation_fps = 120;
    s.has_aspect_ratio = true, s.aspect_w = 16, s.aspect_h = 9;
    s.has_adaptive_view = true, s.adaptive_view = true;
    // Here just the flag is set, so the struct's default value is what gets written: kFullBody
    // expects 1272 for this key, 2040 for save_state_menu_pad and 1528 for fast_forward_pad.
    s.has_rewind_pad = true;
    s.has_save_state_menu_pad = true;
    s.has_fast_forward_speed = true, s.fast_forward_speed = 2.46;
    s.has_fast_forward_mode = true, s.fast_forward_mode = 1;
    s.has_fast_forward_pad = true;
    s.has_fast_forward_toggle_pad = true, s.fast_forward_toggle_pad = 1001;
    s.has_volume = true, s.volume = 35;
    s.has_skip_launcher = true, s.skip_launcher = true;
    s.has_player_name = true, s.player_name = "Ann \"A\" \\ B\t\x01";
    s.has_lobby_url = true, s.lobby_url = "wss://l";
    s.has_bios_path = true, s.bios_path = base + "/bios/b.bin";
    s.has_disc_path = true, s.disc_path = "/elsewhere/d.cue";
    s.has_disc_selected = true, s.disc_selected = 2;
    s.has_memcard_dir = true, s.memcard_dir = base + "/cards";
    s.has_memcard_card1 = true, s.memcard_card1 = "cards/1.mcd";
    s.has_memcard_card2 = true, s.memcard_card2 = "/x/2.mcd";
    s.has_memcard_enable1 = true;
    s.has_memcard_enable2 = true, s.memcard_enable2 = false;
    s.has_port_device[0] = true, s.port_device[0] = "keyboard";
    s.has_port_pad_mode[0] = true, s.port_pad_mode[0] = 2;
    s.has_port_deadzone[0] = true, s.port_deadzone[0] = 1000;
    s.has_port_pad_mode[1] = true;
    // Port arrays count from 0 but the file's keys count from 1, so index 4 becomes p5_device.
    // Ports p3 and p4 have no flag set and leave no keys behind.
    s.has_port_device[4] = true, s.port_device[4] = "pad:3";
    s.has_deadzone = true, s.deadzone = 5000;
    s.has_multitap = true, s.multitap = false;
    s.has_multitap_analog = true;
    s.has_jogcon_force_feedback = true;
    s.has_language = true, s.language = "de";
    s.has_timing_mode = true, s.timing_mode = "medium";
    s.has_timing_extra_early = true, s.timing_extra_early = 3;
    s.has_timing_extra_late = true, s.timing_extra_late = 4;
    return s;
}

// Expected body for full_record, compared byte for byte, so the uneven padding before the equals
// signs is part of the layout: fullscreen is padded to a column while render_thread is not.
// Sections come in a fixed order with one blank line between them, and turbo_loads is absent
// although its flag is set.
const char* const kFullBody = R"([video]
renderer          = "opengl"
window_width      = 1920
fov_scale         = 1.25
auto_skip_fmv     = true
fast_boot         = false
bios_hle          = true
fullscreen        = 2
low_latency_input = false
render_thread = true
present_thread = false
frame_generation = true
vsync             = "adaptive"
frame_interpolation = true
frame_interpolation_fps = 120
aspect_ratio      = "16:9"
adaptive_view     = true

[hotkeys]
rewind_pad = 1272
save_state_menu_pad = 2040
fast_forward_speed = 2.5
fast_forward_mode = "toggle"
fast_forward_pad = 1528
fast_forward_toggle_pad = 1001

[audio]
volume = 35

[launcher]
skip_launcher = true

[netplay]
player_name = "Ann \"A\" \\ B\t\u0001"
lobby_url = "wss://l"

[bios]
path = "bios/b.bin"

[disc]
path = "/elsewhere/d.cue"
selected = 2

[memcard]
dir     = "cards"
card1   = "cards/1.mcd"
card2   = "/x/2.mcd"
enable1 = true
enable2 = false

[controller]
p1_device = "keyboard"
p1_mode   = "digital"
p1_deadzone = 1000
p2_mode   = "analog"
p5_device = "pad:3"
multitap  = false
multitap_analog = true
jogcon_force_feedback = false
deadzone  = 5000

[localization]
language = "de"

[wimble_timing]
mode = "medium"
extra_early = 3
extra_late = 4
)";

// Directory iteration has no set order, so the names are sorted before tests compare them. Dot
// files are listed too, so a temporary left beside the settings would show up whatever its name.
std::vector<std::string> folder_entries(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST(UserSettingsWrite, DefaultRecordWritesOnlyTheHeaderAndVideo)
{
    TempDir dir;
    const auto path = (dir / "sub" / "deeper" / "settings.toml").string();  // folders are created
    ASSERT_TRUE(write_user_settings(path, UserSettings{}));
    EXPECT_EQ(read_text(path), std::string(kHeader) + "[video]\n");
}

TEST(UserSettingsWrite, FullRecordLayoutIsByteExact)
{
    TempDir dir;
    const std::string base = fs::weakly_canonical(dir.path()).string();
    const auto path = base + "/settings.toml";
    ASSERT_TRUE(write_user_settings(path, full_record(base)));
    EXPECT_EQ(read_text(path), std::string(kHeader) + kFullBody);
    EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"settings.toml"});
}

TEST(UserSettingsWrite, ValueMappings)
{
    TempDir dir;
    const auto path = (dir / "s.toml").string();
    auto video_lines = [&](const UserSettings& s) {
        EXPECT_TRUE(write_user_settings(path, s));
        const std::string t = read_text(path);
        return t.substr(std::string(kHeader).size());
    };
    // Unlisted codes still give a valid word: -7 becomes adaptive like -1, and 5 becomes on like
    // 1, while 2 keeps a word of its own between them.
    struct Vsync {
        int32_t code;
        const char* word;
    } const vs[] = {{-1, "adaptive"}, {-7, "adaptive"}, {0, "immediate"}, {1, "on"}, {5, "on"}, {2, "vrr"}};
    for (const Vsync& v : vs) {
        UserSettings s;
        s.has_vsync = true, s.vsync = v.code;
        EXPECT_EQ(video_lines(s), std::string("[video]\nvsync             = \"") + v.word + "\"\n") << v.code;
    }
    for (auto [code, word] : {std::pair{7, "software"}, {0, "software"}, {2, "vulkan"}}) {
        UserSettings s;
        s.has_renderer = true, s.renderer = code;
        EXPECT_EQ(video_lines(s), std::string("[video]\nrenderer          = \"") + word + "\"\n");
    }
    // Finite speeds outside 1 to 5 go to the nearer end: 7.3 gives 5 and 0.04 gives 1. Infinity is
    // not clamped to 5; it and NaN become 4. Whole values are printed without a decimal point, so
    // the file then holds a TOML integer.
    struct Speed {
        double v;
        const char* text;
    } const sp[] = {{7.3, "5"}, {0.04, "1"}, {2.46, "2.5"}, {std::numeric_limits<double>::infinity(), "4"},
                    {std::nan(""), "4"}, {4.0, "4"}};
    for (const Speed& c : sp) {
        UserSettings s;
        s.has_fast_forward_speed = true, s.fast_forward_speed = c.v;
        EXPECT_EQ(video_lines(s), std::string("[video]\n\n[hotkeys]\nfast_forward_speed = ") + c.text + "\n")
            << c.v;
    }
    UserSettings dz;
    dz.has_deadzone = true, dz.deadzone = 5000;
    EXPECT_EQ(video_lines(dz), "[video]\n\n[controller]\ndeadzone  = 5000\n");
    UserSettings empty_name;
    empty_name.has_player_name = true;  // flagged but empty: no section
    EXPECT_EQ(video_lines(empty_name), "[video]\n");
    UserSettings fov;
    // One third has no short decimal form and is cut to 0.333333, so a read gives back a slightly
    // different number; 1.25 in the full record survives exactly.
    fov.has_fov_scale = true, fov.fov_scale = 1.0 / 3.0;
    EXPECT_EQ(video_lines(fov), "[video]\nfov_scale         = 0.333333\n");
}

TEST(UserSettingsWrite, RoundTripsThroughOurReader)
{
    TempDir dir;
    const std::string base = fs::weakly_canonical(dir.path()).string();
    const auto path = base + "/settings.toml";
    const UserSettings in = full_record(base);
    ASSERT_TRUE(write_user_settings(path, in));
    // Compared field by field and not as whole records, because some values are meant to differ:
    // the speed is rounded, paths under the folder become relative and turbo_loads is dropped.
    const UserSettings out = load_user_settings(path);
    EXPECT_FALSE(out.parse_failed);
    EXPECT_EQ(out.renderer, in.renderer);
    EXPECT_EQ(out.window_width, in.window_width);
    EXPECT_DOUBLE_EQ(out.fov_scale, 1.25);
    EXPECT_FALSE(out.has_turbo_loads);
    EXPECT_EQ(out.fullscreen, 2);
    EXPECT_EQ(out.vsync, -1);
    EXPECT_EQ(out.frame_interpolation_fps, 120);
    EXPECT_EQ(out.aspect_w, 16);
    EXPECT_DOUBLE_EQ(out.fast_forward_speed, 2.5);
    EXPECT_EQ(out.fast_forward_mode, 1);
    EXPECT_EQ(out.fast_forward_toggle_pad, 1001);
    EXPECT_EQ(out.volume, 35);
    EXPECT_EQ(out.player_name, in.player_name);
    EXPECT_EQ(out.bios_path, "bios/b.bin");  // relative to the settings folder
    EXPECT_EQ(out.disc_path, "/elsewhere/d.cue");
    EXPECT_EQ(out.memcard_dir, "cards");
    EXPECT_FALSE(out.memcard_enable2);
    EXPECT_EQ(out.port_pad_mode[0], 2);
    EXPECT_EQ(out.port_deadzone[0], 1000);
    EXPECT_EQ(out.port_deadzone[1], 5000);  // the shared dead zone
    EXPECT_EQ(out.port_device[4], "pad:3");
    EXPECT_FALSE(out.multitap);
    EXPECT_EQ(out.language, "de");
    EXPECT_EQ(out.timing_mode, "medium");
    EXPECT_EQ(out.timing_extra_late, 4);

    // Read back, the shared dead zone has spread to every port, so the next
    // save names each port; from then on a read and a save change nothing.
    ASSERT_TRUE(write_user_settings(path, out));
    const std::string second = read_text(path);
    EXPECT_NE(second.find("p4_deadzone = 5000\n"), std::string::npos);
    ASSERT_TRUE(write_user_settings(path, load_user_settings(path)));
    EXPECT_EQ(read_text(path), second);
}

TEST(UserSettingsWrite, PythonTomllibReadsTheFile)
{
    TempDir dir;
    const std::string base = fs::weakly_canonical(dir.path()).string();
    const auto path = base + "/settings.toml";
    ASSERT_TRUE(write_user_settings(path, full_record(base)));
    // A second, independent parser catches mistakes that the writer and our reader might share.
    // tomllib wants the file opened in binary mode, and sort_keys makes the output independent of
    // the order of sections in the file.
    const auto r = kxtest::run_command(
        {"python3", "-c",
         "import json, sys, tomllib\n"
         "print(json.dumps(tomllib.load(open(sys.argv[1], 'rb')), sort_keys=True))",
         path},
        true);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out,
              "{\"audio\": {\"volume\": 35}, \"bios\": {\"path\": \"bios/b.bin\"}, \"controller\": {\"deadzone\": 5000, "
              "\"jogcon_force_feedback\": false, \"multitap\": false, \"multitap_analog\": true, "
              "\"p1_deadzone\": 1000, \"p1_device\": \"keyboard\", \"p1_mode\": \"digital\", "
              "\"p2_mode\": \"analog\", \"p5_device\": \"pad:3\"}, \"disc\": {\"path\": \"/elsewhere/d.cue\", "
              "\"selected\": 2}, \"hotkeys\": {\"fast_forward_mode\": \"toggle\", \"fast_forward_pad\": 1528, "
              "\"fast_forward_speed\": 2.5, \"fast_forward_toggle_pad\": 1001, \"rewind_pad\": 1272, "
              "\"save_state_menu_pad\": 2040}, \"launcher\": {\"skip_launcher\": true}, \"localization\": "
              "{\"language\": \"de\"}, \"memcard\": {\"card1\": \"cards/1.mcd\", \"card2\": \"/x/2.mcd\", "
              "\"dir\": \"cards\", \"enable1\": true, \"enable2\": false}, \"netplay\": {\"lobby_url\": "
              "\"wss://l\", \"player_name\": \"Ann \\\"A\\\" \\\\ B\\t\\u0001\"}, \"video\": {\"adaptive_view\": "
              "true, \"aspect_ratio\": \"16:9\", \"auto_skip_fmv\": true, \"bios_hle\": true, \"fast_boot\": "
              "false, \"fov_scale\": 1.25, \"frame_generation\": true, \"frame_interpolation\": true, "
              "\"frame_interpolation_fps\": 120, \"fullscreen\": 2, \"low_latency_input\": false, "
              "\"present_thread\": false, \"render_thread\": true, \"renderer\": \"opengl\", \"vsync\": "
              "\"adaptive\", \"window_width\": 1920}, \"wimble_timing\": {\"extra_early\": 3, \"extra_late\": "
              "4, \"mode\": \"medium\"}}\n");
}

TEST(PathRelativeTo, InsideBaseBecomesRelative)
{
    // These paths need not exist on disk for the relation to be worked out. A path beside the base
    // keeps its absolute form; no ../ form is made.
    EXPECT_EQ(path_relative_to("/nonexistent-kx/u/app/bios/b.bin", "/nonexistent-kx/u/app"), "bios/b.bin");
    EXPECT_EQ(path_relative_to("/nonexistent-kx/u/other/b.bin", "/nonexistent-kx/u/app"),
              "/nonexistent-kx/u/other/b.bin");
    // Dot-dot parts are folded first: app/../app/x is app/x, which leaves x below the base.
    EXPECT_EQ(path_relative_to("/nonexistent-kx/u/app/../app/x", "/nonexistent-kx/u/app"), "x");
    EXPECT_EQ(path_relative_to("bios/b.bin", "/nonexistent-kx/u/app"), "bios/b.bin");
    EXPECT_EQ(path_relative_to("", "/a"), "");
    EXPECT_EQ(path_relative_to("/a/b", ""), "/a/b");
    EXPECT_EQ(settings_path_value("/nonexistent-kx/u/app/settings.toml", "/nonexistent-kx/u/app/bios/b.bin"),
              "bios/b.bin");
    EXPECT_EQ(settings_path_value("settings.toml", "/nonexistent-kx/b.bin"), "/nonexistent-kx/b.bin");

    // Links are resolved: a path reached through a link into the base is inside it.
    TempDir dir;
    fs::create_directories(dir / "real" / "bios");
    fs::create_directory_symlink(dir / "real", dir / "link");
    // b.bin is never created, so just the existing part of the path can be resolved: link/bios
    // becomes real/bios, and the rest is appended, giving bios/b.bin below real.
    EXPECT_EQ(path_relative_to((dir / "link" / "bios" / "b.bin").string(), (dir / "real").string()), "bios/b.bin");
}

TEST(UserSettingsWrite, FailedWriteKeepsTheOldFile)
{
    TempDir dir;
    const auto path = (dir / "settings.toml").string();
    UserSettings old;
    old.has_language = true, old.language = "old";
    ASSERT_TRUE(write_user_settings(path, old));
    const std::string before = read_text(path);
    ::chmod(path.c_str(), 0640);

    // A full disk, simulated by a file-size limit: the temporary file cannot
    // grow past 64 bytes, and root is not exempt from the limit.
    bool wrote = true, controller = true;
    {
        // The limit holds for the whole process, so results are stored and checked after the
        // block, where a failure report sent to a log file is not cut short. Both bools start as
        // true, so a skipped call could not pass for a failed write.
        kxtest::FileSizeLimit full(64);
        ASSERT_TRUE(full.ok());
        wrote = write_user_settings(path, full_record(dir.path().string()));
        controller = write_controller_settings(path, "multitap_analog", true);
    }

    EXPECT_FALSE(wrote);
    EXPECT_FALSE(controller);
    EXPECT_EQ(read_text(path), before);
    EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"settings.toml"});  // no temporary left

    // The target is a folder: the rename fails and the temporary goes away.
    fs::create_directory(dir / "folder.toml");
    EXPECT_FALSE(write_user_settings((dir / "folder.toml").string(), old));
    // The parent is a file: no temporary can be created.
    EXPECT_FALSE(write_user_settings((dir / "settings.toml" / "x.toml").string(), old));
    EXPECT_EQ(read_text(path), before);
    EXPECT_EQ(folder_entries(dir.path()), (std::vector<std::string>{"folder.toml", "settings.toml"}));

    // A successful rewrite keeps the file's permissions.
    ASSERT_TRUE(write_user_settings(path, UserSettings{}));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(UserSettingsWrite, SymlinkedFileStaysALink)
{
    TempDir dir;
    fs::create_directory(dir / "real");
    write_text(dir / "real" / "settings.toml", "[video]\n");
    // rename replaces a link itself and not what it points to, so the writer must resolve the link
    // first and swap the file behind it. Reading through the real path shows that the new text
    // landed there.
    fs::create_symlink(dir / "real" / "settings.toml", dir / "settings.toml");
    UserSettings s;
    s.has_window_width = true, s.window_width = 800;
    ASSERT_TRUE(write_user_settings((dir / "settings.toml").string(), s));
    EXPECT_TRUE(fs::is_symlink(dir / "settings.toml"));
    EXPECT_EQ(load_user_settings((dir / "real" / "settings.toml").string()).window_width, 800);
}

TEST(UserSettingsUpdate, ConcurrentReadModifyWriteLosesNothing)
{
    TempDir dir;
    // No file exists yet, so the first update starts from the default record, whose disc_selected
    // is 1. Forty increments follow, 4 threads times 10, giving 41; two threads reading the same
    // value before either saves would make the result smaller.
    const auto path = (dir / "settings.toml").string();
    constexpr int kThreads = 4, kEach = 10;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kEach; ++i)
                EXPECT_TRUE(update_user_settings(path, [](UserSettings& s) {
                    s.has_disc_selected = true;
                    s.disc_selected += 1;
                }));
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(load_user_settings(path).disc_selected, 1 + kThreads * kEach);
}

TEST(UserSettingsUpdate, BrokenFileIsNotReplaced)
{
    TempDir dir;
    const auto path = (dir / "settings.toml").string();
    // The header lacks its closing bracket, so parsing fails. An update saves the whole record, so
    // going on with defaults would wipe out the user's text; it must return false before the
    // callback runs.
    write_text(path, "[video\nhand edited = yes\n");
    bool called = false;
    EXPECT_FALSE(update_user_settings(path, [&](UserSettings&) { called = true; }));
    EXPECT_FALSE(called);
    EXPECT_EQ(read_text(path), "[video\nhand edited = yes\n");
    // This one is valid TOML, but video is a number where the reader needs a table, and it is
    // refused in the same way.
    write_text(path, "video = 3\n");
    EXPECT_FALSE(update_user_settings(path, [](UserSettings&) {}));
    EXPECT_EQ(read_text(path), "video = 3\n");
}

TEST(ControllerKeyEdit, EditsTheTextInPlace)
{
    // Rules the cases pin down: the first line holding the key in [controller] is replaced whole,
    // so its indent and trailing comment go. A missing key is placed after the section's last
    // non-blank line, and a missing section is appended after a blank line. Headers match with
    // inner spaces ignored, but [controller.pads] is a different table. A missing final newline
    // stays missing when a key line is replaced.
    struct Case {
        const char* name;
        std::string before;
        bool value;
        // With the section present, CRLF line ends come out as LF throughout; without it, the old
        // bytes are kept as they are and the new section is added with LF.
        std::string after;
    } const cases[] = {
        {"no section, no final newline", "[game]\nname = \"x\"", true,
         "[game]\nname = \"x\"\n\n[controller]\nmultitap_analog = true\n"},
        {"no section, final newline", "[game]\n", false, "[game]\n\n[controller]\nmultitap_analog = false\n"},
        {"empty file", "", true, "\n[controller]\nmultitap_analog = true\n"},
        {"no spaces around =", "[controller]\n  multitap_analog=false\n", true, "[controller]\nmultitap_analog = true\n"},
        {"tab before =", "[controller]\nmultitap_analog\t= false # old\nx = 1\n", true,
         "[controller]\nmultitap_analog = true\nx = 1\n"},
        {"many spaces", "[controller]\nmultitap_analog     =  false", true, "[controller]\nmultitap_analog = true"},
        {"comment and longer key untouched",
         "[controller]\n# multitap_analog = false\nmultitap_analog2 = false\n\n[audio]\nx = 1\n", true,
         "[controller]\n# multitap_analog = false\nmultitap_analog2 = false\nmultitap_analog = true\n\n[audio]\nx = "
         "1\n"},
        {"only the first match", "[controller]\nmultitap_analog = false\nmultitap_analog = false\n", true,
         "[controller]\nmultitap_analog = true\nmultitap_analog = false\n"},
        {"empty section", "[controller]\n\n\n[audio]\n", true, "[controller]\nmultitap_analog = true\n\n\n[audio]\n"},
        {"section at end", "[a]\n[controller]\np1 = 1\n", false, "[a]\n[controller]\np1 = 1\nmultitap_analog = false\n"},
        {"spaces in header", "[ controller ]\nmultitap_analog = true\n", false,
         "[ controller ]\nmultitap_analog = false\n"},
        {"dotted header is another table", "[controller.pads]\nmultitap_analog = true\n", false,
         "[controller.pads]\nmultitap_analog = true\n\n[controller]\nmultitap_analog = false\n"},
        {"key only in another section", "[audio]\nmultitap_analog = true\n[controller]\n", false,
         "[audio]\nmultitap_analog = true\n[controller]\nmultitap_analog = false\n"},
        {"CRLF with section", "[controller]\r\nx = 1\r\nmultitap_analog = false\r\n", true,
         "[controller]\nx = 1\nmultitap_analog = true\n"},
        {"CRLF without section", "[game]\r\nname = 1\r\n", true,
         "[game]\r\nname = 1\r\n\n[controller]\nmultitap_analog = true\n"},
    };
    TempDir dir;
    const auto path = (dir / "game.toml").string();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_text(path, c.before);
        EXPECT_TRUE(write_controller_settings(path, "multitap_analog", c.value));
        EXPECT_EQ(read_text(path), c.after);
    }
}

TEST(ControllerKeyEdit, EditedGameTomlStaysValidForTomllib)
{
    TempDir dir;
    const auto path = (dir / "game.toml").string();
    write_text(path,
               "# title config\n[game]\nname = \"X\"  # keep me\n\n[controller]\n# pads\nmultitap_analog=false\n"
               "p1_mode = \"digital\"\n\n[video]\nrenderer = \"opengl\"\n");
    ASSERT_TRUE(write_controller_settings(path, "multitap_analog", true));
    // lock_mode is new, so it goes below p1_mode, the last line in use in [controller], and before
    // the blank line that leads to [video]. Appending at the end of the file would put it in the
    // wrong table.
    ASSERT_TRUE(write_controller_settings(path, "lock_mode", true));
    EXPECT_EQ(read_text(path),
              "# title config\n[game]\nname = \"X\"  # keep me\n\n[controller]\n# pads\nmultitap_analog = true\n"
              "p1_mode = \"digital\"\nlock_mode = true\n\n[video]\nrenderer = \"opengl\"\n");
    const auto r = kxtest::run_command(
        {"python3", "-c",
         "import json, sys, tomllib\n"
         "print(json.dumps(tomllib.load(open(sys.argv[1], 'rb')), sort_keys=True))",
         path},
        true);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out,
              "{\"controller\": {\"lock_mode\": true, \"multitap_analog\": true, \"p1_mode\": \"digital\"}, "
              "\"game\": {\"name\": \"X\"}, \"video\": {\"renderer\": \"opengl\"}}\n");
}

TEST(ControllerKeyEdit, MissingUnreadableAndEmptyKey)
{
    TempDir dir;
    const auto path = (dir / "game.toml").string();
    EXPECT_TRUE(write_controller_settings(path, "multitap_analog", true));
    EXPECT_EQ(read_text(path), "\n[controller]\nmultitap_analog = true\n");
    EXPECT_FALSE(write_controller_settings(path, "", true));

    // A file that exists but cannot be read is never replaced by a lone section.
    fs::create_directory(dir / "dir.toml");
    EXPECT_FALSE(write_controller_settings((dir / "dir.toml").string(), "multitap_analog", true));
    EXPECT_TRUE(fs::is_directory(dir / "dir.toml"));
    // The parent here is a plain file, so opening fails with ENOTDIR and not ENOENT. That is not
    // the same as a missing file and must not be treated as an empty one.
    EXPECT_FALSE(write_controller_settings((dir / "game.toml" / "sub.toml").string(), "multitap_analog", true));
    EXPECT_EQ(read_text(path), "\n[controller]\nmultitap_analog = true\n");

    // A plain file whose read fails is left as it was.
    write_text(path, "[game]\nname = \"x\"\n");
    // Raised for this one call. The result is stored and the flag lowered before the checks,
    // because read_text below could otherwise fail as well.
    fail_reads = true;
    const bool written = write_controller_settings(path, "lock_mode", true);
    fail_reads = false;
    EXPECT_FALSE(written);
    EXPECT_EQ(read_text(path), "[game]\nname = \"x\"\n");
}

TEST(UserSettingsWrite, TextThatIsNotUtf8IsRefusedNotWritten)
{
    TempDir dir;
    const auto path = (dir / "settings.toml").string();
    UserSettings s;
    // TOML text must be UTF-8. C3 A9 is the proper two-byte form of e acute, so this path is saved
    // and read back byte for byte.
    s.has_bios_path = true, s.bios_path = "/roms/caf\xC3\xA9/bios.bin";
    ASSERT_TRUE(write_user_settings(path, s));
    EXPECT_EQ(load_user_settings(path).bios_path, s.bios_path);
    const std::string before = read_text(path);
    // Each string breaks UTF-8 in its own way: a lone Latin-1 byte, an overlong slash, the
    // surrogate U+D800, U+110000 just past the last code point, and a three-byte sequence cut
    // after two. Written out, such bytes would make a TOML parser reject the whole file, and the
    // other settings would be lost with it.
    for (const char* bad : {"/roms/caf\xE9/bios.bin", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82"}) {
        s.bios_path = bad;
        EXPECT_FALSE(write_user_settings(path, s));
    }
    EXPECT_EQ(read_text(path), before);
}
