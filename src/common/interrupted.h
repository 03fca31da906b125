// A system call that a signal interrupted before it did anything, made again
// until it is not. Only for calls that are safe to repeat after EINTR: not
// close() (see fd.h), and not a call whose timeout must not start over.
//
//   const ssize_t n = calllog::retry_interrupted([&] { return ::recv(fd, &msg, sizeof msg, 0); });
#pragma once

#include <cerrno>

namespace calllog {

// Always inlined: it adds no frame between its caller and the system call.
template <class Call>
[[gnu::always_inline]] inline auto retry_interrupted(Call call) {
    for (;;) {
        const auto result = call();
        if (result >= 0 || errno != EINTR) return result;
    }
}

}  // namespace calllog
