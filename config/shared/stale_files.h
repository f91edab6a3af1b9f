// What an interrupted write of ours leaves behind: the temporary file a
// crash-safe replacement writes before its rename (".settings.toml.tmp.*",
// "card1.mcd.tmp.*", ...). Such files are removed when their reader starts,
// by name and age only: a file of that name that has not changed for
// kStaleTemporarySeconds belongs to no write still running (a write takes
// moments and keeps its file changing), and a link or anything but a
// regular file is never touched.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <string>

inline constexpr int kStaleTemporarySeconds = 600;

// Removes the regular files in folder whose names start with prefix (and
// are longer than it) and that are at least min_age seconds old; the number
// removed.
inline int remove_stale_temporaries(const std::string& folder, const std::string& prefix,
                                    int min_age = kStaleTemporarySeconds) {
    if (prefix.empty()) return 0;
    DIR* d = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!d) return 0;
    const int dfd = ::dirfd(d);
    const time_t now = std::time(nullptr);
    int removed = 0;
    while (const dirent* e = ::readdir(d)) {
        if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) != 0 || e->d_name[prefix.size()] == 0) continue;
        struct stat st;
        if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        if (now - st.st_mtime < min_age) continue;
        if (::unlinkat(dfd, e->d_name, 0) == 0) ++removed;
    }
    ::closedir(d);
    return removed;
}

// The same for the temporaries written beside the file at path, named
// <lead><file name><tail>* (".settings.toml.tmp." is lead "." and tail ".tmp.").
inline int remove_stale_temporaries_of(const std::string& path, const char* lead, const char* tail,
                                       int min_age = kStaleTemporarySeconds) {
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty()) return 0;
    return remove_stale_temporaries(folder, lead + name + tail, min_age);
}
