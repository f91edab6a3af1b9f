// Draws an open settings tree as a Dear ImGui window over the running game,
// and the tree's notice in a small window of its own.
#pragma once

struct LauncherTheme;
struct SettingsTree;

// Inside an ImGui frame; nothing without a tree or a current context.
void draw_runtime_ui(SettingsTree* tree);
void draw_runtime_toast(const SettingsTree* tree, const LauncherTheme* theme);
void draw_section_list(SettingsTree* tree, const LauncherTheme* theme, bool enter);
void draw_setting_row(SettingsTree* tree, const LauncherTheme* theme, bool touch);

// Layout decisions of one frame, kept apart from the drawing.
struct RuntimeOverlayLayout {
    float width, height;  // the window
    bool two_panes;
    float margin;
};
RuntimeOverlayLayout runtime_overlay_layout(float display_w, float display_h, bool touch);
// Counts the toast down by one presented frame of `seconds`.
void runtime_toast_tick(SettingsTree* tree, float seconds);
