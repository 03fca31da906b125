// Options of the whole tool, given before or after the command (calllog
// --wait 5 save, calllog save --wait 5): declared once on the top-level
// app, and every command passes what it does not know up to it. Add an
// option of the whole tool here and nowhere else.
// No lock: the values are read by the commands after parsing.
#pragma once

namespace CLI {
class App;
}

namespace calllog::cli {

void add_global_options(CLI::App &app);

// --wait SECONDS in milliseconds: how long a command waits for the list lock
// or the save lock; -1 (the default) for no limit.
int lock_wait_ms();

}  // namespace calllog::cli
