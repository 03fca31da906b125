// The exported lookup tables: connection-type names and the localized text for
// an unknown caller. Constant per-process library data; nothing here touches
// the shared segment and nothing needs the lock.
#include <calllog.h>

#include <cstring>

#include "common/export.h"
#include "text/text.h"

extern "C" {

CALL_LOG_API extern const char *const msn_type_names[5] = {"POTS", "ISDN", "SIP", "UMTS", nullptr};

// Entry 0 is the default; the pair whose language is "" ends the table.
CALL_LOG_API extern const call_log_localized_text unknown_string[6] = {
    {"", "Unknown"}, {"de", "Unbekannt"}, {"it", "Sconosciuto"}, {"es", "Desconocido"}, {"fr", "Inconnu"}, {"", ""},
};

}  // extern "C"

namespace calllog::text {

const char *unknown_name(const char *language) {
    if (language == nullptr) return unknown_string[0].text;
    for (const call_log_localized_text *entry = &unknown_string[1]; *entry->language != '\0'; ++entry) {
        if (std::strcmp(entry->language, language) == 0) return entry->text;
    }
    return unknown_string[0].text;
}

}  // namespace calllog::text
