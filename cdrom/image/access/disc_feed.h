// Disc access for the drive, with the disc sector feed in front of the image:
// sectors that mods append after the lead-out, a replacement table of
// contents for CD audio, and user-data byte patches. Every successful read
// passes through the mod read hook and is timed for the starvation profiler.
//
// The feed is process-wide, filled during the mods' start-up registration
// and only read afterwards (no lock); it takes effect for the drive once the
// session's disc plan is armed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct DiscImage;

struct AppendedSectorRun {
    uint32_t first_lba = 0;
    uint32_t count = 0;
    const uint8_t* data = nullptr;  // count x 2336 bytes: subheader, then 2328 bytes
};

struct OverrideTrack {
    uint32_t first_lba = 0;
    uint32_t count = 0;
    int32_t source_lba = 0;             // image LBA of first_lba when raw_data is null
    const uint8_t* raw_data = nullptr;  // count x 2352 bytes, or null
};

struct DiscPatch {
    uint64_t position = 0;  // LBA x 2048 + offset in the user-data space
    std::vector<uint8_t> bytes;
};

struct DiscSectorFeed {
    std::vector<AppendedSectorRun> appended_runs;
    uint32_t base_leadout = 0;
    std::vector<OverrideTrack> override_tracks;  // at most 98
    std::vector<DiscPatch> patches;
    std::vector<std::vector<uint8_t>> owned_sectors;
};

inline constexpr uint32_t kAppendedSectorBytes = 2336;
inline constexpr uint32_t kDiscReadProfileKind = 16;

// The process-wide feed (created empty on first use).
DiscSectorFeed& disc_sector_feed();

// Feed queries.
uint32_t disc_feed_appended_start();
uint32_t disc_feed_leadout(uint32_t leadout);
bool disc_feed_read(uint32_t lba, int raw, uint8_t* dest, size_t capacity);
// Reads an appended sector whether or not the disc plan is armed (the mod
// file lookups see what mods appended during their own start-up).
bool disc_feed_read_any(uint32_t lba, int raw, uint8_t* dest, size_t capacity);
int32_t disc_feed_override_track_count();
uint32_t disc_feed_override_track_start(int32_t n);
int disc_feed_override_read(uint32_t lba, uint8_t* dest, size_t capacity, uint32_t* out_lba);
int32_t disc_current_disc_number();

// Disc access for the drive (image from disc_open; null is tolerated).
int disc_read_data_sector(DiscImage* image, uint32_t lba, uint8_t* dest, size_t capacity);
int disc_read_raw_sector(DiscImage* image, uint32_t lba, uint8_t* dest, size_t capacity);
int disc_read_subq(DiscImage* image, uint32_t lba, uint8_t* dest, size_t capacity, int32_t* built);
uint32_t disc_leadout_lba(const DiscImage* image);
int32_t disc_track_count(const DiscImage* image);
int32_t disc_track_index1_lba(const DiscImage* image, int32_t n);
int32_t disc_track_first_lba(const DiscImage* image, int32_t n);
uint8_t disc_track_is_audio(const DiscImage* image, int32_t n);
int32_t disc_toc_track_count(const DiscImage* image);
int32_t disc_toc_track_start(const DiscImage* image, int32_t n);
int32_t disc_toc_track_first_lba(const DiscImage* image, int32_t n);
uint8_t disc_toc_track_is_audio(const DiscImage* image, int32_t n);
uint32_t disc_toc_leadout(const DiscImage* image);
int disc_toc_read_raw_sector(DiscImage* image, uint32_t lba, uint8_t* dest, size_t capacity);
