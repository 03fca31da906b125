// The save's document text against the tree call_log_build_list makes and
// Mini-XML serialises: for random lists (random bytes in every text field,
// dates of every range, every call type, free slots and wrapped rings) both
// documents give the same list when read back by the library's reader and
// the same elements, attributes and text when read by libxml2, field for
// field; they differ at most in the line breaks Mini-XML puts between
// attributes; and the direct document passes xmllint. Pure: no IPC, no /var.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <calllog.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "persist/list_document.h"
#include "persist/list_load.h"
#include "persist/text_rendering.h"
#include "persist/tree_writer.h"
#include "persist/type_callback.h"
#include "persist/xml_tree.h"
#include "persist_support.h"
#include "platform/mxml_enc/mxml_enc.h"
#include "random_records.h"
#include "segment_support.h"

namespace {

using namespace calllog;
using namespace calllog::persist;
using namespace calllog::test;

std::string direct_text(const call_log_shm &copy) {
    DocumentText text;
    EXPECT_TRUE(render_list_document(copy, text));
    std::string joined;
    for (std::size_t k = 0; k < text.piece_count(); ++k) joined.append(text.pieces()[k].data, text.pieces()[k].size);
    EXPECT_EQ(joined.size(), text.size());
    return joined;
}

// The document as the exported tree writer builds it and Mini-XML serialises it.
std::string tree_text(const call_log_shm &copy) {
    auto shm = fresh_segment();
    std::memcpy(shm.get(), &copy, sizeof copy);
    XmlTree doc(mxmlLoadString(nullptr, kDocumentTemplate, MXML_OPAQUE_CALLBACK));
    mxml_node_t *root = find_calllog(doc.get());
    write_header(root, shm->header, 0);
    append_calls(root, *shm);
    // Stock mxmlSaveAllocString can write to address 0 in a 32-bit process (see mxml_enc.cc).
    char *text = mxmlSaveAllocStringEnc(doc.get(), MXML_NO_CALLBACK, 0);
    std::string out(text);
    slab_cbcontext_free(text, __FILE__, __LINE__);
    return out;
}

// The list the library's reader makes of a document text.
std::unique_ptr<call_log_shm> read_back(const std::string &text) {
    XmlTree doc = load_text(text, call_log_xml_type_cb);
    EXPECT_NE(doc, nullptr);
    auto start = fresh_segment();
    BuiltList built;
    EXPECT_TRUE(build_list(doc.get(), start->header, built, nullptr));
    return std::move(built.list);
}

// Every element below calllog as libxml2 reads it: its path, its attributes
// in order and its text, one line each.
void describe_libxml2(xmlNode *node, const std::string &path, std::vector<std::string> &out) {
    for (xmlNode *n = node; n != nullptr; n = n->next) {
        if (n->type != XML_ELEMENT_NODE) continue;
        std::string line = path + "/" + reinterpret_cast<const char *>(n->name);
        for (xmlAttr *a = n->properties; a != nullptr; a = a->next) {
            xmlChar *value = xmlNodeGetContent(reinterpret_cast<xmlNode *>(a));
            line += " @" + std::string(reinterpret_cast<const char *>(a->name)) + "=" +
                    reinterpret_cast<const char *>(value);
            xmlFree(value);
        }
        if (n->children == nullptr || n->children->type != XML_ELEMENT_NODE) {
            xmlChar *content = xmlNodeGetContent(n);
            line += " text=" + std::string(reinterpret_cast<const char *>(content));
            xmlFree(content);
        }
        out.push_back(line);
        describe_libxml2(n->children, path + "/" + reinterpret_cast<const char *>(n->name), out);
    }
}

std::vector<std::string> libxml2_view(const std::string &text) {
    std::vector<std::string> out;
    xmlDoc *doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "list.xml", nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (doc == nullptr) {
        out.push_back("libxml2 refused the document");
        return out;
    }
    describe_libxml2(xmlDocGetRootElement(doc), "", out);
    xmlFreeDoc(doc);
    return out;
}

// A random list in a segment: a random start slot, some free slots and call
// types above 4 among the calls, and header values of any size.
std::unique_ptr<call_log_shm> random_list(Generator &gen, unsigned count) {
    auto shm = fresh_segment();
    call_log_header &h = shm->header;
    h.nextid = static_cast<uint32_t>(gen.bits());
    h.active = static_cast<uint8_t>(gen.pick(256));
    h.lastsave = static_cast<int64_t>(gen.bits());
    h.firstsave = gen.pick(4) == 0 ? 0 : static_cast<int64_t>(gen.bits());
    h.oldest_index = gen.pick(CALL_LOG_MAX_ENTRIES);
    h.entry_count = count;
    h.newest_index = (h.oldest_index + (count == 0 ? 0 : count - 1)) % CALL_LOG_MAX_ENTRIES;
    for (unsigned k = 0; k < count; ++k) {
        call_log_entry e = gen.record();
        if (gen.pick(20) == 0) e.id = 0;
        if (gen.pick(10) == 0) e.id = static_cast<uint32_t>(gen.bits());  // above INT32_MAX too
        if (gen.pick(10) == 0) e.msn_type = static_cast<uint32_t>(gen.bits());
        if (gen.pick(10) == 0) e.calltype = static_cast<uint32_t>(gen.bits());
        shm->entries[(h.oldest_index + k) % CALL_LOG_MAX_ENTRIES] = e;
    }
    return shm;
}

std::string unwrapped(std::string text) {
    for (char &c : text) {
        if (c == '\n') c = ' ';
    }
    return text;
}

void expect_same_lists(const call_log_shm &a, const call_log_shm &b, const std::string &label) {
    EXPECT_EQ(a.header.nextid, b.header.nextid) << label;
    EXPECT_EQ(a.header.active, b.header.active) << label;
    EXPECT_EQ(a.header.lastsave, b.header.lastsave) << label;
    EXPECT_EQ(a.header.firstsave, b.header.firstsave) << label;
    EXPECT_EQ(a.header.entry_count, b.header.entry_count) << label;
    EXPECT_EQ(a.header.oldest_index, b.header.oldest_index) << label;
    EXPECT_EQ(a.header.newest_index, b.header.newest_index) << label;
    // The reader starts every record from zero: whole slots compare.
    EXPECT_EQ(std::memcmp(a.entries, b.entries, sizeof a.entries), 0) << label;
}

TEST(DocumentText, MatchesTheTreeWriterForRandomLists) {
    const unsigned seed = std::random_device{}();
    Generator gen(seed);
    for (int round = 0; round < 60; ++round) {
        const unsigned count = round == 0 ? 0 : round == 1 ? CALL_LOG_MAX_ENTRIES : gen.pick(CALL_LOG_MAX_ENTRIES + 1);
        const std::string label = "seed " + std::to_string(seed) + " round " + std::to_string(round);
        const auto list = random_list(gen, count);
        const std::string direct = direct_text(*list);
        const std::string tree = tree_text(*list);

        // Mini-XML breaks long tags by a line feed where a space would go;
        // with every line feed taken as a space the texts are the same.
        EXPECT_EQ(unwrapped(direct), unwrapped(tree)) << label;

        expect_same_lists(*read_back(direct), *read_back(tree), label);
        EXPECT_EQ(libxml2_view(direct), libxml2_view(tree)) << label;
        if (round % 6 == 0) {
            EXPECT_TRUE(xmllint_accepts(direct)) << label;
        }
        if (HasFailure()) return;
    }
}

// The blocks never hold much more than the text: a save's heap stays within
// its copy and twice the document.
TEST(DocumentText, BlocksHoldTheTextInOrder) {
    for (std::size_t size : {0, 1, 4095, 4096, 4097, 70000, 1000000}) {
        DocumentText text;
        std::string expected;
        for (std::size_t i = 0; i < size; ++i) expected += static_cast<char>('a' + i % 26);
        for (std::size_t done = 0; done < size; done += 1000) {
            const std::size_t n = size - done < 1000 ? size - done : 1000;
            text.append(expected.data() + done, n);
        }
        std::string joined;
        for (std::size_t k = 0; k < text.piece_count(); ++k) {
            joined.append(text.pieces()[k].data, text.pieces()[k].size);
        }
        EXPECT_TRUE(text.complete()) << size;
        EXPECT_EQ(joined, expected) << size;
    }
}

TEST(DocumentText, EscapesMarkupInTextAndAttributes) {
    auto list = fresh_segment();
    list->header.entry_count = 1;
    call_log_entry &e = list->entries[0];
    e = make_call(7, 1700000000);
    set_text(e.name, "A & B <\"x\">");
    set_text(e.name_type, "t\"&<>");
    const std::string text = direct_text(*list);
    EXPECT_NE(text.find("<name type=\"t&quot;&amp;&lt;&gt;\">A &amp; B &lt;&quot;x&quot;&gt;</name>"),
              std::string::npos)
        << text;
}

}  // namespace
