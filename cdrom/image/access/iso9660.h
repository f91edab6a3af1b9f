// ISO9660 lookups on a disc image. The short lookup (disc_find_entry,
// disc_read_file) reaches the root and one folder below it and reads the
// image directly; the full lookup (iso9660_lookup_path) walks any depth and
// reads through read_disc_sector, which sees the sectors mods appended and
// the session's disc edits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct DiscImage;

struct DiscDirEntry {
    std::string name;  // identifier up to ';', as stored ("." and ".." for the special records)
    uint32_t lba = 0;
    uint32_t size = 0;
    bool is_dir = false;
};

bool disc_parse_dir_record(const uint8_t* record, DiscDirEntry* out);
std::vector<DiscDirEntry> disc_list_dir(DiscImage* image, uint32_t lba, uint32_t size);
std::vector<DiscDirEntry> disc_list_top_dir(DiscImage* image, const std::string& name);
bool disc_find_entry(DiscImage* image, const std::string& path, DiscDirEntry* out);
size_t disc_read_file(DiscImage* image, const std::string& path, uint8_t* dest, size_t max_bytes);
uint32_t disc_file_size(DiscImage* image, const std::string& path);
bool iso9660_lookup_path(DiscImage* image, const std::string& path, uint32_t* lba, uint32_t* size,
                         bool* is_dir, uint64_t* record_position = nullptr);
bool read_disc_sector(DiscImage* image, uint32_t lba, uint8_t* dest);
