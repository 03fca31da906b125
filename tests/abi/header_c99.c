/* The public header is plain C99: this file must compile with
 * -std=c99 -pedantic -Werror, and it takes the address of every function and
 * table so that a missing declaration or a changed prototype fails here. */
#include <calllog.h>

typedef int (*int_fn)(void);

/* Each local is initialised from a library name, and that initialisation is the test: nothing is
   called. The (void) casts below count as uses, so warnings about unused variables cannot fail a
   build in which warnings are errors. */
int main(void) {
    /* The cast to const void * lets tables of different types share one array, so this checks that
       both names are declared, not what their types are. */
    const void *names[] = {
        (const void *)msn_type_names,
        (const void *)unknown_string,
    };
    /* The pointer types are spelled out by hand instead of being derived from the header, so a
       changed return or parameter type meets an incompatible pointer here. */
    int (*lock)(void) = call_log_lock;
    int (*trylock)(void) = call_log_trylock;
    void (*unlock)(void) = call_log_unlock;
    int (*create)(call_log_entry *, int) = call_log_create_new_entry_and_id;
    int (*write)(const call_log_entry *) = call_log_write_entry;
    int (*remove)(uint32_t) = call_log_remove_entry;
    call_log_entry *(*by_pos)(uint32_t) = call_log_get_entry_by_pos_fast;
    void (*iterate)(call_log_iterate_cb, int) = call_log_iterate_entries;
    void (*today)(int, int32_t *, int32_t *, int32_t *, int32_t *) = call_log_get_calls_today;
    void (*parse)(mxml_node_t *) = call_log_parse_xml;
    void (*convert)(const char *, char *, size_t) = call_log_put_iso8859_string_into_utf8;
    int (*flag)(int32_t, int32_t, int32_t) = tam_set_flag_on_tam_call;
    int (*recv)(int, tam_msg *) = call_log_recv_msg_from_tam;
    int (*load_file)(const char *, call_log_load_report *) = call_log_load_file;
    int (*check_file)(const char *, call_log_load_report *) = call_log_check_file;
    int (*place)(const call_log_entry *, uint32_t, const call_log_list_values *, call_log_load_report *) =
        call_log_place_calls;
    int (*save_file)(const char *, call_log_save_report *) = call_log_save_file;
    int (*save_fd)(int, call_log_save_report *) = call_log_save_fd;
    int (*state)(call_log_state *) = call_log_get_state;
    int (*check)(call_log_check_report *) = call_log_check;
    int (*rebuild)(call_log_rebuild_report *) = call_log_rebuild;
    int (*utf8_check)(const char *, size_t, int) = call_log_utf8_check;
    /* A null value is enough to show that the callback type names exist. */
    call_log_dropped_cb on_dropped = 0;
    call_log_problem_cb on_problem = 0;
    (void)names;
    (void)lock;
    (void)trylock;
    (void)unlock;
    (void)create;
    (void)write;
    (void)remove;
    (void)by_pos;
    (void)iterate;
    (void)today;
    (void)parse;
    (void)convert;
    (void)flag;
    (void)recv;
    (void)load_file;
    (void)check_file;
    (void)place;
    (void)save_file;
    (void)save_fd;
    (void)state;
    (void)check;
    (void)rebuild;
    (void)utf8_check;
    (void)on_dropped;
    (void)on_problem;
    /* The sum is 0, a successful exit, when the constants are 0, 400, 249648, 1, 1 and 0 in this
       order. 400 entries of 624 bytes take 249600 bytes, which leaves 48 for the rest of the
       segment. */
    return CALL_LOG_OK + CALL_LOG_MAX_ENTRIES - 400 + CALL_LOG_SHM_SIZE - 249648 + CALL_LOG_DROP_NO_DATE - 1 +
           CALL_LOG_VALUE_NEXTID - 1 + CALL_LOG_UTF8_NAME;
}
