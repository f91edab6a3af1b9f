/*
 * Turns a free-form system id into a complete launcher colour theme. The id is first reduced to
 * one of ten fixed palette names by looking at its leading characters; that name then selects a
 * row in a constant table, whose colours are copied into the caller's theme together with metrics
 * that are the same for each system. Unknown, empty and null ids all end at the "default" palette,
 * so a lookup has no failure result. The only data shared between calls is constant, and no call
 * depends on an earlier one.
 */
#include "launcher/shell/theme.h"

#include <cctype>
#include <cstring>

namespace {

// One table row. The colours are stored by position rather than by name, so index i here has a
// meaning only through the field list in launcher_theme_for_system; both must be reordered
// together.
struct Palette {
    const char* name;
    LauncherColor colors[16];  // bg .. focus, in the record's order
    // Copied unchanged into the theme. It is 1 for "gen", "nes" and "default" and 0 for the
    // others.
    int32_t scanlines;
};

// Each name that launcher_theme_name can return needs a row here, spelled identically in lower
// case. "default" must stay last, because the lookup starts from the final row as its fallback.
// Give a new row all 16 colours: the compiler accepts a shorter list without an error. Entries 13
// and 14 (ok and warn) are the same in each palette, and entry 15 (focus) differs only in "cdi".
const Palette kPalettes[] = {
    {"psx",
     {{0.039f, 0.047f, 0.078f, 1.0f},
      {0.063f, 0.078f, 0.122f, 1.0f},
      {0.071f, 0.094f, 0.149f, 1.0f},
      {0.11f, 0.153f, 0.251f, 1.0f},
      {0.086f, 0.114f, 0.18f, 1.0f},
      {0.129f, 0.176f, 0.271f, 1.0f},
      {0.157f, 0.196f, 0.282f, 1.0f},
      {0.18f, 0.49f, 1.0f, 1.0f},
      {0.102f, 0.353f, 0.839f, 1.0f},
      {1.0f, 1.0f, 1.0f, 1.0f},
      {0.18f, 0.49f, 1.0f, 1.0f},
      {0.91f, 0.925f, 0.961f, 1.0f},
      {0.494f, 0.541f, 0.639f, 1.0f},
      {0.275f, 0.89f, 0.608f, 1.0f},
      {0.961f, 0.698f, 0.235f, 1.0f},
      {0.22f, 0.882f, 0.902f, 1.0f}},
     0},
    {"gba",
     {{0.047f, 0.043f, 0.09f, 1.0f},
      {0.082f, 0.075f, 0.145f, 1.0f},
      {0.094f, 0.086f, 0.165f, 1.0f},
      {0.145f, 0.133f, 0.247f, 1.0f},
      {0.118f, 0.11f, 0.2f, 1.0f},
      {0.161f, 0.149f, 0.271f, 1.0f},
      {0.204f, 0.188f, 0.325f, 1.0f},
      {0.463f, 0.427f, 0.945f, 1.0f},
      {0.325f, 0.29f, 0.741f, 1.0f},
      {1.0f, 1.0f, 1.0f, 1.0f},
      {0.463f, 0.427f, 0.945f, 1.0f},
      {0.922f, 0.918f, 0.957f, 1.0f},
      {0.525f, 0.51f, 0.647f, 1.0f},
      {0.275f, 0.89f, 0.608f, 1.0f},
      {0.961f, 0.698f, 0.235f, 1.0f},
      {0.22f, 0.882f, 0.902f, 1.0f}},
     0},
    {"gbc",
     {{0.055f, 0.039f, 0.063f, 1.0f},
      {0.09f, 0.063f, 0.102f, 1.0f},
      {0.102f, 0.071f, 0.114f, 1.0f},
      {0.157f, 0.106f, 0.176f, 1.0f},
      {0.129f, 0.09f, 0.145f, 1.0f},
      {0.18f, 0.125f, 0.204f, 1.0f},
      {0.235f, 0.161f, 0.263f, 1.0f},
      {0.859f, 0.239f, 0.616f, 1.0f},
      {0.643f, 0.157f, 0.451f, 1.0f},
      {1.0f, 1.0f, 1.0f, 1.0f},
      {0.604f, 0.361f, 1.0f, 1.0f},
      {0.937f, 0.918f, 0.945f, 1.0f},
      {0.596f, 0.541f, 0.62f, 1.0f},
      {0.275f, 0.89f, 0.608f, 1.0f},
      {0.961f, 0.698f, 0.235f, 1.0f},
      {0.22f, 0.882f, 0.902f, 1.0f}},
     0},
    {"gb",
     {{0.043f, 0.055f, 0.031f, 1.0f},
      {0.071f, 0.09f, 0.051f, 1.0f},
      {0.082f, 0.102f, 0.059f, 1.0f},
      {0.122f, 0.153f, 0.086f, 1.0f},
      {0.098f, 0.125f, 0.071f, 1.0f},
      {0.141f, 0.176f, 0.098f, 1.0f},
      {0.18f, 0.22f, 0.125f, 1.0f},
      {0.545f, 0.675f, 0.059f, 1.0f},
      {0.376f, 0.51f, 0.098f, 1.0f},
      {0.043f, 0.055f, 0.031f, 1.0f},
      {0.604f, 0.361f, 1.0f, 1.0f},
      {0.914f, 0.929f, 0.878f, 1.0f},
      {0.545f, 0.573f, 0.475f, 1.0f},
      {0.275f, 0.89f, 0.608f, 1.0f},
      {0.961f, 0.698f, 0.235f, 1.0f},
      {0.22f, 0.882f, 0.902f, 1.0f}},
     0},
    {"gen",
     {{0.035f, 0.047f, 0.075f, 1.0f},
      {0.059f, 0.082f, 0.129f, 1.0f},
      {0.067f, 0.094f, 0.149f, 1.0f},
      {0.106f, 0.153f, 0.235f, 1.0f},
      {0.082f, 0.114f, 0.176f, 1.0f},
      {0.122f, 0.173f, 0.263f, 1.0f},
      {0.149f, 0.204f, 0.298f, 1.0f},
      {0.09f, 0.635f, 0.902f, 1.0f},
      {0.055f, 0.451f, 0.702f, 1.0f},
      {1.0f, 1.0f, 1.0f, 1.0f},
      {0.09f, 0.635f, 0.902f, 1.0f},
      {0.914f, 0.929f, 0.961f, 1.0f},
      {0.498f, 0.545f, 0.643f, 1.0f},
      {0.275f, 0.89f, 0.608f, 1.0f},
      {0.961f, 0.698f, 0.235f, 1.0f},
      {0.22f, 0.882f, 0.902f, 1.0f}},
     1},
    {"nds",
     {{0.035f, 0.043f, 0.055f, 1.0f},
      {0.059f, 0.071f, 0.086f, 1.0f},
      {0.075f, 0.086f, 0.102f, 1.0f},
      {0.114f, 0.133f, 0.157f, 1.0f},
      {0.094f, 0.11f, 0.129f, 1.0f},
      {0.133f, 0.165f, 0.192f, 1.0f},
      {0.204f, 0.235f, 0.267f, 1.0f},
      {0.078f, 0.788f, 0.886f, 1.0f},
      {0.047f, 0.553f, 0.667f, 1.0f},
      {0.02f, 0.043f, 0.055f, 1.0f},
      {0.329f, 0.573f, 0.929f, 1.0f},
      {0.925f, 0.941f, 0.957f, 1.0f},
      {0.557f, 0.596f, 0.639f, 1.0f},
      {0.275f, 0.89f, 0.608f, 1.0f},
      {0.961f, 0.698f, 0.235f, 1.0f},
      {0.22f, 0.882f, 0.902f, 1.0f}},
     0},
    {"n64",
     {{0.075f, 0.078f, 0.086f, 1.0f},
      {0.106f, 0.11f, 0.122f, 1.0f},
      {0.098f, 0.102f, 0.114f, 1.0f},
      {0.145f, 0.153f, 0.169f, 1.0f},
      {0.125f, 0.129f, 0.145f, 1.0f},
      {0.176f, 0.184f, 0.204f, 1.0f},
      {0.204f, 0.212f, 0.235f, 1.0f},
      {0.878f, 0.227f, 0.184f, 1.0f},
      {0.686f, 0.145f, 0.114f, 1.0f},
      {1.0f, 1.0f, 1.0f, 1.0f},
      {0.204f, 0.451f, 0.878f, 1.0f},
      {0.929f, 0.933f, 0.945f, 1.0f},
      {0.541f, 0.557f, 0.596f, 1.0f},
      {0.275f, 0.89f, 0.608f, 1.0f},
      {0.961f, 0.698f, 0.235f, 1.0f},
      {0.22f, 0.882f, 0.902f, 1.0f}},
     0},
    {"nes",
     {{0.051f, 0.055f, 0.063f, 1.0f},
      {0.086f, 0.094f, 0.106f, 1.0f},
      {0.098f, 0.106f, 0.118f, 1.0f},
      {0.149f, 0.161f, 0.18f, 1.0f},
      {0.125f, 0.137f, 0.153f, 1.0f},
      {0.173f, 0.188f, 0.212f, 1.0f},
      {0.2f, 0.216f, 0.239f, 1.0f},
      {0.898f, 0.196f, 0.153f, 1.0f},
      {0.659f, 0.118f, 0.09f, 1.0f},
      {1.0f, 1.0f, 1.0f, 1.0f},
      {0.898f, 0.196f, 0.153f, 1.0f},
      {0.925f, 0.925f, 0.933f, 1.0f},
      {0.541f, 0.557f, 0.588f, 1.0f},
      {0.275f, 0.89f, 0.608f, 1.0f},
      {0.961f, 0.698f, 0.235f, 1.0f},
      {0.22f, 0.882f, 0.902f, 1.0f}},
     1},
    {"cdi",
     {{0.025f, 0.043f, 0.059f, 1.0f},
      {0.043f, 0.086f, 0.106f, 1.0f},
      {0.055f, 0.098f, 0.122f, 1.0f},
      {0.075f, 0.149f, 0.176f, 1.0f},
      {0.075f, 0.133f, 0.157f, 1.0f},
      {0.102f, 0.192f, 0.22f, 1.0f},
      {0.153f, 0.267f, 0.298f, 1.0f},
      {0.29f, 0.855f, 0.784f, 1.0f},
      {0.161f, 0.647f, 0.592f, 1.0f},
      {0.02f, 0.082f, 0.086f, 1.0f},
      {0.941f, 0.757f, 0.388f, 1.0f},
      {0.937f, 0.957f, 0.949f, 1.0f},
      {0.58f, 0.694f, 0.706f, 1.0f},
      {0.275f, 0.89f, 0.608f, 1.0f},
      {0.961f, 0.698f, 0.235f, 1.0f},
      {0.941f, 0.757f, 0.388f, 1.0f}},
     0},
    {"default",
     {{0.039f, 0.051f, 0.086f, 1.0f},
      {0.071f, 0.09f, 0.145f, 1.0f},
      {0.078f, 0.102f, 0.157f, 1.0f},
      {0.125f, 0.165f, 0.243f, 1.0f},
      {0.106f, 0.137f, 0.208f, 1.0f},
      {0.145f, 0.188f, 0.278f, 1.0f},
      {0.169f, 0.208f, 0.314f, 1.0f},
      {0.604f, 0.361f, 1.0f, 1.0f},
      {0.431f, 0.247f, 0.812f, 1.0f},
      {1.0f, 1.0f, 1.0f, 1.0f},
      {0.604f, 0.361f, 1.0f, 1.0f},
      {0.925f, 0.933f, 0.965f, 1.0f},
      {0.529f, 0.565f, 0.659f, 1.0f},
      {0.275f, 0.89f, 0.608f, 1.0f},
      {0.961f, 0.698f, 0.235f, 1.0f},
      {0.22f, 0.882f, 0.902f, 1.0f}},
     1},
};

// The cast to unsigned char matters: std::tolower has undefined behaviour for negative values
// other than EOF, which a plain char above 127 can produce.
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

}  // namespace

// Matches mostly by prefix and ignores case, so "PS2" gives "psx", "Genesis" gives "gen" and
// "nes-eu" gives "nes". Matching starts at the first character, which sends "snes" to "default".
// The result is a string literal: it is never null and the caller must not free it.
const char* launcher_theme_name(const char* id) {
    if (id == nullptr || id[0] == '\0') return "default";
    const char a = lower(id[0]);
    const char b = lower(id[1]);
    // A one-character id has its terminator at id[1], so id[2] would lie past the end of the
    // string. Using '\0' for c keeps the tests below valid for short ids.
    const char c = b != '\0' ? lower(id[2]) : '\0';
    switch (a) {
    case 'c':
        // The only exact match: "cdi" must end after three letters, so "cdi2" falls to "default".
        // Reading id[3] is within bounds because the && chain reaches it only when c is 'i'.
        return b == 'd' && c == 'i' && id[3] == '\0' ? "cdi" : "default";
    case 'p':
        return b == 's' ? "psx" : "default";
    case 'g':
        // The third letter decides first, and anything else after "gb" is plain "gb", including
        // "gb" itself and "gbx".
        if (b == 'b') {
            if (c == 'a') return "gba";
            if (c == 'c') return "gbc";
            return "gb";
        }
        return b == 'e' ? "gen" : "default";
    case 'n':
        if (b == 'd' && c == 's') return "nds";
        if (b == '6' && c == '4') return "n64";
        if (b == 'e' && c == 's') return "nes";
        return "default";
    default:
        return "default";
    }
}

// Does nothing for a null theme. A null or unrecognised system_id still fills the theme, using the
// default palette.
void launcher_theme_for_system(LauncherTheme* theme, const char* system_id) {
    if (theme == nullptr) return;
    const char* name = launcher_theme_name(system_id);
    // Starts at the last row so that p is valid even if no name matches.
    const Palette* p = &kPalettes[sizeof kPalettes / sizeof kPalettes[0] - 1];
    for (const Palette& candidate : kPalettes)
        if (std::strcmp(candidate.name, name) == 0) p = &candidate;
    // Lists the destinations in the same order as Palette::colors. For example, colors[7] goes to
    // accent, which for "psx" is {0.18, 0.49, 1.0, 1.0}. A swap here would compile and silently
    // exchange two colours in all palettes.
    LauncherColor* fields[16] = {&theme->bg,     &theme->bg_alt,        &theme->surface, &theme->surface_alt,
                                 &theme->control, &theme->control_hover, &theme->border,  &theme->accent,
                                 &theme->accent_dim, &theme->on_accent, &theme->accent_alt, &theme->text,
                                 &theme->text_dim,   &theme->ok,        &theme->warn,       &theme->focus};
    for (int i = 0; i < 16; i++) *fields[i] = p->colors[i];
    // Set for each system, even those whose scanlines value is 0.
    theme->scanline = {0.0f, 0.0f, 0.0f, 0.18f};
    theme->space_xs = 4;
    theme->space_sm = 8;
    theme->space_md = 16;
    theme->space_lg = 24;
    theme->radius_sm = 6;
    theme->radius_lg = 14;
    theme->row_height = 44;
    theme->font_size = 18;
    theme->extra_metrics[0] = 34;
    theme->extra_metrics[1] = 13;
    theme->focus_ring_width = 2.5f;
    theme->scanlines = p->scanlines;
}
