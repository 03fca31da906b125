// The option parser's (CLI11's) refusals of a command line in the tool's own
// words: "--limit is given 2 times; it takes one value" rather than the
// parser's "At Most 1 required but received 2", a mistyped option with the
// closest name the command takes, and stray arguments in the order they were
// typed. No lock: nothing here touches the call list.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

namespace calllog::cli {

// Why the command line was refused, followed by where the help is: the
// reason of "calllog: COMMAND: REASON". top is the tool's app as parsed so
// far; command the commands it recognised ("tam delete"; "" for none).
std::string parser_reason(const CLI::App &top, const std::string &command, const CLI::Error &error);

}  // namespace calllog::cli
