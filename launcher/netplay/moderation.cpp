/*
 * Keeps a fixed in-memory table of account ids with a state and a display label, backed by a small
 * sectioned text file. Loading resets the table and feeds the file line by line to a parser that
 * carries the current section from one line to the next. Lookups scan the table by exact id, and a
 * change edits the table first and then regenerates the whole file from it. Loading has to come
 * first, because writing is refused until a load has set the path.
 */
#include "launcher/netplay/moderation.h"
#include "config/shared/file_kind.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "config/settings/settings_file_io.h"

namespace {

struct Entry {
    char id[40];
    char label[64];
    int state;
};

// Only the first count elements are valid. Removal fills the gap with the last one, so neither
// order nor index is stable.
Entry entries[kModerationMax];
int count = 0;
bool loaded = false;
char path[1024];

const char kHeader[] =
    "# Players you have chosen not to hear from, or not to meet.\n"
    "#\n"
    "# The key on the left is an opaque account id from the lobby server.\n"
    "# The name on the right is only a LABEL, so this file is readable --\n"
    "# it is never matched on, and it is whatever the player was last\n"
    "# called. Renaming does not escape this list, and nobody inherits an\n"
    "# entry by taking a name.\n"
    "#\n"
    "#   [ignored]  their chat is hidden\n"
    "#   [blocked]  hidden everywhere, and the matchmaker is asked not to\n"
    "#              pair you\n"
    "#\n"
    "# Written by the launcher; safe to edit by hand while it is closed.\n";
// The minus one leaves out the terminating null. Any edit to the header text must update this
// length too.
static_assert(sizeof kHeader - 1 == 561);

// The size must be at least 1, since size - 1 would wrap at 0; callers with outside buffers check
// this first. The result is always terminated.
void copy_cut(char* out, size_t size, const char* in, size_t n) {
    if (n > size - 1) n = size - 1;
    std::memcpy(out, in, n);
    out[n] = 0;
}

// Bounds of the text without leading spaces and tabs and without trailing
// spaces, tabs and line ends.
void trim(const char*& b, const char*& e) {
    while (b < e && (*b == ' ' || *b == '\t')) ++b;
    while (e > b && (e[-1] == ' ' || e[-1] == '\t' || e[-1] == '\r' || e[-1] == '\n')) --e;
}

int find(const char* id) {
    if (id == nullptr || *id == 0) return -1;
    for (int i = 0; i < count; i++)
        if (std::strcmp(entries[i].id, id) == 0) return i;
    return -1;
}

// The section outlives the call, so an entry takes the state of the last heading above it. Under
// [blocked], "ab12 = Rook = 2" splits at the first equals sign into id "ab12" and label "Rook =
// 2".
void read_line(const char* line, int* section) {
    const char* b = line;
    const char* e = line + std::strlen(line);
    trim(b, e);
    if (b == e || *b == '#' || *b == ';') return;
    if (*b == '[') {
        // An unknown heading resets the section to none, so the lines below it are skipped until a
        // known heading appears.
        const std::string s(b, e);
        *section = s == "[ignored]" ? kModerationIgnored : s == "[blocked]" ? kModerationBlocked : kModerationNone;
        return;
    }
    if (*section == kModerationNone || count >= kModerationMax) return;
    const char* eq = static_cast<const char*>(std::memchr(b, '=', static_cast<size_t>(e - b)));
    const char* kb = b;
    const char* ke = eq != nullptr ? eq : e;
    trim(kb, ke);
    // An id over 39 characters is skipped rather than cut, because a shortened id would no longer
    // match the account. Labels are never matched, so they may be cut.
    if (kb == ke || ke - kb > 39) return;
    Entry& n = entries[count++];
    copy_cut(n.id, sizeof n.id, kb, static_cast<size_t>(ke - kb));
    n.label[0] = 0;
    if (eq != nullptr) {
        const char* lb = eq + 1;
        const char* le = e;
        trim(lb, le);
        copy_cut(n.label, sizeof n.label, lb, static_cast<size_t>(le - lb));
    }
    n.state = *section;
}

}  // namespace

void load_moderation_list(const char* directory) {
    count = 0;
    // Set before the file is opened, so a missing file still counts as loaded and the first change
    // can create it.
    loaded = true;
    std::snprintf(path, sizeof path, "%s/moderation.ini", directory != nullptr && *directory != 0 ? directory : ".");
    FILE* f = fopen_input_file(path);
    if (f == nullptr) return;
    char line[512];
    int section = kModerationNone;
    while (count < kModerationMax && std::fgets(line, sizeof line, f) != nullptr) read_line(line, &section);
    std::fclose(f);
}

int write_moderation_list() {
    if (!loaded) return -1;
    std::string text = kHeader;
    for (int state : {static_cast<int>(kModerationIgnored), static_cast<int>(kModerationBlocked)}) {
        bool any = false;
        for (int i = 0; i < count; i++) {
            if (entries[i].state != state) continue;
            // The heading is written with the first entry of its state, so a state without entries
            // leaves no empty section.
            if (!any) text += state == kModerationIgnored ? "\n[ignored]\n" : "\n[blocked]\n";
            any = true;
            text += std::string(entries[i].id) + " = " + entries[i].label + "\n";
        }
    }
    return settings_file_io::replace_file(path, text) ? 0 : -1;
}

int moderation_state(const char* id) {
    const int i = find(id);
    return i < 0 ? 0 : entries[i].state;
}

// Presence is enough, as no entry is stored with state 0.
bool is_ignored_or_blocked(const char* id) { return find(id) >= 0; }

bool is_blocked(const char* id) { return moderation_state(id) == kModerationBlocked; }

void moderation_set(const char* id, const char* label, int state) {
    if (id == nullptr || *id == 0) return;
    const int i = find(id);
    if (state == kModerationNone) {
        if (i < 0) return;
        entries[i] = entries[--count];
    } else {
        Entry* e = nullptr;
        if (i >= 0) {
            e = &entries[i];
        } else {
            // A full list drops new ids, while updates and removals still work.
            if (count >= kModerationMax) return;
            e = &entries[count++];
            copy_cut(e->id, sizeof e->id, id, std::strlen(id));
            e->label[0] = 0;
        }
        // A null or empty label keeps the stored one, so a state can change without knowing the
        // name.
        if (label != nullptr && *label != 0) copy_cut(e->label, sizeof e->label, label, std::strlen(label));
        e->state = state;
    }
    write_moderation_list();
}

bool moderation_list_loaded() { return loaded; }

int moderation_count() { return count; }

bool moderation_entry(int index, char* id, size_t id_size, char* label, size_t label_size, int* state) {
    if (index < 0 || index >= count) return false;
    const Entry& e = entries[index];
    if (id != nullptr && id_size != 0) copy_cut(id, id_size, e.id, std::strlen(e.id));
    if (label != nullptr && label_size != 0) copy_cut(label, label_size, e.label, std::strlen(e.label));
    if (state != nullptr) *state = e.state;
    return true;
}

// The total keeps growing after the buffer is full, so a result of size or more means the text was
// cut. With ids "abc" and "defg" and size 8, the second needs 3 + 1 + 4 + 1 = 9 bytes, so the
// buffer holds "abc" and 8 is returned.
int blocked_ids_text(char* buffer, size_t size) {
    if (buffer != nullptr && size != 0) buffer[0] = 0;
    size_t total = 0, written = 0;
    bool full = false;
    for (int i = 0; i < count; i++) {
        if (entries[i].state != kModerationBlocked) continue;
        const size_t sep = total != 0 ? 1 : 0;
        const size_t n = std::strlen(entries[i].id);
        total += sep + n;
        if (buffer == nullptr || full) continue;
        // The separator is only written before an id that fits.
        const size_t lead = written != 0 ? 1 : 0;
        if (written + lead + n + 1 > size) {
            // Once one id does not fit, later ones are only counted, even shorter ones, so the
            // text is an unbroken run from the start of the list.
            full = true;
            continue;
        }
        if (lead) buffer[written++] = ';';
        std::memcpy(buffer + written, entries[i].id, n);
        written += n;
        buffer[written] = 0;
    }
    return static_cast<int>(total);
}

const char* moderation_list_path() { return path; }
