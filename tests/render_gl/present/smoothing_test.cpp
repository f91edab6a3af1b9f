// 60 FPS smoothing of software-presented pictures: a static screen is never
// blended, a 30-in-60 sequence blends each new picture with the repeated
// one, a full-screen cut is shown sharp, and nothing changes while the
// switch is off.
#include <gtest/gtest.h>

#include <vector>

#include "render_gl/present/timing/present_cadence.h"

namespace {

constexpr int kW = 64, kH = 48;

std::vector<uint32_t> picture(uint32_t colour) { return std::vector<uint32_t>(kW * kH, colour); }

// Presents each picture in turn; returns what was shown of the first pixel.
std::vector<uint32_t> show(const std::vector<uint32_t>& colours, bool enable = true) {
    std::vector<uint32_t> shown;
    for (uint32_t c : colours) {
        std::vector<uint32_t> p = picture(c);
        present_smoothing_60fps(p.data(), kW, kH, enable);
        shown.push_back(p[0]);
    }
    present_smoothing_60fps(nullptr, 0, 0, false);  // forget the history
    return shown;
}

TEST(Smoothing60, BlendsOnlyANewPictureAfterARepeat) {
    smoothing_enabled = true;
    const uint32_t a = 0xFF404040, b = 0xFF606060, c = 0xFF808080;
    const uint32_t ab = 0xFF505050, bc = 0xFF707070;
    const struct {
        const char* name;
        std::vector<uint32_t> in, out;
        bool enable;
    } cases[] = {
        {"static screen", {a, a, a, a}, {a, a, a, a}, true},
        {"60 FPS motion", {a, b, c}, {a, b, c}, true},
        {"30 in 60", {a, a, b, b, c}, {a, a, ab, b, bc}, true},
        {"full-screen cut", {0xFF000000, 0xFF000000, 0xFFFFFFFF}, {0xFF000000, 0xFF000000, 0xFFFFFFFF}, true},
        {"not allowed this frame", {a, a, b}, {a, a, b}, false},
    };
    for (const auto& cs : cases) EXPECT_EQ(show(cs.in, cs.enable), cs.out) << cs.name;
    smoothing_enabled = false;
    EXPECT_EQ(show({a, a, b}), (std::vector<uint32_t>{a, a, b}));
}

}  // namespace
