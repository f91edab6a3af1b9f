// A whole frame the way a game sends it: an ordering-table linked list in
// guest RAM walked word by word into GP0 (as DMA channel 2 does), a texture
// sent in block mode, and the display area read out through the display path.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "gpu/ports/gpu.h"
#include "gpu/gpu_test_util.h"

using namespace gputest;

namespace {

// Guest RAM with packets chained the way the GPU's linked-list DMA expects:
// a header word (word count << 24 | next address), then the packet words.
class DisplayList {
public:
    DisplayList() : ram_(0x20000 / 4, 0) {}

    void add(const std::vector<uint32_t>& words)
    {
        const uint32_t addr = next_;
        if (last_ != kNone) ram_[last_ / 4] = (ram_[last_ / 4] & 0xFF000000) | addr;
        ram_[addr / 4] = uint32_t(words.size()) << 24 | 0xFFFFFF;
        for (size_t i = 0; i < words.size(); ++i) ram_[addr / 4 + 1 + i] = words[i];
        last_ = addr;
        next_ = addr + 4 * uint32_t(words.size() + 1);
    }

    // Linked-list mode of DMA channel 2.
    void send() const
    {
        uint32_t addr = kStart;
        for (int guard = 0; guard < 0x40000; ++guard) {
            const uint32_t header = ram_[addr / 4];
            for (uint32_t i = 1; i <= header >> 24; ++i) {
                gpu_set_next_source_addr(addr + 4 * i);
                gpu_gp0_write(ram_[addr / 4 + i]);
            }
            if ((header & 0xFFFFFF) == 0xFFFFFF) return;
            addr = header & 0x1FFFFC;
        }
    }

private:
    static constexpr uint32_t kStart = 0x100;
    static constexpr uint32_t kNone = 0xFFFFFFFF;
    std::vector<uint32_t> ram_;
    uint32_t next_ = kStart;
    uint32_t last_ = kNone;
};

// Block mode of DMA channel 2: the words in order.
void send_block(const std::vector<uint32_t>& words, uint32_t addr)
{
    for (uint32_t w : words) {
        gpu_set_next_source_addr(addr);
        gpu_gp0_write(w);
        addr += 4;
    }
}

void display_320x240(bool depth24)
{
    gp1(0x00000000);
    gp1(0x05000000);                                   // display area at (0, 0)
    gp1(0x06000000 | 0x260u | (0x260u + 2560u) << 12);  // horizontal range
    gp1(0x07000000 | 16u | 256u << 10);                // 240 lines
    gp1(0x08000001 | (depth24 ? 0x10u : 0u));          // 320 wide
    gp1(0x03000000);                                   // display on
}

std::vector<uint32_t> read_display()
{
    DisplayGeometry g{};
    gpu_display_geometry(&g);
    std::vector<uint32_t> out(size_t(g.width) * g.visible_height);
    for (int y = 0; y < g.visible_height; ++y)
        for (int x = 0; x < g.width; ++x) out[size_t(y) * g.width + x] = gpu_display_pixel_argb(&g, x, y);
    return out;
}

TEST(Scene, LinkedListFrameReadsOutAsExpected)
{
    fresh_gpu();
    display_320x240(false);

    // An 8-bit 32 x 32 texture with a 256-entry palette, sent in block mode.
    std::vector<uint16_t> tex;
    for (int v = 0; v < 32; ++v)
        for (int u = 0; u < 32; u += 2) {
            auto idx = [&](int uu) { return ((uu / 4 + v / 4) & 1) ? 16 + (uu ^ v) % 200 : 0; };
            tex.push_back(uint16_t(idx(u) | idx(u + 1) << 8));
        }
    send_block(upload_words(640, 0, 16, 32, tex), 0x80000);
    std::vector<uint16_t> pal(256);
    for (int i = 0; i < 256; ++i) pal[i] = uint16_t(c15((i * 3) & 31, (i * 5) & 31, 31 - (i & 31)) | (i & 64 ? 0x8000 : 0));
    pal[0] = 0;
    send_block(upload_words(0, 480, 256, 1, pal), 0x90000);

    const uint16_t clut = uint16_t(0 | 480 << 6), page = uint16_t(10 | 1 << 7);
    DisplayList list;
    list.add({0xE1000000 | page | 1u << 10, 0xE2000000, 0xE3000000, 0xE4000000 | 239u << 10 | 319u,
              0xE5000000, 0xE6000000});
    list.add({0x02302010, xy(0, 0), xy(320, 240)});
    list.add({0x38402000, xy(0, 0), 0x38402000, xy(320, 0), 0x38FFA060, xy(0, 120), 0x38FFA060, xy(320, 120)});
    list.add({0x28206020, xy(0, 200), xy(320, 170), xy(0, 240), xy(320, 240)});
    // A fan of textured, semi-transparent triangles around the centre.
    for (int i = 0; i < 12; ++i) {
        const double a0 = i * 3.14159265 / 6, a1 = (i + 1) * 3.14159265 / 6;
        const int cx = 160, cy = 110;
        const int x1 = cx + int(std::lround(90 * std::cos(a0))), y1 = cy + int(std::lround(70 * std::sin(a0)));
        const int x2 = cx + int(std::lround(90 * std::cos(a1))), y2 = cy + int(std::lround(70 * std::sin(a1)));
        const uint32_t cmd = (i & 1 ? 0x26000000u : 0x24000000u) | 0x808080u;
        list.add({cmd, xy(cx, cy), uint32_t(16 | 16 << 8) | uint32_t(clut) << 16, xy(x1, y1),
                  uint32_t(31 | 0 << 8) | uint32_t(page | (i & 3) << 5) << 16, xy(x2, y2), uint32_t(31 | 31 << 8)});
    }
    list.add({0x34FF8080, xy(20, 20), uint32_t(0) | uint32_t(clut) << 16, 0x0080FF80, xy(80, 30),
              uint32_t(31) | uint32_t(page) << 16, 0x008080FF, xy(40, 90), uint32_t(31 << 8)});
    list.add({0x7C808080, xy(280, 20), 0 | uint32_t(clut) << 16});
    list.add({0x4AFFFFFF, xy(10, 230), xy(100, 150), xy(200, 220), xy(310, 140), 0x55555555});
    list.add({0xE3000000 | 20u << 10 | 240u, 0xE4000000 | 100u << 10 | 300u, 0xE5000000 | 240u | 20u << 11});
    list.add({0x3000FFFF, xy(0, 0), 0x00FF00FF, xy(60, 0), 0x00FFFF00, xy(30, 80)});
    list.send();

    EXPECT_EQ(gpu_state.gp0_state, kGp0Idle);
    EXPECT_EQ(read_display().size(), 320u * 240u);
    expect_golden_argb("display/dma_scene", read_display(), 320, 240);
}

TEST(Scene, TwentyFourBitDisplayReadsOutAsRgb)
{
    fresh_gpu();
    display_320x240(true);
    // A 24-bit picture (160 x 120 pixels = 240 halfwords a row), uploaded
    // the way movie frames are.
    std::vector<uint16_t> rows;
    for (int y = 0; y < 120; ++y) {
        std::vector<uint8_t> bytes;
        for (int x = 0; x < 160; ++x) {
            bytes.push_back(uint8_t(x * 255 / 159));
            bytes.push_back(uint8_t(y * 255 / 119));
            bytes.push_back(uint8_t(((x / 20 + y / 20) & 1) ? 220 : 40));
        }
        for (size_t i = 0; i < bytes.size(); i += 2) rows.push_back(uint16_t(bytes[i] | bytes[i + 1] << 8));
    }
    gp0(upload_words(0, 0, 240, 120, rows));
    DisplayGeometry g{};
    gpu_display_geometry(&g);
    ASSERT_EQ(g.is_24bit, 1);
    g.visible_height = g.frame_height = 120;
    std::vector<uint32_t> frame(160 * 120);
    EXPECT_EQ(gpu_display_rect_convert(&g, frame.data(), 160, 0), 120);
    EXPECT_EQ(frame[0], 0xFF000028u);
    EXPECT_EQ(frame[119 * 160 + 159], 0xFFFFFF28u);
    for (int x = 0; x < 160; ++x) ASSERT_EQ(frame[60 * 160 + x], gpu_display_pixel_argb(&g, x, 60)) << x;
    expect_golden_argb("display/display24", frame, 160, 120);
}

}  // namespace
