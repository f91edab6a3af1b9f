// Cue sheets and flat image files: the cue grammar of the whole program, the
// raw-or-cooked decision per track file, and the layout of track files,
// pregaps and postgaps on one LBA line.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

struct DiscImage;

struct CueFile {
    std::string name;           // as written in the sheet
    std::string resolved_path;
    bool binary = false;        // type word is BINARY (any case)
    bool exists = false;        // resolved path exists and is not a folder
};

struct CueTrack {
    int32_t number = 0;
    bool audio = false;
    int64_t file = 0;           // FILE row current at INDEX 01
    uint32_t index1 = 0;        // sectors into the file
    uint32_t index0 = 0;        // valid when has_index0
    bool has_index0 = false;
    uint32_t pregap = 0;
    uint32_t postgap = 0;
    uint32_t sector_size = 0;   // 2352 audio; 2048/2336/2352 from MODEx/nnnn; else 0
};

struct CueSheet {
    bool ok = false;            // the cue file could be opened
    std::vector<CueFile> cue_files;
    std::vector<CueTrack> cue_tracks;
    // Why the sheet breaks the cue format (a track number outside 1..99,
    // more than 99 TRACK lines), empty when it does not; the parse stops
    // at the first such line and a load refuses the sheet.
    std::string problem;
};

CueSheet cue_parse(const std::string& cue_path);

// Sector-size hint of a track file: 0 none, 2048, 2336 or 2352 from the
// tracks' mode words, or kCueHintMixed when they disagree.
inline constexpr int32_t kCueHintMixed = -1;

// Raw (2352-byte) or cooked (2048-byte) file? False when it cannot be
// decided (2336-byte or mixed sector sizes are not supported).
bool disc_file_sector_mode(std::istream& stream, int64_t file_size, int32_t hint, bool* raw);
bool disc_image_file_is_raw(const std::string& path, bool* raw);

// Loaders behind disc_image_load: fill files, extents, tracks, total_sectors
// and path. On failure the caller closes the record; `message`, when given,
// says what is wrong with the sheet or which track file fails.
bool disc_image_load_cue(DiscImage& image, const std::string& cue_path, std::string* message = nullptr);
bool disc_image_load_flat(DiscImage& image, const std::string& path, std::string* message = nullptr);
