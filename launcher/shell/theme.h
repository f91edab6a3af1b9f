// The launcher's palette and metrics, one record per console family. The
// launcher window and the in-game menu renderers draw only in these colours.
#pragma once

#include <cstdint>

struct LauncherColor {
    float r, g, b, a;
};

struct LauncherTheme {
    LauncherColor bg, bg_alt, surface, surface_alt, control, control_hover, border, accent, accent_dim, on_accent,
        accent_alt, text, text_dim, ok, warn, focus, scanline;
    float space_xs, space_sm, space_md, space_lg;
    float radius_sm, radius_lg;
    float row_height;
    float font_size;
    float extra_metrics[2];
    float focus_ring_width;
    int32_t scanlines;
};

// Fills the theme for a system id ("psx" and the other families; the rest of
// the id past its first two or three letters is ignored). Null or empty: the
// default palette.
void launcher_theme_for_system(LauncherTheme* theme, const char* system_id);

// The palette's name for a system id ("psx", "gba", ..., "default").
const char* launcher_theme_name(const char* system_id);
