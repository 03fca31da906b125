// The option parser's refusals reworded; see parser_messages.h.
#include "parser_messages.h"

#include <fmt/format.h>

#include <regex>
#include <vector>

#include "cli_support.h"

namespace calllog::cli {
namespace {

// The parser's sentences and the tool's for them; the first that matches
// the whole message is taken.
struct Rewording {
    const char *parser;
    const char *tool;
};

constexpr Rewording kRewordings[] = {
    {"(.*): At Most 1 required but received (\\d+)", "$1 is given $2 times; it takes one value"},
    {"(.*): At Most (\\d+) required but received (\\d+)", "$1 takes at most $2 values, given $3"},
    {"(.*): At least (\\d+) required but received (\\d+)", "$1 takes $2 values, given $3"},
    {"(.*): 1 required .* missing", "$1 needs a value"},
    {"(.*): (\\d+) required .* missing", "$1 needs $2 values"},
    {"Expected exactly (\\d+) arguments to (.*), got (\\d+)", "$2 takes $1 values, given $3"},
    {"Expected at least (\\d+) arguments to (.*), got (\\d+)", "$2 takes at least $1 values, given $3"},
    {"(.*) was given a disallowed flag override", "$1 takes no value"},
    {"(.*): too many inputs for a flag", "$1 takes no value"},
    {"(.*): Should be true/false or a number", "$1 takes true, false or a number"},
    {"Could not convert: (.*) = (.*)", "$1: '$2' is not a value it takes"},
    {"The value (.*) is not an allowed value for (.*)", "$2: '$1' is not a value it takes"},
    {"(-\\S*) excludes (-\\S*)", "$1 and $2 cannot be given together"},
    {"(\\S+) requires (\\S+)", "$1 needs $2 as well"},
    {"A subcommand is required", "a command is needed"},
};

std::string reworded(const std::string &message) {
    for (const Rewording &r : kRewordings) {
        const std::regex pattern(r.parser);
        if (std::regex_match(message, pattern)) return std::regex_replace(message, pattern, r.tool);
    }
    // Anything else, as a clause: "ID is required".
    std::string out = message;
    if (!out.empty() && out.front() >= 'A' && out.front() <= 'Z' && (out.size() < 2 || out[1] > 'Z')) {
        out.front() = static_cast<char>(out.front() - 'A' + 'a');
    }
    return out;
}

// The app of the command named last, and the apps it leads from: options
// of the tool as a whole are taken after a command too.
std::vector<const CLI::App *> command_chain(const CLI::App &top) {
    std::vector<const CLI::App *> chain{&top};
    while (true) {
        const std::vector<CLI::App *> chosen = chain.back()->get_subcommands();
        if (chosen.empty()) break;
        chain.push_back(chosen.front());
    }
    return chain;
}

std::vector<std::string> long_option_names(const std::vector<const CLI::App *> &chain) {
    std::vector<std::string> names;
    for (const CLI::App *app : chain) {
        for (const CLI::Option *option : app->get_options()) {
            for (const std::string &name : option->get_lnames()) names.push_back("--" + name);
        }
    }
    return names;
}

// An option, as opposed to a value: "-x", "--x", but not "-" or "-5".
bool is_option_word(const std::string &word) {
    return word.size() > 1 && word[0] == '-' && !(word[1] >= '0' && word[1] <= '9');
}

// Words the parser took for no option or value of the command, in the order
// they were typed (its own message lists them last first).
std::string extras_reason(const CLI::App &top, const std::string &help) {
    const std::vector<std::string> extras = top.remaining(true);
    if (extras.empty()) return fmt::format("unexpected arguments ({})", help);
    for (const std::string &word : extras) {
        if (!is_option_word(word)) continue;
        // The first unknown option explains the words after it: its value.
        const std::string name = word.substr(0, word.find('='));
        const std::string guess =
            name.rfind("--", 0) == 0 ? closest_name(name, long_option_names(command_chain(top))) : std::string();
        return fmt::format("'{}' is not an option{}; {} lists them", name,
                           guess.empty() ? "" : fmt::format(" (did you mean '{}'?)", guess), help);
    }
    return fmt::format("unexpected argument{}: {} ({})", extras.size() == 1 ? "" : "s", fmt::join(extras, " "), help);
}

}  // namespace

std::string parser_reason(const CLI::App &top, const std::string &command, const CLI::Error &error) {
    const std::string help = command.empty() ? "calllog help" : "calllog help " + command;
    if (dynamic_cast<const CLI::ExtrasError *>(&error) != nullptr) return extras_reason(top, help);
    return fmt::format("{} ({})", reworded(error.what()), help);
}

}  // namespace calllog::cli
