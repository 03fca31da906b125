// The version the project's programs print for --version: the library's
// version macros once calllog.h has them, else the build's project version.
#pragma once

#include <calllog.h>

#define CALLLOG_VERSION_TEXT_(x) #x
#define CALLLOG_VERSION_TEXT(x) CALLLOG_VERSION_TEXT_(x)

namespace calllog {

#if defined(CALL_LOG_VERSION_MAJOR) && defined(CALL_LOG_VERSION_MINOR) && defined(CALL_LOG_VERSION_PATCH)
inline constexpr const char *kProgramVersion = CALLLOG_VERSION_TEXT(CALL_LOG_VERSION_MAJOR) "." CALLLOG_VERSION_TEXT(
    CALL_LOG_VERSION_MINOR) "." CALLLOG_VERSION_TEXT(CALL_LOG_VERSION_PATCH);
#else
inline constexpr const char *kProgramVersion = CALLLOG_PROJECT_VERSION;
#endif

}  // namespace calllog
