/*
 * Turns the process arguments into one check and an exit status. tool_main stores the arguments in
 * g_args, and tool_run_cli parses them, runs the check and prints the report. Errors go to
 * standard error through fail, and reports and help go to standard output.
 */
#include "tools/quernal/cli/cli.h"

#include <cerrno>
#include <cstdio>

#include "tools/quernal/input/text.h"
#include "tools/quernal/check/verify.h"

namespace quernal {

namespace {

// Written by tool_main and read by tool_run_cli; if left empty, the run uses the default options.
std::vector<std::string> g_args;

// Returns the exit status so that callers can print and leave in one statement.
int fail(const std::string& message)
{
    std::fprintf(stderr, "quernal: error: %s\n", message.c_str());
    return 2;
}

}  // namespace

const char* const kUsageText =
    "Usage: quernal [--config <game.toml>] [--disc <path.cue|path.bin>] [--json]\n"
    "\n"
    "Verifies size, CRC-32, MD5, and SHA-1 read-only against [prepare_disc]\n"
    "in game.toml (Redump table).\n"
    "\n"
    "Options:\n"
    "  --config <path>   Path to game.toml (default: game.toml)\n"
    "  --disc <path>     .cue or .bin image to check (default: [game] disc)\n"
    "  --json            Print report as JSON\n"
    "  -h, --help        Show this help message\n"
    "\n"
    "Exit codes:\n"
    "  0  Image verified (matches [prepare_disc])\n"
    "  2  Usage, I/O, or parsing error (.toml / .cue)\n"
    "  3  Size or at least one digest does not match\n";

ParsedArgs tool_parse_args(const std::vector<std::string>& args)
{
    ParsedArgs p;
    auto error = [](std::string message) {
        ParsedArgs e;
        e.kind = ParsedArgs::Kind::Error;
        e.message = std::move(message);
        return e;
    };
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Help discards the options gathered so far, but an error in an earlier argument has
        // already returned.
        if (a == "-h" || a == "--help") {
            ParsedArgs h;
            h.kind = ParsedArgs::Kind::Help;
            return h;
        }
        if (a == "--json") {
            p.options.json = true;
        } else if (a == "--config") {
            // The next argument is taken whatever it looks like: "--config --json" sets the path
            // to "--json".
            if (i + 1 == args.size())
                return error("missing path after --config");
            p.options.config_path = args[++i];
        } else if (a == "--disc") {
            if (i + 1 == args.size())
                return error("missing path after --disc");
            p.options.disc_path = args[++i];
        } else if (!a.empty() && a[0] == '-') {
            return error("unknown option: " + tool_lossy(a) + " (use --help)");
        } else if (!p.options.disc_path) {
            // The first positional argument acts as --disc. "a.bin b.bin" is an error, while
            // "a.bin --disc b.bin" checks b.bin, because the option overwrites.
            p.options.disc_path = a;
        } else {
            return error("unexpected positional argument: " + tool_lossy(a));
        }
    }
    return p;
}

int tool_run_cli()
{
    const ParsedArgs parsed = tool_parse_args(g_args);
    if (parsed.kind == ParsedArgs::Kind::Help) {
        std::fputs(kUsageText, stdout);
        return std::fflush(stdout) == 0 ? 0 : fail("failed to write to standard output: " + tool_os_error(errno));
    }
    if (parsed.kind == ParsedArgs::Kind::Error)
        return fail(parsed.message);

    const ToolOptions& opt = parsed.options;
    CheckOutcome outcome = tool_check_image(opt.config_path, opt.disc_path);
    if (outcome.kind == CheckOutcome::Kind::Failed)
        return fail(outcome.message);
    // A report that never reached its reader must not pass for a verified
    // image.
    if (!tool_print_report(outcome.report, opt.json))
        return fail("failed to write to standard output: " + tool_os_error(errno));
    return outcome.kind == CheckOutcome::Kind::Verified ? 0 : 3;
}

int tool_main(int argc, char** argv)
{
    // With argc 0 both ends of the range are argv, which gives an empty list.
    g_args.assign(argv + (argc > 0 ? 1 : 0), argv + argc);
    return tool_run_cli();
}

}  // namespace quernal
