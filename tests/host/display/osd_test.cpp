// The on-screen display's images: toast and text sizes, expiry on the OSD
// clock, the volume bar, and the glyphs drawn for characters the font lacks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/display/osd.h"

namespace {

uint32_t now_ms = 1000;
uint32_t test_ticks() { return now_ms; }

class Osd : public ::testing::Test {
protected:
    void SetUp() override {
        now_ms = 1000;
        osd_set_clock(test_ticks);
        osd_reset();
    }
    void TearDown() override {
        osd_reset();
        osd_set_clock(nullptr);
    }
};

struct Size {
    int w, h;
};
Size text_size() {
    const uint32_t* px = nullptr;
    int w = 0, h = 0;
    osd_render_text_image(&px, &w, &h);
    return {w, h};
}

TEST_F(Osd, TextImageSizes) {
    const struct {
        std::string toast, status, first, second;
        int w, h;
    } cases[] = {
        {"Hello", "", "", "", 88, 24},
        {std::string(70, 'x'), "", "", "", 1016, 24},  // cut to 63 characters
        {"a\nb\nc\nd", "", "", "", 24, 56},            // three lines at most
        {"a", "", "", "b", 24, 40},
        {"", "Game 60 FPS", "", "", 184, 24},
        {"toast", "status", "first", "second", 104, 56},  // the toast hides the status line
    };
    for (const auto& c : cases) {
        osd_reset();
        osd_show_message(c.toast.c_str(), 0);
        osd_set_status_line(c.status.c_str());
        osd_set_text_pair(c.first.c_str(), c.second.c_str());
        const Size s = text_size();
        EXPECT_EQ(s.w, c.w) << c.toast << "/" << c.status;
        EXPECT_EQ(s.h, c.h) << c.toast << "/" << c.status;
    }
}

TEST_F(Osd, ToastsExpireOnTimeAndLeaveOneRedraw) {
    osd_show_message("", 500);
    EXPECT_FALSE(osd_active());
    osd_show_message("Hello", 0);  // 2000 ms by default
    now_ms += 1999;
    EXPECT_TRUE(osd_active());
    EXPECT_EQ(text_size().w, 88);
    now_ms += 1;
    EXPECT_TRUE(osd_active());   // hidden now; one more frame draws without it
    EXPECT_EQ(text_size().w, 0);
    EXPECT_TRUE(osd_active());
    osd_mark_idle();
    EXPECT_FALSE(osd_active());
    osd_show_message("Quick", 900);
    now_ms += 899;
    EXPECT_EQ(text_size().w, 88);
    now_ms += 1;
    EXPECT_EQ(text_size().w, 0);
}

TEST_F(Osd, VolumeStepsAndBar) {
    osd_set_volume(95);
    EXPECT_EQ(osd_volume_step(+10), 100);
    EXPECT_EQ(osd_volume_step(-5), 95);
    const struct {
        int level, white_rows;
    } cases[] = {{100, 232}, {1, 2}, {0, 0}, {50, 116}};
    for (const auto& c : cases) {
        osd_show_volume(c.level, 0);
        const uint32_t* px = nullptr;
        int w = 0, h = 0;
        ASSERT_EQ(osd_render_volume_image(&px, &w, &h), 1);
        ASSERT_EQ(w, 32);
        ASSERT_EQ(h, 240);
        int rows = 0;
        for (int y = 0; y < h; y++) rows += px[y * w + 16] == 0xFFFFFFFFu ? 1 : 0;
        EXPECT_EQ(rows, c.white_rows) << c.level;
        EXPECT_EQ(px[0], 0xFFE0E0E0u);
        EXPECT_EQ(px[4 * w + 4], c.level == 100 ? 0xFFFFFFFFu : 0xFF202020u);
    }
    now_ms += 2000;
    EXPECT_EQ(osd_render_volume_image(nullptr, nullptr, nullptr), 0);
}

TEST_F(Osd, CharactersOutsideTheFontDrawAsQuestionMarks) {
    const auto pixels = [](const char* text) {
        osd_reset();
        osd_show_message(text, 0);
        const uint32_t* px = nullptr;
        int w = 0, h = 0;
        osd_render_text_image(&px, &w, &h);
        return std::string(reinterpret_cast<const char*>(px), static_cast<size_t>(w) * h * 4);
    };
    const std::string question = pixels("?");
    EXPECT_EQ(pixels("\x80"), question);
    EXPECT_EQ(pixels("\t"), question);
    EXPECT_NE(pixels("A"), question);
}

}  // namespace
