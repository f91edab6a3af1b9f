// The TOML library trusts its input: it reads past its buffer on bytes that
// are not UTF-8 and recurses once per nesting level. parse_toml_text (and
// parse_toml_file, which reads a file into it) checks the text first, so it
// is the only place of the program that may hand a text to the library's
// parser. This check reads every source of the program and names any other
// call of the parser, so a new reader cannot slip past the check by
// calling the library itself. (The tests parse their own fixtures and are
// not read.)
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "common/test_util.h"

namespace fs = std::filesystem;

namespace {

// The files of the guarded reader itself: the one call of the parser and
// the declaration of its one instantiation.
const char* const kDoor[] = {"config/shared/toml_text.cpp", "config/shared/toml_parse.h"};

// The source with its comments blanked and its string and character
// literals emptied (the quotes stay, so a user-defined literal such as
// "..."_toml still shows).
std::string code_only(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    // The lines of a blanked range stay, so line numbers still match.
    const auto keep_lines = [&](size_t from, size_t to) {
        for (size_t k = from; k < to && k < s.size(); ++k)
            if (s[k] == '\n') out += '\n';
    };
    for (size_t i = 0; i < s.size();) {
        if (s.compare(i, 2, "//") == 0) {
            while (i < s.size() && s[i] != '\n') ++i;
        } else if (s.compare(i, 2, "/*") == 0) {
            const size_t end = s.find("*/", i + 2);
            const size_t next = end == std::string::npos ? s.size() : end + 2;
            out += ' ';
            keep_lines(i, next);
            i = next;
        } else if (s[i] == 'R' && i + 1 < s.size() && s[i + 1] == '"' &&
                   (i == 0 || !(std::isalnum(static_cast<unsigned char>(s[i - 1])) || s[i - 1] == '_'))) {
            const size_t open = s.find('(', i + 2);
            if (open == std::string::npos) break;
            const std::string close = ")" + s.substr(i + 2, open - i - 2) + "\"";
            const size_t end = s.find(close, open);
            const size_t next = end == std::string::npos ? s.size() : end + close.size();
            out += "\"\"";
            keep_lines(i, next);
            i = next;
        } else if (s[i] == '"' || (s[i] == '\'' && !(i > 0 && std::isxdigit(static_cast<unsigned char>(s[i - 1]))))) {
            // (A quote after a hex digit is a digit separator: 0x1'0000.)
            const char q = s[i++];
            while (i < s.size() && s[i] != q && s[i] != '\n') i += s[i] == '\\' ? 2 : 1;
            ++i;
            out += q;
            out += q;
        } else {
            out += s[i++];
        }
    }
    return out;
}

// What reaches the library's parser other than through the guarded reader:
// toml::parse and its relatives (the detail:: parsers, try_parse), the
// "..."_toml literal, and the using-declarations that would let a bare
// parse(...) mean the library's.
const std::regex& door_pattern() {
    static const std::regex re(
        R"(\btoml\s*::\s*(detail\s*::\s*)?(try_)?parse\w*\s*[(<]|""\s*_toml\b|\boperator\s*""\s*_toml\b|)"
        R"(\btoml\s*::\s*literals\b|\busing\s+namespace\s+toml\b|\busing\s+toml\s*::\s*(detail\s*::\s*)?\w*parse)");
    return re;
}

// Each line of text that calls the parser past the door, as "line: text".
std::vector<std::string> door_breaches(const std::string& source) {
    std::vector<std::string> found;
    const std::string code = code_only(source);
    size_t line = 1, start = 0;
    while (start <= code.size()) {
        const size_t end = std::min(code.find('\n', start), code.size());
        const std::string text = code.substr(start, end - start);
        if (text.find("toml") != std::string::npos && std::regex_search(text, door_pattern())) found.push_back(std::to_string(line) + ": " + text);
        start = end + 1;
        ++line;
    }
    return found;
}

TEST(TomlDoor, TheCheckFindsEveryWayToTheParser) {
    const struct {
        const char* code;
        bool breach;
    } cases[] = {
        {"auto v = toml::parse(path);", true},
        {"auto v = toml::parse<toml::discard_comments>(in, name);", true},
        {"auto v = toml :: parse (in);", true},
        {"auto r = toml::detail::parse_literal_string(loc);", true},
        {"auto r = toml::try_parse(in);", true},
        {"using namespace toml;", true},
        {"using namespace toml::literals;", true},
        {"using toml::parse;", true},
        {"const auto v = \"a = 1\"_toml;", true},
        {"auto v = parse_toml_text(text, path);", false},
        {"auto v = parse_toml_file(path);", false},
        {"const auto x = toml::find<int>(v, \"a\");", false},
        {"// toml::parse(path) would over-read here", false},
        {"/* toml::parse(in) */ int x;", false},
        {"const char* m = \"toml::parse(path)\";", false},
        {"const char* m = R\"(toml::parse(path))\";", false},
        {"int parse_toml_thing = 0x1'0000;", false},
    };
    for (const auto& c : cases) EXPECT_EQ(!door_breaches(c.code).empty(), c.breach) << c.code;
}

TEST(TomlDoor, OnlyTheGuardedReaderCallsTheParser) {
    const fs::path root = KX_SOURCE_DIR;
    std::vector<std::string> breaches;
    size_t files = 0;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path rel = it->path().lexically_relative(root);
        const std::string first = rel.begin()->string();
        if (it->is_directory()) {
            // Build trees, hidden folders (git) and the tests' own fixtures.
            if (it.depth() == 0 && (first.rfind("build", 0) == 0 || first[0] == '.' || first == "tests"))
                it.disable_recursion_pending();
            continue;
        }
        const std::string ext = rel.extension().string();
        if (ext != ".cpp" && ext != ".h" && ext != ".hpp" && ext != ".cc" && ext != ".inc") continue;
        bool door = false;
        for (const char* d : kDoor) door = door || rel == d;
        if (door) continue;
        ++files;
        for (const std::string& b : door_breaches(kxtest::read_text(it->path())))
            breaches.push_back(rel.string() + ":" + b);
    }
    EXPECT_GT(files, 500u) << "the sources were not found under " << root;
    std::string list;
    for (const std::string& b : breaches) list += "\n  " + b;
    EXPECT_TRUE(breaches.empty()) << "TOML parsed without the checks of parse_toml_text/parse_toml_file "
                                     "(config/shared/toml_text.h):"
                                  << list;
}

}  // namespace
