// The list lock of a segment that only this process uses (one in ordinary
// memory): a mutex held from a thread's outermost acquisition to its
// outermost release, nesting in the holding thread, and every outermost
// acquisition counted. The core operations run on such a segment exactly as
// on the shared one: tests, fuzzers and benchmarks hand them this lock.
#pragma once

#include <calllog.h>

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>

#include "lock/acquisition_count.h"
#include "lock/list_lock.h"

namespace calllog {

class PrivateLock final : public ListLock {
public:
    PrivateLock() = default;
    ~PrivateLock() = default;
    PrivateLock(const PrivateLock &) = delete;
    PrivateLock &operator=(const PrivateLock &) = delete;
    PrivateLock(PrivateLock &&) = delete;
    PrivateLock &operator=(PrivateLock &&) = delete;

    int lock() override {
        if (held()) return nest();
        mutex_.lock();
        take();
        return 0;
    }
    int trylock() override {
        if (held()) return nest() == 0 ? CALL_LOG_OK : CALL_LOG_ERR_BUSY;
        if (!mutex_.try_lock()) return CALL_LOG_ERR_BUSY;
        take();
        return CALL_LOG_OK;
    }
    int lock_until(const timespec &deadline) override {
        if (held()) return nest();
        // steady_clock is CLOCK_MONOTONIC on Linux.
        const std::chrono::steady_clock::time_point until{std::chrono::seconds(deadline.tv_sec) +
                                                          std::chrono::nanoseconds(deadline.tv_nsec)};
        if (!mutex_.try_lock_until(until)) {
            errno = ETIMEDOUT;
            return -1;
        }
        take();
        return 0;
    }
    void unlock() override {
        if (!held()) return;
        if (depth_ > 0) {
            --depth_;
            return;
        }
        holder_.store(std::thread::id(), std::memory_order_relaxed);
        mutex_.unlock();
    }
    bool held() const override { return holder_.load(std::memory_order_relaxed) == std::this_thread::get_id(); }
    int depth() const override { return depth_; }
    pid_t holder() const override {
        return holder_.load(std::memory_order_relaxed) == std::thread::id() ? 0 : ::getpid();
    }
    std::uint64_t acquisitions() const override { return acquisitions_.read(); }
    bool untouched_since(std::uint64_t since) const override { return acquisitions_.unchanged_since(since); }

private:
    int nest() {
        if (depth_ >= kMaxHolds - 1) return -1;
        ++depth_;
        return 0;
    }
    void take() {
        holder_.store(std::this_thread::get_id(), std::memory_order_relaxed);
        depth_ = 0;
        acquisitions_.count();
    }

    std::timed_mutex mutex_;
    std::atomic<std::thread::id> holder_{};
    int depth_ = 0;  // touched only by the holding thread
    AcquisitionCount acquisitions_;
};

}  // namespace calllog
