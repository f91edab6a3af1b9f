// Request lines of the debug server, parsed as JSON. A line is refused unless
// it is exactly one object whose keys are all different, whose "cmd" is a
// string and whose other members are strings, numbers or booleans; the keys
// that name files take strings only. Handlers then find an argument by its
// key, never by searching the text.
#include "debug/server/request.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <set>

namespace {

using json = nlohmann::json;

// Arguments that name a file or folder in the output folder.
constexpr const char* kFileKeys[] = {"path", "dir", "out"};

const char* kind_of(const json& v) {
    switch (v.type()) {
        case json::value_t::null: return "null";
        case json::value_t::object: return "an object";
        case json::value_t::array: return "an array";
        case json::value_t::string: return "a string";
        case json::value_t::boolean: return "a boolean";
        default: return "a number";
    }
}

// The id as a client may give it: an integer, or its digits in quotes
// (decimal, or hexadecimal with 0x). False for anything else.
bool read_id(const json& v, int* id) {
    long long value = 0;
    if (v.is_number_integer()) {
        if (v.is_number_unsigned() && v.get<unsigned long long>() > static_cast<unsigned long long>(INT_MAX))
            return false;
        value = v.get<long long>();
    } else if (v.is_string()) {
        const std::string& text = v.get_ref<const std::string&>();
        if (text.empty() || text.size() > 24) return false;
        errno = 0;
        char* end = nullptr;
        value = std::strtoll(text.c_str(), &end, 0);
        if (errno != 0 || *end != 0 || !(text[0] == '-' || (text[0] >= '0' && text[0] <= '9'))) return false;
    } else {
        return false;
    }
    if (value < INT_MIN || value > INT_MAX) return false;
    *id = static_cast<int>(value);
    return true;
}

std::string parse_message(const json::exception& e) {
    // The library's text starts with its own tag: "[json.exception.parse_error.101] parse error at ...",
    // "[json.exception.out_of_range.406] number overflow parsing '1e400'".
    std::string text = e.what();
    const size_t tag = text.find("] ");
    if (text.rfind("[json.exception.", 0) == 0 && tag != std::string::npos) text.erase(0, tag + 2);
    return "request is not a JSON object: " + text;
}

bool parse_request(const char* line, size_t length, DbgRequest* out, std::string* error) {
    out->object = json();
    out->is_object = false;
    out->cmd.clear();
    out->id = 0;
    // Keys repeated at the top level would leave the library keeping one of
    // the values silently: they are noted while parsing and refused.
    std::set<std::string> keys;
    std::string repeated;
    auto note_keys = [&](int depth, json::parse_event_t event, json& value) {
        if (event == json::parse_event_t::key && depth == 1 && value.is_string() &&
            !keys.insert(value.get<std::string>()).second && repeated.empty())
            repeated = value.get<std::string>();
        return true;
    };
    // Every exception of the library is a refusal: a number out of range
    // ("n":1e400) raises out_of_range, not parse_error, and escaping the
    // I/O thread it would end the program.
    try {
        out->object = json::parse(line, line + length, note_keys);
    } catch (const json::exception& e) {
        *error = parse_message(e);
        return false;
    }
    if (!out->object.is_object()) {
        *error = std::string("request is not a JSON object but ") + kind_of(out->object);
        out->object = json();
        return false;
    }
    out->is_object = repeated.empty();
    const json& o = out->object;
    if (repeated == "id") {
        *error = "key \"id\" appears twice";
        return false;
    }
    if (const auto it = o.find("id"); it != o.end() && !read_id(*it, &out->id)) {
        out->id = 0;
        *error = "\"id\" must be an integer";
        return false;
    }
    if (!repeated.empty()) {
        *error = "key \"" + repeated + "\" appears twice";
        return false;
    }
    const auto cmd = o.find("cmd");
    if (cmd == o.end()) {
        *error = "request has no \"cmd\"";
        return false;
    }
    if (!cmd->is_string()) {
        *error = std::string("\"cmd\" must be a string, not ") + kind_of(*cmd);
        return false;
    }
    out->cmd = cmd->get<std::string>();
    for (const auto& [key, value] : o.items()) {
        if (key == "cmd" || key == "id") continue;
        bool file_key = false;
        for (const char* k : kFileKeys) file_key = file_key || key == k;
        if (file_key && !value.is_string()) {
            *error = "argument \"" + key + "\" must be a string, not " + kind_of(value);
            return false;
        }
        if (value.is_null() || value.is_object() || value.is_array()) {
            *error = "argument \"" + key + "\" must be a string, number or boolean, not " + kind_of(value);
            return false;
        }
        // Handlers take text arguments as C strings: a NUL would end one early.
        if (value.is_string() && value.get_ref<const std::string&>().find('\0') != std::string::npos) {
            *error = "argument \"" + key + "\" holds a NUL character";
            return false;
        }
    }
    if (out->cmd.find('\0') != std::string::npos) {
        *error = "\"cmd\" holds a NUL character";
        return false;
    }
    return true;
}

}  // namespace

bool dbg_request_parse(const char* line, size_t length, DbgRequest* out, std::string* error) {
    // Nothing a client sends may end the thread that reads it: whatever is
    // raised on the way (memory included) refuses the line.
    try {
        return parse_request(line, length, out, error);
    } catch (const std::exception& e) {
        *out = DbgRequest{};
        *error = std::string("request could not be read: ") + e.what();
        return false;
    }
}

namespace {

struct RequestCache {
    std::string text;
    DbgRequest request;
    std::string error;
    bool valid = false;
    bool filled = false;
};

// The last line parsed on this thread.
const RequestCache& cached(const char* line) {
    thread_local RequestCache cache;
    if (!cache.filled || cache.text != line) {
        cache.text = line;
        cache.error.clear();
        cache.valid = dbg_request_parse(line, cache.text.size(), &cache.request, &cache.error);
        cache.filled = true;
    }
    return cache;
}

}  // namespace

const DbgRequest* dbg_request_current(const char* line, std::string* error) {
    if (!line) return nullptr;
    const RequestCache& cache = cached(line);
    if (!cache.valid && error) *error = cache.error;
    return cache.valid ? &cache.request : nullptr;
}

const nlohmann::json* dbg_request_object(const char* line) {
    if (!line) return nullptr;
    const RequestCache& cache = cached(line);
    return cache.request.is_object ? &cache.request.object : nullptr;
}
