// The client side of the answering-machine service: one connection per
// request, one message out, and a wait for the reply that belongs to it.
// Every system call goes through the seam it is given.
// Shares nothing with the call list and never takes its lock; every function
// is reentrant and keeps no state between calls.
#pragma once

#include <calllog.h>

#include <chrono>
#include <cstdint>

#include "common/fd.h"
#include "common/syscalls.h"

namespace calllog::tam {

// How long a request waits for the service, from the connect to the awaited
// reply, in all: far longer than any real reply takes, short enough that a
// service that hangs does not hang its callers with it.
inline constexpr std::chrono::milliseconds kExchangeTimeout{10000};

// A blocking, close-on-exec socket connected to the service, or an empty Fd
// when the socket cannot be made, nothing accepts on the service's path, or
// what listens there runs as another user than root or this process's
// (EPERM). Needs no lock.
Fd connect_service(const Syscalls &sys);

// Sends msg as one 195-byte message: 195, or -1 (fd negative, or the send
// failed; a peer that has gone answers -1 with EPIPE, never SIGPIPE).
// Needs no lock.
int send_message(const Syscalls &sys, int fd, const tam_msg &msg);

// Takes the next message if it fits in 195 bytes: its length (1 to 195); 0
// when nothing was taken (peer closed, a receive error, or a longer message,
// which stays first in the queue); -1 when the look at the queue met EAGAIN
// or the final receive failed. buf is overwritten even when 0 is answered.
// Needs no lock.
int receive_message(const Syscalls &sys, int fd, tam_msg &buf);

// A request with code and every other byte zero; the caller fills the
// arguments. Needs no lock.
tam_msg make_request(std::uint32_t code);

// Connects, sends msg and waits for the reply whose code is awaited_reply,
// dropping every other message; msg is reused as the receive buffer.
// Answers the reply's param1, or 1 when the exchange failed (no service, the
// send failed, a receive took nothing, or timeout passed, measured on the
// monotonic clock from the start; signals neither end nor extend it).
// Needs no lock.
int exchange(const Syscalls &sys, tam_msg &msg, std::uint32_t awaited_reply,
             std::chrono::milliseconds timeout = kExchangeTimeout);

}  // namespace calllog::tam
