/*
 * Works out which disc image the session plays and reads whole files from it by ISO9660 path. The
 * three mod services follow one route: start the session, clear the outputs, resolve the disc
 * path, acquire an image, look the file up and, except for the extent query, read it sector by
 * sector. The acquired image sits in a per-thread cache while a reuse scope is open and in the
 * caller's local record otherwise, so its pointer must not outlive either.
 */
#include "cdrom/image/access/disc_files.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>

#include "cdrom/image/reader/disc_image.h"
#include "cdrom/image/access/iso9660.h"
#include "cdrom/image/access/disc_hooks.h"

namespace fs = std::filesystem;

namespace {

struct DiscReaderCache {
    int32_t depth = 0;
    std::string cached_path;
    std::unique_ptr<DiscImage> cached_image;

    void drop() {
        // Destroy releases what the record holds; the reset after it frees the record itself, so
        // the order matters.
        if (cached_image) disc_image_destroy(cached_image.get());
        cached_image.reset();
        cached_path.clear();
    }
    ~DiscReaderCache() { drop(); }
};

DiscReaderCache& reader_cache() {
    thread_local DiscReaderCache cache;
    return cache;
}

// Compares file identity, so two spellings of one path match. The error-code overload makes a
// missing file count as different instead of throwing.
bool same_file(const std::string& a, const std::string& b) {
    std::error_code ec;
    return fs::equivalent(a, b, ec) && !ec;
}

// A caller-owned record for acquires outside a reuse scope, destroyed when
// the service returns.
struct LocalImage {
    DiscImage record;
    // Initialised up front because the destructor runs even when the record was never loaded, as
    // happens when the cache supplies the image.
    LocalImage() { disc_image_init(&record); }
    ~LocalImage() { disc_image_destroy(&record); }
};

bool lookup_file(DiscImage* image, const char* path, uint32_t* lba, uint32_t* size, bool* is_dir) {
    if (!iso9660_lookup_path(image, path, lba, size, is_dir)) return false;
    // Every sector of the file must have an LBA.
    const uint64_t sectors = (uint64_t(*size) + kDiscDataBytes - 1) / kDiscDataBytes;
    // This keeps the later uint32_t(lba + i) from wrapping. A file of 2049 bytes needs two
    // sectors, so it may start at 0xFFFFFFFE but not at 0xFFFFFFFF.
    return *is_dir || uint64_t(*lba) + sectors <= uint64_t(UINT32_MAX) + 1;
}

}  // namespace

std::string session_disc_path() {
    const DiscModHooks* session = disc_mod_hooks;
    if (!session) return {};
    session->init_session();
    const std::string effective = session->effective_disc_path();
    // A host provider outranks the player's selection, and an empty answer from it means no disc
    // at all, even if a derived disc exists.
    if (DiscPathProvider provider = session->path_provider()) {
        const char* p = provider();
        std::string path = p ? p : "";
        if (path.empty()) return {};
        // The derived disc stands in only for the selected one; if the host names another file,
        // that file is used unchanged.
        if (!effective.empty() && same_file(path, session->selected_disc_path())) return effective;
        return path;
    }
    if (!effective.empty()) return effective;
    return session->selected_disc_path();
}

DiscImage* disc_reader_acquire(const std::string& path, DiscImage* local) {
    DiscReaderCache& cache = reader_cache();
    if (cache.depth <= 0) {
        if (!local || !disc_image_load(local, path)) return nullptr;
        return local;
    }
    if (cache.cached_image && cache.cached_path == path) return cache.cached_image.get();
    // Only one image is cached, so acquiring a different path inside a scope invalidates the
    // pointer handed out before.
    cache.drop();
    auto image = std::make_unique<DiscImage>();
    disc_image_init(image.get());
    if (!disc_image_load(image.get(), path)) {
        disc_image_destroy(image.get());
        return nullptr;
    }
    cache.cached_path = path;
    cache.cached_image = std::move(image);
    return cache.cached_image.get();
}

void disc_reader_scope_enter() { ++reader_cache().depth; }

void disc_reader_scope_leave() {
    DiscReaderCache& cache = reader_cache();
    // A leave without a matching enter is ignored, which keeps depth from going negative.
    if (cache.depth <= 0) return;
    if (--cache.depth == 0) cache.drop();
}

// A null dest with capacity 0 asks only for the size. On failure out_size stays 0, though dest may
// already hold part of the file.
bool mod_disc_read_file(const char* path, uint8_t* dest, size_t capacity, size_t* out_size) {
    if (disc_mod_hooks) disc_mod_hooks->init_session();
    if (out_size) *out_size = 0;
    if (!path || !*path || !out_size || (!dest && capacity != 0)) return false;
    const std::string disc = session_disc_path();
    if (disc.empty()) return false;
    LocalImage local;
    DiscImage* image = disc_reader_acquire(disc, &local.record);
    if (!image) return false;
    uint32_t lba = 0, size = 0;
    bool is_dir = false;
    if (!lookup_file(image, path, &lba, &size, &is_dir) || is_dir || size == 0 || size > kDiscMaxFileBytes)
        return false;
    if (!dest) {
        *out_size = size;
        return true;
    }
    if (capacity < size) return false;
    const DiscKeepaliveCallback keepalive = disc_mod_hooks ? disc_mod_hooks->keepalive() : nullptr;
    uint8_t sector[kDiscDataBytes];
    for (uint64_t done = 0, i = 0; done < size; ++i) {
        // Fires at the start and after every 2 MiB, that is each 1024 sectors; done is a multiple
        // of the sector size whenever this test runs.
        if (done % (2u << 20) == 0 && keepalive) keepalive();
        if (!read_disc_sector(image, uint32_t(lba + i), sector)) return false;
        // Trims the last sector so nothing is written past size: 5000 bytes are copied as 2048,
        // 2048 and 904.
        const size_t k = size_t(std::min<uint64_t>(kDiscDataBytes, size - done));
        std::memcpy(dest + done, sector, k);
        done += k;
    }
    if (keepalive) keepalive();
    *out_size = size;
    return true;
}

bool mod_disc_file_extent(const char* path, uint32_t* out_lba, uint32_t* out_size) {
    if (disc_mod_hooks) disc_mod_hooks->init_session();
    if (out_lba) *out_lba = 0;
    if (out_size) *out_size = 0;
    if (!path || !*path || !out_lba || !out_size) return false;
    const std::string disc = session_disc_path();
    if (disc.empty()) return false;
    LocalImage local;
    DiscImage* image = disc_reader_acquire(disc, &local.record);
    if (!image) return false;
    uint32_t lba = 0, size = 0;
    bool is_dir = false;
    // Applies the same limits as mod_disc_read_file, so an extent is reported only for a file of a
    // size that service accepts.
    if (!lookup_file(image, path, &lba, &size, &is_dir) || is_dir || size == 0 || size > kDiscMaxFileBytes)
        return false;
    *out_lba = lba;
    *out_size = size;
    return true;
}

// Each failure leaves a text in message, and an empty message at the end means success. Failure
// clears out, but out_lba and out_size stay set once the file was found, even if its size is
// refused.
bool mod_disc_read_file_vector(const char* path, uint64_t max_size, std::vector<uint8_t>* out,
                               uint32_t* out_lba, uint32_t* out_size, std::string* error) {
    if (disc_mod_hooks) disc_mod_hooks->init_session();
    if (out) out->clear();
    if (out_lba) *out_lba = 0;
    if (out_size) *out_size = 0;
    const std::string name = path ? path : "";
    std::string message;
    try {
        if (!out) {
            message = "not found on the disc";
        } else {
            const std::string disc = session_disc_path();
            LocalImage local;
            DiscImage* image = nullptr;
            uint32_t lba = 0, size = 0;
            bool is_dir = false;
            if (disc.empty()) {
                message = "no disc mounted";
            } else if (!(image = disc_reader_acquire(disc, &local.record))) {
                message = "cannot open disc";
            } else if (!lookup_file(image, name.c_str(), &lba, &size, &is_dir) || is_dir) {
                message = "not found on the disc";
            } else {
                if (out_lba) *out_lba = lba;
                if (out_size) *out_size = size;
                // A max_size of 0 sets no limit beyond kDiscMaxFileBytes.
                if (size == 0 || size > kDiscMaxFileBytes || (max_size != 0 && size > max_size)) {
                    message = "unsupported size " + std::to_string(size);
                } else {
                    const uint64_t sectors = (uint64_t(size) + kDiscDataBytes - 1) / kDiscDataBytes;
                    // The buffer is rounded up to whole sectors so each can be read in place: 5000
                    // bytes give 6144. Callers need out_size for the real length.
                    out->assign(size_t(sectors * kDiscDataBytes), 0);
                    for (uint64_t i = 0; i < sectors; ++i) {
                        if (!read_disc_sector(image, uint32_t(lba + i), out->data() + i * kDiscDataBytes)) {
                            message = "unreadable sector " + std::to_string(uint64_t(lba) + i);
                            break;
                        }
                    }
                }
            }
        }
    } catch (const std::exception& e) {
        message = e.what();
    }
    if (message.empty()) return true;
    if (error) *error = name + ": " + message;
    if (out) out->clear();
    return false;
}
