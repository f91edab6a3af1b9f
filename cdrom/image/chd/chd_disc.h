// CHD disc images: the CD track metadata of a CHD turned into track rows and
// an LBA map, and 2352-byte frame reads through a one-hunk cache.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ChdFile;
struct DiscImage;

// Track type codes, from the TYPE word of the CD track metadata.
enum ChdTrackType : int32_t {
    kChdTrackMode1 = 0,        // "MODE1": 2048 user bytes per frame
    kChdTrackMode1Raw = 1,     // "MODE1_RAW": whole 2352-byte sectors
    kChdTrackMode2 = 2,        // "MODE2": 2336 bytes (subheader + data)
    kChdTrackMode2Form1 = 3,   // "MODE2_FORM1": 2048 user bytes
    kChdTrackMode2Form2 = 4,   // "MODE2_FORM2": 2324 user bytes
    kChdTrackMode2FormMix = 5, // "MODE2_FORM_MIX": 2336 bytes (subheader + data)
    kChdTrackMode2Raw = 6,     // "MODE2_RAW": whole 2352-byte sectors
    kChdTrackAudio = 7,        // "AUDIO": 16-bit stereo samples, stored big-endian
};

struct ChdTrackExtent {
    int32_t first_lba = 0;
    int32_t count = 0;
    int64_t frame_offset = 0;  // CHD frame that holds first_lba
    int32_t type = 0;
    bool in_file = false;      // false: a pregap the CHD does not store (reads as zeros)
};

struct ChdDiscReader {
    ChdFile* chd = nullptr;  // open from load until the reader is destroyed
    uint32_t hunk_bytes = 0;
    uint32_t frames_per_hunk = 0;
    int32_t cached_hunk = -1;
    uint32_t total_frames = 0;
    std::vector<uint8_t> hunk;
    std::vector<ChdTrackExtent> extents;

    ChdDiscReader() = default;
    ChdDiscReader(const ChdDiscReader&) = delete;
    ChdDiscReader& operator=(const ChdDiscReader&) = delete;
    ~ChdDiscReader();
};

// Byte offset of the 2048 user-data bytes inside a frame of that track type:
// raw tracks keep the whole sector (Mode 1 data at 16, Mode 2 at 24); cooked
// tracks store only what their type names, from byte 0 of the frame.
uint32_t chd_track_user_data_offset(int32_t type);
// True for track types whose frames hold whole raw sectors (raw data, audio).
bool chd_track_is_raw(int32_t type);

// Fills image.chd, image.tracks and image.path from a CHD file. False, with
// the image untouched except for what the caller clears, on any failure;
// `message` (optional) receives the reason.
bool chd_disc_load(DiscImage& image, const std::string& path, std::string* message = nullptr);

// The extent holding `lba`, or null.
const ChdTrackExtent* chd_disc_extent_at(const ChdDiscReader& reader, uint32_t lba);

// The 2352 data bytes of the frame at `lba` (audio already in little-endian
// sample order); `type` (optional) receives the track type code.
bool chd_disc_read_frame(ChdDiscReader& reader, uint32_t lba, uint8_t* dest, int32_t* type);
