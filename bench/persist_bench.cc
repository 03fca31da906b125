// Saving and loading a realistic full list (400 calls) on tmpfs, against
// floors: the save against the same document rendered with snprintf into
// one buffer and written, fsynced and renamed (its goal: at most 2.5 times
// that), and against Mini-XML building and serialising the same tree; the
// load against Mini-XML parsing the file plus 400 inserts of prepared calls.
// Also the peak heap of a save (every malloc of the process is counted;
// goal: the copy of the list plus twice the document). The load beside a
// plain read of the same file and an SQLite read of the same 400 rows (one
// WAL database on tmpfs; goal: the load at most as long), its peak heap
// (goal: the copy of the list plus 64 KB), and files of 1 MB that a load
// takes or refuses (goal: each at most 30 times the full load). How long a
// save or a load holds the lock: save_latency_bench. Loads the library: run
// it only as
//   tests/sandbox/run-sandboxed build/bench/persist_bench
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <calllog.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "persist/list_document.h"
#include "persist/list_load.h"
#include "persist/list_tree.h"
#include "persist/type_callback.h"
#include "segment/segment.h"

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

// ---- The load against a plain read, SQLite, its heap and hostile files.

// The floor of any load: open the file, read it whole into a buffer, close.
void BM_LoadPlainRead(benchmark::State &state) {
    list();
    call_log_save();
    static char buffer[1 << 20];
    std::size_t size = 0;
    for (auto _ : state) {
        const int fd = open("/var/flash/fx_cg", O_RDONLY | O_CLOEXEC);
        size = 0;
        ssize_t n;
        while ((n = read(fd, buffer + size, sizeof buffer - size)) > 0) size += static_cast<std::size_t>(n);
        close(fd);
        benchmark::DoNotOptimize(buffer);
    }
    state.counters["file_bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_LoadPlainRead);

constexpr const char *kSqliteFile = "/var/tmp/calls.db";
constexpr const char *kSqliteColumns =
    "id, port, port_name, number, chargeunits, duration, msn, msn_type, msn_name, calltype, date, name, "
    "name_type, path, city";

// The same 400 calls in one table of a WAL database on tmpfs.
void make_sqlite_list(const std::vector<call_log_entry> &calls) {
    unlink(kSqliteFile);
    sqlite3 *db = nullptr;
    sqlite3_open(kSqliteFile, &db);
    sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    sqlite3_exec(db,
                 "CREATE TABLE calls (id INTEGER, port INTEGER, port_name TEXT, number TEXT, chargeunits INTEGER, "
                 "duration INTEGER, msn TEXT, msn_type INTEGER, msn_name TEXT, calltype INTEGER, date INTEGER, "
                 "name TEXT, name_type TEXT, path TEXT, city TEXT)",
                 nullptr, nullptr, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt *insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO calls VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)", -1, &insert, nullptr);
    for (const call_log_entry &e : calls) {
        int k = 1;
        sqlite3_bind_int64(insert, k++, e.id);
        sqlite3_bind_int(insert, k++, e.port);
        sqlite3_bind_text(insert, k++, e.port_name, -1, SQLITE_STATIC);
        sqlite3_bind_text(insert, k++, e.number, -1, SQLITE_STATIC);
        sqlite3_bind_int(insert, k++, e.chargeunits);
        sqlite3_bind_int64(insert, k++, e.duration);
        sqlite3_bind_text(insert, k++, e.msn, -1, SQLITE_STATIC);
        sqlite3_bind_int64(insert, k++, e.msn_type);
        sqlite3_bind_text(insert, k++, e.msn_name, -1, SQLITE_STATIC);
        sqlite3_bind_int64(insert, k++, e.calltype);
        sqlite3_bind_int64(insert, k++, e.date);
        sqlite3_bind_text(insert, k++, e.name, -1, SQLITE_STATIC);
        sqlite3_bind_text(insert, k++, e.name_type, -1, SQLITE_STATIC);
        sqlite3_bind_text(insert, k++, e.path, -1, SQLITE_STATIC);
        sqlite3_bind_text(insert, k++, e.city, -1, SQLITE_STATIC);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

template <std::size_t N>
void column_text(char (&field)[N], sqlite3_stmt *row, int column) {
    const unsigned char *text = sqlite3_column_text(row, column);
    std::memset(field, 0, N);
    if (text != nullptr) std::strncpy(field, reinterpret_cast<const char *>(text), N - 1);
}

// SQLite's load of the same list: open the database, read the 400 rows in
// date order into records, close.
void BM_LoadSqlite(benchmark::State &state) {
    make_sqlite_list(list().calls);
    static call_log_entry records[CALL_LOG_MAX_ENTRIES];
    const std::string query = std::string("SELECT ") + kSqliteColumns + " FROM calls ORDER BY date";
    std::size_t rows = 0;
    for (auto _ : state) {
        sqlite3 *db = nullptr;
        sqlite3_open_v2(kSqliteFile, &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt *select = nullptr;
        sqlite3_prepare_v2(db, query.c_str(), -1, &select, nullptr);
        rows = 0;
        while (sqlite3_step(select) == SQLITE_ROW && rows < CALL_LOG_MAX_ENTRIES) {
            call_log_entry &e = records[rows++];
            e.id = static_cast<uint32_t>(sqlite3_column_int64(select, 0));
            e.port = static_cast<uint8_t>(sqlite3_column_int(select, 1));
            column_text(e.port_name, select, 2);
            column_text(e.number, select, 3);
            e.chargeunits = static_cast<uint16_t>(sqlite3_column_int(select, 4));
            e.duration = static_cast<uint32_t>(sqlite3_column_int64(select, 5));
            column_text(e.msn, select, 6);
            e.msn_type = static_cast<uint32_t>(sqlite3_column_int64(select, 7));
            column_text(e.msn_name, select, 8);
            e.calltype = static_cast<uint32_t>(sqlite3_column_int64(select, 9));
            e.date = sqlite3_column_int64(select, 10);
            column_text(e.name, select, 11);
            column_text(e.name_type, select, 12);
            column_text(e.path, select, 13);
            column_text(e.city, select, 14);
        }
        sqlite3_finalize(select);
        sqlite3_close(db);
        benchmark::DoNotOptimize(records);
    }
    state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_LoadSqlite);

// The same file through Mini-XML's tree, as the load read it before its own
// reader: parse, find every field by name, free the tree.
void BM_LoadThroughTheTree(benchmark::State &state) {
    list();
    call_log_save();
    call_log_header current{};
    current.magic = calllog::kSegmentMagic;
    calllog::persist::silence_mxml_errors();
    for (auto _ : state) {
        calllog::persist::XmlTree doc;
        (void)calllog::persist::read_list_file(calllog::kSystemCalls, "/var/flash/fx_cg", doc);
        calllog::persist::BuiltList built;
        benchmark::DoNotOptimize(calllog::persist::build_list(doc.get(), current, built, nullptr));
    }
}
BENCHMARK(BM_LoadThroughTheTree);

void BM_LoadPeakHeap(benchmark::State &state) {
    list();
    call_log_save();
    long peak = 0;
    for (auto _ : state) {
#if defined(CALLLOG_BENCH_COUNT_HEAP)
        const long before = g_heap_now.load();
        g_heap_peak.store(before);
        call_log_load();
        peak = g_heap_peak.load() - before;
#else
        call_log_load();
#endif
    }
    state.counters["peak_heap_bytes"] = static_cast<double>(peak);
    // The goal: the copy of the list and 64 KB.
    state.counters["limit_bytes"] = static_cast<double>(sizeof(call_log_shm) + 65536);
}
BENCHMARK(BM_LoadPeakHeap)->Iterations(20);

// Files of about 1 MB, each loaded or refused by call_log_load.
std::string hostile_file(int kind) {
    const std::string decl = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>";
    std::string text = decl;
    std::mt19937 random(5);  // NOLINT(cert-msc32-c,cert-msc51-cpp): the same files in every run
    switch (kind) {
        case 0: {  // one element with 100,000 attributes
            text += "<calllog nextid=\"1\"";
            for (int i = 0; i < 100000; ++i) text += " a" + std::to_string(i) + "=\"1\"";
            return text + "/>";
        }
        case 1:    // 27,000 short calls in date order
        case 2: {  // the same shuffled
            std::vector<int> dates(27000);
            for (int i = 0; i < 27000; ++i) dates[static_cast<std::size_t>(i)] = 1000 + i;
            if (kind == 2) std::shuffle(dates.begin(), dates.end(), random);
            text += "<calllog nextid=\"1\">";
            for (int i = 0; i < 27000; ++i) {
                text += "<call id=\"" + std::to_string(i + 1) + "\"><date>" +
                        std::to_string(dates[static_cast<std::size_t>(i)]) + "</date></call>";
            }
            return text + "</calllog>";
        }
        case 3: {  // 170,000 levels of nesting
            text += "<calllog>";
            for (int i = 0; i < 170000; ++i) text += "<d>";
            for (int i = 0; i < 170000; ++i) text += "</d>";
            return text + "</calllog>";
        }
        case 4:  // a text of 1 MB
            return text + "<calllog><call id=\"1\"><date>5</date><name>" + std::string(1 << 20, 'n') +
                   "</name></call></calllog>";
        default: {  // 100,000 character references
            text += "<calllog><call id=\"1\"><date>5</date><name>";
            for (int i = 0; i < 100000; ++i) text += "&eacute;&#65;";
            return text + "</name></call></calllog>";
        }
    }
}

// Loads text as the list file, again and again.
void load_repeatedly(benchmark::State &state, const std::string &text) {
    fsync_rename(text, "/var/flash/fx_cg.tmp", "/var/flash/fx_cg");
    int result = 0;
    for (auto _ : state) result = call_log_load();
    state.counters["file_bytes"] = static_cast<double>(text.size());
    state.counters["result"] = result;
    list();
    call_log_save();  // the list as the other benchmarks expect it
}

void BM_LoadHostile(benchmark::State &state) { load_repeatedly(state, hostile_file(static_cast<int>(state.range(0)))); }
BENCHMARK(BM_LoadHostile)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

// About 1 MB of one kind of character reference in one place of a list file:
// place 0 the root's nextid, 1 a call's id, 2 another attribute (a name's
// type), 3 a text (a name); reference 0 a short named one (&lt;), 1 a long
// named one (&thetasym;), 2 a decimal one (&#60;), 3 a hexadecimal one
// (&#x3c;). The worst shapes of the reader's reference handling.
std::string reference_file(int place, int reference) {
    static const char *const kReferences[] = {"&lt;", "&thetasym;", "&#60;", "&#x3c;"};
    const std::string one = kReferences[reference];
    std::string many;
    for (std::size_t size = 0; size < (1u << 20); size += one.size()) many += one;
    const std::string decl = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>";
    switch (place) {
        case 0:
            return decl + "<calllog nextid=\"" + many + "\"><call id=\"1\"><date>5</date></call></calllog>";
        case 1:
            return decl + "<calllog><call id=\"" + many + "\"><date>5</date></call></calllog>";
        case 2:
            return decl + "<calllog><call id=\"1\"><date>5</date><name type=\"" + many + "\">n</name></call></calllog>";
        default:
            return decl + "<calllog><call id=\"1\"><date>5</date><name>" + many + "</name></call></calllog>";
    }
}

void BM_LoadReferences(benchmark::State &state) {
    load_repeatedly(state, reference_file(static_cast<int>(state.range(0)), static_cast<int>(state.range(1))));
}
BENCHMARK(BM_LoadReferences)->ArgsProduct({{0, 1, 2, 3}, {0, 1, 2, 3}})->Unit(benchmark::kMillisecond);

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
