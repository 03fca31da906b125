// The writer of the list document, on a segment in ordinary memory: the
// header attributes, every call element child by child and attribute by
// attribute, which slots are left out, the walk in ring order, the text
// filter on every text field, 64-bit dates, and that every document is
// accepted by an independent XML parser. No IPC, no /var.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "own_lock.h"
#include "persist/list_document.h"
#include "persist/tree_writer.h"
#include "persist/type_callback.h"
#include "persist/xml_tree.h"
#include "persist_support.h"
#include "platform/mxml_enc/mxml_enc.h"
#include "segment_support.h"

namespace {

using calllog::persist::build_list_document;
using namespace calllog::test;

// Default clock for save_and_reload. Expected attributes below spell it out as text ("1700000000",
// and "1700000050" for kNow + 50), so those strings have to change along with it.
constexpr int64_t kNow = 1700000000;

using Attrs = std::vector<std::pair<std::string, std::string>>;

// One child element as expect_children compares it. Attrs is a vector of pairs, so attributes must
// match in order as well as in name and value.
struct Expected {
    std::string name;
    Attrs attrs;
    std::string text;
};

// Serialises shm, checks the document with xmllint and returns it loaded
// with every value as text.
XmlTree save_and_reload(call_log_shm &shm, int64_t now = kNow, std::string *text_out = nullptr) {
    // The build also writes to the header of shm, not just to the document: callers read lastsave
    // and firstsave from the segment after this call.
    const auto built = build_list_document(shm, now, own_lock_held());
    EXPECT_NE(built, nullptr);
    // The ASSERT macros of GoogleTest need a function returning void, so a failure is recorded by
    // EXPECT and then handed on as a null tree. Callers must check the result with ASSERT_NE
    // before they walk it.
    if (!built) return nullptr;
    // As the save serialises (stock mxmlSaveAllocString can write to address 0
    // in a 32-bit process, see mxml_enc.cc).
    char *raw = mxmlSaveAllocStringEnc(built.get(), MXML_NO_CALLBACK, 0);
    EXPECT_NE(raw, nullptr);
    if (raw == nullptr) return nullptr;
    // The text is copied so that raw can be released at once and everything below works on the
    // string.
    const std::string text = raw;
    slab_cbcontext_free(raw, __FILE__, __LINE__);
    EXPECT_TRUE(xmllint_accepts(text)) << text;
    // Set before the reloads, so a caller gets the serialised text even when loading it fails.
    if (text_out != nullptr) *text_out = text;
    // A trial load with the type callback that the list reader uses. The tree is tested for null
    // and then dropped; the one returned is loaded without that callback, so numbers too can be
    // compared as strings.
    XmlTree doc = load_text(text, calllog::persist::call_log_xml_type_cb);
    EXPECT_NE(doc, nullptr) << text;
    return load_text(text);
}

// The search goes down from the top node of the document, which is the XML declaration when there
// is one. The result points into doc and must not be used after doc is gone or has been given
// another tree.
mxml_node_t *root_of(const XmlTree &doc) {
    return mxmlFindElement(doc.get(), doc.get(), "calllog", nullptr, nullptr, MXML_DESCEND);
}

std::vector<mxml_node_t *> calls_of(const XmlTree &doc) { return child_elements(root_of(doc)); }

// Compares children by position, so a missing, extra or swapped element fails.
void expect_children(mxml_node_t *call, const std::vector<Expected> &expected, const std::string &label) {
    const auto children = child_elements(call);
    // Guards the indexing below against a shorter list. It leaves this function but not the
    // calling test, which runs on after the failure.
    ASSERT_EQ(children.size(), expected.size()) << label;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const Element got = describe(children[i]);
        EXPECT_EQ(got.name, expected[i].name) << label << " child " << i;
        EXPECT_EQ(got.attrs, expected[i].attrs) << label << " child " << expected[i].name;
        EXPECT_EQ(got.text, expected[i].text) << label << " child " << expected[i].name;
    }
}

TEST(DocumentWriter, EmptyListGivesRootWithFourAttributesInOrder) {
    auto shm = fresh_segment();
    std::string text;
    XmlTree doc = save_and_reload(*shm, kNow, &text);
    ASSERT_NE(doc, nullptr);
    // rfind with start position 0 can match at the beginning only, so this is a prefix test. It
    // uses the raw text, because the reloaded tree would not show how the declaration was spelled.
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"utf-8\" ?><calllog", 0), 0u) << text;
    const Element root = describe(root_of(doc));
    EXPECT_EQ(root.attrs,
              (Attrs{{"nextid", "1"}, {"active", "1"}, {"lastsave", "1700000000"}, {"firstsave", "1700000000"}}));
    EXPECT_TRUE(calls_of(doc).empty());
    // The save stamps the segment as well: a firstsave of 0 becomes the time of this save, and
    // lastsave moves up to it.
    EXPECT_EQ(shm->header.lastsave, kNow);
    EXPECT_EQ(shm->header.firstsave, kNow);
}

TEST(DocumentWriter, HeaderValuesAsTheyAreWritten) {
    struct Case {
        const char *label;
        uint32_t nextid;
        uint8_t active;
        int64_t lastsave, firstsave, now;
        Attrs expected;
        // What the segment must hold after the save, apart from what the document says.
        int64_t lastsave_after;
    };
    // lastsave becomes the later of its old value and now: kNow + 50 stays, 0 becomes kNow. A
    // firstsave other than 0 is kept. 0xFE has bit 0 clear and gives "0"; 0x80000000 read as a
    // signed 32-bit number gives -2147483648.
    const Case cases[] = {
        {"clock behind lastsave keeps lastsave",
         7,
         1,
         kNow + 50,
         5,
         kNow,
         {{"nextid", "7"}, {"active", "1"}, {"lastsave", "1700000050"}, {"firstsave", "5"}},
         kNow + 50},
        {"only bit 0 of active is written",
         2,
         0xFE,
         0,
         9,
         kNow,
         {{"nextid", "2"}, {"active", "0"}, {"lastsave", "1700000000"}, {"firstsave", "9"}},
         kNow},
        {"nextid above INT32_MAX printed as signed",
         0x80000000u,
         1,
         0,
         1,
         kNow,
         {{"nextid", "-2147483648"}, {"active", "1"}, {"lastsave", "1700000000"}, {"firstsave", "1"}},
         kNow},
        {"times after 2038 in full",
         1,
         1,
         0,
         4102444800,
         4200000000,
         {{"nextid", "1"}, {"active", "1"}, {"lastsave", "4200000000"}, {"firstsave", "4102444800"}},
         4200000000},
    };
    for (const Case &c : cases) {
        // The checks inside save_and_reload do not know the case, so the trace adds its label to
        // their failure messages.
        SCOPED_TRACE(c.label);
        auto shm = fresh_segment();
        shm->header.nextid = c.nextid;
        shm->header.active = c.active;
        shm->header.lastsave = c.lastsave;
        shm->header.firstsave = c.firstsave;
        XmlTree doc = save_and_reload(*shm, c.now);
        ASSERT_NE(doc, nullptr) << c.label;
        EXPECT_EQ(describe(root_of(doc)).attrs, c.expected) << c.label;
        EXPECT_EQ(shm->header.lastsave, c.lastsave_after) << c.label;
        // The mask on active applies to the written value alone: with 0xFE the document says "0"
        // while the segment keeps 0xFE.
        EXPECT_EQ(shm->header.active, c.active) << c.label;
    }
}

TEST(DocumentWriter, FullRecordChildByChild) {
    auto shm = fresh_segment();
    call_log_entry e = make_call(42, 1699999999);
    set_text(e.name, "Anna Meier");
    set_text(e.number, "0301234567");
    set_text(e.msn, "5551");
    e.port = 200;
    set_text(e.port_name, "ISDN-Telefon");
    e.chargeunits = 65535;
    // All 32 bits set. The value is printed as signed, hence the "-1" expected for duration below.
    e.duration = 0xFFFFFFFFu;
    e.msn_type = 2;
    set_text(e.msn_name, "B\xC3\xBCro");
    e.calltype = 4;
    set_text(e.name_type, "privat");
    set_text(e.path, "/var/media/rec/0001.wav");
    set_text(e.city, "Berlin");
    shm->entries[0] = e;
    shm->header.entry_count = 1;
    XmlTree doc = save_and_reload(*shm);
    ASSERT_NE(doc, nullptr);
    const auto calls = calls_of(doc);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(describe(calls[0]).attrs, (Attrs{{"id", "42"}}));
    // This order is what the other tests index by: 1 is port_name, 2 number, 5 MSN, 7 date, 8
    // name, 9 path and 10 city. msn_type 2 comes out as the word SIP, and the MSN and name
    // elements carry their extra fields as attributes.
    expect_children(calls[0],
                    {{"port", {}, "200"},
                     {"port_name", {}, "ISDN-Telefon"},
                     {"number", {}, "0301234567"},
                     {"chargeunits", {}, "65535"},
                     {"duration", {}, "-1"},
                     {"MSN", {{"type", "SIP"}, {"name", "B\xC3\xBCro"}}, "5551"},
                     {"calltype", {}, "4"},
                     {"date", {}, "1699999999"},
                     {"name", {{"type", "privat"}}, "Anna Meier"},
                     {"path", {}, "/var/media/rec/0001.wav"},
                     {"city", {}, "Berlin"}},
                    "full record");
}

TEST(DocumentWriter, OptionalAttributesAndElements) {
    struct Case {
        const char *label;
        uint32_t msn_type;
        const char *msn_name, *name_type, *city;
        Attrs msn_attrs, name_attrs;
        bool has_city;
    };
    // msn_type 0 to 3 give POTS, ISDN, SIP and UMTS; from 4 up the type attribute is left out
    // instead of being written with a number. An empty msn_name or name_type drops its attribute.
    // In the last case emptiness is judged after filtering: "\x01\x02" is not empty in the record
    // but nothing of it is left to write.
    const Case cases[] = {
        {"all present", 3, "Home", "work", "Köln", {{"type", "UMTS"}, {"name", "Home"}}, {{"type", "work"}}, true},
        {"msn_type 4 has no type", 4, "Home", "", "", {{"name", "Home"}}, {}, false},
        {"msn_type huge has no type", 0xFFFFFFFFu, "", "", "", {}, {}, false},
        {"msn_type 0 is POTS", 0, "", "", "", {{"type", "POTS"}}, {}, false},
        {"fields holding only forbidden characters are empty",
         1,
         "\x01\x02",
         "\x1B",
         "\x7",
         {{"type", "ISDN"}},
         {},
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        auto shm = fresh_segment();
        call_log_entry e = make_call(1, 100);
        e.msn_type = c.msn_type;
        set_text(e.msn_name, c.msn_name);
        set_text(e.name_type, c.name_type);
        set_text(e.city, c.city);
        // entry_count stays as fresh_segment set it and one call is still expected, since the walk
        // goes by the oldest and newest index.
        shm->entries[0] = e;
        XmlTree doc = save_and_reload(*shm);
        ASSERT_NE(doc, nullptr) << c.label;
        const auto calls = calls_of(doc);
        ASSERT_EQ(calls.size(), 1u) << c.label;
        const auto children = child_elements(calls[0]);
        // city is the one element that may be missing. As it comes last, the positions of the ten
        // others do not shift.
        ASSERT_EQ(children.size(), c.has_city ? 11u : 10u) << c.label;
        EXPECT_EQ(describe(children[5]).attrs, c.msn_attrs) << c.label;
        EXPECT_EQ(describe(children[8]).attrs, c.name_attrs) << c.label;
        EXPECT_EQ(describe(children[9]).name, "path") << c.label;
        // An empty path is still written, as an element without text, unlike an empty city.
        EXPECT_TRUE(describe(children[9]).text.empty()) << c.label;
        EXPECT_EQ(describe(children[1]).name, "port_name") << c.label;
        if (c.has_city) {
            EXPECT_EQ(describe(children[10]).text, c.city) << c.label;
        }
    }
}

TEST(DocumentWriter, DatesWrittenAsFull64BitDecimals) {
    // Values on both sides of the signed 32-bit limits and at the 64-bit limits; a date cut to 32
    // bits would turn 2147483648 into -2147483648.
    const int64_t dates[] = {1,
                             -1,
                             2147483647,
                             2147483648,
                             -2147483648LL,
                             -2147483649LL,
                             4102444800,
                             std::numeric_limits<int64_t>::max(),
                             std::numeric_limits<int64_t>::min()};
    auto shm = fresh_segment();
    uint32_t slot = 0;
    for (int64_t d : dates) {
        // Ids start at 1, because a slot with id 0 counts as free and would be left out, shifting
        // the later calls against dates.
        shm->entries[slot] = make_call(slot + 1, d);
        ++slot;
    }
    shm->header.entry_count = slot;
    // newest_index names the last used slot itself, not the one after it: nine dates fill slots 0
    // to 8.
    shm->header.newest_index = slot - 1;
    XmlTree doc = save_and_reload(*shm);
    ASSERT_NE(doc, nullptr);
    const auto calls = calls_of(doc);
    ASSERT_EQ(calls.size(), slot);
    for (uint32_t i = 0; i < slot; ++i) {
        const Element date = describe(child_elements(calls[i])[7]);
        EXPECT_EQ(date.name, "date");
        EXPECT_EQ(date.text, std::to_string(dates[i])) << "date " << dates[i];
    }
}

TEST(DocumentWriter, WalksRingOrderAndLeavesOutFreeAndUnknownTypes) {
    auto shm = fresh_segment();
    // Oldest in slot 398, newest in slot 2: six slots of the range.
    const struct {
        uint32_t slot, id, calltype;
    } slots[] = {{398, 10, 0}, {399, 0, 1}, {0, 12, 5}, {1, 13, 4}, {2, 14, 0xFFFFFFFFu}, {3, 99, 1}};
    for (const auto &s : slots) {
        shm->entries[s.slot] = make_call(s.id, 1000 + s.slot);
        // Set again after make_call so that the record surely holds the id of the table, above all
        // the 0 that marks slot 399 as free.
        shm->entries[s.slot].id = s.id;
        shm->entries[s.slot].calltype = s.calltype;
    }
    // The range runs over the end of the ring: 398, 399, 0, 1, 2. Call type 4 in slot 1 is the
    // highest that is written.
    shm->header.oldest_index = 398;
    shm->header.newest_index = 2;
    shm->header.entry_count = 5;
    XmlTree doc = save_and_reload(*shm);
    ASSERT_NE(doc, nullptr);
    std::vector<std::string> ids;
    for (mxml_node_t *call : calls_of(doc)) ids.push_back(mxmlElementGetAttr(call, "id"));
    // 399 is free, 0 has calltype 5, 2 has calltype 2^32-1, 3 lies outside.
    EXPECT_EQ(ids, (std::vector<std::string>{"10", "13"}));
}

TEST(DocumentWriter, IdAboveInt32MaxPrintedAsSigned) {
    auto shm = fresh_segment();
    // 0xFFFFFFFE is 2^32 - 2, which read as signed is -2.
    shm->entries[0] = make_call(0xFFFFFFFEu, 5);
    XmlTree doc = save_and_reload(*shm);
    ASSERT_NE(doc, nullptr);
    EXPECT_STREQ(mxmlElementGetAttr(calls_of(doc).at(0), "id"), "-2");
}

TEST(DocumentWriter, DamagedIndexesWriteNoCallsAndEnd) {
    // Slots are numbered 0 to 399, so 400 is the first index outside the ring.
    for (uint32_t bad : {400u, 401u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(bad);
        auto shm = fresh_segment();
        // Each slot holds a call that would be written, so an empty result can come only from the
        // check of the indexes.
        for (uint32_t s = 0; s < 400; ++s) shm->entries[s] = make_call(s + 1, s + 1);
        shm->header.oldest_index = bad;
        shm->header.newest_index = 3;
        XmlTree doc = save_and_reload(*shm);
        ASSERT_NE(doc, nullptr);
        EXPECT_TRUE(calls_of(doc).empty()) << bad;
        // Now the start is good and the end is bad. A walk that wraps at 400 and stops on reaching
        // newest_index would never meet such a value, so the index has to be refused before the
        // walk begins.
        shm->header.oldest_index = 5;
        shm->header.newest_index = bad;
        doc = save_and_reload(*shm);
        ASSERT_NE(doc, nullptr);
        EXPECT_TRUE(calls_of(doc).empty()) << bad;
    }
}

TEST(DocumentWriter, FullRingOfFourHundredInOrder) {
    auto shm = fresh_segment();
    // Call 1 goes to slot 123, call 277 to slot 399, call 278 to slot 0 and call 400 to slot 122.
    for (uint32_t i = 0; i < 400; ++i) shm->entries[(i + 123) % 400] = make_call(i + 1, 1000 + i);
    shm->header.oldest_index = 123;
    // In a full ring the newest slot lies just before the oldest. The walk must go all the way
    // round, and must not take newest below oldest for an empty list.
    shm->header.newest_index = 122;
    shm->header.entry_count = 400;
    XmlTree doc = save_and_reload(*shm);
    ASSERT_NE(doc, nullptr);
    const auto calls = calls_of(doc);
    ASSERT_EQ(calls.size(), 400u);
    for (uint32_t i = 0; i < 400; ++i) EXPECT_EQ(mxmlElementGetAttr(calls[i], "id"), std::to_string(i + 1)) << i;
}

// Every text field, as element text or attribute, goes through the strict
// filter: the document is well-formed for any bytes, and the ring is not
// changed by the save.
TEST(DocumentWriter, TextFieldsAreFilteredAndRingUnchanged) {
    struct Case {
        const char *label;
        std::string raw, written;
    };
    // written is the value after reloading, so escaped markup reads the same as raw. Bytes that
    // are not valid UTF-8 are each taken as Latin-1: 0xFC becomes C3 BC, and the three bytes ED A0
    // 80 become three characters of two bytes each. The literal with control characters is split
    // before its b, since b is a hex digit and would be read into the \x1F escape.
    const Case cases[] = {
        {"markup characters are escaped", "a<b>&\"'c]]>", "a<b>&\"'c]]>"},
        {"latin-1 converted", "M\xFCller", "M\xC3\xBCller"},
        {"control characters dropped",
         "a\x01\x08\x0B\x0C\x1F"
         "b",
         "ab"},
        {"tab, line feed and carriage return kept", "a\tb\nc\rd", "a\tb\nc\rd"},
        {"U+FFFE and U+FFFF dropped", "x\xEF\xBF\xBE\xEF\xBF\xBFy", "xy"},
        {"surrogate taken as latin-1", "\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xC2\x80"},
        {"overlong NUL taken as latin-1", "\xC0\x80", "\xC3\x80\xC2\x80"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        auto shm = fresh_segment();
        call_log_entry &e = shm->entries[0];
        e = make_call(1, 100);
        e.msn_type = 0;
        // All eight text fields get the same bytes. strcpy does not check lengths, so a new raw
        // value must fit the smallest of them with its NUL; the longest here has 11 characters.
        for (char *field : {e.number, e.msn, e.msn_name, e.name, e.name_type, e.port_name, e.path, e.city}) {
            std::strcpy(field, c.raw.c_str());
        }
        const call_log_entry before = e;
        XmlTree doc = save_and_reload(*shm);
        ASSERT_NE(doc, nullptr) << c.label;
        // Filtering must work on a copy: the record in the ring keeps its raw bytes.
        EXPECT_EQ(std::memcmp(&before, &shm->entries[0], sizeof before), 0) << c.label;
        const auto children = child_elements(calls_of(doc).at(0));
        ASSERT_EQ(children.size(), 11u) << c.label;
        // The children that carry text fields; the positions left out, 0, 3, 4, 6 and 7, are
        // numbers.
        for (std::size_t i : {1, 2, 5, 8, 9, 10}) EXPECT_EQ(describe(children[i]).text, c.written) << c.label << i;
        // msn_name and name_type appear as attributes, which must come through the same filter as
        // element text.
        EXPECT_STREQ(mxmlElementGetAttr(children[5], "name"), c.written.c_str()) << c.label;
        EXPECT_STREQ(mxmlElementGetAttr(children[8], "type"), c.written.c_str()) << c.label;
    }
}

// A field filled to its size without a NUL is read only within its size.
TEST(DocumentWriter, FieldWithoutNulReadWithinItsSize) {
    auto shm = fresh_segment();
    call_log_entry &e = shm->entries[0];
    e = make_call(1, 100);
    std::memset(e.number, '7', sizeof e.number);
    std::memset(e.name, 'n', sizeof e.name);
    std::memset(e.city, 'c', sizeof e.city);
    // A byte other than 0 in a reserved field, which must not turn up in the texts below.
    e.reserved3[0] = 'X';
    XmlTree doc = save_and_reload(*shm);
    ASSERT_NE(doc, nullptr);
    const auto children = child_elements(calls_of(doc).at(0));
    // The expected lengths show that reading stops at the end of the field: 32 bytes for number,
    // 95 for name and 63 for city.
    EXPECT_EQ(describe(children[2]).text, std::string(32, '7'));
    EXPECT_EQ(describe(children[8]).text, std::string(95, 'n'));
    EXPECT_EQ(describe(children[10]).text, std::string(63, 'c'));
}

TEST(DocumentWriter, NoCalllogElementMeansNothingIsWritten) {
    auto shm = fresh_segment();
    shm->entries[0] = make_call(1, 100);
    XmlTree doc = load_text("<?xml version=\"1.0\"?><other></other>");
    ASSERT_NE(doc, nullptr);
    mxml_node_t *root = calllog::persist::find_calllog(doc.get());
    EXPECT_EQ(root, nullptr);
    // With a null root both calls must return without writing. firstsave is the witness: with a
    // calllog element write_header would have changed it from 0 to kNow.
    calllog::persist::write_header(root, shm->header, kNow);
    calllog::persist::append_calls(root, *shm);
    EXPECT_EQ(shm->header.firstsave, 0);
    // find_calllog never matches the node it is given.
    XmlTree bare = load_text("<calllog><calllog/></calllog>");
    ASSERT_NE(bare, nullptr);
    // Here the outer calllog is the top node itself, so the search below it has to find the inner
    // one. In a saved document the XML declaration is on top and the list element lies beneath it.
    EXPECT_NE(calllog::persist::find_calllog(bare.get()), bare.get());
    EXPECT_NE(calllog::persist::find_calllog(bare.get()), nullptr);
}

}  // namespace
