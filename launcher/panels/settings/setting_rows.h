// The settings rows' layout: a dim label on the left and its control flush
// with the right edge, never closer than space_md to the label; cycle
// buttons captioned with the current choice; value-choice combos.
#pragma once

#include <cstdint>

#include "launcher/model/setting_accessors.h"

struct LauncherModel;
struct LauncherTheme;

struct ValueChoice {
    int32_t value;
    const char* label;
};

// The width a control wants for its widest label: at least 150, plus the
// frame padding and, for combos, the arrow.
float setting_control_width(float widest_label, bool combo);
// The control's width fitted to the row after a label: what it wants, or
// the room left (never under 150) when that is less.
float fit_control_width(float wanted, float available, float label_width, float gap);
// Draws the label and moves the cursor to where a control of that width
// starts.
void draw_setting_row_label(const char* label, const LauncherTheme* theme, float control_width);
// A combo row over a table; returns the chosen value, or current.
int draw_value_choice_combo(const char* label, const LauncherTheme* theme, const char* id, const ValueChoice* table,
                            int count, int current);
// A cycle row: a button captioned with the current choice that advances
// the setting on a click; scope names the ID scope (may be null).
// `extra` widens the row for what follows the button on its line.
void draw_cycle_row(LauncherModel* model, const LauncherTheme* theme, const char* label, const char* scope,
                    ChoiceCycleFn cycle, ChoiceLabelFn caption, float extra = 0);
// The last item has been hovered for the normal delay (half a second).
bool item_hovered_delayed(bool also_disabled = false);
