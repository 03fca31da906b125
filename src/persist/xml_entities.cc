// The table of named character references, looked up by a hash of the
// name. Pure; no lock.
#include "persist/xml_entities.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <string_view>

namespace calllog::persist {
namespace {

// One table row. Rows are constant data, and a row's place in the table is its identity: kKeys
// shares the index, and a slot stores that place plus one.
struct Entity {
    const char *name;
    // The code point as a plain number. int32_t leaves room for the -1 that named_entity gives for
    // an unknown name.
    int32_t code;
};

// The look-up doesn't depend on the order of rows, so a new one can go anywhere if its name is
// unique and at most 8 bytes. Case matters: "Alpha" is 913 and "alpha" is 945. Codes may repeat,
// as for "brkbar" and "brvbar", both 166.
constexpr Entity kEntities[] = {
    {"AElig", 198},    {"Aacute", 193},  {"Acirc", 194},   {"Agrave", 192},  {"Alpha", 913},   {"Aring", 197},
    {"Atilde", 195},   {"Auml", 196},    {"Beta", 914},    {"Ccedil", 199},  {"Chi", 935},     {"Dagger", 8225},
    {"Delta", 916},    {"Dstrok", 208},  {"ETH", 208},     {"Eacute", 201},  {"Ecirc", 202},   {"Egrave", 200},
    {"Epsilon", 917},  {"Eta", 919},     {"Euml", 203},    {"Gamma", 915},   {"Iacute", 205},  {"Icirc", 206},
    {"Igrave", 204},   {"Iota", 921},    {"Iuml", 207},    {"Kappa", 922},   {"Lambda", 923},  {"Mu", 924},
    {"Ntilde", 209},   {"Nu", 925},      {"OElig", 338},   {"Oacute", 211},  {"Ocirc", 212},   {"Ograve", 210},
    {"Omega", 937},    {"Omicron", 927}, {"Oslash", 216},  {"Otilde", 213},  {"Ouml", 214},    {"Phi", 934},
    {"Pi", 928},       {"Prime", 8243},  {"Psi", 936},     {"Rho", 929},     {"Scaron", 352},  {"Sigma", 931},
    {"THORN", 222},    {"Tau", 932},     {"Theta", 920},   {"Uacute", 218},  {"Ucirc", 219},   {"Ugrave", 217},
    {"Upsilon", 933},  {"Uuml", 220},    {"Xi", 926},      {"Yacute", 221},  {"Yuml", 376},    {"Zeta", 918},
    {"aacute", 225},   {"acirc", 226},   {"acute", 180},   {"aelig", 230},   {"agrave", 224},  {"alefsym", 8501},
    {"alpha", 945},    {"amp", 38},      {"and", 8743},    {"ang", 8736},    {"apos", 39},     {"aring", 229},
    {"asymp", 8776},   {"atilde", 227},  {"auml", 228},    {"bdquo", 8222},  {"beta", 946},    {"brkbar", 166},
    {"brvbar", 166},   {"bull", 8226},   {"cap", 8745},    {"ccedil", 231},  {"cedil", 184},   {"cent", 162},
    {"chi", 967},      {"circ", 710},    {"clubs", 9827},  {"cong", 8773},   {"copy", 169},    {"crarr", 8629},
    {"cup", 8746},     {"curren", 164},  {"dArr", 8659},   {"dagger", 8224}, {"darr", 8595},   {"deg", 176},
    {"delta", 948},    {"diams", 9830},  {"die", 168},     {"divide", 247},  {"eacute", 233},  {"ecirc", 234},
    {"egrave", 232},   {"empty", 8709},  {"emsp", 8195},   {"ensp", 8194},   {"epsilon", 949}, {"equiv", 8801},
    {"eta", 951},      {"eth", 240},     {"euml", 235},    {"euro", 8364},   {"exist", 8707},  {"fnof", 402},
    {"forall", 8704},  {"frac12", 189},  {"frac14", 188},  {"frac34", 190},  {"frasl", 8260},  {"gamma", 947},
    {"ge", 8805},      {"gt", 62},       {"hArr", 8660},   {"harr", 8596},   {"hearts", 9829}, {"hellip", 8230},
    {"hibar", 175},    {"iacute", 237},  {"icirc", 238},   {"iexcl", 161},   {"igrave", 236},  {"image", 8465},
    {"infin", 8734},   {"int", 8747},    {"iota", 953},    {"iquest", 191},  {"isin", 8712},   {"iuml", 239},
    {"kappa", 954},    {"lArr", 8656},   {"lambda", 955},  {"lang", 9001},   {"laquo", 171},   {"larr", 8592},
    {"lceil", 8968},   {"ldquo", 8220},  {"le", 8804},     {"lfloor", 8970}, {"lowast", 8727}, {"loz", 9674},
    {"lrm", 8206},     {"lsaquo", 8249}, {"lsquo", 8216},  {"lt", 60},       {"macr", 175},    {"mdash", 8212},
    {"micro", 181},    {"middot", 183},  {"minus", 8722},  {"mu", 956},      {"nabla", 8711},  {"nbsp", 160},
    {"ndash", 8211},   {"ne", 8800},     {"ni", 8715},     {"not", 172},     {"notin", 8713},  {"nsub", 8836},
    {"ntilde", 241},   {"nu", 957},      {"oacute", 243},  {"ocirc", 244},   {"oelig", 339},   {"ograve", 242},
    {"oline", 8254},   {"omega", 969},   {"omicron", 959}, {"oplus", 8853},  {"or", 8744},     {"ordf", 170},
    {"ordm", 186},     {"oslash", 248},  {"otilde", 245},  {"otimes", 8855}, {"ouml", 246},    {"para", 182},
    {"part", 8706},    {"permil", 8240}, {"perp", 8869},   {"phi", 966},     {"pi", 960},      {"piv", 982},
    {"plusmn", 177},   {"pound", 163},   {"prime", 8242},  {"prod", 8719},   {"prop", 8733},   {"psi", 968},
    {"quot", 34},      {"rArr", 8658},   {"radic", 8730},  {"rang", 9002},   {"raquo", 187},   {"rarr", 8594},
    {"rceil", 8969},   {"rdquo", 8221},  {"real", 8476},   {"reg", 174},     {"rfloor", 8971}, {"rho", 961},
    {"rlm", 8207},     {"rsaquo", 8250}, {"rsquo", 8217},  {"sbquo", 8218},  {"scaron", 353},  {"sdot", 8901},
    {"sect", 167},     {"shy", 173},     {"sigma", 963},   {"sigmaf", 962},  {"sim", 8764},    {"spades", 9824},
    {"sub", 8834},     {"sube", 8838},   {"sum", 8721},    {"sup", 8835},    {"sup1", 185},    {"sup2", 178},
    {"sup3", 179},     {"supe", 8839},   {"szlig", 223},   {"tau", 964},     {"there4", 8756}, {"theta", 952},
    {"thetasym", 977}, {"thinsp", 8201}, {"thorn", 254},   {"tilde", 732},   {"times", 215},   {"trade", 8482},
    {"uArr", 8657},    {"uacute", 250},  {"uarr", 8593},   {"ucirc", 251},   {"ugrave", 249},  {"uml", 168},
    {"upsih", 978},    {"upsilon", 965}, {"uuml", 252},    {"weierp", 8472}, {"xi", 958},      {"yacute", 253},
    {"yen", 165},      {"yuml", 255},    {"zeta", 950},    {"zwj", 8205},    {"zwnj", 8204}};

// A name of up to 8 bytes as one number, its first byte highest: built by
// arithmetic, so the same on every machine whatever its byte order, and
// distinct for distinct names because no name holds a zero byte.
constexpr std::size_t kLongestName = 8;

constexpr uint64_t name_key(const char *name, std::size_t size) {
    uint64_t key = 0;
    // "lt" gives 0x6c, then 0x6c74. The cast keeps a byte of 0x80 or more from being sign-extended
    // where char is signed, which would overwrite the bytes already gathered.
    for (std::size_t i = 0; i < size; ++i) key = key << 8 | static_cast<unsigned char>(name[i]);
    return key;
}

// Runs at compile time over the whole table, so a name that doesn't fit stops the build instead of
// yielding a wrong key.
constexpr bool names_fit() {
    for (const Entity &entity : kEntities) {
        const std::size_t size = std::string_view(entity.name).size();
        // A ninth byte would shift the first one out of the 64 bits, and two names differing only
        // there would share a key.
        if (size == 0 || size > kLongestName) return false;
    }
    return true;
}
static_assert(names_fit(), "each name is one key");

constexpr std::size_t kEntityCount = std::size(kEntities);

// Computed once by the compiler, so a look-up compares one number per slot and never reads the
// names.
constexpr std::array<uint64_t, kEntityCount> make_keys() {
    std::array<uint64_t, kEntityCount> keys{};
    for (std::size_t i = 0; i < kEntityCount; ++i) {
        keys[i] = name_key(kEntities[i].name, std::string_view(kEntities[i].name).size());
    }
    return keys;
}

// The keys of the names, in the table's order.
constexpr std::array<uint64_t, kEntityCount> kKeys = make_keys();

// An open-addressing table from a key's hash to 1 + the name's place in
// kEntities (0: an empty slot), at most half full so that most look-ups
// look at one slot: a file of nothing but "&lt;" makes one look-up per 4
// bytes, and a search that compared whole names took three times as long
// as the numeric references' conversion.
constexpr unsigned kSlotBits = 10;
constexpr std::size_t kSlots = std::size_t{1} << kSlotBits;
// Free slots are also what ends the probing loops, which stop only at an empty slot or a match.
static_assert(kEntityCount * 2 <= kSlots, "the table stays at most half full");
// The largest value stored is kEntityCount itself, for the last row, because places are stored
// plus one.
static_assert(kEntityCount < 65536, "a slot holds a place in two bytes");

// Multiplicative hashing: the product wraps modulo 2^64 and its top 10 bits, the best mixed ones,
// are the slot, so the result is always below kSlots. "lt", key 0x6c74, starts at slot 97.
constexpr std::size_t slot_of(uint64_t key) {
    return static_cast<std::size_t>((key * 0x9e3779b97f4a7c15u) >> (64 - kSlotBits));
}

// Places each key in the first free slot from its hash onwards, wrapping at the end. named_entity
// must walk the same way, or it would miss keys that a collision pushed along.
constexpr std::array<uint16_t, kSlots> make_slots() {
    std::array<uint16_t, kSlots> slots{};
    for (std::size_t i = 0; i < kEntityCount; ++i) {
        std::size_t at = slot_of(kKeys[i]);
        while (slots[at] != 0) at = (at + 1) % kSlots;
        // Row 0, "AElig", is stored as 1, which keeps 0 free to mean empty.
        slots[at] = static_cast<uint16_t>(i + 1);
    }
    return slots;
}

constexpr std::array<uint16_t, kSlots> kSlotsOfKeys = make_slots();

// The most slots a look-up looks at, found or not: bounded, whatever a file
// holds, by the table alone.
constexpr std::size_t longest_probe() {
    std::size_t longest = 0;
    for (std::size_t start = 0; start < kSlots; ++start) {
        // Starts at 1 because the empty slot that ends a walk is looked at too: three filled slots
        // in a row cost four looks.
        std::size_t length = 1;
        while (kSlotsOfKeys[(start + length - 1) % kSlots] != 0) ++length;
        longest = std::max(longest, length);
    }
    return longest;
}
// Adding names can lengthen the runs and trip this limit; a larger kSlotBits spreads the keys out
// again.
static_assert(longest_probe() <= 16, "no look-up walks far");

constexpr bool keys_distinct() {
    for (std::size_t i = 0; i < kEntityCount; ++i) {
        for (std::size_t j = i + 1; j < kEntityCount; ++j) {
            // With two equal keys the look-up would stop at the first one placed, and the other
            // row could never be found.
            if (kKeys[i] == kKeys[j]) return false;
        }
    }
    return true;
}
static_assert(keys_distinct(), "a key names one reference");

}  // namespace

// Reads exactly size bytes, so name needs no terminating NUL and may point into the middle of a
// larger text.
int32_t named_entity(const char *name, std::size_t size) {
    // Without the upper limit a longer name would lose its leading bytes in the key: "xthetasym"
    // would be taken for "thetasym".
    if (size == 0 || size > kLongestName) return -1;
    const uint64_t key = name_key(name, size);
    for (std::size_t at = slot_of(key);; at = (at + 1) % kSlots) {
        const unsigned held = kSlotsOfKeys[at];
        // Nothing is ever removed from the table, so an empty slot proves that the key was not
        // placed further on.
        if (held == 0) return -1;
        if (kKeys[held - 1] == key) return kEntities[held - 1].code;
    }
}

}  // namespace calllog::persist
