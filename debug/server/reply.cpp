// Reply writer and argument readers of the debug commands. Arguments are
// looked up by key in the parsed request (debug/server/request.h); replies
// are formatted as text.
#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <memory>

#include "debug/server/request.h"
#include "debug/server/server.h"
#include "debug/server/server_internal.h"

namespace {

void append_text(const char* text, size_t length) {
    DbgServer& s = dbg_srv;
    if (!s.in_command) return;
    const uint64_t needed = s.reply.size() + length + 2;
    if (needed > s.reply_capacity) {
        uint64_t cap = s.reply_capacity ? s.reply_capacity : kDbgReplyStart;
        while (cap < needed) cap *= 2;
        if (cap > kDbgReplyCap) return;
        s.reply.reserve(cap);
        s.reply_capacity = cap;
    }
    s.reply.append(text, length);
    s.reply.push_back('\n');
}

// Length of the UTF-8 sequence starting at p (0 when it is not one).
size_t utf8_length(const unsigned char* p) {
    const unsigned char c = p[0];
    size_t n = 0;
    uint32_t cp = 0;
    if (c >= 0xC2 && c <= 0xDF) { n = 2; cp = c & 0x1F; }
    else if (c >= 0xE0 && c <= 0xEF) { n = 3; cp = c & 0x0F; }
    else if (c >= 0xF0 && c <= 0xF4) { n = 4; cp = c & 0x07; }
    else return 0;
    for (size_t i = 1; i < n; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
        return 0;
    return n;
}

}  // namespace

void dbg_reply(const char* format, ...) {
    char stack[65536];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(stack, sizeof stack, format, args);
    va_end(args);
    if (n < 0) return;
    if (static_cast<size_t>(n) < sizeof stack) {
        append_text(stack, static_cast<size_t>(n));
        return;
    }
    std::unique_ptr<char[]> heap(new (std::nothrow) char[static_cast<size_t>(n) + 1]);
    if (!heap) return;
    va_start(args, format);
    std::vsnprintf(heap.get(), static_cast<size_t>(n) + 1, format, args);
    va_end(args);
    append_text(heap.get(), static_cast<size_t>(n));
}

void dbg_reply_line(const char* text) { append_text(text, std::strlen(text)); }

void dbg_reply_ok(int id) { dbg_reply("{\"id\":%d,\"ok\":true}", id); }

void dbg_reply_error(int id, const char* message) {
    dbg_reply("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", id, dbg_json_escape(message).c_str());
}

std::string dbg_json_escape(const char* text) {
    std::string out;
    if (!text) return out;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (*p) {
        const unsigned char c = *p;
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++p;
        } else if (c < 0x20 || c == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
            ++p;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
            ++p;
        } else if (const size_t n = utf8_length(p)) {
            out.append(reinterpret_cast<const char*>(p), n);
            p += n;
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
            ++p;
        }
    }
    return out;
}

const char* dbg_json_arg(const char* request, const char* key, char* out, size_t size) {
    if (!request || !key || !out || size == 0) return nullptr;
    const nlohmann::json* object = dbg_request_object(request);
    if (!object) return nullptr;
    const auto it = object->find(key);
    if (it == object->end()) return nullptr;
    char number[32];
    std::string dumped;
    const char* text = number;
    size_t length = 0;
    if (it->is_string()) {
        const std::string& value = it->get_ref<const std::string&>();
        text = value.c_str();
        length = value.size();
    } else if (it->is_boolean()) {
        text = it->get<bool>() ? "true" : "false";
        length = std::strlen(text);
    } else if (it->is_number_unsigned() || (it->is_number_integer() && it->get<long long>() >= 0)) {
        // A decimal number is handed on as 0x... so that every reader can
        // use base 0 without a leading zero turning it octal.
        length = static_cast<size_t>(std::snprintf(number, sizeof number, "0x%llX", it->get<unsigned long long>()));
    } else if (it->is_number_integer()) {
        length = static_cast<size_t>(std::snprintf(number, sizeof number, "%lld", it->get<long long>()));
    } else if (it->is_number_float()) {
        dumped = it->dump();  // the shortest text that reads back as the same number
        text = dumped.c_str();
        length = dumped.size();
    } else {
        return nullptr;  // not an argument value (the request parser refuses these)
    }
    length = std::min(length, size - 1);
    std::memcpy(out, text, length);
    out[length] = 0;
    return out;
}

long dbg_json_int(const char* request, const char* key, long fallback) {
    if (!request || !key) return fallback;
    const nlohmann::json* object = dbg_request_object(request);
    if (!object) return fallback;
    const auto it = object->find(key);
    if (it == object->end()) return fallback;
    // Handlers take these numbers as counts, frames, offsets and switches,
    // none wider than 32 bits: a value past that is pinned just outside the
    // 32-bit range (where every handler's own range check still refuses
    // it), so sums and differences of two of them cannot overflow a long.
    constexpr long long kLimit = 1LL << 32;
    long long v = 0;
    if (it->is_number_unsigned()) {
        v = std::min<unsigned long long>(it->get<unsigned long long>(), kLimit);
    } else if (it->is_number_integer()) {
        v = it->get<long long>();
    } else if (it->is_number_float()) {
        const double d = std::trunc(it->get<double>());
        v = d >= static_cast<double>(kLimit) ? kLimit : d <= -static_cast<double>(kLimit) ? -kLimit : static_cast<long long>(d);
    } else if (it->is_string()) {
        // Digits in quotes count too, read with base 0 (0x10 is 16, 010 is 8).
        const std::string& text = it->get_ref<const std::string&>();
        if (text.empty() || (text[0] != '-' && !std::isdigit(static_cast<unsigned char>(text[0])))) return fallback;
        v = std::strtoll(text.c_str(), nullptr, 0);
    } else {
        return fallback;
    }
    return static_cast<long>(std::clamp<long long>(v, -kLimit, kLimit));
}

bool dbg_json_hex(const char* request, const char* key, uint32_t* out) {
    char buf[32];
    if (!dbg_json_arg(request, key, buf, sizeof buf)) return false;
    const char* p = buf;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
    // A word has at most eight hex digits; a longer or signed value would be
    // cut or wrapped into another address, so it is taken as not given.
    while (*p == '0' && std::isxdigit(static_cast<unsigned char>(p[1]))) ++p;
    if (!std::isxdigit(static_cast<unsigned char>(*p))) return false;
    const unsigned long long v = std::strtoull(p, nullptr, 16);
    if (v > 0xFFFFFFFFull) return false;
    *out = static_cast<uint32_t>(v);
    return true;
}

void dbg_json_hex_word_array(char* buffer, size_t size, size_t* pos, const uint32_t* words, size_t count) {
    if (!buffer || !pos || *pos >= size) return;
    size_t at = *pos;
    auto put = [&](const char* text) {
        const int n = std::snprintf(buffer + at, size - at, "%s", text);
        if (n > 0) at = std::min(size - 1, at + static_cast<size_t>(n));
    };
    put("[");
    for (size_t i = 0; i < count && at + 16 < size; ++i) {
        char word[16];
        std::snprintf(word, sizeof word, "%s\"0x%08X\"", i ? "," : "", words[i]);
        put(word);
    }
    put("]");
    *pos = at;
}

void dbg_parse_seq_addr_window(const char* request, uint64_t* seq_lo, uint64_t* seq_hi, uint32_t* addr_lo,
                               uint32_t* addr_hi, int* count) {
    char buf[32];
    *seq_lo = dbg_json_arg(request, "seq_lo", buf, sizeof buf) ? std::strtoull(buf, nullptr, 0) : 0;
    *seq_hi = dbg_json_arg(request, "seq_hi", buf, sizeof buf) ? std::strtoull(buf, nullptr, 0) : 0;
    if (!dbg_json_hex(request, "addr_lo", addr_lo)) *addr_lo = 0;
    if (!dbg_json_hex(request, "addr_hi", addr_hi)) *addr_hi = 0xFFFFFFFFu;
    long n = dbg_json_int(request, "count", 256);
    *count = static_cast<int>(n < 1 ? 1 : n > 2048 ? 2048 : n);
}
