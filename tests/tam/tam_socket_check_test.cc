// The client checks the socket file at the service's path and then connects
// to the very file it checked, not to the path again: a neighbour that swaps
// a link to another root service's socket in between, right after the
// check, must not have the request sent there. The swap is made through the
// system-call seam at the check's fstat, so the race is taken every time.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "common/fd.h"
#include "fake_service.h"
#include "tam/tam_client.h"
#include "tam/tam_protocol.h"
#include "wire.h"

namespace {

using calllog::Fd;
using namespace calllog::test;

constexpr const char *kOtherService = "/var/tmp/other-service";
constexpr const char *kMovedAway = "/var/tmp/tamlua.moved";

// Another root service's socket, listening: a connect to it succeeds
// without an accept and stays queued, so a queued connection shows that the
// request was headed there.
Fd listen_at_other_service() {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, kOtherService, sizeof address.sun_path - 1);
    Fd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!fd || ::bind(fd.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(fd.get(), 16) != 0)
        return Fd();
    return fd;
}

// fstat as the seam's, and then, once, the swap: the checked socket file
// moves away and a link to the other service takes its place.
int fstat_then_swap(int fd, struct stat *status) {
    static bool swapped = false;
    const int rc = calllog::kSystemCalls.fstat(fd, status);
    if (!swapped) {
        swapped = true;
        if (std::rename(kServicePath, kMovedAway) != 0 || symlink(kOtherService, kServicePath) != 0) return -1;
    }
    return rc;
}

TEST(TamSocketCheck, APathSwappedAfterTheCheckDoesNotRedirectTheRequest) {
    FakeService service(Script{true, {reply(calllog::tam::kDeleteCallByUidReply, 7)}, false});
    const Fd other = listen_at_other_service();
    ASSERT_TRUE(other);
    calllog::Syscalls sys = calllog::kSystemCalls;
    sys.fstat = fstat_then_swap;

    tam_msg msg = calllog::tam::make_request(calllog::tam::kDeleteCallByUid);
    msg.uid = 42;
    EXPECT_EQ(calllog::tam::exchange(sys, msg, calllog::tam::kDeleteCallByUidReply), 7)
        << "the checked service did not answer";
    char target[64] = {};
    ASSERT_GT(readlink(kServicePath, target, sizeof target - 1), 0) << "the swap was not made";
    EXPECT_STREQ(target, kOtherService);
    pollfd queued{other.get(), POLLIN, 0};
    EXPECT_EQ(poll(&queued, 1, 0), 0) << "a connection reached the other service";
    EXPECT_TRUE(service.next_request().has_value());
}

}  // namespace
