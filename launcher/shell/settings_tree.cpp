/*
 * Presents a flat array of settings items as a menu of sections, folders and rows, worked by
 * navigation codes. An item's slash-separated path places it: the first component is its section,
 * the rest are folders. `focus` is 0 on the section list and 1 on the rows, and `current_section`
 * with `path` selects the view that settings_tree_row enumerates. settings_tree_navigate moves the
 * cursor or sends a change through change_row to the host's callbacks, which supply and store the
 * values. The toast and the pending confirmation work together: a second press counts while the
 * prompt still has frames left.
 */
#include "launcher/shell/settings_tree.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Rows are recomputed by walking the item array on every query: nothing about
// the view is cached, and nothing is allocated after creation.

namespace {

// The result is never empty, which path_well_formed needs in order to look at the last character.
const char* item_path(const SettingsItem& item) {
    return item.section != nullptr && item.section[0] != '\0' ? item.section : "Settings";
}

// Not "/x", "x//y" or "x/".
bool path_well_formed(const char* p) {
    if (p[0] == '/') return false;
    if (std::strstr(p, "//") != nullptr) return false;
    return p[std::strlen(p) - 1] != '/';
}

// Gives the section of a full path or the folder of a remainder: 5 for "Video/Advanced". The
// component has no terminator of its own, so callers compare and copy by length.
size_t first_component_length(const char* p) {
    const char* slash = std::strchr(p, '/');
    return slash != nullptr ? static_cast<size_t>(slash - p) : std::strlen(p);
}

void copy_cut(char* dest, size_t size, const char* text) {
    if (size == 0) return;
    std::snprintf(dest, size, "%s", text != nullptr ? text : "");
}

// Null when no item had a well-formed path, as the tree then has no sections.
const char* current_section_name(const SettingsTree* t) {
    return t->current_section < t->section_count ? t->sections[t->current_section] : nullptr;
}

// What follows the view's prefix (section, then "/" and the folder path) in
// an item's path: "" for an item of the view, "/Next..." for one inside a
// folder of the view, null for anything else.
const char* view_remainder(const SettingsTree* t, const char* p) {
    const char* section = current_section_name(t);
    if (section == nullptr) return nullptr;
    const size_t n = std::strlen(section);
    if (std::strncmp(p, section, n) != 0) return nullptr;
    p += n;
    if (t->path[0] != '\0') {
        if (*p != '/') return nullptr;
        p++;
        const size_t m = std::strlen(t->path);
        if (std::strncmp(p, t->path, m) != 0) return nullptr;
        p += m;
    }
    // The prefix must end at a component boundary. With the section "Audio", the path "AudioExtra"
    // leaves "Extra" and is refused, while "Audio/Mixer" leaves "/Mixer".
    return *p == '\0' || *p == '/' ? p : nullptr;
}

// Compares ids rather than addresses. A null item matches nothing, so an empty `pending_confirm`
// cannot confirm an action.
bool items_same(const SettingsItem* a, const SettingsItem* b) {
    if (a == nullptr || b == nullptr) return false;
    return std::strcmp(a->id != nullptr ? a->id : "", b->id != nullptr ? b->id : "") == 0;
}

// Empty text gets no frames. `pending_confirm` is left to the caller, because
// settings_tree_confirm needs it to outlast the prompt it puts up here.
void toast(SettingsTree* t, const char* text, uint32_t frames) {
    copy_cut(t->toast, sizeof t->toast, text);
    t->toast_frames = t->toast[0] != '\0' ? frames : 0;
    t->toast_fraction = 0;
}

void clear_path(SettingsTree* t) {
    t->path[0] = '\0';
    t->depth = 0;
}

// Folder rows have no item and count as enabled.
bool row_enabled_for_cursor(const SettingsTree* t, size_t row) {
    const SettingsItem* item = nullptr;
    const char* folder = nullptr;
    size_t len = 0;
    settings_tree_row(t, row, &item, &folder, &len);
    return item == nullptr || settings_tree_item_enabled(t, item) != 0;
}

// Bit 0 of `nav_flags` makes the cursor skip disabled rows; if no row is enabled it stays at 0.
// Set `path` and `current_section` before calling this, because they decide which rows there are.
void reset_selection(SettingsTree* t) {
    t->selection = 0;
    if ((t->config.nav_flags & 1u) == 0) return;
    const size_t n = settings_tree_row_count(t);
    for (size_t i = 0; i < n; i++)
        if (row_enabled_for_cursor(t, i)) {
            t->selection = i;
            return;
        }
}

void drop_toast_and_confirm(SettingsTree* t) {
    t->pending_confirm = nullptr;
    t->toast_frames = 0;
    t->toast_fraction = 0;
    t->toast[0] = '\0';
}

// `confirm_texts` runs parallel to the item array, so an item's offset is its index.
const char* confirm_text_of(const SettingsTree* t, const SettingsItem* item) {
    if (t->confirm_texts == nullptr || item < t->config.items || item >= t->config.items + t->config.item_count)
        return nullptr;
    return t->confirm_texts[item - t->config.items];
}

// A value change of the selected row (direction -1 or +1).
void change_row(SettingsTree* t, int direction, bool accept, bool repeat) {
    const SettingsItem* item = nullptr;
    const char* folder = nullptr;
    size_t folder_len = 0;
    // settings_tree_row returns the number of rows in the view whatever index it is given, so one
    // call fetches the row and checks the range.
    if (t->selection >= settings_tree_row(t, t->selection, &item, &folder, &folder_len)) return;
    // A folder opens on a fresh accept; left, right and a held key do nothing on it.
    if (item == nullptr) {
        if (accept && !repeat && folder_len > 0) settings_tree_enter_folder(t, t->selection);
        return;
    }
    if (settings_tree_item_enabled(t, item) == 0) return;
    const SettingsTreeConfig& c = t->config;
    if (item->kind == kSettingsText) {
        if (!accept || repeat) return;
        settings_tree_get_text(t, item, t->edit, sizeof t->edit);
        t->editing = 1;
        return;
    }
    if (item->kind == kSettingsAction) {
        if (!accept || repeat || c.action == nullptr) return;
        // The first press stops here with the prompt shown; a second one made in time goes on to
        // the callback.
        const char* confirm = confirm_text_of(t, item);
        if (confirm != nullptr && settings_tree_confirm(t, item, confirm) == 0) return;
        if (c.action(c.user_data, item) != 0) {
            toast(t, "Done", kSettingsNoticeFrames);
            t->pending_confirm = nullptr;
        }
        return;
    }
    if (c.set == nullptr) return;
    int v = 0;
    if (c.get == nullptr || c.get(c.user_data, item, &v) == 0) return;
    int next = v;
    if (item->kind == kSettingsChoice) {
        // Without a `choice_count` the range gives the count, in 64 bits because max - min + 1 can
        // overflow an int.
        const int64_t n = item->choice_count != 0 ? static_cast<int64_t>(item->choice_count)
                                                  : static_cast<int64_t>(item->max) - item->min + 1;
        if (n < 1) return;
        if (item->choice_values != nullptr) {
            // A current value that is not in the list is treated as position 0.
            int64_t i = 0;
            for (int64_t k = 0; k < n; k++)
                if (item->choice_values[k] == v) {
                    i = k;
                    break;
                }
            // Adding n keeps the dividend from going negative on a step back. With the values 0
            // and 2 and 0 current, a step of -1 gives (2 + 0 - 1) % 2 = 1, so the next value is 2.
            next = item->choice_values[(n + i + direction) % n];
        } else {
            next = static_cast<int>(item->min + ((static_cast<int64_t>(v) - item->min + n + direction) % n));
        }
    } else if (item->kind == kSettingsToggle) {
        // A held key would keep flipping the setting, so repeats are ignored. Left and right both
        // flip it.
        if (repeat) return;
        next = v == 0 ? 1 : 0;
    } else {
        // Computed in 64 bits so that a step near the limits of int is clamped instead of
        // overflowing. With a step of 5 and a maximum of 100, 98 goes to 103 and is cut to 100;
        // the next step down gives 95.
        const int64_t step = item->step < 2 ? 1 : item->step;
        int64_t n = static_cast<int64_t>(v) + direction * step;
        if (n < item->min) n = item->min;
        if (n > item->max) n = item->max;
        next = static_cast<int>(n);
    }
    // Happens at the end of a range or with a single choice: the host is not called and no toast
    // appears.
    if (next == v) return;
    // The host gets the new and the old value and refuses the change by returning 0. `changed`
    // runs last, after the value is accepted and the toast is set.
    if (c.set(c.user_data, item, next, v) == 0) return;
    toast(t, "Saved", kSettingsNoticeFrames);
    t->pending_confirm = nullptr;
    if (c.changed != nullptr) c.changed(c.user_data);
}

// One step up or down with wrap-around over n entries.
size_t wrap_step(size_t at, size_t n, int direction) {
    // n must be above 0, which move_cursor checks before both calls, as n - 1 would wrap round. A
    // position out of range lands on an end: the last entry going up, the first going down.
    return direction < 0 ? (at == 0 || at >= n ? n - 1 : at - 1) : (at + 1 >= n ? 0 : at + 1);
}

void move_cursor(SettingsTree* t, int direction) {
    if (t->focus == 1) {
        const size_t n = settings_tree_row_count(t);
        if (n == 0) return;
        size_t at = t->selection;
        // n tries bring the walk back to where it began, so the loop ends even when no row is
        // enabled, and the selection then stays put.
        for (size_t tries = 0; tries < n; tries++) {
            at = wrap_step(at, n, direction);
            if ((t->config.nav_flags & 1u) == 0 || row_enabled_for_cursor(t, at)) {
                t->selection = at;
                return;
            }
        }
        return;
    }
    t->current_section = t->section_count == 0 ? 0 : wrap_step(t->current_section, t->section_count, direction);
}

// On a tree that is already open this returns to the section list without a second open_changed.
// `current_section` is kept, so the menu reopens on the section used last.
void open_tree(SettingsTree* t) {
    t->focus = 0;
    t->selection = 0;
    clear_path(t);
    if (t->open == 0) {
        t->open = 1;
        if (t->config.open_changed != nullptr) t->config.open_changed(t->config.user_data, 1);
    }
}

}  // namespace

SettingsTree* settings_tree_create(const SettingsTreeConfig* config) {
    if (config == nullptr || config->items == nullptr || config->item_count == 0) return nullptr;
    auto* t = static_cast<SettingsTree*>(std::calloc(1, sizeof(SettingsTree)));
    if (t == nullptr) return nullptr;
    // A shallow copy: the item array and its strings must stay valid for as long as the tree.
    t->config = *config;
    t->dim = 0.5882353f;
    t->opacity = 1.0f;
    t->sections = static_cast<char**>(std::calloc(config->item_count, sizeof(char*)));
    if (t->sections == nullptr) {
        std::free(t);
        return nullptr;
    }
    for (size_t i = 0; i < config->item_count; i++) {
        const char* p = item_path(config->items[i]);
        // An item with a malformed path adds no section here and gets no row in settings_tree_row.
        if (!path_well_formed(p)) continue;
        const size_t len = first_component_length(p);
        bool seen = false;
        // Length and characters are both compared, as `p` may go on with a folder:
        // "Video/Advanced" after "Video" adds no section.
        for (size_t s = 0; s < t->section_count && !seen; s++)
            seen = std::strlen(t->sections[s]) == len && std::strncmp(t->sections[s], p, len) == 0;
        if (seen) continue;
        char* name = static_cast<char*>(std::malloc(len + 1));
        if (name == nullptr) {
            // `section_count` covers just the names already stored, and the open flag and owned
            // pointers are still zero, so the ordinary destroy works on a half-built tree.
            settings_tree_destroy(t);
            return nullptr;
        }
        std::memcpy(name, p, len);
        name[len] = '\0';
        t->sections[t->section_count++] = name;
    }
    return t;
}

void settings_tree_destroy(SettingsTree* t) {
    if (t == nullptr) return;
    // The host hears of the close before anything is freed.
    if (t->open != 0 && t->config.open_changed != nullptr) t->config.open_changed(t->config.user_data, 0);
    for (size_t s = 0; s < t->section_count; s++) std::free(t->sections[s]);
    std::free(t->sections);
    // Null unless the tree's creator handed its arrays over. They are released with std::free, so
    // they must come from malloc or calloc.
    std::free(t->owned_items);
    std::free(t->owned_view_labels);
    std::free(t->owned_view_values);
    std::free(t->confirm_texts);
    if (t->free_context != nullptr) t->free_context(t->owned_context);
    std::free(t);
}

bool settings_tree_is_open(const SettingsTree* t) { return t != nullptr && t->open != 0; }

void settings_tree_open(SettingsTree* t) {
    if (t != nullptr) open_tree(t);
}

// Editing, toast and pending confirmation are cleared even if the tree is already closed, but
// open_changed is called just for a real transition.
void settings_tree_close(SettingsTree* t) {
    if (t == nullptr) return;
    t->editing = 0;
    drop_toast_and_confirm(t);
    if (t->open == 0) return;
    clear_path(t);
    t->open = 0;
    t->focus = 0;
    if (t->config.open_changed != nullptr) t->config.open_changed(t->config.user_data, 0);
}

// Returns 1 when the tree takes the input. A closed tree takes nothing but a fresh press of the
// toggle; an open one takes every code, releases and unknown codes included.
int settings_tree_navigate(SettingsTree* t, int code, int pressed, int repeat) {
    if (t == nullptr) return 0;
    if (t->open == 0) {
        if (code != kSettingsNavToggle || pressed == 0 || repeat != 0) return 0;
        open_tree(t);
        return 1;
    }
    if (pressed == 0) return 1;
    switch (code) {
    case kSettingsNavToggle:
        if (repeat == 0) settings_tree_close(t);
        break;
    case kSettingsNavBack:
        if (repeat != 0) break;
        if (t->focus == 1) {
            // Back climbs one level per press: out of a folder, then from the section's rows to
            // the section list, and from there it closes the menu.
            if (settings_tree_leave_folder(t) == 0) settings_tree_reset_view(t);
        } else {
            settings_tree_close(t);
        }
        break;
    case kSettingsNavUp:
    case kSettingsNavDown:
        move_cursor(t, code == kSettingsNavUp ? -1 : 1);
        break;
    case kSettingsNavLeft:
    case kSettingsNavRight:
        if (t->focus == 1) change_row(t, code == kSettingsNavLeft ? -1 : 1, false, repeat != 0);
        break;
    case kSettingsNavAccept:
        if (t->focus == 1) {
            change_row(t, 1, true, repeat != 0);
        } else if (repeat == 0 && t->current_section < t->section_count) {
            t->focus = 1;
            // The path is cleared first because reset_selection searches the view that the path
            // describes.
            clear_path(t);
            reset_selection(t);
        }
        break;
    default:
        break;
    }
    return 1;
}

// The new text replaces any confirm prompt, so the pending item is dropped too; otherwise a press
// could confirm a question that is no longer shown.
void settings_tree_set_toast(SettingsTree* t, const char* text) {
    if (t == nullptr) return;
    toast(t, text, kSettingsToastFrames);
    t->pending_confirm = nullptr;
}

// Returns 0 after putting up the prompt and 1 on the next request for the same item while the
// toast has frames left. A request for another item in between takes over the pending slot, so the
// first one has to start again. `text` must not be empty, as an empty toast has no frames and the
// second request would not count.
int settings_tree_confirm(SettingsTree* t, const SettingsItem* item, const char* text) {
    if (t == nullptr) return 0;
    if (items_same(t->pending_confirm, item) && t->toast_frames > 0) {
        t->pending_confirm = nullptr;
        return 1;
    }
    toast(t, text != nullptr ? text : "Press again to confirm", kSettingsToastFrames);
    t->pending_confirm = item;
    return 0;
}

void settings_tree_select_section(SettingsTree* t, size_t index) {
    if (t == nullptr || index >= t->section_count) return;
    t->current_section = index;
    t->focus = 1;
    clear_path(t);
    reset_selection(t);
}

int settings_tree_open_section(SettingsTree* t, const char* name) {
    if (t == nullptr || name == nullptr) return 0;
    for (size_t s = 0; s < t->section_count; s++)
        if (std::strcmp(t->sections[s], name) == 0) {
            // open_tree goes first because it moves the focus back to the section list, which
            // would undo the selection.
            open_tree(t);
            settings_tree_select_section(t, s);
            return 1;
        }
    return 0;
}

// `current_section` is kept, so the cursor returns to the section just left.
void settings_tree_reset_view(SettingsTree* t) {
    if (t == nullptr) return;
    t->focus = 0;
    t->selection = 0;
    clear_path(t);
}

// SIZE_MAX matches no row, so this walks the view just for its total.
size_t settings_tree_row_count(const SettingsTree* t) {
    return settings_tree_row(t, SIZE_MAX, nullptr, nullptr, nullptr);
}

// Numbers the rows in item order. A row is an item lying directly in the view, or a folder at the
// place of its first item. In the view of Video, the paths "Video", "Video/A", "Video" and
// "Video/A/B" make three rows: item, folder A, item. For a valid index either `item` or `folder`
// is set; past the end both stay null. `folder` points into an item's path and has no terminator
// after `folder_length` characters.
size_t settings_tree_row(const SettingsTree* t, size_t index, const SettingsItem** item, const char** folder,
                         size_t* folder_length) {
    if (item != nullptr) *item = nullptr;
    if (folder != nullptr) *folder = nullptr;
    if (folder_length != nullptr) *folder_length = 0;
    if (t == nullptr) return 0;
    size_t rows = 0;
    const SettingsItem* items = t->config.items;
    for (size_t i = 0; i < t->config.item_count; i++) {
        const char* p = item_path(items[i]);
        if (!path_well_formed(p)) continue;
        const char* rest = view_remainder(t, p);
        if (rest == nullptr) continue;
        if (*rest == '\0') {
            if (rows == index && item != nullptr) *item = &items[i];
            rows++;
            continue;
        }
        const char* name = rest + 1;
        const size_t len = first_component_length(name);
        bool earlier = false;
        // A folder is listed once, so an item is passed over when an earlier one already gave the
        // same next component. Comparing lengths keeps "Ad" and "Advanced" apart.
        for (size_t j = 0; j < i && !earlier; j++) {
            const char* q = item_path(items[j]);
            if (!path_well_formed(q)) continue;
            const char* r = view_remainder(t, q);
            earlier = r != nullptr && *r == '/' && first_component_length(r + 1) == len &&
                      std::strncmp(r + 1, name, len) == 0;
        }
        if (earlier) continue;
        if (rows == index) {
            if (folder != nullptr) *folder = name;
            if (folder_length != nullptr) *folder_length = len;
        }
        rows++;
    }
    return rows;
}

// A folder row returns null and copies its name, cut to fit. A row past the end also returns null
// but leaves `buffer` untouched, so clear it beforehand to tell the two apart.
const SettingsItem* settings_tree_row_at(const SettingsTree* t, size_t index, char* buffer, size_t size) {
    const SettingsItem* item = nullptr;
    const char* folder = nullptr;
    size_t len = 0;
    settings_tree_row(t, index, &item, &folder, &len);
    if (folder != nullptr && buffer != nullptr && size > 0) {
        const size_t n = len < size - 1 ? len : size - 1;
        std::memcpy(buffer, folder, n);
        buffer[n] = '\0';
    }
    return item;
}

int settings_tree_enter_folder(SettingsTree* t, size_t row) {
    if (t == nullptr || t->depth >= kSettingsDepthMax) return 0;
    const SettingsItem* item = nullptr;
    const char* folder = nullptr;
    size_t len = 0;
    // The lookup has to come before `path` changes, because the path decides the rows.
    if (row >= settings_tree_row(t, row, &item, &folder, &len) || folder == nullptr) return 0;
    const size_t have = std::strlen(t->path);
    // The new length, with a separator if the path is not empty. Entering "HDR" from "Advanced"
    // gives 8 + 1 + 3 = 12: the slash goes to index 8, the name starts at 9 and the terminator
    // goes to 12.
    const size_t want = have + (have > 0 ? 1 : 0) + len;
    if (want > kSettingsPathMax) return 0;
    // settings_tree_leave_folder uses this to put the cursor back on the folder's row.
    t->saved_selection[t->depth] = row;
    t->depth++;
    if (have > 0) t->path[have] = '/';
    std::memcpy(t->path + want - len, folder, len);
    t->path[want] = '\0';
    reset_selection(t);
    return 1;
}

// Returns 0 at the top of a section, which tells settings_tree_navigate to go back to the section
// list instead.
int settings_tree_leave_folder(SettingsTree* t) {
    if (t == nullptr || t->path[0] == '\0') return 0;
    char* slash = std::strrchr(t->path, '/');
    if (slash != nullptr)
        *slash = '\0';
    else
        t->path[0] = '\0';
    if (t->depth > 0) {
        t->depth--;
        t->selection = t->saved_selection[t->depth];
    } else {
        t->selection = 0;
    }
    return 1;
}

void settings_tree_breadcrumb(const SettingsTree* t, char* buffer, size_t size) {
    if (buffer == nullptr || size == 0) return;
    buffer[0] = '\0';
    if (t == nullptr) return;
    const char* section = current_section_name(t);
    char joined[512];
    if (t->path[0] != '\0')
        std::snprintf(joined, sizeof joined, "%s/%s", section != nullptr ? section : "", t->path);
    else
        std::snprintf(joined, sizeof joined, "%s", section != nullptr ? section : "");
    size_t o = 0;
    // A slash grows to three characters, so the loop goes on while there is room for those and the
    // terminator. "Video/Advanced" becomes "Video > Advanced", whose 16 characters need a size of
    // 20 to come out whole.
    for (const char* p = joined; *p != '\0' && o + 4 < size; p++) {
        if (*p == '/') {
            std::memcpy(buffer + o, " > ", 3);
            o += 3;
        } else {
            buffer[o++] = *p;
        }
    }
    buffer[o] = '\0';
}

// Counts what the cursor moves over, rows or sections by `focus`, and so goes with
// settings_tree_cursor.
size_t settings_tree_cursor_count(const SettingsTree* t) {
    if (t == nullptr) return 0;
    return t->focus == 1 ? settings_tree_row_count(t) : t->section_count;
}

size_t settings_tree_cursor(const SettingsTree* t) {
    if (t == nullptr) return 0;
    return t->focus == 1 ? t->selection : t->current_section;
}

// `index` means a section or a row according to `focus`. A 0 return for an index out of range
// leaves `info` cleared, with no text from an earlier call.
int settings_tree_describe_row(const SettingsTree* t, size_t index, SettingsRowInfo* info) {
    if (t == nullptr || info == nullptr) return 0;
    *info = SettingsRowInfo{};
    info->enabled = 1;
    if (t->focus != 1) {
        if (index >= t->section_count) return 0;
        copy_cut(info->label, sizeof info->label, t->sections[index]);
        return 1;
    }
    const SettingsItem* item = nullptr;
    const char* folder = nullptr;
    size_t len = 0;
    if (index >= settings_tree_row(t, index, &item, &folder, &len)) return 0;
    if (item == nullptr) {
        const size_t n = len < sizeof info->label - 1 ? len : sizeof info->label - 1;
        std::memcpy(info->label, folder, n);
        info->label[n] = '\0';
        return 1;
    }
    info->item = item;
    copy_cut(info->label, sizeof info->label, item->label);
    if (item->kind == kSettingsText)
        settings_tree_get_text(t, item, info->value, sizeof info->value);
    else
        settings_tree_value_text(t, item, info->value);
    info->enabled = settings_tree_item_enabled(t, item) != 0 ? 1 : 0;
    return 1;
}

// `buffer` must hold kSettingsValueTextSize bytes, as no size is passed. A value that cannot be
// read, or that has no label among the choices, shows as "?".
void settings_tree_value_text(const SettingsTree* t, const SettingsItem* item, char* buffer) {
    if (buffer == nullptr) return;
    buffer[0] = '\0';
    if (t == nullptr || item == nullptr) return;
    if (item->kind == kSettingsAction) {
        copy_cut(buffer, kSettingsValueTextSize, ">");
        return;
    }
    int v = 0;
    if (settings_tree_get_value(t, item, &v) == 0) {
        copy_cut(buffer, kSettingsValueTextSize, "?");
        return;
    }
    if (item->kind == kSettingsChoice && item->choices != nullptr) {
        const int64_t n = item->choice_count != 0 ? static_cast<int64_t>(item->choice_count)
                                                  : static_cast<int64_t>(item->max) - item->min + 1;
        // Stays -1 when the value is not listed. With the values 0 and 2, a current 2 gives index
        // 1 and so the second label.
        int64_t index = -1;
        if (item->choice_values != nullptr) {
            for (int64_t k = 0; k < n; k++)
                if (item->choice_values[k] == v) {
                    index = k;
                    break;
                }
        } else {
            index = static_cast<int64_t>(v) - item->min;
        }
        copy_cut(buffer, kSettingsValueTextSize,
                 index >= 0 && index < n && item->choices[index] != nullptr ? item->choices[index] : "?");
        return;
    }
    if (item->kind == kSettingsToggle) {
        copy_cut(buffer, kSettingsValueTextSize, v != 0 ? "On" : "Off");
        return;
    }
    std::snprintf(buffer, kSettingsValueTextSize, "%d", v);
}

// Without a callback an item counts as enabled. The callback's result is passed on as it is, so
// test it against 0 and not against 1.
int settings_tree_item_enabled(const SettingsTree* t, const SettingsItem* item) {
    if (t == nullptr) return 0;
    if (t->config.enabled == nullptr) return 1;
    return t->config.enabled(t->config.user_data, item);
}

// `value` is written by the callback alone, so callers give it a starting value and check the
// result.
int settings_tree_get_value(const SettingsTree* t, const SettingsItem* item, int* value) {
    if (t == nullptr || t->config.get == nullptr) return 0;
    return t->config.get(t->config.user_data, item, value);
}

void settings_tree_get_text(const SettingsTree* t, const SettingsItem* item, char* buffer, size_t length) {
    if (buffer == nullptr || length == 0) return;
    buffer[0] = '\0';
    if (t == nullptr || t->config.get_text == nullptr ||
        t->config.get_text(t->config.user_data, item, buffer, length) == 0)
        buffer[0] = '\0';
    // Ends the text even if the callback filled the whole buffer.
    buffer[length - 1] = '\0';
}

// Finishes like change_row but does not compare with the old text, so saving an unchanged one
// still reaches the host. `editing` is left as it is.
int settings_tree_set_text(SettingsTree* t, const SettingsItem* item, const char* text) {
    if (t == nullptr || t->config.set_text == nullptr) return 0;
    if (t->config.set_text(t->config.user_data, item, text) == 0) return 0;
    toast(t, "Saved", kSettingsNoticeFrames);
    t->pending_confirm = nullptr;
    if (t->config.changed != nullptr) t->config.changed(t->config.user_data);
    return 1;
}

int settings_tree_is_editing(const SettingsTree* t) { return t != nullptr && t->open != 0 && t->editing != 0; }

void settings_tree_set_dim(SettingsTree* t, float dim, float opacity) {
    if (t == nullptr) return;
    auto clamp01 = [](float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); };
    t->dim = clamp01(dim);
    t->opacity = clamp01(opacity);
}

// Null or empty for both texts removes the notice, as settings_tree_has_notice looks for text in
// either.
void settings_tree_set_notice(SettingsTree* t, const char* title, const char* body) {
    if (t == nullptr) return;
    copy_cut(t->notice_title, sizeof t->notice_title, title);
    copy_cut(t->notice_body, sizeof t->notice_body, body);
}

int settings_tree_has_notice(const SettingsTree* t) {
    return t != nullptr && (t->notice_title[0] != '\0' || t->notice_body[0] != '\0') ? 1 : 0;
}

// Counts items lying directly in the section, whatever view is open. One at "Video/Advanced" does
// not count for "Video".
size_t settings_tree_section_item_count(const SettingsTree* t, size_t section) {
    if (t == nullptr || section >= t->section_count) return 0;
    size_t n = 0;
    for (size_t i = 0; i < t->config.item_count; i++)
        if (std::strcmp(item_path(t->config.items[i]), t->sections[section]) == 0) n++;
    return n;
}

const SettingsItem* settings_tree_section_item(const SettingsTree* t, size_t section, size_t n) {
    if (t == nullptr || section >= t->section_count) return nullptr;
    // `n` goes down on matching items alone, because && stops before n-- for the others. For n = 1
    // the first match lowers it to 0 and the second is returned.
    for (size_t i = 0; i < t->config.item_count; i++)
        if (std::strcmp(item_path(t->config.items[i]), t->sections[section]) == 0 && n-- == 0)
            return &t->config.items[i];
    return nullptr;
}
