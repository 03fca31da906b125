// The library's one lock: semaphore 0 of the set g_attachment.sem_id, taken
// with SEM_UNDO so that the kernel frees it when a holder dies, plus a
// process-local gate that keeps the threads of one process apart.
//
// The lock belongs to a thread. The holding thread nests without any system
// call: only its outermost acquisition and release reach the kernel.
#pragma once

#include <calllog.h>

#include <cstdint>

namespace calllog::list_lock {

// How often one thread may hold the lock at once (depth() up to
// kMaxHolds - 1). Real nesting is a few levels (a load clears and inserts
// under the caller's lock); the limit only stops a runaway caller before the
// count overflows, and an acquisition past it is refused, never counted.
inline constexpr int kMaxHolds = 1024;

// 0 when the calling thread holds the lock on return (once more), -1 when the
// semaphore cannot be operated or the thread holds it kMaxHolds times already.
// Waits for other threads and processes.
int lock();
// CALL_LOG_OK, or CALL_LOG_ERR_BUSY when another thread or process holds the
// lock, the semaphore cannot be operated, or the thread holds it kMaxHolds
// times already. Never waits.
int trylock();
// Releases one level; does nothing in a thread that does not hold the lock.
void unlock();
// Whether the calling thread holds the lock.
bool held();
// How often the holding thread has taken the lock again while holding it.
int depth();

// A reader that copies the list without holding the lock asks whether any
// thread or process took the lock meanwhile: if none did, nobody wrote the
// list (every writer holds the lock) and the copy is whole.
//
//   const std::uint64_t since = list_lock::acquisitions();   // while holding the lock
//   ... release, copy ...
//   if (list_lock::untouched_since(since)) ... the copy is the list as released
//
// Outermost acquisitions made by the threads of this process so far.
std::uint64_t acquisitions();
// Whether no thread of this process has taken the lock since acquisitions()
// answered `since`, and no other process has operated on the semaphore since
// this process last did. false when that cannot be told (the set is gone).
bool untouched_since(std::uint64_t since);

// Called once by the load-time constructor, before the first lock():
// installs the fork handler and asks how many CPUs are online (a waiter
// spins only when there are several), so that no wait pays for reading it.
void prepare();

}  // namespace calllog::list_lock
