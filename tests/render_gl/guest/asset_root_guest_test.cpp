// The texture-upload guest (guest/programs/devices/tex_uploads.c) run by the
// interpreter with an asset-root pack open: its uploads, by DMA channel 2 and
// through the GP0 port, are tracked as they land in VRAM, so the lookup of a
// sampled page finds the PNG named by each upload's CRC pair and the OpenGL
// renderer draws it (read back at 2x). A key defined by two PNG files, an
// upload without a PNG for its palette and a sprite spanning two uploads get
// no replacement and draw their texels; a pixel drawn into an upload takes
// its replacement away until the game uploads the texture again. A saved
// state brings the replacement back when loaded, and the residency saved
// beside it is taken only while VRAM is what it was saved with. Directly
// and with the render thread running (the hooks then reach the tracker
// through the render ring).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <stb/stb_image_write.h>

#include "common/test_util.h"
#include "gpu/backend/backend.h"
#include "gpu/ports/gpu.h"
#include "hdtex/assetroot/asset_root.h"
#include "hdtex/session/session.h"
#include "host/display/state_renderer.h"
#include "render_gl/gl/context/gl_settings.h"
#include "render_gl/thread/gl_threaded.h"
#include "state/image/savestate.h"
#include "tests/render_gl/display_env.h"
#include "tests/render_gl/guest/tex_uploads_guest.h"
#include "tex_uploads.h"

namespace fs = std::filesystem;

namespace {

constexpr int kScale = 2;
constexpr int kSprites = TEX_COUNT + 1;  // the last one spans textures 0 and 1
constexpr int kSide = SPRITE_SIZE * kScale;
// The one colour of each replacement PNG (0xRRGGBB); texture 2's key has
// two files of different colours, texture 3 none for its palette.
constexpr uint32_t kRed = 0xFF0000u, kGreen = 0x00FF00u, kBlue = 0x0000FFu, kYellow = 0xFFFF00u;

std::vector<uint16_t> texture(unsigned k) {
    std::vector<uint16_t> out(TEX_W * TEX_H);
    for (unsigned y = 0; y < TEX_H; ++y)
        for (unsigned x = 0; x < TEX_W; ++x) out[y * TEX_W + x] = tex_texel(k, x, y);
    return out;
}

uint32_t texel_crc(unsigned k) {
    const std::vector<uint16_t> t = texture(k);
    return hdtex_crc32_halfwords(t.data(), t.size());
}

uint32_t palette_crc() {
    uint16_t clut[16];
    for (unsigned i = 0; i < 16; ++i) clut[i] = tex_clut(i);
    return hdtex_crc32_halfwords(clut, 16);
}

std::string pair_name(uint32_t texel, uint32_t palette, bool lower, const char* ext) {
    char name[40];
    std::snprintf(name, sizeof name, lower ? "%08x-%08x%s" : "%08X-%08X%s", texel, palette, ext);
    return name;
}

// A replacement of twice the texture's size in one colour.
void write_png(const fs::path& path, uint32_t rgb) {
    std::vector<uint8_t> rgba(size_t(kSide) * kSide * 4);
    for (size_t i = 0; i < rgba.size(); i += 4) {
        rgba[i] = uint8_t(rgb >> 16), rgba[i + 1] = uint8_t(rgb >> 8), rgba[i + 2] = uint8_t(rgb), rgba[i + 3] = 255;
    }
    ASSERT_NE(stbi_write_png(path.string().c_str(), kSide, kSide, 4, rgba.data(), kSide * 4), 0);
}

class GuestAssetRoot : public TexUploadsGuest, public ::testing::WithParamInterface<bool> {
protected:
    fs::path replacements;

    // The pack: texture 0's PNG (with a Hashes.ini value), texture 1's in
    // lower case, two files for texture 2's key, and for texture 3 only a
    // PNG of another palette; one PNG of an upload the game never makes.
    void write_root() {
        const fs::path root = dir / "root";
        replacements = root / "guest-texture-replacements";
        fs::create_directories(replacements);
        const uint32_t pal = palette_crc();
        kxtest::write_text(root / "Hashes.ini", "[textures]\n" + pair_name(texel_crc(0), pal, false, "") +
                                                    " = texture-zero\n");
        ASSERT_NO_FATAL_FAILURE(write_png(replacements / pair_name(texel_crc(0), pal, false, ".png"), kRed));
        ASSERT_NO_FATAL_FAILURE(write_png(replacements / pair_name(texel_crc(1), pal, true, ".png"), kGreen));
        ASSERT_NO_FATAL_FAILURE(write_png(replacements / pair_name(texel_crc(2), pal, false, ".png"), kBlue));
        ASSERT_NO_FATAL_FAILURE(write_png(replacements / pair_name(texel_crc(2), pal, true, ".PNG"), kYellow));
        ASSERT_NO_FATAL_FAILURE(write_png(replacements / pair_name(texel_crc(3), pal ^ 1u, false, ".png"), kBlue));
        ASSERT_NO_FATAL_FAILURE(write_png(replacements / pair_name(texel_crc(3) ^ 1u, pal, false, ".png"), kBlue));
    }

    void open() {
        ASSERT_NO_FATAL_FAILURE(write_root());
        ASSERT_TRUE(gltest::open_gl_window(kScale)) << "no OpenGL 3.3 context under Xvfb";
        gpu_reset(1);
        if (GetParam()) {
            ASSERT_EQ(gl_threading_setup(2), 1);
            ineligible();
        }
        char message[512] = "";
        ASSERT_EQ(hdtex_session_open((dir / "root").string().c_str(), 1, 0, message, sizeof message), 1) << message;
        ASSERT_NE(hdtex_session()->asset_root_set, nullptr);
        sync();
    }

    static std::vector<uint16_t> vram() {
        std::vector<uint16_t> out(1024 * 512);
        gpu_backend_vram_transfer_out(0, 0, 1024, 512, out.data());
        return out;
    }

    // The session's lookup of 4-bit texels [u0, u1] x [v0, v1] of the page.
    int lookup(int u0, int u1, int v0, int v1, AssetRootMatch* match = nullptr) {
        const std::vector<uint16_t> v = vram();
        return hdtex_asset_root_lookup_texpage(hdtex_session()->asset_root_set, TEX_PAGE, 0, CLUT_Y, u0, u1, v0, v1,
                                               v.data(), v.size(), match);
    }

    static std::vector<uint32_t> sprites() { return sprites_at(kScale); }

    // Pixels of sprite s that show `rgb`.
    static int showing(const std::vector<uint32_t>& got, int s, uint32_t rgb) {
        int n = 0;
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x) n += got[size_t(y) * kSprites * kSide + s * kSide + x] == rgb;
        return n;
    }

    // Pixels of sprite s that show the palette colour of their texel as
    // VRAM holds it.
    static int native(const std::vector<uint32_t>& got, const std::vector<uint16_t>& v, int s) {
        const int first_u = s < TEX_COUNT ? s * SPRITE_SIZE : SPAN_U;
        int n = 0;
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x) {
                const int u = first_u + x / kScale, t = y / kScale;
                const uint16_t halfword = v[size_t(t) * 1024 + TEX_X + u / 4];
                const uint16_t c = v[size_t(CLUT_Y) * 1024 + ((halfword >> (4 * (u & 3))) & 15)];
                const uint32_t rgb = uint32_t(c & 31) << 19 | uint32_t(c >> 5 & 31) << 11 | uint32_t(c >> 10 & 31) << 3;
                n += got[size_t(y) * kSprites * kSide + s * kSide + x] == rgb;
            }
        return n;
    }

    // Draws the sprites (step 1) until sprite s shows `rgb` everywhere: the
    // first draws may find its PNG still decoding.
    std::vector<uint32_t> draw_until(int s, uint32_t rgb) {
        std::vector<uint32_t> got = sprites();
        for (int i = 0; i < 400 && showing(got, s, rgb) != kSide * kSide; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            EXPECT_EQ(step(1), 0);
            got = sprites();
        }
        return got;
    }
};

TEST_P(GuestAssetRoot, UploadsFindTheirPngsAndAmbiguityOrMissesDrawTheTexels) {
    ASSERT_NO_FATAL_FAILURE(open());
    AssetRootStats stats;
    hdtex_asset_root_stats(hdtex_session()->asset_root_set, &stats);
    EXPECT_EQ(stats.png_files, 6u);
    EXPECT_EQ(stats.ambiguous_keys, 1u);
    EXPECT_EQ(stats.replacements, 4u);
    EXPECT_EQ(stats.ini_entries, 1u);

    ASSERT_EQ(step(0), 0);
    const std::vector<uint16_t> loaded = vram();
    for (unsigned k = 0; k < TEX_COUNT; ++k)
        for (unsigned y = 0; y < TEX_H; ++y)
            for (unsigned x = 0; x < TEX_W; ++x)
                ASSERT_EQ(loaded[y * 1024 + TEX_X + k * TEX_W + x], tex_texel(k, x, y)) << "texture " << k;
    EXPECT_EQ(hdtex_tracker_count(hdtex_session()->asset_root_set), size_t(TEX_COUNT + 1)) << "and the palette";

    // Texture 0 (DMA) and 1 (GP0 port) each find their own file.
    const uint32_t pal = palette_crc();
    AssetRootMatch m;
    ASSERT_EQ(lookup(0, 63, 0, 63, &m), 1);
    EXPECT_EQ(m.texel_crc, texel_crc(0));
    EXPECT_EQ(m.palette_crc, pal);
    EXPECT_EQ(fs::path(m.path), replacements / pair_name(texel_crc(0), pal, false, ".png"));
    EXPECT_STREQ(m.ini_value, "texture-zero");
    EXPECT_EQ(m.upload_width, TEX_W);
    EXPECT_EQ(m.upload_height, TEX_H);
    EXPECT_EQ(m.offset_x, 0);
    EXPECT_EQ(m.offset_y, 0);
    const uint64_t first_serial = m.serial;
    ASSERT_EQ(lookup(8, 63, 4, 63, &m), 1);
    EXPECT_EQ(m.offset_x, 2) << "u 8 is the third halfword of the row";
    EXPECT_EQ(m.offset_y, 4);
    ASSERT_EQ(lookup(64, 127, 0, 63, &m), 1);
    EXPECT_EQ(fs::path(m.path), replacements / pair_name(texel_crc(1), pal, true, ".png"));
    EXPECT_STREQ(m.ini_value, "");
    // Two files for texture 2's key; none for texture 3 with this palette;
    // a sample over two uploads is covered by neither.
    EXPECT_EQ(lookup(128, 191, 0, 63, &m), 2);
    EXPECT_EQ(m.path, nullptr);
    EXPECT_EQ(lookup(192, 255, 0, 63), 0);
    EXPECT_EQ(lookup(SPAN_U, SPAN_U + 63, 0, 63), 0);

    std::vector<uint32_t> got = draw_until(0, kRed);
    EXPECT_EQ(showing(got, 0, kRed), kSide * kSide);
    got = draw_until(1, kGreen);
    EXPECT_EQ(showing(got, 0, kRed), kSide * kSide);
    EXPECT_EQ(showing(got, 1, kGreen), kSide * kSide);
    for (int s = 2; s < kSprites; ++s) {
        EXPECT_EQ(native(got, loaded, s), kSide * kSide) << "sprite " << s;
        for (uint32_t rgb : {kRed, kGreen, kBlue, kYellow}) EXPECT_EQ(showing(got, s, rgb), 0) << "sprite " << s;
    }
    HdTextureDiagnostics diag{};
    hd_diag(&diag);
    EXPECT_GT(diag.matched_draws, 0u);

    // One pixel drawn into texture 0: a sample over it is no longer the
    // upload's, one beside it still is; the sprite draws its texels.
    ASSERT_EQ(step(2), 0);
    const std::vector<uint16_t> dotted = vram();
    EXPECT_NE(dotted[size_t(DOT_Y) * 1024 + DOT_X], loaded[size_t(DOT_Y) * 1024 + DOT_X]);
    EXPECT_EQ(lookup(0, 63, 0, 63), 0);
    EXPECT_EQ(lookup(0, 63, DOT_Y + 1, 63, &m), 1);
    EXPECT_EQ(m.offset_y, DOT_Y + 1);
    got = sprites();
    EXPECT_EQ(native(got, dotted, 0), kSide * kSide);
    EXPECT_EQ(showing(got, 1, kGreen), kSide * kSide);

    // Uploaded again, texture 0 is a new upload with its PNG back.
    ASSERT_EQ(step(3), 0);
    ASSERT_EQ(lookup(0, 63, 0, 63, &m), 1);
    EXPECT_GT(m.serial, first_serial);
    EXPECT_EQ(fs::path(m.path), replacements / pair_name(texel_crc(0), pal, false, ".png"));
    got = draw_until(0, kRed);
    EXPECT_EQ(showing(got, 0, kRed), kSide * kSide);
    EXPECT_EQ(native(got, vram(), 2), kSide * kSide);
    EXPECT_EQ(gl_threading_active(), GetParam());
}

TEST_P(GuestAssetRoot, ReplacementsComeBackWithALoadedState) {
    ASSERT_NO_FATAL_FAILURE(open());
    host_attach_state_renderer(true);
    ASSERT_EQ(step(0), 0);
    std::vector<uint32_t> got = draw_until(0, kRed);
    ASSERT_EQ(showing(got, 0, kRed), kSide * kSide);
    uint8_t* state = nullptr;
    size_t state_size = 0;
    ASSERT_TRUE(savestate_write_buffer(&cpu, 0, entry, &state, &state_size)) << savestate_last_error();
    const std::vector<uint8_t> image(state, state + state_size);
    std::free(state);
    uint8_t* side = nullptr;
    size_t side_size = 0;
    ASSERT_EQ(hdtex_residency_save(&side, &side_size), 1);
    const std::vector<uint8_t> residency(side, side + side_size);
    std::free(side);

    // The dot takes texture 0's replacement away; its residency no longer
    // fits this VRAM.
    ASSERT_EQ(step(2), 0);
    got = sprites();
    EXPECT_EQ(showing(got, 0, kRed), 0);
    EXPECT_EQ(hdtex_residency_restore(residency.data(), residency.size()), 0);

    // The state without the dot: the upload is known again without the game
    // making it, and the residency saved with it fits.
    ASSERT_TRUE(savestate_load_image(image.data(), image.size(), 0, entry, &cpu)) << savestate_last_error();
    restage_after_state_load();
    sync();
    EXPECT_EQ(hdtex_residency_restore(residency.data(), residency.size()), 1);
    ASSERT_EQ(step(1), 0);
    got = draw_until(0, kRed);
    EXPECT_EQ(showing(got, 0, kRed), kSide * kSide);
    EXPECT_EQ(showing(got, 1, kGreen), kSide * kSide);
    host_attach_state_renderer(false);
}

INSTANTIATE_TEST_SUITE_P(Modes, GuestAssetRoot, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Threaded" : "Direct");
                         });

}  // namespace
