/*
 * Finds the files the host needs and replaces files in one step. Most lookups start from the
 * program's own folder, worked out by executable_dir, and configuration files may also come from
 * the project root around it. Disc helpers match entries by file name without folder, extension or
 * case. Lookups report a miss with an empty string or -1 instead of throwing it at the caller.
 */
#include "host/session/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "config/neighbours_game_config.h"

namespace fs = std::filesystem;

// Links are followed, so a link whose target is gone counts as missing, as does a path whose
// status cannot be read.
bool host_path_exists(const std::string& path) {
    if (path.empty()) return false;
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    if (ec) return false;
    return st.type() != fs::file_type::not_found && st.type() != fs::file_type::none;
}

namespace {

std::string parent_of_absolute(const char* path) {
    if (path == nullptr || *path == 0) return {};
    std::error_code ec;
    // Normalised, so that a start as ../kx/build/kestrelix-game shows and
    // stores /work/kx/build rather than /work/../kx/build.
    const fs::path abs = fs::absolute(fs::path(path), ec).lexically_normal();
    if (ec) return {};
    return abs.parent_path().string();
}

bool regular_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// Reduces a path to a key for comparing discs: "/discs/Game.cue" and "game.bin" both give "GAME".
std::string upper_stem(const std::string& path) {
    std::string stem = fs::path(path).stem().string();
    for (char& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return stem;
}

bool holds_project_markers(const fs::path& dir) {
    for (const char* marker : {"CMakeLists.txt", ".git", "licenses/kestrelix-LICENSE"})
        if (host_path_exists((dir / marker).string())) return true;
    return false;
}

}  // namespace

std::string executable_dir(const char* argv0) {
    std::string dir;
    // Inside an AppImage the program runs from a temporary mount, so the folder of the image file
    // itself is used.
    const char* appimage = std::getenv("APPIMAGE");
    if (appimage != nullptr && *appimage != 0) dir = parent_of_absolute(appimage);
    // A bare name was found through PATH and says nothing about its folder; made absolute, it
    // would wrongly point into the working directory. The kernel's link to the running executable
    // answers instead.
    if (dir.empty() && argv0 != nullptr && *argv0 != 0 && std::strchr(argv0, '/') == nullptr) {
        std::error_code ec;
        const fs::path self = fs::read_symlink("/proc/self/exe", ec);
        if (!ec && self.is_absolute()) dir = self.parent_path().string();
    }
    if (dir.empty()) dir = parent_of_absolute(argv0);
    if (dir.empty()) dir = ".";
    return dir;
}

void adopt_binding_files_from_working_dir(const char* argv0) {
    const fs::path dir = executable_dir(argv0);
    for (const char* name : {"keybinds.ini", "input.ini", "config.ini"}) {
        std::error_code ec;
        const fs::path kept = dir / name, old = fs::current_path(ec) / name;
        // symlink_status does not follow links, so even a dangling link beside the program counts
        // as present and is left alone.
        if (ec || fs::exists(fs::symlink_status(kept, ec)) || !regular_file(old)) continue;
        if (fs::equivalent(dir, old.parent_path(), ec)) continue;
        if (fs::copy_file(old, kept, ec))
            std::printf("kestrelix: %s from the working folder is kept beside the program from now on: %s\n", name,
                        kept.c_str());
    }
}

// Looks in the program's folder and one level above, no further: a program in /work/kx/build finds
// the markers of /work/kx. Empty when neither has one.
std::string host_project_root(const char* argv0) {
    const fs::path exe = executable_dir(argv0);
    if (holds_project_markers(exe)) return exe.string();
    const fs::path parent = exe.parent_path();
    if (!parent.empty() && parent != exe && holds_project_markers(parent)) return parent.string();
    return {};
}

// An absolute name is only checked for existence. A relative one is tried beside the program
// first, then in the project root, so a file beside the program wins over one of the same name in
// the root.
std::string find_config_file(const char* name, const char* argv0) {
    if (name == nullptr || *name == 0) return {};
    const fs::path file(name);
    if (file.is_absolute()) return host_path_exists(name) ? std::string(name) : std::string();
    std::error_code ec;
    const fs::path beside = fs::path(executable_dir(argv0)) / file;
    if (host_path_exists(beside.string())) return fs::absolute(beside, ec).lexically_normal().string();
    const std::string root = host_project_root(argv0);
    if (!root.empty()) {
        const fs::path in_root = fs::path(root) / file;
        if (host_path_exists(in_root.string())) return fs::absolute(in_root, ec).lexically_normal().string();
    }
    return {};
}

std::string host_path_beside_executable(const char* argv0, const std::string& relative) {
    if (relative.empty()) return {};
    return (fs::path(executable_dir(argv0)) / relative).string();
}

std::string host_resolve_disc_path(const std::string& path) {
    if (path.empty()) return {};
    return disc_mount(path).mount_path;
}

std::string host_resolve_relative_disc_path(const std::string& disc, const std::string& base) {
    if (disc.empty()) return {};
    // Joining with an absolute disc path discards the base, so such a path is used as it stands.
    return host_resolve_disc_path((fs::path(base) / disc).string());
}

// Numbers count from 1. A list of fewer than two discs or a number out of range leaves the current
// disc. If the current path has the same stem as the chosen entry, it is kept, so a copy in
// another folder or format is not swapped for the listed one.
std::string select_disc_by_number(const std::vector<std::string>& list, int number, const std::string& current) {
    if (list.size() <= 1 || number < 1 || static_cast<size_t>(number) > list.size()) return current;
    const std::string& entry = list[static_cast<size_t>(number) - 1];
    if (current.empty()) return entry;
    return upper_stem(current) == upper_stem(entry) ? current : entry;
}

// Returns an index counted from 0, unlike the numbers select_disc_by_number takes; the first match
// wins.
int find_disc_by_stem(const std::vector<std::string>& list, const std::string& current) {
    if (current.empty()) return -1;
    const std::string want = upper_stem(current);
    for (size_t i = 0; i < list.size(); i++)
        if (upper_stem(list[i]) == want) return static_cast<int>(i);
    return -1;
}

// Rejoins a path whose unquoted spaces split it into several arguments, and keeps the longest
// joined form that exists. With "My" and "Game.cue" after the option, "My" is tried, then "My
// Game.cue"; if the latter exists, index moves to "Game.cue". If nothing exists, the first
// argument is returned as given. Callers need index + 1 < argc.
const char* read_path_argument(int& index, int argc, char** argv, std::list<std::string>& keep) {
    std::string candidate;
    std::string best;
    int best_index = -1;
    for (int j = index + 1; j < argc; j++) {
        if (j > index + 1) {
            if (std::strncmp(argv[j], "--", 2) == 0) break;
            candidate += ' ';
        }
        candidate += argv[j];
        if (host_path_exists(candidate)) {
            best = candidate;
            best_index = j;
        }
    }
    if (best_index < 0) {
        best = argv[index + 1];
        best_index = index + 1;
    }
    index = best_index;
    // A list does not move its elements when it grows, so pointers returned earlier stay valid as
    // long as keep holds them.
    keep.push_back(best);
    return keep.back().c_str();
}

bool write_file_atomically(const std::string& target, const void* data, size_t length, std::string* error) {
    const fs::path path(target);
    if (target.empty() || !path.has_filename()) {
        if (error) *error = "destination has no filename";
        return false;
    }
    // mkstemp creates the file exclusively with a name nobody can predict, so
    // a link planted in the folder cannot redirect the write.
    std::string tmp = target + ".XXXXXX";
    const int fd = ::mkstemp(tmp.data());
    if (fd < 0) {
        if (error) *error = "temporary write failed";
        return false;
    }
    bool ok = true;
    const char* p = static_cast<const char*>(data);
    size_t left = length;
    while (ok && left > 0) {
        // write may take fewer bytes than asked, so the loop goes on from where it stopped; an
        // interrupted call is simply repeated.
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    // The new file gets the usual permissions, not mkstemp's owner-only ones.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // With a umask of 022 this gives 0644.
    if (ok && ::fchmod(fd, 0666 & ~mask) != 0) ok = false;
    // Synced before the rename, so that after a crash the final name does not stand for data that
    // never reached the disk.
    if (ok && ::fsync(fd) != 0) ok = false;
    if (::close(fd) != 0) ok = false;
    if (!ok) {
        ::unlink(tmp.c_str());
        if (error) *error = "temporary write failed";
        return false;
    }
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        // Saved before unlink, which may overwrite errno.
        const int err = errno;
        ::unlink(tmp.c_str());
        if (error) *error = std::strerror(err);
        return false;
    }
    return true;
}

const char* find_window_icon_path(const char* argv0) {
    // Worked out once, on the first call; a different argv0 later changes nothing. The returned
    // pointer therefore stays valid, and it points to an empty string when no icon was found.
    static const std::string cached = [argv0] {
        std::string base;
        const char* appimage = std::getenv("APPIMAGE");
        if (appimage != nullptr && *appimage != 0) base = parent_of_absolute(appimage);
        if (base.empty()) base = parent_of_absolute(argv0);
        if (base.empty()) base = ".";
        for (const fs::path& p : {fs::path(base) / "assets" / "kestrelix.png", fs::path(base) / "kestrelix.png",
                                  fs::path(base) / ".." / "assets" / "kestrelix.png"})
            if (regular_file(p)) return p.string();
        return std::string();
    }();
    return cached.c_str();
}
