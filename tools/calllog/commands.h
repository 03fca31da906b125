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
// What each bit of a mask selects, and the calltypes the list file keeps:
// the footer of the help of the commands that take --mask.
inline constexpr const char *kMaskTable =
    "Masks: a mask selects calls by their calltype, and by nothing else.\n"
    "  calltype      bit 8 clear    bit 8 set\n"
    "  1             bit 1          never\n"
    "  2 and 3       bit 2          never\n"
    "  4             bit 4          never\n"
    "  5             never          bit 1\n"
    "  6             never          bit 4\n"
    "  0, 7 and up   never          never\n"
    "With bit 8 set, bit 2 selects nothing. So 7 = calltypes 1 to 4, 13 = calltypes 5 and 6.\n"
    "The list file keeps calltypes 0 to 4; calls of calltype 5 and up live in the shared list only (save says how "
    "many).";
inline constexpr const char *kFlashFile = "/var/flash/fx_cg";

}  // namespace calllog::cli
