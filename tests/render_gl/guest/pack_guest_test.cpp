// The texture-upload guest (guest/programs/devices/tex_uploads.c) run by the
// interpreter with a texture pack open: the pack's replacement for the key
// of the game's first texture is drawn by the OpenGL renderer in its place
// (read back at 4x, pixel for pixel) while the other textures and a run
// without the pack draw their texels; a state load drops the tracking until
// the game uploads the texture again. Dumping the game's textures writes
// PNGs of their texels under the keys the pack lookup computes for the same
// draws, and a pack made from those files replaces each texture with its
// own file.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include "common/test_util.h"
#include "gpu/backend/backend.h"
#include "gpu/ports/gpu.h"
#include "hdtex/key/replacement_key.h"
#include "hdtex/pack/tracking.h"
#include "hdtex/session/session.h"
#include "render_gl/gl/context/gl_settings.h"
#include "render_gl/thread/gl_threaded.h"
#include "tests/render_gl/display_env.h"
#include "tests/render_gl/guest/tex_uploads_guest.h"
#include "tex_uploads.h"

namespace pack_guest_test {

namespace fs = std::filesystem;

constexpr int kScale = 4;
constexpr int kSprites = TEX_COUNT + 1;  // the last one spans textures 0 and 1
constexpr int kSide = SPRITE_SIZE * kScale;

// The key of texture k as its upload and palette make it: 16 x 64
// halfwords of 4-bit texels (64 x 64 texels) and the 16-entry palette.
std::string key_name(unsigned k) {
    std::vector<uint16_t> vram(1024 * 512);
    for (unsigned y = 0; y < TEX_H; ++y)
        for (unsigned x = 0; x < TEX_W; ++x) vram[size_t(y) * 1024 + TEX_X + k * TEX_W + x] = tex_texel(k, x, y);
    uint16_t clut[16];
    for (unsigned i = 0; i < 16; ++i) clut[i] = tex_clut(i);
    ReplacementKey key;
    key.texel_hash = hdtex_hash_vram_rect(vram.data(), vram.size(), TEX_X + k * TEX_W, 0, TEX_W, TEX_H);
    key.palette_hash = hdtex_hash_halfwords(clut, 16);
    key.area_width = TEX_W;
    key.area_height = TEX_H;
    key.x = 0;
    key.width = 4 * TEX_W;
    key.height = TEX_H;
    key.palette_max = 15;
    char name[kKeyTextSize];
    EXPECT_TRUE(hdtex_format_key(key, name, sizeof name));
    return name;
}

// The replacement of texture 0 at 4x: pixel (x, y) is (x, y, x ^ y).
uint32_t pattern(int x, int y) { return uint32_t(x & 0xFF) << 16 | uint32_t(y & 0xFF) << 8 | uint32_t((x ^ y) & 0xFF); }

void write_png(const fs::path& path, int width, int height, uint32_t (*colour)(int, int, uint32_t), uint32_t arg) {
    std::vector<uint8_t> rgba(size_t(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint32_t c = colour(x, y, arg);
            uint8_t* p = &rgba[(size_t(y) * width + x) * 4];
            p[0] = uint8_t(c >> 16), p[1] = uint8_t(c >> 8), p[2] = uint8_t(c), p[3] = 255;
        }
    fs::create_directories(path.parent_path());
    ASSERT_NE(stbi_write_png(path.string().c_str(), width, height, 4, rgba.data(), width * 4), 0);
}

// The 15-bit colour of texel (u, v) of texture k as 0xRRGGBB.
uint32_t native_rgb(unsigned k, int u, int v) {
    const uint16_t halfword = tex_texel(k, unsigned(u / 4), unsigned(v));
    const uint16_t c = tex_clut((halfword >> (4 * (u & 3))) & 15u);
    return uint32_t(c & 31) << 19 | uint32_t(c >> 5 & 31) << 11 | uint32_t(c >> 10 & 31) << 3;
}

int channel(uint32_t p, int shift) { return int((p >> shift) & 0xFF); }

class GuestPackBase : public TexUploadsGuest {
protected:
    void start(bool threaded) {
        ASSERT_TRUE(gltest::open_gl_window(kScale)) << "no OpenGL 3.3 context under Xvfb";
        gpu_reset(1);
        if (threaded) {
            ASSERT_EQ(gl_threading_setup(2), 1);
            ineligible();
        }
    }
    void open(const fs::path& root, int replace, int dump) {
        char message[512] = "";
        ASSERT_EQ(hdtex_session_open(root.string().c_str(), replace, dump, message, sizeof message), 1) << message;
        ASSERT_NE(hdtex_session()->pack, nullptr);
        sync();
    }

    static std::vector<uint32_t> sprites() { return sprites_at(kScale); }
    static uint32_t at(const std::vector<uint32_t>& got, int s, int x, int y) {
        return got[size_t(y) * kSprites * kSide + s * kSide + x];
    }
    // Pixels of sprite 0 that show the 4x replacement (within one step).
    static int replaced(const std::vector<uint32_t>& got) {
        int n = 0;
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x) {
                const uint32_t p = at(got, 0, x, y), want = pattern(x, y);
                n += std::abs(channel(p, 16) - channel(want, 16)) <= 1 &&
                     std::abs(channel(p, 8) - channel(want, 8)) <= 1 && std::abs(channel(p, 0) - channel(want, 0)) <= 1;
            }
        return n;
    }
    // Pixels of sprite s (texture s) that show their texel's own colour.
    static int native(const std::vector<uint32_t>& got, int s) {
        int n = 0;
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x) n += at(got, s, x, y) == native_rgb(unsigned(s), x / kScale, y / kScale);
        return n;
    }
    // Pixels of sprite s in one colour.
    static int showing(const std::vector<uint32_t>& got, int s, uint32_t rgb) {
        int n = 0;
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x) n += at(got, s, x, y) == rgb;
        return n;
    }
    // Draws the sprites (step 1) until `done` holds: the first draws may find
    // a replacement still decoding.
    template <class F>
    std::vector<uint32_t> draw_until(F done) {
        std::vector<uint32_t> got = sprites();
        for (int i = 0; i < 400 && !done(got); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            EXPECT_EQ(step(1), 0);
            got = sprites();
        }
        return got;
    }
};

constexpr int kAll = kSide * kSide;

class GuestTexturePack : public GuestPackBase, public ::testing::WithParamInterface<bool> {};
class GuestTextureDump : public GuestPackBase {};

TEST_P(GuestTexturePack, ReplacementDrawnAtFourTimesAndTexelsWithoutIt) {
    ASSERT_NO_FATAL_FAILURE(
        write_png(dir / "pack" / "replacements" / (key_name(0) + ".png"), kSide, kSide,
                  [](int x, int y, uint32_t) { return pattern(x, y); }, 0));
    ASSERT_NO_FATAL_FAILURE(start(GetParam()));
    ASSERT_NO_FATAL_FAILURE(open(dir / "pack", 1, 0));
    ASSERT_EQ(step(0), 0);
    std::vector<uint32_t> got = draw_until([](const std::vector<uint32_t>& g) { return replaced(g) == kAll; });
    EXPECT_EQ(replaced(got), kAll);
    for (int s = 1; s < TEX_COUNT; ++s) EXPECT_EQ(native(got, s), kAll) << "texture " << s << " has no replacement";
    EXPECT_GE(hdtex_session()->applied_draws, 1u);

    // A state load puts VRAM back wholesale: the pack's tracking starts
    // again, so the texels are drawn until the game uploads its texture.
    restage_vram_after_savestate();
    sync();
    ASSERT_EQ(step(1), 0);
    got = sprites();
    EXPECT_EQ(native(got, 0), kAll);
    ASSERT_EQ(step(3), 0);  // texture 0 uploaded again
    got = draw_until([](const std::vector<uint32_t>& g) { return replaced(g) == kAll; });
    EXPECT_EQ(replaced(got), kAll);

    // Without the pack the game's texels come back.
    hdtex_session_close();
    sync();
    ASSERT_EQ(step(1), 0);
    got = sprites();
    EXPECT_EQ(native(got, 0), kAll);
    EXPECT_EQ(replaced(got), 0);
    EXPECT_EQ(gl_threading_active(), GetParam());
}

// Dumping, then a pack made of the dump: each file is named by the key the
// lookup computes for the texture's draw, holds the texture's texels, and
// (recoloured) replaces exactly that texture.
TEST_F(GuestTextureDump, DumpedKeysAreTheLookupsAndRoundTrip) {
    ASSERT_NO_FATAL_FAILURE(start(false));
    ASSERT_NO_FATAL_FAILURE(open(dir / "game", 0, 1));
    ASSERT_EQ(step(0), 0);
    (void)sprites();
    hd_set_dump(0);
    std::set<std::string> dumped;
    for (const auto& e : fs::recursive_directory_iterator(dir / "game"))
        if (e.is_regular_file() && e.path().extension() == ".png") dumped.insert(e.path().string());
    ASSERT_FALSE(dumped.empty());

    // The colours of the round-trip pack, one per texture.
    const uint32_t colours[TEX_COUNT] = {0xF80000u, 0x00F800u, 0x0000F8u, 0xF8F800u};
    for (unsigned k = 0; k < TEX_COUNT; ++k) {
        SCOPED_TRACE("texture " + std::to_string(k));
        const std::string name = key_name(k) + ".png";
        std::string path;
        for (const std::string& d : dumped)
            if (fs::path(d).filename() == name) path = d;
        ASSERT_FALSE(path.empty()) << name << " not dumped";
        int w = 0, h = 0, n = 0;
        uint8_t* rgba = stbi_load(path.c_str(), &w, &h, &n, 4);
        ASSERT_NE(rgba, nullptr);
        ASSERT_EQ(w, 4 * TEX_W);
        ASSERT_EQ(h, TEX_H);
        int same = 0;
        for (int v = 0; v < h; ++v)
            for (int u = 0; u < w; ++u) {
                const uint8_t* p = &rgba[(size_t(v) * w + u) * 4];
                const uint32_t want = native_rgb(k, u, v);
                same += std::abs(p[0] - channel(want, 16)) <= 7 && std::abs(p[1] - channel(want, 8)) <= 7 &&
                        std::abs(p[2] - channel(want, 0)) <= 7;
            }
        stbi_image_free(rgba);
        EXPECT_EQ(same, w * h) << "the dump holds the texels";
        ASSERT_NO_FATAL_FAILURE(write_png(dir / "pack" / "replacements" / name, w, h,
                                          [](int, int, uint32_t c) { return c; }, colours[k]));
    }

    hdtex_session_close();
    ASSERT_NO_FATAL_FAILURE(open(dir / "pack", 1, 0));
    ASSERT_EQ(step(0), 0);
    // The lookup of each sprite's draw names the dumped key.
    for (unsigned k = 0; k < TEX_COUNT; ++k) {
        const int bounds[4] = {int(k) * SPRITE_SIZE, 0, int(k) * SPRITE_SIZE + SPRITE_SIZE - 1, SPRITE_SIZE - 1};
        HdtexDrawUse request;
        ASSERT_TRUE(hdtex_build_request(TEX_PAGE, 0, CLUT_Y, bounds, 0, &request));
        HdtexCandidate found;
        ASSERT_EQ(hdpack_find_replacement(hdtex_session()->pack, &request, false, &found), 1) << "texture " << k;
        char name[kKeyTextSize];
        ASSERT_TRUE(hdtex_format_key(found.rkey, name, sizeof name));
        EXPECT_EQ(std::string(name), key_name(k));
    }
    std::vector<uint32_t> got = draw_until([&](const std::vector<uint32_t>& g) {
        for (int s = 0; s < TEX_COUNT; ++s)
            if (showing(g, s, colours[s]) != kAll) return false;
        return true;
    });
    for (int s = 0; s < TEX_COUNT; ++s) EXPECT_EQ(showing(got, s, colours[s]), kAll) << "sprite " << s;
}

INSTANTIATE_TEST_SUITE_P(Modes, GuestTexturePack, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Threaded" : "Direct");
                         });

}  // namespace pack_guest_test
