// The list lock with a bound in milliseconds; see list_lock_hold.h.
#include <calllog.h>

#include <cerrno>

#include "common/deadline.h"
#include "lock/list_lock_hold.h"

namespace calllog {

int lock_within(ListLock &lock, int timeout_ms) {
    if (timeout_ms < 0) return lock.lock() == 0 ? CALL_LOG_OK : CALL_LOG_ERR_FAIL;
    if (lock.lock_until(deadline_after_ms(timeout_ms)) == 0) return CALL_LOG_OK;
    return errno == ETIMEDOUT ? CALL_LOG_ERR_BUSY : CALL_LOG_ERR_FAIL;
}

}  // namespace calllog
