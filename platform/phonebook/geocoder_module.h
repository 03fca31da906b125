// The one call between libphonebook and its geocoder module, a private
// plug-in that libphonebook loads on its first lookup (see phonebook.cc).
// Both sides are built from this project together, so this is no public
// interface. No lock: the module's call is safe from any thread.
#pragma once

// The module's two exported functions, found with dlsym under these names.
#define PHONEBOOK_GEOCODER_SYMBOL "calllog_phonebook_geocode"
#define PHONEBOOK_GEOCODER_START_SYMBOL "calllog_phonebook_geocoder_start"

#ifdef __cplusplus
extern "C" {
#endif

// The one-time set-up (the numbering plan's metadata), run by libphonebook
// right after loading the module: 0, or -1 when it failed. Never throws.
int calllog_phonebook_geocoder_start(void);

// UTF-8 place name of the area code of a German number, or NULL. The text
// lies in a buffer of the calling thread, valid until its next call. Never
// throws.
const char *calllog_phonebook_geocode(const char *number);

#ifdef __cplusplus
}
#endif
