// The options of the whole tool; see global_options.h.
#include "global_options.h"

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <string>

#include "cli_support.h"
#include "commands.h"

namespace calllog::cli {
namespace {

// Holds the tool's limit for lock waits in milliseconds, -1 meaning none. The --wait callback
// stores it while the command line is parsed and lock_wait_ms hands it out, so it must be read
// after parsing.
int g_lock_wait_ms = -1;

int parse_wait(const std::string &text) {
    char *end = nullptr;
    const double seconds = std::strtod(text.c_str(), &end);
    // The most seconds whose milliseconds still fit in an int, so the cast below cannot overflow.
    constexpr double kLongest = INT_MAX / 1000.0;
    if (text.empty() || *end != '\0' || !(seconds >= 0 && seconds <= kLongest)) {
        throw UsageError(fmt::format("--wait: '{}' is not 0 to {:.0f} seconds", text, kLongest));
    }
    // Rounded up so that a tiny wait does not turn into none: 0.0004 gives 1 ms, while 0 stays 0.
    return static_cast<int>(std::ceil(seconds * 1000));
}

}  // namespace

void add_global_options(CLI::App &app) {
    // Every command made after this passes options it does not know up.
    app.fallthrough(true);
    app.add_flag("-q,--quiet", quiet_flag(), "Print no notes on standard error (errors are still printed)");
    app.add_option_function<std::string>(
           "--wait", [](const std::string &text) { g_lock_wait_ms = parse_wait(text); },
           "Wait at most this many seconds (decimals allowed) for the call list's lock or the save lock, then end "
           "with exit status 3 (default: no limit)")
        ->type_name("SECONDS");
}

int lock_wait_ms() { return g_lock_wait_ms; }

}  // namespace calllog::cli
