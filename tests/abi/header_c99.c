/* The public header is plain C99: this file must compile with
 * -std=c99 -pedantic -Werror, and it takes the address of every function and
 * table so that a missing declaration or a changed prototype fails here. */
#include <calllog.h>

typedef int (*int_fn)(void);

int main(void) {
    const void *names[] = {
        (const void *)msn_type_names, (const void *)unknown_string,
    };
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
    return CALL_LOG_OK + CALL_LOG_MAX_ENTRIES - 400;
}
