// calllog: look at and change the device's shared call list from the shell.
// Parses the command line (CLI11), runs one command, and maps the outcome to
// the exit status: 0 done, 1 the operation failed, 2 bad usage, 3 a lock was
// not free within --wait. Every error
// is one line (or one line per item), "calllog: COMMAND: REASON". Output
// that cannot be written (a full disk, a closed pipe's reader gone) fails the
// command as well.
#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstddef>
#include <iostream>
#include <sstream>
#include <string_view>
#include <vector>

#include "cli_support.h"
#include "commands.h"
#include "global_options.h"
#include "help_format.h"
#include "lock_wait.h"
#include "parser_messages.h"
#include "standard_output.h"
#include "utf8.h"
#include "version.h"  // tools/version.h

namespace calllog::cli {
namespace {

// The commands the command line named, "tam delete" for instance; empty
// before any was recognised.
std::string command_path(const CLI::App &app) {
    std::string path;
    const CLI::App *at = &app;
    while (true) {
        const std::vector<CLI::App *> chosen = at->get_subcommands();
        if (chosen.empty()) break;
        at = chosen.front();
        path += (path.empty() ? "" : " ") + at->get_name();
    }
    return path;
}

std::vector<std::string> command_names(const CLI::App &app) {
    std::vector<std::string> names;
    for (const CLI::App *sub : app.get_subcommands({})) names.push_back(sub->get_name());
    return names;
}

// Writes "calllog: COMMAND: LINE" for every line of the message. A reason
// that already starts with the command's name does not get it twice. What
// the user or a file gave (a date, a key) is shown escaped, as all text is.
void print_error(const std::string &command, const std::string &message) {
    std::istringstream lines(message);
    std::string line;
    while (std::getline(lines, line)) {
        while (!line.empty() && line.front() == ' ') line.erase(0, 1);
        if (line.empty()) continue;
        const bool named = !command.empty() && line.rfind(command + ": ", 0) == 0;
        std::cerr << "calllog: " << (command.empty() || named ? "" : command + ": ") << shown(line) << '\n';
    }
}

// Refuses a command name that is no command of app or of the subcommand it
// leads to, with the closest known name. The option parser itself would
// report it as a stray argument.
void check_command_names(const CLI::App &app, int argc, char **argv) {
    const CLI::App *at = &app;
    std::string path;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word.empty() || word[0] == '-') return;
        const std::vector<std::string> names = command_names(*at);
        if (names.empty()) return;
        const CLI::App *next = nullptr;
        for (const CLI::App *sub : at->get_subcommands({})) {
            if (sub->get_name() == word) next = sub;
        }
        if (next == nullptr) {
            if (path == "help") return;
            const std::string guess = closest_name(word, names);
            throw UsageError(fmt::format(
                "{}'{}' is not a command{}; calllog help{} lists them", path.empty() ? "" : path + ": ", word,
                guess.empty() ? "" : fmt::format(" (did you mean '{}'?)", guess), path.empty() ? "" : " " + path));
        }
        path += (path.empty() ? "" : " ") + word;
        at = next;
    }
}

// The commands' output option --json may also come before the command, as
// the whole tool's options (-q, --wait) may: moved from there to after the
// command's words, before a "--" if there is one, where its parser takes it.
std::vector<char *> output_options_after_command(int argc, char **argv) {
    std::vector<char *> args(argv, argv + argc);
    std::vector<char *> moved;
    for (std::size_t i = 1; i < args.size() && args[i][0] == '-' && std::string_view(args[i]) != "--";) {
        const std::string_view word(args[i]);
        if (word == "--json") {
            moved.push_back(args[i]);
            args.erase(args.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        i += word == "--wait" ? 2 : 1;  // its value stays beside it
    }
    const auto end =
        std::find_if(args.begin() + 1, args.end(), [](const char *a) { return std::string_view(a) == "--"; });
    args.insert(end, moved.begin(), moved.end());
    return args;
}

}  // namespace
}  // namespace calllog::cli

namespace calllog::cli {
namespace {

// Parses the command line and runs the command; the exit status.
int run(CLI::App &app, int argc, char **argv) {
    if (argc < 2) {
        std::cout << app.help();
        return kExitUsage;
    }
    try {
        std::vector<char *> args = output_options_after_command(argc, argv);
        check_command_names(app, static_cast<int>(args.size()), args.data());
        app.parse(static_cast<int>(args.size()), args.data());
    } catch (const CLI::ParseError &e) {
        const int code = app.exit(e);
        return code == 0 ? kExitDone : kExitUsage;
    } catch (const LockNotFree &e) {
        print_error(command_path(app), e.what());
        return kExitLockNotFree;
    } catch (const UsageError &e) {
        print_error(command_path(app), e.what());
        return kExitUsage;
    } catch (const std::exception &e) {  // Failure, and what the C++ library throws
        print_error(command_path(app), e.what());
        return kExitFailed;
    }
    return kExitDone;
}

}  // namespace
}  // namespace calllog::cli

// Setting up the options can throw only std::bad_alloc, which may end the program.
int main(int argc, char **argv) {  // NOLINT(bugprone-exception-escape)
    using namespace calllog::cli;
    StandardOutput output;
    CLI::App app{
        "Look at and change the device's shared call list.\n"
        "Exit status: 0 done, 1 the operation failed, 2 bad usage, 3 the call list's lock or the save lock was not "
        "free within --wait.",
        "calllog"};
    // Before the commands are added: each takes its parent's formatter.
    app.formatter(std::make_shared<WrappingFormatter>());
    app.require_subcommand(1);
    app.set_version_flag("--version", std::string("calllog ") + calllog::kProgramVersion, "Print the version and exit");
    add_global_options(app);
    app.failure_message([](const CLI::App *top, const CLI::Error &e) {
        const std::string command = command_path(*top);
        return fmt::format("calllog: {}{}\n", command.empty() ? "" : command + ": ",
                           shown(parser_reason(*top, command, e)));
    });
    add_read_commands(app);
    add_change_commands(app);
    add_persist_commands(app);
    add_watch_command(app);
    add_check_command(app);
    add_tam_commands(app);
    add_help_command(app);
    const int status = run(app, argc, argv);
    const std::string lost = output.finish();
    if (!lost.empty()) {
        print_error(command_path(app), "cannot write standard output: " + lost);
        return kExitFailed;
    }
    return status;
}
