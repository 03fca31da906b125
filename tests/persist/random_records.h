// Random records for the persistence property tests: random bytes of
// random kinds in every text field (any bytes, valid UTF-8 of every kind of
// character, markup characters, printable ASCII), sometimes to the last byte
// of the field without a NUL, and dates from every range.
#pragma once

#include <calllog.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>

namespace calllog::test {

class Generator {
public:
    explicit Generator(unsigned seed) : rng_(seed) {}

    unsigned pick(unsigned n) { return static_cast<unsigned>(rng_() % n); }
    uint64_t bits() { return (static_cast<uint64_t>(rng_()) << 32) ^ rng_(); }

    // Random bytes of random kinds: any bytes, valid UTF-8 with every kind of
    // character, or text with markup characters; sometimes to the last byte
    // of the field without a NUL.
    template <std::size_t N>
    void fill(char (&field)[N]) {
        std::memset(field, 0, N);
        const std::size_t length = pick(5) == 0 ? N : pick(N);
        std::string text;
        switch (pick(3)) {
            case 0:
                while (text.size() < length) text += static_cast<char>(1 + pick(255));
                break;
            case 1: {
                const char *pieces[] = {"a",
                                        "<",
                                        "&amp;",
                                        "\"",
                                        "]]>",
                                        "\t",
                                        "\r\n",
                                        "\x01",
                                        "\x1F",
                                        "\x7F",
                                        "\xC3\xBC",
                                        "\xC2\x85",
                                        "\xEF\xBB\xBF",
                                        "\xEF\xBF\xBE",
                                        "\xEF\xBF\xBF",
                                        "\xE2\x82\xAC",
                                        "\xF0\x9F\x93\x9E",
                                        "\xF4\x8F\xBF\xBF",
                                        "\xED\x9F\xBF",
                                        " "};
                while (text.size() < length) text += pieces[pick(sizeof pieces / sizeof *pieces)];
                break;
            }
            default:
                while (text.size() < length) text += static_cast<char>(0x20 + pick(0x5F));
        }
        std::memcpy(field, text.data(), text.size() < N ? text.size() : N);
    }

    int64_t date() {
        switch (pick(4)) {
            case 0:
                return 1600000000 + pick(200000000);
            case 1:
                return 2147483648LL + static_cast<int64_t>(bits() % 100000000000ULL);  // after 2038
            case 2:
                return static_cast<int64_t>(bits());  // anywhere, negative too
            default:
                return -static_cast<int64_t>(1 + pick(2000000000));
        }
    }

    // A record with every field random; its id is 1 or more, its date not 0.
    call_log_entry record() {
        call_log_entry e{};
        e.id = 1 + pick(2147483646u);
        e.port = static_cast<uint8_t>(pick(256));
        e.chargeunits = static_cast<uint16_t>(pick(65536));
        e.duration = static_cast<uint32_t>(bits());
        e.msn_type = pick(6);
        e.calltype = pick(7);
        do e.date = date();
        while (e.date == 0);
        fill(e.number);
        fill(e.msn);
        fill(e.msn_name);
        fill(e.name);
        fill(e.name_type);
        fill(e.port_name);
        fill(e.path);
        fill(e.city);
        return e;
    }

private:
    std::mt19937 rng_;
};

}  // namespace calllog::test
