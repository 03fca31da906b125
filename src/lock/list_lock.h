// The library's one lock: semaphore 0 of the set g_attachment.sem_id, taken
// with SEM_UNDO so that the kernel frees it when a holder dies, plus a
// process-local gate that keeps the threads of one process apart.
//
// The lock belongs to a thread. The holding thread nests without any system
// call: only its outermost acquisition and release reach the kernel.
#pragma once

#include <calllog.h>

namespace calllog::list_lock {

// 0 when the calling thread holds the lock on return, -1 when the semaphore
// cannot be operated. Waits for other threads and processes.
int lock();
// CALL_LOG_OK, or CALL_LOG_ERR_BUSY when another thread or process holds the
// lock or the semaphore cannot be operated. Never waits.
int trylock();
// Releases one level; does nothing in a thread that does not hold the lock.
void unlock();
// Whether the calling thread holds the lock.
bool held();
// How often the holding thread has taken the lock again while holding it.
int depth();

// Called once by the load-time constructor, before the first lock().
void install_fork_handler();

}  // namespace calllog::list_lock
