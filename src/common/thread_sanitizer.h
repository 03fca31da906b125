// Whether this build runs under ThreadSanitizer (gcc and clang say it
// differently), for the few places that must tell it what it cannot see.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define CALLLOG_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define CALLLOG_THREAD_SANITIZER 1
#endif
#endif
