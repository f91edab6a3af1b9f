// The launcher's settings panels, looked up by id when the main screen lays
// out a page, and the UI style built from the theme.
#pragma once

#include <cstdint>

struct LauncherModel;
struct LauncherTheme;

struct LauncherPanel {
    const char* id;
    int32_t page;    // 0 dashboard, 1 settings, 2 controller configuration
    int32_t column;  // 0, 1 or 2
    bool (*visible)(const LauncherModel* model);       // null: always
    void (*draw)(LauncherModel* model, const LauncherTheme* theme);  // null: not built yet, draws nothing
    const char* note;  // what the row stands for while its panel is not built
};

constexpr int kLauncherPanelCount = 12;

// Exact, case-sensitive match; null for an unknown or null id.
const LauncherPanel* find_launcher_panel(const char* id);
bool launcher_panel_visible(const LauncherPanel* row, const LauncherModel* model);
const LauncherPanel* launcher_panel_rows();
// Draws the row's panel (nothing when it is not built yet).
void draw_launcher_panel(const LauncherPanel* row, LauncherModel* model, const LauncherTheme* theme);

// The theme in use while the launcher runs (null otherwise).
extern const LauncherTheme* current_launcher_theme;
// Builds the UI style from the theme.
void apply_launcher_style(const LauncherTheme* theme);
