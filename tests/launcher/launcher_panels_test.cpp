// The launcher's panels: the shared routines as units (text shortening,
// picture fitting, the cover list and its pixel budget, the row layout),
// and the panels drawn by the launcher window itself under this test's own
// Xvfb, driven by the automation script and read back from shots and from
// the settings the window hands back.
#include <gtest/gtest.h>

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/test_util.h"
#include "input/memcard.h"
#include "launcher/model/host_config.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/launcher_settings.h"
#include "launcher/model/setup_host.h"
#include "launcher/panels/panel_draw.h"
#include "launcher/panels/panels.h"
#include "launcher/panels/settings/setting_rows.h"
#include "launcher/scoped_env.h"
#include "launcher/shell/entry.h"
#include "launcher/shell/theme.h"
#include "render_gl/display_env.h"

namespace {

namespace fs = std::filesystem;

// One pixel per byte: the shortening rule alone, without a font.
float bytes_wide(const char* s) { return static_cast<float>(std::strlen(s)); }

TEST(PanelText, ShorteningFromTheLeft) {
    struct Case {
        const char* text;
        float width;
        const char* expect;
    } cases[] = {
        {"short", 5, "short"},            // fits: unchanged
        {"a", 0, "\xe2\x80\xa6"},         // one character that does not fit
        {"abcdef", 6, "abcdef"},
        {"abcdef", 5, "\xe2\x80\xa6" "ef"},  // the ellipsis counts 3 bytes here
        {"abcdef", 2, "\xe2\x80\xa6"},    // nothing fits beside it
        {"", 0, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ellipsize_left_measured(c.text, c.width, bytes_wide), c.expect) << c.text << " @" << c.width;
    // A long path keeps the longest tail that fits.
    std::string path(300, 'x');
    path += "/tail.bin";
    EXPECT_EQ(ellipsize_left_measured(path.c_str(), 100, bytes_wide),
              "\xe2\x80\xa6" + path.substr(path.size() - 97));
}

TEST(PanelText, ShorteningDropsWholeCharacters) {
    // "é" is two bytes and "…" three: a byte-wise cut would leave half a
    // character at the front. Every cut must start on a character.
    const std::string text = "\xc3\xa9\xc3\xa9\xc3\xa9" "abc";  // ééé abc
    for (float w = 0; w <= 12; w++) {
        const std::string r = ellipsize_left_measured(text.c_str(), w, bytes_wide);
        ASSERT_GE(r.size(), 3u);
        if (r != text) {
            ASSERT_EQ(r.substr(0, 3), "\xe2\x80\xa6");
            EXPECT_NE(static_cast<unsigned char>(r[3]) & 0xC0, 0x80) << "cut inside a character at width " << w;
        }
    }
    EXPECT_EQ(ellipsize_left_measured(text.c_str(), 8, bytes_wide), "\xe2\x80\xa6\xc3\xa9" "abc");
    EXPECT_EQ(ellipsize_left_measured(text.c_str(), 7, bytes_wide), "\xe2\x80\xa6" "abc");
}

TEST(PanelPictures, FittingIntoABox) {
    struct Case {
        int w, h;
        float box_w, box_h, expect_w, expect_h;
    } cases[] = {
        {1000, 100, 200, 300, 200, 20},  // too wide: the width rules
        {100, 1000, 200, 300, 30, 300},  // tall: the height rules
        {64, 96, 400, 368, 245.333f, 368},
        {0, 10, 100, 100, 0, 0},
    };
    for (const Case& c : cases) {
        float w = -1, h = -1;
        fit_picture(c.w, c.h, c.box_w, c.box_h, &w, &h);
        EXPECT_NEAR(w, c.expect_w, 0.01) << c.w << "x" << c.h;
        EXPECT_NEAR(h, c.expect_h, 0.01) << c.w << "x" << c.h;
    }
}

TEST(PanelPictures, PixelBudgetOverTheGallery) {
    // 4096 x 4096 fits, 8192 x 4096 would pass 2^25 and is dropped without
    // counting, and a later 1024 x 1024 still fits.
    uint64_t total = 0;
    EXPECT_TRUE(cover_budget_admit(&total, 4096, 4096));
    EXPECT_FALSE(cover_budget_admit(&total, 8192, 4096));
    EXPECT_EQ(total, 16777216u);
    EXPECT_TRUE(cover_budget_admit(&total, 1024, 1024));
    EXPECT_EQ(total, 17825792u);
    // Two of 4096 x 4096 use the budget exactly.
    total = 0;
    EXPECT_TRUE(cover_budget_admit(&total, 4096, 4096));
    EXPECT_TRUE(cover_budget_admit(&total, 4096, 4096));
    EXPECT_EQ(total, kCoverPixelBudget);
    EXPECT_FALSE(cover_budget_admit(&total, 1, 1));
}

TEST(PanelPictures, CoverListOfASerial) {
    kxtest::TempDir dir;
    const fs::path folder = dir / "SLUS-00001";
    fs::create_directories(folder / "front.png");  // a folder is no picture
    for (const char* name : {"extra.jpeg", "b.png", "a.png", "Disc.tga", "back.jpg", "Front.PNG", "cover.gif",
                             "cover.webp", "notes.txt"})
        kxtest::write_text(folder / name, "x");
    // A picture past 32 MiB is left out.
    fs::resize_file(dir / "SLUS-00001" / "b.png", 33554433);
    const std::vector<std::string> got = list_cover_images(dir.path().string(), "SLUS-00001");
    std::vector<std::string> names;
    for (const std::string& p : got) names.push_back(fs::path(p).filename().string());
    EXPECT_EQ(names, (std::vector<std::string>{"Front.PNG", "back.jpg", "Disc.tga", "a.png", "extra.jpeg"}));
    EXPECT_EQ(artwork_rank("x/backfront.png"), 0);
    EXPECT_TRUE(artwork_before("/a/a.png", "/a/b.png"));
    // Codes that could leave the artwork folder, or that are too long, list
    // nothing.
    fs::create_directories(dir / ".hidden");
    kxtest::write_text(dir / ".hidden" / "a.png", "x");
    for (const std::string& bad : {std::string(""), std::string(".."), std::string(".hidden"), std::string("../x"),
                                   std::string("a/b"), std::string(65, 'A'), std::string("SLUS 00001")})
        EXPECT_TRUE(list_cover_images(dir.path().string(), bad).empty()) << bad;
    EXPECT_TRUE(list_cover_images((dir / "missing").string(), "SLUS-00001").empty());
    EXPECT_EQ(artwork_root_for("/opt/game/"), "/opt/game/artwork");
    EXPECT_EQ(artwork_root_for("/opt/game/./bin/.."), "/opt/game/artwork");
}

TEST(PanelText, PathTextsUseForwardSlashes) {
    EXPECT_EQ(normalize_path_text("C:\\Games\\psx\\assets\\img"), "C:/Games/psx/assets/img");
    EXPECT_EQ(normalize_path_text("assets/fonts/a b.ttf"), "assets/fonts/a b.ttf");
    EXPECT_EQ(normalize_path_text(nullptr), "");
}

TEST(PanelRows, ControlWidthFitsTheRow) {
    // Room enough: the control keeps the width it wants; a narrow row gives
    // it what is left, never under 150.
    EXPECT_FLOAT_EQ(fit_control_width(180, 600, 100, 10), 180);
    EXPECT_FLOAT_EQ(fit_control_width(180, 270, 100, 10), 160);
    EXPECT_FLOAT_EQ(fit_control_width(180, 200, 100, 10), 150);
}

// Where the game column (24..424 in a 1100-wide window) puts the cover
// gallery's "next" arrow.
constexpr int kNextArrowX = 381, kArrowY = 257;
// The setup wizard's Browse button of the second disc of a set.
constexpr int kDiscTwoBrowseX = 778, kDiscTwoBrowseY = 478;

// The launcher window in this process, with a host made here.
class PanelWindow : public testing::Test {
protected:
    void SetUp() override {
        if (!gltest::ensure_display()) GTEST_SKIP() << "no Xvfb";
        env.set("LIBGL_ALWAYS_SOFTWARE", "1");
        env.set("JQZ_TEST_HIDDEN", "1");
        env.unset("JQZ_SMOKE_FRAMES");
        kxtest::write_text(dir / "launcher-window.ini", "logical_width=1100\nlogical_height=880\n");
        launcher_host_defaults(&host, "Panel test", "", 2, false, 0, 0, nullptr, 0);
        host.bios_required = 0;
        // The remembered picks (rom.cfg and the others, here and beside
        // the program) are the model tests'.
        host.skip_cfg_files = 1;
        // The desktop file dialog is a stand-in zenity that answers each
        // request with the next line of picks.txt (none left: cancel).
        const fs::path bin = dir / "bin";
        fs::create_directories(bin);
        const std::string picks = (dir / "picks.txt").string();
        const std::string asked = (dir / "asked.txt").string();
        kxtest::write_text(bin / "zenity", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + asked + "'\n[ -s '" + picks +
                                               "' ] || exit 1\nhead -n 1 '" + picks +
                                               "'\nsed -i 1d '" + picks + "'\n");
        fs::permissions(bin / "zenity", fs::perms::owner_all);
        const char* path = std::getenv("PATH");
        env.set("PATH", bin.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin"));
        env.unset("VESPER_UI_BUILTIN_FILE_PICKER");
        env.unset("XDG_SESSION_DESKTOP");
        env.unset("XDG_CURRENT_DESKTOP");
    }
    // The answer of the next file dialog.
    void pick(const std::string& path) {
        std::string all = fs::exists(dir / "picks.txt") ? kxtest::read_text(dir / "picks.txt") : "";
        kxtest::write_text(dir / "picks.txt", all + path + "\n");
    }
    int run(const std::string& script, const char* disc) {
        env.set("JQZ_SCRIPT", script);
        const std::string bindings = (dir / "keys.ini").string();
        return run_launcher_window("panels", &settings, &host, bindings.c_str(), disc, out, sizeof out);
    }
    std::string shot(const char* name) const { return (dir / name).string(); }

    kxtest::TempDir dir;
    // Whatever the launcher writes into the working folder stays here.
    kxtest::ScopedCwd cwd{dir.path()};
    kxtest::ScopedEnv env;
    LauncherHostConfig host{};
    LauncherSettings settings{};
    char out[1024] = {};
};

struct Shot {
    int w = 0, h = 0;
    std::vector<unsigned char> rgb;
    bool load(const std::string& p) {
        int n = 0;
        unsigned char* data = stbi_load(p.c_str(), &w, &h, &n, 3);
        if (data == nullptr) return false;
        rgb.assign(data, data + static_cast<size_t>(w) * static_cast<size_t>(h) * 3);
        stbi_image_free(data);
        return true;
    }
    // Pixels of a rectangle close to a colour.
    int count(int x0, int y0, int x1, int y1, int r, int g, int b, int tolerance = 40) const {
        int n = 0;
        for (int y = y0; y < y1; y++)
            for (int x = x0; x < x1; x++) {
                const unsigned char* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
                if (std::abs(p[0] - r) < tolerance && std::abs(p[1] - g) < tolerance && std::abs(p[2] - b) < tolerance)
                    n++;
            }
        return n;
    }
};

void write_png(const fs::path& path, int w, int h, unsigned char r, unsigned char g, unsigned char b) {
    std::vector<unsigned char> px(static_cast<size_t>(w) * h * 3);
    for (size_t i = 0; i < px.size(); i += 3) {
        px[i] = r;
        px[i + 1] = g;
        px[i + 2] = b;
    }
    ASSERT_NE(stbi_write_png(path.string().c_str(), w, h, 3, px.data(), w * 3), 0);
}

}  // namespace

namespace {

TEST_F(PanelWindow, CoverGalleryStepsThroughTheSerialsPictures) {
    // Two covers of the disc's serial: red, then blue (sorted by name).
    const fs::path art = dir / "art" / "SLUS-00001";
    fs::create_directories(art);
    write_png(art / "a.png", 64, 96, 230, 30, 30);
    write_png(art / "b.png", 64, 96, 30, 30, 230);
    const std::string art_root = (dir / "art").string();
    host.artwork_dir = art_root.c_str();
    host.identify_disc = [](const char*, DiscIdentity* out) {
        std::snprintf(out->serial, sizeof out->serial, "SLUS-00001");
        std::snprintf(out->region, sizeof out->region, "NTSC-U");
        out->region_known = 1;
        out->verdict = 1;
        return 1;
    };
    kxtest::write_text(dir / "disc.cue", "FILE \"disc.bin\" BINARY\n");
    const std::string disc = (dir / "disc.cue").string();
    EXPECT_EQ(run("wait:2;shot:" + shot("first.png") + ";click:" + std::to_string(kNextArrowX) + "," +
                      std::to_string(kArrowY) + ";wait:2;shot:" + shot("second.png") + ";click:243,257;wait:3;shot:" +
                      shot("large.png") + ";quit",
                  disc.c_str()),
              1);
    Shot first, second;
    ASSERT_TRUE(first.load(shot("first.png")));
    ASSERT_TRUE(second.load(shot("second.png")));
    // The cover area of the game column.
    EXPECT_GT(first.count(40, 140, 410, 380, 230, 30, 30), 5000);
    EXPECT_EQ(first.count(40, 140, 410, 380, 30, 30, 230), 0);
    EXPECT_GT(second.count(40, 140, 410, 380, 30, 30, 230), 5000);
    EXPECT_EQ(second.count(40, 140, 410, 380, 230, 30, 30), 0);
    // A click on the cover opens the enlarged view over the screen's middle.
    Shot large;
    ASSERT_TRUE(large.load(shot("large.png")));
    EXPECT_EQ(second.count(500, 300, 600, 600, 30, 30, 230), 0);
    EXPECT_GT(large.count(500, 300, 600, 600, 30, 30, 230), 25000);
}

}  // namespace

namespace {

int generate_calls = 0;
std::string generated_from;

TEST_F(PanelWindow, SetupWizardTakesADiscThroughGenerateToTheLauncher) {
    host.setup_host = 1;
    host.setup_required = 1;
    host.generate_offered = 1;
    host.toolchain_required = 1;
    host.generate_title = "Generate game C";
    host.generate_done_text = "Sources ready.";
    host.identify_disc = [](const char* path, DiscIdentity* out) {
        out->verdict = std::filesystem::is_regular_file(path) ? 1 : 3;
        out->region_known = 1;
        return 1;
    };
    host.generate = [](const char* disc, char* result, size_t result_size, char*, size_t, ProgressFn, void*) {
        generate_calls++;
        generated_from = disc != nullptr ? disc : "";
        std::snprintf(result, result_size, "%s", disc);
        return 1;
    };
    generate_calls = 0;
    kxtest::write_text(dir / "game.cue", "FILE \"game.bin\" BINARY\n");
    const std::string disc = (dir / "game.cue").string();
    // Browse Disc asks the file dialog, which answers with the disc;
    // Generate runs the job; the wizard then hands over to the launcher,
    // whose PLAY takes the disc.
    pick(disc);
    const std::string script = "wait:2;shot:" + shot("wizard.png") + ";click:318,446;wait:3;shot:" + shot("picked.png") + ";click:374,738;wait:8;shot:" +
                               shot("done.png") + ";click:970,818;wait:3";
    EXPECT_EQ(run(script, nullptr), 0);
    // The wizard covers the launcher (PLAY dimmed behind it); once it has
    // handed over, PLAY is lit.
    Shot wizard, done;
    ASSERT_TRUE(wizard.load(shot("wizard.png")));
    ASSERT_TRUE(done.load(shot("done.png")));
    EXPECT_EQ(wizard.count(880, 800, 1060, 836, 45, 125, 255, 30), 0);
    EXPECT_GT(done.count(880, 800, 1060, 836, 45, 125, 255, 30), 3000);
    EXPECT_EQ(generate_calls, 1);
    EXPECT_EQ(generated_from, disc);
    EXPECT_STREQ(out, disc.c_str());
}

}  // namespace

namespace {

TEST_F(PanelWindow, VerdictChecklistShowsAWrongDumpAsWrong) {
    // The identification rejects the dump: the verdict line is drawn in
    // the failure red; an accepted one has none of it.
    host.identify_disc = [](const char* path, DiscIdentity* out) {
        std::snprintf(out->serial, sizeof out->serial, "SLUS-00001");
        std::snprintf(out->region, sizeof out->region, "NTSC-U");
        out->region_known = 1;
        out->verdict = std::strstr(path, "wrong") != nullptr ? 3 : 1;
        return 1;
    };
    for (const char* name : {"wrong.cue", "right.cue"}) kxtest::write_text(dir / name, "x");
    const std::string wrong = (dir / "wrong.cue").string(), right = (dir / "right.cue").string();
    EXPECT_EQ(run("wait:2;shot:" + shot("wrong.png") + ";quit", wrong.c_str()), 1);
    EXPECT_EQ(run("wait:2;shot:" + shot("right.png") + ";quit", right.c_str()), 1);
    Shot bad, good;
    ASSERT_TRUE(bad.load(shot("wrong.png")));
    ASSERT_TRUE(good.load(shot("right.png")));
    // The verdict line under the cover: red (0.945, 0.322, 0.322) text.
    EXPECT_GT(bad.count(40, 400, 410, 480, 241, 82, 82, 30), 40);
    EXPECT_EQ(good.count(40, 400, 410, 480, 241, 82, 82, 30), 0);
}

TEST_F(PanelWindow, SettingsPageChangesReachTheSettings) {
    // The display panel's "Window size" button cycles 960 -> 1280; the
    // settings handed back carry the change.
    settings.window_width = 960;
    settings.volume = 50;
    EXPECT_EQ(run("view:settings;wait:2;shot:" + shot("settings.png") + ";click:434,190;wait:2;click:1021,190;"
                  "wait:2;quit",
                  nullptr),
              1);
    EXPECT_EQ(settings.window_width, 1280);
    EXPECT_EQ(settings.volume, 55);
}

}  // namespace

namespace {

TEST(PanelCards, BlocksAndCellsAcrossThePanel) {
    EXPECT_EQ(card_blocks_used_count(0xFFFF), 15);  // bit 15 is no block
    EXPECT_EQ(card_blocks_used_count(0x0025), 3);
    EXPECT_EQ(card_blocks_used_count(0), 0);
    struct Case {
        float available;
        int cells, columns;
        float width;
    } cases[] = {{280, 2, 1, 280}, {700, 2, 2, 300}, {400, 1, 1, 300}, {1000, 2, 2, 300}};
    for (const Case& c : cases) {
        float w = 0;
        EXPECT_EQ(memcard_columns(c.available, 8, c.cells, &w), c.columns) << c.available;
        EXPECT_FLOAT_EQ(w, std::min(c.available, 300.0f)) << c.available;
    }
}

TEST_F(PanelWindow, NewMemoryCardIsCreatedWhereThePlayerSays) {
    const std::string card = (dir / "fresh.mcd").string();
    const std::string script = "wait:2;click:653,728;wait:3;shot:" + shot("card.png") + ";quit";
    pick(card);
    EXPECT_EQ(run(script, nullptr), 1);
    ASSERT_TRUE(fs::is_regular_file(card));
    EXPECT_EQ(fs::file_size(card), 131072u);  // a blank PlayStation memory card
    EXPECT_STREQ(settings.card1_path, card.c_str());
    // Asking again for the same name refuses to overwrite the card, and
    // the slot does not take the refused path.
    kxtest::write_text(card, "keep");
    settings.card1_path[0] = 0;
    pick(card);
    EXPECT_EQ(run(script, nullptr), 1);
    EXPECT_EQ(kxtest::read_text(card), "keep");
    EXPECT_STREQ(settings.card1_path, "");
}

}  // namespace

namespace {

TEST(PanelShaders, CatalogueOfThePresetFolder) {
    kxtest::TempDir dir;
    const fs::path folder = dir / "shaders";
    // Presets are the renderer's .pfx files; the GLSL bodies of their passes
    // (and anything else) are not listed.
    for (const char* f : {"crt/royale_v2-fast.pfx", "Presets/CRT.PFX", "_wip/a.pfx", ".git/b.pfx",
                          "plain/.hidden.pfx", "plain/readme.txt", "plain/pass.glsl", "zz.pfx"}) {
        fs::create_directories((folder / f).parent_path());
        kxtest::write_text(folder / f, "x");
    }
    const std::vector<ShaderPreset>& c = refresh_shader_presets_in(folder);
    std::vector<std::string> names;
    for (const ShaderPreset& p : c) names.push_back(p.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Crt Royale V2 Fast", "Presets CRT", "Zz"}));
    // A preset chosen by its full path, or by another path to the same file,
    // is recognised; an empty choice matches nothing.
    EXPECT_TRUE(shader_preset_matches(c[1], (folder / "Presets" / "CRT.PFX").c_str()));
    EXPECT_TRUE(shader_preset_matches(c[1], (folder / "crt" / ".." / "Presets" / "CRT.PFX").c_str()));
    EXPECT_FALSE(shader_preset_matches(c[0], (folder / "Presets" / "CRT.PFX").c_str()));
    EXPECT_FALSE(shader_preset_matches(c[0], ""));
    EXPECT_TRUE(refresh_shader_presets_in(dir / "missing").empty());
}

}  // namespace

namespace {

TEST_F(PanelWindow, HotkeysBoundToOneKeyAreBothMarked) {
    // Fullscreen (0) and Fast-forward (4) both take F5; Volume up (7) F6.
    const std::string script = "view:settings;wait:2;caphk:7;key:F6;wait:2;shot:" + shot("one.png") +
                               ";caphk:0;key:F5;wait:1;caphk:4;key:F5;wait:2;shot:" + shot("two.png") + ";quit";
    EXPECT_EQ(run(script, nullptr), 1);
    LauncherTheme theme{};
    launcher_theme_for_system(&theme, "psx");
    const int r = static_cast<int>(theme.warn.r * 255), g = static_cast<int>(theme.warn.g * 255),
              b = static_cast<int>(theme.warn.b * 255);
    Shot one, two;
    ASSERT_TRUE(one.load(shot("one.png")));
    ASSERT_TRUE(two.load(shot("two.png")));
    // The hotkey table's key buttons (Fullscreen, Pause, Fast-forward and
    // Volume up are its first four rows).
    EXPECT_EQ(one.count(777, 432, 907, 579, r, g, b, 30), 0);
    EXPECT_GT(two.count(777, 432, 907, 465, r, g, b, 30), 10);  // Fullscreen
    EXPECT_EQ(two.count(777, 470, 907, 503, r, g, b, 30), 0);   // Pause: Shift+P alone
    EXPECT_GT(two.count(777, 508, 907, 541, r, g, b, 30), 10);  // Fast-forward
    EXPECT_EQ(two.count(777, 546, 907, 579, r, g, b, 30), 0);   // Volume up: F6 alone
}

}  // namespace

namespace {

TEST_F(PanelWindow, SetupWizardCollectsEveryDiscOfASet) {
    host.setup_host = 1;
    host.setup_required = 1;
    host.generate_offered = 1;
    host.generate = [](const char*, char*, size_t, char*, size_t, ProgressFn, void*) { return 1; };
    host.identify_disc = [](const char* path, DiscIdentity* out) {
        out->verdict = std::filesystem::is_regular_file(path) ? 1 : 3;
        out->region_known = 1;
        return 1;
    };
    kxtest::write_text(dir / "one.cue", "x");
    kxtest::write_text(dir / "two.cue", "x");
    const std::string one = (dir / "one.cue").string(), two = (dir / "two.cue").string(),
                      missing = (dir / "elsewhere" / "two.cue").string();
    const LauncherDiscEntry discs[] = {{1, nullptr, one.c_str()}, {2, nullptr, missing.c_str()}};
    host.discs = discs;
    host.disc_count = 2;
    pick(two);
    const std::string script = "wait:2;shot:" + shot("one.png") + ";click:" + std::to_string(kDiscTwoBrowseX) + "," +
                               std::to_string(kDiscTwoBrowseY) + ";wait:2;"
                               "wait:2;shot:" + shot("both.png") + ";click:363,642;wait:2;click:970,818;wait:3";
    // With every disc located the wizard confirms the set and PLAY starts
    // the first disc.
    EXPECT_EQ(run(script, one.c_str()), 0);
    EXPECT_STREQ(out, one.c_str());
    LauncherTheme theme{};
    launcher_theme_for_system(&theme, "psx");
    auto rgb = [](const LauncherColor& c, int* r, int* g, int* b) {
        *r = static_cast<int>(c.r * 255);
        *g = static_cast<int>(c.g * 255);
        *b = static_cast<int>(c.b * 255);
    };
    int wr, wg, wb, okr, okg, okb;
    rgb(theme.warn, &wr, &wg, &wb);
    rgb(theme.ok, &okr, &okg, &okb);
    Shot first, both;
    ASSERT_TRUE(first.load(shot("one.png")));
    ASSERT_TRUE(both.load(shot("both.png")));
    // "1 of 2 located" in warn, then "2 of 2 located" in ok.
    EXPECT_GT(first.count(254, 368, 390, 388, wr, wg, wb, 30), 20);
    EXPECT_EQ(first.count(254, 368, 390, 388, okr, okg, okb, 30), 0);
    EXPECT_GT(both.count(254, 368, 390, 388, okr, okg, okb, 30), 20);
    EXPECT_EQ(both.count(254, 368, 390, 388, wr, wg, wb, 30), 0);
}

}  // namespace

namespace {

int toolchain_mode = -1;
std::string toolchain_archive;

TEST_F(PanelWindow, BuildToolsPageInstallsTheToolchainFirst) {
    host.setup_host = 1;
    host.setup_required = 1;
    host.toolchain_offered = 1;
    host.generate_offered = 1;
    host.generate = [](const char*, char*, size_t, char*, size_t, ProgressFn, void*) { return 1; };
    host.toolchain_probe = [] { return 0; };
    host.toolchain_ensure = [](int mode, const char* archive, char*, size_t, ProgressFn, void*) {
        toolchain_mode = mode;
        toolchain_archive = archive != nullptr ? archive : "";
        return 1;
    };
    toolchain_mode = -1;
    kxtest::write_text(dir / "cmake-clang-v1-linux.zip", "PK");
    const std::string zip = (dir / "cmake-clang-v1-linux.zip").string();
    pick(zip);
    // Without the download and without a zip, Next does nothing; with a zip
    // chosen it installs from it, and the setup page follows.
    const std::string script = "wait:2;click:270,558;wait:2;click:323,705;wait:2;shot:" + shot("zip.png") +
                               ";click:555,640;wait:4;click:323,705;"
                               "wait:6;shot:" + shot("setup.png") + ";quit";
    EXPECT_EQ(run(script, nullptr), 1);
    EXPECT_EQ(toolchain_mode, 0);  // from the zip
    EXPECT_EQ(toolchain_archive, zip);
    Shot page, setup;
    ASSERT_TRUE(page.load(shot("zip.png")));
    ASSERT_TRUE(setup.load(shot("setup.png")));
    // The setup page replaced the build tools page: the wizard's heading
    // area changed.
    double diff = 0;
    for (int y = 180; y < 320; y++)
        for (int x = 250; x < 850; x++)
            for (int c = 0; c < 3; c++)
                diff += std::abs(page.rgb[(static_cast<size_t>(y) * page.w + x) * 3 + c] -
                                 setup.rgb[(static_cast<size_t>(y) * setup.w + x) * 3 + c]);
    EXPECT_GT(diff / (140.0 * 600 * 3), 5.0);
}

}  // namespace

namespace {

TEST(PanelVisibility, InputAndSystemPanelsFollowTheHost) {
    struct Case {
        int players;
        int bios_required;
        bool input, system;
    } cases[] = {{2, 0, false, false}, {3, 0, true, false}, {4, 1, true, true}, {2, 1, false, true}};
    for (const Case& c : cases) {
        LauncherHostConfig host{};
        launcher_host_defaults(&host, "Game", "", c.players, false, 0, 0, nullptr, 0);
        host.bios_required = c.bios_required;
        std::vector<LauncherModel> store(1);
        launcher_model_init(store.data(), nullptr, &host, nullptr);
        EXPECT_EQ(input_panel_visible(store.data()), c.input) << c.players;
        EXPECT_EQ(system_panel_visible(store.data()), c.system) << c.bios_required;
        EXPECT_TRUE(save_panel_visible(store.data()));  // memory cards
    }
}

}  // namespace

namespace {

TEST_F(PanelWindow, SavePanelOpensTheMemoryCardManager) {
    // The save panel's button opens the manager over the launcher; its
    // Open Card asks the file dialog, and the card chosen there fills the
    // first pane.
    const std::string card = (dir / "picked.mcd").string();
    ASSERT_EQ(create_blank_memory_card(card.c_str()), 0);
    pick(card);
    const std::string script = "wait:2;shot:" + shot("panel.png") + ";click:572,488;wait:3;shot:" + shot("manager.png") +
                               ";click:120,231;wait:3;shot:" + shot("opened.png") + ";quit";
    EXPECT_EQ(run(script, nullptr), 1);
    Shot panel, manager, opened;
    ASSERT_TRUE(panel.load(shot("panel.png")));
    ASSERT_TRUE(manager.load(shot("manager.png")));
    ASSERT_TRUE(opened.load(shot("opened.png")));
    // The manager's title bar (the theme's accent blue) across the top,
    // where the launcher shows its own heading.
    EXPECT_EQ(panel.count(20, 18, 1080, 40, 41, 74, 122, 12), 0);
    EXPECT_GT(manager.count(20, 18, 1080, 40, 41, 74, 122, 12), 10000);
    // The dialog was asked for a memory card and answered; the pane lists
    // the opened card (the rows below its header change).
    const std::string asked = kxtest::read_text(dir / "asked.txt");
    EXPECT_NE(asked.find("--title=Open memory card"), std::string::npos) << asked;
    EXPECT_NE(asked.find("*.mcd"), std::string::npos) << asked;
    EXPECT_EQ(kxtest::read_text(dir / "picks.txt"), "");
    int changed = 0;
    for (int y = 150; y < 820; y++)
        for (int x = 40; x < 540; x++) {
            const size_t at = (static_cast<size_t>(y) * manager.w + x) * 3;
            if (std::abs(manager.rgb[at] - opened.rgb[at]) + std::abs(manager.rgb[at + 1] - opened.rgb[at + 1]) > 60)
                changed++;
        }
    EXPECT_GT(changed, 200);
}

}  // namespace

namespace {

TEST_F(PanelWindow, WithoutADesktopDialogBrowseUsesTheBuiltInBrowser) {
    // No zenity or kdialog on the PATH: the game panel says so, and its
    // Browse opens the launcher's own browser, whose pick becomes the disc
    // that PLAY starts.
    fs::create_directories(dir / "nothing");
    env.set("PATH", (dir / "nothing").string());
    host.identify_disc = [](const char*, DiscIdentity* out) {
        out->verdict = 1;
        out->region_known = 1;
        return 1;
    };
    kxtest::write_text(dir / "game.cue", "FILE \"game.bin\" BINARY\n");
    const std::string disc = (dir / "game.cue").string();
    // Browse For Disc, the path typed into the browser's File field (24
    // bytes per text event), "Use selected file", then PLAY.
    std::string typed;
    for (size_t at = 0; at < disc.size(); at += 24) typed += ";text:" + disc.substr(at, 24);
    const std::string script = "wait:2;shot:" + shot("panel.png") + ";click:223,564;wait:2;shot:" + shot("browser.png") +
                               typed + ";wait:1;click:304,725;wait:2;click:970,818;wait:3";
    EXPECT_EQ(run(script, nullptr), 0);
    EXPECT_STREQ(out, disc.c_str());
    // The note and the "(built-in)" row under Browse; the browser's popup
    // over the launcher (its title bar across the middle).
    Shot panel, browser;
    ASSERT_TRUE(panel.load(shot("panel.png")));
    ASSERT_TRUE(browser.load(shot("browser.png")));
    EXPECT_GT(panel.count(50, 590, 400, 606, 120, 130, 150, 50), 50);
    EXPECT_EQ(panel.count(200, 118, 430, 144, 41, 74, 122, 12), 0);
    EXPECT_GT(browser.count(200, 118, 430, 144, 41, 74, 122, 12), 4500);
}

}  // namespace
