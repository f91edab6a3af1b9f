// Text and file helpers shared by quernal's layers: Unicode white space,
// UTF-8 checks, system error texts and the small result type every layer
// returns instead of printing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quernal {

// A value, or the message that explains why there is none.
template <class T>
struct Result {
    std::optional<T> value;
    std::string error;

    static Result ok(T v)
    {
        Result r;
        r.value = std::move(v);
        return r;
    }
    static Result fail(std::string message)
    {
        Result r;
        r.error = std::move(message);
        return r;
    }
    explicit operator bool() const { return value.has_value(); }
    T& operator*() { return *value; }
    const T& operator*() const { return *value; }
    T* operator->() { return &*value; }
    const T* operator->() const { return &*value; }
};

// Unicode White_Space property.
bool tool_is_white(char32_t c);

// Removes Unicode white space from both ends of UTF-8 text.
std::string tool_trim(std::string_view s);
std::string_view tool_trim_view(std::string_view s);
std::string_view tool_trim_start_view(std::string_view s);

// Splits UTF-8 text into words at runs of Unicode white space.
std::vector<std::string_view> tool_split_words(std::string_view s);

// Skips any number of U+FEFF byte order marks at the start.
std::string_view tool_skip_boms(std::string_view s);

bool tool_utf8_valid(std::string_view s);

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string tool_lossy(std::string_view s);

std::string tool_ascii_lower(std::string_view s);
bool tool_ascii_iequal(std::string_view a, std::string_view b);

// "No such file or directory (os error 2)".
std::string tool_os_error(int err);

// Opens a file for reading without waiting on a FIFO or device: only a
// regular file (or a link to one) opens; otherwise -1 with the error text in
// *error ("is not a regular file" or the system error).
int tool_open_input(const std::string& path, std::string* error);

// Reads a whole file that must be UTF-8 text. The error is the system error
// text, or the UTF-8 complaint.
Result<std::string> tool_read_text(const std::string& path);

// "failed to read <path>: <error text>", the one message for every file that
// could not be read.
std::string tool_read_failure(const std::string& path, const std::string& error);

// Names a regular file, following symbolic links.
bool tool_is_regular_file(const std::string& path);
bool tool_is_directory(const std::string& path);
// Names anything (a file, folder, FIFO or device), following symbolic links.
bool tool_exists(const std::string& path);

// Directory part of a path ("" when the path has none, "/" for the root).
std::string tool_parent(std::string_view path);
// Last component of a path.
std::string_view tool_file_name(std::string_view path);
// dir joined with name; an absolute name or an empty dir leaves name alone.
std::string tool_join(std::string_view dir, std::string_view name);

}  // namespace quernal
