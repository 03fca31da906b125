// The exported operations on a Mini-XML document of the call list, bound to
// the attached segment. The caller holds the lock for the whole call; the
// reader takes it again (it nests), builds the new list in a segment of its
// own and puts it in place in one step.
#include <calllog.h>

#include <ctime>

#include "common/export.h"
#include "list/ring.h"
#include "segment/attachment.h"
#include "lock/list_lock_hold.h"
#include "persist/document_writer.h"
#include "persist/list_load.h"

using calllog::attached_segment;
using calllog::ListLockHold;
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
    // The caller holds the lock; taking it again only nests, and keeps a
    // caller that forgot it from building on a header that moves.
    ListLockHold lock;
    if (!lock) return;
    // A header this library never writes: the ring cannot be replaced, so
    // nothing of the document is taken either, not even the header values.
    if (!calllog::ring::header_in_bounds(shm->header)) return;
    persist::BuiltList built;
    if (!persist::build_list(doc, shm->header, built, nullptr)) return;  // not the list's document
    (void)persist::put_in_place(*shm, built);  // built from the header as it is: always placed
}

}  // extern "C"
