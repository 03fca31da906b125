// The save; see save.h.
#include "persist/save.h"

#include <calllog.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>

#include "common/thread_sanitizer.h"
#include "list/ring.h"
#include "lock/list_lock_hold.h"
#include "persist/list_document.h"
#include "persist/list_load.h"
#include "persist/list_save.h"

#if CALLLOG_THREAD_SANITIZER
// ThreadSanitizer's runtime annotations.
extern "C" void AnnotateIgnoreReadsBegin(const char *file, int line);
extern "C" void AnnotateIgnoreReadsEnd(const char *file, int line);
#endif

namespace calllog::persist {
namespace {

int64_t now_seconds() { return static_cast<int64_t>(std::time(nullptr)); }

// Copies without the lock before a save copies under it. A try is lost only
// when somebody took the lock during its copy, which is short beside the
// gaps between a recorder's inserts, so a later try almost always holds.
constexpr int kUnlockedCopies = 4;

// The copy of a list that a writer may be changing at the same time; the
// caller keeps it only when no writer took the lock meanwhile, so a torn
// copy is thrown away, never read. ThreadSanitizer is told to ignore its
// reads: they race with writers by design.
void copy_while_unlocked(call_log_shm &copy, const call_log_shm &shm) {
#if CALLLOG_THREAD_SANITIZER
    AnnotateIgnoreReadsBegin(__FILE__, __LINE__);
#endif
    std::memcpy(&copy, &shm, sizeof shm);
#if CALLLOG_THREAD_SANITIZER
    AnnotateIgnoreReadsEnd(__FILE__, __LINE__);
#endif
}

}  // namespace

// Holds the save lock from the hold that the copy is kept for until the file
// is in place: saves then reach the file in the order of their copies. The
// tries of the copy follow the lock rule in save.h; a lost try lets go of the
// save lock before it waits for the list lock again. The copy's memory is
// touched before the list lock is taken
// (and the lock maps the segment's pages before a process's first hold), so
// a copy under it costs no page faults.
int save_list(const ListStore &store, SaveLock &save_lock, const FilePaths &paths, const timespec *deadline) {
    call_log_shm *shm = store.shm;
    if (shm == nullptr) return CALL_LOG_ERR_FAIL;
    const std::unique_ptr<call_log_shm> copy = new_segment();
    if (!copy) return CALL_LOG_ERR_XML;  // no memory for the document either
    SaveLockUse saving(save_lock);
    // The save lock, not the list file: errno stays open's (EPERM for a set
    // or token file of another user), so the caller can tell the two apart.
    if (!saving.open()) return CALL_LOG_ERR_FAIL;
    // A caller that holds the list lock cannot let go of it, so it waits
    // for the save lock inside it; every other save waits outside it.
    const bool list_lock_held_before = store.lock.held();
    for (int tries = 1;;) {
        bool taken = false;
        bool copied = false;
        std::uint64_t since = 0;
        {
            ListLockHold lock(store.lock, deadline);
            if (!lock) return lock.timed_out() ? CALL_LOG_ERR_BUSY : CALL_LOG_ERR_FAIL;
            // A header this library never writes says nothing about the
            // calls: the file keeps the last list that was whole rather than
            // an empty one.
            if (!ring::header_in_bounds(shm->header)) return CALL_LOG_ERR_FAIL;
            taken = list_lock_held_before ? saving.take(deadline) : saving.try_take();
            if (!taken && errno == ETIMEDOUT) return CALL_LOG_ERR_BUSY;
            if (!taken && errno != EWOULDBLOCK) return CALL_LOG_ERR_FILE;
            if (taken) {
                mark_saved(shm->header, now_seconds(), lock.held());
                copied = list_lock_held_before || tries == kUnlockedCopies;
                if (copied) std::memcpy(copy.get(), shm, sizeof *shm);
                since = store.lock.acquisitions();
            }
        }
        if (copied) break;
        if (taken) {
            copy_while_unlocked(*copy, *shm);
            if (store.lock.untouched_since(since)) break;
            saving.release();  // never wait for the list lock holding it
            ++tries;
            continue;
        }
        // Another save is under way: wait for its end outside the list lock.
        if (!saving.wait_until_free(deadline)) return errno == ETIMEDOUT ? CALL_LOG_ERR_BUSY : CALL_LOG_ERR_FILE;
    }
    return save_snapshot(*copy, paths, store.sys);
}

int set_active(const ListStore &store, SaveLock &save_lock, const FilePaths &paths, int active,
               const timespec *deadline) {
    call_log_shm *shm = store.shm;
    if (shm == nullptr) return CALL_LOG_ERR_FAIL;
    {
        ListLockHold lock(store.lock, deadline);
        if (!lock) return lock.timed_out() ? CALL_LOG_ERR_BUSY : CALL_LOG_ERR_FAIL;  // the flag stays as it was
        store_shared(shm->header.active,
                     static_cast<uint8_t>((shm->header.active & ~1u) | (static_cast<unsigned>(active) & 1u)));
    }
    // The save copies the list after the flag changed, so the file holds it.
    return save_list(store, save_lock, paths, deadline);
}

}  // namespace calllog::persist
