// Disc file services for mods and the resident cache: which disc the session
// reads, a per-thread cache of the opened image while a reuse scope is open,
// and reads of whole files by their ISO9660 paths (through the full lookup,
// so mods see the sectors and edits that mods contributed).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct DiscImage;

// Largest file the services hand out (a full 74-minute CD of 2048-byte data).
inline constexpr uint64_t kDiscMaxFileBytes = 737280000;

std::string session_disc_path();
DiscImage* disc_reader_acquire(const std::string& path, DiscImage* local);
// Reuse scopes of the calling thread: while one is open, disc_reader_acquire
// keeps the image it opened; closing the outermost scope releases it.
void disc_reader_scope_enter();
void disc_reader_scope_leave();

bool mod_disc_read_file(const char* path, uint8_t* dest, size_t capacity, size_t* out_size);
bool mod_disc_file_extent(const char* path, uint32_t* out_lba, uint32_t* out_size);
bool mod_disc_read_file_vector(const char* path, uint64_t max_size, std::vector<uint8_t>* out,
                               uint32_t* out_lba, uint32_t* out_size, std::string* error);
