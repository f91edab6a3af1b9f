// The players this player ignores or blocks, by the lobby server's account
// id (names are only labels), kept in "moderation.ini" beside the program
// and rewritten after every change. Process-wide; UI thread only.
#pragma once

#include <cstddef>

inline constexpr int kModerationMax = 512;
enum ModerationState : int { kModerationNone = 0, kModerationIgnored = 1, kModerationBlocked = 2 };

// Empties the list and reads "<directory>/moderation.ini" ("." for a
// missing or empty directory); a missing file leaves the list empty.
void load_moderation_list(const char* directory);
bool moderation_list_loaded();
// Rewrites the whole file (through a temporary file); -1 when the list was
// never loaded or the file cannot be written, else 0.
int write_moderation_list();
int moderation_state(const char* account_id);
bool is_ignored_or_blocked(const char* account_id);
bool is_blocked(const char* account_id);
// State 1 or 2 adds or updates the entry, 0 removes it; writes the file
// after a change.
void moderation_set(const char* account_id, const char* label, int state);
int moderation_count();
bool moderation_entry(int index, char* id, size_t id_size, char* label, size_t label_size, int* state);
// The blocked ids joined by ";" (as many as fit); returns the full length.
int blocked_ids_text(char* buffer, size_t size);
// The file's path as the last load set it.
const char* moderation_list_path();
