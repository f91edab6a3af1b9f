// The launcher's own file and folder browser, drawn inside the launcher
// window when no desktop dialog serves a request. It lists one folder at a
// time and answers through the request's callback.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "launcher/pickers/picker_request.h"

struct LauncherModel;
struct LauncherTheme;

struct BuiltinBrowserState {
    bool open = false;
    bool embedded = false;
    bool focus_name = false;
    int mode = 0;  // 0 open, 1 save, 2 folder
    char title[96] = "Select file";
    char folder[1024] = {};
    char selection[1024] = {};
    char message[256] = {};
    bool overwrite_armed = false;
    std::vector<std::string> filters;
    std::string filter_label;
    std::function<void(const char*)> on_done;
};
extern BuiltinBrowserState builtin_browser;

struct BuiltinBrowserEntry {
    std::string path;
    bool is_folder;
};

void launch_builtin_browser(const LauncherModel* model, PickerRequest request);
// One frame of the browser into the current window; `in_popup` when the
// caller hosts it in a popup of its own (closed when the browser finishes).
void draw_builtin_file_browser(const LauncherTheme* theme, bool in_popup);
// Takes the callback out, resets the browser, then answers (null: cancel).
void builtin_browser_finish(const char* path);
bool builtin_filter_matches(const std::string& path);

// The parts of a frame that do not draw, for the frame and for tests.
// The listing of `folder` as it is now: folders first, then files, each by
// lower-case name; a folder that cannot be opened leaves a message.
std::vector<BuiltinBrowserEntry> builtin_browser_list();
// The action button's label for the current mode.
const char* builtin_browser_action_label();
// The action button: the path to finish with, or empty with `message` set.
std::string builtin_browser_action();
// Enter in the folder field, "Up" and "Home".
void builtin_browser_folder_entered();
void builtin_browser_up();
void builtin_browser_home();
void builtin_browser_activate(const BuiltinBrowserEntry& entry);
// The main screen's host of the browser: while it is open and not embedded,
// the centred modal popup "##builtin_picker_modal" around it.
void draw_builtin_picker_modal(const LauncherTheme* theme);
