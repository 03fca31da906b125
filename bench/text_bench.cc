// The direct UTF-8 check and ISO-8859-1 conversion against iconv (a
// converter opened per call), on names of the sizes the
// record holds, and the fix-up of a record's three names as an insert runs it.
#include <benchmark/benchmark.h>

#include <cstring>

#include "text/iconv_reference.h"
#include "text/text.h"

namespace {

// Times each text operation twice, once direct and once through iconv, on the same input so that
// the pairs can be compared. The single-name benchmarks read the constants below; the record
// benchmarks read a constant caller record and write to a separate slot, so every round meets the
// same unconverted names.
const char kUtf8Name[] =
    "J\xC3\xBCrgen M\xC3\xBCller-L\xC3\xBC"
    "denscheid";
// The literal is split because a hex escape takes in every hex digit after it: unsplit, \xFC would
// swallow the "de" of "denscheid".
const char kLatin1Name[] =
    "J\xFCrgen M\xFCller-L\xFC"
    "denscheid";

void BM_CheckDirect(benchmark::State &state) {
    for (auto _ : state) benchmark::DoNotOptimize(calllog::text::is_valid_utf8(kUtf8Name));
}
BENCHMARK(BM_CheckDirect);

void BM_CheckIconv(benchmark::State &state) {
    for (auto _ : state) benchmark::DoNotOptimize(calllog::reference::iconv_is_valid_utf8(kUtf8Name));
}
BENCHMARK(BM_CheckIconv);

void BM_ConvertDirect(benchmark::State &state) {
    char dst[96];
    for (auto _ : state) {
        calllog::text::put_iso8859_into_utf8(kLatin1Name, dst, sizeof dst);
        // Makes the compiler treat the buffer as used, so the conversion is not dropped as dead
        // work.
        benchmark::DoNotOptimize(dst);
    }
}
BENCHMARK(BM_ConvertDirect);

void BM_ConvertIconv(benchmark::State &state) {
    char dst[96];
    for (auto _ : state) {
        calllog::reference::iconv_put_iso8859_into_utf8(kLatin1Name, dst, sizeof dst);
        benchmark::DoNotOptimize(dst);
    }
}
BENCHMARK(BM_ConvertIconv);

// Two names are ISO-8859-1 and port_name is already UTF-8, so both outcomes of the check are
// timed.
call_log_entry record_with_names() {
    call_log_entry entry{};
    std::strcpy(entry.name, kLatin1Name);
    std::strcpy(entry.port_name,
                "Telefon K\xC3\xBC"
                "che");
    std::strcpy(entry.msn_name, "B\xFCro");
    return entry;
}

void BM_EntryNamesDirect(benchmark::State &state) {
    const call_log_entry caller = record_with_names();
    call_log_entry slot = caller;
    for (auto _ : state) {
        calllog::text::convert_entry_names(caller, slot);
        benchmark::DoNotOptimize(slot);
    }
}
BENCHMARK(BM_EntryNamesDirect);

void BM_EntryNamesIconv(benchmark::State &state) {
    const call_log_entry caller = record_with_names();
    // Starting as a copy matters for port_name: the fix-up skips valid UTF-8, so the slot must
    // already hold it.
    call_log_entry slot = caller;
    auto fix = [](const char *from, char *to, std::size_t size) {
        if (calllog::reference::iconv_is_valid_utf8(from) == 0) {
            calllog::reference::iconv_put_iso8859_into_utf8(from, to, size);
        }
    };
    for (auto _ : state) {
        fix(caller.name, slot.name, sizeof slot.name);
        fix(caller.port_name, slot.port_name, sizeof slot.port_name);
        fix(caller.msn_name, slot.msn_name, sizeof slot.msn_name);
        benchmark::DoNotOptimize(slot);
    }
}
BENCHMARK(BM_EntryNamesIconv);

}  // namespace

BENCHMARK_MAIN();
