/*
 * Decides which file on disk holds the disc image. tool_choose_image picks a path from the command
 * line or the configuration, and tool_resolve_image checks a path and, for a cue sheet, replaces
 * it with the data file the sheet names. tool_parse_cue only extracts that name from text; finding
 * the file, with a fallback that ignores letter case, is left to the resolver. Failures come back
 * as message text in the Result.
 */
#include "tools/quernal/check/image_path.h"

#include <dirent.h>

#include <memory>
#include <vector>

#include "tools/quernal/input/toml_reader.h"

namespace quernal {

namespace {

// Independent of the locale; a vertical tab does not count as a space.
bool ascii_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// A cue command word at the start of the line, any letter case, followed by
// an ASCII white-space byte.
bool is_command(std::string_view line, std::string_view word)
{
    // The line must be longer than the word, so a bare command never matches and line[word.size()]
    // is always in range.
    return line.size() > word.size() && tool_ascii_iequal(line.substr(0, word.size()), word) &&
           ascii_space(line[word.size()]);
}

// Unsigned 32-bit decimal with an optional leading plus sign.
std::optional<uint32_t> parse_track_number(std::string_view s)
{
    // Just one sign is dropped: "01" and "+1" both give 1, while "+" alone and "++1" give no
    // value.
    if (!s.empty() && s.front() == '+')
        s.remove_prefix(1);
    if (s.empty())
        return std::nullopt;
    uint64_t n = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return std::nullopt;
        n = n * 10 + uint64_t(c - '0');
        // Checking after every digit keeps n small enough that the next multiplication can't
        // overflow 64 bits, however long the text is.
        if (n > UINT32_MAX)
            return std::nullopt;
    }
    return uint32_t(n);
}

// The file in dir whose name equals want with ASCII letters compared without
// regard to case; the first match in directory order wins.
std::optional<std::string> find_ignoring_case(const std::string& dir, std::string_view want)
{
    std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir.c_str()), closedir);
    if (!d)
        return std::nullopt;
    // Both names go through tool_lossy so that like is compared with like, but the returned path
    // is built from the raw directory entry, which is the name that opens the file.
    const std::string wanted = tool_lossy(want);
    while (const dirent* e = readdir(d.get())) {
        std::string_view name = e->d_name;
        if (name == "." || name == "..")
            continue;
        if (!tool_ascii_iequal(tool_lossy(name), wanted))
            continue;
        std::string path = tool_join(dir, name);
        // A folder or other non-regular entry with a matching name is passed over and the search
        // goes on.
        if (tool_is_regular_file(path))
            return path;
    }
    return std::nullopt;
}

}  // namespace

// Returns the BINARY file that contains track 1, or failing that the first BINARY file in the
// sheet, or nothing if there is none. current is the file that following TRACK lines belong to,
// and first is the fallback.
std::optional<std::string> tool_parse_cue(std::string_view sheet)
{
    std::optional<std::string> current, first;
    size_t pos = 0;
    while (pos < sheet.size()) {
        size_t lf = sheet.find('\n', pos);
        std::string_view line =
            lf == std::string_view::npos ? sheet.substr(pos) : sheet.substr(pos, lf - pos);
        pos = lf == std::string_view::npos ? sheet.size() : lf + 1;
        if (lf != std::string_view::npos && !line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        line = tool_skip_boms(tool_trim_view(line));

        // The equality test catches a REM with nothing after it, which is_command rejects.
        if (tool_ascii_iequal(line, "REM") || is_command(line, "REM"))
            continue;
        if (is_command(line, "FILE")) {
            std::string_view rest = tool_trim_start_view(line.substr(4));
            std::string_view name, type;
            if (!rest.empty() && rest.front() == '"') {
                size_t close = rest.find('"', 1);
                if (close == std::string_view::npos)
                    continue;
                name = rest.substr(1, close - 1);
                // After a quoted name the whole rest of the line is the type, whereas an unquoted
                // line uses just its second word.
                type = tool_trim_view(rest.substr(close + 1));
                if (name.empty() || type.empty())
                    continue;
            } else {
                auto words = tool_split_words(rest);
                if (words.size() < 2)
                    continue;
                name = words[0];
                type = words[1];
            }
            if (tool_ascii_iequal(type, "BINARY")) {
                current = std::string(name);
                if (!first)
                    first = current;
            } else {
                // Tracks after a file of another type must not be credited to an earlier BINARY
                // file. With "a.bin" BINARY, then "b.wav" WAVE and TRACK 01, the track doesn't
                // match and a.bin is returned only as the fallback.
                current.reset();
            }
            continue;
        }
        if (is_command(line, "TRACK")) {
            auto words = tool_split_words(line);
            // An unreadable number yields an empty optional, which never equals 1.
            if (words.size() >= 2 && parse_track_number(words[1]) == 1u && current)
                return current;
        }
    }
    return first;
}

Result<std::string> tool_resolve_image(const std::string& image_path)
{
    using R = Result<std::string>;
    // The order gives each case its own message: by the last test, folders and special files have
    // been reported, so only a path that isn't there remains.
    if (tool_is_directory(image_path))
        return R::fail("disc image is a folder: " + tool_lossy(image_path));
    if (tool_exists(image_path) && !tool_is_regular_file(image_path))
        return R::fail("disc image is not a regular file: " + tool_lossy(image_path));
    if (!tool_is_regular_file(image_path))
        return R::fail("disc image does not exist: " + tool_lossy(image_path));

    std::string_view leaf = tool_file_name(image_path);
    size_t dot = leaf.rfind('.');
    std::string ext;
    // A leading dot doesn't start an extension, so a file called ".cue" is treated as a plain
    // image, while "Game.CUE" is a sheet.
    if (dot != std::string_view::npos && dot != 0)
        ext = tool_ascii_lower(leaf.substr(dot + 1));

    if (ext == "cue") {
        auto sheet = tool_read_text(image_path);
        if (!sheet)
            return R::fail(tool_read_failure(image_path, sheet.error));
        auto name = tool_parse_cue(*sheet);
        if (!name)
            return R::fail(".cue file contains no valid BINARY track: " + tool_lossy(image_path));
        // Sheets written on Windows separate folders with backslashes.
        for (char& c : *name)
            if (c == '\\')
                c = '/';
        // The name is taken relative to the sheet's own folder, not the working directory.
        std::string joined = tool_join(tool_parent(image_path), *name);
        if (tool_is_regular_file(joined))
            return R::ok(joined);
        // Only the last path component is searched without regard to case. For "Disc/GAME.BIN", a
        // file Disc/game.bin is found, but a folder spelled "disc" is not.
        std::string dir = tool_parent(joined);
        std::string_view file = tool_file_name(joined);
        if (!dir.empty() && !file.empty() && tool_is_directory(dir))
            if (auto found = find_ignoring_case(dir, file))
                return R::ok(*found);
        return R::fail(".cue references a missing .bin file: " + tool_lossy(joined));
    }
    if (ext == "chd")
        return R::fail(".chd format is not directly supported by quernal (" +
                       tool_lossy(image_path) +
                       "): use a .cue/.bin pair or `kestrelix_cli.py quernal`");
    return R::ok(image_path);
}

Result<std::string> tool_choose_image(const std::string& config_path,
                                      const std::optional<std::string>& disc_path,
                                      const ToolConfig& cfg)
{
    using R = Result<std::string>;
    // An explicit path wins and is used as given; it isn't joined to the configuration's folder.
    if (disc_path)
        return R::ok(*disc_path);
    if (!cfg.disc)
        return R::fail("missing `--disc` and `game.toml` does not define `[game] disc`.");
    std::string dir = tool_parent(config_path);
    // A relative disc entry is relative to the folder of the configuration file. Absolute entries,
    // and a configuration path without a folder part, leave it unchanged.
    if (!dir.empty() && (cfg.disc->empty() || cfg.disc->front() != '/'))
        return R::ok(tool_join(dir, *cfg.disc));
    return R::ok(*cfg.disc);
}

}  // namespace quernal
