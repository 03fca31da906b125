// calllog: look at and change the device's shared call list from the shell.
// Parses the command line (CLI11), runs one subcommand, and maps the outcome
// to the exit status: 0 done, 1 the operation failed, 2 bad usage.
#include <CLI/CLI.hpp>

#include <iostream>

#include "cli_support.h"
#include "commands.h"

// Setting up the options can throw only std::bad_alloc, which may end the program.
int main(int argc, char **argv) {  // NOLINT(bugprone-exception-escape)
    using namespace calllog::cli;
    CLI::App app{
        "Look at and change the device's shared call list.\n"
        "Exit status: 0 done, 1 the operation failed, 2 bad usage.",
        "calllog"};
    app.require_subcommand(1);
    app.fallthrough(false);
    add_read_commands(app);
    add_change_commands(app);
    add_persist_commands(app);
    add_watch_command(app);
    add_check_command(app);
    add_tam_commands(app);
    // CLI11 reports a mistyped subcommand only as a missing one.
    if (argc > 1 && argv[1][0] != '-') {
        bool known = false;
        for (const CLI::App *sub : app.get_subcommands({})) known = known || sub->get_name() == argv[1];
        if (!known) {
            std::cerr << "calllog: unknown subcommand '" << argv[1] << "' (calllog --help lists them)\n";
            return kExitUsage;
        }
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        const int code = app.exit(e);
        return code == 0 ? kExitDone : kExitUsage;
    } catch (const UsageError &e) {
        std::cerr << "calllog: " << e.what() << '\n';
        return kExitUsage;
    } catch (const Failure &e) {
        std::cerr << "calllog: " << e.what() << '\n';
        return kExitFailed;
    } catch (const std::exception &e) {
        std::cerr << "calllog: " << e.what() << '\n';
        return kExitFailed;
    }
    return kExitDone;
}
