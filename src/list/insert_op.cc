// The insert; see insert_op.h.
#include "list/insert_op.h"

#include <cstring>

#include "list/caller_record.h"
#include "list/ring.h"
#include "lock/list_lock_hold.h"
#include "platform/cpeenv/cpeenv.h"
#include "platform/phonebook/phonebook.h"

namespace calllog::list {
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

}  // namespace

int insert_entry(const ListStore &store, call_log_entry *entry, int keep_id) {
    call_log_shm *shm = store.shm;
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

    ListLockHold lock(store.lock);
    if (!lock) return CALL_LOG_ERR_FAIL;
    ring::OrderKnowledge order = in_segment ? ring::OrderKnowledge{} : store.order.known(*shm);
    ring::Placement placed;
    const int result = ring::insert(*shm, record, keep_id != 0, order, placed, lock.held());
    if (result != CALL_LOG_OK || !placed.stored) return result;
    store.order.remember(*shm, order);
    // A record in the segment may have moved; the id goes back only to a
    // record of the caller's own memory.
    if (placed.id_handed_out && !in_segment) entry->id = placed.id;
    return CALL_LOG_OK;
}

}  // namespace calllog::list
