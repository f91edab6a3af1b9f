// The CRT colour model's tables, at the values a television of each kind
// shows for black, white and a mid grey.
#include <gtest/gtest.h>

#include "gpu/ports/crt_color.h"

namespace {

struct Expect {
    int model;
    // Red sits in bits 0-4, green in 5-9 and blue in 10-14, so 16 in each field is the mid grey.
    uint16_t colour;
    int r, g, b;
};

TEST(CrtColor, ModelsGiveTheirBlackWhiteAndGrey) {
    const Expect cases[] = {
        {1, 0x0000, 13, 13, 13},    {1, 0x7FFF, 246, 246, 246}, {1, 16 | 16 << 5 | 16 << 10, 121, 121, 121},
        {2, 0x0000, 29, 29, 29},    {2, 0x7FFF, 244, 244, 244}, {3, 0x0000, 7, 7, 7},
        {3, 0x7FFF, 249, 249, 249}, {1, 0x8000, 13, 13, 13},  // the mask bit reads colour 0
    };
    for (const Expect& e : cases) {
        const CrtColorParams params{e.model, -1.0, 0};
        CrtColorLut* lut = build_crt_color_lut(&params);
        // ASSERT leaves the test on a null table, before any lookup uses it; the EXPECTs below
        // carry on after a mismatch, so the table is still freed.
        ASSERT_NE(lut, nullptr);
        EXPECT_FALSE(crt_lut_is_identity(lut));
        uint8_t r, g, b;
        crt_lut_lookup(lut, e.colour, &r, &g, &b);
        EXPECT_EQ(int(r), e.r) << "model " << e.model << " colour " << e.colour;
        EXPECT_EQ(int(g), e.g) << "model " << e.model << " colour " << e.colour;
        EXPECT_EQ(int(b), e.b) << "model " << e.model << " colour " << e.colour;
        crt_lut_free(lut);
    }
}

TEST(CrtColor, RawIsThePlainWidening) {
    CrtColorLut* lut = build_crt_color_lut(nullptr);
    ASSERT_NE(lut, nullptr);
    EXPECT_TRUE(crt_lut_is_identity(lut));
    uint8_t r, g, b;
    // Each 5-bit value c widens to c << 3 | c >> 2: 1 gives 8, 16 gives 128 + 4 = 132, and 31
    // gives 248 + 7 = 255.
    crt_lut_lookup(lut, 1 | 16 << 5 | 31 << 10, &r, &g, &b);
    EXPECT_EQ(int(r), 8);
    EXPECT_EQ(int(g), 132);
    EXPECT_EQ(int(b), 255);
    crt_lut_free(lut);
    // Null parameters build an identity table, but a null table does not count as one.
    EXPECT_FALSE(crt_lut_is_identity(nullptr));
}

TEST(CrtColor, ScreenModelNamesAreExact) {
    // Starts at a value other than 3, so the check below proves the parser wrote it.
    int model = 7;
    EXPECT_TRUE(parse_screen_model("trinitron", &model));
    EXPECT_EQ(model, 3);
    EXPECT_FALSE(parse_screen_model("CRT", &model));
    EXPECT_FALSE(parse_screen_model("tv", &model));
    EXPECT_FALSE(parse_screen_model(nullptr, &model));
    // Still 3: the rejected names and the null left the output untouched.
    EXPECT_EQ(model, 3);
}

}  // namespace
