// HD movies in the OpenGL window: a 24-bit movie frame whose thumbnail an
// HD movie's index holds is presented as that movie's HD frame (read back
// from the window), directly and with the render thread running; without
// the folder the guest's frame shows. The debug report counts the frames.
#include <gtest/gtest.h>

#include <chrono>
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
#include "gpu/ports/gpu.h"
#include "host/display/front_end_window.h"
#include "host/frame/frame_present.h"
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

// One movie of one source frame: a white 4 x 4 thumbnail over the whole
// guest frame, and a red HD frame of 64 x 48.
void write_movie(const fs::path& root) {
    const fs::path movie = root / "intro";
    fs::create_directories(movie / "frames");
    kxtest::write_text(root / "liste.txt", "intro\n");
    std::vector<uint8_t> index = {'F', 'M', 'V', 'H', 'D', '0', '0', '2'};
    for (uint32_t v : {1u, 4u, 4u, 1u, 0u, 0u, 0u, 0u, 0u, 0u, 0xFFFFFFFFu, 0xFFFFFFFFu}) put32(index, v);
    index.insert(index.end(), 16, 255);
    kxtest::write_file(movie / "index.bin", index);
    std::vector<uint8_t> rgba(64 * 48 * 4);
    for (size_t i = 0; i < rgba.size(); i += 4) rgba[i] = 255, rgba[i + 3] = 255;
    ASSERT_NE(stbi_write_png((movie / "frames" / "000000.png").string().c_str(), 64, 48, 4, rgba.data(), 64 * 4), 0);
}

class GlHdMovie : public ::testing::TestWithParam<bool> {
protected:
    kxtest::TempDir dir;
    void TearDown() override {
        if (gl_threading_active()) gl_threading_teardown();
        close_game_window();
        gpu_backend_select(0);
        unsetenv("PSX_FMV_HD_DIR");
        unsetenv("PSX_FMV_HD_LEGACY");
    }
    // A white 320 x 240 24-bit movie frame on display.
    void start() {
        ASSERT_TRUE(gltest::ensure_display());
        WindowRequest request;
        request.title = "kestrelix HD movie test";
        request.renderer = 1;
        request.window_width = 640;
        request.smooth = false;
        gpu_backend_select(1);
        ASSERT_EQ(open_game_window(request), -1);
        gpu_reset(1);
        gp0({0xE3000000, 0xE4000000 | (511u << 10) | 1023u, 0xE5000000});
        // The render thread starts before the display turns 24-bit, which
        // then makes the present take the context back.
        if (GetParam()) ASSERT_EQ(gl_threading_setup(2), 1);
        gp0(upload_words(0, 0, 480, 240, std::vector<uint16_t>(480 * 240, 0xFFFF)));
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
    write_movie(dir / "fmv");
    setenv("PSX_FMV_HD_DIR", (dir / "fmv").string().c_str(), 1);
    setenv("PSX_FMV_HD_LEGACY", "1", 1);
    ASSERT_NO_FATAL_FAILURE(start());
    uint32_t got = 0;
    for (int i = 0; i < 200 && (got = centre()) != 0xFF0000u; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(got, 0xFF0000u);
    EXPECT_EQ(gl_threading_active(), GetParam());
    char json[512];
    ASSERT_GT(fmv_hd_debug_json(json, sizeof json), 0);
    const std::string report = json;
    EXPECT_NE(report.find("\"init\":1,\"enabled\":1,\"movies\":1"), std::string::npos) << report;
    EXPECT_EQ(report.find("\"hd_frames\":0,"), std::string::npos) << report;
}

TEST_P(GlHdMovie, WithoutTheFolderTheGuestFrameShows) {
    setenv("PSX_FMV_HD_DIR", (dir / "missing").string().c_str(), 1);
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(centre(), 0xFFFFFFu);
    char json[512];
    fmv_hd_debug_json(json, sizeof json);
    EXPECT_NE(std::string(json).find("\"init\":1,\"enabled\":0"), std::string::npos) << json;
}

INSTANTIATE_TEST_SUITE_P(Modes, GlHdMovie, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Threaded" : "Direct");
                         });

}  // namespace
