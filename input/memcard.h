// Memory-card slots: two 128 KiB card images in memory, loaded from and
// written back to their image files ("card1.mcd", "card2.mcd").
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

constexpr size_t kCardImageSize = 131072;
constexpr uint32_t kCardSectors = 1024;

struct MemoryCardSlot {
    uint8_t image[kCardImageSize];
    char path[512];
    int32_t present;
    int32_t dirty;
    uint8_t* trailer;
    int32_t trailer_len;
    int32_t trailer_error;
    int32_t hook_failed;
    int32_t write_status;   // 0 written, -1 write failed, -2 refused
};

struct CardSlotSelection {
    const char* path;
    int32_t enabled;
};

using CardLoadHook = int (*)(int slot, const uint8_t* image, const uint8_t* trailer, int trailer_len);
using CardSaveHook = int (*)(int slot, const uint8_t* image, uint8_t* out, int capacity);

void card_load_slots(const char* folder, const CardSlotSelection* selections);
void card_load_default(const char* folder);
void card_mkdir_p(const char* path);
int card_read_file(int slot, FILE* file);
int card_slot_present(uint32_t slot);
int card_read_sector(uint32_t slot, uint32_t sector, uint8_t* dest);
int card_write_sector(uint32_t slot, uint32_t sector, const uint8_t* src);
void card_flush(uint32_t slot);
void card_flush_all();
int card_write_atomic(MemoryCardSlot* slot, const uint8_t* extra, size_t extra_len);
// Any bytes to `path` the same way: a temporary file, flushed, renamed over
// it. 0, or -1 with errno set and the old file untouched.
int card_write_file_atomic(const char* path, const uint8_t* data, size_t length);
int card_slot_status(uint32_t slot);
void card_set_io_hooks(CardLoadHook load, CardSaveHook save);
int card_io_hooked();

int card_copy_image(uint32_t slot, uint8_t* dest);
int card_replace_image(uint32_t slot, const uint8_t* src);
size_t card_read_bytes(uint32_t slot, uint32_t offset, size_t length, uint8_t* dest);
int card_slot_info(uint32_t slot, const char** path, uint8_t magic[2], int* present, int* dirty);

void card_set_path(uint32_t slot, const char* path);
void card_set_paths(const char* path1, const char* path2);
int card_move_folder(const char* folder);
void card_reload_slots();

// Blank (formatted) image: the directory block and 15 free save blocks.
void card_format_blank(uint8_t* image);
int card_write_blank(const char* path);
int create_blank_memory_card(const char* path);

struct CardFileSummary {
    int exists;
    int valid;
    int total_blocks;
    int used_blocks;
    int block_used[15];
    int64_t mtime;
    int64_t size;
};
int card_file_summary(const char* path, CardFileSummary* out);

// Read-only view of a slot (tests and diagnostics).
const MemoryCardSlot& card_slot(uint32_t slot);
