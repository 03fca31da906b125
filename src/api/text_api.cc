// The exported text functions: the ISO-8859-1 conversion into a caller's
// buffer and the unknown-caller text in the device language, which asks the
// platform (libcpeenv) on every call. Neither touches the segment; no lock.
#include <calllog.h>

#include "common/export.h"
#include "platform/cpeenv/cpeenv.h"
#include "text/text.h"

extern "C" {

CALL_LOG_API void call_log_put_iso8859_string_into_utf8(const char *src, char *dst, size_t size) {
    calllog::text::put_iso8859_into_utf8(src, dst, size);
}

CALL_LOG_API const char *call_log_get_unknown_name(void) { return calllog::text::unknown_name(cpeenv_language()); }

}  // extern "C"
