// Owner of a Mini-XML document tree: the tree is released whole with
// mxmlDelete when the owner goes. Process-local; no lock.
//
//   calllog::persist::XmlTree doc(mxmlLoadString(nullptr, text, MXML_OPAQUE_CALLBACK));
//   if (!doc) return CALL_LOG_ERR_XML;
#pragma once

#include <mxml.h>

#include <memory>

namespace calllog::persist {

struct TreeDeleter {
    void operator()(mxml_node_t *top) const { mxmlDelete(top); }
};
using XmlTree = std::unique_ptr<mxml_node_t, TreeDeleter>;

// The first element "calllog" below top (top itself never matches), or null.
// Needs no lock.
inline mxml_node_t *find_calllog(mxml_node_t *top) {
    if (top == nullptr) return nullptr;
    return mxmlFindElement(top, top, "calllog", nullptr, nullptr, MXML_DESCEND);
}

}  // namespace calllog::persist
