// The option parser's refusals reworded; see parser_messages.h.
#include "parser_messages.h"

#include <fmt/format.h>

#include <optional>
#include <string_view>
#include <vector>

#include "cli_support.h"

namespace calllog::cli {
namespace {

// The parser's sentences and the tool's for them: in a sentence "{}" stands
// for any text, which the tool's takes as $1, $2, ... The first that
// matches the whole message is taken.
struct Rewording {
    std::string_view parser;
    std::string_view tool;
};

constexpr Rewording kRewordings[] = {
    {"{}: At Most 1 required but received {}", "$1 is given $2 times; it takes one value"},
    {"{}: At Most {} required but received {}", "$1 takes at most $2 values, given $3"},
    {"{}: At least {} required but received {}", "$1 takes $2 values, given $3"},
    {"{}: 1 required {} missing", "$1 needs a value"},
    {"{}: {} required {} missing", "$1 needs $2 values"},
    {"Expected exactly {} arguments to {}, got {}", "$2 takes $1 values, given $3"},
    {"Expected at least {} arguments to {}, got {}", "$2 takes at least $1 values, given $3"},
    {"{} was given a disallowed flag override", "$1 takes no value"},
    {"{}: too many inputs for a flag", "$1 takes no value"},
    {"{}: Should be true/false or a number", "$1 takes true, false or a number"},
    {"Could not convert: {} = {}", "$1: '$2' is not a value it takes"},
    {"The value {} is not an allowed value for {}", "$2: '$1' is not a value it takes"},
    {"{} excludes {}", "$1 and $2 cannot be given together"},
    {"{} requires {}", "$1 needs $2 as well"},
    {"A subcommand is required", "a command is needed"},
};

// The texts that stand for the "{}" of sentence in message, each the
// shortest that lets the next words follow; nothing when it does not match.
std::optional<std::vector<std::string_view>> match(std::string_view sentence, std::string_view message) {
    std::vector<std::string_view> words;  // the fixed words between the "{}"
    for (std::size_t at = 0;;) {
        const std::size_t hole = sentence.find("{}", at);
        words.push_back(sentence.substr(at, hole == std::string_view::npos ? hole : hole - at));
        if (hole == std::string_view::npos) break;
        at = hole + 2;
    }
    if (message.substr(0, words.front().size()) != words.front()) return std::nullopt;
    std::vector<std::string_view> texts;
    std::size_t at = words.front().size();
    for (std::size_t i = 1; i < words.size(); ++i) {
        const bool last = i + 1 == words.size();
        const std::size_t found = last ? (message.size() >= at + words[i].size() &&
                                                  message.substr(message.size() - words[i].size()) == words[i]
                                              ? message.size() - words[i].size()
                                              : std::string_view::npos)
                                       : message.find(words[i], at);
        if (found == std::string_view::npos || found == at) return std::nullopt;  // "{}" stands for some text
        texts.push_back(message.substr(at, found - at));
        at = found + words[i].size();
    }
    if (at != message.size()) return std::nullopt;
    return texts;
}

std::string reworded(const std::string &message) {
    for (const Rewording &r : kRewordings) {
        const std::optional<std::vector<std::string_view>> texts = match(r.parser, message);
        if (!texts) continue;
        std::string out;
        for (std::size_t i = 0; i < r.tool.size(); ++i) {
            const char c = r.tool[i];
            const std::size_t n = i + 1 < r.tool.size() ? static_cast<std::size_t>(r.tool[i + 1] - '1') : texts->size();
            if (c == '$' && n < texts->size()) {
                out += (*texts)[n];
                ++i;
            } else {
                out += c;
            }
        }
        return out;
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
