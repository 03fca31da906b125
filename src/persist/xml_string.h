// Owner of the serialised text of a document, as mxmlSaveAllocStringEnc
// returns it: released once with slab_cbcontext_free, never with free().
// Only the library layer uses it, where the platform's calls are linked.
// Process-local; no lock.
//
//   calllog::persist::XmlString text(mxmlSaveAllocStringEnc(doc.get(), MXML_NO_CALLBACK, 0));
//   if (!text) return CALL_LOG_ERR_XML;
#pragma once

#include <memory>

#include "platform/mxml_enc/mxml_enc.h"

namespace calllog::persist {

struct StringDeleter {
    void operator()(char *text) const { slab_cbcontext_free(text, "calllog", __LINE__); }
};
using XmlString = std::unique_ptr<char, StringDeleter>;

}  // namespace calllog::persist
