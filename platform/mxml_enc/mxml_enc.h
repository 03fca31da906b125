// The device's own forms of two Mini-XML calls and the release of the string
// one of them returns. Each Mini-XML call takes one trailing argument more
// than its stock counterpart (mxmlLoadFd, mxmlSaveAllocString); the library
// always passes 0 there. The string from mxmlSaveAllocStringEnc is released
// once with slab_cbcontext_free, never with free().
//
// Built with CALLLOG_DEVICE_MXML the names are left to the dynamic linker,
// which finds the device's own; otherwise mxml_enc.cc stands in for them over
// stock Mini-XML, compiled into the library as hidden symbols. No lock.
#pragma once

#include <mxml.h>

#if defined(CALLLOG_DEVICE_MXML)
#define CALLLOG_MXML_ENC_VISIBILITY
#else
#define CALLLOG_MXML_ENC_VISIBILITY __attribute__((visibility("hidden")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Parses the document read from fd: its top node, or null when fd holds no
// well-formed document.
CALLLOG_MXML_ENC_VISIBILITY mxml_node_t *mxmlLoadFdEnc(mxml_node_t *top, int fd, mxml_load_cb_t cb, int enc);
// Serialises node into a newly allocated NUL-terminated string, or null.
CALLLOG_MXML_ENC_VISIBILITY char *mxmlSaveAllocStringEnc(mxml_node_t *node, mxml_save_cb_t cb, int enc);
// Releases a string from mxmlSaveAllocStringEnc; source_name and line name
// the caller. The result carries nothing the library uses.
CALLLOG_MXML_ENC_VISIBILITY int slab_cbcontext_free(void *ptr, const char *source_name, int line);

#ifdef __cplusplus
}
#endif
