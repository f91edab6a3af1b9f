// Translation files: the TOML lists of texts, labels, VRAM patches and
// separators under <game folder>/translations, read into the tables.
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <toml.hpp>

#include "config/shared/toml_text.h"
#include "modhost/xlate/xlate.h"

namespace fs = std::filesystem;

TranslationState::TranslationState() {
    entries.max_load_factor(1.0f);
    captured.max_load_factor(1.0f);
}

TranslationState& xlate_state() {
    static TranslationState state;
    return state;
}

uint64_t text_hash64(const uint8_t* bytes, size_t length) {
    uint64_t h = 0x14650fb0739d0383ull;
    for (size_t i = 0; i < length; ++i) h = (h ^ bytes[i]) * 0x100000001b3ull;
    return h;
}

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A string key: another TOML type reads as the default.
std::string str_value(const toml::value& t, const std::string& key, const std::string& fallback = {}) {
    if (!t.contains(key)) return fallback;
    const toml::value& v = t.at(key);
    return v.is_string() ? v.as_string().str : fallback;
}

// An integer key keeps its low 32 bits; another type reads as the default.
int32_t int_value(const toml::value& t, const char* key, int32_t fallback) {
    if (!t.contains(key)) return fallback;
    const toml::value& v = t.at(key);
    return v.is_integer() ? static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v.as_integer())))
                          : fallback;
}

int terminator_of(const std::string& term) {
    if (term == "ffff" || term == "FFFF") return kTermFfff;
    if (term == "none") return kTermNone;
    return kTermNul;
}

// The language's own key when present (a non-string reads empty and does
// not fall back), else "en" when present.
std::string text_for(const toml::value& t, const std::string& language) {
    if (t.contains(language)) return str_value(t, language);
    if (t.contains("en")) return str_value(t, "en");
    return {};
}

// A top-level key that is not an array is ignored.
const toml::array* list_of(const toml::value& root, const char* key) {
    if (!root.is_table() || !root.contains(key)) return nullptr;
    const toml::value& v = root.at(key);
    return v.is_array() ? &v.as_array() : nullptr;
}

// The lists a file may hold: each element must be a table.
constexpr const char* kLists[] = {"entry", "glyph_label", "vram_patch", "msg_sep"};

// Why the file's lists cannot be read (an element that is not a table), or
// empty. Checked before anything of the file is taken.
std::string list_problem(const toml::value& root) {
    for (const char* key : kLists) {
        const toml::array* list = list_of(root, key);
        if (list == nullptr) continue;
        for (size_t i = 0; i < list->size(); ++i)
            if (!(*list)[i].is_table())
                return std::string("element ") + std::to_string(i + 1) + " of \"" + key + "\" is not a table (" +
                       toml::stringize((*list)[i].type()) + ")";
    }
    return {};
}

// The first line of a reader's message, without the library's "[error] "
// tag or a leading "<path>: " (the line names the file already).
std::string first_line(const std::string& what, const std::string& path) {
    std::string line = what.substr(0, what.find('\n'));
    if (line.rfind("[error] ", 0) == 0) line.erase(0, 8);
    if (line.rfind(path + ": ", 0) == 0) line.erase(0, path.size() + 2);
    return line.empty() ? "unreadable" : line;
}

struct LoadCounts {
    size_t entries = 0, files = 0;
};

void read_file(TranslationState& s, const toml::value& root, bool passthrough, LoadCounts& counts) {
    if (const toml::array* list = list_of(root, "entry")) {
        for (const toml::value& e : *list) {
            if (!e.contains("src_hex")) continue;
            std::vector<uint8_t> bytes = xlate_hex_bytes(str_value(e, "src_hex"));
            if (bytes.empty()) continue;
            std::string text = text_for(e, s.language);
            if (text.empty()) continue;
            const int term = terminator_of(str_value(e, "term", "nul"));
            const int32_t ram_addr = int_value(e, "ram_addr", 0);
            if (ram_addr != 0) s.in_place_messages.push_back({ram_addr, bytes, text, term, 0});
            s.entries[text_hash64(bytes.data(), bytes.size())] = {std::move(text), term};
            ++counts.entries;
        }
    }
    if (passthrough) return;
    if (const toml::array* list = list_of(root, "glyph_label")) {
        for (const toml::value& e : *list) {
            if (!e.contains("addr") || !e.contains("src_hex")) continue;
            std::vector<uint8_t> bytes = xlate_hex_bytes(str_value(e, "src_hex"));
            if (bytes.empty()) continue;
            std::string text = text_for(e, s.language);
            if (text.empty()) continue;
            const int32_t addr = int_value(e, "addr", 0);
            const int32_t width = int_value(e, "width", static_cast<int32_t>(bytes.size()));
            if (addr != 0 && width != 0 && width >= static_cast<int32_t>(bytes.size()))
                s.glyph_labels.push_back({addr, width, std::move(bytes), std::move(text), 0});
        }
    }
    if (const toml::array* list = list_of(root, "vram_patch")) {
        for (const toml::value& e : *list) {
            if (!e.contains("src_hex")) continue;
            const int32_t x = int_value(e, "x", -1), y = int_value(e, "y", -1);
            const int32_t w = int_value(e, "w", 0), h = int_value(e, "h", 0);
            // Compared in 64 bits: x + w of two large values must not wrap.
            if (x < 0 || y < 0 || w <= 0 || h <= 0 || int64_t(x) + w > 1024 || int64_t(y) + h > 512) continue;
            std::vector<uint16_t> src = xlate_hex_pixels(str_value(e, "src_hex"));
            const std::string own = s.language + "_hex";
            std::vector<uint16_t> replacement;
            if (e.contains(own))
                replacement = xlate_hex_pixels(str_value(e, own));
            else if (e.contains("en_hex"))
                replacement = xlate_hex_pixels(str_value(e, "en_hex"));
            const size_t pixels = size_t(w) * size_t(h);
            if (src.size() == pixels && replacement.size() == pixels)
                s.vram_patches.push_back({x, y, w, h, std::move(src), std::move(replacement), 0});
        }
    }
    if (const toml::array* list = list_of(root, "msg_sep")) {
        for (const toml::value& e : *list) {
            const int32_t addr = int_value(e, "addr", 0);
            if (addr != 0) s.separators.push_back({static_cast<uint32_t>(addr), 0});
        }
    }
}

}  // namespace

// Read two characters at a time: a final odd character is never read.
std::vector<uint8_t> xlate_hex_bytes(const std::string& text) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        const int hi = hex_digit(text[i]), lo = hex_digit(text[i + 1]);
        if (hi < 0 || lo < 0) return {};
        out.push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
    return out;
}

std::vector<uint16_t> xlate_hex_pixels(const std::string& text) {
    const std::vector<uint8_t> bytes = xlate_hex_bytes(text);
    if (bytes.size() % 2 != 0) return {};
    std::vector<uint16_t> out(bytes.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    return out;
}

void xlate_load_files() {
    TranslationState& s = xlate_state();
    s.entries.clear();
    s.glyph_labels.clear();
    s.vram_patches.clear();
    s.in_place_messages.clear();
    s.separators.clear();
    s.glyph_pending = s.message_pending = s.separator_pending = s.vram_count = 0;
    for (auto& [hash, c] : s.captured) c.translated = false;

    std::error_code ec;
    if (s.folder.empty() || !fs::exists(s.folder, ec)) {
        s.apply = false;
        return;
    }
    const bool passthrough = s.language.empty() || s.language == "jp" || s.language == "off";
    LoadCounts counts;
    fs::directory_iterator it(s.folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code type_ec;
        if (!it->is_regular_file(type_ec) || it->path().extension() != ".toml") continue;
        // A file that cannot be used is skipped whole, with one line that
        // names it: the others still load and the game still starts.
        const std::string path = it->path().string();
        std::string why;
        try {
            const toml::value root = parse_toml_file(path);
            why = list_problem(root);
            if (why.empty()) read_file(s, root, passthrough, counts);
        } catch (const std::exception& e) {
            why = first_line(e.what(), path);
        }
        if (!why.empty()) {
            std::fprintf(stderr, "kestrelix: translation file %s skipped: %s\n", path.c_str(), why.c_str());
            continue;
        }
        ++counts.files;
    }
    s.glyph_pending = static_cast<int32_t>(s.glyph_labels.size());
    s.vram_count = static_cast<int32_t>(s.vram_patches.size());
    s.message_pending = static_cast<int32_t>(s.in_place_messages.size());
    s.separator_pending = static_cast<int32_t>(s.separators.size());
    s.apply = !passthrough && (!s.entries.empty() || !s.glyph_labels.empty() || !s.vram_patches.empty() ||
                               !s.in_place_messages.empty() || !s.separators.empty());
    for (auto& [hash, c] : s.captured) c.translated = s.entries.count(hash) != 0;
    std::fprintf(stderr,
                 "[xlate] loaded %zu entries + %zu glyph-labels + %zu vram-patches + %zu msg-inplace from %zu "
                 "file(s) in %s (lang=%s apply=%s)\n",
                 counts.entries, s.glyph_labels.size(), s.vram_patches.size(), s.in_place_messages.size(),
                 counts.files, s.folder.c_str(), s.language.c_str(), s.apply ? "on" : "off");
}
