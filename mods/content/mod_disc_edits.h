// Disc edits a mod registers while its start-up callback runs: ready-made
// Mode 2 sectors appended after the lead-out, new content for an ISO9660
// file laid out after the lead-out with its directory record patched, and
// a replacement CD audio track list. They go into the disc sector feed and
// succeed only while the registration window is open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct ModTrackSpec {
    const char* resource;  // raw 2352-byte audio sectors of the calling mod, or null
    int64_t offset;
    uint32_t sectors;
    int32_t source_track;  // without a resource: an audio track of the session disc to copy
};

// The mods' start-up opens the window around the start-up callback of the
// mod (package id, feature id) being started and closes it afterwards.
void mod_disc_open_registration_window(const std::string& package_id, const std::string& feature_id);
void mod_disc_close_registration_window();

bool mod_resource_bytes(const char* name, const uint8_t** data, size_t* size);
bool mod_disc_append_sectors(const char* resource, int64_t offset, uint32_t count, uint32_t* first_lba);
bool mod_disc_append_file(const char* iso_path, const uint8_t* content, uint64_t size, uint32_t* first_lba);
bool mod_disc_add_tracks(const ModTrackSpec* specs, uint32_t count, uint32_t* first_lbas, uint32_t* counts);
bool disc_feed_add_override_track(uint32_t count, int32_t source_lba, const uint8_t* raw_data, uint32_t* first_lba);
