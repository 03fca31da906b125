// The tool's binding to libcalllog.so.1. The library is loaded at run time,
// on the first command that needs the call list or the answering machine, so
// that --help, bad usage and dates that are not dates never attach (nor, on a
// fresh machine, create) the shared segment, semaphore and token file.
//
// Loading runs the library's constructor, which attaches the list. lib()
// refuses, with a Failure that says why, when the process got no list. The
// tool reaches the list and list files through these exported calls only.
// Lock rule: the functions are the library's own; each says what it locks.
#pragma once

#include <calllog.h>

namespace calllog::cli {

struct Library {
    decltype(&::call_log_lock) lock;
    decltype(&::call_log_unlock) unlock;
    decltype(&::call_log_get_active) get_active;
    decltype(&::call_log_get_oldest_index) get_oldest_index;
    decltype(&::call_log_get_newest_index) get_newest_index;
    decltype(&::call_log_get_next_id) get_next_id;
    decltype(&::call_log_get_change_count) get_change_count;
    decltype(&::call_log_increment_change_counter) increment_change_counter;
    decltype(&::call_log_get_lastsave) get_lastsave;
    decltype(&::call_log_get_firstsave) get_firstsave;
    decltype(&::call_log_get_state) get_state;
    decltype(&::call_log_get_state_fast) get_state_fast;
    decltype(&::call_log_create_new_entry_and_id) create_new_entry_and_id;
    decltype(&::call_log_write_entry) write_entry;
    decltype(&::call_log_remove_entry) remove_entry;
    decltype(&::call_log_clear) clear;
    decltype(&::call_log_clear_by_type) clear_by_type;
    decltype(&::call_log_get_entry_by_pos) get_entry_by_pos;
    decltype(&::call_log_get_entry_by_id) get_entry_by_id;
    decltype(&::call_log_iterate_entries) iterate_entries;
    decltype(&::call_log_get_calls_today) get_calls_today;
    decltype(&::call_log_save) save;
    decltype(&::call_log_set_active) set_active;
    decltype(&::call_log_load_file) load_file;
    decltype(&::call_log_check_file) check_file;
    decltype(&::call_log_place_calls) place_calls;
    decltype(&::call_log_save_file) save_file;
    decltype(&::call_log_save_fd) save_fd;
    decltype(&::call_log_check) check;
    decltype(&::call_log_rebuild) rebuild;
    decltype(&::call_log_put_iso8859_string_into_utf8) put_iso8859_string_into_utf8;
    decltype(&::call_log_utf8_check) utf8_check;
    decltype(&::call_log_open_tam) open_tam;
    decltype(&::tam_delete_tam_call) tam_delete_tam_call;
    decltype(&::tam_delete_tam_call_by_uid) tam_delete_tam_call_by_uid;
    decltype(&::tam_set_flag_on_tam_call) tam_set_flag_on_tam_call;
    decltype(&::tam_set_flag_on_tam_call_by_uid) tam_set_flag_on_tam_call_by_uid;
    decltype(&::call_log_lock_timed) lock_timed;
    decltype(&::call_log_get_lock_holder) get_lock_holder;
    decltype(&::call_log_wait_for_change) wait_for_change;
    decltype(&::call_log_save_timed) save_timed;
    decltype(&::call_log_set_active_timed) set_active_timed;
    const char *const *msn_type_names;
};

// The loaded library with the call list attached. Throws Failure when the
// library cannot be loaded, when this machine has no call list and is no
// (emulated) device, or when the process could not attach the list.
const Library &lib();

// The loaded library, whether or not the process got a list: for the calls
// that need none (the text rules, the check of a list file). Throws Failure
// as lib() does, except for a process that could not attach.
const Library &lib_without_list();

// Whether the library has been loaded (and the list thereby attached).
bool library_loaded();

// Holds the library's list lock for a scope, so that several operations
// of the tool are one for every other process (the lock is recursive).
// Waits for it as lock_wait.h says (--wait, the note).
class Locked {
public:
    Locked();
    ~Locked();
    Locked(const Locked &) = delete;
    Locked &operator=(const Locked &) = delete;
};

}  // namespace calllog::cli
