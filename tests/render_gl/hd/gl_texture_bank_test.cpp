// Mod texture banks on the OpenGL renderer: a tagged triangle in a reserved
// packet region draws from its bank (with its trailer's vertices when it has
// one), a live-CLUT bank takes its colours from VRAM, freeing a bank drops
// its texture, and a renderer without banks leaves the triangle out. Sprites
// of the wide packet buffer name their bank in their trailer; netplay's
// CPU-authoritative mode takes banks only under a title profile with a
// loading plan; semi-transparent bank draws share a batch only while the
// mods' bank-blend batching is on.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/core_fixture.h"
#include "gpu/backend/backend.h"
#include "gpu/gpu_test_util.h"
#include "gpu/ports/gpu.h"
#include "gpu/record/gpu_probes.h"
#include "gte/widescreen/widescreen.h"
#include "modhost/gpu/texture_banks.h"
#include "render_gl/gl/context/gl_settings.h"
#include "render_gl/hd/texture_banks_gl.h"
#include "state/plugins/title_profile.h"
#include "tests/render_gl/display_env.h"

using namespace gputest;

namespace gl_bank_test {

constexpr uint32_t kBank = 0x0102;
constexpr int kBankPageX = 640;
constexpr uint32_t kBankPage15 = 10u | 2u << 7;   // 15-bit texels at (640, 0)
constexpr uint32_t kBankPage4 = 10u;              // 4-bit texels at (640, 0)
constexpr int kBankClutY = 480;

// Bank and VRAM hold different 15-bit pictures of the same page.
uint16_t bank_texel(int x, int y) { return c15((x * 3) & 31, (y * 5) & 31, 7); }
uint16_t vram_texel(int x, int y) { return c15(9, (x * 7) & 31, (y * 3) & 31); }

uint32_t float_word(float f) {
    uint32_t w;
    std::memcpy(&w, &f, sizeof w);
    return w;
}

// A 0xRRGGBB-style pixel of the display read-out as its 15-bit colour.
uint16_t to15(uint32_t p) {
    return c15(int((p >> 16) & 0xFF) / 8, int((p >> 8) & 0xFF) / 8, int(p & 0xFF) / 8);
}

class GlTextureBank : public CoreTest {
protected:
    uint32_t region = 0;
    std::vector<uint16_t> bank = std::vector<uint16_t>(1024 * 512);

    void SetUp() override {
        CoreTest::SetUp();
        ASSERT_TRUE(clear_texture_banks());
        for (int y = 0; y < 512; ++y)
            for (int x = 0; x < 1024; ++x) bank[size_t(y) * 1024 + x] = bank_texel(x - kBankPageX, y);
        ASSERT_TRUE(gltest::open_gl_window(1)) << "no OpenGL 3.3 context under Xvfb";
        gpu_backend_select(1);
        gpu_reset(1);
        gp0({0xE3000000, 0xE4000000 | (511u << 10) | 1023u, 0xE5000000});
        std::vector<uint16_t> page(64 * 64);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) page[size_t(y) * 64 + x] = vram_texel(x, y);
        gp0(upload_words(kBankPageX, 0, 64, 64, page));
        region = alloc_texture_bank_region(256, 4);
        ASSERT_NE(region, 0u);
    }
    void TearDown() override {
        gpu_set_next_source_addr(0xFFFFFFFFu);
        ws_set_packet_stream(0, 0);
        set_texture_bank_sampling(false);
        set_cpu_auth_dual(0);
        title_profile_clear();
        select_texture_bank(0);
        gltest::close_gl_window();
        clear_texture_banks();
        CoreTest::TearDown();
    }
    // The raw shaded textured triangle (0,0) (64,0) (0,64) mapping texel to
    // pixel, tagged with `tag`, as decoded from guest address `source`.
    static void tagged_triangle(uint32_t source, uint32_t tag, uint32_t page) {
        gpu_set_next_source_addr(source);
        const uint32_t lo = (tag & 0xFF) << 24, hi = (tag >> 8 & 0xFF) << 24;
        const uint32_t clut = uint32_t(kBankClutY) << 6;
        gp0({0x35808080u, xy(0, 0), clut << 16, lo | 0x808080u, xy(64, 0), page << 16 | 64u, hi | 0x808080u,
             xy(0, 64), 64u << 8});
        gpu_set_next_source_addr(0xFFFFFFFFu);
    }
    // The trailer at `source`: perspective factors 1 and the vertices moved
    // right by `dx` pixels.
    static void write_trailer(uint32_t source, float dx) {
        bus_write32(source + 36, 0x48545031u);
        for (int i = 0; i < 3; ++i) bus_write32(source + 40 + 4 * i, float_word(1.0f));
        const float v[6] = {dx, 0, dx + 64, 0, dx, 64};
        for (int i = 0; i < 6; ++i) bus_write32(source + 52 + 4 * i, float_word(v[i]));
    }
    static std::vector<uint32_t> read(int x, int y, int w, int h) {
        std::vector<uint32_t> out(size_t(w) * h);
        int ow = 0, oh = 0;
        EXPECT_EQ(read_display_hires(x, y, w, h, out.data(), int(out.size()), &ow, &oh), w * h);
        return out;
    }
    // Pixels of the triangle's inner part (x + y < 60) at x0 whose colour is
    // what `expected` gives for their texel.
    template <class F>
    static int matching(int x0, F expected) {
        const std::vector<uint32_t> got = read(x0, 0, 64, 64);
        int n = 0;
        for (int y = 0; y < 60; ++y)
            for (int x = 0; x < 60 - y; ++x) n += to15(got[size_t(y) * 64 + x]) == expected(x, y);
        return n;
    }
    static constexpr int kInner = 60 * 61 / 2;
};

TEST_F(GlTextureBank, TaggedTriangleDrawsFromItsBankOrNotAtAll) {
    struct Case {
        const char* name;
        bool upload;        // the bank has an image
        bool in_region;     // the packet lies in the reserved region
        int bank_pixels;    // pixels showing the bank
        int vram_pixels;    // pixels showing VRAM's texels
    };
    const Case cases[] = {
        {"bank", true, true, kInner, 0},
        {"outside the region: an ordinary triangle", true, false, 0, kInner},
        {"bank without an image: not drawn", false, true, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(clear_texture_banks());
        region = alloc_texture_bank_region(256, 4);
        if (c.upload) {
            ASSERT_TRUE(upload_texture_bank(kBank, 1024, 512, bank.data()));
        }
        gp0({0x02000000u, xy(0, 0), xy(64, 64)});   // black
        tagged_triangle(c.in_region ? region : 0x80001000u, kBank, kBankPage15);
        EXPECT_EQ(matching(0, bank_texel), c.bank_pixels);
        EXPECT_EQ(matching(0, vram_texel), c.vram_pixels);
        EXPECT_EQ(gl_bank_texture(), 0u);   // the default source is back
    }
}

TEST_F(GlTextureBank, TrailerGivesTheVertices) {
    ASSERT_TRUE(upload_texture_bank(kBank, 1024, 512, bank.data()));
    gp0({0x02000000u, xy(0, 0), xy(256, 64)});
    write_trailer(region, 100.0f);
    tagged_triangle(region, kBank, kBankPage15);
    EXPECT_EQ(matching(100, bank_texel), kInner);
    EXPECT_EQ(matching(0, bank_texel), 0);
}

TEST_F(GlTextureBank, LiveClutReadsColoursFromVram) {
    // 4-bit texels all index 1; the bank's CLUT gives it one colour, VRAM's
    // CLUT another.
    const uint16_t in_bank = c15(31, 0, 0), in_vram = c15(0, 31, 0);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 16; ++x) bank[size_t(y) * 1024 + kBankPageX + x] = 0x1111;
    bank[size_t(kBankClutY) * 1024 + 1] = in_bank;
    ASSERT_TRUE(upload_texture_bank(kBank, 1024, 512, bank.data()));
    gp0(upload_words(0, kBankClutY, 2, 1, {0, in_vram}));
    auto draw = [](int x) {
        gp0({0x2D000000u, xy(x, 0), uint32_t(kBankClutY) << 22, xy(x + 16, 0), kBankPage4 << 16 | 16u, xy(x, 16), 16u << 8,
             xy(x + 16, 16), 16u | 16u << 8});
    };
    ASSERT_EQ(select_texture_bank(kBank), 1);
    draw(0);
    ASSERT_EQ(select_texture_bank_live_clut(kBank), 1);
    draw(32);
    ASSERT_EQ(select_texture_bank(0), 1);
    const std::vector<uint32_t> got = read(0, 0, 64, 16);
    EXPECT_EQ(to15(got[8 * 64 + 8]), in_bank);
    EXPECT_EQ(to15(got[8 * 64 + 40]), in_vram);
}

TEST_F(GlTextureBank, FreeingABankDropsItsTexture) {
    ASSERT_TRUE(upload_texture_bank(kBank, 1024, 512, bank.data()));
    ASSERT_EQ(select_texture_bank(kBank), 1);
    const GLuint first = gl_bank_texture();
    ASSERT_NE(first, 0u);
    forget_texture_bank_range(65000, 1000);   // passes bank 65535: nothing
    EXPECT_EQ(gl_bank_texture(), first);
    ASSERT_TRUE(free_texture_banks(kBank, 1));
    EXPECT_EQ(gl_bank_texture(), 0u);   // deselected with it
    EXPECT_EQ(select_texture_bank(kBank), 0);   // no image any more

    // A new image under the same id is what the bank draws now.
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 1024; ++x) bank[size_t(y) * 1024 + x] = vram_texel(x - kBankPageX, y);
    ASSERT_TRUE(upload_texture_bank(kBank, 1024, 512, bank.data()));
    gp0(upload_words(kBankPageX, 0, 64, 64, std::vector<uint16_t>(64 * 64, 0)));
    gp0({0x02000000u, xy(0, 0), xy(64, 64)});
    tagged_triangle(region, kBank, kBankPage15);
    EXPECT_EQ(matching(0, vram_texel), kInner);
}

TEST_F(GlTextureBank, SelectionRules) {
    ASSERT_TRUE(upload_texture_bank(kBank, 1024, 512, bank.data()));
    EXPECT_EQ(select_texture_bank(0), 1);
    set_hd_texture_mode(1);
    EXPECT_EQ(select_texture_bank(kBank), 0);   // replacements and banks never mix
    EXPECT_EQ(select_texture_bank(0), 1);
    set_hd_texture_mode(0);
    ASSERT_EQ(select_texture_bank_live_clut(kBank), 1);
    EXPECT_TRUE(gl_bank_live_clut());
    set_hd_texture_mode(1);   // switching it on deselects the bank
    EXPECT_EQ(gl_bank_texture(), 0u);
    EXPECT_FALSE(gl_bank_live_clut());
    set_hd_texture_mode(0);
}

TEST_F(GlTextureBank, SoftwareRendererLeavesTaggedTrianglesOut) {
    ASSERT_TRUE(upload_texture_bank(kBank, 1024, 512, bank.data()));
    gltest::close_gl_window();   // the software renderer from here
    gp0({0x02000000u, xy(0, 0), xy(64, 64)});
    tagged_triangle(region, kBank, kBankPage15);
    EXPECT_EQ(vram_at(10, 10), 0);
    tagged_triangle(0x80001000u, kBank, kBankPage15);   // untagged: drawn
    EXPECT_EQ(vram_at(10, 10), vram_texel(10, 10));
}

// A netplay session keeps VRAM on the CPU side; every peer holds the banks
// only when the title's trusted profile with a loading plan governs it.
TEST_F(GlTextureBank, NetplayTakesBanksOnlyUnderATrustedLoadingPlan) {
    ASSERT_TRUE(upload_texture_bank(kBank, 1024, 512, bank.data()));
    EXPECT_TRUE(gpu_retained_banks_available());
    set_cpu_auth_dual(1);
    EXPECT_FALSE(gpu_retained_banks_available());
    EXPECT_EQ(select_texture_bank(kBank), 0);
    gp0({0x02000000u, xy(0, 0), xy(64, 64)});
    tagged_triangle(region, kBank, kBankPage15);
    EXPECT_EQ(matching(0, bank_texel), 0) << "not drawn without its bank";

    static const TitleNetplayProfile profile = {"title.loading", "Loading Title", 1, 1, 0, 0, nullptr, nullptr, 1,
                                                nullptr, nullptr, nullptr, nullptr, "pkg", "feature", "plugin"};
    ASSERT_TRUE(title_profile_register(&profile));
    // Before the session starts the profile governs nothing yet, but the
    // renderer can keep the banks it will need.
    EXPECT_TRUE(gpu_retained_banks_available());
    EXPECT_EQ(select_texture_bank(kBank), 0);
    title_profile_set_active(true);
    EXPECT_EQ(select_texture_bank(kBank), 1);
    ASSERT_EQ(select_texture_bank(0), 1);
    tagged_triangle(region, kBank, kBankPage15);
    EXPECT_EQ(matching(0, bank_texel), kInner);

    set_hd_texture_mode(1);
    EXPECT_FALSE(gpu_retained_banks_available()) << "replacements and banks never mix";
    set_hd_texture_mode(0);
    title_profile_clear();
    EXPECT_FALSE(gpu_retained_banks_available());
}

// A 16 x 16 sprite of the wide packet buffer: the high half of its trailer's
// parameter word names a bank (CLUTs from live VRAM), bit 31 of its marker
// mirrors it.
TEST_F(GlTextureBank, WideBufferSpriteTakesItsBankAndMirror) {
    ASSERT_TRUE(upload_texture_bank(kBank, 1024, 512, bank.data()));
    constexpr uint32_t kBuffer = 0x80100000u;   // one 32-byte record
    ws_set_packet_stream(kBuffer, 32);
    struct Case {
        const char* name;
        uint32_t bank;
        bool mirror;
        bool drawn_from_bank;
    };
    const Case cases[] = {
        {"bank", kBank, false, true},
        {"bank, mirrored", kBank, true, true},
        {"no bank: VRAM", 0, false, false},
        {"no bank, mirrored", 0, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gp0({0x02000000u, xy(0, 0), xy(64, 64)});
        gp0({0xE1000000u | kBankPage15});
        const uint32_t words[3] = {0x7D000000u, xy(8, 8), 0};   // raw textured 16 x 16 at (8, 8), uv (0, 0)
        for (int i = 0; i < 3; ++i) bus_write32(kBuffer + 4 + 4 * i, words[i]);
        bus_write32(kBuffer + 16, c.bank << 16);
        bus_write32(kBuffer + 28, 0x58364247u | (c.mirror ? 0x80000000u : 0));
        gpu_set_next_source_addr(kBuffer + 4);
        gp0({words[0], words[1], words[2]});
        gpu_set_next_source_addr(0xFFFFFFFFu);
        EXPECT_EQ(gl_bank_texture(), 0u);
        const std::vector<uint32_t> got = read(8, 8, 16, 16);
        int n = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                const int u = c.mirror ? 15 - x : x;
                n += to15(got[size_t(y) * 16 + x]) == (c.drawn_from_bank ? bank_texel(u, y) : vram_texel(u, y));
            }
        EXPECT_EQ(n, 256);
    }
    // 4-bit texels of index 1 whose colour the bank's CLUT and VRAM's CLUT
    // give differently: the sprite takes VRAM's.
    constexpr uint32_t kClutBank = 0x0304;
    const uint16_t in_bank = c15(31, 0, 0), in_vram = c15(0, 31, 0);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 4; ++x) bank[size_t(y) * 1024 + kBankPageX + x] = 0x1111;
    bank[size_t(kBankClutY) * 1024 + 1] = in_bank;
    ASSERT_TRUE(upload_texture_bank(kClutBank, 1024, 512, bank.data()));
    gp0(upload_words(0, kBankClutY, 2, 1, {0, in_vram}));
    gp0({0xE1000000u | kBankPage4});
    const uint32_t sprite[3] = {0x7D000000u, xy(8, 8), (uint32_t(kBankClutY) << 6) << 16};
    for (int i = 0; i < 3; ++i) bus_write32(kBuffer + 4 + 4 * i, sprite[i]);
    bus_write32(kBuffer + 16, kClutBank << 16);
    bus_write32(kBuffer + 28, 0x58364247u);
    gpu_set_next_source_addr(kBuffer + 4);
    gp0({sprite[0], sprite[1], sprite[2]});
    gpu_set_next_source_addr(0xFFFFFFFFu);
    EXPECT_EQ(to15(read(8, 8, 16, 16)[8 * 16 + 8]), in_vram);

    // Without the renderer's banks a bank sprite is left out.
    gltest::close_gl_window();
    gp0({0x02000000u, xy(0, 0), xy(64, 64)});
    gp0({0xE1000000u | kBankPage15});
    bus_write32(kBuffer + 16, kBank << 16);
    bus_write32(kBuffer + 28, 0x58364247u);
    gpu_set_next_source_addr(kBuffer + 4);
    gp0({0x7D000000u, xy(8, 8), 0});
    gpu_set_next_source_addr(0xFFFFFFFFu);
    EXPECT_EQ(vram_at(12, 12), 0);
}

// Semi-transparent triangles are drawn one batch each, except those from a
// bank while the mods' bank-blend batching is on (mask test off, mode 0, 1
// or 3); opaque ones batch and sample the bank either way. The picture is
// the same.
TEST_F(GlTextureBank, BankBlendBatchingSharesBatchesOnlyWhenSwitchedOn) {
    // The blend applies to texels with their STP bit set: a second bank of
    // the same picture with it.
    constexpr uint32_t kBlendBank = 0x0203;
    ASSERT_TRUE(upload_texture_bank(kBank, 1024, 512, bank.data()));
    for (uint16_t& p : bank) p |= 0x8000;
    ASSERT_TRUE(upload_texture_bank(kBlendBank, 1024, 512, bank.data()));
    // Two tagged triangles over one another, semi-transparent (mode 1,
    // additive, from the STP bank) or opaque.
    auto draw_pair = [&](bool semi) {
        const uint32_t tag = semi ? kBlendBank : kBank;
        const uint32_t lo = (tag & 0xFF) << 24, hi = (tag >> 8 & 0xFF) << 24;
        for (int i = 0; i < 2; ++i) {
            gpu_set_next_source_addr(region);
            gp0({(semi ? 0x37000000u : 0x35000000u) | 0x808080u, xy(0, 0), uint32_t(kBankClutY) << 22,
                 lo | 0x808080u, xy(64, 0), (kBankPage15 | 1u << 5) << 16 | 64u, hi | 0x808080u, xy(0, 64),
                 64u << 8});
            gpu_set_next_source_addr(0xFFFFFFFFu);
        }
    };
    struct Case {
        const char* name;
        bool switch_on;
        bool semi;
        uint64_t flushes;   // textured batches the pair took
    };
    const Case cases[] = {
        {"semi-transparent, batching off", false, true, 2},
        {"semi-transparent, batching on", true, true, 1},
        {"opaque, batching off", false, false, 1},
    };
    std::vector<uint32_t> pictures[2];
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set_texture_bank_sampling(c.switch_on);
        gp0({0x02000000u, xy(0, 0), xy(64, 64)});
        (void)read(0, 0, 1, 1);   // every earlier batch drawn
        uint64_t before[9], after[9];
        batch_diag(before);
        draw_pair(c.semi);
        const std::vector<uint32_t> got = read(0, 0, 64, 64);
        batch_diag(after);
        EXPECT_EQ(after[0] - before[0], c.flushes);
        if (c.semi) {
            pictures[c.switch_on] = got;
        } else {
            EXPECT_EQ(matching(0, bank_texel), kInner) << "opaque triangles draw from the bank";
        }
    }
    EXPECT_EQ(pictures[0], pictures[1]);
    // Each added the texel to black, the second once more.
    EXPECT_EQ(to15(pictures[1][3 * 64 + 3]) & 31, 2 * (bank_texel(3, 3) & 31));
}

}  // namespace gl_bank_test
