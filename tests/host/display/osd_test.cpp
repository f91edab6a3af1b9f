// The on-screen display's images: toast and text sizes, expiry on the OSD
// clock, the volume bar, and the glyphs drawn for characters the font lacks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/display/osd.h"

namespace {

// Checks the on-screen display through its rendered images, its activity flag, its generation
// counter and its time to the next expiry. Time is a plain variable that the display reads through
// an installed callback, so a test moves it by hand and never sleeps. The display's state outlives
// a single test, so the fixture clears it and restarts time at both ends of the work. Drawing is
// not passive: rendering or asking for the next expiry can itself retire an item whose time is up,
// so the order of calls within a test matters.
uint32_t now_ms = 1000;
uint32_t test_ticks() { return now_ms; }

class Osd : public ::testing::Test {
protected:
    void SetUp() override {
        // Every expiry sum below counts from 1000, whatever an earlier test left in the clock.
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
// The zeros stay as the answer if the renderer has no text and leaves its outputs alone.
Size text_size() {
    const uint32_t* px = nullptr;
    int w = 0, h = 0;
    osd_render_text_image(&px, &w, &h);
    return {w, h};
}

TEST_F(Osd, TextImageSizes) {
    // Each character is 16 pixels square and the image adds 8 each way: "Hello" is 5 * 16 + 8 = 88
    // wide and 16 + 8 = 24 high. Empty lines take no row, and the widest line sets the width:
    // "second" gives 6 * 16 + 8 = 104.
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
    // The clock reaches exactly 1000 + 2000 = 3000, and the toast is already gone at that instant.
    now_ms += 1;
    EXPECT_TRUE(osd_active());   // hidden now; one more frame draws without it
    EXPECT_EQ(text_size().w, 0);
    EXPECT_TRUE(osd_active());
    // Only this acknowledgement ends the activity; rendering the empty image did not.
    osd_mark_idle();
    EXPECT_FALSE(osd_active());
    osd_show_message("Quick", 900);
    now_ms += 899;
    EXPECT_EQ(text_size().w, 88);
    now_ms += 1;
    EXPECT_EQ(text_size().w, 0);
}

// A picture held still is shown again when the generation moves: every
// change of what the display shows moves it, and a repeat of what it
// already shows does not.
TEST_F(Osd, TheGenerationMovesWithWhatIsShown) {
    // The steps share one display and run in order, each judged against the state the previous
    // ones left, so moving a row can change its expected result.
    const struct {
        const char* what;
        void (*act)();
        bool moves;
    } steps[] = {
        {"a toast", [] { osd_show_message("Saved", 1000); }, true},
        {"the same toast again (its time starts over)", [] { osd_show_message("Saved", 1000); }, true},
        {"a status line", [] { osd_set_status_line("60 FPS"); }, true},
        {"the same status line", [] { osd_set_status_line("60 FPS"); }, false},
        {"another status line", [] { osd_set_status_line("59 FPS"); }, true},
        {"the status line cleared", [] { osd_set_status_line(""); }, true},
        {"a cleared status line cleared again", [] { osd_set_status_line(nullptr); }, false},
        {"the text pair as it is", [] { osd_set_text_pair("", ""); }, false},
        {"a text pair", [] { osd_set_text_pair("P1", "P2"); }, true},
        {"the corner mark", [] { osd_set_indicator("PAUSED"); }, true},
        {"the same corner mark", [] { osd_set_indicator("PAUSED"); }, false},
        {"the corner mark gone", [] { osd_set_indicator(nullptr); }, true},
        {"the volume set without its bar", [] { osd_set_volume(40); }, false},
        {"the volume bar", [] { osd_show_volume(40, 500); }, true},
        {"the images drawn before anything runs out",
         [] {
             text_size();
             osd_render_volume_image(nullptr, nullptr, nullptr);
         },
         false},
        {"the bar running out as it is drawn",
         [] {
             // The bar was due at 1000 + 500 = 1500; the toast, due at 2000, is still up.
             now_ms += 500;
             osd_render_volume_image(nullptr, nullptr, nullptr);
         },
         true},
        {"the toast running out as it is drawn",
         [] {
             now_ms += 500;
             text_size();
         },
         true},
    };
    for (const auto& step : steps) {
        const uint32_t before = osd_generation();
        step.act();
        EXPECT_EQ(osd_generation() != before, step.moves) << step.what;
    }
}

// The soonest expiry of a toast or the volume bar, which a held picture
// sleeps until.
TEST_F(Osd, TheNextExpiryIsTheSoonestShownItem) {
    EXPECT_EQ(osd_ms_until_expiry(), -1);
    osd_set_status_line("60 FPS");
    osd_set_indicator("PAUSED");
    EXPECT_EQ(osd_ms_until_expiry(), -1) << "lasting lines do not run out";
    osd_show_message("Saved", 2000);
    EXPECT_EQ(osd_ms_until_expiry(), 2000);
    osd_show_volume(80, 700);
    EXPECT_EQ(osd_ms_until_expiry(), 700);
    now_ms += 699;
    EXPECT_EQ(osd_ms_until_expiry(), 1);
    now_ms += 5;
    // Read before the query below, since that query is what retires the bar and moves the
    // generation.
    const uint32_t generation = osd_generation();
    // The clock stands at 1704 and the toast ends at 3000, leaving 1296.
    EXPECT_EQ(osd_ms_until_expiry(), 1296) << "the bar run out is hidden, the toast is next";
    EXPECT_NE(osd_generation(), generation) << "and the held picture is told";
    EXPECT_EQ(osd_render_volume_image(nullptr, nullptr, nullptr), 0);
    now_ms += 5000;
    EXPECT_EQ(osd_ms_until_expiry(), -1);
    EXPECT_EQ(text_size().w, 104) << "the toast gone, the status line shows again";
}

TEST_F(Osd, VolumeStepsAndBar) {
    osd_set_volume(95);
    // The step stops at 100 instead of reaching 105, and the next one counts from there.
    EXPECT_EQ(osd_volume_step(+10), 100);
    EXPECT_EQ(osd_volume_step(-5), 95);
    const struct {
        int level, white_rows;
    } cases[] = {{100, 232}, {1, 2}, {0, 0}, {50, 116}};
    // The fill has 240 - 2 * 4 = 232 rows to cover, rounded down: level 1 gives 2.32, so 2. Level
    // 0 still draws a bar.
    for (const auto& c : cases) {
        osd_show_volume(c.level, 0);
        const uint32_t* px = nullptr;
        int w = 0, h = 0;
        // Stops the test before the pixel reads below could use a null pointer.
        ASSERT_EQ(osd_render_volume_image(&px, &w, &h), 1);
        ASSERT_EQ(w, 32);
        ASSERT_EQ(h, 240);
        int rows = 0;
        // Column 16 is the middle of the 32-pixel bar, clear of the frame at its sides.
        for (int y = 0; y < h; y++) rows += px[y * w + 16] == 0xFFFFFFFFu ? 1 : 0;
        EXPECT_EQ(rows, c.white_rows) << c.level;
        EXPECT_EQ(px[0], 0xFFE0E0E0u);
        // The first pixel inside the frame, at the top left, turns white only when the bar is
        // full.
        EXPECT_EQ(px[4 * w + 4], c.level == 100 ? 0xFFFFFFFFu : 0xFF202020u);
    }
    now_ms += 2000;
    EXPECT_EQ(osd_render_volume_image(nullptr, nullptr, nullptr), 0);
}

TEST_F(Osd, CharactersOutsideTheFontDrawAsQuestionMarks) {
    // Copies the pixels out, 4 bytes each, so that images from separate renders can be compared.
    // One-character texts share a size, so a difference comes from the glyph.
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
