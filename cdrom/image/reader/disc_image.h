// The opened disc image: a cue sheet with its track files, a single flat
// image file (.bin, .iso, .img, ...) or a CHD file, reduced to one table of
// tracks and one LBA map. LBA 0 is the first sector of track 1's area; the
// absolute time of an LBA is LBA + 150 frames at 75 frames per second.
//
// A DiscImage has no lock: one thread uses a record at a time.
#pragma once

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "cdrom/image/chd/chd_disc.h"

struct DiscTrackEntry {
    int32_t track = 0;       // 1..99
    uint8_t type = 0;        // bit 0: audio track
    int32_t index1_lba = 0;  // INDEX 01: where the track's data begins
    int32_t first_lba = 0;   // where the track begins, pregap included
};

struct DiscExtent {
    uint32_t first_lba = 0;
    uint32_t count = 0;
    int32_t file_index = -1;   // -1: a gap the files do not store, reads as zeros
    uint32_t file_offset = 0;  // sector index inside the file
};

struct DiscTrackFile {
    std::string path;
    std::ifstream stream;
    int32_t start_lba = 0;
    int32_t sectors = 0;
    bool raw = false;  // 2352-byte raw sectors (else 2048-byte user data)
};

struct DiscImage {
    bool open = false;
    std::string volume_label;
    std::string path;
    uint32_t root_dir_lba = 0;
    uint32_t root_dir_size = 0;
    std::vector<DiscTrackEntry> tracks;
    std::vector<DiscTrackFile> files;
    std::vector<DiscExtent> extents;
    uint32_t total_sectors = 0;
    std::unique_ptr<ChdDiscReader> chd;
};

// 12-byte subchannel Q record of one sector.
struct DiscSubQ {
    uint8_t control_adr;  // 0x01 audio, 0x41 data
    uint8_t track;        // BCD
    uint8_t index;        // always 0x01
    uint8_t rel_minute, rel_second, rel_frame;  // BCD, relative to INDEX 01
    uint8_t abs_minute, abs_second, abs_frame;  // BCD, LBA + 150
    uint8_t zero;
    uint8_t crc_low, crc_high;  // inverted CRC-16 (0x1021, initial 0) of bytes 0-9
};
static_assert(sizeof(DiscSubQ) == 12, "subchannel Q is 12 bytes");

inline constexpr uint32_t kDiscDataBytes = 2048;
inline constexpr uint32_t kDiscRawBytes = 2352;
inline constexpr uint32_t kDiscPregapFrames = 150;

// Lifecycle: a record on the stack (init, load, destroy) or on the heap
// (disc_open, disc_close).
void disc_image_init(DiscImage* image);
// `message` (optional) receives why a CHD file would not open.
bool disc_image_load(DiscImage* image, const std::string& path, std::string* message = nullptr);
void disc_image_close(DiscImage* image);
void disc_image_destroy(DiscImage* image);
DiscImage* disc_open(const char* path);
void disc_close(DiscImage* image);
bool disc_image_read_pvd(DiscImage* image);

// Queries.
bool disc_image_is_open(const DiscImage* image);
uint32_t disc_image_total_sectors(const DiscImage* image);
int32_t disc_image_track_count(const DiscImage* image);
int32_t disc_image_track_index1_lba(const DiscImage* image, int32_t track);
uint8_t disc_image_track_type(const DiscImage* image, int32_t track);
int32_t disc_image_track_first_lba(const DiscImage* image, int32_t track);
const DiscExtent* disc_image_extent_at(const DiscImage* image, uint32_t lba);
std::string disc_image_volume_label(const DiscImage* image);
std::string disc_image_path(const DiscImage* image);
uint64_t disc_image_root(const DiscImage* image);

// Sector reads and subchannel Q.
bool disc_image_read_data_sector(DiscImage* image, uint32_t lba, uint8_t* dest);
bool disc_image_read_raw_sector(DiscImage* image, uint32_t lba, uint8_t* dest);
bool disc_image_build_subq(const DiscImage* image, uint32_t lba, uint8_t* dest, int32_t* built);

// Helpers shared with the sector feed: BCD of a value below 100, and a
// complete Q record (CRC included) from its parts.
inline uint8_t disc_bcd(uint32_t v) { return uint8_t(v + (v / 10) * 6); }
void disc_subq_fill(uint8_t* dest, uint8_t control_adr, uint32_t track, uint32_t relative,
                    uint32_t absolute_lba);
