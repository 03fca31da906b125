// The stand-in service tamd, run from its build path inside the test's
// sandbox and driven through the library's requests and raw connections:
// its answers and table, its saved table, malformed and vanishing clients,
// many clients at once, start-up refusals, signals, daemon mode and quiet.
#include <calllog.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "child.h"
#include "common/fd.h"
#include "tamd_process.h"
#include "wire.h"

namespace {

using calllog::Fd;
using namespace calllog::test;

// Runs a service on a small table, sends it requests, and compares return codes, reply bytes,
// files and log text with fixed values. Requests go either through the library's functions,
// wrapped in guarded, or as raw bytes on connections the test opens, which allows sizes and codes
// the library would not send. Replies depend on the table left by earlier requests, so the order
// of steps inside a test matters. The tests look for the service at the one path kServicePath, so
// a service must be gone before the next can take it.
constexpr int kDone = 0;
// The same number stands in param1 of a raw reply and comes back from the library's request
// functions, so both kinds of test use it.
constexpr int kNoSuchMessage = 2;
// Expected from a library request when no service listens; no reply checked here carries it.
constexpr int kFailed = 1;

// An absent status and a death by signal both count as a mismatch, because WEXITSTATUS means
// something only when WIFEXITED holds.
bool exited_with(const std::optional<int> &status, int code) {
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == code;
}

// EXPECT_TRUE records the failure but lets the test go on, so an unfinished call must still return
// something. No expected code equals -1000, so the caller's comparison fails as well.
int guarded(const std::function<int()> &call) {
    const Guarded g = run_guarded(call);
    EXPECT_TRUE(g.finished);
    return g.finished ? g.result : -1000;
}

// The call is stored, not made, when the array is built, so that the loop runs the steps in order
// and names the one that fails.
struct Step {
    const char *name;
    std::function<int()> call;
    int expected;
};

TEST(Tamd, AnswersTheFourRequestsFromItsTable) {
    // Covers the forms a table line may take: a comment line, a blank line, tabs, hexadecimal
    // flags, a negative param1, flags left out, and a comment after the fields.
    write_file("/var/tmp/table", "# recorded messages\n1 10 100\n\n2\t20\t200 0x1\n3 -30 300   # after\n");
    Tamd tamd({"--table", "/var/tmp/table", "--message", "4:40:400", "--save", "/var/tmp/saved"});
    ASSERT_TRUE(tamd.ready());

    // Each message can be reached by uid or by its pair, and deleting it one way removes it for
    // the other: uid 1 takes pair 10 100 with it, and pair 20 200 takes uid 2. The mixed pair
    // joins param1 of uid 3 with param2 of uid 4, so both values must match in the same message.
    const Step steps[] = {
        {"delete uid 1", [] { return tam_delete_tam_call_by_uid(1); }, kDone},
        {"delete uid 1 again", [] { return tam_delete_tam_call_by_uid(1); }, kNoSuchMessage},
        {"delete the pair of uid 1", [] { return tam_delete_tam_call(10, 100); }, kNoSuchMessage},
        {"delete pair 20 200", [] { return tam_delete_tam_call(20, 200); }, kDone},
        {"delete uid 2 after its pair", [] { return tam_delete_tam_call_by_uid(2); }, kNoSuchMessage},
        {"delete a pair mixed from two messages", [] { return tam_delete_tam_call(-30, 400); }, kNoSuchMessage},
        {"flag pair -30 300", [] { return tam_set_flag_on_tam_call(-30, 300, 0x4); }, kDone},
        {"flag pair -30 300 with a second bit", [] { return tam_set_flag_on_tam_call(-30, 300, 0x10); }, kDone},
        {"flag uid 4", [] { return tam_set_flag_on_tam_call_by_uid(4, 0x8); }, kDone},
        {"flag missing uid", [] { return tam_set_flag_on_tam_call_by_uid(99, 0x8); }, kNoSuchMessage},
        {"flag missing pair", [] { return tam_set_flag_on_tam_call(40, 401, 0x8); }, kNoSuchMessage},
        {"flag deleted uid", [] { return tam_set_flag_on_tam_call_by_uid(1, 0x8); }, kNoSuchMessage},
    };
    for (const Step &s : steps) EXPECT_EQ(guarded(s.call), s.expected) << s.name;

    // Read while the service still runs, so the file must be up to date once the last request has
    // returned. New flags are added to the old: uid 3 starts without any and gets 0x4, then 0x10,
    // giving 0x14.
    EXPECT_EQ(read_file("/var/tmp/saved"), "# uid param1 param2 flags\n3 -30 300 0x14\n4 40 400 0x8\n");
    EXPECT_TRUE(exited_with(tamd.stop(), 0));
}

TEST(Tamd, RepliesWithTheAwaitedCodeAndZerosElsewhere) {
    Tamd tamd({"--message", "5:6:7"});
    ASSERT_TRUE(tamd.ready());
    struct Case {
        const char *name;
        Bytes request;
        Bytes expected;
    };
    // A reply's code is the request's code plus one, as in 12 and 13. Requests by pair hold the
    // pair at offsets 4 and 8; requests by uid hold the uid at 16; new flags go at 12 in both. The
    // replies expected here are zero after param1, so the uid or flags of a request must not be
    // echoed. The last case finds uid 5 gone because the case before deleted its pair.
    const Case cases[] = {
        {"set flag by uid, missing", wire({{0, 12}, {12, 1}, {16, 8}}), reply(13, kNoSuchMessage)},
        {"set flag by pair", wire({{0, 6}, {4, 6}, {8, 7}, {12, 1}}), reply(7, kDone)},
        {"set flag by uid", wire({{0, 12}, {12, 1}, {16, 5}}), reply(13, kDone)},
        {"delete by pair", wire({{0, 3}, {4, 6}, {8, 7}}), reply(4, kDone)},
        {"delete by uid, gone", wire({{0, 10}, {16, 5}}), reply(11, kNoSuchMessage)},
    };
    Fd fd = connect_raw();
    ASSERT_TRUE(fd);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(send_raw(fd.get(), c.request));
        const std::optional<Bytes> answer = receive_raw(fd.get());
        ASSERT_TRUE(answer.has_value());
        // As hex text in groups of four bytes, a failure shows which 32-bit field differs.
        EXPECT_EQ(hex(*answer), hex(c.expected));
    }
}

TEST(Tamd, IgnoresMalformedMessagesAndServesOn) {
    Tamd tamd({"--message", "1:2:3"});
    ASSERT_TRUE(tamd.ready());
    // The fixed seed gives the same bytes on every run.
    std::mt19937 random(20240611);
    // This has the length of a real message, so only its code gives the service a reason to ignore
    // it.
    Bytes garbage(195);
    for (unsigned char &b : garbage) b = static_cast<unsigned char>(random());
    garbage[0] = 0xee;  // a code no request has
    struct Junk {
        const char *name;
        Bytes bytes;
    };
    // The entries of 194, 196 and 65536 bytes hold a full delete of uid 1, so a service that
    // accepted a wrong length would delete it and the next probe would get kNoSuchMessage.
    // Bytes{10} is one byte of value 10, not ten bytes.
    const Junk junk[] = {
        {"empty", Bytes{}},
        {"1 byte", Bytes{10}},
        {"a request code in 4 bytes", wire({{0, 10}}, 4)},
        {"194 bytes", wire({{0, 10}, {16, 1}}, 194)},
        {"196 bytes", wire({{0, 10}, {16, 1}}, 196)},
        {"64 KiB", wire({{0, 10}, {16, 1}}, 65536)},
        {"unknown code 0", wire({})},
        {"unknown code 99", wire({{0, 99}, {16, 1}})},
        {"all-ones code", wire({{0, 0xffffffff}})},
        {"a reply code", wire({{0, 11}, {16, 1}})},
        {"random bytes", garbage},
    };
    // One connection carries all the junk, so the service must also keep it open after each bad
    // message.
    Fd fd = connect_raw();
    ASSERT_TRUE(fd);
    for (const Junk &j : junk) {
        SCOPED_TRACE(j.name);
        ASSERT_TRUE(send_raw(fd.get(), j.bytes));
        // The next message on the connection is the answer to this probe, so
        // the junk got none; uid 1 still exists, so the junk changed nothing.
        ASSERT_TRUE(send_raw(fd.get(), wire({{0, 12}, {16, 1}})));
        const std::optional<Bytes> answer = receive_raw(fd.get());
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(hex(*answer), hex(reply(13, kDone)));
    }
    EXPECT_EQ(guarded([] { return tam_delete_tam_call_by_uid(1); }), kDone);
    EXPECT_TRUE(exited_with(tamd.stop(), 0));
}

TEST(Tamd, ServesOnAfterClientsVanish) {
    Tamd tamd({"--message", "1:2:3", "--message", "4:5:6"});
    ASSERT_TRUE(tamd.ready());
    {
        SCOPED_TRACE("connects and closes");
        // The connection is a temporary and is closed at the end of this statement.
        EXPECT_TRUE(connect_raw());
    }
    {
        SCOPED_TRACE("sends until its queue is full and closes without reading");
        Fd fd = connect_raw();
        ASSERT_TRUE(fd);
        const Bytes request = wire({{0, 12}, {16, 1}});
        int sent = 0;
        // MSG_DONTWAIT makes a full queue end the loop instead of blocking it, MSG_NOSIGNAL keeps
        // a closed peer from killing the test with SIGPIPE, and the limit of 1000 ends the loop if
        // the service keeps up. The requests only set a flag, so uid 1 is still there to delete at
        // the end.
        while (sent < 1000 && send(fd.get(), request.data(), request.size(), MSG_DONTWAIT | MSG_NOSIGNAL) == 195)
            ++sent;
        EXPECT_GT(sent, 0);
    }
    {
        SCOPED_TRACE("half-closes after a request and still gets the answer");
        Fd fd = connect_raw();
        ASSERT_TRUE(fd);
        ASSERT_TRUE(send_raw(fd.get(), wire({{0, 12}, {16, 4}})));
        // Only the sending side is shut: the service sees the end of input after the request but
        // can still send its reply.
        ASSERT_EQ(shutdown(fd.get(), SHUT_WR), 0);
        const std::optional<Bytes> answer = receive_raw(fd.get());
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(hex(*answer), hex(reply(13, kDone)));
    }
    {
        SCOPED_TRACE("a request whose sender left at once still takes effect");
        Fd fd = connect_raw();
        ASSERT_TRUE(fd);
        ASSERT_TRUE(send_raw(fd.get(), wire({{0, 10}, {16, 4}})));
    }
    // The flag request above found uid 4, so its absence now shows that the delete was carried out
    // although its sender had closed.
    EXPECT_EQ(guarded([] { return tam_delete_tam_call_by_uid(4); }), kNoSuchMessage);
    EXPECT_EQ(guarded([] { return tam_delete_tam_call_by_uid(1); }), kDone);
    EXPECT_TRUE(exited_with(tamd.stop(), 0));
}

TEST(Tamd, ServesManyOpenConnectionsAtOnce) {
    constexpr int kConnections = 100;
    std::vector<std::string> args;
    // Only even uids enter the table, 0 to 98, which makes 50 messages for 100 connections.
    for (int i = 0; i < kConnections; i += 2) {
        args.push_back("--message");
        args.push_back(std::to_string(i) + ":" + std::to_string(i) + ":0");
    }
    Tamd tamd(args);
    ASSERT_TRUE(tamd.ready());
    // All connections open and all requests sent before any answer is read,
    // and the answers read in reverse order: even uids exist, odd ones do not.
    std::vector<Fd> fds;
    for (int i = 0; i < kConnections; ++i) {
        fds.emplace_back(call_log_open_tam());
        ASSERT_TRUE(fds.back()) << "connection " << i;
    }
    for (int i = 0; i < kConnections; ++i) {
        // Zeroing the message leaves its flags at 0, so the request changes no message and only
        // asks whether the uid exists.
        tam_msg msg{};
        msg.code = 12;
        msg.uid = i;
        ASSERT_EQ(call_log_send_tam_msg(fds[i].get(), &msg), 195) << "connection " << i;
    }
    for (int i = kConnections - 1; i >= 0; --i) {
        ASSERT_TRUE(wait_readable(fds[i].get())) << "connection " << i;
        tam_msg buf{};
        ASSERT_EQ(call_log_recv_msg_from_tam(fds[i].get(), &buf), 195) << "connection " << i;
        EXPECT_EQ(buf.code, 13u) << "connection " << i;
        // Neighbouring connections expect different results, so an answer delivered one connection
        // off is caught.
        EXPECT_EQ(buf.param1, i % 2 == 0 ? kDone : kNoSuchMessage) << "connection " << i;
    }
}

// Client k owns uid 1000 + k and pair (k, 7); its steps answer done until it
// deletes its own message, so a reply meant for another client shows.
int client_session(int k) {
    const std::int32_t uid = 1000 + k;
    const int expected[] = {kDone, kDone, kDone, kNoSuchMessage, kNoSuchMessage};
    // A braced list is evaluated from left to right, so the five requests run in the order
    // written. The delete by pair is the last to succeed; the two after it must find nothing.
    const int got[] = {tam_set_flag_on_tam_call_by_uid(uid, 1), tam_set_flag_on_tam_call(k, 7, 2),
                       tam_delete_tam_call(k, 7), tam_delete_tam_call_by_uid(uid), tam_set_flag_on_tam_call(k, 7, 2)};
    for (int i = 0; i < 5; ++i) {
        // Gives the failing step as 1 to 5, which also fits a child's exit status; a wrong answer
        // to the delete by uid gives 4.
        if (got[i] != expected[i]) return 1 + i;
    }
    return 0;
}

TEST(Tamd, ServesThreadsAndProcessesAtOnce) {
    constexpr int kProcesses = 8, kThreads = 8;
    std::vector<std::string> args;
    for (int k = 0; k < kProcesses + kThreads; ++k) {
        args.push_back("--message");
        args.push_back(std::to_string(1000 + k) + ":" + std::to_string(k) + ":7");
    }
    Tamd tamd(args);
    ASSERT_TRUE(tamd.ready());
    std::vector<Child> processes;
    // Processes use k 0 to 7 and threads 8 to 15, so no two clients share a message. The processes
    // start before this test's threads, since a lock held by another thread at a fork would stay
    // held in the child.
    for (int k = 0; k < kProcesses; ++k) processes.emplace_back([k] { return client_session(k); });
    // Sized in advance so that each thread writes its own element without a lock; -1 keeps a
    // result that was never written from passing as 0.
    std::vector<int> results(kThreads, -1);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &results] { results[t] = client_session(kProcesses + t); });
    }
    for (std::thread &t : threads) t.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(results[t], 0) << "thread " << t << " failed at that step";
    for (int k = 0; k < kProcesses; ++k) EXPECT_TRUE(exited_with(processes[k].wait(), 0)) << "process " << k;
    EXPECT_TRUE(exited_with(tamd.stop(), 0));
}

TEST(Tamd, StopsOnSignalAndRemovesItsSocket) {
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        Tamd tamd({"--pid-file", "/var/tmp/tamd.pid"});
        ASSERT_TRUE(tamd.ready());
        ASSERT_TRUE(file_exists(kServicePath));
        EXPECT_EQ(read_file("/var/tmp/tamd.pid"), std::to_string(tamd.pid()) + "\n");
        // exited_with rejects death by signal, so the service has to catch the signal and end by
        // itself with 0.
        EXPECT_TRUE(exited_with(tamd.stop(sig), 0));
        EXPECT_FALSE(file_exists(kServicePath));
        EXPECT_FALSE(file_exists("/var/tmp/tamd.pid"));
        // An empty table would answer kNoSuchMessage, so kFailed shows that nobody answers any
        // more.
        EXPECT_EQ(guarded([] { return tam_delete_tam_call_by_uid(1); }), kFailed);
    }
}

TEST(Tamd, PrintsNothingUnlessAskedToLog) {
    for (const bool verbose : {false, true}) {
        SCOPED_TRACE(verbose ? "verbose" : "quiet");
        std::vector<std::string> args = {"--message", "1:2:3"};
        if (verbose) args.push_back("--verbose");
        Tamd tamd(args);
        ASSERT_TRUE(tamd.ready());
        EXPECT_EQ(guarded([] { return tam_delete_tam_call_by_uid(1); }), kDone);
        Fd fd = connect_raw();
        ASSERT_TRUE(send_raw(fd.get(), Bytes{1, 2, 3}));
        fd.reset();
        EXPECT_EQ(guarded([] { return tam_delete_tam_call_by_uid(1); }), kNoSuchMessage);
        // The output is read only after the service has ended, so nothing can still be added to
        // it.
        EXPECT_TRUE(exited_with(tamd.stop(), 0));
        // Holds for the verbose run too: its log goes to standard error.
        EXPECT_EQ(tamd.out(), "");
        if (verbose) {
            const std::string err = tamd.err();
            EXPECT_NE(err.find("delete uid 1: done"), std::string::npos) << err;
            EXPECT_NE(err.find("delete uid 1: no such message"), std::string::npos) << err;
            EXPECT_NE(err.find("ignored a message of 3 bytes"), std::string::npos) << err;
        } else {
            EXPECT_EQ(tamd.err(), "");
        }
    }
}

TEST(Tamd, RefusesABadStart) {
    write_file("/var/tmp/bad-table", "1 2 3\n4 5 x\n");
    write_file("/var/tmp/dup-table", "1 2 3\n");
    struct Case {
        const char *name;
        std::vector<std::string> args;
        int exit_code;
        const char *says;
    };
    const Case cases[] = {
        {"unknown option", {"--bogus"}, 2, "usage"},
        {"stray argument", {"extra"}, 2, "unexpected argument"},
        {"message with two fields", {"--message", "1:2"}, 2, "got 2 fields"},
        {"message with a word", {"--message", "1:two:3"}, 2, "bad param1"},
        {"uid out of range", {"--message", "2147483648:0:0"}, 2, "bad uid"},
        {"negative flags", {"--message", "1:2:3:-1"}, 2, "bad flags"},
        {"duplicate uid", {"--message", "1:2:3", "--message", "1:4:5"}, 2, "uid 1 is already"},
        {"duplicate pair", {"--message", "1:2:3", "--message", "9:2:3"}, 2, "pair 2 3 is already"},
        {"duplicate across table and option", {"--table", "/var/tmp/dup-table", "--message", "1:7:7"}, 2, "uid 1"},
        {"missing table", {"--table", "/var/tmp/none"}, 2, "cannot open table"},
        {"bad table line", {"--table", "/var/tmp/bad-table"}, 2, "bad-table:2: bad param2 'x'"},
        {"bad ready descriptor", {"--ready-fd", "x"}, 2, "--ready-fd"},
        {"socket path too long", {"--socket", "/var/tmp/" + std::string(120, 's')}, 1, "longer than"},
        {"socket directory missing", {"--socket", "/var/tmp/none/tamlua"}, 1, "bind"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string err;
        EXPECT_TRUE(exited_with(run_tamd(c.args, &err), c.exit_code));
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
        EXPECT_FALSE(file_exists(kServicePath));
    }
}

TEST(Tamd, LeavesAPathItDoesNotOwnAlone) {
    {
        SCOPED_TRACE("a regular file");
        // Clears the path first so that write_file makes a regular file there; having nothing to
        // remove is fine.
        unlink(kServicePath);
        write_file(kServicePath, "keep");
        std::string err;
        EXPECT_TRUE(exited_with(run_tamd({}, &err), 1));
        EXPECT_NE(err.find("not a socket"), std::string::npos) << err;
        EXPECT_EQ(read_file(kServicePath), "keep");
        // The path must be free again, or the service in the next block would be refused too.
        unlink(kServicePath);
    }
    {
        SCOPED_TRACE("a running service");
        Tamd first({"--message", "1:2:3"});
        ASSERT_TRUE(first.ready());
        std::string err;
        EXPECT_TRUE(exited_with(run_tamd({}, &err), 1));
        EXPECT_NE(err.find("already listens"), std::string::npos) << err;
        // Only the first service was given uid 1, so this answer shows it still owns the path and
        // its table.
        EXPECT_EQ(guarded([] { return tam_delete_tam_call_by_uid(1); }), kDone);
        EXPECT_TRUE(exited_with(first.stop(), 0));
    }
}

TEST(Tamd, ReplacesASocketFileLeftBehind) {
    {
        Tamd killed({});
        ASSERT_TRUE(killed.ready());
        // SIGKILL cannot be caught, so no clean-up code runs.
        killed.stop(SIGKILL);  // ends without removing its socket
    }
    // Without the leftover file the second start would have nothing to replace and the test would
    // prove nothing.
    ASSERT_TRUE(file_exists(kServicePath));
    Tamd tamd({"--message", "1:2:3"});
    ASSERT_TRUE(tamd.ready());
    EXPECT_EQ(guarded([] { return tam_delete_tam_call_by_uid(1); }), kDone);
    EXPECT_TRUE(exited_with(tamd.stop(), 0));
    EXPECT_FALSE(file_exists(kServicePath));
}

TEST(Tamd, DaemonReturnsOnceItAccepts) {
    ASSERT_TRUE(exited_with(run_tamd({"--daemon", "--pid-file", "/var/tmp/tamd.pid", "--message", "1:2:3"}), 0));
    // The leading 0 lets an empty text parse as 0, where std::stol would throw; "1234" becomes
    // "01234" and still reads as 1234.
    const pid_t pid = static_cast<pid_t>(std::stol("0" + read_file("/var/tmp/tamd.pid")));
    // Must come before any kill: pid 0 would signal the test's own process group.
    ASSERT_GT(pid, 0);
    // The daemon is not this test's child: make sure it goes whatever happens.
    struct Reaper {
        pid_t pid;
        ~Reaper() { kill(pid, SIGKILL); }
    } reaper{pid};
    // Sent without any wait, so the service must already be accepting when the starting command
    // returns.
    EXPECT_EQ(guarded([] { return tam_delete_tam_call_by_uid(1); }), kDone);
    // SIGTERM gives the daemon the chance to remove its files, which the SIGKILL in Reaper would
    // not.
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    EXPECT_TRUE(wait_for_exit(pid));
    EXPECT_FALSE(file_exists(kServicePath));
    EXPECT_FALSE(file_exists("/var/tmp/tamd.pid"));
}

}  // namespace
