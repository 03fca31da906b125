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

}  // namespace calllog::persist
