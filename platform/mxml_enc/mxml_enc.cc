// Stand-in for the device's Mini-XML variants over stock Mini-XML: the
// trailing argument selects nothing here, and the serialised string comes
// from malloc, so its release is free(). Compiled into the library only when
// CALLLOG_DEVICE_MXML is off; hidden, never exported. No lock.
#include "platform/mxml_enc/mxml_enc.h"

#include <cstdlib>

extern "C" {

mxml_node_t *mxmlLoadFdEnc(mxml_node_t *top, int fd, mxml_load_cb_t cb, int /*enc*/) { return mxmlLoadFd(top, fd, cb); }

char *mxmlSaveAllocStringEnc(mxml_node_t *node, mxml_save_cb_t cb, int /*enc*/) {
    return mxmlSaveAllocString(node, cb);
}

int slab_cbcontext_free(void *ptr, const char * /*source_name*/, int /*line*/) {
    std::free(ptr);
    return 0;
}

}  // extern "C"
