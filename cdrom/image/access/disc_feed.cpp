/*
 * Answers the drive's sector, subchannel and table-of-contents queries from the process-wide feed
 * first and from the disc image otherwise. Appended runs show up together as one extra track
 * behind the image's own tracks, while override tracks replace the whole table for the toc
 * queries. Apart from disc_feed_read_any, the feed takes part only while the disc plan is armed,
 * which is tested again on each call. Data and raw reads meet in read_sector, which picks the
 * source, times the read and then passes the buffer to the mod hook.
 */
#include "cdrom/image/access/disc_feed.h"

#include <cstring>

#include "cdrom/image/access/disc_hooks.h"
#include "cdrom/image/reader/cd_ecc.h"
#include "cdrom/image/reader/disc_image.h"
#include "cdrom/neighbours.h"
#include "core/hooks/session_flags.h"

DiscSectorFeed& disc_sector_feed() {
    if (disc_mod_hooks) disc_mod_hooks->init_session();
    static DiscSectorFeed feed;
    return feed;
}

namespace {

bool plan_armed() { return session_disc_plan_armed(); }

bool appended_active() { return plan_armed() && !disc_sector_feed().appended_runs.empty(); }

bool override_active() { return plan_armed() && !disc_sector_feed().override_tracks.empty(); }

// The first matching run in list order wins. The end is computed in 64 bits so that a run reaching
// the top of the LBA range does not wrap to a small number and match nothing.
const AppendedSectorRun* run_at(uint32_t lba) {
    for (const AppendedSectorRun& r : disc_sector_feed().appended_runs)
        if (lba >= r.first_lba && uint64_t(lba) < uint64_t(r.first_lba) + r.count) return &r;
    return nullptr;
}

bool copy_appended(const AppendedSectorRun& run, uint32_t lba, int raw, uint8_t* dest) {
    if (!run.data) return false;
    const uint8_t* src = run.data + size_t(lba - run.first_lba) * kAppendedSectorBytes;
    if (!raw) {
        // Skips the 8-byte subheader; the bytes stored after the user data are not returned.
        std::memcpy(dest, src + 8, kDiscDataBytes);
        return true;
    }
    // The sector header carries the absolute time in BCD, at 75 frames a second and 4500 a minute:
    // t = 4650 gives minute 1, second 62 % 60 = 2, frame 0.
    const uint32_t t = lba + kDiscPregapFrames;
    std::memcpy(dest, kCdSyncPattern, sizeof kCdSyncPattern);
    dest[12] = disc_bcd((t / 4500) % 100);
    dest[13] = disc_bcd((t / 75) % 60);
    dest[14] = disc_bcd(t % 75);
    // Mode 2 matches the stored layout: 12 sync bytes, 4 header bytes and the 2336 stored ones
    // make up the full 2352.
    dest[15] = 2;
    std::memcpy(dest + 16, src, kAppendedSectorBytes);
    return true;
}

int32_t image_rows(const DiscImage* image) { return disc_image_track_count(image); }

}  // namespace

uint32_t disc_feed_appended_start() {
    return appended_active() ? disc_sector_feed().base_leadout : 0;
}

// Only the last run is looked at, so the runs must be kept in ascending order. The lead-out never
// moves inwards: 1000 with a last run of 50 sectors at 1000 becomes 1050, but 2000 stays 2000.
uint32_t disc_feed_leadout(uint32_t leadout) {
    if (!appended_active()) return leadout;
    const AppendedSectorRun& last = disc_sector_feed().appended_runs.back();
    const uint64_t end = uint64_t(last.first_lba) + last.count;
    return end > leadout ? uint32_t(end) : leadout;
}

bool disc_feed_read(uint32_t lba, int raw, uint8_t* dest, size_t capacity) {
    if (!dest || capacity < (raw ? kDiscRawBytes : kDiscDataBytes) || !appended_active()) return false;
    const AppendedSectorRun* run = run_at(lba);
    return run && copy_appended(*run, lba, raw, dest);
}

bool disc_feed_read_any(uint32_t lba, int raw, uint8_t* dest, size_t capacity) {
    if (!dest || capacity < (raw ? kDiscRawBytes : kDiscDataBytes)) return false;
    const AppendedSectorRun* run = run_at(lba);
    return run && copy_appended(*run, lba, raw, dest);
}

// The extra one is track 1, which has no row in the list; 0 means that no override is in force.
int32_t disc_feed_override_track_count() {
    return override_active() ? int32_t(disc_sector_feed().override_tracks.size()) + 1 : 0;
}

// Track n lives in row n - 2, because track 1 always starts at 0, and n = 0 asks for the lead-out,
// the end of the last row. With three rows, n = 4 reads row 2 and n = 5 yields 0.
uint32_t disc_feed_override_track_start(int32_t n) {
    if (!override_active()) return 0;
    const auto& rows = disc_sector_feed().override_tracks;
    if (n == 0) return uint32_t(uint64_t(rows.back().first_lba) + rows.back().count);
    if (n == 1) return 0;
    if (n >= 2 && size_t(n - 2) < rows.size()) return rows[size_t(n - 2)].first_lba;
    return 0;
}

// Returns 0 when no row covers the LBA, 1 when dest has been filled, and 2 when the caller must
// itself read the image sector named in out_lba.
int disc_feed_override_read(uint32_t lba, uint8_t* dest, size_t capacity, uint32_t* out_lba) {
    if (!dest || !out_lba || capacity < kDiscRawBytes || !override_active()) return 0;
    for (const OverrideTrack& r : disc_sector_feed().override_tracks) {
        if (lba < r.first_lba || uint64_t(lba) >= uint64_t(r.first_lba) + r.count) continue;
        if (r.raw_data) {
            std::memcpy(dest, r.raw_data + size_t(lba - r.first_lba) * kDiscRawBytes, kDiscRawBytes);
            return 1;
        }
        *out_lba = uint32_t(int64_t(lba) - r.first_lba + r.source_lba);
        // For example, LBA 5010 in a row with first_lba 5000 and source_lba 200 has set out_lba to
        // 210.
        return 2;
    }
    return 0;
}

int32_t disc_current_disc_number() {
    if (!disc_mod_hooks) return 0;
    disc_mod_hooks->init_session();
    DiscNumberProvider provider = disc_mod_hooks->number_provider();
    return provider ? provider() : 0;
}

namespace {

// Callers must have checked dest and its capacity, since the image readers are given no size.
int read_sector(DiscImage* image, uint32_t lba, int raw, uint8_t* dest) {
    const DiscProfileHooks* profile = disc_profile_hooks;
    const uint64_t start = profile ? profile->now_us() : 0;
    bool ok = disc_feed_read(lba, raw, dest, raw ? kDiscRawBytes : kDiscDataBytes);
    if (!ok) ok = raw ? disc_image_read_raw_sector(image, lba, dest) : disc_image_read_data_sector(image, lba, dest);
    // Recorded before the success test and the mod hook, so failed reads are timed too and the
    // hook's own time is left out.
    if (profile) profile->starv_record(kDiscReadProfileKind, start, lba);
    if (!ok) return 0;
    if (disc_mod_hooks) disc_mod_hooks->read_hook(lba, raw, dest, raw ? kDiscRawBytes : kDiscDataBytes);
    return 1;
}

}  // namespace

int disc_read_data_sector(DiscImage* image, uint32_t lba, uint8_t* dest, size_t capacity) {
    if (!dest || capacity < kDiscDataBytes) return 0;
    return read_sector(image, lba, 0, dest);
}

int disc_read_raw_sector(DiscImage* image, uint32_t lba, uint8_t* dest, size_t capacity) {
    if (!dest || capacity < kDiscRawBytes) return 0;
    return read_sector(image, lba, 1, dest);
}

int disc_read_subq(DiscImage* image, uint32_t lba, uint8_t* dest, size_t capacity, int32_t* built) {
    if (!dest || !built || capacity < sizeof(DiscSubQ)) return 0;
    if (appended_active()) {
        const uint32_t start = disc_feed_appended_start();
        if (lba >= start && lba < disc_feed_leadout(start)) {
            // The appended track is numbered one past the image's last, and its relative position
            // counts from the old lead-out.
            disc_subq_fill(dest, 0x41, uint32_t(image_rows(image) + 1), lba - start, lba);
            *built = 1;
            return 1;
        }
    }
    int32_t flag = 0;
    if (!disc_image_build_subq(image, lba, dest, &flag)) return 0;
    *built = flag;
    return 1;
}

uint32_t disc_leadout_lba(const DiscImage* image) {
    if (!image) return 0;
    return disc_feed_leadout(disc_image_total_sectors(image));
}

// However many runs are appended, they add a single track. Without an image the count is 1.
int32_t disc_track_count(const DiscImage* image) {
    if (!image) return 1;
    return image_rows(image) + (appended_active() ? 1 : 0);
}

int32_t disc_track_index1_lba(const DiscImage* image, int32_t n) {
    if (!image) return 0;
    if (appended_active() && n == image_rows(image) + 1) return int32_t(disc_feed_appended_start());
    return disc_image_track_index1_lba(image, n);
}

int32_t disc_track_first_lba(const DiscImage* image, int32_t n) {
    if (!image) return 0;
    // Same address as index 1, so the appended track has no gap before its index 1.
    if (appended_active() && n == image_rows(image) + 1) return int32_t(disc_feed_appended_start());
    return disc_image_track_first_lba(image, n);
}

uint8_t disc_track_is_audio(const DiscImage* image, int32_t n) {
    if (!image) return 0;
    return disc_image_track_type(image, n);
}

int32_t disc_toc_track_count(const DiscImage* image) {
    const int32_t n = disc_feed_override_track_count();
    return n != 0 ? n : disc_track_count(image);
}

int32_t disc_toc_track_start(const DiscImage* image, int32_t n) {
    if (override_active()) return int32_t(disc_feed_override_track_start(n));
    return disc_track_index1_lba(image, n);
}

int32_t disc_toc_track_first_lba(const DiscImage* image, int32_t n) {
    if (override_active()) return int32_t(disc_feed_override_track_start(n));
    return disc_track_first_lba(image, n);
}

uint8_t disc_toc_track_is_audio(const DiscImage* image, int32_t n) {
    // Under an override track 1 is data and the remaining tracks are audio.
    if (override_active()) return (n > 1 && n <= disc_feed_override_track_count()) ? 1 : 0;
    return disc_track_is_audio(image, n);
}

uint32_t disc_toc_leadout(const DiscImage* image) {
    if (override_active()) return disc_feed_override_track_start(0);
    return disc_leadout_lba(image);
}

int disc_toc_read_raw_sector(DiscImage* image, uint32_t lba, uint8_t* dest, size_t capacity) {
    if (!dest || capacity < kDiscRawBytes) return 0;
    // Without an override this is the ordinary raw read. With one, an LBA outside the rows fails
    // instead of falling back to the image, and neither case below goes through read_sector.
    if (!override_active()) return disc_read_raw_sector(image, lba, dest, capacity);
    uint32_t source = 0;
    switch (disc_feed_override_read(lba, dest, capacity, &source)) {
        case 1: return 1;
        case 2: return disc_image_read_raw_sector(image, source, dest) ? 1 : 0;
        default: return 0;
    }
}
