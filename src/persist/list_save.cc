// Writing a copy of the list to a file; see list_save.h.
//
// Lock rule: needs no lock.
#include "persist/list_save.h"

#include <calllog.h>

#include "persist/text_rendering.h"

namespace calllog::persist {

int save_snapshot(const call_log_shm &copy, const FilePaths &paths, const Syscalls &sys) {
    DocumentText text;
    if (!render_list_document(copy, text)) return CALL_LOG_ERR_XML;
    const int result = replace_file(sys, paths, text.pieces(), text.piece_count());
    if (result != CALL_LOG_OK) return result;
    // Until the directory is synced the rename may be lost with the power: a
    // save that cannot sync it has not made the new list safe.
    return sync_directory(sys, paths.directory) ? CALL_LOG_OK : CALL_LOG_ERR_FILE;
}

int write_snapshot(const call_log_shm &copy, int fd, const Syscalls &sys) {
    DocumentText text;
    if (!render_list_document(copy, text)) return CALL_LOG_ERR_XML;
    return write_pieces(sys, fd, text.pieces(), text.piece_count()) ? CALL_LOG_OK : CALL_LOG_ERR_FILE;
}

}  // namespace calllog::persist
