// The memory-card service the launcher's card manager edits cards through:
// each of the two card files is opened into a draft (a copy of its 128 KiB
// image), saves are copied, imported, exported and deleted in the drafts,
// and a draft reaches its file only on request, through a temporary file and
// a rename, after the file on disk has been checked unchanged since it was
// opened and backed up into both backup folders. A C table, so that the
// launcher takes it from its host configuration like the host's other offers.
#pragma once

#include <cstddef>
#include <cstdint>

struct CardServiceRequest {
    int32_t op;
    int32_t slot;
    int32_t target_slot;
    int32_t confirmed;
    uint64_t entry;
    uint64_t revision;
    const char* path;
};
static_assert(sizeof(CardServiceRequest) == 40, "the request record is 40 bytes");

enum : int32_t {
    kCardOpOpen = 0,
    kCardOpDiscard = 1,
    kCardOpCopy = 2,
    kCardOpDelete = 3,
    kCardOpImport = 4,
    kCardOpExport = 5,
    kCardOpWrite = 6,
    kCardOpWriteAs = 7,
    kCardOpPrimaryBackup = 8,
    kCardOpSecondaryBackup = 9,
};

// One save of a draft.
struct CardServiceEntry {
    const char* file_name;  // the save's name in the card directory
    const char* title;      // decoded for display
    const char* region;
    const char* game_id;
    const char* raw_title;  // the title's Shift-JIS bytes as stored
    uint64_t size_bytes;
    uint32_t block_count;
    uint32_t icon_frames;  // at most 3
    uint32_t icons[3][256];  // 16 x 16, alpha in the top byte
};
static_assert(sizeof(CardServiceEntry) == 3128, "one entry record is 3128 bytes");

// A draft as the manager sees it; valid until the next request.
struct CardServiceCard {
    const char* path;
    const char* unavailable_reason;
    const char* const* notes;  // null-terminated
    int32_t loaded;
    int32_t valid;         // a card image ("MC" and sound directory checksums)
    int32_t structure_ok;  // block chains and directory consistent: edits need it
    int32_t writable;
    int32_t dirty;
    int32_t free_blocks;
    uint16_t block_used;  // bit n: block n + 1
    uint64_t revision;    // changes with every change of the draft
    uint64_t entry_count;
    const CardServiceEntry* entries;
};

struct CardService {
    uint32_t version;  // 1
    void* (*create)();
    void (*destroy)(void* handle);
    const CardServiceCard* (*card)(void* handle, int slot);
    // Non-zero on success; 0 with a NUL-terminated message in `error`.
    int (*request)(void* handle, const CardServiceRequest* request, char* error, size_t capacity);
    const char* (*backup_folder)(void* handle, int index);
};

// The service over card files on this machine.
const CardService* file_card_service();
