// Reply writer and argument readers of the debug commands. Requests are
// searched as text, never parsed as JSON; replies are formatted as text.
#include <cctype>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <memory>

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

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The four hex digits of a \u escape at p (p points after "\u"); -1 when
// they are not four hex digits.
long read_u4(const char* p) {
    long v = 0;
    for (int i = 0; i < 4; ++i) {
        const int d = hex_digit(p[i]);
        if (d < 0) return -1;
        v = v * 16 + d;
    }
    return v;
}

void put_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The text of a JSON string whose opening quote is just before p, with its
// escapes decoded, up to the closing quote (or the end of the request). An
// escape that cannot stand in a C string (\u0000) or a lone surrogate stays
// as written.
std::string decode_json_string(const char* p) {
    std::string out;
    while (*p && *p != '"') {
        if (*p != '\\') {
            out += *p++;
            continue;
        }
        const char e = p[1];
        static const char kEscapes[] = "\"\\/bfnrt";
        static const char kDecoded[] = "\"\\/\b\f\n\r\t";
        const char* simple = std::strchr(kEscapes, e);
        if (e && simple) {
            out += kDecoded[simple - kEscapes];
            p += 2;
            continue;
        }
        if (e == 'u') {
            long cp = read_u4(p + 2);
            size_t used = 6;
            if (cp >= 0xD800 && cp <= 0xDBFF && p[6] == '\\' && p[7] == 'u') {
                const long low = read_u4(p + 8);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    used = 12;
                }
            }
            if (cp > 0 && (cp < 0xD800 || cp > 0xDFFF)) {
                put_utf8(out, static_cast<uint32_t>(cp));
                p += used;
                continue;
            }
        }
        // Not an escape this reader decodes: the backslash is kept as text,
        // and an escaped character never ends the string.
        out += *p++;
        if (*p) out += *p++;
    }
    return out;
}

}  // namespace

const char* dbg_json_arg(const char* request, const char* key, char* out, size_t size) {
    if (!request || !key || !out || size == 0) return nullptr;
    char pattern[130];
    std::snprintf(pattern, sizeof pattern, "\"%.127s\"", key);
    const char* p = std::strstr(request, pattern);
    if (!p) return nullptr;
    p += std::strlen(pattern);
    while (*p == ' ' || *p == ':') ++p;
    if (*p == '"') {
        const std::string text = decode_json_string(p + 1);
        const size_t n = std::min(text.size(), size - 1);
        std::memcpy(out, text.data(), n);
        out[n] = 0;
        return out;
    }
    size_t n = 0;
    while (p[n] && p[n] != ' ' && p[n] != ',' && p[n] != '}') ++n;
    if (n > size - 1) n = size - 1;
    std::memcpy(out, p, n);
    out[n] = 0;
    // A bare all-decimal token is handed on as 0x... so that every reader
    // can use base 0 without a leading zero turning it octal.
    bool digits = n > 0;
    for (size_t i = 0; digits && i < n; ++i) digits = std::isdigit(static_cast<unsigned char>(out[i])) != 0;
    if (digits) std::snprintf(out, size, "0x%llX", std::strtoull(out, nullptr, 10));
    return out;
}

long dbg_json_int(const char* request, const char* key, long fallback) {
    if (!request || !key) return fallback;
    char pattern[130];
    std::snprintf(pattern, sizeof pattern, "\"%.127s\"", key);
    const char* p = std::strstr(request, pattern);
    if (!p) return fallback;
    p += std::strlen(pattern);
    while (*p == ' ' || *p == ':') ++p;
    if (*p == '"') ++p;
    if (*p != '-' && !std::isdigit(static_cast<unsigned char>(*p))) return fallback;
    // Handlers take these numbers as counts, frames, offsets and switches,
    // none wider than 32 bits: a value past that is pinned just outside the
    // 32-bit range (where every handler's own range check still refuses
    // it), so sums and differences of two of them cannot overflow a long.
    constexpr long long kLimit = 1LL << 32;
    const long long v = std::strtoll(p, nullptr, 0);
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
