// The mods' disc edits into the disc sector feed. Every out value is zeroed
// first and set only on success; a failed track list is rolled back; sizes
// are compared with overflow-safe arithmetic and negative offsets refused.
#include "mods/content/mod_disc_edits.h"

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "cdrom/image/access/disc_feed.h"
#include "cdrom/image/access/iso9660.h"
#include "cdrom/image/reader/cd_ecc.h"
#include "cdrom/image/reader/disc_image.h"
#include "mods/startup/session.h"

using namespace KestrelixV4;

namespace {

// The last LBA allowed is 449849: with the 150 frame offset it becomes 449999, or 99:59:74, the
// highest address that two-digit minutes can hold.
constexpr uint64_t kAppendEnd = 449850;  // LBA + 150 stays below 100:00:00
constexpr uint64_t kTrackEnd = 449849;
constexpr size_t kMaxTracks = 98;

// The mod feature whose start-up callback is running. Resource lookups match both ids, and closing
// the window clears them together with the flag.
struct Window {
    bool open = false;
    std::string package_id, feature_id;
};
Window window;

// Holds the session's disc open for one scope. The image is initialised before the path is looked
// at, so the destructor has an initialised image to destroy even when the load fails; test ok
// before reading.
struct SessionDisc {
    DiscImage image;
    bool ok = false;
    SessionDisc() {
        disc_image_init(&image);
        const SessionPlan& s = init_mod_session_state();
        const std::string& path = s.effective_disc_path.empty() ? s.disc_image_path : s.effective_disc_path;
        ok = !path.empty() && disc_image_load(&image, path);
    }
    ~SessionDisc() { disc_image_destroy(&image); }
};

// The resource of the mod being started holds `need` bytes from `offset`.
const uint8_t* resource_range(const char* name, int64_t offset, uint64_t units, uint64_t unit_size) {
    const uint8_t* data = nullptr;
    size_t size = 0;
    if (offset < 0 || !mod_resource_bytes(name, &data, &size)) return nullptr;
    // Dividing the remaining bytes by the unit size avoids an overflowing product. With 5000
    // bytes, offset 100 and 2352-byte units, 4900 / 2352 gives 2, so 2 units pass and 3 are
    // refused.
    if (uint64_t(offset) > size || units > (size - uint64_t(offset)) / unit_size) return nullptr;
    return data + offset;
}

// Base lead-out and first free LBA for appended sectors.
bool append_start(uint32_t& base, uint32_t& first) {
    DiscSectorFeed& feed = disc_sector_feed();
    // Later runs start where the last one ends, without opening the disc: after a run of 10
    // sectors at 200000 the next starts at 200010. The base lead-out is the one stored by the
    // earlier append.
    if (!feed.appended_runs.empty()) {
        base = feed.base_leadout;
        first = feed.appended_runs.back().first_lba + feed.appended_runs.back().count;
        return true;
    }
    SessionDisc disc;
    if (!disc.ok || disc_image_track_count(&disc.image) > int32_t(kMaxTracks)) return false;
    base = first = disc_leadout_lba(&disc.image);
    return base != 0;
}

}  // namespace

void mod_disc_open_registration_window(const std::string& package_id, const std::string& feature_id) {
    window = {true, package_id, feature_id};
}

void mod_disc_close_registration_window() { window = {}; }

// The returned pointer refers to bytes held by the session plan, so it is valid only while that
// plan keeps the resource. Besides an open window, a lookup needs a committed session whose plan
// succeeded with mods on.
bool mod_resource_bytes(const char* name, const uint8_t** data, size_t* size) {
    if (data) *data = nullptr;
    if (size) *size = 0;
    const SessionPlan& s = init_mod_session_state();
    if (!name || !*name || !data || !size || !s.committed || !s.plan.ok || !s.mods_on || !window.open) return false;
    for (const PlanResource& r : s.plan.resources)
        if (r.package_id == window.package_id && r.feature_id == window.feature_id && r.resource_id == name && r.data) {
            *data = r.data->data();
            *size = r.data->size();
            return true;
        }
    return false;
}

bool mod_disc_append_sectors(const char* resource, int64_t offset, uint32_t count, uint32_t* first_lba) {
    if (!first_lba) return false;
    *first_lba = 0;
    if (count == 0 || !window.open) return false;
    const uint8_t* data = resource_range(resource, offset, count, kAppendedSectorBytes);
    if (!data) return false;
    uint32_t base = 0, first = 0;
    if (!append_start(base, first) || uint64_t(first) + count > kAppendEnd) return false;
    // A Mode 2 sector carries its 4-byte subheader twice; one sector whose copies differ refuses
    // the whole run before the feed is changed.
    for (uint32_t i = 0; i < count; ++i)
        if (std::memcmp(data + size_t(i) * kAppendedSectorBytes, data + size_t(i) * kAppendedSectorBytes + 4, 4) != 0)
            return false;
    DiscSectorFeed& feed = disc_sector_feed();
    try {
        feed.appended_runs.push_back({first, count, data});
    } catch (const std::bad_alloc&) {
        return false;
    }
    feed.base_leadout = base;
    *first_lba = first;
    return true;
}

bool mod_disc_append_file(const char* iso_path, const uint8_t* content, uint64_t size, uint32_t* first_lba) {
    if (!first_lba) return false;
    *first_lba = 0;
    if (!window.open || !iso_path || !*iso_path || !content || size < 1 || size > 737280000) return false;
    try {
        uint64_t record = 0;
        {
            SessionDisc disc;
            uint32_t lba = 0, file_size = 0;
            bool is_dir = false;
            if (!disc.ok || !iso9660_lookup_path(&disc.image, iso_path, &lba, &file_size, &is_dir, &record) || is_dir)
                return false;
        }
        uint32_t base = 0, first = 0;
        if (!append_start(base, first)) return false;
        // Rounds up to whole sectors: 2049 bytes need 2 sectors, the second padded by the buffer's
        // initial zeros.
        const uint64_t n = (size + 2047) / 2048;
        if (uint64_t(first) + n > kAppendEnd) return false;
        DiscSectorFeed& feed = disc_sector_feed();
        // In an ISO9660 directory record the extent location starts at byte 2 and the data length
        // at byte 10, 8 bytes each, so one 16-byte patch covers both.
        const uint64_t field = record + 2;
        DiscPatch* replaced = nullptr;
        for (DiscPatch& p : feed.patches) {
            const uint64_t end = p.position + p.bytes.size();
            // A patch that ends at the field or starts right after it is no overlap. One covering
            // exactly these 16 bytes is replaced, so the record points at the newest content; a
            // partial overlap is refused.
            if (end <= field || p.position >= field + 16) continue;
            if (p.position != field || p.bytes.size() != 16) return false;
            replaced = &p;
        }
        std::vector<uint8_t> sectors(size_t(n) * kAppendedSectorBytes, 0);
        for (uint64_t i = 0; i < n; ++i) {
            uint8_t* s = sectors.data() + size_t(i) * kAppendedSectorBytes;
            // Bytes 0 to 7 hold the subheader twice with the submode's data bit set and its Form 2
            // bit clear. The 2048 user bytes follow at 8, and the EDC over these 2056 bytes is
            // stored low byte first.
            s[2] = s[6] = 0x08;
            const uint64_t take = std::min<uint64_t>(2048, size - i * 2048);
            std::memcpy(s + 8, content + i * 2048, size_t(take));
            const uint32_t edc = cd_edc_compute(s, 2056);
            for (int b = 0; b < 4; ++b) s[2056 + b] = uint8_t(edc >> (8 * b));
        }
        DiscPatch patch{field, std::vector<uint8_t>(16)};
        // ISO9660 stores these numbers low byte first and then again high byte first: 0x00012345
        // becomes 45 23 01 00 00 01 23 45.
        const auto both = [&](uint8_t* at, uint32_t v) {
            for (int b = 0; b < 4; ++b) {
                at[b] = uint8_t(v >> (8 * b));
                at[7 - b] = uint8_t(v >> (8 * b));
            }
        };
        both(patch.bytes.data(), first);
        both(patch.bytes.data() + 8, uint32_t(size));
        feed.owned_sectors.push_back(std::move(sectors));
        // The run points into the buffer just moved to owned_sectors, so that buffer must be
        // stored first and kept as long as the run.
        feed.appended_runs.push_back({first, uint32_t(n), feed.owned_sectors.back().data()});
        if (replaced)
            *replaced = std::move(patch);
        else
            feed.patches.push_back(std::move(patch));
        feed.base_leadout = base;
        *first_lba = first;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Places a track right behind the previous one, starting at 150: a first track of 1000 sectors
// puts the next at 1150. mod_disc_add_tracks passes either raw bytes with source 0, or null bytes
// with a disc LBA.
bool disc_feed_add_override_track(uint32_t count, int32_t source_lba, const uint8_t* raw_data, uint32_t* first_lba) {
    if (first_lba) *first_lba = 0;
    DiscSectorFeed& feed = disc_sector_feed();
    if (count == 0 || !window.open || feed.override_tracks.size() >= kMaxTracks) return false;
    const uint32_t first =
        feed.override_tracks.empty() ? 150 : feed.override_tracks.back().first_lba + feed.override_tracks.back().count;
    if (uint64_t(first) + count > kTrackEnd) return false;
    feed.override_tracks.push_back({first, count, source_lba, raw_data});
    if (first_lba) *first_lba = first;
    return true;
}

bool mod_disc_add_tracks(const ModTrackSpec* specs, uint32_t count, uint32_t* first_lbas, uint32_t* counts) {
    if (count < 1 || count > kMaxTracks || !first_lbas || !counts) return false;
    std::memset(first_lbas, 0, sizeof(uint32_t) * count);
    std::memset(counts, 0, sizeof(uint32_t) * count);
    DiscSectorFeed& feed = disc_sector_feed();
    if (!specs || !window.open || feed.override_tracks.size() + count > kMaxTracks) return false;
    const size_t before = feed.override_tracks.size();
    bool ok = true;
    try {
        for (uint32_t i = 0; i < count && ok; ++i) {
            const ModTrackSpec& edit = specs[i];
            uint32_t first = 0;
            if (edit.resource) {
                // An entry is either a resource or a disc copy, not a mix: here source_track must
                // be 0, and in the other branch offset and sectors must be 0.
                const uint8_t* data = edit.source_track == 0 && edit.sectors != 0
                                          ? resource_range(edit.resource, edit.offset, edit.sectors, kDiscRawBytes)
                                          : nullptr;
                ok = data && disc_feed_add_override_track(edit.sectors, 0, data, &first);
                if (ok) counts[i] = edit.sectors;
            } else {
                ok = edit.offset == 0 && edit.sectors == 0 && edit.source_track != 0;
                SessionDisc disc;
                const int32_t tracks = ok && disc.ok ? disc_image_track_count(&disc.image) : 0;
                ok = ok && edit.source_track >= 1 && edit.source_track <= tracks &&
                     (disc_image_track_type(&disc.image, edit.source_track) & 1);
                if (ok) {
                    // The copy begins at index 1, past any pregap, and runs to the next track's
                    // first LBA, or to the lead-out for the last track. Start 20000 and end 23000
                    // give 3000 sectors; an empty or reversed span is refused.
                    const int64_t start = disc_image_track_index1_lba(&disc.image, edit.source_track);
                    const int64_t end = edit.source_track < tracks
                                            ? disc_image_track_first_lba(&disc.image, edit.source_track + 1)
                                            : int64_t(disc_leadout_lba(&disc.image));
                    ok = end > start && disc_feed_add_override_track(uint32_t(end - start), int32_t(start), nullptr, &first);
                    if (ok) counts[i] = uint32_t(end - start);
                }
            }
            if (ok) first_lbas[i] = first;
        }
    } catch (const std::exception&) {
        ok = false;
    }
    if (!ok) {
        feed.override_tracks.resize(before);
        std::memset(first_lbas, 0, sizeof(uint32_t) * count);
        std::memset(counts, 0, sizeof(uint32_t) * count);
    }
    return ok;
}
