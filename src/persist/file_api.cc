// The exported save, load and switch of the active flag, bound to the
// attached segment and the list file in the flash store.
//
// Lock rule: the list lock is held only to copy, and a save not even for
// that. A save holds it to stamp the save times, then copies the header and
// the 400 slots without it and keeps the copy when nobody took the lock
// meanwhile (list_lock::untouched_since); otherwise it copies again, and
// after a few such tries under the lock. It renders, writes, syncs and
// renames the copy without the list lock, under the save lock (save_lock.h).
// A caller that holds the list lock gets its copy made under that hold.
// A load reads the file and builds the new list in a segment of its own
// without it (the save's rename means it always reads a whole file), and
// holds it only to copy the header and to put the new list in place. call_log_set_active holds it to change the flag,
// then saves.
#include <calllog.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>

#include "common/export.h"
#include "list/ring.h"
#include "lock/attachment.h"
#include "lock/list_lock.h"
#include "lock/list_lock_hold.h"
#include "persist/call_selection.h"
#include "persist/file_replace.h"
#include "persist/list_document.h"
#include "persist/list_load.h"
#include "persist/list_save.h"
#include "persist/save_lock.h"

#if defined(__SANITIZE_THREAD__)
#define CALLLOG_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define CALLLOG_THREAD_SANITIZER 1
#endif
#endif
#if CALLLOG_THREAD_SANITIZER
// ThreadSanitizer's runtime annotations.
extern "C" void AnnotateIgnoreReadsBegin(const char *file, int line);
extern "C" void AnnotateIgnoreReadsEnd(const char *file, int line);
#endif

namespace calllog::persist {
namespace {

int64_t now_seconds() { return static_cast<int64_t>(std::time(nullptr)); }

// Copies without the lock before a save copies under it. A try is lost only
// when somebody took the lock during its copy of about 6 µs: a recorder
// inserting a call every millisecond costs one try in a hundred or so.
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

// Copies the list and writes the copy out without the list lock, holding
// the save lock (save_lock.h) from the hold that the copy is kept for until
// the file is in place: saves then reach the file in the order of their
// copies. Each try stamps the save times under the list lock and copies the
// list after letting go of it; the copy is kept when nobody took the lock
// meanwhile (list_lock::untouched_since). A lost try lets go of the save
// lock before it waits for the list lock again. The last try, and a caller
// that holds the list lock, copy under it. The copy's memory is touched
// before the list lock is taken (and the lock maps the segment's pages
// before a process's first hold), so a copy under it costs no page faults.
// Takes both locks.
int save_list(call_log_shm &shm) {
    const std::unique_ptr<call_log_shm> copy = new_segment();
    if (!copy) return CALL_LOG_ERR_XML;  // no memory for the document either
    SaveLock save_lock;
    if (!save_lock.open()) return CALL_LOG_ERR_FILE;
    // A caller that holds the list lock cannot let go of it, so it waits
    // for the save lock inside it; every other save waits outside it.
    const bool list_lock_held_before = list_lock::held();
    for (int tries = 1;;) {
        bool taken = false;
        bool copied = false;
        std::uint64_t since = 0;
        {
            ListLockHold lock;
            if (!lock) return CALL_LOG_ERR_FAIL;
            // A header this library never writes says nothing about the
            // calls: the file keeps the last list that was whole rather than
            // an empty one.
            if (!ring::header_in_bounds(shm.header)) return CALL_LOG_ERR_FAIL;
            taken = list_lock_held_before ? save_lock.take() : save_lock.try_take();
            if (!taken && errno != EWOULDBLOCK) return CALL_LOG_ERR_FILE;
            if (taken) {
                mark_saved(shm.header, now_seconds());
                copied = list_lock_held_before || tries == kUnlockedCopies;
                if (copied) std::memcpy(copy.get(), &shm, sizeof shm);
                since = list_lock::acquisitions();
            }
        }
        if (copied) break;
        if (taken) {
            copy_while_unlocked(*copy, shm);
            if (list_lock::untouched_since(since)) break;
            save_lock.release();  // never wait for the list lock holding it
            ++tries;
            continue;
        }
        // Another save is under way: wait for its end outside the list lock.
        if (!save_lock.wait_until_free()) return CALL_LOG_ERR_FILE;
    }
    return save_snapshot(*copy, kListFilePaths);
}

// Reads the file and builds its list outside the lock, from a copy of the
// header taken under it, and puts it in place under it. A build that handed
// out ids from a nextid that has moved on since (a file without nextid,
// beside a recorder) gets them again from the nextid as it is then, under
// the lock: a walk over the ids it handed out, not a build. Takes the lock.
int load_list(call_log_shm &shm) {
    call_log_header current;
    {
        ListLockHold lock;
        if (!lock) return CALL_LOG_ERR_FAIL;
        current = shm.header;
    }
    BuiltList built;
    bool is_list = false;
    const int read = build_list_file(kListFilePaths.file, current, built, nullptr, is_list);
    if (read != CALL_LOG_OK) return read;  // the list is untouched

    ListLockHold lock;
    if (!lock) return CALL_LOG_ERR_FAIL;
    if (!ring::header_in_bounds(shm.header)) return CALL_LOG_ERR_FAIL;  // the ring cannot be replaced
    if (is_list) {
        int placed = put_in_place(shm, built);
        if (placed == CALL_LOG_ERR_BUSY) {
            hand_out_ids_again(built, shm.header.nextid);
            placed = put_in_place(shm, built);
        }
        if (placed != CALL_LOG_OK) return placed;
    }
    ++shm.header.change_count;
    return CALL_LOG_OK;
}

}  // namespace
}  // namespace calllog::persist

using calllog::attached_segment;
using calllog::ListLockHold;
namespace persist = calllog::persist;

extern "C" {

CALL_LOG_API int call_log_save(void) {
    call_log_shm *shm = attached_segment();
    if (shm == nullptr) return CALL_LOG_ERR_FAIL;
    return persist::save_list(*shm);
}

CALL_LOG_API int call_log_load(void) {
    call_log_shm *shm = attached_segment();
    if (shm == nullptr) return CALL_LOG_ERR_FAIL;
    return persist::load_list(*shm);
}

CALL_LOG_API int call_log_set_active(int active) {
    call_log_shm *shm = attached_segment();
    if (shm == nullptr) return CALL_LOG_ERR_FAIL;
    {
        ListLockHold lock;
        if (!lock) return CALL_LOG_ERR_FAIL;  // the flag stays as it was
        calllog::store_shared(shm->header.active,
                              static_cast<uint8_t>((shm->header.active & ~1u) | (static_cast<unsigned>(active) & 1u)));
    }
    // The save copies the list after the flag changed, so the file holds it.
    return persist::save_list(*shm);
}

}  // extern "C"
