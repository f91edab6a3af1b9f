// The launcher's panels: the registry's draw functions and visibility
// tests, and the pieces the main screen and the setup flow call.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct LauncherModel;
struct LauncherTheme;

// Dashboard.
void draw_game_panel(LauncherModel* model, const LauncherTheme* theme);
void cover_gallery_reset();
// The verdict line, the disc combo of a multi-disc set and the checklist
// of what the disc identification found, width pixels wide.
void draw_disc_selection(LauncherModel* model, const LauncherTheme* theme, float width);

// The name other players see online, where the host offers it.
void draw_identity_panel(LauncherModel* model, const LauncherTheme* theme);
bool identity_panel_visible(const LauncherModel* model);

// The Transfer Pak of players whose pads take one: the dashboard's panel of
// every player's pak, one player's pak row, its body and the pak-kind
// combo.
void draw_tpak_panel(LauncherModel* model, const LauncherTheme* theme);
bool tpak_panel_visible(const LauncherModel* model);
void draw_tpak_row(LauncherModel* model, const LauncherTheme* theme, int player, float width);
void pak_body_transfer(LauncherModel* model, const LauncherTheme* theme, int player);
void draw_pak_kind_combo(LauncherModel* model, int player, float width);
// "Remove": the cartridge and its save go, the pak stays inserted.
void tpak_remove_cartridge(LauncherModel* model, int player);
// The record's texts as the panel shows them (empty without a valid record).
struct AccessoryTexts {
    std::string title, detail, id;
    int state = 0;
};
AccessoryTexts accessory_texts(const LauncherModel* model, int player);

// The memory-card cells of the save panel.
void draw_save_panel(LauncherModel* model, const LauncherTheme* theme);
bool save_panel_visible(const LauncherModel* model);
// Used blocks of a card: the set bits among bits 0..14 of its mask.
int card_blocks_used_count(uint16_t mask);
// Card cells across the panel: each min(available, 300) wide, as many per
// row as fit with spacing between them, at least 1 and at most the cells.
int memcard_columns(float available, float spacing, int cells, float* cell_width);

// The solar sensor of consoles that have one.
void draw_solar_panel(LauncherModel* model, const LauncherTheme* theme);
bool solar_panel_visible(const LauncherModel* model);

// Settings page.
void draw_video_panel(LauncherModel* model, const LauncherTheme* theme);
void draw_audio_panel(LauncherModel* model, const LauncherTheme* theme);
void draw_input_panel(LauncherModel* model, const LauncherTheme* theme);
void draw_system_panel(LauncherModel* model, const LauncherTheme* theme);
void draw_hotkeys_panel(LauncherModel* model, const LauncherTheme* theme);
bool input_panel_visible(const LauncherModel* model);
bool system_panel_visible(const LauncherModel* model);
void draw_display_controls(LauncherModel* model, const LauncherTheme* theme);
bool display_controls_available(const LauncherModel* model);
void draw_audio_controls(LauncherModel* model, const LauncherTheme* theme);

// The shader row and its preset catalogue (the post-processing presets, .pfx, under
// assets/shaders, hidden and "_" folders left out, sorted by name).
struct ShaderPreset {
    std::string name;  // crt/royale_v2-fast.pfx: "Crt Royale V2 Fast"
    std::string path;
};
void draw_shader_row(LauncherModel* model, const LauncherTheme* theme);
const std::vector<ShaderPreset>& refresh_shader_presets();
const std::vector<ShaderPreset>& refresh_shader_presets_in(const std::filesystem::path& folder);
bool shader_preset_matches(const ShaderPreset& entry, const char* stored);
std::string shader_display_name(const std::string& relative_without_extension);

// The first-run setup: the wizard (every frame from the main screen), its
// build tools page, and the BIOS picker.
void draw_setup_wizard_modal(LauncherModel* model, const LauncherTheme* theme);
void draw_build_tools_page(LauncherModel* model, const LauncherTheme* theme);
void request_bios_picker(LauncherModel* model, const char* title, bool embedded);

// The cover pictures of a disc serial: the regular files of root/serial
// whose lower-cased extension is .png, .jpg, .jpeg or .tga, at most 32 MiB
// each, in display order (front cover, back cover, disc label, the rest;
// by path within each). Empty for a serial that is empty, longer than 64
// characters, starts with "." or holds anything but letters, digits, ".",
// "-" and "_".
std::vector<std::string> list_cover_images(const std::string& root, const std::string& serial);
// The folder "artwork" in a base folder.
std::string artwork_root_for(const std::string& base);
// 0 front, 1 back, 2 disc, 3 other (by the file name, any case).
int artwork_rank(const std::string& path);
bool artwork_before(const std::string& a, const std::string& b);
// The gallery's pixel budget over all its pictures together.
constexpr uint64_t kCoverPixelBudget = 33554432;
// Counts a w x h picture against the budget: false (total unchanged) when
// it would pass it.
bool cover_budget_admit(uint64_t* total, int width, int height);
