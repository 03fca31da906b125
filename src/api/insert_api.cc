// The exported insert: call_log_create_new_entry and
// call_log_create_new_entry_and_id. Tests the segment and the record, asks
// the platform for the city of a new call's number, takes the lock and runs
// the ring insert on a copy of the caller's record.
//
// Lock rule: takes the lock (after the segment, record and active tests and
// the city lookup). The platform calls run before it, so a phone book that
// is slow, or hangs (a forked child's copy of one caught mid-lookup), never
// keeps other processes from the list. The city depends only on the number
// and the device's country, so looking it up first gives the same call; a
// call that the full ring then drops has been looked up for nothing.
#include <calllog.h>

#include <cstring>

#include "common/export.h"
#include "list/caller_record.h"
#include "list/known_order.h"
#include "list/ring.h"
#include "segment/attachment.h"
#include "lock/list_lock_hold.h"
#include "platform/cpeenv/cpeenv.h"
#include "platform/phonebook/phonebook.h"

namespace calllog {
namespace {

// On a device set to Germany, the place of the number's area code, at most 63
// bytes, NUL-filled to the end of the field; else city keeps its bytes. Needs
// no lock: city is the caller's copy.
void look_up_city(const char *number, char (&city)[sizeof(call_log_entry::city)]) {
    const char *country = cpeenv_country_iso();
    if (country == nullptr || std::strcmp(country, "DE") != 0) return;
    const char *place = pb_resolve_area_code(number, 0);
    if (place == nullptr) return;
    std::size_t length = 0;
    while (length < sizeof city - 1 && place[length] != '\0') ++length;
    std::memcpy(city, place, length);
    std::memset(city + length, 0, sizeof city - length);
}

int create_new_entry(call_log_entry *entry, int keep_id) {
    call_log_shm *shm = attached_segment();
    if (shm == nullptr) return CALL_LOG_ERR_FAIL;
    if (entry == nullptr) return CALL_LOG_ERR_INVALID;
    // The only read of the caller's record; everything below works on the copy.
    call_log_entry record;
    take_caller_record(*entry, record);
    if (record.date == 0) return CALL_LOG_ERR_INVALID;
    // Read without the lock: a change of the flag at this moment may be missed.
    if ((__atomic_load_n(&shm->header.active, __ATOMIC_RELAXED) & 1) == 0) return CALL_LOG_OK;
    const bool in_segment = lies_in_segment(entry, shm);
    // A new call's city comes from the phone book alone, empty without an
    // answer; a kept id keeps the caller's city and asks no one.
    if (keep_id == 0) {
        record.city[0] = '\0';
        look_up_city(record.number, record.city);
    }

    ListLockHold lock;
    if (!lock) return CALL_LOG_ERR_FAIL;
    ring::OrderKnowledge order = in_segment ? ring::OrderKnowledge{} : known_order(*shm);
    ring::Placement placed;
    const int result = ring::insert(*shm, record, keep_id != 0, order, placed);
    if (result != CALL_LOG_OK || !placed.stored) return result;
    remember_order(*shm, order);
    // A record in the segment may have moved; the id goes back only to a
    // record of the caller's own memory.
    if (placed.id_handed_out && !in_segment) entry->id = placed.id;
    return CALL_LOG_OK;
}

}  // namespace
}  // namespace calllog

extern "C" {

CALL_LOG_API int call_log_create_new_entry(call_log_entry *entry) { return calllog::create_new_entry(entry, 0); }

CALL_LOG_API int call_log_create_new_entry_and_id(call_log_entry *entry, int keep_id) {
    return calllog::create_new_entry(entry, keep_id);
}

}  // extern "C"
