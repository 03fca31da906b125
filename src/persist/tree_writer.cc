// The writer of the call list document. Every element or attribute Mini-XML
// cannot create is left out and the rest is still built. Text fields are read
// within their size and passed through the strict XML text filter, so every
// saved document loads back in any conforming parser and the text read back
// never drifts from save to save. The caller holds the lock for the shared segment.
#include "persist/tree_writer.h"

#include <cinttypes>
#include <cstdio>
#include <ctime>

#include "persist/clean_text.h"
#include "persist/list_document.h"
#include "persist/saved_calls.h"

namespace calllog::persist {
namespace {

// Room for any 64-bit decimal with sign and NUL.
using NumberText = char[24];

void set_int_attr(mxml_node_t *element, const char *name, int32_t value) {
    NumberText text;
    (void)std::snprintf(text, sizeof text, "%" PRId32, value);  // always fits
    mxmlElementSetAttr(element, name, text);
}

void set_int64_attr(mxml_node_t *element, const char *name, int64_t value) {
    NumberText text;
    (void)std::snprintf(text, sizeof text, "%" PRId64, value);  // always fits
    mxmlElementSetAttr(element, name, text);
}

void append_integer(mxml_node_t *call, const char *name, int32_t value) {
    mxml_node_t *element = mxmlNewElement(call, name);
    if (element != nullptr) mxmlNewInteger(element, value);
}

template <std::size_t N>
mxml_node_t *append_text(mxml_node_t *call, const char *name, const char (&field)[N]) {
    mxml_node_t *element = mxmlNewElement(call, name);
    if (element != nullptr) mxmlNewOpaque(element, CleanText<N>(field).text);
    return element;
}

}  // namespace

void write_header(mxml_node_t *root, call_log_header &header, int64_t now) {
    if (root == nullptr) return;
    set_int_attr(root, "nextid", static_cast<int32_t>(header.nextid));
    set_int_attr(root, "active", header.active & 1);
    set_int64_attr(root, "lastsave", header.lastsave);
    if (header.firstsave == 0) store_shared(header.firstsave, now);
    set_int64_attr(root, "firstsave", header.firstsave);
}

void append_call(mxml_node_t *root, const call_log_entry &entry) {
    if (root == nullptr) return;  // a parentless element would be lost
    mxml_node_t *call = mxmlNewElement(root, "call");
    if (call == nullptr) return;
    set_int_attr(call, "id", static_cast<int32_t>(entry.id));

    append_integer(call, "port", entry.port);
    append_text(call, "port_name", entry.port_name);
    append_text(call, "number", entry.number);
    append_integer(call, "chargeunits", entry.chargeunits);
    append_integer(call, "duration", static_cast<int32_t>(entry.duration));

    if (mxml_node_t *msn = mxmlNewElement(call, "MSN")) {
        if (entry.msn_type <= 3) mxmlElementSetAttr(msn, "type", msn_type_names[entry.msn_type]);
        const CleanText msn_name(entry.msn_name);
        if (msn_name.length != 0) mxmlElementSetAttr(msn, "name", msn_name.text);
        mxmlNewOpaque(msn, CleanText(entry.msn).text);
    }

    append_integer(call, "calltype", static_cast<int32_t>(entry.calltype));

    // The whole 64-bit date as text: Mini-XML's integer node holds only an
    // int. Every date that fits 32 bits comes out as an integer node writes it.
    if (mxml_node_t *date = mxmlNewElement(call, "date")) {
        NumberText text;
        (void)std::snprintf(text, sizeof text, "%" PRId64, entry.date);  // always fits
        mxmlNewOpaque(date, text);
    }

    if (mxml_node_t *name = mxmlNewElement(call, "name")) {
        const CleanText name_type(entry.name_type);
        if (name_type.length != 0) mxmlElementSetAttr(name, "type", name_type.text);
        mxmlNewOpaque(name, CleanText(entry.name).text);
    }

    append_text(call, "path", entry.path);

    const CleanText city(entry.city);
    if (city.length != 0) {
        if (mxml_node_t *element = mxmlNewElement(call, "city")) mxmlNewOpaque(element, city.text);
    }
}

void append_calls(mxml_node_t *root, const call_log_shm &shm) {
    if (root == nullptr) return;
    for_each_saved_call(shm, [root](const call_log_entry &entry) {
        append_call(root, entry);
        return true;
    });
}

XmlTree build_list_document(call_log_shm &shm, int64_t now, const ListLockHeld &held) {
    XmlTree doc(mxmlLoadString(nullptr, kDocumentTemplate, MXML_OPAQUE_CALLBACK));
    mark_saved(shm.header, now, held);
    if (!doc) return doc;
    mxml_node_t *root = find_calllog(doc.get());
    write_header(root, shm.header, now);
    append_calls(root, shm);
    return doc;
}

void save_meta(const ListStore &store, mxml_node_t *doc) {
    if (store.shm == nullptr) return;
    mxml_node_t *root = find_calllog(doc);
    if (root == nullptr) return;
    write_header(root, store.shm->header, static_cast<int64_t>(std::time(nullptr)));
}

void append_list(const ListStore &store, mxml_node_t *doc) {
    if (store.shm == nullptr) return;
    append_calls(find_calllog(doc), *store.shm);
}

}  // namespace calllog::persist
