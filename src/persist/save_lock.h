// The save lock: an flock on the list lock's token file, held by one save
// from just before its copy of the list until its file is in place. It keeps
// the saves of every thread and process in the order of their copies, so
// the list file never goes back to an older list, and it keeps the fixed
// temporary file to one writer. The kernel frees it when its holder dies,
// and it adds no file: the token file exists wherever the list lock works.
//
// Lock rule against the list lock, so that the two never wait for each
// other in a cycle: a thread that holds the save lock never waits for the
// list lock, and a thread that holds the list lock takes the save lock
// without waiting, except a caller that held the list lock before its save
// began (it cannot let go of it); the save lock's holder needs the list
// lock no more, so that wait ends.
#pragma once

#include "common/fd.h"

namespace calllog::persist {

class SaveLock {
public:
    SaveLock() = default;
    SaveLock(const SaveLock &) = delete;
    SaveLock &operator=(const SaveLock &) = delete;
    ~SaveLock() { release(); }

    // Opens the token file, making it (and its directory) when it is
    // missing, as the list lock does. false with errno set.
    bool open();
    // Takes the lock without waiting: false with errno EWOULDBLOCK while
    // another save holds it, or another errno.
    bool try_take();
    // Takes the lock, waiting for a save under way. false with errno set.
    bool take();
    // Waits until no save holds the lock, and leaves it free. false with errno set.
    bool wait_until_free();
    // Releases the lock if held; the token file stays open.
    void release();

private:
    Fd token_;
    bool held_ = false;
};

}  // namespace calllog::persist
