// Opening a list file, and reading it into a Mini-XML document; see list_file.h.
//
// Lock rule: needs no lock; nothing here touches a segment.
#include "persist/list_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <calllog.h>

#include <cerrno>
#include <string>
#include <utility>

#include "common/fd.h"
#include "common/interrupted.h"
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

// Opens path for reading only when it is a regular file. The open does not
// wait (O_NONBLOCK: a FIFO without a writer would block it for ever, and a
// device may wait for a carrier); the flag is cleared again before any read.
// The descriptor, or -1 with errno set.
int open_regular_file(const char *path) {
    Fd file(retry_interrupted([&] { return ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); }));
    if (!file) return -1;
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) return -1;
    if (!S_ISREG(status.st_mode)) {
        errno = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
        return -1;
    }
    const int flags = ::fcntl(file.get(), F_GETFL);
    if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return -1;
    return file.release();
}

constexpr bool is_white(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Whether the last byte of the file other than white space is '>'. Mini-XML
// 3.3 returns a document for a file that ends inside an element's name: cut
// after "<calllog", the list file would load as an empty list and wipe the
// calls. Reads with pread, so the file's offset stays at 0 for the parser.
bool file_ends_with_markup(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) return false;
    unsigned char window[64];
    for (off_t end = status.st_size; end > 0;) {
        const off_t start = end > static_cast<off_t>(sizeof window) ? end - static_cast<off_t>(sizeof window) : 0;
        const ssize_t got = ::pread(fd, window, static_cast<std::size_t>(end - start), start);
        if (got != end - start) return false;
        for (ssize_t i = got - 1; i >= 0; --i) {
            if (!is_white(window[i])) return window[i] == '>';
        }
        end = start;
    }
    return false;
}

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
// it, so the one a program set cannot be saved and put back (the header's
// caveats say so).
void silence_mxml_errors() { mxmlSetErrorCallback(ignore_mxml_error); }

bool ends_with_markup(const unsigned char *bytes, std::size_t size) {
    for (std::size_t i = size; i > 0; --i) {
        if (!is_white(bytes[i - 1])) return bytes[i - 1] == '>';
    }
    return false;
}

int open_list_file(const char *path, Fd &file, std::string *problem) {
    Fd opened(open_regular_file(path));
    if (!opened) return CALL_LOG_ERR_FILE;
    if (!file_ends_with_markup(opened.get())) {
        if (problem != nullptr) *problem = kNoMarkupAtEnd;
        return CALL_LOG_ERR_FAIL;
    }
    file = std::move(opened);
    return CALL_LOG_OK;
}

long FdSource::fill(unsigned char *buffer, std::size_t capacity) {
    return static_cast<long>(retry_interrupted([&] { return ::read(fd_, buffer, capacity); }));
}

// The file is parsed below a holder node of our own, which becomes the
// document's top node. Parsed without a parent, Mini-XML 3.3 leaks the root
// element of a file that starts with an element whose attributes do not parse
// (`<calllog b/>`, `<calllog \xff="1">`): that node is not yet linked to
// anything its error path frees. Below the holder it is, and the holder is
// deleted with it. Below a parent Mini-XML also refuses a root that is never
// closed, which it would otherwise return as a document; but it accepts text
// there, so a file whose first node is not markup (plain text, white space)
// is refused here, as Mini-XML refuses it without a parent. A start tag that
// the text ends inside (bytes that do not decode read as the end) ends
// Mini-XML's parse with an empty element, and a document: counted, it is
// refused.
int read_list_file(const char *path, XmlTree &doc, std::string *problem) {
    silence_mxml_errors();
    const ProblemSink sink(problem);
    Fd file;
    const int opened = open_list_file(path, file, problem);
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
