// The wake for a change with each side stopped at each of its steps. A
// waiter and a writer run in two threads on a segment in ordinary memory,
// through every interleaving of their steps: the test build of the core
// calls notice_step_hook between any two steps whose order matters, and the
// seam's futex call is a step of its own. Then a second writer changes the
// count once more, and the waiter must return after each change.
//
// The seam's sleep has no look-again: it lasts until a wake, or until the
// test's own bound, and a sleep that reaches the bound is a missed wake.
#include <gtest/gtest.h>

#include <calllog.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/syscalls.h"
#include "lock/change_notice.h"
#include "lock/private_lock.h"
#include "segment_support.h"

namespace calllog::test {
namespace {

// How long one sleep of the waiter may last before the test counts the wake
// as missed: far beyond any wake that was sent.
constexpr int kSleepBoundSeconds = 2;

enum Party { kWaiter = 0, kWriter = 1, kParties = 2, kNobody = -1 };

// Which party the calling thread is (kNobody: runs without stopping).
thread_local int t_party = kNobody;

// Stops each party at each of its steps until the test lets it take one
// more; once released, nobody stops any more.
class Steps {
public:
    // At a step of the calling thread's party; before_sleep: the step is the
    // futex sleep, after which the party cannot be told to stop again (it
    // may be asleep in the kernel).
    void at_step(bool before_sleep) {
        // cppcheck-suppress knownConditionTrueFalse ; each party's thread sets t_party first
        if (t_party == kNobody) return;
        std::unique_lock<std::mutex> hold(mutex_);
        if (released_) return;
        State &s = mine();
        s.where = Where::stopped;
        s.before_sleep = before_sleep;
        changed_.notify_all();
        changed_.wait(hold, [&] { return released_ || s.go > 0; });
        if (s.go > 0) --s.go;
        s.where = before_sleep ? Where::gone : Where::running;
        changed_.notify_all();
    }
    void finished() {
        // cppcheck-suppress knownConditionTrueFalse ; each party's thread sets t_party first
        if (t_party == kNobody) return;
        const std::lock_guard<std::mutex> hold(mutex_);
        mine().where = Where::gone;
        changed_.notify_all();
    }
    // Waits until party stops at a step or can no longer stop; true when it stopped.
    bool stopped(int party) {
        std::unique_lock<std::mutex> hold(mutex_);
        changed_.wait(hold, [&] { return state_[party].where != Where::running; });
        return state_[party].where == Where::stopped;
    }
    // Lets party take its next step (the caller saw it stopped), and waits
    // until it has left the step it stood at.
    void advance(int party) {
        std::unique_lock<std::mutex> hold(mutex_);
        ++state_[party].go;
        changed_.notify_all();
        changed_.wait(hold, [&] { return state_[party].go == 0; });
    }
    bool before_sleep(int party) {
        const std::lock_guard<std::mutex> hold(mutex_);
        return state_[party].before_sleep;
    }
    void release() {
        const std::lock_guard<std::mutex> hold(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    void reset() {
        const std::lock_guard<std::mutex> hold(mutex_);
        released_ = false;
        for (State &s : state_) s = State{};
    }

private:
    enum class Where { running, stopped, gone };
    struct State {
        Where where = Where::running;
        bool before_sleep = false;
        int go = 0;
    };
    // The calling thread's party; only a party's own thread asks.
    State &mine() {
        // cppcheck-suppress knownConditionTrueFalse ; each party's thread sets t_party first
        return state_[t_party == kWriter ? kWriter : kWaiter];
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    bool released_ = false;
    State state_[kParties];
};

Steps g_steps;
std::atomic<bool> g_missed{false};

long futex_step(std::uint32_t *word, int operation, std::uint32_t value, const timespec *timeout) {
    const bool sleep = (operation & FUTEX_CMD_MASK) == FUTEX_WAIT;
    g_steps.at_step(sleep);
    if (!sleep) return kSystemCalls.futex(word, operation, value, timeout);
    const timespec bound{kSleepBoundSeconds, 0};
    const long rc = kSystemCalls.futex(word, operation, value, &bound);
    if (rc != 0 && errno == ETIMEDOUT) g_missed = true;
    return rc;
}

Syscalls stepping_syscalls() {
    Syscalls sys = kSystemCalls;
    sys.futex = futex_step;
    return sys;
}
const Syscalls kStepping = stepping_syscalls();

}  // namespace
}  // namespace calllog::test

void calllog::notice_step_hook() { calllog::test::g_steps.at_step(false); }

namespace calllog::test {
namespace {

void raise_count(call_log_header &header) { store_shared(header.change_count, header.change_count + 1); }

struct Case {
    const char *name;
    // The writer raised the count before the waiter began, so the waiter
    // waits for the second writer's change only; otherwise it begins first
    // and waits for both.
    bool raised_before;
    // A waiter that gave up left the hint behind.
    bool stale_hint;
};

struct Interleaving {
    std::vector<int> choices;  // at each step where both could go, who went
    std::string trace;         // who took each step: w, s (the waiter's sleep), r
    bool missed = false;
    bool all_ok = true;
    std::uint32_t last = 0;
    std::uint32_t target = 0;
};

// One interleaving: where both parties stand at a step, the first choices
// come from prefix, the rest let the waiter go first.
Interleaving run_interleaving(const Case &c, const std::vector<int> &prefix) {
    const auto shm = fresh_segment();
    call_log_header &header = shm->header;
    store_shared(header.change_count, std::uint32_t{41});
    const PrivateLock lock;
    const ChangeNotice notice(kStepping);
    if (c.stale_hint) {
        std::uint32_t count = 0;
        EXPECT_EQ(wait_for_change(shm.get(), lock, kSystemCalls, header.change_count, 1, &count), CALL_LOG_ERR_BUSY);
    }
    if (c.raised_before) raise_count(header);
    Interleaving run;
    run.target = 43;
    g_missed = false;
    g_steps.reset();

    std::thread waiter([&] {
        t_party = kWaiter;
        std::uint32_t seen = c.raised_before ? 42 : 41;
        while (seen != run.target) {
            std::uint32_t count = 0;
            if (wait_for_change(shm.get(), lock, kStepping, seen, -1, &count) != CALL_LOG_OK) run.all_ok = false;
            seen = count;
        }
        run.last = seen;
        g_steps.finished();
    });
    std::thread writer([&] {
        t_party = kWriter;
        if (!c.raised_before) {
            g_steps.at_step(false);
            raise_count(header);
        }
        notice.wake(header);
        g_steps.finished();
    });
    for (std::size_t decision = 0;;) {
        const bool waiter_can = g_steps.stopped(kWaiter);
        const bool writer_can = g_steps.stopped(kWriter);
        if (!waiter_can && !writer_can) break;
        int party = waiter_can ? kWaiter : kWriter;
        if (waiter_can && writer_can) {
            party = decision < prefix.size() ? prefix[decision] : kWaiter;
            run.choices.push_back(party);
            ++decision;
        }
        run.trace += party == kWriter ? 'r' : g_steps.before_sleep(kWaiter) ? 's' : 'w';
        g_steps.advance(party);
    }
    g_steps.release();
    writer.join();
    // The second writer, with nobody stopped any more.
    raise_count(header);
    notice.wake(header);
    waiter.join();
    run.missed = g_missed;
    return run;
}

const Case kCases[] = {
    {"waiter begins before the first change", false, false},
    {"waiter begins before the first change, a stale hint", false, true},
    {"waiter begins after the first change, before its wake", true, false},
    {"waiter begins after the first change, before its wake, a stale hint", true, true},
};

TEST(WakeSteps, TheWaiterReturnsAfterEveryChangeInEveryInterleaving) {
    for (const Case &c : kCases) {
        std::vector<std::vector<int>> to_run{{}};
        int runs = 0;
        while (!to_run.empty()) {
            const std::vector<int> prefix = to_run.back();
            to_run.pop_back();
            const Interleaving run = run_interleaving(c, prefix);
            ++runs;
            EXPECT_FALSE(run.missed) << c.name << ", steps " << run.trace << ": a wake was missed";
            EXPECT_TRUE(run.all_ok) << c.name << ", steps " << run.trace;
            EXPECT_EQ(run.last, run.target) << c.name << ", steps " << run.trace;
            for (std::size_t i = prefix.size(); i < run.choices.size(); ++i) {
                if (run.choices[i] != kWaiter) continue;
                std::vector<int> other(run.choices.begin(), run.choices.begin() + static_cast<std::ptrdiff_t>(i));
                other.push_back(kWriter);
                to_run.push_back(other);
            }
        }
        EXPECT_GT(runs, 1) << c.name << ": the steps were not interleaved";
    }
}

}  // namespace
}  // namespace calllog::test
