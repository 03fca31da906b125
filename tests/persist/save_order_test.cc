// The order of saves and what they hold, with the list lock held only for
// the copy: savers and a recorder at once; a load that hands out ids beside
// a recorder; a thread that holds the list lock and saves while other
// processes save; a saver stopped in the middle of its write while a
// recorder goes on, then let go on or killed there. Every wait that could
// hang has an alarm over it, so a deadlock fails the test.
//
// The saver to be stopped stops itself: this program's write and fsync
// (which the library's save calls) raise SIGSTOP in the process that asked
// for it, at the chosen point of its write.
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <calllog.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "list_support.h"

namespace {

enum class StopAt { nowhere, mid_write, before_rename };
StopAt g_stop_at = StopAt::nowhere;

}  // namespace

// The C library's write and fsync with a stop in a saver that asked for one.
// Only texts of a list are large: the first write of 4 KB or more is the
// save's, and stops after half of it is written.
extern "C" ssize_t write(int fd, const void *buf, size_t count) {
    if (g_stop_at == StopAt::mid_write && count >= 4096) {
        g_stop_at = StopAt::nowhere;
        const auto half = static_cast<size_t>(syscall(SYS_write, fd, buf, count / 2));
        raise(SIGSTOP);
        return static_cast<ssize_t>(half);
    }
    return syscall(SYS_write, fd, buf, count);
}

extern "C" int fsync(int fd) {
    if (g_stop_at == StopAt::before_rename) {
        g_stop_at = StopAt::nowhere;
        raise(SIGSTOP);
    }
    return static_cast<int>(syscall(SYS_fsync, fd));
}

namespace {

using namespace calllog::test;

constexpr const char *kStopFile = "/var/tmp/savers-stop";

// The list file's "calllog" attribute name, or -1.
long long file_attribute(const std::string &text, const char *name) {
    XmlTree doc = load_text(text);
    if (!doc) return -1;
    mxml_node_t *root = mxmlFindElement(doc.get(), doc.get(), "calllog", nullptr, nullptr, MXML_DESCEND);
    const char *value = root == nullptr ? nullptr : mxmlElementGetAttr(root, name);
    return value == nullptr ? -1 : std::atoll(value);
}

// The name of the call id in the list file, or "".
std::string name_in_file(uint32_t id) {
    XmlTree doc = load_text(read_file(kListFile));
    if (!doc) return "";
    const std::string wanted = std::to_string(id);
    for (mxml_node_t *call = mxmlFindElement(doc.get(), doc.get(), "call", nullptr, nullptr, MXML_DESCEND);
         call != nullptr; call = mxmlFindElement(call, doc.get(), "call", nullptr, nullptr, MXML_NO_DESCEND)) {
        if (wanted != mxmlElementGetAttr(call, "id")) continue;
        mxml_node_t *name = mxmlFindElement(call, call, "name", nullptr, nullptr, MXML_DESCEND);
        mxml_node_t *text = name == nullptr ? nullptr : mxmlGetFirstChild(name);
        return text != nullptr && mxmlGetType(text) == MXML_OPAQUE ? mxmlGetOpaque(text) : "";
    }
    return "";
}

void rename_call(uint32_t id, const std::string &name) {
    call_log_entry e;
    if (call_log_get_entry_by_id(id, &e) != CALL_LOG_OK) _exit(4);
    set_text(e.name, name);
    if (call_log_write_entry(&e) != CALL_LOG_OK) _exit(5);
}

// A saver: renames its call to "round N" and saves, until the stop file
// exists, then once more. After each save the file holds its round or a
// later one (another saver's newer copy), never an earlier one.
[[noreturn]] void saver(uint32_t id) {
    for (int round = 0;; ++round) {
        const bool last = access(kStopFile, F_OK) == 0;
        rename_call(id, "round " + std::to_string(round));
        if (call_log_save() != CALL_LOG_OK) _exit(6);
        const std::string in_file = name_in_file(id);
        if (in_file.rfind("round ", 0) != 0 || std::stoi(in_file.substr(6)) < round) _exit(7);
        if (last) _exit(0);
    }
}

// Records count calls, one about every 300 µs.
[[noreturn]] void recorder(int count) {
    for (int i = 0; i < count; ++i) {
        call_log_entry e = sample_call(static_cast<uint32_t>(i), 1800000000 + i);
        if (call_log_create_new_entry(&e) != CALL_LOG_OK) _exit(8);
        usleep(300);
    }
    _exit(0);
}

pid_t start(const std::function<void()> &body) {
    const pid_t pid = fork();
    if (pid == 0) {
        body();
        _exit(0);
    }
    return pid;
}

int exit_status(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

class SaveOrder : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_STREQ(std::getenv("CALLLOG_SANDBOXED"), "1") << "must run in the sandbox";
        unlink(kStopFile);
        fill_list(20);
        ASSERT_EQ(call_log_save(), CALL_LOG_OK);
        alarm(120);  // a deadlock fails the test
    }
    void TearDown() override { alarm(0); }
};

TEST_F(SaveOrder, SaversAndARecorderAtOnce) {
    const std::vector<call_log_entry> calls = stored_calls();
    const pid_t rec = start([] { recorder(300); });
    const pid_t savers[] = {start([&] { saver(calls[3].id); }), start([&] { saver(calls[4].id); }),
                            start([&] { saver(calls[5].id); })};
    // Meanwhile the file is always whole and never goes back: the recorder's
    // new calls raise nextid, so an older list has a smaller one.
    long long last_nextid = 0;
    for (int i = 0; i < 200; ++i) {
        const long long nextid = file_attribute(read_file(kListFile), "nextid");
        ASSERT_GT(nextid, 0) << "read " << i << ": not a whole list file";
        EXPECT_GE(nextid, last_nextid) << "read " << i << ": the file went back";
        last_nextid = nextid;
        usleep(500);
    }
    EXPECT_EQ(exit_status(rec), 0);
    write_file(kStopFile, "");
    for (pid_t s : savers) EXPECT_EQ(exit_status(s), 0) << "saver " << s;
    // The last saves began after the recorder ended: the file holds it all.
    expect_complete_file(stored_calls().size(), "after all");
    EXPECT_EQ(file_attribute(read_file(kListFile), "nextid"), static_cast<long long>(call_log_get_next_id()));
    for (int k = 3; k <= 5; ++k) {
        call_log_entry e;
        ASSERT_EQ(call_log_get_entry_by_id(calls[k].id, &e), CALL_LOG_OK);
        EXPECT_EQ(name_in_file(calls[k].id), e.name) << "saver of call " << calls[k].id;
    }
    EXPECT_FALSE(file_exists(kTemporaryFile));
}

// Every call's duration in the list file, in file order.
std::vector<long long> durations_in_file() {
    std::vector<long long> durations;
    XmlTree doc = load_text(read_file(kListFile));
    if (!doc) return durations;
    for (mxml_node_t *call = mxmlFindElement(doc.get(), doc.get(), "call", nullptr, nullptr, MXML_DESCEND);
         call != nullptr; call = mxmlFindElement(call, doc.get(), "call", nullptr, nullptr, MXML_NO_DESCEND)) {
        mxml_node_t *duration = mxmlFindElement(call, call, "duration", nullptr, nullptr, MXML_DESCEND);
        mxml_node_t *text = duration == nullptr ? nullptr : mxmlGetFirstChild(duration);
        durations.push_back(text != nullptr && mxmlGetType(text) == MXML_OPAQUE ? std::atoll(mxmlGetOpaque(text)) : -1);
    }
    return durations;
}

// A save copies the list without the lock and keeps the copy only when
// nobody took the lock meanwhile. A writer that changes every call in place
// under call_log_lock, through the pointers of the *_fast reads and without
// raising change_count, must never leave a save with a copy torn between
// two of its rounds: each saved file has one duration in all its calls.
// The writer is another process (seen by the semaphore's last pid) or
// another thread of the saver's process (seen by the process's own count).
TEST_F(SaveOrder, SaveBesideAWriterInPlace) {
    fill_list(CALL_LOG_MAX_ENTRIES, 1750000000);  // a whole list: the writer's round is long
    const std::size_t count = stored_calls().size();
    ASSERT_EQ(count, CALL_LOG_MAX_ENTRIES);
    // One round: every call's duration set to it, in place, under the lock.
    const auto write_round = [count](uint32_t round) {
        if (call_log_lock() != 0) return false;
        bool written = true;
        for (uint32_t pos = 0; pos < count; ++pos) {
            call_log_entry *e = call_log_get_entry_by_pos_fast(pos);
            if (e == nullptr) written = false;
            if (e != nullptr) e->duration = round;
        }
        call_log_unlock();
        return written;
    };
    const auto saves_are_whole = [count](const char *writer) {
        for (int save = 0; save < 300; ++save) {
            ASSERT_EQ(call_log_save(), CALL_LOG_OK) << writer << ", save " << save;
            const std::vector<long long> durations = durations_in_file();
            ASSERT_EQ(durations.size(), count) << writer << ", save " << save;
            for (std::size_t k = 1; k < count; ++k) {
                ASSERT_EQ(durations[k], durations[0]) << writer << ", save " << save << ": a copy torn at call " << k;
            }
        }
    };
    ASSERT_TRUE(write_round(0));

    {
        const pid_t writer = start([&] {
            for (uint32_t round = 1; access(kStopFile, F_OK) != 0; ++round) {
                if (!write_round(round)) _exit(9);
            }
            _exit(0);
        });
        // A failed assertion returns early: the writer must not outlive the test.
        struct StopWriter {
            pid_t pid;
            ~StopWriter() {
                if (pid <= 0) return;
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        } stop_writer{writer};
        saves_are_whole("another process");
        write_file(kStopFile, "");
        EXPECT_EQ(exit_status(writer), 0);
        stop_writer.pid = -1;
    }
    if (HasFatalFailure()) return;

    std::atomic<bool> stop{false};
    std::atomic<bool> written{true};
    std::thread writer([&] {
        for (uint32_t round = 1; !stop.load(); ++round) {
            if (!write_round(round)) written = false;
        }
    });
    saves_are_whole("a thread of this process");
    stop = true;
    writer.join();
    EXPECT_TRUE(written.load());
}

// A file without nextid whose calls carry no ids takes its ids from the
// list's nextid as the load builds it; a recorder that is handed ids
// meanwhile makes the load build again. Every load answers OK, and no
// loaded call gets an id that the recorder was given.
TEST_F(SaveOrder, LoadHandingOutIdsBesideARecorder) {
    std::string calls;
    for (int i = 0; i < CALL_LOG_MAX_ENTRIES; ++i) {
        calls += "<call><date>" + std::to_string(1700000000 + i * 60) + "</date><number>0301234" + std::to_string(i) +
                 "</number></call>";
    }
    write_file(kListFile, "<?xml version=\"1.0\" encoding=\"utf-8\" ?><calllog>" + calls + "</calllog>");
    std::atomic<bool> stop{false};
    std::atomic<std::size_t> recorded_count{0};
    std::vector<uint32_t> recorded;
    std::thread recorder([&] {
        for (uint32_t i = 0; !stop; ++i) {
            call_log_entry e = sample_call(i, 1800000000 + i);
            if (call_log_create_new_entry(&e) == CALL_LOG_OK && e.id != 0) recorded.push_back(e.id);
            recorded_count = recorded.size();
            usleep(300);
        }
    });
    // At least 30 loads, and on for as long as the recorder has had fewer
    // than 30 calls (a busy machine may keep it from running at first).
    std::vector<uint32_t> loaded;
    for (int round = 0; round < 30 || (recorded_count < 30 && round < 3000); ++round) {
        ASSERT_EQ(call_log_load(), CALL_LOG_OK) << "round " << round;
        for (const call_log_entry &e : stored_calls()) {
            if (std::strncmp(e.number, "0301234", 7) == 0) loaded.push_back(e.id);
        }
    }
    stop = true;
    recorder.join();
    ASSERT_GE(recorded.size(), std::size_t{30});
    std::sort(recorded.begin(), recorded.end());
    for (const uint32_t id : loaded) {
        ASSERT_FALSE(std::binary_search(recorded.begin(), recorded.end(), id)) << "id " << id << " given twice";
    }
}

// A thread that holds the list lock saves (and switches the flag) while
// another process saves in a loop: each answers OK with its own change in
// the file, and neither waits for the other in a cycle.
TEST_F(SaveOrder, LockHolderThatSaves) {
    const std::vector<call_log_entry> calls = stored_calls();
    const pid_t other = start([&] { saver(calls[1].id); });
    for (int round = 0; round < 40; ++round) {
        ASSERT_EQ(call_log_lock(), 0);
        rename_call(calls[2].id, "held " + std::to_string(round));
        EXPECT_EQ(call_log_save(), CALL_LOG_OK) << round;
        EXPECT_EQ(name_in_file(calls[2].id), "held " + std::to_string(round)) << round;
        if (round % 10 == 9) {
            EXPECT_EQ(call_log_set_active(round % 20 == 9 ? 0 : 1), CALL_LOG_OK) << round;
            EXPECT_EQ(file_attribute(read_file(kListFile), "active"), round % 20 == 9 ? 0 : 1) << round;
        }
        call_log_unlock();
        usleep(200);
    }
    ASSERT_EQ(call_log_set_active(1), CALL_LOG_OK);
    write_file(kStopFile, "");
    EXPECT_EQ(exit_status(other), 0);
}

// A saver stops in the middle of its write, or after it and before its
// rename. Meanwhile a recorder records, a reader reads and a load loads
// without waiting for it. Let go on, it finishes with a whole file; killed,
// it leaves no lock, and the next save reuses its temporary file.
TEST_F(SaveOrder, SaverStoppedInItsWrite) {
    struct Case {
        const char *label;
        StopAt where;
        bool kill_it;
    };
    const Case cases[] = {
        {"stopped mid-write, then continued", StopAt::mid_write, false},
        {"stopped mid-write, then killed", StopAt::mid_write, true},
        {"killed between its write and its rename", StopAt::before_rename, true},
    };
    for (const Case &c : cases) {
        const std::string before = read_file(kListFile);
        const pid_t stopped = start([&] {
            g_stop_at = c.where;
            rename_call(stored_calls().at(0).id, "stopped saver");
            _exit(call_log_save() == CALL_LOG_OK ? 0 : 9);
        });
        int status = 0;
        ASSERT_EQ(waitpid(stopped, &status, WUNTRACED), stopped) << c.label;
        ASSERT_TRUE(WIFSTOPPED(status)) << c.label << ": status " << status;

        // The list goes on while the saver sits between its copy and its rename.
        const pid_t rec = start([] { recorder(100); });
        EXPECT_EQ(exit_status(rec), 0) << c.label;
        EXPECT_EQ(read_file(kListFile), before) << c.label << ": the file changed before the rename";
        ASSERT_EQ(call_log_load(), CALL_LOG_OK) << c.label;

        if (c.kill_it) {
            ASSERT_EQ(kill(stopped, SIGKILL), 0);
            EXPECT_EQ(exit_status(stopped), 100 + SIGKILL) << c.label;
            EXPECT_EQ(read_file(kListFile), before) << c.label;
        } else {
            ASSERT_EQ(kill(stopped, SIGCONT), 0);
            EXPECT_EQ(exit_status(stopped), 0) << c.label;
            EXPECT_EQ(name_in_file(stored_calls().at(0).id), "stopped saver") << c.label;
        }
        // No lock is left behind: the next save goes through and is whole.
        fill_list(3, 1900000000);
        ASSERT_EQ(call_log_save(), CALL_LOG_OK) << c.label;
        expect_complete_file(stored_calls().size(), c.label);
        EXPECT_FALSE(file_exists(kTemporaryFile)) << c.label;
        if (HasFailure()) return;
    }
}

}  // namespace
