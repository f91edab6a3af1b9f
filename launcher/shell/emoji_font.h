// The system's colour emoji font (found on first use), for emoji that the
// flag sheet does not draw.
#pragma once

#include <cstddef>

#include "launcher/shell/emoji.h"

bool emoji_font_available();
// Lets the font go; the next use looks for it again (fontconfig's
// settings read anew).
void emoji_font_close();
// The font's family name, or "none".
const char* emoji_font_name();
// Draws a whole emoji sequence (shaped as the font joins it) into an RGBA
// image `height` pixels high; false when the font is missing or does not
// know every part of the sequence.
bool emoji_font_draw(const char* text, size_t length, int height, EmojiBitmap* out);
