/* Records one call and lists today's calls, newest first. */
#include <calllog.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

static int print_call(const call_log_entry *call) {
    if (call == NULL) return 0; /* the walk has ended */
    printf("%u  %-16s %-20s %s\n", (unsigned)call->id, call->number, call->name, call->city);
    return 0;
}

int main(void) {
    call_log_entry call;
    int rc;

    memset(&call, 0, sizeof call);
    call.date = (int64_t)time(NULL);
    call.calltype = 1; /* selected by mask bit 1 */
    call.port = 2;
    strcpy(call.number, "0221 1234567");
    strcpy(call.name, "M\xfcller"); /* ISO-8859-1: stored as UTF-8 */

    rc = call_log_create_new_entry(&call);
    if (rc != CALL_LOG_OK) {
        (void)fprintf(stderr, "cannot record the call: %d\n", rc);
        return 1;
    }
    printf("recorded call %u\n", (unsigned)call.id);

    call_log_iterate_entries(print_call, 1 | 2 | 4);
    return call_log_save() == CALL_LOG_OK ? 0 : 1;
}
