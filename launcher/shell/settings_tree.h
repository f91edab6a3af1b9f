// The settings tree: a small menu engine over a flat, caller-owned array of
// setting items. Items are grouped by their section path ("Graphics",
// "Graphics/Advanced", ...) into sections and folders; a two-level cursor
// (the section list, then the rows of one section) turns navigation codes into
// value changes and actions through the caller's callbacks. The tree stores no
// setting values of its own. Two renderers draw it: the text renderer here
// (into a 32-bit ARGB image) and the launcher's overlay.
#pragma once

#include <cstddef>
#include <cstdint>

// Item kinds; any other value behaves as an integer.
enum : uint32_t {
    kSettingsToggle = 0,
    kSettingsInteger = 1,
    kSettingsChoice = 2,
    kSettingsAction = 3,
    kSettingsText = 4,
};

// Navigation codes.
enum : int {
    kSettingsNavToggle = 0,
    kSettingsNavBack = 1,
    kSettingsNavUp = 2,
    kSettingsNavDown = 3,
    kSettingsNavLeft = 4,
    kSettingsNavRight = 5,
    kSettingsNavAccept = 6,
};

// One setting. Callers build arrays of these (static ones too): fixed layout.
struct SettingsItem {
    const char* id;       // key handed to the callbacks
    const char* section;  // "A/B/C"; null or empty: "Settings"
    const char* label;
    const char* help;  // may be null
    uint32_t kind;
    int32_t min;
    int32_t max;
    int32_t step;  // below 2 counts as 1
    const char* const* choices;
    size_t choice_count;  // 0: max - min + 1 values
    const int32_t* choice_values;  // null: choice i has value min + i
};

struct SettingsTreeConfig {
    const char* title;     // null: "Settings"
    const char* subtitle;  // kept by pointer: its owner may rewrite it at any time
    const SettingsItem* items;
    size_t item_count;
    void* user_data;
    int (*get)(void* user, const SettingsItem* item, int* value);  // 0: unavailable
    int (*set)(void* user, const SettingsItem* item, int new_value, int old_value);  // 0: refused
    int (*action)(void* user, const SettingsItem* item);  // nonzero: done
    int (*enabled)(void* user, const SettingsItem* item);  // 0 greys out; null: all enabled
    void (*changed)(void* user);
    void (*open_changed)(void* user, int open);
    int (*get_text)(void* user, const SettingsItem* item, char* buffer, size_t length);
    int (*set_text)(void* user, const SettingsItem* item, const char* text);
    const char* system_id;  // picks the renderers' palette
    const char* confirm_hint;
    const char* back_hint;
    uint32_t style_flags;  // bit 0: touch layout in the overlay
    uint32_t nav_flags;    // bit 0: the cursor skips disabled items
};

constexpr size_t kSettingsPathMax = 191;
constexpr int kSettingsDepthMax = 8;
constexpr size_t kSettingsToastSize = 48;
constexpr uint32_t kSettingsToastFrames = 180;
constexpr uint32_t kSettingsNoticeFrames = 90;  // "Saved" and "Done"

struct SettingsTree {
    SettingsTreeConfig config;
    char** sections;  // distinct first components of the well-formed paths
    size_t section_count;
    size_t current_section;
    size_t selection;
    int32_t open;
    int32_t focus;  // 0 the section list, 1 the rows of the current section
    char path[kSettingsPathMax + 1];  // folders inside the current section
    int32_t depth;
    size_t saved_selection[kSettingsDepthMax];
    uint32_t toast_frames;
    float toast_fraction;
    char toast[kSettingsToastSize];
    // Handed over by their builder and freed with the tree.
    SettingsItem* owned_items;
    const char** owned_view_labels;
    int32_t* owned_view_values;
    const char** confirm_texts;  // parallel to the items: non-null asks for a second press
    const SettingsItem* pending_confirm;
    int32_t editing;
    char edit[128];
    float dim;
    float opacity;
    char notice_title[96];
    char notice_body[320];
    // Whatever else the builder keeps alive for the tree's callbacks.
    void* owned_context;
    void (*free_context)(void* context);
};

struct SettingsRowInfo {
    const SettingsItem* item;  // null for a section or folder row
    char label[96];
    char value[96];
    int32_t enabled;
};

SettingsTree* settings_tree_create(const SettingsTreeConfig* config);
void settings_tree_destroy(SettingsTree* tree);
bool settings_tree_is_open(const SettingsTree* tree);
void settings_tree_open(SettingsTree* tree);
void settings_tree_close(SettingsTree* tree);
int settings_tree_navigate(SettingsTree* tree, int code, int pressed, int repeat);
void settings_tree_set_toast(SettingsTree* tree, const char* text);
int settings_tree_confirm(SettingsTree* tree, const SettingsItem* item, const char* text);
void settings_tree_select_section(SettingsTree* tree, size_t index);
int settings_tree_open_section(SettingsTree* tree, const char* name);
void settings_tree_reset_view(SettingsTree* tree);
size_t settings_tree_row_count(const SettingsTree* tree);
// Row `index` of the current view: its item, or the folder's name (not
// terminated) and length. Returns the view's row count; index SIZE_MAX counts.
size_t settings_tree_row(const SettingsTree* tree, size_t index, const SettingsItem** item, const char** folder,
                         size_t* folder_length);
const SettingsItem* settings_tree_row_at(const SettingsTree* tree, size_t index, char* buffer, size_t size);
int settings_tree_enter_folder(SettingsTree* tree, size_t row);
int settings_tree_leave_folder(SettingsTree* tree);
void settings_tree_breadcrumb(const SettingsTree* tree, char* buffer, size_t size);
size_t settings_tree_cursor_count(const SettingsTree* tree);
size_t settings_tree_cursor(const SettingsTree* tree);
int settings_tree_describe_row(const SettingsTree* tree, size_t index, SettingsRowInfo* info);
constexpr size_t kSettingsValueTextSize = 96;
void settings_tree_value_text(const SettingsTree* tree, const SettingsItem* item, char* buffer);
int settings_tree_item_enabled(const SettingsTree* tree, const SettingsItem* item);
int settings_tree_get_value(const SettingsTree* tree, const SettingsItem* item, int* value);
void settings_tree_get_text(const SettingsTree* tree, const SettingsItem* item, char* buffer, size_t length);
int settings_tree_set_text(SettingsTree* tree, const SettingsItem* item, const char* text);
int settings_tree_is_editing(const SettingsTree* tree);
void settings_tree_set_dim(SettingsTree* tree, float dim, float opacity);
void settings_tree_set_notice(SettingsTree* tree, const char* title, const char* body);
int settings_tree_has_notice(const SettingsTree* tree);
size_t settings_tree_section_item_count(const SettingsTree* tree, size_t section);
const SettingsItem* settings_tree_section_item(const SettingsTree* tree, size_t section, size_t n);

// Text-mode renderer: draws the open tree (or its notice) into a 32-bit ARGB
// image of width x height pixels, rows stride_bytes apart.
void settings_tree_draw_text(SettingsTree* tree, uint32_t* pixels, int width, int height, int stride_bytes);
void draw_text_notice(const SettingsTree* tree, uint32_t* pixels, int width, int height, int stride_bytes, int unit);
void fill_rect_outline(uint32_t* pixels, int width, int height, int stride_bytes, int x, int y, int w, int h,
                       int thickness, uint32_t color);
// Draws text in the 5 x 7 font at scale `unit`; stops before a glyph that would
// pass right_limit. Returns the x after the last glyph drawn.
int draw_glyph_text(uint32_t* pixels, int width, int height, int stride_bytes, int x, int y, int unit, uint32_t color,
                    const char* text, int right_limit);
