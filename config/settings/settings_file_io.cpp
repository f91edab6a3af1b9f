/*
 * Reads whole files and replaces them in one step for the configuration code. A replacement is
 * built in a temporary file beside the target, given its mode, filled, synced and closed before it
 * is renamed over the target; the folder is synced last so that the rename itself reaches the
 * disk. replace_file takes no lock, so callers that read, change and write back hold
 * config_write_mutex across the whole sequence.
 */
#include "config/settings/settings_file_io.h"

#include "config/shared/file_kind.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <vector>

namespace settings_file_io {

namespace {

bool write_all(int fd, const char* p, size_t n)
{
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // write may take fewer bytes than asked, so the loop goes on with the rest.
        p += w;
        n -= size_t(w);
    }
    return true;
}

void sync_folder(const std::filesystem::path& dir)
{
    const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace

std::optional<std::string> read_whole_file(const std::string& path, int* err)
{
    return read_input_file(path, err);
}

bool replace_file(const std::string& path, const std::string& data)
{
    namespace fs = std::filesystem;
    fs::path target(path);
    std::error_code ec;
    // Renaming onto a link would replace the link itself, so the file it leads to becomes the
    // target.
    if (fs::is_symlink(target, ec)) {
        const fs::path resolved = fs::weakly_canonical(target, ec);
        if (ec)
            return false;
        target = resolved;
    }
    if (target.filename().empty())
        return false;

    const fs::path dir = target.parent_path();
    // The same folder means the same file system, which rename needs.
    std::string templ = (dir / ("." + target.filename().string() + ".tmp.XXXXXX")).string();
    std::vector<char> name(templ.begin(), templ.end());
    name.push_back('\0');
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        return false;

    struct stat old {};
    const bool had_old = ::stat(target.c_str(), &old) == 0;
    bool ok = true;
    if (had_old) {
        // Keep the old file's permissions and, where allowed, its owner.
        ok = ::fchmod(fd, old.st_mode & 07777) == 0;
        if (ok && ::fchown(fd, old.st_uid, old.st_gid) != 0) {
            // Not our file to give away: keep our ownership, it still works.
        }
    } else {
        ok = ::fchmod(fd, 0644) == 0;
    }
    ok = ok && write_all(fd, data.data(), data.size());
    ok = ok && ::fsync(fd) == 0;
    // close can still report a failed write, so it counts before the rename.
    if (::close(fd) != 0)
        ok = false;
    ok = ok && ::rename(name.data(), target.c_str()) == 0;
    if (!ok) {
        ::unlink(name.data());
        return false;
    }
    sync_folder(dir);
    return true;
}

std::mutex& config_write_mutex()
{
    static std::mutex m;
    return m;
}

}  // namespace settings_file_io
