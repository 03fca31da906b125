/* Stands in for the first library at link time only: the names the peer
 * uses, with no symbol version, under the soname libcalllog.so.1. Never run. */
#include <calllog.h>

const char *const msn_type_names[5] = {0, 0, 0, 0, 0};
int call_log_clear(void) { return CALL_LOG_ERR_FAIL; }
int call_log_create_new_entry(call_log_entry *entry) { return entry == 0 ? CALL_LOG_ERR_INVALID : CALL_LOG_ERR_FAIL; }
int call_log_get_entry_by_id(uint32_t id, call_log_entry *dst) {
    return id == 0 || dst == 0 ? CALL_LOG_ERR_INVALID : CALL_LOG_ERR_FAIL;
}
uint32_t call_log_get_change_count(void) { return 0; }
