// Scripted answering-machine services for the client tests, each run in a
// forked child in the test's own sandbox, listening on the service's path.
// The socket listens before the constructor returns, so a client may connect
// at once. Every wait inside the service is bounded, so a client that never
// comes only ends the service.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <optional>
#include <vector>

#include "child.h"
#include "common/fd.h"
#include "wire.h"

namespace calllog::test {

struct Script {
    bool read_request = true;    // take one message before replying
    std::vector<Bytes> replies;  // sent in order, each as one message
    bool hold = false;           // then wait for the client to close instead of closing
};

// Serves `connections` connections one after the other, each with script,
// and reports every request it takes.
class FakeService {
public:
    explicit FakeService(Script script, int connections = 1);

    // The next request taken, in full, or nothing when none came in time.
    std::optional<Bytes> next_request();
    // Waits for the service to end: true when it served every connection.
    bool finished();

private:
    Fd reports_;
    Child child_;
};

// Gathers one request on each of `clients` connections, all open at the
// same time, then answers them in reverse order of arrival: the reply code
// is the request's code + 1 and param1 the sum of the request's param1,
// param2, flag and uid. Ends once every client has closed.
Child gather_service(int clients);

// The service path as a socket address.
const sockaddr_un &service_address();

// A socket of the given type bound to the service path (any file there is
// removed first) and listening with the given backlog; an empty Fd on failure.
Fd listen_at_service_path(int type = SOCK_SEQPACKET, int backlog = 128);

// A socket file at the service path that nothing listens on.
void make_stale_socket();

}  // namespace calllog::test
