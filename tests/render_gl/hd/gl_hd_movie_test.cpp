// HD movies in the OpenGL window: a 24-bit movie frame decoded by the MDEC
// and uploaded as a game does, whose thumbnail an HD movie's index holds, is
// presented as that movie's HD frame (read back from the window), directly
// and with the render thread running; without the folder the decoded frame
// shows. The debug report counts the frames and sees the decode.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <stb/stb_image_write.h>

#include "common/test_util.h"
#include "gpu/backend/backend.h"
#include "gpu/gpu_test_util.h"
#include "gpu/mdec/mdec.h"
#include "gpu/ports/gpu.h"
#include "host/display/front_end_window.h"
#include "host/frame/frame_present.h"
#include "render_gl/present/timing/present_timing.h"
#include "render_gl/hd/hd_movie.h"
#include "render_gl/neighbours.h"
#include "render_gl/present/present.h"
#include "render_gl/thread/gl_threaded.h"
#include "tests/render_gl/display_env.h"
#include "tests/render_gl/png_decode.h"

using namespace gputest;
namespace fs = std::filesystem;

namespace {

void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

constexpr int kMovieW = 320, kMovieH = 240;

// A 320 x 240 movie frame through the MDEC: 300 macroblocks of DC-only
// blocks (grey), decoded at 24 bits and laid out in 16-pixel columns as
// games place them. Returns the frame's bytes (red, green, blue per pixel).
std::vector<uint8_t> decode_movie_frame() {
    mdec_write(0x24, 0x80000000u);
    mdec_write(0x20, 0x40000001u);
    for (int i = 0; i < 32; ++i) mdec_write(0x20, 0x10101010u);
    mdec_write(0x20, 0x60000000u);
    std::vector<int16_t> idct(64);
    for (int f = 0; f < 8; ++f)
        for (int p = 0; p < 8; ++p)
            idct[f * 8 + p] = static_cast<int16_t>(std::lround(32768.0 * (f == 0 ? std::sqrt(0.5) : 1.0) *
                                                               std::cos((2 * p + 1) * f * std::acos(-1.0) / 16)));
    for (int i = 0; i < 64; i += 2)
        mdec_write(0x20, uint16_t(idct[i]) | uint32_t(uint16_t(idct[i + 1])) << 16);
    const int blocks = (kMovieW / 16) * (kMovieH / 16);
    std::vector<uint16_t> stream;
    for (int m = 0; m < blocks; ++m)
        for (int b = 0; b < 6; ++b) stream.insert(stream.end(), {uint16_t(1u << 10 | (b < 2 ? 0 : 40)), 0xFE00});
    mdec_write(0x20, 1u << 29 | 2u << 27 | uint32_t(stream.size() / 2));
    for (size_t i = 0; i < stream.size(); i += 2) mdec_write(0x20, stream[i] | uint32_t(stream[i + 1]) << 16);
    std::vector<uint8_t> out;
    while (mdec_out_pending()) {
        const uint32_t w = mdec_dma_read_word();  // raster order, as DMA channel 1 takes it
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(w >> (8 * i)));
    }
    EXPECT_EQ(out.size(), size_t(blocks) * 768);
    out.resize(size_t(blocks) * 768);
    std::vector<uint8_t> frame(size_t(kMovieW) * kMovieH * 3);
    for (int m = 0; m < blocks; ++m)
        for (int r = 0; r < 16; ++r)
            std::memcpy(&frame[(size_t((m % 15) * 16 + r) * kMovieW + (m / 15) * 16) * 3], &out[size_t(m) * 768 + r * 48],
                        48);
    return frame;
}

// The frame's 4 x 4 grey thumbnail as the HD movie index holds it.
std::vector<uint8_t> thumbnail(const std::vector<uint8_t>& frame) {
    std::vector<uint8_t> cells;
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) {
            uint64_t sum = 0, n = 0;
            for (int y = kMovieH * j / 4; y < kMovieH * (j + 1) / 4; ++y)
                for (int x = kMovieW * i / 4; x < kMovieW * (i + 1) / 4; ++x, ++n) {
                    const uint8_t* p = &frame[(size_t(y) * kMovieW + x) * 3];
                    sum += (29u * p[2] + 150u * p[1] + 77u * p[0]) >> 8;
                }
            cells.push_back(static_cast<uint8_t>(sum / n));
        }
    return cells;
}

// One movie of one source frame with the given thumbnail, and a red HD
// frame of 64 x 48.
void write_movie(const fs::path& root, const std::vector<uint8_t>& thumb) {
    const fs::path movie = root / "intro";
    fs::create_directories(movie / "frames");
    kxtest::write_text(root / "liste.txt", "intro\n");
    std::vector<uint8_t> index = {'F', 'M', 'V', 'H', 'D', '0', '0', '2'};
    for (uint32_t v : {1u, 4u, 4u, 1u, 0u, 0u, 0u, 0u, 0u, 0u, 0xFFFFFFFFu, 0xFFFFFFFFu}) put32(index, v);
    index.insert(index.end(), thumb.begin(), thumb.end());
    kxtest::write_file(movie / "index.bin", index);
    std::vector<uint8_t> rgba(64 * 48 * 4);
    for (size_t i = 0; i < rgba.size(); i += 4) rgba[i] = 255, rgba[i + 3] = 255;
    ASSERT_NE(stbi_write_png((movie / "frames" / "000000.png").string().c_str(), 64, 48, 4, rgba.data(), 64 * 4), 0);
}

class GlHdMovie : public ::testing::TestWithParam<bool> {
protected:
    kxtest::TempDir dir;
    std::vector<uint8_t> frame;
    void TearDown() override {
        if (gl_threading_active()) gl_threading_teardown();
        close_game_window();
        gpu_backend_select(0);
        unsetenv("PSX_FMV_HD_DIR");
        unsetenv("PSX_FMV_HD_LEGACY");
        // The decode happened at a guest clock that stands still here: left
        // behind, it would make every later display look like a playing
        // movie (presented 4:3, no widescreen rescue).
        mdec_reset();
        mdec_last_decode_cycle = kMdecNoDecode;
    }
    // The decoded 320 x 240 movie frame on a 24-bit display.
    void start() {
        ASSERT_TRUE(gltest::open_game_window_gl("kestrelix HD movie test"));
        gp0({0xE3000000, 0xE4000000 | (511u << 10) | 1023u, 0xE5000000});
        // The render thread starts before the display turns 24-bit, which
        // then makes the present take the context back.
        if (GetParam()) ASSERT_EQ(gl_threading_setup(2), 1);
        frame = decode_movie_frame();
        std::vector<uint16_t> words(frame.size() / 2);
        std::memcpy(words.data(), frame.data(), frame.size());
        gp0(upload_words(0, 0, kMovieW * 3 / 2, kMovieH, words));
        gp1(0x03000000);
        gp1(0x05000000);
        gp1(0x06000000 | 0x260u | 0xC60u << 12);
        gp1(0x07000000 | 16u | (16u + 240u) << 10);
        gp1(0x08000011);  // 320 wide, 24-bit
    }
    // The window's centre pixel after one present.
    uint32_t centre() {
        const std::string shot = (dir / "shot.png").string();
        present_request_screenshot(shot);
        frame_present();
        if (!present_screenshot_result()) return 0xFFFFFFFFu;
        const pngtest::Decoded d = pngtest::decode(kxtest::read_file(shot));
        const uint8_t* p = &d.rgb[(size_t(d.height / 2) * d.width + d.width / 2) * 3];
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    }
};

TEST_P(GlHdMovie, MatchingFrameIsPresentedFromTheHdMovie) {
    setenv("PSX_FMV_HD_DIR", (dir / "fmv").string().c_str(), 1);
    setenv("PSX_FMV_HD_LEGACY", "1", 1);
    ASSERT_NO_FATAL_FAILURE(start());
    const std::vector<uint8_t> thumb = thumbnail(frame);
    ASSERT_NE(thumb[0], 0);  // the decoded frame is not black
    write_movie(dir / "fmv", thumb);
    uint32_t got = 0;
    for (int i = 0; i < 200 && (got = centre()) != 0xFF0000u; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(got, 0xFF0000u);
    EXPECT_EQ(gl_threading_active(), GetParam());
    // The present's source from then on is the HD frame's size.
    PresentSwapSnapshot swap{};
    present_swap_snapshot(&swap);
    EXPECT_EQ(swap.source_width, 64);
    EXPECT_EQ(swap.source_height, 48);
    char json[512];
    ASSERT_GT(fmv_hd_debug_json(json, sizeof json), 0);
    const std::string report = json;
    EXPECT_NE(report.find("\"init\":1,\"enabled\":1,\"movies\":1"), std::string::npos) << report;
    EXPECT_EQ(report.find("\"hd_frames\":0,"), std::string::npos) << report;
    EXPECT_NE(report.find("\"last_best_dist\":0,\"last_best_frame\":0,\"cur_src\":0,"), std::string::npos) << report;
    EXPECT_NE(report.find("\"decode_serial\":" + std::to_string(mdec_decode_count())), std::string::npos) << report;
}

TEST_P(GlHdMovie, WithoutTheFolderTheGuestFrameShows) {
    setenv("PSX_FMV_HD_DIR", (dir / "missing").string().c_str(), 1);
    ASSERT_NO_FATAL_FAILURE(start());
    const uint8_t* p = &frame[(size_t(kMovieH / 2) * kMovieW + kMovieW / 2) * 3];
    EXPECT_EQ(centre(), uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]);
    char json[512];
    fmv_hd_debug_json(json, sizeof json);
    EXPECT_NE(std::string(json).find("\"init\":1,\"enabled\":0"), std::string::npos) << json;
}

INSTANTIATE_TEST_SUITE_P(Modes, GlHdMovie, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Threaded" : "Direct");
                         });

}  // namespace
