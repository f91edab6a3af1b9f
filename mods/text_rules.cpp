// The package text rules (ids, versions, hashes, package paths, links, hex
// bytes, enumeration names) and the option value rule. Pure functions.
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <locale.h>

#include "mods/package.h"

namespace KestrelixV4 {

// Checks text from packages and saved selections against fixed formats and turns it into numbers,
// bytes or enumeration codes. The functions work on their arguments alone; what they keep between
// calls is constant tables and one C locale object. Failure shows as false, a null pointer or a
// version whose valid flag is unset, and the parsers write their output only on success.
// option_accepts_value and check_integer_constraint both build on parse_canonical_integer, so an
// integer has exactly one accepted spelling in both.
const ModOption* find_option(const ModPackage& package, const std::string& feature_id, const std::string& option_id) {
    for (const ModOption& o : package.options)
        if (o.feature == feature_id && o.id == option_id) return &o;
    return nullptr;
}

// Both ids must match, since different features may use the same resource id. The first match
// wins, and the pointer is good only until package.resources changes.
const ModResource* find_resource(const ModPackage& package, const std::string& feature_id,
                                 const std::string& resource_id) {
    for (const ModResource& r : package.resources)
        if (r.feature == feature_id && r.id == resource_id) return &r;
    return nullptr;
}

// Every number other than 1 and 2, negative ones included, is shown as "stable".
const char* mod_channel_name(int32_t channel) {
    if (channel == 1) return "experimental";
    if (channel == 2) return "developer";
    return "stable";
}

// Accepts one spelling per value: no plus sign, blanks, leading zeros or "-0". Equal numbers
// therefore have equal text. value may be null for a mere check and is written only on success.
bool parse_canonical_integer(const std::string& text, int64_t* value) {
    // The longest valid text is "-9223372036854775808", which has 20 characters.
    if (text.empty() || text.size() > 20) return false;
    size_t i = text[0] == '-' ? 1 : 0;
    if (i == text.size()) return false;
    if (text[i] == '0' && text.size() != i + 1) return false;
    // "-0" gets past the leading-zero test above, because its zero is the only digit, so it needs
    // a test of its own.
    if (i == 1 && text == "-0") return false;
    uint64_t mag = 0;
    for (size_t k = i; k < text.size(); ++k) {
        if (text[k] < '0' || text[k] > '9') return false;
        const uint64_t d = uint64_t(text[k] - '0');
        // Tested before multiplying, so mag cannot wrap. For "18446744073709551616", one above the
        // unsigned maximum, mag is 1844674407370955161 when the final 6 arrives, the bound is
        // 1844674407370955160, and the text is refused.
        if (mag > (UINT64_MAX - d) / 10) return false;
        mag = mag * 10 + d;
    }
    // The negative side reaches one further: 9223372036854775808 is accepted only with a minus
    // sign.
    const uint64_t limit = i ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
    if (mag > limit) return false;
    // Negating in unsigned arithmetic is defined for the lowest value too, where negating a signed
    // number would overflow.
    if (value) *value = i ? int64_t(0 - mag) : int64_t(mag);
    return true;
}

namespace {

// One binding entry: none, wheel:up/down, key:N (1-511), mouse:N (1-5).
bool binding_entry_ok(const std::string& e, bool allow_wheel) {
    if (e.empty() || e.size() > 23) return false;
    if (e == "none") return true;
    if (e == "wheel:up" || e == "wheel:down") return allow_wheel;
    auto number = [&](size_t from, int lo, int hi) {
        const std::string n = e.substr(from);
        // At most three digits, so v cannot exceed 999 or overflow. "key:" leaves an empty number
        // and "key:07" a leading zero; both are refused.
        if (n.empty() || n.size() > 3 || n[0] == '0') return false;
        int v = 0;
        for (char c : n) {
            if (c < '0' || c > '9') return false;
            v = v * 10 + (c - '0');
        }
        return v >= lo && v <= hi;
    };
    if (e.rfind("key:", 0) == 0) return number(4, 1, 511);
    if (e.rfind("mouse:", 0) == 0) return number(6, 1, 5);
    return false;
}

// strtod in the C locale whatever the process locale is.
bool read_c_double(const std::string& text, double* out) {
    // Created on first use and kept for the whole run. A locale with a decimal comma would
    // otherwise make strtod stop at the point in "1.5". If the locale cannot be created, plain
    // strtod is used.
    static locale_t c_locale = newlocale(LC_NUMERIC_MASK, "C", nullptr);
    char* end = nullptr;
    const double v = c_locale ? strtod_l(text.c_str(), &end, c_locale) : std::strtod(text.c_str(), &end);
    // The whole text has to be consumed, so "1.5x" fails. An empty text would pass with 0, which
    // is why the caller refuses it beforehand.
    if (end != text.c_str() + text.size()) return false;
    *out = v;
    return true;
}

}  // namespace

// The text is taken exactly as given, without trimming or change of case. A kind not listed here
// accepts nothing.
bool option_accepts_value(const ModOption& option, const std::string& text) {
    switch (option.kind) {
    case kOptionBoolean:
        return text == "true" || text == "false";
    case kOptionChoice:
        for (const ModOptionChoice& c : option.choices)
            if (c.value == text) return true;
        return false;
    case kOptionInteger: {
        int64_t v = 0;
        // A step below 1 accepts no value at all, which also keeps the remainder below from
        // dividing by zero.
        if (!parse_canonical_integer(text, &v) || option.step < 1) return false;
        // Steps count from min, not from zero. With min -10, max 10 and step 5, the value -5 lies
        // 5 above min and passes, while -4 lies 6 above and leaves a remainder of 1.
        if (v < option.min || v > option.max) return false;
        // v - min fits an unsigned 64-bit value because min <= v.
        return (uint64_t(v) - uint64_t(option.min)) % uint64_t(option.step) == 0;
    }
    case kOptionDecimal: {
        // The word is valid only for an option whose own default is that word.
        if (text == "default") return option.default_value == "default";
        // The first character must be a digit because strtod itself would also take signs, leading
        // blanks, ".5", "inf" and "nan".
        if (text.empty() || text.size() > 32 || text[0] < '0' || text[0] > '9') return false;
        if (text.find('\0') != std::string::npos) return false;
        double v = 0;
        // The finite test catches texts such as "1e999", which strtod turns into infinity.
        if (!read_c_double(text, &v) || !std::isfinite(v)) return false;
        return double(option.min) <= v && v <= double(option.max);
    }
    case kOptionBinding: {
        if (text.empty()) return false;
        size_t count = 0, from = 0;
        // Takes one to three entries separated by commas, such as "key:30,mouse:1". A trailing
        // comma leaves an empty entry, which binding_entry_ok refuses.
        while (true) {
            const size_t comma = text.find(',', from);
            const std::string entry = text.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
            if (++count > 3 || !binding_entry_ok(entry, option.allow_wheel)) return false;
            if (comma == std::string::npos) break;
            from = comma + 1;
        }
        return true;
    }
    }
    return false;
}

// Upper case and "/" are refused. Two ids that pass can thus be joined as "package/feature", the
// form of the quick mod keys, and still be told apart. A dot may not stand first or last, which
// rules out "." and "..", but "a..b" passes.
bool is_valid_package_id(const std::string& text) {
    if (text.empty() || text.size() > 96) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '-' || c == '.' || c == '_')) return false;
    return text.front() != '.' && text.back() != '.';
}

// The text is split at its first dash: "1.2.3-beta.1" gives 1, 2, 3 and the prerelease "beta.1",
// which is stored unchecked. Callers must look at valid, since a malformed text returns a default
// object instead of an error.
SemanticVersion parse_semantic_version(const std::string& text) {
    SemanticVersion v;
    std::string core = text;
    const size_t dash = text.find('-');
    if (dash != std::string::npos) {
        v.prerelease = text.substr(dash + 1);
        core = text.substr(0, dash);
    }
    int64_t* parts[3] = {&v.major, &v.minor, &v.patch};
    size_t pos = 0;
    for (int k = 0; k < 3; ++k) {
        size_t end = core.find('.', pos);
        if (end == std::string::npos) end = core.size();
        // An empty part, as in "1..3", makes the version invalid.
        if (end == pos) return SemanticVersion{};
        uint64_t n = 0;
        for (size_t i = pos; i < end; ++i) {
            const char c = core[i];
            if (c < '0' || c > '9') return SemanticVersion{};
            const uint64_t d = uint64_t(c - '0');
            // The same check before multiplying as in parse_canonical_integer, but against the
            // signed maximum, because the fields are signed.
            if (n > (uint64_t(INT64_MAX) - d) / 10) return SemanticVersion{};
            n = n * 10 + d;
        }
        *parts[k] = int64_t(n);
        pos = end;
        if (k < 2) {
            // All three numbers are required: "1.2" ends here, and "1.2." fails the next test,
            // where nothing follows the dot.
            if (pos >= core.size()) return SemanticVersion{};
            ++pos;  // the "."
            if (pos >= core.size()) return SemanticVersion{};
        }
    }
    if (pos != core.size() && !(pos + 1 == core.size() && core[pos] == '.')) {
        SemanticVersion bad;
        return bad;
    }
    v.valid = true;
    return v;
}

// Only lower case passes, the form lowercase_hex produces, so hashes can be compared as plain
// text.
bool is_sha256_text(const std::string& text) {
    if (text.size() != 64) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// Accepts only relative paths that stay below the package folder, judged by the text alone without
// looking at the disk. Drive letters and leading backslashes are refused on every platform, so a
// package gets the same verdict everywhere.
bool is_safe_package_path(const std::string& text) {
    if (text.empty() || text.size() > 512) return false;
    if (text[0] == '/' || text[0] == '\\') return false;
    if (text.size() >= 2 && ((text[0] >= 'a' && text[0] <= 'z') || (text[0] >= 'A' && text[0] <= 'Z')) &&
        text[1] == ':')
        return false;
    // Lexical normalisation with "/" as the only separator (this is POSIX
    // path normalisation: a trailing separator stays as an empty component).
    const std::filesystem::path normal = std::filesystem::path(text).lexically_normal();
    // After normalising, ".." is left only where the path climbs out: "a/../b" becomes "b" and
    // passes, "a/../../b" becomes "../b" and fails. "a/" fails through its empty last component.
    for (const std::filesystem::path& part : normal) {
        const std::string c = part.string();
        if (c.empty() || c == "." || c == "..") return false;
    }
    return true;
}

// Tests only the start, and in lower case; whatever follows the scheme is not looked at.
bool is_web_link(const std::string& text) {
    return text.rfind("https://", 0) == 0 || text.rfind("http://", 0) == 0;
}

std::string lowercase_hex(const uint8_t* bytes, size_t count) {
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(count * 2);
    for (size_t i = 0; i < count; ++i) {
        text.push_back(kHex[bytes[i] >> 4]);
        text.push_back(kHex[bytes[i] & 15]);
    }
    return text;
}

// Separators are dropped before pairing, so they may even split a byte: "3 C" gives 0x3C. The
// bytes are appended to what out already holds, and only once all have decoded, so a failure
// leaves out unchanged. Empty text succeeds and adds nothing.
bool decode_hex_bytes(const std::string& text, std::vector<uint8_t>& out) {
    std::string digits;
    for (char c : text) {
        if (c == '_' || c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r') continue;
        digits.push_back(c);
    }
    // An odd number of digits would leave half a byte at the end.
    if (digits.size() % 2) return false;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < digits.size(); i += 2) {
        const int hi = nibble(digits[i]), lo = nibble(digits[i + 1]);
        if (hi < 0 || lo < 0) return false;
        bytes.push_back(uint8_t(hi << 4 | lo));
    }
    out.insert(out.end(), bytes.begin(), bytes.end());
    return true;
}

namespace {
// Matches exactly, including case. On a miss out keeps its former value. The table's length comes
// from its type, so adding a name needs no count to be updated.
template <class E, size_t N>
bool lookup_name(const std::pair<const char*, E> (&table)[N], const std::string& text, E& out) {
    for (const auto& [name, code] : table)
        if (text == name) {
            out = code;
            return true;
        }
    return false;
}
}  // namespace

bool parse_mod_channel(const std::string& text, ModChannel& out) {
    static const std::pair<const char*, ModChannel> kNames[] = {
        {"stable", kChannelStable}, {"experimental", kChannelExperimental}, {"developer", kChannelDeveloper}};
    return lookup_name(kNames, text, out);
}

bool parse_field_encoding(const std::string& text, ModFieldEncoding& out) {
    static const std::pair<const char*, ModFieldEncoding> kNames[] = {
        {"u8", kEncodingU8}, {"u16le", kEncodingU16le}, {"u32le", kEncodingU32le},
        {"mips_lui_ori_u32", kEncodingMipsLuiOri}};
    return lookup_name(kNames, text, out);
}

bool parse_integer_op(const std::string& text, ModIntegerOp& out) {
    static const std::pair<const char*, ModIntegerOp> kNames[] = {{"eq", kOpEq}, {"ne", kOpNe}, {"lt", kOpLt},
                                                                 {"le", kOpLe}, {"gt", kOpGt}, {"ge", kOpGe}};
    return lookup_name(kNames, text, out);
}

// Recognises the MIPS pair that loads a 32-bit constant, LUI for the upper half and ORI for the
// lower. b must hold eight bytes, two little-endian words. The bytes 01 80 04 3C 34 12 84 34 give
// 0x3C048001 and 0x34841234, which load 0x80011234 into register 4.
bool is_linked_lui_ori(const uint8_t b[8]) {
    const uint32_t w0 = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    const uint32_t w1 = uint32_t(b[4]) | uint32_t(b[5]) << 8 | uint32_t(b[6]) << 16 | uint32_t(b[7]) << 24;
    const uint32_t rt0 = (w0 >> 16) & 31;
    // Opcode 0x0F is LUI, whose source field must be zero. Register 0 is refused as a target
    // because it always reads as zero and would lose the constant.
    if ((w0 >> 26) != 0x0F || ((w0 >> 21) & 31) != 0 || rt0 == 0) return false;
    if ((w1 >> 26) != 0x0D) return false;
    // ORI must read and write the register LUI filled; otherwise the two halves do not end up in
    // one value.
    return ((w1 >> 21) & 31) == rt0 && ((w1 >> 16) & 31) == rt0;
}

bool is_plain_folder_name(const std::string& text) {
    if (text.empty() || text.size() > 255 || text == "." || text == "..") return false;
    // The unsigned type matters: as signed characters, UTF-8 bytes from 0x80 up would be negative,
    // fall below 0x20 and be refused.
    for (unsigned char c : text)
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) return false;
    return true;
}

// Compares neighbours in listed order and reports the first pair that breaks it. Nondecreasing
// values 1, 3, 3 pass, since equal ones are allowed, while 1, 3, 2 fail at the second pair.
// Another kind of constraint returns false without setting error.
bool check_integer_constraint(const ModPackage& package, const ModConstraint& constraint,
                              const std::function<std::string(const std::string&)>& value_of, std::string* error) {
    if (constraint.kind != kConstraintOrderedInteger) return false;
    // With fewer than two options there is nothing to order, so value_of is not called at all.
    if (constraint.options.size() < 2) return true;
    auto label = [&](const std::string& id) {
        const ModOption* o = find_option(package, constraint.feature, id);
        // Falls back to the id, so the message still names an option the package does not declare.
        return o ? o->label : id;
    };
    for (size_t i = 1; i < constraint.options.size(); ++i) {
        const std::string& prev = constraint.options[i - 1];
        const std::string& cur = constraint.options[i];
        int64_t a = 0, b = 0;
        if (!parse_canonical_integer(value_of(prev), &a) || !parse_canonical_integer(value_of(cur), &b)) {
            if (error) *error = "constraint references a non-integer value";
            return false;
        }
        const bool nondecreasing = constraint.direction == kOrderNondecreasing;
        // Checking neighbours is enough, because order carries over along the list. Any direction
        // other than kOrderNondecreasing is treated as nonincreasing.
        if (nondecreasing ? b < a : a < b) {
            if (error)
                *error = label(prev) +
                         (nondecreasing ? " must be less than or equal to " : " must be greater than or equal to ") +
                         label(cur);
            return false;
        }
    }
    return true;
}

}  // namespace KestrelixV4
