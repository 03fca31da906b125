// The exported operations on a Mini-XML document of the call list
// (persist/tree_writer.h, persist/load.h), bound to the shared list. The
// caller holds the lock for each; the parse takes it again (it nests), so a
// caller that forgot it never builds on a header that moves.
#include <calllog.h>

#include "api/process.h"
#include "common/export.h"
#include "persist/load.h"
#include "persist/tree_writer.h"

using calllog::api::store;
namespace persist = calllog::persist;

extern "C" {

CALL_LOG_API void call_log_save_meta(mxml_node_t *doc) { persist::save_meta(store(), doc); }

CALL_LOG_API void call_log_build_list(mxml_node_t *doc) { persist::append_list(store(), doc); }

CALL_LOG_API void call_log_parse_xml(mxml_node_t *doc) {
    (void)persist::place_document(store(), doc, persist::Counted::as_parse, nullptr);
}

}  // extern "C"
