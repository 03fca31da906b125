/* One process through the library's main paths, for targets that run only
 * under an emulator (and on every other build as a test): records calls with
 * an ISO-8859-1 name and dates after 2038 and after 2106, walks them, counts
 * today's, saves, clears, loads and compares. Its clock stands after 2038,
 * so a target whose time() or local time still has 32 bits fails here.
 * Loads the library: run it in the sandbox (tests/sandbox/run-sandboxed),
 * under qemu-user for a foreign target. Prints "smoke: ok" and exits 0 when
 * everything holds, else names each failed check and exits 1. */
#define _POSIX_C_SOURCE 200809L /* setenv, tzset */

#include <calllog.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* 2040-06-15 10:00:00 UTC, 12:00 in the zone set below. */
#define SMOKE_NOW ((int64_t)2223367200)
#define SMOKE_TODAY_START (SMOKE_NOW - 12 * 3600)
/* 2106-03-01, past what 32 unsigned bits hold. */
#define SMOKE_FAR_FUTURE ((int64_t)4296877200)

/* The clock of this program and of the library in it: the library's calls
 * to time() resolve to this definition. With 64-bit time on a 32-bit target
 * the C library's header gives this declaration the name the library calls
 * (__time64), so the same definition serves every target. */
time_t time(time_t *result) {
    if (result != NULL) *result = (time_t)SMOKE_NOW;
    return (time_t)SMOKE_NOW;
}

static int failures;

static void check(int ok, const char *what) {
    if (!ok) {
        printf("FAIL: %s\n", what);
        ++failures;
    }
}

static call_log_entry make_call(int64_t date, uint8_t port, uint32_t calltype, const char *number, const char *name,
                                const char *path) {
    call_log_entry call;
    memset(&call, 0, sizeof call);
    call.date = date;
    call.port = port;
    call.calltype = calltype;
    call.duration = 61;
    call.msn_type = 2;
    strcpy(call.number, number);
    strcpy(call.name, name);
    strcpy(call.msn, "4930111");
    strcpy(call.path, path);
    return call;
}

/* The walk's calls, newest first. */
static call_log_entry walked[8];
static int walked_count;
static int walk_ended;

static int collect(const call_log_entry *call) {
    if (call == NULL) {
        ++walk_ended;
    } else if (walked_count < 8) {
        walked[walked_count++] = *call;
    }
    return 0;
}

static char *read_list_file(void) {
    static char text[16384];
    size_t length;
    FILE *file = fopen("/var/flash/fx_cg", "rb");
    if (file == NULL) return NULL;
    length = fread(text, 1, sizeof text - 1, file);
    fclose(file);
    text[length] = '\0';
    return text;
}

int main(void) {
    /* Oldest first: yesterday's last second, today's first, a call ten
     * minutes ago with a Latin-1 name, and one far in the future. */
    call_log_entry calls[4];
    call_log_entry stored[4];
    int32_t other = -1, path = -1, port5 = -1, type3 = -1;
    const char *text;
    int i;

    if (getenv("CALLLOG_SANDBOXED") == NULL) {
        fprintf(stderr, "smoke: run me in the sandbox (tests/sandbox/run-sandboxed)\n");
        return 2;
    }
    /* Central European time, given as a rule: no zone files needed. */
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
    setenv("CPEENV_COUNTRY_ISO", "DE", 1);

    calls[0] = make_call(SMOKE_TODAY_START - 1, 40, 1, "0221 9876543", "Anna", "/var/media/tam/rec.40.001");
    calls[1] = make_call(SMOKE_TODAY_START, 5, 2, "089 5551234", "Bernd", "");
    calls[2] = make_call(SMOKE_NOW - 600, 2, 1, "030 1234567", "J\xfcrgen M\xfcller", "");
    calls[3] = make_call(SMOKE_FAR_FUTURE, 41, 3, "040 7654321", "Carla", "/var/media/tam/rec.41.001");
    for (i = 0; i < 4; ++i) check(call_log_create_new_entry(&calls[i]) == CALL_LOG_OK, "record a call");
    check(call_log_get_entry_by_id(calls[2].id, &stored[2]) == CALL_LOG_OK, "read back by id");
    check(strcmp(stored[2].name, "J\xc3\xbcrgen M\xc3\xbcller") == 0, "the Latin-1 name is stored as UTF-8");
    check(strcmp(stored[2].city, "Berlin") == 0, "the phone book gives 030 its city");

    call_log_iterate_entries(collect, 1 | 2 | 4);
    check(walk_ended == 1 && walked_count == 4, "the walk hands over four calls and ends once");
    for (i = 0; i < walked_count && i < 4; ++i) {
        check(walked[i].date == calls[3 - i].date && walked[i].id == calls[3 - i].id, "the walk goes newest first");
    }

    call_log_get_calls_today(1 | 2 | 4, &other, &path, &port5, &type3);
    check(other == 1, "today: one call on an ordinary port");
    check(path == 1, "today: one recording (the future one counts)");
    check(port5 == 1, "today: one call on port 5, at the first second of the day");
    check(type3 == 1, "today: one call of calltype 3");

    check(call_log_save() == CALL_LOG_OK, "save");
    check(call_log_get_lastsave() == SMOKE_NOW, "the save time is the clock's, after 2038");
    check(call_log_get_firstsave() == SMOKE_NOW, "the first save sets firstsave");
    text = read_list_file();
    check(text != NULL && strstr(text, "lastsave=\"2223367200\"") != NULL, "the file keeps the save time");
    check(text != NULL && strstr(text, "<date>4296877200</date>") != NULL, "the file keeps a date after 2106");

    for (i = 0; i < 4; ++i) check(call_log_get_entry_by_pos((uint32_t)i, &stored[i]) == CALL_LOG_OK, "copy a slot");
    check(call_log_clear() == CALL_LOG_OK && call_log_get_entry_by_pos_fast(0) == NULL, "clear");
    check(call_log_load() == CALL_LOG_OK, "load");
    for (i = 0; i < 4; ++i) {
        call_log_entry loaded;
        check(call_log_get_entry_by_pos((uint32_t)i, &loaded) == CALL_LOG_OK &&
                  memcmp(&loaded, &stored[i], sizeof loaded) == 0,
              "the loaded call is the saved one, byte for byte");
    }
    check(call_log_get_lastsave() == SMOKE_NOW && call_log_get_firstsave() == SMOKE_NOW,
          "the load restores both save times");

    if (failures != 0) return 1;
    printf("smoke: ok\n");
    return 0;
}
