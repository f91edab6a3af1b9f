// The disc check before a session starts or when the launcher checks a
// disc: can the image be opened, does it carry an ISO9660 volume, its game
// ID and region, the expected-ID and CRC checks, its table of contents and
// the netplay requirements. One call, one record; problems are recorded as
// text, never thrown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Which files a disc path mounts as.
struct DiscMountPlan {
    std::string requested_path;  // the given path made absolute
    std::string mount_path;      // the file the drive opens
    std::string data_path;       // the file holding the data track's bytes
    bool via_cue = false;
    bool cue_found_for_image = false;
    bool cue_fallback = false;
    std::string notice;
};
DiscMountPlan disc_mount(const std::string& path);
// The path as given when it has a root, else made absolute.
std::string absolute_disc_path(const std::string& path);
// The file name's last extension (with its dot) equals `extension`, any case.
bool path_has_extension(const std::string& path, const std::string& extension);
// The file system names one file, or the paths are equal once normalised.
bool same_disc_file(const std::string& a, const std::string& b);
// The cue sheet resolves (every FILE BINARY and present) and names the image.
bool cue_references_image(const std::string& cue, const std::string& image);

// The netplay requirements of a disc.
struct DiscMountOptions {
    bool require_full_cue = false;
    int32_t required_track_count = 0;  // 0 or less: any
    bool check_leadout = false;
    uint32_t required_leadout = 0;
    std::string required_toc_fingerprint;  // empty: any
};

// The netplay mount options for a disc: the game's defaults, with the TOC
// fingerprint of a per-disc entry (keyed by the upper-cased file name) in
// their place. Both are set up by the host at start-up.
DiscMountOptions& disc_mount_default_options();
std::vector<std::pair<std::string, std::string>>& disc_mount_option_overrides();
DiscMountOptions disc_mount_options_for(const std::string& path);

struct DiscInspection {
    bool image_opened = false;  // the image (its data file) could be opened
    bool iso_found = false;     // sector 16 holds an ISO9660 primary volume descriptor
    std::string volume_label;
    std::string game_id;        // from the boot file, e.g. "SLES-00000"
    std::string region;         // "PAL", "NTSC-J", "NTSC-U" or empty
    bool expected_id_given = false;
    bool expected_id_found = false;
    bool crc_computed = false;
    uint32_t image_crc32 = 0;
    bool crc_compare_wanted = false;
    bool crc_matches = false;
    bool via_cue = false, cue_fallback = false, cue_found_for_image = false;
    bool toc_opened = false;
    int32_t track_count = 0;
    uint32_t leadout_lba = 0;
    std::string toc_fingerprint;
    bool netplay_ok = true;
    std::string netplay_message;
    std::string error;          // the last problem met, empty when none
};

DiscInspection disc_inspect(const std::string& path, const std::string& expected_id, uint32_t expected_crc,
                            bool compare_crc, bool compute_crc, const DiscMountOptions* options);
void netplay_disc_check(DiscInspection& inspection, const DiscMountOptions& options);
// The SHA-256 (64 lower-case digits) of the disc's table of contents as a
// canonical text: track count, lead-out, and per track number its type,
// INDEX 01 position and first sector. Peers compare it before netplay.
struct DiscImage;
std::string format_toc_fingerprint(const DiscImage* image);
// The game ID of the first "cdrom:" boot line in the bytes ("BOOT =
// cdrom:\SLUS_000.00;1" gives "SLUS-00000"), else empty.
std::string game_id_from_boot_text(const uint8_t* bytes, size_t size);
// True when text occurs in the bytes; a text with a byte of 0x80 or above,
// or an empty one, never matches.
bool buffer_contains_text(const uint8_t* bytes, size_t size, const std::string& text);
