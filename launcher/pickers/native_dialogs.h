// The desktop's own file dialogs: zenity (GTK) or kdialog (KDE), run as a
// child process with a cleaned environment; the chosen path is read from its
// standard output. Results: 1 a path was written to the buffer, 0 the player
// cancelled, -1 the dialog could not be used (buffers are empty for 0 and -1).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

bool find_in_path(const char* program);
bool native_picker_available();
bool desktop_prefers_kdialog();

int zenity_kdialog_open_file(const char* title, const char* const* patterns, int pattern_count,
                             const char* filter_label, char* out, size_t size);
// The open dialog, then the chosen file's extension checked against the
// patterns; a refused file shows a warning box and answers 0.
int native_open_file_filtered(const char* title, const char* const* patterns, int pattern_count,
                              const char* filter_label, char* out, size_t size);
int native_save_file(const char* title, const char* const* patterns, int pattern_count, const char* filter_label,
                     char* out, size_t size);
int native_select_folder(const char* title, const char* start_folder, char* out, size_t size);
// argv[0] is the program, found through PATH; argv ends with a null.
int run_picker_child(const char* const* argv, char* out, size_t size);

// Boolean forms: true only when a path was chosen.
bool native_open_game_file(char* out, size_t size);
bool native_open_filtered(const char* title, const char* const* patterns, int pattern_count,
                          const char* filter_label, char* out, size_t size);
bool native_save(const char* title, const char* const* patterns, int pattern_count, const char* filter_label,
                 char* out, size_t size);
bool native_folder(const char* title, char* out, size_t size);

// True when VESPER_UI_PICKER_SELFTEST asked for the self-test and it ran
// (its lines go to standard output).
bool picker_selftest();

// Whether the open dialog's pick passes the patterns by its extension.
bool native_filter_accepts(const char* path, const char* const* patterns, int pattern_count);
// The child's environment: the launcher's without the loader, toolkit module,
// font, script search and bundle variables.
std::vector<std::string> picker_child_environment();
// The warning box shown for a refused file type; tests replace it.
extern void (*picker_warning_box)(const char* title, const char* text);
