/* A client as one built against the first library, whose names carried no
 * symbol version: it is linked against a stand-in of that library (the
 * same soname, no version script), so its references name no version, and
 * then run against the library of this tree. It records a call and reads it
 * back through names of the first interface. */
#include <calllog.h>

#include <stdio.h>
#include <string.h>

int main(void) {
    call_log_entry entry;
    call_log_entry back;
    memset(&entry, 0, sizeof entry);
    entry.date = 1700000000;
    strcpy(entry.number, "0301234567");
    if (call_log_clear() != CALL_LOG_OK) return 1;
    if (call_log_create_new_entry(&entry) != CALL_LOG_OK || entry.id == 0) return 2;
    if (call_log_get_entry_by_id(entry.id, &back) != CALL_LOG_OK) return 3;
    if (strcmp(back.number, "0301234567") != 0 || call_log_get_change_count() == 0) return 4;
    if (strcmp(msn_type_names[2], "SIP") != 0) return 5;
    printf("peer of 1.0: stored and read back call %u\n", (unsigned)entry.id);
    return 0;
}
