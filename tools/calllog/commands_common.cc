// Output helpers shared by the commands: JSON on standard output, notes on
// standard error, the --mask value, and the help command. No lock needed.
#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include <iostream>
#include <memory>

#include "cli_support.h"
#include "commands.h"
#include "utf8.h"

namespace calllog::cli {

void print_json(const Json &value) { std::cout << json_text(value, 2) << '\n'; }

// Unlike print_json, this flushes after each object, so a reader on a pipe gets a repeated result
// as soon as it is written.
void print_json_line(const Json &value) { std::cout << json_text(value) << std::endl; }

// The reference lets a caller set the one process-wide flag that note reads; it starts false.
bool &quiet_flag() {
    static bool quiet = false;
    return quiet;
}

void note(const std::string &text) {
    if (!quiet_flag()) std::cerr << "calllog: note: " << shown(text) << '\n';
}

void print_line(const std::string &text) { std::cout << shown(text) << '\n'; }

// The range check comes first, so the cast cannot lose bits: "0x0f" gives 15, while "16" throws
// UsageError.
int parse_mask(const std::string &text) { return static_cast<int>(parse_integer("--mask", text, 0, 15)); }

void add_help_command(CLI::App &app) {
    // Shared with the callback, which runs during parsing, after this function has returned.
    auto words = std::make_shared<std::vector<std::string>>();
    CLI::App *help =
        app.add_subcommand("help", "Show the usage of calllog, or of one command (e.g. calllog help tam delete)");
    help->add_option("COMMAND", *words, "The command, and its subcommand");
    const CLI::App *top = &app;
    // Walks down one level per word: "help tam delete" goes from the app to tam to delete; with no
    // words the app's own help is printed.
    help->callback([top, words] {
        const CLI::App *at = top;
        std::string path = "calllog";
        for (const std::string &word : *words) {
            const CLI::App *next = nullptr;
            std::vector<std::string> names;
            // The empty filter yields all subcommands declared at this level; the overload without
            // arguments yields just those parsed.
            for (const CLI::App *sub : at->get_subcommands({})) {
                names.push_back(sub->get_name());
                if (sub->get_name() == word) next = sub;
            }
            // Suggestions come from this level's names alone, so "help tam delet" offers "delete".
            if (next == nullptr) {
                const std::string guess = closest_name(word, names);
                throw UsageError(fmt::format("'{}' is not a command{}", word,
                                             guess.empty() ? "" : fmt::format(" (did you mean '{}'?)", guess)));
            }
            at = next;
            path += " " + word;
        }
        std::cout << at->get_formatter()->make_help(at, path, CLI::AppFormatMode::Normal);
    });
}

}  // namespace calllog::cli
