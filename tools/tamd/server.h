// The stand-in service's loop: accepts clients on the listener, answers each
// message it receives, and returns when a signal arrives on signal_fd. One
// thread serves every client through poll(); no lock.
#pragma once

#include <string>

#include "listener.h"
#include "recordings.h"

namespace calllog::tamd {

struct ServerOptions {
    bool verbose = false;   // one line on stderr per connection, message and answer
    std::string save_path;  // when set, the table is written here after every change
};

// Serves until a signal is read from signal_fd (a signalfd): 0, or 1 when
// polling fails.
int serve(const Listener &listener, Table &table, const ServerOptions &options, int signal_fd);

}  // namespace calllog::tamd
