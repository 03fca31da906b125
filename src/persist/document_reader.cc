// The reader of the call list document. Values are the element's first child:
// an integer node for "port", "chargeunits", "duration" and "calltype"; text
// (one opaque node) for the others. "date" is text converted in base 10, or an
// integer node in a document a client loaded with its own type callback.
// Works on what it is given; the caller holds the lock for the shared header.
#include "persist/document_reader.h"

#include <cstdint>
#include <cstring>
#include <limits>

#include "persist/number_text.h"
#include "text/text.h"

namespace calllog::persist {
namespace {

constexpr int32_t kInt32Max = std::numeric_limits<int32_t>::max();
constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();

// The 32-bit value of an attribute when it is present and 0 <= v < INT32_MAX
// (the largest value is what an overflow gives, so it is refused too).
bool accepted_int32(mxml_node_t *element, const char *name, int32_t &value) {
    const char *text = mxmlElementGetAttr(element, name);
    if (text == nullptr) return false;
    value = parse_int32(text);
    return value >= 0 && value < kInt32Max;
}

// The same for the 64-bit conversion, 0 <= v < INT64_MAX; 0 otherwise.
int64_t accepted_int64_or_zero(mxml_node_t *element, const char *name) {
    const char *text = mxmlElementGetAttr(element, name);
    if (text == nullptr) return 0;
    const int64_t value = parse_int64(text);
    return value >= 0 && value < kInt64Max ? value : 0;
}

mxml_node_t *child_element(mxml_node_t *call, const char *name) {
    return mxmlFindElement(call, call, name, nullptr, nullptr, MXML_DESCEND);
}

// The element's value node, or null when the element or its value is missing.
mxml_node_t *value_node(mxml_node_t *element) { return element == nullptr ? nullptr : mxmlGetFirstChild(element); }

int32_t integer_value(mxml_node_t *call, const char *name) {
    mxml_node_t *value = value_node(child_element(call, name));
    return value != nullptr && mxmlGetType(value) == MXML_INTEGER ? mxmlGetInteger(value) : 0;
}

const char *opaque_text(mxml_node_t *value) {
    return value != nullptr && mxmlGetType(value) == MXML_OPAQUE ? mxmlGetOpaque(value) : nullptr;
}

// Copies at most N - 1 bytes of text into a zeroed field, which keeps its NUL
// at the last byte; a longer text is cut where text::kept_length says. A null
// text leaves the field empty.
template <std::size_t N>
void copy_text(char (&field)[N], const char *text) {
    if (text == nullptr) return;
    std::memcpy(field, text, text::kept_length(text, N));
}

int64_t date_value(mxml_node_t *call) {
    mxml_node_t *value = value_node(child_element(call, "date"));
    if (value == nullptr) return 0;
    if (mxmlGetType(value) == MXML_INTEGER) return mxmlGetInteger(value);
    const char *text = opaque_text(value);
    return text == nullptr ? 0 : parse_int64(text);
}

uint32_t msn_type_index(const char *name) {
    if (name == nullptr) return 0;
    for (uint32_t index = 0; msn_type_names[index] != nullptr; ++index) {
        if (std::strcmp(msn_type_names[index], name) == 0) return index;
    }
    return 0;
}

}  // namespace

bool read_header(mxml_node_t *root, call_log_header &header) {
    int32_t value = 0;
    const bool nextid_taken = accepted_int32(root, "nextid", value);
    if (nextid_taken) header.nextid = static_cast<uint32_t>(value);

    uint8_t bit = 1;
    if (accepted_int32(root, "active", value)) bit = static_cast<uint8_t>(value & 1);
    header.active = static_cast<uint8_t>((header.active & ~1u) | bit);

    header.lastsave = accepted_int64_or_zero(root, "lastsave");
    header.firstsave = accepted_int64_or_zero(root, "firstsave");
    return nextid_taken;
}

mxml_node_t *first_call(mxml_node_t *root) {
    return mxmlFindElement(root, root, "call", nullptr, nullptr, MXML_DESCEND);
}

mxml_node_t *next_call(mxml_node_t *call, mxml_node_t *root) {
    return mxmlFindElement(call, root, "call", nullptr, nullptr, MXML_NO_DESCEND);
}

call_log_entry read_call(mxml_node_t *call) {
    call_log_entry entry{};
    int32_t id = 0;
    if (accepted_int32(call, "id", id)) entry.id = static_cast<uint32_t>(id);

    entry.port = static_cast<uint8_t>(integer_value(call, "port"));
    copy_text(entry.port_name, opaque_text(value_node(child_element(call, "port_name"))));
    copy_text(entry.number, opaque_text(value_node(child_element(call, "number"))));
    entry.chargeunits = static_cast<uint16_t>(integer_value(call, "chargeunits"));
    entry.duration = static_cast<uint32_t>(integer_value(call, "duration"));

    if (mxml_node_t *msn = child_element(call, "MSN")) {
        entry.msn_type = msn_type_index(mxmlElementGetAttr(msn, "type"));
        copy_text(entry.msn_name, mxmlElementGetAttr(msn, "name"));
        copy_text(entry.msn, opaque_text(value_node(msn)));
    }

    entry.calltype = static_cast<uint32_t>(integer_value(call, "calltype"));
    entry.date = date_value(call);

    if (mxml_node_t *name = child_element(call, "name")) {
        copy_text(entry.name_type, mxmlElementGetAttr(name, "type"));
        copy_text(entry.name, opaque_text(value_node(name)));
    }

    copy_text(entry.path, opaque_text(value_node(child_element(call, "path"))));
    copy_text(entry.city, opaque_text(value_node(child_element(call, "city"))));
    return entry;
}

}  // namespace calllog::persist
