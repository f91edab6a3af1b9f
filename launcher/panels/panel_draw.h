// Small drawing and request routines the launcher's panels share: the
// letter-spaced section heading, the check mark and cross, text shortened
// from the left, the fitted artwork picture with its placeholder, and a
// one-call way to ask the player for a file.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "launcher/pickers/picker_request.h"

struct LauncherModel;
struct LauncherTheme;
struct LauncherTexture;

// A heading such as "SYSTEM": an accent bar, then the letters spaced apart.
void draw_section_header(const char* text);
// A check mark (ok colour) when the flag is set, else a cross (warn), one
// font size square.
void draw_check_mark(bool flag, const LauncherTheme* theme);
// The text as it fits max_width: unchanged when it fits, else "…" followed
// by the longest tail of whole UTF-8 characters that fits, or "…" alone.
const char* ellipsize_left(const char* text, char* out, size_t size, float max_width);
// The same rule over any text measure (the panels pass the UI font's).
std::string ellipsize_left_measured(const char* text, float max_width,
                                    const std::function<float(const char*)>& width);
// The size a w x h picture is drawn at in a box of box_w x box_h: box_h
// high, or box_w wide when that is narrower.
void fit_picture(int w, int h, float box_w, float box_h, float* out_w, float* out_h);
// The picture fitted into the box and centred on the cursor line, or the
// placeholder cartridge card when the record has no texture.
void draw_cover_image(const LauncherTexture& texture, float box_height, float box_width);

// A bordered region that grows with its content: the width the page gave
// (the pushed item width) or the full row. Content inside sees the region's
// inner width as its available width. Always pair with the end call.
void begin_growing_region(const char* id);
void end_growing_region();

// A copy of a path text with every "\\" turned into "/" (empty for null),
// for looking up the launcher's assets.
std::string normalize_path_text(const char* text);

// The theme the panels read when none is passed.
const LauncherTheme* panel_theme();

// One request for a file or folder (mode 0 open, 1 save, 2 folder),
// completed with the chosen path or null.
using PickDone = std::function<void(const char* path)>;
using PanelPick = PickerRequest;
// Hands the request to the launcher's file picker.
void dispatch_panel_pick(LauncherModel* model, PanelPick&& request);
// Asks for one existing file (open mode, no start path, not embedded).
void request_file_picker(LauncherModel* model, const char* title, std::vector<std::string> patterns,
                         const char* filter_label, PickDone done);
// The content picker's patterns and label: the host's when it gives at least
// one pattern, else the profile's (none without either).
std::vector<std::string> content_picker_patterns(const LauncherModel* model, std::string* label);
// Asks for a folder.
void request_folder_picker(LauncherModel* model, const char* title, PickDone done);
// The built-in browser of an embedded request, drawn into the current
// window (true when it was); the main screen hosts the others.
bool draw_panel_pick_embedded();
bool panel_pick_embedded_open();
