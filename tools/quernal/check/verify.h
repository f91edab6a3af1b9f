// The check itself: configuration, known values, image, digests, the
// per-field verdicts and the revision rule; and the report in text or JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tools/quernal/check/digests.h"

namespace quernal {

enum class CheckState { Mismatch, Ok, Unlisted };

struct ToolReport {
    std::optional<uint64_t> sectors;
    std::string disc_path;   // the image path chosen (the .cue for a sheet)
    std::string image_path;  // the file that was hashed
    std::string game_id;
    ImageDigests digests;
    bool revision_ok = true;
    CheckState size_state = CheckState::Unlisted;
    CheckState crc32_state = CheckState::Unlisted;
    CheckState md5_state = CheckState::Unlisted;
    CheckState sha1_state = CheckState::Unlisted;
    bool ok = false;
};

struct CheckOutcome {
    enum class Kind { Verified, Mismatch, Failed };
    Kind kind = Kind::Failed;
    ToolReport report;    // Verified and Mismatch
    std::string message;  // Failed
};

CheckOutcome tool_check_image(const std::string& config_path,
                              const std::optional<std::string>& disc_path);

// The report as printed: text lines or one JSON line.
std::string tool_format_report(const ToolReport& report, bool json);
// Writes it to standard output; false when the write failed.
bool tool_print_report(const ToolReport& report, bool json);

std::string tool_json_escape(std::string_view text);
// For the text report: control characters (C0, DEL and C1, which a terminal
// would act on) written as \uXXXX; everything else as it is.
std::string tool_text_escape(std::string_view text);

}  // namespace quernal
