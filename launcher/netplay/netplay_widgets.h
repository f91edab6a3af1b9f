// Drawing pieces shared by the netplay screens: the mode choice card, the
// glowing action button, country flags, read-only address fields, modal
// dialogs opened by a model flag, and colour helpers. Texts that come from
// the network are always drawn as plain text, never as a format.
#pragma once

#include <imgui.h>

#include <cstdint>

struct LauncherTheme;
struct LauncherColor;

ImVec4 np_color(const LauncherColor& c, float alpha = 1.0f);
// Plain text in a colour, optionally wrapped at width pixels from the cursor.
void np_text(const LauncherColor& c, const char* text, float wrap = 0.0f);
void np_wrapped(float width, const char* text);
// The last item has been hovered for the UI's usual tooltip delay.
bool np_hover_delayed(int flags = 0);
// A modal opened while flag is set; closes itself in the frame after the
// flag was cleared.
bool np_begin_dialog(const char* title, int32_t flag, float width = 0.0f);

// The large card of the mode choice; true on the frame it is clicked.
bool draw_choice_card(const LauncherTheme* theme, const char* id, const char* title, const char* text, int accent,
                      float width);
// The glowing action button (PLAY, hosting, automatch); a disabled one
// never reports a click.
bool draw_action_button(const char* id, const char* label, bool enabled, bool play_mark, ImVec2 size);
// A two-letter country code as a flag, or "[XY]" when no flag can be
// drawn; nothing for a code that is not two letters. Continues the line.
void draw_country_flag(const LauncherTheme* theme, const char* code);
void draw_readonly_field(const char* id, const char* text, const LauncherTheme* theme, float width = -1.0f);
struct LauncherModel;
// The player's own view size during netplay ("Your display"), when the
// host offers more than one.
void draw_display_size_choice(LauncherModel* m);
// Seconds on a monotonic clock: the netplay screens' timers outlive one
// launcher window (and its UI clock, which starts again at 0).
double np_now();
// The flag pair to draw, upper-cased; false when the code is not two letters.
bool country_letters(const char* code, char* first, char* second);
