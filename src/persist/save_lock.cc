// The save lock over the guard set; see save_lock.h and lock/guard_set.h.
#include "persist/save_lock.h"

#include <cerrno>

#include "lock/guard_set.h"
#include "lock/token_file.h"

namespace calllog::persist {
namespace {

int guard_set_of_token(const Syscalls &sys) {
    TokenKeys keys;
    if (!token_keys(sys, kTokenName, keys)) return -1;
    return get_guard_set(sys, keys.guard);
}

}  // namespace

bool SemaphoreSaveLock::open(Use &use) {
    use.handle = guard_set_of_token(sys_);
    return use.handle >= 0;
}

bool SemaphoreSaveLock::try_take(Use &use) {
    use.held = take_guard(sys_, use.handle, Guard::save, false) == 0;
    return use.held;
}

bool SemaphoreSaveLock::take(Use &use) {
    use.held = take_guard(sys_, use.handle, Guard::save, true) == 0;
    return use.held;
}

// Not a take and a release: waiters that took it one after the other only
// to see it free would hand it on among themselves and keep every save
// that tries to take it for real out.
bool SemaphoreSaveLock::wait_until_free(Use &use) { return wait_until_guard_free(sys_, use.handle, Guard::save) == 0; }

bool SemaphoreSaveLock::take_until(Use &use, const timespec &deadline) {
    use.held = take_guard_until(sys_, use.handle, Guard::save, deadline) == 0;
    return use.held;
}

bool SemaphoreSaveLock::wait_until_free_until(Use &use, const timespec &deadline) {
    return wait_until_guard_free_until(sys_, use.handle, Guard::save, deadline) == 0;
}

void SemaphoreSaveLock::release(Use &use) {
    if (use.held) release_guard(sys_, use.handle, Guard::save);
    use.held = false;
}

// The set stays; only this save's use of it ends.
void SemaphoreSaveLock::close(Use &use) {
    release(use);
    use.handle = -1;
}

// A question only: it never makes the token file or the set, so a process
// of another user that asks leaves nothing that root's saves would have to
// refuse. No set (or no token file) means no save holds it: every save makes
// them before it takes the lock.
pid_t SemaphoreSaveLock::holder() {
    TokenKeys keys;
    const int set =
        token_keys(sys_, kTokenName, keys, TokenLookup::existing_only) ? find_guard_set(sys_, keys.guard) : -1;
    if (set < 0) return errno == ENOENT ? 0 : -1;
    return guard_holder(sys_, set, Guard::save);
}

}  // namespace calllog::persist
