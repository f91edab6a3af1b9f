// Host paths and files: everything the host reads or writes is found from the
// running executable's folder (the AppImage's folder under an AppImage).
#pragma once

#include <cstddef>
#include <list>
#include <string>
#include <vector>

// The executable's folder, recomputed on each call; "." at worst. A bare
// program name (started through PATH) is the running program's own folder,
// never the working directory.
std::string executable_dir(const char* argv0);

// The binding files a player may have from a start that kept them in the
// working folder (keybinds.ini, input.ini, config.ini): each one missing
// beside the program is copied there once from the working folder, so the
// player's bindings carry over. The working folder is only read.
void adopt_binding_files_from_working_dir(const char* argv0);

// The project root the executable belongs to: its own folder, or the folder
// above it (a build folder inside the source tree), whichever holds the
// project's markers. Empty when neither does.
std::string host_project_root(const char* argv0);

// A configuration file named relative to the program: beside the executable,
// else in the project root. An absolute name is returned when it exists.
// Never searches further up: a game.toml carries commands that run later, so
// one lying in some parent folder must not be picked up. Empty when not found.
std::string find_config_file(const char* name, const char* argv0);

// The executable's folder joined with a relative path (an absolute path stays
// as it is); empty for an empty path.
std::string host_path_beside_executable(const char* argv0, const std::string& relative);

// The image file the disc mounter settles on for a path (the cue sheet of a
// .bin that has one); host_resolve_relative_disc_path first joins the path
// onto base. Empty in, empty out.
std::string host_resolve_disc_path(const std::string& path);
std::string host_resolve_relative_disc_path(const std::string& disc, const std::string& base);

// Multi-disc lists.
std::string select_disc_by_number(const std::vector<std::string>& list, int number, const std::string& current);
int find_disc_by_stem(const std::vector<std::string>& list, const std::string& current);

// The value of a path option at argv[index]: the following arguments joined
// with single spaces (stopping before one that begins with "--") as long as
// the longest join names an existing entry; else argv[index + 1] alone. index
// moves to the last argument taken. The string is kept in keep so the pointer
// stays valid. Only called when index + 1 < argc.
const char* read_path_argument(int& index, int argc, char** argv, std::list<std::string>& keep);

// Replaces target with the bytes, through a temporary file created
// exclusively in the target's folder and renamed over it. On failure the
// target is untouched, no temporary file is left and error (when given)
// receives the reason.
bool write_file_atomically(const std::string& target, const void* data, size_t length, std::string* error);

// The window icon: assets/kestrelix.png beside the executable (or beside it,
// or in ../assets); computed once. Empty when none.
const char* find_window_icon_path(const char* argv0);

// "Exists" as the host means it: a status query succeeds and the entry is of
// any type.
bool host_path_exists(const std::string& path);
