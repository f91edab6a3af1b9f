// The launcher's netplay screens: the mode choice, the sign-in page, the
// lobby browser with its footer, the room (lobby view) with its footer,
// and their dialogs. Reached only when the host offers a netplay table;
// without one the mode choice says online play is not available.
#pragma once

struct LauncherModel;
struct LauncherTheme;

// The player-name button of the netplay and netplay_mode headers.
void draw_player_name_button(LauncherModel* m, const LauncherTheme* t);
// The body of the netplay_mode, sign_in, netplay and lobby views, with the
// follow-up that moves between the browser and the room.
void draw_netplay_body(LauncherModel* m, const LauncherTheme* t);
// The footer of the netplay and lobby views.
void draw_netplay_footer(LauncherModel* m, const LauncherTheme* t);
void draw_netplay_dialogs(LauncherModel* m, const LauncherTheme* t);

// The online card's text of the mode choice and whether it is disabled.
const char* online_card_text(LauncherModel* m, bool* disabled, bool* still_checking);
// The automatch control's tooltip.
const char* automatch_tooltip(LauncherModel* m);
// The lobby list's name cell ("%s%s": name and the locked / link tag).
void lobby_row_name(const struct LobbyInfo& lobby, char* out, int size);
