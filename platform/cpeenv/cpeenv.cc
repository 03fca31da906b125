// Development stand-in for the device's libcpeenv. Its answers come from the
// environment, so they can be set per process without recompiling, and cost
// one getenv per call (the library asks on every insert):
//   CPEENV_LANGUAGE     device language, default "de"
//   CPEENV_COUNTRY_ISO  device country, default "DE"
// A variable that is set but empty answers NULL, as the device does before
// its environment is configured.
#include "cpeenv.h"

#include <cstdlib>

namespace {

const char *answer(const char *variable, const char *fallback) {
    const char *value = std::getenv(variable);  // NOLINT(concurrency-mt-unsafe): read-only environment
    if (value == nullptr) return fallback;
    return *value == '\0' ? nullptr : value;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) const char *cpeenv_language(void) {
    return answer("CPEENV_LANGUAGE", "de");
}

extern "C" __attribute__((visibility("default"))) const char *cpeenv_country_iso(void) {
    return answer("CPEENV_COUNTRY_ISO", "DE");
}
