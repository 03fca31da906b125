// A system-call seam (common/syscalls.h) whose calls are counted by kind and
// that fails the N-th call of a kind with a chosen errno, every other call
// going to the real one. Looping N upward until an operation no longer
// reaches the N-th call runs every failure branch of that kind.
//
//   calllog::test::FaultySyscalls sys;
//   sys.fail<&calllog::Syscalls::read>(2, EIO);   // the second read fails
//   run(sys.table());
//   EXPECT_GE(sys.calls<&calllog::Syscalls::read>(), 2);
//
// The counts are process-wide, one per kind: one FaultySyscalls at a time.
#pragma once

#include <cerrno>
#include <type_traits>

#include "common/syscalls.h"

namespace calllog::test {

struct SyscallFault {
    int nth = 0;    // 1-based number of the call that fails; 0: none
    int error = 0;  // its errno
    int calls = 0;  // calls of the kind so far
};

template <auto Member>
struct FaultingCall;

template <typename R, typename... A, R (*Syscalls::*Member)(A...)>
struct FaultingCall<Member> {
    static inline SyscallFault fault;
    static R call(A... args) {
        if (++fault.calls == fault.nth) {
            errno = fault.error;
            if constexpr (std::is_pointer_v<R>) {
                return reinterpret_cast<R>(-1);  // shmat's failure
            } else {
                return static_cast<R>(-1);
            }
        }
        return (kSystemCalls.*Member)(args...);
    }
};

class FaultySyscalls {
public:
    FaultySyscalls() {
        wrap<&Syscalls::open, &Syscalls::openat, &Syscalls::read, &Syscalls::pread, &Syscalls::write, &Syscalls::lseek,
             &Syscalls::fstat, &Syscalls::lstat, &Syscalls::fsync, &Syscalls::fchmod, &Syscalls::fcntl,
             &Syscalls::fcntl_lock, &Syscalls::flock, &Syscalls::close, &Syscalls::rename, &Syscalls::unlink,
             &Syscalls::mkdir, &Syscalls::access, &Syscalls::semget, &Syscalls::semop, &Syscalls::semtimedop,
             &Syscalls::semctl, &Syscalls::shmget, &Syscalls::shmat, &Syscalls::shmdt, &Syscalls::shmctl,
             &Syscalls::madvise, &Syscalls::getpid, &Syscalls::futex, &Syscalls::futex_time32, &Syscalls::socket,
             &Syscalls::connect, &Syscalls::send, &Syscalls::recv, &Syscalls::poll, &Syscalls::setsockopt,
             &Syscalls::getsockopt>();
    }
    FaultySyscalls(const FaultySyscalls &) = delete;
    FaultySyscalls &operator=(const FaultySyscalls &) = delete;

    // From now on the nth call of the kind fails with error (and the count
    // starts again at 0); nth 0 fails none.
    template <auto Member>
    void fail(int nth, int error) {
        FaultingCall<Member>::fault = {nth, error, 0};
    }
    // Calls of the kind since the last fail<>() of it (or the start).
    template <auto Member>
    int calls() const {
        return FaultingCall<Member>::fault.calls;
    }
    const Syscalls &table() const { return table_; }

private:
    template <auto... Members>
    void wrap() {
        // Every entry of the seam, so that a new one cannot go uncounted.
        static_assert(sizeof...(Members) * sizeof(void (*)()) == sizeof(Syscalls),
                      "an entry of Syscalls is not wrapped");
        ((table_.*Members = &FaultingCall<Members>::call, FaultingCall<Members>::fault = {}), ...);
    }

    Syscalls table_ = kSystemCalls;
};

}  // namespace calllog::test
