/* Prints the header of the shared call list as this process finds it. */
#include <calllog.h>
#include <stdio.h>

/* Takes a next id of 0 as the sign that there is no list, and otherwise prints one getter's value
   a line. */
int main(void) {
    if (call_log_get_next_id() == 0) {
        fprintf(stderr, "no call list: this process cannot attach the shared segment\n");
        return 1;
    }
    printf("active        %d\n", call_log_get_active());
    /* Asked for again, not reused from the check; each line is a separate call, so the values need
       not belong to one moment. */
    printf("next id       %u\n", (unsigned)call_log_get_next_id());
    printf("change count  %u\n", (unsigned)call_log_get_change_count());
    printf("oldest slot   %u\n", (unsigned)call_log_get_oldest_index());
    printf("newest slot   %u\n", (unsigned)call_log_get_newest_index());
    printf("last save     %lld\n", (long long)call_log_get_lastsave());
    printf("first save    %lld\n", (long long)call_log_get_firstsave());
    printf("unknown name  %s\n", call_log_get_unknown_name());
    return 0;
}
