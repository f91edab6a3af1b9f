// Package archive installation: a ZIP reader of its own (stored and
// deflated entries, no ZIP64), every entry checked before anything is
// written, extraction into a fresh staging folder, then the staged manifest
// read and the folder published under "installed" by one rename.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "config/shared/checksum.h"
#include "mods/package.h"
#include "mods/staging.h"

namespace KestrelixV4 {

namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxEntries = 4096;
constexpr uint64_t kMaxExpanded = 268435456;
constexpr size_t kEndRecord = 22;
constexpr size_t kEndSearch = 65557;

struct ZipEntry {
    std::string name;
    uint16_t method = 0;
    uint32_t crc = 0;
    uint32_t compressed_size = 0;
    uint32_t uncompressed_size = 0;
    uint32_t local_header_offset = 0;
    bool is_folder = false;
};

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

bool has_control_byte(const std::string& name) {
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F) return true;
    return false;
}

// Reads the central directory; the entries in order, or false with the
// message.
bool read_directory(const std::vector<uint8_t>& zip, std::vector<ZipEntry>& entries, std::string& error) {
    const size_t size = zip.size();
    if (size < kEndRecord) return error = "not a ZIP archive", false;
    static const uint8_t kEnd[4] = {0x50, 0x4B, 0x05, 0x06};
    size_t end = SIZE_MAX;
    const size_t lowest = size - std::min(size, kEndSearch);
    for (size_t at = size - kEndRecord + 1; at-- > lowest;)
        if (at + 4 <= size && std::memcmp(zip.data() + at, kEnd, 4) == 0 && at + kEndRecord <= size) {
            end = at;
            break;
        }
    if (end == SIZE_MAX) return error = "ZIP end record is missing", false;
    const uint8_t* e = zip.data() + end;
    const size_t count = le16(e + 10);
    const uint64_t dir_size = le32(e + 12), dir_offset = le32(e + 16);
    if (count > kMaxEntries || dir_offset + dir_size > size) return error = "ZIP central directory is invalid", false;
    if (count == 0) return error = "archive root does not contain manifest.toml", false;
    uint64_t at = dir_offset, total = 0;
    for (size_t k = 0; k < count; ++k) {
        static const uint8_t kHeader[4] = {0x50, 0x4B, 0x01, 0x02};
        if (at + 46 > size || std::memcmp(zip.data() + at, kHeader, 4) != 0)
            return error = "ZIP entry record is invalid", false;
        const uint8_t* h = zip.data() + at;
        if (le16(h + 8) & 1) return error = "encrypted ZIP entries are not supported", false;
        ZipEntry z;
        z.method = le16(h + 10);
        if (z.method != 0 && z.method != 8) return error = "ZIP compression method is not supported", false;
        const uint64_t name_len = le16(h + 28), extra_len = le16(h + 30), comment_len = le16(h + 32);
        if (at + 46 + name_len + extra_len + comment_len > size) return error = "ZIP entry name is truncated", false;
        z.crc = le32(h + 16);
        z.compressed_size = le32(h + 20);
        z.uncompressed_size = le32(h + 24);
        z.local_header_offset = le32(h + 42);
        z.name.assign(reinterpret_cast<const char*>(h + 46), name_len);
        for (char& c : z.name)
            if (c == '\\') c = '/';
        std::string shown = z.name;
        if (!z.name.empty() && z.name.back() == '/') {
            z.is_folder = true;
            z.name.pop_back();
        }
        // A NUL or control byte in a name is never a file name a player
        // meant; the path rule alone would let it through.
        if (!is_safe_package_path(z.name) || has_control_byte(z.name)) return error = "unsafe ZIP path: " + shown, false;
        total += z.uncompressed_size;
        if (total > kMaxExpanded) return error = "expanded archive exceeds the size limit", false;
        entries.push_back(std::move(z));
        at += 46 + name_len + extra_len + comment_len;
    }
    for (const ZipEntry& z : entries)
        if (!z.is_folder && z.name == "manifest.toml") return true;
    return error = "archive root does not contain manifest.toml", false;
}

// The entry's bytes, checked against its CRC-32.
bool entry_data(const std::vector<uint8_t>& zip, const ZipEntry& z, std::vector<uint8_t>& data, std::string& error) {
    static const uint8_t kLocal[4] = {0x50, 0x4B, 0x03, 0x04};
    const uint64_t at = z.local_header_offset;
    if (at + 30 > zip.size() || std::memcmp(zip.data() + at, kLocal, 4) != 0)
        return error = "ZIP local entry is invalid", false;
    const uint64_t start = at + 30 + le16(zip.data() + at + 26) + le16(zip.data() + at + 28);
    if (start + z.compressed_size > zip.size()) return error = "ZIP entry payload is invalid", false;
    const uint8_t* payload = zip.data() + start;
    if (z.method == 0) {
        if (z.compressed_size != z.uncompressed_size) return error = "stored ZIP entry has inconsistent size", false;
        data.assign(payload, payload + z.compressed_size);
    } else if (!inflate_raw(payload, z.compressed_size, z.uncompressed_size, data)) {
        return error = "cannot inflate ZIP entry: " + z.name, false;
    }
    if (crc32(data.data(), data.size()) != z.crc) return error = "ZIP entry checksum failed: " + z.name, false;
    return true;
}

// Opens (creating when missing) each folder of `parts` below the staging
// folder without following links; returns the innermost folder's
// descriptor, or -1 with errno set.
int open_folders(int staging, const std::vector<std::string>& parts, size_t count) {
    int dir = dup(staging);
    for (size_t k = 0; k < count && dir >= 0; ++k) {
        if (mkdirat(dir, parts[k].c_str(), 0755) != 0 && errno != EEXIST) {
            const int saved = errno;
            close(dir);
            errno = saved;
            return -1;
        }
        const int next = openat(dir, parts[k].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int saved = errno;
        close(dir);
        errno = saved;
        dir = next;
    }
    return dir;
}

std::vector<std::string> components(const std::string& name) {
    std::vector<std::string> parts;
    for (const fs::path& p : fs::path(name).lexically_normal()) parts.push_back(p.string());
    return parts;
}

bool extract(const std::vector<uint8_t>& zip, const std::vector<ZipEntry>& entries, const fs::path& staging,
             std::string& error) {
    const int root = open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (root < 0) return error = std::string("cannot create staging directory: ") + std::strerror(errno), false;
    bool ok = true;
    std::vector<uint8_t> data;
    for (const ZipEntry& z : entries) {
        const std::vector<std::string> parts = components(z.name);
        if (z.is_folder) {
            const int dir = open_folders(root, parts, parts.size());
            if (dir < 0) {
                error = std::string("cannot create archive directory: ") + std::strerror(errno);
                ok = false;
                break;
            }
            close(dir);
            continue;
        }
        if (!entry_data(zip, z, data, error)) {
            ok = false;
            break;
        }
        const int dir = open_folders(root, parts, parts.size() - 1);
        if (dir < 0) {
            error = std::string("cannot create archive parent directory: ") + std::strerror(errno);
            ok = false;
            break;
        }
        // Exclusive creation: a second entry of the same path (or one that
        // only spells it differently) is refused rather than replacing the
        // file that was checked first.
        const int fd = openat(dir, parts.back().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        close(dir);
        bool wrote = fd >= 0;
        for (size_t done = 0; wrote && done < data.size();) {
            const ssize_t n = write(fd, data.data() + done, data.size() - done);
            if (n < 0 && errno == EINTR) continue;
            wrote = n > 0;
            done += wrote ? size_t(n) : 0;
        }
        if (fd >= 0 && close(fd) != 0) wrote = false;
        if (!wrote) {
            error = "cannot extract archive entry: " + z.name;
            ok = false;
            break;
        }
    }
    close(root);
    return ok;
}

// rename() that never replaces what is already at the destination.
bool rename_no_replace(const fs::path& from, const fs::path& to, std::error_code& ec) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno == EINVAL || errno == ENOSYS) {
        // A file system without the flag: the caller has checked that
        // nothing is at the destination.
        if (::rename(from.c_str(), to.c_str()) == 0) return true;
    }
    ec = std::error_code(errno, std::generic_category());
    return false;
}

}  // namespace

StagingLock::StagingLock(const fs::path& folder)
    : fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) {
    if (fd >= 0) ::flock(fd, LOCK_EX | LOCK_NB);
}

StagingLock::~StagingLock() {
    if (fd >= 0) ::close(fd);
}

bool remove_abandoned_staging(const fs::path& folder) {
    struct stat st;
    if (::lstat(folder.c_str(), &st) != 0) return errno == ENOENT;
    if (!S_ISDIR(st.st_mode)) return false;
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    std::error_code ec;
    if (free) fs::remove_all(folder, ec);
    ::close(fd);
    return free && !ec;
}

void remove_abandoned_stagings(const std::string& mods_root) {
    const fs::path root = fs::path(mods_root) / ".staging";
    std::error_code ec;
    const auto now = fs::file_time_type::clock::now();
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind("install-", 0) != 0) continue;
        std::error_code tec;
        const auto changed = fs::last_write_time(it->path(), tec);
        if (tec || now - changed < std::chrono::minutes(1)) continue;
        remove_abandoned_staging(it->path());
    }
}

bool ModPackageManager::install_package_archive(const std::string& archive_path, std::string* package_id,
                                                std::string* version, std::string* error) {
    std::string message;
    auto failed = [&](const std::string& text) {
        if (error) *error = text;
        return false;
    };
    std::vector<uint8_t> zip;
    if (!read_archive_file(archive_path, zip, &message)) return failed(message);
    std::vector<ZipEntry> entries;
    if (!read_directory(zip, entries, message)) return failed(message);

    std::error_code ec;
    const fs::path staging_root = fs::path(mods_root) / ".staging";
    fs::create_directories(staging_root, ec);
    if (ec) return failed("cannot create install staging root: " + ec.message());
    const fs::path staging = staging_root / ("install-" + std::to_string(crc32(zip.data(), zip.size())));
    // A staging folder an installation killed part-way left behind holds no
    // lock: it is removed, and this installation goes on. One whose lock is
    // held belongs to an installation still running.
    if (fs::exists(fs::symlink_status(staging, ec)) && !remove_abandoned_staging(staging))
        return failed("install staging path already exists; remove " + staging.string());
    // mkdir is exclusive: a folder that appeared since the check is not ours.
    if (::mkdir(staging.c_str(), 0755) != 0) {
        const std::string why = std::strerror(errno);
        if (errno == EEXIST) return failed("install staging path already exists; remove " + staging.string());
        return failed("cannot create staging directory: " + why);
    }
    // Held until this installation ends, whichever way it ends.
    const StagingLock lock(staging);
    auto abandon = [&](const std::string& text) {
        std::error_code ignore;
        fs::remove_all(staging, ignore);
        return failed(text);
    };
    zip.shrink_to_fit();
    if (!extract(zip, entries, staging, message)) return abandon(message);
    zip.clear();
    zip.shrink_to_fit();

    ModPackage package;
    if (!read_manifest((staging / "manifest.toml").string(), package, &message)) return abandon(message);
    if (!strip_developer_features(package))
        return abandon("this package contains only developer-channel features, which are not available in this build");
    // The reader keeps ids to the id rule and versions to one plain folder
    // name; checked again here because the paths below are built from them.
    if (!is_valid_package_id(package.id) || !is_plain_folder_name(package.version))
        return abandon("invalid semantic version");
    const fs::path destination = fs::path(mods_root) / "installed" / package.id / package.version;
    if (fs::exists(fs::symlink_status(destination, ec))) return abandon("package version is already installed");
    fs::create_directories(destination.parent_path(), ec);
    if (ec) return abandon("cannot create package directory: " + ec.message());
    if (!rename_no_replace(staging, destination, ec)) {
        if (ec == std::errc::file_exists || ec == std::errc::directory_not_empty)
            return abandon("package version is already installed");
        return abandon("cannot publish installed package: " + ec.message());
    }
    package.package_dir = destination.string();
    package.source = 1;
    // The payload paths the reader joined point into the staging folder.
    const std::string old_dir = (staging).string();
    auto rebase = [&](std::string& path) {
        if (path.rfind(old_dir, 0) == 0) path = package.package_dir + path.substr(old_dir.size());
    };
    for (ModOverlay& o : package.overlays) rebase(o.file);
    for (ModDerivedDisc& d : package.derived_discs) rebase(d.patch);
    if (package_id) *package_id = package.id;
    if (version) *version = package.version;
    catalog[package.id][package.version] = std::move(package);
    return true;
}

}  // namespace KestrelixV4
