// The list file read into a Mini-XML document; see list_tree.h.
//
// Lock rule: needs no lock; nothing here touches a segment.
#include "persist/list_tree.h"

#include <calllog.h>

#include <string>
#include <utility>

#include "common/fd.h"
#include "persist/list_file.h"
#include "persist/type_callback.h"

namespace calllog::persist {
namespace {

// Where Mini-XML's messages go while a caller of read_list_file wants to
// know why a file failed; null otherwise. Mini-XML keeps its error callback
// per thread and hands it no context, so the place is per thread too.
thread_local std::string *t_problem = nullptr;

// Keeps the first message only: the later ones follow from it.
void ignore_mxml_error(const char *message) {
    if (t_problem != nullptr && t_problem->empty() && message != nullptr) *t_problem = message;
}

// Sends Mini-XML's messages to problem (may be null) for a scope.
class ProblemSink {
public:
    explicit ProblemSink(std::string *problem) : previous_(t_problem), problem_(problem) {
        if (problem_ != nullptr) problem_->clear();
        t_problem = problem_;
    }
    ~ProblemSink() { t_problem = previous_; }
    ProblemSink(const ProblemSink &) = delete;
    ProblemSink &operator=(const ProblemSink &) = delete;

    // Fails with reason, unless Mini-XML already said why.
    int fail(const char *reason) const {
        if (problem_ != nullptr && problem_->empty()) *problem_ = reason;
        return CALL_LOG_ERR_FAIL;
    }

private:
    std::string *previous_;
    std::string *problem_;
};

// The tree's own top node, below which the file is parsed. Its name holds a
// control character, which no name in a file can (a close tag in the file
// would otherwise close it, and Mini-XML then takes the rest of the file as
// nodes of no tree, which it never frees).
constexpr char kHolderName[] = "\x01list-file";

// Whether every element Mini-XML made was also ended, counted as it parses;
// the nodes are kept, as a parse without the count keeps them.
struct ElementCount {
    long open = 0;
    long ended = 0;
};

void count_and_keep(mxml_node_t *node, mxml_sax_event_t event, void *data) {
    auto *count = static_cast<ElementCount *>(data);
    if (event == MXML_SAX_ELEMENT_CLOSE) {
        ++count->ended;
        return;
    }
    if (event == MXML_SAX_ELEMENT_OPEN) ++count->open;
    mxmlRetain(node);
}

}  // namespace

// Mini-XML keeps the error callback per thread and offers no way to read
// it, so the one a program set cannot be saved and put back.
void silence_mxml_errors() { mxmlSetErrorCallback(ignore_mxml_error); }

// Mini-XML's descriptor reader, the path the format was always read by (its
// string reader decodes some inputs otherwise: a character cut short inside
// an attribute value, any UTF-16 file); its reads are its own, outside the
// seam. The file is parsed below a holder node of our own, which becomes the
// document's top node. Parsed without a parent, Mini-XML 3.3 leaks the root
// element of a file that starts with an element whose attributes do not
// parse (`<calllog b/>`, `<calllog \xff="1">`): that node is not yet linked
// to anything its error path frees. Below the holder it is, and the holder is
// deleted with it. Below a parent Mini-XML also refuses a root that is never
// closed, which it would otherwise return as a document; but it accepts text
// there, so a file whose first node is not markup (plain text, white space)
// is refused here, as Mini-XML refuses it without a parent. A start tag that
// the text ends inside (bytes that do not decode read as the end) ends
// Mini-XML's parse with an empty element, and a document: counted, it is
// refused.
int read_list_file(const Syscalls &sys, const char *path, XmlTree &doc, std::string *problem) {
    silence_mxml_errors();
    const ProblemSink sink(problem);
    Fd file;
    const int opened = open_list_file(sys, path, file, problem);
    if (opened != CALL_LOG_OK) return opened;
    XmlTree holder(mxmlNewElement(MXML_NO_PARENT, kHolderName));
    if (!holder) return sink.fail("no memory for the document");
    ElementCount count;
    if (mxmlSAXLoadFd(holder.get(), file.get(), call_log_xml_type_cb, count_and_keep, &count) == nullptr) {
        return sink.fail("Mini-XML read no document");
    }
    if (count.open != count.ended) return sink.fail("the text ends inside a start tag");
    mxml_node_t *first = mxmlGetFirstChild(holder.get());
    if (first == nullptr || mxmlGetType(first) != MXML_ELEMENT) {
        return sink.fail("the file does not start with an element");
    }
    doc = std::move(holder);
    return CALL_LOG_OK;
}

}  // namespace calllog::persist
