// The dashboard's controller panel: per player, where the input comes from
// (nothing, the keyboard, or one gamepad), the pad type, and "Configure",
// which opens the controller configuration panel for that player.
#pragma once

struct LauncherModel;
struct LauncherTheme;

void draw_controller_panel(LauncherModel* m, const LauncherTheme* t);
// The items of the open input-source combo of player index p.
void draw_pad_source_items(LauncherModel* m, int p);
