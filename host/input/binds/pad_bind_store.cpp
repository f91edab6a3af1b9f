/*
 * Holds the pad bindings of up to four layouts in memory, each kept in step with an ini file. The
 * layout's address picks a slot in g_stores, load_store fills that slot with defaults overlaid by
 * the file, and the pad_store functions reach it through parse_gamepad_map. Lookups by GUID and
 * the forget call use find_mapping, which claims nothing; the other edits use
 * pad_mapping_for_guid, which may take a free slot. Each edit ends in write_gamepad_map, which
 * regenerates the sections owned here and carries the other lines over.
 */
#include "host/input/binds/pad_bind_store.h"
#include "config/shared/file_kind.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "config/settings/settings_file_io.h"
#include "host/input/bindings.h"
#include "host/input/binds/binding_file.h"

namespace {

// Longest texts kept, in bytes; longer input is cut, not refused. An SDL joystick GUID prints as
// 32 hex digits, so it fits whole.
constexpr size_t kGuidMax = 39;
constexpr size_t kNameMax = 63;
constexpr size_t kBindingMax = 47;

// Index i means the same control here, in kPsxDefaults and in a bindings array, so the lists must
// change together. Names are compared with lowered keys and must stay lower case.
const char* const kPsxControls[] = {"up",     "down",     "left",    "right",    "triangle", "circle",
                                    "cross",  "square",   "l1",      "l2",       "r1",       "r2",
                                    "l3",     "r3",       "start",   "select",   "ls_up",    "ls_down",
                                    "ls_left", "ls_right", "rs_up",  "rs_down",  "rs_left",  "rs_right"};
const char* const kPsxDefaults[] = {"dpup",    "dpdown",        "dpleft",        "dpright",      "y",
                                    "b",       "a",             "x",             "leftshoulder", "lefttrigger",
                                    "rightshoulder", "righttrigger", "leftstick", "rightstick",   "start",
                                    "back",    "lefty-",        "lefty+",        "leftx-",       "leftx+",
                                    "righty-", "righty+",       "rightx-",       "rightx+"};
// load_store looks for a line starting with either prefix; when there is none, the file is
// rewritten so that the stick controls appear in it.
const char* const kPsxMarkers[] = {"ls_", "rs_", nullptr};

const char* const kN64Controls[] = {"a",         "b",          "z",       "start",    "dpad_up",    "dpad_down",
                                    "dpad_left", "dpad_right", "l",       "r",        "c_up",       "c_down",
                                    "c_left",    "c_right",    "stick_up", "stick_down", "stick_left", "stick_right"};
const char* const kN64Defaults[] = {"a",      "b",       "lefttrigger+", "start",   "dpup",    "dpdown",
                                    "dpleft", "dpright", "leftshoulder", "rightshoulder", "righty-", "righty+",
                                    "rightx-", "rightx+", "lefty-",      "lefty+",  "leftx-",  "leftx+"};
const char kN64Header[] =
    "; N64 input mapping for the launcher and the N64 runner.\n"
    "; An N64 input is active when its listed source is pressed.\n"
    "; Per-device overrides live in [mapping.<guid>], keyed by SDL joystick GUID,\n"
    "; so that each controller keeps its own layout.\n"
    "; [gamepads] lists previously used pads (guid = display name).\n"
    "; Keyboard binds are not in this file: they live in the runner's input.cfg.\n"
    "\n";

const char* const kGbaControls[] = {"up",     "down",     "left",     "right",     "a",        "b",     "l",
                                    "r",      "start",    "select",   "up_alt",    "down_alt", "left_alt",
                                    "right_alt", "a_alt", "b_alt",    "l_alt",     "r_alt",    "start_alt",
                                    "select_alt"};
const char* const kGbaDefaults[] = {"dpup", "dpdown", "dpleft", "dpright", "a", "b", "leftshoulder",
                                    "rightshoulder", "start", "back", "", "", "", "", "", "", "", "", "", ""};

PadBindStore g_stores[KVQ_PAD_MAX_STORES];

std::string cut(const std::string& text, size_t limit) { return text.size() > limit ? text.substr(0, limit) : text; }

// The cast to unsigned char is needed because std::tolower is undefined for negative char values,
// such as UTF-8 bytes can have.
std::string lowered(std::string s, size_t limit) {
    s = cut(s, limit);
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string trim_right(std::string s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
    return s;
}

std::string trim_left(const std::string& s) {
    size_t at = 0;
    while (at < s.size() && std::isspace(static_cast<unsigned char>(s[at]))) ++at;
    return s.substr(at);
}

int controls_of(const BindingLayout* layout) { return layout->control_count < kPadBindControls ? layout->control_count : kPadBindControls; }

// Gives an empty text past the layout's last control, so set_defaults can fill all 24 entries even
// for the 18 controls of N64.
std::string default_of(const BindingLayout* layout, int control) {
    const char* d = control < layout->control_count && layout->default_bindings ? layout->default_bindings[control] : nullptr;
    return d ? cut(d, kBindingMax) : std::string();
}

void set_defaults(const BindingLayout* layout, std::string bindings[kPadBindControls]) {
    for (int i = 0; i < kPadBindControls; ++i) bindings[i] = default_of(layout, i);
}

// Matches by address, not content, so callers must pass the same layout constant each time. The
// layout's own slot is searched for before a free one, which keeps a layout from getting two
// stores.
PadBindStore* store_of(const BindingLayout* layout) {
    for (PadBindStore& s : g_stores)
        if (s.layout == layout) return &s;
    for (PadBindStore& s : g_stores)
        if (s.layout == nullptr) {
            s = PadBindStore{};
            s.layout = layout;
            return &s;
        }
    std::fprintf(stderr, "[pad_binds] no free store for layout %p — raise KVQ_PAD_MAX_STORES\n",
                 static_cast<const void*>(layout));
    return nullptr;
}

// A binding line: a known control's first source, lowered; "none" and
// "disabled" leave it unbound.
void binding_line(const BindingLayout* layout, std::string bindings[kPadBindControls], const std::string& key,
                  const std::string& value) {
    // An unknown key changes nothing. The value "DpUp , x" is cut at the comma to "DpUp ", then
    // trimmed and stored as "dpup".
    const std::string name = lowered(key, 31);
    for (int i = 0; i < controls_of(layout); ++i) {
        if (name != layout->control_names[i]) continue;
        std::string v = cut(value, kBindingMax);
        const size_t comma = v.find(',');
        if (comma != std::string::npos) v.resize(comma);
        v = lowered(trim_left(trim_right(v)), kBindingMax);
        bindings[i] = v == "none" || v == "disabled" ? std::string() : v;
        return;
    }
}

// These sections are built anew from memory by write_gamepad_map, so their old lines must be
// dropped there or each rewrite would add another copy.
bool is_store_section(const std::string& lowered_name) {
    return lowered_name == "mapping" || lowered_name == "gamepads" || lowered_name.rfind("mapping.", 0) == 0;
}

// The floor of 11 is the length of name_custom, which is written in the same column. N64's
// stick_right is also 11 long, while the PlayStation layout sets 9 outright.
int column_width(const BindingLayout* layout) {
    if (layout->name_column_width > 0) return layout->name_column_width;
    int width = 11;
    for (int i = 0; i < controls_of(layout); ++i) width = std::max(width, static_cast<int>(std::strlen(layout->control_names[i])));
    return width;
}

std::string padded_line(int width, const char* key, const std::string& value) {
    char line[160];
    std::snprintf(line, sizeof line, "%-*s = %s\n", width, key, value.c_str());
    return line;
}

// The comparison is case-sensitive and GUIDs read from the file are lowered, so callers need lower
// case to match them. A null store is accepted and finds nothing.
PadMapping* find_mapping(PadBindStore* store, const char* guid) {
    if (store == nullptr || guid == nullptr || guid[0] == 0) return nullptr;
    for (PadMapping& m : store->mappings)
        if (m.in_use && m.guid == guid) return &m;
    return nullptr;
}

int clamp_percent(int v) { return v < 0 ? 0 : v > 100 ? 100 : v; }

void copy_out(char* out, size_t size, const std::string& text) {
    if (out != nullptr && size > 0) std::snprintf(out, size, "%s", text.c_str());
}

}  // namespace

// After the control count come repair group size, default deadzone and column width; the last
// number is the group's start. Here 4 and 0 select up, down, left and right.
const BindingLayout kPlayStationBindingLayout = {kPsxControls, kPsxDefaults, 24, 4, 10, 9, kInputIniHeader, kPsxMarkers, 0};
const BindingLayout kN64BindingLayout = {kN64Controls, kN64Defaults, 18, 4, 15, 0, kN64Header, nullptr, 4};
const BindingLayout kGbaBindingLayout = {kGbaControls, kGbaDefaults, 20, 4, 20, 0, nullptr, nullptr, 0};

// Works in place, so later controls are checked against values already repaired. With up and left
// both on dpup, left is the one off its default and goes back to dpleft. A swap, with up on dpdown
// and down on dpup, stays as it is because neither control holds its own default.
bool pad_bindings_repair(const BindingLayout* layout, std::string bindings[kPadBindControls]) {
    const int start = layout->repair_group_start;
    const int end = std::min({start + layout->repair_group_size, layout->control_count, kPadBindControls});
    bool changed = false;
    for (int j = start; j < end; ++j) {
        if (bindings[j].empty() || bindings[j] == default_of(layout, j)) continue;
        for (int k = start; k < end; ++k) {
            if (k == j || bindings[k] != default_of(layout, k) || bindings[k] != bindings[j]) continue;
            bindings[j] = default_of(layout, j);
            changed = true;
            break;
        }
    }
    return changed;
}

PadMapping* pad_mapping_for_guid(PadBindStore* store, const char* guid) {
    if (store == nullptr || guid == nullptr || guid[0] == 0) return nullptr;
    // An existing mapping is looked for first, since a freed slot may lie before it.
    if (PadMapping* m = find_mapping(store, guid)) return m;
    for (PadMapping& m : store->mappings) {
        if (m.in_use) continue;
        m = PadMapping{};
        m.in_use = true;
        m.guid = cut(guid, kGuidMax);
        m.deadzone = store->layout->default_deadzone;
        // A new pad starts from the file's shared layout.
        set_defaults(store->layout, m.bindings);
        // An empty shared entry is not copied: the new pad keeps the layout's default there
        // instead of starting unbound.
        for (int i = 0; i < kPadBindControls; ++i)
            if (!store->shared[i].empty()) m.bindings[i] = store->shared[i];
        return &m;
    }
    return nullptr;
}

namespace {

// Rebuilds the whole store: defaults first, the file's lines over them, then the repair. Controls
// the file does not mention keep their defaults. Pointers to mappings stay valid but may describe
// other pads afterwards.
PadBindStore* load_store(PadBindStore* store, const char* path) {
    const BindingLayout* layout = store->layout;
    store->path = path != nullptr ? path : "input.ini";
    set_defaults(layout, store->shared);
    for (PadMapping& m : store->mappings) m = PadMapping{};
    store->loaded = false;

    std::ifstream in;
    const bool existed = open_input_stream(in, store->path);
    bool marked = false;
    std::string section;
    PadMapping* pad = nullptr;
    std::string raw;
    while (existed && std::getline(in, raw)) {
        std::string line = trim_left(trim_right(cut(raw, 255)));
        if (layout->marker_prefixes != nullptr)
            for (const char* const* p = layout->marker_prefixes; *p != nullptr; ++p)
                if (line.rfind(*p, 0) == 0) marked = true;
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            const size_t close = line.find(']');
            section = lowered(line.substr(1, close == std::string::npos ? std::string::npos : close - 1), 95);
            pad = nullptr;
            // The prefix has 8 characters, so the size test rejects a missing GUID. With no slot
            // free, pad stays null and the section's lines are skipped.
            if (section.rfind("mapping.", 0) == 0 && section.size() > 8)
                pad = pad_mapping_for_guid(store, section.c_str() + 8);
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = trim_right(line.substr(0, eq));
        const std::string value = trim_left(line.substr(eq + 1));
        if (section == "mapping") {
            binding_line(layout, store->shared, key, value);
        } else if (section == "gamepads") {
            // An entry here claims a slot even for a pad without a section. It overwrites the
            // stored name, while a name line below only fills a gap, so [gamepads] wins in either
            // order.
            if (PadMapping* m = pad_mapping_for_guid(store, lowered(key, kGuidMax).c_str()))
                m->name = cut(value, kNameMax);
        } else if (pad != nullptr) {
            const std::string k = lowered(key, 31);
            if (k == "deadzone")
                pad->deadzone = clamp_percent(std::atoi(value.c_str()));
            else if (k == "name_custom") {
                if (std::atoi(value.c_str()) != 0) pad->custom_name = 1;
            } else if (k == "name") {
                if (pad->name.empty()) pad->name = cut(value, kNameMax);
            } else
                binding_line(layout, pad->bindings, key, value);
        }
    }
    // Closed before the possible rewrite, since Windows can refuse to replace a file that is still
    // open.
    in.close();
    bool repaired = pad_bindings_repair(layout, store->shared);
    for (PadMapping& m : store->mappings)
        if (m.in_use && pad_bindings_repair(layout, m.bindings)) repaired = true;
    // Loading writes only when the file could not be opened, a repair changed something or the
    // layout's markers are absent.
    if (!existed || repaired || (layout->marker_prefixes != nullptr && !marked)) write_gamepad_map(store);
    store->loaded = true;
    return store;
}

}  // namespace

PadBindStore* parse_gamepad_map(const BindingLayout* layout, const char* path) {
    PadBindStore* store = store_of(layout);
    if (store == nullptr) return nullptr;
    // A null path never counts as loaded and reads input.ini again on each call. A layout has one
    // store, so another path replaces what was read from the first.
    if (store->loaded && path != nullptr && store->path == path) return store;
    return load_store(store, path);
}

PadBindStore* pad_bind_store_for_spec(const BindingLayout* layout, const char* path) {
    PadBindStore* store = store_of(layout);
    return store != nullptr ? load_store(store, path) : nullptr;
}

// Builds the new text in memory and replaces the file at the end: kept lines, then [gamepads], the
// shared [mapping] and one section per pad. The old file is read each time, so outside edits to
// other sections are carried over, while those to the store's own sections give way to memory.
void write_gamepad_map(PadBindStore* store) {
    if (store == nullptr || store->layout == nullptr) return;
    const BindingLayout* layout = store->layout;
    std::string out;
    // Lines of other sections (and comments before the first section) stay,
    // in their order; blank lines among them do not.
    if (const std::optional<std::string> old = settings_file_io::read_whole_file(store->path)) {
        // Starts false so that lines above the first section are kept. Each section header then
        // decides for the lines below it, comments included.
        bool ours = false;
        size_t at = 0;
        while (at < old->size()) {
            size_t end = old->find('\n', at);
            if (end == std::string::npos) end = old->size();
            std::string line = old->substr(at, end - at);
            at = end + 1;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            const std::string t = trim_left(trim_right(line));
            if (t.empty()) continue;
            if (t[0] == '[') {
                const size_t close = t.find(']');
                // Uses the same cut and lowering as load_store, so both agree on which sections
                // are the store's.
                ours = is_store_section(lowered(t.substr(1, close == std::string::npos ? std::string::npos : close - 1), 95));
            }
            if (!ours) out += line + "\n";
        }
    }
    // Nothing was kept, as with a new file or one holding only the store's sections. Header
    // comments kept from before are not written twice.
    if (out.empty() && layout->header != nullptr) out = layout->header;
    bool named = false;
    for (const PadMapping& m : store->mappings) named = named || (m.in_use && !m.name.empty());
    if (named) {
        out += "[gamepads]\n";
        for (const PadMapping& m : store->mappings)
            if (m.in_use && !m.name.empty()) out += m.guid + " = " + m.name + "\n";
        out += "\n";
    }
    const int width = column_width(layout);
    out += "[mapping]\n";
    // An unbound control is spelled out as none, because a missing line would read back as the
    // default.
    for (int i = 0; i < controls_of(layout); ++i)
        out += padded_line(width, layout->control_names[i], store->shared[i].empty() ? "none" : store->shared[i]);
    out += "\n";
    for (const PadMapping& m : store->mappings) {
        if (!m.in_use) continue;
        out += "[mapping." + m.guid + "]\n";
        out += padded_line(width, "deadzone", std::to_string(clamp_percent(m.deadzone)));
        out += padded_line(width, "name_custom", m.custom_name ? "1" : "0");
        for (int i = 0; i < controls_of(layout); ++i)
            out += padded_line(width, layout->control_names[i], m.bindings[i].empty() ? "none" : m.bindings[i]);
        out += "\n";
    }
    settings_file_io::replace_file(store->path, out);
}

void pad_store_binding_text(const BindingLayout* layout, const char* path, const char* guid, int control, char* out,
                            int out_size) {
    if (out == nullptr || out_size <= 0) return;
    out[0] = 0;
    std::string text = "(unbound)";
    PadBindStore* store = parse_gamepad_map(layout, path);
    // Falls from the pad's own source to the shared one, then to the layout's default. With all
    // three empty, or a control out of range, the text stays "(unbound)". An unknown GUID skips
    // the first step and claims no slot.
    if (store != nullptr && control >= 0 && control < controls_of(layout)) {
        const PadMapping* m = find_mapping(store, guid);
        if (m != nullptr && !m->bindings[control].empty())
            text = m->bindings[control];
        else if (!store->shared[control].empty())
            text = store->shared[control];
        else if (!default_of(layout, control).empty())
            text = default_of(layout, control);
    }
    copy_out(out, static_cast<size_t>(out_size), text);
}

void pad_store_set_binding(const BindingLayout* layout, const char* path, const char* guid, int control, int kind,
                           int index, int direction) {
    PadBindStore* store = parse_gamepad_map(layout, path);
    // Checked before pad_mapping_for_guid, so a control out of range does not use up a slot.
    if (store == nullptr || guid == nullptr || guid[0] == 0 || control < 0 || control >= controls_of(layout)) return;
    PadMapping* m = pad_mapping_for_guid(store, guid);
    if (m == nullptr) return;
    std::string binding;
    // Any other kind clears the binding. The label "(unbound)" is cleared too, since a store marks
    // an unbound control by empty text.
    if (kind == kPadInputAxis || kind == kPadInputButton) {
        binding = pad_input_label(kind, index, direction);
        if (binding == "(unbound)") binding.clear();
    }
    m->bindings[control] = cut(binding, kBindingMax);
    write_gamepad_map(store);
}

void pad_store_reset_mapping(const BindingLayout* layout, const char* path, const char* guid) {
    PadBindStore* store = parse_gamepad_map(layout, path);
    PadMapping* m = pad_mapping_for_guid(store, guid);
    if (m == nullptr) return;
    // Returns to the layout's defaults, not to the shared mapping. The pad's name, custom flag and
    // deadzone stay as they are.
    set_defaults(layout, m->bindings);
    write_gamepad_map(store);
}

void pad_store_set_name(const BindingLayout* layout, const char* path, const char* guid, const char* name, int deadzone) {
    PadBindStore* store = parse_gamepad_map(layout, path);
    PadMapping* m = pad_mapping_for_guid(store, guid);
    if (m == nullptr) return;
    // A custom name is replaced only when it is empty, and the generic "Gamepad" is not stored.
    // Unlike pad_store_rename, this leaves the custom flag alone.
    if (name != nullptr && name[0] != 0 && std::strcmp(name, "Gamepad") != 0 && (!m->custom_name || m->name.empty()))
        m->name = cut(name, kNameMax);
    // A negative value leaves the deadzone unchanged; in pad_store_save_profile it selects the
    // layout's default.
    if (deadzone >= 0) m->deadzone = deadzone > 100 ? 100 : deadzone;
    write_gamepad_map(store);
}

void pad_store_save_profile(const BindingLayout* layout, const char* path, const char* guid, const char* name, int custom,
                            int deadzone) {
    PadBindStore* store = parse_gamepad_map(layout, path);
    PadMapping* m = pad_mapping_for_guid(store, guid);
    if (m == nullptr) return;
    if (name != nullptr && name[0] != 0) m->name = cut(name, kNameMax);
    m->custom_name = custom ? 1 : 0;
    // With the PlayStation layout, -1 gives 10 and 140 gives 100.
    m->deadzone = clamp_percent(deadzone < 0 ? layout->default_deadzone : deadzone);
    write_gamepad_map(store);
}

void pad_store_rename(const BindingLayout* layout, const char* path, const char* guid, const char* name) {
    if (guid == nullptr || guid[0] == 0 || name == nullptr || name[0] == 0) return;
    PadBindStore* store = parse_gamepad_map(layout, path);
    PadMapping* m = pad_mapping_for_guid(store, guid);
    if (m == nullptr) return;
    m->name = cut(name, kNameMax);
    m->custom_name = 1;
    write_gamepad_map(store);
}

void pad_store_forget(const BindingLayout* layout, const char* path, const char* guid) {
    PadBindStore* store = parse_gamepad_map(layout, path);
    // pad_mapping_for_guid would first enter an unknown pad just to remove it again.
    PadMapping* m = find_mapping(store, guid);
    if (m == nullptr) return;
    *m = PadMapping{};
    write_gamepad_map(store);
}

int pad_store_mapping_count(const BindingLayout* layout, const char* path) {
    const PadBindStore* store = parse_gamepad_map(layout, path);
    int n = 0;
    if (store != nullptr)
        for (const PadMapping& m : store->mappings) n += m.in_use ? 1 : 0;
    return n;
}

int pad_store_mapping_at(const BindingLayout* layout, const char* path, int n, char* guid_out, size_t guid_size,
                         char* label_out, size_t label_size) {
    const PadBindStore* store = parse_gamepad_map(layout, path);
    if (store == nullptr || n < 0) return 0;
    for (const PadMapping& m : store->mappings) {
        // The order of the tests matters: n goes down only at slots in use. With slots 0 and 2
        // taken, n = 1 becomes 0 at slot 0, passes slot 1 and matches slot 2.
        if (!m.in_use || n-- != 0) continue;
        copy_out(guid_out, guid_size, m.guid);
        std::string label = m.name;
        // The end of the GUID tells unnamed pads apart: one ending in 12ab34cd is labelled
        // "Controller …12ab34cd".
        if (label.empty() || label == "Gamepad")
            label = m.guid.size() > 7 ? "Controller \u2026" + m.guid.substr(m.guid.size() - 8) : "Controller";
        copy_out(label_out, label_size, label);
        return 1;
    }
    return 0;
}

void pad_store_mapping_name(const BindingLayout* layout, const char* path, const char* guid, char* out, size_t out_size) {
    const PadMapping* m = find_mapping(parse_gamepad_map(layout, path), guid);
    copy_out(out, out_size, m != nullptr ? m->name : std::string());
}

int pad_store_name_is_custom(const BindingLayout* layout, const char* path, const char* guid) {
    const PadMapping* m = find_mapping(parse_gamepad_map(layout, path), guid);
    return m != nullptr && m->custom_name ? 1 : 0;
}

int pad_store_deadzone(const BindingLayout* layout, const char* path, const char* guid) {
    const PadMapping* m = find_mapping(parse_gamepad_map(layout, path), guid);
    // An unknown pad reports the deadzone that pad_mapping_for_guid would give it.
    return m != nullptr ? clamp_percent(m->deadzone) : layout->default_deadzone;
}
