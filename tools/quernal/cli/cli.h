// quernal's front: argument parsing, usage text, routing of the outcome to
// standard output or standard error, and the exit status.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quernal {

struct ToolOptions {
    std::string config_path = "game.toml";
    std::optional<std::string> disc_path;
    bool json = false;
};

struct ParsedArgs {
    enum class Kind { Run, Help, Error };
    Kind kind = Kind::Run;
    ToolOptions options;  // Run
    std::string message;  // Error
};

// Parses the arguments after the program name.
ParsedArgs tool_parse_args(const std::vector<std::string>& args);

extern const char* const kUsageText;

// Runs the tool on the process arguments that tool_main recorded; returns the
// exit status 0 (verified or help), 2 (error) or 3 (mismatch).
int tool_run_cli();
int tool_main(int argc, char** argv);

}  // namespace quernal
