// Output helpers shared by the subcommands: JSON on standard output, notes
// on standard error, and the --mask value. No lock needed.
#include <iostream>

#include "cli_support.h"
#include "commands.h"

namespace calllog::cli {

void print_json(const Json &value) { std::cout << value.dump(2) << '\n'; }

void note(const std::string &text) { std::cerr << "calllog: note: " << text << '\n'; }

int parse_mask(const std::string &text) { return static_cast<int>(parse_integer("--mask", text, 0, 15)); }

}  // namespace calllog::cli
