// The dashboard's controller panel: per player, where the input comes from
// (nothing, the keyboard, or one gamepad), the pad type, and "Configure",
// which opens the controller configuration panel for that player.
#pragma once

#include <cstddef>

struct LauncherModel;
struct LauncherTheme;

void draw_controller_panel(LauncherModel* m, const LauncherTheme* t);
// The items of the open input-source combo of player index p.
void draw_pad_source_items(LauncherModel* m, int p);
// The heading of player index p's card: "PLAYER n", or for player 1 while
// netplay is offered "PLAYER n / NETPLAY" with this machine's seat.
void controller_card_heading(const LauncherModel* m, int p, char* out, size_t size);
