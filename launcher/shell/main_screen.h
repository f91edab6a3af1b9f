// The launcher's main screen: one borderless window over the backdrop with
// the header (brand, title, wordmark or system line, version, navigation or
// the lobby's mods), the body of the current view, the footer with PLAY and
// the modal dialogs.
#pragma once

#include <cstddef>

struct LauncherModel;
struct LauncherTheme;

void draw_launcher(LauncherModel* model, const LauncherTheme* theme, float window_width);

// Layout values the main screen publishes each frame for the panels it hosts.
extern float dashboard_body_height;
extern bool game_column_alone;
extern bool save_panel_compact;
extern bool settings_two_columns;

// The layout arithmetic, apart from drawing so that it can be checked alone.
// The dashboard lays its panels out in one column below this width.
constexpr float kDashboardTwoColumnWidth = 820.0f;
bool dashboard_two_columns(float window_width);
// The brand picture's drawn size for a texture of w x h pixels, with or
// without a profile brand image named.
void brand_box(int texture_width, int texture_height, bool profile_brand, float* out_w, float* out_h);
// x of the first of n header buttons (110 wide, 6 apart) right-aligned at
// right_edge.
float header_buttons_x(float right_edge, int n);
// The wordmark's drawn size for a texture of w x h pixels: fitted into
// 240 x 20 keeping its aspect ratio (the whole box without a size).
void wordmark_box(int texture_width, int texture_height, float* out_w, float* out_h);
// The lobby view's header line: "LOBBY" without a mod catalog, else the
// mods the match runs with ("Mods: vanilla match", "Mods: <first>",
// "Mods: <first> +<n> more"), counting the features that are on and ready.
void lobby_mods_summary(const LauncherModel* model, char* out, size_t size);
// The settings view's two columns: whether they fit the available width.
bool settings_columns_fit(float available_width, float gap, float label_width);

// The assist tools page: the convenience mode, the fast-forward speed and
// the host's shortcut table.
void draw_assist_tools_page(LauncherModel* model, const LauncherTheme* theme);
// The host shortcut table: one row per shortcut with its key and (when the
// controller column is shown) its pad code, each a button that starts a
// capture; the notes under it.
struct ShortcutTableStyle {
    const char* id;
    const char* key_capture;  // a capturing key button's text
    const char* pad_capture;
    float button_width;  // 0: the columns stretch and the buttons fill them
};
extern const ShortcutTableStyle kAssistPageTable;
extern const ShortcutTableStyle kControllerPageTable;
void draw_shortcut_table(LauncherModel* model, const LauncherTheme* theme, const ShortcutTableStyle& style);
// The controller column of the shortcut table is shown.
bool assist_controller_column(const LauncherModel* model);
// The text of a gamepad code: a button's name, an axis direction, a chord
// of buttons joined by " + ", or "(unbound)".
void pad_binding_text(int code, char* buffer, int size);
// The shortcut's pad cell as the table shows it ("select + " before a
// single button or axis on the PlayStation).
void assist_pad_cell_text(const LauncherModel* model, int code, char* buffer, int size);
// The tooltip over a disabled PLAY.
void disabled_play_reason(const LauncherModel* model, char* buffer, int size);
