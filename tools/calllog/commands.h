// The subcommands of calllog, grouped by concern. Each add_* function
// declares its subcommands on the app and binds their actions; an action
// throws UsageError (exit 2) or Failure (exit 1), or returns (exit 0).
#pragma once

#include <string>

#include "call_json.h"

namespace CLI {
class App;
}

namespace calllog::cli {

void add_read_commands(CLI::App &app);     // list, show, today, status
void add_change_commands(CLI::App &app);   // add, edit, rm, clear
void add_persist_commands(CLI::App &app);  // save, load, active, export, import
void add_watch_command(CLI::App &app);     // watch
void add_check_command(CLI::App &app);     // check
void add_tam_commands(CLI::App &app);      // tam delete, tam flag
void add_help_command(CLI::App &app);      // help [COMMAND...]

// Shared by the commands.
void print_json(const Json &value);       // pretty, for one result
void print_json_line(const Json &value);  // one line, for results that repeat
void note(const std::string &text);       // "calllog: note: ..." on standard error, unless -q
bool &quiet_flag();                       // -q, --quiet: no notes
// --mask: a number 0 to 15 (bits 1, 2, 4 and 8 count).
int parse_mask(const std::string &text);
inline constexpr const char *kMaskHelp =
    "Call-type mask: bit 1 selects calltype 1, bit 2 calltypes 2 and 3, bit 4 calltype 4; with bit 8 set, "
    "bit 1 selects calltype 5 and bit 4 calltype 6 (e.g. 7 = calltypes 1 to 4, 13 = calltypes 5 and 6)";
inline constexpr const char *kFlashFile = "/var/flash/fx_cg";

}  // namespace calllog::cli
