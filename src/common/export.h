// Marks the definitions of the names the library exports. Everything else is
// compiled hidden, and the version script keeps the export list closed.
#pragma once

#define CALL_LOG_API __attribute__((visibility("default")))
