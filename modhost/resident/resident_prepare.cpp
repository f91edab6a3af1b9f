// Resident pack preparation: the pack key, the cache location, verifying a
// cached pack against the mounted disc, building a new one and publishing
// it through a temporary file; the status records and pruning.
#include "modhost/resident/resident_prepare.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include "cdrom/image/access/disc_files.h"
#include "config/shared/checksum.h"
#include "modhost/diag/mod_commands.h"
#include "modhost/hooks/guest_hooks.h"
#include "state/plan/session_plan.h"

namespace fs = std::filesystem;

namespace {

// Turns a request for a set of disc files into a pack held in memory, loading it from a cache file
// when one with the same key still fits the mounted disc and building it from the disc otherwise.
// A request is validated, hashed together with the session plan into a key, and the key picks the
// cache file. A fresh build is still handed out when it cannot be cached. The status list owns the
// packs and is shared with the snapshot function, so its records change only under the lock, which
// is not held during disc and file work. Hashing of guest memory ranges sits beside this and uses
// none of that state.
struct ResidentPackStatus {
    std::string title, format, state, error, path;
    std::unique_ptr<ResidentPack> pack;
    double ms = 0;
};

// Records live for the run in creation order; the lock keeps the debug
// server's copy from seeing a record half changed.
std::mutex status_lock;
// A list, because a preparation keeps a pointer to its record while the lock is released, and
// adding further records must not move it.
std::list<ResidentPackStatus> statuses;

// High nibble first, two digits per byte, always lower case: 0xA7 becomes "a7", and a 32-byte
// digest becomes 64 characters.
std::string hex_of(const uint8_t* bytes, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

// The title becomes one folder name under the cache directory, so separators, colons and dots are
// refused; without the dot, ".." cannot occur either.
bool valid_title(const char* t) {
    if (!t || !*t) return false;
    for (; *t; ++t)
        if (*t == '.' || *t == '/' || *t == ':' || *t == '\\') return false;
    return true;
}

// Dots are allowed here, unlike in titles, because the format is only the front of a file name
// that goes on with a dash, hex digits and ".pack".
bool valid_format(const char* f) {
    if (!f || !*f) return false;
    for (; *f; ++f) {
        const char c = *f;
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '.' || c == '_';
        if (!ok) return false;
    }
    return true;
}

bool valid_request(const ResidentPackSpec* request) {
    // The size is tested before the later fields are touched, so a caller with a shorter record is
    // turned away first. 72 is the size of ResidentPackSpec with 8-byte pointers, padding
    // included.
    if (!request || request->record_size < 72 || !valid_title(request->title) || !valid_format(request->format) ||
        !request->entries || request->count == 0 || request->strict > 1)
        return false;
    for (uint32_t i = 0; i < request->count; ++i) {
        const ResidentPackEntry& e = request->entries[i];
        if (!e.path || !*e.path) return false;
        // Only the length is checked. Upper-case digits pass here but can never equal the
        // lower-case text from hex_of, so such an entry counts as not matched.
        if (e.expected_sha256 && std::strlen(e.expected_sha256) != 64) return false;
    }
    return true;
}

// The terminating zero is hashed too and separates the fields: "ab" then "c" gives a different key
// from "a" then "bc".
void key_text(Sha256Context& ctx, const std::string& text) { sha256_update(&ctx, text.c_str(), text.size() + 1); }

// Whatever is hashed here selects a different cache file when it changes. The derive callback, its
// user pointer and keep are not part of it, so a callback that starts to yield other data needs a
// new format name or plan to avoid loading the earlier pack.
void pack_key(const ResidentPackSpec& request, const std::string& plan_id, uint8_t key[32]) {
    Sha256Context ctx;
    sha256_init(&ctx);
    key_text(ctx, "PSXRES01");
    key_text(ctx, plan_id);
    key_text(ctx, request.title);
    key_text(ctx, request.format);
    key_text(ctx, std::to_string(request.strict) + "/" + std::to_string(request.max_file_size));
    for (uint32_t i = 0; i < request.count; ++i) {
        const ResidentPackEntry& e = request.entries[i];
        key_text(ctx, e.path);
        key_text(ctx, std::to_string(e.expected_size));
        key_text(ctx, e.expected_sha256 ? e.expected_sha256 : "");
    }
    sha256_final(&ctx, key);
}

// The cache folder of a title, or empty with the reason.
fs::path cache_folder(const std::string& title, std::string& reason) {
    const char* cache = std::getenv("PSX_RESIDENT_CACHE");
    // This variable names the root directly: "/c" with title "T" gives "/c/T", without the
    // "seamless" level that the default locations get.
    if (cache && *cache) return fs::path(cache) / title;
    fs::path base;
    if (const char* xdg = std::getenv("XDG_CACHE_HOME")) {
        if (*xdg) base = xdg;
    } else if (const char* home = std::getenv("HOME")) {
        base = fs::path(home) / ".cache";
    }
    if (base.empty()) {
        reason = "no cache directory";
        return {};
    }
    return base / title / "seamless";
}

// Every file of the cached pack still sits where the mounted disc has it.
bool still_on_disc(const ResidentPackSpec& request, const ResidentPack& pack) {
    // Indexing pack.files by request entry relies on the pack having been read with this request's
    // file count. Only position and size are compared; file contents are not read again here.
    for (uint32_t i = 0; i < request.count; ++i) {
        uint32_t lba = 0, size = 0;
        if (!mod_disc_file_extent(request.entries[i].path, &lba, &size)) return false;
        if (lba != pack.files[i].lba || size != pack.files[i].size) return false;
    }
    return true;
}

// Ties leaving the disc reader scope to the end of the block, so it also happens on early returns
// and exceptions.
struct DiscScope {
    DiscScope() { disc_reader_scope_enter(); }
    ~DiscScope() { disc_reader_scope_leave(); }
};

// Reads, checks and derives every file; throws the request's error.
std::unique_ptr<ResidentPack> build_pack(const ResidentPackSpec& request) {
    auto pack = std::make_unique<ResidentPack>();
    // Must be set before the first append, since handing over a buffer without a copy works only
    // in this mode.
    pack->buffer_mode = true;
    ResidentPackBuilder builder;
    builder.pack = pack.get();
    builder.file_count = request.count;
    const uint64_t limit = request.max_file_size ? request.max_file_size : kDiscMaxFileBytes;
    for (uint32_t i = 0; i < request.count; ++i) {
        const ResidentPackEntry& e = request.entries[i];
        std::vector<uint8_t> bytes;
        uint32_t lba = 0, size = 0;
        std::string error;
        if (!mod_disc_read_file_vector(e.path, limit, &bytes, &lba, &size, &error)) throw std::runtime_error(error);
        uint8_t digest[32];
        sha256_oneshot(bytes.data(), bytes.size(), digest);
        // Without an expected digest a file is never matched. With one, an expected size of 0
        // accepts any size, while a non-zero one must equal the size on the disc as well.
        const bool matched = e.expected_sha256 && (e.expected_size == 0 || e.expected_size == size) &&
                             hex_of(digest, 32) == e.expected_sha256;
        // Strict applies only to entries that carry a digest; others are accepted whatever they
        // contain. Without strict, a differing file stays in the pack with matched set to 0.
        if (!matched && request.strict == 1 && e.expected_sha256)
            throw std::runtime_error(std::string(e.path) + ": differs from the original disc");
        // Taken before the append, which may empty the vector by taking over its storage.
        const uint32_t length = uint32_t(bytes.size());
        const uint32_t blob = append_resident_pack_entry(builder, bytes.data(), length, digest, &bytes);
        pack->files.push_back({lba, size, length, matched ? 1u : 0u, blob});
        if (request.derive) {
            const size_t before = pack->derived.size();
            // The callback gets the pack's own bytes, because the local vector may have been
            // handed over by now.
            const uint8_t* stored = resident_pack_blob_bytes(*pack, blob);
            // Cleared for each file so that a failure reports this callback's message and not one
            // left from an earlier file.
            builder.error.clear();
            if (!request.derive(&builder, i, stored, length, matched, request.user))
                throw std::runtime_error(!builder.error.empty() ? builder.error
                                                                : std::string(e.path) + ": derive failed");
            // Checks just the records this call added. While file 2 is being derived, a new record
            // naming file 1 fails the whole build.
            for (size_t d = before; d < pack->derived.size(); ++d)
                if (pack->derived[d].file != i)
                    throw std::runtime_error(std::string(e.path) + ": derived blob names another file");
        }
    }
    finalize_resident_pack(pack.get());
    return pack;
}

// Writes the pack through a temporary file; the error text, empty on success.
std::string publish(const ResidentPack& pack, const fs::path& file, const uint8_t key[32]) {
    try {
        fs::create_directories(file.parent_path());
        // The temporary file sits in the target's own folder, so the rename stays within one file
        // system, and the process id keeps two running processes from writing to the same one.
        const std::string temp = file.string() + "." + std::to_string(::getpid()) + ".tmp";
        std::FILE* out = std::fopen(temp.c_str(), "wb");
        if (!out) return "cannot write " + temp;
        const bool written = write_resident_pack(out, pack, key);
        // Closing flushes buffered data, so a full disk may show up only here. It runs even after
        // a failed write, which releases the handle.
        const bool closed = std::fclose(out) == 0;
        if (!written || !closed) {
            std::error_code ec;
            fs::remove(temp, ec);
            return "cannot write " + temp;
        }
        // Replaces an existing pack in one step: a reader opening the final name gets the old file
        // or the complete new one.
        fs::rename(temp, file);
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

}  // namespace

// Works on the folder that holds pack_path and touches only names of the form format, dash,
// anything, ".pack"; temporary files end differently and are left alone.
void prune_resident_packs(const std::string& pack_path, const std::string& format, uint32_t keep) {
    std::error_code ec;
    std::vector<std::pair<fs::file_time_type, fs::path>> packs;
    const std::string prefix = format + "-";
    for (fs::directory_iterator it(fs::path(pack_path).parent_path(), ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() < prefix.size() + 5 || name.compare(0, prefix.size(), prefix) != 0 ||
            name.compare(name.size() - 5, 5, ".pack") != 0)
            continue;
        std::error_code time_ec;
        const auto when = fs::last_write_time(it->path(), time_ec);
        // A file whose time cannot be read is left out of the list and therefore never deleted.
        if (!time_ec) packs.emplace_back(when, it->path());
    }
    std::sort(packs.begin(), packs.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    // Newest come first, so with keep 3 and five packs the entries at 3 and 4, the two oldest, go.
    // Failed removals are ignored.
    for (size_t i = keep; i < packs.size(); ++i) fs::remove(packs[i].second, ec);
}

const ResidentPack* prepare_resident_pack(const ResidentPackSpec* request) {
    if (!valid_request(request)) {
        count_named_event("resident.invalid_spec", 1);
        return nullptr;
    }
    DiscScope disc;
    ResidentPackStatus* record = nullptr;
    {
        std::lock_guard<std::mutex> guard(status_lock);
        for (ResidentPackStatus& s : statuses)
            if (s.title == request->title && s.format == request->format) record = &s;
        if (!record) {
            statuses.emplace_back();
            record = &statuses.back();
            record->title = request->title;
            record->format = request->format;
        }
        // The previous pack is freed before the new work starts, so pointers returned earlier for
        // this title and format are dead from here on, even if this request fails.
        record->pack.reset();
        record->error.clear();
        record->path.clear();
    }
    const auto started = std::chrono::steady_clock::now();
    const uint32_t keep = request->keep ? request->keep : 3;
    std::unique_ptr<ResidentPack> pack;
    std::string state, error, path, cache_reason;
    try {
        uint8_t key[32];
        const std::string plan_id = session_plan_resident_spec();
        pack_key(*request, plan_id, key);
        bool cacheable = false;
        fs::path file;
        if (!plan_id.empty()) {
            const fs::path folder = cache_folder(request->title, cache_reason);
            if (!folder.empty()) {
                // The name carries the first 16 key bytes as 32 digits; the full key goes to the
                // reader, which checks it.
                file = folder / (std::string(request->format) + "-" + hex_of(key, 16) + ".pack");
                path = file.string();
                cacheable = true;
            }
        }
        if (cacheable) {
            pack = read_resident_pack_file(path, key, request->count);
            if (pack && still_on_disc(*request, *pack)) {
                std::error_code ec;
                // Refreshes the write time before pruning, so the pack in use ranks as newest and
                // is not removed as an old one.
                fs::last_write_time(file, fs::file_time_type::clock::now(), ec);
                prune_resident_packs(path, request->format, keep);
                state = "verified";
                count_named_event("resident.verified", 1);
            } else {
                pack.reset();
                std::error_code ec;
                // A missing file is an ordinary first run; only a file that exists but was refused
                // counts as rejected.
                if (fs::exists(file, ec)) count_named_event("resident.cache_rejected", 1);
            }
        }
        if (!pack) {
            pack = build_pack(*request);
            if (cacheable) {
                cache_reason = publish(*pack, file, key);
                if (cache_reason.empty()) prune_resident_packs(path, request->format, keep);
            }
            // The reason comes either from the folder lookup or from publishing. In both cases the
            // pack was built and is still returned.
            if (!cache_reason.empty()) {
                state = "prepared (memory only: " + cache_reason + ")";
                count_named_event("resident.cache_write_failed", 1);
            } else {
                state = cacheable ? "prepared" : "prepared (uncached: no mod plan)";
            }
            count_named_event("resident.prepared", 1);
        }
    } catch (const std::exception& e) {
        // Pruning or publishing may throw after a pack was obtained, so it is dropped to make a
        // failed state always return null.
        pack.reset();
        state = "failed";
        error = e.what();
        count_named_event("resident.prepare_failed", 1);
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    std::lock_guard<std::mutex> guard(status_lock);
    record->state = state;
    if (record->error.empty()) record->error = error;
    record->path = path;
    record->pack = std::move(pack);
    record->ms = ms;
    return record->pack.get();
}

// Copies texts and counts under the lock, so the result stays usable after a record changes. A
// record without a pack reports zero counts.
std::vector<ResidentStatusView> resident_status_snapshot() {
    std::lock_guard<std::mutex> guard(status_lock);
    std::vector<ResidentStatusView> out;
    for (const ResidentPackStatus& s : statuses) {
        ResidentStatusView v;
        v.title = s.title;
        v.format = s.format;
        v.state = s.state;
        v.error = s.error;
        v.path = s.path;
        if (s.pack) {
            v.files = uint32_t(s.pack->files.size());
            v.modified = s.pack->modified;
            v.derived = uint32_t(s.pack->derived.size());
            v.blobs = uint32_t(s.pack->blobs.size());
            v.bytes = resident_pack_data_size(*s.pack);
        }
        v.ms = s.ms;
        out.push_back(std::move(v));
    }
    return out;
}

// Frees the packs along with the records, which ends every pointer that prepare_resident_pack
// returned.
void resident_status_reset() {
    std::lock_guard<std::mutex> guard(status_lock);
    statuses.clear();
}

bool guest_ranges_match_sha256(const GuestRange* ranges, uint32_t count, const char* expected) {
    if (count == 0 || !ranges || !expected) return false;
    // All ranges are checked before any guest byte is read. The end is exclusive, so a range with
    // equal ends is valid and adds nothing.
    for (uint32_t i = 0; i < count; ++i)
        if (ranges[i].end < ranges[i].start) return false;
    Sha256Context ctx;
    sha256_init(&ctx);
    uint8_t chunk[256];
    for (uint32_t i = 0; i < count; ++i) {
        for (uint64_t a = ranges[i].start; a < ranges[i].end;) {
            size_t n = 0;
            // A 600-byte range is hashed as 256, 256 and 88 bytes. Chunk and range borders leave
            // no trace in the digest, so two adjoining ranges hash like one joined range.
            for (; n < sizeof chunk && a < ranges[i].end; ++n, ++a)
                chunk[n] = static_cast<uint8_t>(mod_hooked_read8(uint32_t(a)));
            sha256_update(&ctx, chunk, n);
        }
    }
    uint8_t digest[32];
    sha256_final(&ctx, digest);
    return hex_of(digest, 32) == expected;
}
