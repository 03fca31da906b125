// Every send of the answering-machine client carries MSG_NOSIGNAL. The
// kernel here raises no SIGPIPE for a SOCK_SEQPACKET peer that has gone, so
// a missing flag cannot be seen from the signal; instead this program
// defines send() itself, the library's calls resolve to it, and it records
// the flags before doing the send.
#include <calllog.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

#include "fake_service.h"
#include "wire.h"

namespace {

std::atomic<int> g_sends{0};
std::atomic<int> g_sends_without_nosignal{0};

}  // namespace

extern "C" ssize_t send(int fd, const void *buf, size_t len, int flags) {
    ++g_sends;
    if ((flags & MSG_NOSIGNAL) == 0) ++g_sends_without_nosignal;
    return syscall(SYS_sendto, fd, buf, len, flags, nullptr, 0);
}

namespace {

using namespace calllog::test;

TEST(TamSendFlags, EverySendCarriesNoSignal) {
    {
        SCOPED_TRACE("call_log_send_tam_msg");
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds), 0);
        g_sends = 0;
        g_sends_without_nosignal = 0;
        tam_msg msg{};
        EXPECT_EQ(call_log_send_tam_msg(fds[0], &msg), 195);
        EXPECT_EQ(g_sends, 1);
        EXPECT_EQ(g_sends_without_nosignal, 0);
        close(fds[0]);
        close(fds[1]);
    }
    {
        SCOPED_TRACE("a request");
        FakeService service({true, {reply(11, 5)}, false});
        g_sends = 0;
        g_sends_without_nosignal = 0;
        EXPECT_EQ(tam_delete_tam_call_by_uid(3), 5);
        EXPECT_EQ(g_sends, 1);
        EXPECT_EQ(g_sends_without_nosignal, 0);
        EXPECT_TRUE(service.finished());
    }
}

}  // namespace
