#include "config/shared/toml_text.h"

#include <fmt/format.h>

#include "config/shared/file_kind.h"
#include "config/shared/toml_parse.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <sstream>
#include <stdexcept>

namespace {

// Length of the UTF-8 sequence at text[i], or 0 when it is not one
// (overlong forms, surrogates and code points past U+10FFFF included).
size_t utf8_sequence(std::string_view text, size_t i) {
    const auto at = [&](size_t k) { return uint8_t(text[k]); };
    const uint8_t b = at(i);
    if (b < 0x80) return 1;
    size_t n;
    uint32_t cp;
    if (b >= 0xC2 && b <= 0xDF) { n = 2; cp = b & 0x1F; }
    else if (b >= 0xE0 && b <= 0xEF) { n = 3; cp = b & 0x0F; }
    else if (b >= 0xF0 && b <= 0xF4) { n = 4; cp = b & 0x07; }
    else return 0;
    if (text.size() - i < n) return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((at(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (at(i + k) & 0x3F);
    }
    if ((n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

// The index of the last character of the string whose opening quote is at
// text[i] (its closing quote, or where an unclosed one ends).
size_t skip_string(std::string_view text, size_t i) {
    const char c = text[i];
    const bool multi = text.compare(i, 3, std::string(3, c)) == 0;
    const bool escapes = c == '"';
    i += multi ? 3 : 1;
    for (; i < text.size(); ++i) {
        if (escapes && text[i] == '\\') {
            ++i;
        } else if (!multi && text[i] == '\n') {
            break;  // an unclosed one-line string: the parser reports it
        } else if (text[i] == c && (!multi || text.compare(i, 3, std::string(3, c)) == 0)) {
            // Up to two more quotes may close a multi-line string.
            if (multi) {
                i += 2;
                while (i + 1 < text.size() && text[i + 1] == c) ++i;
            }
            break;
        }
    }
    return i;
}

// Lines longer than this have their arrays spread over lines before parsing.
constexpr size_t kLongLine = 4096;

// The TOML library copies the whole current line into the message of every
// alternative it tries and drops (each value of an array tries several), so
// a line of n bytes costs n for each of its values: a one-line array of
// 10,000 entries takes close to a minute. TOML lets an array span lines, so
// a newline after each of its commas (outside strings, comments and inline
// tables, which must stay on one line) gives the same document in lines of
// one value each. Empty when no line is long.
std::string spread_long_arrays(std::string_view text) {
    size_t longest = 0;
    for (size_t start = 0; start < text.size();) {
        const size_t end = std::min(text.find('\n', start), text.size());
        longest = std::max(longest, end - start);
        start = end + 1;
    }
    if (longest <= kLongLine) return {};
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    std::string open;  // the brackets and braces open at this point
    size_t braces = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '#') {
            const size_t end = std::min(text.find('\n', i), text.size());
            out.append(text.substr(i, end - i));
            i = end - 1;
            continue;
        }
        if (c == '"' || c == '\'') {
            const size_t end = std::min(skip_string(text, i), text.size() - 1);
            out.append(text.substr(i, end - i + 1));
            i = end;
            continue;
        }
        out += c;
        if (c == '[' || c == '{') {
            open += c;
            braces += c == '{';
        } else if ((c == ']' || c == '}') && !open.empty()) {
            braces -= open.back() == '{';
            open.pop_back();
        } else if (c == ',' && braces == 0 && !open.empty() && open.back() == '[') {
            out += '\n';
        }
    }
    return out;
}

}  // namespace

std::string toml_text_problem(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        const size_t n = utf8_sequence(text, i);
        if (n == 0) return fmt::format("the text is not UTF-8 (byte {})", i);
        i += n;
    }
    // Brackets and braces outside strings and comments, plus the dots of a
    // dotted key or table name (a.b.c nests three tables; the library walks
    // such chains once per level, and 10,000 of them take minutes). A dot
    // chain is cut by anything but key characters, blanks and quoted parts,
    // so the dots of numbers and times stay short chains of their own. A
    // closing bracket that does not match is the parser's business; it only
    // lowers the count here.
    int depth = 0, dots = 0;
    const auto too_deep = [](size_t at) {
        return fmt::format("tables, arrays or dotted keys nest deeper than {} levels (byte {})", kMaxTomlNesting, at);
    };
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '#') {
            while (i < text.size() && text[i] != '\n') ++i;
            dots = 0;
        } else if (c == '"' || c == '\'') {
            i = skip_string(text, i);
        } else if (c == '.') {
            if (depth + ++dots > kMaxTomlNesting) return too_deep(i);
        } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == ' ' || c == '\t') {
            // part of a key (or of a number); the chain goes on
        } else {
            dots = 0;
            if (c == '[' || c == '{') {
                if (++depth > kMaxTomlNesting) return too_deep(i);
            } else if ((c == ']' || c == '}') && depth > 0) {
                --depth;
            }
        }
    }
    return {};
}

toml::value parse_toml_text(const std::string& text, const std::string& path) {
    const std::string problem = toml_text_problem(text);
    if (!problem.empty()) throw std::runtime_error(fmt::format("{}: {}", path, problem));
    const std::string spread = spread_long_arrays(text);
    if (spread.empty()) {
        std::istringstream in(text);
        return toml::parse(in, path);
    }
    try {
        std::istringstream in(spread);
        return toml::parse(in, path);
    } catch (const toml::syntax_error&) {
        // The message names lines of the text as written: the fault is
        // found again there (slowly, but only for a file that is wrong).
        std::istringstream in(text);
        return toml::parse(in, path);
    }
}

toml::value parse_toml_file(const std::string& path) {
    int err = 0;
    const std::optional<std::string> text = read_input_file(path, &err);
    if (!text) throw std::runtime_error(fmt::format("cannot read {}: {}", path, input_file_error(err)));
    return parse_toml_text(*text, path);
}

// The one instantiation of the parser (config/shared/toml_parse.h).
template toml::value toml::parse<toml::discard_comments, std::unordered_map, std::vector>(std::istream& is,
                                                                                       const std::string& fname);

std::string toml_basic_string(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
            if (c < 0x20 || c == 0x7F)
                out += fmt::format("\\u{:04X}", unsigned(c));
            else
                out += char(c);
        }
    }
    out += '"';
    return out;
}
