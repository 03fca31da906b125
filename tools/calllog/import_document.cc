// Building the call list document: the top node, a "calllog" element with
// its attributes and one "call" element per call, children in the order the
// save writes them. No lock needed.
#include "import_document.h"

#include <fmt/format.h>

#include "cli_support.h"
#include "record_fields.h"
#include "utf8.h"

namespace calllog::cli {
namespace {

// Mini-XML adds the new node as the parent's last child, so the order of the calls here is the
// order in the document. The parent's tree owns the node; callers keep a plain pointer and must
// not delete it.
mxml_node_t *element(mxml_node_t *parent, const char *name) {
    mxml_node_t *node = mxmlNewElement(parent, name);
    if (node == nullptr) throw Failure("import: Mini-XML cannot make an element (out of memory)");
    return node;
}

void integer_child(mxml_node_t *call, const char *name, int value) {
    if (mxmlNewInteger(element(call, name), value) == nullptr) throw Failure("import: Mini-XML cannot make a node");
}

// Takes the field by array reference, so its size is not lost on the way to field_text. Mini-XML
// copies the text, so the temporary string may go at the end of the statement. An empty field
// still gets its element.
template <std::size_t N>
mxml_node_t *text_child(mxml_node_t *call, const char *name, const char (&field)[N]) {
    mxml_node_t *node = element(call, name);
    if (mxmlNewOpaque(node, std::string(field_text(field)).c_str()) == nullptr) {
        throw Failure("import: Mini-XML cannot make a node");
    }
    return node;
}

void attribute(mxml_node_t *node, const char *name, const std::string &value) {
    mxmlElementSetAttr(node, name, value.c_str());
}

}  // namespace

// Each node hangs below top as soon as it is made, so a Failure thrown halfway frees the partial
// tree through MxmlTree. With no calls the calllog element has no children.
MxmlTree build_list_document(const DocumentValues &values, const std::vector<call_log_entry> &calls) {
    MxmlTree top(mxmlNewXML("1.0"));
    if (!top) throw Failure("import: Mini-XML cannot make a document");
    mxml_node_t *root = element(top.get(), "calllog");
    // These four tests ask whether a value was given, not what it is: an active of false is
    // written as "0", a nextid of 0 as "0".
    if (values.nextid) attribute(root, "nextid", std::to_string(*values.nextid));
    if (values.active) attribute(root, "active", *values.active ? "1" : "0");
    if (values.lastsave) attribute(root, "lastsave", std::to_string(*values.lastsave));
    if (values.firstsave) attribute(root, "firstsave", std::to_string(*values.firstsave));

    for (const call_log_entry &e : calls) {
        mxml_node_t *call = element(root, "call");
        attribute(call, "id", std::to_string(e.id));
        integer_child(call, "port", e.port);
        text_child(call, "port_name", e.port_name);
        text_child(call, "number", e.number);
        integer_child(call, "chargeunits", e.chargeunits);
        // The document holds these as signed 32-bit integers; the reader
        // takes their 32 bits back unchanged.
        integer_child(call, "duration", static_cast<int>(e.duration));
        mxml_node_t *msn = element(call, "MSN");
        // A type without a name gives an empty string, and the attribute is then left out.
        const std::string type = msn_type_name(e.msn_type);
        if (!type.empty()) attribute(msn, "type", type);
        if (e.msn_name[0] != '\0') attribute(msn, "name", std::string(field_text(e.msn_name)));
        if (mxmlNewOpaque(msn, std::string(field_text(e.msn)).c_str()) == nullptr) {
            throw Failure("import: Mini-XML cannot make a node");
        }
        integer_child(call, "calltype", static_cast<int>(e.calltype));
        // The whole 64-bit date as text, as the save writes it.
        mxml_node_t *date = element(call, "date");
        if (mxmlNewOpaque(date, std::to_string(e.date).c_str()) == nullptr) {
            throw Failure("import: Mini-XML cannot make a node");
        }
        // The node is kept because name_type becomes an attribute of the name element itself.
        mxml_node_t *name = text_child(call, "name", e.name);
        if (e.name_type[0] != '\0') attribute(name, "type", std::string(field_text(e.name_type)));
        text_child(call, "path", e.path);
        // Unlike number, name and path, an empty city leaves no element at all.
        if (e.city[0] != '\0') text_child(call, "city", e.city);
    }
    return top;
}

}  // namespace calllog::cli
