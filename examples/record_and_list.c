/* Records one call and lists today's calls, newest first. */
#include <calllog.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

/* The start of today as the library counts it: now less the local time of
 * day. The walk's callback gets no user data, so it is kept here. */
static int64_t start_of_today;

/* Columns a UTF-8 text takes: one a character (the list keeps names as
 * UTF-8, so a byte count would pad "Müller" one column short). */
static int columns(const char *text) {
    int n = 0;
    for (; *text != '\0'; ++text) n += ((unsigned char)*text & 0xC0) != 0x80;
    return n;
}

static void print_padded(const char *text, int width) {
    const int used = columns(text);
    printf("%s%*s", text, used < width ? width - used : 0, "");
}

static int print_call(const call_log_entry *call) {
    if (call == NULL) return 0;                /* the walk has ended */
    if (call->date < start_of_today) return 0; /* an earlier day */
    printf("%u  ", (unsigned)call->id);
    print_padded(call->number, 17);
    print_padded(call->name, 21);
    printf("%s\n", call->city);
    return 0;
}

int main(void) {
    call_log_entry call;
    const time_t now = time(NULL);
    const struct tm *local = localtime(&now); /* NOLINT(concurrency-mt-unsafe): one thread */
    int rc;

    start_of_today = (int64_t)now - (3600 * local->tm_hour + 60 * local->tm_min + local->tm_sec);

    memset(&call, 0, sizeof call);
    call.date = (int64_t)now;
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
