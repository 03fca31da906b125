// The exported save, load and switch of the active flag, bound to the
// attached segment and the list file in the flash store.
//
// Lock rule: a save holds the list lock from before the document is built
// until the new file is in place, so saves never interleave and the list
// cannot change while it is written out. A load reads and parses the file
// without the lock (the save's rename means it always reads a whole file) and
// takes it only to replace the list. call_log_set_active takes it before it
// changes the flag and keeps it through its save.
#include <calllog.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <utility>

#include "common/export.h"
#include "common/fd.h"
#include "list/ring.h"
#include "lock/attachment.h"
#include "lock/list_lock_hold.h"
#include "persist/file_replace.h"
#include "persist/list_document.h"
#include "persist/type_callback.h"
#include "persist/xml_string.h"
#include "persist/xml_tree.h"
#include "platform/mxml_enc/mxml_enc.h"

namespace calllog::persist {
namespace {

void ignore_mxml_error(const char * /*message*/) {}

// Mini-XML reports a bad file or a failed allocation through an error
// callback whose default prints to standard error, and the library prints
// nothing. Mini-XML keeps that callback per thread and offers no way to read
// it, so the one a program set cannot be saved and put back: the library
// installs its silent one before its own Mini-XML calls, in the calling
// thread (the header's caveats say so). Needs no lock.
void silence_mxml_errors() { mxmlSetErrorCallback(ignore_mxml_error); }

int64_t now_seconds() { return static_cast<int64_t>(std::time(nullptr)); }

// Builds, serialises and writes out the list under the lock. The tree is
// deleted, and the directory entry of the rename flushed, after the lock is
// released: no other save depends on either. Takes the lock.
int save_list(call_log_shm &shm) {
    silence_mxml_errors();
    int result;
    XmlTree doc;
    {
        ListLockHold lock;
        if (!lock) return CALL_LOG_ERR_FAIL;
        // A header this library never writes says nothing about the calls: the
        // file keeps the last list that was whole rather than an empty one.
        if (!ring::header_in_bounds(shm.header)) return CALL_LOG_ERR_FAIL;
        doc = build_list_document(shm, now_seconds());
        if (!doc) return CALL_LOG_ERR_XML;
        // The text goes before the tree: freeing the tree's thousands of
        // small blocks while the large text block is held costs malloc about
        // a fifth of the save's time.
        const XmlString text(mxmlSaveAllocStringEnc(doc.get(), MXML_NO_CALLBACK, 0));
        if (!text) return CALL_LOG_ERR_XML;
        result = replace_file(kSystemFileSyscalls, kListFilePaths, text.get(), std::strlen(text.get()));
    }
    if (result == CALL_LOG_OK) sync_directory(kSystemFileSyscalls, kListFilePaths.directory);
    return result;
}

// Whether the last byte of the file other than white space is '>', as in
// every whole XML document. Mini-XML 3.3 returns a document for a file that
// ends inside an element's name: cut after "<calllog", the list file would
// load as an empty list and wipe the calls. Reads with pread, so the file's
// offset stays at 0 for the parser. Needs no lock.
bool ends_with_markup(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) return false;
    char window[64];
    for (off_t end = status.st_size; end > 0;) {
        const off_t start = end > static_cast<off_t>(sizeof window) ? end - static_cast<off_t>(sizeof window) : 0;
        const ssize_t got = ::pread(fd, window, static_cast<std::size_t>(end - start), start);
        if (got != end - start) return false;
        for (ssize_t i = got - 1; i >= 0; --i) {
            const char c = window[i];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return c == '>';
        }
        end = start;
    }
    return false;
}

// The parsed list file, or null. FILE when it cannot be opened. Needs no lock.
//
// The file is parsed below a holder node of our own, which becomes the
// document's top node. Parsed without a parent, Mini-XML 3.3 leaks the root
// element of a file that starts with an element whose attributes do not parse
// (`<calllog b/>`, `<calllog \xff="1">`): that node is not yet linked to
// anything its error path frees. Below the holder it is, and the holder is
// deleted with it. Below a parent Mini-XML also refuses a root that is never
// closed, which it would otherwise return as a document; but it accepts text
// there, so a file whose first node is not markup (plain text, white space)
// is refused here, as Mini-XML refuses it without a parent.
int parse_list_file(XmlTree &doc) {
    int raw;
    do raw = ::open(kListFilePaths.file, O_RDONLY | O_CLOEXEC);
    while (raw < 0 && errno == EINTR);
    const Fd file(raw);
    if (!file) return CALL_LOG_ERR_FILE;
    if (!ends_with_markup(file.get())) return CALL_LOG_ERR_FAIL;
    XmlTree holder(mxmlNewElement(MXML_NO_PARENT, "list-file"));
    if (!holder) return CALL_LOG_ERR_FAIL;
    if (mxmlLoadFdEnc(holder.get(), file.get(), call_log_xml_type_cb, 0) == nullptr) return CALL_LOG_ERR_FAIL;
    mxml_node_t *first = mxmlGetFirstChild(holder.get());
    if (first == nullptr || mxmlGetType(first) != MXML_ELEMENT) return CALL_LOG_ERR_FAIL;
    doc = std::move(holder);
    return CALL_LOG_OK;
}

}  // namespace
}  // namespace calllog::persist

using calllog::attached_segment;
using calllog::ListLockHold;
namespace persist = calllog::persist;

extern "C" {

CALL_LOG_API int call_log_save(void) {
    call_log_shm *shm = attached_segment();
    if (shm == nullptr) return CALL_LOG_ERR_FAIL;
    return persist::save_list(*shm);
}

CALL_LOG_API int call_log_load(void) {
    call_log_shm *shm = attached_segment();
    if (shm == nullptr) return CALL_LOG_ERR_FAIL;
    persist::silence_mxml_errors();
    persist::XmlTree doc;
    const int parsed = persist::parse_list_file(doc);
    if (parsed != CALL_LOG_OK) return parsed;  // the list is untouched

    ListLockHold lock;
    if (!lock) return CALL_LOG_ERR_FAIL;
    if (!calllog::ring::header_in_bounds(shm->header)) return CALL_LOG_ERR_FAIL;  // the ring cannot be replaced
    call_log_parse_xml(doc.get());
    ++shm->header.change_count;
    return CALL_LOG_OK;
}

CALL_LOG_API int call_log_set_active(int active) {
    call_log_shm *shm = attached_segment();
    if (shm == nullptr) return CALL_LOG_ERR_FAIL;
    ListLockHold lock;
    if (!lock) return CALL_LOG_ERR_FAIL;  // the flag stays as it was
    calllog::store_shared(shm->header.active,
                          static_cast<uint8_t>((shm->header.active & ~1u) | (static_cast<unsigned>(active) & 1u)));
    return persist::save_list(*shm);
}

}  // extern "C"
