// What the game-options store and the regional launch profiles call of other
// subsystems. The records are the least these callers read; their owners'
// full definitions replace them.
#pragma once

#include <cstdint>
#include <string>

// Guest bus, 8-bit read (guest machine core).
uint8_t bus_read8(uint32_t addr);

// Which files a disc path mounts as (CD-ROM and disc images).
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

// Netplay requirements of a disc (CD-ROM and disc images); not used here.
struct DiscMountOptions;

// What a disc image holds (CD-ROM and disc images).
struct DiscInspection {
    bool image_opened = false;  // the image (its data file) could be opened
    bool iso_found = false;     // sector 16 holds an ISO9660 primary volume descriptor
    std::string game_id;        // from the boot file, e.g. "SLES-00000"
    std::string error;          // the last problem met, empty when none
};
DiscInspection disc_inspect(const std::string& path, const std::string& expected_id, uint32_t expected_crc,
                            bool compare_crc, bool compute_crc, const DiscMountOptions* options);
