// HD replacement textures in the OpenGL renderer: a texture pack's
// replacement for an uploaded 4-bit texture is drawn in place of its texels
// at 4x (read back pixel for pixel), in direct and threaded mode; without
// replacements the native texels come back. The cache's size checks and
// its budget are tables.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <stb/stb_image_write.h>

#include "common/test_util.h"
#include "gpu/backend/backend.h"
#include "gpu/gpu_test_util.h"
#include "gpu/ports/gpu.h"
#include "hdtex/assetroot/asset_root.h"
#include "hdtex/key/replacement_key.h"
#include "hdtex/session/compose.h"
#include "hdtex/session/session.h"
#include "render_gl/gl/context/gl_settings.h"
#include "render_gl/gl/draw/gl_internal.h"
#include "render_gl/hd/hd_textures.h"
#include "render_gl/thread/gl_threaded.h"
#include "render_gl/thread/render_thread.h"
#include "tests/render_gl/display_env.h"

using namespace gputest;
namespace fs = std::filesystem;

namespace {

constexpr int kPageX = 640, kClutY = 480;

// The texture (16 x 32 halfwords of 4-bit texels at (640, 0), 64 x 32
// texels) and its CLUT at (0, 480), placed in a VRAM image for the key.
struct Scene {
    std::vector<uint16_t> texels = std::vector<uint16_t>(16 * 32);
    std::vector<uint16_t> clut = std::vector<uint16_t>(16);
    std::vector<uint16_t> vram = std::vector<uint16_t>(1024 * 512);
    Scene() {
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 16; ++x) texels[y * 16 + x] = static_cast<uint16_t>(0x1234 + 3 * x + 7 * y);
        for (int i = 0; i < 16; ++i) clut[i] = static_cast<uint16_t>(c15(i * 2 + 1, 31 - i, (i * 5) & 31));
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 16; ++x) vram[static_cast<size_t>(y) * 1024 + kPageX + x] = texels[y * 16 + x];
        for (int i = 0; i < 16; ++i) vram[static_cast<size_t>(kClutY) * 1024 + i] = clut[i];
    }
    std::string key_name() const {
        ReplacementKey k;
        k.texel_hash = hdtex_hash_vram_rect(vram.data(), vram.size(), kPageX, 0, 16, 32);
        k.palette_hash = hdtex_hash_halfwords(&vram[static_cast<size_t>(kClutY) * 1024], 16);
        k.area_width = 16;
        k.area_height = 32;
        k.x = 0;
        k.width = 64;
        k.height = 32;
        k.palette_max = 15;
        char name[kKeyTextSize];
        EXPECT_TRUE(hdtex_format_key(k, name, sizeof name));
        return name;
    }
    void upload() const {
        gp0(upload_words(kPageX, 0, 16, 32, texels));
        gp0(upload_words(0, kClutY, 16, 1, clut));
    }
    // The 64 x 32 texture as a raw sprite at (0, 0).
    static void draw() {
        gp0({0xE1000000u | 10u});
        gp0({0x65000000u, xy(0, 0), (0u | uint32_t(kClutY) << 6) << 16, 32u << 16 | 64u});
    }
    // The same as a raw quad: two triangles walked by the console's rule.
    static void draw_quad() {
        const uint32_t clut = uint32_t(kClutY) << 6, page = 10u;
        gp0({0x2D000000u, xy(0, 0), clut << 16, xy(64, 0), page << 16 | 64u, xy(0, 32), 32u << 8, xy(64, 32),
             64u | 32u << 8});
    }
    // The native colour of the pixel the sprite draws at (u, v).
    uint16_t native(int u, int v) const { return clut[(texels[v * 16 + u / 4] >> (4 * (u & 3))) & 15]; }
};

// A replacement of 256 x 128 (4x the texture) whose pixel (x, y) is
// (x, y, x ^ y, 255).
void write_replacement(const fs::path& path) {
    std::vector<uint8_t> rgba(256 * 128 * 4);
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 256; ++x) {
            uint8_t* p = &rgba[(y * 256 + x) * 4];
            p[0] = static_cast<uint8_t>(x);
            p[1] = static_cast<uint8_t>(y);
            p[2] = static_cast<uint8_t>(x ^ y);
            p[3] = 255;
        }
    fs::create_directories(path.parent_path());
    ASSERT_NE(stbi_write_png(path.string().c_str(), 256, 128, 4, rgba.data(), 256 * 4), 0);
}

// The sprite's area at 4x as 0xAARRGGBB, read after every queued draw ran.
std::vector<uint32_t> read_sprite(bool threaded) {
    std::vector<uint32_t> out(256 * 128);
    int w = 0, h = 0;
    EXPECT_EQ(read_display_hires(0, 0, 64, 32, out.data(), static_cast<int>(out.size()), &w, &h), 256 * 128);
    EXPECT_EQ(w, 256);
    if (threaded) ineligible();  // the read's borrow goes back
    return out;
}

int channel(uint32_t p, int shift) { return static_cast<int>((p >> shift) & 0xFF); }

// Pixels of the sprite whose colour is the replacement's (within one step).
int replacement_pixels(const std::vector<uint32_t>& got) {
    int n = 0;
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 256; ++x) {
            const uint32_t p = got[y * 256 + x];
            n += std::abs(channel(p, 16) - x) <= 1 && std::abs(channel(p, 8) - y) <= 1 &&
                 std::abs(channel(p, 0) - (x ^ y)) <= 1;
        }
    return n;
}

// Draws the sprite until it shows the replacement everywhere: the first
// draws may find the image still decoding and draw the texels (one of the
// sprite's two triangles may find it decoded already). `matching` counts the
// pixels that show it.
std::vector<uint32_t> draw_until_replaced(bool threaded,
                                          const std::function<int(const std::vector<uint32_t>&)>& matching =
                                              replacement_pixels) {
    std::vector<uint32_t> got;
    for (int i = 0; i < 400; ++i) {
        Scene::draw();
        got = read_sprite(threaded);
        if (matching(got) == 256 * 128) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return got;
}

int native_pixels(const Scene& s, const std::vector<uint32_t>& got) {
    int n = 0;
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 256; ++x) {
            const uint16_t c = s.native(x / 4, y / 4);
            const uint32_t p = got[y * 256 + x];
            n += channel(p, 16) == (c & 31) * 8 && channel(p, 8) == ((c >> 5) & 31) * 8 &&
                 channel(p, 0) == ((c >> 10) & 31) * 8;
        }
    return n;
}

class GlHdTexture : public ::testing::TestWithParam<bool> {
protected:
    kxtest::TempDir dir;
    Scene scene;
    void TearDown() override {
        hdtex_session_close();
        if (gl_threading_active()) gl_threading_teardown();
        gltest::close_gl_window();
    }
    // OpenGL at 4x, drawing area the whole VRAM; the render thread running
    // with the context handed to it when threaded.
    void start(bool threaded) {
        ASSERT_TRUE(gltest::open_gl_window(4)) << "no OpenGL 3.3 context under Xvfb";
        gpu_backend_select(1);
        gpu_reset(1);
        gp0({0xE3000000, 0xE4000000 | (511u << 10) | 1023u, 0xE5000000});
        if (threaded) {
            ASSERT_EQ(gl_threading_setup(2), 1);
            ineligible();
        }
    }
    void open(int replace) {
        char message[512] = "";
        ASSERT_EQ(hdtex_session_open((dir / "pack").string().c_str(), replace, 0, message, sizeof message), 1)
            << message;
        if (GetParam()) ineligible();  // the session's borrow goes back
    }
};

TEST_P(GlHdTexture, PackReplacesTheTextureAtFourTimes) {
    const bool threaded = GetParam();
    write_replacement(dir / "pack" / "replacements" / (scene.key_name() + ".png"));
    ASSERT_NO_FATAL_FAILURE(start(threaded));
    open(1);
    EXPECT_TRUE(gsync.hd_texture_mode);
    scene.upload();
    if (threaded) ineligible();  // the upload's borrow ("hd_upload") goes back
    std::vector<uint32_t> got = draw_until_replaced(threaded);
    if (threaded) {
        ASSERT_EQ(gl_context_borrowed(), 0);
        RenderThreadStats before{}, after{};
        render_thread_stats(&before);
        Scene::draw();
        render_thread_stats(&after);
        EXPECT_GT(after.records_committed, before.records_committed) << "the draw did not go through the ring";
        got = read_sprite(threaded);
    }
    EXPECT_EQ(replacement_pixels(got), 256 * 128);
    // A quad's triangles sample the replacement between texels too, not
    // once per native pixel.
    gp0({0x02000000u, xy(0, 0), xy(64, 32)});
    Scene::draw_quad();
    EXPECT_EQ(replacement_pixels(read_sprite(threaded)), 256 * 128);
    const GlHdCacheStats held = gl_hd_cache_stats();
    EXPECT_EQ(held.live, 1);
    EXPECT_EQ(held.bytes, 256u * 128u * 4u);
    EXPECT_GE(hdtex_session()->applied_draws, 1u);
    EXPECT_EQ(hdtex_session()->gl_uploads, 1u);

    // A state load replaces VRAM: the texels are drawn until the game
    // uploads its texture again.
    restage_vram_after_savestate();
    if (threaded) ineligible();
    EXPECT_EQ(gl_hd_cache_stats().live, 0);
    Scene::draw();
    EXPECT_EQ(native_pixels(scene, read_sprite(threaded)), 256 * 128);
    scene.upload();
    if (threaded) ineligible();
    EXPECT_EQ(replacement_pixels(draw_until_replaced(threaded)), 256 * 128);

    // Replacements off: the native texels, each a 4 x 4 block.
    open(0);
    Scene::draw();
    got = read_sprite(threaded);
    EXPECT_EQ(native_pixels(scene, got), 256 * 128);
    EXPECT_EQ(gl_hd_cache_stats().live, 0);
    hdtex_session_close();
    if (threaded) ineligible();
    EXPECT_FALSE(gsync.hd_texture_mode);
}

// Dumping through the renderer: the sprite's draw records its texture, the
// dump holds it as a PNG, and a pack made from that PNG replaces the
// texture when the same upload is drawn again.
TEST_P(GlHdTexture, DumpedTextureReplacesItselfThroughTheRenderer) {
    const bool threaded = GetParam();
    ASSERT_NO_FATAL_FAILURE(start(threaded));
    char message[512] = "";
    ASSERT_EQ(hdtex_session_open((dir / "dumping").string().c_str(), 0, 1, message, sizeof message), 1) << message;
    if (threaded) ineligible();
    EXPECT_TRUE(gsync.hd_texture_mode);
    scene.upload();
    if (threaded) ineligible();
    Scene::draw();
    read_sprite(threaded);  // every queued draw has run
    hd_set_dump(0);
    if (threaded) ineligible();
    std::vector<fs::path> dumped;
    for (const auto& e : fs::recursive_directory_iterator(dir / "dumping" / "dumps"))
        if (e.path().extension() == ".png") dumped.push_back(e.path());
    ASSERT_EQ(dumped.size(), 1u);

    fs::create_directories(dir / "pack" / "replacements");
    fs::copy_file(dumped[0], dir / "pack" / "replacements" / dumped[0].filename());
    open(1);
    scene.upload();
    if (threaded) ineligible();
    for (int i = 0; i < 400 && gl_hd_cache_stats().live == 0; ++i) {
        Scene::draw();
        read_sprite(threaded);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(gl_hd_cache_stats().live, 1);
    EXPECT_GE(hdtex_session()->applied_draws, 1u);
}

// An asset root through the renderer: its session switches HD texture mode
// on, its replacement for the upload's CRC pair is drawn at 4x, a state load
// registers the upload again from VRAM (no new upload needed), and a
// palette-index replacement draws each pixel with the palette entry its red
// channel names. Switching folders clears the renderer's cache.
TEST_P(GlHdTexture, AssetRootReplacementsIncludingPaletteIndexes) {
    const bool threaded = GetParam();
    const uint32_t texel_crc = hdtex_crc32_halfwords(scene.texels.data(), scene.texels.size());
    const uint32_t palette_crc = hdtex_crc32_palette(scene.vram.data(), scene.vram.size(), 0, kClutY, 0);
    char name[32];
    std::snprintf(name, sizeof name, "%08X-%08X.png", texel_crc, palette_crc);
    write_replacement(dir / "root" / "game-texture-replacements" / name);
    kxtest::write_text(dir / "root" / "Hashes.ini", "# none\n");
    // The index image: each native texel's palette index plus one.
    std::vector<uint8_t> index(256 * 128 * 4);
    auto native_index = [&](int u, int v) { return (scene.texels[v * 16 + u / 4] >> (4 * (u & 3))) & 15; };
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 256; ++x) {
            uint8_t* p = &index[(y * 256 + x) * 4];
            p[0] = static_cast<uint8_t>((native_index(x / 4, y / 4) + 1) & 15);
            p[3] = 255;
        }
    std::snprintf(name, sizeof name, "%08X-index.png", texel_crc);
    fs::create_directories(dir / "indexed" / "game-texture-replacements");
    kxtest::write_text(dir / "indexed" / "Hashes.ini", "# none\n");
    ASSERT_NE(stbi_write_png((dir / "indexed" / "game-texture-replacements" / name).string().c_str(), 256, 128, 4,
                             index.data(), 256 * 4),
              0);

    ASSERT_NO_FATAL_FAILURE(start(threaded));
    auto open_root = [&](const char* folder) {
        char message[512] = "";
        ASSERT_EQ(hdtex_session_open((dir / folder).string().c_str(), 1, 0, message, sizeof message), 1) << message;
        if (threaded) ineligible();
        ASSERT_NE(hdtex_session()->asset_root_set, nullptr);
    };
    ASSERT_NO_FATAL_FAILURE(open_root("root"));
    EXPECT_TRUE(gsync.hd_texture_mode);
    scene.upload();
    if (threaded) ineligible();
    EXPECT_EQ(replacement_pixels(draw_until_replaced(threaded)), 256 * 128);
    EXPECT_EQ(gl_hd_cache_stats().live, 1);

    // A state load: the cache goes, and the upload still in VRAM is tracked
    // again, so the replacement comes back without the game uploading.
    restage_vram_after_savestate();
    if (threaded) ineligible();
    EXPECT_EQ(gl_hd_cache_stats().live, 0);
    EXPECT_EQ(hdtex_tracker_count(hdtex_session()->asset_root_set), 1u);
    EXPECT_EQ(replacement_pixels(draw_until_replaced(threaded)), 256 * 128);

    // The palette-index root: every pixel takes the next palette entry.
    ASSERT_NO_FATAL_FAILURE(open_root("indexed"));
    EXPECT_EQ(gl_hd_cache_stats().live, 0);
    EXPECT_TRUE(gsync.hd_texture_mode);
    scene.upload();
    if (threaded) ineligible();
    auto shifted_pixels = [&](const std::vector<uint32_t>& got) {
        int n = 0;
        for (int y = 0; y < 128; ++y)
            for (int x = 0; x < 256; ++x) {
                const uint16_t c = scene.clut[(native_index(x / 4, y / 4) + 1) & 15];
                const uint32_t p = got[y * 256 + x];
                n += channel(p, 16) == (c & 31) * 8 && channel(p, 8) == ((c >> 5) & 31) * 8 &&
                     channel(p, 0) == ((c >> 10) & 31) * 8;
            }
        return n;
    };
    const std::vector<uint32_t> got = draw_until_replaced(threaded, shifted_pixels);
    EXPECT_EQ(shifted_pixels(got), 256 * 128);
    EXPECT_EQ(native_pixels(scene, got), 0);
    hdtex_session_close();
    if (threaded) ineligible();
    EXPECT_FALSE(gsync.hd_texture_mode);
    EXPECT_EQ(gl_hd_cache_stats().live, 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, GlHdTexture, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Threaded" : "Direct");
                         });

// Two replacements of 36 MiB under a 64 MiB budget: each upload evicts the
// other, and the triangles still queued with the evicted texture are drawn
// before it goes.
TEST(GlHdTextureCache, EvictionDrawsQueuedTrianglesFirst) {
    kxtest::TempDir dir;
    Scene a;
    Scene b;
    for (uint16_t& t : b.texels) t = static_cast<uint16_t>(t ^ 0x5A5A);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 16; ++x) b.vram[static_cast<size_t>(y) * 1024 + kPageX + x] = b.texels[y * 16 + x];
    auto solid = [&](const Scene& s, uint8_t r, uint8_t g) {
        std::vector<uint8_t> rgba(4096u * 2304u * 4u, 0);
        for (size_t i = 0; i < rgba.size(); i += 4) {
            rgba[i] = r;
            rgba[i + 1] = g;
            rgba[i + 3] = 255;
        }
        const fs::path path = dir / "pack" / "replacements" / (s.key_name() + ".png");
        fs::create_directories(path.parent_path());
        stbi_write_png_compression_level = 1;
        ASSERT_NE(stbi_write_png(path.string().c_str(), 4096, 2304, 4, rgba.data(), 4096 * 4), 0);
    };
    solid(a, 255, 0);
    solid(b, 0, 255);
    setenv("PSX_HD_GL_CACHE_MIB", "64", 1);
    ASSERT_TRUE(gltest::open_gl_window(1));
    gpu_backend_select(1);
    gpu_reset(1);
    gp0({0xE3000000, 0xE4000000 | (511u << 10) | 1023u, 0xE5000000});
    char message[512] = "";
    ASSERT_EQ(hdtex_session_open((dir / "pack").string().c_str(), 1, 0, message, sizeof message), 1) << message;
    // A at page 10 drawn at (0, 0), B at page 11 drawn at (64, 0).
    a.upload();
    gp0(upload_words(kPageX + 64, 0, 16, 32, b.texels));
    auto sprite = [](int page, int x) {
        gp0({0xE1000000u | uint32_t(page)});
        gp0({0x65000000u, xy(x, 0), (uint32_t(kClutY) << 6) << 16, 32u << 16 | 64u});
    };
    std::vector<uint32_t> got(128 * 32);
    auto colour_at = [&](int x) {
        int w = 0, h = 0;
        read_display_hires(0, 0, 128, 32, got.data(), static_cast<int>(got.size()), &w, &h);
        return got[16 * 128 + x] & 0xFFFFFF;
    };
    for (int i = 0; i < 2000 && hdtex_session()->gl_evictions == 0; ++i) {
        sprite(10, 0);   // queued with A's texture when B's upload needs the room
        sprite(11, 64);
        colour_at(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_GE(hdtex_session()->gl_evictions, 1u);
    EXPECT_EQ(gl_hd_cache_stats().live, 1);
    EXPECT_LE(gl_hd_cache_stats().bytes, 64u << 20);
    EXPECT_EQ(colour_at(10), 0xFF0000u);  // A's triangles drew with A's texture
    EXPECT_EQ(colour_at(74), 0x00FF00u);
    hdtex_session_close();
    gltest::close_gl_window();
    unsetenv("PSX_HD_GL_CACHE_MIB");
}

// What a replacement must be to become a texture: player packs decide its
// size, so nothing zero-sized, mis-strided or oversized reaches GL.
TEST(GlHdTextureCache, RefusesRecordsThatCannotBeTextures) {
    static const uint8_t pixels[16] = {};
    struct Case {
        const char* what;
        const uint8_t* pixels;
        uint32_t width, height, row_bytes, extent_u, extent_v;
        int max_size;
        uint64_t budget, bytes;
    } cases[] = {
        {"usable", pixels, 256, 128, 1024, 64, 32, 16384, 1ull << 30, 256 * 128 * 4},
        {"no pixels", nullptr, 256, 128, 1024, 64, 32, 16384, 1ull << 30, 0},
        {"zero width", pixels, 0, 128, 0, 64, 32, 16384, 1ull << 30, 0},
        {"zero height", pixels, 256, 0, 1024, 64, 32, 16384, 1ull << 30, 0},
        {"zero extent", pixels, 256, 128, 1024, 0, 32, 16384, 1ull << 30, 0},
        {"padded rows", pixels, 256, 128, 1028, 64, 32, 16384, 1ull << 30, 0},
        {"wider than the GPU", pixels, 16385, 1, 65540, 64, 32, 16384, 1ull << 40, 0},
        {"taller than the GPU", pixels, 1, 16385, 4, 64, 32, 16384, 1ull << 40, 0},
        {"no GPU limit known", pixels, 4, 4, 16, 4, 4, 0, 1ull << 30, 0},
        {"over the whole budget", pixels, 4096, 4096, 16384, 64, 32, 16384, 64ull << 20, 64ull << 20},
        {"over the whole budget by a row", pixels, 4096, 4097, 16384, 64, 32, 16384, 64ull << 20, 0},
        {"wrapping size", pixels, 0x40000000u, 2, 0, 64, 32, 1 << 30, ~0ull, 0},
    };
    for (const Case& c : cases) {
        HdComposeResult r{};
        r.pixels = c.pixels;
        r.width = c.width;
        r.height = c.height;
        r.row_bytes = c.row_bytes;
        r.extent_u = c.extent_u;
        r.extent_v = c.extent_v;
        r.kind = 2;
        EXPECT_EQ(gl_hd_record_bytes(r, c.max_size, c.budget), c.bytes) << c.what;
    }
}

// HD texture mode asked for during a CPU-to-VRAM transfer comes on when the
// transfer ends, not halfway through it.
TEST(GlHdTextureCache, ModeSwitchWaitsForTheUploadInProgress) {
    ASSERT_FALSE(gsync.hd_texture_mode);
    gl_hd_upload(1);
    set_hd_texture_mode(1);
    EXPECT_FALSE(gsync.hd_texture_mode);
    gl_hd_upload(0);
    EXPECT_TRUE(gsync.hd_texture_mode);
    set_hd_texture_mode(0);
    EXPECT_FALSE(gsync.hd_texture_mode);
}

TEST(GlHdTextureCache, BudgetComesFromTheEnvironmentWithinItsRange) {
    const struct {
        const char* value;
        uint64_t mib;
    } cases[] = {{nullptr, 2048}, {"10", 64}, {"64", 64}, {"65", 65}, {"100000", 16384}, {"4096", 4096},
                 {"-5", 64},      {"x", 64}};
    for (const auto& c : cases) {
        if (c.value) setenv("PSX_HD_GL_CACHE_MIB", c.value, 1);
        else unsetenv("PSX_HD_GL_CACHE_MIB");
        EXPECT_EQ(gl_hd_budget_from_env(), c.mib << 20) << (c.value ? c.value : "unset");
    }
    unsetenv("PSX_HD_GL_CACHE_MIB");
}

}  // namespace
