// The document operations; see document_ops.h.
#include "persist/document_ops.h"

#include <cstdint>
#include <ctime>

#include "persist/load.h"
#include "persist/tree_writer.h"
#include "persist/xml_tree.h"

namespace calllog::persist {

void save_meta(const ListStore &store, mxml_node_t *doc) {
    if (store.shm == nullptr) return;
    mxml_node_t *root = find_calllog(doc);
    if (root == nullptr) return;
    // The const store does not protect the segment it points to: a firstsave of 0 is changed in
    // the shared header here, so even this save needs the lock.
    write_header(root, store.shm->header, static_cast<int64_t>(std::time(nullptr)));
}

void append_list(const ListStore &store, mxml_node_t *doc) {
    if (store.shm == nullptr) return;
    // A doc without "calllog" is left to append_calls, which then gets the null root.
    append_calls(find_calllog(doc), *store.shm);
}

// Callers cannot learn the outcome, as place_document's result is dropped.
void parse_document(const ListStore &store, mxml_node_t *doc) {
    (void)place_document(store, doc, Counted::as_parse, nullptr);
}

}  // namespace calllog::persist
