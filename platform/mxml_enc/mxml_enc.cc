// Stand-in for the device's Mini-XML variants over stock Mini-XML: the
// trailing argument selects nothing here, and the serialised string comes
// from malloc, so its release is free(). Compiled into the library only when
// CALLLOG_DEVICE_MXML is off; hidden, never exported. No lock.
#include "platform/mxml_enc/mxml_enc.h"

#include <cstddef>
#include <cstdlib>

extern "C" {

mxml_node_t *mxmlLoadFdEnc(mxml_node_t *top, int fd, mxml_load_cb_t cb, int /*enc*/) { return mxmlLoadFd(top, fd, cb); }

// Not stock mxmlSaveAllocString: its first pass writes into an 8 KiB buffer
// on the stack and goes on counting with a pointer past the buffer's end. In
// a 32-bit process whose stack lies less than a document's length below the
// top of the address space (an i386 program on an x86-64 kernel has all
// 4 GiB), that pointer wraps to 0, compares below the end again, and the
// next byte is written to address 0. Here the first pass counts with a
// one-byte buffer on the heap, far below the top, and the second writes into
// a buffer of the exact size.
char *mxmlSaveAllocStringEnc(mxml_node_t *node, mxml_save_cb_t cb, int /*enc*/) {
    char *probe = static_cast<char *>(std::malloc(1));
    if (probe == nullptr) return nullptr;
    const int length = mxmlSaveString(node, probe, 1, cb);
    std::free(probe);
    if (length <= 0) return nullptr;
    const auto size = static_cast<std::size_t>(length) + 1;
    char *text = static_cast<char *>(std::malloc(size));
    if (text == nullptr) return nullptr;
    if (mxmlSaveString(node, text, length + 1, cb) != length) {
        std::free(text);
        return nullptr;
    }
    return text;
}

int slab_cbcontext_free(void *ptr, const char * /*source_name*/, int /*line*/) {
    std::free(ptr);
    return 0;
}

}  // extern "C"
