// Patches into guarded writes: the declarative path selects a package's
// patch records for the selection, orders them and encodes option values
// into the bytes; a built-in resolver appends its own writes instead.
#include <algorithm>

#include "mods/plan/plan.h"

namespace KestrelixV4 {

namespace {

// Turns a package's patches into PlanWrite entries, each a guard of expected bytes plus either a
// full replacement or a list of sparse pieces. build_patch_writes filters the patches, sorts them,
// then encodes option values through option_number and encode_field_value. A patch that cannot be
// encoded adds an error and is left out, while the rest go on. run_builtin_resolver instead lets a
// registered function append to the same lists. Neither path fully checks the shape of a write;
// check_plan_collisions does that later.
bool integer_op_holds(ModIntegerOp op, int64_t left, int64_t right) {
    switch (op) {
    case kOpEq: return left == right;
    case kOpNe: return left != right;
    case kOpLt: return left < right;
    case kOpLe: return left <= right;
    case kOpGt: return left > right;
    case kOpGe: return left >= right;
    }
    return false;
}

// The option's value plus the addend, when the text is canonical and the
// sum stays inside signed 64-bit.
bool option_number(const ModPackage& p, const ModSelection& s, const std::string& feature,
                   const std::string& option, int64_t addend, int64_t& w) {
    int64_t v = 0;
    return parse_canonical_int64(option_current_value(p, s, feature, option), v) &&
           !__builtin_add_overflow(v, addend, &w);
}

// Shifts give low byte first on any host: 0x1234 becomes 34 12.
void le_halfword(uint32_t v, uint8_t* out) {
    out[0] = uint8_t(v);
    out[1] = uint8_t(v >> 8);
}

// Adds a sparse entry for the bytes at `at` unless the guard holds them.
void add_if_different(PlanWrite& w, uint64_t at, std::vector<uint8_t> bytes) {
    // Past the guard it stays as an entry, so the shape check refuses it.
    if (at > w.expected.size() || bytes.size() > w.expected.size() - at ||
        !std::equal(bytes.begin(), bytes.end(), w.expected.begin() + int64_t(at)))
        w.sparse.push_back({at, bytes});
}

}  // namespace

bool parse_canonical_int64(const std::string& text, int64_t& value) { return parse_canonical_integer(text, &value); }

// Handles only the plain integer encodings. kEncodingMipsLuiOri returns false here, so callers
// must deal with it first. On failure out is left untouched.
bool encode_field_value(ModFieldEncoding encoding, int64_t value, std::vector<uint8_t>& out) {
    size_t length = 0;
    switch (encoding) {
    case kEncodingU8: length = 1; break;
    case kEncodingU16le: length = 2; break;
    case kEncodingU32le: length = 4; break;
    default: return false;
    }
    // Any bit left above the field means the value does not fit: for U8, 255 >> 8 is 0 and passes,
    // 256 >> 8 is 1 and fails. The length test keeps the shift below 64 bits, where it would be
    // undefined.
    if (value < 0 || (length < 8 && uint64_t(value) >> (8 * length))) return false;
    out.resize(length);
    for (size_t i = 0; i < length; ++i) out[i] = uint8_t(uint64_t(value) >> (8 * i));
    return true;
}

void build_patch_writes(const ModPackage& package, const ModSelection& selection, ModPlan& plan) {
    std::vector<const ModPatch*> kept;
    for (const ModPatch& patch : package.patches) {
        if (!selection_feature_enabled(package, selection, patch.feature)) continue;
        if (!conditions_hold(package, selection, patch.feature, patch.conditions)) continue;
        if (patch.has_when_integer) {
            int64_t v = 0;
            // Text that is no canonical integer drops the patch silently, without an error.
            if (!parse_canonical_int64(
                    option_current_value(package, selection, patch.feature, patch.when_integer.option), v))
                continue;
            if (!integer_op_holds(patch.when_integer.op, v, patch.when_integer.value)) continue;
        }
        // These pointers lead into package.patches, which must not change until the loop below is
        // done.
        kept.push_back(&patch);
    }
    // Stable, so patches of equal order keep the package's own sequence. That matters because the
    // collision check keeps the earlier of two clashing writes.
    std::stable_sort(kept.begin(), kept.end(), [](const ModPatch* a, const ModPatch* b) { return a->order < b->order; });

    for (const ModPatch* patch : kept) {
        PlanWrite w;
        w.target = patch->target;
        w.offset = patch->offset;
        w.expected = patch->expected;
        w.package_id = package.id;
        w.feature_id = patch->feature;
        const std::string owner = package.id + "/" + patch->feature;
        if (!patch->fields.empty()) {
            bool encoded = true;
            for (const ModSparseField& field : patch->fields) {
                // A negative offset would wrap to a huge number, land past the guard and stay as
                // an entry that the shape check refuses.
                const uint64_t at = uint64_t(field.offset);
                // Literal bytes win; the field's option is then not read at all.
                if (!field.replace.empty()) {
                    add_if_different(w, at, field.replace);
                    continue;
                }
                int64_t value = 0;
                std::vector<uint8_t> bytes;
                if (!option_number(package, selection, patch->feature, field.option, field.addend, value)) {
                    encoded = false;
                } else if (field.encoding == kEncodingMipsLuiOri) {
                    if (value < 0 || value > 0xFFFFFFFFll) {
                        encoded = false;
                    } else {
                        // The immediate is the low halfword of each little-endian instruction, and
                        // the second instruction lies 4 bytes on. 0x80123456 puts 12 80 at `at`
                        // and 56 34 at `at + 4`. ori zero-extends, so the high half needs no carry
                        // correction. Each half is compared with the guard separately, so one may
                        // be left out.
                        uint8_t hi[2], lo[2];
                        le_halfword(uint32_t(value) >> 16, hi);
                        le_halfword(uint32_t(value) & 0xFFFF, lo);
                        add_if_different(w, at, {hi[0], hi[1]});
                        add_if_different(w, at + 4, {lo[0], lo[1]});
                    }
                } else if (encode_field_value(field.encoding, value, bytes)) {
                    add_if_different(w, at, bytes);
                } else {
                    encoded = false;
                }
                // One bad field gives up the whole patch, so that no partly encoded write reaches
                // the plan.
                if (!encoded) {
                    plan.errors.push_back(owner + ": could not encode sparse field option " + field.option);
                    break;
                }
            }
            if (!encoded) continue;
            // Fields may be listed in any order, but shape_ok demands ascending pieces.
            std::stable_sort(w.sparse.begin(), w.sparse.end(),
                             [](const PlanSparseWrite& a, const PlanSparseWrite& b) { return a.offset < b.offset; });
            // Without this, a write with no pieces would count as a full replacement of length
            // zero and be refused as malformed.
            if (w.sparse.empty()) continue;  // every field already holds its value
        } else if (!patch->replace_from.option.empty()) {
            const ModReplaceFrom& rf = patch->replace_from;
            const std::string text = option_current_value(package, selection, patch->feature, rf.option);
            const ModOption* option = find_option(package, patch->feature, rf.option);
            // Compares the text, not the number, and leaves before any encoding, so a default that
            // is not a number causes no error here.
            if (rf.omit_when_default && option && text == option->default_value) continue;
            int64_t value = 0;
            std::vector<uint8_t> bytes;
            bool encoded = option_number(package, selection, patch->feature, rf.option, rf.addend, value);
            // Starting from the guard keeps every byte outside the encoded value and gives the
            // replacement the length that shape_ok requires.
            w.replacement = w.expected;
            if (encoded && rf.encoding == kEncodingMipsLuiOri) {
                // Six bytes reach the second immediate at indexes 4 and 5. Bytes 2 and 3, the
                // upper half of the first instruction, stay as the guard has them. rf.offset plays
                // no part in this encoding.
                encoded = value >= 0 && value <= 0xFFFFFFFFll && w.replacement.size() >= 6;
                if (encoded) {
                    const uint32_t v = uint32_t(value);
                    w.replacement[0] = uint8_t(v >> 16);
                    w.replacement[1] = uint8_t(v >> 24);
                    w.replacement[4] = uint8_t(v);
                    w.replacement[5] = uint8_t(v >> 8);
                }
            } else if (encoded) {
                // The order matters: encoding fills bytes before its size is used, and the sign
                // test comes before the cast. In a 4-byte guard, a U16 fits at offset 2 (2 + 2 <=
                // 4) but not at 3.
                encoded = encode_field_value(rf.encoding, value, bytes) && rf.offset >= 0 &&
                          uint64_t(rf.offset) + bytes.size() <= w.replacement.size();
                if (encoded) std::copy(bytes.begin(), bytes.end(), w.replacement.begin() + rf.offset);
            }
            if (!encoded) {
                plan.errors.push_back(owner + ": could not encode replace_from option " + rf.option);
                continue;
            }
            // A write that changes nothing is dropped, except with omit_when_default: there a
            // non-default value stays in the plan even if its bytes equal the guard, and so takes
            // part in the collision check.
            if (w.replacement == w.expected && !rf.omit_when_default) continue;
        } else {
            w.replacement = patch->replace;
        }
        plan.writes.push_back(std::move(w));
    }
}

// Writes the resolver appended before returning false stay in the plan. The caller must make sure
// that the resolver name begins with "builtin:", since substr throws on a name shorter than 8
// characters.
void run_builtin_resolver(const ModPackage& package, const ModSelection& selection, const ResolverContext& context,
                          ModPlan& plan) {
    const std::string id = package.resolver.substr(8);  // after "builtin:"
    const auto at = mod_registries().resolvers.find(id);
    if (at == mod_registries().resolvers.end()) return;  // reported by the package checks
    // plan.errors is shared by the whole plan, so the general message is added only if nothing at
    // all has been reported yet.
    if (!at->second(package, selection, context, plan.writes, plan.errors) && plan.errors.empty())
        plan.errors.push_back(package.id + ": built-in resolver failed");
}

}  // namespace KestrelixV4
