// The reader of the list document and the type callback, on documents parsed
// the way a load parses the file: the header attributes with the values and
// limits they accept, each call's children in any order, repeated or missing,
// the text limits, and the forms "date" may take. No IPC, no /var.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>

#include "persist/document_reader.h"
#include "persist/type_callback.h"
#include "persist/xml_tree.h"
#include "persist_support.h"

namespace {

using namespace calllog::persist;
using calllog::test::load_text;

// The result is null when Mini-XML refuses the document. Otherwise it owns the tree, and node
// pointers taken from it are valid only as long as it lives.
XmlTree parse(const std::string &text) { return load_text(text, call_log_xml_type_cb); }

// The attributes go into the tag as they are, so the cases write their own quotes. The header is
// taken by value: read_header changes this copy in place, and what it leaves alone comes back with
// its prior value.
call_log_header header_after(const std::string &attrs, call_log_header before) {
    XmlTree doc = parse("<?xml version=\"1.0\"?><calllog " + attrs + "></calllog>");
    EXPECT_NE(doc, nullptr) << attrs;
    // EXPECT does not end the function, so a failed parse has to be kept away from the reader. The
    // header then comes back unchanged.
    if (doc) read_header(find_calllog(doc.get()), before);
    return before;
}

// The start values are not zero, so that a field left alone can be told from one set to 0: an
// absent nextid stays 77, while an absent lastsave goes from 555 to 0.
call_log_header prior_header() {
    call_log_header h{};
    h.nextid = 77;
    h.active = 0xF0;  // bits 1-7 must survive
    h.lastsave = 555;
    h.firstsave = 666;
    return h;
}

// There are two kinds of bad value. Text without digits converts to 0 and is stored, while a
// negative or too large number is refused and leaves 77. The limit itself is refused as well, so
// 2147483646 is the largest value taken. Reading stops at the first character that is no decimal
// digit, so "0x10" gives 0.
TEST(DocumentReader, NextidAttribute) {
    struct Case {
        const char *label, *attrs;
        uint32_t expected;
    };
    const Case cases[] = {
        {"absent keeps the value", "", 77},
        {"plain", "nextid=\"12\"", 12},
        {"zero is accepted", "nextid=\"0\"", 0},
        {"digits then letters", "nextid=\"12abc\"", 12},
        {"no digits is 0", "nextid=\"abc\"", 0},
        {"leading white space and plus", "nextid=\" +41\"", 41},
        {"largest below the limit", "nextid=\"2147483646\"", 2147483646u},
        {"2147483647 refused", "nextid=\"2147483647\"", 77},
        {"overflow refused", "nextid=\"99999999999\"", 77},
        {"negative refused", "nextid=\"-1\"", 77},
        {"leading zero is decimal", "nextid=\"010\"", 10},
        {"hex is not read", "nextid=\"0x10\"", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh prior header for each case keeps one case's result out of the next.
        EXPECT_EQ(header_after(c.attrs, prior_header()).nextid, c.expected) << c.label;
    }
}

// Only bit 0 of the number is used and only bit 0 of the byte is changed: 3 has it set and gives
// 0xF1, 2 does not and gives 0xF0. Absent and refused values count as 1, so a damaged attribute
// turns the flag on, whereas one without digits turns it off.
TEST(DocumentReader, ActiveAttribute) {
    struct Case {
        const char *label, *attrs;
        uint8_t expected;  // the whole byte, bits 1-7 kept from 0xF0
    };
    const Case cases[] = {
        {"absent sets the bit", "", 0xF1},
        {"one", "active=\"1\"", 0xF1},
        {"zero", "active=\"0\"", 0xF0},
        {"two: only the lowest bit counts", "active=\"2\"", 0xF0},
        {"three", "active=\"3\"", 0xF1},
        {"minus one refused", "active=\"-1\"", 0xF1},
        {"no digits converts to 0", "active=\"yes\"", 0xF0},
        {"2147483647 refused", "active=\"2147483647\"", 0xF1},
        {"overflow refused", "active=\"4294967296\"", 0xF1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(header_after(c.attrs, prior_header()).active, c.expected) << c.label;
    }
}

// Unlike nextid, a time that is absent or refused becomes 0 and does not keep the 555 or 666 from
// before. The limit is that of 64 bits, so times above 2147483647 come through whole.
TEST(DocumentReader, SaveTimeAttributes) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    struct Case {
        const char *label, *value;
        int64_t expected;
    };
    // Both times take the same 64-bit conversion.
    const Case cases[] = {
        {"absent is 0", nullptr, 0},
        {"plain", "1700000000", 1700000000},
        {"above 32 bits kept", "2147483648", 2147483648},
        {"after 2106", "4354819200", 4354819200},
        {"largest below the limit", "9223372036854775806", kMax - 1},
        {"INT64_MAX refused", "9223372036854775807", 0},
        {"overflow refused", "99999999999999999999", 0},
        {"negative refused", "-5", 0},
        {"no digits is 0", "soon", 0},
        {"digits then junk", "123x", 123},
    };
    for (const Case &c : cases) {
        for (const char *attr : {"lastsave", "firstsave"}) {
            SCOPED_TRACE(std::string(c.label) + " " + attr);
            // A null value leaves the attribute out altogether, which is a different case from an
            // attribute with empty text.
            const std::string attrs = c.value ? std::string(attr) + "=\"" + c.value + "\"" : "";
            const call_log_header h = header_after(attrs, prior_header());
            EXPECT_EQ(std::strcmp(attr, "lastsave") == 0 ? h.lastsave : h.firstsave, c.expected)
                << c.label << " " << attr;
        }
    }
}

// The entry is returned by value because the tree is freed at the end of this function. When the
// parse fails or no call is found, the expectation is recorded and an empty entry goes back, so
// the caller's checks run without touching a null node.
call_log_entry read_first_call(const std::string &calls) {
    XmlTree doc = parse("<?xml version=\"1.0\"?><calllog>" + calls + "</calllog>");
    EXPECT_NE(doc, nullptr) << calls;
    if (!doc) return {};
    mxml_node_t *call = first_call(find_calllog(doc.get()));
    EXPECT_NE(call, nullptr) << calls;
    return call ? read_call(call) : call_log_entry{};
}

TEST(DocumentReader, CompleteCall) {
    // The two escaped bytes are one character in UTF-8. The second escape ends where it should
    // because the "r" after it is not a hexadecimal digit; before a letter from a to f the literal
    // would have to be split.
    const call_log_entry e = read_first_call(
        "<call id=\"42\"><port>200</port><port_name>ISDN</port_name><number>0301</number>"
        "<chargeunits>7</chargeunits><duration>-1</duration><MSN type=\"SIP\" name=\"B\xC3\xBCro\">5551</MSN>"
        "<calltype>4</calltype><date>1699999999</date><name type=\"privat\">Anna</name>"
        "<path>/p/x.wav</path><city>Berlin</city></call>");
    EXPECT_EQ(e.id, 42u);
    EXPECT_EQ(e.port, 200);
    EXPECT_STREQ(e.port_name, "ISDN");
    EXPECT_STREQ(e.number, "0301");
    EXPECT_EQ(e.chargeunits, 7);
    // The field is unsigned, so the -1 in the document is stored as its 32-bit pattern.
    EXPECT_EQ(e.duration, 0xFFFFFFFFu);
    EXPECT_EQ(e.msn_type, 2u);
    EXPECT_STREQ(e.msn_name, "B\xC3\xBCro");
    EXPECT_STREQ(e.msn, "5551");
    EXPECT_EQ(e.calltype, 4u);
    EXPECT_EQ(e.date, 1699999999);
    EXPECT_STREQ(e.name_type, "privat");
    EXPECT_STREQ(e.name, "Anna");
    EXPECT_STREQ(e.path, "/p/x.wav");
    EXPECT_STREQ(e.city, "Berlin");
}

// The checks are lambdas without captures, since only those convert to the plain function pointer
// in the table. They get the label as an argument for their failure messages.
TEST(DocumentReader, CallEdgeCases) {
    struct Case {
        const char *label;
        std::string call;
        void (*check)(const call_log_entry &, const char *label);
    };
    const Case cases[] = {
        {"children reordered", "<call id=\"3\"><date>9</date><name>N</name><port>5</port><MSN>1</MSN></call>",
         [](const call_log_entry &e, const char *l) {
             // The fields are looked up by element name, so the order of the children has no
             // effect.
             EXPECT_EQ(e.date, 9) << l;
             EXPECT_STREQ(e.name, "N") << l;
             EXPECT_EQ(e.port, 5) << l;
             EXPECT_STREQ(e.msn, "1") << l;
         }},
        {"repeated children: the first wins", "<call><port>1</port><port>2</port><name>a</name><name>b</name></call>",
         [](const call_log_entry &e, const char *l) {
             EXPECT_EQ(e.port, 1) << l;
             EXPECT_STREQ(e.name, "a") << l;
         }},
        {"children found at any depth", "<call><x><date>17</date></x></call>",
         [](const call_log_entry &e, const char *l) { EXPECT_EQ(e.date, 17) << l; }},
        {"missing children stay zero", "<call id=\"5\"/>",
         [](const call_log_entry &e, const char *l) {
             // The whole entry is compared byte by byte with one that has only the id set, so a
             // stray value in any field shows, also in one added later.
             call_log_entry zero{};
             zero.id = 5;
             EXPECT_EQ(std::memcmp(&e, &zero, sizeof e), 0) << l;
         }},
        {"calltype 7 is read", "<call><calltype>7</calltype></call>",
         [](const call_log_entry &e, const char *l) { EXPECT_EQ(e.calltype, 7u) << l; }},
        {"calltype negative is its 32 bits", "<call><calltype>-2</calltype></call>",
         [](const call_log_entry &e, const char *l) { EXPECT_EQ(e.calltype, 0xFFFFFFFEu) << l; }},
        {"port keeps the low 8 bits", "<call><port>513</port><chargeunits>65537</chargeunits></call>",
         [](const call_log_entry &e, const char *l) {
             // The numbers are cut to the width of the field and not refused: 513 is 2 * 256 + 1
             // and leaves 1 in 8 bits, 65537 is 65536 + 1 and leaves 1 in 16 bits.
             EXPECT_EQ(e.port, 1) << l;
             EXPECT_EQ(e.chargeunits, 1) << l;
         }},
        {"unknown MSN type is POTS", "<call><MSN type=\"DECT\" name=\"n\">9</MSN></call>",
         [](const call_log_entry &e, const char *l) {
             // An unknown type falls back to 0 without giving up the element: its name attribute
             // is still read.
             EXPECT_EQ(e.msn_type, 0u) << l;
             EXPECT_STREQ(e.msn_name, "n") << l;
         }},
        {"MSN type compared exactly", "<call><MSN type=\"umts\"/></call>",
         [](const call_log_entry &e, const char *l) { EXPECT_EQ(e.msn_type, 0u) << l; }},
        {"MSN type UMTS", "<call><MSN type=\"UMTS\"/></call>",
         [](const call_log_entry &e, const char *l) { EXPECT_EQ(e.msn_type, 3u) << l; }},
        {"id refused values", "<call id=\"2147483647\"/>",
         [](const call_log_entry &e, const char *l) { EXPECT_EQ(e.id, 0u) << l; }},
        {"id negative refused", "<call id=\"-4\"/>",
         [](const call_log_entry &e, const char *l) { EXPECT_EQ(e.id, 0u) << l; }},
        {"id with junk", "<call id=\"8z\"/>", [](const call_log_entry &e, const char *l) { EXPECT_EQ(e.id, 8u) << l; }},
        {"name of 120 bytes cut to 95", "<call><name>" + std::string(120, 'x') + "</name></call>",
         [](const call_log_entry &e, const char *l) {
             // The field takes 95 bytes of text and the terminator at index 95. In the next case
             // 94 letters and a character of two bytes make 96, so a plain cut at 95 would keep
             // half of that character; the text therefore ends at 94.
             EXPECT_EQ(std::string(e.name), std::string(95, 'x')) << l;
             EXPECT_EQ(e.name[95], '\0') << l;
         }},
        {"name cut at the start of the character the cut would split",
         "<call><name>" + std::string(94, 'x') + "\xC3\xBC</name></call>",
         [](const call_log_entry &e, const char *l) { EXPECT_EQ(std::string(e.name), std::string(94, 'x')) << l; }},
        {"every text limit",
         "<call><number>" + std::string(40, '1') + "</number><MSN name=\"" + std::string(30, 'm') + "\">" +
             std::string(30, '2') + "</MSN><name type=\"" + std::string(40, 't') + "\"/><port_name>" +
             std::string(70, 'p') + "</port_name><path>" + std::string(300, '/') + "</path><city>" +
             std::string(70, 'c') + "</city></call>",
         [](const call_log_entry &e, const char *l) {
             // Every input is longer than its field, and all are single-byte characters, so the
             // cut falls exactly on the limit. These lengths change when a text field of
             // call_log_entry does.
             EXPECT_EQ(std::strlen(e.number), 32u) << l;
             EXPECT_EQ(std::strlen(e.msn), 20u) << l;
             EXPECT_EQ(std::strlen(e.msn_name), 20u) << l;
             EXPECT_EQ(std::strlen(e.name_type), 31u) << l;
             EXPECT_EQ(std::strlen(e.port_name), 64u) << l;
             EXPECT_EQ(std::strlen(e.path), 255u) << l;
             EXPECT_EQ(std::strlen(e.city), 63u) << l;
         }},
        {"white space of text kept", "<call><name>\n  A  \n</name></call>",
         [](const call_log_entry &e, const char *l) { EXPECT_STREQ(e.name, "\n  A  \n") << l; }},
        {"entities decoded", "<call><name>a&amp;b&lt;&#x263A;</name></call>",
         [](const call_log_entry &e, const char *l) { EXPECT_STREQ(e.name, "a&b<\xE2\x98\xBA") << l; }},
        {"value that is not text leaves the field empty", "<call><name><b>x</b></name></call>",
         [](const call_log_entry &e, const char *l) { EXPECT_STREQ(e.name, "") << l; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        c.check(read_first_call(c.call), c.label);
    }
}

// The date follows other rules than the header's times: negative values are kept, and an overflow
// is clamped to the largest 64-bit value where lastsave would become 0. Text without a number
// gives 0 in both.
TEST(DocumentReader, DateForms) {
    struct Case {
        const char *label, *text;
        int64_t expected;
    };
    const Case cases[] = {
        {"32-bit", "1700000000", 1700000000},
        {"after 2038", "2147483648", 2147483648},
        {"far future", "253402300799", 253402300799},
        {"negative", "-86400", -86400},
        {"old file: low 32 bits as signed", "-1", -1},
        {"leading zero is decimal, not octal", "010", 10},
        {"white space around", "  42 \n", 42},
        {"no number is 0", "yesterday", 0},
        {"empty is 0", "", 0},
        {"overflow clamps", "99999999999999999999", std::numeric_limits<int64_t>::max()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(read_first_call(std::string("<call><date>") + c.text + "</date></call>").date, c.expected) << c.label;
    }
}

// A client may load a document itself with a callback that types "date" as
// an integer node; the reader takes that value too.
TEST(DocumentReader, DateAsIntegerNodeFromAClientsOwnLoad) {
    // This callback makes every element's value an integer, date included, so the reader meets a
    // node that holds a number and no text to convert.
    XmlTree doc = load_text("<?xml version=\"1.0\"?><calllog><call><date>-7</date><port>3</port></call></calllog>",
                            MXML_INTEGER_CALLBACK);
    ASSERT_NE(doc, nullptr);
    const call_log_entry e = read_call(first_call(find_calllog(doc.get())));
    EXPECT_EQ(e.date, -7);
    EXPECT_EQ(e.port, 3);
}

TEST(DocumentReader, CallWalkFollowsSiblingsNamedCall) {
    // The walk starts at 1 inside "other", where no sibling follows, so it goes on after the
    // parent to 2. It passes "junk", takes 3 without entering it for 9, and ends with 4.
    XmlTree doc = parse(
        "<?xml version=\"1.0\"?><calllog><other><call id=\"1\"/></other><call id=\"2\"/>"
        "<junk/><call id=\"3\"><call id=\"9\"/></call><call id=\"4\"/></calllog>");
    ASSERT_NE(doc, nullptr);
    mxml_node_t *root = find_calllog(doc.get());
    std::string ids;
    for (mxml_node_t *c = first_call(root); c != nullptr; c = next_call(c, root)) {
        // Every call the walk can reach has an id in these documents. Without one the attribute
        // would be null, which must not be appended to a string.
        ids += mxmlElementGetAttr(c, "id");
    }
    // The first is found in document order at any depth; each next one is
    // the following element "call" without descending into the one before,
    // which Mini-XML continues after the parent once the siblings end.
    EXPECT_EQ(ids, "1234");
    // Here the calls are direct children of the root, so the walk never has to leave a parent; 9
    // is still passed over as a child of 3.
    XmlTree flat = parse(
        "<?xml version=\"1.0\"?><calllog><call id=\"2\"/><junk/><call id=\"3\"><call id=\"9\"/></call><call "
        "id=\"4\"/></calllog>");
    ASSERT_NE(flat, nullptr);
    // The root has to be fetched again from the new tree, because the old pointer belongs to the
    // first document.
    root = find_calllog(flat.get());
    ids.clear();
    for (mxml_node_t *c = first_call(root); c != nullptr; c = next_call(c, root)) ids += mxmlElementGetAttr(c, "id");
    EXPECT_EQ(ids, "234");
}

TEST(TypeCallback, TypesByElementName) {
    struct Case {
        const char *label, *doc;
        mxml_type_t expected;
    };
    const Case cases[] = {
        {"port", "<port/>", MXML_INTEGER},
        {"chargeunits", "<chargeunits/>", MXML_INTEGER},
        {"duration", "<duration/>", MXML_INTEGER},
        {"calltype", "<calltype/>", MXML_INTEGER},
        {"date is text", "<date/>", MXML_OPAQUE},
        {"name", "<name/>", MXML_OPAQUE},
        {"MSN", "<MSN/>", MXML_OPAQUE},
        {"calllog", "<calllog/>", MXML_OPAQUE},
        {"Port is not port", "<Port/>", MXML_OPAQUE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // The tree only supplies a node to hand to the callback. With no XML declaration in the
        // text, the element itself is the top node, so no search is needed.
        XmlTree doc = load_text(c.doc);
        ASSERT_NE(doc, nullptr) << c.label;
        EXPECT_EQ(call_log_xml_type_cb(doc.get()), c.expected) << c.label;
    }
    // The callback has to answer for a null pointer and for nodes that are not elements, such as
    // the text inside "a" below; both are ignored.
    EXPECT_EQ(call_log_xml_type_cb(nullptr), MXML_IGNORE);
    XmlTree text_node = load_text("<a>x</a>");
    ASSERT_NE(text_node, nullptr);
    EXPECT_EQ(call_log_xml_type_cb(mxmlGetFirstChild(text_node.get())), MXML_IGNORE);
}

// Stock Mini-XML refuses a document whose integer element holds text, while
// a date holding text does not stop the load.
TEST(TypeCallback, BadIntegerFailsTheParseButBadDateDoesNot) {
    // The difference comes from the callback: "port" is typed as an integer, so Mini-XML itself
    // must convert the text and gives up the whole document. "date" is plain text to the parser,
    // and the reader later turns one without a number into 0.
    EXPECT_EQ(parse("<calllog><call><port>x</port></call></calllog>"), nullptr);
    EXPECT_NE(parse("<calllog><call><date>x</date></call></calllog>"), nullptr);
}

}  // namespace
