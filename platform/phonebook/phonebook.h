/* libphonebook: the device's phone book. */
#ifndef PHONEBOOK_H
#define PHONEBOOK_H

#ifdef __cplusplus
extern "C" {
#endif

/* UTF-8 place name of the area code of number, or NULL when it has none.
 * flags: 0 (the stand-in ignores it). The text stays valid at least until
 * the next call in the same thread. Safe from any thread. */
const char *pb_resolve_area_code(const char *number, int flags);

#ifdef __cplusplus
}
#endif

#endif
