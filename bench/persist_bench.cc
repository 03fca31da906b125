// Saving and loading a realistic full list (400 calls) on tmpfs, against
// floors: the save against the same document rendered with snprintf into
// one buffer and written, fsynced and renamed (its goal: at most 2.5 times
// that), and against Mini-XML building and serialising the same tree; the
// load against Mini-XML parsing the file plus 400 inserts of prepared calls.
// Also the peak heap of a save (every malloc of the process is counted;
// goal: the copy of the list plus twice the document). How long a save or a
// load holds the lock: save_latency_bench. Loads the library: run it only as
//   tests/sandbox/run-sandboxed build/bench/persist_bench
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <calllog.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "segment/segment.h"
#include "persist/list_document.h"
#include "persist/type_callback.h"

// ---- Heap counting: the process's malloc family, forwarded to glibc's own.
#if defined(CALLLOG_BENCH_COUNT_HEAP)
extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void *__libc_memalign(size_t, size_t);
void __libc_free(void *);
}

namespace {
std::atomic<long> g_heap_now{0};
std::atomic<long> g_heap_peak{0};

void *counted(void *p) {
    if (p != nullptr) {
        const long now =
            g_heap_now.fetch_add(static_cast<long>(malloc_usable_size(p))) + static_cast<long>(malloc_usable_size(p));
        long peak = g_heap_peak.load();
        while (now > peak && !g_heap_peak.compare_exchange_weak(peak, now)) {
        }
    }
    return p;
}
void uncount(void *p) {
    if (p != nullptr) g_heap_now.fetch_sub(static_cast<long>(malloc_usable_size(p)));
}
}  // namespace

extern "C" {
void *malloc(size_t size) { return counted(__libc_malloc(size)); }
void *calloc(size_t n, size_t size) { return counted(__libc_calloc(n, size)); }
void *realloc(void *p, size_t size) {
    uncount(p);
    void *q = __libc_realloc(p, size);
    if (q == nullptr && p != nullptr && size != 0) return counted(p);  // p is still there
    return counted(q);
}
void free(void *p) {
    uncount(p);
    __libc_free(p);
}
void *memalign(size_t alignment, size_t size) { return counted(__libc_memalign(alignment, size)); }
void *aligned_alloc(size_t alignment, size_t size) { return counted(__libc_memalign(alignment, size)); }
int posix_memalign(void **out, size_t alignment, size_t size) {
    void *p = counted(__libc_memalign(alignment, size));
    if (p == nullptr) return ENOMEM;
    *out = p;
    return 0;
}
}
#endif

namespace {

template <std::size_t N>
void set_text(char (&field)[N], const std::string &text) {
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), text.size() < N ? text.size() : N - 1);
}

// A list as a device holds it: numbers of 10 to 14 digits, names of 10 to 30
// bytes (every fifth given in ISO-8859-1, converted by the insert), port and
// local-number names, a path for every tenth call, a city for every third.
void fill_realistic_list() {
    const char *first[] = {"Anna", "J\xFCrgen", "Maria", "Bj\xF6rn", "Sophie", "Lukas", "Fran\xE7oise", "Ali"};
    const char *last[] = {"Schmidt",
                          "M\xFCller-L\xFC"
                          "denscheid",
                          "Weber",
                          "Sch\xE4"
                          "fer",
                          "Wagner-Hoffmann",
                          "Becker",
                          "Zimmermann",
                          "Krau\xDF"};
    const char *ports[] = {"Telefon Wohnzimmer", "ISDN-Telefon", "Anrufbeantworter", "DECT Mobilteil 1"};
    const char *msn_names[] = {"Privat", "B\xC3\xBCro", "Fax", "Internet"};
    const char *cities[] = {"Berlin", "M\xC3\xBCnchen", "K\xC3\xB6ln", "Frankfurt am Main"};
    call_log_clear();
    for (uint32_t i = 0; i < CALL_LOG_MAX_ENTRIES; ++i) {
        call_log_entry e{};
        e.date = 1700000000 + static_cast<int64_t>(i) * 3600;
        e.port = static_cast<uint8_t>(i % 10 == 0 ? 40 + i % 10 : i % 4);
        e.calltype = 1 + i % 4;
        e.msn_type = i % 4;
        e.duration = i * 13 % 1800;
        e.chargeunits = static_cast<uint16_t>(i % 3);
        set_text(e.number, "0" + std::to_string(30000000000ULL + i * 7919ULL));
        set_text(e.msn, "555" + std::to_string(i % 4));
        std::string name = std::string(first[i % 8]) + " " + last[(i / 8) % 8];
        if (i % 5 != 0) {  // the others in UTF-8 already
            char utf8[96];
            call_log_put_iso8859_string_into_utf8(name.c_str(), utf8, sizeof utf8);
            name = utf8;
        }
        set_text(e.name, name.substr(0, 30));
        set_text(e.name_type, i % 7 == 0 ? "mobil" : "");
        set_text(e.port_name, ports[i % 4]);
        set_text(e.msn_name, msn_names[i % 4]);
        if (i % 10 == 0) set_text(e.path, "/var/media/tam/rec.0." + std::to_string(i));
        if (i % 3 == 0) set_text(e.city, cities[i % 4]);
        call_log_create_new_entry(&e);
    }
}

std::vector<call_log_entry> stored_calls() {
    std::vector<call_log_entry> calls;
    for (uint32_t slot = 0; slot < CALL_LOG_MAX_ENTRIES; ++slot) {
        call_log_entry e;
        if (call_log_get_entry_by_pos(slot, &e) == CALL_LOG_OK && e.id != 0) calls.push_back(e);
    }
    return calls;
}

struct ListFixture {
    ListFixture() {
        fill_realistic_list();
        calls = stored_calls();
        call_log_save();
    }
    std::vector<call_log_entry> calls;
};

ListFixture &list() {
    static ListFixture fixture;
    return fixture;
}

void fsync_rename(const std::string &text, const char *tmp, const char *file) {
    const int fd = open(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    fsync(fd);
    close(fd);
    rename(tmp, file);
}

// Mini-XML alone: the same tree from the same records, with no text filter.
mxml_node_t *plain_tree(const std::vector<call_log_entry> &calls) {
    mxml_node_t *doc = mxmlLoadString(nullptr, calllog::persist::kDocumentTemplate, MXML_OPAQUE_CALLBACK);
    mxml_node_t *root = mxmlFindElement(doc, doc, "calllog", nullptr, nullptr, MXML_DESCEND);
    mxmlElementSetAttr(root, "nextid", "401");
    mxmlElementSetAttr(root, "active", "1");
    mxmlElementSetAttr(root, "lastsave", "1700000000");
    mxmlElementSetAttr(root, "firstsave", "1700000000");
    char number[24];
    for (const call_log_entry &e : calls) {
        mxml_node_t *call = mxmlNewElement(root, "call");
        std::snprintf(number, sizeof number, "%" PRIu32, e.id);
        mxmlElementSetAttr(call, "id", number);
        mxmlNewInteger(mxmlNewElement(call, "port"), e.port);
        mxmlNewOpaque(mxmlNewElement(call, "port_name"), e.port_name);
        mxmlNewOpaque(mxmlNewElement(call, "number"), e.number);
        mxmlNewInteger(mxmlNewElement(call, "chargeunits"), e.chargeunits);
        mxmlNewInteger(mxmlNewElement(call, "duration"), static_cast<int>(e.duration));
        mxml_node_t *msn = mxmlNewElement(call, "MSN");
        mxmlElementSetAttr(msn, "type", msn_type_names[e.msn_type]);
        if (e.msn_name[0] != '\0') mxmlElementSetAttr(msn, "name", e.msn_name);
        mxmlNewOpaque(msn, e.msn);
        mxmlNewInteger(mxmlNewElement(call, "calltype"), static_cast<int>(e.calltype));
        std::snprintf(number, sizeof number, "%" PRId64, e.date);
        mxmlNewOpaque(mxmlNewElement(call, "date"), number);
        mxml_node_t *name = mxmlNewElement(call, "name");
        if (e.name_type[0] != '\0') mxmlElementSetAttr(name, "type", e.name_type);
        mxmlNewOpaque(name, e.name);
        mxmlNewOpaque(mxmlNewElement(call, "path"), e.path);
        if (e.city[0] != '\0') mxmlNewOpaque(mxmlNewElement(call, "city"), e.city);
    }
    return doc;
}

void BM_Save(benchmark::State &state) {
    list();
    for (auto _ : state) benchmark::DoNotOptimize(call_log_save());
}
BENCHMARK(BM_Save);

void BM_MxmlBuildSerialiseWrite(benchmark::State &state) {
    const auto &calls = list().calls;
    for (auto _ : state) {
        mxml_node_t *doc = plain_tree(calls);
        char *text = mxmlSaveAllocString(doc, MXML_NO_CALLBACK);
        fsync_rename(text, "/var/flash/plain.tmp", "/var/flash/plain");
        std::free(text);
        mxmlDelete(doc);
    }
}
BENCHMARK(BM_MxmlBuildSerialiseWrite);

// The floor of a save: the same document rendered with snprintf into one
// buffer (no text filter: the realistic list needs none), then written,
// fsynced and renamed. The save's goal is at most 2.5 times this.
std::string snprintf_document(const std::vector<call_log_entry> &calls) {
    std::string text(calls.size() * 1024 + 512, '\0');
    char *out = text.data();
    char *const end = out + text.size();
    out += std::snprintf(out, static_cast<std::size_t>(end - out),
                         "<?xml version=\"1.0\" encoding=\"utf-8\" ?><calllog nextid=\"%d\" active=\"%d\" "
                         "lastsave=\"%" PRId64 "\" firstsave=\"%" PRId64 "\">",
                         401, 1, static_cast<int64_t>(1700000000), static_cast<int64_t>(1700000000));
    for (const call_log_entry &e : calls) {
        out += std::snprintf(out, static_cast<std::size_t>(end - out),
                             "<call id=\"%d\"><port>%d</port><port_name>%s</port_name><number>%s</number>"
                             "<chargeunits>%d</chargeunits><duration>%d</duration><MSN type=\"%s\" name=\"%s\">%s</MSN>"
                             "<calltype>%d</calltype><date>%" PRId64
                             "</date><name%s%s%s>%s</name><path>%s</path>%s%s%s"
                             "</call>",
                             static_cast<int>(e.id), e.port, e.port_name, e.number, e.chargeunits,
                             static_cast<int>(e.duration), msn_type_names[e.msn_type], e.msn_name, e.msn,
                             static_cast<int>(e.calltype), e.date, e.name_type[0] != '\0' ? " type=\"" : "",
                             e.name_type, e.name_type[0] != '\0' ? "\"" : "", e.name, e.path,
                             e.city[0] != '\0' ? "<city>" : "", e.city, e.city[0] != '\0' ? "</city>" : "");
    }
    out += std::snprintf(out, static_cast<std::size_t>(end - out), "</calllog>\n");
    text.resize(static_cast<std::size_t>(out - text.data()));
    return text;
}

void BM_SaveFloor(benchmark::State &state) {
    const auto &calls = list().calls;
    for (auto _ : state) fsync_rename(snprintf_document(calls), "/var/flash/floor.tmp", "/var/flash/floor");
}
BENCHMARK(BM_SaveFloor);

void BM_Load(benchmark::State &state) {
    list();
    call_log_save();
    for (auto _ : state) benchmark::DoNotOptimize(call_log_load());
}
BENCHMARK(BM_Load);

void BM_MxmlParseInsert(benchmark::State &state) {
    auto calls = list().calls;
    call_log_save();
    for (auto _ : state) {
        const int fd = open("/var/flash/fx_cg", O_RDONLY | O_CLOEXEC);
        mxml_node_t *doc = mxmlLoadFd(nullptr, fd, calllog::persist::call_log_xml_type_cb);
        close(fd);
        call_log_lock();
        call_log_clear();
        for (call_log_entry &e : calls) call_log_create_new_entry_and_id(&e, 1);
        call_log_unlock();
        mxmlDelete(doc);
    }
}
BENCHMARK(BM_MxmlParseInsert);

void BM_SavePeakHeap(benchmark::State &state) {
    list();
    long peak = 0;
    for (auto _ : state) {
#if defined(CALLLOG_BENCH_COUNT_HEAP)
        const long before = g_heap_now.load();
        g_heap_peak.store(before);
        call_log_save();
        peak = g_heap_peak.load() - before;
#else
        call_log_save();
#endif
    }
    state.counters["peak_heap_bytes"] = static_cast<double>(peak);
    std::string text;
    {
        const int fd = open("/var/flash/fx_cg", O_RDONLY);
        char buf[65536];
        ssize_t n;
        while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
        close(fd);
    }
    state.counters["file_bytes"] = static_cast<double>(text.size());
    // The goal: the copy of the list and twice the document.
    state.counters["limit_bytes"] = static_cast<double>(sizeof(call_log_shm) + 2 * text.size());
}
BENCHMARK(BM_SavePeakHeap)->Iterations(20);

}  // namespace

int main(int argc, char **argv) {
    // The library has attached by now; this keeps the benchmarks at least from
    // rewriting a real list file.
    if (std::getenv("CALLLOG_SANDBOXED") == nullptr) {
        std::fputs("persist_bench loads the library: run it as tests/sandbox/run-sandboxed build/bench/persist_bench\n",
                   stderr);
        return 2;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
