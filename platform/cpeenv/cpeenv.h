/* libcpeenv: the device's environment (language and country). */
#ifndef CPEENV_H
#define CPEENV_H

#ifdef __cplusplus
extern "C" {
#endif

/* Two-letter lower-case language code of the device, or NULL. */
const char *cpeenv_language(void);
/* Two-letter upper-case ISO country code of the device, or NULL. */
const char *cpeenv_country_iso(void);

#ifdef __cplusplus
}
#endif

#endif
