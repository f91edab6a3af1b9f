/*
 * Supplies UTF-8 scanning, path handling and guarded file reading. The scanning functions rest on
 * decode_at, which judges one sequence at a time, so trimming, splitting, validation and repair
 * agree on what counts as a character. File reading goes through tool_open_input, which hands out
 * descriptors for regular files only, and tool_read_text then rejects content that is not UTF-8.
 * Functions that return a string_view point into the caller's text, which must outlive the result.
 */
#include "tools/quernal/input/text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quernal {

namespace {

// Decodes one well-formed UTF-8 sequence at s[i]; returns its length, or 0
// when the bytes there are not one (overlong forms, surrogates and values
// above U+10FFFF included).
size_t decode_at(std::string_view s, size_t i, char32_t* out)
{
    // Indexes are not checked here: i must lie inside s, and cont tests the bound before reading
    // later bytes.
    const auto b = [&](size_t k) { return uint8_t(s[k]); };
    const size_t n = s.size();
    uint8_t c = b(i);
    if (c < 0x80) {
        *out = c;
        return 1;
    }
    auto cont = [&](size_t k) { return k < n && (b(k) & 0xC0) == 0x80; };
    // C0 and C1 are left out because they could only begin overlong forms of ASCII.
    if (c >= 0xC2 && c <= 0xDF) {
        if (!cont(i + 1))
            return 0;
        *out = char32_t(((c & 0x1F) << 6) | (b(i + 1) & 0x3F));
        return 2;
    }
    if (c >= 0xE0 && c <= 0xEF) {
        if (!cont(i + 1) || !cont(i + 2))
            return 0;
        uint8_t c1 = b(i + 1);
        // After E0, a second byte below A0 would be overlong; after ED, one above 9F would be a
        // surrogate. A valid case is E2 82 AC: 0x2000 | 0x80 | 0x2C gives U+20AC.
        if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 > 0x9F))
            return 0;
        *out = char32_t(((c & 0x0F) << 12) | ((c1 & 0x3F) << 6) | (b(i + 2) & 0x3F));
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (!cont(i + 1) || !cont(i + 2) || !cont(i + 3))
            return 0;
        uint8_t c1 = b(i + 1);
        // F0 needs at least 90 to avoid an overlong form, and F4 at most 8F to stay within
        // U+10FFFF.
        if ((c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 > 0x8F))
            return 0;
        *out = char32_t(((c & 0x07) << 18) | ((c1 & 0x3F) << 12) | ((b(i + 2) & 0x3F) << 6) |
                        (b(i + 3) & 0x3F));
        return 4;
    }
    return 0;
}

// Length of the longest prefix at s[i] that could start a valid sequence
// (at least 1): the "maximal subpart" replaced by one U+FFFD.
size_t invalid_span(std::string_view s, size_t i)
{
    const size_t n = s.size();
    uint8_t c = uint8_t(s[i]);
    size_t want;
    // The range allowed for the second byte; some lead bytes narrow it below.
    uint8_t lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF)
        want = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
        want = 3;
        if (c == 0xE0)
            lo = 0xA0;
        if (c == 0xED)
            hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        want = 4;
        if (c == 0xF0)
            lo = 0x90;
        if (c == 0xF4)
            hi = 0x8F;
    } else
        return 1;
    size_t k = 1;
    // For E2 82 41 the span is 2, since 41 is no continuation byte. For F0 80 it is 1, since 80 is
    // below the narrowed minimum of 90.
    while (k < want && i + k < n) {
        uint8_t d = uint8_t(s[i + k]);
        if (d < lo || d > hi)
            break;
        // The narrowed range applies to the second byte alone; later ones may be any continuation
        // byte.
        lo = 0x80;
        hi = 0xBF;
        ++k;
    }
    return k;
}

// Start of the code point that ends at s.size().
size_t last_char_start(std::string_view s)
{
    // s must not be empty, or the subtraction wraps around. Three steps back suffice because a
    // UTF-8 sequence has at most three continuation bytes.
    size_t i = s.size() - 1;
    size_t steps = 0;
    while (i > 0 && steps < 3 && (uint8_t(s[i]) & 0xC0) == 0x80) {
        --i;
        ++steps;
    }
    return i;
}

// Sets *len only on success; malformed bytes count as not white.
bool white_at(std::string_view s, size_t i, size_t* len)
{
    char32_t c;
    size_t n = decode_at(s, i, &c);
    if (n == 0 || !tool_is_white(c))
        return false;
    *len = n;
    return true;
}

}  // namespace

bool tool_is_white(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

std::string_view tool_trim_start_view(std::string_view s)
{
    size_t len;
    while (!s.empty() && white_at(s, 0, &len))
        s.remove_prefix(len);
    return s;
}

std::string_view tool_trim_view(std::string_view s)
{
    s = tool_trim_start_view(s);
    while (!s.empty()) {
        size_t start = last_char_start(s);
        size_t len;
        // The decoded character must reach the very end. For a space followed by a stray 80, the
        // step back lands on the space, but 0 + 1 is not 2, so nothing is trimmed.
        if (!white_at(s, start, &len) || start + len != s.size())
            break;
        s.remove_suffix(len);
    }
    return s;
}

std::string tool_trim(std::string_view s)
{
    return std::string(tool_trim_view(s));
}

std::vector<std::string_view> tool_split_words(std::string_view s)
{
    std::vector<std::string_view> words;
    size_t i = 0, start = std::string_view::npos;
    while (i < s.size()) {
        size_t len;
        if (white_at(s, i, &len)) {
            if (start != std::string_view::npos) {
                words.push_back(s.substr(start, i - start));
                start = std::string_view::npos;
            }
            i += len;
        } else {
            if (start == std::string_view::npos)
                start = i;
            // Advancing by one byte is enough: a continuation byte does not decode on its own, so
            // no white space is found inside a longer character.
            ++i;
        }
    }
    // A word that runs to the end of the text has no white space after it to close it.
    if (start != std::string_view::npos)
        words.push_back(s.substr(start));
    return words;
}

std::string_view tool_skip_boms(std::string_view s)
{
    while (s.size() >= 3 && s.substr(0, 3) == "\xEF\xBB\xBF")
        s.remove_prefix(3);
    return s;
}

bool tool_utf8_valid(std::string_view s)
{
    size_t i = 0;
    while (i < s.size()) {
        // Shortcut for ASCII, which needs no decoding.
        if (uint8_t(s[i]) < 0x80) {
            ++i;
            continue;
        }
        char32_t c;
        size_t n = decode_at(s, i, &c);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

std::string tool_lossy(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        char32_t c;
        size_t n = decode_at(s, i, &c);
        if (n) {
            out.append(s.substr(i, n));
            i += n;
        } else {
            out.append("\xEF\xBF\xBD");
            // The span is at least 1, so the loop moves forward on any input.
            i += invalid_span(s, i);
        }
    }
    return out;
}

std::string tool_ascii_lower(std::string_view s)
{
    std::string out(s);
    // Changes only A to Z, so the bytes of multi-byte characters stay intact and the locale plays
    // no part.
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return out;
}

bool tool_ascii_iequal(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = char(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

std::string tool_os_error(int err)
{
    return std::string(strerror(err)) + " (os error " + std::to_string(err) + ")";
}

int tool_open_input(const std::string& path, std::string* error)
{
    // O_NONBLOCK keeps open from waiting for a writer when the path names a FIFO.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = tool_os_error(errno);
        return -1;
    }
    struct stat st {};
    // Testing the open descriptor rather than the path means the verdict concerns the very file
    // that will be read. The last test restores blocking mode.
    if (fstat(fd, &st) != 0) {
        *error = tool_os_error(errno);
    } else if (S_ISDIR(st.st_mode)) {
        *error = tool_os_error(EISDIR);
    } else if (!S_ISREG(st.st_mode)) {
        *error = "is not a regular file (a FIFO, device or socket)";
    } else if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        *error = tool_os_error(errno);
    } else {
        // The caller now owns the descriptor and must close it.
        return fd;
    }
    // Every failed test ends here, with its error text already built before close can change
    // errno.
    close(fd);
    return -1;
}

Result<std::string> tool_read_text(const std::string& path)
{
    std::string error;
    int fd = tool_open_input(path, &error);
    if (fd < 0)
        return Result<std::string>::fail(error);
    std::string text;
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0) {
            // A signal interrupted the read before any data arrived, so it is simply repeated.
            if (errno == EINTR)
                continue;
            // Saved first because close may overwrite errno.
            int err = errno;
            close(fd);
            return Result<std::string>::fail(tool_os_error(err));
        }
        if (n == 0)
            break;
        text.append(buf, size_t(n));
    }
    close(fd);
    // Validated after the whole file is in memory, because a character may straddle two reads.
    if (!tool_utf8_valid(text))
        return Result<std::string>::fail("stream did not contain valid UTF-8");
    return Result<std::string>::ok(std::move(text));
}

std::string tool_read_failure(const std::string& path, const std::string& error)
{
    return "failed to read " + tool_lossy(path) + ": " + error;
}

bool tool_is_regular_file(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool tool_exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

bool tool_is_directory(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string tool_parent(std::string_view path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string_view::npos)
        return {};
    std::string_view dir = path.substr(0, slash);
    // "a//b.cue" gives "a", and "/b.cue" leaves an empty dir that becomes "/" below.
    while (dir.size() > 1 && dir.back() == '/')
        dir.remove_suffix(1);
    if (dir.empty())
        return "/";
    return std::string(dir);
}

std::string_view tool_file_name(std::string_view path)
{
    size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string tool_join(std::string_view dir, std::string_view name)
{
    // The empty result of tool_parent for a bare file name is handled here; it also ensures that
    // out.back() below has a character to read.
    if (dir.empty() || (!name.empty() && name.front() == '/'))
        return std::string(name);
    std::string out(dir);
    if (out.back() != '/')
        out += '/';
    out.append(name);
    return out;
}

}  // namespace quernal
