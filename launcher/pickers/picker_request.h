// File and folder choices of the launcher: one request record, answered by
// the desktop's dialog program (zenity or kdialog) or by the launcher's own
// browser, always through the request's callback.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct LauncherModel;

struct PickerRequest {
    int mode = 0;  // 0 open an existing file, 1 save, 2 select a folder; others skip the desktop dialogs
    std::string title;
    std::vector<std::string> filters;  // "*.cue", "*.bin"; empty: every file
    std::string filter_label;
    std::string start_path;
    bool embedded = false;  // drawn inside the setup wizard's own window
    std::function<void(const char*)> on_done;  // the chosen path, or null for a cancel

    PickerRequest() = default;
    PickerRequest(PickerRequest&& other) noexcept;
    PickerRequest& operator=(PickerRequest&& other) noexcept;
    PickerRequest(const PickerRequest&) = delete;
    PickerRequest& operator=(const PickerRequest&) = delete;
};

// An open-mode request: the title (empty: "Select game file"), copies of the
// non-null patterns, the label, and a start path taken from the model's game
// image or VESPER_DISC_HINT when either names an existing regular file.
PickerRequest build_picker_request(const LauncherModel* model, const char* title, const char* const* patterns,
                                   int pattern_count, const char* filter_label, bool embedded);
// Asks for a game image and loads the chosen one into the model.
void request_rom_picker(LauncherModel* model, const char* title, const char* const* patterns, int pattern_count,
                        const char* filter_label, bool embedded);
// Runs the desktop dialog, or hands the request to the built-in browser when
// the player forces it, no dialog program is installed or the dialog fails.
void dispatch_picker_request(LauncherModel* model, PickerRequest request);
void picker_request_reset(PickerRequest* request);

// Set for the rest of the run once a desktop dialog could not be used.
extern bool native_picker_failed;
// VESPER_UI_BUILTIN_FILE_PICKER is set to something other than "", "0",
// "false" or "FALSE".
bool builtin_picker_forced();
