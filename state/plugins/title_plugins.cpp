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

struct Plugin {
    std::string name;
    TitlePluginCallbacks cb;
};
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

bool parse(const uint8_t* d, size_t n, std::vector<Entry>* out) {
    if (!d || n < 16 || n > kTitlePluginSectionMax) return false;
    const uint32_t count = rd32(d + 8);
    if (rd32(d) != kTitlePluginSectionMagic || rd32(d + 4) != 1 || rd32(d + 12) != 0) return false;
    if (count < 1 || count > kTitlePluginMax || count < registry.size()) return false;
    size_t pos = 16;
    const Plugin* prev = nullptr;
    std::vector<Entry> entries;
    for (uint32_t i = 0; i < count; ++i) {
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
        if (!found || found->cb.state_id != id) return false;
        if (prev && !(prev->name < found->name)) return false;
        prev = found;
        entries.push_back({found, d + pos, size});
        pos += size;
    }
    // Every plugin with state must have been in the image, and nothing may
    // follow the last entry.
    if (pos != n || entries.size() != registry.size()) return false;
    if (out) *out = std::move(entries);
    return true;
}

}  // namespace

bool title_plugin_register_stateful(const char* name, const TitlePluginCallbacks* cb) {
    if (!valid_name(name) || !cb || registry.size() >= kTitlePluginMax) return false;
    if (!cb->state_id || !cb->size || !cb->save || !cb->load || !cb->after_load) return false;
    auto at = registry.begin();
    while (at != registry.end() && std::strcmp(at->name.c_str(), name) < 0) ++at;
    if (at != registry.end() && at->name == name) return false;
    registry.insert(at, Plugin{name, *cb});
    return true;
}

bool title_plugin_register_state(const char* name, TitleRestoreCallback callback) {
    if (!valid_name(name) || !callback || restores.size() >= kTitlePluginMax) return false;
    for (const Restore& r : restores)
        if (r.name == name) return false;
    restores.push_back({name, callback});
    return true;
}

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

uint32_t title_plugins_state_count() { return static_cast<uint32_t>(registry.size()); }

uint32_t title_plugins_hash() {
    if (registry.empty()) return 0;
    uint32_t h = 2166136261u;
    auto mix = [&](const uint8_t* p, size_t n) {
        for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
    };
    for (const Plugin& p : registry) {
        mix(reinterpret_cast<const uint8_t*>(p.name.c_str()), p.name.size() + 1);
        uint8_t id[4];
        wr32(id, p.cb.state_id);
        mix(id, 4);
    }
    return h ? h : 1;
}

bool title_plugins_check_profile(uint32_t stored_hash) { return stored_hash == title_plugins_hash(); }

bool title_plugins_save_state(uint8_t** section, size_t* size) {
    *section = nullptr;
    *size = 0;
    if (!title_plugins_allow_snapshot()) return false;
    if (registry.empty()) return true;
    std::vector<uint32_t> sizes;
    uint64_t total = 16;
    for (const Plugin& p : registry) {
        sizes.push_back(p.cb.size());
        total += 12 + p.name.size() + sizes.back();
        if (total > kTitlePluginSectionMax) return false;
    }
    auto* out = static_cast<uint8_t*>(std::malloc(total));
    if (!out) return false;
    wr32(out, kTitlePluginSectionMagic);
    wr32(out + 4, 1);
    wr32(out + 8, static_cast<uint32_t>(registry.size()));
    wr32(out + 12, 0);
    size_t pos = 16;
    bool ok = true;
    for (size_t i = 0; ok && i < registry.size(); ++i) {
        const Plugin& p = registry[i];
        wr32(out + pos, p.cb.state_id);
        wr32(out + pos + 4, static_cast<uint32_t>(p.name.size()));
        wr32(out + pos + 8, sizes[i]);
        std::memcpy(out + pos + 12, p.name.data(), p.name.size());
        pos += 12 + p.name.size();
        ok = p.cb.size() == sizes[i] && p.cb.save(out + pos, sizes[i]) != 0;
        pos += sizes[i];
    }
    // The plugins may not change their minds between sizing and saving, and
    // what was written must read back.
    for (size_t i = 0; ok && i < registry.size(); ++i) ok = registry[i].cb.size() == sizes[i];
    ok = ok && pos == total && title_plugins_allow_snapshot() && title_plugins_load_state(out, total);
    if (!ok) {
        std::free(out);
        return false;
    }
    *section = out;
    *size = total;
    return true;
}

bool title_plugins_parse_state(const uint8_t* section, size_t size) { return parse(section, size, nullptr); }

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
    for (const Entry& e : entries) e.plugin->cb.after_load(e.state, e.size);
}
