// Reading a list file into a Mini-XML document; see list_file.h.
//
// Lock rule: needs no lock; nothing here touches a segment.
#include "persist/list_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <calllog.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>

#include "common/fd.h"
#include "common/interrupted.h"
#include "persist/type_callback.h"
#include "platform/mxml_enc/mxml_enc.h"

namespace calllog::persist {
namespace {

// A file's bytes in one block of malloc'd memory, so that a file too large
// for memory is refused rather than thrown at.
class FileText {
public:
    FileText() = default;
    FileText(const FileText &) = delete;
    FileText &operator=(const FileText &) = delete;
    ~FileText() { std::free(data_); }

    bool reserve(std::size_t capacity) {
        if (capacity <= capacity_) return true;
        auto *grown = static_cast<char *>(std::realloc(data_, capacity));
        if (grown == nullptr) return false;
        data_ = grown;
        capacity_ = capacity;
        return true;
    }
    void grow_by(std::size_t count) { size_ += count; }
    char *data() { return data_; }
    const char *data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    char *data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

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
Fd open_regular_file(const Syscalls &sys, const char *path) {
    Fd file(retry_interrupted([&] { return sys.open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0); }), sys);
    if (!file) return file;
    struct stat status {};
    if (retry_interrupted([&] { return sys.fstat(file.get(), &status); }) != 0) return Fd();
    if (!S_ISREG(status.st_mode)) {
        errno = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
        return Fd();
    }
    const int flags = retry_interrupted([&] { return sys.fcntl(file.get(), F_GETFL, 0); });
    if (flags < 0 || retry_interrupted([&] { return sys.fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK); }) != 0) {
        return Fd();
    }
    return file;
}

// The whole file, read to its end and NUL-terminated. false with
// errno set when a read fails or memory runs out (ENOMEM).
bool read_whole(const Syscalls &sys, int fd, FileText &text) {
    struct stat status {};
    if (retry_interrupted([&] { return sys.fstat(fd, &status); }) != 0) return false;
    // The size is only a first guess: the file may grow while it is read.
    std::size_t capacity = static_cast<std::size_t>(status.st_size > 0 ? status.st_size : 0) + 1;
    for (;;) {
        if (!text.reserve(capacity)) {
            errno = ENOMEM;
            return false;
        }
        const ssize_t got =
            retry_interrupted([&] { return sys.read(fd, text.data() + text.size(), capacity - 1 - text.size()); });
        if (got < 0) return false;
        if (got == 0) break;
        text.grow_by(static_cast<std::size_t>(got));
        if (text.size() == capacity - 1) capacity *= 2;
    }
    text.data()[text.size()] = '\0';
    return true;
}

// Whether the last byte of the file other than white space is '>', as in
// every whole XML document. Mini-XML 3.3 returns a document for a file that
// ends inside an element's name: cut after "<calllog", the list file would
// load as an empty list and wipe the calls.
bool ends_with_markup(const FileText &text) {
    for (std::size_t at = text.size(); at > 0; --at) {
        const char c = text.data()[at - 1];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return c == '>';
    }
    return false;
}

// Mini-XML's parse of the file, read once more from its start by Mini-XML
// itself (those reads are its own, outside the seam; the page cache serves
// them). Not mxmlLoadString over the text read: Mini-XML's string reader
// decodes some inputs otherwise than its descriptor reader does (a character
// cut short inside an attribute value, any UTF-16 file), and the
// descriptor's path, the platform's mxmlLoadFdEnc, is the one the format has
// always been read by. A save replaces the file by a rename, so the open file
// holds the same bytes both times.
mxml_node_t *parse(int fd, mxml_node_t *holder) { return mxmlLoadFdEnc(holder, fd, call_log_xml_type_cb, 0); }

}  // namespace

// Mini-XML keeps the error callback per thread and offers no way to read
// it, so the one a program set cannot be saved and put back (the header's
// caveats say so).
void silence_mxml_errors() { mxmlSetErrorCallback(ignore_mxml_error); }

// The file is parsed below a holder node of our own, which becomes the
// document's top node. Parsed without a parent, Mini-XML 3.3 leaks the root
// element of a file that starts with an element whose attributes do not parse
// (`<calllog b/>`, `<calllog \xff="1">`): that node is not yet linked to
// anything its error path frees. Below the holder it is, and the holder is
// deleted with it. Below a parent Mini-XML also refuses a root that is never
// closed, which it would otherwise return as a document; but it accepts text
// there, so a file whose first node is not markup (plain text, white space)
// is refused here, as Mini-XML refuses it without a parent.
int read_list_file(const Syscalls &sys, const char *path, XmlTree &doc, std::string *problem) {
    silence_mxml_errors();
    const ProblemSink sink(problem);
    const Fd file = open_regular_file(sys, path);
    if (!file) return CALL_LOG_ERR_FILE;
    FileText text;
    if (!read_whole(sys, file.get(), text) ||
        retry_interrupted([&] { return sys.lseek(file.get(), 0, SEEK_SET); }) != 0) {
        return CALL_LOG_ERR_FILE;
    }
    if (!ends_with_markup(text))
        return sink.fail("the file does not end with markup ('>'): it is empty, cut short or no XML");
    XmlTree holder(mxmlNewElement(MXML_NO_PARENT, "list-file"));
    if (!holder) return sink.fail("no memory for the document");
    if (parse(file.get(), holder.get()) == nullptr) {
        return sink.fail("Mini-XML read no document");
    }
    mxml_node_t *first = mxmlGetFirstChild(holder.get());
    if (first == nullptr || mxmlGetType(first) != MXML_ELEMENT) {
        return sink.fail("the file does not start with an element");
    }
    doc = std::move(holder);
    return CALL_LOG_OK;
}

}  // namespace calllog::persist
