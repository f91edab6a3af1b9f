// Present shots without a window: a reader stands in for the window's
// pixels. Single shots, bursts and their file names, the generated-frame
// gate, and a burst cut short by a resize.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/test_util.h"
#include "render_gl/present/images/present_shots.h"
#include "render_gl/present/present.h"
#include "tests/render_gl/png_decode.h"

namespace shotstest {

// Row y (bottom first, as OpenGL reads) is filled with the value y + `seed`.
bool read_rows(void* user, uint8_t* rgb, int w, int h) {
    // `user` is the address of the caller's int, so that int must stay alive for as long as a step
    // may call the reader.
    const int seed = *static_cast<int*>(user);
    // With h = 3 and seed = 10 the rows hold 10, 11 and 12, so one byte tells which row a pixel
    // came from and whether the image was flipped.
    for (int y = 0; y < h; ++y)
        for (int i = 0; i < w * 3; ++i) rgb[(static_cast<size_t>(y) * w) * 3 + i] = static_cast<uint8_t>(y + seed);
    return true;
}

// A file that can't be opened yields an empty byte vector, so the tests assert the size before
// they index `rgb`.
pngtest::Decoded load(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return pngtest::decode(std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}));
}

// Holds both shot settings for one scope; a null argument means the variable is unset. The
// destructor removes the variables rather than restoring earlier values, so nothing carries over
// into the next test.
struct Env {
    Env(const char* burst, const char* generated) {
        set("PSX_PRESENT_SHOT_BURST", burst);
        set("PSX_PRESENT_SHOT_GENERATED", generated);
        // Runs after both variables are in place, so one reload picks up the pair.
        present_shots_reload_settings();
    }
    ~Env() {
        unsetenv("PSX_PRESENT_SHOT_BURST");
        unsetenv("PSX_PRESENT_SHOT_GENERATED");
        present_shots_reload_settings();
    }
    static void set(const char* name, const char* value) {
        if (value != nullptr)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
};

}  // namespace shotstest

using namespace shotstest;

TEST(PresentShots, SingleShotIsWrittenTopDown) {
    Env env(nullptr, nullptr);
    kxtest::TempDir dir;
    int seed = 10;
    // The counter runs on across tests in the process, so only differences from this value mean
    // anything.
    const uint64_t before = present_screenshot_completions();
    present_shot_step(4, 3, false, 1, read_rows, &seed);  // nothing staged
    EXPECT_EQ(present_screenshot_completions(), before);
    present_request_screenshot((dir / "shot.png").string());
    present_shot_step(4, 3, false, 2, read_rows, &seed);
    EXPECT_EQ(present_screenshot_completions(), before + 1);
    EXPECT_TRUE(present_screenshot_result());
    const pngtest::Decoded d = load(dir / "shot.png");
    ASSERT_EQ(d.width, 4);
    ASSERT_EQ(d.height, 3);
    // Row y = 2 was filled with 2 + 10 = 12, and OpenGL's last row is the top of the picture.
    EXPECT_EQ(d.rgb[0], 12);                  // the top row is the last read
    // Index 2 * 4 * 3 = 24 is the first byte of the third PNG row, which holds y = 0 and so the
    // bare seed.
    EXPECT_EQ(d.rgb[2 * 4 * 3], 10);          // the bottom row the first
}

TEST(PresentShots, GeneratedGate) {
    kxtest::TempDir dir;
    int seed = 0;
    {
        // The inner scope ends this setting before the next block installs its own.
        Env env(nullptr, "1");
        present_request_screenshot((dir / "g.png").string());
        for (int i = 0; i < 5; ++i) present_shot_step(2, 2, false, i, read_rows, &seed);
        EXPECT_TRUE(present_screenshot_requested());  // waits for a generated frame
        present_shot_step(2, 2, true, 5, read_rows, &seed);
        EXPECT_FALSE(present_screenshot_requested());
        EXPECT_TRUE(std::filesystem::exists(dir / "g.png"));
    }
    {
        // With the gate at "0" a single step that is not generated is enough.
        Env env(nullptr, "0");
        present_request_screenshot((dir / "r.png").string());
        present_shot_step(2, 2, false, 6, read_rows, &seed);
        EXPECT_TRUE(std::filesystem::exists(dir / "r.png"));
    }
}

// Counts above 240 are cut to 240, while negative and unset values give 0, meaning no burst.
TEST(PresentShots, BurstCountIsCapped) {
    const struct {
        const char* value;
        int32_t count;
    } cases[] = {{"500", 240}, {"3", 3}, {"0", 0}, {"-4", 0}, {nullptr, 0}};
    for (const auto& c : cases) {
        Env env(c.value, nullptr);
        EXPECT_EQ(present_shot_burst_count(), c.count) << (c.value ? c.value : "unset");
    }
}

TEST(PresentShots, BurstWritesEveryFrameAfterTheLast) {
    Env env("3", nullptr);
    kxtest::TempDir dir;
    const std::string base = (dir / "burst").string();
    present_request_screenshot(base);
    const uint64_t before = present_screenshot_completions();
    const bool generated[] = {false, true, false};
    for (int i = 0; i < 3; ++i) {
        // A new seed for each frame makes the files distinguishable. It dies with the iteration,
        // so the pixels have to be read during the step, even though the files come later.
        int seed = 20 * i;
        EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "written before the burst ended";
        present_shot_step(4, 2, generated[i], 40 + i, read_rows, &seed);
    }
    // The whole burst counts as one completion, not three.
    EXPECT_EQ(present_screenshot_completions(), before + 1);
    EXPECT_TRUE(present_screenshot_result());
    const char* names[] = {"burst_00_r_f40.png", "burst_01_g_f41.png", "burst_02_r_f42.png"};
    for (int i = 0; i < 3; ++i) {
        const pngtest::Decoded d = load(dir / names[i]);
        ASSERT_EQ(d.width, 4) << names[i];
        // With two rows the top one is y = 1, so the three files start with 1, 21 and 41.
        EXPECT_EQ(d.rgb[0], 20 * i + 1) << names[i];
    }
}

TEST(PresentShots, AResizeEndsTheBurstAsAFailure) {
    Env env("4", nullptr);
    kxtest::TempDir dir;
    present_request_screenshot((dir / "cut").string());
    int seed = 0;
    present_shot_step(4, 2, false, 1, read_rows, &seed);
    present_shot_step(4, 2, false, 2, read_rows, &seed);
    // Read after two steps of the four-frame burst, so the increase below belongs to the resized
    // step alone.
    const uint64_t before = present_screenshot_completions();
    // The width goes from 4 to 6: the two frames already held are still written, the new one is
    // not, and the result is failure.
    present_shot_step(6, 2, false, 3, read_rows, &seed);
    EXPECT_EQ(present_screenshot_completions(), before + 1);
    EXPECT_FALSE(present_screenshot_result());
    EXPECT_TRUE(std::filesystem::exists(dir / "cut_00_r_f1.png"));
    EXPECT_TRUE(std::filesystem::exists(dir / "cut_01_r_f2.png"));
    EXPECT_FALSE(std::filesystem::exists(dir / "cut_02_r_f3.png"));
}
