#include "tools/quernal/input/toml_reader.h"

namespace quernal {

namespace {

// Tracks TOML basic ("...") and literal ('...') strings while a line is
// scanned byte by byte. Only ASCII bytes matter here, so UTF-8 text can be
// walked bytewise: continuation bytes never look like quotes or brackets.
class QuoteScan {
public:
    // True when c lies outside every string (and does not open one).
    bool outside(char c)
    {
        switch (state_) {
        case State::Out:
            if (c == '"') {
                state_ = State::Basic;
                return false;
            }
            if (c == '\'') {
                state_ = State::Literal;
                return false;
            }
            return true;
        case State::Basic:
            if (escaped_)
                escaped_ = false;
            else if (c == '\\')
                escaped_ = true;
            else if (c == '"')
                state_ = State::Out;
            return false;
        case State::Literal:
            if (c == '\'')
                state_ = State::Out;
            return false;
        }
        return false;
    }

    // True while a string opened on this line is still open.
    bool in_string() const { return state_ != State::Out; }

private:
    enum class State { Out, Basic, Literal };
    State state_ = State::Out;
    bool escaped_ = false;
};

// The line up to its comment; open_string tells whether a string is still
// open at its end (strings never run on to the next line). The third quote
// of a multi-line string's opening ("""), which this reader does not
// support, is left to the value and line checks that report those.
std::string_view strip_comment(std::string_view line, bool* open_string)
{
    QuoteScan scan;
    size_t opened = 0;
    for (size_t i = 0; i < line.size(); ++i) {
        const bool was_in = scan.in_string();
        if (scan.outside(line[i]) && line[i] == '#') {
            *open_string = false;
            return line.substr(0, i);
        }
        if (!was_in && scan.in_string())
            opened = i;
    }
    const bool triple = opened >= 2 && line[opened - 1] == line[opened] && line[opened - 2] == line[opened];
    *open_string = scan.in_string() && !triple;
    return line;
}

// Length in bytes of the UTF-8 character that starts at s[i].
size_t char_len(std::string_view s, size_t i)
{
    uint8_t c = uint8_t(s[i]);
    size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    return std::min(n, s.size() - i);
}

}  // namespace

namespace {

// The bracket depth of an array value read piece by piece: each piece is
// scanned once, so an array spread over n lines costs n, not n squared.
class ArrayDepth {
public:
    void feed(std::string_view text)
    {
        for (char c : text) {
            if (!scan_.outside(c))
                continue;
            if (c == '[')
                ++depth_;
            else if (c == ']')
                --depth_;
        }
    }
    bool balanced() const { return depth_ == 0; }

private:
    QuoteScan scan_;
    long long depth_ = 0;
};

}  // namespace

bool tool_array_balanced(std::string_view text)
{
    ArrayDepth depth;
    depth.feed(text);
    return depth.balanced();
}

Result<std::string> tool_toml_string(std::string_view value, size_t line)
{
    using R = Result<std::string>;
    std::string_view v = tool_trim_view(value);
    if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'')
        return R::ok(std::string(v.substr(1, v.size() - 2)));
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
        std::string_view in = v.substr(1, v.size() - 2);
        std::string out;
        out.reserve(in.size());
        for (size_t i = 0; i < in.size(); ++i) {
            if (in[i] != '\\') {
                out += in[i];
                continue;
            }
            if (i + 1 == in.size())
                return R::fail("incomplete escape on line " + std::to_string(line));
            char e = in[++i];
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            default:
                return R::fail("unknown escape \\" + std::string(in.substr(i, char_len(in, i))) +
                               " on line " + std::to_string(line));
            }
        }
        return R::ok(std::move(out));
    }
    return R::fail("expected TOML string on line " + std::to_string(line) + ": " +
                   std::string(value));
}

Result<std::vector<std::string>> tool_toml_split_items(std::string_view value, size_t line)
{
    using R = Result<std::vector<std::string>>;
    std::string_view v = tool_trim_view(value);
    if (v.size() < 2 || v.front() != '[' || v.back() != ']')
        return R::fail("expected array `[...]` on line " + std::to_string(line) + ": " +
                       std::string(value));
    std::string_view in = v.substr(1, v.size() - 2);
    std::vector<std::string> items;
    QuoteScan scan;
    size_t start = 0;
    auto take = [&](size_t end) {
        std::string_view piece = tool_trim_view(in.substr(start, end - start));
        if (!piece.empty())
            items.emplace_back(piece);
    };
    for (size_t i = 0; i < in.size(); ++i) {
        if (scan.outside(in[i]) && in[i] == ',') {
            take(i);
            start = i + 1;
        }
    }
    take(in.size());
    return R::ok(std::move(items));
}

Result<std::vector<std::string>> tool_toml_string_array(std::string_view value, size_t line)
{
    using R = Result<std::vector<std::string>>;
    auto items = tool_toml_split_items(value, line);
    if (!items)
        return R::fail(items.error);
    std::vector<std::string> out;
    out.reserve(items->size());
    for (const auto& item : *items) {
        auto s = tool_toml_string(item, line);
        if (!s)
            return R::fail(s.error);
        out.push_back(tool_ascii_lower(tool_trim_view(*s)));
    }
    return R::ok(std::move(out));
}

Result<std::vector<uint64_t>> tool_toml_integer_array(std::string_view value, size_t line)
{
    using R = Result<std::vector<uint64_t>>;
    auto items = tool_toml_split_items(value, line);
    if (!items)
        return R::fail(items.error);
    std::vector<uint64_t> out;
    out.reserve(items->size());
    for (const auto& item : *items) {
        std::string digits;
        for (char c : item)
            if (c != '_')
                digits += c;
        size_t i = !digits.empty() && digits[0] == '+' ? 1 : 0;
        bool ok = i < digits.size();
        uint64_t n = 0;
        for (; ok && i < digits.size(); ++i) {
            char c = digits[i];
            if (c < '0' || c > '9') {
                ok = false;
                break;
            }
            uint64_t d = uint64_t(c - '0');
            if (n > (UINT64_MAX - d) / 10) {
                ok = false;
                break;
            }
            n = n * 10 + d;
        }
        if (!ok)
            return R::fail("invalid integer `" + item + "` near line " + std::to_string(line));
        out.push_back(n);
    }
    return R::ok(std::move(out));
}

namespace {

// What a value holds as far as the rules care: a string (its text), an
// inline table, or something else.
GameTomlKind value_kind(std::string_view value, size_t line, std::string* text)
{
    const std::string_view v = tool_trim_view(value);
    if (!v.empty() && v.front() == '{')
        return GameTomlKind::Table;
    auto s = tool_toml_string(v, line);
    if (!s)
        return GameTomlKind::Other;
    if (text)
        *text = *s;
    return GameTomlKind::String;
}

// Notes the keys the rules look at; nothing here refuses a file.
void note_rule_key(ToolConfig& cfg, std::string_view section, std::string_view key, std::string_view value,
                   size_t line)
{
    if (section.empty() && (key == "game" || key == "program" || key == "recompiler")) {
        const GameTomlKind k = value_kind(value, line, nullptr);
        if (key == "game")
            cfg.game_seen.game = k;
        else if (key == "program")
            cfg.program_seen.game = k;
        else
            cfg.game_seen.recompiler = k;
    } else if (section == "game" || section == "program") {
        GameTomlOutline& o = section == "game" ? cfg.game_seen : cfg.program_seen;
        if (key == "name")
            o.name = value_kind(value, line, nullptr);
        else if (key == "entry_pc")
            o.entry_pc = value_kind(value, line, &o.entry_pc_text);
    } else if (section == "recompiler") {
        if (key == "seeds")
            cfg.game_seen.seeds = value_kind(value, line, nullptr);
        else if (key == "discovery")
            cfg.game_seen.discovery = value_kind(value, line, &cfg.game_seen.discovery_text);
    }
}

// A section header's tables, for the rules: [game], [program], and
// [recompiler] also as the parent of [recompiler.x] or [[recompiler.x]].
void note_rule_section(ToolConfig& cfg, std::string_view section)
{
    if (section == "game")
        cfg.game_seen.game = GameTomlKind::Table;
    else if (section == "program")
        cfg.program_seen.game = GameTomlKind::Table;
    else if (section == "recompiler" || section.rfind("recompiler.", 0) == 0 ||
             section.rfind("[recompiler.", 0) == 0)
        cfg.game_seen.recompiler = GameTomlKind::Table;
}

// [game]'s keys, else [program]'s in its place (as the runtime reads them),
// with the [recompiler] keys.
void merge_outline(ToolConfig& cfg)
{
    const GameTomlOutline& table = cfg.game_seen.game != GameTomlKind::Absent ? cfg.game_seen : cfg.program_seen;
    GameTomlOutline o = cfg.game_seen;
    o.game = table.game;
    o.name = table.name;
    o.entry_pc = table.entry_pc;
    o.entry_pc_text = table.entry_pc_text;
    cfg.outline = o;
    if (cfg.game_seen.game == GameTomlKind::Absent) {
        cfg.id = cfg.program_id;
        cfg.name = cfg.program_name;
        cfg.disc = cfg.program_disc;
    }
}

}  // namespace

std::optional<std::string> tool_toml_apply_key(ToolConfig& cfg, std::string_view section,
                                               std::string_view key, std::string_view value,
                                               size_t line)
{
    note_rule_key(cfg, section, key, value, line);
    auto store_strings = [&](std::vector<std::string>& to) -> std::optional<std::string> {
        auto r = tool_toml_string_array(value, line);
        if (!r)
            return r.error;
        to = std::move(*r);
        return std::nullopt;
    };
    auto store_string = [&](std::optional<std::string>& to) -> std::optional<std::string> {
        auto r = tool_toml_string(value, line);
        if (!r)
            return r.error;
        to = std::move(*r);
        return std::nullopt;
    };
    if (section == "prepare_disc") {
        if (key == "known_sizes") {
            auto r = tool_toml_integer_array(value, line);
            if (!r)
                return r.error;
            cfg.known_sizes = std::move(*r);
        } else if (key == "known_crc32")
            return store_strings(cfg.known_crc32);
        else if (key == "known_md5")
            return store_strings(cfg.known_md5);
        else if (key == "known_sha1")
            return store_strings(cfg.known_sha1);
    } else if (section == "game" || section == "program") {
        // [program] stands in for a missing [game] (merge_outline).
        const bool game = section == "game";
        if (key == "id")
            return store_string(game ? cfg.id : cfg.program_id);
        if (key == "name") {
            // A name that is not a string is the rules' to refuse, with
            // their message.
            if (auto r = tool_toml_string(value, line))
                (game ? cfg.name : cfg.program_name) = std::move(*r);
        } else if (key == "disc") {
            return store_string(game ? cfg.disc : cfg.program_disc);
        }
    }
    return std::nullopt;
}

Result<ToolConfig> tool_toml_parse(std::string_view text)
{
    using R = Result<ToolConfig>;
    ToolConfig cfg;
    std::string section;
    size_t line_no = 0;
    bool pending = false;
    std::string pending_key, pending_value;
    ArrayDepth pending_depth;

    size_t pos = 0;
    while (pos < text.size()) {
        size_t lf = text.find('\n', pos);
        std::string_view line =
            lf == std::string_view::npos ? text.substr(pos) : text.substr(pos, lf - pos);
        pos = lf == std::string_view::npos ? text.size() : lf + 1;
        if (lf != std::string_view::npos && !line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        ++line_no;

        bool open_string = false;
        std::string_view rest = tool_trim_view(strip_comment(tool_skip_boms(line), &open_string));
        // A line that ends in a quote is a string value's business (an inner
        // quote is copied, a cut escape has its own message).
        if (open_string && rest.back() != '"' && rest.back() != '\'')
            return R::fail("unterminated string on line " + std::to_string(line_no));

        if (pending) {
            if (rest.empty())
                continue;
            pending_value += ' ';
            pending_value.append(rest);
            pending_depth.feed(" ");
            pending_depth.feed(rest);
            if (pending_depth.balanced()) {
                pending = false;
                if (auto err = tool_toml_apply_key(cfg, section, pending_key, pending_value, line_no))
                    return R::fail(*err);
            }
            continue;
        }
        if (rest.empty())
            continue;
        if (rest.front() == '[' && rest.back() == ']') {
            section = rest.size() >= 2 ? tool_trim(rest.substr(1, rest.size() - 2)) : std::string();
            note_rule_section(cfg, section);
            continue;
        }
        size_t eq = rest.find('=');
        if (eq == std::string_view::npos)
            return R::fail("invalid TOML line " + std::to_string(line_no) + ": " + std::string(rest));
        std::string_view key = tool_trim_view(rest.substr(0, eq));
        if (key.find('\0') != std::string_view::npos)
            return R::fail("NUL byte in a key on line " + std::to_string(line_no));
        std::string_view value = tool_trim_view(rest.substr(eq + 1));
        if (!value.empty() && value.front() == '[' && !tool_array_balanced(value)) {
            pending = true;
            pending_key = std::string(key);
            pending_value = std::string(value);
            pending_depth = ArrayDepth();
            pending_depth.feed(value);
            continue;
        }
        if (auto err = tool_toml_apply_key(cfg, section, key, value, line_no))
            return R::fail(*err);
    }
    if (pending)
        return R::fail("unclosed array for key `" + pending_key + "` in TOML");
    merge_outline(cfg);
    return R::ok(std::move(cfg));
}

Result<ToolConfig> tool_toml_load(const std::string& path)
{
    auto text = tool_read_text(path);
    if (!text)
        return Result<ToolConfig>::fail(tool_read_failure(path, text.error));
    return tool_toml_parse(*text);
}

}  // namespace quernal
