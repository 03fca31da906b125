// Building the whole list document for a save. The caller holds the lock for
// the shared segment.
#include "persist/list_document.h"

#include "persist/document_writer.h"

namespace calllog::persist {

XmlTree build_list_document(call_log_shm &shm, int64_t now, const ListLockHeld &held) {
    XmlTree doc(mxmlLoadString(nullptr, kDocumentTemplate, MXML_OPAQUE_CALLBACK));
    mark_saved(shm.header, now, held);
    if (!doc) return doc;
    mxml_node_t *root = find_calllog(doc.get());
    write_header(root, shm.header, now);
    append_calls(root, shm);
    return doc;
}

}  // namespace calllog::persist
