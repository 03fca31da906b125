// The exported operations on a Mini-XML document of the call list
// (persist/document_ops.h), bound to the shared list.
#include <calllog.h>

#include "api/process.h"
#include "common/export.h"
#include "persist/document_ops.h"

using calllog::api::store;
namespace persist = calllog::persist;

extern "C" {

CALL_LOG_API void call_log_save_meta(mxml_node_t *doc) { persist::save_meta(store(), doc); }

CALL_LOG_API void call_log_build_list(mxml_node_t *doc) { persist::append_list(store(), doc); }

CALL_LOG_API void call_log_parse_xml(mxml_node_t *doc) { persist::parse_document(store(), doc); }

}  // extern "C"
