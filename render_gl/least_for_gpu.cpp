// Least behaviour of the OpenGL renderer for the GPU: no CRT colour table
// can be built (the raw 5-to-8-bit expansion stays in force).
#include <cstring>

#include "gpu/neighbours.h"

bool parse_screen_model(const char* text, int* mode)
{
    static const char* const names[] = {"raw", "crt", "composite", "trinitron"};
    if (!text) return false;
    for (int i = 0; i < 4; ++i) {
        if (std::strcmp(text, names[i]) == 0) {
            if (mode) *mode = i;
            return true;
        }
    }
    return false;
}

CrtColorLut* build_crt_color_lut(CrtColorLutParams) { return nullptr; }
bool crt_color_lut_is_identity(const CrtColorLut*) { return true; }
void crt_color_lut_free(CrtColorLut*) {}
void crt_color_lut_lookup(const CrtColorLut*, uint16_t, uint8_t* r, uint8_t* g, uint8_t* b)
{
    *r = *g = *b = 0;
}
