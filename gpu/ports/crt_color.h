// The CRT colour model: every 15-bit console colour converted once into the
// sRGB colour a chosen kind of television would have shown, kept as a
// lookup table that the GPU's display read-out uses per pixel.
#pragma once

#include <cstdint>

// 32768 entries of red, green, blue, then one byte: 1 for the identity.
struct CrtColorLut;

struct CrtColorParams {
    int32_t model;    // 0 raw, 1 crt, 2 composite, 3 trinitron
    double strength;  // negative: the model's default
    int32_t gamut;    // 1 Display P3, otherwise sRGB
};

// "raw" 0, "crt" 1, "composite" 2, "trinitron" 3 (exact, lower case); false
// for any other text or null, the output unchanged.
bool parse_screen_model(const char* text, int* model);
// Null parameters or model 0 give the identity (plain widening); null when
// the table cannot be allocated.
CrtColorLut* build_crt_color_lut(const CrtColorParams* params);
bool crt_lut_is_identity(const CrtColorLut* lut);
void crt_lut_lookup(const CrtColorLut* lut, uint16_t colour, uint8_t* r, uint8_t* g, uint8_t* b);
void crt_lut_free(CrtColorLut* lut);
