// The exported operations on a Mini-XML document of the call list, bound to
// the attached segment. None of them takes the lock: the caller holds it for
// the whole call. The reader's clear, inserts and read of the oldest call
// take the lock themselves and nest under the caller's.
#include <calllog.h>

#include <ctime>

#include "common/export.h"
#include "list/ring.h"
#include "lock/attachment.h"
#include "persist/document_reader.h"
#include "persist/document_writer.h"

using calllog::attached_segment;
namespace persist = calllog::persist;

extern "C" {

CALL_LOG_API void call_log_save_meta(mxml_node_t *doc) {
    call_log_shm *shm = attached_segment();
    if (shm == nullptr) return;
    mxml_node_t *root = persist::find_calllog(doc);
    if (root == nullptr) return;
    persist::write_header(root, shm->header, static_cast<int64_t>(std::time(nullptr)));
}

CALL_LOG_API void call_log_build_list(mxml_node_t *doc) {
    const call_log_shm *shm = attached_segment();
    if (shm == nullptr) return;
    persist::append_calls(persist::find_calllog(doc), *shm);
}

CALL_LOG_API void call_log_parse_xml(mxml_node_t *doc) {
    call_log_shm *shm = attached_segment();
    if (shm == nullptr) return;
    mxml_node_t *root = persist::find_calllog(doc);
    if (root == nullptr) return;  // not the list's document: nothing changes
    // A header this library never writes: the ring cannot be cleared, so
    // nothing of the document is taken either.
    if (!calllog::ring::header_in_bounds(shm->header)) return;

    call_log_clear();
    // The flag is set before any call is inserted: an inactive file restores
    // the header values but no calls.
    persist::read_header(root, shm->header);
    for (mxml_node_t *call = persist::first_call(root); call != nullptr; call = persist::next_call(call, root)) {
        call_log_entry entry = persist::read_call(call);
        call_log_create_new_entry_and_id(&entry, 1);  // a refused call is dropped
    }

    if (shm->header.firstsave == 0) {
        call_log_entry oldest;
        if (call_log_get_entry_by_pos(call_log_get_oldest_index(), &oldest) == CALL_LOG_OK && oldest.id != 0) {
            calllog::store_shared(shm->header.firstsave, oldest.date);
        }
    }
}

}  // extern "C"
