// libphonebook's geocoder module: the place of a German number's area code
// from libphonenumber's offline geocoder, in German. Loaded by phonebook.cc on
// a process's first lookup and never unloaded. libphonenumber's parser and
// geocoder are safe from any thread; our one-time set-up runs in
// calllog_phonebook_geocoder_start, under libphonebook's load lock, and each
// thread answers in a buffer of its own. No lock of ours here.
#include <phonenumbers/geocoding/phonenumber_offline_geocoder.h>
#include <phonenumbers/phonenumber.pb.h>
#include <phonenumbers/phonenumberutil.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cstring>
#include <string>

#include "geocoder_module.h"

namespace calllog::phonebook {
namespace {

using i18n::phonenumbers::PhoneNumber;
using i18n::phonenumbers::PhoneNumberOfflineGeocoder;
using i18n::phonenumbers::PhoneNumberUtil;

constexpr int kGermany = 49;
// The longest German place name today has 34 bytes; room to spare.
constexpr std::size_t kPlaceCapacity = 128;

// libphonenumber's parser and geocoder with the German names we answer in.
class Geocoder {
public:
    // Parses the numbering-plan metadata once per process. No lock needed:
    // runs as the one-time initialisation of a function-local static.
    Geocoder() : util_(*PhoneNumberUtil::GetInstance()), german_("de", "DE") {
        icu::UnicodeString name;
        icu::Locale("", "DE").getDisplayCountry(german_, name);
        name.toUTF8String(country_name_);
    }

    // Place of number's area code, or "" when it has none. Only German
    // numbers answer (the device asks only when it stands in Germany; a
    // foreign number would at best name its country): with "+", "00" or
    // national "0" prefix, spaces, dashes, slashes and brackets as dialled.
    // Only fixed-line numbers have a place: for mobile, service, shared-cost,
    // VoIP and the like the geocoder answers the country's name, and so it
    // does for fixed-line numbers under area codes it knows no place of.
    // No lock needed.
    std::string place_of(const char *number) const {
        PhoneNumber parsed;
        if (util_.Parse(number, "DE", &parsed) != PhoneNumberUtil::NO_PARSING_ERROR) return {};
        if (parsed.country_code() != kGermany) return {};
        // UNKNOWN for every number that is not valid (too short, too long, no
        // such range), so this also checks validity.
        const PhoneNumberUtil::PhoneNumberType type = util_.GetNumberType(parsed);
        if (type != PhoneNumberUtil::FIXED_LINE && type != PhoneNumberUtil::FIXED_LINE_OR_MOBILE) return {};
        std::string place = geocoder_.GetDescriptionForValidNumber(parsed, german_, "DE");
        if (place == country_name_) return {};
        return place;
    }

private:
    const PhoneNumberUtil &util_;
    const PhoneNumberOfflineGeocoder geocoder_;
    const icu::Locale german_;
    std::string country_name_;  // what the geocoder answers when it knows no place
};

// Copies text into out, cut at a character boundary if it does not fit.
// No lock needed: out belongs to the calling thread.
void copy_utf8(const std::string &text, char (&out)[kPlaceCapacity]) {
    std::size_t length = text.size();
    if (length >= kPlaceCapacity) {
        length = kPlaceCapacity - 1;
        // Step back over continuation bytes (10xxxxxx) to the start of the
        // character that does not fit whole.
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0U) == 0x80U) --length;
    }
    std::memcpy(out, text.data(), length);
    out[length] = '\0';
}

}  // namespace
}  // namespace calllog::phonebook

namespace calllog::phonebook {
namespace {

// Made by calllog_phonebook_geocoder_start, which libphonebook calls once
// under its load lock; the function-local static only guards a start that
// another caller might make. Never destroyed: exit() runs the destructors of
// statics while other threads may still be inside a lookup, so the geocoder
// lives until the process is gone.
const Geocoder &geocoder() {
    static const Geocoder &instance = *new Geocoder;
    return instance;
}

}  // namespace
}  // namespace calllog::phonebook

extern "C" __attribute__((visibility("default"))) int calllog_phonebook_geocoder_start(void) {
    // libphonenumber may throw (bad_alloc); no exception crosses into C.
    try {
        (void)calllog::phonebook::geocoder();
        return 0;
    } catch (...) {
        return -1;
    }
}

extern "C" __attribute__((visibility("default"))) const char *calllog_phonebook_geocode(const char *number) {
    using namespace calllog::phonebook;
    if (number == nullptr) return nullptr;
    try {
        thread_local char place[kPlaceCapacity];
        const std::string answer = geocoder().place_of(number);
        if (answer.empty()) return nullptr;
        copy_utf8(answer, place);
        return place;
    } catch (...) {
        return nullptr;
    }
}
