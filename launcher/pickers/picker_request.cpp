/*
 * Builds picker requests and decides who serves them. dispatch_picker_request uses the desktop
 * dialog unless the built-in browser is forced or no dialog program is found, and falls back to
 * the browser when the dialog fails. The desktop path answers before the dispatch returns, while
 * the browser takes over the request together with its callback.
 */
#include "launcher/pickers/picker_request.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include "launcher/model/launcher_model.h"
#include "launcher/pickers/builtin_browser.h"
#include "launcher/pickers/native_dialogs.h"

// Set when a desktop dialog answered -1. The dispatch does not read it, so later requests still
// try the desktop first.
bool native_picker_failed = false;

namespace {

// Shared by all desktop requests. The callback receives a pointer into it, which the next dispatch
// overwrites, so a path that must last has to be copied.
char native_path[512];

bool regular_file(const char* path) {
    // With an error code passed in, a path that cannot be examined yields false instead of an
    // exception.
    std::error_code ec;
    return path != nullptr && *path != 0 && std::filesystem::is_regular_file(path, ec);
}

}  // namespace

PickerRequest::PickerRequest(PickerRequest&& other) noexcept { *this = std::move(other); }

PickerRequest& PickerRequest::operator=(PickerRequest&& other) noexcept {
    // Without this test, a self-move would reach the clears below and empty the request.
    if (this == &other) return *this;
    mode = other.mode;
    embedded = other.embedded;
    title = std::move(other.title);
    filters = std::move(other.filters);
    filter_label = std::move(other.filter_label);
    start_path = std::move(other.start_path);
    on_done = std::move(other.on_done);
    // A moved-from string or function is valid but unspecified, so the source is emptied by hand
    // and cannot answer a second time.
    other.title.clear();
    other.filters.clear();
    other.filter_label.clear();
    other.start_path.clear();
    other.on_done = nullptr;
    return *this;
}

void picker_request_reset(PickerRequest* request) {
    if (request != nullptr) *request = PickerRequest();
}

bool builtin_picker_forced() {
    const char* v = std::getenv("VESPER_UI_BUILTIN_FILE_PICKER");
    return v != nullptr && *v != 0 && std::strcmp(v, "0") != 0 && std::strcmp(v, "false") != 0 &&
           std::strcmp(v, "FALSE") != 0;
}

PickerRequest build_picker_request(const LauncherModel* model, const char* title, const char* const* patterns,
                                   int pattern_count, const char* filter_label, bool embedded) {
    PickerRequest r;
    r.mode = 0;
    r.title = title != nullptr && *title != 0 ? title : "Select game file";
    // Null patterns are dropped here, so the list may be shorter than pattern_count.
    for (int i = 0; patterns != nullptr && i < pattern_count; i++)
        if (patterns[i] != nullptr) r.filters.emplace_back(patterns[i]);
    r.filter_label = filter_label != nullptr ? filter_label : "";
    const char* hint = std::getenv("VESPER_DISC_HINT");
    // The current content wins over the hint, and each counts only if it is an existing regular
    // file; otherwise the start path stays empty.
    if (model != nullptr && regular_file(model->content_path)) r.start_path = model->content_path;
    else if (regular_file(hint)) r.start_path = hint;
    r.embedded = embedded;
    return r;
}

void request_rom_picker(LauncherModel* model, const char* title, const char* const* patterns, int pattern_count,
                        const char* filter_label, bool embedded) {
    PickerRequest r = build_picker_request(model, title, patterns, pattern_count, filter_label, embedded);
    // The model is held as a bare pointer and must outlive the request, which the built-in browser
    // may answer much later. A null path, a cancel, changes nothing.
    r.on_done = [model](const char* path) {
        if (path != nullptr) content_load_and_identify(model, path);
    };
    dispatch_picker_request(model, std::move(r));
}

void dispatch_picker_request(LauncherModel* model, PickerRequest request) {
    if (builtin_picker_forced() || !native_picker_available()) {
        launch_builtin_browser(model, std::move(request));
        return;
    }
    // These pointers look into request's own strings, so the request must not be moved before the
    // dialog has returned.
    std::vector<const char*> patterns;
    for (const std::string& f : request.filters) patterns.push_back(f.c_str());
    const char* const* list = patterns.empty() ? nullptr : patterns.data();
    const int count = static_cast<int>(patterns.size());
    const char* title = request.title.empty() ? nullptr : request.title.c_str();
    const char* label = request.filter_label.empty() ? nullptr : request.filter_label.c_str();
    int result;
    switch (request.mode) {
    case 0: result = native_open_file_filtered(title, list, count, label, native_path, sizeof native_path); break;
    case 1: result = native_save_file(title, list, count, label, native_path, sizeof native_path); break;
    case 2:
        result = native_select_folder(title, request.start_path.empty() ? nullptr : request.start_path.c_str(),
                                      native_path, sizeof native_path);
        break;
    default: result = -1; break;
    }
    // A cancel ends here too, with a null path. Only -1 goes on, and there the callback has not
    // been called yet, so the browser receives the request whole.
    if (result == 1 || result == 0) {
        if (request.on_done) request.on_done(result == 1 ? native_path : nullptr);
        return;
    }
    native_picker_failed = true;
    launch_builtin_browser(model, std::move(request));
}
