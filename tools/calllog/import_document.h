// The Mini-XML document that import hands to call_log_parse_xml: the same
// elements and attributes the list's save writes, so the library reads it as
// it reads the flash file. No lock: builds a document in the tool's memory.
#pragma once

#include <calllog.h>
#include <mxml.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace calllog::cli {

struct MxmlDelete {
    void operator()(mxml_node_t *node) const { mxmlDelete(node); }
};
using MxmlTree = std::unique_ptr<mxml_node_t, MxmlDelete>;

// List-wide values; an absent one is left out of the document, and the
// reader then applies its default (nextid unchanged, active 1, times 0).
struct DocumentValues {
    std::optional<int32_t> nextid;
    std::optional<bool> active;
    std::optional<int64_t> lastsave;
    std::optional<int64_t> firstsave;
};

// Throws Failure when Mini-XML cannot make a node.
MxmlTree build_list_document(const DocumentValues &values, const std::vector<call_log_entry> &calls);

}  // namespace calllog::cli
