/*
 * calllog.h - the device's shared list of telephone calls.
 *
 * Every process that links libcalllog sees one list of at most 400 calls,
 * kept in System V shared memory in date order and guarded by one
 * cross-process lock. The library saves the list as one XML document to
 * the flash store and loads it back, counts today's calls, converts
 * ISO-8859-1 names to UTF-8, and talks to the answering-machine service.
 *
 * Conventions
 *  1. Operations that can fail return a plain int: CALL_LOG_OK (0) or one of
 *     the CALL_LOG_ERR_* codes below. Each prototype lists the codes it can
 *     return. Accessors that return a value (an index, an id, a count, a time,
 *     a pointer) return 0 or NULL when the process has no segment attached.
 *  2. Every call tests, in this order, that a segment is attached
 *     (else CALL_LOG_ERR_FAIL), that its arguments are valid (else
 *     CALL_LOG_ERR_INVALID), and only then takes the lock. A refused call
 *     changes nothing.
 *  3. Records are always copied whole (624 bytes). Text fields are
 *     NUL-terminated UTF-8; a field handed in without a NUL inside its size
 *     is taken as cut at size - 1 bytes, and nothing beyond the record is read.
 *  4. The segment is attached when the library is loaded; there is no
 *     initialisation call. A process that cannot attach (no privilege to
 *     attach System V memory without permission bits, or no token file for
 *     the lock) runs on without a list and gets CALL_LOG_ERR_FAIL, 0 or NULL.
 *     So does a process that finds the token directory /var/tmp/csem, its
 *     token file, a semaphore set of the token file or the segment made by
 *     another user than root or its own, or open to other users: another
 *     user may have made it first to read, corrupt or hold up the list. The
 *     library leaves such an object as it is; an administrator removes it
 *     (`calllog status` names its owner). A token directory or file of the
 *     process's own that others may write to loses that permission.
 *  5. A call the list drops (the list is inactive, or the list is full and
 *     the call is older than its oldest call) is answered with CALL_LOG_OK;
 *     a new-id insert writes the id back only for a call it stored.
 *  6. The library prints nothing, logs nothing and never ends the process.
 *
 * Caveats
 *  - The lock is recursive and belongs to the thread that took it: nested
 *    call_log_lock/call_log_trylock calls in that thread each need their own
 *    call_log_unlock; other threads and processes wait (call_log_trylock
 *    answers CALL_LOG_ERR_BUSY). A thread that ends while it holds the lock
 *    keeps every other thread and process waiting, as a process that never
 *    unlocks would.
 *  - A process that dies holding the lock frees it (the kernel undoes its
 *    semaphore operation), and a change of the list it had half made is
 *    finished or undone by the next holder before that holder's lock call
 *    returns: every holder sees a whole list. Two changes cannot be made
 *    exact: a call_log_write_entry stopped while copying leaves that call in
 *    its slot with its id and some fields old, some new; an insert into a
 *    full list stopped after it reused the oldest call's slot leaves the
 *    list without that call and without the new one (not yet acknowledged).
 *    A load stopped halfway leaves the calls it had put in place. What a
 *    program does under its own hold of the lock between library calls is
 *    its own: the library cannot finish it.
 *  - The pointers of the _fast accessors lead into the shared segment and are
 *    unlocked views: another process may change, move or free the record at
 *    any moment. Hold call_log_lock while using them, or use the copying
 *    accessors. A program that changes a record through such a pointer holds
 *    the lock and calls call_log_increment_change_counter before it releases
 *    it: every change of the stored calls raises the change count, and the
 *    library relies on that to know the list's order between its operations.
 *  - After fork() the child does not hold the lock, whatever its parent held.
 *  - The attach when the library is loaded has no timeout: when it must make
 *    the lock's semaphore set while a stopped process holds the lock under
 *    which sets are made, the program's start waits until that process goes
 *    on or ends (an attach is made once and never tried again, so it cannot
 *    give up early). The timed calls (call_log_lock_timed, call_log_save_timed,
 *    call_log_set_active_timed) and call_log_trylock bound that wait too, when
 *    the set must be made anew later: a timed call waits only for the time
 *    that is left, call_log_trylock not at all.
 *  - Once loaded, the library stays loaded and attached until the process
 *    ends (dlclose does not unload it), so a process may exit while its
 *    threads are still inside the library or hold _fast pointers.
 *  - Removing the token file under /var/tmp/csem or the semaphore set while
 *    programs run splits them across two locks until they restart. Saves
 *    are kept in order by a second semaphore set of the same token file, so
 *    a token file made anew splits the savers too: two saves may then write
 *    the list file out of order.
 *  - Programs of an earlier version of the library kept their saves in
 *    order with an flock on the token file; this version uses the second
 *    semaphore set instead. While both run, during an upgrade, the saves of
 *    the old and the new programs are not ordered against each other (each
 *    file written is still whole), and the first programs of the two may
 *    make a new semaphore set without excluding each other; restart them
 *    all to end it.
 *  - A save holds the lock only to stamp the save times (and, rarely, for
 *    its copy of the list); its copy is always one state of the list. A
 *    load holds it
 *    only while it puts the new list in place; when another caller took the
 *    ids a file's calls were to get meanwhile, the load hands its new ids
 *    out again under the lock (near the largest id it builds the list
 *    again there). Both write, sync, rename and parse the file outside it. A thread that holds the lock
 * (call_log_lock) and saves gets its copy under that hold, waits inside it for a save of another thread or process that
 * is under way, and keeps the list locked meanwhile.
 *  - On a machine with more than one CPU, a process that finds the lock
 *    held tries again for up to 50 microseconds before it sleeps in the
 *    kernel.
 *  - call_log_load reads the list file with the library's own reader, not
 *    with Mini-XML, and leaves Mini-XML's error callback as the program set it.
 */
#ifndef CALLLOG_H
#define CALLLOG_H

#include <stddef.h>
#include <stdint.h>

#include <mxml.h>

/* Version of the library and of this header (also the package version). */
#define CALL_LOG_VERSION_MAJOR 1
#define CALL_LOG_VERSION_MINOR 1
#define CALL_LOG_VERSION_PATCH 0

#ifdef __cplusplus
extern "C" {
#endif

enum {
    CALL_LOG_OK = 0,            /* done */
    CALL_LOG_ERR_FAIL = 1,      /* no segment attached, the lock failed, or no document */
    CALL_LOG_ERR_NOT_FOUND = 2, /* no occupied slot has the given id */
    CALL_LOG_ERR_INVALID = 3,   /* null pointer, id 0, slot >= 400, date 0 */
    CALL_LOG_ERR_FILE = 4,      /* the list file cannot be opened or written */
    CALL_LOG_ERR_XML = 5,       /* the document cannot be turned into text */
    CALL_LOG_ERR_BUSY = 6       /* call_log_trylock: another holder has the lock */
};

#define CALL_LOG_MAX_ENTRIES 400
#define CALL_LOG_SHM_KEY 0x43414C4C

/* One call: 624 bytes; natural layout, offsets in the comments. */
typedef struct call_log_entry {
    uint32_t id;          /*   0: 0 marks a free slot */
    uint8_t port;         /*   4: device port of the call */
    char number[33];      /*   5: the other party's number */
    uint16_t chargeunits; /*  38 */
    uint32_t duration;    /*  40 */
    uint32_t msn_type;    /*  44: index into msn_type_names */
    char msn[21];         /*  48: local number used */
    uint8_t reserved1[3]; /*  69 */
    uint32_t calltype;    /*  72 */
    uint8_t reserved2[4]; /*  76 */
    int64_t date;         /*  80: seconds since the epoch, never 0 */
    char name[96];        /*  88: UTF-8 */
    char name_type[32];   /* 184 */
    char port_name[65];   /* 216: UTF-8 */
    char msn_name[21];    /* 281: UTF-8 */
    char path[256];       /* 302: file of the call, empty when none */
    char city[64];        /* 558: place of the area code */
    uint8_t reserved3[2]; /* 622 */
} call_log_entry;

/* One answering-machine message: 195 bytes, packed. */
typedef struct
#if defined(__GNUC__)
    __attribute__((packed))
#endif
    tam_msg {
    uint32_t code;
    int32_t param1;
    int32_t param2;
    int32_t flag;
    int32_t uid;
    uint8_t unused[175];
} tam_msg;

typedef struct call_log_localized_text {
    const char *language;
    const char *text;
} call_log_localized_text;

/* Compile-time layout checks in every dialect: the keyword where there is
 * one (C++11, C11), else an array type whose size is -1 when cond fails. */
#if defined(__cplusplus) && __cplusplus >= 201103L
#define CALL_LOG_LAYOUT_CHECK(cond, tag) static_assert(cond, #tag)
#elif !defined(__cplusplus) && defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define CALL_LOG_LAYOUT_CHECK(cond, tag) _Static_assert(cond, #tag)
#else
#define CALL_LOG_LAYOUT_CHECK(cond, tag) typedef char call_log_check_##tag[(cond) ? 1 : -1]
#endif
CALL_LOG_LAYOUT_CHECK(sizeof(call_log_entry) == 624, entry_size);
CALL_LOG_LAYOUT_CHECK(offsetof(call_log_entry, port) == 4, entry_port);
CALL_LOG_LAYOUT_CHECK(offsetof(call_log_entry, number) == 5, entry_number);
CALL_LOG_LAYOUT_CHECK(offsetof(call_log_entry, chargeunits) == 38, entry_chargeunits);
CALL_LOG_LAYOUT_CHECK(offsetof(call_log_entry, duration) == 40, entry_duration);
CALL_LOG_LAYOUT_CHECK(offsetof(call_log_entry, msn_type) == 44, entry_msn_type);
CALL_LOG_LAYOUT_CHECK(offsetof(call_log_entry, msn) == 48, entry_msn);
CALL_LOG_LAYOUT_CHECK(offsetof(call_log_entry, reserved1) == 69, entry_reserved1);
CALL_LOG_LAYOUT_CHECK(offsetof(call_log_entry, calltype) == 72, entry_calltype);
CALL_LOG_LAYOUT_CHECK(offsetof(call_log_entry, reserved2) == 76, entry_reserved2);
CALL_LOG_LAYOUT_CHECK(offsetof(call_log_entry, date) == 80, entry_date);
CALL_LOG_LAYOUT_CHECK(offsetof(call_log_entry, name) == 88, entry_name);
CALL_LOG_LAYOUT_CHECK(offsetof(call_log_entry, name_type) == 184, entry_name_type);
CALL_LOG_LAYOUT_CHECK(offsetof(call_log_entry, port_name) == 216, entry_port_name);
CALL_LOG_LAYOUT_CHECK(offsetof(call_log_entry, msn_name) == 281, entry_msn_name);
CALL_LOG_LAYOUT_CHECK(offsetof(call_log_entry, path) == 302, entry_path);
CALL_LOG_LAYOUT_CHECK(offsetof(call_log_entry, city) == 558, entry_city);
CALL_LOG_LAYOUT_CHECK(offsetof(call_log_entry, reserved3) == 622, entry_reserved3);
CALL_LOG_LAYOUT_CHECK(sizeof(tam_msg) == 195, tam_msg_size);
CALL_LOG_LAYOUT_CHECK(offsetof(tam_msg, param1) == 4, tam_msg_param1);
CALL_LOG_LAYOUT_CHECK(offsetof(tam_msg, param2) == 8, tam_msg_param2);
CALL_LOG_LAYOUT_CHECK(offsetof(tam_msg, flag) == 12, tam_msg_flag);
CALL_LOG_LAYOUT_CHECK(offsetof(tam_msg, uid) == 16, tam_msg_uid);
CALL_LOG_LAYOUT_CHECK(offsetof(tam_msg, unused) == 20, tam_msg_unused);

/* Names of the connection types by msn_type: "POTS" "ISDN" "SIP" "UMTS", NULL. */
extern const char *const msn_type_names[5];
/* Text for an unknown caller by language; entry 0 is the default, the entry
 * whose language is "" after it ends the table. */
extern const call_log_localized_text unknown_string[6];

/* ---- Lock and header ---------------------------------------------------- */

/* Takes the lock, waiting as long as another thread or process holds it.
 * Nests within the holding thread up to 1024 holds at once. 0 when held on
 * return, -1 when the semaphore cannot be operated (for instance no segment
 * or semaphore) or the thread already holds the lock 1024 times; a refused
 * acquisition needs no call_log_unlock. */
int call_log_lock(void);
/* As call_log_lock without waiting: CALL_LOG_OK, or CALL_LOG_ERR_BUSY when
 * another holder has the lock, the semaphore cannot be operated, or the
 * thread already holds it 1024 times. */
int call_log_trylock(void);
/* Releases one level of the calling thread's lock; does nothing in a thread
 * that does not hold it. */
void call_log_unlock(void);
/* Bit 0 of the active flag: 1 new calls are recorded, 0 they are dropped. */
int call_log_get_active(void);
/* Every accessor of this group but the increment reads its field with one
 * load and without the lock, so none waits for a holder of the lock, also
 * not for one that is stopped. The value may be old by the time it is used,
 * and while a holder changes the list, or after one died in the middle of a
 * change, it may come before that change is whole: the next holder of the
 * lock repairs what a dead holder left half made, before its lock call
 * returns. Hold the lock to read values that belong together. */
/* Slots of the oldest and the newest call, 0 to 399. */
uint32_t call_log_get_oldest_index(void);
uint32_t call_log_get_newest_index(void);
/* The id the next new call gets: above every id the list holds. Past the
 * largest id a list file keeps (2147483646) it reads 2147483647, and new calls
 * take the lowest id no call holds. */
uint32_t call_log_get_next_id(void);
/* Grows with every change of the stored calls; poll it, or wait for its
 * next change (call_log_wait_for_change). */
uint32_t call_log_get_change_count(void);
/* CALL_LOG_OK, CALL_LOG_ERR_FAIL. */
int call_log_increment_change_counter(void);
/* Times of the latest and the first save, seconds since the epoch. */
int64_t call_log_get_lastsave(void);
int64_t call_log_get_firstsave(void);

/* ---- Insert -------------------------------------------------------------- */

/* Stores a call in date order, after stored calls of the same date, evicting
 * the oldest when 400 are held; gives it a new id and writes that id back into
 * *entry. The stored city is never the caller's: it is emptied on every
 * device, and filled from the phone book (the place of the number's area
 * code, at most 63 bytes) only on a device whose country is exactly "DE";
 * *entry's own city stays as it was. To store a city as given, insert with
 * keep_id set.
 * CALL_LOG_OK (also for a dropped call), CALL_LOG_ERR_FAIL,
 * CALL_LOG_ERR_INVALID (null, date 0). */
int call_log_create_new_entry(call_log_entry *entry);
/* As above; keep_id other than 0 keeps entry->id and stores entry->city as
 * given, without asking the phone book (an id of 0 still gets a new one).
 * nextid then moves past a kept id at or above it, so that no new call gets
 * that id again. */
int call_log_create_new_entry_and_id(call_log_entry *entry, int keep_id);

/* ---- Change -------------------------------------------------------------- */

/* Rewrites the call whose id is entry->id, in its slot. CALL_LOG_OK,
 * CALL_LOG_ERR_FAIL, CALL_LOG_ERR_INVALID, CALL_LOG_ERR_NOT_FOUND. */
int call_log_write_entry(const call_log_entry *entry);
/* Removes one call; the newer ones move down. CALL_LOG_OK, CALL_LOG_ERR_FAIL,
 * CALL_LOG_ERR_INVALID (id 0), CALL_LOG_ERR_NOT_FOUND. */
int call_log_remove_entry(uint32_t id);
/* Empties the list. CALL_LOG_OK, CALL_LOG_ERR_FAIL. */
int call_log_clear(void);
/* Removes every call of one calltype. CALL_LOG_OK, CALL_LOG_ERR_FAIL. */
int call_log_clear_by_type(uint32_t calltype);
/* Low-level: closes the gap at slot pos by moving the newer calls down; the
 * caller holds the lock and accounts for the discarded call itself. 0,
 * CALL_LOG_ERR_FAIL (no segment), CALL_LOG_ERR_INVALID (pos not inside the
 * list or the newest slot). */
int call_log_fill_with_newer(uint32_t pos);

/* ---- Read ---------------------------------------------------------------- */

/* Called with each selected call, newest first, under the lock, and once more
 * with NULL after the lock is released. Its result is ignored. */
typedef int (*call_log_iterate_cb)(const call_log_entry *entry);
/* Copies slot pos, free or not. CALL_LOG_OK, CALL_LOG_ERR_FAIL,
 * CALL_LOG_ERR_INVALID (null, pos >= 400). */
int call_log_get_entry_by_pos(uint32_t pos, call_log_entry *dst);
/* Unlocked view of slot pos; NULL for a free slot or pos >= 400. */
call_log_entry *call_log_get_entry_by_pos_fast(uint32_t pos);
/* Copies the first slot holding id. CALL_LOG_OK, CALL_LOG_ERR_FAIL,
 * CALL_LOG_ERR_INVALID, CALL_LOG_ERR_NOT_FOUND. */
int call_log_get_entry_by_id(uint32_t id, call_log_entry *dst);
/* Unlocked view of the first slot holding id; NULL when none. */
call_log_entry *call_log_get_entry_by_id_fast(uint32_t id);
/* Walks newest first, handing each call whose calltype mask selects to
 * callback. mask bits 1, 2, 4 select calltypes 1, 2 and 3, 4; with bit 8
 * set, bits 1 and 4 select calltypes 5 and 6. */
void call_log_iterate_entries(call_log_iterate_cb callback, int mask);
/* Counts the selected calls dated today (local time) by port: port 5, ports
 * 40 to 49 with a path, all others; type3_calls adds calls of calltype 3.
 * Null counters are skipped. */
void call_log_get_calls_today(int mask, int32_t *other_calls, int32_t *path_calls, int32_t *port5_calls,
                              int32_t *type3_calls);

/* ---- XML document (argument: the top node of a Mini-XML document) -------- */
/* The caller holds the lock for these three. */

void call_log_save_meta(mxml_node_t *doc);
void call_log_build_list(mxml_node_t *doc);
void call_log_parse_xml(mxml_node_t *doc);

/* ---- Persistence --------------------------------------------------------- */

/* Writes the whole list to /var/flash/fx_cg, replacing it atomically. On
 * CALL_LOG_OK the file holds every change complete when the call began;
 * saves of several threads and processes reach the file in the order of
 * their copies of the list, so it never goes back to an older list.
 * CALL_LOG_OK, CALL_LOG_ERR_FAIL (also with errno EPERM when the save
 * lock's semaphore set or the token file under /var/tmp/csem belongs to
 * another user, or is open to others: the library does not use it, and
 * `calllog status` names it and how to remove it), CALL_LOG_ERR_FILE (errno
 * is the failing system call's error, such as EROFS, ENOSPC or EISDIR;
 * ENOSPC also for a write that wrote nothing), CALL_LOG_ERR_XML (no memory
 * for the document). */
int call_log_save(void);
/* Replaces the list with the file's; nextid is the file's (or the list's
 * own when the file gives none), raised above every id loaded. A UTF-16
 * file (after its byte order mark) is read as well. CALL_LOG_OK, CALL_LOG_ERR_FAIL (no
 * segment, no document), CALL_LOG_ERR_FILE (cannot be opened, or is not a
 * regular file; errno says why: open's error, EISDIR for a directory,
 * EINVAL for a FIFO, device or socket, which is never read). */
int call_log_load(void);
/* Sets the active flag from bit 0 of active and saves; the save's result,
 * CALL_LOG_ERR_FAIL without a segment. */
int call_log_set_active(int active);

/* ---- Text ---------------------------------------------------------------- */

/* Converts ISO-8859-1 src into UTF-8 in dst, at most size - 1 bytes of whole
 * characters and a NUL. Does nothing for null pointers or size 0. */
void call_log_put_iso8859_string_into_utf8(const char *src, char *dst, size_t size);
/* The text for an unknown caller in the device language; never NULL. */
const char *call_log_get_unknown_name(void);

/* ---- Answering machine --------------------------------------------------- */

/* The service is reached only when it runs as root or as the calling
 * process's user (its credentials as the kernel recorded them when it began
 * to listen): anything else listening on /var/tmp/tamlua, which any user
 * can bind while the service is down, gets no request. A service running
 * as a dedicated user of its own is therefore refused too:
 * call_log_open_tam answers -1 and every request 1, as with no service.
 * So is a /var/tmp/tamlua that is a symbolic link, a socket with a second
 * link, or a socket file of another owner than root or the calling user:
 * it may lead to another root service. The client connects to the socket
 * file it checked, as /proc/self/fd/N; without /proc mounted it refuses
 * every request the same way (errno ENOENT). */
/* Connected socket to the service, or -1. */
int call_log_open_tam(void);
/* Sends one message: 195, or -1. */
int call_log_send_tam_msg(int fd, const tam_msg *msg);
/* Takes one message of at most 195 bytes: its length, 0 when none was taken,
 * -1 on EAGAIN or a failed receive. */
int call_log_recv_msg_from_tam(int fd, tam_msg *buf);
/* Requests: the service's result, or 1 when the exchange failed. Each
 * request waits at most 10 seconds in all for the service, from the connect
 * to the awaited reply (measured on the monotonic clock; a signal neither
 * ends nor extends the wait), and answers 1 when that time passes. While it
 * waits it drops every message that is not the awaited reply, and also a
 * message of 1 to 7 bytes bearing the awaited code: it is too short to carry
 * a result. */
int tam_delete_tam_call(int32_t param1, int32_t param2);
int tam_delete_tam_call_by_uid(int32_t uid);
int tam_set_flag_on_tam_call(int32_t param1, int32_t param2, int32_t flag);
int tam_set_flag_on_tam_call_by_uid(int32_t uid, int32_t flag);

/* ==== Beyond the base interface (since 1.1, symbol version CALLLOG_1.1) ====
 *
 * What the device's tools need besides the calls above: list files at any
 * path, the list's header as a whole, its check and its rebuild, placing a
 * set of calls as a load places a file's, and the text rules the list keeps.
 * Grouped by concern.
 *
 * The conventions above hold, and:
 *  7. Reports come back in structs the caller provides. Where a report names
 *     items one by one, it calls the caller's callback with the caller's
 *     context and a pointer that is valid during that call only; nothing the
 *     library hands out needs to be freed. Callbacks run after the lock is
 *     released (unless the caller holds it itself) and must not throw.
 *  8. A report pointer may be NULL: the call then reports nothing.
 */

/* The size of the shared segment (header and 400 slots), in bytes. */
#define CALL_LOG_SHM_SIZE 249648

/* ---- Loading a file, or a set of calls, with a report --------------------- */

/* Why a load leaves out a call of its file (or of the given set). */
enum {
    CALL_LOG_DROP_NO_DATE = 1,         /* its date is 0, missing or not a number */
    CALL_LOG_DROP_INACTIVE = 2,        /* the file marks the list inactive: no call is stored */
    CALL_LOG_DROP_OLDER_THAN_FULL = 3, /* 400 later calls filled the list before it */
    CALL_LOG_DROP_PUSHED_OUT = 4       /* later calls of the file pushed it out of a full list */
};

typedef struct call_log_dropped_call {
    uint32_t position; /* of the call in the file or the set, from 1 */
    uint32_t id;       /* as given; 0 when it had none */
    int64_t date;      /* as given */
    int reason;        /* CALL_LOG_DROP_* */
    const char *why;   /* the reason in words, such as "no date" */
} call_log_dropped_call;

/* Called once for each dropped call, in the order the load dropped them. */
typedef void (*call_log_dropped_cb)(void *context, const call_log_dropped_call *call);

typedef struct call_log_load_report {
    /* Set by the caller (on_dropped may be NULL). */
    call_log_dropped_cb on_dropped;
    void *context;
    /* Set by the call. */
    uint32_t calls_given;   /* calls of the file or the set */
    uint32_t calls_kept;    /* calls of the new list */
    uint32_t calls_dropped; /* on_dropped's calls */
    int is_document;        /* the file held an XML document (a set of calls: 1) */
    int is_list;            /* ... with a "calllog" element (a set of calls: 1) */
    char problem[256];      /* why a file held no document, as the reader found
                               (Mini-XML names the line), cut to fit; else "" */
} call_log_load_report;

/* Replaces the list with the list file at path (NULL: /var/flash/fx_cg),
 * exactly as call_log_load does (the same lock hold, the change count
 * raised the same way), and reports what it kept and dropped. Unlike
 * call_log_load it refuses a document without a "calllog" element, which
 * then changes nothing. CALL_LOG_OK, CALL_LOG_ERR_FAIL (no segment; no
 * document or no list: is_document, is_list and problem say which; a list
 * header the library cannot repair, or no memory), CALL_LOG_ERR_FILE (as
 * call_log_load; errno says why). */
int call_log_load_file(const char *path, call_log_load_report *report);

/* What call_log_load_file of path would keep and drop, without changing
 * anything: no lock is taken, and the call also works in a process without
 * a segment. The calls a load drops do not depend on the list it replaces.
 * CALL_LOG_OK, CALL_LOG_ERR_FAIL (no document or no list), CALL_LOG_ERR_FILE. */
int call_log_check_file(const char *path, call_log_load_report *report);

/* Which of the values of call_log_list_values a placement sets. */
enum {
    CALL_LOG_VALUE_NEXTID = 1,
    CALL_LOG_VALUE_ACTIVE = 2,
    CALL_LOG_VALUE_LASTSAVE = 4,
    CALL_LOG_VALUE_FIRSTSAVE = 8
};

/* The list-wide values of a list file. A value whose bit is not in given
 * takes what a load of a file without it takes: nextid stays, the list is
 * active, the save times are 0; a firstsave of 0 becomes the date of the
 * oldest call placed. */
typedef struct call_log_list_values {
    uint32_t given;    /* CALL_LOG_VALUE_* bits */
    uint32_t nextid;   /* 0 to 2147483646 */
    int active;        /* bit 0 */
    int64_t lastsave;  /* 0 or more, below INT64_MAX */
    int64_t firstsave; /* 0 or more, below INT64_MAX */
} call_log_list_values;

/* Replaces the list with count calls, as call_log_load_file replaces it
 * with a file that holds them in this order: each keeps its id (an id of 0
 * gets a new one; nextid ends above every id placed), the list-wide values are set from values (NULL: the list
 * keeps its own four values), and the report is the load's (positions in
 * calls, from 1). CALL_LOG_OK, CALL_LOG_ERR_FAIL (no segment, a header the
 * library cannot repair, no memory), CALL_LOG_ERR_INVALID (calls NULL with
 * count above 0, a value out of its range). */
int call_log_place_calls(const call_log_entry *calls, uint32_t count, const call_log_list_values *values,
                         call_log_load_report *report);

/* ---- Saving a copy ------------------------------------------------------- */

typedef struct call_log_save_report {
    uint32_t calls_saved;    /* calls the document holds */
    uint32_t calls_left_out; /* stored calls of call types a list file does not keep (above 4) */
} call_log_save_report;

/* Writes the list file of a copy of the list to path, replacing it
 * atomically (a temporary file of a unique name beside it, synced, renamed
 * over it, the directory synced; mode 0600). The copy is taken under the
 * lock; the list's save times stay, since this is no save of the list.
 * An existing path that is a symbolic link or not a regular file is
 * refused and left alone. CALL_LOG_OK, CALL_LOG_ERR_FAIL (no segment, a
 * header the library cannot repair), CALL_LOG_ERR_INVALID (path NULL or
 * empty), CALL_LOG_ERR_FILE (errno: ELOOP for a symbolic link, EISDIR for
 * a directory, EINVAL for anything else that is not a regular file, else
 * the failing system call's error), CALL_LOG_ERR_XML (no memory). */
int call_log_save_file(const char *path, call_log_save_report *report);
/* The same document written to the open descriptor fd from where it
 * stands, which stays open; interrupted and partial writes go on.
 * CALL_LOG_OK, CALL_LOG_ERR_FAIL, CALL_LOG_ERR_INVALID (fd < 0),
 * CALL_LOG_ERR_FILE (errno: the write's error), CALL_LOG_ERR_XML. */
int call_log_save_fd(int fd, call_log_save_report *report);

/* ---- The list's header, its check and its rebuild ------------------------ */

typedef struct call_log_state {
    uint32_t magic; /* CALL_LOG_SHM_KEY once the segment is initialised */
    uint32_t nextid;
    uint32_t change_count;
    uint32_t entry_count;
    uint32_t oldest_index;
    uint32_t newest_index;
    uint32_t active;      /* the whole flag byte; bit 0 is the flag */
    uint32_t change_mark; /* the change under way; 0 outside a change */
    int64_t lastsave;
    int64_t firstsave;
} call_log_state;

/* Copies every header value under one hold of the lock. CALL_LOG_OK,
 * CALL_LOG_ERR_FAIL, CALL_LOG_ERR_INVALID (null). */
int call_log_get_state(call_log_state *state);
/* The same values without the lock, each field read with one load: it never
 * waits, also not for a holder that is stopped, for a look at a list whose
 * lock is held (calllog status). The values are a moment old and not one
 * consistent copy: fields may come from before and after a change under
 * way, or one that a dead holder left for the next holder of the lock to
 * repair. CALL_LOG_OK, CALL_LOG_ERR_FAIL, CALL_LOG_ERR_INVALID (null). */
int call_log_get_state_fast(call_log_state *state);

/* One broken rule of the ring, or one warning. */
typedef struct call_log_problem {
    int is_warning;      /* 0: a broken rule; 1: allowed but worth a look */
    uint32_t slot;       /* the slot concerned; 400 for the header */
    uint32_t other_slot; /* a warning: the earlier slot with the same id; else 400 */
    uint32_t id;         /* a warning: the id two calls share; else 0 */
    const char *rule;    /* short name, such as "date_order" or "shared_id" */
    const char *text;    /* one line for people */
} call_log_problem;

typedef void (*call_log_problem_cb)(void *context, const call_log_problem *problem);

typedef struct call_log_check_report {
    /* Set by the caller (on_problem may be NULL). */
    call_log_problem_cb on_problem;
    void *context;
    /* Set by the call. */
    call_log_state state; /* the header of the copy checked */
    uint32_t broken;      /* rules broken */
    uint32_t warnings;
} call_log_check_report;

/* Checks every ring rule on a copy of the list taken under the lock: the
 * header's bounds and counts, the calls from oldest_index to newest_index
 * in consecutive slots, every other slot free, date order, text fields
 * ended inside their fields, no call stored twice. Warns of two calls that
 * share an id (a lookup by id finds one of them). CALL_LOG_OK (also when a
 * rule is broken: see broken), CALL_LOG_ERR_FAIL (no segment, no memory). */
int call_log_check(call_log_check_report *report);

typedef struct call_log_rebuild_report {
    int rebuilt;      /* 0: every rule held, and nothing changed */
    uint32_t kept;    /* calls of the rebuilt list */
    uint32_t dropped; /* slots freed that held no call to keep (an id above
                         2147483646, or date 0) */
    uint32_t doubles; /* slots freed that held a second copy of a call */
} call_log_rebuild_report;

/* When a ring rule is broken, rebuilds the list from the calls in its 400
 * slots, under the lock: each call with an id and a date is kept once, its
 * texts ended inside their fields; the calls lie in date order in
 * consecutive slots (moved to slots 0 onwards when they did not already);
 * the header takes the magic, the indexes and count, a nextid above every
 * id kept, and the change count raised; active and the save times stay. A
 * process that dies during the rebuild leaves it to the next holder of the
 * lock, which finishes it: no call is lost or stored twice, except that a
 * full list of 400 calls out of date order may lose the one call that the
 * dying process held while it exchanged two. CALL_LOG_OK, CALL_LOG_ERR_FAIL
 * (no segment, the lock failed, no memory). */
int call_log_rebuild(call_log_rebuild_report *report);

/* ---- Text as the list keeps it -------------------------------------------- */

enum {
    CALL_LOG_UTF8_NAME = 0,   /* UTF-8 as a name field keeps it; other text is converted from ISO-8859-1 */
    CALL_LOG_UTF8_STRICT = 1, /* strictly valid UTF-8 (RFC 3629), as the list file keeps text unchanged */
    CALL_LOG_UTF8_FILE = 2    /* strict, and only characters XML 1.0 allows: the list file holds it as it is */
};

/* 1 when the length bytes at text follow rule (CALL_LOG_UTF8_*), else 0; 0
 * for a NULL text with length above 0 or an unknown rule. The name rule
 * takes at most 256 bytes: a longer text is converted. */
int call_log_utf8_check(const char *text, size_t length, int rule);

/* ---- Waits with a bound: a change of the list, the lock, its holder ------
 *
 * A program that shows the list learns of a change without polling, and a
 * program that needs a lock can bound its wait and name who holds it.
 * Timeouts are in milliseconds: 0 does not wait, a negative one waits
 * without limit. They run on the monotonic clock, so setting the date moves
 * no wait.
 */

/* Result of a wait that a signal handler ended (errno is EINTR). */
#define CALL_LOG_ERR_INTERRUPTED 7

/* Waits until the change count (call_log_get_change_count) differs from
 * seen, the count the caller saw last, or until timeout_ms passed, and
 * stores the count it read last in *count. It reads the count without the
 * lock, so it returns at its timeout also while another process holds the
 * lock, and it spends no CPU while it waits. CALL_LOG_OK: the count differs
 * from seen; CALL_LOG_ERR_BUSY: the time passed first; CALL_LOG_ERR_INTERRUPTED:
 * a signal handler ran, and the wait ends at once whatever SA_RESTART says
 * (never continued); CALL_LOG_ERR_FAIL: no segment; CALL_LOG_ERR_INVALID:
 * count is NULL, or the calling thread holds the lock (nobody else could
 * change the list meanwhile).
 *
 * The library wakes waiters once, when the outermost hold of the lock that
 * raised the count is released, never in the middle of a change. A change
 * made by a program that does not wake waiters (a library built without
 * this call, or a wake that was missed) is seen at the latest 1 second
 * later, when the waiter looks at the count again. A load raises the count
 * by 2 (once for its new list and once more as a load); every other
 * change by 1. */
int call_log_wait_for_change(uint32_t seen, int timeout_ms, uint32_t *count);

/* As call_log_lock, with its nesting rules (a holding thread nests at once),
 * but waiting at most timeout_ms for other threads and processes, the wait
 * for other threads of this process included; a signal continues the wait
 * with the time that is left. CALL_LOG_OK when the calling thread holds the
 * lock on return (match it with call_log_unlock); CALL_LOG_ERR_BUSY when
 * the time passed first; CALL_LOG_ERR_FAIL where call_log_lock answers -1
 * (the semaphore cannot be operated, or the thread holds the lock 1024
 * times already). */
int call_log_lock_timed(int timeout_ms);

/* The locks call_log_get_lock_holder names. */
enum {
    CALL_LOG_LOCK_LIST = 1, /* the list lock of call_log_lock */
    CALL_LOG_LOCK_SAVE = 2  /* the lock one save holds while it writes the list file */
};

/* The process id of the holder of lock (CALL_LOG_LOCK_*), 0 when it is
 * free, -1 when that cannot be told (an unknown lock, no semaphore set of
 * the list lock, or a save lock's set or token file that the library does
 * not use, errno EPERM, as call_log_save). The answer is a moment old: it
 * may name a holder that let go, or died, just before (the kernel then
 * frees the lock), and the holder's id may already belong to another
 * process. A process that holds the lock itself gets its own id. A question
 * never makes an object: before the first save made the save lock's set,
 * the save lock is free (0). */
int32_t call_log_get_lock_holder(int lock);

/* call_log_save and call_log_set_active, whose waits for the list lock and
 * for another save under way end when timeout_ms passed: CALL_LOG_ERR_BUSY,
 * and the list file stays as it was (call_log_set_active_timed may have
 * switched the flag, not yet saved: call it again). The other codes are
 * those of call_log_save. */
int call_log_save_timed(int timeout_ms);
int call_log_set_active_timed(int active, int timeout_ms);

#ifdef __cplusplus
}
#endif

#endif /* CALLLOG_H */
