// The exported text functions: the ISO-8859-1 conversion into a caller's
// buffer and the unknown-caller text in the device language, which asks the
// platform (libcpeenv) on every call. Neither touches the segment; no lock.
#include <calllog.h>

#include <cstring>

#include "common/export.h"
#include "platform/cpeenv/cpeenv.h"
#include "text/text.h"

extern "C" {

CALL_LOG_API void call_log_put_iso8859_string_into_utf8(const char *src, char *dst, size_t size) {
    calllog::text::put_iso8859_into_utf8(src, dst, size);
}

CALL_LOG_API const char *call_log_get_unknown_name(void) {
    const char *language = cpeenv_language();
    if (language == nullptr) return unknown_string[0].text;
    for (const call_log_localized_text *entry = &unknown_string[1]; *entry->language != '\0'; ++entry) {
        if (std::strcmp(entry->language, language) == 0) return entry->text;
    }
    return unknown_string[0].text;
}

}  // extern "C"
