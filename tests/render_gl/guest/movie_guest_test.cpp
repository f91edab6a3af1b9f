// The guest movie player (guest/programs/devices/mdec_movie.c) run by the
// interpreter: its MDEC decodes, fed and drained by DMA channels 0 and 1 and
// uploaded by DMA channel 2, must show its source pictures on a 24-bit
// display, and on a 15-bit one when it decodes to 15 bits (software
// renderer, VRAM read back, within the coding's error);
// in the OpenGL window, with an HD movie folder whose index holds the
// frames' thumbnails, each presented frame is that frame's HD picture (read
// back from the window), directly and with the render thread running, and
// without the folder the decoded frame shows.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <stb/stb_image_write.h>

#include "common/test_util.h"
#include "core/interp_fixture.h"
#include "gpu/backend/backend.h"
#include "gpu/mdec/mdec.h"
#include "gpu/ports/gpu.h"
#include "host/display/front_end_window.h"
#include "host/frame/frame_present.h"
#include "render_gl/hd/hd_movie.h"
#include "render_gl/present/present.h"
#include "render_gl/present/timing/present_timing.h"
#include "render_gl/thread/gl_threaded.h"
#include "tests/render_gl/display_env.h"
#include "tests/render_gl/png_decode.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kMovieReturn = 0x801F0000u;
constexpr int kW = 320, kH = 240, kFrames = 3;
// The HD picture of each frame: one colour each.
constexpr uint32_t kHdColour[kFrames] = {0xFF0000u, 0x00FF00u, 0x0000FFu};

void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

class GuestMovie : public InterpTest {
protected:
    kxtest::TempDir dir;
    std::vector<uint8_t> exe, source;
    uint32_t entry = 0;

    void SetUp() override {
        InterpTest::SetUp();
        // The machine's reset leaves the MDEC alone; the session resets it at
        // start-up, and so does each test here (its DMA counts start at 0).
        mdec_reset();
        mdec_last_decode_cycle = kMdecNoDecode;
        exe = kxtest::read_file(KX_MDEC_MOVIE_EXE);
        ASSERT_GT(exe.size(), 0x800u);
        source = kxtest::read_file(KX_MDEC_MOVIE_RGB);
        ASSERT_EQ(source.size(), size_t(kFrames) * kW * kH * 3);
        uint32_t load = 0, size = 0;
        std::memcpy(&entry, &exe[0x10], 4);
        std::memcpy(&load, &exe[0x18], 4);
        std::memcpy(&size, &exe[0x1C], 4);
        ASSERT_LE(size_t(size) + 0x800, exe.size());
        std::memcpy(bus_ram_base() + (load & 0x1FFFFF), &exe[0x800], size);
        bus_invalidate_code_range(load & 0x1FFFFF, size);
    }

    // The decodes must not make later tests' displays look like a movie.
    void TearDown() override {
        mdec_reset();
        mdec_last_decode_cycle = kMdecNoDecode;
        InterpTest::TearDown();
    }

    // Plays `count` frames from `first` (15-bit pixels and display when
    // mode15); the program's return value.
    int32_t play(uint32_t first, uint32_t count, uint32_t mode15 = 0) {
        cpu.gpr[4] = first;
        cpu.gpr[5] = count;
        cpu.gpr[6] = mode15;
        cpu.gpr[29] = 0x801FFF00u;
        cpu.gpr[31] = kMovieReturn;
        cpu.pc = entry;
        for (int n = 0; n < 2000000 && cpu.pc != kMovieReturn; ++n) {
            if (cpu.pc == 0 || !dispatch_miss(&cpu, cpu.pc, kMovieReturn)) break;
        }
        EXPECT_EQ(cpu.pc, kMovieReturn);
        return static_cast<int32_t>(cpu.gpr[2]);
    }

    const uint8_t* picture(int k) const { return &source[size_t(k) * kW * kH * 3]; }

    // The shown picture as R, G, B bytes, from VRAM at the display start:
    // 24-bit pixels as they are, 15-bit ones with each component x 8.
    std::vector<uint8_t> shown(int line, bool mode15 = false) {
        std::vector<uint16_t> vram(1024 * 512);
        gpu_backend_vram_transfer_out(0, 0, 1024, 512, vram.data());
        std::vector<uint8_t> out(size_t(kW) * kH * 3);
        for (int y = 0; y < kH; ++y) {
            const uint16_t* row = &vram[size_t(line + y) * 1024];
            if (!mode15) {
                std::memcpy(&out[size_t(y) * kW * 3], row, size_t(kW) * 3);
                continue;
            }
            for (int x = 0; x < kW; ++x)
                for (int c = 0; c < 3; ++c) out[(size_t(y) * kW + x) * 3 + c] = uint8_t((row[x] >> (5 * c) & 31) << 3);
        }
        return out;
    }

    // The frames' 4 x 4 grey thumbnails and a one-colour HD picture each.
    void write_hd_movie(const fs::path& root) {
        const fs::path movie = root / "guestmovie";
        fs::create_directories(movie / "frames");
        kxtest::write_text(root / "liste.txt", "guestmovie\n");
        std::vector<uint8_t> index = {'F', 'M', 'V', 'H', 'D', '0', '0', '2'};
        for (uint32_t v : {uint32_t(kFrames), 4u, 4u, 1u, 0u, 0u, 0u, 0u, 0u, 0u, 0xFFFFFFFFu, 0xFFFFFFFFu})
            put32(index, v);
        for (int k = 0; k < kFrames; ++k) {
            const uint8_t* f = picture(k);
            for (int j = 0; j < 4; ++j)
                for (int i = 0; i < 4; ++i) {
                    uint64_t sum = 0, n = 0;
                    for (int y = kH * j / 4; y < kH * (j + 1) / 4; ++y)
                        for (int x = kW * i / 4; x < kW * (i + 1) / 4; ++x, ++n) {
                            const uint8_t* p = &f[(size_t(y) * kW + x) * 3];
                            sum += (29u * p[2] + 150u * p[1] + 77u * p[0]) >> 8;
                        }
                    index.push_back(static_cast<uint8_t>(sum / n));
                }
            std::vector<uint8_t> rgba(64 * 48 * 4);
            for (size_t i = 0; i < rgba.size(); i += 4) {
                rgba[i] = uint8_t(kHdColour[k] >> 16), rgba[i + 1] = uint8_t(kHdColour[k] >> 8);
                rgba[i + 2] = uint8_t(kHdColour[k]), rgba[i + 3] = 255;
            }
            char name[32];
            std::snprintf(name, sizeof name, "%06d.png", k);
            ASSERT_NE(stbi_write_png((movie / "frames" / name).string().c_str(), 64, 48, 4, rgba.data(), 64 * 4), 0);
        }
        kxtest::write_file(movie / "index.bin", index);
    }
};

// The largest and the mean difference of any colour component.
struct Diff {
    int max = 0;
    double mean = 0;
};
Diff compare(const uint8_t* a, const uint8_t* b, size_t n) {
    Diff d;
    uint64_t sum = 0;
    for (size_t i = 0; i < n; ++i) {
        const int e = std::abs(int(a[i]) - int(b[i]));
        d.max = std::max(d.max, e);
        sum += uint64_t(e);
    }
    d.mean = double(sum) / double(n);
    return d;
}

TEST_F(GuestMovie, SoftwareRendererShowsTheDecodedPictures) {
    gpu_backend_select(0);
    gpu_init();
    // Twice round the movie: the second pass shows the same pictures from
    // the same codes, in the other buffer.
    for (int k = 0; k < 2 * kFrames; ++k) {
        const uint32_t decodes = mdec_decode_count(), words_in = mdec_state.dma_in_words;
        ASSERT_EQ(play(k, 1), 1) << "frame " << k;
        EXPECT_EQ(mdec_decode_count(), decodes + 1);
        EXPECT_GT(mdec_state.dma_in_words, words_in + 1000) << "the codes go in by DMA";
        EXPECT_EQ(mdec_state.output_pos, mdec_state.output_size) << "all output read by DMA";
        EXPECT_EQ(mdec_state.dma_read_underflows, 0u);
        EXPECT_TRUE(gpu_read_status() & (1u << 21)) << "24-bit display";
        const std::vector<uint8_t> got = shown(k % 2 * kH);
        const Diff d = compare(got.data(), picture(k % kFrames), got.size());
        EXPECT_LE(d.max, 6) << "frame " << k;
        EXPECT_LT(d.mean, 1.0) << "frame " << k;
        // The frames differ: each is far from its neighbour's picture.
        const Diff other = compare(got.data(), picture((k + 1) % kFrames), got.size());
        EXPECT_GT(other.mean, 10.0) << "frame " << k;
    }
    // Several frames in one call, a few lines apart.
    EXPECT_EQ(play(0, 3), 3);
    const std::vector<uint8_t> last = shown(0);
    EXPECT_LE(compare(last.data(), picture(2), last.size()).max, 6);
}

TEST_F(GuestMovie, FifteenBitPicturesShowOnAFifteenBitDisplay) {
    gpu_backend_select(0);
    gpu_init();
    for (int k = 0; k < kFrames; ++k) {
        ASSERT_EQ(play(k, 1, 1), 1) << "frame " << k;
        EXPECT_EQ(mdec_state.output_depth, MDEC_DEPTH_15);
        EXPECT_EQ(mdec_state.output_pos, mdec_state.output_size);
        EXPECT_FALSE(gpu_read_status() & (1u << 21)) << "15-bit display";
        const std::vector<uint8_t> got = shown(k % 2 * kH, true);
        // Five bits a component: each within half a step (4) of the
        // decoded value, which is itself within a few of the source.
        const Diff d = compare(got.data(), picture(k), got.size());
        EXPECT_LE(d.max, 11) << "frame " << k;
        EXPECT_LT(d.mean, 4.5) << "frame " << k;
        EXPECT_GT(compare(got.data(), picture((k + 1) % kFrames), got.size()).mean, 10.0) << "frame " << k;
    }
}

class GlGuestMovie : public GuestMovie, public ::testing::WithParamInterface<bool> {
protected:
    void TearDown() override {
        if (gl_threading_active()) gl_threading_teardown();
        close_game_window();
        gpu_backend_select(0);
        unsetenv("PSX_FMV_HD_DIR");
        unsetenv("PSX_FMV_HD_LEGACY");
        GuestMovie::TearDown();
    }
    void open() {
        ASSERT_TRUE(gltest::open_game_window_gl("kestrelix guest movie test"));
        if (GetParam()) {
            ASSERT_EQ(gl_threading_setup(2), 1);
        }
    }
    // The window after one present; empty when no screenshot came.
    pngtest::Decoded window() {
        const std::string shot = (dir / "shot.png").string();
        present_request_screenshot(shot);
        frame_present();
        if (!present_screenshot_result()) return {};
        return pngtest::decode(kxtest::read_file(shot));
    }
    // Its pixel at a place given in frame pixels (the frame fills it).
    static uint32_t at(const pngtest::Decoded& d, int x, int y) {
        if (d.width == 0) return 0xFFFFFFFFu;
        const uint8_t* p = &d.rgb[(size_t(y * d.height / kH) * d.width + size_t(x * d.width / kW)) * 3];
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    }
    uint32_t centre() { return at(window(), kW / 2, kH / 2); }
};

TEST_P(GlGuestMovie, EachFrameIsPresentedFromItsHdPicture) {
    setenv("PSX_FMV_HD_DIR", (dir / "fmv").string().c_str(), 1);
    setenv("PSX_FMV_HD_LEGACY", "1", 1);
    ASSERT_NO_FATAL_FAILURE(write_hd_movie(dir / "fmv"));
    ASSERT_NO_FATAL_FAILURE(open());
    for (int k = 0; k < kFrames; ++k) {
        ASSERT_EQ(play(k, 1), 1) << "frame " << k;
        uint32_t got = 0;
        for (int i = 0; i < 200 && (got = centre()) != kHdColour[k]; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(got, kHdColour[k]) << "frame " << k;
    }
    EXPECT_EQ(gl_threading_active(), GetParam());
    PresentSwapSnapshot swap{};
    present_swap_snapshot(&swap);
    EXPECT_EQ(swap.source_width, 64);
    EXPECT_EQ(swap.source_height, 48);
    char json[512];
    ASSERT_GT(fmv_hd_debug_json(json, sizeof json), 0);
    const std::string report = json;
    EXPECT_NE(report.find("\"init\":1,\"enabled\":1,\"movies\":1"), std::string::npos) << report;
    EXPECT_NE(report.find("\"last_best_frame\":2,"), std::string::npos) << report;
    EXPECT_NE(report.find("\"decode_serial\":" + std::to_string(mdec_decode_count())), std::string::npos) << report;
}

TEST_P(GlGuestMovie, WithoutTheFolderTheDecodedFramesShow) {
    setenv("PSX_FMV_HD_DIR", (dir / "missing").string().c_str(), 1);
    ASSERT_NO_FATAL_FAILURE(open());
    for (int k = 0; k < kFrames; ++k) {
        ASSERT_EQ(play(k, 1), 1) << "frame " << k;
        const pngtest::Decoded shot = window();
        ASSERT_GT(shot.width, 0);
        // The middle and the middles of the three places the box takes.
        for (const auto& [x, y] : {std::pair{kW / 2, kH / 2}, {80, 112}, {176, 112}, {272, 112}}) {
            const uint32_t got = at(shot, x, y);
            const uint8_t* want = &picture(k)[(size_t(y) * kW + x) * 3];
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(int(got >> (16 - 8 * c) & 0xFF), int(want[c]), 12)
                    << "frame " << k << " at " << x << "," << y << " component " << c;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, GlGuestMovie, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Threaded" : "Direct");
                         });

}  // namespace
