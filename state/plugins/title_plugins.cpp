// The title-plugin registry and the plugin state section (save-state
// section 22): header "MSNP", version 1, a count, then per plugin its state
// id, name length, state size, name and state, in increasing name order.
#include "state/plugins/title_plugins.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// kind 0: a full state plugin, saved in every image; kind 1: load-only,
// never saved, that may take a state that names it.
struct Plugin {
    std::string name;
    TitlePluginCallbacks cb;
    uint32_t kind;
};
// Bounds the work in title_plugins_check_profile, which tries the subsets of these plugins: 8 give
// at most 256 hashes.
constexpr uint32_t kLoaderStateMax = 8;
std::vector<Plugin> registry;   // sorted by name (strcmp order)
struct Restore {
    std::string name;
    TitleRestoreCallback callback;
};
std::vector<Restore> restores;

bool valid_name(const char* name) {
    if (!name) return false;
    const size_t n = std::strlen(name);
    if (n < 1 || n > 96 || name[0] == '.' || name[n - 1] == '.') return false;
    for (size_t i = 0; i < n; ++i) {
        const char c = name[i];
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_')) return false;
    }
    return true;
}

// Copied with memcpy because names of any length leave the fields unaligned: the first entry
// starts at 16, so a 5-byte name puts its state at 16 + 12 + 5 = 33. The byte order is the
// machine's own.
uint32_t rd32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
void wr32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

struct Entry {
    const Plugin* plugin;
    const uint8_t* state;
    uint32_t size;
};

// Checks the whole section before anything is handed out: out is filled only on success, and no
// plugin callback is called from here.
bool parse(const uint8_t* d, size_t n, std::vector<Entry>* out) {
    if (!d || n < 16 || n > kTitlePluginSectionMax) return false;
    const uint32_t count = rd32(d + 8);
    if (rd32(d) != kTitlePluginSectionMagic || rd32(d + 4) != 1 || rd32(d + 12) != 0) return false;
    // count may exceed the number of full plugins, since a load-only plugin can take an entry too,
    // but fewer entries would leave a full one without its state.
    if (count < 1 || count > kTitlePluginMax || count < title_plugins_state_count()) return false;
    size_t pos = 16;
    const Plugin* prev = nullptr;
    std::vector<Entry> entries;
    for (uint32_t i = 0; i < count; ++i) {
        // pos never passes n, so n - pos can't wrap, whereas pos + size could overflow where
        // size_t has 32 bits.
        if (n - pos < 12) return false;
        const uint32_t id = rd32(d + pos), name_len = rd32(d + pos + 4), size = rd32(d + pos + 8);
        pos += 12;
        if (name_len < 1 || name_len > 96 || n - pos < name_len) return false;
        const std::string name(reinterpret_cast<const char*>(d + pos), name_len);
        pos += name_len;
        if (n - pos < size) return false;
        const Plugin* found = nullptr;
        for (const Plugin& p : registry)
            if (p.name == name) found = &p;
        if (!found || found->cb.state_id == 0 || found->cb.state_id != id) return false;
        // Strictly increasing names also rule out duplicates: a, b, b fails at the second b.
        if (prev && !(prev->name < found->name)) return false;
        prev = found;
        entries.push_back({found, d + pos, size});
        pos += size;
    }
    // Every full state plugin must have been in the image, and nothing may
    // follow the last entry.
    if (pos != n) return false;
    for (const Plugin& p : registry) {
        if (p.kind != 0) continue;
        bool seen = false;
        for (const Entry& e : entries) seen = seen || e.plugin == &p;
        if (!seen) return false;
    }
    if (out) *out = std::move(entries);
    return true;
}

}  // namespace

namespace {

// The scan stops at the first name not below the new one, so a duplicate can only sit right there.
// Inserting may move the elements, so no Plugin pointer may be kept across a registration.
bool insert_plugin(const char* name, const TitlePluginCallbacks& cb, uint32_t kind) {
    if (!valid_name(name) || registry.size() >= kTitlePluginMax) return false;
    auto at = registry.begin();
    while (at != registry.end() && std::strcmp(at->name.c_str(), name) < 0) ++at;
    if (at != registry.end() && at->name == name) return false;
    registry.insert(at, Plugin{name, cb, kind});
    return true;
}

// The load-only plugins that have a state id, in name order.
std::vector<const Plugin*> loaders_with_state() {
    std::vector<const Plugin*> out;
    for (const Plugin& p : registry)
        if (p.kind == 1 && p.cb.state_id != 0) out.push_back(&p);
    return out;
}

// Loaders in extra are matched by address, so they must point into registry. They are hashed as if
// they were full plugins.
uint32_t plugins_hash(const std::vector<const Plugin*>& extra) {
    uint32_t h = 2166136261u;
    bool any = false;
    auto mix = [&](const Plugin& p) {
        for (size_t i = 0; i <= p.name.size(); ++i) h = (h ^ static_cast<uint8_t>(p.name.c_str()[i])) * 16777619u;
        uint8_t id[4];
        wr32(id, p.cb.state_id);
        for (uint8_t b : id) h = (h ^ b) * 16777619u;
        any = true;
    };
    // Name order over the full plugins and the chosen loaders together.
    for (const Plugin& p : registry)
        if (p.kind == 0 || std::find(extra.begin(), extra.end(), &p) != extra.end()) mix(p);
    if (!any) return 0;
    return h ? h : 1;
}

}  // namespace

bool title_plugin_register_stateful(const char* name, const TitlePluginCallbacks* cb) {
    if (!cb || !cb->state_id || !cb->size || !cb->save || !cb->load || !cb->after_load) return false;
    return insert_plugin(name, *cb, 0);
}

bool title_plugin_register_loader(const char* name, int (*veto)(), uint32_t state_id,
                                  int (*load)(const uint8_t* state, uint32_t size)) {
    // A state id and a load function come together or not at all. A loader without an id never
    // matches an entry in parse, so its null load is never called.
    if ((state_id != 0) != (load != nullptr)) return false;
    if (state_id != 0 && loaders_with_state().size() >= kLoaderStateMax) return false;
    TitlePluginCallbacks cb{};
    cb.state_id = state_id;
    cb.load = load;
    cb.veto = veto;
    return insert_plugin(name, cb, 1);
}

bool title_plugin_register_state(const char* name, TitleRestoreCallback callback) {
    if (!valid_name(name) || !callback || restores.size() >= kTitlePluginMax) return false;
    for (const Restore& r : restores)
        if (r.name == name) return false;
    restores.push_back({name, callback});
    return true;
}

// Runs callbacks in the order they were registered. With f registered under a, f again under b and
// g under c, it calls f once and then g.
void title_plugins_on_state_loaded(const uint8_t* image, size_t size) {
    std::vector<TitleRestoreCallback> called;
    for (const Restore& r : restores) {
        if (std::find(called.begin(), called.end(), r.callback) != called.end()) continue;
        called.push_back(r.callback);
        r.callback(image, size);
    }
}

void title_plugins_clear() {
    registry.clear();
    restores.clear();
}

bool title_plugins_allow_snapshot() {
    for (const Plugin& p : registry)
        if (p.cb.veto && p.cb.veto() == 0) return false;
    return true;
}

uint32_t title_plugins_state_count() {
    uint32_t n = 0;
    for (const Plugin& p : registry) n += p.kind == 0 ? 1 : 0;
    return n;
}

uint32_t title_plugins_hash() { return plugins_hash({}); }

// An image may have been written where some of this build's load-only
// plugins were full plugins: every subset of them is tried.
bool title_plugins_check_profile(uint32_t stored_hash) {
    const std::vector<const Plugin*> loaders = loaders_with_state();
    // Mask 0 is this build's own hash and comes first. Two loaders give masks 0 to 3: none, the
    // first, the second, both.
    for (uint32_t mask = 0; mask < (1u << loaders.size()); ++mask) {
        std::vector<const Plugin*> chosen;
        for (size_t i = 0; i < loaders.size(); ++i)
            if (mask & (1u << i)) chosen.push_back(loaders[i]);
        if (plugins_hash(chosen) == stored_hash) return true;
    }
    return false;
}

// On success the caller owns the buffer and must release it with free. *section stays null both on
// failure and when there is nothing to save, so the return value tells the two apart.
bool title_plugins_save_state(uint8_t** section, size_t* size) {
    *section = nullptr;
    *size = 0;
    if (!title_plugins_allow_snapshot()) return false;
    std::vector<const Plugin*> full;
    for (const Plugin& p : registry)
        if (p.kind == 0) full.push_back(&p);
    if (full.empty()) return true;
    std::vector<uint32_t> sizes;
    // The sum is 64 bits wide, so large sizes can't wrap it past the limit test. One plugin with a
    // 5-byte name and 100 bytes of state needs 16 + 12 + 5 + 100 = 133.
    uint64_t total = 16;
    for (const Plugin* pp : full) {
        const Plugin& p = *pp;
        sizes.push_back(p.cb.size());
        total += 12 + p.name.size() + sizes.back();
        if (total > kTitlePluginSectionMax) return false;
    }
    auto* out = static_cast<uint8_t*>(std::malloc(total));
    if (!out) return false;
    wr32(out, kTitlePluginSectionMagic);
    wr32(out + 4, 1);
    wr32(out + 8, static_cast<uint32_t>(full.size()));
    wr32(out + 12, 0);
    size_t pos = 16;
    bool ok = true;
    for (size_t i = 0; ok && i < full.size(); ++i) {
        const Plugin& p = *full[i];
        wr32(out + pos, p.cb.state_id);
        wr32(out + pos + 4, static_cast<uint32_t>(p.name.size()));
        wr32(out + pos + 8, sizes[i]);
        std::memcpy(out + pos + 12, p.name.data(), p.name.size());
        pos += 12 + p.name.size();
        // The size is asked again right before saving, because the slot was laid out for sizes[i]
        // bytes and the next entry starts straight after it.
        ok = p.cb.size() == sizes[i] && p.cb.save(out + pos, sizes[i]) != 0;
        pos += sizes[i];
    }
    // The plugins may not change their minds between sizing and saving, and
    // what was written must read back.
    for (size_t i = 0; ok && i < full.size(); ++i) ok = full[i]->cb.size() == sizes[i];
    // The final step loads the new section back, so each full plugin's load callback also runs
    // during a save, on the state it has just written.
    ok = ok && pos == total && title_plugins_state_count() == full.size() && title_plugins_allow_snapshot() &&
         title_plugins_load_state(out, total);
    if (!ok) {
        std::free(out);
        return false;
    }
    *section = out;
    *size = total;
    return true;
}

bool title_plugins_parse_state(const uint8_t* section, size_t size) { return parse(section, size, nullptr); }

// The section is parsed to the end before the first load, so a malformed one changes no plugin. A
// load that returns 0 stops the loop, with earlier plugins already loaded.
bool title_plugins_load_state(const uint8_t* section, size_t size) {
    std::vector<Entry> entries;
    if (!parse(section, size, &entries)) return false;
    for (const Entry& e : entries)
        if (e.plugin->cb.load(e.state, e.size) == 0) return false;
    return true;
}

void title_plugins_frame(const uint8_t* section, size_t size) {
    std::vector<Entry> entries;
    if (!parse(section, size, &entries)) return;
    // Loaders are skipped, as they are registered without an after_load.
    for (const Entry& e : entries)
        if (e.plugin->kind == 0) e.plugin->cb.after_load(e.state, e.size);
}
