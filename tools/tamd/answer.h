// What the stand-in service does with one message it received: the request
// it names, its effect on the table, and the reply. Pure (no socket), so it
// can be fed any bytes; single-threaded, no lock.
#pragma once

#include <calllog.h>

#include <cstddef>
#include <optional>
#include <string>

#include "recordings.h"

namespace calllog::tamd {

// Results handed back in a reply's param1.
inline constexpr std::int32_t kDone = 0;
inline constexpr std::int32_t kNoSuchMessage = 2;

struct Outcome {
    std::optional<tam_msg> reply;  // empty: the message is ignored
    bool changed = false;          // the table changed
    std::string note;              // one line describing what happened, for the log
};

// Answers the message of length bytes (its full length, which may be more
// than the bytes at data) of which min(length, 195) bytes lie at data. Only
// a message of exactly 195 bytes with one of the four request codes is
// answered; every other message is ignored.
Outcome answer(Table &table, const void *data, std::size_t length);

}  // namespace calllog::tamd
